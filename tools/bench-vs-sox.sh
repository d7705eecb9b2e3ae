#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# nuvs-filter against sox, side by side: a 10-minute stereo 48 kHz float WAV
# through the same chain of five filters into a float WAV, and through the
# same five with gain -3 and dither into a 16-bit WAV, in alternating
# rounds; prints for each the median wall time, processor time (user +
# system) and peak memory of both tools, the ratios of the medians, and the
# machine's load average before and after.
#
#   tools/bench-vs-sox.sh [ROUNDS]      (default 5)
#
# NUVS_FILTER names the tool (default: out/x86_64/tools/nuvs-filter, built
# there when missing). The files go to a folder in /dev/shm when it exists,
# so that neither tool waits on the disk; NUVS_BENCH_DIR picks another.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
tool=${NUVS_FILTER:-$root/out/x86_64/tools/nuvs-filter}
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$root/out/x86_64" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/out/x86_64" --target nuvs-filter >/dev/null
fi
base=${NUVS_BENCH_DIR:-$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
dir=$(mktemp -d "$base/nuvs-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

filters=(lowpass 1000 highpass 50 equalizer 3000 1q 6 bass 3 treble -2)
sox -n -r 48000 -c 2 -e floating-point -b 32 "$dir/in.wav" synth 600 whitenoise gain -10

measure() {  # name, command...: appends "wall KiB processor" to $dir/name
  local name=$1
  shift
  rm -f "$dir/out.wav"
  /usr/bin/time -f "%e %M %U %S" -o "$dir/time" "$@" >/dev/null 2>&1
  awk '{ print $1, $2, $3 + $4 }' "$dir/time" >>"$dir/$name"
}

median() {  # file, column
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare TITLE SOX_OUTPUT_OPTIONS NUVS_OUTPUT_OPTIONS EFFECT...: one table.
compare() {
  local title=$1 sox_out=$2 nuvs_out=$3
  shift 3
  rm -f "$dir/sox" "$dir/nuvs"
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for ((r = 0; r < rounds; ++r)); do
    # shellcheck disable=SC2086
    measure sox sox "$dir/in.wav" $sox_out "$dir/out.wav" "$@"
    # shellcheck disable=SC2086
    measure nuvs "$tool" -q "$dir/in.wav" $nuvs_out "$dir/out.wav" "$@"
  done
  echo "$title: $*"
  echo "input: 10 minutes, stereo, 48 kHz, 32-bit float WAV; $rounds rounds, medians; $(nproc) cores," \
    "load average $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
  awk -v s="$(median "$dir/sox" 1)" -v n="$(median "$dir/nuvs" 1)" \
    -v sk="$(median "$dir/sox" 2)" -v nk="$(median "$dir/nuvs" 2)" \
    -v sc="$(median "$dir/sox" 3)" -v nc="$(median "$dir/nuvs" 3)" 'BEGIN {
    printf "sox          %5.2f s wall  %5.2f s processor  %5.1f MiB peak\n", s, sc, sk / 1024
    printf "nuvs-filter  %5.2f s wall  %5.2f s processor  %5.1f MiB peak\n", n, nc, nk / 1024
    printf "nuvs-filter is %.1f times as fast as sox (wall), %.1f times (processor)\n\n", s / n, sc / nc
  }'
}

compare "float WAV out" "-e floating-point -b 32" "" "${filters[@]}"
compare "16-bit WAV out, dithered" "-b 16" "--encoding pcm16" "${filters[@]}" gain -3 dither
