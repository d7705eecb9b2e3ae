# SPDX-License-Identifier: BSD-3-Clause
"""The command line: what a mistake in the options says (one line, exit 2,
no OUTPUT), one usage line, and the threads counted from the cores the
process may use."""
import io
import os
import subprocess
import time

import numpy as np
import pytest
from scipy.io import wavfile

from conftest import RATE, TOOL, run_tool

# (arguments, what the one line holds); {in} is a stereo WAV, {out} OUTPUT.
MISTAKES = [
    (["--threads", "0", "{in}", "{out}", "lowpass", "1000"], "--threads: a positive number of threads, or 'auto'"),
    (["--threads", "-3", "{in}", "{out}", "lowpass", "1000"], "--threads: a positive number of threads, or 'auto'"),
    (["--threads", "1.5", "{in}", "{out}", "lowpass", "1000"], "--threads: a positive number of threads, or 'auto'"),
    (["--threads=many", "{in}", "{out}", "lowpass", "1000"], "--threads: a positive number of threads, or 'auto'"),
    (["--bogus", "{in}", "{out}", "lowpass", "1000"], "unknown option '--bogus'"),
    (["--bogus", "missing.wav", "{out}", "lowpass", "1000"], "unknown option '--bogus'"),
    (["{in}", "--bogus", "{out}", "lowpass", "1000"], "unknown option '--bogus'"),
    (["-x", "{in}", "{out}", "lowpass", "1000"], "unknown option '-x'"),
    (["{in}", "-v", "0.5", "{out}", "lowpass", "1000"], "-v applies to INPUT only"),
    (["-v", "inf", "{in}", "{out}", "lowpass", "1000"], "-v: a volume factor, a finite number"),
    (["-v", "{in}", "{out}", "lowpass", "1000"], "-v: a volume factor"),
    (["{in}", "-r", "8000", "{out}", "lowpass", "1000"], "does not change the sample rate"),
    (["{in}", "-c", "1", "{out}", "lowpass", "1000"], "keeps INPUT's channels"),
    (["-r", "8000", "{in}", "{out}", "lowpass", "1000"], "give -t raw before it"),
    (["-t", "raw", "-r", "0", "-", "{out}", "lowpass", "1000"], "-r: a sample rate in Hz"),
    (["-t", "raw", "-r", "8k", "-c", "0", "-", "{out}", "lowpass", "1000"], "-c: a positive number of channels"),
    (["-t", "raw", "-r", "8k", "-c", "1", "-b", "12", "-", "{out}", "lowpass", "1000"], "-b: a sample size in bits"),
    (["-t", "raw", "-r", "8k", "-c", "1", "-e", "u", "-", "{out}", "lowpass", "1000"], "'u' is ambiguous"),
    (["-t", "raw", "-r", "8k", "-c", "1", "-e", "pcm", "-", "{out}", "lowpass", "1000"], "unknown encoding 'pcm'"),
    (["-t", "raw", "-r", "8k", "-c", "1", "-e", "float", "-b", "16", "-", "{out}", "lowpass", "1000"],
     "no such encoding"),
    (["-t", "raw", "-", "{out}", "lowpass", "1000"], "a raw INPUT needs -r, -c, -e or -b"),
    (["-t", "wobble", "{in}", "{out}", "lowpass", "1000"], "-t: unknown file type 'wobble'"),
    (["{in}", "-", "lowpass", "1000"], "give -t TYPE before it"),
    (["--encoding", "pcm16", "{in}", "-b", "16", "{out}", "lowpass", "1000"], "give one"),
    (["{in}"], "OUTPUT is required"),
    (["{in}", "{dir}/out.xyz", "lowpass", "1000"], "unknown output format '.xyz'"),
    (["{in}", "{dir}/out", "lowpass", "1000"], "without an extension"),
]


