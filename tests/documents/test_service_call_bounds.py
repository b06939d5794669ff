"""The step budget that every expression of one call shares, outside `evaluate_def`: a mapping
(`execute_mapping_doc`), a response migration (`apply_migrations_to_response_data`) and a Screener
evaluation (`evaluate_screener_document_py`) each give their expressions one budget of
1,000,000,000 steps (README, Limits). A document of hundreds of expressions, each running into
its own budget, then ends after about ten of them instead of running for many minutes.

And the bound on what one mapping or migration call writes: a small document whose output would
grow with the square of its input stops there, a mapping with one diagnostic, a migration with
ValueError, while real documents never meet it.

Each case runs in a child interpreter; the tests assert what the call returns and the diagnostic
naming the budget. The timeout only guards against a call that does not end."""

import json
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

CALL_STEPS = "budget exceeded (call steps): the expressions of one call share 1,000,000,000 steps"

# Six predicates nested over 24 elements: 24^6 (about 191 million) steps, past the 100 million
# of one expression, so each such expression ends at its own budget.
NESTED = "countWhere($a,countWhere($a,countWhere($a,countWhere($a,countWhere($a,countWhere($a,1))))))"
# A predicate over 10,000 elements nested in another: 100 million steps and more.
SQUARED = "countWhere({a}, countWhere({a}, true) > 0)"

CHILD = """
import json, sys
from quorvane import _native
function, arguments = json.loads(sys.stdin.read())
try:
    print(json.dumps({"returned": getattr(_native, function)(*arguments)}))
except ValueError as error:
    print(json.dumps({"ValueError": str(error)}))
"""


def run_child(function, *arguments):
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([function, arguments]),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_a_mapping_of_625_expensive_rules_ends_at_the_call_budget():
    # A cheap rule, the 625 expensive rules, and a cheap rule after them (rule 626).
    rules = ([{"targetPath": "first", "transform": "expression", "expression": "1 + 1"}]
             + [{"targetPath": f"x{i}", "transform": "expression", "expression": NESTED}
                for i in range(625)]
             + [{"targetPath": "last", "transform": "expression", "expression": "2 + 3"}])
    result = run_child("execute_mapping_doc", {"rules": rules}, {"a": [1] * 24}, "forward")["returned"]
    # What the call made is returned: the first rule's value, and null for every expression that
    # ran out of its own budget or found the call's spent.
    assert result["output"]["first"] == 2
    assert result["output"]["x0"] is None
    assert result["output"]["last"] is None
    # Each of the first nine expensive expressions runs out of its own budget and says so; ten
    # expressions of 100 million steps each spend the call's budget: the diagnostic names it at
    # the tenth expensive rule (index 10, after the cheap one), once, and no later rule reports.
    *own, call = result["diagnostics"]
    assert [(d["rule_index"], d["target_path"], d["error_code"]) for d in own] == [
        (i + 1, f"x{i}", "ZUX_RUNTIME") for i in range(9)]
    assert all(d["message"].startswith("expression failed: budget exceeded (steps)") for d in own)
    assert call == {"rule_index": 10, "source_path": None, "target_path": "x9",
                    "error_code": "ZUX_RUNTIME", "message": CALL_STEPS}


def test_a_mapping_whose_each_rule_spends_the_call_budget_reports_it_once():
    # An "each" rule whose inner expression is expensive, over 12 elements: the budget runs out
    # at the tenth element; the diagnostic names that element, once, and no later element or the
    # outer rule reports it again.
    rules = [{"sourcePath": "items", "targetPath": "out", "transform": "preserve",
              "array": {"mode": "each", "innerRules": [
                  {"targetPath": "x", "transform": "expression", "expression": NESTED}]}}]
    result = run_child("execute_mapping_doc", {"rules": rules}, {"items": [{"a": [1] * 24}] * 12},
                       "forward")["returned"]
    assert result["output"]["out"] == [{"x": None}] * 12
    *own, call = result["diagnostics"]
    assert [(d["rule_index"], d["target_path"]) for d in own] == [(0, f"out[{i}].x") for i in range(9)]
    assert all(d["message"].startswith("expression failed: budget exceeded (steps)") for d in own)
    assert call == {"rule_index": 0, "source_path": None, "target_path": "out[9].x",
                    "error_code": "ZUX_RUNTIME", "message": CALL_STEPS}


