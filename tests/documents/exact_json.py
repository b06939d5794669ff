"""Exact comparison of the Python values the module returns."""


def same(actual, expected):
    """Equality that also tells 1 from 1.0 and True from 1, recursively, and keeps key order."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, dict):
        return list(actual) == list(expected) and all(same(actual[k], expected[k]) for k in expected)
    if isinstance(expected, list):
        return len(actual) == len(expected) and all(map(same, actual, expected))
    return actual == expected
