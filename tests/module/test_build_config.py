"""Configuring the build from a fresh directory prints no CMake warnings (policy or otherwise)."""
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def cmake_program():
    beside = pathlib.Path(sys.executable).with_name("cmake")
    return str(beside) if beside.exists() else shutil.which("cmake")


def test_configure_prints_no_warning(tmp_path):
    if not (ROOT / "CMakeLists.txt").exists():
        pytest.skip("the tests do not sit in a source checkout")
    cmake = cmake_program()
    assert cmake, "cmake is not installed (make test installs it into .venv)"
    done = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path / "build"), "-G", "Ninja",
                           "-DQV_BUILD_TESTS=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                          capture_output=True, text=True, env={"PATH": str(pathlib.Path(sys.executable).parent)
                                                                + ":/usr/bin:/bin"})
    assert done.returncode == 0, done.stderr
    output = done.stdout + done.stderr
    assert "Warning" not in output, output