def test_a_migration_of_120_expensive_entries_is_refused_at_the_call_budget():
    entries = [{"source": "a", "target": f"t{i}", "transform": "expression",
                "expression": SQUARED.format(a="@source.a")} for i in range(120)]
    definition = {"$quorvane": "1.0", "items": [],
                  "migrations": {"from": {"1": {"fieldMap": entries}}}}
    out = run_child("apply_migrations_to_response_data", definition, {"a": [1] * 10000}, "1",
                    "2026-01-01T00:00:00Z")
    # The migration function has no diagnostics: it raises instead of returning nulled values.
    assert out == {"ValueError": CALL_STEPS}


def test_a_screener_of_120_expensive_routes_ends_at_the_call_budget():
    routes = ([{"condition": "true", "target": "outcome:first"}]
              + [{"condition": SQUARED.format(a="$a"), "target": f"outcome:{i}"} for i in range(120)]
              + [{"condition": "true", "target": "outcome:last"}])
    screener = {"$quorvaneScreener": "1.0", "url": "urn:s", "version": "1",
                "evaluation": [{"id": "all", "strategy": "fan-out", "routes": routes}]}
    record = run_child("evaluate_screener_document_py", screener, {"a": [1] * 10000},
                       {"nowIso": "2026-03-31T14:30:00Z"})["returned"]
    phase = record["phases"][0]
    # The record is returned: the first route matched; every expensive route, and the last one
    # (which found the budget spent), ended in an expression error.
    assert phase["matched"] == [{"target": "outcome:first"}]
    assert [route["target"] for route in phase["eliminated"]] == (
        [f"outcome:{i}" for i in range(120)] + ["outcome:last"])
    assert {route["reason"] for route in phase["eliminated"]} == {"expression-error"}
    assert CALL_STEPS in phase["warnings"]


@pytest.mark.parametrize("function, arguments", [
    # Real documents: hundreds of expressions over a few hundred values spend a small part of
    # the budget and report nothing about it.
    ("execute_mapping_doc", ({"rules": [{"targetPath": f"x{i}", "transform": "expression",
                                         "expression": "sum($a) + countWhere($a, $ > 100)"}
                                        for i in range(500)]}, {"a": list(range(500))}, "forward")),
])
def test_real_documents_never_meet_the_call_budget(function, arguments):
    result = run_child(function, *arguments)["returned"]
    assert result["diagnostics"] == []
    assert result["output"]["x499"] == sum(range(500)) + 399


# ---------------------------------------------------------------------------------------------
# The bound on what one mapping or migration call writes: 1 GiB, each value written counted
# eight times its written size (README, Limits: 16 bytes per number or array element, a text its
# length, 40 bytes plus the key per object member, 64 bytes per array or object).

CALL_WRITES = "budget exceeded (call alloc): the values one call writes share 1 GiB"
BOUND = 2**30 // 8  # written bytes


def number_list_size(n):
    return 64 + n * 32


def test_an_each_rule_that_copies_a_large_default_into_every_row_stops_at_the_bound():
    # The case: 80 KB in, 20,000 rows each given a copy of a 20,000-element default.
    doc = {"rules": [{"sourcePath": "rows", "targetPath": "out", "array": {"mode": "each", "innerRules": [
        {"sourcePath": "nope", "targetPath": "v", "transform": "preserve", "default": [0] * 20000}]}}]}
    result = run_child("execute_mapping_doc", doc, {"rows": [0] * 20000}, "forward")["returned"]
    rows = result["output"]["out"]
    # The rows mapped before the bound are written whole; the bound stops the rest.
    assert all(row == {"v": [0] * 20000} for row in rows)
    row_size = 64 + 16 + 41 + number_list_size(20000)
    assert len(rows) * row_size <= BOUND < (len(rows) + 2) * row_size
    assert result["diagnostics"] == [{"rule_index": 0, "source_path": f"rows[{len(rows)}].nope",
                                      "target_path": f"out[{len(rows)}].v",
                                      "error_code": "WRITE_DROPPED", "message": CALL_WRITES}]
    assert result["rules_applied"] == 1


