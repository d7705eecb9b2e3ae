#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fails when a symbol that the linker may merge (global or weak) is defined in
# the objects of more than one code path or of a path and the baseline: the
# linker keeps one copy, and code built for one instruction set would run on
# another path.
#
#   one_flag_set.sh NM GROUP=OBJ,OBJ,... GROUP=OBJ,... ...
set -euo pipefail
nm_tool=$1
shift

# Compiler-made helpers without vector code, the same in every object.
allowed='^(__x86\.get_pc_thunk\..*|DW\.ref\.__gxx_personality_v0)$'

table=$(mktemp)
trap 'rm -f "$table"' EXIT
for group in "$@"; do
  name=${group%%=*}
  IFS=, read -r -a objects <<<"${group#*=}"
  # -P prints "symbol type value size" (and a "file:" line per object); keep
  # the global (upper-case type) and the weak or unique (w, v, u) ones.
  "$nm_tool" --defined-only -P "${objects[@]}" |
    awk -v g="$name" 'NF >= 2 && $2 ~ /^[A-Zwvu]$/ { print $1, g }' | sort -u >>"$table"
done

shared=$(awk -v allowed="$allowed" '$1 !~ allowed { groups[$1] = groups[$1] " " $2; n[$1]++ }
  END { for (s in n) if (n[s] > 1) print s ":" groups[s] }' "$table" | sort)
if [ -n "$shared" ]; then
  echo "symbols defined under more than one set of flags:"
  while IFS=: read -r sym groups; do
    echo "  $(c++filt "$sym") [$sym] in$groups"
  done <<<"$shared"
  exit 1
fi
echo "ok: $(wc -l <"$table") global or weak definitions, each under one set of flags ($# groups)"
