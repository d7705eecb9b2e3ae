# SPDX-License-Identifier: BSD-3-Clause
# Fails when an object of the vector primitives refers to the C library's
# memcpy, memmove or memset: the byte kernels move the memory themselves.
#   cmake -DNM=nm -DOBJECTS=a.o,b.o -P no_libc_calls.cmake
string(REPLACE "," ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  if(NOT object MATCHES "/vector/[^/]+\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  if(undefined MATCHES "[ \n](memcpy|memmove|memset|__memcpy_chk|__memset_chk)[@\n]")
    message(FATAL_ERROR "${object} calls ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no object of the vector primitives among the objects")
endif()
message(STATUS "${checked} objects of the vector primitives, none calls memcpy, memmove or memset")
