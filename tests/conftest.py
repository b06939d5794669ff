import pathlib

import pytest

SHARED_TESTDATA = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "testdata"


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
