"""Python objects to expression values and back, through the evaluator's field lookup.

`eval_zux("$x", {"x": obj})` converts `obj` to a value and returns that value untagged;
`eval_zux_detailed` returns it with its `__zux_type__` tags.
"""

from __future__ import annotations

import math

import pytest


@pytest.fixture(scope="module")
def field(native):
    try:
        native.eval_zux("1", None)
    except NotImplementedError:
        pytest.skip("eval_zux is not built yet")

    def run(obj):
        return native.eval_zux("$x", {"x": obj})

    return run


@pytest.fixture(scope="module")
def tagged(native):
    try:
        native.eval_zux_detailed("1")
    except NotImplementedError:
        pytest.skip("eval_zux_detailed is not built yet")

    def run(obj):
        return native.eval_zux_detailed("$x", {"x": obj})["value"]

    return run


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 0.1


class Text(str):
    pass


class Items(list):
    pass


class Mapping(dict):
    pass


# Looks like NumPy's boolean scalar to the converter, which never imports NumPy.
FakeNumpyBool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: True})


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        (None, None),
        (True, True),
        (False, False),
        (FakeNumpyBool(), True),
        (5, 5),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        (2**63, 2**63),
        (2**64 - 1, 2**64 - 1),
        (Index(), 7),
        (1.5, 1.5),
        (0.1, 0.1),
        (Floaty(), 0.1),
        (1e30, None),
        (math.nan, None),
        (math.inf, None),
        (2**70, float(2**70)),
        ("text", "text"),
        (Text("sub"), "sub"),
        ([1, "a", [None]], [1, "a", [None]]),
        (Items([1]), [1]),
        ({"b": 1, "a": {"c": [2]}}, {"b": 1, "a": {"c": [2]}}),
        (Mapping(k=1), {"k": 1}),
        # Tags.
        ({"__zux_type__": "money", "amount": 5, "currency": "usd"}, {"amount": 0, "currency": "USD"}),
        ({"__zux_type__": "money", "amount": "1.5"}, None),
        ({"__zux_type__": "money", "amount": "2.50", "currency": " eur "}, {"amount": 2.5, "currency": "EUR"}),
        ({"__zux_type__": "money", "amount": "x", "currency": "EUR"}, None),
        ({"__zux_type__": "date", "value": "2024-01-02"}, "2024-01-02"),
        ({"__zux_type__": "datetime", "value": "2024-01-02T03:04:05Z"}, "2024-01-02T03:04:05"),
        ({"__zux_type__": "datetime", "value": "2024-01-02"}, "2024-01-02"),
        ({"__zux_type__": "date", "value": "soon"}, {"__zux_type__": "date", "value": "soon"}),
        ({"__zux_type__": "date", "value": "2023-02-29"}, {"__zux_type__": "date", "value": "2023-02-29"}),
        ({"__zux_type__": "date"}, {"__zux_type__": "date"}),
        ({"__zux_type__": "number", "value": "abc"}, None),
        ({"__zux_type__": "number", "value": 3}, {"__zux_type__": "number", "value": 3}),
        ({"__zux_type__": "number", "value": "3.00"}, 3),
        ({"__zux_type__": "number", "value": "2.50"}, 2.5),
        ({"__zux_type__": "number", "value": "100000000000000000000"}, 1e20),
        ({"__zux_type__": "other", "value": "1"}, {"__zux_type__": "other", "value": "1"}),
        ({"__zux_type__": 1, "value": "1"}, {"__zux_type__": 1, "value": "1"}),
        # The money shape.
        ({"amount": 1.5, "currency": "eur"}, {"amount": 1.5, "currency": "EUR"}),
        ({"amount": 7, "currency": "usd", "note": "x"}, {"amount": 7, "currency": "USD"}),
        ({"amount": "2.50", "currency": "USD"}, {"amount": 2.5, "currency": "USD"}),
        ({"amount": "2.5", "currency": "EURO"}, {"amount": "2.5", "currency": "EURO"}),
        ({"amount": 1e30, "currency": "USD"}, {"amount": None, "currency": "USD"}),
        ({"currency": "USD"}, {"currency": "USD"}),
        ({"amount": 1, "currency": 5}, {"amount": 1, "currency": 5}),
    ],
)
def test_round_trip_untagged(field, given, expected):
    result = field(given)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        ({"__zux_type__": "number", "value": "2.50"}, {"__zux_type__": "number", "value": "2.50"}),
        (3, {"__zux_type__": "number", "value": "3"}),
        ({"__zux_type__": "date", "value": "2024-01-02"}, {"__zux_type__": "date", "value": "2024-01-02"}),
        (
            {"__zux_type__": "datetime", "value": "2024-01-02T03:04:05+02:00"},
            {"__zux_type__": "datetime", "value": "2024-01-02T03:04:05"},
        ),
        (
            {"amount": "12.50", "currency": "usd"},
            {"__zux_type__": "money", "amount": "12.50", "currency": "USD"},
        ),
        (
            [1.5, {"k": None}],
            [{"__zux_type__": "number", "value": "1.5"}, {"k": None}],
        ),
        ("s", "s"),
        (True, True),
        (None, None),
    ],
)
def test_round_trip_tagged(tagged, given, expected):
    assert tagged(given) == expected


