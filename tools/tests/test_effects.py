# SPDX-License-Identifier: BSD-3-Clause
"""The effect chain's refusals, its stability checks, sections whose
numerator starts with zeros, and the check that the result is finite."""
import shutil
import subprocess

import numpy as np
import pytest
from scipy import signal
from scipy.io import wavfile

from conftest import RATE, TOOL, make_signal, read_wav, run_tool

HAVE_SOX = shutil.which("sox") is not None


def refused(tmp_path, src, *args, status=2):
    """Runs the tool into an empty folder; returns its one line of stderr
    after checking the exit status and that nothing was written."""
    out_dir = tmp_path / "out"
    out_dir.mkdir(exist_ok=True)
    proc = run_tool(src, out_dir / "out.wav", *args, check=False)
    lines = proc.stderr.splitlines()
    assert proc.returncode == status, proc.stderr
    assert len(lines) == 1, proc.stderr
    assert list(out_dir.iterdir()) == []
    return lines[0]


# Arguments whose coefficients overflow, vanish or put a pole on the unit
# circle: each is refused naming the argument at fault.
ABSURD = [
    ("bass 20000", "gain '20000'"),
    ("treble -20000", "gain '-20000'"),
    ("equalizer 1000 1q 20000", "gain '20000'"),
    ("bandpass 1000 1e5o", "width '1e5o'"),
    ("lowpass 1000 1e300o", "width '1e300o'"),
    ("lowpass 1000 1e-300q", "width '1e-300q'"),
    ("lowpass 1000 1e-320q", "width '1e-320q' is out of range"),
    ("highpass 1000 1e400", "width '1e400' is out of range"),
    ("lowpass 1e-300", "frequency '1e-300'"),
    ("lowpass 1000 0x1p2000", "width '0x1p2000' is out of range"),
    ("gain 1e6", "gain '1e6' dB is out of range"),
    ("vol 1e400", "gain '1e400' is out of range"),
    ("butter bandpass 1000 1000 2000", "ORDER 1000 is too high: at most 64"),
    ("butter lowpass 65 1000", "ORDER 65 is too high"),
    ("butter lowpass 99999999999999999999 1000", "is too high"),
    ("butter lowpass 64 0.001", "ORDER 64 at these frequencies is out of range"),  # b0 underflows
    ("remix 1p1e5 2", "volume '1e5' is out of range"),
]


@pytest.mark.parametrize("chain,message", ABSURD)
def test_absurd_arguments_refused(chain, message, stereo_wav, tmp_path):
    line = refused(tmp_path, stereo_wav, *chain.split())
    assert chain.split()[0] + ": " in line and message in line, line


# Usage mistakes in the level and channel effects.
MISUSE = [
    ("gain -e 3", "option -e is not supported"),
    ("gain -l 3", "option -l is not supported"),
    ("vol 2 0.05", "the limiter ('0.05') is not supported"),
    ("vol 2 watts", "unknown effect 'watts'"),
    ("vol 3x", "unknown type 'x'"),
    ("remix", "missing output channels"),
    ("remix 3", "there is no input channel 3 (2 channels)"),
    ("remix 2-1", "empty range of channels"),
    ("remix 1 remix 2", "there is no input channel 2 (1 channels)"),
    ("remix 1,x", "malformed channel"),
    ("dither lowpass 1000", "dither: must be the last effect"),
    ("dither -s", "option -s is not supported"),
    ("bass 3 --bogus", "unknown option '--bogus'"),
    ("deemph", "must be 44100 or 48000 Hz"),  # at 44.1 kHz this passes; see below
]


@pytest.mark.parametrize("chain,message", [m for m in MISUSE if m[0] != "deemph"])
def test_misuse_refused(chain, message, stereo_wav, tmp_path):
    line = refused(tmp_path, stereo_wav, *chain.split())
    assert message in line, line


@pytest.mark.parametrize("effect,rates", [("deemph", "44100 or 48000"), ("riaa", "44100, 48000, 88200 or 96000")])
def test_rate_bound_effects_refuse_other_rates(effect, rates, tmp_path):
    wavfile.write(tmp_path / "in.wav", 32000, make_signal(3200, rate=32000).astype(np.float32))
    line = refused(tmp_path, tmp_path / "in.wav", effect)
    assert f"{effect}: the sampling rate must be {rates} Hz, not 32000" in line


