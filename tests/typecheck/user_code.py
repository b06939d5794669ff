"""Code as a user writes it, type-checked by `make test` (mypy): names imported from the package
must resolve through the stub's export list."""
from quorvane import PanicException, detect_type, eval_zux, lint_document

kind: str | None = detect_type({"$quorvane": "1.0", "items": []})
total = eval_zux("$a + 1", {"a": 1})
report: dict[str, object] = lint_document({"$quorvane": "1.0"})

try:
    detect_type([])
except PanicException as panic:
    print(panic)
