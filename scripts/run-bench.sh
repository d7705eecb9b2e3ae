#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Regenerates the speed results: builds the library with the filter
# benchmark (Release) under out/bench, and for 32-bit x86 under
# out/bench-i386, runs both benchmarks with repetitions, times scipy against
# the Python package built with it, and writes the results table
# (docs/speed-table.md), the plot (docs/speed.png) and the package's speed targets
# (docs/speed-python.md).
#
#   scripts/run-bench.sh                 # every workload, into docs/
#   scripts/run-bench.sh 'biquad/'       # only the workloads matching a filter
#
# A filter is Google Benchmark's (a regular expression found in the name
# FORM/COUNT/CHUNK/IMPL, or '-REGEX' for the names it does not match) and
# selects the scipy workloads too (IMPL scipy_sosfilt, scipy_lfilter). A run
# with a filter measures part of the table: it writes speed-table.md and
# speed.png under out/bench, and leaves docs/ alone.
#
# Environment: NUVS_BUILD_ROOT (default out/), NUVS_JOBS, NUVS_BENCH_REPS
# (repetitions of every benchmark, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${NUVS_BUILD_ROOT:-$root/out}/bench
out32=${NUVS_BUILD_ROOT:-$root/out}/bench-i386
jobs=${NUVS_JOBS:-$(nproc)}
reps=${NUVS_BENCH_REPS:-5}
if (($# > 0)); then
  filter=$1
  results=$out
else
  filter=all
  results=$root/docs
fi

mkdir -p "$out" "$out32" "$results"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVS_BUILD_BENCH=ON -DNUVS_BUILD_TESTS=OFF \
  -DNUVS_BUILD_PYTHON=ON \
  >"$out.configure.log" 2>&1 || {
  cat "$out.configure.log"
  exit 1
}
cmake --build "$out" -j "$jobs" --target nuvs_filter_bench nuvs _nuvs
cmake -S "$root" -B "$out32" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" \
  -DNUVS_BUILD_BENCH=ON -DNUVS_BUILD_TESTS=OFF -DNUVS_BUILD_TOOLS=OFF -DNUVS_BUILD_EXAMPLES=OFF \
  >"$out32.configure.log" 2>&1 || {
  cat "$out32.configure.log"
  exit 1
}
cmake --build "$out32" -j "$jobs" --target nuvs_filter_bench

"$out/bench/nuvs_filter_bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/bench.json" --benchmark_out_format=json
# The 32-bit panel: the same program's cascade rows (all of them, or those
# of the filter), against the 64-bit build's rows above.
filter32=$filter
[ "$filter" = all ] && filter32='^biquad/'
"$out32/bench/nuvs_filter_bench" --benchmark_filter="$filter32" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/bench-i386.json" --benchmark_out_format=json \
  >/dev/null
PYTHONPATH="$out/python" /usr/bin/python3 "$root/python/bench/compare_scipy.py" --repeats "$reps" \
  --filter "$filter" --json "$out/scipy.json" --markdown "$results/speed-python.md"
/usr/bin/python3 "$root/bench/report.py" "$out/bench.json" --scipy "$out/scipy.json" --i386 "$out/bench-i386.json" \
  --plot "$results/speed.png" --markdown "$results/speed-table.md"
cat "$results/speed-table.md"
echo "run-bench: results in $results/speed-table.md, $results/speed.png and $results/speed-python.md"
