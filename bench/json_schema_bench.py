"""JSON Schema validation: our C++ validator against jsonschema-rs and jsonschema.

Run with `make bench-schema` (or `.venv/bin/python bench/json_schema_bench.py [--seconds S]`).
It writes the benchmark schema and documents to build/bench-schema/, builds and runs the C++
benchmark (bench/json_schema_bench.cpp, CMake option QV_BUILD_BENCH) on them, then validates the
same documents from Python with the peers (installed into the venv here, never by `make test`).

What each side does, plainly:
  - ours (C++): validates a native tree that Boost.JSON parsed from the document's text; its
    "is_valid" figure excludes every Python conversion, so it is not the same work as a peer's
    "is_valid", which walks Python objects.
  - peers: `is_valid(doc)` on the Python dict that `json.loads` made.
The comparison that does the same work on both sides is "text in, validity out": Boost.JSON parse
+ is_valid for ours, `json.loads` + `is_valid` for the peers. "Python dict in, validity out" on our
side needs `lint_document(doc, schema_only=True)`; it is measured when the module has it, and
otherwise the script says so instead of printing a figure.

Every figure is a median over repeated runs with the garbage collector off inside the timed
region; on the Python side the peers and `json.loads` are interleaved run by run.
"""
from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench-schema"
BUILD = ROOT / "build" / "bench"
OBJECTS = 10_000

# Items of a form catalogue: every item shares `base` (through allOf + $ref), is exactly one of
# three kinds (oneOf over $refs) and may carry no property that neither evaluated
# (unevaluatedProperties: false).
SCHEMA = {
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "$id": "https://bench.quorvane.test/catalog",
    "type": "object",
    "required": ["version", "items"],
    "properties": {
        "version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+$"},
        "items": {"type": "array", "items": {"$ref": "#/$defs/item"}},
    },
    "additionalProperties": False,
    "$defs": {
        "base": {
            "type": "object",
            "required": ["id", "kind", "label"],
            "properties": {
                "id": {"type": "string", "pattern": "^[a-z][a-z0-9_]*$"},
                "label": {"type": "string", "minLength": 1, "maxLength": 200},
                "hint": {"type": "string"},
                "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": True},
                "required": {"type": "boolean"},
            },
        },
        "item": {
            "allOf": [{"$ref": "#/$defs/base"}],
            "oneOf": [{"$ref": "#/$defs/text"}, {"$ref": "#/$defs/number"}, {"$ref": "#/$defs/choice"}],
            "unevaluatedProperties": False,
        },
        "text": {
            "required": ["kind"],
            "properties": {
                "kind": {"const": "text"},
                "maxLength": {"type": "integer", "minimum": 1},
                "multiline": {"type": "boolean"},
            },
        },
        "number": {
            "required": ["kind"],
            "properties": {
                "kind": {"const": "number"},
                "min": {"type": "number"},
                "max": {"type": "number"},
                "step": {"type": "number", "exclusiveMinimum": 0},
            },
        },
        "choice": {
            "required": ["kind", "options"],
            "properties": {
                "kind": {"const": "choice"},
                "options": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/option"}},
            },
        },
        "option": {
            "type": "object",
            "required": ["value", "label"],
            "properties": {"value": {"type": ["string", "integer"]}, "label": {"type": "string"}},
            "additionalProperties": False,
        },
    },
}


def make_item(i: int) -> dict:
    base = {"id": f"field_{i}", "label": f"Field number {i}", "tags": ["a", f"t{i % 7}"], "required": i % 2 == 0}
    kind = i % 3
    if kind == 0:
        return {**base, "kind": "text", "maxLength": 100 + i % 50, "multiline": i % 5 == 0}
    if kind == 1:
        return {**base, "kind": "number", "min": 0, "max": 1000 + i, "step": 0.5}
    options = [{"value": f"v{j}", "label": f"Option {j}"} for j in range(3)] + [{"value": 3, "label": "Three"}]
    return {**base, "kind": "choice", "options": options, "hint": "pick one"}


