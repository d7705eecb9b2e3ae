# SPDX-License-Identifier: BSD-3-Clause
"""Dither by its statistics: TPDF noise of +-1 step before the rounding to
16 bits makes the error's mean 0 and its power 1/4 of a step squared
whatever the signal (rounding alone gives 1/12 and a mean that follows the
signal), spread flat over the spectrum; seeded, it repeats. And when sox's
rules apply it by default."""
import numpy as np
import pytest
from scipy import signal
from scipy.io import wavfile

from conftest import RATE, read_wav, run_tool

STEP = 2.0 ** -15
FRAMES = 200000


def through(tmp_path, x, *args, name="o.wav", encoding="pcm16"):
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool(tmp_path / "in.wav", tmp_path / name, "--encoding", encoding, *args)
    return read_wav(tmp_path / name)[1]


@pytest.mark.parametrize("fraction", [0.0, 0.25, 0.5, 0.8])
def test_error_mean_and_power_do_not_follow_the_signal(fraction, tmp_path):
    """A constant a given fraction of a step above the grid, in two
    channels: the error's mean is 0 and its power 1/4 step^2 within five
    standard errors, and the channels' errors are uncorrelated."""
    x = np.full((FRAMES, 2), (1000 + fraction) * STEP)
    y = through(tmp_path, x, "vol", 1, "dither")
    e = (y - x) / STEP
    n = e.size
    assert np.all(np.abs(e) <= 1.5 + 1e-9)  # within one step of the rounding
    assert abs(e.mean()) <= 5 * np.sqrt(0.25 / n)
    # The variance of e^2 is at most 1 (|e| <= 1.5): a bound of 5/sqrt(n).
    assert abs((e ** 2).mean() - 0.25) <= 5 / np.sqrt(n)
    assert abs(np.corrcoef(e[:, 0], e[:, 1])[0, 1]) <= 5 / np.sqrt(FRAMES)


def test_triangular_on_the_grid(tmp_path):
    """On the grid the noise moves a sample by one step when it exceeds half
    a step: 1/8 of the time up and 1/8 down for a triangle on (-1, 1)
    steps; a rectangle of +-1/2 step would never move it."""
    x = np.full((FRAMES, 2), -300 * STEP)
    e = np.round((through(tmp_path, x, "vol", 1, "dither") - x) / STEP)
    n = e.size
    for value, p in [(-1, 0.125), (0, 0.75), (1, 0.125)]:
        assert abs((e == value).mean() - p) <= 5 * np.sqrt(p * (1 - p) / n), value
    assert set(np.unique(e)) <= {-1, 0, 1}


def test_spectrum_flat(tmp_path):
    """The error of a dithered sine, in 32 bands of its Welch spectrum: each
    within 1 dB of their mean (each band averages about 6000 periodogram
    values, a spread of about 0.06 dB)."""
    t = np.arange(FRAMES) / RATE
    x = (0.3 * np.sin(2 * np.pi * 997 * t))[:, None] * np.ones(2)
    y = through(tmp_path, x, "gain", 0, "dither")
    _, p = signal.welch((y - x)[:, 0], nperseg=1024)
    bands = p[1:513].reshape(32, 16).mean(axis=1)
    db = 10 * np.log10(bands / bands.mean())
    assert np.abs(db).max() <= 1.0, db


def test_seeded_runs_repeat(tmp_path):
    x = 0.1 * np.random.default_rng(2).standard_normal((50000, 2))
    a = through(tmp_path, x, "--seed", 7, "gain", -1, name="a.wav")
    b = through(tmp_path, x, "--seed", 7, "gain", -1, name="b.wav")
    c = through(tmp_path, x, "--seed", 8, "gain", -1, name="c.wav")
    r1 = through(tmp_path, x, "-R", "gain", -1, name="r1.wav")
    r2 = through(tmp_path, x, "-R", "gain", -1, name="r2.wav")
    u1 = through(tmp_path, x, "gain", -1, name="u1.wav")
    u2 = through(tmp_path, x, "gain", -1, name="u2.wav")
    assert np.array_equal(a, b) and np.array_equal(r1, r2)
    assert not np.array_equal(a, c) and not np.array_equal(u1, u2)
    # The same seed gives the same noise whatever the thread count.
    t = through(tmp_path, x, "--seed", 7, "--threads", 1, "gain", -1, name="t.wav")
    assert np.array_equal(a, t)


def rounded(x, bits=16):
    step = 2.0 ** (1 - bits)
    return np.clip(np.round(x / step), -2 ** (bits - 1), 2 ** (bits - 1) - 1) * step


# When dither applies by default, as sox decides: an output under 24 bits
# from a chain that adds bits or an input of more bits; never with -D, for
# a float output or at 24 bits unless asked for.
@pytest.mark.parametrize("options,effects,encoding,dithered", [
    ([], ["gain", "-1"], "pcm16", True),
    (["-D"], ["gain", "-1"], "pcm16", False),
    ([], ["remix", "1", "2"], "pcm16", True),  # from a float input: fewer bits
    ([], ["gain", "-1"], "pcm24", False),
    ([], ["gain", "-1", "dither"], "pcm24", True),
    (["-D"], ["gain", "-1", "dither"], "pcm16", True),  # asked for explicitly
    ([], ["gain", "-1", "dither"], "float", False),
])
def test_when_dither_applies(options, effects, encoding, dithered, tmp_path):
    x = 0.3 * np.random.default_rng(4).standard_normal((20000, 2))
    g = 10 ** (-1 / 20) if "-1" in effects else 1.0
    y = through(tmp_path, x.astype(np.float32).astype(np.float64), *options, *effects, encoding=encoding)
    xf = g * x.astype(np.float32).astype(np.float64)
    if encoding == "float":
        assert np.array_equal(y, xf.astype(np.float32))
        return
    exact = rounded(xf, 16 if encoding == "pcm16" else 24)
    assert np.array_equal(y, exact) != dithered


def test_sixteen_bit_selection_is_not_dithered(tmp_path):
    """remix 1 2 of a 16-bit file into 16 bits adds no bits: kept exactly."""
    x = np.random.default_rng(6).integers(-2 ** 15, 2 ** 15, (20000, 2), dtype=np.int16)
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool(tmp_path / "in.wav", tmp_path / "o.wav", "remix", 2, 1)
    assert np.array_equal(wavfile.read(tmp_path / "o.wav")[1], x[:, ::-1])
    run_tool(tmp_path / "in.wav", tmp_path / "g.wav", "vol", 0.5)
    assert not np.array_equal(wavfile.read(tmp_path / "g.wav")[1], np.round(x * 0.5).astype(np.int16))
