# SPDX-License-Identifier: BSD-3-Clause
"""OUTPUT: nothing but a complete file ever appears under its name. A full
disk in every writable format, the mode and the symbolic link of a file
that is rewritten, and the temporary file on every signal that ends a run."""
import io
import os
import signal
import stat
import subprocess
import time

import numpy as np
import pytest
from scipy.io import wavfile

from conftest import RATE, TOOL, read_wav, run_tool

CHAIN = ["lowpass", 1000]
# Every format the tool writes (by OUTPUT's extension), for a mono 16-bit
# input that all of them can hold.
FORMATS = ["aiff", "au", "avr", "caf", "flac", "htk", "iff", "mat", "mpc", "mp3", "ogg", "paf", "pvf", "raw",
           "rf64", "sds", "sf", "voc", "w64", "wav"]
PAGE = 4096


@pytest.fixture(scope="module")
def mono(tmp_path_factory):
    """30 s of mono 16-bit noise at 8 kHz."""
    path = tmp_path_factory.mktemp("mono") / "in.wav"
    rng = np.random.default_rng(5)
    wavfile.write(path, 8000, (rng.uniform(-0.3, 0.3, 8000 * 30) * 32767).astype(np.int16))
    return path


@pytest.fixture(scope="module")
def sizes(mono, tmp_path_factory):
    """Each format's output size, written to an ordinary disk."""
    d = tmp_path_factory.mktemp("sizes")
    out = {}
    for ext in FORMATS:
        run_tool("-q", "-D", mono, d / f"out.{ext}", *CHAIN)
        out[ext] = os.path.getsize(d / f"out.{ext}")
    return out


@pytest.fixture(scope="module")
def small_disk(tmp_path_factory):
    """A tmpfs of 4 MiB, mounted for these tests (as root, as the test
    command runs)."""
    d = tmp_path_factory.mktemp("disk")
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(d)], capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs (needs root): {proc.stderr.strip()}")
    yield d
    subprocess.run(["umount", str(d)], check=True)


def fill(disk, free_pages):
    """Fills the disk until free_pages pages are left."""
    st = os.statvfs(disk)
    assert st.f_frsize == PAGE
    spare = st.f_bavail - free_pages
    assert spare >= 0
    if spare:
        fd = os.open(disk / "filler", os.O_CREAT | os.O_WRONLY)
        os.posix_fallocate(fd, 0, spare * PAGE)
        os.close(fd)
    assert os.statvfs(disk).f_bavail == free_pages


@pytest.mark.parametrize("ext", FORMATS)
def test_full_disk_keeps_the_old_output(ext, mono, sizes, small_disk):
    """The free space short of the output by one page (the last flush), two,
    half of it, and all but one page: exit 1, one line, the old OUTPUT as it
    was and no temporary file. With exactly the space needed, the run
    succeeds: the shortfall, not the setup, makes the others fail."""
    pages = -(-sizes[ext] // PAGE)
    for short in sorted({1, 2, pages // 2, pages - 1} - {0}) + [0]:
        for f in small_disk.iterdir():
            f.unlink()
        out = small_disk / f"out.{ext}"
        out.write_bytes(b"precious\n")
        fill(small_disk, pages - short)
        proc = run_tool("-q", "-D", mono, out, *CHAIN, check=False)
        left = sorted(f.name for f in small_disk.iterdir())
        if short == 0:
            assert proc.returncode == 0, proc.stderr
            assert os.path.getsize(out) == sizes[ext]
            continue
        lines = proc.stderr.splitlines()
        assert proc.returncode == 1, (short, proc.stderr)
        assert len(lines) == 1 and "No space left on device" in lines[0], (short, proc.stderr)
        assert out.read_bytes() == b"precious\n", short
        assert left == sorted(["filler", out.name]), (short, left)


@pytest.fixture
def stereo(tmp_path):
    path = tmp_path / "in.wav"
    wavfile.write(path, RATE, np.random.default_rng(2).uniform(-0.5, 0.5, (RATE // 10, 2)).astype(np.float32))
    return path


def test_rewrite_keeps_mode_and_symlink(stereo, tmp_path):
    """A rewritten OUTPUT keeps its mode; through a symbolic link (and a link
    to that link, relative), the target is rewritten and the links stay."""
    for mode in (0o600, 0o640, 0o444):
        out = tmp_path / f"m{mode:o}.wav"
        out.write_bytes(b"old")
        out.chmod(mode)
        run_tool("-q", stereo, out, *CHAIN)
        assert stat.S_IMODE(os.stat(out).st_mode) == mode
        assert read_wav(out)[1].shape == (RATE // 10, 2)
    target_dir = tmp_path / "real"
    target_dir.mkdir()
    target = target_dir / "t.wav"
    target.write_bytes(b"old")
    os.symlink(target, tmp_path / "link.wav")
    os.symlink("link.wav", tmp_path / "link2.wav")
    for link in ("link.wav", "link2.wav"):
        run_tool("-q", stereo, tmp_path / link, *CHAIN)
        assert os.path.islink(tmp_path / link)
        assert read_wav(target)[1].shape == (RATE // 10, 2)
    assert sorted(os.listdir(target_dir)) == ["t.wav"]
    # A link to nothing yet: the file is made where it points.
    os.symlink("real/new.wav", tmp_path / "dangling.wav")
    run_tool("-q", stereo, tmp_path / "dangling.wav", *CHAIN)
    assert os.path.islink(tmp_path / "dangling.wav") and (target_dir / "new.wav").is_file()


def test_new_output_gets_the_usual_mode(stereo, tmp_path):
    old = os.umask(0o027)
    try:
        run_tool("-q", stereo, tmp_path / "new.wav", *CHAIN)
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "new.wav").st_mode) == 0o640


# Every signal whose default action ends the program, some of them with a
# core dump.
SIGNALS = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGABRT", "SIGUSR1", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
           "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGPWR", "SIGSYS", "SIGRTMIN", "SIGRTMAX"]


def start_stalled_run(tmp_path, out_dir, extra_env=None):
    """A run whose input is a pipe that announces far more data than comes,
    so that the run is still going, its temporary file made, when stopped."""
    fifo = tmp_path / "in.wav"
    os.mkfifo(fifo)
    proc = subprocess.Popen([TOOL, fifo, out_dir / "out.wav", *map(str, CHAIN)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    pipe = open(fifo, "wb")
    head = io.BytesIO()
    wavfile.write(head, RATE, np.zeros((RATE, 2), dtype=np.float32))
    data = bytearray(head.getvalue())
    at = data.index(b"data")
    data[at + 4:at + 8] = (0x7FFF0000).to_bytes(4, "little")
    data[4:8] = (0x7FFF0000 + at).to_bytes(4, "little")
    pipe.write(data)
    pipe.flush()
    for _ in range(1000):  # up to 10 s for the tool to start writing
        if list(out_dir.iterdir()) or proc.poll() is not None:
            break
        time.sleep(0.01)
    assert list(out_dir.iterdir()), proc.stderr.read() if proc.poll() is not None else "no output started"
    return proc, pipe


@pytest.mark.parametrize("name", SIGNALS)
def test_signal_leaves_no_output(name, tmp_path):
    sig = getattr(signal, name)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    proc, pipe = start_stalled_run(tmp_path, out_dir)
    try:
        proc.send_signal(sig)
        proc.wait(timeout=60)
    finally:
        pipe.close()
    assert proc.returncode == -sig
    assert list(out_dir.iterdir()) == []
