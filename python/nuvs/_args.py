"""Argument handling shared by the functions and the streaming filters: the
checks and conversions of scipy.signal's calling conventions, and the moves
between an array with a filter axis and the (channels, samples) rows that the
compiled core filters."""
import math
import operator
import os

import numpy as np

try:  # numpy >= 2
    from numpy.lib.array_utils import normalize_axis_index
except ImportError:  # numpy 1.x
    from numpy.core.multiarray import normalize_axis_index

from . import _nuvs


def signal(x):
    x = np.asarray(x)
    if x.ndim == 0:
        raise ValueError("x must be at least 1-D")
    return x


def axis_index(axis, ndim):
    """A non-negative axis; numpy's AxisError (a ValueError) when out of range."""
    return normalize_axis_index(operator.index(axis), ndim)


def result_dtype(*arrays):
    """The dtype scipy returns for these inputs: float32 when every input is
    float32, float64 for every other real input (integers included). The
    filtering itself is always done in double precision."""
    dt = np.result_type(*arrays)
    if dt.kind == "c":
        raise TypeError("nuvs filters real signals; complex input is not supported")
    if dt.kind not in "biuf":
        raise TypeError(f"input type {dt} is not supported")
    if dt.kind == "f" and dt.itemsize > 8:
        raise TypeError(f"nuvs filters in double precision; {dt} input is not supported")
    return np.dtype(np.float32) if dt == np.float32 else np.dtype(np.float64)


def sos_array(sos):
    sos = np.atleast_2d(np.asarray(sos))
    if sos.ndim != 2 or sos.shape[1] != 6:
        raise ValueError(f"sos array must be shape (n_sections, 6), got {sos.shape}")
    result_dtype(sos)  # complex coefficients are refused here
    return sos


def ba_arrays(b, a):
    b = np.atleast_1d(np.asarray(b))
    a = np.atleast_1d(np.asarray(a))
    if b.ndim != 1 or a.ndim != 1:
        raise ValueError(f"b and a must be 1-D, got shapes {b.shape} and {a.shape}")
    if b.size == 0 or a.size == 0:
        raise ValueError("b and a must not be empty")
    result_dtype(b, a)
    return b, a


def biquad_design(sos):
    """The core's design for an sos array; no sections is a plain copy."""
    if sos.shape[0] == 0:
        return _nuvs.Design.direct(np.ones(1), np.ones(1))
    return _nuvs.Design.biquad(np.ascontiguousarray(sos, dtype=np.float64))


def direct_design(b, a):
    """The core's design for b and a, both padded with zeros to one length."""
    n = max(b.size, a.size)
    bp = np.zeros(n)
    ap = np.zeros(n)
    bp[: b.size] = b
    ap[: a.size] = a
    return _nuvs.Design.direct(bp, ap)


def threads(workers):
    """scipy.fft's `workers`: None is 1, -1 every core, -k all but k - 1."""
    if workers is None:
        return 1
    w = operator.index(workers)
    if w == 0:
        raise ValueError("workers must not be zero")
    if w < 0:
        cores = os.cpu_count() or 1
        w += cores + 1
        if w <= 0:
            raise ValueError(f"workers value out of range; got {workers}, must not be less than {-cores}")
    return w


def channel_shape(shape, axis):
    return shape[:axis] + shape[axis + 1:]


def to_rows(x, axis):
    """x as contiguous float64 rows (channels, samples), the filter axis last."""
    moved = np.moveaxis(x, axis, -1)
    channels = math.prod(moved.shape[:-1])
    return np.ascontiguousarray(moved, dtype=np.float64).reshape(channels, moved.shape[-1])


def from_rows(rows, chan_shape, axis, dtype):
    y = rows.reshape(chan_shape + rows.shape[-1:])
    return np.moveaxis(y, -1, axis).astype(dtype, copy=False)


# Delay lines. The library's delay line is the state of the transposed direct
# form II, slot 0 added to the next output, in the normalised coefficients:
# the very values of scipy's zi, so only their places in the array move.
def sos_zi_to_rows(zi, axis, sections):
    """scipy's sos zi (sections, ..., 2, ...) as rows (channels, 2 * sections)."""
    moved = np.moveaxis(zi, [0, axis + 1], [-2, -1])
    channels = math.prod(moved.shape[:-2])
    return np.ascontiguousarray(moved, dtype=np.float64).reshape(channels, 2 * sections)


def sos_zi_from_rows(rows, chan_shape, axis, sections, dtype):
    zf = rows.reshape(chan_shape + (sections, 2))
    return np.moveaxis(zf, [-2, -1], [0, axis + 1]).astype(dtype, copy=False)


def ba_zi_to_rows(zi, axis, order):
    moved = np.moveaxis(zi, axis, -1)
    channels = math.prod(moved.shape[:-1])
    return np.ascontiguousarray(moved, dtype=np.float64).reshape(channels, order)


def ba_zi_from_rows(rows, chan_shape, axis, order, dtype):
    zf = rows.reshape(chan_shape + (order,))
    return np.moveaxis(zf, -1, axis).astype(dtype, copy=False)


def sos_zi_shape(x_shape, axis, sections):
    shape = list(x_shape)
    shape[axis] = 2
    return (sections,) + tuple(shape)


def check_sos_zi(zi, x_shape, axis, sections):
    expected = sos_zi_shape(x_shape, axis, sections)
    if zi.shape != expected:
        raise ValueError(
            f"Invalid zi shape. With axis={axis}, an input with shape {x_shape}, and an sos array "
            f"with {sections} sections, zi must have shape {expected}, got {zi.shape}.")


def broadcast_ba_zi(zi, x_shape, axis, order):
    """scipy's lfilter zi: x's shape with the axis length replaced by the
    order; other axes of length 1 stretch to x's."""
    if zi.ndim != len(x_shape):
        raise ValueError(f"zi must have as many dimensions as x ({len(x_shape)}), got shape {zi.shape}")
    expected = list(x_shape)
    expected[axis] = order
    expected = tuple(expected)
    if zi.shape == expected:
        return zi
    for k, (have, want) in enumerate(zip(zi.shape, expected)):
        if have != want and (k == axis or have != 1):
            raise ValueError(f"Unexpected shape for zi: expected {expected}, found {zi.shape}.")
    return np.broadcast_to(zi, expected)
