"""coerce_field_value and resolve_option_sets_on_definition: inbound value coercion (white
space, numeric text, money, precision), option-set inlining, and argument handling."""

import copy
import math
from decimal import ROUND_HALF_UP, Context, Decimal

import pytest

from exact_json import same
from quorvane import _native

NUMBER = {"dataType": "number"}
MONEY_EUR = {"dataType": "money", "currency": "EUR"}
MONEY = {"dataType": "money"}


@pytest.mark.parametrize(
    "item, value, bind, expected",
    [
        (NUMBER, "42", None, 42.0),
        (NUMBER, "", None, None),
        (NUMBER, "abc", None, "abc"),
        (NUMBER, " 42 ", None, " 42 "),
        (NUMBER, " 42 ", {"whitespace": "trim"}, 42.0),
        (NUMBER, "1e3", None, 1000.0),
        (NUMBER, "NaN", None, None),
        (NUMBER, "nan", None, None),
        (NUMBER, "-INFINITY", None, None),
        (NUMBER, "+inf", None, None),
        (NUMBER, "1e400", None, None),
        (NUMBER, "-1e-400", None, -0.0),
        (NUMBER, 7, None, 7),
        (NUMBER, 7.5, None, 7.5),
        (NUMBER, True, None, True),
        ({"dataType": "integer"}, "12.5", None, 12.5),
        ({"dataType": "decimal"}, "-0.125", None, -0.125),
        (NUMBER, "+5", None, 5.0),
        (NUMBER, ".5", None, 0.5),
        (NUMBER, "5.", None, 5.0),
        (NUMBER, "1E-2", None, 0.01),
        (NUMBER, "1_000", None, "1_000"),
        (NUMBER, "1,000", None, "1,000"),
        (NUMBER, "0x1A", None, "0x1A"),
        (NUMBER, "12px", None, "12px"),
        (NUMBER, "--1", None, "--1"),
        (NUMBER, "+-1", None, "+-1"),
        (NUMBER, "1e", None, "1e"),
        (NUMBER, "\t7", None, "\t7"),
        ({"dataType": "string"}, "42", None, "42"),
        ({"dataType": 1}, "42", None, "42"),
        ({}, "42", None, "42"),
        ("number", "42", None, "42"),
        ([NUMBER], "42", None, "42"),
    ],
    ids=lambda v: repr(v)[:30],
)
def test_numeric_text(item, value, bind, expected):
    assert same(_native.coerce_field_value(item, {}, value, bind), expected)


def test_negative_zero_keeps_its_sign():
    assert math.copysign(1.0, _native.coerce_field_value(NUMBER, {}, "-1e-400")) == -1.0


@pytest.mark.parametrize(
    "mode, value, expected",
    [
        ("normalize", "  a \t b  ", "a b"),
        ("normalize", "\u3000x\u00a0\u2028\u2029y\u0085", "x y"),
        ("remove", "1 234 567", "1234567"),
        ("remove", "a\u2003b\u202fc\u205fd\u1680e\x0bf\x0cg", "abcdefg"),
        ("trim", "\n\r x y \u200a", "x y"),
        ("trim", "\u200bx\u200b", "\u200bx\u200b"),  # zero width space is no White_Space
        ("trim", 3, 3),
        ("remove", ["a b"], ["a b"]),
        ("Trim", " a ", " a "),
        ("collapse", " a ", " a "),
    ],
)
def test_white_space(mode, value, expected):
    assert same(_native.coerce_field_value({}, {}, value, {"whitespace": mode}), expected)


@pytest.mark.parametrize("bind", [None, {}, {"whitespace": 1}, ["trim"], "trim"])
def test_white_space_needs_a_bind_word(bind):
    assert _native.coerce_field_value({}, {}, " a ", bind) == " a "


