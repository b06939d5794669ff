"""Quickstart: call the native core from Python."""

from quorvane import _native

print("quorvane._native", _native.CRATE_VERSION, "API", _native.PY_API_VERSION)
for name in _native.__all__[2:]:
    print(" ", name)
