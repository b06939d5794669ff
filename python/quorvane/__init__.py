"""Quorvane: the native processing core of the form platform.

Everything is provided by the extension module :mod:`quorvane._native`.
"""

from quorvane._native import *  # noqa: F401,F403
from quorvane._native import __all__ as _native_all

__all__ = list(_native_all)
