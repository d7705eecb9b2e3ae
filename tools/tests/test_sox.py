# SPDX-License-Identifier: BSD-3-Clause
"""sox's filter effects: nuvs-filter's float output against sox's on the same
file. sox computes in 32-bit integers and writes floats quantised to 2**-24
of full scale; nuvs-filter rounds double results to float: the two meet
within half a quantum plus half a float step at |x| < 1, 2**-24 in all,
with a margin for sox's integer rounding in each effect."""
import shutil
import subprocess

import numpy as np
import pytest

from conftest import read_wav, run_tool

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
    rate, a = read_wav(ours)
    _, b = read_wav(theirs)
    assert rate == 44100 and a.shape == b.shape
    err = np.abs(a - b).max(axis=0)
    assert np.all(err <= TOLERANCE), f"{chain}: worst difference per channel {err}"
    # The effect changed the signal: a mix-up of channels or a pass-through
    # would show here too.
    _, x = read_wav(stereo_wav)
    assert np.abs(a - x).max() > 1e-3
