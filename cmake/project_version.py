# SPDX-License-Identifier: BSD-3-Clause
"""The version of nuvs, read from project(nuvs VERSION ...) in the top-level
CMakeLists.txt, for packaging code that runs without CMake (a setup script
under pip). CMake itself reads the same line; a CTest test checks that this
parse agrees with it.

    python3 cmake/project_version.py [path/to/CMakeLists.txt]   # prints 1.2.3

From a setup script (python/setup.py, say):

    import pathlib, runpy
    root = pathlib.Path(__file__).resolve().parent.parent
    version = runpy.run_path(str(root / "cmake" / "project_version.py"))["read_version"]()
"""
import pathlib
import re
import sys

_ROOT_CMAKELISTS = pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt"
# project(nuvs VERSION 1.2.3 ...), in any case, across lines, after comments.
_PROJECT = re.compile(r"^\s*project\s*\(\s*nuvs\s+VERSION\s+(\d+(?:\.\d+){0,3})[\s)]",
                      re.IGNORECASE | re.MULTILINE)


def read_version(cmakelists=_ROOT_CMAKELISTS):
    """Returns the version string of project(nuvs VERSION ...) in `cmakelists`;
    raises ValueError when the file has no such line."""
    text = pathlib.Path(cmakelists).read_text(encoding="utf-8")
    text = re.sub(r"#.*", "", text)
    match = _PROJECT.search(text)
    if not match:
        raise ValueError(f"{cmakelists}: no project(nuvs VERSION x.y.z) line")
    return match.group(1)


if __name__ == "__main__":
    try:
        print(read_version(*sys.argv[1:2]))
    except (OSError, ValueError) as error:
        print(f"project_version: {error}", file=sys.stderr)
        sys.exit(1)