def test_tagged_keys_are_in_order(tagged):
    assert list(tagged({"amount": "1", "currency": "USD"})) == ["__zux_type__", "amount", "currency"]


def test_untagged_money_keys_are_in_order(field):
    assert list(field({"currency": "USD", "amount": 1})) == ["amount", "currency"]


@pytest.mark.parametrize(
    ("given", "message"),
    [
        ((1, 2), "cannot convert Python type 'tuple' to ZUX value"),
        ({1, 2}, "cannot convert Python type 'set' to ZUX value"),
        (b"x", "cannot convert Python type 'bytes' to ZUX value"),
        (10**400, "cannot convert Python type 'int' to ZUX value"),
        (object(), "cannot convert Python type 'object' to ZUX value"),
        ([1, (2,)], "cannot convert Python type 'tuple' to ZUX value"),
        ({"a": {1: 2}}, "'int' object is not an instance of 'str'"),
        ({"amount": "x", "currency": "USD", 3: 4}, "'int' object is not an instance of 'str'"),
    ],
)
def test_conversion_failures(field, given, message):
    with pytest.raises(TypeError) as info:
        field(given)
    assert str(info.value) == message


def test_field_keys_must_be_str(native, field):
    with pytest.raises(TypeError) as info:
        native.eval_zux("1", {1: 2})
    assert str(info.value) == "'int' object is not an instance of 'str'"


# An expression value nested beyond the conversion's bound cannot be converted: TypeError, as for
# every other value that cannot be.
# The message, then the note naming the argument the value came from.
TOO_DEEP = (
    "^maximum recursion depth exceeded while converting a Python object to a ZUX value\n"
    "while converting argument 'fields'$"
)


def test_deep_nesting_raises_type_error(field):
    deep: list = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(TypeError, match=TOO_DEEP):
        field(deep)


@pytest.mark.parametrize("kind", ["list", "dict"])
def test_self_containing_input_raises_type_error(field, kind):
    if kind == "list":
        loop: list | dict = []
        loop.append(loop)
    else:
        loop = {}
        loop["self"] = loop
    with pytest.raises(TypeError, match=TOO_DEEP):
        field(loop)


class DropsAmount:
    """A key whose hash equals hash("currency"): looking "currency" up runs its __eq__, which
    removes the dict's "amount" entry (and so frees its text unless the converter holds it)."""

    armed = False

    def __init__(self, owner):
        self.owner = owner

    def __hash__(self):
        return hash("currency")

    def __eq__(self, other):
        if DropsAmount.armed and self.owner.pop("amount", None) is not None:
            DropsAmount.litter = ["Z" * 6 for _ in range(1000)]  # reuse the freed memory
        return False


def test_money_tag_keeps_its_amount_text_while_reading_the_currency(tagged):
    d = {"__zux_type__": "money", "amount": "".join(["1", "2", "3", ".", "4", "5"])}
    d[DropsAmount(d)] = 1
    d["currency"] = "USD"
    DropsAmount.armed = True
    try:
        assert tagged(d) == {"__zux_type__": "money", "amount": "123.45", "currency": "USD"}
    finally:
        DropsAmount.armed = False


class Key(str):
    """A str subclass: its dict is read by lookups rather than by one pass over its keys."""


def _padded(entries, extra):
    out = dict(entries)
    out.update({f"pad{i}": i for i in range(extra)})
    return out


TYPED_DICTS = [
    ({"__zux_type__": "money", "amount": "1.50", "currency": "eur"},
     {"__zux_type__": "money", "amount": "1.50", "currency": "EUR"}),
    ({"amount": 2, "currency": "usd"}, {"__zux_type__": "money", "amount": "2", "currency": "USD"}),
    ({"__zux_type__": "date", "value": "2024-01-02"}, {"__zux_type__": "date", "value": "2024-01-02"}),
    ({"__zux_type__": "number", "value": "abc"}, None),
]


