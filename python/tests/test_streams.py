# SPDX-License-Identifier: BSD-3-Clause
"""SosFilter and LFilter: a signal in random pieces against one call, the
delay lines they expose, reset, and the channel shape they keep."""
import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import assert_close_to_peak

SOS = signal.ellip(12, 0.5, 60.0, [0.15, 0.4], "bandpass", output="sos")  # 12 sections
BA = signal.cheby1(4, 1.0, 0.3)


def pieces(rng, total, axis_len_max=700):
    """Random piece lengths summing to total, zero-length pieces included."""
    cuts = []
    left = total
    while left:
        n = int(min(left, rng.choice([0, 1, 2, 3, 5, 64, 480, 1023, 1024, 1025, rng.integers(1, axis_len_max)])))
        cuts.append(n)
        left -= n
    return np.cumsum(cuts)[:-1]


def streamed(f, x, axis, cuts):
    return np.concatenate([f(p) for p in np.split(x, cuts, axis=axis)], axis=axis)


# (kind, shape of x, axis)
CASES = [("sos", (5000,), -1), ("sos", (3, 4000), -1), ("sos", (4000, 3), 0), ("sos", (2, 3000, 2), 1),
         ("ba", (5000,), -1), ("ba", (3, 4000), 1), ("ba", (2, 2, 3000), -1), ("ba", (3000, 2), -2)]


@pytest.mark.parametrize("kind,shape,axis", CASES)
@pytest.mark.parametrize("with_zi", [False, True])
def test_random_pieces_match_one_call(rng, kind, shape, axis, with_zi):
    x = rng.standard_normal(shape)
    zi = None
    if kind == "sos":
        if with_zi:
            zshape = list(shape)
            zshape[axis] = 2
            zi = 0.1 * rng.standard_normal([SOS.shape[0]] + zshape)
        f = nuvs.SosFilter(SOS, zi=zi, axis=axis)
        whole = nuvs.sosfilt(SOS, x, axis=axis, zi=zi)
        ref = signal.sosfilt(SOS, x, axis=axis, zi=zi)
    else:
        if with_zi:
            zshape = list(shape)
            zshape[axis] = 4
            zi = 0.1 * rng.standard_normal(zshape)
        f = nuvs.LFilter(*BA, zi=zi, axis=axis)
        whole = nuvs.lfilter(*BA, x, axis=axis, zi=zi)
        ref = signal.lfilter(*BA, x, axis=axis, zi=zi)
    if zi is None:
        whole, zf = whole, None
    else:
        (whole, zf), ref = whole, ref[0]
    y = streamed(f, x, axis, pieces(rng, x.shape[axis]))
    # Pieces change where the blocks start, so the rounding differs from
    # one call; both stay within rounding of scipy.
    assert_close_to_peak(y, whole, rel=1e-12)
    assert_close_to_peak(y, ref)
    if zf is not None:
        assert_close_to_peak(f.zi, zf, rel=1e-12)


def test_zi_reads_the_delay_line_in_scipys_shape(rng):
    x = rng.standard_normal((2, 3, 900))
    f = nuvs.SosFilter(SOS, axis=1)
    assert f.zi is None  # no piece yet, no channel shape
    x = np.moveaxis(x, -1, 1)
    f(x[:, :400])
    _, zf = signal.sosfilt(SOS, x[:, :400], axis=1, zi=np.zeros((12, 2, 2, 3)))
    assert f.zi.shape == (12, 2, 2, 3)
    assert_close_to_peak(f.zi, zf)
    g = nuvs.LFilter(*BA)
    g(x[0, :, 0])
    _, zf = signal.lfilter(*BA, x[0, :, 0], zi=np.zeros(4))
    assert_close_to_peak(g.zi, zf)


def test_zi_continues_into_a_new_filter(rng):
    x = rng.standard_normal(3000)
    f = nuvs.SosFilter(SOS)
    first = f(x[:1700])
    g = nuvs.SosFilter(SOS, zi=f.zi)
    assert_close_to_peak(np.concatenate([first, g(x[1700:])]), signal.sosfilt(SOS, x))


def test_reset(rng):
    x = rng.standard_normal((2, 2000))
    f = nuvs.LFilter(*BA)
    y0 = f(x)
    f(x)
    f.reset()
    assert f.zi is None
    np.testing.assert_array_equal(f(x), y0)  # the same calls from zeros: the same bits
    f.reset()
    f(x[0])  # the channel shape is free again after reset()
    zi = rng.standard_normal((2, 4))
    f.reset(zi)
    assert_close_to_peak(f(x), signal.lfilter(*BA, x, zi=zi)[0])


def test_piece_of_another_shape_is_refused_and_the_state_kept(rng):
    x = rng.standard_normal((2, 1000))
    f = nuvs.SosFilter(SOS)
    f(x[:, :500])
    before = f.zi.copy()
    for bad in (x[0, 500:], x[:1, 500:], x[:, 500:, None], np.ones((3, 10))):
        with pytest.raises(ValueError, match="does not match"):
            f(bad)
    np.testing.assert_array_equal(f.zi, before)
    assert_close_to_peak(f(x[:, 500:]), signal.sosfilt(SOS, x)[:, 500:])


