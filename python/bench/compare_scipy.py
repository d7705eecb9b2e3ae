#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Times scipy.signal.sosfilt and scipy.signal.lfilter (and, among the
targets, sosfiltfilt and filtfilt) against the nuvs package on the same
signals, in the same process, and checks that both give the same outputs to
rounding.

Two tables: every workload of the library's benchmark (sections 1 to 16,
orders 1 to 32, the whole signal in one call or streamed in pieces of 480 and
64 samples; streamed through nuvs.SosFilter / nuvs.LFilter against scipy with
zi per piece), and the package's speed targets with their ratios.

    PYTHONPATH=out/bench/python python/bench/compare_scipy.py [--json scipy.json] [--markdown python.md] [--filter REGEX]

Each workload is named as in the filter benchmark, FORM/COUNT/CHUNK/IMPL, with
IMPL scipy_sosfilt or scipy_lfilter (biquad/4/chunk480/scipy_sosfilt,
order/8/whole/scipy_lfilter); the targets are named target/WORKLOAD
(target/sosfilt/8, target/sosfiltfilt/8, target/filtfilt/4/gust,
target/SosFilter/8/chunk480, target/workers, target/lanes/sosfilt/8). --filter
takes the benchmark's own form of filter, so that one filter selects the same
workloads in both: a regular expression found anywhere in the name, or one
with a leading '-' for the workloads it does not match.
"""
import argparse
import json
import math
import os
import re
import statistics
import sys
import time

import numpy as np
import scipy
from scipy import signal

import nuvs

SIGNAL_LENGTH = 1 << 20
SECTIONS = (1, 2, 4, 8, 16)
ORDERS = (1, 2, 4, 8, 9, 16, 32)
CHUNKS = (0, 480, 64)  # 0: the whole signal in one call


def cascade_sos(sections):
    """The cascade of bench/filter_bench.cpp: poles at radius 0.9 to 0.97."""
    rows = []
    for s in range(sections):
        frac = s / (sections - 1) if sections > 1 else 0.0
        r = 0.9 + 0.07 * frac
        w = 0.2 + 2.5 * frac
        rows.append([0.2, 0.3, 0.2, 1.0, -2.0 * r * math.cos(w), r * r])
    return np.array(rows)


def direct_ba(order):
    """The direct-form filter of bench/filter_bench.cpp for this order."""
    sos = cascade_sos((order + 1) // 2)
    b, a = np.array([1.0]), np.array([1.0])
    for s in range(order // 2):
        b = np.convolve(b, sos[s, :3])
        a = np.convolve(a, sos[s, 3:])
    if order % 2:
        b = np.convolve(b, [0.5, 0.5])
        a = np.convolve(a, [1.0, -0.8])
    return b, a


def workload_filter(pattern):
    """The benchmark's filter as a test of a workload name: "-REGEX" keeps the
    names REGEX does not match; an empty filter or "all" keeps every name."""
    if pattern in ("", "all"):
        return lambda name: True
    if pattern.startswith("-"):
        regex = re.compile(pattern[1:])
        return lambda name: regex.search(name) is None
    regex = re.compile(pattern)
    return lambda name: regex.search(name) is not None


def workload_name(kind, count, chunk):
    impl = "scipy_sosfilt" if kind == "biquad" else "scipy_lfilter"
    return f"{kind}/{count}/{f'chunk{chunk}' if chunk else 'whole'}/{impl}"


def median_times(fns, repeats):
    """The median time of each function, the runs of all taken in turn, so
    that a change in the machine's load falls on all of them alike."""
    times = [[] for _ in fns]
    for _ in range(repeats):
        for fn, t in zip(fns, times):
            t0 = time.perf_counter()
            fn()
            t.append(time.perf_counter() - t0)
    return [statistics.median(t) for t in times]


def scipy_run(kind, coeffs, x, chunk):
    """scipy as a caller uses it: one call, or one call per piece with zi."""
    if kind == "biquad":
        zi = np.zeros((coeffs.shape[0], 2))
        run = lambda seg, z: signal.sosfilt(coeffs, seg, zi=z)
        whole = lambda: signal.sosfilt(coeffs, x)
    else:
        b, a = coeffs
        zi = np.zeros(max(len(a), len(b)) - 1)
        run = lambda seg, z: signal.lfilter(b, a, seg, zi=z)
        whole = lambda: signal.lfilter(b, a, x)
    if not chunk:
        return whole()
    out = np.empty_like(x)
    for i in range(0, len(x), chunk):
        out[i:i + chunk], zi = run(x[i:i + chunk], zi)
    return out


