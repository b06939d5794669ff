"""Ctrl-C during a long call: the call stops within a fraction of a second and raises what the
signal handler raised, instead of running to its end and then dropping its result. A signal whose
handler raises nothing changes nothing about the call, and a handler may call the module again.

Each run is a child interpreter: the alarm of `signal.setitimer` stands for Ctrl-C (a real signal,
delivered while the call holds the interpreter lock), and a call that ignored it would only delay
the child, not the test session."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

SCRIPT = r"""
import functools, json, signal, sys
from quorvane import _native

case = sys.argv[1]

if case == "evaluate_def":
    # Ten calculations, each a predicate over 4,000 elements nested in another, with next to no
    # memory: the call's shared steps run out after a second or more (about 1.0 s on a fast
    # machine), so the alarm comes well before.
    a = list(range(4000))
    items = [{"key": "a"}] + [{"key": f"c{i}", "calculate": f"countWhere($a, countWhere($a, $ > {i}) > 1)"}
                              for i in range(10)]
    function, argument = functools.partial(_native.evaluate_def, {"items": items}), {"a": a}
elif case == "eval_zux":
    # Case mappings of a 20 KB text, each counted by its bytes, until the step budget ends the
    # call after about a second (a single expression's steps bound it): the alarm comes sooner.
    function = functools.partial(_native.eval_zux,
                                 "countWhere($a, countWhere($a, length(upper($s)) > 0) > 0)")
    argument = {"a": list(range(300)), "s": "ab" * 10000}
elif case == "lint_document":
    # A thousand distinct expressions of 100 KB each to parse.
    body = " + ".join(["$a"] * 20000)
    function = _native.lint_document
    argument = {"$quorvane": "1.0.0", "url": "https://example.org/f", "version": "1.0.0",
                "items": [{"key": "a", "type": "field", "dataType": "number"}],
                "binds": [{"path": "a", "calculate": f"{body} + {i}"} for i in range(1000)]}

class Stop(Exception):
    pass

# The handler notes the frame it ran in: a call that polls runs it inside itself, in the frame of
# `run` (`map` and the call are no Python frames); a call that ran to its end first would have it
# run when `map` resumes the generator for its second input.
seen = []

def handler(signum, frame):
    seen.append(frame.f_code.co_name)
    if sys.argv[2] == "KeyboardInterrupt":
        raise KeyboardInterrupt
    raise Stop

def inputs():
    yield argument
    yield argument

def run():
    return list(map(function, inputs()))

signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 1.0 if case == "lint_document" else 0.2)
try:
    run()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(json.dumps({"outcome": outcome, "seen": seen}))
"""


@pytest.mark.parametrize("raised", ["KeyboardInterrupt", "Stop"])
@pytest.mark.parametrize("case", ["evaluate_def", "eval_zux", "lint_document"])
def test_a_long_call_ends_with_what_the_handler_raised(case, raised):
    # Each call runs for a second or more when left alone; the alarm comes well before its end,
    # and the call raises what the handler raised from inside itself.
    done = subprocess.run([sys.executable, "-c", SCRIPT, case, raised], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert (out["outcome"], out["seen"]) == (raised, ["run"])


QUIET_SCRIPT = r"""
import json, signal, sys
from quorvane import _native

form = {"items": [{"key": "a"}] + [
    {"key": f"c{i}", "calculate": f"countWhere($a, countWhere($a, $ > {i}) > 1)"}
    for i in range(4)]}
data = {"a": list(range(800))}
handled = []
signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
result = _native.evaluate_def(form, data)
signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps({"handled": len(handled), "values": result["values"]}))
"""


def test_a_handler_that_raises_nothing_changes_nothing():
    done = subprocess.run([sys.executable, "-c", QUIET_SCRIPT], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert out["handled"] > 0
    # Every element counts: for each, more than one element of 0..799 exceeds i (at most 3).
    # (800 elements: four nested predicates over them take about 54,000,000 of the call's
    # 100,000,000 steps.)
    assert out["values"] == {"a": list(range(800)), **{f"c{i}": 800 for i in range(4)}}


REENTRANT_SCRIPT = r"""
import json, signal, sys
from quorvane import _native

