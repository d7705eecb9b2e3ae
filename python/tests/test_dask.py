# SPDX-License-Identifier: BSD-3-Clause
"""nuvs.dask against the in-memory functions on the computed array: random
chunkings on the threaded scheduler, a two-process local cluster, and the
errors of bad input."""

import numpy as np
import pytest
from scipy import signal

import nuvs
from conftest import assert_close_to_peak

import dask
import dask.array as da
import distributed

import nuvs.dask as nd

SOS = signal.ellip(8, 0.5, 60, [0.1, 0.3], btype="bandpass", output="sos")
B, A = signal.butter(4, 0.15)


def random_chunks(rng, n, one_chunk):
    """A random split of n into chunks; one chunk when asked."""
    if one_chunk or n < 2:
        return (n,)
    cuts = np.sort(rng.choice(np.arange(1, n), size=rng.integers(1, min(n - 1, 7) + 1),
                              replace=False))
    return tuple(np.diff(np.concatenate(([0], cuts, [n]))).tolist())


def state_shape(form, shape, axis):
    s = list(shape)
    if form == "sos":
        s[axis] = 2
        return (SOS.shape[0],) + tuple(s)
    s[axis] = max(len(A), len(B)) - 1
    return tuple(s)


def whole(form, x, axis, zi):
    if form == "sos":
        return nuvs.sosfilt(SOS, x, axis=axis, zi=zi)
    return nuvs.lfilter(B, A, x, axis=axis, zi=zi)


def chunked(form, x, axis, zi):
    if form == "sos":
        return nd.sosfilt(SOS, x, axis=axis, zi=zi)
    return nd.lfilter(B, A, x, axis=axis, zi=zi)


# shape, axis, whether the filtered axis is one chunk, zi: None, numpy or dask
CASES = [
    ((700,), 0, True, None),
    ((700,), -1, False, "numpy"),
    ((5, 600), -1, False, None),
    ((5, 600), 1, True, "numpy"),
    ((600, 5), 0, False, "dask"),
    ((3, 400, 4), 1, False, "numpy"),
    ((3, 4, 400), 2, True, "dask"),
    ((3, 4, 400), -1, False, None),
]


@pytest.mark.parametrize("form", ["sos", "ba"])
@pytest.mark.parametrize("shape,axis,one_chunk,zi_kind", CASES)
def test_random_chunkings_match_the_whole_array(form, shape, axis, one_chunk, zi_kind):
    rng = np.random.default_rng([len(shape), axis % len(shape), one_chunk, len(form)])
    x = rng.standard_normal(shape)
    ax = axis % len(shape)
    chunks = tuple(random_chunks(rng, n, one_chunk if d == ax else False)
                   for d, n in enumerate(shape))
    zi = None
    if zi_kind is not None:
        zi = rng.standard_normal(state_shape(form, shape, ax))
    for trial in range(3):
        dx = da.from_array(x, chunks=chunks)
        dzi = zi
        if zi_kind == "dask":
            dzi = da.from_array(zi, chunks=tuple(
                random_chunks(rng, n, False) for n in zi.shape))
        out = chunked(form, dx, axis, dzi)
        ref = whole(form, x, axis, zi)
        if zi is None:
            y = out.compute()
            assert out.chunks == dx.chunks
            pairs = [(y, ref)]
        else:
            y, zf = dask.compute(*out)
            assert out[0].chunks == dx.chunks and zf.shape == ref[1].shape
            pairs = [(y, ref[0]), (zf, ref[1])]
        for got, want in pairs:
            assert got.dtype == want.dtype
            if len(chunks[ax]) == 1:
                np.testing.assert_array_equal(got, want)
            else:
                # Each chunk after the first starts from a delay line that
                # the whole-array call also holds only to rounding.
                assert_close_to_peak(got, want)
        chunks = tuple(random_chunks(rng, n, one_chunk if d == ax else False)
                       for d, n in enumerate(shape))


@pytest.mark.parametrize("dtype", [np.float32, np.int16])
def test_chunks_of_one_and_of_no_samples_and_other_dtypes(dtype):
    rng = np.random.default_rng(7)
    x = (rng.standard_normal((3, 40)) * 100).astype(dtype)
    zi = rng.standard_normal((3, len(A) - 1))
    time_chunks = (1,) * 10 + (0, 15, 0, 0, 15)
    dx = da.from_array(x, chunks=((2, 1), time_chunks))
    y, zf = dask.compute(*nd.lfilter(B, A, dx, zi=zi))
    ref, zref = nuvs.lfilter(B, A, x, zi=zi)
    assert_close_to_peak(y, ref)
    assert_close_to_peak(zf, zref)


