# SPDX-License-Identifier: BSD-3-Clause
"""Files of three or more channels go through the lanes: every channel gets
the bits of the library's per-sample recursion (the export in calls of one
sample), whatever its neighbours, the channel count, the threads or a NaN
beside it. Files of one and two channels keep the single-channel methods."""
import ctypes
import os

import numpy as np
import pytest
from scipy import signal
from scipy.io import wavfile

from conftest import RATE, read_wav, run_tool

LIBRARY = os.environ.get("NUVS_LIBRARY", "libnuvs.so")
SANITIZED = os.environ.get("NUVS_FILTER_SANITIZED") == "1"

# Seven cascade sections (one with a0 = 2, which the library normalises),
# then a section whose numerator starts with a zero (the rest of it and a
# delay of one sample), a gain, and a direct form of order 3.
SOS = np.array([
    [0.02, 0.04, 0.02, 1.0, -1.56, 0.64],
    [1.0, -2.0, 1.0, 1.0, -1.9, 0.91],
    [0.5, 0.1, -0.3, 2.0, -0.4, 0.2],
    [1.0, 0.3, 0.2, 1.0, 0.5, 0.3],
    [0.7, -0.2, 0.1, 1.0, -0.1, 0.05],
    [1.0, 1.0, 0.0, 1.0, -0.95, 0.0],
    [0.3, 0.6, 0.3, 1.0, 0.2, 0.1],
])
ZERO_LEAD = [0.0, 1.0, 0.25, 1.0, -0.5, 0.1]
VOL = 0.7
B = [0.05, 0.1, 0.05, 0.02]
A = [1.0, -1.5, 0.9, -0.2]


def chain(tmp_path):
    np.savetxt(tmp_path / "f.sos", SOS, fmt="%.17g")
    (tmp_path / "f.tf").write_text(" ".join(map(repr, B)) + "\n" + " ".join(map(repr, A)) + "\n")
    return ["sos", tmp_path / "f.sos", "biquad", *ZERO_LEAD, "vol", VOL, "tf", tmp_path / "f.tf"]


def channels(frames, count=9):
    """count different channels: noise of a different colour and level each."""
    rng = np.random.default_rng(22)
    x = rng.standard_normal((frames, count)) * np.linspace(0.05, 0.3, count)
    return signal.lfilter([1.0], [1.0, -0.6], x, axis=0) * 0.5


def filter_file(x, tmp_path, name, *options):
    """x through the tool's chain as a double WAV; the output's frames."""
    src, dst = tmp_path / f"{name}-in.wav", tmp_path / f"{name}-out.wav"
    wavfile.write(src, RATE, x)
    run_tool(*options, src, dst, *chain(tmp_path))
    return read_wav(dst)[1]


def scipy_chain(x):
    """The same chain by scipy, in its own arithmetic."""
    sections = np.vstack([SOS, [1.0, 0.25, 0.0, 1.0, -0.5, 0.1]])
    y = signal.sosfilt(sections / sections[:, 3:4], x, axis=0)
    y = np.concatenate([np.zeros((1, x.shape[1])), y[:-1]]) * VOL
    return signal.lfilter(B, A, y, axis=0)


