# SPDX-License-Identifier: BSD-3-Clause
"""Coefficients and result types of the functions, in scipy.signal's order
of checks: the shape of the coefficients and their values before the dtype
of the data and the shape of zi.

The library filters real signals through real filters in double precision;
a complex signal is two real ones (its real and imaginary parts), and
complex coefficients whose imaginary parts are all zero are real ones."""
import numpy as np

from . import _args, _nuvs

_F64 = np.dtype(np.float64)
_DIV_BY_ZERO = -10  # the library's status for a zero leading coefficient


def real_coefficients(c, name):
    """c, or its real part when c is complex with no imaginary part; complex
    coefficients with one are refused (the library's filters are real)."""
    if c.dtype.kind != "c":
        return c
    if np.any(c.imag != 0):
        raise ValueError(
            f"{name} has complex coefficients with nonzero imaginary parts; nuvs filters through real "
            "filters only (a complex signal through a real filter is accepted)")
    return c.real


def sos_rows(sos):
    """scipy's checks of an sos array, in its order: the shape, then a0.

    nuvs divides each section by its a0, so any nonzero a0 is accepted where
    scipy wants ones; a0 = 0 is refused with scipy's message and the
    offending section."""
    sos = np.atleast_2d(np.asarray(sos))
    if sos.ndim != 2 or sos.shape[1] != 6:
        raise ValueError(f"sos array must be shape (n_sections, 6), got {sos.shape}")
    _args.result_dtype(sos.real if sos.dtype.kind == "c" else sos)  # object, long double: refused
    sos = real_coefficients(sos, "sos")
    zero = np.flatnonzero(sos[:, 3] == 0)
    if zero.size:
        raise ValueError(
            f"sos[:, 3] should be all ones: nuvs divides each section by its a0, but sos section "
            f"{zero[0]} has a0 = 0 ({_nuvs.status_string(_DIV_BY_ZERO)})")
    return sos


def result_dtype(*arrays):
    """The dtype scipy returns for these inputs, as _args.result_dtype for
    real ones; complex64 when every input is complex64 or float32 (and one
    is complex), complex128 for every other complex input. The filtering is
    done in double precision whatever the dtype."""
    dt = np.result_type(*arrays)
    if dt.kind != "c":
        return _args.result_dtype(*arrays)
    if dt.itemsize > 16:
        raise TypeError(f"nuvs filters in double precision; {dt} input is not supported")
    return np.dtype(np.complex64) if dt == np.complex64 else np.dtype(np.complex128)


def split(a, axis):
    """A complex (or real) array as two real ones stacked along `axis`: its
    real and its imaginary part."""
    return np.stack((np.real(a), np.imag(a)), axis=axis)


def join(parts, axis, dtype):
    """The inverse of split: the two parts along `axis` as one array of the
    complex `dtype`."""
    re, im = np.moveaxis(parts, axis, 0)
    out = np.empty(re.shape, dtype)
    out.real = re
    out.imag = im
    return out
