#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The many-channels tables of docs/speed.md from nuvs_lanes_bench's JSON.

    nuvs_lanes_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \\
        --benchmark_format=json > lanes.json
    bench/lanes_report.py lanes.json [more.json ...]

Prints, per path in the file, ns per channel and section-sample (per unit of
order for the direct form) of the lanes against the channel count, the
per-channel route beside it, and the ratio, from the medians (the median of
the medians of several runs when given several files). Rows are a
power-of-two length apart, as users' arrays are; 16 channels also give
interleaved frames and rows padded by a line (no two rows in one cache set).
"""
import json
import statistics
import sys

# AVX2: 5 multiply-pipe operations per vector step, 2 pipes, 4 lanes; in ns
# at the 4.2 to 4.5 GHz this machine holds under load, with every operand in
# a register and with the coefficients as memory operands (1.67 a cycle).
FLOOR_CYCLES = 0.625
FLOOR_NS = "0.14 to 0.16 (0.17 to 0.19 with the coefficients as memory operands)"


def main(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            for r in json.load(f)["benchmarks"]:
                if r.get("aggregate_name", "median") != "median":
                    continue
                name = r["run_name"] if "run_name" in r else r["name"].rsplit("_", 1)[0]
                runs.setdefault(name, []).append(r["ns_per_channel_section_sample"])
    med = {name: statistics.median(v) for name, v in runs.items()}
    paths = []
    for name in med:
        p = name.split("/")[1]
        if not name.startswith("long/") and p not in paths:
            paths.append(p)
    counts = [1, 2, 4, 8, 16, 64]
    for p in paths:
        print(f"\n{p}: ns per channel and section-sample (direct form: per unit of order); "
              f"lanes rows / lanes interleaved / lanes rows padded by a line / per-channel route "
              f"(ratio per-channel / lanes rows)\n")
        print("| filter | " + " | ".join(f"{c} ch" for c in counts) + " |")
        print("|---|" + "---|" * len(counts))
        for form, count, label in [(0, 1, "1 section"), (0, 4, "4 sections"), (0, 8, "8 sections"),
                                   (1, 4, "order 4"), (1, 8, "order 8")]:
            cells = []
            for c in counts:
                key = f"{p}/{form}/{count}/{c}"
                rows = med.get(f"lanes/{key}/0")
                inter = med.get(f"lanes/{key}/1")
                padded = med.get(f"lanes/{key}/2")
                chan = med.get(f"channel/{key}")
                if rows is None or chan is None:
                    cells.append("")
                    continue
                cell = f"{rows:.3f}"
                if inter is not None:
                    cell += f" / {inter:.3f}"
                if padded is not None:
                    cell += f" / {padded:.3f}"
                cell += f" / {chan:.3f} ({chan / rows:.2f}x)"
                cells.append(cell)
            print(f"| {label} | " + " | ".join(cells) + " |")
        if p == "avx2":
            print(f"\nFloor: {FLOOR_CYCLES} cycles per channel and section-sample, {FLOOR_NS} ns.")
        long_rows = []
        for form, count, label in [(0, 1, "1 section"), (0, 8, "8 sections"), (1, 4, "order 4")]:
            key = f"{p}/{form}/{count}/64"
            rows, inter = med.get(f"long/lanes/{key}/0"), med.get(f"long/lanes/{key}/1")
            padded = med.get(f"long/lanes/{key}/2")
            chan = med.get(f"long/channel/{key}")
            if rows is not None and inter is not None and chan is not None:
                pad = f"{padded:.3f}" if padded is not None else ""
                long_rows.append(f"| {label} | {rows:.3f} | {inter:.3f} | {pad} | {chan:.3f} | {chan / rows:.2f}x |")
        if long_rows:
            print(f"\n{p}, 64 channels x 2^18 samples (beyond the caches), ns per channel and section-sample\n")
            print("| filter | lanes, rows | lanes, interleaved | lanes, rows padded by a line | per-channel route "
                  "| ratio (rows) |")
            print("|---|---|---|---|---|---|")
            print("\n".join(long_rows))


if __name__ == "__main__":
    main(sys.argv[1:])