@pytest.fixture(scope="module")
def stereo(tmp_path_factory):
    path = tmp_path_factory.mktemp("cli") / "in.wav"
    wavfile.write(path, RATE, np.zeros((RATE // 10, 2), dtype=np.float32))
    return path


@pytest.mark.parametrize("args,message", MISTAKES, ids=[" ".join(a) for a, _ in MISTAKES])
def test_mistakes_in_options(args, message, stereo, tmp_path):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    files = {"in": stereo, "out": out_dir / "out.wav", "dir": out_dir}
    proc = subprocess.run([TOOL, *[a.format(**files) for a in args]], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, cwd=tmp_path)
    lines = proc.stderr.splitlines()
    assert proc.returncode == 2, proc.stderr
    assert len(lines) == 1 and message in lines[0] and len(lines[0]) < 200, proc.stderr
    assert list(out_dir.iterdir()) == []


def test_one_usage_line():
    out = run_tool("--help").stdout
    usage = [l for l in out.splitlines() if "INPUT" in l and "OUTPUT" in l and "EFFECT" in l]
    assert len(usage) == 1 and usage[0].startswith("Usage: nuvs-filter [OPTIONS]"), out
    assert out.count("Usage") == 1


def test_input_type_checked(stereo, tmp_path):
    """-t names what INPUT must be: a WAV named as FLAC is refused (exit 1)."""
    proc = run_tool("-t", "flac", stereo, tmp_path / "o.wav", "lowpass", 1000, check=False)
    assert proc.returncode == 1 and "is WAV" in proc.stderr and "not flac" in proc.stderr
    run_tool("-q", "-t", "wav", stereo, tmp_path / "o.wav", "lowpass", 1000)


def threads_of_run(tmp_path, cpus, extra=(), channels=2):
    """The threads of a run pinned to cpus, once it waits for its first block
    on a pipe: the filtering team (its reader and writer start with the
    first block)."""
    fifo = tmp_path / f"in{len(list(tmp_path.iterdir()))}.wav"
    os.mkfifo(fifo)
    proc = subprocess.Popen([TOOL, *extra, fifo, tmp_path / "o.wav", "lowpass", "1000"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    with open(fifo, "wb") as pipe:
        head = io.BytesIO()
        wavfile.write(head, RATE, np.zeros((1000, channels), dtype=np.float32))
        data = bytearray(head.getvalue())
        at = data.index(b"data")
        data[at + 4:at + 8] = (0x7FFF0000).to_bytes(4, "little")
        pipe.write(data)
        pipe.flush()
        for _ in range(1000):
            if list(tmp_path.glob(".o.wav.part-*")):
                break
            time.sleep(0.01)
        time.sleep(0.2)
        count = int(open(f"/proc/{proc.pid}/status").read().split("Threads:")[1].split()[0])
        proc.kill()
        proc.wait()
    return count


def test_threads_from_affinity(tmp_path):
    """On one allowed core a stereo run has one thread: the count comes from
    the process's affinity, not from the machine's cores. On two, its two
    channels are filtered on two threads; --threads overrides the count."""
    allowed = sorted(os.sched_getaffinity(0))
    assert threads_of_run(tmp_path, {allowed[0]}) == 1
    assert threads_of_run(tmp_path, {allowed[0]}, ["--threads", "2"]) == 2
    if len(allowed) >= 2:
        assert threads_of_run(tmp_path, set(allowed[:2])) == 2


def test_threads_of_the_lanes(tmp_path):
    """From three channels on, the channels go to threads in groups of four
    in the lanes: one thread for three or four channels, one per group from
    five on, never more than the cores allowed."""
    allowed = sorted(os.sched_getaffinity(0))
    assert threads_of_run(tmp_path, set(allowed), channels=3) == 1
    assert threads_of_run(tmp_path, set(allowed), channels=4) == 1
    assert threads_of_run(tmp_path, set(allowed), ["--threads", "8"], channels=12) == 3
    assert threads_of_run(tmp_path, set(allowed), ["--threads", "2"], channels=64) == 2
    if len(allowed) >= 3:
        assert threads_of_run(tmp_path, set(allowed[:3]), channels=64) == 3
