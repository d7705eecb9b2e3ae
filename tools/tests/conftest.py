# SPDX-License-Identifier: BSD-3-Clause
"""Shared fixtures of the nuvs-filter tests: the tool, generated sound files
and readers that do not depend on the tool."""
import os
import subprocess
import warnings

import numpy as np
import pytest
from scipy.io import wavfile

TOOL = os.environ.get("NUVS_FILTER", "nuvs-filter")
RATE = 44100


def run_tool(*args, check=True):
    """Runs nuvs-filter; returns the completed process (text output)."""
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"nuvs-filter {' '.join(map(str, args))} failed: {proc.stderr}")
    return proc


def read_wav(path):
    """Samples as float64 frames x channels, integers scaled to [-1, 1)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, x = wavfile.read(path)
    if x.dtype.kind == "i":
        x = x / float(2 ** (8 * x.dtype.itemsize - 1))
    return rate, np.asarray(x, dtype=np.float64).reshape(len(x), -1)


def make_signal(frames, rate=RATE, peak=0.25, seed=1):
    """Two different channels: noise and tones across the band, |x| <= peak."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    left = rng.standard_normal(frames) + np.sin(2 * np.pi * 440 * t)
    right = rng.uniform(-1, 1, frames) + np.sin(2 * np.pi * 7000 * t) + 0.5 * np.sin(2 * np.pi * 60 * t)
    x = np.stack([left, right], axis=1)
    return peak * x / np.abs(x).max(axis=0)


@pytest.fixture(scope="session")
def stereo_wav(tmp_path_factory):
    """Half a second of make_signal as a 32-bit float WAV."""
    path = tmp_path_factory.mktemp("input") / "in.wav"
    wavfile.write(path, RATE, make_signal(RATE // 2).astype(np.float32))
    return path
