"""Numbers read exactly wherever they come in: number literals with an exponent, tagged number
and money texts with an exponent, and money amounts of 2^63 to 2^64 - 1; and one number comes
back with the same value and type from eval_zux, a mapping expression, a migration expression and
an evaluate_def calculation. Expected values come from Python's decimal module: the literal's
value written out, at most 28 places after the point."""

from decimal import Context, Decimal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native


def typed(expression, fields=None):
    return _native.eval_zux_detailed(expression, fields)["value"]


def plain(d: Decimal):
    """What a plain Python result holds for the exact decimal `d`."""
    if d == d.to_integral_value() and -(2**63) <= d < 2**64:
        return int(d)
    return float(d)


def evaluated(d: Decimal):
    """What an evaluate_def result holds for `d`: as `plain`, but the text of its exact digits
    when it is no integer within 64 bits and no float reads back as it."""
    value = plain(d)
    if isinstance(value, float) and Decimal(repr(value)) != d:
        return format(d.normalize(Context(prec=100)), "f")
    return value


@pytest.mark.parametrize("literal", [
    "1e23",
    "12345678901234567891e0",
    "1.8446744073709551615e19",
    "9.223372036854775808E18",
    "9007199254740993e0",
    "1E+2",
    "15e-1",
    "2.5e-3",
    "1e-28",
    "0.00000000000000000000000000000000001e35",
    "7.9228162514264337593543950335e28",
    "123456789012345678901234567.8e-10",
])
def test_an_exponent_literal_is_exact(literal):
    value = typed(literal)
    assert value["__zux_type__"] == "number"
    assert Decimal(value["value"]) == Decimal(literal)
    got = _native.eval_zux(literal, None)
    assert type(got) is type(plain(Decimal(literal))) and got == plain(Decimal(literal))


@pytest.mark.parametrize("expression, expected", [
    ("1e23 == 100000000000000000000000", True),
    ("12345678901234567891e0 - 12345678901234567890", 1),
    ("1e28 == power(10, 28)", True),
    # CLDR Russian: an integer ending in 0 is "many", whatever its size.
    ("pluralCategory(1e28, 'ru')", "many"),
    ("pluralCategory(1e28, 'ru') == pluralCategory(power(10, 28), 'ru')", True),
    ("1.50e1 == 15", True),
])
def test_exponent_literals_compute_exactly(expression, expected):
    assert _native.eval_zux(expression, None) == expected


@pytest.mark.parametrize("literal, written", [
    # The scale is what is left of the written fraction, as in the positional form.
    ("1.50e1", "15.0"),
    ("2e3", "2000"),
    ("1.250E-1", "0.1250"),
    # Past the 28th place digits are rounded away (half up), as for a literal written out.
    ("5e-29", "0.0000000000000000000000000001"),
    ("1e-400", "0.0000000000000000000000000000"),
])
def test_an_exponent_literal_keeps_the_scale_of_its_written_out_form(literal, written):
    assert typed(literal)["value"] == written
    assert typed(format(Decimal(literal), "f"))["value"] == written


@pytest.mark.parametrize("literal", [
    "1e29",
    "7.9228162514264337593543950336e28",
    "79228162514264337593543950336e0",
    "1e400",
    "1e99999999999999999999",
    "1e",
    "1e+",
])
def test_an_exponent_literal_beyond_the_range_is_a_parse_error(literal):
    with pytest.raises(ValueError) as raised:
        _native.eval_zux(f"1 + {literal}", None)
    assert str(raised.value) == f"parse error: invalid number '{literal}' at position 4"


# ---------------------------------------------------------------------------------------------
# Tagged numbers and money


@pytest.mark.parametrize("text", ["1e3", "1E-8", "-2.5e+2", "1.50e1", "1_000e-3", "0e99",
                                  "1.8446744073709551615e19", "7.9228162514264337593543950335e28"])
def test_a_tagged_number_with_an_exponent_reads_exactly(text):
    value = typed("$x", {"x": {"__zux_type__": "number", "value": text}})
    assert value == {"__zux_type__": "number", "value": format(Decimal(text), "f")}
    # The same number in a `$type` tag of JSON data, as evaluate_def reads it.
    form = {"$quorvane": "1.0", "items": [{"key": "x", "type": "field"},
                                          {"key": "c", "type": "field"}],
            "binds": [{"path": "c", "calculate": "$x * 1"}]}
    result = _native.evaluate_def(form, {"x": {"$type": "number", "value": text}})
    assert result["values"]["c"] == evaluated(Decimal(text))


@pytest.mark.parametrize("text", [
    "1e29",     # beyond the range
    "1e-29",    # more places than a number holds: no tag stands for a rounded value
    "1e",
    "1e+",
    "e3",
    "1e3 ",
    "1e1_0",
])
def test_a_tagged_number_that_does_not_fit_reads_as_null(text):
    assert typed("$x", {"x": {"__zux_type__": "number", "value": text}}) is None


@pytest.mark.parametrize("amount", [
    2**63 - 1, 2**63, 2**63 + 1, 10**19, 2**64 - 2, 2**64 - 1, -(2**63),
])
def test_an_int_money_amount_within_64_bits_is_exact(amount):
    money = {"amount": amount, "currency": "EUR"}
    assert typed("$m", {"m": money}) == {"__zux_type__": "money", "amount": str(amount),
                                        "currency": "EUR"}
    got = _native.eval_zux("$m", {"m": money})
    assert got == money and type(got["amount"]) is int
    assert _native.eval_zux("moneyAmount($m) == $n", {"m": money, "n": amount}) is True


