"""Operators on two values: decimal and money arithmetic, concatenation, ordering and equality, with
every message. Expected decimals come from Python's decimal module where arithmetic is involved."""

from decimal import Decimal

import pytest

MAX = 2**96 - 1


def detailed(native, expression, fields=None):
    out = native.eval_zux_detailed(expression, fields)
    return out["value"], [d["message"] for d in out["diagnostics"]]


def num(value):
    return {"__zux_type__": "number", "value": str(value)}


def money(amount, currency):
    return {"__zux_type__": "money", "amount": str(amount), "currency": currency}


# Money operands come in as fields (tagged), so these tests need no builtin bodies.
M = {
    "usd10": money("10", "USD"),
    "usd5": money("5", "USD"),
    "usd4": money("4", "USD"),
    "usd3": money("3", "USD"),
    "usd2": money("2", "USD"),
    "usd1": money("1", "USD"),
    "usd100": money("1.00", "USD"),
    "eur5": money("5", "EUR"),
    "zero": money("0", "USD"),
}


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        # Null operands give null silently; equality with null is defined.
        ("null + 1", None, []),
        ("1 < null", None, []),
        ("null & 'a'", None, []),
        ("null == null", True, []),
        ("null == 0", False, []),
        ("0 == null", False, []),
        ("null != 1", True, []),
        # Exact decimals.
        ("0.1 + 0.2 == 0.3", True, []),
        ("1.5 + 1 == 2.5", True, []),
        ("2 == 2.00", True, []),
        ("1.50 + 1", num("2.50"), []),
        ("7 % 3", num("1"), []),
        ("-7 % 3", num("-1"), []),
        ("7.5 % 2", num("1.5"), []),
        ("0 / 5", num("0"), []),
        ("1 / 0", None, ["division by zero"]),
        ("1 % 0", None, ["modulo by zero"]),
        ("1 / 0.0", None, ["division by zero"]),
        # Overflow.
        (f"{MAX} + 1", None, ["arithmetic overflow (+)"]),
        (f"-{MAX} - 1", None, ["arithmetic overflow (-)"]),
        (f"{MAX} * 2", None, ["arithmetic overflow (*)"]),
        (f"{MAX} / 0.5", None, ["division overflow"]),
        (f"{MAX} + 0", num(MAX), []),
        # Kinds never convert.
        ("1 + 'a'", None, ["cannot apply '+' to number and string"]),
        ("'a' - 1", None, ["cannot apply '-' to string and number"]),
        ("true * 2", None, ["cannot apply '*' to boolean and number"]),
        ("'a' / 2", None, ["cannot divide string by number"]),
        ("2 % 'a'", None, ["cannot modulo number by string"]),
        ("'a' & 'b'", "ab", []),
        ("'a' & 1", None, ["cannot concat string and number"]),
        ("1 & 'a'", None, ["cannot concat number and string"]),
        # Ordering.
        ("'B' < 'a'", True, []),
        ("'10' < '9'", True, []),
        ("'a' < 'ab'", True, []),
        ("'é' > 'z'", True, []),
        ("2 <= 2.00", True, []),
        ("3 >= 4", False, []),
        ("@2024-01-01 <= @2024-01-01T00:00:00", True, []),
        ("@2024-01-01 < @2024-01-01T00:00:01", True, []),
        ("@2024-01-01 == @2024-01-01T00:00:00", False, []),
        ("@2024-01-02 > @2024-01-01T23:59:59", True, []),
        ("@1969-12-31 < @1970-01-01", True, []),
        ("1 == '1'", None, ["cannot compare number with string"]),
        ("true < false", None, ["cannot compare boolean with boolean"]),
        ("[1] < [2]", [True], []),
        ("{a: 1} < {a: 2}", None, ["cannot compare object with object"]),
        ("1 < @2024-01-01", None, ["cannot compare number with date"]),
        # Equality.
        ("[1, 2] == [1, 2]", True, []),
        ("[1, 2] == [2, 1]", False, []),
        ("[1] == ['1']", False, ["cannot compare number with string"]),
        ("[1, 2] == [1]", False, []),
        ("[] == []", True, []),
        ("[[1, 'a']] == [[1, 'a']]", True, []),
        ("{a: 1, b: 2} == {b: 2, a: 1}", True, []),
        ("{a: 1} == {a: '1'}", False, []),
        ("{a: 1} == {a: 1, b: 2}", False, []),
        ("@2024-01-01T10:00:00 == @2024-01-01T10:00:00Z", True, []),
        ("true != false", True, []),
        ("'a' != 1", None, ["cannot compare string with number"]),
    ],
)
def test_operators(native, expression, value, messages):
    assert detailed(native, expression) == (value, messages)


