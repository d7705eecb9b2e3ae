#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fails when the given binaries contain an x87 floating-point instruction: on
# 32-bit x86 every double stays in SSE registers, since the x87 unit's 80-bit
# intermediates would change results (and even a double returned in st(0)
# passes through it).
#
#   no_x87.sh OBJDUMP FILE...
set -euo pipefail
objdump_tool=$1
shift
found=$("$objdump_tool" -d --no-show-raw-insn "$@" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = $2 }
       $1 ~ /^[0-9a-f]+:$/ && $2 ~ /^f(ld|ild|bld|st|ist|bst|add|sub|mul|div|chs|abs|sqrt|com|ucom|xch|prem|rndint|scale|sin|cos|tan|patan|yl2x|2xm1|xtract|cmov|free|init|ninit|ldcw|nstcw|stcw)/ {
         print "  " fn " " $2
       }' | sort | uniq -c)
if [ -n "$found" ]; then
  echo "x87 instructions (count, function, mnemonic):"
  echo "$found"
  exit 1
fi
echo "ok: no x87 instruction in $*"