long_form = {"items": [{"key": "a"}] + [
    {"key": f"c{i}", "calculate": f"countWhere($a, countWhere($a, $ > {i}) > 1)"}
    for i in range(10)]}
small = {"items": [{"key": "g", "repeatable": True, "children": [
    {"key": "q", "dataType": "integer"}, {"key": "t", "calculate": "$g.q * 2"}]}],
    "shapes": [{"id": "s", "target": "g[*].q", "constraint": "$ < 5"}]}
rows = {"g": [{"q": 1}, {"q": 7}]}
nested = []

def handler(signum, frame):
    # The module called again from inside the interrupted call, then the interrupt.
    nested.append(_native.evaluate_def(small, rows, "submit"))
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    _native.evaluate_def(long_form, {"a": list(range(4000))})
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
after = _native.evaluate_def(small, rows, "submit")
summary = lambda r: [r["values"], [(v["path"], v["shapeId"]) for v in r["validations"]]]
print(json.dumps({"outcome": outcome, "nested": [summary(r) for r in nested],
                  "after": summary(after)}))
"""


def test_a_handler_may_call_the_module_again():
    rows = [{"q": 1}, {"q": 7}]
    done = subprocess.run([sys.executable, "-c", REENTRANT_SCRIPT], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    # The rows as given, each row's doubled quantity, and the one row whose quantity is 5 or more.
    expected = [{"g": rows, "g[0].q": 1, "g[0].t": 2, "g[1].q": 7, "g[1].t": 14},
                [["g[1].q", "s"]]]
    assert out["outcome"] == "KeyboardInterrupt"
    assert out["nested"] == [expected]
    assert out["after"] == expected


# The expression services over inputs of tens of megabytes: each runs for seconds when left
# alone. The child times the call once without a signal, then again with the alarm at a tenth of
# that: an interrupted call ends long before the whole call would have, with KeyboardInterrupt
# (a call that polled for nothing would run to its end and only then raise it).
TEXT_SERVICES_SCRIPT = r"""
import json, signal, sys, time
from quorvane import _native

case = sys.argv[1]
references = " + ".join(["$a.b"] * 2_000_000)
terms = " + ".join(["a"] * 3_000_000)
selves = "+".join(["$"] * 20_000_000) if case == "prepare_expression (writing)" else ""
calls = {
    "prepare_expression": lambda: _native.prepare_expression(
        {"expression": "sum(a.x)", "fieldPaths": [f"g{i}[0].f" for i in range(2_000_000)]}),
    # Writing 60 MB: a name at each of twenty million "$".
    "prepare_expression (writing)": lambda: _native.prepare_expression(
        {"expression": selves, "replaceSelfRef": True,
         "currentItemPath": "g[0].f"}),
    "get_dependencies": lambda: _native.get_dependencies(references),
    "extract_deps": lambda: _native.extract_deps(references),
    "analyze_expression": lambda: _native.analyze_expression(references),
    "rewrite_zux_for_assembly": lambda: _native.rewrite_zux_for_assembly(
        terms, {"hostGroupKey": "h", "importedKeys": ["a"], "keyPrefix": "p_"}),
    "parse_zux": lambda: _native.parse_zux(terms),
}
call = calls[case]

def handler(signum, frame):
    raise KeyboardInterrupt

start = time.monotonic()
call()
whole = time.monotonic() - start
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, whole / 10)
try:
    call()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
signal.setitimer(signal.ITIMER_REAL, 0)
def polls_seen(call):
    # The call once more with a handler that raises nothing, its signal pending every 5 ms: a
    # call that polls for signals as it works runs the handler at each poll that finds one
    # pending; a call that never polled would run it once, after it returned.
    handled = []
    signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    call()
    signal.setitimer(signal.ITIMER_REAL, 0)
    return len(handled)
