"""analyze_expression and get_dependencies: static analysis of one expression.

References, variables and functions are unordered; warnings are ordered.
"""

import pytest

from quorvane import _native

KEYS = ["valid", "errors", "warnings", "references", "variables", "functions"]


def analyze(expression):
    result = _native.analyze_expression(expression)
    assert list(result) == KEYS
    for key in ("references", "variables", "functions"):
        assert len(result[key]) == len(set(result[key])), f"{key} holds duplicates"
    return result


@pytest.mark.parametrize(
    "expression, message, start, end",
    [
        ("1 +", "unexpected token Eof", 3, 3),
        ("a b", 'unexpected token Identifier("b") at position 2', 2, 3),
        # Spans count characters, not bytes.
        ('"é" +', "unexpected token Eof", 5, 5),
        ("'日本' b", 'unexpected token Identifier("b") at position 5', 5, 6),
    ],
)
def test_parse_failure_is_reported_not_raised(expression, message, start, end):
    assert analyze(expression) == {
        "valid": False,
        "errors": [{"message": message, "span": {"start": start, "end": end}}],
        "warnings": [], "references": [], "variables": [], "functions": [],
    }


@pytest.mark.parametrize(
    "expression, references, variables, functions",
    [
        ("$", set(), set(), set()),
        ("$a.b[2]", {"a.b[2]"}, set(), set()),
        ("$a[*].b", {"a[*].b"}, set(), set()),
        ("$order.lines[0].qty + $items[*].price", {"order.lines[0].qty", "items[*].price"}, set(), set()),
        ("$a + $a", {"a"}, set(), set()),
        ("$[0] + $.x", {"[0]", "x"}, set(), set()),
        ("let x = 1 in x + $y", {"y"}, set(), set()),
        ("@current + @index + @count + @instance + @instance('p').q", set(), set(), set()),
        ("@total + @total.amount + @rate()", set(), {"total", "rate"}, set()),
        ("myExtension(1, 2) + sum($a) + sum($b)", {"a", "b"}, set(), {"myExtension", "sum"}),
        # Postfix access: only the base is walked, the accessed segments are not recorded.
        ("f($a)[0].b + ($c).d + e.f", {"a", "c", "e"}, set(), {"f"}),
        ("[$a, {k: $b}] ?? (if $c then $d else $e)", {"a", "b", "c", "d", "e"}, set(), set()),
        ("$a in $b and not ($c not in [$d]) ? $e : -$f", {"a", "b", "c", "d", "e", "f"}, set(), set()),
    ],
)
def test_collections(expression, references, variables, functions):
    result = analyze(expression)
    assert result["valid"] is True and result["errors"] == []
    assert set(result["references"]) == references
    assert set(result["variables"]) == variables
    assert set(result["functions"]) == functions


@pytest.mark.parametrize(
    "expression, warnings",
    [
        ("round(1, 2, 3)", ["round() accepts at most 2 arg(s), got 3"]),
        ("format()", ["format() requires at least 1 arg(s), got 0"]),
        ("format('x', 1, 2, 3)", []),
        ("coalesce()", []),
        ("today(1)", ["today() accepts at most 0 arg(s), got 1"]),
        ("myExtension(1, 2)", []),
        ("upper(42)", ["upper() arg 1 expected string, got number"]),
        ("upper($name) + upper(1 + 1) + upper(null) + upper(x)", []),
        ("abs(not true)", ["abs() arg 1 expected number, got boolean"]),
        ("abs(!true) + abs(-1)", ["abs() arg 1 expected number, got boolean"]),
        ("upper(-1)", ["upper() arg 1 expected string, got number"]),
        ("length(now())", ["length() arg 1 expected string, got date"]),
        ("upper(@2024-01-15) + upper(@2024-01-15T10:00:00)",
         ["upper() arg 1 expected string, got date", "upper() arg 1 expected string, got date"]),
        ("hours(today()) + hours(time(1, 2, 3))", []),
        ("moneyAmount(1)", ["moneyAmount() arg 1 expected money, got number"]),
        ("if(1, 2, 3)", ["if() arg 1 expected boolean, got number"]),
        ("format(1, 'x')", ["format() arg 1 expected string, got number"]),
        ("selected($x, 1)", ["selected() arg 2 expected string, got number"]),
        ("dateAdd($d, 1, $unit)", []),
        ("dateAdd($d, 1, 'days')", []),
        ("dateDiff($a, $b, 'weeks')",
         ["dateDiff() arg 3 value 'weeks' not in allowed values [days, months, years]"]),
        ("dateAdd($d, 'x', 'Days')",
         ["dateAdd() arg 2 expected number, got string",
          "dateAdd() arg 3 value 'Days' not in allowed values [days, months, years]"]),
        # A string parameter with allowed values checks string literals only.
        ("dateAdd($d, 1, 5)", []),
        ("sum(moneyAdd($a, $b))", ["ZUX_SUM_OF_MONEY_PATH: sum() input appears money-typed; use moneySum()"]),
        ("sum(moneySum($a)) + sum(moneySumWhere($a, $ > 0))",
         ["ZUX_SUM_OF_MONEY_PATH: sum() input appears money-typed; use moneySum()",
          "ZUX_SUM_OF_MONEY_PATH: sum() input appears money-typed; use moneySum()"]),
        ("sum($amounts)", []),
        ("money(money(1, 'USD'), 'USD')",
         ["ZUX_REDUNDANT_MONEY_WRAP: money() wraps an already money-typed expression",
          "money() arg 1 expected number, got money"]),
        ("upper(1) & upper(1)",
         ["upper() arg 1 expected string, got number", "upper() arg 1 expected string, got number"]),
        # Arity warnings come first, whatever their position in the source.
        ("upper(1) + round(1, 2, 3)",
         ["round() accepts at most 2 arg(s), got 3", "upper() arg 1 expected string, got number"]),
        ("upper(round(1, 2, 3))",
         ["round() accepts at most 2 arg(s), got 3", "upper() arg 1 expected string, got number"]),
        # A call is examined before its arguments.
        ("upper(lower(1))", ["lower() arg 1 expected string, got number"]),
        ("abs(upper(abs('x')))",
         ["abs() arg 1 expected number, got string", "upper() arg 1 expected string, got number",
          "abs() arg 1 expected number, got string"]),
        ("[upper(1), {k: abs('x')}] ?? (if $c then lower(2) else let v = upper(3) in v)",
         ["upper() arg 1 expected string, got number", "abs() arg 1 expected number, got string",
          "lower() arg 1 expected string, got number", "upper() arg 1 expected string, got number"]),
    ],
)
def test_warnings(expression, warnings):
    result = analyze(expression)
    assert result["valid"] is True and result["errors"] == []
    assert result["warnings"] == warnings


