# SPDX-License-Identifier: BSD-3-Clause
"""workers: channels split across threads give the bits of one thread."""
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from scipy import signal

import nuvs

SOS = signal.butter(12, [0.1, 0.3], "bandpass", output="sos")
BA = signal.butter(3, 0.2)
CORES = len(os.sched_getaffinity(0))

# x shape and filter axis: channels last or first, a single channel, fewer
# channels than threads, and many more (handed out several at a time, the
# last share short).
LAYOUTS = [((16, 3000), -1), ((3000, 16), 0), ((3000,), 0), ((3, 2, 999), -1), ((203, 40), -1)]


@pytest.mark.parametrize("shape,axis", LAYOUTS)
@pytest.mark.parametrize("workers", [-1, 2, 3, 64, -2])
def test_workers_bitwise_equal(rng, shape, axis, workers):
    x = rng.standard_normal(shape)
    zshape = list(shape)
    zshape[axis] = 2
    zi = rng.standard_normal([SOS.shape[0]] + zshape)
    y1, zf1 = nuvs.sosfilt(SOS, x, axis, zi, workers=1)
    yn, zfn = nuvs.sosfilt(SOS, x, axis, zi, workers=workers)
    np.testing.assert_array_equal(yn, y1)
    np.testing.assert_array_equal(zfn, zf1)
    np.testing.assert_array_equal(nuvs.sosfilt(SOS, x, axis, workers=None), nuvs.sosfilt(SOS, x, axis, workers=workers))
    zshape[axis] = 3
    zi = rng.standard_normal(zshape)
    y1, zf1 = nuvs.lfilter(*BA, x, axis, zi, workers=1)
    yn, zfn = nuvs.lfilter(*BA, x, axis, zi, workers=workers)
    np.testing.assert_array_equal(yn, y1)
    np.testing.assert_array_equal(zfn, zf1)


@pytest.mark.parametrize("workers", [0, -CORES - 1, 1.5, "2"])
def test_bad_workers(workers):
    with pytest.raises((ValueError, TypeError)):
        nuvs.sosfilt(SOS, np.ones(10), workers=workers)


def test_calls_from_several_python_threads(rng):
    # The GIL is released while filtering: calls from threads run at once,
    # each on its own states, and each gives the bits of a lone call.
    xs = [rng.standard_normal((4, 20000)) for _ in range(6)]
    want = [nuvs.sosfilt(SOS, x) for x in xs]
    got = [None] * len(xs)

    def run(i):
        got[i] = nuvs.sosfilt(SOS, xs[i], workers=2)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(xs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


def test_workers_in_a_forked_child(rng):
    # A child made by fork() has only the thread that forked: it starts
    # threads of its own for its workers, where the parent's pool would have
    # none behind it, and gives the parent's bits.
    x = rng.standard_normal((16, 5000))  # four blocks of four channels
    nuvs.sosfilt(SOS, x, workers=4)  # the parent's threads exist before the fork
    want = nuvs.sosfilt(SOS, x, workers=1)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            y = nuvs.sosfilt(SOS, x, workers=4)
            with open("/proc/self/status") as f:
                threads = int(f.read().split("Threads:")[1].split()[0])
            os.write(write, np.int64(threads).tobytes() + y.tobytes())
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as r:
        got = r.read()
    os.waitpid(pid, 0)
    assert np.frombuffer(got[:8], np.int64)[0] >= 4  # the forking thread and three helpers
    np.testing.assert_array_equal(np.frombuffer(got[8:]).reshape(x.shape), want)


# A child limited to some of the cores: workers counts them, not the
# machine's, and the pool never holds more threads than they can run.
AFFINITY_CHILD = textwrap.dedent("""
    import os, sys
    import numpy as np
    allowed = sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]
    os.sched_setaffinity(0, allowed)
    import nuvs
    from nuvs import _nuvs
    def threads():
        with open("/proc/self/status") as f:
            return int(f.read().split("Threads:")[1].split()[0])
    sos = np.array([[0.2, 0.3, 0.2, 1.0, -1.6, 0.81]])
    x = np.random.default_rng(1).standard_normal((2000, 40))
    want = nuvs.sosfilt(sos, x)
    before = threads()
    counts = [_nuvs.resolve_workers(w) for w in (-1, -len(allowed), 10**9, 2**63, None)]
    for w in (10**9, 2**63, -1):
        assert np.array_equal(nuvs.sosfilt(sos, x, workers=w), want)
    print(len(allowed), *counts, threads() - before, _nuvs.pool_threads())
""")


@pytest.mark.parametrize("cores", [1, 3])
def test_workers_count_the_cores_the_process_may_use(cores):
    cores = min(cores, CORES)
    out = subprocess.run([sys.executable, "-c", AFFINITY_CHILD, str(cores)], capture_output=True, text=True,
                         check=True).stdout.split()
    allowed, minus_one, minus_all, huge, huger, none, new_threads, pool = map(int, out)
    assert (minus_one, minus_all, huge, huger, none) == (allowed, 1, allowed, allowed, 1)
    assert new_threads == pool == allowed - 1