@pytest.mark.parametrize(
    "item, definition, value, expected",
    [
        (MONEY_EUR, {}, 100, {"amount": 100.0, "currency": "EUR"}),
        (MONEY_EUR, {}, 2.5, {"amount": 2.5, "currency": "EUR"}),
        (MONEY_EUR, {}, {"amount": "12.5"}, {"amount": 12.5, "currency": "EUR"}),
        (MONEY_EUR, {}, {"amount": "", "currency": "USD"}, {"amount": None, "currency": "USD"}),
        (MONEY_EUR, {}, {"amount": 3, "currency": None}, {"amount": 3, "currency": None}),
        (MONEY_EUR, {}, {"currency": "USD", "amount": "7"}, {"currency": "USD", "amount": 7.0}),
        (MONEY_EUR, {}, {"amount": "seven"}, {"amount": "seven", "currency": "EUR"}),
        (MONEY_EUR, {}, {"amount": "NaN"}, {"amount": None, "currency": "EUR"}),
        (MONEY_EUR, {}, {"amount": [1]}, {"amount": [1], "currency": "EUR"}),
        (MONEY_EUR, {}, {}, {"currency": "EUR"}),
        (MONEY, {}, 5, {"amount": 5.0, "currency": "USD"}),
        (MONEY, {"formPresentation": {"defaultCurrency": "CHF"}}, 5,
         {"amount": 5.0, "currency": "CHF"}),
        (MONEY_EUR, {"formPresentation": {"defaultCurrency": "CHF"}}, 5,
         {"amount": 5.0, "currency": "EUR"}),
        ({"dataType": "money", "currency": None}, {"formPresentation": {"defaultCurrency": "CHF"}},
         {"amount": 1}, {"amount": 1, "currency": "CHF"}),
        (MONEY, {"formPresentation": {"defaultCurrency": 3}}, 5, {"amount": 5.0, "currency": "USD"}),
        (MONEY, {"formPresentation": "CHF"}, 5, {"amount": 5.0, "currency": "USD"}),
        (MONEY, ["CHF"], 5, {"amount": 5.0, "currency": "USD"}),
        (MONEY_EUR, {}, "12", "12"),
        (MONEY_EUR, {}, None, None),
        (MONEY_EUR, {}, True, True),
        (MONEY_EUR, {}, [1, 2], [1, 2]),
    ],
)
def test_money(item, definition, value, expected):
    assert same(_native.coerce_field_value(item, definition, value), expected)


# Coerced money passes evaluate_def's data type check and carries the currency that a calculated
# money value of the same item gets: the item's code, else the default currency, read as a
# three-letter code (trimmed, upper case), else USD.
@pytest.mark.parametrize(
    "item_currency, default_currency, expected",
    [
        (None, None, "USD"),
        ("EUR", None, "EUR"),
        ("eur", None, "EUR"),
        (" chf ", None, "CHF"),
        ("EURO", None, "USD"),
        ("EURO", "GBP", "USD"),
        ("", None, "USD"),
        (None, "gbp", "GBP"),
        (None, "POUND", "USD"),
        (None, 3, "USD"),
    ],
)
def test_money_currency_follows_evaluation(item_currency, default_currency, expected):
    item = {"key": "m", "type": "field", "dataType": "money"}
    if item_currency is not None:
        item["currency"] = item_currency
    calc = {**item, "key": "c"}
    definition = {"$quorvane": "1.0", "items": [item, calc], "binds": [{"path": "c", "calculate": "3"}]}
    if default_currency is not None:
        definition["formPresentation"] = {"defaultCurrency": default_currency}
    for raw in [3, 3.5, {"amount": "3"}, {"amount": 3}]:
        coerced = _native.coerce_field_value(item, definition, raw)
        assert coerced["currency"] == expected
        result = _native.evaluate_def(definition, {"m": coerced})
        assert result["validations"] == []
        assert result["values"]["c"]["currency"] == expected


@pytest.mark.parametrize(
    "given, expected",
    [("eur", "EUR"), (" usd ", "USD"), ("USD", "USD"), ("EURO", "EURO"), ("", ""), (None, None), (5, 5)],
)
def test_money_given_currency_is_written_as_evaluation_reads_it(given, expected):
    coerced = _native.coerce_field_value(MONEY_EUR, {}, {"amount": 1, "currency": given})
    assert same(coerced, {"amount": 1, "currency": expected})


def round_oracle(x, p):
    """The number's decimal value (its shortest text, repr) rounded to p places half away from
    zero by Python's decimal, as a float."""
    return float(Decimal(repr(float(x))).quantize(Decimal(1).scaleb(-p), rounding=ROUND_HALF_UP,
                                                 context=Context(prec=1000)))


