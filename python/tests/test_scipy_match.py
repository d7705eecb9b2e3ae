# SPDX-License-Identifier: BSD-3-Clause
"""sosfilt and lfilter against scipy.signal: designs x shapes x axes, with and
without zi, outputs and final delay lines to 1e-10 of the peak; then the
conventions around them (coefficient lengths, a0, dtypes, empty input, NaN)."""
import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import BANDS, FAMILIES, assert_close_to_peak, design

N = 257  # not a multiple of any block or vector width
# Channel shapes around the filter axis, and where the axis goes.
LAYOUTS = [((), 0), ((3,), 0), ((3,), 1), ((3,), -1), ((2, 3), 0), ((2, 3), 1), ((2, 3), 2), ((2, 3), -2)]


def signal_for(rng, chan_shape, axis):
    shape = list(chan_shape)
    shape.insert(axis % (len(chan_shape) + 1), N)
    return rng.standard_normal(shape)


def zi_like(rng, ref_zi):
    return 0.5 * rng.standard_normal(ref_zi.shape)


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("btype", BANDS)
@pytest.mark.parametrize("chan_shape,axis", LAYOUTS)
@pytest.mark.parametrize("with_zi", [False, True])
def test_sosfilt_matches_scipy(rng, family, btype, chan_shape, axis, with_zi):
    sos = design(family, btype, 8, "sos")  # 4 sections, or 8 for the bands
    x = signal_for(rng, chan_shape, axis)
    if not with_zi:
        assert_close_to_peak(nuvs.sosfilt(sos, x, axis=axis), signal.sosfilt(sos, x, axis=axis))
        return
    zshape = list(x.shape)
    zshape[axis] = 2
    zi = 0.5 * rng.standard_normal([sos.shape[0]] + zshape)
    y, zf = nuvs.sosfilt(sos, x, axis, zi)
    y_ref, zf_ref = signal.sosfilt(sos, x, axis, zi)
    assert_close_to_peak(y, y_ref)
    assert_close_to_peak(zf, zf_ref)


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("btype", BANDS)
@pytest.mark.parametrize("chan_shape,axis", LAYOUTS)
@pytest.mark.parametrize("with_zi", [False, True])
def test_lfilter_matches_scipy(rng, family, btype, chan_shape, axis, with_zi):
    # Low orders: the direct form stays well conditioned (orders 3 and 4).
    b, a = design(family, btype, 3 if btype in ("lowpass", "highpass") else 2, "ba")
    x = signal_for(rng, chan_shape, axis)
    if not with_zi:
        assert_close_to_peak(nuvs.lfilter(b, a, x, axis=axis), signal.lfilter(b, a, x, axis=axis))
        return
    zshape = list(x.shape)
    zshape[axis] = max(len(a), len(b)) - 1
    zi = 0.5 * rng.standard_normal(zshape)
    y, zf = nuvs.lfilter(b, a, x, axis, zi)
    y_ref, zf_ref = signal.lfilter(b, a, x, axis, zi)
    assert_close_to_peak(y, y_ref)
    assert_close_to_peak(zf, zf_ref)


# (b, a): lengths that differ either way, a pure gain, an FIR filter, and
# leading coefficients other than 1, which both are normalised by.
COEFFICIENTS = {
    "b longer": ([0.3, 0.2, -0.1, 0.05], [1.0, -0.5]),
    "a longer": ([0.5], [1.0, -0.6, 0.2, -0.05]),
    "gain": ([0.75], [1.0]),
    "gain a0": ([3.0], [-4.0]),
    "fir": ([0.1, 0.2, 0.4, 0.2, 0.1], [1.0]),
    "fir a0": ([0.1, 0.2, 0.4, 0.2, 0.1], [2.5]),
    "a0 not 1": ([0.6, 1.2, 0.6], [3.0, -1.5, 0.6]),
    "b0 zero": ([0.0, 0.4, 0.2], [1.0, -0.9, 0.4]),
}


@pytest.mark.parametrize("name", COEFFICIENTS)
@pytest.mark.parametrize("with_zi", [False, True])
def test_lfilter_coefficient_forms(rng, name, with_zi):
    b, a = COEFFICIENTS[name]
    x = rng.standard_normal((2, N))
    order = max(len(a), len(b)) - 1
    if not with_zi:
        assert_close_to_peak(nuvs.lfilter(b, a, x), signal.lfilter(b, a, x))
        return
    zi = rng.standard_normal((2, order))
    y, zf = nuvs.lfilter(b, a, x, zi=zi)
    y_ref, zf_ref = signal.lfilter(b, a, x, zi=zi)
    assert_close_to_peak(y, y_ref)
    assert zf.shape == (2, order)
    assert_close_to_peak(zf, zf_ref)


def test_sos_rows_normalised_by_a0(rng):
    sos = signal.ellip(6, 1.0, 50.0, 0.3, output="sos")
    scale = np.array([2.0, -0.25, 8.0])[:, None]
    x = rng.standard_normal(N)
    zi = rng.standard_normal((3, 2))
    y, zf = nuvs.sosfilt(sos * scale, x, zi=zi)
    y_ref, zf_ref = signal.sosfilt(sos, x, zi=zi)  # scipy wants a0 == 1
    assert_close_to_peak(y, y_ref)
    assert_close_to_peak(zf, zf_ref)


def test_lfilter_zi_stretches_axes_of_length_one(rng):
    b, a = signal.butter(3, 0.25)
    x = rng.standard_normal((2, N, 3))
    zi = rng.standard_normal((1, 3, 3))
    y, zf = nuvs.lfilter(b, a, x, axis=1, zi=zi)
    y_ref, zf_ref = signal.lfilter(b, a, x, axis=1, zi=zi)
    assert_close_to_peak(y, y_ref)
    assert_close_to_peak(zf, zf_ref)


