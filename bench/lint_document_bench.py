"""lint_document on generated Definitions: growth from 1,000 to 10,000 items, and schema-only
linting against jsonschema-rs validating the same document with the same Definition schema.

Run with `make bench-lint` (or `.venv/bin/python bench/lint_document_bench.py [--rounds N]
[--schema-rounds N]`). On a shared machine, pin it to one core (`taskset -c N make bench-lint`):
the growth factor reads the cost of the larger document's working set, which a process moved
between cores pays again.
jsonschema-rs is installed into the running interpreter's environment here when missing, never
by `make test`.

1. Growth: lint_document (every pass) on Definitions of 1,000 and 10,000 items with binds,
   shapes, variables and expressions; medians of interleaved rounds and the factor between them
   (goal: at most 11x for ten times the items).
2. Schema only: lint_document(doc, schema_only=True) against jsonschema-rs collecting every
   error of the same document (a Python dict) with the same Definition schema and the shared
   schema it references; conversion from Python is inside both timings. Both sides are checked
   to agree on the document first (valid, and the same failure count on a broken copy). The
   ratio is ours / peer (goal: at most 1.0). A plain document (exact dicts, lists and scalars) is
   read in place; the same call on a dict subclass of it takes the converting road, shown
   alongside as the before-and-after of reading in place (both must give the same result).
"""
from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

from quorvane import _native

ROOT = Path(__file__).resolve().parent.parent
SPECS = ROOT / "specs"


def ensure_peer() -> None:
    if importlib.util.find_spec("jsonschema_rs") is None:
        print("installing jsonschema-rs", file=sys.stderr)
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "jsonschema-rs"])


def make_definition(count: int) -> dict:
    """`count` items in groups of ten (nine fields and a note; every fifth group repeatable), a
    bind per field, a shape and a variable per group: the shape of a large real form."""
    items, binds, shapes, variables = [], [], [], []
    groups = count // 10
    for g in range(groups):
        children = []
        for f in range(9):
            key = f"f{g}_{f}"
            item = {"key": key, "type": "field", "label": f"Field {g}.{f}",
                    "dataType": ["string", "integer", "decimal", "boolean", "date"][f % 5]}
            if f == 8:
                item.update(dataType="choice", optionSet="levels")
            children.append(item)
            path = f"g{g}.{key}"
            bind = {"path": path, "required": "true" if f % 2 else f"$g{g}.f{g}_0 != ''"}
            if f % 3 == 0:
                bind["calculate"] = f"$g{g}.f{g}_{f + 1} * 2 + 1"
            if f % 4 == 1:
                bind["constraint"] = "$ >= 0 and $ < 1000000"
            binds.append(bind)
        group = {"key": f"g{g}", "type": "group", "label": f"Group {g}", "children": children}
        if g % 5 == 0:
            group["repeatable"] = True
            group["minRepeat"] = 1
        items.append(group)
        items.append({"key": f"note{g}", "type": "display", "label": "Note"})
        shapes.append({"id": f"s{g}", "target": f"g{g}.f{g}_1", "message": "too large",
                       "constraint": f"$g{g}.f{g}_1 <= $g{g}.f{g}_3 + 10"})
        variables.append({"name": f"v{g}", "expression": f"$g{g}.f{g}_1 + $g{g}.f{g}_3"})
    return {"$quorvane": "1.0", "url": "https://example.org/forms/bench", "version": "1.0.0",
            "items": items, "binds": binds, "shapes": shapes, "variables": variables,
            "optionSets": {"levels": [{"value": "low"}, {"value": "high"}]}}


def timed(function, *args, **kwargs) -> float:
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter_ns()
        function(*args, **kwargs)
        return time.perf_counter_ns() - start
    finally:
        gc.enable()


def interleaved(rounds: int, cases: dict) -> dict:
    samples = {name: [] for name in cases}
    for _ in range(rounds):
        for name, call in cases.items():
            samples[name].append(timed(call))
    return {name: statistics.median(values) for name, values in samples.items()}