class PerSample:
    """The library's export, one sample per call: the per-sample recursion
    of the path this processor runs, as the lanes must give it."""

    def __init__(self):
        self.lib = ctypes.CDLL(LIBRARY)
        self.lib.nuvsIIR_64f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]

    def _state(self, init, taps, count, size):
        buf = ctypes.create_string_buffer(size)
        state = ctypes.c_void_p()
        taps = (ctypes.c_double * len(taps))(*taps)
        assert init(ctypes.byref(state), taps, count, None, buf) == 0
        return state, buf

    def cascade(self, sos):
        size = ctypes.c_int()
        assert self.lib.nuvsIIRGetStateSize_BiQuad_64f(len(sos), ctypes.byref(size)) == 0
        return self._state(self.lib.nuvsIIRInit_BiQuad_64f, np.ravel(sos).tolist(), len(sos), size.value)

    def direct(self, b, a):
        order = len(b) - 1
        return self._state(self.lib.nuvsIIRInit_64f, list(b) + list(a), order,
                           (40 * order + 15) // 16 * 16 + 272 * order + 16512)

    def run(self, state, x):
        y = np.empty_like(x)
        for t in range(len(x)):
            assert self.lib.nuvsIIR_64f(x[t:].ctypes.data, y[t:].ctypes.data, 1, state[0]) == 0
        return y

    def chain(self, x):
        """One channel through the tool's stages, each filter one sample at a time."""
        sections = np.vstack([SOS, [1.0, 0.25, 0.0, 1.0, -0.5, 0.1]])
        y = self.run(self.cascade(sections), np.ascontiguousarray(x))
        y = np.concatenate([[0.0], y[:-1]]) * VOL
        return self.run(self.direct(B, A), y)


@pytest.mark.skipif(SANITIZED, reason="the sanitized library does not load into an uninstrumented Python")
def test_each_channel_is_the_per_sample_recursion(tmp_path):
    """Five channels over two of the tool's blocks (26214 frames each at
    five channels), every stage carrying each channel's delay line across
    them: bit for bit the per-sample recursion of each channel alone."""
    x = channels(30000, 5)
    y = filter_file(x, tmp_path, "five")
    ref = PerSample()
    for c in range(x.shape[1]):
        np.testing.assert_array_equal(y[:, c], ref.chain(x[:, c]), err_msg=f"channel {c}")


def test_channels_agree_with_scipy(tmp_path):
    """Nine channels against scipy's own filters: the two differ by
    rounding. The chain's gain from a rounding to its output is modest (the
    sections' poles lie within radius 0.96), so 1e-12 of full scale leaves
    room yet catches a wrong coefficient, stage or sample."""
    x = channels(20000)
    y = filter_file(x, tmp_path, "nine")
    assert np.abs(y - scipy_chain(x)).max() <= 1e-12


# (layout name, channel counts: the probe channel 0 among neighbours, threads)
LAYOUTS = [
    ("three", [3, 4, 1, 5], []),
    ("four", [6, 3, 0, 1], []),  # channel 0 third
    ("eight", [8, 7, 6, 5, 4, 3, 2, 0], []),  # last in its second group
    ("nine, one thread", [0, 1, 2, 3, 4, 5, 6, 7, 8], ["--threads", 1]),
    ("nine, three threads", [8, 1, 2, 3, 0, 5, 6, 7, 4], ["--threads", 3]),
    ("64, channel 0 repeated", [0] + list(range(1, 9)) * 7 + [0, 0, 0, 0, 0, 0, 0], []),
]


def test_a_channel_does_not_depend_on_its_neighbours(tmp_path):
    """Channel 0 of the signal in files of 3 to 64 channels, at different
    places among different neighbours and with different threads: the same
    bits everywhere, and wherever it repeats within a file."""
    x = channels(12000)
    outputs = []
    for name, picks, options in LAYOUTS:
        y = filter_file(x[:, picks], tmp_path, name.replace(" ", "-").replace(",", ""), *options)
        for k, c in enumerate(picks):
            if c == 0:
                outputs.append((name, k, y[:, k]))
    first = outputs[0][2]
    for name, k, y in outputs:
        np.testing.assert_array_equal(y, first, err_msg=f"{name}, channel {k + 1}")
    assert np.abs(first - scipy_chain(x[:, :1])[:, 0]).max() <= 1e-12


@pytest.mark.parametrize("count,nan_channel", [(3, 1), (5, 4), (8, 0), (8, 3)])
def test_a_nan_stays_in_its_channel(count, nan_channel, tmp_path):
    """A NaN in one channel's input reaches none of its neighbours, which
    keep the bits they have without it; the run goes on (the input was not
    finite, so a result that is not finite is no failure)."""
    x = channels(9000, count)
    clean = filter_file(x, tmp_path, "clean")
    x[4000, nan_channel] = np.nan
    y = filter_file(x, tmp_path, "nan")
    for c in range(count):
        if c == nan_channel:
            assert np.isfinite(y[:4000, c]).all() and np.isnan(y[4001:, c]).all()
            np.testing.assert_array_equal(y[:4000, c], clean[:4000, c])
        else:
            np.testing.assert_array_equal(y[:, c], clean[:, c], err_msg=f"channel {c}")


def test_one_and_two_channels_keep_the_single_channel_methods(tmp_path):
    """A mono file and each channel of a stereo file take the single-channel
    methods (block methods for long calls): their bits differ from the lanes'
    by rounding, and a stereo channel's equal the mono file's."""
    x = channels(12000, 3)
    mono = filter_file(x[:, :1], tmp_path, "mono")
    stereo = filter_file(x[:, :2], tmp_path, "stereo")
    lanes = filter_file(x, tmp_path, "three")
    np.testing.assert_array_equal(stereo[:, :1], mono)
    assert not np.array_equal(stereo[:, :2], lanes[:, :2])
    assert np.abs(stereo[:, :2] - lanes[:, :2]).max() <= 1e-12


def test_lanes_on_both_sides_of_a_remix(tmp_path):
    """Three channels, copied to eight by a remix, filtered, and three of
    the eight picked again: the block's rows past the three channels, which
    the eight wrote, carry nothing into the lanes of the three. The copies
    of a channel keep equal bits, and the whole agrees with scipy."""
    x = channels(60000, 3)
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool(tmp_path / "in.wav", tmp_path / "out.wav", "lowpass", 3000, "remix", *"1 2 3 1 2 3 1 2".split(),
             *chain(tmp_path), "remix", 1, 5, 8, "highpass", 100)
    y = read_wav(tmp_path / "out.wav")[1]
    w0 = 2 * np.pi * 3000 / RATE
    alpha = np.sin(w0) / (2 * np.sqrt(0.5))
    low = [(1 - np.cos(w0)) / 2, 1 - np.cos(w0), (1 - np.cos(w0)) / 2, 1 + alpha, -2 * np.cos(w0), 1 - alpha]
    w1 = 2 * np.pi * 100 / RATE
    alpha = np.sin(w1) / (2 * np.sqrt(0.5))
    high = [(1 + np.cos(w1)) / 2, -1 - np.cos(w1), (1 + np.cos(w1)) / 2, 1 + alpha, -2 * np.cos(w1), 1 - alpha]
    mid = scipy_chain(signal.sosfilt(np.array([low]) / low[3], x, axis=0))
    ref = signal.sosfilt(np.array([high]) / high[3], mid[:, [0, 1, 1]], axis=0)
    np.testing.assert_array_equal(y[:, 1], y[:, 2])
    assert np.abs(y - ref).max() <= 1e-12
