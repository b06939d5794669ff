"""The builtin dispatcher: argument counts, unknown functions, and the catalog's examples
evaluated."""

import re

import pytest


def detailed(native, expression, fields=None):
    out = native.eval_zux_detailed(expression, fields)
    return out["value"], out["diagnostics"]


@pytest.mark.parametrize(
    "expression, message, kind",
    [
        ("format('x')", "format: requires at least 2 arguments",
         {"name": "format", "minArgs": 2, "maxArgs": None, "got": 1}),
        ("coalesce()", "coalesce: requires at least 1 argument",
         {"name": "coalesce", "minArgs": 1, "maxArgs": None, "got": 0}),
        ("today(1)", "today: requires exactly 0 arguments",
         {"name": "today", "minArgs": 0, "maxArgs": 0, "got": 1}),
        ("substring('abc', 1, 2, 3)", "substring: requires at most 3 arguments",
         {"name": "substring", "minArgs": 2, "maxArgs": 3, "got": 4}),
        ("substring('abc')", "substring: requires at least 2 arguments",
         {"name": "substring", "minArgs": 2, "maxArgs": 3, "got": 1}),
        ("if(true, 1)", "if: requires exactly 3 arguments",
         {"name": "if", "minArgs": 3, "maxArgs": 3, "got": 2}),
        ("round(1, 2, 3)", "round: requires at most 2 arguments",
         {"name": "round", "minArgs": 1, "maxArgs": 2, "got": 3}),
        ("moneyAmount()", "moneyAmount: requires exactly 1 argument",
         {"name": "moneyAmount", "minArgs": 1, "maxArgs": 1, "got": 0}),
        ("min()", "min: requires at least 1 argument",
         {"name": "min", "minArgs": 1, "maxArgs": None, "got": 0}),
    ],
)
def test_arity_errors(native, expression, message, kind):
    value, diagnostics = detailed(native, expression)
    assert value is None
    assert diagnostics == [{"message": message, "severity": "error", "kind": {"arityMismatch": kind}}]


def test_arity_error_evaluates_no_argument(native):
    # The argument would report its own division error if it were evaluated.
    value, diagnostics = detailed(native, "sum(1, 1/0)")
    assert value is None
    assert [d["message"] for d in diagnostics] == ["sum: requires exactly 1 argument"]


def test_undefined_function(native):
    value, diagnostics = detailed(native, "foo(1)")
    assert value is None
    assert diagnostics == [
        {"message": "undefined function: foo", "severity": "error",
         "kind": {"undefinedFunction": {"name": "foo"}}}
    ]


def test_undefined_function_evaluates_its_arguments_first(native):
    value, diagnostics = detailed(native, "undefinedName($a.b, 1/0)", {"a": {"b": 1}})
    assert value is None
    assert [d["message"] for d in diagnostics] == ["division by zero", "undefined function: undefinedName"]


def test_builtin_names_are_case_sensitive(native):
    value, diagnostics = detailed(native, "Sum([1])")
    assert [d["message"] for d in diagnostics] == ["undefined function: Sum"]


# --- the catalog's examples ------------------------------------------------------------------


@pytest.fixture(scope="module")
def catalog(native):
    return native.list_builtin_functions()


def field_free(expression):
    # `$` alone is a predicate's element; `$name` reads a field.
    return not re.search(r"\$[A-Za-z_]", expression) and not any(
        f in expression for f in ("locale()", "runtimeMeta", "prev()", "next()", "parent()",
                                  "instance(", "valid(", "relevant(", "readonly(", "required("))


def test_field_free_examples_evaluate_to_their_results(native, catalog):
    """Every example that needs no field, context or host data gives its documented result."""
    checked = 0
    for record in catalog:
        for example in record["examples"]:
            if not field_free(example["expression"]):
                continue
            out = native.eval_zux_with_trace(example["expression"], None)
            assert out["value"] == example["result"], example["expression"]
            checked += 1
    assert checked > 0
