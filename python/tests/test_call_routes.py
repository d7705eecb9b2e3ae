# SPDX-License-Identifier: BSD-3-Clause
"""The two routes of sosfilt and lfilter: float64 arrays along the last axis
go through one compiled call that keeps the designs of recent coefficients;
everything else through the Python layer. Both must give the same bits, and
a kept design must never stand in for other coefficients."""
import os
import threading

import numpy as np
import pytest
from scipy import signal

import nuvs
from nuvs import _nuvs

from conftest import assert_close_to_peak

SOS = signal.ellip(8, 1.0, 40.0, [0.2, 0.45], "bandpass", output="sos")
BA = signal.cheby1(4, 1.0, 0.3)


def strided(a):
    """The same values in a view that is not C-contiguous."""
    big = np.zeros(a.shape[:-1] + (2 * a.shape[-1],))
    big[..., ::2] = a
    return big[..., ::2]


def sos_call(x, zi, axis=-1, workers=None, sos=SOS):
    return nuvs.sosfilt(sos, x, axis, zi, workers=workers)


def ba_call(x, zi, axis=-1, workers=None, ba=BA):
    return nuvs.lfilter(*ba, x, axis, zi, workers=workers)


def zi_shape(kind, shape):
    if kind == "sos":
        return (SOS.shape[0],) + shape[:-1] + (2,)
    return shape[:-1] + (max(len(BA[0]), len(BA[1])) - 1,)


# The ways to reach the Python route with the values of a compiled call.
OTHER_ROUTES = {
    "strided x": lambda x, zi, axis: dict(x=strided(x), zi=zi, axis=axis),
    "strided zi": lambda x, zi, axis: dict(x=x, zi=None if zi is None else strided(zi), axis=axis),
    "numpy axis": lambda x, zi, axis: dict(x=x, zi=zi, axis=np.intp(axis)),
    "list x": lambda x, zi, axis: dict(x=x.tolist(), zi=zi, axis=axis),
}


@pytest.mark.parametrize("kind", ["sos", "ba"])
@pytest.mark.parametrize("shape", [(480,), (3, 257), (2, 3, 64)])
@pytest.mark.parametrize("with_zi,route", [(z, r) for z in (False, True) for r in sorted(OTHER_ROUTES)
                                           if z or r != "strided zi"])
def test_both_routes_give_the_same_bits(rng, kind, shape, with_zi, route):
    x = rng.standard_normal(shape)
    zi = rng.standard_normal(zi_shape(kind, shape)) if with_zi else None
    call = sos_call if kind == "sos" else ba_call
    common = _nuvs.sosfilt_common if kind == "sos" else _nuvs.lfilter_common
    coeffs = (SOS,) if kind == "sos" else BA
    args = OTHER_ROUTES[route](x, zi, len(shape) - 1)
    # The call under test really is the compiled one, the other is not.
    assert common(*coeffs, x, -1, zi, None, None) is not None
    assert common(*coeffs, args["x"], args["axis"], args["zi"], args.get("workers"), None) is None
    fast = call(x, zi, -1)
    slow = call(**args)
    if not with_zi:
        fast, slow = (fast,), (slow,)
    for f, s in zip(fast, slow):
        assert f.shape == s.shape and f.dtype == s.dtype
        np.testing.assert_array_equal(f, s)
    ref = (signal.sosfilt(SOS, x, -1, zi) if kind == "sos" else signal.lfilter(*BA, x, -1, zi))
    for f, r in zip(fast, ref if with_zi else (ref,)):
        assert_close_to_peak(f, r)


def test_workers_on_the_compiled_route(rng):
    # Counts from the end too; one out of range is left to the Python
    # route, which names it.
    x = rng.standard_normal((7, 999))
    zi = rng.standard_normal(zi_shape("sos", x.shape))
    cores = len(os.sched_getaffinity(0))
    for w in (-cores, np.int64(2), 2**63):
        assert _nuvs.sosfilt_common(SOS, x, -1, zi, w, None) is not None
    for w in (0, -cores - 1):
        assert _nuvs.sosfilt_common(SOS, x, -1, zi, w, None) is None
        with pytest.raises(ValueError, match="workers"):
            sos_call(x, zi, workers=w)
    y1, zf1 = sos_call(x, zi, workers=1)
    for w in (2, 3, 16, -1, -2, -cores):
        y, zf = sos_call(x, zi, workers=w)
        np.testing.assert_array_equal(y, y1)
        np.testing.assert_array_equal(zf, zf1)