@pytest.mark.parametrize(
    "value, precision, expected",
    [
        (3.14159, 2, 3.14),
        (1.005, 2, 1.01),
        (2.5, 0, 3.0),
        (-2.5, 0, -3.0),
        (0.5, 0, 1.0),
        (-0.4, 0, -0.0),
        (7, 2, 7.0),
        (2**64 - 1, 0, 1.8446744073709552e19),
        (123.456, 1, 123.5),
        ({"amount": 3.14159, "currency": "USD"}, 2, {"amount": 3.14, "currency": "USD"}),
        ({"currency": "USD", "amount": 2}, 1, {"currency": "USD", "amount": 2.0}),
        ({"amount": "3.14159"}, 2, {"amount": "3.14159"}),
        ("3.14159", 2, "3.14159"),
        (None, 2, None),
        (True, 2, True),
    ],
    ids=lambda v: repr(v)[:30],
)
def test_precision(value, precision, expected):
    assert same(_native.coerce_field_value({}, {}, value, {"precision": precision}), expected)


@pytest.mark.parametrize("x", [3.14159, 1.005, 2.675, -1.115, 1234.5678, 0.125, 1e-7, 99.995])
@pytest.mark.parametrize("p", [0, 1, 2, 3, 6])
def test_precision_matches_oracle(x, p):
    assert _native.coerce_field_value({}, {}, x, {"precision": p}) == round_oracle(x, p)


# Exact halves of the decimal value round away from zero at every precision, also where the
# binary double lies just below the half (1.005, 0.285, 1.015, 2.675) and for money amounts;
# numbers beside a half round to the nearer neighbour.
@pytest.mark.parametrize(
    "value, precision, expected",
    [
        ("1.005", 2, 1.01), ("0.285", 2, 0.29), ("1.015", 2, 1.02), ("2.675", 2, 2.68),
        ("-1.005", 2, -1.01), ("-0.285", 2, -0.29),
        ("0.5", 0, 1.0), ("1.5", 0, 2.0), ("-1.5", 0, -2.0), ("2.5", 0, 3.0),
        ("0.05", 1, 0.1), ("0.15", 1, 0.2), ("0.35", 1, 0.4),
        ("1.0005", 3, 1.001), ("8.0125", 3, 8.013), ("0.000005", 5, 0.00001),
        ("99.995", 2, 100.0), ("1234567.125", 2, 1234567.13),
        ("1.00499", 2, 1.0), ("1.00501", 2, 1.01), ("0.28499", 2, 0.28),
    ],
)
def test_precision_rounds_exact_halves_away_from_zero(value, precision, expected):
    bind = {"precision": precision}
    item = {"dataType": "number"}
    assert _native.coerce_field_value(item, {}, value, bind) == expected
    assert _native.coerce_field_value(item, {}, float(value), bind) == expected
    money = _native.coerce_field_value({"dataType": "money", "currency": "EUR"}, {},
                                       {"amount": value}, bind)
    assert money == {"amount": expected, "currency": "EUR"}
    assert expected == round_oracle(float(value), precision)


# A float whose shortest text needs 16 or 17 significant digits is rounded by that text too:
# where the text ends in a half, the rounding goes away from zero, as for shorter texts.
@pytest.mark.parametrize(
    "value, precision",
    [
        (4655906.066396845, 8), (54.02194281206955, 13), (-524027.63949624385, 10),
        (7.7918520432142735, 15), (-5177.696803211565, 11), (0.12345678901234565, 16),
    ],
)
def test_precision_rounds_halves_of_long_shortest_texts(value, precision):
    assert len(repr(value).lstrip("-").replace(".", "").lstrip("0")) >= 16
    assert _native.coerce_field_value({}, {}, value, {"precision": precision}) == round_oracle(
        value, precision)


@pytest.mark.parametrize("precision", [2.5, -1, -1.0, 2**32, True, "2", None, [2]])
def test_precision_ignored(precision):
    assert same(_native.coerce_field_value({}, {}, 3.14159, {"precision": precision}), 3.14159)


def test_precision_written_as_a_whole_double_counts():
    assert same(_native.coerce_field_value({}, {}, 3.14159, {"precision": 2.0}), 3.14)


@pytest.mark.parametrize(
    "value, precision",
    [
        (1e300, 10),
        (-1.7e308, 1),
        (0.5, 400),
        (0.0, 400),
        (12, 2**32 - 1),
        ({"amount": 1e308, "currency": "USD"}, 5),
    ],
)
def test_precision_scaling_overflow_keeps_the_number(value, precision):
    # Scaling past the double range would give infinity or not-a-number; the finite number is
    # returned as it came rather than as null.
    assert same(_native.coerce_field_value({}, {}, value, {"precision": precision}), value)