# The rule keys of a dict (`__zux_type__`, `value`, `amount`, `currency`) read the same whatever
# the dict's size and whatever the type of its other keys.
@pytest.mark.parametrize("given, expected", TYPED_DICTS)
@pytest.mark.parametrize("shape", ["plain", "many keys", "str-subclass key"])
def test_typed_dicts_read_alike_in_every_shape(tagged, given, expected, shape):
    if shape == "many keys":
        given = _padded(given, 40)
    elif shape == "str-subclass key":
        given = {**given, Key("other"): 1}
    assert tagged(given) == expected


def test_rule_keys_of_a_large_dict_that_is_no_typed_value(tagged):
    given = _padded({"currency": 5, "value": "x"}, 30)
    expected = {k: ({"__zux_type__": "number", "value": str(v)} if isinstance(v, int) else v)
                for k, v in given.items()}
    assert tagged(given) == expected


class SameText(str):
    """A str subclass with a hash of its own: a dict holds it next to the plain str of its text."""

    def __hash__(self):
        return 7


# Two keys of one text in one dict: the later entry's value wins, at the first one's position,
# for the fields of a call as for an object value, in small dicts and in dicts large enough to
# be indexed, whichever of the two keys is the plain str.
@pytest.mark.parametrize("padding", [0, 40])
@pytest.mark.parametrize("subclass_first", [False, True])
def test_keys_of_one_text_the_later_entry_wins(native, field, padding, subclass_first):
    first, second = (SameText("a"), "a") if subclass_first else ("a", SameText("a"))
    given = {first: 1, **{f"pad{i}": i for i in range(padding)}}
    given[second] = 2
    assert len(given) == padding + 2
    assert native.eval_zux("$a", given) == 2
    converted = field(given)
    assert converted["a"] == 2
    assert list(converted) == ["a", *(f"pad{i}" for i in range(padding))]


class Readds:
    """An index whose reading takes key "a" out of the dict holding it and puts it back, one
    higher: the dict keeps its size, and its iteration meets "a" a second time."""

    def __init__(self, owner):
        self.owner = owner

    def __index__(self):
        self.owner["a"] = self.owner.pop("a") + 1
        return 5


# The later reading of "a" wins, at its first position, for the fields of a call as for an
# object value, in a small dict and in one large enough to be indexed. (Both dicts have room for
# the re-added key, so that their iteration meets it again rather than being rebuilt.)
@pytest.mark.parametrize("padding", [0, 10])
@pytest.mark.parametrize("as_fields", [True, False])
def test_key_met_again_after_python_code_changed_the_dict(native, field, padding, as_fields):
    padded = {f"pad{i}": i for i in range(padding)}
    given = {"a": 1}
    for key, value in padded.items():
        given[key] = value
    given["b"] = Readds(given)
    if as_fields:
        assert native.eval_zux("$a", given) == 2
    else:
        converted = field(given)
        assert converted == {"a": 2, **padded, "b": 5}
        assert list(converted) == ["a", *padded, "b"]


# The texts of the dicts of a list (kept with the list's rows when they are short) read as every
# other text: whole, by a column, compared with a text kept elsewhere, and after the rows they
# came from are gone (`$rows[*].t` outlives `$rows` in the `let`). A repeated key's later text
# wins in a row too.
@pytest.mark.parametrize("text", ["", "a" * 15, "b" * 16, "\u00e9" * 20, "c" * 4096, "d" * 4097,
                                  Text("e" * 30), "\U0001f600" * 9],
                         ids=["empty", "15", "16", "accented", "4096", "4097", "subclass", "emoji"])
def test_texts_of_the_dicts_of_a_list_read_as_sent(native, field, text):
    rows = [{"t": text, "n": i} for i in range(3)] + [{SameText("t"): "x" * 40, "t": text}]
    assert field(rows) == [{"t": text, "n": i} for i in range(3)] + [{"t": text}]
    fields = {"rows": rows, "one": {"t": text}, "plain": text}
    checks = {
        "$rows[*].t": [text] * 4,
        "let c = $rows[*].t in [c[1], c[4]]": [text, text],
        "$rows[2].t = $one.t and $rows[3].t = $plain": True,
        "countWhere($rows[*].t, $ = $plain)": 4,
        "length($rows[1].t) = length($plain)": True,
        "$rows[1].t & $rows[2].t": text + text,
    }
    for expression, expected in checks.items():
        assert native.eval_zux(expression, fields) == expected, expression
