#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""How nuvs.dask scales over worker processes, and an out-of-core run.

Scaling: 64 channels x 2^22 samples (2 GiB), chunked 8 channels x 2^20
samples, through an 8-section cascade. One process filtering the whole array
with nuvs.sosfilt(workers=1) against nuvs.dask.sosfilt on a local cluster of
n worker processes of one thread each (--threads for more), with the array
already in the workers' memory, no memory limit (nothing spills or pauses)
and three layouts of its chunks in the workers: as client.persist puts them,
each block of channels on one worker, and each chunk on the next worker
after the chunk before it (every delay line moves). Both sides do the same with the result: each run drops the last
run's output and keeps its own in memory (the cluster's in its workers, by
persist; nothing is gathered to this process). Every timing starts after
two runs that are not timed (fresh processes fault in their memory slowly);
medians of the repetitions, speed-up = one process's time / the cluster's.

To tell the cluster's own cost from a machine that cannot give n workers n
cores, each n also gets a row without Dask: n plain processes, started
together, each filtering its share of the channel blocks in the same chunks
one after the other (the wall time is the slowest one's). Processor seconds
are per worker process (the mean and the largest), beside those of this
process, which holds the client and the scheduler: a speed-up below n with
the processor seconds of one process spread over n is time the workers
waited, for a core or for the scheduler. Each cluster also times a chain of
100 tasks that do nothing: the messages' cost of one step along a chain
(each time chunk takes two: its delay line's task, then the next chunk's
filter task). The load average is the machine's (one minute) after the row.

Out of core (--out-of-core): examples/dask_filter.py on an array four times
the memory given to its cluster.

    PYTHONPATH=out/x86_64/python python/bench/dask_scaling.py [--workers 1,2,4,8] [--repeat 5] [--threads 1] [--out-of-core]
"""
import argparse
import logging
import multiprocessing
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
WARM_UP = 2


def cpu_seconds():
    times = psutil.Process().cpu_times()
    return times.user + times.system


def measure(run, worker_seconds, repeat):
    """Medians of the wall time, of the workers' processor seconds (their
    mean and the largest) and of this process's, over the repetitions."""
    for _ in range(WARM_UP):
        run()
    walls, means, peaks, own = [], [], [], []
    for _ in range(repeat):
        w0, c0, t0 = worker_seconds(), cpu_seconds(), time.perf_counter()
        run()
        walls.append(time.perf_counter() - t0)
        own.append(cpu_seconds() - c0)
        used = [b - a for a, b in zip(w0, worker_seconds())]
        means.append(statistics.mean(used))
        peaks.append(max(used))
    return tuple(statistics.median(v) for v in (walls, means, peaks, own))


def one_process(repeat):
    x = np.random.default_rng(1).standard_normal((CHANNELS, SAMPLES))
    kept = []

    def run():
        kept.clear()
        kept.append(nuvs.sosfilt(SOS, x, workers=1))
    t, mean, peak, own = measure(run, lambda: [cpu_seconds()], repeat)
    return t, own


