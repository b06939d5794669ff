"""Quorvane: the native processing core of the form platform.

Everything is provided by the extension module :mod:`quorvane._native`. The package exports the
module's names and, besides them, its exception type `PanicException`, which the module keeps out
of its own `__all__` (two constants and the 23 functions).
"""

from quorvane._native import *  # noqa: F401,F403
from quorvane._native import PanicException
from quorvane._native import __all__ as _native_all

__all__ = [*_native_all, "PanicException"]
