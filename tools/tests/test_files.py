"""Files: encodings kept and converted, FLAC in and out, the clipping report,
# SPDX-License-Identifier: BSD-3-Clause
bad input, and memory that does not grow with the length of a file."""
import io
import os
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest
from scipy.io import wavfile

from conftest import RATE, TOOL, make_signal, read_wav, run_tool

IDENTITY = ["biquad", 1, 0, 0, 1, 0, 0]
# Outputs of 16 bits or fewer are dithered by default, as sox does; -D turns
# that off where a test compares samples exactly.
HAVE_SOX = shutil.which("sox") is not None


def sox_decode(path, out):
    """A file decoded by sox, independently of libsndfile, to 32-bit integers."""
    subprocess.run(["sox", path, "-e", "signed-integer", "-b", "32", out], check=True, capture_output=True)
    return read_wav(out)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    d = tmp_path_factory.mktemp("inputs")
    x = make_signal(RATE // 4)
    files = {}
    for name, dtype in [("float", np.float32), ("double", np.float64), ("pcm16", np.int16), ("pcm32", np.int32)]:
        data = x.astype(dtype) if dtype in (np.float32, np.float64) else np.round(x * np.iinfo(dtype).max).astype(dtype)
        wavfile.write(d / f"{name}.wav", RATE, data)
        files[name] = d / f"{name}.wav"
    if HAVE_SOX:
        files["pcm24"] = d / "pcm24.wav"
        subprocess.run(["sox", files["pcm32"], "-b", "24", files["pcm24"]], check=True, capture_output=True)
    return files


def bits_and_format(path):
    """(format tag, bits per sample) of a plain WAV file's fmt chunk."""
    data = open(path, "rb").read()
    i = data.index(b"fmt ")
    tag = int.from_bytes(data[i + 8:i + 10], "little")
    bits = int.from_bytes(data[i + 22:i + 24], "little")
    if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
        tag = int.from_bytes(data[i + 32:i + 34], "little")
    return tag, bits


ENCODING_OF = {"float": (3, 32), "double": (3, 64), "pcm16": (1, 16), "pcm24": (1, 24), "pcm32": (1, 32)}


@pytest.mark.parametrize("name", ["float", "double", "pcm16", "pcm24", "pcm32"])
def test_encoding_kept_bit_for_bit(name, inputs, tmp_path):
    if name not in inputs:
        pytest.skip("sox makes the 24-bit input")
    out = tmp_path / "out.wav"
    run_tool("-D", inputs[name], out, *IDENTITY)
    assert bits_and_format(out) == ENCODING_OF[name]
    if name == "pcm24":
        a, b = sox_decode(inputs[name], tmp_path / "a.wav")[1], sox_decode(out, tmp_path / "b.wav")[1]
    else:
        a, b = read_wav(inputs[name])[1], read_wav(out)[1]
    assert np.array_equal(a, b)


@pytest.mark.parametrize("src,dst", [
    ("float", "pcm16"), ("float", "pcm24"), ("double", "pcm32"), ("double", "float"),
    ("pcm16", "float"), ("pcm16", "double"), ("pcm32", "pcm16"), ("pcm16", "pcm32")])
def test_encoding_converted(src, dst, inputs, tmp_path):
    """Rounded to the nearest step of the new encoding (sox reads the 24-bit file)."""
    out = tmp_path / "out.wav"
    run_tool("-D", inputs[src], out, "--encoding", dst, *IDENTITY)
    assert bits_and_format(out) == ENCODING_OF[dst]
    x = read_wav(inputs[src])[1]
    y = sox_decode(out, tmp_path / "y.wav")[1] if dst == "pcm24" else read_wav(out)[1]
    if dst == "float":
        ref = x.astype(np.float32).astype(np.float64)
    elif dst == "double":
        ref = x
    else:
        step = 2.0 ** -(ENCODING_OF[dst][1] - 1)
        ref = np.round(x / step) * step
    assert np.array_equal(y, ref)


@pytest.mark.skipif(not HAVE_SOX, reason="sox decodes FLAC independently")
def test_flac_in_and_out(inputs, tmp_path):
    flac_in = tmp_path / "in.flac"
    subprocess.run(["sox", inputs["pcm16"], flac_in], check=True, capture_output=True)
    # FLAC in, WAV out: the same samples as from the WAV.
    run_tool("-D", flac_in, tmp_path / "from_flac.wav", "lowpass", 3000)
    run_tool("-D", inputs["pcm16"], tmp_path / "from_wav.wav", "lowpass", 3000)
    assert np.array_equal(read_wav(tmp_path / "from_flac.wav")[1], read_wav(tmp_path / "from_wav.wav")[1])
    # FLAC out, its encoding kept, decoded by sox.
    run_tool("-D", flac_in, tmp_path / "out.flac", *IDENTITY)
    assert np.array_equal(sox_decode(tmp_path / "out.flac", tmp_path / "d.wav")[1], read_wav(inputs["pcm16"])[1])
    # A float input gets 24 bits in FLAC, which holds no floats, with a note.
    proc = run_tool(inputs["float"], tmp_path / "f.flac", *IDENTITY)
    assert "writing pcm24" in proc.stderr
    y = sox_decode(tmp_path / "f.flac", tmp_path / "f.wav")[1]
    x = read_wav(inputs["float"])[1]
    assert np.array_equal(y, np.round(x * 2.0 ** 23) / 2.0 ** 23)
    assert run_tool(inputs["float"], tmp_path / "q.flac", "-q", *IDENTITY).stderr == ""
    # --encoding pcm16 into FLAC.
    run_tool("-D", inputs["float"], tmp_path / "g.flac", "--encoding", "pcm16", *IDENTITY)
    y = sox_decode(tmp_path / "g.flac", tmp_path / "g.wav")[1]
    assert np.array_equal(y, np.round(x * 2.0 ** 15) / 2.0 ** 15)


def test_clipping_counted_per_channel(tmp_path):
    """Integer outputs clip at full scale and the count per channel is
    reported; float outputs keep the values beyond it."""
    x = np.zeros((1000, 3))
    x[:, 0] = np.linspace(-0.5, 0.5, 1000)  # gain 3: |y| > 1 where |x| > 1/3
    x[:, 1] = 0.1  # never clips
    x[::100, 2] = -0.4  # ten samples clip
    wavfile.write(tmp_path / "in.wav", RATE, x.astype(np.float32))
    xf = x.astype(np.float32).astype(np.float64)
    expected = (np.abs(3 * xf) > 1 - 2.0 ** -15).sum(axis=0)
    proc = run_tool("-D", tmp_path / "in.wav", tmp_path / "out.wav", "--encoding", "pcm16", "biquad", 3, 0, 0, 1, 0, 0)
    assert proc.returncode == 0
    lines = [l for l in proc.stderr.splitlines() if "clipped" in l]
    assert lines == [f"nuvs-filter WARN: `{tmp_path / 'out.wav'}' channel 1 clipped {expected[0]} samples; decrease volume?",
                     f"nuvs-filter WARN: `{tmp_path / 'out.wav'}' channel 3 clipped {expected[2]} samples; decrease volume?"]
    y = read_wav(tmp_path / "out.wav")[1]
    assert y.max() == 32767 / 32768 and y.min() == -1.0
    assert np.array_equal(y, np.clip(np.round(3 * xf * 32768), -32768, 32767) / 32768)
    proc = run_tool(tmp_path / "in.wav", tmp_path / "f.wav", "biquad", 3, 0, 0, 1, 0, 0)
    assert "clipped" not in proc.stderr
    assert np.array_equal(read_wav(tmp_path / "f.wav")[1], (3 * xf).astype(np.float32))


def test_threads_give_the_same_file(inputs, tmp_path):
    chain = ["lowpass", 1000, "tf", None, "equalizer", 3000, "1q", 6]
    np.savetxt(tmp_path / "f.tf", [[0.3, 0.2], [1.0, -0.1]])
    chain[3] = tmp_path / "f.tf"
    run_tool(inputs["double"], tmp_path / "one.wav", "--threads", 1, *chain)
    run_tool(inputs["double"], tmp_path / "two.wav", "--threads", 2, *chain)
    run_tool(inputs["double"], tmp_path / "many.wav", *chain)
    one = open(tmp_path / "one.wav", "rb").read()
    assert one == open(tmp_path / "two.wav", "rb").read() == open(tmp_path / "many.wav", "rb").read()


def test_version_and_help():
    proc = run_tool("--version")
    assert proc.stdout == f"nuvs-filter {os.environ['NUVS_VERSION']}\n"
    proc = run_tool("--help")
    for effect in ["biquad", "lowpass|highpass", "bandpass", "bandreject", "allpass", "equalizer", "bass|treble",
                   "sos FILE", "tf FILE", "butter lowpass|highpass|bandpass|bandstop"]:
        assert effect in proc.stdout


def write_rows(path, rows):
    np.savetxt(path, np.array(rows, dtype=float))
    return path


# (options, INPUT, effects, what the one line on stderr holds); {name} is a
# file of the fixture below.
BAD = [
    ([], "{missing}", ["lowpass", "1000"], "cannot open"),
    ([], "{notsound}", ["lowpass", "1000"], "cannot open"),
    ([], "{input}", ["wobble", "3"], "unknown effect 'wobble'"),
    ([], "{input}", [], "no effect"),
    ([], "{input}", ["lowpass"], "lowpass: missing frequency"),
    ([], "{input}", ["lowpass", "abc"], "lowpass: malformed frequency 'abc'"),
    ([], "{input}", ["lowpass", "1000", "2x"], "lowpass: malformed width '2x'"),
    ([], "{input}", ["lowpass", "-1", "1000", "0.7"], "takes no width"),
    ([], "{input}", ["equalizer", "1000", "1q"], "equalizer: missing gain"),
    ([], "{input}", ["bandpass", "1000"], "bandpass: missing width"),
    ([], "{input}", ["bandpass", "1000", "-5"], "width must be above 0"),
    ([], "{input}", ["bandreject", "-c", "1000", "100"], "malformed frequency '-c'"),
    ([], "{input}", ["biquad", "1", "2", "3"], "biquad: missing a0"),
    ([], "{input}", ["biquad", "1", "0", "0", "0", "0", "0"], "biquad: a0 must not be 0"),
    ([], "{input}", ["lowpass", "22050"], "Nyquist"),
    ([], "{input}", ["highpass", "30k"], "Nyquist"),
    ([], "{input}", ["bass", "3", "25000"], "Nyquist"),
    ([], "{input}", ["lowpass", "0"], "above 0"),
    ([], "{input}", ["bass", "3", "100", "1.5s"], "slope must be at most 1"),
    ([], "{input}", ["sos", "{nofile}"], "sos: cannot open"),
    ([], "{input}", ["tf", "{nofile}"], "tf: cannot open"),
    ([], "{input}", ["sos"], "sos: missing FILE"),
    ([], "{input}", ["sos", "{sos5}"], "section 1: 5 values, not 6"),
    ([], "{input}", ["sos", "{sosbad}"], "malformed number 'x'"),
    ([], "{input}", ["sos", "{sosa0}"], "section 2: a0 must not be 0"),
    ([], "{input}", ["tf", "{tfone}"], "not 2 (b, then a)"),
    ([], "{input}", ["tf", "{tfa0}"], "a0 must not be 0"),
    ([], "{input}", ["butter", "lowpass", "0", "1000"], "ORDER must be at least 1"),
    ([], "{input}", ["butter", "lowpass", "x", "1000"], "malformed ORDER"),
    ([], "{input}", ["butter", "notch", "2", "1000"], "unknown type 'notch'"),
    ([], "{input}", ["butter", "bandpass", "2", "1000"], "missing FREQ2"),
    ([], "{input}", ["butter", "bandpass", "2", "3000", "1000"], "FREQ must be below FREQ2"),
    ([], "{input}", ["butter", "lowpass", "2", "1000", "2000"], "takes one frequency"),
    ([], "{input}", ["butter", "highpass", "2", "23000"], "Nyquist"),
    (["--encoding", "pcm8"], "{input}", ["lowpass", "1000"], "--encoding"),
    (["--threads", "0"], "{input}", ["lowpass", "1000"], "--threads"),
]


@pytest.mark.parametrize("options,src,effects,message", BAD,
                         ids=[" ".join(o + [i] + e) for o, i, e, _ in BAD])
def test_bad_input_leaves_no_output(options, src, effects, message, inputs, tmp_path):
    (tmp_path / "notsound.wav").write_text("this is not a sound file\n")
    (tmp_path / "bad.sos").write_text("1 2 3 1 x 0\n")
    (tmp_path / "one.tf").write_text("1 0.5\n")
    files = {
        "input": inputs["float"],
        "missing": tmp_path / "missing.wav",
        "notsound": tmp_path / "notsound.wav",
        "nofile": tmp_path / "none.sos",
        "sos5": write_rows(tmp_path / "five.sos", [[1, 2, 3, 4, 5]]),
        "sosbad": tmp_path / "bad.sos",
        "sosa0": write_rows(tmp_path / "a0.sos", [[1, 0, 0, 1, 0, 0], [1, 0, 0, 0, 0.5, 0]]),
        "tfone": tmp_path / "one.tf",
        "tfa0": write_rows(tmp_path / "a0.tf", [[1, 0.5], [0, 0.5]]),
    }
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    proc = run_tool(*options, src.format(**files), out_dir / "out.wav",
                    *[e.format(**files) for e in effects], check=False)
    assert proc.returncode != 0
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and message in lines[0], proc.stderr
    assert list(out_dir.iterdir()) == []


def test_unwritable_output(inputs, tmp_path):
    """Formats that cannot hold the samples, an unknown extension and a
    missing folder fail before anything is written."""
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    for output, options, message in [
        (out_dir / "out.flac", ["--encoding", "double"], "cannot hold double samples"),
        (out_dir / "out.xyz", [], "unknown output format '.xyz'"),
        (out_dir / "out", [], "without an extension"),
        (out_dir / "no" / "out.wav", [], "cannot create"),
    ]:
        proc = run_tool(*options, inputs["float"], output, *IDENTITY, check=False)
        lines = proc.stderr.splitlines()
        assert proc.returncode != 0 and len(lines) == 1 and message in lines[0], proc.stderr
    assert list(out_dir.iterdir()) == []


def test_interrupted_run_leaves_no_output(tmp_path):
    """A run stopped by a signal takes its temporary file with it. The input
    is a pipe that stays open, so the run is still going when stopped."""
    fifo = tmp_path / "in.wav"
    os.mkfifo(fifo)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    proc = subprocess.Popen([TOOL, fifo, out_dir / "out.wav", "lowpass", "1000"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(fifo, "wb") as pipe:
        head = io.BytesIO()
        wavfile.write(head, RATE, np.zeros((RATE, 2), dtype=np.float32))
        data = bytearray(head.getvalue())
        # Announce far more data than will come: the tool waits for it.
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
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=60)
    assert proc.returncode == -signal.SIGINT
    assert list(out_dir.iterdir()) == []


def peak_rss_kib(args):
    """The tool's peak resident memory, from GNU time: a child of this
    process would carry this process's own memory into the figure."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", TOOL, *map(str, args)],
                          capture_output=True, text=True, check=True)
    return int(proc.stderr.split()[-1])


@pytest.mark.skipif(os.environ.get("NUVS_FILTER_SANITIZED") == "1",
                    reason="the sanitizers' own memory hides the tool's")
def test_memory_does_not_grow_with_length(tmp_path):
    """Peak memory of a 1-second and a 3-minute stereo file: the same,
    and well below 32 MiB."""
    chain = ["lowpass", 1000, "highpass", 50, "equalizer", 3000, "1q", 6, "bass", 3, "treble", -2]
    short, long = tmp_path / "short.wav", tmp_path / "long.wav"
    x = make_signal(48000, rate=48000).astype(np.float32)
    wavfile.write(short, 48000, x)
    wavfile.write(long, 48000, np.tile(x, (180, 1)))
    rss_short = peak_rss_kib([short, tmp_path / "s.wav", *chain])
    rss_long = peak_rss_kib([long, tmp_path / "l.wav", *chain])
    assert os.path.getsize(tmp_path / "l.wav") > 60e6
    assert rss_long <= rss_short + 1024, (rss_short, rss_long)
    assert rss_long < 32 * 1024
