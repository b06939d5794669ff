"""The build configuration: configuring from a fresh directory prints no CMake warnings (policy or
otherwise), and warnings are errors only when QV_WARNINGS_AS_ERRORS asks for it, so that
`pip install .` with other flags or a newer compiler still completes."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def cmake_program():
    beside = pathlib.Path(sys.executable).with_name("cmake")
    return str(beside) if beside.exists() else shutil.which("cmake")


def configure(build_dir, *defines):
    """Configures the project with the C++ tests on into `build_dir`; returns the finished process."""
    if not (ROOT / "CMakeLists.txt").exists():
        pytest.skip("the tests do not sit in a source checkout")
    cmake = cmake_program()
    assert cmake, "cmake is not installed (make test installs it into .venv)"
    done = subprocess.run([cmake, "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                           "-DQV_BUILD_TESTS=ON", f"-DPython_EXECUTABLE={sys.executable}", *defines],
                          capture_output=True, text=True, env={"PATH": str(pathlib.Path(sys.executable).parent)
                                                                + ":/usr/bin:/bin"})
    assert done.returncode == 0, done.stderr
    return done


def compile_flags(build_dir):
    """The compiler flags of every C++ compilation in the generated build.ninja, by object file."""
    text = (build_dir / "build.ninja").read_text()
    edges = re.findall(r"^build ([^\n:]+\.o): CXX_COMPILER__[^\n]*\n((?:  [^\n]*\n)*)", text, re.M)
    flags = {}
    for output, body in edges:
        line = re.search(r"^  FLAGS = (.*)$", body, re.M)
        flags[output] = line.group(1).split() if line else []
    return flags


def test_configure_prints_no_warning(tmp_path):
    done = configure(tmp_path / "build")
    output = done.stdout + done.stderr
    assert "Warning" not in output, output


# (extra defines, -Werror expected): off unless asked, as `pip install .` configures it.
WERROR_CASES = [
    ((), False),
    (("-DQV_WARNINGS_AS_ERRORS=OFF",), False),
    (("-DQV_WARNINGS_AS_ERRORS=ON",), True),
]


@pytest.mark.parametrize("defines, werror", WERROR_CASES)
def test_warnings_are_errors_only_when_asked(tmp_path, defines, werror):
    build_dir = tmp_path / "build"
    configure(build_dir, *defines)
    flags = compile_flags(build_dir)
    # Every layer, the module and the C++ tests compile with the project's warnings.
    for part in ("platform/", "zux-core/", "quorvane-core/", "quorvane-eval/", "quorvane-lint/", "quorvane-py/"):
        assert any(output.startswith(part) for output in flags), (part, sorted(flags)[:5])
    for output, words in flags.items():
        assert "-Wall" in words and "-Wextra" in words, (output, words)
        assert ("-Werror" in words) == werror, (output, words)