def nuvs_run(kind, coeffs, x, chunk):
    """nuvs the same way: one call, or a streaming filter fed piece by piece."""
    if not chunk:
        return nuvs.sosfilt(coeffs, x) if kind == "biquad" else nuvs.lfilter(*coeffs, x)
    f = nuvs.SosFilter(coeffs) if kind == "biquad" else nuvs.LFilter(*coeffs)
    out = np.empty_like(x)
    for i in range(0, len(x), chunk):
        out[i:i + chunk] = f(x[i:i + chunk])
    return out


def rel_diff(y, ref):
    return float(np.max(np.abs(y - ref)) / max(1.0, float(np.max(np.abs(ref)))))


def workload_rows(x, repeats, selected):
    rows = []
    for kind, counts in (("biquad", SECTIONS), ("order", ORDERS)):
        for count in counts:
            coeffs = cascade_sos(count) if kind == "biquad" else direct_ba(count)
            for chunk in CHUNKS:
                if not selected(workload_name(kind, count, chunk)):
                    continue
                err = rel_diff(nuvs_run(kind, coeffs, x, chunk), scipy_run(kind, coeffs, x, chunk))
                t_scipy, t_nuvs = median_times([lambda: scipy_run(kind, coeffs, x, chunk),
                                                lambda: nuvs_run(kind, coeffs, x, chunk)], repeats)
                rows.append({
                    "form": kind, "count": count, "chunk": chunk,
                    "scipy_ns_per_sample": t_scipy * 1e9 / len(x),
                    "nuvs_ns_per_sample": t_nuvs * 1e9 / len(x),
                    "max_rel_diff": err,
                })
    return rows


def target_rows(x, repeats, selected):
    """The package's speed targets: (workload, baseline, nuvs, target ratio)."""
    cores = len(os.sched_getaffinity(0))  # as workers=-1 counts them
    out = []

    def add(key, name, base_name, base, mine, target, ref=None):
        """ref: scipy's output when the baseline is not scipy."""
        if not selected("target/" + key):
            return
        err = rel_diff(mine(), (ref or base)())
        t_base, t_mine = median_times([base, mine], repeats)
        out.append({"workload": name, "baseline": base_name, "baseline_s": t_base, "nuvs_s": t_mine,
                    "ratio": t_base / t_mine, "target": target, "max_rel_diff": err})

    for sections, target in ((1, 5.0), (8, 2.5)):
        sos = cascade_sos(sections)
        add(f"sosfilt/{sections}", f"sosfilt, {sections} section{'s' if sections > 1 else ''}, 2^20 samples",
            "scipy", lambda: signal.sosfilt(sos, x), lambda: nuvs.sosfilt(sos, x), target)
    for order in (2, 4, 8):
        b, a = direct_ba(order)
        add(f"lfilter/{order}", f"lfilter, order {order}, 2^20 samples",
            "scipy", lambda: signal.lfilter(b, a, x), lambda: nuvs.lfilter(b, a, x), 5.0)
    sos = cascade_sos(8)
    add("sosfiltfilt/8", "sosfiltfilt, 8 sections, 2^20 samples", "scipy",
        lambda: signal.sosfiltfilt(sos, x), lambda: nuvs.sosfiltfilt(sos, x), 3.0)
    b, a = direct_ba(4)
    add("filtfilt/4", "filtfilt, order 4, 2^20 samples", "scipy",
        lambda: signal.filtfilt(b, a, x), lambda: nuvs.filtfilt(b, a, x), 3.0)
    add("filtfilt/4/gust", "filtfilt, order 4, method 'gust', 2^20 samples", "scipy",
        lambda: signal.filtfilt(b, a, x, method="gust"), lambda: nuvs.filtfilt(b, a, x, method="gust"), 3.0)
    add("SosFilter/8/chunk480", "SosFilter, 8 sections, 480-sample pieces", "scipy sosfilt, zi per piece",
        lambda: scipy_run("biquad", sos, x, 480), lambda: nuvs_run("biquad", sos, x, 480), 15.0)
    multi = np.random.default_rng(7).uniform(-1.0, 1.0, (16, 1 << 17))
    add("workers", f"sosfilt, 8 sections, 16 x 2^17 samples, workers=-1 ({cores} cores)", "nuvs workers=1",
        lambda: nuvs.sosfilt(sos, multi, workers=1), lambda: nuvs.sosfilt(sos, multi, workers=-1),
        0.7 * min(cores, 8), ref=lambda: signal.sosfilt(sos, multi))
    lanes_rows(add)
    return out


