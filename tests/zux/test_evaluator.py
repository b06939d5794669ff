"""The evaluator through the module: references, postfix access, broadcasting, unary and logical
operators, membership, conditionals, let, the depth limit and the trace."""

import pytest

ERROR = "error"


def detailed(native, expression, fields=None, **kw):
    out = native.eval_zux_detailed(expression, fields, **kw)
    return out["value"], [d["message"] for d in out["diagnostics"]]


def num(text):
    return {"__zux_type__": "number", "value": text}




def trace_of(native, expression, fields=None):
    return native.eval_zux_with_trace(expression, fields)


ITEMS = {"items": [10, 20, 30]}


@pytest.mark.parametrize(
    "expression, fields, value, messages",
    [
        # Postfix indexing counts from 1.
        ("$items[1]", ITEMS, 10, []),
        ("$items[3]", ITEMS, 30, []),
        ("$items[0]", ITEMS, None, ["index 0 out of bounds (len 3)"]),
        ("$items[4]", ITEMS, None, ["index 4 out of bounds (len 3)"]),
        ("$items[*]", ITEMS, [10, 20, 30], []),
        # Missing data is no error.
        ("$missing.a.b", {}, None, []),
        ("$missing[2]", {}, None, []),
        ("nobody", {}, None, []),
        ("$n.a", {"n": 5}, None, []),
        ("let x = 5 in x.a", {}, None, ["cannot access 'a' on number"]),
        ("let x = 5 in x[1]", {}, None, ["cannot index into number"]),
        ("let x = 5 in x[*].a", {}, None, ["cannot wildcard on number"]),
        ("let x = null in x.a[2][*]", {}, None, []),
        # Wildcards map the rest of the path over the elements.
        ("$rows[*].q", {"rows": [{"q": 1}, {"q": 2}, {}]}, [1, 2, None], []),
        ("$rows[*].q[1]", {"rows": [{"q": [5]}, {"q": 7}]}, [5, None], ["cannot index into number"]),
        # $ alone reads nothing on the field-map host.
        ("$", {"": 3}, None, []),
        # Let bindings shadow fields, inner scopes shadow outer ones.
        ("let x = 1 in let x = x + 1 in x", {}, 2, []),
        ("let x = 5 in $x", {"x": 1}, 5, []),
        ("let x = 5 in x", {"x": 1}, 5, []),
        ("let x = {a: [1, 2]} in x.a[2]", {}, 2, []),
        ("(let x = 1 in x) + x", {"x": 10}, 11, []),
        # Postfix on any primary.
        ("[10, 20][2]", {}, 20, []),
        ("{a: {b: 3}}.a.b", {}, 3, []),
        ("[{a: 1}, {a: 2}][*].a", {}, [1, 2], []),
    ],
)
def test_references_and_postfix(native, expression, fields, value, messages):
    assert native.eval_zux(expression, fields) == value
    assert detailed(native, expression, fields)[1] == messages


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("[1, 2] + 10", [11, 12], []),
        ("10 - [1, 2]", [9, 8], []),
        ("[1, 2] * [3, 4]", [3, 8], []),
        ("[1, 2] + [1]", None, ["array length mismatch: 2 vs 1"]),
        ("[1, null] + 1", [2, None], []),
        ("[[1], 2] + 1", [None, 3], ["cannot apply '+' to array and number"]),
        ("['a', 'b'] & 'x'", ["ax", "bx"], []),
        ("[1, 5] < 3", [True, False], []),
        ("[1, 2] == [1, 2]", True, []),
        ("-[1, [2, 3]]", [-1, [-2, -3]], []),
        ("-['a', 1]", [None, -1], ["cannot negate string"]),
        ("-'a'", None, ["cannot negate string"]),
        ("not [true]", None, ["cannot apply 'not' to array"]),
        ("not 1", None, ["cannot apply 'not' to number"]),
        ("!false", True, []),
        ("not null", None, []),
        ("-null", None, []),
    ],
)
def test_broadcasting_and_unary(native, expression, value, messages):
    assert native.eval_zux(expression, None) == value
    assert detailed(native, expression)[1] == messages


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("false and 1/0", False, []),
        ("true or 1/0", True, []),
        ("null and false", None, []),
        ("null or 1/0", None, []),
        ("true and null", None, []),
        ("false or null", None, []),
        ("true and false", False, []),
        ("false or true", True, []),
        ("1 and true", None, ["cannot apply 'and' to number"]),
        ("true and 'x'", None, ["cannot apply 'and' to string"]),
        ("'x' or true", None, ["cannot apply 'or' to string"]),
        ("false or 2", None, ["cannot apply 'or' to number"]),
    ],
)
def test_short_circuit_logic(native, expression, value, messages):
    assert detailed(native, expression)[0] == value
    assert detailed(native, expression)[1] == messages


