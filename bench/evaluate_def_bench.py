"""Definition evaluation: `evaluate_def` on generated forms of 100, 1,000 and 10,000 fields.

Each generated Definition has plain fields with data, calculated fields that read the field before
them, relevance and required expressions, binds (object form) adding constraints, variables that
read fields and each other, shapes over single fields, one wildcard shape over a repeat group,
and a repeat group of three fields (one calculated per row) with 100 rows of data.

For every size the script prints:
  - the median time of one `evaluate_def` call;
  - the conversion floor: the same inputs and a result-sized document converted alone, measured
    with `detect_type` (which converts its whole argument and answers a short text), one call each
    for the Definition, the data and the result that `evaluate_def` returned; and the ratio of the
    evaluation to that floor (goal: at most 5);
  - the growth factor from 1,000 to 10,000 fields (goal: at most 11, i.e. linear);
  - the time of one call on a repeat of 10,000 rows whose initial value reads its row's member by
    the group's key path (`=$lines.c * 10`) beside the same form reading it by its bare key
    (`=c * 10`), interleaved (goal: at most 2x, since both read the row the binding entered);
  - the time of one call on a form of 450 nested groups with 1,000-byte keys whose top group is
    not relevant, its answers pruned ("remove") beside kept ("keep") (goal: about the same, since
    pruning walks each item path once);
  - the peak memory of one call on a 10,000-row repeat whose rows hold a `choice` field of 3,000
    options, beside the same form with 3 options (goal: about the same, since the rows share
    their item's options), each measured in a fresh child interpreter as its growth of VmHWM.
The calls of one size are interleaved (evaluation, floor, evaluation, ...) in one process, and
the garbage collector is paused while a call is timed. `--baseline DIR` (a folder holding an
older build's `quorvane/_native*.so`) loads that build beside this one and times its call in the
same rounds, after checking that both return the same result, and prints the ratio of the medians
for each size and for the two 10,000-row forms.

Run: .venv/bin/python bench/evaluate_def_bench.py [--rounds N] [--sizes 100,1000,10000]
     [--baseline DIR]
"""

from __future__ import annotations

import argparse
import gc
import json
import statistics
import subprocess
import sys
import time

from other_build import load_baseline

ROWS = 100


