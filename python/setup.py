"""Builds zel._zel with CMake against the installed Zel SDK.

The SDK is found as CMake's find_package finds it: set ZEL_PREFIX (or
CMAKE_PREFIX_PATH) to the prefix it was installed into when that is not a
system folder. pybind11 comes from Debian's python3-pybind11.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        args = [
            "cmake", "-S", str(HERE), "-B", str(build),
            f"-DCMAKE_BUILD_TYPE={os.environ.get('ZEL_BUILD_TYPE', 'Release')}",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        prefixes = [p for p in (os.environ.get("ZEL_PREFIX"),
                                os.environ.get("CMAKE_PREFIX_PATH")) if p]
        if prefixes:
            args.append("-DCMAKE_PREFIX_PATH=" + ";".join(prefixes))
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        subprocess.run(args, check=True)
        jobs = os.environ.get("ZEL_JOBS", "3")
        subprocess.run(["cmake", "--build", str(build), "--parallel", jobs], check=True)
        built = next(build.glob("_zel*.so"), None) or next(build.glob("_zel*.pyd"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("zel._zel")], cmdclass={"build_ext": CMakeBuild})
