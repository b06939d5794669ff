"""Conversion errors carry their argument note on the oldest Python the module supports (3.10),
which has no `add_note`: the note is in `__notes__`, as 3.11 and later keep it. Runs the module
built here (abi3) under a Python 3.10 found under pyenv or on PATH; skips with one line without
one. (`make test` also runs docs/reference.md's examples there.)"""

import glob
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import quorvane


def python_310():
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    candidates = sorted(glob.glob(os.path.join(root, "versions", "3.10.*", "bin", "python3.10")))
    candidates.append(shutil.which("python3.10"))
    for candidate in filter(None, candidates):
        ran = subprocess.run([candidate, "-c", "import sys; sys.exit(sys.version_info[:2] != (3, 10))"],
                             capture_output=True)
        if ran.returncode == 0:
            return candidate
    return None


CASES = [
    # call, exception type, notes
    ("_native.detect_type({'n': 2**64})", "ValueError", ["while converting argument 'document'"]),
    ("_native.eval_zux('$n', {'n': (1, 2)})", "TypeError", ["while converting argument 'fields'"]),
    ("_native.evaluate_def({}, {}, context=object())", "ValueError",
     ["while converting argument 'context'"]),
    ("_native.evaluate_def({}, {}, extension_functions={1: len})", "TypeError",
     ["while converting argument 'extension_functions'"]),
]

SCRIPT = """
import sys
sys.path.insert(0, sys.argv[1])
from quorvane import _native
try:
    {call}
except Exception as e:
    print(type(e).__name__, repr(getattr(e, "__notes__", None)))
"""


@pytest.mark.parametrize("call, kind, notes", CASES)
def test_a_conversion_error_carries_its_note_on_python_310(tmp_path, call, kind, notes):
    interpreter = python_310()
    if interpreter is None:
        pytest.skip("no Python 3.10 installed (looked under pyenv and on PATH)")
    # Only the package on the path: nothing else of this environment is importable there.
    (tmp_path / "quorvane").symlink_to(pathlib.Path(quorvane.__file__).parent)
    ran = subprocess.run([interpreter, "-s", "-c", SCRIPT.format(call=call), str(tmp_path)],
                         capture_output=True, text=True, check=True)
    assert ran.stdout.strip() == f"{kind} {notes!r}"
