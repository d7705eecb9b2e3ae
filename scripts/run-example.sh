#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: installs the missing Debian packages, configures and builds
# the library and its examples (Release) under out/example, and runs the
# low-pass demo, which streams a generated 48 kHz signal through a four-
# section low-pass cascade and prints the tone levels and the throughput.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${NUVS_BUILD_ROOT:-$root/out}/example
jobs=${NUVS_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

mkdir -p "$out"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVS_BUILD_TESTS=OFF >"$out.configure.log" 2>&1 || {
  cat "$out.configure.log"
  exit 1
}
cmake --build "$out" -j "$jobs" --target lowpass_demo
"$out/examples/lowpass_demo"