@pytest.mark.parametrize("complex_x", [False, True])
def test_complex_signals_and_b0_zero_in_time_chunks(complex_x):
    # What the in-memory functions take beyond the library's own forms (two
    # real channels, a delayed section) carries its delay lines from chunk
    # to chunk as well.
    rng = np.random.default_rng(8)
    x = rng.standard_normal((3, 90)) + (1j * rng.standard_normal((3, 90)) if complex_x else 0)
    sos = np.vstack([SOS, [0.0, 1.0, 0.0, 1.0, -0.5, 0.0]])
    zi = rng.standard_normal((sos.shape[0], 3, 2)) * (1 + 1j if complex_x else 1)
    dx = da.from_array(x, chunks=(2, 25))
    y, zf = dask.compute(*nd.sosfilt(sos, dx, zi=zi), scheduler="sync")
    ref, zref = nuvs.sosfilt(sos, x, zi=zi)
    assert_close_to_peak(y, ref, 1e-13)
    assert_close_to_peak(zf, zref, 1e-13)
    y = nd.lfilter(B, A, dx).compute(scheduler="sync")
    assert_close_to_peak(y, nuvs.lfilter(B, A, x), 1e-13)


@pytest.mark.parametrize("zi_kind", [None, "numpy"])
def test_an_empty_signal(zi_kind):
    x = np.zeros((3, 0))
    zi = None if zi_kind is None else np.arange(SOS.shape[0] * 3 * 2.0).reshape(-1, 3, 2)
    out = nd.sosfilt(SOS, da.from_array(x, chunks=2), zi=zi)
    ref = nuvs.sosfilt(SOS, x, zi=zi)
    if zi is None:
        assert out.compute().shape == ref.shape == (3, 0)
    else:
        y, zf = dask.compute(*out)
        assert y.shape == (3, 0)
        np.testing.assert_array_equal(zf, ref[1])


def test_zi_that_broadcasts_over_channels():
    # lfilter accepts a zi with length-1 channel dimensions; zf is full size.
    rng = np.random.default_rng(8)
    x = rng.standard_normal((4, 300))
    zi = rng.standard_normal((1, len(A) - 1))
    y, zf = dask.compute(*nd.lfilter(B, A, da.from_array(x, chunks=(3, 70)), zi=zi))
    ref, zref = nuvs.lfilter(B, A, x, zi=zi)
    assert zf.shape == zref.shape == (4, len(A) - 1)
    assert_close_to_peak(y, ref)
    assert_close_to_peak(zf, zref)


