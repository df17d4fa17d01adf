"""Builds prnif._native with the project's CMake (the folder above this one) and puts the
extension and the library it links against into the package."""

import glob
import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    """Configures and builds the target prnif_python; copies _native and libprnif.so.N."""

    def build_extension(self, ext):
        # PRNIF_CMAKE_BUILD_DIR: a CMake tree of its own that a second build reuses.
        build = os.environ.get("PRNIF_CMAKE_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        build = os.path.abspath(build)
        jobs = os.environ.get("PRNIF_JOBS", "4")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # PRNIF_CMAKE_BUILD_TYPE, PRNIF_CMAKE_ARGS: CI builds the wheel with its
        # release tree's flags, so that its compiler cache serves the objects.
        build_type = os.environ.get("PRNIF_CMAKE_BUILD_TYPE") or "Release"
        extra = shlex.split(os.environ.get("PRNIF_CMAKE_ARGS", ""))
        subprocess.run(["cmake", "-S", PROJECT, "-B", build, *generator, f"-DCMAKE_BUILD_TYPE={build_type}",
                        "-DPRNIF_BUILD_TESTS=OFF", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}", *extra], check=True)
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "prnif_python"], check=True)
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        built = glob.glob(os.path.join(build, "python", "prnif", "_native*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built extension, found {built}")
        shutil.copy2(built[0], self.get_ext_fullpath(ext.name))
        # The library under its SONAME, found through the extension's $ORIGIN run path.
        for library in glob.glob(os.path.join(build, "src", "libprnif.so.*")):
            if "." not in library.rsplit(".so.", 1)[1]:
                shutil.copy2(os.path.realpath(library), os.path.join(target, os.path.basename(library)))


setup(ext_modules=[Extension("prnif._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
