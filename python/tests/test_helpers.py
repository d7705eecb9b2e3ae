# SPDX-License-Identifier: BSD-3-Clause
"""The initial-state helpers (sosfilt_zi, lfilter_zi, lfiltic), complex
signals, and sections with b0 = 0, against scipy.signal."""
import subprocess
import sys

import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import assert_close_to_peak

SOS = signal.cheby1(6, 1.0, 0.3, output="sos")


@pytest.mark.parametrize("b,a", [
    ([1.0, 0.0, 2.0], [1.0, -1.0, 0.5]),
    ([2, 8, 5], [2, 2, 16]),                      # integers, a0 != 1
    ([0.2, 0.3], [1.0, -1.5, 0.7, -0.1]),         # b shorter than a
    ([0.1, 0.2, 0.3, 0.2, 0.1], [1.0, -0.5]),     # and longer
    ([0.0, 0.0, 1.0], [0.0, 2.0, -0.4]),          # a leading zero of a is dropped
    (np.float32([0.3, 0.2]), np.float32([1.0, -0.6])),
])
def test_lfilter_zi_matches_scipy(b, a):
    got, want = nuvs.lfilter_zi(b, a), signal.lfilter_zi(b, a)
    assert got.dtype == want.dtype
    np.testing.assert_allclose(got, want, rtol=1e-13, atol=1e-14)


def test_sosfilt_zi_is_the_steady_state_of_a_step():
    zi = nuvs.sosfilt_zi(SOS)
    np.testing.assert_allclose(zi, signal.sosfilt_zi(SOS), rtol=1e-13, atol=1e-15)
    y, zf = nuvs.sosfilt(SOS, np.full(50, 3.0), zi=3.0 * zi)
    np.testing.assert_allclose(zf, 3.0 * zi, rtol=1e-12)
    np.testing.assert_allclose(y, 3.0 * np.prod(SOS[:, :3].sum(1) / SOS[:, 3:].sum(1)), rtol=1e-12)
    assert nuvs.sosfilt_zi(np.int32([[1, 1, 0, 2, 1, 0]])).dtype == np.float64


@pytest.mark.parametrize("y,x", [
    ([1.0, -2.0], None),
    ([1.0], [0.5]),                # both padded with zeros
    ([1, 0], [True, False]),       # integer and boolean data give float64
    ([1.0, 2.0, 3.0, 4.0], [1.0, 2.0, 3.0, 4.0]),
])
def test_lfiltic_matches_scipy(y, x):
    b, a = [0.5, 0.2, 0.1], [1.0, -0.7, 0.2]
    got, want = nuvs.lfiltic(b, a, y, x), signal.lfiltic(b, a, y, x)
    assert got.dtype == want.dtype
    np.testing.assert_allclose(got, want, rtol=1e-15)


def test_lfiltic_continues_a_filtered_signal():
    b, a = signal.butter(3, 0.2)
    x = np.random.default_rng(1).standard_normal(100)
    y = nuvs.lfilter(b, a, x)
    zi = nuvs.lfiltic(b, a, y[49::-1], x[49::-1])
    assert_close_to_peak(nuvs.lfilter(b, a, x[50:], zi=zi)[0], y[50:], 1e-12)


@pytest.mark.parametrize("dtype", [np.complex128, np.complex64])
@pytest.mark.parametrize("axis", [0, -1])
def test_complex_signals_match_scipy(axis, dtype):
    rng = np.random.default_rng(3)
    x = (rng.standard_normal((40, 30)) + 1j * rng.standard_normal((40, 30))).astype(dtype)
    zshape = list(x.shape)
    zshape[axis] = 2
    zi = rng.standard_normal((3,) + tuple(zshape)) + 1j * rng.standard_normal((3,) + tuple(zshape))
    for sos in (SOS, SOS.astype(complex)):  # complex coefficients with no imaginary part
        y, zf = nuvs.sosfilt(sos, x, axis, zi)
        ys, zfs = signal.sosfilt(sos, x, axis, zi)
        assert_close_to_peak(y, ys)
        assert_close_to_peak(zf, zfs)
    b, a = signal.butter(3, 0.25)
    zshape[axis] = 3
    zi = (rng.standard_normal(zshape) + 1j * rng.standard_normal(zshape)).astype(dtype)
    y, zf = nuvs.lfilter(b + 0j, a, x, axis, zi)
    ys, zfs = signal.lfilter(b + 0j, a, x, axis, zi)
    tol = 1e-5 if dtype == np.complex64 else 1e-10
    assert_close_to_peak(y, ys, tol)
    assert_close_to_peak(zf, zfs, tol)