def make_definition(fields: int, rows: int = ROWS) -> tuple[dict, dict]:
    """A Definition with `fields` top-level fields (the repeat group counts as three) and its data."""
    plain = max(fields - 3, 1)
    items: list[dict] = []
    binds: dict[str, dict] = {}
    data: dict = {}
    for i in range(plain):
        key = f"f{i}"
        item: dict = {"key": key, "type": "field", "dataType": "number", "label": f"Field {i}"}
        if i % 10 == 9:
            item["calculate"] = f"$f{i - 1} + 1"
        else:
            data[key] = i % 17
        if i % 7 == 3:
            item["relevant"] = f"$f{i - 3} < 15"
        if i % 11 == 5:
            item["required"] = True
        if i % 5 == 2:
            binds[key] = {"constraint": "$ >= 0", "constraintMessage": "{{$" + key + "}} < 0"}
        items.append(item)
    items.append({
        "key": "rows", "type": "group", "repeatable": True, "minRepeat": 1,
        "children": [
            {"key": "price", "type": "field", "dataType": "number"},
            {"key": "qty", "type": "field", "dataType": "integer"},
            {"key": "total", "type": "field", "dataType": "number", "precision": 2},
        ],
    })
    binds["rows[*].total"] = {"calculate": "$rows[*].price * $rows[*].qty"}
    binds["rows[*].qty"] = {"constraint": "$rows[*].qty < 50"}
    data["rows"] = [{"price": 1.25 + r, "qty": r % 60} for r in range(rows)]

    variables = [{"name": "grand", "expression": "sum($rows[*].total)"}]
    for v in range(max(plain // 100, 1)):
        source = (v * 100) % plain
        variables.append({"name": f"v{v}",
                          "expression": f"$f{source} * 2" if v == 0 else f"@v{v - 1} + $f{source}"})
    shapes = [{"id": f"s{s}", "target": f"f{(s * 50) % plain}",
               "constraint": f"$f{(s * 50) % plain} < 16", "message": "too big: {{$}}"}
              for s in range(max(plain // 50, 1))]
    shapes.append({"id": "rowcheck", "target": "rows[*].qty", "constraint": "$ != 7",
                   "message": "qty is seven"})
    definition = {"$quorvane": "1.0.0", "url": "urn:bench", "version": "1", "items": items,
                  "binds": binds, "variables": variables, "shapes": shapes}
    return definition, data


def timed(call) -> tuple[float, object]:
    gc.disable()
    try:
        start = time.perf_counter_ns()
        result = call()
        elapsed = time.perf_counter_ns() - start
    finally:
        gc.enable()
    return elapsed, result


def measure(native, fields: int, rounds: int, baseline=None) -> tuple[float, float, float | None]:
    definition, data = make_definition(fields)
    result = native.evaluate_def(definition, data)
    # Sanity: the repeat's calculations ran and the form evaluated as a whole.
    assert len([p for p in result["values"] if p.startswith("rows[")]) >= 3 * ROWS, "rows missing"
    assert result["values"]["rows[1].total"] == 2.25, result["values"].get("rows[1].total")
    if baseline is not None:
        assert baseline.evaluate_def(definition, data) == result, "the baseline build disagrees"
    evaluation, floor, base = [], [], []
    for _ in range(rounds):
        ns, result = timed(lambda: native.evaluate_def(definition, data))
        evaluation.append(ns)
        if baseline is not None:
            base.append(timed(lambda: baseline.evaluate_def(definition, data))[0])
        total = 0.0
        for document in (definition, data, result):
            ns, _ = timed(lambda d=document: native.detect_type(d))
            total += ns
        floor.append(total)
    return (statistics.median(evaluation), statistics.median(floor),
            statistics.median(base) if base else None)


# One call in a fresh interpreter: its peak resident memory above what the interpreter, the module
# and the inputs took before the call.
PEAK_CHILD = """
import json, sys
from quorvane import _native
def hwm():
    line = next(l for l in open("/proc/self/status") if l.startswith("VmHWM"))
    return int(line.split()[1]) * 1024
options = int(sys.argv[1])
opts = [{"value": "v%d" % i, "label": "Label number %d" % i} for i in range(options)]
form = {"$quorvane": "1.0", "items": [{"key": "g", "type": "group", "repeatable": True,
    "children": [{"key": "p", "type": "field", "dataType": "choice", "options": opts},
                 {"key": "q", "type": "field", "dataType": "integer"}]}]}
data = {"g": [{"p": "v1", "q": i} for i in range(10000)]}
before = hwm()
result = _native.evaluate_def(form, data)
assert not result["validations"]
print(json.dumps(hwm() - before))
"""


def peak_bytes(options: int) -> int:
    done = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(options)], capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout)


def initial_value_rows_form(text: str, rows: int = 10000) -> tuple[dict, dict]:
    """A repeat whose rows send `c` and compute `d`'s initial value with `text`."""
    form = {"$quorvane": "1.0", "items": [{"key": "lines", "type": "group", "repeatable": True,
        "children": [{"key": "c", "type": "field", "dataType": "integer"},
                     {"key": "d", "type": "field", "dataType": "integer", "initialValue": text}]}]}
    return form, {"lines": [{"c": i} for i in range(rows)]}


def deep_pruned_form(behavior: str, depth: int = 450, key_bytes: int = 1000) -> dict:
    """Groups nested `depth` deep, each with a field, the outermost not relevant."""
    key = "g" * key_bytes
    inner: list = []
    for _ in range(depth - 1):
        inner = [{"key": "f", "type": "field", "dataType": "integer"},
                 {"key": key, "type": "group", "children": inner}]
    return {"$quorvane": "1.0", "nonRelevantBehavior": behavior,
            "items": [{"key": key, "type": "group", "relevant": "false", "children": inner}]}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--baseline", help="folder holding an older build's quorvane/_native*.so")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    from quorvane import _native
    baseline = load_baseline(args.baseline) if args.baseline else None

    medians: dict[int, float] = {}
    print(f"{'fields':>8} {'evaluate_def':>14} {'floor':>12} {'ratio':>7}  (goal ratio <= 5)")
    for fields in sizes:
        evaluation, floor, base = measure(_native, fields, args.rounds, baseline)
        medians[fields] = evaluation
        print(f"{fields:>8} {evaluation / 1e6:>11.2f} ms {floor / 1e6:>9.2f} ms "
              f"{evaluation / floor:>7.2f}" +
              (f"  baseline {base / 1e6:.2f} ms ({evaluation / base:.3f}x)" if base else ""))
    if 1000 in medians and 10000 in medians:
        growth = medians[10000] / medians[1000]
        print(f"growth 1,000 -> 10,000 fields: {growth:.2f}x (goal <= 11)")
    by_path, by_key = (initial_value_rows_form(t) for t in ("=$lines.c * 10", "=c * 10"))
    for form, data in (by_path, by_key):
        assert _native.evaluate_def(form, data)["values"]["lines[7].d"] == 70
    path_times, key_times, base_path, base_key = [], [], [], []
    for _ in range(max(args.rounds // 3, 3)):
        path_times.append(timed(lambda: _native.evaluate_def(*by_path))[0])
        key_times.append(timed(lambda: _native.evaluate_def(*by_key))[0])
        if baseline is not None:
            base_path.append(timed(lambda: baseline.evaluate_def(*by_path))[0])
            base_key.append(timed(lambda: baseline.evaluate_def(*by_key))[0])
    path_time, key_time = statistics.median(path_times), statistics.median(key_times)
    print(f"10,000 rows, initial value $lines.c: {path_time / 1e6:.1f} ms, c: "
          f"{key_time / 1e6:.1f} ms ({path_time / key_time:.2f}x; goal <= 2)")
    if baseline is not None:
        bp, bk = statistics.median(base_path), statistics.median(base_key)
        print(f"  baseline $lines.c: {bp / 1e6:.1f} ms ({path_time / bp:.3f}x), c: "
              f"{bk / 1e6:.1f} ms ({key_time / bk:.3f}x)")
    times = {}
    for behavior in ("keep", "remove"):
        form = deep_pruned_form(behavior)
        times[behavior] = min(timed(lambda f=form: _native.evaluate_def(f, {"x": 1}))[0]
                              for _ in range(3))
    print(f"450 nested groups not relevant: keep {times['keep'] / 1e6:.1f} ms, remove "
          f"{times['remove'] / 1e6:.1f} ms ({times['remove'] / times['keep']:.2f}x; goal about 1)")
    if sys.platform == "linux":
        few, many = peak_bytes(3), peak_bytes(3000)
        print(f"10,000 rows, choice of 3 options:     peak {few / 2**20:>7.1f} MiB")
        print(f"10,000 rows, choice of 3,000 options: peak {many / 2**20:>7.1f} MiB "
              f"({many / max(few, 1):.2f}x; goal about 1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
