"""A number that no double holds exactly, and that is no integer within 64 bits, comes back from
`evaluate_def` as the text of its exact digits. When the evaluation itself wrote it (a calculation, a default, an initial value) it is
the number it stands for, and passes its own field's data type check; a text the caller sends
keeps the plain rule (a number field wants a JSON number)."""

from decimal import Decimal, localcontext

import pytest

from quorvane import _native


def field(key, data_type, **members):
    return {"key": key, "type": "field", "dataType": data_type, **members}


def evaluate(items, data, **kwargs):
    return _native.evaluate_def({"$quorvane": "1.0", "items": items}, data, **kwargs)


def type_findings(result):
    return [(v["path"], v["message"]) for v in result["validations"]
            if v["code"] == "TYPE_MISMATCH"]


def exact(expression):
    """The value of `expression` (a function of Decimal) with 28 significant digits, the
    precision the evaluation's decimals keep for these quotients."""
    with localcontext() as context:
        context.prec = 28
        return expression()


TWENTY_PLACES = Decimal(10) ** -20
BIG = 3 * 2**60  # a quotient by 3 of 2**60: an integer no double prints back exactly


@pytest.mark.parametrize("data_type, members, n, expected", [
    ("decimal", {}, 1, lambda: Decimal(1) / Decimal(3)),
    ("number", {}, 2, lambda: Decimal(2) / Decimal(3)),
    ("decimal", {"precision": 20}, 1, lambda: (Decimal(1) / Decimal(3)).quantize(TWENTY_PLACES)),
    ("number", {"precision": 20}, 2, lambda: (Decimal(2) / Decimal(3)).quantize(TWENTY_PLACES)),
])
def test_a_division_result_passes_its_own_data_type(data_type, members, n, expected):
    result = evaluate([field("n", "integer"),
                       field("c", data_type, calculate="$n / 3", **members)], {"n": n})
    value = result["values"]["c"]
    # Written as exact text: no double reads back as this number.
    assert isinstance(value, str)
    assert Decimal(value) == exact(expected)
    assert type_findings(result) == []


@pytest.mark.parametrize("members", [{}, {"precision": 0}])
def test_an_integral_quotient_within_64_bits_is_an_int(members):
    # 2**60 has no double that prints back as it, yet an integer of 64 bits is always an int.
    result = evaluate([field("n", "integer"),
                       field("c", "integer", calculate="$n / 3", **members)], {"n": BIG})
    value = result["values"]["c"]
    assert type(value) is int and value == 2**60
    assert type_findings(result) == []


@pytest.mark.parametrize("data_type, members, expected", [
    ("decimal", {"precision": 2}, 0.33),
    ("integer", {"precision": 0}, 0),
])
def test_a_rounded_division_result_is_a_json_number(data_type, members, expected):
    result = evaluate([field("n", "integer"),
                       field("c", data_type, calculate="$n / 3", **members)], {"n": 1})
    assert result["values"]["c"] == expected
    assert type_findings(result) == []


def test_a_non_integral_quotient_in_an_integer_field_is_still_no_integer():
    result = evaluate([field("n", "integer"), field("c", "integer", calculate="$n / 3")],
                      {"n": 1})
    assert Decimal(result["values"]["c"]) == exact(lambda: Decimal(1) / Decimal(3))
    assert type_findings(result) == [("c", "Invalid integer")]


def test_a_large_integer_from_an_extension_function():
    result = evaluate([field("c", "integer", calculate="big(1)")], {},
                      extension_functions={"big": lambda _: 2**70})
    assert result["values"]["c"] == str(2**70)
    assert type_findings(result) == []


@pytest.mark.parametrize("item, context", [
    (field("c", "decimal", initialValue="=1 / 3"), None),
    (field("c", "decimal", default="=1 / 3"), {"previousNonRelevant": ["c"]}),
    (field("c", "integer", initialValue=f"={2**70} + 1"), None),
])
def test_initial_and_default_numbers_pass_their_data_type(item, context):
    result = evaluate([item], {}, context=context)
    assert isinstance(result["values"]["c"], str)
    assert type_findings(result) == []


@pytest.mark.parametrize("item, data, message", [
    (field("c", "number"), {"c": "3"}, "Invalid number"),
    (field("c", "decimal"), {"c": "0.3333333333333333333333333333"}, "Invalid decimal"),
    (field("c", "integer"), {"c": str(2**70)}, "Invalid integer"),
    # A calculation that gives a text, not a number, is held to the plain rule too.
    (field("c", "number", calculate="string(3)"), {}, "Invalid number"),
    (field("c", "decimal", calculate="string(1 / 3)"), {}, "Invalid decimal"),
])
def test_texts_that_are_not_written_numbers_still_fail(item, data, message):
    result = evaluate([item], data)
    assert type_findings(result) == [("c", message)]


def test_a_written_number_text_in_a_repeat_row():
    items = [{"key": "g", "type": "group", "repeatable": True, "children": [
        field("n", "integer"), field("share", "decimal", calculate="$n / 3")]}]
    result = evaluate(items, {"g": [{"n": 3}, {"n": 1}]})
    assert result["values"]["g[0].share"] == 1
    assert Decimal(result["values"]["g[1].share"]) == exact(lambda: Decimal(1) / Decimal(3))
    assert type_findings(result) == []
