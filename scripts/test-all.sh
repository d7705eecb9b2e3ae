#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks that the sources are formatted (scripts/check-format.sh), then
# builds and runs every test: the x86-64 build, the 32-bit x86 build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer
# build of the first-call race alone, a Clang build of the unit tests, and
# the fuzz targets: their seeds and reproducers, and a run of
# NUVS_FUZZ_SECONDS (60 by default) of each. The
# emulated-processor runs are part of the x86-64 and 32-bit suites. Ends with
# CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${NUVS_BUILD_ROOT:-$root/out}
jobs=${NUVS_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

configure() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$out/$dir" -G Ninja "$@" >"$out/$dir.configure.log" 2>&1 || {
    cat "$out/$dir.configure.log"
    return 1
  }
}

configure_build() {  # dir, cmake args...
  configure "$@"
  cmake --build "$out/$1" -j "$jobs"
}

run_suite() {  # dir
  ctest --test-dir "$out/$1" -j "$jobs" --output-on-failure --timeout 900
}

mkdir -p "$out"

echo "== Formatting (clang-format, .clang-format)"
"$root/scripts/check-format.sh"

echo "== 32-bit x86 build"
configure_build i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake"
run_suite i386

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVS_SANITIZE=address -DNUVS_BUILD_PYTHON=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_suite asan

echo "== ThreadSanitizer build of the first-call race"
configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVS_SANITIZE=thread
cmake --build "$out/tsan" -j "$jobs" --target nuvs_first_call_race
ctest --test-dir "$out/tsan" -R '^tsan_' --output-on-failure --timeout 900

fuzz_seconds=${NUVS_FUZZ_SECONDS:-60}
echo "== Fuzz targets (Clang, libFuzzer with ASan + UBSan): seeds and reproducers, then $fuzz_seconds s of each"
configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNUVS_BUILD_FUZZ=ON -DNUVS_BUILD_TESTS=OFF -DNUVS_BUILD_EXAMPLES=OFF -DNUVS_BUILD_TOOLS=OFF \
  -DNUVS_FUZZ_SECONDS="$fuzz_seconds"
cmake --build "$out/fuzz" -j "$jobs" --target nuvs_fuzz
run_suite fuzz

# A compiler may rewrite an expression into other operations (a negated
# fused multiply-add, say, which gives an exact zero the other sign): the
# unit tests built with Clang too, and the GCC build's suite checks that
# every path gives the bits that the Clang build wrote.
echo "== Clang build of the unit tests"
configure clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$out/clang" -j "$jobs" --target nuvs_unit nuvs_path_bits
ctest --test-dir "$out/clang" -L '^unit$' -j "$jobs" --output-on-failure --timeout 900

echo "== x86-64 build"
configure_build x86_64 -DCMAKE_BUILD_TYPE=Release -DNUVS_BUILD_PYTHON=ON -DNUVS_COMPARE_BITS="$out/clang/path_bits.txt"
# On a processor that runs every path (AVX2, FMA, BMI1 and BMI2 reported by
# the kernel), no test of any path may be skipped.
flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
if [[ " $flags " == *" avx2 "* && " $flags " == *" fma "* && " $flags " == *" bmi1 "* && " $flags " == *" bmi2 "* ]]; then
  export NUVS_TEST_REQUIRE_PATH=avx2
fi
run_suite x86_64
unset NUVS_TEST_REQUIRE_PATH