def make_documents() -> tuple[dict, dict]:
    valid = {"version": "1.0", "items": [make_item(i) for i in range(OBJECTS)]}
    invalid = json.loads(json.dumps(valid))
    # One failure in every hundredth item: an unevaluated property, a bad kind, a bad option.
    for i in range(0, OBJECTS, 100):
        item = invalid["items"][i]
        fault = (i // 100) % 3
        if fault == 0:
            item["extra"] = True
        elif fault == 1:
            item["kind"] = "date"
        else:
            item["label"] = ""
    return valid, invalid


def ensure_peers() -> None:
    missing = [pkg for mod, pkg in (("jsonschema_rs", "jsonschema-rs"), ("jsonschema", "jsonschema"))
               if importlib.util.find_spec(mod) is None]
    if missing:
        print(f"installing peers into the venv: {' '.join(missing)}", flush=True)
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", *missing], check=True)


def build_cpp() -> Path:
    env = dict(os.environ, PATH=f"{Path(sys.executable).parent}:{os.environ.get('PATH', '')}")
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DQV_BUILD_BENCH=ON", "-DQV_BUILD_MODULE=OFF", "-DQV_BUILD_TESTS=OFF"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "json_schema_bench", "-j", str(os.cpu_count() or 2)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return BUILD / "bench" / "json_schema_bench"


def interleaved_medians(seconds: float, bodies: dict) -> dict:
    """Median seconds per run of each body; the bodies take turns run by run, for at least
    `seconds` in all (and at least 5 runs each), with the garbage collector off while timed."""
    for body in bodies.values():
        body()
    samples = {name: [] for name in bodies}
    start = time.perf_counter()
    while time.perf_counter() - start < seconds or min(len(s) for s in samples.values()) < 5:
        gc.collect()
        gc.disable()
        try:
            for name, body in bodies.items():
                t = time.perf_counter()
                body()
                samples[name].append(time.perf_counter() - t)
        finally:
            gc.enable()
    return {name: statistics.median(s) for name, s in samples.items()}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="minimum time per measurement")
    args = parser.parse_args()

    OUT.mkdir(parents=True, exist_ok=True)
    valid, invalid = make_documents()
    files = {"schema": OUT / "schema.json", "valid": OUT / "document.json", "invalid": OUT / "invalid.json"}
    files["schema"].write_text(json.dumps(SCHEMA))
    files["valid"].write_text(json.dumps(valid))
    files["invalid"].write_text(json.dumps(invalid))

    ensure_peers()
    import jsonschema  # noqa: E402
    import jsonschema_rs  # noqa: E402

    from quorvane import _native

    exe = build_cpp()
    run = subprocess.run([str(exe), str(files["schema"]), str(files["valid"]), str(files["invalid"]),
                          "--seconds", str(args.seconds)], check=True, capture_output=True, text=True)
    lines = run.stdout.strip().splitlines()
    print("C++ (qv::platform::SchemaValidator)")
    for line in lines[:-1]:
        print("  " + line)
    ours = json.loads(lines[-1])

    text = files["valid"].read_text()
    invalid_text = files["invalid"].read_text()
    doc = json.loads(text)
    bad = json.loads(invalid_text)

    rs = jsonschema_rs.validator_for(SCHEMA)
    py = jsonschema.Draft202012Validator(SCHEMA)
    # Same answers first.
    assert rs.is_valid(doc) and py.is_valid(doc)
    assert not rs.is_valid(bad) and not py.is_valid(bad)
    rs_failures = sum(1 for _ in rs.iter_errors(bad))
    py_failures = sum(1 for _ in py.iter_errors(bad))

    names = {"rs": f"jsonschema-rs {metadata.version('jsonschema-rs')}",
             "py": f"jsonschema {metadata.version('jsonschema')}"}
    t = interleaved_medians(args.seconds * 3, {
        "loads": lambda: json.loads(text),
        "rs_is_valid": lambda: rs.is_valid(doc),
        "rs_loads_is_valid": lambda: rs.is_valid(json.loads(text)),
        "rs_validate": lambda: list(rs.iter_errors(doc)),
        "rs_invalid": lambda: list(rs.iter_errors(bad)),
    })
    t.update(interleaved_medians(args.seconds * 2, {
        "py_is_valid": lambda: py.is_valid(doc),
        "py_loads_is_valid": lambda: py.is_valid(json.loads(text)),
        "py_validate": lambda: list(py.iter_errors(doc)),
        "py_invalid": lambda: list(py.iter_errors(bad)),
    }))

    print(f"\nPython peers (medians; json.loads of the document: {t['loads'] * 1e3:.3f} ms)")
    for key, name in names.items():
        print(f"  {name}: is_valid on the dict {t[key + '_is_valid'] * 1e3:.3f} ms, "
              f"json.loads + is_valid {t[key + '_loads_is_valid'] * 1e3:.3f} ms, "
              f"iter_errors {t[key + '_validate'] * 1e3:.3f} ms, "
              f"invalid document {t[key + '_invalid'] * 1e3:.3f} ms")

    print("\nFailures on the invalid document (one fault in every hundredth item), each as its "
          "validator counts them:")
    print(f"  ours: {ours['invalid_failures']} (records of validate(); an alternative applicator "
          "(anyOf, oneOf, not, contains, if) is one record, not its branches')")
    print(f"  {names['rs']}: {rs_failures} (errors yielded by iter_errors())")
    print(f"  {names['py']}: {py_failures} (errors yielded by iter_errors(); a failed oneOf's "
          "branch errors sit in its .context)")

    print("\nSame work on both sides: JSON text in, validity out (ours: Boost.JSON parse + "
          "is_valid in C++; peers: json.loads + is_valid). Ratio peer time / our time, above 1 "
          "means ours is faster:")
    ours_text = ours["parse_s"] + ours["is_valid_s"]
    for key, name in names.items():
        print(f"  vs {name}: {t[key + '_loads_is_valid'] / ours_text:8.2f}x")

    print("\nPython dict in, validity out:")
    try:
        _native.lint_document(doc, schema_only=True)
    except NotImplementedError:
        print("  not measured: lint_document(..., schema_only=True) is not built in this module yet, "
              "so our validator cannot be reached from a Python dict")
    else:
        ours_dict = interleaved_medians(args.seconds, {
            "ours": lambda: _native.lint_document(doc, schema_only=True),
            "rs": lambda: rs.is_valid(doc)})
        print(f"  ours (lint_document, schema_only=True): {ours_dict['ours'] * 1e3:.3f} ms; "
              f"jsonschema-rs is_valid: {ours_dict['rs'] * 1e3:.3f} ms; "
              f"ratio {ours_dict['rs'] / ours_dict['ours']:.2f}x")

    print("\nValidation alone, NOT the same work (ours validates a native tree, the peers walk "
          "Python objects); shown for reference:")
    for key, name in names.items():
        print(f"  vs {name}: is_valid {t[key + '_is_valid'] / ours['is_valid_s']:8.2f}x, "
              f"all failures on the valid document {t[key + '_validate'] / ours['validate_s']:8.2f}x, "
              f"on the invalid document {t[key + '_invalid'] / ours['invalid_validate_s']:8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
