# SPDX-License-Identifier: BSD-3-Clause
"""Run from outside the source tree by the install tests: the nuvs found is
the installed one (under the folder given), it filters as scipy does, and it
reports its version and code path."""
import pathlib
import sys

import numpy as np
from scipy import signal

import nuvs

where = pathlib.Path(sys.argv[1]).resolve()
found = pathlib.Path(nuvs.__file__).resolve()
if where not in found.parents:
    sys.exit(f"imported {found}, not the package installed under {where}")
if not list(found.parent.glob("_nuvs*.so")):
    sys.exit(f"no compiled core next to {found}")
sos = signal.cheby2(10, 50.0, 0.25, output="sos")
x = np.random.default_rng(1).standard_normal((4, 5000))
err = np.max(np.abs(nuvs.sosfilt(sos, x, workers=-1) - signal.sosfilt(sos, x)))
if not err <= 1e-10 * np.max(np.abs(signal.sosfilt(sos, x))):
    sys.exit(f"installed nuvs differs from scipy by {err}")
print(f"nuvs {nuvs.__version__} on {nuvs.cpu_path()} from {found.parent}")