def pieces_one_by_one(sos, x, chunk):
    """Each channel of x (channels, n) through a filter of its own, piece by
    piece: the channels filtered one by one, as a caller would without
    channels in the lanes."""
    filters = [nuvs.SosFilter(sos) for _ in range(x.shape[0])]
    out = np.empty_like(x)
    for i in range(0, x.shape[1], chunk):
        for c, f in enumerate(filters):
            out[c, i:i + chunk] = f(x[c, i:i + chunk])
    return out


def pieces_of_channels(sos, x, chunk):
    """All channels of x (channels, n) through one filter, piece by piece."""
    f = nuvs.SosFilter(sos)
    out = np.empty_like(x)
    for i in range(0, x.shape[1], chunk):
        out[:, i:i + chunk] = f(x[:, i:i + chunk])
    return out


def lanes_rows(add):
    """Two or more channels in the lanes against the per-channel route (every
    channel by the single-channel methods, the private _lanes=False)."""
    rng = np.random.default_rng(8)
    sos = cascade_sos(8)
    many = rng.uniform(-1.0, 1.0, (64, 1 << 18))
    add("lanes/sosfilt/8", "sosfilt, 8 sections, 64 x 2^18 samples, workers=1", "nuvs per channel",
        lambda: nuvs.sosfilt(sos, many, _lanes=False), lambda: nuvs.sosfilt(sos, many), 1.5,
        ref=lambda: signal.sosfilt(sos, many))
    b, a = direct_ba(4)
    add("lanes/lfilter/4", "lfilter, order 4, 64 x 2^18 samples, workers=1", "nuvs per channel",
        lambda: nuvs.lfilter(b, a, many, _lanes=False), lambda: nuvs.lfilter(b, a, many), 2.0,
        ref=lambda: signal.lfilter(b, a, many))
    few = rng.uniform(-1.0, 1.0, (8, 1 << 16))
    add("lanes/SosFilter/8/chunk64", "SosFilter, 8 channels x 8 sections, 64-sample pieces",
        "8 SosFilters, one by one", lambda: pieces_one_by_one(sos, few, 64),
        lambda: pieces_of_channels(sos, few, 64), 3.0, ref=lambda: signal.sosfilt(sos, few))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--json", help="write the measurements here")
    ap.add_argument("--markdown", help="write the targets table here")
    ap.add_argument("--filter", default="", help="only the workloads this filter selects (see above)")
    args = ap.parse_args()
    selected = workload_filter(args.filter)

    x = np.random.default_rng(20261222).uniform(-1.0, 1.0, SIGNAL_LENGTH)
    rows = workload_rows(x, args.repeats, selected)
    targets = target_rows(x, args.repeats, selected)

    if rows:
        print(f"{'workload':<26}{'scipy ns/sample':>16}{'nuvs ns/sample':>16}{'speed-up':>10}{'max rel diff':>14}")
    for r in rows:
        name = f"{r['form']} {r['count']} " + (f"chunk {r['chunk']}" if r["chunk"] else "whole")
        ref = "sosfilt" if r["form"] == "biquad" else "lfilter"
        print(f"{name + ' (' + ref + ')':<26}{r['scipy_ns_per_sample']:>16.2f}{r['nuvs_ns_per_sample']:>16.2f}"
              f"{r['scipy_ns_per_sample'] / r['nuvs_ns_per_sample']:>9.1f}x{r['max_rel_diff']:>14.2e}")
    context = (f"nuvs {nuvs.__version__} on the {nuvs.cpu_path()} path, scipy {scipy.__version__}, "
               f"numpy {np.__version__}, {len(os.sched_getaffinity(0))} cores allowed; medians of {args.repeats} runs")
    lines = [context, "",
             "| workload | against | against (ms) | nuvs (ms) | ratio | target |",
             "|---|---|---|---|---|---|"]
    for t in targets:
        mark = "" if t["ratio"] >= t["target"] else " (missed)"
        lines.append(f"| {t['workload']} | {t['baseline']} | {t['baseline_s'] * 1e3:.2f} | {t['nuvs_s'] * 1e3:.2f} "
                     f"| {t['ratio']:.1f}x | >= {t['target']:.1f}x{mark} |")
    print("\n" + "\n".join(lines))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write("\n".join(lines) + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"signal_length": SIGNAL_LENGTH, "rows": rows, "targets": targets}, f, indent=1)
    # The outputs must agree to rounding (relative to the output's scale).
    worst = max([r["max_rel_diff"] for r in rows + targets], default=0.0)
    if worst > 1e-9:
        print(f"outputs differ from scipy by {worst:.3e} (relative)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