print(json.dumps({"outcome": outcome, "polls": polls_seen(call)}))
"""


def alarmed_child(script, case):
    """The report of a child running `script` for `case`, whose alarm interrupts a call at a
    fraction of its undisturbed time. On a loaded machine the alarm can come after the call has
    returned: a child whose call returned is run once more, and its second report stands (a call
    that never polls returns every time)."""
    for _ in range(2):
        done = subprocess.run([sys.executable, "-c", script, case], capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr[-2000:]
        out = json.loads(done.stdout)
        if out["outcome"] == "KeyboardInterrupt":
            break
    return out


@pytest.mark.parametrize("case", ["prepare_expression", "prepare_expression (writing)",
                                  "get_dependencies", "extract_deps", "analyze_expression",
                                  "rewrite_zux_for_assembly", "parse_zux"])
def test_the_expression_services_stop_at_an_interrupt(case):
    out = alarmed_child(TEXT_SERVICES_SCRIPT, case)
    assert out["outcome"] == "KeyboardInterrupt"
    assert out["polls"] >= 3, out


# Services whose work after the argument conversion once ran unpolled for seconds: the rewrite of a
# long expression with a group field path (millions of insertions, then the text written out) and
# the changelog of two large Definitions (indexing, comparing and sorting the changes). The child
# times the whole call, then calls it again with the alarm at two thirds of that, after the
# arguments are converted, and once more with a handler that raises nothing, firing every 20 ms,
# whose result must be the same as the undisturbed one.
LATE_STAGE_SCRIPT = r"""
import json, signal, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "prepare_expression":
    text = " + ".join(["lines.a"] * 2_000_000)
    call = lambda: _native.prepare_expression({"expression": text, "fieldPaths": ["lines[0].a"]})
else:
    old = {"items": [{"key": f"k{i}", "type": "field", "label": "a"} for i in range(60_000)]}
    new = {"items": [{"key": f"k{i}", "type": "field", "label": "b"} for i in range(60_000)]}
    call = lambda: _native.generate_changelog(old, new, "https://example.org/f")

# The fastest of three undisturbed calls: a later call can run faster than the first (warm
# allocator and caches), and an alarm set from a slow first call could come after the call ended.
whole = float("inf")
for _ in range(3):
    start = time.monotonic()
    expected = call()
    whole = min(whole, time.monotonic() - start)

def interrupt(signum, frame):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)
signal.setitimer(signal.ITIMER_REAL, whole * 2 / 3)
try:
    call()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
signal.setitimer(signal.ITIMER_REAL, 0)

handled = []
signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
quiet = call()
signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps({"outcome": outcome, "handled": len(handled), "same": quiet == expected}))
"""


@pytest.mark.parametrize("case", ["prepare_expression", "generate_changelog"])
def test_the_work_after_conversion_stops_at_an_interrupt(case):
    out = alarmed_child(LATE_STAGE_SCRIPT, case)
    assert out["outcome"] == "KeyboardInterrupt"
    # A handler run once per poll that found a signal: a call that never polled would run it
    # once, after it returned.
    assert out["handled"] >= 3 and out["same"], out


def undisturbed(rounds):
    """Script lines timing `call` undisturbed: the fastest of `rounds` calls, so that a fraction of
    it falls inside every later call (its result dropped after the clock is read: dropping
    millions of objects is no part of it), printed as {"whole": seconds}; then `signalled_call`,
    which makes the call once more while this process sends its signal."""
    return f"""whole = float("inf")
for _ in range({rounds}):
    start = time.monotonic()
    result = call()
    whole = min(whole, time.monotonic() - start)
    del result
print(json.dumps({{"whole": whole}}), flush=True)

def signalled_call():
    # How the call ended ("returned" or "KeyboardInterrupt") and the seconds it took; a signal
    # that came after the call returned is taken here, before anything is reported.
    start = time.monotonic()
    outcome, elapsed = "returned", None
    try:
        try:
            call()
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        elapsed = time.monotonic() - start
        if outcome == "returned":
            while True:
                time.sleep(1)
    except KeyboardInterrupt:
        pass
    return outcome, elapsed"""


# Ctrl-C from another process, in every phase of a call: the child builds its arguments, times
# one undisturbed call, and then makes the call again for each moment this process names; this
# process sends SIGINT (os.kill) at that fraction of the undisturbed time, so that the signal lands
# while the arguments are converted, while the call works, and while its result is built. The
# child reports how each call ended. (How soon each stops is measured by
# bench/interrupt_latency_bench.py.)
PHASES_SCRIPT = r"""
import json, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "eval_zux_with_trace":
    # 80 predicates over 10,000 elements: a trace of millions of steps to write.
    text = " + ".join(f"countWhere($a, $ > {i})" for i in range(80))
    call = lambda: _native.eval_zux_with_trace(text, {"a": list(range(10_000))})
