# SPDX-License-Identifier: BSD-3-Clause
# The package installed two ways, each imported from a folder outside the
# source tree by installed_check.py:
#   STEP=cmake  cmake --install of this build's python component into PREFIX;
#   STEP=pip    pip install --no-build-isolation --no-index of a copy of the
#               sources into a virtual environment (builds the library again).

function(run)  # command... ; fails the test on a non-zero exit
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    WORKING_DIRECTORY ${WORK_DIR})
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(check ${SOURCE_DIR}/python/tests/installed_check.py)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(STEP STREQUAL "cmake")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component python)
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
  run(${PYTHON} ${check} ${prefix})

elseif(STEP STREQUAL "pip")
  # A copy of the sources, without build folders, so that the in-tree build
  # of pip leaves the checkout alone.
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  foreach(e IN LISTS entries)
    if(NOT e MATCHES "^(out|build.*|\\..*)$")
      file(COPY ${SOURCE_DIR}/${e} DESTINATION ${WORK_DIR}/src PATTERN "*.egg-info" EXCLUDE)
    endif()
  endforeach()
  set(venv ${WORK_DIR}/venv)
  run(${PYTHON} -m venv --system-site-packages ${venv})
  if(NOT DEFINED ENV{NUVS_JOBS})
    set(ENV{NUVS_JOBS} ${JOBS})
  endif()
  set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
  execute_process(COMMAND ${venv}/bin/python -m pip install --no-build-isolation --no-index ${WORK_DIR}/src
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${WORK_DIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pip install failed (${rc}):\n${out}\n${err}")
  endif()
  run(${venv}/bin/python ${check} ${venv})

else()
  message(FATAL_ERROR "STEP must be cmake or pip")
endif()