def test_precision_large_finite_value_still_rounds():
    assert _native.coerce_field_value({}, {}, 1e300, {"precision": 2}) == round_oracle(1e300, 2)


def test_non_finite_float_input_converts_to_null():
    assert _native.coerce_field_value({}, {}, math.inf, {"precision": 2}) is None
    assert same(_native.coerce_field_value(MONEY, {}, math.nan), None)


def test_steps_chain():
    bind = {"whitespace": "normalize", "precision": 1}
    assert same(_native.coerce_field_value(NUMBER, {}, "  2.25 ", bind), 2.3)
    money = _native.coerce_field_value(MONEY_EUR, {}, {"amount": "2.25"}, bind)
    assert same(money, {"amount": 2.3, "currency": "EUR"})
    # Money text is not parsed: step 2 is for the number types only.
    assert same(_native.coerce_field_value(MONEY_EUR, {}, " 2.25 ", bind), "2.25")


def test_inputs_are_not_changed():
    item, definition = dict(MONEY_EUR), {"formPresentation": {"defaultCurrency": "CHF"}}
    value, bind = {"amount": "1.25"}, {"precision": 1}
    args = (item, definition, value, bind)
    snapshot = copy.deepcopy(args)
    result = _native.coerce_field_value(*args)
    assert same(result, {"amount": 1.3, "currency": "EUR"})
    assert args == snapshot
    assert result is not value


def test_bind_keyword_and_none():
    assert _native.coerce_field_value(NUMBER, {}, " 1 ", bind={"whitespace": "trim"}) == 1.0
    assert _native.coerce_field_value(item=NUMBER, definition={}, value=" 1 ", bind=None) == " 1 "


class Unsupported:
    pass


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.coerce_field_value({}, {}),
         TypeError, "coerce_field_value() missing 1 required positional argument: 'value'"),
        (lambda: _native.coerce_field_value({}, {}, 1, None, None),
         TypeError, "coerce_field_value() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda: _native.coerce_field_value({}, {}, 1, binds={}),
         TypeError, "coerce_field_value() got an unexpected keyword argument 'binds'"),
        # Converted in order item, definition, value, bind: the first failure decides.
        (lambda: _native.coerce_field_value(object(), Unsupported(), 1),
         ValueError, "unsupported type object"),
        (lambda: _native.coerce_field_value({}, Unsupported(), object()),
         ValueError, "unsupported type Unsupported"),
        (lambda: _native.coerce_field_value({}, {}, {"x": Unsupported()}, object()),
         ValueError, "unsupported type Unsupported"),
        (lambda: _native.coerce_field_value({}, {}, 1, {"precision": object()}),
         ValueError, "unsupported type object"),
        (lambda: _native.coerce_field_value({}, {}, 2**64),
         ValueError, None),
        (lambda: _native.coerce_field_value({}, {}, {1: 2}),
         ValueError, "unexpected type: 'int' object is not an instance of 'str'"),
    ],
    ids=["missing", "surplus", "unknown_keyword", "item_first", "definition_second",
         "value_third", "bind_last", "int_too_large", "dict_key"],
)
def test_coerce_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


# Option sets.

def definition_with(option_sets, items):
    return {"optionSets": option_sets, "items": items}


@pytest.mark.parametrize(
    "option_sets, expected_options",
    [
        ({"colors": [{"value": "r"}]}, [{"value": "r"}]),
        ({"colors": {"options": [{"value": "r"}]}}, [{"value": "r"}]),
        ({"colors": {"label": "x"}}, []),
        ({"colors": {"options": {"value": "r"}}}, []),
        ({"colors": "red"}, []),
        ({"colors": None}, []),
    ],
    ids=["array", "object", "object_without_options", "options_not_array", "text", "null"],
)
def test_option_set_shapes(option_sets, expected_options):
    definition = definition_with(option_sets, [{"key": "color", "optionSet": "colors"}])
    result = _native.resolve_option_sets_on_definition(definition)
    (item,) = result["items"]
    assert list(item.items()) == [("key", "color"), ("optionSet", "colors"),
                                  ("options", expected_options)]
    assert result["optionSets"] == option_sets


