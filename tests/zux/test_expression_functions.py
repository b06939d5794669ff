"""The evaluation functions of the module: eval_zux, eval_zux_with_trace, eval_zux_detailed, with
their argument checks, conversions, errors and result shapes; and hostile inputs that must never
crash the interpreter."""

import pytest




@pytest.mark.parametrize(
    "expression, fields, expected",
    [
        ("1 + 1", None, 2),
        ("1 / 0", None, None),
        ("$a * 2", {"a": 1.5}, 3),
        ("$a * 2", {"a": 0.1}, 0.2),
        ("2.50", None, 2.5),
        ("3.00", None, 3),
        ("100000000000000000000", None, 1e20),
        ("'x' & $s", {"s": "y"}, "xy"),
        ("$m", {"m": {"amount": 2.5, "currency": "usd"}}, {"amount": 2.5, "currency": "USD"}),
        ("@2024-01-02T03:04:05", None, "2024-01-02T03:04:05"),
        ("{b: 1, a: [true, null]}", None, {"b": 1, "a": [True, None]}),
    ],
)
def test_eval_zux_values(native, expression, fields, expected):
    result = native.eval_zux(expression, fields)
    assert result == expected
    assert type(result) is type(expected)


def test_eval_zux_today_uses_the_fixed_instant(native):
    assert native.eval_zux("today()", None) == "2026-03-20"
    assert native.eval_zux("now()", None) == "2026-03-20T00:00:00"


@pytest.mark.parametrize("function", ["eval_zux", "eval_zux_with_trace"])
def test_parse_errors_raise_value_error(native, function):
    with pytest.raises(ValueError) as error:
        getattr(native, function)("1 +", None)
    assert str(error.value).startswith("parse error: ")


def test_detailed_parse_error_comes_before_conversions(native):
    with pytest.raises(ValueError, match="^parse error: "):
        native.eval_zux_detailed("1 +", {"a": (1, 2)})


@pytest.mark.parametrize("function", ["eval_zux", "eval_zux_with_trace"])
@pytest.mark.parametrize(
    "fields, error, message",
    [
        ({"a": (1, 2)}, TypeError, "cannot convert Python type 'tuple' to ZUX value"),
        ({1: 2}, TypeError, "'int' object is not an instance of 'str'"),
        ({"a": {1: 2}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"a": {1, 2}}, TypeError, "cannot convert Python type 'set' to ZUX value"),
    ],
)
def test_field_conversion_errors(native, function, fields, error, message):
    with pytest.raises(error) as raised:
        getattr(native, function)("1", fields)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "args, error",
    [
        ((1, None), TypeError),
        (("1", [1]), TypeError),
        (("1",), TypeError),
    ],
)
def test_eval_zux_argument_binding(native, args, error):
    with pytest.raises(error):
        native.eval_zux(*args)


def test_eval_zux_with_trace_shape(native):
    out = native.eval_zux_with_trace("1 + 2", None)
    assert list(out) == ["value", "diagnostics", "trace"]
    assert out == {
        "value": 3,
        "diagnostics": [],
        "trace": [{"kind": "BinaryOp", "op": "+", "lhs": 1, "rhs": 2, "result": 3}],
    }


def test_eval_zux_with_trace_reports_diagnostics(native):
    out = native.eval_zux_with_trace("$a + 'x'", {"a": 1})
    assert out["value"] is None
    assert out["diagnostics"] == [
        {"message": "cannot apply '+' to number and string", "severity": "error"}]
    assert out["trace"] == [
        {"kind": "FieldResolved", "path": "a", "value": 1},
        {"kind": "BinaryOp", "op": "+", "lhs": 1, "rhs": "x", "result": None},
    ]


def test_trace_keeps_exact_decimals_as_text(native):
    out = native.eval_zux_with_trace("1 / 3", None)
    assert out["trace"][0]["result"] == "0." + "3" * 28


@pytest.mark.parametrize(
    "expression, kw, expected",
    [
        ("1.5 + 1", {}, {"value": {"__zux_type__": "number", "value": "2.5"}, "diagnostics": []}),
        ("2.50", {}, {"value": {"__zux_type__": "number", "value": "2.50"}, "diagnostics": []}),
        ("$d", {"fields": {"d": {"__zux_type__": "datetime", "value": "2024-01-02T03:04:05Z"}}},
         {"value": {"__zux_type__": "datetime", "value": "2024-01-02T03:04:05"}, "diagnostics": []}),
        ("$m", {"fields": {"m": {"amount": "2.50", "currency": "eur"}}},
         {"value": {"__zux_type__": "money", "amount": "2.50", "currency": "EUR"}, "diagnostics": []}),
        ("@v", {"variables": {"v": [1, "a"]}},
         {"value": [{"__zux_type__": "number", "value": "1"}, "a"], "diagnostics": []}),
    ],
)
def test_eval_zux_detailed_values(native, expression, kw, expected):
    out = native.eval_zux_detailed(expression, **kw)
    assert out == expected
    assert list(out) == ["value", "diagnostics"]


def test_eval_zux_detailed_without_now(native):
    out = native.eval_zux_detailed("today()")
    assert out["value"] is None
    assert out["diagnostics"] == [{
        "message": "today(): timezone context is required for today()/now() but none was configured",
        "severity": "error",
        "kind": {"missingTimezoneContext": {"fnName": "today", "reason": "not_configured"}},
    }]
    out = native.eval_zux_detailed("today()", now_iso="2024-02-29T10:00:00Z")
    assert out["value"] == {"__zux_type__": "date", "value": "2024-02-29"}


