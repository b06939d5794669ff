import pathlib

import pytest

SHARED_TESTDATA = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "testdata"


@pytest.fixture(scope="session")
def native():
    from quorvane import _native

    return _native