def test_long_signal_against_scipy(rng):
    # Many of the library's blocks in one call, 16 sections.
    sos = signal.butter(32, 0.3, output="sos")
    x = rng.standard_normal(100_003)
    assert_close_to_peak(nuvs.sosfilt(sos, x), signal.sosfilt(sos, x))


# x dtype, coefficient dtype: the result dtype is scipy's where scipy filters
# the pair, float64 where it raises NotImplementedError (integers alone).
DTYPES = [(x, c) for x in (np.int16, np.int64, np.bool_, np.float32, np.float64)
          for c in (np.float32, np.float64, np.int64)]


@pytest.mark.parametrize("x_dtype,coef_dtype", DTYPES)
def test_result_dtype(rng, x_dtype, coef_dtype):
    x = (rng.standard_normal(N) * 10).astype(x_dtype)
    if coef_dtype is np.int64:
        sos = np.array([[1, 1, 0, 1, 0, 0], [2, 0, 1, 1, 0, 0]], dtype=np.int64)
    else:
        sos = signal.butter(4, 0.2, output="sos").astype(coef_dtype)
    b, a = sos[0, :3], sos[0, 3:]
    cases = [(nuvs.sosfilt(sos, x), lambda: signal.sosfilt(sos, x)),
             (nuvs.lfilter(b, a, x), lambda: signal.lfilter(b, a, x))]
    for got, ref_call in cases:
        try:
            ref = ref_call()
        except NotImplementedError:
            assert got.dtype == np.float64
            continue
        assert got.dtype == ref.dtype
        if ref.dtype == np.float32:
            # nuvs filters in double precision and rounds once at the end.
            assert_close_to_peak(got, ref, rel=1e-5)
        else:
            assert_close_to_peak(got, ref)


@pytest.mark.parametrize("shape,axis", [((0,), -1), ((3, 0), -1), ((0, 5), 1), ((0, 5), 0), ((2, 0, 4), 0)])
def test_empty_input_gives_empty_output(shape, axis):
    sos = signal.butter(4, 0.2, output="sos")
    b, a = signal.butter(2, 0.2)
    x = np.zeros(shape)
    y = nuvs.sosfilt(sos, x, axis=axis)
    assert y.shape == shape and y.dtype == np.float64
    zshape = list(shape)
    zshape[axis] = 2
    zi = np.arange(2 * np.prod(zshape), dtype=float).reshape([2] + zshape)
    y, zf = nuvs.sosfilt(sos, x, axis=axis, zi=zi)
    assert y.shape == shape
    np.testing.assert_array_equal(zf, zi)  # nothing filtered: the delay lines stay
    assert zf is not zi
    y = nuvs.lfilter(b, a, x, axis=axis)
    assert y.shape == shape
    zi = np.ones(zshape)
    y, zf = nuvs.lfilter(b, a, x, axis=axis, zi=zi)
    np.testing.assert_array_equal(zf, zi)


def test_no_sections_pass_the_signal_through(rng):
    # scipy raises on zi here; nuvs gives the identity throughout.
    x = rng.standard_normal((2, N))
    sos = np.zeros((0, 6))
    np.testing.assert_array_equal(nuvs.sosfilt(sos, x), x)
    y, zf = nuvs.sosfilt(sos, x, zi=np.zeros((0, 2, 2)))
    np.testing.assert_array_equal(y, x)
    assert zf.shape == (0, 2, 2)


# Order 2 takes the small-order direct kernel on the AVX paths.
NAN_CASES = {
    "sosfilt": lambda x: (nuvs.sosfilt(SOS4, x), signal.sosfilt(SOS4, x)),
    "lfilter order 1": lambda x: (nuvs.lfilter(*BA1, x), signal.lfilter(*BA1, x)),
    "lfilter order 2": lambda x: (nuvs.lfilter(*BA2, x), signal.lfilter(*BA2, x)),
    "lfilter order 12": lambda x: (nuvs.lfilter(*BA12, x), signal.lfilter(*BA12, x)),
}
SOS4 = signal.butter(8, 0.2, output="sos")
BA1 = signal.butter(1, 0.2)
BA2 = signal.butter(2, 0.2)
BA12 = ([0.1] * 13, [1.0] + [0.0] * 11 + [0.2])


@pytest.mark.parametrize("run", NAN_CASES.values(), ids=NAN_CASES.keys())
def test_nan_and_infinity_pass_through_as_in_scipy(rng, run):
    x = rng.standard_normal((3, N))
    x[0, 100] = np.nan
    x[1, 50] = np.inf
    got, ref = run(x)
    np.testing.assert_array_equal(np.isnan(got[0]), np.isnan(ref[0]))
    # Where an infinity turns into NaN (inf - inf) depends on the order of
    # the operations; that the outputs stop being finite does not.
    np.testing.assert_array_equal(np.isfinite(got), np.isfinite(ref))
    finite = np.isfinite(ref)
    assert_close_to_peak(got[finite], ref[finite])
    assert_close_to_peak(got[2], ref[2])


def test_inputs_are_not_modified(rng):
    sos = signal.butter(4, 0.2, output="sos")
    x = rng.standard_normal((2, N))
    zi = rng.standard_normal((2, 2, 2))
    keep = (sos.copy(), x.copy(), zi.copy())
    nuvs.sosfilt(sos, x, zi=zi)
    for before, after in zip(keep, (sos, x, zi)):
        np.testing.assert_array_equal(before, after)