@pytest.mark.parametrize(
    "expression, op, reason",
    [
        ("false and 1/0", "and", "left of 'and' was false, skipped right"),
        ("true or 1/0", "or", "left of 'or' was true, skipped right"),
    ],
)
def test_short_circuit_trace(native, expression, op, reason):
    out = trace_of(native, expression)
    assert out["diagnostics"] == []
    assert out["trace"] == [{"kind": "ShortCircuit", "op": op, "reason": reason}]


def test_logical_trace_records_binary_op(native):
    out = trace_of(native, "true and false")
    assert out["trace"] == [
        {"kind": "BinaryOp", "op": "and", "lhs": True, "rhs": False, "result": False}
    ]


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("2 in [1, 2]", True, []),
        ("2 not in [1, 2]", False, []),
        ("3 not in [1, 2]", True, []),
        ("2 in null", None, []),
        ("2 in 5", None, ["membership requires array, got number"]),
        ("1 in ['a', 1]", True, ["cannot compare number with string"]),
        ("'b' in ['a', 1]", False, ["cannot compare string with number"]),
        ("null in [1, null]", True, []),
        ("[1] in [[1], 2]", True, []),
        ("2 in []", False, []),
    ],
)
def test_membership(native, expression, value, messages):
    assert detailed(native, expression)[0] == value
    assert detailed(native, expression)[1] == messages


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("if null then 1 else 2", None, ["if: condition evaluated to null"]),
        ("null ? 1 : 2", None, ["if: condition evaluated to null"]),
        ("1 ? 2 : 3", None, ["if: expected boolean, got number"]),
        ("if 'x' then 1 else 2", None, ["if: expected boolean, got string"]),
        ("true ? 1 : 1/0", num("1"), []),
        ("false ? 1/0 : 2", num("2"), []),
        ("if false then 1/0 else 3", num("3"), []),
        ("null ?? 1/0 ?? 5", num("5"), ["division by zero"]),
        ("0 ?? 1/0", num("0"), []),
        ("null ?? 'x'", "x", []),
    ],
)
def test_conditionals_and_coalesce(native, expression, value, messages):
    assert detailed(native, expression) == (value, messages)


def test_conditional_type_mismatch_kind(native):
    out = native.eval_zux_detailed("1 ? 2 : 3")
    assert out["diagnostics"] == [
        {
            "message": "if: expected boolean, got number",
            "severity": "error",
            "kind": {"typeMismatch": {"fnName": "if", "expected": "boolean", "got": "number"}},
        }
    ]


def test_conditional_records_if_branch(native):
    out = trace_of(native, "1 < 2 ? 'a' : 'b'")
    assert out["value"] == "a"
    assert out["trace"] == [
        {"kind": "BinaryOp", "op": "<", "lhs": 1, "rhs": 2, "result": True},
        {"kind": "IfBranch", "condition_value": True, "branch_taken": "then"},
    ]
    out = trace_of(native, "if false then 1 else 2")
    assert out["trace"] == [{"kind": "IfBranch", "condition_value": False, "branch_taken": "else"}]


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("@2024-02-29", {"__zux_type__": "date", "value": "2024-02-29"}, []),
        ("@2024-02-30", None, ["invalid date literal '@2024-02-30'"]),
        ("@2024-01-15T10:30:00Z", {"__zux_type__": "datetime", "value": "2024-01-15T10:30:00"}, []),
        ("@2024-01-15T25:00:00", None, ["invalid datetime literal '@2024-01-15T25:00:00'"]),
        ("{a: 1, b: 'x'}", {"a": num("1"), "b": "x"}, []),
        ("[1, 'a', null]", [num("1"), "a", None], []),
    ],
)
def test_literals(native, expression, value, messages):
    assert detailed(native, expression) == (value, messages)


def test_array_literal_evaluates_every_element(native):
    assert detailed(native, "[1/0, 2 % 0]") == (
        [None, None],
        ["division by zero", "modulo by zero"],
    )


def nested_sum(count):
    return " + ".join(["1"] * (count + 1))


def test_depth_limit_on_long_chains(native):
    # 127 additions nest the deepest literal 127 levels down: still allowed.
    assert native.eval_zux(nested_sum(127), None) == 128
    # One more and the two operands of the deepest addition are refused.
    value, messages = detailed(native, nested_sum(128))
    assert value is None
    assert messages == ["expression evaluation depth exceeded"] * 2
    value, messages = detailed(native, nested_sum(400))
    assert value is None
    assert messages == ["expression evaluation depth exceeded"] * 2


