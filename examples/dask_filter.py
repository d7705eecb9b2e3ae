#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Filters a memory-mapped .npy array of many channels out of core with
nuvs.dask on a local cluster, and writes the result to another .npy.

    examples/dask_filter.py                          # 16 x 2^20 samples, 128 MiB
    examples/dask_filter.py --samples 8388608 --channels 64 \\
        --workers 2 --memory-limit 512MiB            # 4 GiB through 1 GiB of workers

It makes the input file (random noise, channel by channel in blocks, so this
process never holds it), filters it through an 8-section band-pass cascade on
a cluster of worker processes listening on 127.0.0.1, and prints the
throughput, the peak memory of each worker and the largest difference from
nuvs.sosfilt on one channel filtered in memory. The workers read their chunks
from the input file and write their outputs to the output file themselves:
no chunk passes through this process.
"""
import argparse
import os
import resource
import shutil
import sys
import tempfile
import time

import numpy as np
from scipy import signal

import dask.array as da
import distributed

import nuvs
import nuvs.dask


class NpyBlocks:
    """A .npy file read in blocks: each read maps the file, copies the block
    and unmaps it, so a worker holds only the blocks it works on. Pickles as
    its path alone."""

    def __init__(self, path):
        self.path = path
        mapped = np.load(path, mmap_mode="r")
        self.shape, self.dtype, self.ndim = mapped.shape, mapped.dtype, mapped.ndim
        del mapped

    def __getitem__(self, index):
        mapped = np.load(self.path, mmap_mode="r")
        block = np.array(mapped[index])
        del mapped
        return block

    def __setitem__(self, index, value):
        mapped = np.load(self.path, mmap_mode="r+")
        mapped[index] = value
        mapped.flush()
        del mapped


def create_npy(path, shape, dtype=np.float64):
    np.lib.format.open_memmap(path, mode="w+", dtype=dtype, shape=shape).flush()
    return NpyBlocks(path)


def make_input(path, channels, samples, block, seed=1):
    """Random noise, written block by block."""
    target = create_npy(path, (channels, samples))
    rng = np.random.default_rng(seed)
    for c in range(0, channels, block[0]):
        for t in range(0, samples, block[1]):
            rows = slice(c, min(c + block[0], channels))
            cols = slice(t, min(t + block[1], samples))
            target[rows, cols] = rng.standard_normal(
                (rows.stop - rows.start, cols.stop - cols.start))
    return target


def peak_rss_bytes():
    """Peak resident memory of the calling process (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--channels", type=int, default=16)
    p.add_argument("--samples", type=int, default=1 << 20, help="samples per channel")
    p.add_argument("--chunk-channels", type=int, default=8)
    p.add_argument("--chunk-samples", type=int, default=1 << 18)
    p.add_argument("--workers", type=int, default=2, help="worker processes")
    p.add_argument("--memory-limit", default="1GiB", help="memory of each worker")
    p.add_argument("--dir", help="folder for the two .npy files (default: a temporary one)")
    p.add_argument("--keep", action="store_true", help="keep the .npy files")
    args = p.parse_args(argv)

    workdir = args.dir or tempfile.mkdtemp(prefix="nuvs-dask-")
    in_path = os.path.join(workdir, "input.npy")
    out_path = os.path.join(workdir, "output.npy")
    chunks = (args.chunk_channels, args.chunk_samples)
    size = args.channels * args.samples * 8
    sos = signal.butter(8, [0.05, 0.25], btype="bandpass", output="sos")
    scratch = tempfile.mkdtemp(prefix="nuvs-dask-workers-")
    try:
        t0 = time.perf_counter()
        source = make_input(in_path, args.channels, args.samples, chunks)
        print("input  %s: %d channels x %d samples, %.2f GiB, written in %.1f s"
              % (in_path, args.channels, args.samples, size / 2**30,
                 time.perf_counter() - t0))
        target = create_npy(out_path, source.shape)

        # Every server of the cluster (the HTTP ones too, which otherwise
        # listen on all interfaces) on the loopback address.
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                      processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0",
                                      worker_dashboard_address="127.0.0.1:0",
                                      local_directory=scratch,
                                      memory_limit=args.memory_limit) as cluster, \
                distributed.Client(cluster) as client:
            x = da.from_array(source, chunks=chunks, inline_array=True)
            y = nuvs.dask.sosfilt(sos, x)
            t0 = time.perf_counter()
            stored = client.compute(da.store(y, target, lock=False, compute=False))
            if sys.stderr.isatty():
                distributed.progress(stored)
            stored.result()
            elapsed = time.perf_counter() - t0
            peaks = client.run(peak_rss_bytes)
            limit = next(iter(client.scheduler_info()["workers"].values()))["memory_limit"]

        print("output %s: filtered in %.2f s, %.1f M samples/s, %.0f MiB/s"
              % (out_path, elapsed, args.channels * args.samples / elapsed / 1e6,
                 size / elapsed / 2**20))
        print("workers: %d, memory limit %.0f MiB each, %.2f GiB in all (the array is %.1fx that)"
              % (args.workers, limit / 2**20, args.workers * limit / 2**30,
                 size / (args.workers * limit)))
        for address, peak in sorted(peaks.items()):
            print("  peak resident memory of %s: %.0f MiB" % (address, peak / 2**20))
        channel = args.channels - 1
        want = nuvs.sosfilt(sos, source[channel])
        diff, peak = np.abs(target[channel] - want).max(), np.abs(want).max()
        print("channel %d against nuvs.sosfilt in memory: largest difference %.3g"
              " (peak %.3g)" % (channel, diff, peak))
        if not diff <= 1e-10 * peak:
            print("error: the filtered file differs from the filter in memory", file=sys.stderr)
            return 1
        return 0
    finally:
        if not args.keep:
            for path in (in_path, out_path):
                if os.path.exists(path):
                    os.remove(path)
            if not args.dir:
                os.rmdir(workdir)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
