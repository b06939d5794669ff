import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def testdata():
    """`testdata(name)` gives the folder `name` of the public conformance suites, which are not
    the project's own files: `shared/testdata/` beside the clone, or the folder QV_TESTDATA_DIR
    names. Without it the test skips, saying how to supply it; with QV_REQUIRE_TESTDATA=1 (set by
    .ci/run) it fails instead, as the C++ tests that read the suites do."""

    def folder(name):
        root = os.environ.get("QV_TESTDATA_DIR") or pathlib.Path(__file__).resolve().parents[2] / "shared" / "testdata"
        path = pathlib.Path(root) / name
        if not path.is_dir():
            why = (f"test data missing: {path} is not there (put the public test suites in "
                   "shared/testdata/ beside the clone, or set QV_TESTDATA_DIR to the folder holding them)")
            if os.environ.get("QV_REQUIRE_TESTDATA", "0") not in ("", "0"):
                pytest.fail(why + "; QV_REQUIRE_TESTDATA is set")
            pytest.skip(why)
        return path

    return folder


@pytest.fixture(scope="session")
def native():
    from quorvane import _native

    return _native


@pytest.fixture
def during_reentrant_collections():
    """Runs `call()` while garbage collections keep starting (threshold 1) and the finalizers of
    collected objects call `nested(left)` again and again (`count` times in all, each leaving
    more garbage for the next collection): the module must stay intact when Python code runs in
    the middle of one of its calls. Gives call()'s result and the list of nested() results."""

    def run(call, nested, count):
        import gc

        results = []

        class Finalized:
            def __init__(self, left):
                self.left = left
                self.cycle = self

            def __del__(self):
                if self.left > 0:
                    results.append(nested(self.left))
                    Finalized(self.left - 1)  # more garbage for the next collection

        threshold = gc.get_threshold()
        try:
            gc.collect()
            gc.set_threshold(1)
            Finalized(count)
            outcome = call()
        finally:
            gc.set_threshold(*threshold)
            gc.collect()
        return outcome, results

    return run
