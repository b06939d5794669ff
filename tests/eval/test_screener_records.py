"""Every record that evaluate_screener_document_py writes for a Screener that lints without error
lints without error itself. The Screeners are the project's own: those of the docs, the README and
the examples (their code run as written), and those the other test suites evaluate, each with the
answers and context it was run with."""

import doctest
import json
import os
import pathlib
import re
import runpy
import subprocess
import sys

import pytest

from quorvane import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)
CALL = "evaluate_screener_document_py"

# Installs, on the module given, a recorder that lints each Screener evaluated and the record
# written for it; a call that raises is not recorded. Shared by this process and the child run
# of the other suites below.
RECORDER = """
def install_recorder(native, found, origin):
    original = native.evaluate_screener_document_py

    def errors(document):
        return [[d["code"], d["path"], d["message"]]
                for d in native.lint_document(document)["diagnostics"] if d["severity"] == "error"]

    def recording(*args, **kwargs):
        record = original(*args, **kwargs)
        screener = args[0] if args else kwargs.get("screener")
        if not isinstance(screener, dict):
            return record  # evaluation reads it as an empty Screener; the linter as no document
        # Evaluation does not read the marker: the test suites often leave it out.
        screener = {"$quorvaneScreener": "1.0", **screener}
        try:
            found.append([origin(), errors(screener), errors(record)])
        except (TypeError, ValueError, RecursionError):
            pass  # a Screener the linter cannot take is no Screener of this check
        return record

    native.evaluate_screener_document_py = recording
    return original
"""
exec(RECORDER)  # defines install_recorder here too


def check(found):
    """The records of the Screeners that lint without error, with their findings."""
    return [(origin, record) for origin, screener, record in found if not screener and record]


@pytest.fixture
def recorded():
    found = []
    origin = {"name": "?"}
    original = install_recorder(_native, found, lambda: origin["name"])  # noqa: F821
    try:
        yield found, origin
    finally:
        _native.evaluate_screener_document_py = original


def pages():
    """The docs pages and the README that evaluate a Screener."""
    candidates = sorted((ROOT / "docs").glob("*.md")) + [ROOT / "README.md"]
    return [p for p in candidates if p.is_file() and CALL in p.read_text(encoding="utf-8")]


def test_records_of_the_docs_readme_and_examples_lint(recorded):
    found, origin = recorded
    for page in pages():
        # Each page's python blocks share one namespace, run top to bottom as its doctests.
        text = page.read_text(encoding="utf-8")
        origin["name"] = page.name
        parser = doctest.DocTestParser()
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
        namespace = {}
        for match in PYTHON_BLOCK.finditer(text):
            test = parser.get_doctest(match.group(1), namespace, page.name, page.name, 0)
            if not test.examples:  # a plain block (the README's): run as written
                exec(compile(match.group(1), page.name, "exec"), namespace)
                continue
            runner.run(test, out=lambda _: None, clear_globs=False)
            namespace = test.globs
    for example in sorted((ROOT / "examples").glob("*.py")):
        if CALL in example.read_text(encoding="utf-8"):
            origin["name"] = example.name
            runpy.run_path(str(example), run_name="__main__")
    names = {name for name, _, _ in found}
    assert {"README.md", "companion-documents.md", "reference.md", "quickstart.py"} <= names
    assert check(found) == []


def test_records_of_the_test_suites_lint(tmp_path):
    # The suites are run in a child process with the recorder installed; their own verdicts do
    # not matter here. The fuzz suites are left out: their Screeners change from run to run.
    suites = sorted(
        str(path) for path in (ROOT / "tests").rglob("test_*.py")
        if path.resolve() != pathlib.Path(__file__).resolve()
        and CALL in path.read_text(encoding="utf-8")
        and path.name not in {"test_fuzz_smoke.py", "test_services_small_stacks.py"})
    out = tmp_path / "found.json"
    script = RECORDER + f"""
import json, os, pytest
from quorvane import _native
found = []
install_recorder(_native, found, lambda: os.environ.get("PYTEST_CURRENT_TEST", "?"))
pytest.main(["-q", "-p", "no:cacheprovider", "-p", "no:randomly", *{suites!r}])
with open({str(out)!r}, "w") as f:
    json.dump(found, f)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=ROOT, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert out.exists(), done.stdout[-3000:] + done.stderr[-3000:]
    found = json.loads(out.read_text())
    valid = [entry for entry in found if not entry[1]]
    assert len(valid) >= 100, (len(found), len(valid))  # the suites evaluate many Screeners
    assert check(found) == []
