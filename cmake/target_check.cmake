# nuvs is built for x86 processors only, 32-bit or 64-bit, and on 32-bit x86
# every double must be computed in SSE2 registers (the x87 unit's 80-bit
# intermediates would change results). The check asks the C++ compiler itself,
# with this build's flags, so that a cross toolchain is judged by its target.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles("
#if !defined(__x86_64__) && !defined(__i386__)
#error not x86
#endif
int main() { return 0; }" NUVS_TARGET_IS_X86)
if(NOT NUVS_TARGET_IS_X86)
  message(FATAL_ERROR "nuvs builds only for x86 processors (32-bit or 64-bit x86 with SSE2): "
    "the C++ compiler ${CMAKE_CXX_COMPILER} targets '${CMAKE_SYSTEM_PROCESSOR}' with the flags "
    "'${CMAKE_CXX_FLAGS}'.")
endif()
check_cxx_source_compiles("
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error x87 arithmetic
#endif
int main() { return 0; }" NUVS_TARGET_SSE2_MATH)
if(NOT NUVS_TARGET_SSE2_MATH)
  message(FATAL_ERROR "nuvs on 32-bit x86 computes in SSE2 registers, but the flags "
    "'${CMAKE_CXX_FLAGS}' leave double arithmetic to the x87 unit: configure with "
    "-DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake (or add -msse2 -mfpmath=sse).")
endif()
unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
