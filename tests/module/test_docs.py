"""The user docs stay true: the builtin list is generated from the module's catalog and current."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_builtin_list_is_current():
    script = ROOT / "scripts" / "gen_builtins_doc.py"
    if not script.exists():
        pytest.skip("the tests do not sit in a source checkout")
    done = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
