# SPDX-License-Identifier: BSD-3-Clause
"""What a bug report quotes: the version and the code path."""
import pathlib
import re

import nuvs

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_version_is_the_projects():
    text = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(\s*nuvs\s+VERSION\s+([0-9.]+)", text).group(1)
    assert nuvs.__version__ == version


def expected_path(flags):
    """The path the processor's flags (as the kernel lists them) call for."""
    if {"avx2", "fma", "bmi1", "bmi2"} <= flags or "avx512f" in flags:
        return "avx2"
    if "avx" in flags:
        return "avx"
    if "sse4_2" in flags:
        return "sse42"
    if flags & {"ssse3", "movbe", "sse4_1"}:
        return "ssse3"
    return "sse2"


def test_cpu_path_names_this_processors_path():
    cpuinfo = pathlib.Path("/proc/cpuinfo").read_text()
    flags = set(re.search(r"^flags\s*:(.*)$", cpuinfo, re.M).group(1).split())
    assert nuvs.cpu_path() == expected_path(flags)
