# SPDX-License-Identifier: BSD-3-Clause
"""out=: the caller's array takes the result, on both routes, in place too,
with the bits of a call without it."""
import numpy as np
import pytest
from scipy import signal

import nuvs

SOS = signal.ellip(8, 1.0, 40.0, [0.2, 0.45], "bandpass", output="sos")
BA = signal.cheby1(4, 1.0, 0.3)
CALLS = {
    "sosfilt": lambda x, **kw: nuvs.sosfilt(SOS, x, **kw),
    "lfilter": lambda x, **kw: nuvs.lfilter(*BA, x, **kw),
}
ZI = {"sosfilt": lambda shape: (SOS.shape[0],) + shape[:-1] + (2,),
      "lfilter": lambda shape: shape[:-1] + (len(BA[1]) - 1,)}


@pytest.mark.parametrize("name", sorted(CALLS))
@pytest.mark.parametrize("shape", [(1001,), (3, 257)])
@pytest.mark.parametrize("with_zi", [False, True])
@pytest.mark.parametrize("where", ["new", "in place", "offset", "strided", "float32 x"])
def test_out_takes_the_result(rng, name, shape, with_zi, where):
    call = CALLS[name]
    x = rng.standard_normal(shape)
    kw = {"zi": rng.standard_normal(ZI[name](shape))} if with_zi else {}
    if where == "float32 x":
        x = x.astype(np.float32)
    want = call(x.copy(), **kw)
    y_want = want[0] if with_zi else want
    if where == "in place":
        out = x
    elif where == "offset":  # 8 bytes past where numpy would put it
        out = np.empty(x.size + 1, x.dtype)[1:].reshape(shape)
    elif where == "strided":
        out = np.empty(shape[:-1] + (2 * shape[-1],), x.dtype)[..., ::2]
    else:
        out = np.empty(shape, y_want.dtype)
    got = call(x, out=out, **kw)
    y = got[0] if with_zi else got
    assert y is out
    np.testing.assert_array_equal(out, y_want)
    if with_zi:
        np.testing.assert_array_equal(got[1], want[1])


def test_out_overlapping_x_is_filtered_from_the_input(rng):
    # A view that overlaps x without being x: the result is filtered from
    # x's values as they were, then written.
    buf = rng.standard_normal(2001)
    want = nuvs.sosfilt(SOS, buf[1:].copy())
    nuvs.sosfilt(SOS, buf[1:], out=buf[:-1])
    np.testing.assert_array_equal(buf[:-1], want)


def test_out_of_an_empty_signal_and_read_only(rng):
    out = np.empty((3, 0))
    assert nuvs.sosfilt(SOS, np.empty((3, 0)), out=out) is out
    x = rng.standard_normal(100)
    ro = np.empty(100)
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        nuvs.lfilter(*BA, x, out=ro)
