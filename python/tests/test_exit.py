# SPDX-License-Identifier: BSD-3-Clause
"""The interpreter's exit while a daemon thread is inside a nuvs call: the
interpreter ends such a thread when it asks for the GIL back, and the process
must still exit cleanly (scipy's does). Each case runs in child processes,
several at once, since the exit races with the thread's call."""
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import sys, threading, time
    import numpy as np
    import nuvs
    sos = np.array([[0.2, 0.3, 0.2, 1.0, -1.6, 0.81]] * 8)
    x = np.random.default_rng(0).standard_normal((8, 1 << 15))
    f = nuvs.SosFilter(sos)
    calls = {
        "sosfilt": lambda: nuvs.sosfilt(sos, x[0]),
        "workers": lambda: nuvs.sosfilt(sos, x, workers=4),
        "lfilter": lambda: nuvs.lfilter([1.0, 0.5], [1.0, -0.5], x),
        "stream": lambda: f(x[0]),
    }
    call = calls[sys.argv[1]]
    started = threading.Event()
    def loop():
        started.set()
        while True:
            call()
    threading.Thread(target=loop, daemon=True).start()
    started.wait()
    time.sleep(0.3)
""")

RUNS = 6


# AddressSanitizer does not follow the forced unwind of pthread_exit: the
# frames it passes keep their poisoned red zones, and the thread's own
# teardown then reads as a stack overflow. The plain build runs these.
@pytest.mark.skipif(os.environ.get("NUVS_SANITIZED") == "address",
                    reason="AddressSanitizer misreads the forced unwind of pthread_exit")
@pytest.mark.parametrize("call", ["sosfilt", "workers", "lfilter", "stream"])
def test_exit_with_a_daemon_thread_inside_a_call(call):
    children = [subprocess.Popen([sys.executable, "-c", CHILD, call], stderr=subprocess.PIPE)
                for _ in range(RUNS)]
    results = [(c.wait(timeout=120), c.stderr.read().decode()) for c in children]
    for c in children:
        c.stderr.close()
    assert results == [(0, "")] * RUNS
