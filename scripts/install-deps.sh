#!/usr/bin/env bash
# Installs, from Debian's packages, what the builds, tests and benchmarks need.
# Idempotent: installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib             # the 32-bit x86 build
  googletest libgtest-dev  # GoogleTest sources, built per target
  libbenchmark-dev         # benchmarks
  qemu-user                # emulated processor models
  libclang-rt-14-dev clang # sanitizer runtimes
  python3 python3-numpy python3-scipy python3-matplotlib
  binutils file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
