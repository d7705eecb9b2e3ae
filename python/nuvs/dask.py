# SPDX-License-Identifier: BSD-3-Clause
"""IIR filters on Dask arrays.

``nuvs.dask.sosfilt`` and ``nuvs.dask.lfilter`` take the arguments of
``nuvs.sosfilt`` and ``nuvs.lfilter`` with a ``dask.array.Array`` as ``x`` and
return lazy Dask arrays with ``x``'s chunks (and a lazy ``zf`` when ``zi`` is
given).

A recursive filter is sequential along the filtered axis, but independent
across channels, and all it carries from one stretch of signal to the next is
its delay line. So each block of channels is one chain of tasks: the task of
time chunk k filters that chunk with the in-memory function, starting from
the final delay line of chunk k - 1, and hands its own final delay line on as
a task result of its own. Chunk k + 1 depends on that small array and on its
own input chunk only, so on a cluster the scheduler runs it where that chunk
already is, and no chunk of signal travels along the chain. An input chunk
that a task of its own makes from nothing else (a read from a file, a
generator) is made inside the filter task instead; a computation that also
uses x elsewhere makes such chunks twice. Chains of different channel blocks
share nothing and run in parallel.

Dask is imported on first use, so ``import nuvs`` works without it.
"""

import itertools
import math
import operator

import numpy as np

import nuvs as _nuvs

__all__ = ["sosfilt", "lfilter"]


def _own(x, private):
    """x itself as the output of its filtering, when this task made x and
    nothing else can see it (a chunk read or generated inside the task):
    an array that owns its float64 data, so no file or other array behind
    it. None otherwise: the output is a new array."""
    if private and type(x) is np.ndarray and x.dtype == np.float64 and x.flags.owndata and x.flags.writeable:
        return x
    return None


def _run(name, coeffs, x, axis, zi, private=False, lanes=None):
    """One time chunk of a chain: returns (y, zf). lanes: True for a chunk
    of an array of several channels, which takes their kernels (the lanes)
    whatever its own count, for the bits of the whole array's call; None
    leaves the choice to the chunk's own count."""
    return getattr(_nuvs, name)(*coeffs, x, axis=axis, zi=zi, out=_own(x, private), _lanes=lanes)


def _output(pair, state):
    return pair[0]


def _run_last(name, coeffs, x, axis, zi=None, private=False, lanes=None):
    """A chunk whose final delay line nothing needs (the last of a chain
    without zi, or one that holds the whole filtered axis): returns y."""
    if zi is None:
        return getattr(_nuvs, name)(*coeffs, x, axis=axis, out=_own(x, private), _lanes=lanes)
    return getattr(_nuvs, name)(*coeffs, x, axis=axis, zi=zi, out=_own(x, private), _lanes=lanes)[0]


class _Form:
    """What differs between the cascade and the direct form: the function's
    name and the shape of its delay line around the channel shape."""

    def __init__(self, name, lead, state_length):
        self.name = name
        self.lead = lead  # number of dimensions before the channel shape
        self.state_length = state_length  # coeffs -> (lead shape, length on the axis)


_SOS = _Form("sosfilt", 1, lambda sos: ((np.shape(sos)[0],), 2))
_BA = _Form("lfilter", 0,
            lambda b, a: ((), max(np.size(a), np.size(b)) - 1))


def _probe(form, coeffs, x, axis, zi):
    """Calls the in-memory function on an array of x's channel shape and at
    most one sample, so that bad input raises what it raises there. Returns
    the normalised axis and the probe's outputs."""
    func = getattr(_nuvs, form.name)
    if any(np.isnan(s) for s in x.shape):
        raise ValueError(
            "x has chunks of unknown size; call x.compute_chunk_sizes() first")
    zi_probe = zi
    if zi is not None and hasattr(zi, "dask"):
        if any(np.isnan(s) for s in zi.shape):
            raise ValueError(
                "zi has chunks of unknown size; call zi.compute_chunk_sizes() first")
        zi_probe = np.zeros(zi.shape, zi.dtype)
    try:
        ax = operator.index(axis)
        valid = -x.ndim <= ax < x.ndim
    except TypeError:
        valid = False
    shape = [min(s, 1) if not valid or d == ax % x.ndim else s
             for d, s in enumerate(x.shape)]
    try:
        out = func(*coeffs, np.zeros(shape, x.dtype), axis=axis, zi=zi_probe)
        if not valid:
            raise np.AxisError(axis, x.ndim)
        return ax % x.ndim, out
    except Exception as e:  # noqa: B902 (whatever the in-memory function raises)
        error = e
    # Messages name the input's shape: raise the error again from a
    # zero-stride array of x's own shape, which takes no memory. Refused
    # input is refused before any filtering, whatever the signal's length.
    try:
        func(*coeffs, np.broadcast_to(np.zeros((), x.dtype), x.shape), axis=axis,
             zi=zi_probe)
    except Exception as e:  # noqa: B902
        error = e
    raise error


