# SPDX-License-Identifier: BSD-3-Clause
"""INPUT: a header that announces more than the file holds, standard input
and output (WAV, FLAC, raw) with sox's -t -r -c -e -b, sox's -v, the
metadata carried to OUTPUT, and memory that stays flat through pipes."""
import os
import shutil
import subprocess

import numpy as np
import pytest
from scipy.io import wavfile

from conftest import RATE, TOOL, make_signal, read_wav, run_tool

HAVE_SOX = shutil.which("sox") is not None
needs_sox = pytest.mark.skipif(not HAVE_SOX, reason="sox writes the inputs and reads the outputs")
CHAIN = ["lowpass", 3000]


def tool(*args, stdin=None, check=True):
    """Runs the tool with bytes on standard input (through a pipe); returns
    the completed process, output as bytes."""
    proc = subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"nuvs-filter {args} failed: {proc.stderr.decode()}")
    return proc


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """One second of stereo 16-bit audio in each format whose header gives
    its length: WAV from scipy, the others from sox (RF64, which sox does not
    write, from the tool)."""
    d = tmp_path_factory.mktemp("formats")
    x = np.round(make_signal(RATE) * 32767).astype(np.int16)
    wavfile.write(d / "in.wav", RATE, x)
    out = {"wav": d / "in.wav"}
    if HAVE_SOX:
        for ext in ("aiff", "au", "w64", "flac", "caf"):
            subprocess.run(["sox", d / "in.wav", d / f"in.{ext}"], check=True, capture_output=True)
            out[ext] = d / f"in.{ext}"
    run_tool("-q", "-D", d / "in.wav", d / "in.rf64", "biquad", 1, 0, 0, 1, 0, 0)
    out["rf64"] = d / "in.rf64"
    return out


FORMATS = ["wav", "rf64", "aiff", "au", "w64", "flac"]


def cut(path, dst, fraction=0.6):
    data = open(path, "rb").read()
    open(dst, "wb").write(data[:int(len(data) * fraction)])
    return dst


@pytest.mark.parametrize("ext", FORMATS)
def test_truncated_input_fails(ext, files, tmp_path):
    """A file cut short, as a file and through a pipe: exit 1, one line, no
    OUTPUT. With --ignore-length the samples there are are filtered: as many
    frames as sox reads from the same file (sox warns and goes on)."""
    if ext not in files:
        pytest.skip("sox writes this input")
    short = cut(files[ext], tmp_path / f"short.{ext}")
    out = tmp_path / "out" / "out.wav"
    out.parent.mkdir()
    for args, stdin in [([short], None), (["-"], short.read_bytes())]:
        proc = tool("-q", "-D", *args, out, *CHAIN, stdin=stdin, check=False)
        lines = proc.stderr.decode().splitlines()
        assert proc.returncode == 1 and len(lines) == 1 and "ends early" in lines[0], proc.stderr
        assert not out.exists() and list(out.parent.iterdir()) == []
    tool("-q", "-D", "--ignore-length", short, out, *CHAIN)
    if HAVE_SOX:
        # sox's FLAC reader stops at the frame that is cut; libsndfile's too.
        sox_out = tmp_path / "sox.wav"
        subprocess.run(["sox", short, sox_out], check=True, capture_output=True)
        assert len(read_wav(out)[1]) == len(read_wav(sox_out)[1])


@pytest.mark.parametrize("ext", FORMATS + ["caf"])
def test_whole_file_through_a_pipe(ext, files, tmp_path):
    """A whole file through standard input and as a file: the same output,
    all of its frames (FLAC, RF64 and CAF go through the kept start of the
    pipe, the others through libsndfile's own reading of a pipe)."""
    if ext not in files:
        pytest.skip("sox writes this input")
    tool("-q", "-D", files[ext], tmp_path / "a.wav", *CHAIN)
    tool("-q", "-D", "-", tmp_path / "b.wav", *CHAIN, stdin=files[ext].read_bytes())
    assert (tmp_path / "a.wav").read_bytes() == (tmp_path / "b.wav").read_bytes()
    assert len(read_wav(tmp_path / "a.wav")[1]) == RATE


