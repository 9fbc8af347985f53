# SPDX-License-Identifier: Apache-2.0
# What pyproject.toml cannot say: the version, from its one source (scripts/version.sh), and the
# module vantor._vantor, built by CMake (the VANTOR_PYTHON part of CMakeLists.txt) so that its
# sources are listed once. The module is linked against the machine's shared expat and Nettle
# (-DVANTOR_STATIC=OFF), which then receive their security updates.
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Everything pip builds stays in build/pip, apart from the CMake build folder build/ itself.
BUILD_BASE = "build/pip"


def version():
    return subprocess.run(["bash", str(ROOT / "scripts" / "version.sh")], check=True, capture_output=True,
                          text=True).stdout.strip()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVANTOR_BUILD_TESTS=OFF", "-DVANTOR_STATIC=OFF", "-DVANTOR_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        parallel = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else [str(os.cpu_count() or 1)]
        subprocess.run(["cmake", "--build", str(build), "--target", "_vantor", "--parallel", *parallel], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build / "python" / "vantor" / target.name, target)


os.makedirs(ROOT / BUILD_BASE, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("vantor._vantor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