def _chunk_source(x):
    """How a task takes x's chunk: its key, or, when the chunk is made by a
    task that needs no other task (a read from a file, a generator), that
    task itself, which then runs inside the chunk's filter task. So a chunk
    read from storage is read where it is filtered, when it is filtered:
    nothing is read ahead of its chain, and there is no chunk to move.
    A chunk that is another key under a new name (as ``da.block`` and
    ``da.concatenate`` make them) is taken from that key: a task fewer
    per chunk, and one step fewer along the chain. Returns, for a chunk's
    index, that key or task and whether it is such a task (whose array
    nothing else sees)."""
    from dask.core import istask, keys_in_tasks

    graph = x.__dask_graph__()
    if x.name not in getattr(graph, "layers", {}):
        return lambda idx: ((x.name,) + idx, False)
    known = graph.get_all_external_keys()

    def is_key(task):
        try:
            return task in known
        except TypeError:  # unhashable: a task or a literal
            return False

    def source(idx):
        key = (x.name,) + idx
        task = graph.get(key)
        while is_key(task):
            key, task = task, graph.get(task)
        if istask(task) and not keys_in_tasks(known, [task]):
            return task, True
        return key, False
    return source


def _offsets(chunks):
    return np.concatenate(([0], np.cumsum(chunks))).astype(int)


def _filter(form, coeffs, x, axis, zi):
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    if not isinstance(x, da.Array):
        x = da.asarray(x)
    ax, out = _probe(form, coeffs, x, axis, zi)
    coeffs = tuple(np.asarray(c) for c in coeffs)
    if zi is None:
        y_dtype = out.dtype
        lead_shape, length = form.state_length(*coeffs)
        state_dtype = y_dtype
    else:
        y_dtype, state_dtype = out[0].dtype, out[1].dtype
        # The probe kept x's channel shape, so its zf has the full state shape
        # (a zi that broadcasts has been broadcast to it).
        lead_shape = out[1].shape[:form.lead]
        length = out[1].shape[form.lead + ax]
    chained = zi is not None or len(x.chunks[ax]) > 1
    # The in-memory call filters an array of enough channels in the lanes;
    # every chunk of such an array does too, even one of one channel.
    channels = math.prod(s for d, s in enumerate(x.shape) if d != ax)
    lanes = True if channels >= _nuvs._nuvs._LANES_FROM_CHANNELS else None

    token = tokenize(form.name, coeffs, x.name, ax,
                     zi.name if hasattr(zi, "dask") else zi)
    y_name = "nuvs-%s-%s" % (form.name, token)
    run_name = "nuvs-%s-run-%s" % (form.name, token)
    state_name = "nuvs-%s-state-%s" % (form.name, token)
    zf_name = "nuvs-%s-zf-%s" % (form.name, token)

    # The delay line's chunks: the lead dimensions whole, the channel
    # dimensions as x's, the filtered axis whole.
    state_chunks = tuple((s,) for s in lead_shape) + tuple(
        (length,) if d == ax else c for d, c in enumerate(x.chunks))
    dependencies = [x]
    zi_block = None
    if zi is not None:
        full_shape = tuple(sum(c) for c in state_chunks)
        if hasattr(zi, "dask"):
            zi = da.broadcast_to(zi, full_shape).rechunk(state_chunks)
            dependencies.append(zi)
            zi_block = lambda idx: (zi.name,) + idx
        else:
            zi_full = np.broadcast_to(np.asarray(zi), full_shape)
            bounds = [_offsets(c) for c in state_chunks]
            zi_block = lambda idx: np.array(zi_full[tuple(
                slice(b[i], b[i + 1]) for b, i in zip(bounds, idx))])

    chunk = _chunk_source(x)
    lead_index = (0,) * form.lead
    dsk = {}
    zf_dsk = {}
    channel_dims = [d for d in range(x.ndim) if d != ax]
    for channel in itertools.product(*(range(len(x.chunks[d])) for d in channel_dims)):
        def block(k):
            idx = list(channel)
            idx.insert(ax, k)
            return tuple(idx)

        state_index = lead_index + block(0)
        if zi is not None:
            state = zi_block(state_index)
        elif chained:
            shape = lead_shape + tuple(
                length if d == ax else x.chunks[d][i]
                for d, i in enumerate(block(0)))
            state = np.zeros(shape, state_dtype)
        last = len(x.chunks[ax]) - 1
        for k in range(last + 1):
            idx = block(k)
            source, private = chunk(idx)
            if not chained:
                dsk[(y_name,) + idx] = (_run_last, form.name, coeffs, source, ax, None, private, lanes)
                continue
            if k == last and zi is None:
                dsk[(y_name,) + idx] = (_run_last, form.name, coeffs, source, ax, state, private, lanes)
                continue
            run = (run_name,) + idx
            dsk[run] = (_run, form.name, coeffs, source, ax, state, private, lanes)
            # Chunk k + 1 depends on this small result alone, never on the
            # pair that holds chunk k's output.
            state = (state_name,) + idx
            dsk[state] = (operator.getitem, run, 1)
            # The output names the delay line too: a result that only the
            # next chunk needed would be folded into that chunk's task by
            # graph optimisation, which would then need the whole pair.
            dsk[(y_name,) + idx] = (_output, run, state)
        if zi is not None:
            zf_dsk[(zf_name,) + state_index] = state

    graph = HighLevelGraph.from_collections(y_name, dsk, dependencies=dependencies)
    y = da.Array(graph, y_name, chunks=x.chunks, dtype=y_dtype)
    if zi is None:
        return y
    zf_graph = HighLevelGraph.from_collections(zf_name, zf_dsk, dependencies=[y])
    return y, da.Array(zf_graph, zf_name, chunks=state_chunks, dtype=state_dtype)


