# SPDX-License-Identifier: BSD-3-Clause
"""nuvs's own effects against scipy: Butterworth designs to 1e-12, and sos,
tf and butter chains against scipy.signal's filters of the same data, written
as doubles."""
import os
import subprocess

import numpy as np
import pytest
from scipy import signal
from scipy.io import wavfile

from conftest import RATE, read_wav, run_tool, make_signal

PROBE = os.environ.get("NUVS_BUTTER_PROBE", "nuvs_butter_probe")

DESIGNS = [
    ("lowpass", (1000,)),
    ("lowpass", (20000,)),
    ("highpass", (1000,)),
    ("highpass", (30,)),
    ("bandpass", (300, 3000)),
    ("bandpass", (1000, 1100)),
    ("bandpass", (20, 22000)),
    ("bandstop", (300, 3000)),
    ("bandstop", (10, 20000)),
]
ORDERS = [1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 25]


@pytest.mark.parametrize("btype,freqs", DESIGNS)
def test_butter_design_matches_scipy(btype, freqs):
    for order in ORDERS:
        out = subprocess.run([PROBE, btype, str(order), "48000", *map(repr, map(float, freqs))],
                             capture_output=True, text=True, check=True).stdout
        ours = np.loadtxt(out.splitlines(), ndmin=2)
        ref = signal.butter(order, freqs if len(freqs) > 1 else freqs[0], btype, fs=48000, output="sos")
        assert ours.shape == ref.shape, (order, ours.shape, ref.shape)
        err = np.abs(ours - ref).max()
        assert err <= 1e-12, f"butter {btype} {order} {freqs}: {err}"


