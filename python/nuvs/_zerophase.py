# SPDX-License-Identifier: BSD-3-Clause
"""Zero-phase filtering: the signal through the filter forwards and then
backwards, as scipy.signal's sosfiltfilt and filtfilt, with both passes in
the library.

Everything runs on the signal with its filter axis moved last, in
C-ordered arrays, so that each pass is a compiled call over every channel
(or a few, over pieces of the signal). The forward pass makes the one new
array of the signal's size; the backward pass reverses it and runs in it,
and the result is a reversed view of it (as scipy's result is a view), or
is copied into `out`."""
import operator

import numpy as np

from . import _args, _coeffs, _filters, _initial

_PADTYPES = ("even", "odd", "constant", None)
# Gustafsson's method: the response to a unit state is taken to have ended
# where it stays below this fraction of its peak (eps^2).
_NEGLIGIBLE = 2.0 ** -104
# Values per block when a pass's output is reversed in place; values per
# piece when a pass runs in place (a piece's output stays in the cache), and
# at most so many pieces (each a call, which wakes the workers); the
# library's block of samples.
_SWAP_BLOCK = 1 << 15
_PIECE = 1 << 16
_MAX_PIECES = 16
_BLOCK = 1024


def _edge(padtype, padlen, length, ntaps):
    """The padding at each end, scipy's checks and message."""
    if padtype not in _PADTYPES:
        raise ValueError(f"Unknown value '{padtype}' given to padtype.  padtype must be 'even', 'odd', "
                         "'constant', or None.")
    if padtype is None:
        padlen = 0
    edge = ntaps * 3 if padlen is None else operator.index(padlen)
    if length <= edge:
        raise ValueError(f"The length of the input vector x must be greater than padlen, which is {edge}.")
    return edge


def _pads(x, edge, padtype):
    """The extensions of x (..., n) by `edge` samples before its first and
    after its last sample along the last axis, as two C-ordered arrays: odd
    (a point reflection about each end value), even (a mirror image) or
    constant (the end value repeated)."""
    first, last = x[..., :1], x[..., -1:]
    if padtype == "constant":
        shape = x.shape[:-1] + (edge,)
        return np.broadcast_to(first, shape).copy(), np.broadcast_to(last, shape).copy()
    left = x[..., edge:0:-1]
    right = x[..., -2:-(edge + 2):-1]
    if padtype == "odd":
        return np.ascontiguousarray(2 * first - left), np.ascontiguousarray(2 * last - right)
    return np.ascontiguousarray(left), np.ascontiguousarray(right)


_deliver = _args.deliver
_check_out = _args.check_out


