# SPDX-License-Identifier: BSD-3-Clause
"""Builds the nuvs Python package through CMake: the library's objects and the
compiled core _nuvs, in this build's temporary folder. The version is the
CMake project's.

    python3 -m pip install --no-build-isolation --no-index .

NUVS_JOBS sets the build's parallelism (default: every core).
"""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """project(nuvs VERSION ...) of CMakeLists.txt, read as CMake reads it."""
    spec = importlib.util.spec_from_file_location("project_version", ROOT / "cmake" / "project_version.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.read_version()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DNUVS_BUILD_PYTHON=ON", "-DNUVS_BUILD_TESTS=OFF", "-DNUVS_BUILD_EXAMPLES=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_nuvs",
                               "-j", os.environ.get("NUVS_JOBS", str(os.cpu_count() or 1))])
        built = list((build / "python" / "nuvs").glob("_nuvs*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled core in {build}, found {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("nuvs._nuvs", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