@pytest.fixture(scope="module")
def double_wav(tmp_path_factory):
    path = tmp_path_factory.mktemp("input") / "in64.wav"
    x = make_signal(RATE // 4)
    wavfile.write(path, RATE, x)
    return path, x


def test_unstable_tf_refused_naming_the_radius(double_wav, tmp_path):
    """The elliptic band-pass of order 16 in transfer-function form: rounded
    to doubles its denominator has a pole outside the unit circle, at the
    radius mpmath's roots give (numpy's, from a double eigensolver, are off
    by 0.015 at this order)."""
    mpmath = pytest.importorskip("mpmath")
    src, x = double_wav
    b, a = signal.ellip(8, 0.5, 60, [500, 5000], "bandpass", fs=48000)
    mpmath.mp.dps = 50
    radius = float(max(abs(r) for r in mpmath.polyroots([mpmath.mpf(float(v)) for v in a], maxsteps=500,
                                                             extraprec=500)))
    assert radius > 1
    np.savetxt(tmp_path / "ell16.tf", np.vstack([b, a]))
    line = refused(tmp_path, src, "tf", tmp_path / "ell16.tf")
    assert "a pole of radius" in line and "--allow-unstable" in line
    named = float(line.split("a pole of radius ")[1].split(":")[0])
    assert abs(named - radius) < 1e-5, (named, radius)
    # The same filter as sections is stable, and matches scipy.
    sos = signal.ellip(8, 0.5, 60, [500, 5000], "bandpass", fs=48000, output="sos")
    np.savetxt(tmp_path / "ell16.sos", sos)
    run_tool(src, tmp_path / "sos.wav", "sos", tmp_path / "ell16.sos")
    assert np.abs(read_wav(tmp_path / "sos.wav")[1] - signal.sosfilt(sos, x, axis=0)).max() <= 1e-12


# Denominators with a pole on or outside the unit circle, and the radius
# the message names; and stable ones close to the circle, which pass.
POLES = [
    ("biquad", [1, 0, 0, 1, -2, 1], 1.0),  # a double pole at z = 1
    ("biquad", [1, 0, 0, 1, 0, -1], 1.0),  # z = +-1
    ("biquad", [1, 0, 0, 1, -1.8, 1.0201], 1.01),
    ("biquad", [1, 0, 0, 2, -1, -2], 1.2807764),  # a0 != 1: normalised first
    ("sos", [[1, 0, 0, 1, -0.5, 0], [1, 0, 0, 1, 0, 1.21]], 1.1),
    ("tf", [[1], [1, -1]], 1.0),
    ("tf", [[1, 0.5], [1, -2.5, 1]], 2.0),
    ("tf", [[1], [1] + [0] * 999 + [-1.001]], None),  # too high an order for the roots
]


@pytest.mark.parametrize("kind,taps,radius", POLES)
def test_unstable_filters_refused(kind, taps, radius, double_wav, tmp_path):
    src, x = double_wav
    if kind == "biquad":
        args = ["biquad", *taps]
    else:
        path = tmp_path / f"f.{kind}"
        if kind == "sos":
            np.savetxt(path, np.array(taps, dtype=float))
        else:
            path.write_text("\n".join(" ".join(map(repr, map(float, row))) for row in taps) + "\n")
        args = [kind, path]
    line = refused(tmp_path, src, *args)
    if radius is None:
        assert "a pole on or outside the unit circle" in line, line
        return
    named = float(line.split("a pole of radius ")[1].split(":")[0])
    assert abs(named - radius) <= 1e-6 * radius, line


@pytest.mark.parametrize("taps", [[1, 0, 0, 1, 0, -1], [1, 0, 0, 1, -1.8, 1.0201]])
def test_allow_unstable_runs_the_filter(taps, double_wav, tmp_path):
    """Let through, a pole on the circle and one just outside it give a
    result that grows but stays finite over the quarter second: the same as
    scipy's, to rounding relative to its size."""
    src, x = double_wav
    run_tool("--allow-unstable", src, tmp_path / "o.wav", "biquad", *taps)
    y = read_wav(tmp_path / "o.wav")[1]
    ref = signal.lfilter(taps[:3], taps[3:], x, axis=0)
    assert np.abs(ref).max() > 10 * np.abs(x).max()
    assert np.abs(y - ref).max() <= 1e-9 * np.abs(ref).max()


@pytest.mark.parametrize("kind,taps", [
    ("biquad", [1, 0, 0, 1, -1.98, 0.9801 - 1e-6]),  # poles at radius 0.9999995
    ("tf", [[1], [1] + [0] * 999 + [-0.999]]),  # a comb of order 1000: the bound decides
    ("tf", [[1, 2, 1], [1, -1.999, 0.999001]]),  # radius 0.9995 and 0.9995
])
def test_stable_filters_close_to_the_circle_pass(kind, taps, double_wav, tmp_path):
    src, x = double_wav
    if kind == "biquad":
        run_tool(src, tmp_path / "o.wav", "biquad", *taps)
        ref = signal.lfilter(taps[:3], taps[3:], x, axis=0)
    else:
        (tmp_path / "f.tf").write_text("\n".join(" ".join(map(repr, map(float, r))) for r in taps) + "\n")
        run_tool(src, tmp_path / "o.wav", "tf", tmp_path / "f.tf")
        ref = signal.lfilter(taps[0], taps[1], x, axis=0)
    y = read_wav(tmp_path / "o.wav")[1]
    assert np.abs(y - ref).max() <= 1e-9 * max(1.0, np.abs(ref).max())


def test_result_that_overflows_is_an_error(tmp_path):
    """An unstable filter let through overflows to infinity: exit 1, one
    line, no output. With a NaN in the input the same kind of result is
    the input's, and is written."""
    x = make_signal(20000)
    wavfile.write(tmp_path / "in.wav", RATE, x.astype(np.float32))
    line = refused(tmp_path, tmp_path / "in.wav", "--allow-unstable", "biquad", 1, 0, 0, 1, -2.5, 1, status=1)
    assert "not finite" in line
    # The frame named is where the recursion in doubles overflows (scipy's,
    # to a frame either way: the two round differently near the limit).
    with np.errstate(all="ignore"):
        ref = signal.lfilter([1, 0, 0], [1, -2.5, 1], x.astype(np.float32).astype(np.float64), axis=0)
    first = int(np.argmax(~np.isfinite(ref).all(axis=1)))
    named = int(line.split("from frame ")[1].split()[0])
    assert abs(named - first) <= 1, (named, first)
    x[5000, 1] = np.nan
    wavfile.write(tmp_path / "nan.wav", RATE, x.astype(np.float32))
    run_tool(tmp_path / "nan.wav", tmp_path / "o.wav", "lowpass", 1000)
    y = read_wav(tmp_path / "o.wav")[1]
    assert np.all(np.isfinite(y[:5000])) and np.all(np.isnan(y[5000:, 1]))


# Sections whose numerator starts with zeros: the rest of the numerator and
# a delay of one or two samples, carried across blocks and calls.
LEADING_ZEROS = [
    [0, 1, 0, 1, -0.5, 0],
    [0, 0.3, -0.2, 1, -0.4, 0.2],
    [0, 0, 0.7, 1, 0.1, 0.3],
    [0, 0, 0, 1, -0.5, 0],  # no numerator: silence
]


@pytest.mark.parametrize("taps", LEADING_ZEROS)
def test_leading_zero_numerator_matches_scipy(taps, tmp_path):
    """Over several of the tool's blocks (2**16 frames each in stereo), and
    in a cascade with an ordinary section after it."""
    x = 0.3 * np.random.default_rng(3).standard_normal((150001, 2))
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool(tmp_path / "in.wav", tmp_path / "o.wav", "biquad", *taps, "lowpass", 3000)
    y = read_wav(tmp_path / "o.wav")[1]
    w0 = 2 * np.pi * 3000 / RATE
    c, alpha = np.cos(w0), np.sin(w0) / (2 * np.sqrt(0.5))
    lp = np.array([(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha]) / (1 + alpha)
    ref = signal.sosfilt(np.array([taps, lp], dtype=float), x, axis=0)
    assert np.abs(y - ref).max() <= 1e-12


@pytest.mark.skipif(not HAVE_SOX, reason="sox is not installed")
def test_leading_zero_numerator_matches_sox(stereo_wav, tmp_path):
    effects = ["biquad", "0", "1", "0", "1", "-0.5", "0"]
    run_tool(stereo_wav, tmp_path / "ours.wav", *effects)
    subprocess.run(["sox", stereo_wav, "-e", "floating-point", "-b", "32", tmp_path / "sox.wav", *effects],
                   check=True, capture_output=True)
    a, b = read_wav(tmp_path / "ours.wav")[1], read_wav(tmp_path / "sox.wav")[1]
    assert a.shape == b.shape and np.abs(a - b).max() <= 2.0 ** -24 + 1e-8


@pytest.mark.parametrize("chain", [["gain", "-n"], ["lowpass", "1000", "norm", "-3"]])
def test_normalising_a_pipe_is_refused(chain, stereo_wav, tmp_path):
    """The peak needs a pass before the one that writes: a pipe on stdin or
    a named pipe cannot give it, and is refused before any output."""
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    with open(stereo_wav, "rb") as f:
        proc = subprocess.run([TOOL, "-", out_dir / "o.wav", *chain], stdin=f, capture_output=True, text=True)
    assert proc.returncode == 2 and len(proc.stderr.splitlines()) == 1, proc.stderr
    assert "normalising needs the peak first" in proc.stderr
    assert list(out_dir.iterdir()) == []


def test_normalising_silence_leaves_it_silent(tmp_path):
    wavfile.write(tmp_path / "in.wav", RATE, np.zeros((1000, 2), dtype=np.float32))
    run_tool(tmp_path / "in.wav", tmp_path / "o.wav", "gain", "-n", "-3")
    assert np.array_equal(read_wav(tmp_path / "o.wav")[1], np.zeros((1000, 2)))


def test_normalising_reaches_the_level_over_blocks(tmp_path):
    """The peak of several blocks, where the one peak sits in the last
    block, after a filter; and twice in one chain."""
    x = 0.1 * np.random.default_rng(5).standard_normal((200000, 3))
    x[199990, 2] = 0.9
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool(tmp_path / "in.wav", tmp_path / "o.wav", "highpass", 100, "gain", "-n", "-6", "vol", 3, "norm", "-1")
    y = read_wav(tmp_path / "o.wav")[1]
    assert abs(np.abs(y).max() - 10 ** (-1 / 20)) <= 1e-15


@pytest.mark.parametrize("threads", ["1", "4"])
def test_remix_to_more_channels_over_blocks(threads, tmp_path):
    """Five channels to seven and back to two, over several blocks, with a
    filter before and after each remix: every row of the wider block holds
    its own channel."""
    rng = np.random.default_rng(9)
    x = 0.1 * rng.standard_normal((150001, 5)) * np.arange(1, 6)
    wavfile.write(tmp_path / "in.wav", RATE, x)
    run_tool("--threads", threads, tmp_path / "in.wav", tmp_path / "o.wav", "lowpass", "-1", 5000,
             "remix", "5", "4", "3", "2", "1", "1,2", "0", "biquad", 0.5, 0, 0, 1, 0, 0,
             "remix", "-m", "1,6", "7v2,3i")
    y = read_wav(tmp_path / "o.wav")[1]
    a1 = -np.exp(-2 * np.pi * 5000 / RATE)
    f = signal.lfilter([1 + a1], [1, a1], x, axis=0)
    wide = 0.5 * np.column_stack([f[:, 4], f[:, 3], f[:, 2], f[:, 1], f[:, 0], (f[:, 0] + f[:, 1]) / 2,
                                  np.zeros(len(f))])
    ref = np.column_stack([wide[:, 0] + wide[:, 5], 2 * wide[:, 6] - wide[:, 2]])
    assert y.shape == ref.shape
    assert np.abs(y - ref).max() <= 1e-12


def test_high_order_tf_decided_by_the_bound(double_wav, tmp_path):
    """Above order 4000 only the bound on the poles decides: a comb whose
    feedback sums below 1 runs (and matches scipy); a denominator the bound
    cannot place inside the circle is refused as unchecked."""
    src, x = double_wav
    a = np.zeros(5001)
    a[0], a[5000] = 1.0, -0.5
    np.savetxt(tmp_path / "comb.tf", np.vstack([np.eye(1, 5001)[0], a]))
    run_tool(src, tmp_path / "o.wav", "tf", tmp_path / "comb.tf")
    y = read_wav(tmp_path / "o.wav")[1]
    assert np.abs(y - signal.lfilter([1.0], a, x, axis=0)).max() <= 1e-12
    a[1], a[2] = -1.8, 0.81
    np.savetxt(tmp_path / "high.tf", np.vstack([np.eye(1, 5001)[0], a]))
    line = refused(tmp_path, src, "tf", tmp_path / "high.tf")
    assert "is not checked above order 4000" in line and "--allow-unstable" in line
