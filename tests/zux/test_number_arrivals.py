"""Numbers arrive as docs/zux.md states, wherever they come in, checked as properties over
generated values against Python's decimal module:

- a Python float becomes the decimal with as many fractional digits (at most 28) as keep all its
  digits, read as one whole number, below 2**52, the last kept digit rounded once from the
  float's exact binary value (`Decimal(x)` is exact), half away from zero, trailing zeros
  dropped; an integral float keeps every digit. The same in fields, variables, instances, money
  amounts, extension results and every document of evaluate_def (data, instances, the
  Definition's own values).
- a tagged number text, or a money amount text, reads exactly; trailing zeros after the point
  never count toward the 28 places or the 96-bit digit limit (as many as fit are kept, the rest
  dropped, as for a literal), while any other digit past them makes the text no number.
"""

import decimal
import math
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from quorvane import _native

CTX = decimal.Context(prec=400, Emax=10**6, Emin=-(10**6))
MAX_COEF = 2**96
PROPERTY = settings(max_examples=300, derandomize=True, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.too_slow])


def plain_text(sign: int, coefficient: int, scale: int) -> str:
    return format(Decimal((sign, tuple(map(int, str(coefficient))), -scale)), "f")


def float_arrives_as(x: float):
    """The decimal text a float becomes, or None (beyond the range)."""
    exact = Decimal(x)
    if int(exact.copy_abs()) >= MAX_COEF:
        return None
    for scale in range(28, -1, -1):
        c = int(exact.copy_abs().scaleb(scale, context=CTX).to_integral_value(
            decimal.ROUND_HALF_UP, context=CTX))
        if c < 2**52:
            break
    while scale > 0 and c % 10 == 0:
        c, scale = c // 10, scale - 1
    return plain_text(1 if math.copysign(1.0, x) < 0 else 0, c, scale)


def tagged_text_reads_as(text: str):
    """The decimal text a tagged number text reads as, or None: the value at the largest scale
    not above the written one (nor 28) whose coefficient fits 96 bits, when that is exact."""
    value = Decimal(text)
    written = max(0, -value.as_tuple().exponent)
    for scale in range(min(written, 28), -1, -1):
        q = value.quantize(Decimal((0, (1,), -scale)), context=CTX)
        if int(q.copy_abs().scaleb(scale, context=CTX)) < MAX_COEF:
            return format(q, "f") if q == value else None
    return None


def number(text):
    return None if text is None else {"__zux_type__": "number", "value": text}


# Floats of every magnitude, short decimals (the values users type: 4221.43525, 0.1, 12.5) and
# values between 4000 and 4503 with six places, where rounding twice went wrong most often.
FLOATS = st.one_of(
    st.floats(min_value=-8e28, max_value=8e28, allow_nan=False),
    st.builds(lambda m, e: float(f"{m}e{e}"), st.integers(-10**8, 10**8), st.integers(-34, 14)),
    st.integers(4_000_000_000, 4_503_000_000).map(lambda n: n / 10**6),
)
TRAP = [4221.43525, 4395.926199, -4221.43525, 0.1, 0.30000000000000004, 1 / 3, 1.2345678e-25,
        1e-30, 2.0**52 - 0.5, 2251799813685248.5, 7.9e28, 2.0**96, 5e-324, -0.0]


def with_examples(values):
    def decorate(test):
        for value in values:
            test = example(value)(test)
        return test
    return decorate


@PROPERTY
@given(FLOATS)
@with_examples(TRAP)
def test_a_float_in_an_expression_argument_is_rounded_once(x):
    expected = number(float_arrives_as(x))
    detailed = _native.eval_zux_detailed
    assert detailed("$x", fields={"x": x})["value"] == expected
    assert detailed("@v", variables={"v": x})["value"] == expected
    assert detailed("@instance('i').x", instances={"i": {"x": x}})["value"] == expected
    money = detailed("$m", fields={"m": {"amount": x, "currency": "EUR"}})["value"]
    assert (money and money["amount"]) == (expected and expected["value"])
    if expected is not None:
        literal = expected["value"]
        assert _native.eval_zux(f"$x == {literal}", {"x": x}) is True
        assert _native.eval_zux(f"$x - {literal}", {"x": x}) == 0


FORM = {"$quorvane": "1.0", "items": [
    {"key": "x", "type": "field"},
    {"key": "y", "type": "field", "initialValue": None},
    {"key": "from_data", "type": "field"},
    {"key": "from_instance", "type": "field"},
    {"key": "from_definition", "type": "field"},
    {"key": "from_extension", "type": "field"}]}