@needs_sox
def test_pipes_in_and_out_match_files(files, tmp_path):
    """WAV and FLAC in and out through pipes, read by sox and by the tool:
    the samples of the same run between files."""
    tool("-q", "-D", files["wav"], tmp_path / "ref.wav", *CHAIN)
    ref = read_wav(tmp_path / "ref.wav")[1]
    for src in ("wav", "flac"):
        for t in ("wav", "flac"):
            proc = tool("-q", "-D", "-", "-t", t, "-", *CHAIN, stdin=files[src].read_bytes())
            # sox reads the stream from a pipe and writes a file.
            dec = subprocess.run(["sox", "-t", t, "-", "-e", "signed-integer", "-b", "16", tmp_path / "d.wav"],
                                 input=proc.stdout, capture_output=True)
            assert dec.returncode == 0 and b"FAIL" not in dec.stderr and b"WARN" not in dec.stderr, dec.stderr
            assert np.array_equal(read_wav(tmp_path / "d.wav")[1], ref), (src, t)
    # A WAV on standard output that is shorter than the header held back
    # goes out with its final header.
    tiny = tmp_path / "tiny.wav"
    wavfile.write(tiny, RATE, np.zeros((10, 2), dtype=np.int16))
    proc = tool("-q", "-D", tiny, "-t", "wav", "-", *CHAIN)
    open(tmp_path / "t.wav", "wb").write(proc.stdout)
    assert read_wav(tmp_path / "t.wav")[1].shape == (10, 2)
    # Redirected to a file, standard output is a file like any other.
    with open(tmp_path / "r.wav", "wb") as f:
        subprocess.run([TOOL, "-q", "-D", files["wav"], "-t", "wav", "-", *map(str, CHAIN)], stdout=f, check=True)
    assert (tmp_path / "r.wav").read_bytes() == (tmp_path / "ref.wav").read_bytes()


def test_raw_in_and_out(files, tmp_path):
    """-t raw with sox's -r -c -e -b: the same samples as the WAV."""
    x = wavfile.read(files["wav"])[1]
    tool("-q", "-D", files["wav"], tmp_path / "ref.wav", *CHAIN)
    ref = read_wav(tmp_path / "ref.wav")[1]
    for e, b, data in [("signed-integer", 16, x.tobytes()), ("signed", 16, x.tobytes()),
                       ("floating-point", 32, (x / 32768).astype(np.float32).tobytes())]:
        proc = tool("-q", "-D", "-t", "raw", "-r", RATE, "-c", 2, "-e", e, "-b", b, "-", "-t", "raw", "-e", "signed",
                    "-b", 16, "-", *CHAIN, stdin=data)
        y = np.frombuffer(proc.stdout, dtype=np.int16).reshape(-1, 2) / 32768
        assert np.array_equal(y, ref), e
    # A file named .raw is raw too; -r 44.1k is sox's spelling.
    (tmp_path / "in.raw").write_bytes(x.tobytes())
    tool("-q", "-D", "-r", "44.1k", "-c", 2, "-b", 16, tmp_path / "in.raw", tmp_path / "r.wav", *CHAIN)
    assert np.array_equal(read_wav(tmp_path / "r.wav")[1], ref)


@needs_sox
def test_volume_as_sox(files, tmp_path):
    """sox's -v FACTOR before INPUT scales it: against sox with the same
    factor, float output, within the rounding of sox's float output."""
    for v in ("0.5", "-2", "1.25"):
        run_tool("-q", "-D", "-v", v, files["wav"], "-e", "floating-point", tmp_path / "n.wav", *CHAIN)
        subprocess.run(["sox", "-v", v, files["wav"], "-e", "floating-point", "-b", "32", tmp_path / "s.wav",
                        *map(str, CHAIN)], check=True, capture_output=True)
        a, b = read_wav(tmp_path / "n.wav")[1], read_wav(tmp_path / "s.wav")[1]
        assert np.max(np.abs(a - b)) < 2.0 ** -20, v


