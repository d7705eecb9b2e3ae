# SPDX-License-Identifier: BSD-3-Clause
# The version is written once, in project(nuvs VERSION ...) of the top-level
# CMakeLists.txt. Everything else reads it from there:
#   - the shared library's file name and SONAME (src/CMakeLists.txt);
#   - the CMake package version file and nuvs.pc (cmake/install.cmake);
#   - programs built here: ${nuvs_VERSION} in CMake, or the generated header
#     nuvs_version.h (NUVS_VERSION_STRING, NUVS_VERSION_MAJOR, ...) through
#     target_link_libraries(TARGET PRIVATE nuvs_version);
#   - Python packaging code that runs without CMake: cmake/project_version.py.
configure_file(${CMAKE_CURRENT_LIST_DIR}/nuvs_version.h.in
  ${PROJECT_BINARY_DIR}/generated/nuvs_version.h @ONLY)
add_library(nuvs_version INTERFACE)
target_include_directories(nuvs_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