@pytest.mark.parametrize("amount", [2**63, 2**64 - 1, -(2**63)])
def test_a_money_amount_within_64_bits_comes_back_as_the_same_int(amount):
    money = {"amount": amount, "currency": "EUR"}
    # Mapping and migration data hold no money (no `$type` tag): the object passes as it is.
    calls = [(call, "$n") for call in PLAIN_RESULTS + [by_evaluate_def]]
    calls += [(call, "money(moneyAmount($n), moneyCurrency($n))")
              for call in (by_eval_zux, by_evaluate_def)]
    for call, expression in calls:
        got = call(expression, money)
        assert got == money and type(got["amount"]) is int, (call.__name__, expression)


@pytest.mark.parametrize("money, amount", [
    ({"__zux_type__": "money", "amount": "1.5e3", "currency": "EUR"}, "1500"),
    ({"__zux_type__": "money", "amount": "1.8446744073709551615E19", "currency": "EUR"},
     "18446744073709551615"),
    ({"amount": "2.50e1", "currency": "EUR"}, "25.0"),
])
def test_a_money_amount_text_with_an_exponent_reads_exactly(money, amount):
    assert typed("$m", {"m": money}) == {"__zux_type__": "money", "amount": amount,
                                        "currency": "EUR"}


# ---------------------------------------------------------------------------------------------
# The same number through every function that evaluates an expression


def by_eval_zux(expression, n):
    return _native.eval_zux(expression, {"n": n})


def by_mapping(expression, n):
    rule = {"sourcePath": "n", "targetPath": "x", "transform": "expression",
            "expression": expression}
    result = _native.execute_mapping_doc({"rules": [rule]}, {"n": n}, "forward")
    assert result["diagnostics"] == []
    return result["output"]["x"]


def by_migration(expression, n):
    # A migration expression reads its source value as `$`.
    expression = expression.replace("$n", "$")
    definition = {"items": [{"key": "x"}], "migrations": {"from": {"1.0": {"fieldMap": [
        {"source": "n", "target": "x", "transform": "expression", "expression": expression}]}}}}
    return _native.apply_migrations_to_response_data(definition, {"n": n}, "1.0",
                                                     "2026-01-01T00:00:00Z")["x"]


def by_evaluate_def(expression, n):
    form = {"$quorvane": "1.0", "items": [{"key": "n", "type": "field"},
                                          {"key": "x", "type": "field"}],
            "binds": [{"path": "x", "calculate": expression}]}
    result = _native.evaluate_def(form, {"n": n})
    assert result["diagnostics"] == []
    return result["values"]["x"]


PLAIN_RESULTS = [by_eval_zux, by_mapping, by_migration]


def assert_exactly(got, expected):
    assert type(got) is type(expected) and got == expected, (got, expected)


@pytest.mark.parametrize("n", [
    2**53 + 1, 2**53, 2**53 - 1, 10**19, 2**63 - 1, 2**63, 2**64 - 1, -(2**63), -(2**53 + 1), 0,
])
@pytest.mark.parametrize("call", PLAIN_RESULTS + [by_evaluate_def])
def test_an_int_comes_back_as_the_same_int(call, n):
    assert_exactly(call("$n", n), n)
    assert_exactly(call("$n * 1", n), n)


@pytest.mark.parametrize("expression, n, expected", [
    # No float holds these: mapping and migration give the nearest float, as eval_zux does,
    # never the text of the digits (that form belongs to evaluate_def results).
    ("$n / 3", 1, Decimal(1) / Decimal(3)),
    ("$n + 0.0000000000000000001", 1, Decimal("1.0000000000000000001")),
    ("$n * 1000", 2**64 - 1, Decimal(2**64 - 1) * 1000),
    ("$n", 0.1, Decimal("0.1")),
])
@pytest.mark.parametrize("call", PLAIN_RESULTS)
def test_other_numbers_come_back_as_floats(call, expression, n, expected):
    assert_exactly(call(expression, n), float(expected))


def scientific_texts():
    """Decimal texts with an exponent whose value a number holds exactly (at most 28 places,
    all its digits below 2^96), as literals are written in an expression."""

    def fits(text):
        sign, digits, exponent = Decimal(text).as_tuple()
        coefficient = int("".join(map(str, digits))) * 10 ** max(exponent, 0)
        return coefficient < 2**96 and -exponent <= 28

    def text(m, e, mark, plus):
        return f"{m}{mark}{'-' if e < 0 else '+' if plus else ''}{abs(e)}"

    # Short and long digit runs: the long ones are numbers no float holds.
    whole = st.one_of(st.integers(0, 10**6), st.integers(10**15, 10**21))
    frac = st.one_of(st.sampled_from(["", "5", "25", "125", "0001"]),
                     st.integers(0, 10**12).map(str))
    mantissa = st.builds(lambda w, f: f"{w}.{f}" if f else str(w), whole, frac)
    return st.builds(text, mantissa, st.integers(-20, 20), st.sampled_from(["e", "E"]),
                     st.booleans()).filter(fits)


# Integers of every size up to 64 bits, the large ones (past 2^53) drawn on purpose.
INTEGERS = st.one_of(st.integers(-(2**63), 2**64 - 1), st.integers(2**53, 2**64 - 1),
                     st.integers(-(2**63), -(2**53)))


@settings(max_examples=60, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
@given(st.one_of(INTEGERS.map(str), scientific_texts()))
def test_every_function_gives_the_same_number(text):
    d = Decimal(text)
    for call in PLAIN_RESULTS:
        assert_exactly(call(text, 0), plain(d))
    # evaluate_def differs only where documented: the exact text of a number no float holds.
    assert_exactly(by_evaluate_def(text, 0), evaluated(d))
    if "e" not in text.lower():
        # The int as data, not as a literal.
        for call in PLAIN_RESULTS + [by_evaluate_def]:
            assert_exactly(call("$n", int(text)), int(text))
