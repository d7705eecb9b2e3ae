# SPDX-License-Identifier: BSD-3-Clause
# nuvs is built for x86 processors only, 32-bit or 64-bit, and on 32-bit x86
# every double must be computed in SSE2 registers (the x87 unit's 80-bit
# intermediates would change results). The checks ask the C++ compiler itself,
# with this build's flags, so that a cross toolchain is judged by its target.
include(CheckCXXSourceCompiles)

# Stops configuring with the message (its pieces joined) when the
# preprocessor condition `refused` holds for this compiler and these flags.
function(nuvs_refuse_target result refused message)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles("#if ${refused}\n#error refused\n#endif\nint main() { return 0; }" ${result})
  if(NOT ${result})
    string(CONCAT text "${message}" ${ARGN})
    message(FATAL_ERROR "${text}")
  endif()
endfunction()

nuvs_refuse_target(NUVS_TARGET_IS_X86 "!defined(__x86_64__) && !defined(__i386__)"
  "nuvs builds only for x86 processors (32-bit or 64-bit x86 with SSE2): the C++ compiler "
  "${CMAKE_CXX_COMPILER} targets '${CMAKE_SYSTEM_PROCESSOR}' with the flags '${CMAKE_CXX_FLAGS}'.")
nuvs_refuse_target(NUVS_TARGET_SSE2_MATH "defined(__i386__) && !defined(__SSE2_MATH__)"
  "nuvs on 32-bit x86 computes in SSE2 registers, but the flags '${CMAKE_CXX_FLAGS}' leave double "
  "arithmetic to the x87 unit: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake (or add "
  "-msse2 -mfpmath=sse).")
