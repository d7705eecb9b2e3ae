#!/usr/bin/python3
"""Times scipy.signal.sosfilt and scipy.signal.lfilter against nuvs on the same
signals, in the same process, and checks that both give the same outputs to
rounding.

nuvs is called through ctypes on the built shared library, so it runs on the
code path that the library chose for this processor.

    bench/compare_scipy.py --lib out/x86_64/src/libnuvs.so [--json scipy.json] [--filter REGEX]

Each workload is named as in the filter benchmark, FORM/COUNT/CHUNK/IMPL, with
IMPL scipy_sosfilt or scipy_lfilter (biquad/4/chunk480/scipy_sosfilt,
order/8/whole/scipy_lfilter); --filter takes the benchmark's own form of
filter, so that one filter selects the same workloads in both: a regular
expression found anywhere in the name, or one with a leading '-' for the
workloads it does not match.
"""
import argparse
import ctypes
import json
import math
import re
import statistics
import sys
import time

import numpy as np
from scipy import signal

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


class Nuvs:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        dp = ctypes.POINTER(ctypes.c_double)
        self.lib.nuvsIIRGetStateSize_BiQuad_64f.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        for name in ("nuvsIIRInit_64f", "nuvsIIRInit_BiQuad_64f"):
            getattr(self.lib, name).argtypes = [ctypes.POINTER(ctypes.c_void_p), dp, ctypes.c_int, dp, ctypes.c_char_p]
        self.lib.nuvsIIR_64f.argtypes = [dp, dp, ctypes.c_int, ctypes.c_void_p]
        self.lib.nuvGetStatusString.restype = ctypes.c_char_p

    def check(self, status):
        if status != 0:
            raise RuntimeError(self.lib.nuvGetStatusString(status).decode())

    def state(self, taps, count, biquad):
        if biquad:
            size = ctypes.c_int()
            self.check(self.lib.nuvsIIRGetStateSize_BiQuad_64f(count, ctypes.byref(size)))
            nbytes = size.value
        else:
            nbytes = ((40 * count + 15) // 16) * 16 + 272 * count + 16512
        buf = ctypes.create_string_buffer(nbytes)
        st = ctypes.c_void_p()
        taps = np.ascontiguousarray(taps, dtype=np.float64)
        init = self.lib.nuvsIIRInit_BiQuad_64f if biquad else self.lib.nuvsIIRInit_64f
        self.check(init(ctypes.byref(st), taps.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), count, None, buf))
        return buf, st

    def filter(self, state, x, y, chunk):
        st = state[1]
        dp = ctypes.POINTER(ctypes.c_double)
        n = len(x)
        step = chunk or n
        base_x, base_y = x.ctypes.data, y.ctypes.data
        f = self.lib.nuvsIIR_64f
        for i in range(0, n, step):
            m = min(step, n - i)
            self.check(f(ctypes.cast(base_x + 8 * i, dp), ctypes.cast(base_y + 8 * i, dp), m, st))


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


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def scipy_streamed(kind, coeffs, x, chunk):
    if kind == "biquad":
        zi = np.zeros((coeffs.shape[0], 2))
        run = lambda seg, z: signal.sosfilt(coeffs, seg, zi=z)
    else:
        b, a = coeffs
        zi = np.zeros(max(len(a), len(b)) - 1)
        run = lambda seg, z: signal.lfilter(b, a, seg, zi=z)
    if not chunk:
        return run(x, zi)[0]
    out = np.empty_like(x)
    for i in range(0, len(x), chunk):
        out[i:i + chunk], zi = run(x[i:i + chunk], zi)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib", required=True, help="path to libnuvs.so")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--json", help="write the measurements here")
    ap.add_argument("--filter", default="", help="only the workloads this filter selects (see above)")
    args = ap.parse_args()
    selected = workload_filter(args.filter)

    nuvs = Nuvs(args.lib)
    rng = np.random.default_rng(20261222)
    x = rng.uniform(-1.0, 1.0, SIGNAL_LENGTH)
    y = np.empty_like(x)
    rows = []
    worst = 0.0
    for kind, counts in (("biquad", SECTIONS), ("order", ORDERS)):
        for count in counts:
            if kind == "biquad":
                coeffs = cascade_sos(count)
                taps = coeffs.reshape(-1)
            else:
                coeffs = direct_ba(count)
                taps = np.concatenate(coeffs)
            for chunk in CHUNKS:
                if not selected(workload_name(kind, count, chunk)):
                    continue
                ref = scipy_streamed(kind, coeffs, x, chunk)
                state = nuvs.state(taps, count, kind == "biquad")
                nuvs.filter(state, x, y, chunk)
                err = float(np.max(np.abs(y - ref)) / max(1.0, float(np.max(np.abs(ref)))))
                worst = max(worst, err)
                t_scipy = median_time(lambda: scipy_streamed(kind, coeffs, x, chunk), args.repeats)
                state = nuvs.state(taps, count, kind == "biquad")
                t_nuvs = median_time(lambda: nuvs.filter(state, x, y, chunk), args.repeats)
                rows.append({
                    "form": kind, "count": count, "chunk": chunk,
                    "scipy_ns_per_sample": t_scipy * 1e9 / SIGNAL_LENGTH,
                    "nuvs_ns_per_sample": t_nuvs * 1e9 / SIGNAL_LENGTH,
                    "max_rel_diff": err,
                })

    print(f"{'workload':<26}{'scipy ns/sample':>16}{'nuvs ns/sample':>16}{'speed-up':>10}{'max rel diff':>14}")
    for r in rows:
        name = f"{r['form']} {r['count']} " + (f"chunk {r['chunk']}" if r["chunk"] else "whole")
        ref = "sosfilt" if r["form"] == "biquad" else "lfilter"
        print(f"{name + ' (' + ref + ')':<26}{r['scipy_ns_per_sample']:>16.2f}{r['nuvs_ns_per_sample']:>16.2f}"
              f"{r['scipy_ns_per_sample'] / r['nuvs_ns_per_sample']:>9.1f}x{r['max_rel_diff']:>14.2e}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"signal_length": SIGNAL_LENGTH, "rows": rows}, f, indent=1)
    # The outputs must agree to rounding (relative to the output's scale).
    if worst > 1e-9:
        print(f"outputs differ from scipy by {worst:.3e} (relative)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
