# SPDX-License-Identifier: BSD-3-Clause
"""Three or more channels go through the library's lanes: every channel's
outputs and final delay line are bit for bit those of the channel filtered
alone sample by sample (a one-channel streaming filter fed one sample at a
time, which calls the library once per sample), whatever the layout, the
channel count, the neighbours or the number of workers. One and two
channels keep the single-channel methods. Against scipy, to rounding."""
import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import assert_close_to_peak

SOS = signal.ellip(8, 1.0, 40.0, [0.2, 0.45], "bandpass", output="sos")
BA = signal.butter(4, 0.2)
FORMS = {
    "sos": (lambda x, **kw: nuvs.sosfilt(SOS, x, **kw), lambda: nuvs.SosFilter(SOS),
            lambda x, **kw: signal.sosfilt(SOS, x, **kw)),
    "ba": (lambda x, **kw: nuvs.lfilter(*BA, x, **kw), lambda: nuvs.LFilter(*BA),
           lambda x, **kw: signal.lfilter(*BA, x, **kw)),
}


def per_sample(make, v, zi=None):
    """v (1-D) through a one-channel stream one sample at a time, from zi
    (that channel's delay line in scipy's layout) or zeros."""
    f = make()
    if zi is not None:
        f.reset(zi)
    y = np.array([f(v[t:t + 1])[0] for t in range(v.size)])
    return y, f.zi


def each_channel(make, x):
    """The per-sample reference of every row of x (channels, n)."""
    return np.array([per_sample(make, row)[0] for row in x])


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("channels", [3, 4, 5, 6, 7, 8, 9, 64])
def test_every_channel_has_the_per_sample_bits(rng, form, channels):
    call, make, _ = FORMS[form]
    n = 97 if channels == 64 else 301
    x = rng.standard_normal((channels, n))
    want = each_channel(make, x)
    np.testing.assert_array_equal(call(x), want)
    np.testing.assert_array_equal(call(x, workers=3), want)
    # Interleaved frames, straight from the array (axis 0).
    frames = np.ascontiguousarray(x.T)
    np.testing.assert_array_equal(call(frames, axis=0), want.T)
    np.testing.assert_array_equal(call(frames, axis=0, workers=4), want.T)


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("axis", [-1, 0])
def test_bits_do_not_depend_on_workers(rng, form, axis):
    """The channels split between threads in blocks that depend on the
    channel count and the threads: every count from 3 to 17 crosses blocks
    of one to four vectors and a last block short of channels, 31 to 33 and
    63, 64 the blocks of several vectors per thread; outputs and final
    delay lines equal workers=1's bit for bit."""
    call, _, _ = FORMS[form]
    for channels in [*range(3, 18), 31, 32, 33, 63, 64]:
        x = rng.standard_normal((channels, 150))
        if form == "sos":
            zi = rng.standard_normal((SOS.shape[0], channels, 2))
        else:
            zi = rng.standard_normal((channels, len(BA[0]) - 1))
        if axis == 0:
            x = np.ascontiguousarray(x.T)
            zi = np.moveaxis(zi, -2, -1) if form == "sos" else np.ascontiguousarray(zi.T)
        y1, zf1 = call(x, axis=axis, zi=zi, workers=1)
        for workers in (2, 3, -1):
            y, zf = call(x, axis=axis, zi=zi, workers=workers)
            msg = f"{channels} channels, workers={workers}"
            np.testing.assert_array_equal(y, y1, err_msg=msg)
            np.testing.assert_array_equal(zf, zf1, err_msg=msg)


@pytest.mark.parametrize("form", sorted(FORMS))
def test_layouts_strides_and_offsets(rng, form):
    call, make, _ = FORMS[form]
    x = rng.standard_normal((5, 400))
    want = each_channel(make, x)
    raw = np.zeros(5 * 400 * 3 + 16)
    odd = np.frombuffer(raw.data, np.uint8)[3:3 + 5 * 400 * 8].view(np.float64).reshape(5, 400)
    odd[...] = x
    cases = {
        "every other sample": (np.repeat(x, 2, axis=1)[:, ::2], -1, want),
        "every other channel": (np.repeat(x, 2, axis=0)[::2], -1, want),
        "reversed channels": (x[::-1], -1, want[::-1]),
        "odd byte offset": (odd, -1, want),
        "frames with gaps": (np.repeat(x.T, 3, axis=1)[:, ::3], 0, want.T),
        "fortran order": (np.asfortranarray(x), -1, want),
        "3-D, middle axis": (x.reshape(1, 5, 400).transpose(0, 2, 1).copy(), 1, want.T[np.newaxis]),
    }
    back = x[:, ::-1]
    want_back = each_channel(make, back.copy())
    cases["backwards in time"] = (back, -1, want_back)
    cases["frames backwards in time"] = (np.ascontiguousarray(x.T)[::-1], 0, want_back.T)
    for name, (a, axis, w) in cases.items():
        np.testing.assert_array_equal(call(a, axis=axis), w, err_msg=name)
    # In place through out=.
    inout = x.copy()
    call(inout, out=inout)
    np.testing.assert_array_equal(inout, want)


