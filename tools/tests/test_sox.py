# SPDX-License-Identifier: BSD-3-Clause
"""sox's filter effects: nuvs-filter's float output against sox's on the same
file. sox computes in 32-bit integers and writes floats quantised to 2**-24
of full scale; nuvs-filter rounds double results to float: the two meet
within half a quantum plus half a float step at |x| < 1, 2**-24 in all,
with a margin for sox's integer rounding in each effect. sox clips every
effect's result at full scale, nuvs-filter only the output: the chains stay
below full scale."""
import shutil
import subprocess

import numpy as np
import pytest

from scipy.io import wavfile

from conftest import make_signal, read_wav, run_tool

TOLERANCE = 2.0 ** -24 + 1e-8

CHAINS = [
    "biquad 0.2 0.3 0.1 1 -0.4 0.2",
    "biquad 0.5 0.6 0.2 2 -0.8 0.4",  # a0 != 1: normalised
    "lowpass 1000",
    "lowpass 1000 0.5",
    "lowpass 2k 2o",
    "lowpass 1000 300h",
    "lowpass 1000 0.3k",
    "lowpass -1 1000",
    "lowpass -2 5000 1.2q",
    "highpass 50",
    "highpass -1 300",
    "highpass 8000 0.9",
    "bandpass 1000 200",
    "bandpass 1000 0.3k",
    "bandpass -c 1000 2q",
    "bandpass 2000 1o",
    "bandreject 1000 1o",
    "bandreject 440 30h",
    "allpass 1000 100",
    "allpass 1000 0.5q",
    "allpass 3k 2o",
    "equalizer 3000 1q 6",
    "equalizer 3000 2o -6",
    "equalizer 300 100h 10",
    "equalizer 12k 0.5k -12",
    "bass 3",
    "bass -6 200",
    "bass 5 300 0.8",
    "bass 5 300 1s",
    "bass 5 300 1q",
    "bass 5 300 1o",
    "bass 5 300 50h",
    "treble -2",
    "treble 6 5000 0.3",
    "treble -6 2k 2q",
    "treble 4 8000 1o",
    "band 1000",
    "band 1000 100",
    "band -n 1000 200h",
    "band 3000 1q",
    "band 2000 1o",
    "band 500 0.2k",
    "riaa",
    "deemph",
    "gain -3",
    "gain 6",
    "gain -n",
    "gain -n -3",
    "norm",
    "norm -6",
    "vol 0.5",
    "vol -0.3",
    "vol 2 power",
    "vol -6dB",
    "vol -6 dB",
    "vol 0.25 amp",
    "gain -3 bass 6",
    "lowpass 1000 gain -n -6 bass 3 norm -1",
    "remix 1v0.5 2",
    "remix 2 1",
    "remix 1,2 2v-1",
    "remix -a 1,2 1,2v0.8",
    "remix 1p-6 2i3",
    "lowpass 1000 highpass 50 equalizer 3000 1q 6 bass 3 treble -2",
    "highpass -1 20 bandreject 50 5h allpass 700 2q lowpass -1 10k",
]


@pytest.mark.skipif(shutil.which("sox") is None, reason="sox is not installed")
@pytest.mark.parametrize("chain", CHAINS)
def test_matches_sox(chain, stereo_wav, tmp_path):
    effects = chain.split()
    ours, theirs = tmp_path / "nuvs.wav", tmp_path / "sox.wav"
    run_tool(stereo_wav, ours, *effects)
    subprocess.run(["sox", stereo_wav, "-e", "floating-point", "-b", "32", theirs, *effects],
                   check=True, capture_output=True)
    compare(ours, theirs, chain)
    # The effect changed the signal: a mix-up of channels or a pass-through
    # would show here too.
    _, a = read_wav(ours)
    _, x = read_wav(stereo_wav)
    assert np.abs(a - x).max() > 1e-3


def compare(ours, theirs, chain, rate=44100):
    _, a = read_wav(ours)
    r, b = read_wav(theirs)
    assert r == rate and a.shape == b.shape
    err = np.abs(a - b).max(axis=0)
    assert np.all(err <= TOLERANCE), f"{chain}: worst difference per channel {err}"


def run_both(src, chain, tmp_path):
    ours, theirs = tmp_path / "nuvs.wav", tmp_path / "sox.wav"
    run_tool(src, ours, *chain.split())
    subprocess.run(["sox", src, "-e", "floating-point", "-b", "32", theirs, *chain.split()],
                   check=True, capture_output=True)
    return ours, theirs


# Remixes that keep the channels or change their number; the stereo input's
# channels differ, so a channel taken from the wrong input shows.
REMIXES = ["remix 1 2", "remix 1,2", "remix -", "remix 1-2", "remix 2", "remix -m 1,2 0", "remix -p 1,2",
           "remix 1,2i", "remix 1 2 1,2 0", "lowpass 2000 remix - highpass 100"]


@pytest.mark.skipif(shutil.which("sox") is None, reason="sox is not installed")
@pytest.mark.parametrize("chain", REMIXES)
def test_remix_matches_sox(chain, stereo_wav, tmp_path):
    compare(*run_both(stereo_wav, chain, tmp_path), chain)


@pytest.mark.skipif(shutil.which("sox") is None, reason="sox is not installed")
@pytest.mark.parametrize("chain", ["riaa", "deemph", "band -n 3000", "gain -n -0.5"])
def test_at_48_khz_matches_sox(chain, tmp_path):
    """riaa and deemph have a design for each rate."""
    wavfile.write(tmp_path / "in.wav", 48000, make_signal(24000, rate=48000).astype(np.float32))
    compare(*run_both(tmp_path / "in.wav", chain, tmp_path), chain, rate=48000)