@PROPERTY
@given(FLOATS.filter(lambda x: float_arrives_as(x) is not None))
@with_examples([x for x in TRAP if float_arrives_as(x) is not None])
def test_a_float_in_a_document_of_evaluate_def_is_rounded_once(x):
    literal = float_arrives_as(x)
    form = {**FORM, "items": [dict(item) for item in FORM["items"]]}
    form["items"][1]["initialValue"] = x
    form["binds"] = [
        {"path": "from_data", "calculate": f"$x == {literal} and $x - {literal} == 0"},
        {"path": "from_instance", "calculate": f"@instance('i').x == {literal}"},
        {"path": "from_definition", "calculate": f"$y == {literal}"},
        {"path": "from_extension", "calculate": f"given(1) == {literal}"},
    ]
    result = _native.evaluate_def(form, {"x": x}, instances={"i": {"x": x}},
                                  extension_functions={"given": lambda _: x})
    values = result["values"]
    assert [values[k] for k in ("from_data", "from_instance", "from_definition",
                                "from_extension")] == [True] * 4, result["diagnostics"]


# ---------------------------------------------------------------------------------------------
# Tagged numbers and money amount texts


def tagged_texts():
    """A decimal that a number holds, written with trailing zeros after the point (up to 45),
    sometimes with an exponent that moves the point; or with one more non-zero digit far out."""
    def write(sign, coefficient, scale, zeros, tail, shift):
        digits = str(coefficient).rjust(scale + 1, "0")
        body = digits[:len(digits) - scale] + "." + digits[len(digits) - scale:] + "0" * zeros
        body += tail
        if shift:
            # The same value with the point moved left by `shift`, undone by the exponent.
            whole, frac = body.split(".")
            whole = whole.rjust(shift + 1, "0")
            body = whole[:-shift] + "." + whole[-shift:] + frac + f"e{shift}"
        return ("-" if sign else "") + body

    coefficient = st.one_of(st.integers(0, 10**6), st.integers(0, MAX_COEF - 1))
    return st.builds(write, st.booleans(), coefficient, st.integers(0, 28), st.integers(0, 45),
                     st.sampled_from(["", "", "", "1", "5"]), st.sampled_from([0, 0, 3, 12]))


CASES_OF_THE_ISSUE = ["1000000000.00000000000000000000", "79228162514264337593543950335.0",
                      "12.5" + "0" * 20, "1e29", "1.0" + "0" * 40 + "1", "0." + "0" * 40,
                      "79228162514264337593543950335.00000000000000000000000000001"]


@PROPERTY
@given(tagged_texts())
@with_examples(CASES_OF_THE_ISSUE)
def test_a_tagged_number_text_ignores_trailing_zeros_after_the_point(text):
    expected = tagged_text_reads_as(text)
    assert _native.eval_zux_detailed("$x", fields={"x": number(text)})["value"] == number(expected)
    for money in ({"__zux_type__": "money", "amount": text, "currency": "EUR"},
                  {"amount": text, "currency": "EUR"}):
        got = _native.eval_zux_detailed("$m", fields={"m": money})["value"]
        if expected is None:
            # No amount: the tagged form reads as null, the plain object stays an object.
            assert got is None or got.get("__zux_type__") != "money"
        else:
            assert got == {"__zux_type__": "money", "amount": expected, "currency": "EUR"}
    # The `$type` form of JSON data, as evaluate_def reads it.
    form = {"$quorvane": "1.0", "items": [{"key": "x", "type": "field"},
                                          {"key": "c", "type": "field"}],
            "binds": [{"path": "c", "calculate": "typeOf($x)"}]}
    got = _native.evaluate_def(form, {"x": {"$type": "number", "value": text}})["values"]["c"]
    assert got == ("null" if expected is None else "number")


@pytest.mark.parametrize("text, expected", [
    ("1000000000.00000000000000000000", "1000000000.0000000000000000000"),
    ("79228162514264337593543950335.0", "79228162514264337593543950335"),
    ("2.50", "2.50"),
    ("1e-29", None),
])
def test_a_tagged_number_reads_as_the_same_literal(text, expected):
    # docs/zux.md: a tagged number reads as the same text written as a literal does.
    got = _native.eval_zux_detailed("$x", fields={"x": number(text)})["value"]
    assert got == number(expected)
    if expected is not None:
        assert _native.eval_zux_detailed(text)["value"] == got