elif case in ("find_registry_entry", "parse_registry"):
    entries = [{"name": f"x-e{i}", "category": "property", "version": "1.0.0",
                "status": "stable", "description": "d"} for i in range(1_000_000)]
    registry = {"$quorvaneRegistry": "1.0", "publisher": {"name": "Acme"},
                "published": "2024-05-01", "entries": entries}
    if case == "parse_registry":
        call = lambda: _native.parse_registry(registry)
    else:
        call = lambda: _native.find_registry_entry(registry, "x-e999999", "*")
elif case == "generate_changelog":
    old = {"items": [{"key": f"k{i}", "type": "field", "label": "a"} for i in range(200_000)]}
    new = {"items": [{"key": f"k{i}", "type": "field", "label": "b"} for i in range(200_000)]}
    call = lambda: _native.generate_changelog(old, new, "urn:x")
elif case == "eval_zux_detailed":
    # Four million tagged numbers from a few kilobytes of text: the result is the long part.
    ones = "[" + ",".join(["1"] * 1000) + "]"
    text = f"let x = {ones} in let y = [" + ",".join(["x"] * 100) + "] in [" + ",".join(["y"] * 40) + "]"
    call = lambda: _native.eval_zux_detailed(text, {})
elif case == "well_known_url":
    # A base of 200 million code points, joined to the path in pieces.
    base = "https://example.org/" + "a" * 200_000_000
    call = lambda: _native.well_known_url(base)
elif case == "coerce_field_value":
    # 64 KB of shared lists, five million dicts both ways.
    d = {"k": "v"}
    shared = [[d] * 1000] * 5000
    call = lambda: _native.coerce_field_value({}, {}, shared)
elif case == "eval_zux (list of dicts)":
    # Rows made into expression values, mapped twice, and dropped: the signal lands in each.
    rows = [{"x": i, "y": "v" * (i % 40), "z": [i]} for i in range(300_000)]
    call = lambda: _native.eval_zux("sum($a[*].x) + count($a[*].y)", {"a": rows})
elif case == "evaluate_screener_document_py (answer of dicts)":
    # An answer of rows that the condition reads: made into expression values when first read.
    screener = {"$quorvaneScreener": "1.0", "items": [], "evaluation": [
        {"id": "p", "strategy": "first-match",
         "routes": [{"condition": "count($rows) > 0", "target": "outcome:x"}]}]}
    answers = {"rows": [{"k": i, "t": "w" * (i % 40)} for i in range(300_000)]}
    call = lambda: _native.evaluate_screener_document_py(screener, answers)

@UNDISTURBED@
for line in sys.stdin:
    if line.strip() == "done":
        break
    print("go", flush=True)
    outcome, _ = signalled_call()
    print(json.dumps({"outcome": outcome}), flush=True)