@pytest.mark.parametrize(
    "expression, value, messages",
    [
        ("$usd10 + $eur5", None, ["currency mismatch: USD vs EUR"]),
        ("$usd10 - $eur5", None, ["currency mismatch: USD vs EUR"]),
        ("$usd10 + 5", money("15", "USD"), []),
        ("$usd10 - 2.5", money("7.5", "USD"), []),
        ("5 + $usd10", None, ["cannot apply '+' to number and money"]),
        ("5 - $usd10", None, ["cannot apply '-' to number and money"]),
        ("2 * $usd10", money("20", "USD"), []),
        ("$usd10 * 2", money("20", "USD"), []),
        ("$usd10 * $usd2", None, ["cannot apply '*' to money and money"]),
        ("$usd10 + $usd5", money("15", "USD"), []),
        ("$usd10 - $usd5", money("5", "USD"), []),
        ("$usd10 / $usd4", num("2.5"), []),
        ("$usd10 / $eur5", None, ["currency mismatch: USD vs EUR"]),
        ("$usd10 / 4", money("2.5", "USD"), []),
        ("$usd10 / $zero", None, ["division by zero"]),
        ("4 / $usd10", None, ["cannot divide number by money"]),
        ("$usd10 % 3", money("1", "USD"), []),
        ("$usd10 % $usd3", None, ["cannot modulo money by money"]),
        ("$usd10 % 0", None, ["modulo by zero"]),
        ("$usd10 & 'x'", None, ["cannot concat money and string"]),
        ("-$usd10", None, ["cannot negate money"]),
        (
            "$usd1 < 2",
            None,
            [
                "Type error: cannot compare money with number directly. Use moneyAmount($field) "
                "to extract the numeric amount."
            ],
        ),
        (
            "2 > $usd1",
            None,
            [
                "Type error: cannot compare money with number directly. Use moneyAmount($field) "
                "to extract the numeric amount."
            ],
        ),
        (
            "$usd1 < $usd2",
            None,
            [
                "Type error: cannot order money values directly. Use moneyAmount($field) to "
                "extract the numeric amount for ordering comparisons."
            ],
        ),
        ("$usd1 == $usd100", True, []),
        ("$usd1 == $eur5", False, []),
        ("$usd1 == 1", None, ["cannot compare money with number"]),
    ],
)
def test_money_operators(native, expression, value, messages):
    assert detailed(native, expression, M) == (value, messages)


@pytest.mark.parametrize(
    "a, op, b",
    [
        ("1", "/", "3"),
        ("2", "/", "3"),
        ("10", "/", "4"),
        ("123.456", "*", "7.89"),
        ("0.1", "+", "0.2"),
        ("99999999999999999999.5", "-", "0.25"),
        ("-7.25", "%", "2"),
        ("1234.5678", "/", "0.0001"),
    ],
)
def test_decimal_results_match_pythons_decimal(native, a, op, b):
    import decimal

    ctx = decimal.Context(prec=28, rounding=decimal.ROUND_HALF_EVEN)
    x, y = Decimal(a), Decimal(b)
    expected = {
        "+": ctx.add,
        "-": ctx.subtract,
        "*": ctx.multiply,
        "/": ctx.divide,
        "%": lambda p, q: ctx.remainder(p, q),
    }[op](x, y)
    value, messages = detailed(native, f"{a} {op} {b}")
    assert messages == []
    assert Decimal(value["value"]) == expected


def test_division_rounds_to_the_type_precision(native):
    value, _ = detailed(native, "1 / 3")
    assert value == num("0." + "3" * 28)
    value, _ = detailed(native, "2 / 3")
    assert value == num("0." + "6" * 27 + "7")


@pytest.mark.parametrize(
    "expression, value",
    [
        ("(-0) == 0", True),
        ("-0 + 0", {"__zux_type__": "number", "value": "0"}),
    ],
)
def test_negative_zero(native, expression, value):
    assert detailed(native, expression)[0] == value
