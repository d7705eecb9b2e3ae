#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks that the C and C++ sources are formatted as .clang-format says
# (Debian's clang-format). Prints each file that is not, with the changes
# clang-format would make, and fails; formats nothing.
#
#   scripts/check-format.sh             # every C and C++ file of the tree
#   scripts/check-format.sh FILE...     # only these
#
# Environment: CLANG_FORMAT (default clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format not found (Debian: clang-format)" >&2
  exit 2
fi

if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src include tests bench tools python/src examples |
    grep -E '\.(c|cc|cpp|h|hpp|inc)$')
fi

bad=0
for f in "${files[@]}"; do
  # Generated tables are written by their generator, not by hand.
  if head -n 3 "$f" | grep -q 'do not edit'; then
    continue
  fi
  if ! diff -u --label "$f" --label "$f (formatted)" "$f" <("$clang_format" --style=file "$f"); then
    bad=$((bad + 1))
  fi
done
if ((bad > 0)); then
  echo "check-format: $bad of ${#files[@]} files are not formatted (clang-format -i FILE formats one)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
