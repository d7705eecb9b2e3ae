# SPDX-License-Identifier: BSD-3-Clause
"""Argument handling shared by the functions and the streaming filters: the
checks and conversions of scipy.signal's calling conventions, and the moves
between an array with a filter axis and the (channels, samples) rows that the
compiled core filters."""
import math
import operator

import numpy as np

from . import _nuvs

# numpy's AxisError, a ValueError and IndexError (numpy.exceptions from 1.25).
AxisError = getattr(getattr(np, "exceptions", np), "AxisError")

_F64 = np.dtype(np.float64)


def signal(x):
    x = np.asarray(x)
    if x.ndim == 0:
        raise ValueError("x must be at least 1-D")
    return x


def axis_index(axis, ndim):
    """A non-negative axis; numpy's AxisError (a ValueError) when out of range."""
    axis = operator.index(axis)
    if not -ndim <= axis < ndim:
        raise AxisError(axis, ndim)
    return axis % ndim


def result_dtype(*arrays):
    """The dtype scipy returns for these inputs: float32 when every input is
    float32, float64 for every other real input (integers included). The
    filtering itself is always done in double precision."""
    dt = np.result_type(*arrays)
    if dt == _F64:
        return _F64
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
    b = np.asarray(b)
    a = np.asarray(a)
    b = b.reshape(1) if b.ndim == 0 else b
    a = a.reshape(1) if a.ndim == 0 else a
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
    """The core's design for b and a; the shorter is padded with zeros."""
    return _nuvs.Design.direct(b, a)


def threads(workers):
    """scipy.fft's `workers` as a thread count: None is 1, -1 every core the
    process may use (its affinity mask, not os.cpu_count()), -k all but k - 1;
    never more than those cores. The rule is the compiled core's."""
    return _nuvs.resolve_workers(workers)


def channel_shape(shape, axis):
    return shape[:axis] + shape[axis + 1:]


# np.moveaxis costs microseconds a call; a transpose by a ready permutation
# costs a fraction of that, which counts for short signals. The compiled core
# takes the moved arrays as rows: channels along every axis but the last.
def _is_last(ndim, axes):
    return list(axes) == list(range(ndim - len(axes), ndim))


def _move_to_end(a, axes):
    """a with the given axes moved, in their order, behind all others."""
    if _is_last(a.ndim, axes):
        return a
    return a.transpose([k for k in range(a.ndim) if k not in axes] + list(axes))


def _move_from_end(a, axes):
    """The inverse of _move_to_end(., axes) for the array a."""
    if _is_last(a.ndim, axes):
        return a
    perm = [k for k in range(a.ndim) if k not in axes] + list(axes)
    inverse = [0] * a.ndim
    for i, k in enumerate(perm):
        inverse[k] = i
    return a.transpose(inverse)


def to_rows(x, axis):
    """x as rows for the core: the filter axis last."""
    return _move_to_end(x, (axis,))


def _as(a, dtype):
    return a if a.dtype == dtype else a.astype(dtype)


def _shaped(rows, shape):
    return rows if rows.shape == shape else rows.reshape(shape)


def from_rows(rows, chan_shape, axis, dtype):
    y = _shaped(rows, chan_shape + rows.shape[-1:])
    return _as(_move_from_end(y, (axis,)), dtype)


# Delay lines. The library's delay line is the state of the transposed direct
# form II, slot 0 added to the next output, in the normalised coefficients:
# the very values of scipy's zi, so only their places in the array move. The
# compiled core takes them in its own layout, the channels flattened: sos zi
# (sections, channels, 2), lfilter zi (channels, order); it alone moves the
# sections to the channels' rows.
def sos_zi_to_rows(zi, axis, sections):
    """scipy's sos zi (sections, ..., 2, ...) as (sections, channels, 2)."""
    moved = _move_to_end(zi, (axis + 1,))
    return moved.reshape((sections, math.prod(moved.shape[1:-1]), 2))


def sos_zi_from_rows(rows, chan_shape, axis, sections, dtype):
    zf = rows.reshape((sections,) + chan_shape + (2,))
    return _as(_move_from_end(zf, (axis + 1,)), dtype)


def ba_zi_to_rows(zi, axis, order):
    """scipy's lfilter zi (..., order, ...) as (channels, order)."""
    moved = _move_to_end(zi, (axis,))
    return moved.reshape((math.prod(moved.shape[:-1]), order))


def ba_zi_from_rows(rows, chan_shape, axis, order, dtype):
    zf = _shaped(rows, chan_shape + (order,))
    return _as(_move_from_end(zf, (axis,)), dtype)


def check_out(out, shape, dtype):
    """out, when given, must be an ndarray of the result's shape and dtype
    (x itself filters in place); checked before any filtering, so that a
    refused out is not written."""
    if out is None:
        return
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, got {type(out).__name__}")
    if out.shape != tuple(shape):
        raise ValueError(f"out must have the shape of x, {tuple(shape)}, got {out.shape}")
    if out.dtype != dtype:
        raise TypeError(f"out must have the result's dtype, {dtype}, got {out.dtype}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def deliver(y, out):
    """y, or y written into out (checked before y was made) and out."""
    if out is None:
        return y
    np.copyto(out, y)
    return out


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
