# SPDX-License-Identifier: BSD-3-Clause
# Configures a project in a fresh build directory and checks the outcome:
#   cmake -DSOURCE=dir -DBUILD=dir -DGENERATOR=g -DEXPECT=ok|fail
#         [-DMESSAGE=regex] [-DARGS=a;b] -P configure_test.cmake
# EXPECT=fail passes only when the configure step fails with MESSAGE in its
# output; EXPECT=ok only when it succeeds.
cmake_minimum_required(VERSION 3.22)
file(REMOVE_RECURSE ${BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps long messages: compare with the line breaks as spaces.
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
if(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "configuring succeeded; expected an error matching '${MESSAGE}'\n${out}\n${err}")
  elseif(NOT text MATCHES "${MESSAGE}")
    message(FATAL_ERROR "configuring failed without an error matching '${MESSAGE}'\n${out}\n${err}")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed\n${out}\n${err}")
endif()
