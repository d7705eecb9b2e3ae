# SPDX-License-Identifier: BSD-3-Clause
"""sosfiltfilt and filtfilt (both methods) against scipy.signal on the same
inputs: shapes, axes, padding, dtypes, complex signals, and out=."""
import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import assert_close_to_peak

SOS = signal.ellip(8, 0.5, 60, 0.15, output="sos")       # 4 sections, poles up to radius 0.99
BA = signal.butter(4, 0.1)
SLOW = signal.butter(2, 0.002)                            # an impulse response of thousands of samples


def signal_of(shape, kind, seed=5):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(shape)
    if kind == "complex":
        return x + 1j * rng.standard_normal(shape)
    return x.astype(kind)


# shape, axis, padtype, padlen
PADDED = [
    ((300,), -1, "odd", None),
    ((300,), 0, "even", 40),
    ((300,), -1, "constant", 1),
    ((300,), -1, None, None),
    ((300,), -1, "odd", 0),
    ((3, 200), 1, "odd", 199),  # the longest padding there is
    ((200, 3), 0, "even", None),
    ((2, 90, 3), 1, "odd", None),
    ((2, 3, 90), 2, "constant", 30),
]


@pytest.mark.parametrize("kind", ["float64", "complex", "float32", "int64"])
@pytest.mark.parametrize("shape,axis,padtype,padlen", PADDED)
def test_pad_method_matches_scipy(shape, axis, padtype, padlen, kind):
    x = signal_of(shape, kind) if kind != "int64" else np.arange(np.prod(shape)).reshape(shape) % 17
    got = nuvs.sosfiltfilt(SOS, x, axis, padtype, padlen)
    want = signal.sosfiltfilt(SOS, x, axis, padtype, padlen)
    assert_close_to_peak(got, want, 1e-5 if kind == "float32" else 1e-10)
    got = nuvs.filtfilt(*BA, x, axis, padtype, padlen)
    want = signal.filtfilt(*BA, x, axis, padtype, padlen)
    assert_close_to_peak(got, want, 1e-5 if kind == "float32" else 1e-10)


def test_sosfiltfilt_default_padlen_counts_the_sections_scipy_counts():
    # A first-order section (b2 = a2 = 0) shortens scipy's default padding
    # from 3 * 3 to 3 * 2: x of length 8 is long enough for one such
    # section, not for a full one.
    first_order = np.array([[0.5, 0.5, 0.0, 1.0, -0.3, 0.0]])
    x = np.linspace(-1.0, 1.0, 8)
    assert_close_to_peak(nuvs.sosfiltfilt(first_order, x), signal.sosfiltfilt(first_order, x))
    with pytest.raises(ValueError, match="which is 9"):
        nuvs.sosfiltfilt(SOS[:1], x)


def test_sosfiltfilt_through_a_section_with_b0_zero():
    sos = np.vstack([SOS, [0.0, 0.4, 0.1, 1.0, -0.6, 0.2]])
    x = signal_of((2, 400), "float64")
    assert_close_to_peak(nuvs.sosfiltfilt(sos, x), signal.sosfiltfilt(sos, x), 1e-12)


# shape, axis, irlen, filter
GUST = [
    ((400,), 0, None, BA),
    ((400,), 0, 60, BA),
    ((2, 3, 300), 2, None, BA),
    ((300, 2), 0, 100, BA),
    ((2, 300, 2), 1, None, signal.ellip(3, 0.01, 120, 0.0875)),
    # The state's response outlasts half the signal: one problem over the
    # whole signal.
    ((3000,), 0, None, SLOW),
    ((3, 3000), 1, 1000, SLOW),
    # Fewer samples than the order.
    ((3,), 0, None, BA),
]