def sosfilt(sos, x, axis=-1, zi=None):
    """Filter a Dask array along one axis with a cascade of second-order
    sections.

    Parameters
    ----------
    sos : array_like, shape (n_sections, 6)
        The sections, each row ``b0, b1, b2, a0, a1, a2``, as for
        ``nuvs.sosfilt``.
    x : dask.array.Array
        The signal; any other array is wrapped with ``dask.array.asarray``.
    axis : int, optional
        The axis along which to filter. Default -1.
    zi : array_like or dask.array.Array, optional
        Initial delay line of shape ``(n_sections, ..., 2, ...)``, where
        ``..., 2, ...`` is ``x``'s shape with the filtered axis replaced by 2.

    Returns
    -------
    y : dask.array.Array
        The output, lazy, with ``x``'s chunks.
    zf : dask.array.Array
        The final delay line, lazy, in ``zi``'s shape. Only returned when
        ``zi`` is given.

    Raises
    ------
    ValueError
        For the input ``nuvs.sosfilt`` refuses, with its message: it is
        checked when the graph is built, not when it is computed.

    Notes
    -----
    Chunks along the filtered axis run one after the other per block of
    channels, each starting from the final delay line of the one before;
    blocks of channels run in parallel. When the filtered axis is one chunk
    the result is bit-identical to ``nuvs.sosfilt`` on the computed array,
    whatever the chunking along the channels (a chunk of an array of three
    or more channels takes the lanes, as the whole array does, even when it
    holds one channel). Along the filtered axis, such an array's chunks give
    the same bits as well; an array of one or two channels in chunks along
    that axis gives ``nuvs.sosfilt``'s result up to rounding, as for a
    signal streamed in pieces.
    """
    return _filter(_SOS, (sos,), x, axis, zi)


def lfilter(b, a, x, axis=-1, zi=None):
    """Filter a Dask array along one axis with a direct-form filter.

    Parameters
    ----------
    b, a : array_like
        Numerator and denominator coefficients, as for ``nuvs.lfilter``.
    x : dask.array.Array
        The signal; any other array is wrapped with ``dask.array.asarray``.
    axis : int, optional
        The axis along which to filter. Default -1.
    zi : array_like or dask.array.Array, optional
        Initial delay line: ``x``'s shape with the filtered axis's length
        replaced by ``max(len(a), len(b)) - 1``.

    Returns
    -------
    y : dask.array.Array
        The output, lazy, with ``x``'s chunks.
    zf : dask.array.Array
        The final delay line, lazy, in the full shape of ``zi``. Only
        returned when ``zi`` is given.

    Raises
    ------
    ValueError
        For the input ``nuvs.lfilter`` refuses (a0 = 0, a bad zi shape, a
        bad axis), with its message: it is checked when the graph is built.

    Notes
    -----
    Chunks along the filtered axis run one after the other per block of
    channels; blocks of channels run in parallel. When the filtered axis is
    one chunk the result is bit-identical to ``nuvs.lfilter`` on the computed
    array, whatever the chunking along the channels; so it is along the
    filtered axis too for an array of three or more channels (which go
    through the lanes), and equal up to rounding for one or two channels.
    For high orders the direct form loses accuracy; ``sosfilt`` is the
    better form there.
    """
    return _filter(_BA, (b, a), x, axis, zi)