def test_existing_options_are_replaced_in_place():
    definition = definition_with({"s": [1]}, [{"options": [9], "key": "k", "optionSet": "s"}])
    (item,) = _native.resolve_option_sets_on_definition(definition)["items"]
    assert list(item.items()) == [("options", [1]), ("key", "k"), ("optionSet", "s")]


def test_unknown_or_non_text_set_name_leaves_item():
    items = [{"key": "a", "optionSet": "nope", "options": [0]}, {"key": "b", "optionSet": 1},
             {"key": "c", "optionSet": None}]
    result = _native.resolve_option_sets_on_definition(definition_with({"1": [1]}, items))
    assert result["items"] == items


def test_children_are_resolved_at_any_depth():
    deep = {"key": "leaf", "optionSet": "s"}
    items = [{"key": "g", "children": [{"key": "h", "children": [deep]}, "x"]}, 3,
             {"key": "k", "optionSet": "s", "children": {"not": "an array"}}]
    result = _native.resolve_option_sets_on_definition(definition_with({"s": ["o"]}, items))
    assert result["items"] == [
        {"key": "g", "children": [{"key": "h", "children": [
            {"key": "leaf", "optionSet": "s", "options": ["o"]}]}, "x"]},
        3,
        {"key": "k", "optionSet": "s", "children": {"not": "an array"}, "options": ["o"]},
    ]


def test_deep_children_do_not_exhaust_the_stack():
    depth = 200  # 400 levels of nesting: within the interpreter's recursion limit
    root = node = {"optionSet": "s"}
    for _ in range(depth):
        child = {"optionSet": "s"}
        node["children"] = [child]
        node = child
    result = _native.resolve_option_sets_on_definition(definition_with({"s": [1]}, [root]))
    node, seen = result["items"][0], 0
    while node is not None:
        assert node["options"] == [1]
        seen += 1
        node = node["children"][0] if "children" in node else None
    assert seen == depth + 1


def test_copies_are_independent():
    shared = [{"value": "r"}]
    definition = definition_with({"s": shared}, [{"optionSet": "s"}, {"optionSet": "s"}])
    snapshot = copy.deepcopy(definition)
    result = _native.resolve_option_sets_on_definition(definition)
    assert definition == snapshot
    assert result is not definition
    first, second = result["items"]
    first["options"][0]["value"] = "changed"
    assert second["options"] == [{"value": "r"}]
    assert result["optionSets"]["s"] == [{"value": "r"}]
    assert shared == [{"value": "r"}]


def test_inlining_that_would_multiply_without_bound_is_refused():
    # 3,000 items naming one set of 3,000 options would copy 18 million values from a document
    # of a few hundred kilobytes; the copies are counted first and nothing is built.
    options = [{"value": i} for i in range(3000)]
    items = [{"key": f"k{i}", "optionSet": "s"} for i in range(3000)]
    with pytest.raises(ValueError) as info:
        _native.resolve_option_sets_on_definition(definition_with({"s": options}, items))
    assert str(info.value) == "option sets would inline more than 5000000 values or 1 GiB"
    # Many small copies are fine.
    result = _native.resolve_option_sets_on_definition(definition_with({"s": options[:10]}, items))
    assert all(item["options"] == options[:10] for item in result["items"])


def test_inlining_that_would_copy_more_than_a_gibibyte_is_refused():
    # One option of 90 KB named by 12,000 items: 36,000 values, but 1.08 GB of copies by the
    # conversion's count, refused before any is made.
    options = [{"value": "x" * 90_000}]
    items = [{"key": f"k{i}", "optionSet": "s"} for i in range(12_000)]
    with pytest.raises(ValueError) as info:
        _native.resolve_option_sets_on_definition(definition_with({"s": options}, items))
    assert str(info.value) == "option sets would inline more than 5000000 values or 1 GiB"


@pytest.mark.parametrize(
    "definition",
    [
        [{"optionSet": "s"}],
        "text",
        None,
        {"items": [{"optionSet": "s"}]},
        {"optionSets": [["x"]], "items": [{"optionSet": "0"}]},
        {"optionSets": {"s": [1]}, "items": {"a": {"optionSet": "s"}}},
        {"optionSets": {"s": [1]}},
    ],
    ids=["list", "text", "none", "no_option_sets", "option_sets_array", "items_object",
         "no_items"],
)
def test_definitions_returned_unchanged(definition):
    result = _native.resolve_option_sets_on_definition(definition)
    assert same(result, definition)
    if isinstance(definition, (dict, list)):
        assert result is not definition


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.resolve_option_sets_on_definition(),
         TypeError, "resolve_option_sets_on_definition() missing 1 required positional argument: "
                    "'definition'"),
        (lambda: _native.resolve_option_sets_on_definition({}, {}),
         TypeError, "resolve_option_sets_on_definition() takes 1 positional arguments but 2 were "
                    "given"),
        (lambda: _native.resolve_option_sets_on_definition({"items": [Unsupported()]}),
         ValueError, "unsupported type Unsupported"),
    ],
    ids=["missing", "surplus", "conversion"],
)
def test_resolve_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