def doubling(init, step, levels, body="{p}"):
    """let v0 = init in let v1 = step(v0) in ... body(v{levels-1})."""
    source = f"let v0 = {init} in "
    for i in range(1, levels):
        source += f"let v{i} = {step.format(p=f'v{i - 1}')} in "
    return source + body.format(p=f"v{levels - 1}")


@pytest.mark.parametrize(
    "expression, fields, budget",
    [
        # Thirty doublings of a 16-byte text, array or object would take gigabytes.
        (doubling("'xxxxxxxxxxxxxxxx'", "{p} & {p}", 30), None, "alloc"),
        (doubling("[1, 2]", "[{p}, {p}]", 30), None, "alloc"),
        (doubling("[1, 2]", "[{p}, {p}]", 28, "length(string({p}))"), None, "alloc"),
        (doubling("{a: 1}", "{{a: {p}, b: {p}}}", 30), None, "alloc"),
        # Three predicates nested over 600 elements would evaluate 216 million predicates.
        ("countWhere($a, countWhere($a, countWhere($a, true) > 0) > 0)",
         {"a": list(range(600))}, "steps"),
        # A thousand reads of a 16 MiB text: a scan of it on every read would take minutes.
        (doubling("'a'", "{p} & {p}", 25, "countWhere({l}, countWhere({l}, countWhere({l}, "
                  "isString({p})) > 0) > 0)".replace("{l}", "[" + ", ".join("1" * 10) + "]")),
         None, "steps"),
    ],
    ids=["text", "array", "array-display", "object", "nested-predicates", "large-reads"],
)
def test_small_expressions_have_bounded_work(native, expression, fields, budget):
    value, messages = detailed(native, expression, fields)
    assert value is None
    assert messages == [f"budget exceeded ({budget})"]


def test_trace_copies_are_bounded(native):
    # Every traced step holds a copy of the megabyte text: a thousand of them would be a gigabyte.
    out = native.eval_zux_with_trace("countWhere($a, $b == 'x')",
                                     {"a": list(range(1000)), "b": "y" * 1_000_000})
    assert out["value"] is None
    assert [d["message"] for d in out["diagnostics"]] == ["budget exceeded (alloc)"]


def test_trace_length_is_bounded(native):
    # A million traced additions: the trace stops growing with the alloc budget, long before.
    hundred = "[" + ", ".join(["1"] * 100) + "]"
    out = native.eval_zux_with_trace(
        f"countWhere({hundred}, countWhere({hundred}, countWhere({hundred}, 1 + 1 > 0) > 0) > 0)",
        None)
    assert out["value"] is None
    assert [d["message"] for d in out["diagnostics"]] == ["budget exceeded (alloc)"]
    assert len(out["trace"]) < 1_000_000


def test_trace_values_count_at_their_full_size(native):
    # Nineteen doublings of an array by nesting it twice: the value shares its halves, so the
    # evaluation alone holds little, but each traced reference copies the whole expanded value
    # (into JSON twice, then into Python objects). Counted at 32 bytes per number the trace
    # would fit the budget while taking over a gigabyte; counted at its full size it stops at
    # the alloc budget.
    expression = doubling("[1, 2, 3, 4, 5, 6, 7, 8]", "[{p}, {p}]", 20, "length({p})")
    assert native.eval_zux(expression, None) == 2
    out = native.eval_zux_with_trace(expression, None)
    assert out["value"] is None
    assert [d["message"] for d in out["diagnostics"]] == ["budget exceeded (alloc)"]


def test_default_budgets_fit_real_work(native):
    # Four million predicate runs: nested predicates over 2,000 elements.
    assert native.eval_zux("countWhere($a, countWhere($a, $ >= 0) > 0)",
                           {"a": list(range(2000))}) == 2000
    # A trace of a predicate over 200,000 elements: the array, then each element and comparison.
    out = native.eval_zux_with_trace("countWhere($a, $ > 0)", {"a": list(range(200_000))})
    assert (out["value"], out["diagnostics"]) == (199_999, [])
    assert len(out["trace"]) == 1 + 2 * 200_000
    del out
    # An 8 MiB text concatenated ten times.
    expression = doubling("'abcdefgh'", "{p} & {p}", 21, "length(" + " & ".join(["{p}"] * 10) + ")")
    assert native.eval_zux(expression, None) == 10 * 8 * 2**20


def test_deep_prefix_chains_are_bounded(native):
    value, messages = detailed(native, "-" * 5000 + "1")
    assert value is None
    assert set(messages) == {"expression evaluation depth exceeded"}


