# SPDX-License-Identifier: BSD-3-Clause
"""sosfilt and lfilter with scipy.signal's arguments, returns and shapes."""
import numpy as np

from . import _args, _coeffs, _delayed, _nuvs


def _run(design, x, axis, zi, dtype, workers, out, zi_to_rows, zi_from_rows, lanes):
    """Filters x along axis through design from zi (checked), or from zeros,
    into out (when given)."""
    _args.threads(workers)  # checked even when there is nothing to filter
    _args.check_out(out, x.shape, dtype)
    if x.size == 0:
        y = np.empty(x.shape, dtype) if out is None else out
        return y if zi is None else (y, zi.astype(dtype, copy=True))
    chan_shape = _args.channel_shape(x.shape, axis)
    zi_rows = None if zi is None else zi_to_rows(zi)
    rows = _args.to_rows(x, axis)
    y_rows, zf_rows = _nuvs.filter_rows(design, rows.reshape(-1, rows.shape[-1]), zi_rows, workers, lanes)
    y = _args.deliver(_args.from_rows(y_rows, chan_shape, axis, dtype), out)
    return y if zi is None else (y, zi_from_rows(zf_rows, chan_shape))


def sosfilt(sos, x, axis=-1, zi=None, *, workers=None, out=None, _lanes=None):
    """Filter data along one dimension through a cascade of second-order sections.

    A drop-in for :func:`scipy.signal.sosfilt`: the same arguments, returns,
    shapes and exceptions, computed by the nuvs library in double precision.

    Parameters
    ----------
    sos : array_like, shape (n_sections, 6)
        Second-order sections, one row ``[b0, b1, b2, a0, a1, a2]`` each.
        Unlike scipy, ``a0`` need not be 1: each row is normalised by its
        ``a0``, which must not be 0. Complex coefficients are taken when
        their imaginary parts are all zero.
    x : array_like
        The signal, at least 1-D; integer, float32 and complex data are
        accepted (a complex signal is filtered as its real and imaginary
        parts).
    axis : int, optional
        The axis of `x` to filter along. Default -1.
    zi : array_like, optional
        Initial delay lines, shape ``(n_sections, ..., 2, ...)`` where
        ``..., 2, ...`` is the shape of `x` with ``x.shape[axis]`` replaced
        by 2, as :func:`scipy.signal.sosfilt_zi` gives them.
    workers : int, optional
        Threads to filter the channels (every 1-D slice along `axis`) with,
        in blocks of whole vectors of channels, as in :mod:`scipy.fft`: None or 1 is one thread, -1 every core, -k
        every core but k - 1, counted from the cores the process may use
        (its affinity mask), and never more than those. The result is
        bit-identical for any value. The GIL is released while filtering.
    out : ndarray, optional
        The array to write `y` into, of `y`'s shape and dtype; `x` itself
        filters in place. It is returned as `y`.

    Returns
    -------
    y : ndarray
        The filtered signal, float32 if every input is float32, float64
        otherwise (complex64 and complex128 for complex input).
    zf : ndarray
        Final delay lines, the shape of `zi`; returned only when `zi` is
        given.

    Raises
    ------
    ValueError
        A bad `sos` shape, a section with ``a0 == 0`` (before a bad `zi`
        shape, in scipy's order), complex coefficients with nonzero
        imaginary parts, ``workers == 0``; an `axis` out of range raises
        numpy's AxisError, a ValueError and IndexError.
    TypeError
        Extended-precision or object data, which nuvs does not filter.

    Notes
    -----
    One or two channels are filtered by the library's single-channel
    methods; three or more channels (every 1-D slice along `axis`, the real
    and imaginary parts of complex data counting as two) side by side in the
    lanes of a vector, each running the per-sample recursion, the most
    accurate method nuvs has. The two differ by rounding only, so the bits
    depend on whether `x` has fewer than three channels, as well as on the
    values, the filter and the code path; not on the layout of the arrays, a
    channel's neighbours or `workers`.

    Where nuvs differs from scipy: any nonzero ``a0`` is accepted; an empty
    `x` gives an empty result (with `zf` equal to `zi`) where scipy raises;
    float32 data are filtered in double precision and rounded once at the
    end; `workers` is new. NaN and infinity pass through as in scipy. A
    section with ``b0 == 0`` is filtered as the section shifted by one
    sample and a delay. A section with a pole outside the unit circle is
    filtered sample by sample, which keeps its rounding down where its
    zeros cancel its poles.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> sos = signal.butter(8, 0.1, output="sos")
    >>> y = nuvs.sosfilt(sos, np.random.default_rng(0).standard_normal(48000))
    """
    # float64 arrays along the last axis are filtered in one compiled call;
    # anything else (or anything refused) comes back None and takes the path
    # below, which makes every conversion and check.
    done = _nuvs.sosfilt_common(sos, x, axis, zi, workers, out, _lanes)
    if done is not None:
        return done
    x = _args.signal(x)
    sos_in = np.asarray(sos)
    sos = _coeffs.sos_rows(sos_in)
    sections = sos.shape[0]
    axis = _args.axis_index(axis, x.ndim)
    inputs = [sos_in, x]
    if zi is not None:
        zi = np.asarray(zi)
        inputs.append(zi)
    dtype = _coeffs.result_dtype(*inputs)
    if zi is not None:
        _args.check_sos_zi(zi, x.shape, axis, sections)
    if dtype.kind == "c":
        # The real and imaginary parts as two channels, one axis in front.
        _args.check_out(out, x.shape, dtype)
        r = sosfilt(sos, _coeffs.split(x, 0), axis + 1,
                    None if zi is None else _coeffs.split(zi, 1), workers=workers, _lanes=_lanes)
        if zi is None:
            return _args.deliver(_coeffs.join(r, 0, dtype), out)
        return _args.deliver(_coeffs.join(r[0], 0, dtype), out), _coeffs.join(r[1], 1, dtype)
    if np.any(sos[:, 0] == 0):
        _args.check_out(out, x.shape, dtype)
        r = _sosfilt_delayed(sos, x, axis, zi, dtype, workers, _lanes)
        return _args.deliver(r, out) if zi is None else (_args.deliver(r[0], out), r[1])
    return _run(_args.biquad_design(sos), x, axis, zi, dtype, workers, out,
                lambda z: _args.sos_zi_to_rows(z, axis, sections),
                lambda rows, chan_shape: _args.sos_zi_from_rows(rows, chan_shape, axis, sections, dtype), _lanes)


