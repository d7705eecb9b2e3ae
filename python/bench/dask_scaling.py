#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""How nuvs.dask scales over worker processes, and an out-of-core run.

Scaling: 64 channels x 2^22 samples (2 GiB), chunked 8 channels x 2^20
samples, through an 8-section cascade. One process filtering the whole array
with nuvs.sosfilt(workers=1) against nuvs.dask.sosfilt on a local cluster of
n single-threaded worker processes, with the array already in the workers'
memory; medians of the repetitions, speed-up = one process's time / the
cluster's. The processor seconds are those the workers used (the one
process's, in its row): on a shared machine, a speed-up below the number of
workers with the same processor seconds is time the workers waited for a
core. The load average is the machine's (one minute) after the row.

Out of core (--out-of-core): examples/dask_filter.py on an array four times
the memory given to its cluster.

    PYTHONPATH=out/x86_64/python python/bench/dask_scaling.py [--workers 1,2,4,8] [--repeat 5] [--out-of-core]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import psutil
from scipy import signal

import dask.array as da
import distributed

import nuvs
import nuvs.dask

CHANNELS, SAMPLES = 64, 1 << 22
CHUNKS = (8, 1 << 20)
SOS = signal.butter(8, [0.05, 0.25], btype="bandpass", output="sos")


def measure(run, cpu_seconds, repeat):
    """Medians of the wall time and of the processor time of the repetitions."""
    walls, cpus = [], []
    for _ in range(repeat):
        c0, t0 = cpu_seconds(), time.perf_counter()
        run()
        walls.append(time.perf_counter() - t0)
        cpus.append(cpu_seconds() - c0)
    return statistics.median(walls), statistics.median(cpus)


def worker_cpu_seconds():
    times = psutil.Process().cpu_times()
    return times.user + times.system


def one_process(repeat):
    x = np.random.default_rng(1).standard_normal((CHANNELS, SAMPLES))
    return measure(lambda: nuvs.sosfilt(SOS, x, workers=1), time.process_time, repeat)


def placed(client, x, layout):
    """x in the workers' memory, block (c, k) on worker layout(c, k, n)."""
    workers = sorted(client.scheduler_info()["workers"])
    n = len(workers)
    rows = [[client.persist(x.blocks[c, k], workers=[workers[layout(c, k, n)]],
                            allow_other_workers=False)
             for k in range(x.numblocks[1])]
            for c in range(x.numblocks[0])]
    x = da.block(rows)
    distributed.wait(x)
    return x


# Where the chunks are: each block of channels on one worker, or each
# chunk on the next worker after the chunk before it, so that every delay
# line goes to another worker.
LAYOUTS = {
    "channel blocks": lambda c, k, n: c % n,
    "chunks in turn": lambda c, k, n: (c + k) % n,
}


def cluster(n, layout, repeat, check):
    with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0",
                                  memory_limit=0) as c, distributed.Client(c) as client:
        x = placed(client, da.random.RandomState(1).standard_normal(
            (CHANNELS, SAMPLES), chunks=CHUNKS), layout)
        ys = []

        def run():
            # Each run's own keys (the same keys would be found in memory):
            # the first section's gain moved by one part in 2^40.
            sos = SOS.copy()
            sos[0, :3] *= 1 + len(check_runs) * 2.0**-40
            check_runs.append(None)
            ys.clear()  # the last run's output released before this one
            y = client.persist(nuvs.dask.sosfilt(sos, x))
            distributed.wait(y)
            ys.append((sos, y))

        check_runs = []
        run()  # the scheduler learns the tasks' durations
        t = measure(run, lambda: sum(client.run(worker_cpu_seconds).values()), repeat)
        # The first channel block's first two chunks, against one call.
        sos, y = ys[-1]
        head = y[:CHUNKS[0], :2 * CHUNKS[1]].compute()
        want = nuvs.sosfilt(sos, x[:CHUNKS[0], :2 * CHUNKS[1]].compute())
        check.append(np.abs(head - want).max() / np.abs(want).max())
        return t


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--workers", default="1,2,4,8",
                   help="numbers of worker processes (the machine has %d cores)"
                   % os.cpu_count())
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--out-of-core", action="store_true")
    args = p.parse_args()

    print("nuvs %s on the %s path; %d cores"
          % (nuvs.__version__, nuvs.cpu_path(), os.cpu_count()))
    base, base_cpu = one_process(args.repeat)
    samples = CHANNELS * SAMPLES
    print("%d channels x 2^%d samples, chunks %d x 2^%d, %d sections"
          % (CHANNELS, SAMPLES.bit_length() - 1, CHUNKS[0], CHUNKS[1].bit_length() - 1,
             SOS.shape[0]))
    print()
    print("| run | seconds | ns per sample | speed-up | speed-up / n "
          "| processor seconds | load average |")
    print("|---|---|---|---|---|---|---|")
    print("| one process, nuvs.sosfilt(workers=1) | %.3f | %.2f | 1.00x | | %.2f | %.1f |"
          % (base, base / samples * 1e9, base_cpu, os.getloadavg()[0]))
    check = []
    for name, layout in LAYOUTS.items():
        for n in (int(w) for w in args.workers.split(",")):
            t, cpu = cluster(n, layout, args.repeat, check)
            print("| nuvs.dask.sosfilt, %d worker process%s, %s | %.3f | %.2f | %.2fx | %.2f "
                  "| %.2f | %.1f |"
                  % (n, "" if n == 1 else "es", name, t, t / samples * 1e9, base / t,
                     base / t / n, cpu, os.getloadavg()[0]))
            sys.stdout.flush()
    print()
    print("largest difference from one call on the first channel block's first"
          " two chunks, relative to the peak: %.3g" % max(check))

    if args.out_of_core:
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "..", "..", "examples", "dask_filter.py")
        cmd = [sys.executable, example, "--channels", "64", "--samples", str(1 << 23),
               "--chunk-channels", "8", "--chunk-samples", str(1 << 19),
               "--workers", "2", "--memory-limit", "512MiB"]
        print()
        print("$ " + " ".join(cmd[1:]))
        sys.stdout.flush()
        subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
