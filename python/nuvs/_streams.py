# SPDX-License-Identifier: BSD-3-Clause
"""Streaming filters: one state per channel, carried from piece to piece."""
import math
import operator

import numpy as np

from . import _args, _initial, _nuvs

_F64 = np.dtype(np.float64)


class _Streaming(_nuvs.Stream):
    """What SosFilter and LFilter share; the subclasses place the delay line.

    Calling the filter is the compiled core's call slot: a single 1-D float64
    signal goes straight to the library, any other piece through _call. An
    object made by __new__ alone has no filter, and every use of it raises
    TypeError; calling __init__ again starts it over with the new
    coefficients."""

    def _setup(self, coef_dtype, axis, zi):
        """The rest of __init__, once the subclass has given the compiled
        core its design (first, since that refuses a filter in use) and set
        its own attributes."""
        self._coef_dtype = coef_dtype
        self._axis = operator.index(axis)
        self._ndim = None        # of the pieces, once known
        self._chan_shape = None  # the shape of a piece without its filter axis
        self._step = None        # the steady state of a unit step, while zi='step' waits for its first piece
        self.reset(zi)

    def _start(self, ndim, chan_shape, rows):
        _nuvs.stream_start(self, math.prod(chan_shape), rows, ndim, _args.axis_index(self._axis, ndim))
        self._ndim, self._chan_shape = ndim, chan_shape

    def reset(self, zi=None):
        """Start over from the delay lines `zi` (scipy's shape), or from zeros.

        Without `zi` the next piece fixes the channel shape anew; with
        ``'step'`` it also starts each channel at rest at the level of its
        first sample.
        """
        if isinstance(zi, str):
            if zi != "step":
                raise ValueError(f"zi must be an array, None or 'step', got {zi!r}")
            step = self._unit_step_state()
            self.reset()
            self._step = step
            return
        self._step = None
        if zi is None:
            _nuvs.stream_stop(self)
            self._ndim = self._chan_shape = None
            return
        zi = np.asarray(zi)
        _args.result_dtype(zi)
        ndim, axis, chan_shape = self._zi_layout(zi)
        self._start(ndim, chan_shape, self._zi_to_rows(zi, axis))

    @property
    def zi(self):
        """The current delay lines in scipy's zi shape (float64), or None
        before the channel shape is known."""
        state = _nuvs.stream_state(self)  # first: a filter never initialised raises TypeError
        if self._ndim is None:
            return None
        axis = _args.axis_index(self._axis, self._ndim)
        return self._zi_from_rows(state, self._chan_shape, axis)

    def _call(self, x):
        x = _args.signal(x)
        axis = _args.axis_index(self._axis, x.ndim)
        chan_shape = _args.channel_shape(x.shape, axis)
        dtype = _args.result_dtype(np.empty(0, self._coef_dtype), x)
        if self._ndim is not None and (x.ndim, chan_shape) != (self._ndim, self._chan_shape):
            raise ValueError(
                f"the piece's shape {x.shape} (axis {self._axis}) does not match the filter's channels "
                f"{self._chan_shape} in {self._ndim} dimensions")
        if self._ndim is None:
            if self._step is None:
                self._start(x.ndim, chan_shape, None)
            elif x.shape[axis] > 0:
                self._start_at_step(x, axis)
        if x.shape[axis] == 0:
            return np.empty(x.shape, dtype)
        y = _nuvs.stream_run(self, _args.to_rows(x, axis))
        return _args.from_rows(y, chan_shape, axis, dtype)

    def _start_at_step(self, x, axis):
        """States at rest at the level of each channel's first sample."""
        first = np.take(x, [0], axis=axis).astype(np.float64)
        zi = self._step_zi(first, axis)
        self._step = None
        self._start(x.ndim, _args.channel_shape(x.shape, axis), self._zi_to_rows(zi, axis))

    def __reduce__(self):
        # pickle, copy and deepcopy: the coefficients, the axis and the
        # current delay lines (or the step still to be taken).
        coefficients = self._coefficients()
        zi = "step" if self._step is not None else self.zi
        return _rebuild, (type(self), coefficients, self._axis, zi)

    def __repr__(self):
        coeffs = ", ".join(np.array2string(c, separator=", ", threshold=64) for c in self._coefficients())
        return f"{type(self).__name__}({coeffs}, axis={self._axis})"


