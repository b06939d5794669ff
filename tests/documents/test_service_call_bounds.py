"""The step budget that every expression of one call shares, outside `evaluate_def`: a mapping
(`execute_mapping_doc`), a response migration (`apply_migrations_to_response_data`) and a Screener
evaluation (`evaluate_screener_document_py`) each give their expressions one budget of
1,000,000,000 steps (README, Limits). A document of hundreds of expressions, each running into
its own budget, then ends after about ten of them instead of running for many minutes.

Each case runs in a child interpreter; the tests assert what the call returns and the diagnostic
naming the budget. The timeout only guards against a call that does not end."""

import json
import subprocess
import sys

import pytest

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
    # Ten expressions of 100 million steps each spend the call's budget: the diagnostic names it
    # at the tenth expensive rule (index 10, after the cheap one), once.
    assert result["diagnostics"] == [{"rule_index": 10, "source_path": None, "target_path": "x9",
                                      "error_code": "ZUX_RUNTIME", "message": CALL_STEPS}]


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
    assert result["diagnostics"] == [{"rule_index": 0, "source_path": None, "target_path": "out[9].x",
                                      "error_code": "ZUX_RUNTIME", "message": CALL_STEPS}]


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
