"""evaluate_def in threads with small stacks: shape references, calculations whose values nest
deeper on every walk and generated Definitions end in their documented bounds, never in a crash of
the interpreter. Each run is a child interpreter, so a crash shows as its exit status instead of
killing the test session."""

import json
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import json, sys, threading
from quorvane import _native

kib, args = int(sys.argv[1]), json.loads(sys.argv[2])
out = {}

def chain(value):
    # A value nested thousands of levels deep does not go through json: it is described by the
    # containers on its way down (each the only member of the one above) and where that ends.
    steps = []
    while isinstance(value, (dict, list)) and len(value) == 1:
        key = next(iter(value)) if isinstance(value, dict) else 0
        steps.append(key)
        value = value[key]
    return {"steps": steps, "leaf": value if not isinstance(value, (dict, list)) else repr(value)}

def run():
    try:
        result = _native.evaluate_def(*args)
        result["values"] = {path: chain(value) for path, value in result["values"].items()}
        out["result"] = result
    except Exception as error:
        out["error"] = [type(error).__name__, str(error)]

threading.stack_size(kib * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(json.dumps(out))
"""

STACK_SHORT = "shape references nest deeper than the thread's stack allows"


def evaluate_in_thread(kib, *args):
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(kib), json.dumps(args)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-2000:]}"
    out = json.loads(done.stdout)
    assert "error" not in out, out["error"]
    return out["result"]


def shape_chain(length):
    # s0 refers to s1, ..., the last one to a shape that passes.
    shapes = [{"id": f"s{i}", "target": "#", "and": [f"s{i + 1}"]} for i in range(length)]
    shapes.append({"id": f"s{length}", "target": "#", "constraint": "true"})
    return {"items": [{"key": "a", "dataType": "string"}], "shapes": shapes}



@pytest.mark.parametrize("length, kib", [(80, 64), (80, 128), (255, 128), (255, 256), (255, 2048)])
def test_shape_reference_chains(length, kib):
    result = evaluate_in_thread(kib, shape_chain(length), {}, "submit")
    failed = [v["shapeId"] for v in result["validations"]]
    # Every shape passes with room enough. A shape whose chain is longer than the stack holds
    # gives Error (a result of its own) and one diagnostic, at the shape down its chain where the
    # stack ran short; the shapes nearer the end of the chain still pass.
    assert failed == [f"s{i}" for i in range(len(failed))]
    assert all(v["constraintKind"] == "shape" for v in result["validations"])
    assert [d["message"] for d in result["diagnostics"]] == [STACK_SHORT] * len(failed)
    for shape, diagnostic in zip(failed, result["diagnostics"]):
        assert int(diagnostic["shapeId"][1:]) > int(shape[1:])
    assert len(failed) < length  # one reference deep fits every stack
    if kib == 2048:
        assert failed == [] and result["diagnostics"] == []
    if kib == 64:
        assert failed


LATER_CALL_SCRIPT = r"""
import json, sys, threading
from quorvane import _native

definition, data = json.loads(sys.argv[1]), {"a": "x"}
constraint = definition["shapes"][-1]["constraint"]
thread = threading.Thread(target=lambda: _native.evaluate_def(definition, data, "submit"))
threading.stack_size(64 * 1024)
thread.start()
thread.join()
# The same constraint again, on the main thread's stack.
single = {"items": definition["items"], "shapes": [{"id": "x", "target": "#", "constraint": constraint}]}
print(json.dumps(_native.evaluate_def(single, data, "submit")["validations"]))
"""


def test_a_small_stack_leaves_nothing_behind_for_later_calls():
    # Deep down the chain the constraint's text does not parse for want of stack; a later call
    # with room enough reads the same text as it is.
    definition = shape_chain(60)
    definition["shapes"][-1]["constraint"] = "$a = 'x'"
    done = subprocess.run([sys.executable, "-c", LATER_CALL_SCRIPT, json.dumps(definition)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == []


# A repeat row field calculating its own row: each walk nests the row's last value one row deeper.
CURRENT_ROW = {"items": [{"key": "q", "children": [
    {"key": "g", "repeatable": True, "minRepeat": 3,
     "children": [{"key": "b", "children": [{"key": "c", "calculate": "@current"}]}]}]}]}
# A field calculating its own value wrapped in 30 brackets: 30 levels deeper on every walk.
BRACKETS = {"items": [{"key": "a", "dataType": "string",
                       "calculate": "[" * 30 + "$a" + "]" * 30}]}


@pytest.mark.parametrize("kib", [64, 128, 256, 2048, 16384])
def test_values_that_nest_deeper_on_every_walk(kib):
    # A stored value holds no more levels than the thread's stack affords at 2 KiB a level, nor
    # than the 5,000 documented for values; past that it is stored as null and the calculation
    # starts over from null.
    bound = min(kib // 2, 5000)
    result = evaluate_in_thread(kib, CURRENT_ROW, {})
    for i in range(3):
        row = result["values"][f"q.g[{i}].b.c"]
        # The innermost row is the created row as first read (an empty object), or the null
        # stored when the value outgrew its bound.
        assert row["leaf"] in (None, "{}") and len(row["steps"]) <= bound
        assert row["steps"] == ["b", "c"] * (len(row["steps"]) // 2)
    result = evaluate_in_thread(kib, BRACKETS, {})
    # In the smallest stack the 30 brackets do not even parse (the parser's depth error, earlier
    # than its limit of 32): the calculation then stores nothing.
    assert "a" in result["values"] or kib < 96
    brackets = result["values"].get("a", {"steps": [], "leaf": None})
    assert brackets["leaf"] is None and len(brackets["steps"]) <= bound
    assert len(brackets["steps"]) % 30 == 0 and set(brackets["steps"]) <= {0}
    if kib >= 2048:
        assert brackets["steps"]


RESULT_SCRIPT = r"""
import json, sys, threading
from quorvane import _native

path_depth = int(sys.argv[1])
sys.setrecursionlimit(20_000)
source = 1
for _ in range(4_900):
    source = [source]
mapping = {"$quorvaneMapping": "1.0", "direction": "forward",
           "rules": [{"sourcePath": "x", "targetPath": ".".join(["k"] * path_depth),
                      "transform": "preserve"}]}
out = {}

def run():
    try:
        result = _native.execute_mapping_doc(mapping, {"x": source}, "forward")
        out["ok"] = result["rules_applied"]
    except RecursionError as error:
        out["error"] = str(error)

threading.stack_size(64 * 1024 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(json.dumps(out))
"""


@pytest.mark.parametrize("path_depth, fits", [(50, True), (200, False)])
def test_results_nested_past_the_documented_bound_raise(path_depth, fits):
    # The output nests the source's 4,900 levels under the target path and the result's own two
    # levels: 4,952 fit the 5,000 levels a result may hold, 5,102 do not, whatever the recursion
    # limit says.
    done = subprocess.run([sys.executable, "-c", RESULT_SCRIPT, str(path_depth)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    if fits:
        assert out == {"ok": 1}
    else:
        assert out == {"error": "maximum recursion depth exceeded while converting a JSON value "
                                "to a Python object"}


FUZZ_SCRIPT = r"""
import sys, threading
sys.path.insert(0, sys.argv[1])
from hypothesis import HealthCheck, given, settings
import fuzz_inputs as fi
from quorvane import _native

calls = 0

def call(args):
    global calls
    # The generated trigger, then the two that run the shapes or none of them.
    for trigger in (args[2], "submit", "disabled"):
        try:
            _native.evaluate_def(args[0], args[1], trigger, None, None, args[3])
        except (ValueError, TypeError, RecursionError):
            pass
        calls += 1

@settings(max_examples=int(sys.argv[2]), derandomize=True, database=None, deadline=None,
          suppress_health_check=list(HealthCheck))
@given(fi.eval_definitions, fi.eval_data, fi.eval_triggers, fi.eval_contexts)
def run(definition, data, trigger, context):
    thread = threading.Thread(target=call, args=((definition, data, trigger, context),))
    thread.start()
    thread.join()

threading.stack_size(64 * 1024)
run()
print(calls)
"""


def test_generated_definitions_in_64_kib_threads():
    # A fixed set of generated inputs, each evaluated three times (300 calls), every call in a
    # thread of 64 KiB.
    examples = 100
    module_tests = os.path.join(os.path.dirname(os.path.dirname(__file__)), "module")
    done = subprocess.run([sys.executable, "-c", FUZZ_SCRIPT, module_tests, str(examples)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-2000:]}"
    assert int(done.stdout) == 3 * examples


REFUSED_SCRIPT = r"""
import json, sys, threading
from quorvane import _native

definition, warm = json.loads(sys.argv[1]), sys.argv[2] == "warm"
if warm:
    _native.evaluate_def(definition, {})  # parses every expression on the main thread's stack
out = {}
threading.stack_size(64 * 1024)
thread = threading.Thread(target=lambda: out.update(r=_native.evaluate_def(definition, {})))
thread.start()
thread.join()
print(json.dumps([out["r"]["variables"], [[d["path"], d["expression"], d["message"]]
                                          for d in out["r"]["diagnostics"]]]))
"""
DEEP = "[" * 30 + "1" + "]" * 30


@pytest.mark.parametrize("warm", ["cold", "warm"])
def test_a_variable_the_stack_refuses_is_left_out_with_one_diagnostic(warm):
    # The same call gives the same result whatever earlier calls of the process parsed.
    definition = {"items": [{"key": "a", "dataType": "integer"}],
                  "variables": [{"name": "deep", "expression": DEEP},
                                {"name": "w", "expression": "1 + 1"}]}
    done = subprocess.run([sys.executable, "-c", REFUSED_SCRIPT, json.dumps(definition), warm],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    variables, diagnostics = json.loads(done.stdout)
    assert variables == {"w": 2}
    assert len(diagnostics) == 1
    path, expression, message = diagnostics[0]
    assert (path, expression) == ("", DEEP) and "variable deep" in message