@pytest.fixture(scope="module")
def double_wav(tmp_path_factory):
    path = tmp_path_factory.mktemp("input") / "in64.wav"
    x = make_signal(RATE // 4)
    wavfile.write(path, RATE, x)
    return path, x


# Cascades of a few sections and direct forms of low order: scipy's and the
# library's rounding differ, and the filters' gain from rounding to output is
# modest, so 1e-12 of full scale leaves room to spare yet catches any change
# of a coefficient, a section's order or a sample.
BUTTER_CHAINS = [
    ("lowpass", 4, (2000,)),
    ("highpass", 3, (100,)),
    ("bandpass", 2, (500, 5000)),
    ("bandstop", 3, (1000, 2000)),
]


@pytest.mark.parametrize("btype,order,freqs", BUTTER_CHAINS)
def test_butter_filters_like_scipy(btype, order, freqs, double_wav, tmp_path):
    src, x = double_wav
    run_tool(src, tmp_path / "out.wav", "butter", btype, order, *freqs)
    _, y = read_wav(tmp_path / "out.wav")
    sos = signal.butter(order, freqs if len(freqs) > 1 else freqs[0], btype, fs=RATE, output="sos")
    ref = signal.sosfilt(sos, x, axis=0)
    assert np.abs(y - ref).max() <= 1e-12


def test_sos_file_and_chain_as_one_cascade(double_wav, tmp_path):
    """A savetxt file, then more sections: the whole chain is one cascade."""
    src, x = double_wav
    sos = signal.butter(3, 3000, fs=RATE, output="sos")
    sos[1] *= 2.0  # a0 != 1 in one row: the row is normalised
    np.savetxt(tmp_path / "f.sos", sos)
    run_tool(src, tmp_path / "out.wav", "sos", tmp_path / "f.sos", "biquad", 1, -0.5, 0.25, 1, 0.1, 0.2)
    _, y = read_wav(tmp_path / "out.wav")
    full = np.vstack([sos / sos[:, 3:4], [1, -0.5, 0.25, 1, 0.1, 0.2]])
    assert np.abs(y - signal.sosfilt(full, x, axis=0)).max() <= 1e-12


@pytest.mark.parametrize("b,a", [
    ([0.2, 0.3, 0.2], [1.0, -0.5, 0.3]),
    ([0.0, 0.5], [2.0, -1.0]),  # b0 = 0 is fine in the direct form
    ([0.05, 0.1, 0.05], [1.0, -1.5, 0.9, -0.2]),  # a longer than b
    ([3.0], [2.0]),  # a gain
])
def test_tf_file(b, a, double_wav, tmp_path):
    src, x = double_wav
    (tmp_path / "f.tf").write_text(" ".join(map(repr, b)) + "\n" + " ".join(map(repr, a)) + "\n")
    run_tool(src, tmp_path / "out.wav", "tf", tmp_path / "f.tf")
    _, y = read_wav(tmp_path / "out.wav")
    assert np.abs(y - signal.lfilter(b, a, x, axis=0)).max() <= 1e-12


def test_tf_between_cascades(double_wav, tmp_path):
    src, x = double_wav
    b, a = signal.butter(3, 5000, fs=RATE)
    np.savetxt(tmp_path / "f.tf", np.vstack([b, a]))
    run_tool(src, tmp_path / "out.wav", "lowpass", "-1", 8000, "tf", tmp_path / "f.tf", "butter", "highpass", 2, 100)
    _, y = read_wav(tmp_path / "out.wav")
    a1 = -np.exp(-2 * np.pi * 8000 / RATE)
    ref = signal.lfilter([1 + a1], [1, a1], x, axis=0)
    ref = signal.lfilter(b, a, ref, axis=0)
    ref = signal.sosfilt(signal.butter(2, 100, "highpass", fs=RATE, output="sos"), ref, axis=0)
    assert np.abs(y - ref).max() <= 1e-12


@pytest.mark.parametrize("threads", ["1", "3", None])
def test_many_blocks_and_channels(threads, tmp_path):
    """Five channels over several blocks (the tool reads 2**17 samples at a
    time): every channel carries its own state across the blocks."""
    rng = np.random.default_rng(7)
    x = 0.2 * rng.standard_normal((150001, 5)) * np.arange(1, 6)
    wavfile.write(tmp_path / "in.wav", RATE, x)
    options = ["--threads", threads] if threads else []
    run_tool(*options, tmp_path / "in.wav", tmp_path / "out.wav", "butter", "bandpass", 3, 100, 3000,
             "equalizer", 5000, "1q", 4)
    _, y = read_wav(tmp_path / "out.wav")
    w0 = 2 * np.pi * 5000 / RATE
    A, alpha = 10 ** (4 / 40), np.sin(w0) / 2
    eq = np.array([1 + alpha * A, -2 * np.cos(w0), 1 - alpha * A, 1 + alpha / A, -2 * np.cos(w0), 1 - alpha / A])
    eq /= eq[3]
    sos = np.vstack([signal.butter(3, [100, 3000], "bandpass", fs=RATE, output="sos"), eq])
    assert np.abs(y - signal.sosfilt(sos, x, axis=0)).max() <= 1e-12


# The highest orders the tool takes, at the band edges where the design's
# gain (a product of as many factors as poles) comes closest to over- or
# underflowing: the response still matches scipy's to 1e-9. At order 80 a
# band of 1000 to 1001 Hz already underflows to b0 = 0 in both designs.
HIGH_ORDER_DESIGNS = [
    ("lowpass", (20.0,)), ("lowpass", (23900.0,)), ("highpass", (23900.0,)), ("highpass", (20.0,)),
    ("bandpass", (1000.0, 1001.0)), ("bandpass", (20.0, 23900.0)), ("bandstop", (20.0, 23900.0)),
    ("bandstop", (10000.0, 23000.0)),
]


@pytest.mark.parametrize("btype,freqs", HIGH_ORDER_DESIGNS)
def test_butter_highest_orders_match_scipy(btype, freqs):
    w = np.linspace(0, np.pi, 4000)
    for order in (48, 64):
        out = subprocess.run([PROBE, btype, str(order), "48000", *map(repr, freqs)],
                             capture_output=True, text=True, check=True).stdout
        ours = np.loadtxt(out.splitlines(), ndmin=2)
        assert np.all(np.isfinite(ours)) and ours[0, 0] != 0
        ref = signal.butter(order, freqs if len(freqs) > 1 else freqs[0], btype, fs=48000, output="sos")
        _, h1 = signal.sosfreqz(ours, w)
        _, h2 = signal.sosfreqz(ref, w)
        assert np.abs(h1 - h2).max() <= 1e-9, (btype, freqs, order)
