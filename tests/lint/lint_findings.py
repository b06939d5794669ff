"""Shared by the lint pass tests: a document's findings as (code, path, message) tuples.

Schema findings (E101) are left out so a test can write a partial document and see only the
pass it is about; `codes` narrows the list further; other keyword arguments go to lint_document.
"""
from quorvane import _native


def findings(document, codes=None, **options):
    diagnostics = _native.lint_document(document, **options)["diagnostics"]
    return [(d["code"], d["path"], d["message"]) for d in diagnostics
            if d["code"] != "E101" and (codes is None or d["code"] in codes)]
