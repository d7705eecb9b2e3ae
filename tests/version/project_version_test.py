# SPDX-License-Identifier: BSD-3-Clause
"""The version parse for packaging code: it agrees with CMake's own reading of
the top-level CMakeLists.txt, and it reads the project line however it is laid
out, never a commented-out one. The changelog's newest release is the same
version. Run by CTest as
    python3 project_version_test.py MODULE_DIR CMAKELISTS CMAKE_VERSION
"""
import pathlib
import re
import runpy
import sys
import tempfile
import types
import unittest

MODULE_DIR, CMAKELISTS, CMAKE_VERSION = sys.argv[1:4]
del sys.argv[1:4]

# Loaded the way a setup script loads it.
project_version = types.SimpleNamespace(**runpy.run_path(str(pathlib.Path(MODULE_DIR) / "project_version.py")))


class ProjectVersionTest(unittest.TestCase):
    def test_agrees_with_cmake(self):
        self.assertEqual(project_version.read_version(CMAKELISTS), CMAKE_VERSION)

    def test_layouts(self):
        cases = [
            ("project(nuvs VERSION 2.3.4 LANGUAGES C CXX)\n", "2.3.4"),
            ("cmake_minimum_required(VERSION 3.22)\nPROJECT( nuvs\n  VERSION 1.10.0\n  LANGUAGES C)\n", "1.10.0"),
            ("# project(nuvs VERSION 9.9.9)\nproject(nuvs VERSION 1.2.3)\n", "1.2.3"),
            ("project(nuvs VERSION 1.2)\n", "1.2"),
            ("project(nuvs_consumer VERSION 7.0.0)\nproject(nuvs VERSION 1.0.1)\n", "1.0.1"),
        ]
        for text, expected in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as tmp:
                path = pathlib.Path(tmp) / "CMakeLists.txt"
                path.write_text(text, encoding="utf-8")
                self.assertEqual(project_version.read_version(path), expected)

    def test_no_project_line(self):
        for text in ["project(nuvs LANGUAGES C)\n", "# project(nuvs VERSION 1.0.0)\n", "project(other VERSION 1.0)\n"]:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as tmp:
                path = pathlib.Path(tmp) / "CMakeLists.txt"
                path.write_text(text, encoding="utf-8")
                with self.assertRaises(ValueError):
                    project_version.read_version(path)


class ChangelogTest(unittest.TestCase):
    """CHANGELOG.md names the project version as its newest release, below the
    section that collects what is not released yet."""

    def test_newest_release_is_the_project_version(self):
        text = (pathlib.Path(CMAKELISTS).parent / "CHANGELOG.md").read_text(encoding="utf-8")
        headings = re.findall(r"^## \[([^\]]+)\]", text, re.MULTILINE)
        self.assertGreaterEqual(len(headings), 2, headings)
        self.assertEqual(headings[0], "Unreleased")
        self.assertEqual(headings[1], CMAKE_VERSION)


if __name__ == "__main__":
    unittest.main()