def sources():
    """x of 4 x 100 in chunks of 2 x 25, made four ways, and for each chunk
    the key a filter task must take it from (None: made inside the task)."""
    def generated(n=100, seed=0):
        return da.random.RandomState(seed).standard_normal((4, n), chunks=(2, 25))

    def in_memory(n=100, seed=0):
        return da.from_array(np.full((4, n), float(seed)), chunks=(2, 25))

    def joined(make):
        # Two halves joined along time: each chunk of x is a chunk of a
        # half under a new name.
        halves = [make(50, 1), make(50, 2)]
        if make is in_memory:
            halves = [h.persist(scheduler="sync") for h in halves]
        return da.concatenate(halves, axis=1), lambda c, k: (
            None if make is generated else (halves[k // 2].name, c, k % 2))

    x = in_memory()
    return {
        "generated": (generated(), lambda c, k: None),
        "from memory": (x, lambda c, k: (x.name, c, k)),
        "generated, joined": joined(generated),
        "from memory, joined": joined(in_memory),
    }


@pytest.mark.parametrize("fuse_width", [1, 4])
@pytest.mark.parametrize("source", list(sources()))
@pytest.mark.parametrize("with_zi", [True, False])
def test_each_chunk_waits_for_the_delay_line_alone(fuse_width, source, with_zi):
    # On the optimised graph, as the scheduler gets it, whatever the
    # fusion's width: the filter task of chunk k > 0 needs the delay line
    # of chunk k - 1 and, unless it makes its input chunk itself, that
    # chunk's own key; never the task that holds chunk k - 1's output, nor
    # a task that only renames a chunk.
    x, chunk_key = sources()[source]
    with dask.config.set({"optimization.fuse.ave-width": fuse_width}):
        if with_zi:
            out = nd.sosfilt(SOS, x, zi=np.zeros((SOS.shape[0], 4, 2)))
        else:
            out = [nd.sosfilt(SOS, x)]
        graph = dict(dask.base.collections_to_dsk(out))
    # Without zi nothing needs the last chunk's delay line: that chunk's
    # output is its filter task.
    filters = [k for k in graph if isinstance(k, tuple) and k[-1] > 0 and (
        "-run-" in k[0] or (not with_zi and k[0] == out[0].name and k[-1] == 3))]
    assert len(filters) == 2 * 3
    for key in filters:
        deps = dask.core.get_dependencies(graph, key)
        state = [d for d in deps if "-state-" in d[0]]
        assert state == [(state[0][0],) + key[1:-1] + (key[-1] - 1,)], deps
        others = [d for d in deps if d not in state]
        want = chunk_key(*key[1:])
        assert others == ([] if want is None else [want]), deps
    # Per chain of 4 chunks: 4 filter tasks, 3 delay lines handed on (4 and
    # zf's with zi) and 3 outputs apart from the filter tasks (4 with zi);
    # the chunks' own tasks when they are not made inside the filter tasks.
    ours = [k for k in graph if "nuvs-" in str(k)]
    per_chain = (4 + 4 + 1 + 4) if with_zi else (4 + 3 + 3)
    assert len(ours) == 2 * per_chain, sorted(ours)


def bad_inputs():
    x = np.random.default_rng(9).standard_normal((3, 50))
    sos_a0 = SOS.copy()
    sos_a0[1, 3] = 0.0
    return [
        ("sos of 5 columns", "sos", (SOS[:, :5],), x, -1, None),
        ("sos with a0 = 0", "sos", (sos_a0,), x, -1, None),
        ("signal of no dimension", "sos", (SOS,), np.float64(1.0), -1, None),
        ("sos zi of the wrong shape", "sos", (SOS,), x, -1, np.zeros((SOS.shape[0], 3, 3))),
        ("sos zi without sections", "sos", (SOS,), x, -1, np.zeros((3, 2))),
        ("sos axis out of range", "sos", (SOS,), x, 2, None),
        ("lfilter a0 = 0", "ba", (B, np.r_[0.0, A[1:]]), x, -1, None),
        ("lfilter zi too short", "ba", (B, A), x, -1, np.zeros((3, len(A) - 2))),
        ("lfilter zi of other channels", "ba", (B, A), x, -1, np.zeros((2, len(A) - 1))),
        ("lfilter axis out of range", "ba", (B, A), x, -3, None),
        ("lfilter axis not an integer", "ba", (B, A), x, 1.5, None),
        ("lfilter zi of too few dimensions", "ba", (B, A), x, -1, np.zeros(len(A) - 1)),
    ]


def bad_input_cases():
    for case in bad_inputs():
        yield pytest.param(case[1:], False, id=case[0])
        if case[-1] is not None:
            yield pytest.param(case[1:], True, id=case[0] + ", zi a dask array")


@pytest.mark.parametrize("case,zi_as_dask", bad_input_cases())
def test_bad_input_raises_as_in_memory(case, zi_as_dask):
    form, coeffs, x, axis, zi = case
    func = nuvs.sosfilt if form == "sos" else nuvs.lfilter
    with pytest.raises(Exception) as want:
        func(*coeffs, x, axis=axis, zi=zi)
    dzi = da.from_array(zi, chunks=2) if zi_as_dask else zi
    dfunc = nd.sosfilt if form == "sos" else nd.lfilter
    with pytest.raises(want.type) as got:
        # Raised while the graph is built, before anything is computed.
        dfunc(*coeffs, da.from_array(x, chunks=(2, 20)[:np.ndim(x)]), axis=axis, zi=dzi)
    assert str(got.value) == str(want.value)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # Two worker processes, one thread each. Every server, the HTTP ones
    # too, listens on the loopback address only: without an address the
    # scheduler's and the workers' HTTP servers listen on all interfaces.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0",
                                  local_directory=str(tmp_path_factory.mktemp("dask"))
                                  ) as cluster:
        with distributed.Client(cluster, set_as_default=False) as c:
            yield c


def placed_alternately(client, x):
    """x with the blocks of each block of channels held by the two workers
    in turn (the channel blocks out of step), so that every chunk of a chain
    is on the other worker than the chunk before it."""
    workers = sorted(client.scheduler_info()["workers"])
    assert len(workers) == 2
    rows = [[client.persist(x.blocks[i, k], workers=[workers[(i + k) % 2]],
                            allow_other_workers=False)
             for k in range(x.numblocks[1])]
            for i in range(x.numblocks[0])]
    placed = da.block(rows)
    assert placed.chunks == x.chunks
    return placed


def transferred(client):
    logs = client.run(lambda dask_worker: list(dask_worker.transfer_incoming_log))
    return {key: nbytes for log in logs.values() for entry in log
            for key, nbytes in entry["keys"].items()}


@pytest.mark.parametrize("form", ["sos", "ba"])
def test_local_cluster_moves_only_delay_lines(client, form):
    rng = np.random.default_rng(11)
    # Chunks of 8 channels x 2^15 samples (2 MiB) in two channel blocks.
    x_np = rng.standard_normal((16, 6 * 2**15))
    zi = rng.standard_normal(state_shape(form, x_np.shape, 1))
    x = placed_alternately(client, da.from_array(x_np, chunks=(8, 2**15)))
    # The scheduler weighs moving a chunk against how busy its worker is,
    # and counts each queued task of a kind it has not timed yet as half a
    # second: run the chains once so that it knows what they cost.
    dask.compute(*chunked(form, x, -1, zi[..., ::-1].copy()), scheduler=client)
    ref, zref = whole(form, x_np, -1, zi)
    state_bytes = np.prod(state_shape(form, (8, 1), 1)) * 8

    def chunks_moved():
        """Runs the chains once; returns what moved besides delay lines."""
        client.run(lambda dask_worker: dask_worker.transfer_incoming_log.clear())
        y, zf = dask.compute(*chunked(form, x, -1, zi), scheduler=client)
        assert_close_to_peak(y, ref)
        assert_close_to_peak(zf, zref)
        moved = transferred(client)
        # Each chunk is on the other worker than the one before it, so delay
        # lines must have moved.
        assert moved, "the chains ran without handing delay lines between workers"
        return {key: nbytes for key, nbytes in moved.items()
                if "-state-" not in (key[0] if isinstance(key, tuple) else key)
                or nbytes > state_bytes + 200}

    # Nothing but delay lines needs to move. On a loaded machine the
    # scheduler may still run a task away from its chunk when the chunk's
    # worker looks busier than the copy costs, so a run that moved a chunk
    # is tried again; a graph whose tasks need other chunks moves them in
    # every run.
    extra = [chunks_moved()]
    while extra[-1] and len(extra) < 4:
        extra.append(chunks_moved())
    assert not extra[-1], extra


@pytest.mark.parametrize("time_chunk", [5000, 700])
def test_local_cluster_on_chunks_made_by_the_workers(client, time_chunk):
    # Chunks that the filter tasks make themselves (as they read chunks
    # from files): bit-identical (several channels go through the lanes,
    # whose bits do not depend on the cuts along time), and nothing but
    # delay lines ever moves.
    x = da.random.RandomState(12).standard_normal((12, 5000), chunks=(3, time_chunk))
    x_np = x.compute(scheduler=client)
    client.run(lambda dask_worker: dask_worker.transfer_incoming_log.clear())
    y = nd.sosfilt(SOS, x).compute(scheduler=client)
    ref = nuvs.sosfilt(SOS, x_np)
    np.testing.assert_array_equal(y, ref)
    assert all("-state-" in key[0] for key in transferred(client)), transferred(client)


@pytest.mark.parametrize("form", ["sos", "ba"])
@pytest.mark.parametrize("channel_chunk", [1, 3, 7, 64])
def test_local_cluster_gives_the_bits_in_memory(client, form, channel_chunk):
    # The time axis in one chunk: every chunk's channels give the bits of
    # the in-memory call, though the chunks lie at other addresses on the
    # workers (7 channels of an odd length put rows at both 16-byte phases),
    # and a chunk of one channel takes the lanes as the whole array does.
    rng = np.random.default_rng(13)
    x_np = rng.standard_normal((64, 4001))
    x = placed_alternately(client, da.from_array(x_np, chunks=(channel_chunk, 4001)))
    zi = rng.standard_normal(state_shape(form, x_np.shape, 1))
    y, zf = dask.compute(*chunked(form, x, -1, zi), scheduler=client)
    ref, zref = whole(form, x_np, -1, zi)
    np.testing.assert_array_equal(y, ref)
    np.testing.assert_array_equal(zf, zref)
    y = chunked(form, x, -1, None).compute(scheduler=client)
    np.testing.assert_array_equal(y, whole(form, x_np, -1, None))


def test_a_chunk_in_a_file_is_never_filtered_in_place(tmp_path):
    # Chunks made inside their filter task are filtered into themselves;
    # one that is a view of a file opened for writing must not be.
    path = tmp_path / "x.npy"
    values = np.random.default_rng(14).standard_normal((4, 3000))
    np.save(path, values)
    mm = np.load(path, mmap_mode="r+")
    y = nd.sosfilt(SOS, da.from_array(mm, chunks=(2, 1000))).compute(scheduler="sync")
    np.testing.assert_array_equal(np.load(path), values)
    assert_close_to_peak(y, signal.sosfilt(SOS, values))