""".replace("@UNDISTURBED@", undisturbed(3))


def interrupted_reports(script, case, fractions):
    """What a child running `script` reports of each call of `case`, signalled from this process
    at each fraction of the call's undisturbed time (`whole`, added to each report). On a loaded
    machine a signal can come so late that the call has returned before it: a child whose calls
    did not all stop inside the call (KeyboardInterrupt, and where the child tells in which frame
    it was raised, `seen`, in the frame making the call) is run once more, and its second reports
    stand (a call that never polls returns every time)."""
    def stopped_inside(report):
        return (report.get("outcome") == "KeyboardInterrupt"
                and report.get("seen", ["run"]) == ["run"])

    reports = signalled_reports(script, case, fractions)
    if not all(stopped_inside(report) for report in reports):
        reports = signalled_reports(script, case, fractions)
    return reports


def signalled_reports(script, case, fractions):
    child = subprocess.Popen([sys.executable, "-c", script, case], text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        whole = json.loads(child.stdout.readline())["whole"]
        reports = []
        for fraction in fractions:
            child.stdin.write("next\n")
            child.stdin.flush()
            assert child.stdout.readline().strip() == "go"
            time.sleep(whole * fraction)
            os.kill(child.pid, signal.SIGINT)
            reports.append({**json.loads(child.stdout.readline()), "whole": whole})
        try:
            child.stdin.write("done\n")
            child.stdin.close()
        except BrokenPipeError:
            pass  # a child that makes one signalled call has ended already
        assert child.wait(timeout=120) == 0, child.stderr.read()[-2000:]
        return reports
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def interrupted_outcomes(script, case, fractions):
    return [report["outcome"] for report in interrupted_reports(script, case, fractions)]


@pytest.mark.parametrize("case", ["eval_zux_with_trace", "find_registry_entry", "parse_registry",
                                  "generate_changelog", "eval_zux_detailed",
                                  "coerce_field_value", "well_known_url",
                                  "eval_zux (list of dicts)",
                                  "evaluate_screener_document_py (answer of dicts)"])
def test_ctrl_c_from_another_process_stops_every_phase(case):
    # Early (the arguments' conversion), midway (the work) and late (the result's conversion).
    assert interrupted_outcomes(PHASES_SCRIPT, case, [0.1, 0.4, 0.7]) == ["KeyboardInterrupt"] * 3


# The Definitions at the instance caps (their walks take seconds) and a Definition of a thousand
# 100 KB expressions to lint: each is signalled a second into the call.
CAPS_SCRIPT = r"""
import json, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "lint_document":
    body = " + ".join(["$a"] * 20000)
    doc = {"$quorvane": "1.0.0", "url": "https://example.org/f", "version": "1.0.0",
           "items": [{"key": "a", "type": "field", "dataType": "number"}],
           "binds": [{"path": "a", "calculate": f"{body} + {i}"} for i in range(1000)]}
    call = lambda: _native.lint_document(doc)
else:
    c = json.load(open(case))
    call = lambda: _native.evaluate_def(c["d"], c["data"], **c["kw"])
print(json.dumps({"whole": 1.0}), flush=True)
sys.stdin.readline()
print("go", flush=True)
try:
    call()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
print(json.dumps({"outcome": outcome}), flush=True)
sys.stdin.readline()
"""


@pytest.mark.parametrize("case", ["lint_document", "form-501808", "form-401472"])
def test_ctrl_c_stops_the_calls_at_the_caps(case, testdata):
    if case != "lint_document":
        case = str(testdata("slow-forms") / f"{case}.json")
    assert interrupted_outcomes(CAPS_SCRIPT, case, [1.0]) == ["KeyboardInterrupt"]


# Inputs whose conversions and text builtins once ran for their whole length between two polls:
# one long flat list (its members counted only as it opened), long texts (counted by values, not
# bytes) copied, counted, case-mapped or made into str whole, and option sets copied whole into
# every item that names them. The child times the call undisturbed (the fastest of two), then this
# process sends SIGINT a tenth of that into the call: the call stops with KeyboardInterrupt long
# before its end (a call that polled for nothing would run to its end and only then raise it).
# The sizes keep each call to a few tenths of a second; the benchmark measures the huge ones.
LONG_INPUTS_SCRIPT = r"""
import json, signal, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "detect_type (flat list)":
    values = ["a" * 16] * 4_000_000
    call = lambda: _native.detect_type(values)
elif case == "eval_zux (length of a long text)":
    text = "a" * 100_000_000
    call = lambda: _native.eval_zux("length($s)", {"s": text})
elif case == "eval_zux (upper of a long text)":
    text = "a b " * 10_000_000
    call = lambda: _native.eval_zux("upper($s)", {"s": text})
elif case == "coerce_field_value (long texts back)":
    texts = ["a" * 1_000_000] * 200
    call = lambda: _native.coerce_field_value({}, {}, texts)
elif case == "resolve_option_sets_on_definition (long texts copied)":
    options = [{"value": f"v{i}", "label": "a" * 100_000} for i in range(10)]
    definition = {"items": [{"key": f"f{i}", "optionSet": "s"} for i in range(150)],
                  "optionSets": {"s": {"options": options}}}
    call = lambda: _native.resolve_option_sets_on_definition(definition)

@UNDISTURBED@
sys.stdin.readline()
print("go", flush=True)
outcome, elapsed = signalled_call()
def polls_seen(call):
    # The call once more with a handler that raises nothing, its signal pending every 5 ms: a
    # call that polls for signals as it works runs the handler at each poll that finds one
    # pending; a call that never polled would run it once, after it returned.
    handled = []
    signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    call()
    signal.setitimer(signal.ITIMER_REAL, 0)
    return len(handled)
