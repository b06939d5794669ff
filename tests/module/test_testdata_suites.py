"""The tests that read the public conformance suites, which are not the project's own files: a
clone without them still passes, each such test skipping with the reason and how to supply the
suites; QV_REQUIRE_TESTDATA=1 (which .ci/run sets) makes a missing suite a failure instead. The
C++ suites run under CTest as tests of their own; the pytest fixture `testdata` keeps the same
rule."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "py"
SUITES = {
    "qv_platform_tests.JsonSchemaSuite": ("the JSON Schema Test Suite",
                                          "json-schema-test-suite/tests/draft2020-12"),
    "qv_platform_tests.UrlWpt": ("the web-platform-tests URL data", "wpt-url"),
}
HOW = ("(put the public test suites in shared/testdata/ beside the clone, or set QV_TESTDATA_DIR "
       "to the folder holding them)")


def run_data_suites(folder, required):
    """CTest's run of the tests labelled `testdata` with the suites looked for in `folder`."""
    beside = pathlib.Path(sys.executable).with_name("ctest")
    ctest = str(beside) if beside.exists() else shutil.which("ctest")
    if not (BUILD / "CTestTestfile.cmake").exists():
        pytest.skip(f"the C++ tests are not built in {BUILD} (make build)")
    assert ctest, "ctest is not installed (make test installs it with cmake)"
    env = dict(os.environ, QV_TESTDATA_DIR=str(folder), QV_REQUIRE_TESTDATA=required)
    return subprocess.run([ctest, "--test-dir", str(BUILD), "-L", "testdata", "--output-on-failure"],
                          capture_output=True, text=True, env=env)


def test_cpp_suites_skip_without_their_data_and_fail_when_required(tmp_path):
    # One test, the two runs in turn: CTest keeps one log per build folder.
    skipped = run_data_suites(tmp_path, "")
    assert skipped.returncode == 0, skipped.stdout
    log = (BUILD / "Testing" / "Temporary" / "LastTest.log").read_text()
    for suite, (name, folder) in SUITES.items():
        assert re.search(rf"{re.escape(suite)} \.+\*\*\*Skipped", skipped.stdout), skipped.stdout
        # The line `make test` repeats after CTest's summary.
        assert f"test data missing: {name} is not at {tmp_path / folder} {HOW}\n" in log

    failed = run_data_suites(tmp_path, "1")
    assert failed.returncode != 0
    for suite, (name, folder) in SUITES.items():
        assert re.search(rf"{re.escape(suite)} \.+\*\*\*Failed", failed.stdout), failed.stdout
        assert f"test data missing: {name} is not at {tmp_path / folder} {HOW}; QV_REQUIRE_TESTDATA is set" \
            in failed.stdout


@pytest.mark.parametrize("required, outcome", [("", pytest.skip.Exception), ("0", pytest.skip.Exception),
                                               ("1", pytest.fail.Exception)])
def test_fixture_skips_without_the_data_or_fails_when_required(testdata, monkeypatch, tmp_path,
                                                                required, outcome):
    monkeypatch.setenv("QV_TESTDATA_DIR", str(tmp_path))
    monkeypatch.setenv("QV_REQUIRE_TESTDATA", required)
    with pytest.raises(outcome, match=re.escape(f"test data missing: {tmp_path / 'wpt-url'} is not there {HOW}")):
        testdata("wpt-url")
    (tmp_path / "wpt-url").mkdir()
    assert testdata("wpt-url") == tmp_path / "wpt-url"