def peer_validator():
    import jsonschema_rs

    definition = json.loads((SPECS / "definition.schema.json").read_text())
    common = json.loads((SPECS / "common.schema.json").read_text())
    registry = jsonschema_rs.Registry([(common["$id"], common)])
    return jsonschema_rs.validator_for(definition, registry=registry)


class DictSub(dict):
    """A dict subclass: lint_document converts such a document before validating it."""


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    # The schema-only calls take a few milliseconds each, so more rounds cost little and steady
    # the medians that the ratio against the peer is read from.
    parser.add_argument("--schema-rounds", type=int, default=31)
    args = parser.parse_args()
    ensure_peer()

    small, large = make_definition(1_000), make_definition(10_000)
    for document in (small, large):
        result = _native.lint_document(document)
        assert result["valid"], result["diagnostics"][:3]

    print("lint_document, every pass (median ms over interleaved rounds)")
    medians = interleaved(args.rounds, {
        "1,000 items": lambda: _native.lint_document(small),
        "10,000 items": lambda: _native.lint_document(large),
    })
    for name, ns in medians.items():
        print(f"  {name:>14}: {ns / 1e6:9.2f} ms")
    growth = medians["10,000 items"] / medians["1,000 items"]
    print(f"  growth 1,000 -> 10,000: {growth:.2f}x (goal <= 11x)")

    validator = peer_validator()
    broken = json.loads(json.dumps(large))
    for item in broken["items"][::7]:
        item["label"] = 5
    ours_valid = _native.lint_document(large, schema_only=True)["diagnostics"]
    ours_broken = _native.lint_document(broken, schema_only=True)["diagnostics"]
    assert ours_valid == [] and list(validator.iter_errors(large)) == []
    peer_broken = list(validator.iter_errors(broken))
    assert len(ours_broken) == len(peer_broken), (len(ours_broken), len(peer_broken))
    converted_large, converted_broken = DictSub(large), DictSub(broken)
    assert _native.lint_document(converted_broken, schema_only=True)["diagnostics"] == ours_broken
    assert _native.lint_document(converted_large, schema_only=True)["diagnostics"] == []

    print(f"schema only, 10,000 items, conversion included (median ms of {args.schema_rounds} rounds)")
    medians = interleaved(args.schema_rounds, {
        "lint_document(schema_only)": lambda: _native.lint_document(large, schema_only=True),
        "jsonschema-rs iter_errors": lambda: list(validator.iter_errors(large)),
        "lint_document(schema_only), broken": lambda: _native.lint_document(broken, schema_only=True),
        "jsonschema-rs iter_errors, broken": lambda: list(validator.iter_errors(broken)),
        "converting road (dict subclass)": lambda: _native.lint_document(converted_large, schema_only=True),
        "converting road (dict subclass), broken":
            lambda: _native.lint_document(converted_broken, schema_only=True),
        # The conversion from Python alone (detect_type converts the document and reads one
        # key), to show how the schema-only time divides.
        "conversion only (detect_type)": lambda: _native.detect_type(large),
    })
    for name, ns in medians.items():
        print(f"  {name:>36}: {ns / 1e6:9.2f} ms")
    ratio = medians["lint_document(schema_only)"] / medians["jsonschema-rs iter_errors"]
    ratio_broken = (medians["lint_document(schema_only), broken"]
                    / medians["jsonschema-rs iter_errors, broken"])
    print(f"  ratio ours/jsonschema-rs: {ratio:.2f} valid, {ratio_broken:.2f} broken (goal <= 1.0)")
    converting = medians["converting road (dict subclass)"] / medians["jsonschema-rs iter_errors"]
    converting_broken = (medians["converting road (dict subclass), broken"]
                         / medians["jsonschema-rs iter_errors, broken"])
    print(f"  converting road / jsonschema-rs: {converting:.2f} valid, {converting_broken:.2f} broken")
    return 0


if __name__ == "__main__":
    sys.exit(main())