def test_zi_fixes_the_channel_shape(rng):
    f = nuvs.LFilter(*BA, zi=np.zeros((3, 4)))
    with pytest.raises(ValueError, match="does not match"):
        f(np.ones(10))
    assert f(np.ones((3, 10))).shape == (3, 10)


def test_pure_gain_and_fir_streams(rng):
    x = rng.standard_normal(1000)
    g = nuvs.LFilter([2.0], [4.0])
    np.testing.assert_array_equal(streamed(g, x, -1, [10, 500]), signal.lfilter([2.0], [4.0], x))
    assert g.zi.shape == (0,)
    fir = ([0.2, 0.3, 0.5], [1.0])
    h = nuvs.LFilter(*fir)
    assert_close_to_peak(streamed(h, x, -1, [7, 600]), signal.lfilter(*fir, x))


def test_piece_dtypes(rng):
    sos32 = SOS.astype(np.float32)
    x = rng.standard_normal(600)
    f = nuvs.SosFilter(sos32)
    assert f(x[:300].astype(np.float32)).dtype == np.float32
    assert f(x[300:]).dtype == np.float64
    assert nuvs.SosFilter(SOS)(np.arange(10)).dtype == np.float64


def test_a_filter_in_use_by_another_thread_is_refused(rng):
    # Filtering runs without the GIL; a second thread reaching the same
    # filter meanwhile must be refused, not race on (or free) its states.
    # Reading zi holds the GIL and changes nothing, so it is tried until the
    # worker is inside its call; only then are the calls that would change
    # the states tried (refused, or accepted once the worker is done).
    import threading
    f = nuvs.SosFilter(SOS)
    x = rng.standard_normal(1 << 22)
    f(x[:10])
    start = f.zi
    refused = 0
    for _ in range(5):
        f.reset(start)
        out = {}
        t = threading.Thread(target=lambda: out.setdefault("y", f(x)))
        t.start()
        while t.is_alive():
            try:
                f.zi
            except RuntimeError as e:
                assert "in use by another thread" in str(e)
                refused += 1
                for change in (lambda: f(x[:10]), lambda: f.reset(start)):
                    try:
                        change()
                    except RuntimeError as e:
                        assert "in use by another thread" in str(e)
                break
        t.join()
        # The claimed call went through undisturbed.
        assert_close_to_peak(out["y"], signal.sosfilt(SOS, x, zi=start)[0])
        if refused:
            break
    assert refused


def test_one_signal_in_pieces_of_every_form(rng):
    # Native contiguous float64 vectors take the compiled short way; views
    # with strides, other byte orders, subclasses, lists and integers take
    # the general one. Both continue the same delay lines.
    x = rng.standard_normal(3000)
    forms = [
        lambda p: p,
        lambda p: np.repeat(p, 2)[::2],
        lambda p: p.astype(">f8"),
        lambda p: np.ma.masked_array(p),
        lambda p: list(p),
        lambda p: p.copy(),
        lambda p: p[None, :][0],
    ]
    f = nuvs.SosFilter(SOS)
    g = nuvs.LFilter(*BA)
    cuts = np.linspace(0, 3000, 3 * len(forms) + 1).astype(int)
    ys, zs = [], []
    for k, (lo, hi) in enumerate(zip(cuts[:-1], cuts[1:])):
        piece = forms[k % len(forms)](x[lo:hi])
        ys.append(np.asarray(f(piece)))
        zs.append(np.asarray(g(piece)))
    assert_close_to_peak(np.concatenate(ys), signal.sosfilt(SOS, x), rel=1e-10)
    assert_close_to_peak(np.concatenate(zs), signal.lfilter(*BA, x), rel=1e-10)


def test_call_takes_the_piece_alone(rng):
    # The piece positionally or as x=; any other arguments are a TypeError
    # that leaves the delay lines as they were. A subclass that wraps the
    # call reaches the same filter.
    class Counting(nuvs.SosFilter):
        calls = 0

        def __call__(self, x):
            self.calls += 1
            return super().__call__(x)

    x = rng.standard_normal(300)
    f, g, h = nuvs.SosFilter(SOS), nuvs.SosFilter(SOS), Counting(SOS)
    np.testing.assert_array_equal(f(x[:100]), g(x=x[:100]))
    for bad in (lambda: f(), lambda: f(x, x), lambda: f(y=x), lambda: f(x, x=x)):
        with pytest.raises(TypeError):
            bad()
    np.testing.assert_array_equal(f(x[100:]), g(x[100:]))
    p = nuvs.SosFilter(SOS)
    np.testing.assert_array_equal(np.concatenate([h(x[:100]), h(x[100:])]),
                                  np.concatenate([p(x[:100]), p(x[100:])]))
    assert h.calls == 2