def plain_share(index, n, start, done, repeat):
    """One of n processes without Dask: channel blocks index, index + n, ...
    each filtered chunk after chunk, the outputs kept until the next run."""
    blocks = range(index, CHANNELS // CHUNKS[0], n)
    rng = np.random.default_rng(index)
    x = [[rng.standard_normal(CHUNKS) for _ in range(SAMPLES // CHUNKS[1])] for _ in blocks]
    zi0 = np.zeros((SOS.shape[0], CHUNKS[0], 2))
    kept = []
    for _ in range(WARM_UP + repeat):
        start.wait()
        kept.clear()
        c0, t0 = cpu_seconds(), time.perf_counter()  # one clock for every process
        for chunks in x:
            zi = zi0
            for chunk in chunks:
                y, zi = nuvs.sosfilt(SOS, chunk, zi=zi, workers=1)
                kept.append(y)
        done.put((index, t0, time.perf_counter(), cpu_seconds() - c0))


def plain_processes(n, repeat):
    ctx = multiprocessing.get_context("spawn")
    start, done = ctx.Barrier(n + 1), ctx.Queue()
    procs = [ctx.Process(target=plain_share, args=(i, n, start, done, repeat))
             for i in range(n)]
    for p in procs:
        p.start()
    walls, means, peaks = [], [], []
    for r in range(WARM_UP + repeat):
        start.wait()
        rows = [done.get() for _ in range(n)]
        if r >= WARM_UP:
            walls.append(max(e for _, _, e, _ in rows) - min(s for _, s, _, _ in rows))
            means.append(statistics.mean(c for *_, c in rows))
            peaks.append(max(c for *_, c in rows))
    for p in procs:
        p.join()
    return tuple(statistics.median(v) for v in (walls, means, peaks))


def placed(client, x, layout):
    """x in the workers' memory: block (c, k) on worker layout(c, k, n), or
    where client.persist puts it when layout is None."""
    if layout is None:
        x = client.persist(x)
        distributed.wait(x)
        return x
    workers = sorted(client.scheduler_info()["workers"])
    n = len(workers)
    rows = [[client.persist(x.blocks[c, k], workers=[workers[layout(c, k, n)]],
                            allow_other_workers=False)
             for k in range(x.numblocks[1])]
            for c in range(x.numblocks[0])]
    x = da.block(rows)
    distributed.wait(x)
    return x


def moves(client, x, layout):
    """How many chunks are on another worker than the chunk before them."""
    if layout is None:
        where = client.who_has(x)
        workers = [[where[str(key)] for key in row] for row in x.__dask_keys__()]
    else:
        n = len(client.scheduler_info()["workers"])
        workers = [[layout(c, k, n) for k in range(x.numblocks[1])]
                   for c in range(x.numblocks[0])]
    return sum(row[k] != row[k - 1] for row in workers for k in range(1, len(row)))


# Where the chunks are: as persist puts them, each block of channels on
# one worker, or each chunk on the next worker after the chunk before it,
# so that every delay line goes to another worker.
LAYOUTS = {
    "as persist puts them": None,
    "channel blocks": lambda c, k, n: c % n,
    "chunks in turn": lambda c, k, n: (c + k) % n,
}


def nothing(*args):
    return None


def empty_chain_step(client, length=100):
    """Seconds per task of a chain of tasks that do nothing: what each step
    of a chain costs in messages between the workers and the scheduler."""
    name = "empty-chain-%d" % time.monotonic_ns()
    dsk = {(name, 0): (nothing,)}
    for k in range(1, length):
        dsk[(name, k)] = (nothing, (name, k - 1))
    t0 = time.perf_counter()
    client.get(dsk, (name, length - 1))
    return (time.perf_counter() - t0) / length


def cluster(n, layout, repeat, check, threads=1):
    with distributed.LocalCluster(n_workers=n, threads_per_worker=threads, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0",
                                  memory_limit=0, silence_logs=logging.CRITICAL
                                  ) as c, distributed.Client(c) as client:
        x = placed(client, da.random.RandomState(1).standard_normal(
            (CHANNELS, SAMPLES), chunks=CHUNKS), layout)
        moved = moves(client, x, layout)
        ys = []
        workers = sorted(client.scheduler_info()["workers"])

        def run():
            # Each run's own keys (the same keys would be found in memory):
            # the first section's gain moved by one part in 2^40.
            sos = SOS.copy()
            sos[0, :3] *= 1 + len(runs) * 2.0**-40
            runs.append(None)
            ys.clear()  # the last run's output released before this one
            y = client.persist(nuvs.dask.sosfilt(sos, x))
            distributed.wait(y)
            ys.append((sos, y))

        def worker_seconds():
            used = client.run(cpu_seconds)
            return [used[w] for w in workers]

        runs = []
        t = measure(run, worker_seconds, repeat)
        step = empty_chain_step(client)
        # The first channel block's first two chunks, against one call.
        sos, y = ys[-1]
        head = y[:CHUNKS[0], :2 * CHUNKS[1]].compute()
        want = nuvs.sosfilt(sos, x[:CHUNKS[0], :2 * CHUNKS[1]].compute())
        check.append(np.abs(head - want).max() / np.abs(want).max())
        return t + (step,), moved


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--workers", default="1,2,4,8",
                   help="numbers of worker processes (the machine has %d cores)"
                   % os.cpu_count())
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--threads", type=int, default=1, help="threads per worker process")
    p.add_argument("--out-of-core", action="store_true")
    args = p.parse_args()

    print("nuvs %s on the %s path; %d cores"
          % (nuvs.__version__, nuvs.cpu_path(), os.cpu_count()))
    base, base_cpu = one_process(args.repeat)
    samples = CHANNELS * SAMPLES
    print("%d channels x 2^%d samples, chunks %d x 2^%d, %d sections; %d runs after %d"
          " untimed ones, medians"
          % (CHANNELS, SAMPLES.bit_length() - 1, CHUNKS[0], CHUNKS[1].bit_length() - 1,
             SOS.shape[0], args.repeat, WARM_UP))
    print()
    print("| run | seconds | ns per sample | speed-up | speed-up / n "
          "| processor seconds per worker, mean / largest | of the client and scheduler "
          "| ms per task of an empty chain | load average |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("| one process, nuvs.sosfilt(workers=1) | %.3f | %.2f | 1.00x | | %.2f | | | %.1f |"
          % (base, base / samples * 1e9, base_cpu, os.getloadavg()[0]))

    def row(name, n, t, mean, peak, own=None, step=None):
        print("| %s | %.3f | %.2f | %.2fx | %.2f | %.2f / %.2f | %s | %s | %.1f |"
              % (name, t, t / samples * 1e9, base / t, base / t / n, mean, peak,
                 "" if own is None else "%.2f" % own,
                 "" if step is None else "%.1f" % (step * 1e3), os.getloadavg()[0]))
        sys.stdout.flush()

    check = []
    counts = [int(w) for w in args.workers.split(",")]
    for n in counts:
        row("%d plain process%s, no Dask" % (n, "" if n == 1 else "es"), n,
            *plain_processes(n, args.repeat))
        for name, layout in LAYOUTS.items():
            t, moved = cluster(n, layout, args.repeat, check, args.threads)
            row("nuvs.dask.sosfilt, %d worker process%s%s, %s (%d of %d delay lines move)"
                % (n, "" if n == 1 else "es",
                   "" if args.threads == 1 else " of %d threads" % args.threads,
                   name, moved, CHANNELS // CHUNKS[0] * (
                    SAMPLES // CHUNKS[1] - 1)), n, *t)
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
