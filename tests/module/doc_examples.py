"""Runs the examples of a docs page: its ```python blocks are doctests sharing one namespace, run
top to bottom. Used by test_docs.py, and run on its own (standard library only) by `make test`
under the oldest Python the module supports, where no pytest is installed:

    python3.10 tests/module/doc_examples.py [--module-path DIR] docs/reference.md

prints the failures and exits 1 when an example fails. `--module-path` puts DIR (a folder holding
the `quorvane` package) first on the import path.

A traceback shows an exception's notes (`__notes__`) from Python 3.11 on, and the pages show them
so. On 3.10, whose tracebacks do not show notes, an exception's notes are compared as 3.11 shows
them: under its message, one per line, so the examples check the same notes there."""

import doctest
import re
import sys
import traceback

PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


class _TracebackShowingNotes:
    """`traceback` as doctest uses it, with 3.11's display of notes on earlier interpreters."""

    def __getattr__(self, name):
        return getattr(traceback, name)

    @staticmethod
    def format_exception_only(exc_type, value):
        lines = traceback.format_exception_only(exc_type, value)
        notes = getattr(value, "__notes__", None)
        if isinstance(notes, list) and notes:
            # doctest on 3.10 compares only the last line: the notes go with it.
            lines[-1] += "".join(f"{note}\n" for note in notes)
        return lines


def run_page(text, name):
    """Runs the page's examples; returns (number of failures, report text). A python block
    without examples counts as a failure."""
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    namespace = {}
    report = []
    empty = 0
    shown_traceback = doctest.traceback
    if sys.version_info < (3, 11):
        doctest.traceback = _TracebackShowingNotes()
    try:
        for match in PYTHON_BLOCK.finditer(text):
            line = text.count("\n", 0, match.start(1))
            test = parser.get_doctest(match.group(1), namespace, f"{name}:{line + 1}", name, line)
            if not test.examples:
                empty += 1
                report.append(f"{name}:{line + 1}: a python block without '>>>' examples\n")
                continue
            runner.run(test, out=report.append, clear_globs=False)
            namespace = test.globs  # a DocTest works on a copy: hand its names to the next block
    finally:
        doctest.traceback = shown_traceback
    return runner.failures + empty, "".join(report)


def main(argv):
    args = list(argv)
    if len(args) >= 2 and args[0] == "--module-path":
        sys.path.insert(0, args[1])
        args = args[2:]
    failed = 0
    for path in args:
        with open(path, encoding="utf-8") as page:
            failures, report = run_page(page.read(), path)
        sys.stdout.write(report)
        version = ".".join(map(str, sys.version_info[:2]))
        print(f"{path} on Python {version}: {'failed: ' + str(failures) if failures else 'all examples pass'}")
        failed += failures
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
