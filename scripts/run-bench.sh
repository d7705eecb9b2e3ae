#!/usr/bin/env bash
# Regenerates the results in README.md: builds the library with the filter
# benchmark (Release) under out/bench, runs the benchmark with repetitions,
# times scipy against the built library, and writes the results table
# (docs/speed.md) and the plot (docs/speed.png).
#
#   scripts/run-bench.sh                 # every workload
#   scripts/run-bench.sh 'biquad/'       # only the benchmarks matching a filter
#
# Environment: NUVS_BUILD_ROOT (default out/), NUVS_JOBS, NUVS_BENCH_REPS
# (repetitions of every benchmark, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${NUVS_BUILD_ROOT:-$root/out}/bench
jobs=${NUVS_JOBS:-$(nproc)}
reps=${NUVS_BENCH_REPS:-5}
filter=${1:-.}

mkdir -p "$out" "$root/docs"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVS_BUILD_BENCH=ON -DNUVS_BUILD_TESTS=OFF \
  >"$out.configure.log" 2>&1 || {
  cat "$out.configure.log"
  exit 1
}
cmake --build "$out" -j "$jobs" --target nuvs_filter_bench nuvs

"$out/bench/nuvs_filter_bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/bench.json" --benchmark_out_format=json
/usr/bin/python3 "$root/bench/compare_scipy.py" --lib "$out/src/libnuvs.so" --repeats "$reps" --json "$out/scipy.json"
/usr/bin/python3 "$root/bench/report.py" "$out/bench.json" --scipy "$out/scipy.json" \
  --plot "$root/docs/speed.png" --markdown "$root/docs/speed.md"
cat "$root/docs/speed.md"
