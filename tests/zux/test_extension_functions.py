"""Host extension functions: the registry built from `extension_functions` and the calls that
expression evaluation makes into it, reached through `evaluate_screener_document_py` (route
conditions) and `evaluate_def` (a calculated value, and a shape constraint whose diagnostics reach
the result: recalculation drops its own diagnostics and evaluates a calculation several times)."""

import json

import pytest


def definition(expression):
    return {
        "$quorvane": "1.0",
        "items": [{"key": "x", "type": "field", "dataType": "string", "calculate": expression}],
        "shapes": [{"id": "probe", "target": "#", "constraint": expression}],
    }


def evaluate(native, expression, functions):
    return native.evaluate_def(definition(expression), {}, extension_functions=functions)


def holds(result, text):
    return text in json.dumps(result)


def ok(*args):
    return "ok"


# --- through a screener route condition ------------------------------------------------------


def screen(native, condition, functions, answers=None):
    """The targets matched by one fan-out route with this condition, and the phase warnings."""
    doc = {"url": "urn:s", "version": "1", "evaluation": [
        {"id": "p", "strategy": "fan-out", "routes": [{"target": "r", "condition": condition}]}]}
    record = native.evaluate_screener_document_py(
        doc, answers or {}, {"nowIso": "2026-03-31T14:30:00Z"}, functions)
    (phase,) = record["phases"]
    return [r["target"] for r in phase["matched"]], phase["warnings"]


@pytest.mark.parametrize(
    "functions, error, message",
    [
        ({"sum": ok}, ValueError,
         "cannot register extension 'sum': conflicts with reserved word or built-in function"),
        ({"not": ok}, ValueError,
         "cannot register extension 'not': conflicts with reserved word or built-in function"),
        ({"instance": ok}, ValueError,
         "cannot register extension 'instance': conflicts with reserved word or built-in function"),
        ({"rate": 5}, TypeError, "extension function 'rate' is not callable"),
        ({1: ok}, TypeError, "'int' object is not an instance of 'str'"),
        ({"a": ok, "sum": ok, "b": 5}, ValueError,
         "cannot register extension 'sum': conflicts with reserved word or built-in function"),
    ],
)
def test_screener_registry_build_errors(native, functions, error, message):
    with pytest.raises(error) as raised:
        screen(native, "true", functions)
    assert str(raised.value) == message
    assert raised.value.__notes__ == ["while converting argument 'extension_functions'"]


def test_screener_names_are_case_sensitive(native):
    calls = []
    assert screen(native, "Sum(1) == 'S'", {"Sum": lambda *a: calls.append(a) or "S"})[0] == ["r"]
    assert calls == [(1,)]


def test_screener_calls_with_converted_arguments(native):
    calls = []

    def rate(*args):
        calls.append(args)
        return "yes"

    answers = {"m": {"amount": "10", "currency": "usd"}}
    matched, warnings = screen(native, "rate(1, 2.5, 'a', [true], $m, @2024-01-02) == 'yes'",
                               {"rate": rate}, answers)
    assert matched == ["r"] and warnings == []
    assert calls == [(1, 2.5, "a", [True], {"amount": 10, "currency": "USD"}, "2024-01-02")]


def test_screener_extension_results_convert_back(native):
    functions = {"pick": lambda: {"amount": "2.50", "currency": "eur"},
                 "tagged": lambda: {"__zux_type__": "date", "value": "2024-05-06"}}
    assert screen(native, "pick() == pick()", functions)[0] == ["r"]
    assert screen(native, "tagged() > @2024-05-05", functions)[0] == ["r"]


def test_screener_null_argument_skips_the_call_and_any_count_is_passed(native):
    calls = []

    def f(*args):
        calls.append(args)
        return True

    assert screen(native, "f(1, null) ?? true", {"f": f})[0] == ["r"]
    assert calls == []
    screen(native, "f()", {"f": f})
    screen(native, "f(1, 2, 3, 4, 5, 6, 7)", {"f": f})
    assert calls == [(), (1, 2, 3, 4, 5, 6, 7)]


@pytest.mark.parametrize(
    "behaviour",
    [
        lambda *a: (_ for _ in ()).throw(ValueError("bad rate")),
        lambda *a: {1, 2},
        lambda a: a,
        lambda *a: object(),
        lambda *a: (_ for _ in ()).throw(RecursionError("deep")),
        lambda *a: (_ for _ in ()).throw(MemoryError()),
    ],
    ids=["raises", "set", "wrong-arity", "object", "recursion", "memory"],
)
def test_screener_failing_callables_leave_no_exception(native, behaviour):
    matched, _ = screen(native, "rate(1, 2) == 'x'", {"rate": behaviour})
    assert matched == []


def test_screener_unknown_function(native):
    for functions in (None, {}):
        matched, warnings = screen(native, "rate(1)", functions)
        assert matched == []


def test_screener_nested_call_into_the_module(native):
    def rate(text):
        return native.eval_zux("$t & '!'", {"t": text})

    assert screen(native, "rate('a') == 'a!'", {"rate": rate})[0] == ["r"]


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_screener_interrupts_propagate(native, raised):
    calls = []

    def stop(*args):
        calls.append(args)
        raise raised()

    with pytest.raises(raised):
        screen(native, "stop(1) == stop(2)", {"stop": stop})
    # No Python code runs once the interrupt is on its way out.
    assert calls == [(1,)]


class HiddenClass(BaseException):
    """Not an Exception subclass, and any look at its `__class__` attribute raises."""

    @property
    def __class__(self):
        raise RuntimeError("no class")