@pytest.mark.parametrize("kind", ["float64", "complex"])
@pytest.mark.parametrize("shape,axis,irlen,ba", GUST)
def test_gust_matches_scipy(shape, axis, irlen, ba, kind):
    from scipy.signal._signaltools import _filtfilt_gust as scipy_gust

    from nuvs._zerophase import _filtfilt_gust
    x = signal_of(shape, kind)
    got = nuvs.filtfilt(*ba, x, axis, method="gust", irlen=irlen)
    y, z_f, z_b = scipy_gust(*ba, x, axis, irlen)
    assert_close_to_peak(got, y, 1e-9)
    _, ours_f, ours_b = _filtfilt_gust(*ba, x, axis, irlen)
    # The initial states are the solution of a least-squares problem: they
    # agree to its conditioning, relative to the signal.
    for ours, theirs in ((ours_f, z_f), (ours_b, z_b)):
        assert ours.shape == theirs.shape
        assert np.max(np.abs(ours - theirs)) <= 1e-8 * np.max(np.abs(x))


def test_gust_of_a_pure_gain():
    x = np.arange(12.0)
    np.testing.assert_array_equal(nuvs.filtfilt(3.0, 2.0, x, method="gust"), 2.25 * x)
    # scipy's method 'pad' finds no steady state for a filter without one
    # and raises; nuvs gives the gain squared here too.
    np.testing.assert_array_equal(nuvs.filtfilt([3.0], [2.0], x, padlen=3), 2.25 * x)
    with pytest.raises(ValueError):
        signal.filtfilt([3.0], [2.0], x, padlen=3)


@pytest.mark.parametrize("call", [
    lambda x, **k: nuvs.sosfiltfilt(SOS, x, axis=0, **k),
    lambda x, **k: nuvs.filtfilt(*BA, x, axis=0, **k),
    lambda x, **k: nuvs.filtfilt(*BA, x, axis=0, method="gust", **k),
], ids=["sosfiltfilt", "filtfilt", "gust"])
def test_out_takes_the_result(call):
    x = signal_of((500, 3), "float64")
    want = call(x)
    out = np.full(x.shape, np.nan)
    assert call(x, out=out) is out
    np.testing.assert_array_equal(out, want)
    # In place, and into a view that is not contiguous.
    x_in = x.copy()
    assert call(x_in, out=x_in) is x_in
    np.testing.assert_array_equal(x_in, want)
    wide = np.zeros((500, 6))
    call(x, out=wide[:, ::2])
    np.testing.assert_array_equal(wide[:, ::2], want)
    np.testing.assert_array_equal(wide[:, 1::2], 0.0)
    # A refused out is left as it was.
    bad = np.full((500, 3), 7.0, np.float32)
    with pytest.raises(TypeError):
        call(x, out=bad)
    np.testing.assert_array_equal(bad, 7.0)


def test_out_of_a_complex_result():
    x = signal_of((2, 300), "complex")
    out = np.empty(x.shape, complex)
    nuvs.sosfiltfilt(SOS, x, out=out)
    assert_close_to_peak(out, signal.sosfiltfilt(SOS, x))


@pytest.mark.parametrize("method", ["pad", "gust"])
def test_workers_give_the_same_bits(method):
    x = signal_of((7, 2000), "float64")
    one = nuvs.filtfilt(*BA, x, method=method)
    np.testing.assert_array_equal(nuvs.filtfilt(*BA, x, method=method, workers=3), one)
    one = nuvs.sosfiltfilt(SOS, x)
    np.testing.assert_array_equal(nuvs.sosfiltfilt(SOS, x, workers=-1), one)


@pytest.mark.parametrize("shape,axis", [((5000,), 0), ((200001,), 0), ((3, 70001), 1), ((70001, 3), 0)])
def test_long_signals_match_scipy(shape, axis):
    # Longer than the library's blocks and than the padding by far (the
    # padding's pieces of each pass meet the signal inside a block), and
    # long enough for the backward pass to run in place in several pieces,
    # with one channel and with several.
    x = signal_of(shape, "float64")
    assert_close_to_peak(nuvs.sosfiltfilt(SOS, x, axis), signal.sosfiltfilt(SOS, x, axis))
    assert_close_to_peak(nuvs.filtfilt(*SLOW, x, axis), signal.filtfilt(*SLOW, x, axis), 1e-9)
    assert_close_to_peak(nuvs.filtfilt(*BA, x, axis, padtype=None), signal.filtfilt(*BA, x, axis, padtype=None))