@pytest.mark.parametrize(
    "kw, message",
    [
        ({"fields": {1: 2}}, "'int' object is not an instance of 'str'"),
        ({"instances": {1: 2}}, "'int' object is not an instance of 'str'"),
        ({"mip_states": {1: {}}}, "'int' object is not an instance of 'str'"),
        ({"variables": {1: 2}}, "'int' object is not an instance of 'str'"),
        ({"fields": {"a": object()}}, "cannot convert Python type 'object' to ZUX value"),
        ({"instances": {"a": b"x"}}, "cannot convert Python type 'bytes' to ZUX value"),
        ({"variables": {"a": (1,)}}, "cannot convert Python type 'tuple' to ZUX value"),
        # The conversions fail in the order fields, instances, mip_states, variables.
        ({"fields": {"a": (1,)}, "variables": {1: 2}},
         "cannot convert Python type 'tuple' to ZUX value"),
        ({"instances": {1: 2}, "variables": {"a": (1,)}}, "'int' object is not an instance of 'str'"),
    ],
)
def test_eval_zux_detailed_conversion_errors(native, kw, message):
    with pytest.raises(TypeError) as raised:
        native.eval_zux_detailed("1", **kw)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "kw",
    [
        {"fields": [1]},
        {"instances": "x"},
        {"mip_states": 1},
        {"variables": (1,)},
        {"now_iso": 5},
    ],
)
def test_eval_zux_detailed_argument_kinds(native, kw):
    with pytest.raises(TypeError):
        native.eval_zux_detailed("1", **kw)


# --- hostile input -------------------------------------------------------------------------

HOSTILE_SOURCES = [
    "(" * 10000 + "1" + ")" * 10000,
    "[" * 10000 + "]" * 10000,
    "-" * 200000 + "1",
    "not " * 50000 + "true",
    " + ".join(["1"] * 100000),
    " and ".join(["true"] * 100000),
    "$a" + ".b" * 50000,
    "$missing" + ".b" * 200000,
    "a" + ".b" * 50000,
    "f(" * 5000 + ")" * 5000,
    "let x = 1 in " * 5000 + "x",
    "1 ?? " * 100000 + "1",
    "'" + "x" * 1000000 + "'",
    "@2024-01-15T" + "9" * 100,
    "[" + ",".join(["1"] * 100000) + "]",
    "{" + ",".join(f"k{i}: {i}" for i in range(5000)) + "}",
    "\x00",
    "\ud800",
    "'\\u0000' & 'x'",
]


@pytest.mark.parametrize("source", HOSTILE_SOURCES, ids=range(len(HOSTILE_SOURCES)))
def test_hostile_sources_never_crash(native, source):
    for function in (native.eval_zux, native.eval_zux_with_trace):
        try:
            function(source, {"a": {"b": 1}})
        except (ValueError, UnicodeEncodeError):
            pass
    try:
        native.eval_zux_detailed(source, {"a": 1})
    except (ValueError, UnicodeEncodeError):
        pass


def test_deep_field_values_never_crash(native):
    deep = []
    for _ in range(100000):
        deep = [deep]
    for function in (native.eval_zux, native.eval_zux_with_trace):
        try:
            function("$a", {"a": deep})
        except (RecursionError, TypeError, ValueError):
            pass
    nested = 1
    for _ in range(200):
        nested = {"k": [nested]}
    assert native.eval_zux("$a.k[1].k[1].k", {"a": nested}) == [nested["k"][0]["k"][0]["k"][0]]


def test_big_broadcast_results_are_fine(native):
    fields = {"xs": list(range(100000))}
    result = native.eval_zux("$xs * 2 + 1", fields)
    assert result[:3] == [1, 3, 5] and len(result) == 100000


class Mutator:
    """Converted through __float__, which rewrites the dict being converted."""

    def __init__(self, owner):
        self.owner = owner

    def __float__(self):
        self.owner.clear()
        self.owner.update({f"k{i}": i for i in range(100)})
        return 1.5


@pytest.mark.parametrize("argument", ["fields", "instances", "variables", "mip_states"])
def test_dicts_changed_during_conversion_never_crash(native, argument):
    # A dict that changes size while it is converted ends the call with CPython's RuntimeError.
    for function in (native.eval_zux, native.eval_zux_with_trace):
        d = {}
        d.update({"a": Mutator(d), "b": 2})
        with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
            function("$a", d)
    d = {}
    d.update({"a": Mutator(d), "b": {"valid": Mutator(d)}})
    if argument == "mip_states":
        # State entries read only their bool flags: nothing runs the Mutator, nothing changes.
        assert native.eval_zux_detailed("1", **{argument: d})["value"] is not None
        assert len(d) == 2
        return
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        native.eval_zux_detailed("1", **{argument: d})


class InterruptingNumpyBool:
    """Looks like NumPy's boolean scalar; reading its truth raises KeyboardInterrupt."""

    def __bool__(self):
        raise KeyboardInterrupt


InterruptingNumpyBool.__module__ = "numpy"
InterruptingNumpyBool.__name__ = "bool_"


def test_mip_state_flag_that_interrupts_propagates(native):
    with pytest.raises(KeyboardInterrupt):
        native.eval_zux_detailed("1", mip_states={"a": {"valid": InterruptingNumpyBool()}})