@pytest.mark.parametrize("doc, source, written, diagnostic", [
    # A flattened array joined with a long separator: an 800 MB text, refused before it is built.
    ({"rules": [{"sourcePath": "a", "targetPath": "f", "transform": "flatten", "separator": "x" * 40000}]},
     {"a": [0] * 20000}, {}, (0, "a", "f")),
    # A text of separators split into as many pieces, each an array element.
    ({"rules": [{"sourcePath": "t", "targetPath": "p", "transform": "nest", "separator": ","}]},
     {"t": "," * 20_000_000}, {}, (0, "t", "p")),
    # 1,500 rules copying one list of 100,000 numbers: the first ones are written, then the call
    # stops at the rule during which the bound ran out, and no later rule runs.
    ({"rules": [{"sourcePath": "a", "targetPath": f"t{i}", "transform": "preserve"} for i in range(1500)]
      + [{"targetPath": "after", "transform": "constant", "expression": "1"}]},
     {"a": list(range(100_000))}, "copies", None),
    # Defaults that copy a large list: written while the bound holds them.
    ({"rules": [], "defaults": {f"d{i}": list(range(80_000)) for i in range(60)}}, {}, "defaults", None),
])
def test_mapping_writes_past_the_bound_stop_with_one_diagnostic(doc, source, written, diagnostic):
    result = run_child("execute_mapping_doc", doc, source, "forward")["returned"]
    [reported] = result["diagnostics"]
    assert (reported["error_code"], reported["message"]) == ("WRITE_DROPPED", CALL_WRITES)
    output = result["output"]
    if written == "copies":
        copies = len(output)
        assert output == {f"t{i}": list(range(100_000)) for i in range(copies)}
        size = 43 + number_list_size(100_000)
        assert copies * size <= BOUND < (copies + 1) * size
        assert (reported["rule_index"], reported["target_path"]) == (copies, f"t{copies}")
        assert result["rules_applied"] == copies
    elif written == "defaults":
        kept = len(output)
        assert output == {f"d{i}": list(range(80_000)) for i in range(kept)}
        size = 43 + number_list_size(80_000)
        assert kept * size <= BOUND < (kept + 1) * size
        assert (reported["rule_index"], reported["source_path"], reported["target_path"]) == (0, None, f"d{kept}")
    else:
        assert output == written
        assert (reported["rule_index"], reported["source_path"], reported["target_path"]) == diagnostic
        assert result["rules_applied"] == 0


@pytest.mark.parametrize("targets, source", [
    # The case: 98 KB in, 1,600 copies of a 24,000-element list.
    (1600, {"a": [0] * 24000}),
    # Carried forward, then copied by the field map.
    (40, {"a": [{"x": "t" * 1000}] * 5000}),
])
def test_a_migration_past_the_bound_is_refused(targets, source):
    entries = [{"source": "a", "target": f"k{i}"} for i in range(targets)]
    definition = {"items": [{"key": "a", "type": "field"}] + [{"key": f"k{i}", "type": "field"} for i in range(targets)],
                  "migrations": {"from": {"1": {"fieldMap": entries}}}}
    assert run_child("apply_migrations_to_response_data", definition, source, "1", "") == {"ValueError": CALL_WRITES}


def test_real_documents_never_meet_the_write_bound():
    # A 10,000-row repeat of 20 answers, mapped row by row, copied whole and copied again by
    # autoMap; and migrated with the rows copied to three more places.
    rows = [{f"f{j}": (j * 1.5 if j % 2 else f"answer {i}-{j}") for j in range(20)} for i in range(10_000)]
    inner = [{"sourcePath": f"f{j}", "targetPath": f"out.field{j}", "transform": "preserve"} for j in range(20)]
    doc = {"autoMap": True, "rules": [
        {"sourcePath": "rows", "targetPath": "lines", "array": {"mode": "each", "innerRules": inner}},
        {"sourcePath": "rows", "targetPath": "copy", "transform": "preserve"}]}
    result = run_child("execute_mapping_doc", doc, {"rows": rows, "again": rows}, "forward")["returned"]
    assert result["diagnostics"] == []
    assert result["output"]["copy"] == rows == result["output"]["again"]
    assert result["output"]["lines"][9999]["out"]["field19"] == rows[9999]["f19"]
    items = [{"key": "rows", "type": "group", "repeatable": True,
              "children": [{"key": f"f{j}", "type": "field"} for j in range(20)]}]
    definition = {"items": items + [{"key": f"r{i}", "type": "field"} for i in range(3)],
                  "migrations": {"from": {"1": {"fieldMap": [{"source": "old", "target": f"r{i}"} for i in range(3)]}}}}
    migrated = run_child("apply_migrations_to_response_data", definition, {"rows": rows, "old": rows}, "1", "")
    assert migrated == {"returned": {"rows": rows, "r0": rows, "r1": rows, "r2": rows}}


# Hostile shapes, generated: a default copied into every row, many rules copying one list, a
# long separator, a migration copying one list to many targets. Each runs in a child interpreter
# whose address space is limited to twice the bound plus what the interpreter takes: it must come
# back with its result, or the bound's diagnostic or error, instead of running out of memory.

