# SPDX-License-Identifier: BSD-3-Clause
# The code paths and their compiler flags, from the baseline up: the one
# table that the build reads. Its order is that of NUV_FOR_EACH_PATH in
# src/frame/path.h (a path's index is its CpuPath and its NUV_PATH_ID);
# configuring checks that the two lists agree.
set(NUV_PATH_TABLE
  "sse2:-msse2"
  "ssse3:-mssse3"
  "sse42:-msse4.2"
  "avx:-mavx"
  "avx2:-mavx2 -mfma -mbmi -mbmi2")

set(NUV_PATHS "")
foreach(row IN LISTS NUV_PATH_TABLE)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 p)
  list(GET row 1 flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(APPEND NUV_PATHS ${p})
  set(NUV_PATH_FLAGS_${p} ${flags})
endforeach()
list(JOIN NUV_PATHS "|" NUV_PATH_REGEX)

file(READ ${PROJECT_SOURCE_DIR}/src/frame/path.h nuv_path_header)
string(REGEX MATCHALL "\n  X\\([a-z0-9]+," nuv_path_rows "${nuv_path_header}")
set(nuv_paths_in_header "")
foreach(row IN LISTS nuv_path_rows)
  string(REGEX REPLACE "^\n  X\\(([a-z0-9]+),$" "\\1" p "${row}")
  list(APPEND nuv_paths_in_header ${p})
endforeach()
if(NOT nuv_paths_in_header STREQUAL NUV_PATHS)
  message(FATAL_ERROR "cmake/paths.cmake lists the paths ${NUV_PATHS}, "
                      "src/frame/path.h ${nuv_paths_in_header}: make them agree")
endif()

# nuv_add_path_objects(PREFIX SOURCES src... [ONLY_SOURCES src...]
#                      [INCLUDE_DIRECTORIES dir...] [LINK_LIBRARIES lib...]
#                      [COMPILE_DEFINITIONS def...] [OBJECTS var])
# Adds one object library PREFIX_<path> per code path, compiled from SOURCES
# and those of ONLY_SOURCES named NAME.<path>.cpp, with that path's flags and
# NUV_PATH_NS / NUV_PATH_ID naming its namespace and index. OBJECTS names a
# variable that receives the objects of every path, for target_sources.
function(nuv_add_path_objects prefix)
  cmake_parse_arguments(arg "" "OBJECTS"
    "SOURCES;ONLY_SOURCES;INCLUDE_DIRECTORIES;LINK_LIBRARIES;COMPILE_DEFINITIONS" ${ARGN})
  set(objects "")
  set(id 0)
  foreach(p IN LISTS NUV_PATHS)
    set(only "")
    foreach(src IN LISTS arg_ONLY_SOURCES)
      if(src MATCHES "\\.${p}\\.cpp$")
        list(APPEND only ${src})
      endif()
    endforeach()
    add_library(${prefix}_${p} OBJECT ${arg_SOURCES} ${only})
    target_include_directories(${prefix}_${p} PRIVATE ${arg_INCLUDE_DIRECTORIES})
    if(arg_LINK_LIBRARIES)
      target_link_libraries(${prefix}_${p} PRIVATE ${arg_LINK_LIBRARIES})
    endif()
    target_compile_options(${prefix}_${p} PRIVATE ${NUV_PATH_FLAGS_${p}})
    target_compile_definitions(${prefix}_${p} PRIVATE ${arg_COMPILE_DEFINITIONS} NUV_PATH_NS=${p} NUV_PATH_ID=${id})
    list(APPEND objects $<TARGET_OBJECTS:${prefix}_${p}>)
    math(EXPR id "${id} + 1")
  endforeach()
  if(arg_OBJECTS)
    set(${arg_OBJECTS} ${objects} PARENT_SCOPE)
  endif()
endfunction()

# nuv_path_object_lists(PREFIX VAR [LABELLED]): in VAR, one entry per code
# path with the objects of PREFIX_<path> joined by commas (prefixed by
# "<path>=" with LABELLED), for the checks that read every path's objects.
function(nuv_path_object_lists prefix var)
  cmake_parse_arguments(arg "LABELLED" "" "" ${ARGN})
  set(lists "")
  foreach(p IN LISTS NUV_PATHS)
    set(label "")
    if(arg_LABELLED)
      set(label "${p}=")
    endif()
    list(APPEND lists "${label}$<JOIN:$<TARGET_OBJECTS:${prefix}_${p}>,$<COMMA>>")
  endforeach()
  set(${var} ${lists} PARENT_SCOPE)
endfunction()