def write_tagged_wav(path):
    """A WAV with a LIST INFO chunk: title, artist and comment."""
    import io
    import struct
    buf = io.BytesIO()
    wavfile.write(buf, RATE, np.zeros((RATE // 10, 2), dtype=np.int16))
    data = buf.getvalue()

    def sub(tag, text):
        b = text.encode() + b"\0"
        if len(b) % 2:
            b += b"\0"
        return tag + struct.pack("<I", len(b)) + b

    info = b"INFO" + sub(b"INAM", "Night Piece") + sub(b"IART", "The Filters") + sub(b"ICMT", "take 3")
    chunk = b"LIST" + struct.pack("<I", len(info)) + info
    body = data[12:] + chunk
    open(path, "wb").write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)


@needs_sox
def test_metadata_carried(tmp_path):
    """Title, artist and comment from a WAV's INFO list reach a FLAC's
    comments and a WAV's INFO list, as sox reads them."""
    src = tmp_path / "tagged.wav"
    write_tagged_wav(src)
    for ext in ("flac", "wav"):
        out = tmp_path / f"out.{ext}"
        run_tool("-q", "-D", src, out, *CHAIN)
        tags = subprocess.run(["soxi", "-a", out], capture_output=True, text=True, check=True).stdout
        tags = {k.lower(): v for k, _, v in (l.partition("=") for l in tags.splitlines())}
        if ext == "flac":
            assert tags.get("title") == "Night Piece" and tags.get("artist") == "The Filters", tags
            assert tags.get("comment") == "take 3", tags
        else:
            # sox reads only the comment of a WAV's INFO list; the title and
            # artist are read back by the tool from the WAV into a FLAC.
            run_tool("-q", "-D", out, tmp_path / "back.flac", *CHAIN)
            back = subprocess.run(["soxi", "-a", tmp_path / "back.flac"], capture_output=True, text=True).stdout
            assert "title=night piece" in back.lower() and "artist=the filters" in back.lower(), back


@pytest.mark.skipif(os.environ.get("NUVS_FILTER_SANITIZED") == "1",
                    reason="the sanitizers' own memory hides the tool's")
def test_memory_flat_through_pipes(tmp_path):
    """Peak memory of a 1-second and a 3-minute stereo stream through
    standard input and output, WAV and FLAC: the same, and below 32 MiB."""
    x = make_signal(48000, rate=48000)
    short, long = tmp_path / "short.wav", tmp_path / "long.wav"
    wavfile.write(short, 48000, np.round(x * 32767).astype(np.int16))
    wavfile.write(long, 48000, np.tile(np.round(x * 32767).astype(np.int16), (180, 1)))

    def rss(src, t):
        rss_file = tmp_path / "rss"
        cmd = (f"cat '{src}' | /usr/bin/time -f %M -o '{rss_file}' '{TOOL}' -q - -t {t} - {' '.join(map(str, CHAIN))}"
               f" | cat > '{tmp_path}/out.{t}'")
        subprocess.run(["bash", "-o", "pipefail", "-c", cmd], check=True)
        return int(rss_file.read_text().split()[-1])

    for t in ("wav", "flac"):
        src_short, src_long = short, long
        if t == "flac":
            if not HAVE_SOX:
                continue
            src_short, src_long = tmp_path / "short.flac", tmp_path / "long.flac"
            subprocess.run(["sox", short, src_short], check=True)
            subprocess.run(["sox", long, src_long], check=True)
        a, b = rss(src_short, t), rss(src_long, t)
        assert os.path.getsize(tmp_path / f"out.{t}") > (10e6 if t == "flac" else 30e6)
        assert b <= a + 1024 and b < 32 * 1024, (t, a, b)


def test_failure_on_standard_output(files, tmp_path):
    """Through a pipe, what has gone out cannot be taken back: a run that
    fails exits 1, and a WAV or FLAC shorter than the part held back (64 KiB)
    does not go out at all."""
    short = cut(files["wav"], tmp_path / "short.wav", 0.1)  # 17 KiB
    for t in ("wav", "flac"):
        proc = tool("-q", "-D", short, "-t", t, "-", *CHAIN, check=False)
        assert proc.returncode == 1 and b"ends early" in proc.stderr
        assert proc.stdout == b"", t
    proc = tool("-q", "-D", "--ignore-length", short, "-t", "wav", "-", *CHAIN)
    open(tmp_path / "ok.wav", "wb").write(proc.stdout)
    assert len(read_wav(tmp_path / "ok.wav")[1]) == (len(short.read_bytes()) - 44) // 4
