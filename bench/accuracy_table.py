#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Regenerates the accuracy table of docs/accuracy-table.md: errors of nuvs (every path
this processor can run, per method), scipy.signal.lfilter and sosfilt,
against a long-double recursion on the same taps, for representative filters
of both forms.

    bench/accuracy_table.py --accuracy out/bench/bench/nuvs_accuracy --markdown docs/accuracy-table.md

nuvs_accuracy is built with -DNUVS_BUILD_BENCH=ON (scripts/run-bench.sh builds
it). Errors are max |y - ref| / max |ref| over 100000 samples of uniform noise.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.signal as sig

LENGTH = 100000
PATHS = ["sse2", "ssse3", "sse42", "avx", "avx2"]

# (label, scipy design call, keyword arguments)
DESIGNS = [
    ("butter(4, 0.1)", sig.butter, (4, 0.1), {}),
    ("ellip(6, 0.5, 50, 0.3)", sig.ellip, (6, 0.5, 50, 0.3), {}),
    ("butter(8, 0.01)", sig.butter, (8, 0.01), {}),
    ("butter(16, 0.2)", sig.butter, (16, 0.2), {}),
    ("ellip(12, 0.5, 60, 0.15)", sig.ellip, (12, 0.5, 60, 0.15), {}),
    ("ellip(12, 0.5, 60, 0.10)", sig.ellip, (12, 0.5, 60, 0.10), {}),
]


def section(r, theta):
    """One section with poles at radius r, angle theta (times pi)."""
    return np.array([[1 - r, 0, 0, 1, -2 * r * np.cos(np.pi * theta), r * r]])


SECTIONS = [("section r = 0.9999, 0.01 pi", section(0.9999, 0.01)),
            ("section r = 0.9999, 0.1 pi", section(0.9999, 0.1))]


def fmt(v):
    if v is None:
        return ""
    if not np.isfinite(v) or v > 1e3:
        return "diverges"
    return f"{v:.1e}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--accuracy", required=True, help="the nuvs_accuracy program")
    ap.add_argument("--markdown", help="write the table here (default: print it)")
    args = ap.parse_args()

    x = np.random.default_rng(20261223).uniform(-1, 1, LENGTH)
    filters = []  # (label, form, nuvs line, scipy function of x)
    for label, design, pos, kw in DESIGNS:
        b, a = design(*pos, **kw)
        filters.append((label, "direct", f"direct {len(a) - 1} " + " ".join(repr(float(v)) for v in np.r_[b, a]),
                        lambda x, b=b, a=a: sig.lfilter(b, a, x)))
        sos = design(*pos, **kw, output="sos")
        filters.append((label, f"{len(sos)} sections",
                        f"biquad {len(sos)} " + " ".join(repr(float(v)) for v in sos.ravel()),
                        lambda x, sos=sos: sig.sosfilt(sos, x)))
    for label, sos in SECTIONS:
        filters.append((label, "1 section", f"biquad 1 " + " ".join(repr(float(v)) for v in sos.ravel()),
                        lambda x, sos=sos: sig.sosfilt(sos, x)))

    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "filters.txt"), "w") as f:
            f.write("\n".join(line for _, _, line, _ in filters) + "\n")
        x.astype(np.float64).tofile(os.path.join(tmp, "signal.bin"))
        out = subprocess.run([args.accuracy, os.path.join(tmp, "filters.txt"), os.path.join(tmp, "signal.bin"), tmp],
                             check=True, capture_output=True, text=True).stdout
        results = {}  # (i, method) -> {path: error}; (i, "chosen name") -> method name
        for line in out.splitlines():
            parts = line.split()
            i, path, method, err = int(parts[0]), parts[1], parts[2], float(parts[3])
            results.setdefault((i, method), {})[path] = err
            if method == "chosen":
                results[(i, "name")] = parts[4]
        scipy_err = []
        for i, (_, _, _, run) in enumerate(filters):
            ref = np.fromfile(os.path.join(tmp, f"ref{i}.bin"), dtype=np.longdouble)
            y = run(x)
            scipy_err.append(float(np.max(np.abs(y - ref)) / np.max(np.abs(ref))))

    paths = [p for p in PATHS if any(p in v for k, v in results.items() if k[1] != "name")]
    head = ["filter", "form", "nuvs method"] + paths + ["scipy"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for i, (label, form, _, _) in enumerate(filters):
        chosen = results[(i, "name")]
        rows = [("chosen: " + chosen.replace("_", "-"), "chosen")]
        if (i, "block") in results:
            rows.append(("block (not chosen)", "block"))
        if chosen != "per_sample":
            rows.append(("per-sample", "per_sample"))
        for n, (name, method) in enumerate(rows):
            cells = [label if n == 0 else "", form if n == 0 else "", name]
            cells += [fmt(results[(i, method)].get(p)) for p in paths]
            scipy_name = "lfilter" if form == "direct" else "sosfilt"
            cells.append(f"{scipy_name} {fmt(scipy_err[i])}" if n == 0 else "")
            lines.append("| " + " | ".join(cells) + " |")
    md = "\n".join(lines) + "\n"
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(md)
    print(md)
    return 0


if __name__ == "__main__":
    sys.exit(main())
