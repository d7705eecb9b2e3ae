#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs, from Debian 12's packages, what the builds, tests and benchmarks
# need. Idempotent: asks apt only for what is missing, so a second run does
# nothing. Runs as root, or through sudo; never reads from the terminal.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib             # the 32-bit x86 build
  googletest libgtest-dev  # GoogleTest sources, built per target
  libbenchmark-dev         # benchmarks
  libbenchmark-dev:i386    # the benchmarks of the 32-bit x86 build
  qemu-user                # emulated processor models
  valgrind libc6-dbg       # memcheck runs (valgrind needs the dynamic linker's symbols)
  libclang-rt-14-dev clang # sanitizer runtimes; the Clang build of the unit tests
  python3 python3-numpy python3-scipy python3-matplotlib
  python3-dev pybind11-dev python3-pybind11 python3-pytest  # the Python package
  python3-pip python3-venv python3-setuptools python3-wheel  # its pip install
  python3-dask python3-distributed  # nuvs.dask, its tests, example and benchmark
  python3-mpmath  # exact polynomial roots for the tool's stability tests
  binutils file            # nm, readelf for the export check
  clang-format             # scripts/check-format.sh
  libsndfile1-dev libcli11-dev  # nuvs-filter: sound files, options
  sox time                 # nuvs-filter tests: the peer tool, peak memory
)

# The 32-bit x86 benchmarks link Debian's i386 Google Benchmark.
foreign=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  foreign=(i386)
fi

missing=()
for p in "${packages[@]}"; do
  # One line per installed architecture (libbenchmark-dev has two).
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -x "install ok installed" >/dev/null || missing+=("$p")
done

if ((${#missing[@]} == 0 && ${#foreign[@]} == 0)); then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages (${missing[*]}); run as root or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi

for a in "${foreign[@]}"; do
  "${as_root[@]}" dpkg --add-architecture "$a"
done
echo "install-deps: installing ${missing[*]}"
# env passes the variable through sudo, which would otherwise drop it.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
