#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The biquad block method against the per-sample recursion on sections whose
poles lie on or outside the unit circle, over radii and angles: the errors of
both (every path this processor runs, the worst of them) against a
long-double recursion, from nuvs_accuracy.

    bench/unstable_sections.py --accuracy out/bench/bench/nuvs_accuracy [--length 600] [--radii 1.0,1.1]

nuvs_accuracy forces the block method on a cascade whose sections take the
per-sample recursion (its "block" line), and runs the per-sample recursion
in calls too short for a block; "chosen" is what the library does. Two
kinds of section: "noise", b = (1, 0.5, 0.25), whose output grows with its poles,
and "cancel", b = a, whose zeros cancel its poles, so that the output
stays bounded while the recursion grows. A row breaks the rule the
direct form keeps when the block error is more than ten times the
per-sample error and more than 1e-10 of the peak.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

import numpy as np

RADII = (0.999, 1.0, 1.001, 1.01, 1.05, 1.1, 1.3, 1.5, 1.732, 2.0, 3.0)
ANGLES = (0.01, 0.05, 0.2, 0.5, 0.8, 0.99)  # times pi


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--accuracy", required=True, help="the nuvs_accuracy program")
    ap.add_argument("--length", type=int, default=600, help="samples of uniform noise")
    ap.add_argument("--radii", default=",".join(map(str, RADII)))
    args = ap.parse_args()
    radii = [float(r) for r in args.radii.split(",")]

    lines, labels = [], []
    for kind in ("noise", "cancel"):
        for r in radii:
            for th in ANGLES:
                a = [1.0, -2 * r * np.cos(np.pi * th), r * r]
                b = a if kind == "cancel" else [1.0, 0.5, 0.25]
                lines.append("biquad 1 " + " ".join(repr(float(v)) for v in b + a))
                labels.append((kind, r, th))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "filters.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        np.random.default_rng(1).uniform(-1, 1, args.length).tofile(os.path.join(tmp, "x.bin"))
        out = subprocess.run([args.accuracy, os.path.join(tmp, "filters.txt"), os.path.join(tmp, "x.bin"), tmp],
                             capture_output=True, text=True, check=True).stdout
    errors = collections.defaultdict(lambda: collections.defaultdict(float))
    for line in out.split("\n"):
        if line:
            i, _path, method, err = line.split()[:4]
            errors[int(i)][method] = max(errors[int(i)][method], float(err))
    print(f"{args.length} samples; errors relative to the peak, the worst path")
    print(f"{'kind':<8}{'radius':>8}{'angle/pi':>10}{'block':>11}{'per-sample':>12}{'ratio':>9}  rule   chosen")
    broken = 0
    for i, (kind, r, th) in enumerate(labels):
        e = errors[i]
        block, step = e["block"] if "block" in e else e["chosen"], e["per_sample"]
        ok = block <= max(10 * step, 1e-10)
        broken += not ok
        ratio = block / step if step else float("inf")
        chosen = "per-sample" if "block" in e else "block"
        print(f"{kind:<8}{r:>8}{th:>10}{block:>11.2e}{step:>12.2e}{ratio:>9.3g}  {'kept' if ok else 'BROKEN':<7}"
              f"{chosen}")
    print(f"{broken} of {len(labels)} rows break the rule with the block method")
    return 0


if __name__ == "__main__":
    sys.exit(main())
