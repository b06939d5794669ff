"""JSON Schema validation: our C++ validator against jsonschema-rs and jsonschema.

Run with `make bench-schema` (or `.venv/bin/python bench/json_schema_bench.py [--seconds S]`).
It writes the benchmark schema and documents to build/bench-schema/, builds and runs the C++
benchmark (bench/json_schema_bench.cpp, CMake option QV_BUILD_BENCH) on them, then validates the
same documents from Python with the peers (installed into the venv here, never by `make test`)
and prints documents per second and ratios. Our figures come from C++ (the linter that will call
the validator from Python is not built yet), so validation is compared on its own and with the
JSON parse cost added on each side: Boost.JSON for ours, `json.loads` for the peers.
"""
from __future__ import annotations

import argparse
import importlib.util
import json
import os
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


def time_per_run(seconds: float, body) -> float:
    body()
    runs = 0
    start = time.perf_counter()
    while True:
        body()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds and runs >= 3:
            return elapsed / runs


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
    loads_s = time_per_run(args.seconds, lambda: json.loads(text))
    doc = json.loads(text)
    bad = json.loads(invalid_text)

    rs = jsonschema_rs.validator_for(SCHEMA)
    py = jsonschema.Draft202012Validator(SCHEMA)
    assert rs.is_valid(doc) and py.is_valid(doc)
    assert not rs.is_valid(bad) and not py.is_valid(bad)
    rs_failures = sum(1 for _ in rs.iter_errors(bad))
    py_failures = sum(1 for _ in py.iter_errors(bad))
    peers = {
        f"jsonschema-rs {metadata.version('jsonschema-rs')}": {
            "is_valid_s": time_per_run(args.seconds, lambda: rs.is_valid(doc)),
            "validate_s": time_per_run(args.seconds, lambda: list(rs.iter_errors(doc))),
            "invalid_validate_s": time_per_run(args.seconds, lambda: list(rs.iter_errors(bad))),
            "invalid_failures": rs_failures,
        },
        f"jsonschema {metadata.version('jsonschema')}": {
            "is_valid_s": time_per_run(args.seconds, lambda: py.is_valid(doc)),
            "validate_s": time_per_run(args.seconds, lambda: list(py.iter_errors(doc))),
            "invalid_validate_s": time_per_run(args.seconds, lambda: list(py.iter_errors(bad))),
            "invalid_failures": py_failures,
        },
    }

    print(f"\nPython peers (json.loads of the document: {loads_s * 1e3:.3f} ms)")
    for name, p in peers.items():
        print(f"  {name}: is_valid {p['is_valid_s'] * 1e3:.3f} ms ({1 / p['is_valid_s']:.1f} documents/s), "
              f"iter_errors {p['validate_s'] * 1e3:.3f} ms, invalid document {p['invalid_validate_s'] * 1e3:.3f} ms "
              f"({p['invalid_failures']} failures)")

    print(f"\nRatios (ours / peer in documents per second; above 1 means ours is faster), "
          f"{ours['objects']} objects per document")
    for name, p in peers.items():
        print(f"  vs {name}:")
        print(f"    is_valid:                      {p['is_valid_s'] / ours['is_valid_s']:8.2f}x")
        print(f"    all failures, valid document:  {p['validate_s'] / ours['validate_s']:8.2f}x")
        print(f"    all failures, invalid document:{p['invalid_validate_s'] / ours['invalid_validate_s']:8.2f}x")
        print(f"    parse + is_valid:              "
              f"{(loads_s + p['is_valid_s']) / (ours['parse_s'] + ours['is_valid_s']):8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