LIMITED_CHILD = """
import json, resource, sys
from quorvane import _native
function, arguments, limit = json.loads(sys.stdin.read())
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    print(json.dumps({"returned": getattr(_native, function)(*arguments)}))
except ValueError as error:
    print(json.dumps({"ValueError": str(error)}))
"""


def run_limited(function, arguments, limit):
    done = subprocess.run([sys.executable, "-c", LIMITED_CHILD],
                          input=json.dumps([function, arguments, limit]),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def address_limit():
    if sys.platform != "linux":
        pytest.skip("address-space limits of Linux")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("no address-space limit under AddressSanitizer")
    done = subprocess.run([sys.executable, "-c", "from quorvane import _native\n"
                           "print(next(l for l in open('/proc/self/status') if l.startswith('VmPeak')))"],
                          capture_output=True, text=True, timeout=60)
    return 2 * 2**30 + int(done.stdout.split()[1]) * 1024


def hostile_call(shape, rows, width):
    """The call of a shape, and the written size (README, Limits) of what it asks to write."""
    numbers = [0] * width
    if shape == "default in every row":
        doc = {"rules": [{"sourcePath": "rows", "targetPath": "out", "array": {"mode": "each", "innerRules": [
            {"sourcePath": "nope", "targetPath": "v", "transform": "preserve", "default": numbers}]}}]}
        return ("execute_mapping_doc", [doc, {"rows": [0] * rows}, "forward"],
                rows * (64 + 16 + 41 + number_list_size(width)))
    if shape == "rules copying one list":
        doc = {"rules": [{"sourcePath": "a", "targetPath": f"t{i}", "transform": "preserve"} for i in range(rows)]}
        return ("execute_mapping_doc", [doc, {"a": numbers}, "forward"], rows * (43 + number_list_size(width)))
    if shape == "long separator":
        doc = {"rules": [{"sourcePath": "a", "targetPath": "f", "transform": "flatten", "separator": "x" * rows}]}
        return ("execute_mapping_doc", [doc, {"a": numbers}, "forward"], (width - 1) * rows + width)
    entries = [{"source": "a", "target": f"k{i}"} for i in range(rows)]
    definition = {"items": [], "migrations": {"from": {"1": {"fieldMap": entries}}}}
    return ("apply_migrations_to_response_data", [definition, {"a": numbers}, "1", ""],
            rows * (40 + len(f"k{rows}") + number_list_size(width)))


@settings(max_examples=8, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(shape=st.sampled_from(["default in every row", "rules copying one list", "long separator", "migration"]),
       rows=st.integers(100, 4000), width=st.integers(1000, 40000))
def test_hostile_writes_end_at_the_bound(address_limit, shape, rows, width):
    function, arguments, size = hostile_call(shape, rows, width)
    out = run_limited(function, arguments, address_limit)
    if "ValueError" in out:
        assert out == {"ValueError": CALL_WRITES}
        assert size > BOUND * 0.9
        return
    result = out["returned"]
    if function == "apply_migrations_to_response_data":
        assert size <= BOUND * 1.1 and len(result) == rows
        return
    stopped = [d for d in result["diagnostics"] if d["message"] == CALL_WRITES]
    assert len(stopped) <= 1
    # Well below the bound nothing is stopped; well above it the call stops.
    if size < BOUND * 0.9:
        assert stopped == []
    if size > BOUND * 1.1:
        assert stopped != []


# The migration looks its item paths up by whole key, so what it holds for them grows with the
# keys' bytes at a small constant: 100 items whose keys are distinct 1 MB texts (100 MB) migrate
# within 1 GiB more than the interpreter takes.
LONG_KEYS_CHILD = """
import json, resource, sys
from quorvane import _native
limit = int(sys.argv[1])
keys = [chr(ord("a") + i % 26) * (1 << 20) + str(i) for i in range(100)]
definition = {"items": [{"key": key, "type": "field"} for key in keys],
              "migrations": {"from": {"1": {"fieldMap": [{"source": keys[1], "target": "moved"}]}}}}
data = {key: i for i, key in enumerate(keys[:10])}
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
result = _native.apply_migrations_to_response_data(definition, data, "1", "")
print(json.dumps({"carried": sum(1 for key in keys if result.get(key) is not None),
                  "moved": result.get("moved")}))
"""


def test_a_migration_of_items_with_long_distinct_keys_stays_within_memory(address_limit):
    limit = address_limit - 2**30  # the interpreter and 1 GiB
    done = subprocess.run([sys.executable, "-c", LONG_KEYS_CHILD, str(limit)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == {"carried": 9, "moved": 1}