def test_screener_base_exception_hiding_its_class_propagates_alone(native):
    def stop(*args):
        raise HiddenClass("stop")

    with pytest.raises(HiddenClass) as info:
        screen(native, "stop(1)", {"stop": stop})
    assert info.value.__context__ is None


def test_screener_panic_propagates(native):
    panic = native.PanicException

    def fail(*args):
        raise panic("boom")

    with pytest.raises(panic, match="boom"):
        screen(native, "fail(1)", {"fail": fail})


def test_screener_callable_that_empties_the_dict(native):
    functions = {}

    def rate(*args):
        functions.clear()
        return "kept"

    functions["rate"] = rate
    assert screen(native, "rate(1) == 'kept' and rate(2) == 'kept'", functions)[0] == ["r"]


# --- through evaluate_def ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "functions, error, message",
    [
        ({"sum": ok}, ValueError,
         "cannot register extension 'sum': conflicts with reserved word or built-in function"),
        ({"not": ok}, ValueError,
         "cannot register extension 'not': conflicts with reserved word or built-in function"),
        ({"if": ok}, ValueError,
         "cannot register extension 'if': conflicts with reserved word or built-in function"),
        ({"rate": 5}, TypeError, "extension function 'rate' is not callable"),
        ({1: ok}, TypeError, "'int' object is not an instance of 'str'"),
        # The first failing item decides; later items are never examined.
        ({"a": ok, "sum": ok, "b": 5}, ValueError,
         "cannot register extension 'sum': conflicts with reserved word or built-in function"),
        ({"a": ok, "b": 5, 2: ok}, TypeError, "extension function 'b' is not callable"),
    ],
)
def test_registry_build_errors(native, functions, error, message):
    with pytest.raises(error) as raised:
        evaluate(native, "1", functions)
    assert str(raised.value) == message
    # Like a failed conversion of any argument, the refusal names the argument it came from.
    assert raised.value.__notes__ == ["while converting argument 'extension_functions'"]


def test_names_are_case_sensitive_and_unprefixed(native):
    seen = []
    result = evaluate(native, "Sum('a')", {"Sum": lambda *a: seen.append(a) or "S"})
    assert seen and set(seen) == {("a",)}
    assert holds(result, '"S"')


def test_extension_value_reaches_the_field(native):
    calls = []

    def rate(*args):
        calls.append(args)
        return "r" + str(len(args))

    result = evaluate(native, "rate(1, 'a', [true])", {"rate": rate})
    assert calls and all(call == (1, "a", [True]) for call in calls)
    assert result["values"]["x"] == "r3"


def test_any_number_of_arguments(native):
    calls = []
    evaluate(native, "f()", {"f": lambda *a: calls.append(a) or "0"})
    first = len(calls)
    evaluate(native, "f(1, 2, 3)", {"f": lambda *a: calls.append(a) or "3"})
    assert first and calls[:first] == [()] * first
    assert len(calls) > first and calls[first:] == [(1, 2, 3)] * (len(calls) - first)


def test_null_argument_skips_the_call(native):
    calls = []
    evaluate(native, "f(1, null)", {"f": lambda *a: calls.append(a)})
    assert calls == []


def test_failing_callable_becomes_a_diagnostic(native):
    def rate(*args):
        raise ValueError("bad rate")

    result = evaluate(native, "rate(2)", {"rate": rate})
    assert holds(result, "rate: extension function failed: ValueError: bad rate")


def test_unconvertible_result_becomes_a_diagnostic(native):
    result = evaluate(native, "rate(2)", {"rate": lambda *a: {1, 2}})
    assert holds(result, "rate: extension function failed: TypeError: cannot convert Python type "
                         "'set' to ZUX value")


def test_argument_count_mismatch_raised_by_the_callable(native):
    result = evaluate(native, "rate(1, 2)", {"rate": lambda a: a})
    assert holds(result, "rate: extension function failed: TypeError: ")


def test_exception_whose_str_fails(native):
    class Odd(Exception):
        def __str__(self):
            raise RuntimeError("no")

    def rate(*args):
        raise Odd()

    result = evaluate(native, "rate(1)", {"rate": rate})
    assert holds(result, "rate: extension function failed: "
                         "test_exception_whose_str_fails.<locals>.Odd: <exception str() failed>")


def test_unknown_function_without_extensions(native):
    result = evaluate(native, "rate(1)", None)
    assert holds(result, "undefined function: rate")
    result = evaluate(native, "rate(1)", {})
    assert holds(result, "undefined function: rate")


def test_nested_call_into_the_module(native):
    def rate(text):
        return native.eval_zux("upper($t) & '!'", {"t": text}) or "nested"

    result = evaluate(native, "rate('a')", {"rate": rate})
    assert result["values"]["x"] in ("A!", "nested")


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit])
def test_interrupts_propagate(native, raised):
    calls = []

    def stop(*args):
        calls.append(args)
        raise raised()

    with pytest.raises(raised):
        evaluate(native, "stop(1) & stop(2)", {"stop": stop})
    # No Python code runs once the interrupt is on its way out.
    assert calls == [(1,)]


def test_panic_exception_propagates(native):
    panic = getattr(native, "PanicException", None)
    if panic is None:
        pytest.skip("the module exposes no panic exception type")

    def fail(*args):
        raise panic("boom")

    with pytest.raises(panic):
        evaluate(native, "fail(1)", {"fail": fail})


def test_callable_that_drops_itself_from_the_dict(native):
    functions = {}

    def rate(*args):
        functions.clear()
        return "kept"

    functions["rate"] = rate
    result = evaluate(native, "rate(1)", functions)
    assert result["values"]["x"] == "kept"