def test_real_signal_through_complex_coefficients_is_complex():
    x = np.linspace(-1.0, 1.0, 50)
    y = nuvs.sosfilt(SOS.astype(complex), x)
    assert y.dtype == np.complex128 and not np.any(y.imag)
    assert_close_to_peak(y, signal.sosfilt(SOS.astype(complex), x))


def test_complex_parts_are_filtered_apart():
    # The real and the imaginary part are two real channels, bit for bit.
    x = np.random.default_rng(4).standard_normal((2, 3000))
    y = nuvs.sosfilt(SOS, x[0] + 1j * x[1])
    parts = nuvs.sosfilt(SOS, x)
    np.testing.assert_array_equal(y.real, parts[0])
    np.testing.assert_array_equal(y.imag, parts[1])


# Sections with b0 = 0 at every place in a cascade, normalised or not.
DELAYED = {
    "one-sample delay through a pole": [0.0, 1.0, 0.0, 1.0, -0.5, 0.0],
    "two-sample delay": [0.0, 0.0, 1.0, 1.0, -0.5, 0.3],
    "no numerator": [0.0, 0.0, 0.0, 1.0, -1.2, 0.5],
    "a0 = 2": [0.0, 0.6, 0.4, 2.0, -1.0, 0.2],
    "b0 = -0.0": [-0.0, 0.3, 0.1, 1.0, 0.4, 0.3],
}


@pytest.mark.parametrize("place", ["first", "middle", "last", "alone", "twice"])
@pytest.mark.parametrize("name", DELAYED)
def test_b0_zero_sections_match_scipy(name, place):
    row = np.array([DELAYED[name]])
    sos = {"first": np.vstack([row, SOS]), "middle": np.vstack([SOS[:2], row, SOS[2:]]),
           "last": np.vstack([SOS, row]), "alone": row, "twice": np.vstack([row, SOS, row])}[place]
    rng = np.random.default_rng(6)
    x = rng.standard_normal((3, 1500))
    zi = rng.standard_normal((sos.shape[0], 3, 2))
    normalised = sos / sos[:, 3:4]  # scipy takes a0 = 1 only; nuvs divides by it
    for axis in (-1, 0):
        xa = x if axis == -1 else x.T
        za = zi if axis == -1 else zi.transpose(0, 2, 1)
        y, zf = nuvs.sosfilt(sos, xa, axis, za)
        ys, zfs = signal.sosfilt(normalised, xa, axis, za)
        assert_close_to_peak(y, ys, 1e-12)
        assert_close_to_peak(zf, zfs, 1e-12)
        assert_close_to_peak(nuvs.sosfilt(sos, xa, axis), signal.sosfilt(normalised, xa, axis), 1e-12)


def test_b0_zero_in_pieces_continues_the_signal():
    sos = np.vstack([SOS, DELAYED["two-sample delay"]])
    x = np.random.default_rng(8).standard_normal(700)
    whole = nuvs.sosfilt(sos, x)
    zi = np.zeros((sos.shape[0], 2))
    pieces = []
    for piece in (x[:1], x[1:3], x[3:400], x[400:]):
        y, zi = nuvs.sosfilt(sos, piece, zi=zi)
        pieces.append(y)
    assert_close_to_peak(np.concatenate(pieces), whole, 1e-13)


def test_lfilter_with_b0_zero_matches_scipy():
    b, a = [0.0, 0.5, 0.25], [1.0, -0.9, 0.3]
    x = np.random.default_rng(2).standard_normal(400)
    y, zf = nuvs.lfilter(b, a, x, zi=[0.3, -0.2])
    ys, zfs = signal.lfilter(b, a, x, zi=[0.3, -0.2])
    assert_close_to_peak(y, ys, 1e-13)
    assert_close_to_peak(zf, zfs, 1e-13)


def test_the_package_does_not_import_scipy():
    code = ("import sys, numpy as np, nuvs\n"
            "sos = np.array([[0.2, 0.3, 0.2, 1.0, -1.0, 0.5], [0.0, 1.0, 0.0, 1.0, -0.5, 0.0]])\n"
            "x = np.linspace(-1, 1, 200) + 0.5j\n"
            "nuvs.sosfiltfilt(sos, x); nuvs.filtfilt([0.5, 0.5], [1.0, -0.3], x, method='gust')\n"
            "nuvs.lfiltic([1.0, 0.5], [1.0, -0.5], [1.0]); nuvs.sosfilt_zi(sos)\n"
            "assert 'scipy' not in sys.modules, sorted(m for m in sys.modules if 'scipy' in m)\n")
    subprocess.run([sys.executable, "-c", code], check=True)