print(json.dumps({"outcome": outcome, "elapsed": elapsed, "polls": polls_seen(call)}),
      flush=True)
""".replace("@UNDISTURBED@", undisturbed(2))


@pytest.mark.parametrize("case", ["detect_type (flat list)", "eval_zux (length of a long text)",
                                  "eval_zux (upper of a long text)",
                                  "coerce_field_value (long texts back)",
                                  "resolve_option_sets_on_definition (long texts copied)"])
def test_ctrl_c_stops_long_lists_and_long_texts(case):
    out = interrupted_reports(LONG_INPUTS_SCRIPT, case, [0.1])[0]
    assert out["outcome"] == "KeyboardInterrupt"
    assert out["polls"] >= 3, out


# Services whose work after the argument conversion once ran unpolled for seconds on one long
# input: a version constraint of millions of tokens, a rewrite over a large map of imported keys
# and over many group paths, a long digit text stripped of white space and read as a number, and
# a changelog of many binds. The child times the call undisturbed (the fastest of two); this
# process sends SIGINT halfway into the call, and the call must end with KeyboardInterrupt.
LONG_INPUT_SERVICES_SCRIPT = r"""
import json, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "find_registry_entry":
    registry = {"$quorvaneRegistry": "1.0", "publisher": {"name": "Acme"},
                "published": "2024-05-01",
                "entries": [{"name": "x-a", "category": "property", "version": "1.0.0",
                             "status": "stable", "description": "d"}]}
    constraint = "1.0.0 " * 4_000_000
    call = lambda: _native.find_registry_entry(registry, "x-a", constraint)
elif case == "rewrite_zux_for_assembly (imported keys)":
    text = " + ".join(f"$k{i}" for i in range(150_000))
    rewrite_map = {"hostGroupKey": "h", "keyPrefix": "p_",
                   "importedKeys": [f"k{i}" for i in range(450_000)]}
    call = lambda: _native.rewrite_zux_for_assembly(text, rewrite_map)
elif case == "rewrite_zux_for_assembly (group paths)":
    text = " + ".join(["$addr.zip + street"] * 100_000)
    rewrite_map = {"fragmentRootKey": "addr", "hostGroupKey": "h", "keyPrefix": "p_",
                   "importedKeys": ["zip", "street"]}
    call = lambda: _native.rewrite_zux_for_assembly(text, rewrite_map)
elif case == "coerce_field_value":
    digits = "9" * 40_000_000
    call = lambda: _native.coerce_field_value({"dataType": "decimal"}, {}, digits,
                                              {"whitespace": "remove"})
elif case == "generate_changelog":
    old = {"binds": [{"path": f"f{i}", "required": True} for i in range(60_000)]}
    new = {"binds": [{"path": f"f{i}", "calculate": "1"} for i in range(60_000)]}
    call = lambda: _native.generate_changelog(old, new, "urn:x")

@UNDISTURBED@
sys.stdin.readline()
print("go", flush=True)
outcome, _ = signalled_call()
print(json.dumps({"outcome": outcome}), flush=True)
""".replace("@UNDISTURBED@", undisturbed(2))


@pytest.mark.parametrize("case", ["find_registry_entry", "rewrite_zux_for_assembly (imported keys)",
                                  "rewrite_zux_for_assembly (group paths)", "coerce_field_value",
                                  "generate_changelog"])
def test_ctrl_c_stops_the_services_over_one_long_input(case):
    assert interrupted_outcomes(LONG_INPUT_SERVICES_SCRIPT, case, [0.5]) == ["KeyboardInterrupt"]


# The expression services at the sizes where their later phases (the reference walks, the results,
# case mapping of long non-ASCII texts, the field paths of prepare_expression) run long. The child
# calls the function through `map` over a generator of two inputs, and its handler notes the frame
# it ran in: a call that polls runs the handler inside itself, in the frame of `run`; a call that
# ran to its end without polling returns first, and the handler then runs when `map` resumes the
# generator for its second input. This process sends SIGINT at a fraction of an undisturbed call.
SERVICE_PHASES_SCRIPT = r"""
import functools, json, signal, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "get_dependencies":
    function, argument = _native.get_dependencies, " + ".join(f"$a{i}" for i in range(300_000))
