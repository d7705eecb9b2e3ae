#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Turns the vector benchmark's JSON output into a table of each path's time
as a ratio to memcpy or memset, size by size (medians when repeated).

    nuvs_vector_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out=vector.json --benchmark_out_format=json
    bench/vector_report.py vector.json [--max-bytes 8192]
"""
import argparse
import collections
import json

PATHS = ["sse2", "ssse3", "sse42", "avx", "avx2"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--max-bytes", type=int, default=None)
    args = parser.parse_args()
    with open(args.json) as f:
        data = json.load(f)
    table = collections.defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("aggregate_name") not in (None, "median"):
            continue
        op, impl, placement, size = b.get("run_name", b["name"]).split("/")[:4]
        table[(op, placement, int(size))][impl] = b["real_time"]
    worst = collections.defaultdict(float)
    print("| op | addresses | bytes | libc ns | " + " | ".join(PATHS) + " |")
    print("|---|---|---|---|" + "---|" * len(PATHS))
    for (op, placement, size) in sorted(table, key=lambda k: (k[0], k[1], k[2])):
        if args.max_bytes and size > args.max_bytes:
            continue
        row = table[(op, placement, size)]
        base = row["libc"]
        cells = []
        for p in PATHS:
            if p in row:
                ratio = row[p] / base
                worst[op] = max(worst[op], ratio)
                cells.append(f"{ratio:.2f}")
            else:
                cells.append("-")
        print(f"| {op} | {placement} | {size} | {base:.1f} | " + " | ".join(cells) + " |")
    for op, w in sorted(worst.items()):
        print(f"worst {op} ratio: {w:.2f}")


if __name__ == "__main__":
    main()