# Texts longer than one piece (1 MiB) are stripped of white space piece by piece, and number
# texts of more than a few kilobytes are read through a short form: the results must be those
# of the whole text. The oracle is Python's own str handling over characters that are white
# space both to Python and to Unicode's White_Space property.
WHITE = " \t\u00a0\u3000"
PIECE = 1 << 20


def strip_white(text):
    return text.strip(WHITE)


def remove_white(text):
    return "".join(c for c in text if c not in WHITE)


def normalize_white(text):
    words, word = [], []
    for c in text:
        if c in WHITE:
            if word:
                words.append("".join(word))
                word = []
        else:
            word.append(c)
    if word:
        words.append("".join(word))
    return " ".join(words)


LONG_WHITE_SPACE = [
    pytest.param(" " * (PIECE + PIECE // 2) + "x y" + "\u3000" * (PIECE + 7), id="long edges"),
    pytest.param("a" + " " * (2 * PIECE + 5) + "b", id="pieces of nothing but white space"),
    pytest.param("é \u3000a\t" * (PIECE // 3), id="multi-byte across every cut"),
    pytest.param("a" * PIECE + " b", id="white space opening a piece"),
    pytest.param("a" * (PIECE - 1) + " " + "b" * PIECE, id="white space closing a piece"),
    pytest.param("日" * (PIECE // 3) + "\u00a0" + "本" * PIECE, id="three-byte characters"),
]


@pytest.mark.parametrize("text", LONG_WHITE_SPACE)
@pytest.mark.parametrize("mode, oracle", [("trim", strip_white), ("remove", remove_white),
                                          ("normalize", normalize_white)])
def test_white_space_of_long_texts(mode, oracle, text):
    assert _native.coerce_field_value({}, {}, text, {"whitespace": mode}) == oracle(text)


def coerced_number(text):
    """What numeric coercion gives for `text`, by Python's correctly rounded float: a double,
    None for a number beyond the double range, the text itself when it is no number."""
    try:
        x = float(text)
    except ValueError:
        return text
    return x if math.isfinite(x) else None


LONG_NUMBERS = [
    pytest.param("9" * 5000, id="beyond the range"),
    pytest.param("0." + "0" * 5000 + "1", id="below the range"),
    pytest.param("-" + "0" * 5000, id="negative zero"),
    pytest.param("1" + "0" * 4999 + "e-4990", id="exponent back into range"),
    pytest.param("0." + "0" * 4990 + "123e4995", id="leading fraction zeros"),
    pytest.param("+." + "5" * 5000, id="plus and a bare fraction"),
    pytest.param("1" * 400 + "." + "7" * 5000 + "E-100", id="digits on both sides"),
    # 2^53 + 1 lies halfway between two doubles: exactly there it rounds to even, and a digit
    # past the 5,000th moves it up.
    pytest.param("9007199254740993" + "0" * 5000 + "e-5000", id="halfway"),
    pytest.param("9007199254740993" + "0" * 5000 + "1e-5001", id="just past halfway"),
    pytest.param("1" * 5000 + "e-" + "9" * 30, id="exponent beyond every bound"),
    pytest.param("1.5.3" + "0" * 5000, id="two points"),
    pytest.param("5" * 5000 + "x", id="trailing letter"),
    pytest.param("5" * 5000 + "e", id="no exponent digits"),
    pytest.param("+-" + "1" * 5000, id="two signs"),
    pytest.param("." * 5000, id="points only"),
]


@pytest.mark.parametrize("text", LONG_NUMBERS)
def test_long_number_texts_read_as_the_whole_text(text):
    got = _native.coerce_field_value({"dataType": "decimal"}, {}, text)
    expected = coerced_number(text)
    assert got == expected
    if isinstance(expected, float):
        assert math.copysign(1, got) == math.copysign(1, expected)