def expected_lfilter(b, a, x):
    """scipy's result for b and a, which scipy wants with a[0] = 1."""
    return signal.lfilter(np.asarray(b) / a[0], np.asarray(a) / a[0], x)


def test_coefficients_changed_in_place_are_seen(rng):
    x = rng.standard_normal(480)
    sos = SOS.copy()
    first = nuvs.sosfilt(sos, x)
    sos[1, 1] *= 0.5
    assert_close_to_peak(nuvs.sosfilt(sos, x), signal.sosfilt(sos, x))
    assert np.max(np.abs(nuvs.sosfilt(sos, x) - first)) > 1e-3
    b, a = (c.copy() for c in BA)
    nuvs.lfilter(b, a, x)
    a[2] += 0.05
    assert_close_to_peak(nuvs.lfilter(b, a, x), signal.lfilter(b, a, x))


def test_coefficients_of_the_same_bits_in_other_places(rng):
    # The same six values as b then a, split between b and a otherwise, and
    # as one sos row: each is its own filter (some unstable, hence a short
    # signal).
    x = rng.standard_normal(24)
    vals = np.array([0.5, 0.25, 0.125, 1.0, -0.5, 0.25])
    forms = [(vals[:3], vals[3:]), (vals[:2], vals[2:]), (vals[:4], vals[4:]), (vals[:1], vals[1:])]
    for _ in range(2):  # the second time round, designs are at hand
        for b, a in forms:
            assert_close_to_peak(nuvs.lfilter(b, a, x), expected_lfilter(b, a, x))
        assert_close_to_peak(nuvs.sosfilt(vals.reshape(1, 6), x), signal.sosfilt(vals.reshape(1, 6), x))
        np.testing.assert_array_equal(nuvs.lfilter(vals[:3], vals[3:], x),
                                      nuvs.lfilter(vals[:3].tolist(), vals[3:].tolist(), x))


def test_more_coefficient_sets_than_are_kept(rng):
    x = rng.standard_normal(300)
    designs = [signal.butter(2 + k % 5, 0.05 + 0.04 * k, output="sos") for k in range(20)]
    want = [signal.sosfilt(sos, x) for sos in designs]
    for _ in range(3):
        for sos, w in zip(designs, want):
            assert_close_to_peak(nuvs.sosfilt(sos, x), w)


def test_refused_coefficients_stay_refused(rng):
    x = rng.standard_normal(64)
    bad_sos = SOS.copy()
    bad_sos[2, 3] = 0.0
    for _ in range(2):
        with pytest.raises(ValueError, match="sos section 2 has a0 = 0"):
            nuvs.sosfilt(bad_sos, x)
        with pytest.raises(ValueError, match=r"a\[0\] is 0"):
            nuvs.lfilter(BA[0], np.r_[0.0, BA[1][1:]], x)
    assert_close_to_peak(nuvs.sosfilt(SOS, x), signal.sosfilt(SOS, x))


def test_threads_with_many_coefficient_sets(rng):
    # Kept designs are replaced while other threads filter through them
    # without the GIL; every call must still give the bits of a lone call.
    designs = [signal.butter(4 + k % 3, 0.05 + 0.03 * k, output="sos") for k in range(12)]
    x = rng.standard_normal((2, 1 << 14))
    want = [nuvs.sosfilt(np.ascontiguousarray(sos), strided(x)) for sos in designs]
    failures = []

    def run(t):
        for i in range(24):
            k = (t * 5 + i) % len(designs)
            if not np.array_equal(nuvs.sosfilt(designs[k], x), want[k]):
                failures.append((t, i, k))

    threads = [threading.Thread(target=run, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