def _rebuild(cls, coefficients, axis, zi):
    return cls(*coefficients, zi=zi, axis=axis)


class SosFilter(_Streaming):
    """A cascade of second-order sections that filters a signal piece by piece.

    Calling the filter with the next piece returns that piece's output; the
    delay line of every channel carries over to the next call, so that a
    signal cut into pieces of any lengths comes out as from one call of
    :func:`nuvs.sosfilt`, up to rounding. A piece has the channel shape of the
    pieces before it (or of `zi`) and any length along the filter axis, 0
    included; float32 pieces (with float32 coefficients) give float32
    output, every other real piece float64.

    Parameters
    ----------
    sos : array_like, shape (n_sections, 6)
        Second-order sections, one row ``[b0, b1, b2, a0, a1, a2]`` each;
        each row is normalised by its ``a0``. Neither ``a0`` nor ``b0`` may be 0.
    zi : array_like or 'step', optional
        Initial delay lines in :func:`scipy.signal.sosfilt`'s shape
        ``(n_sections, ..., 2, ...)``. They fix the channel shape; without
        them the first piece fixes it and the delay lines start at zero.
        ``'step'``: each channel starts at rest at the level of its first
        sample, as ``sosfilt_zi(sos) * x[0]`` would start it.
    axis : int, optional
        The axis of each piece to filter along. Default -1.

    Attributes
    ----------
    sos : ndarray
        The sections as given.
    zi : ndarray or None
        The current delay lines, in the shape of `zi` (None before the first
        piece when no `zi` was given).

    Notes
    -----
    A filter pickles and copies with its coefficients and current delay
    lines, so that it can go to another process and carry on there. One or
    two channels run the library's single-channel methods; three or more go
    through the lanes (each channel the per-sample recursion, as in
    :func:`nuvs.sosfilt`), whose bits do not depend on how the signal is cut
    into pieces.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> f = nuvs.SosFilter(signal.butter(8, 0.1, output="sos"))
    >>> x = np.random.default_rng(0).standard_normal(4800)
    >>> y = np.concatenate([f(piece) for piece in np.split(x, 10)])
    """

    def __init__(self, sos, *, zi=None, axis=-1):
        sos = _args.sos_array(sos)
        _nuvs.stream_init(self, _args.biquad_design(sos))
        self._sos = np.array(sos)
        self._sections = sos.shape[0]
        self._setup(sos.dtype, axis, zi)

    @property
    def sos(self):
        """The sections as given, (n_sections, 6) (a copy)."""
        return self._coefficients()[0].copy()

    def _coefficients(self):
        _nuvs.stream_state(self)  # a filter never initialised raises TypeError
        return (self._sos,)

    def _unit_step_state(self):
        return _initial.sosfilt_zi(self._sos.astype(np.float64))

    def _step_zi(self, first, axis):
        shape = [1] * (first.ndim + 1)
        shape[0], shape[axis + 1] = self._sections, 2
        return self._step.reshape(shape) * first[np.newaxis]

    def _zi_layout(self, zi):
        if zi.ndim < 2 or zi.shape[0] != self._sections:
            raise ValueError(f"zi must have shape (n_sections={self._sections}, ..., 2, ...), got {zi.shape}")
        ndim = zi.ndim - 1
        axis = _args.axis_index(self._axis, ndim)
        if zi.shape[axis + 1] != 2:
            raise ValueError(f"zi must have length 2 along axis {axis + 1} (the filter axis), got shape {zi.shape}")
        return ndim, axis, _args.channel_shape(zi.shape[1:], axis)

    def _zi_to_rows(self, zi, axis):
        return _args.sos_zi_to_rows(zi, axis, self._sections)

    def _zi_from_rows(self, rows, chan_shape, axis):
        return _args.sos_zi_from_rows(rows, chan_shape, axis, self._sections, _F64)


