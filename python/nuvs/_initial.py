# SPDX-License-Identifier: BSD-3-Clause
"""Initial delay lines: the steady state of a step (lfilter_zi, sosfilt_zi)
and the state that given past inputs and outputs leave (lfiltic), with
scipy.signal's arguments, values and dtypes. The filters' delay lines are
scipy's, value for value, so these are scipy's formulas; they work on the
coefficients alone and are built from numpy without scipy."""
import numpy as np


def _companion_transposed(a):
    """The transpose of the companion matrix of a (a[0] == 1): -a[1:] down
    the first column, ones on the diagonal above the main one."""
    n = a.size - 1
    c = np.zeros((n, n), dtype=a.dtype)
    c[:, 0] = -a[1:] / a[0]
    c[np.arange(n - 1), np.arange(1, n)] = 1
    return c


def lfilter_zi(b, a):
    """The delay line of :func:`lfilter` in the steady state of a unit step.

    A drop-in for :func:`scipy.signal.lfilter_zi`: ``lfilter(b, a, x,
    zi=lfilter_zi(b, a) * x[0])`` starts as if `x` had held its first value
    for ever, which removes the start-up transient of a constant signal.

    Parameters
    ----------
    b, a : array_like (1-D)
        Numerator and denominator. Leading zeros of `a` are dropped and both
        are normalised by the first nonzero ``a[0]``.

    Returns
    -------
    zi : ndarray
        ``max(len(a), len(b)) - 1`` values: the solution of
        ``zi = A zi + B`` for the state-space form of the filter.

    Raises
    ------
    ValueError
        `b` or `a` not 1-D, or `a` all zeros.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> b, a = np.array([0.5, 0.5]), np.array([1.0, -0.5])
    >>> y, _ = nuvs.lfilter(b, a, np.ones(5), zi=nuvs.lfilter_zi(b, a))
    >>> bool(np.allclose(y, 2.0))
    True
    """
    b = np.atleast_1d(b)
    if b.ndim != 1:
        raise ValueError("Numerator b must be 1-D.")
    a = np.atleast_1d(a)
    if a.ndim != 1:
        raise ValueError("Denominator a must be 1-D.")
    while len(a) > 1 and a[0] == 0.0:
        a = a[1:]
    if a.size < 1:
        raise ValueError("There must be at least one nonzero `a` coefficient.")
    if a[0] != 1.0:
        b = b / a[0]
        a = a / a[0]
    n = max(len(a), len(b))
    if len(a) < n:
        a = np.r_[a, np.zeros(n - len(a), dtype=a.dtype)]
    elif len(b) < n:
        b = np.r_[b, np.zeros(n - len(b), dtype=b.dtype)]
    if n == 1:
        # A pure gain has no delay line (scipy raises here).
        return np.zeros(0, np.result_type(a, b))
    i_minus_a = np.eye(n - 1, dtype=np.result_type(a, b)) - _companion_transposed(a)
    rhs = b[1:] - a[1:] * b[0]
    return np.linalg.solve(i_minus_a, rhs)


def sosfilt_zi(sos):
    """The delay lines of :func:`sosfilt` in the steady state of a unit step.

    A drop-in for :func:`scipy.signal.sosfilt_zi`: ``sosfilt(sos, x,
    zi=sosfilt_zi(sos) * x[0])`` starts as if `x` had held its first value
    for ever.

    Parameters
    ----------
    sos : array_like, shape (n_sections, 6)
        Second-order sections, one row ``[b0, b1, b2, a0, a1, a2]`` each.

    Returns
    -------
    zi : ndarray, shape (n_sections, 2)
        Each section's steady state for a step of the height that the
        sections before it pass on (the product of their gains at zero
        frequency).

    Raises
    ------
    ValueError
        `sos` not of shape (n_sections, 6).

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> sos = np.array([[0.25, 0.5, 0.25, 1.0, -0.2, 0.1]])
    >>> y, _ = nuvs.sosfilt(sos, np.ones(4), zi=nuvs.sosfilt_zi(sos))
    >>> bool(np.allclose(y, 1.0 / 0.9))
    True
    """
    sos = np.asarray(sos)
    if sos.ndim != 2 or sos.shape[1] != 6:
        raise ValueError("sos must be shape (n_sections, 6)")
    if sos.dtype.kind in "bui":
        sos = sos.astype(np.float64)
    sections = sos.shape[0]
    zi = np.empty((sections, 2), dtype=sos.dtype)
    scale = 1.0
    for section in range(sections):
        b = sos[section, :3]
        a = sos[section, 3:]
        zi[section] = scale * lfilter_zi(b, a)
        # b.sum() / a.sum() is the section's gain at zero frequency: the
        # height of the step it hands to the next section.
        scale *= b.sum() / a.sum()
    return zi


def lfiltic(b, a, y, x=None):
    """The delay line of :func:`lfilter` that given past outputs and inputs
    leave.

    A drop-in for :func:`scipy.signal.lfiltic`.

    Parameters
    ----------
    b, a : array_like (1-D)
        Numerator and denominator, taken as they are (``a[0]`` is not
        divided out, as in scipy).
    y : array_like
        The last outputs, newest first: ``y[-1], y[-2], ..., y[-N]`` with
        ``N = len(a) - 1``; padded with zeros when shorter.
    x : array_like, optional
        The last inputs, newest first, ``M = len(b) - 1`` of them; zeros when
        not given, padded with zeros when shorter.

    Returns
    -------
    zi : ndarray
        ``max(M, N)`` values, float64 for integer and boolean inputs.

    Examples
    --------
    >>> import nuvs
    >>> nuvs.lfiltic([1.0, 0.5], [1.0, -0.5], y=[2.0], x=[1.0])
    array([1.5])
    """
    n_a = np.size(a) - 1
    n_b = np.size(b) - 1
    k = max(n_b, n_a)
    y = np.asarray(y)
    if x is None:
        dtype = np.result_type(np.asarray(b), np.asarray(a), y)
        if dtype.kind in "bui":
            dtype = np.float64
        x = np.zeros(n_b, dtype=dtype)
    else:
        x = np.asarray(x)
        dtype = np.result_type(np.asarray(b), np.asarray(a), y, x)
        if dtype.kind in "bui":
            dtype = np.float64
        x = x.astype(dtype)
        if np.size(x) < n_b:
            x = np.r_[x, np.zeros(n_b - np.size(x))]
    y = y.astype(dtype)
    zi = np.zeros(k, dtype)
    if np.size(y) < n_a:
        y = np.r_[y, np.zeros(n_a - np.size(y))]
    # Sums over the coefficients, not the samples: M + N short dot products.
    for m in range(n_b):
        zi[m] = np.sum(b[m + 1:] * x[:n_b - m], axis=0)
    for m in range(n_a):
        zi[m] -= np.sum(a[m + 1:] * y[:n_a - m], axis=0)
    return zi
