# SPDX-License-Identifier: BSD-3-Clause
# A cross toolchain for 64-bit Arm: clang with an Arm target, compiling only
# (no Arm C library is needed to reach nuvs's target check).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER ${NUVS_TEST_CLANG})
set(CMAKE_CXX_COMPILER ${NUVS_TEST_CLANGXX})
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