elif case == "extract_deps":
    function, argument = _native.extract_deps, " + ".join(f"$a{i}" for i in range(300_000))
elif case == "analyze_expression":
    function = _native.analyze_expression
    argument = " + ".join(f"f($a{i}.b[0], g($x))" for i in range(100_000))
elif case == "parse_zux":
    function, argument = _native.parse_zux, "[" + ",".join(["1"] * 1_000_000) + "]"
elif case == "parse_zux look-ahead":
    # An `if` whose `then` comes four million tokens later: its look-ahead lexes the text once
    # more before the parse reads it.
    function = _native.parse_zux
    argument = "if " + " + ".join(["1"] * 2_000_000) + " then 1 else 2"
elif case == "eval_zux":
    function = functools.partial(_native.eval_zux, "lower($s)")
    argument = {"s": "\u00c9" * 20_000_000}
elif case == "prepare_expression":
    function = _native.prepare_expression
    argument = {"expression": "sum(a.x)", "fieldPaths": [f"g{i}[0].f" for i in range(300_000)]}
whole = float("inf")
for _ in range(2):
    start = time.monotonic()
    function(argument)
    whole = min(whole, time.monotonic() - start)

def inputs():
    yield argument
    yield argument

def run():
    return list(map(function, inputs()))

seen = []

def handler(signum, frame):
    seen.append(frame.f_code.co_name)
    raise KeyboardInterrupt

signal.signal(signal.SIGINT, handler)
print(json.dumps({"whole": whole}), flush=True)
sys.stdin.readline()
print("go", flush=True)
try:
    run()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
print(json.dumps({"outcome": outcome, "seen": seen}), flush=True)
"""


@pytest.mark.parametrize("case", ["get_dependencies", "extract_deps", "analyze_expression",
                                  "parse_zux", "eval_zux", "prepare_expression"])
def test_ctrl_c_stops_the_expression_services_inside_the_call(case):
    out = interrupted_reports(SERVICE_PHASES_SCRIPT, case, [0.6])[0]
    assert (out["outcome"], out["seen"]) == ("KeyboardInterrupt", ["run"])


@pytest.mark.parametrize("fraction", [0.15, 0.6])
def test_ctrl_c_stops_the_parse_of_a_long_if(fraction):
    # Early in the look-ahead's lexing, or in the parse that follows it.
    out = interrupted_reports(SERVICE_PHASES_SCRIPT, "parse_zux look-ahead", [fraction])[0]
    assert (out["outcome"], out["seen"]) == ("KeyboardInterrupt", ["run"])

# The migration, the mapping and the Screener, whose work after the conversion of their arguments
# (opening answers sent by flat paths, putting rows together, reading many answers) once ran unpolled
# for seconds. The inputs make that work most of the call and, for the migration and the mapping,
# a result of a few values, whose conversion back checks for nothing: this process sends SIGINT
# halfway through the call, and the call must end with KeyboardInterrupt raised from inside the
# module's function (the profiler's "c_exception"), not after it returned. A handler that raises
# nothing, called every 20 ms of another call, changes nothing about its result.
SERVICES_SCRIPT = r"""
import json, signal, sys, time
from quorvane import _native

case = sys.argv[1]
if case == "apply_migrations_to_response_data":
    # Rows sent by flat paths under a key that no item has: all opened, nothing carried.
    definition = {"items": [{"key": "lines", "type": "group", "repeatable": True,
                             "children": [{"key": "qty", "type": "field"}]}],
                  "migrations": {"from": {"1": {"fieldMap": []}}}}
    data = {f"old[{i}].qty": i for i in range(200_000)}
    function = _native.apply_migrations_to_response_data
    call = lambda: function(definition, data, "1", "")
elif case == "execute_mapping_doc":
    # A rule that reads rows sent by flat paths, put together, and drops them.
    doc = {"$quorvaneMapping": "1.0", "definitionRef": "urn:d", "rules": [
        {"sourcePath": "lines", "targetPath": "out", "transform": "drop"}]}
    source = {f"lines[{i}].qty": i for i in range(200_000)}
    function = _native.execute_mapping_doc
    call = lambda: function(doc, source, "forward")
