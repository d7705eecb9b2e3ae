# SPDX-License-Identifier: BSD-3-Clause
"""Shared pieces of the nuvs tests: the filter designs and the accuracy rule."""
import numpy as np
import pytest
from scipy import signal

FAMILIES = {
    "butter": lambda n, wn, bt, out: signal.butter(n, wn, bt, output=out),
    "cheby1": lambda n, wn, bt, out: signal.cheby1(n, 1.0, wn, bt, output=out),
    "cheby2": lambda n, wn, bt, out: signal.cheby2(n, 40.0, wn, bt, output=out),
    "ellip": lambda n, wn, bt, out: signal.ellip(n, 1.0, 40.0, wn, bt, output=out),
    "bessel": lambda n, wn, bt, out: signal.bessel(n, wn, bt, output=out),
}
BANDS = {"lowpass": 0.2, "highpass": 0.3, "bandpass": [0.2, 0.45], "bandstop": [0.2, 0.45]}


def design(family, btype, order, output):
    return FAMILIES[family](order, BANDS[btype], btype, output)


def assert_close_to_peak(got, ref, rel=1e-10):
    """Agreement to `rel` of the reference's peak: the filters' rounding
    differs from scipy's (other summation orders, fused operations on the
    AVX2 path), so the outputs agree to a small multiple of the rounding
    error times the filter's noise gain, far inside 1e-10 for the designs
    used here; a wrong coefficient, state slot or axis is off by O(1)."""
    got = np.asarray(got)
    ref = np.asarray(ref)
    assert got.shape == ref.shape
    assert got.dtype == ref.dtype
    peak = float(np.max(np.abs(ref))) if ref.size else 0.0
    err = float(np.max(np.abs(got - ref))) if ref.size else 0.0
    assert err <= rel * max(peak, np.finfo(float).tiny), f"max error {err:.3e}, peak {peak:.3e}"


def pytest_configure(config):
    # Marks of scipy's own tests, which test_scipy_suite.py runs.
    config.addinivalue_line("markers", "slow: a slow test of scipy's")
    config.addinivalue_line("markers", "xfail_on_32bit(reason): scipy's mark for 32-bit platforms")


@pytest.fixture
def rng():
    return np.random.default_rng(20261223)