@pytest.mark.parametrize(
    "expression, fields, value",
    [
        ("$group[2].field", {"group[2].field": 7}, 7),
        ("$group[2].field", {"group": [{"field": 1}, {"field": 2}]}, 2),
        ("$a.b.c", {"a.b.c": 1}, 1),
        ("a.b.c", {"a.b.c": 1}, None),
        ("a.b", {"a.b": 1}, 1),
        ("a.b", {"a": {"b": 2}}, 2),
        ("$a.b", {"a": {"b": [1, 2]}}, [1, 2]),
    ],
)
def test_host_lookups_from_references(native, expression, fields, value):
    assert native.eval_zux(expression, fields) == value


@pytest.mark.parametrize(
    "expression, fields, trace",
    [
        ("a.b.c", {"a.b.c": 1}, [{"kind": "FieldResolved", "path": "a", "value": None}]),
        ("a.b", {"a.b": 1}, []),
        ("$a.b.c", {"a.b.c": 1}, [{"kind": "FieldResolved", "path": "a.b.c", "value": 1}]),
        ("$g[2].f", {"g[2].f": 5}, [{"kind": "FieldResolved", "path": "g[2].f", "value": 5}]),
        ("$", None, [{"kind": "FieldResolved", "path": "", "value": None}]),
        ("$g[*]", {"g": [1]}, [{"kind": "FieldResolved", "path": "g[*]", "value": [1]}]),
        ("$.a", None, [{"kind": "FieldResolved", "path": "a", "value": None}]),
    ],
)
def test_field_resolved_steps(native, expression, fields, trace):
    assert trace_of(native, expression, fields)["trace"] == trace


def test_equality_trace_skips_arrays(native):
    assert trace_of(native, "[1] == [1]")["trace"] == []
    assert trace_of(native, "1 == 1")["trace"] == [
        {"kind": "BinaryOp", "op": "==", "lhs": 1, "rhs": 1, "result": True}
    ]
    assert trace_of(native, "1 != 'a'")["trace"] == [
        {"kind": "BinaryOp", "op": "!=", "lhs": 1, "rhs": "a", "result": None}
    ]


def test_arithmetic_trace_records_null_results_but_not_elements(native):
    assert trace_of(native, "1 / 0")["trace"] == [
        {"kind": "BinaryOp", "op": "/", "lhs": 1, "rhs": 0, "result": None}
    ]
    assert trace_of(native, "[1, 2] + 1")["trace"] == []


def test_trace_values_are_untagged(native):
    fields = {"m": {"amount": "12.50", "currency": "usd"}, "d": {"__zux_type__": "date", "value": "2024-01-02"}}
    out = trace_of(native, "$m * 2", fields)
    assert out["value"] == {"amount": 25, "currency": "USD"}
    assert out["trace"][0] == {
        "kind": "FieldResolved",
        "path": "m",
        "value": {"amount": 12.5, "currency": "USD"},
    }
    assert trace_of(native, "$d", fields)["trace"] == [
        {"kind": "FieldResolved", "path": "d", "value": "2024-01-02"}
    ]


def test_traced_call_with_arity_error_evaluates_arguments_for_the_step(native):
    out = trace_of(native, "sum(1, 2)")
    assert out["value"] is None
    assert [d["message"] for d in out["diagnostics"]] == ["sum: requires exactly 1 argument"]
    assert out["trace"] == [{"kind": "FunctionCalled", "name": "sum", "args": [1, 2], "result": None}]


def test_traced_call_steps_follow_their_arguments(native):
    out = trace_of(native, "upper(trim($x))", {"x": " a "})
    assert out["value"] == "A"
    assert out["trace"] == [
        {"kind": "FieldResolved", "path": "x", "value": " a "},
        {"kind": "FunctionCalled", "name": "trim", "args": [" a "], "result": "a"},
        {"kind": "FunctionCalled", "name": "upper", "args": ["a"], "result": "A"},
    ]
    out = trace_of(native, "upper($name)", {"name": "x"})
    assert out["trace"] == [
        {"kind": "FieldResolved", "path": "name", "value": "x"},
        {"kind": "FunctionCalled", "name": "upper", "args": ["x"], "result": "X"},
    ]


def test_if_function_records_branch(native):
    out = trace_of(native, "if(true, 1, 2)")
    assert out["value"] == 1
    assert out["trace"] == [{"kind": "IfBranch", "condition_value": True, "branch_taken": "then"}]


def test_untraced_calls_record_no_step(native):
    # `money` is not among the traced names: no FunctionCalled step, whatever its body does.
    assert trace_of(native, "money(1, 'USD')")["trace"] == []
