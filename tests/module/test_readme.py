"""The README's Python example runs, and what it says each line gives is what the line gives; its
install block has an apt-get line for each Debian release, naming packages that release has."""
import ast
import pathlib
import re
import shutil
import subprocess

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def expected_value(text):
    """The value after '# -> ', without any commentary after a ':'."""
    for candidate in (text, text.split(":")[0]):
        try:
            return ast.literal_eval(candidate.strip())
        except (ValueError, SyntaxError):
            continue
    raise AssertionError(f"README: unreadable expected value {text!r}")


def test_readme_python_example():
    if not README.exists():
        pytest.skip("README.md is not beside the tests")
    (block,) = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)
    lines = []
    for line in block.splitlines():
        code, arrow, expected = line.partition("# -> ")
        if arrow:
            lines.append(f"assert ({code.strip()}) == {expected_value(expected)!r}, {code.strip()!r}")
        else:
            lines.append(line)
    exec(compile("\n".join(lines), str(README), "exec"), {})


def install_lines():
    """Debian release -> the packages its `apt-get install` line of the README's Install block names."""
    if not README.exists():
        pytest.skip("README.md is not beside the tests")
    install = re.split(r"^## ", README.read_text(), flags=re.M)
    (section,) = [s for s in install if s.startswith("Install\n")]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    lines = {}
    for line in block.splitlines():
        found = re.fullmatch(r"apt-get install ([^#]+?)\s+# Debian (\d+)", line)
        if found:
            lines[int(found.group(2))] = found.group(1).split()
    return lines


def test_install_block_has_one_apt_line_per_release():
    lines = install_lines()
    assert sorted(lines) == [12, 13]
    # The releases differ in the Boost.JSON package's name only.
    assert {p for p in lines[12] if "boost" not in p} == {p for p in lines[13] if "boost" not in p}


def test_install_line_of_this_release_names_packages_it_has():
    version = pathlib.Path("/etc/debian_version")
    if shutil.which("apt-cache") is None or not version.exists():
        pytest.skip("not a Debian machine: its packages cannot be looked up here")
    release = version.read_text().strip()
    lines = install_lines()
    major = int(release.split(".")[0]) if release.split(".")[0].isdigit() else None
    if major not in lines:
        pytest.skip(f"the README has no install line for Debian {release}")

    def known(package):
        return subprocess.run(["apt-cache", "show", package], capture_output=True).returncode == 0

    if not known("g++"):
        pytest.skip("apt's package lists are not downloaded here (apt-get update)")
    assert [package for package in lines[major] if not known(package)] == []
