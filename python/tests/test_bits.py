# SPDX-License-Identifier: BSD-3-Clause
"""The bits of a result depend on the input values, the filter, the shape
and the code path alone: not on where the arrays lie in memory, their
strides, or the number of workers. (The library's block methods group their
sums by the alignment of the vectors they are given; the package hands them
every sample at one alignment.)"""
import numpy as np
import pytest
from scipy import signal

import nuvs

SOS = signal.ellip(8, 1.0, 40.0, [0.2, 0.45], "bandpass", output="sos")
FILTERS = {
    "sos 8": lambda x, **kw: nuvs.sosfilt(SOS, x, **kw),
    "sos 1": lambda x, **kw: nuvs.sosfilt(SOS[:1], x, **kw),
    "order 1": lambda x, **kw: nuvs.lfilter(*signal.butter(1, 0.2), x, **kw),
    "order 4": lambda x, **kw: nuvs.lfilter(*signal.butter(4, 0.2), x, **kw),
    "order 9": lambda x, **kw: nuvs.lfilter(*signal.butter(9, 0.2), x, **kw),
}


def placed(values, byte_offset, stride=1):
    """values in a fresh buffer, starting byte_offset bytes in, every
    stride-th element along the last axis."""
    shape = values.shape[:-1] + (values.shape[-1] * stride,)
    raw = np.zeros(values.size * stride * 8 + 128, np.uint8)
    start = (-raw.ctypes.data) % 64 + byte_offset
    a = raw[start:start + values.size * stride * 8].view(np.float64).reshape(shape)[..., ::stride]
    a[...] = values
    return a


@pytest.mark.parametrize("name", sorted(FILTERS))
@pytest.mark.parametrize("shape", [(5000,), (5, 1001)])
def test_bits_do_not_depend_on_where_the_arrays_lie(rng, name, shape):
    call = FILTERS[name]
    x = rng.standard_normal(shape)
    want = call(x)
    for byte_offset in (8, 16, 24, 1, 4):
        for stride in (1, 3):
            np.testing.assert_array_equal(call(placed(x, byte_offset, stride)), want)
    for byte_offset in (8, 24):
        out = placed(np.zeros(shape), byte_offset)
        call(x, out=out)
        np.testing.assert_array_equal(out, want)
    for byte_offset in (0, 8):  # in place
        inout = placed(x, byte_offset)
        call(inout, out=inout)
        np.testing.assert_array_equal(inout, want)
    np.testing.assert_array_equal(call(x, workers=3), want)
    # Each channel of several alone in the lanes (as a chunk of the array
    # goes): the same bits as in the block, whatever its neighbours.
    if len(shape) > 1:
        for c in np.ndindex(shape[:-1]):
            np.testing.assert_array_equal(call(x[c].copy(), _lanes=True), want[c])


def test_streamed_pieces_do_not_depend_on_where_they_lie(rng):
    x = rng.standard_normal(4000)
    f, g = nuvs.SosFilter(SOS), nuvs.SosFilter(SOS)
    for piece in np.split(x, [333, 1000, 2501]):
        np.testing.assert_array_equal(f(piece), g(placed(piece, 8)))
