"""The README's Python example runs, and what it says each line gives is what the line gives."""
import ast
import pathlib
import re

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
