#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fails when the given binaries contain an instruction form that valgrind
# (Debian 12's 3.19) cannot decode: a program that reaches one stops with
# SIGILL under valgrind. The form known so far:
#   - vmovq between two vector registers in its VEX 66 0F D6 (store-form)
#     encoding. The assembler picks it for a register-to-register vmovq whose
#     source is xmm8 to xmm15, since it fits the shorter VEX prefix; GCC emits
#     such moves to clear the upper lane of _mm_set_sd of a register.
# (The load-form encoding, VEX F3 0F 7E, decodes.)
#
#   valgrind_decodes.sh OBJDUMP FILE...
set -euo pipefail
objdump_tool=$1
shift
found=$("$objdump_tool" -d "$@" |
  awk -F'\t' '/^[0-9a-f]+ <.*>:$/ { fn = $1; sub(/^[0-9a-f]+ /, "", fn) }
       NF >= 3 && $2 ~ /^(c5 [0-9a-f][0-9a-f]|c4 [0-9a-f][0-9a-f] [0-9a-f][0-9a-f]) d6 [c-f][0-9a-f]/ &&
       $3 ~ /^vmovq +%xmm[0-9]+,%xmm[0-9]+/ {
         ins = $3; gsub(/ +/, " ", ins); print "  " fn " " ins
       }' | sort | uniq -c)
if [ -n "$found" ]; then
  echo "instructions that valgrind cannot decode (count, function, instruction):"
  echo "$found"
  exit 1
fi
echo "ok: no instruction form that valgrind cannot decode in $*"