def _sosfilt_delayed(sos, x, axis, zi, dtype, workers, lanes):
    """sosfilt of a real cascade with some b0 == 0 (_delayed), in scipy's
    shapes."""
    if x.size == 0:
        y = np.empty(x.shape, dtype)
        return y if zi is None else (y, zi.astype(dtype, copy=True))
    rows = np.ascontiguousarray(np.moveaxis(x, axis, -1), dtype=np.float64)
    zi_rows = None if zi is None else np.ascontiguousarray(np.moveaxis(zi, axis + 1, -1), dtype=np.float64)
    y, zf = _delayed.sosfilt_rows(sos, rows, zi_rows, workers, lanes)
    y = np.moveaxis(y, -1, axis).astype(dtype, copy=False)
    return y if zi is None else (y, np.moveaxis(zf, -1, axis + 1).astype(dtype, copy=False))


def lfilter(b, a, x, axis=-1, zi=None, *, workers=None, out=None, _lanes=None):
    """Filter data along one dimension through one direct-form IIR filter.

    A drop-in for :func:`scipy.signal.lfilter`: the same arguments, returns,
    shapes and exceptions, computed by the nuvs library in double precision
    (transposed direct form II).

    Parameters
    ----------
    b : array_like
        Numerator coefficients, 1-D.
    a : array_like
        Denominator coefficients, 1-D; ``a[0]`` must not be 0 and both are
        normalised by it. `b` and `a` may differ in length, and ``a`` of
        length 1 is a pure gain (an FIR filter when `b` is longer).
    x : array_like
        The signal, at least 1-D; integer, float32 and complex data are
        accepted (a complex signal is filtered as its real and imaginary
        parts).
    axis : int, optional
        The axis of `x` to filter along. Default -1.
    zi : array_like, optional
        Initial delay lines, the shape of `x` with ``x.shape[axis]``
        replaced by ``max(len(a), len(b)) - 1``; other axes of length 1
        are stretched as in scipy.
    workers : int, optional
        Threads to filter the channels with, in blocks of whole vectors of
        channels, as in :mod:`scipy.fft`: None or
        1 is one thread, -1 every core, -k every core but k - 1, counted
        from the cores the process may use and never more than those. The
        result is bit-identical for any value. The GIL is released while
        filtering.
    out : ndarray, optional
        The array to write `y` into, of `y`'s shape and dtype; `x` itself
        filters in place. It is returned as `y`.

    Returns
    -------
    y : ndarray
        The filtered signal, float32 if every input is float32, float64
        otherwise (complex64 and complex128 for complex input).
    zf : ndarray
        Final delay lines, the shape of `zi` after stretching; returned only
        when `zi` is given.

    Raises
    ------
    ValueError
        ``a[0] == 0``, `b` or `a` empty or not 1-D, complex coefficients
        with nonzero imaginary parts, a bad `zi` shape, ``workers == 0``; an
        `axis` out of range raises numpy's AxisError.
    TypeError
        Extended-precision or object data, which nuvs does not filter.

    Notes
    -----
    A direct form of high order is ill-conditioned: its coefficients carry
    too little of the poles' positions, whatever the arithmetic. For orders
    above about 8, design in second-order sections and use :func:`sosfilt`.

    One or two channels are filtered by the library's single-channel
    methods; three or more channels (every 1-D slice along `axis`, the real
    and imaginary parts of complex data counting as two) side by side in the
    lanes of a vector, each running the per-sample recursion, the most
    accurate method nuvs has. The two differ by rounding only, so the bits
    depend on whether `x` has fewer than three channels, as well as on the
    values, the filter and the code path; not on the layout of the arrays, a
    channel's neighbours or `workers`.

    Where nuvs differs from scipy: an empty `x` gives an empty result (with
    `zf` equal to `zi`) where scipy raises; float32 data are filtered in
    double precision and rounded once at the end; `workers` is new. NaN and
    infinity pass through as in scipy.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> b, a = signal.butter(4, 0.2)
    >>> y = nuvs.lfilter(b, a, np.random.default_rng(0).standard_normal(48000))
    """
    done = _nuvs.lfilter_common(b, a, x, axis, zi, workers, out, _lanes)
    if done is not None:
        return done
    b_in, a_in = np.asarray(b), np.asarray(a)
    b, a = _args.ba_arrays(_coeffs.real_coefficients(b_in, "b"), _coeffs.real_coefficients(a_in, "a"))
    x = _args.signal(x)
    axis = _args.axis_index(axis, x.ndim)
    order = max(b.size, a.size) - 1
    inputs = [b_in, a_in, x]
    if zi is not None:
        zi = np.asarray(zi)
        inputs.append(zi)
    dtype = _coeffs.result_dtype(*inputs)
    if zi is not None:
        zi = _args.broadcast_ba_zi(zi, x.shape, axis, order)
    if dtype.kind == "c":
        # The real and imaginary parts as two channels, one axis in front.
        _args.check_out(out, x.shape, dtype)
        r = lfilter(b, a, _coeffs.split(x, 0), axis + 1, None if zi is None else _coeffs.split(zi, 0),
                    workers=workers, _lanes=_lanes)
        if zi is None:
            return _args.deliver(_coeffs.join(r, 0, dtype), out)
        return _args.deliver(_coeffs.join(r[0], 0, dtype), out), _coeffs.join(r[1], 0, dtype)
    return _run(_args.direct_design(b, a), x, axis, zi, dtype, workers, out,
                lambda z: _args.ba_zi_to_rows(z, axis, order),
                lambda rows, chan_shape: _args.ba_zi_from_rows(rows, chan_shape, axis, order, dtype), _lanes)