elif case == "execute_mapping_doc expression":
    # An expression over an answer of 50 million characters, which becomes an expression value
    # twice (the answer, and `$source`), each copied in pieces.
    doc = {"$quorvaneMapping": "1.0", "definitionRef": "urn:d", "rules": [
        {"targetPath": "n", "transform": "expression", "expression": "length($s)"}]}
    source = {"s": "a" * 50_000_000}
    function = _native.execute_mapping_doc
    call = lambda: function(doc, source, "forward")
else:
    screener = {"$quorvaneScreener": "1.0", "items": [], "evaluation": [
        {"id": "p", "strategy": "first-match",
         "routes": [{"condition": "true", "target": "outcome:x"}]}]}
    rows = [{"k": 1}] * 5
    answers = {f"a{i}": rows for i in range(200_000)}
    function = _native.evaluate_screener_document_py
    call = lambda: function(screener, answers)

@UNDISTURBED@
ended = []

def profile(frame, event, arg):
    if arg is function and event in ("c_return", "c_exception"):
        ended.append(event)

sys.stdin.readline()
print("go", flush=True)
sys.setprofile(profile)
outcome, _ = signalled_call()
sys.setprofile(None)

handled = []
signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
quiet = call()
signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps({"outcome": outcome, "ended": ended[:1], "handled": len(handled),
                  "same": quiet == result_kept}), flush=True)
""".replace("@UNDISTURBED@", undisturbed(2) + "\nresult_kept = call()")


@pytest.mark.parametrize("case", ["apply_migrations_to_response_data", "execute_mapping_doc",
                                  "execute_mapping_doc expression",
                                  "evaluate_screener_document_py"])
def test_ctrl_c_stops_the_work_after_the_conversion(case):
    out = interrupted_reports(SERVICES_SCRIPT, case, [0.5])[0]
    assert out["outcome"] == "KeyboardInterrupt"
    assert out["ended"] == ["c_exception"]
    # A handler run once per poll that found a signal: a call that never polled would run it
    # once, after it returned.
    assert out["handled"] >= 3 and out["same"], out


# Answers sent by flat paths, read whole by a mapping rule and by a Screener's expression: the
# reading indexes and sorts the names, finds the parts, opens them into a tree and puts the rows
# together. Signalled in each of those phases, the call ends with KeyboardInterrupt; a reading cut
# short (an opening of the answers that stopped half-way, an index left unsorted) is dropped,
# never read as if it were whole.
FLAT_PATHS_SCRIPT = r"""
import json, sys, time
from quorvane import _native

case = sys.argv[1]
source = {f"lines[{i}].qty": i for i in range(200_000)}
if case == "execute_mapping_doc":
    doc = {"$quorvaneMapping": "1.0", "definitionRef": "urn:d", "rules": [
        {"sourcePath": "lines", "targetPath": "out", "transform": "preserve"}]}
    call = lambda: _native.execute_mapping_doc(doc, source, "forward")
else:
    screener = {"$quorvaneScreener": "1.0", "items": [], "evaluation": [
        {"id": "p", "strategy": "first-match",
         "routes": [{"condition": "count($lines) > 0", "target": "outcome:x"}]}]}
    call = lambda: _native.evaluate_screener_document_py(screener, source)

@UNDISTURBED@
for line in sys.stdin:
    if line.strip() == "done":
        break
    print("go", flush=True)
    outcome, _ = signalled_call()
    print(json.dumps({"outcome": outcome}), flush=True)
""".replace("@UNDISTURBED@", undisturbed(3))


# The reading of the flat keys is the first and longest part of each call; the signal lands in it
# (up to half the steady time: the first call of a child runs slower, and the mapping's result of
# 200,000 rows is built in the last tenths, where a later signal could come after it returned).
@pytest.mark.parametrize("case", ["execute_mapping_doc", "evaluate_screener_document_py"])
def test_ctrl_c_stops_reading_answers_sent_by_flat_paths(case):
    fractions = [0.1, 0.3, 0.5]
    assert interrupted_outcomes(FLAT_PATHS_SCRIPT, case, fractions) == ["KeyboardInterrupt"] * 3