def test_expression_must_be_str():
    with pytest.raises(TypeError, match="expression"):
        _native.analyze_expression(None)


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("$a.b[2].c + $d", {"a.b[2].c", "d"}),
        ("$order.lines[0].qty", {"order.lines[0].qty"}),
        ("sum($items[*].price)", {"items[*].price"}),
        ("let x = 1 in x + $y", {"y"}),
        ("$a + $a", {"a"}),
        ("$", set()),
        ("@x + 1", set()),
        ("1 +", set()),
        ("", set()),
    ],
)
def test_get_dependencies(expression, expected):
    result = _native.get_dependencies(expression)
    assert isinstance(result, list)
    assert len(result) == len(set(result))
    assert set(result) == expected


# A name bound by an enclosing `let` is no field reference in its body, whether read bare or as
# `$name`; outside the body (the bound value, after the let, a sibling let) it is a field again.
@pytest.mark.parametrize(
    "expression, expected",
    [
        ("let rate = 0.2 in $net * rate", {"net"}),
        ("let total = $a + $b in total * 2", {"a", "b"}),
        ("let x = 1 in $x", set()),
        ("let x = 1 in x.y + x[0] + $x.z", set()),
        ("let x = $x in x", {"x"}),
        ("let x = 1 in let y = x in x + y + $z", {"z"}),
        ("let x = 1 in (let x = $x in x) + x", set()),
        ("(let x = 1 in x) + x + $y", {"x", "y"}),
        ("(let x = 1 in x) + (let y = 2 in x + y)", {"x"}),
        ("let x = (let y = 1 in y) in y + x", {"y"}),
        ("let items = [1] in sum(items) + sum($items[*].q)", set()),
        ("let a = 1 in countWhere($rows, $ > a)", {"rows"}),
    ],
)
def test_let_names_are_no_references(expression, expected):
    assert set(_native.get_dependencies(expression)) == expected
    assert set(analyze(expression)["references"]) == expected
    assert set(_native.extract_deps(expression)["fields"]) == expected


def test_let_bound_name_makes_no_dependency_cycle():
    definition = {"$quorvane": "1.0", "items": [
        {"key": key, "type": "field", "dataType": "number"} for key in ("a", "b", "total")],
        "binds": [{"path": "total", "calculate": "let total = $a + $b in total * 2"}]}
    lint = _native.lint_document(definition)
    assert [d["code"] for d in lint["diagnostics"] if d["code"] == "E500"] == []
    assert _native.evaluate_def(definition, {"a": 1, "b": 2})["values"]["total"] == 6
    # A real cycle is still found.
    definition["binds"][0]["calculate"] = "let t = $a in t + $total"
    assert "E500" in [d["code"] for d in _native.lint_document(definition)["diagnostics"]]


def test_get_dependencies_expression_must_be_str():
    with pytest.raises(TypeError, match="expression"):
        _native.get_dependencies(b"$a")


def test_long_operator_chain_does_not_exhaust_the_stack():
    expression = " + ".join(["upper(1)"] * 20000)
    result = analyze(expression)
    if result["valid"]:  # a parser may refuse very long chains; it must not crash
        assert result["warnings"] == ["upper() arg 1 expected string, got number"] * 20000
        assert result["functions"] == ["upper"]
    else:
        assert len(result["errors"]) == 1
