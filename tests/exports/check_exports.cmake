# SPDX-License-Identifier: BSD-3-Clause
# Reads the dynamic symbol table and the dynamic section of the built library.
set(expected
  nuvGetStatusString
  nuvsIIRGetStateSize_BiQuad_64f
  nuvsIIRInit_64f
  nuvsIIRInit_BiQuad_64f
  nuvsIIR_64f)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
set(errors "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<value> <type> <name>", the value missing for absolute symbols.
  if(NOT line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) ([^ ]+)$")
    list(APPEND errors "unreadable line: ${line}")
    continue()
  endif()
  set(type ${CMAKE_MATCH_2})
  string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_3}")
  list(FIND expected "${name}" at)
  if(at LESS 0)
    list(APPEND errors "unexpected export: ${name} (${type})")
  elseif(NOT type STREQUAL "T")
    list(APPEND errors "${name} is exported as ${type}, not as a function")
  else()
    list(APPEND found ${name})
  endif()
endforeach()
foreach(name IN LISTS expected)
  list(FIND found ${name} at)
  if(at LESS 0)
    list(APPEND errors "missing export: ${name}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(SONAME\\)[^\n]*" sonames "${dynamic}")
if(NOT sonames MATCHES "^\\(SONAME\\) +Library soname: \\[libnuvs\\.so\\.1\\]$")
  list(APPEND errors "SONAME is not libnuvs.so.1: '${sonames}'")
endif()

# The name that linkers find leads to the same library.
get_filename_component(real_lib ${LIBRARY} REALPATH)
get_filename_component(real_link ${LINKER_FILE} REALPATH)
if(NOT real_lib STREQUAL real_link)
  list(APPEND errors "${LINKER_FILE} does not lead to ${LIBRARY}")
endif()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "libnuvs exports:\n  ${text}")
endif()
message(STATUS "libnuvs exports exactly: ${expected}; SONAME libnuvs.so.1")
