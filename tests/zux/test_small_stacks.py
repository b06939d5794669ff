"""Parsing and evaluation in threads with small stacks: deep input ends in the depth error of the
parser or the evaluator, never in a crash of the interpreter. Each run is a child interpreter, so
a crash shows as its exit status instead of killing the test session."""

import json
import subprocess
import sys

import pytest

SCRIPT = r"""
import json, sys, threading
from quorvane import _native as n

kib = int(sys.argv[1])
parens = lambda depth: "(" * depth + "1" + ")" * depth
chain = lambda terms: " + ".join(["1"] * terms)
calls = {
    "parse": [(d, lambda d=d: n.parse_zux(parens(d))) for d in (1, 8, 16, 31, 32, 40)],
    "eval": [(t, lambda t=t: n.eval_zux(chain(t), None)) for t in (2, 64, 127, 128, 129, 400)],
    "eval_parens": [(d, lambda d=d: n.eval_zux(parens(d), None)) for d in (1, 31)],
    "trace": [(t, lambda t=t: n.eval_zux_with_trace(chain(t), None)["value"]) for t in (2, 128)],
    "detailed": [(t, lambda t=t: n.eval_zux_detailed(chain(t))["value"]) for t in (2, 128)],
    "deps": [(d, lambda d=d: n.extract_deps("$a + " + parens(d))["fields"]) for d in (1, 31)],
    "analyze": [(d, lambda d=d: n.analyze_expression(parens(d))["valid"]) for d in (1, 31)],
    "dependencies": [(d, lambda d=d: n.get_dependencies("$a + " + parens(d))) for d in (1, 31)],
}
outcomes = {}

def run():
    for name, cases in calls.items():
        for size, call in cases:
            try:
                result = call()
            except ValueError as error:
                result = "ValueError: " + str(error)
            if isinstance(result, dict) and "__zux_type__" in result:
                result = int(result["value"])
            outcomes.setdefault(name, []).append([size, result])

threading.stack_size(kib * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(json.dumps(outcomes))
"""

NESTING = "parse error: expression nesting exceeds maximum depth of 32"


def run_in_thread(kib):
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(kib)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


# What each call gives with room enough: the main thread's answers.
FULL = {
    "parse": [[1, True], [8, True], [16, True], [31, True], [32, False], [40, False]],
    "eval": [[2, 2], [64, 64], [127, 127], [128, 128], [129, None], [400, None]],
    "eval_parens": [[1, 1], [31, 1]],
    "trace": [[2, 2], [128, 128]],
    "detailed": [[2, 2], [128, 128]],
    "deps": [[1, ["a"]], [31, ["a"]]],
    "analyze": [[1, True], [31, True]],
    "dependencies": [[1, ["a"]], [31, ["a"]]],
}

# What a call may give instead when the stack runs short: its own depth error.
REFUSED = {
    "parse": False,
    "eval": None,
    "eval_parens": "ValueError: " + NESTING,
    "trace": None,
    "detailed": None,
    "deps": "ValueError: " + NESTING,
    "analyze": False,
    "dependencies": [],
}


@pytest.mark.parametrize("kib", [64, 80, 128, 256, 512, 2048])
def test_deep_expressions_in_small_thread_stacks(kib):
    outcomes = run_in_thread(kib)
    assert sorted(outcomes) == sorted(FULL)
    for name, cases in outcomes.items():
        for (size, got), (_, full) in zip(cases, FULL[name]):
            allowed = [full] if kib >= 2048 else [full, REFUSED[name]]
            assert got in allowed, (name, size, got)
    # The shallowest cases fit every stack.
    assert outcomes["parse"][0] == [1, True]
    assert outcomes["eval"][0] == [2, 2]