def _reverse(y):
    """y (..., n), a C-ordered array of our own, reversed along its last axis
    in place: pairs of blocks from both ends swapped through a small buffer,
    so that no second array of y's size is made (new memory to fault in
    costs as much as a pass of the filter)."""
    n = y.shape[-1]
    h = n // 2
    block = max(1, _SWAP_BLOCK // max(1, y.size // max(n, 1)))
    buf = np.empty(y.shape[:-1] + (min(block, h),), y.dtype)
    for i in range(0, h, block):  # blocks of samples, n / (2 block) rounds
        k = min(block, h - i)
        front, back = y[..., i:i + k], y[..., n - i - k:n - i]
        t = buf[..., :k]
        np.copyto(t, front)
        np.copyto(front, back[..., ::-1])
        np.copyto(back, t[..., ::-1])
    return y


def _run_in_place(run, y, z):
    """Filters y (..., n), an array of our own, in place from the delay lines
    z: pieces of a few blocks in turn, each written back over the samples it
    was made from, so that the pass makes no new array of y's size. The
    pieces are whole numbers of the library's blocks, which the library
    filters exactly as in one call."""
    n = y.shape[-1]
    channels = max(1, y.size // max(n, 1))
    step = max(_PIECE // channels, -(-n // _MAX_PIECES), 1)
    step = -(-step // _BLOCK) * _BLOCK
    for i in range(0, n, step):  # at most _MAX_PIECES pieces, whole blocks
        piece = y[..., i:i + step]
        out, z = run(np.ascontiguousarray(piece), z)
        np.copyto(piece, out)
    return y


def _two_passes(run, zi, x, edge, padtype):
    """The forward pass over x padded by `edge` samples at each end, from zi
    times its first sample, and the backward pass over the result from zi
    times its last; returns the rows of the result without the padding.
    `run(u, z)` filters the rows u from the delay lines z and returns the
    output and the final delay lines.

    The padded signal is never built: each pass runs over its pieces in
    turn, the delay lines handed from piece to piece, which gives the
    outputs of one pass over the whole to rounding. The backward pass runs
    in place in the forward pass's output, reversed, and stops where the
    padding that is cut off begins; the result is a reversed view of it."""
    x = np.ascontiguousarray(x)
    if padtype is None or edge <= 0:
        y = _reverse(run(x, zi(x[..., :1]))[0])
        return _run_in_place(run, y, zi(y[..., :1]))[..., ::-1]
    left, right = _pads(x, edge, padtype)
    _, z = run(left, zi(left[..., :1]))
    y, z = run(x, z)
    y_right, _ = run(right, z)
    _, z = run(_reverse(y_right), zi(y_right[..., :1]))
    return _run_in_place(run, _reverse(y), z)[..., ::-1]


def sosfiltfilt(sos, x, axis=-1, padtype="odd", padlen=None, *, workers=None, out=None):
    """A forward-backward (zero-phase) filter through second-order sections.

    A drop-in for :func:`scipy.signal.sosfiltfilt`: the signal is padded at
    both ends, filtered forwards and then backwards, each pass starting from
    the steady state of a step of its first sample (:func:`sosfilt_zi`), and
    the padding cut off again. The result has no phase shift and the
    magnitude response squared.

    Parameters
    ----------
    sos : array_like, shape (n_sections, 6)
        Second-order sections, rows ``[b0, b1, b2, a0, a1, a2]``; each row is
        normalised by its ``a0``, which must not be 0. ``b0 = 0`` is accepted.
    x : array_like
        The signal, at least 1-D; real or complex.
    axis : int, optional
        The axis of `x` to filter along. Default -1.
    padtype : {'odd', 'even', 'constant', None}, optional
        The extension at both ends: a point reflection about the end value,
        a mirror image, the end value repeated, or none. Default 'odd'.
    padlen : int, optional
        Samples of extension at each end; it must be less than
        ``x.shape[axis]``. Default ``3 * (2 * n_sections + 1 - min(number of
        b2 == 0, number of a2 == 0))``, as scipy.
    workers : int, optional
        Threads for the channels, as in :func:`sosfilt`.
    out : ndarray, optional
        An array of `x`'s shape and of the result's dtype that takes the
        result (``out=x`` filters in place); it is returned.

    Returns
    -------
    y : ndarray
        The filtered signal, `x`'s shape; float32 (complex64) when every
        input is float32 (complex64 or float32), float64 (complex128)
        otherwise.

    Raises
    ------
    ValueError
        A bad `sos`, a `padtype` not listed, ``x.shape[axis] <= padlen``, an
        `out` of another shape.
    TypeError
        An `out` of another dtype.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> sos = signal.butter(4, 0.1, output="sos")
    >>> y = nuvs.sosfiltfilt(sos, np.random.default_rng(0).standard_normal(1000))
    """
    sos_in = np.atleast_2d(np.asarray(sos))
    sos = _coeffs.sos_rows(sos_in)
    x = _args.signal(x)
    axis = _args.axis_index(axis, x.ndim)
    sections = sos.shape[0]
    ntaps = 2 * sections + 1 - min(int((sos[:, 2] == 0).sum()), int((sos[:, 5] == 0).sum()))
    edge = _edge(padtype, padlen, x.shape[axis], ntaps)
    zi = _initial.sosfilt_zi(sos_in)
    _check_out(out, x.shape, _coeffs.result_dtype(sos_in, x, zi))
    sos = sos_in
    zi = zi.reshape((sections,) + (1,) * (x.ndim - 1) + (2,))
    rows = np.moveaxis(x, axis, -1)
    y = _two_passes(lambda u, z: _filters.sosfilt(sos, u, -1, z, workers=workers), lambda x0: zi * x0,
                    rows, edge, padtype)
    return _deliver(np.moveaxis(y, -1, axis), out)


def filtfilt(b, a, x, axis=-1, padtype="odd", padlen=None, method="pad", irlen=None, *, workers=None, out=None):
    """A forward-backward (zero-phase) filter through one direct-form filter.

    A drop-in for :func:`scipy.signal.filtfilt`, both of its methods: 'pad'
    pads the signal at both ends and starts each pass from the steady state
    of a step of its first sample (:func:`lfilter_zi`); 'gust' chooses the
    initial states of both passes so that filtering forwards then backwards
    gives the same as backwards then forwards (Gustafsson's method), with no
    padding.

    Parameters
    ----------
    b, a : array_like (1-D)
        Numerator and denominator; ``a[0]`` must not be 0.
    x : array_like
        The signal, at least 1-D; real or complex.
    axis : int, optional
        The axis of `x` to filter along. Default -1.
    padtype : {'odd', 'even', 'constant', None}, optional
        As for :func:`sosfiltfilt`; method 'pad' only.
    padlen : int, optional
        Default ``3 * max(len(a), len(b))``; method 'pad' only.
    method : {'pad', 'gust'}, optional
        Default 'pad'.
    irlen : int, optional
        Method 'gust': the length of the impulse response that matters.
        When the signal is longer than ``2 * irlen``, the initial states are
        fitted on the first and last `irlen` samples only. Default None: on
        the whole signal.
    workers : int, optional
        Threads for the channels, as in :func:`lfilter`.
    out : ndarray, optional
        An array of `x`'s shape and of the result's dtype that takes the
        result (``out=x`` filters in place); it is returned.

    Returns
    -------
    y : ndarray
        The filtered signal, `x`'s shape.

    Raises
    ------
    ValueError
        A `method` or `padtype` not listed, ``x.shape[axis] <= padlen``,
        ``a[0] == 0``, an `out` of another shape.
    TypeError
        An `out` of another dtype.

    Notes
    -----
    With method 'gust' the fit of the initial states is made on the rows of
    its least-squares problem that can be nonzero: the start and the end of
    the signal as long as the state's response lasts (to the last sample
    where it is not exactly zero). That is scipy's solution, found on fewer
    rows.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> b, a = signal.butter(4, 0.1)
    >>> y = nuvs.filtfilt(b, a, np.random.default_rng(0).standard_normal(1000), method="gust")
    """
    b = np.atleast_1d(b)
    a = np.atleast_1d(a)
    x = np.asarray(x)
    if method not in ("pad", "gust"):
        raise ValueError("method must be 'pad' or 'gust'.")
    if method == "gust":
        y, _, _ = _filtfilt_gust(b, a, x, axis, irlen, workers=workers, out=out)
        return y
    x = _args.signal(x)
    axis = _args.axis_index(axis, x.ndim)
    edge = _edge(padtype, padlen, x.shape[axis], max(len(a), len(b)))
    zi = _initial.lfilter_zi(b, a)
    _check_out(out, x.shape, _coeffs.result_dtype(b, a, x, zi))
    rows = np.moveaxis(x, axis, -1)
    y = _two_passes(lambda u, z: _filters.lfilter(b, a, u, -1, z, workers=workers), lambda x0: zi * x0,
                    rows, edge, padtype)
    return _deliver(np.moveaxis(y, -1, axis), out)


def _filtfilt_gust(b, a, x, axis=-1, irlen=None, *, workers=None, out=None):
    """filtfilt's method 'gust'; returns the result and the initial states
    of the forward and of the backward pass (each `x`'s shape with the axis
    of length order), as scipy's function of the same name."""
    b = np.atleast_1d(b)
    a = np.atleast_1d(a)
    x = _args.signal(x)
    axis = _args.axis_index(axis, x.ndim)
    order = max(len(b), len(a)) - 1
    if order == 0:
        # A pure gain has no state: the passes multiply by its square.
        y = (b[0] / a[0]) ** 2 * x
        _check_out(out, x.shape, y.dtype)
        return _deliver(y, out), np.array([]), np.array([])
    _check_out(out, x.shape, _coeffs.result_dtype(b, a, x))
    rows = np.moveaxis(x, axis, -1)
    y, x0, x1 = _gust_rows(b, a, rows, order, irlen, workers)
    y, x0, x1 = (np.moveaxis(v, -1, axis) for v in (y, x0, x1))
    return _deliver(y, out), x0, x1


def _gust_rows(b, a, x, order, irlen, workers):
    """Gustafsson's method on the rows x (channels..., n).

    The initial states z_f of the forward pass and z_b of the backward pass
    minimise the difference between forward-backward and backward-forward
    filtering, the least-squares problem min |M z - delta| with
    M = [S^R - O, O^R - S], O the response of the filter to each unit state
    (zero input), S the filter over O reversed, ^R the rows reversed, and
    delta the difference of the two orders of filtering from zero states.

    O matters only in its first `rows` rows, as long as the response to a
    unit state lasts; after them it is below eps^2 of its peak (or it is
    zero, or a cycle of a few subnormal values). So S^R - O matters only in
    those first rows and O^R - S only in the last ones, and where the two
    sets of rows do not meet the problem falls apart into one for z_f on
    the first rows and one for z_b on the last. Leaving out rows of M below
    eps^2 of its largest moves the solution by about eps^2 cond(M)^2 of
    itself, far below its rounding for any problem that double precision
    solves. With irlen, scipy fits on the first and last irlen samples, the
    same two problems."""
    lf = lambda u, z=None, ax=-1: _filters.lfilter(b, a, u, ax, z, workers=workers)
    n = x.shape[-1]
    m = n if irlen is None or n <= 2 * irlen else irlen
    unit = np.zeros(order)
    unit[0] = 1.0
    response = lf(np.zeros(m), unit)[0]
    size = np.abs(response)
    lasting = np.flatnonzero(size > _NEGLIGIBLE * size.max(initial=0.0))
    rows = max(1, min(m, (lasting[-1] + 1 if lasting.size else 0) + order - 1))
    obs = np.zeros((rows, order), response.dtype)
    for k in range(order):  # column k: the response delayed by k samples
        obs[k:, k] = response[:rows - k]
    # S on the last `rows` rows, where O^R is not zero (before them a zero
    # state meets zero input).
    obs_r = obs[::-1]
    s_end = lf(obs_r, None, 0)
    top = s_end[::-1] - obs        # rows 0 .. rows-1 of S^R - O
    bottom = obs_r - s_end         # rows m-rows .. m-1 of O^R - S

    y_f = lf(x)
    y_fb = lf(np.ascontiguousarray(y_f[..., ::-1]))[..., ::-1]
    y_b = lf(np.ascontiguousarray(x[..., ::-1]))[..., ::-1]
    y_bf = lf(np.ascontiguousarray(y_b))
    delta = y_bf - y_fb
    chan_shape = x.shape[:-1]
    rcond = np.finfo(np.float64).eps  # scipy.linalg.lstsq's default cutoff

    def fit(matrix, rhs):
        solution = np.linalg.lstsq(matrix, rhs.reshape(-1, rhs.shape[-1]).T, rcond=rcond)[0]
        return solution.T.reshape(chan_shape + (matrix.shape[1],))

    if m == n and 2 * rows > n:
        # The rows meet: one problem over the whole signal.
        full = np.zeros((n, 2 * order))
        full[:rows, :order] = top
        full[n - rows:, order:] += bottom
        ic = fit(full, delta)
        z_f, z_b = ic[..., :order], ic[..., order:]
    else:
        z_f = fit(top, delta[..., :rows])
        z_b = fit(bottom, delta[..., n - rows:])
    # y = y_fb + W [z_f; z_b], W = [S^R, O^R]: S^R on the first rows, O^R on
    # the last.
    y = np.array(y_fb)
    y[..., :rows] += z_f @ s_end[::-1].T
    y[..., n - rows:] += z_b @ obs_r.T
    return y, z_f, z_b