class LFilter(_Streaming):
    """One direct-form IIR filter that filters a signal piece by piece.

    Calling the filter with the next piece returns that piece's output; the
    delay line of every channel carries over to the next call, so that a
    signal cut into pieces of any lengths comes out as from one call of
    :func:`nuvs.lfilter`, up to rounding. A piece has the channel shape of the
    pieces before it (or of `zi`) and any length along the filter axis, 0
    included; float32 pieces (with float32 coefficients) give float32
    output, every other real piece float64.

    Parameters
    ----------
    b, a : array_like
        Numerator and denominator coefficients, 1-D, of any lengths;
        ``a[0]`` must not be 0 and both are normalised by it. For high
        orders prefer second-order sections and :class:`SosFilter`.
    zi : array_like, optional
        Initial delay lines in :func:`scipy.signal.lfilter`'s shape: a
        piece's shape with the filter axis of length
        ``max(len(a), len(b)) - 1``. They fix the channel shape; without them
        the first piece fixes it and the delay lines start at zero.
        ``'step'``: each channel starts at rest at the level of its first
        sample, as ``lfilter_zi(b, a) * x[0]`` would start it.
    axis : int, optional
        The axis of each piece to filter along. Default -1.

    Attributes
    ----------
    b, a : ndarray
        The coefficients as given.
    zi : ndarray or None
        The current delay lines, in the shape of `zi` (None before the first
        piece when no `zi` was given).

    Notes
    -----
    A filter pickles and copies with its coefficients and current delay
    lines, so that it can go to another process and carry on there. One or
    two channels run the library's single-channel methods; three or more go
    through the lanes (each channel the per-sample recursion, as in
    :func:`nuvs.lfilter`), whose bits do not depend on how the signal is cut
    into pieces.

    Examples
    --------
    >>> import numpy as np, nuvs
    >>> from scipy import signal
    >>> f = nuvs.LFilter(*signal.butter(4, 0.2))
    >>> x = np.random.default_rng(0).standard_normal(4800)
    >>> y = np.concatenate([f(piece) for piece in np.split(x, 10)])
    """

    def __init__(self, b, a, *, zi=None, axis=-1):
        b, a = _args.ba_arrays(b, a)
        _nuvs.stream_init(self, _args.direct_design(b, a))
        self._b, self._a = np.array(b), np.array(a)
        self._order = max(b.size, a.size) - 1
        self._setup(np.result_type(b, a), axis, zi)

    @property
    def b(self):
        """The numerator coefficients as given (a copy)."""
        return self._coefficients()[0].copy()

    @property
    def a(self):
        """The denominator coefficients as given (a copy)."""
        return self._coefficients()[1].copy()

    def _coefficients(self):
        _nuvs.stream_state(self)
        return (self._b, self._a)

    def _unit_step_state(self):
        return _initial.lfilter_zi(self._b.astype(np.float64), self._a.astype(np.float64))

    def _step_zi(self, first, axis):
        shape = [1] * first.ndim
        shape[axis] = self._order
        return self._step.reshape(shape) * first

    def _zi_layout(self, zi):
        if zi.ndim < 1:
            raise ValueError("zi must be at least 1-D")
        axis = _args.axis_index(self._axis, zi.ndim)
        if zi.shape[axis] != self._order:
            raise ValueError(
                f"zi must have length {self._order} (the order) along axis {axis}, got shape {zi.shape}")
        return zi.ndim, axis, _args.channel_shape(zi.shape, axis)

    def _zi_to_rows(self, zi, axis):
        return _args.ba_zi_to_rows(zi, axis, self._order)

    def _zi_from_rows(self, rows, chan_shape, axis):
        return _args.ba_zi_from_rows(rows, chan_shape, axis, self._order, _F64)