@pytest.mark.parametrize("form", sorted(FORMS))
def test_delay_lines_in_and_out(rng, form):
    call, make, _ = FORMS[form]
    x = rng.standard_normal((6, 250))
    if form == "sos":
        zi = rng.standard_normal((SOS.shape[0], 6, 2))
        rows = [zi[:, c] for c in range(6)]
    else:
        zi = rng.standard_normal((6, len(BA[0]) - 1))
        rows = list(zi)
    y, zf = call(x, zi=zi)
    for c in range(6):
        want, want_zf = per_sample(make, x[c], rows[c])
        np.testing.assert_array_equal(y[c], want)
        np.testing.assert_array_equal(zf[:, c] if form == "sos" else zf[c], want_zf)
    # In two pieces, the delay lines carried: the bits of one call.
    y1, z1 = call(x[:, :77], zi=zi)
    y2, z2 = call(x[:, 77:], zi=z1)
    np.testing.assert_array_equal(np.concatenate((y1, y2), axis=1), y)
    np.testing.assert_array_equal(z2, zf)


@pytest.mark.parametrize("form", sorted(FORMS))
def test_a_nan_stays_in_its_channel(rng, form):
    call, make, _ = FORMS[form]
    x = rng.standard_normal((7, 300))
    x[3, 10] = np.nan
    y = call(x)
    assert np.isnan(y[3, 10:]).all()
    others = np.delete(np.arange(7), 3)
    np.testing.assert_array_equal(y[others], each_channel(make, x[others]))


@pytest.mark.parametrize("form", sorted(FORMS))
def test_streams_of_channels_in_pieces(rng, form):
    call, make, _ = FORMS[form]
    x = rng.standard_normal((8, 500))
    want = each_channel(make, x)
    f = nuvs.SosFilter(SOS) if form == "sos" else nuvs.LFilter(*BA)
    got = np.concatenate([f(p) for p in np.split(x, [1, 64, 65, 300], axis=1)], axis=1)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(f.zi, call(x, zi=np.zeros_like(f.zi))[1])
    # Frames along axis 0, in pieces.
    g = nuvs.SosFilter(SOS, axis=0) if form == "sos" else nuvs.LFilter(*BA, axis=0)
    got = np.concatenate([g(p) for p in np.split(x.T, [100, 101, 333])], axis=0)
    np.testing.assert_array_equal(got, want.T)
    # Pieces of other types, orders and addresses, and empty ones, between
    # views of float64: the same bits.
    h = nuvs.SosFilter(SOS) if form == "sos" else nuvs.LFilter(*BA)
    got = [h(x[:, :50].tolist()), h(np.asfortranarray(x[:, 50:120])), h(x[:, 120:120]),
           h(x[::-1, 120:300][::-1]), h(x[:, 300:])]
    assert got[2].shape == (8, 0)
    np.testing.assert_array_equal(np.concatenate(got, axis=1), want)
    with pytest.raises(ValueError, match="does not match"):
        h(x[:7, :10])
    with pytest.raises(ValueError, match="does not match"):
        h(x[:, :10].T)


@pytest.mark.parametrize("form", sorted(FORMS))
def test_one_and_two_channels_keep_the_single_channel_methods(rng, form):
    # One channel is filtered whole by the library (its block methods); the
    # lanes give the per-sample bits; both agree with scipy to rounding.
    call, make, ref = FORMS[form]
    x = rng.standard_normal(5000)
    whole = call(x)
    np.testing.assert_array_equal(call(x[np.newaxis])[0], whole)
    # Two channels too (they would leave half of an AVX vector idle).
    np.testing.assert_array_equal(call(np.stack((x, x))), np.stack((whole, whole)))
    lanes = call(np.stack((x, x, x)))
    np.testing.assert_array_equal(lanes[0], lanes[2])
    np.testing.assert_array_equal(call(x, _lanes=True), lanes[0])
    # The benchmarks' baseline: every channel by the single-channel methods.
    np.testing.assert_array_equal(call(np.stack((x, x)), _lanes=False)[1], whole)
    assert_close_to_peak(whole, ref(x))
    assert_close_to_peak(lanes[0], ref(x))


@pytest.mark.parametrize("form", sorted(FORMS))
def test_many_channels_against_scipy(rng, form):
    call, _, ref = FORMS[form]
    x = rng.standard_normal((3, 16, 2000))
    for axis in (0, 1, 2):
        assert_close_to_peak(call(x, axis=axis), ref(x, axis=axis))
    zc = rng.standard_normal((2000, 3)) + 1j * rng.standard_normal((2000, 3))
    assert_close_to_peak(call(zc, axis=0), ref(zc, axis=0))
