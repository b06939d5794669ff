"""Conversions between Python objects and JSON values, seen through the module's functions.

`detect_type` converts its whole argument with the Python-to-JSON conversion, so every failure
of that conversion shows there. The round trip back to Python is observed through
`resolve_option_sets_on_definition`, which returns the converted copy of anything that is no
Definition unchanged.
"""
import collections
import collections.abc
import dataclasses
import math
import sys

import pytest


class Vec(collections.abc.Sequence):
    def __init__(self, *items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


class Table(collections.abc.Mapping):
    def __init__(self, **entries):
        self._entries = dict(entries)

    def __getitem__(self, key):
        return self._entries[key]

    def __iter__(self):
        return iter(self._entries)

    def __len__(self):
        return len(self._entries)


@dataclasses.dataclass
class Point:
    x: int
    y: object = None


class Unit:
    pass


def convert(native, value):
    """Converts `value` as a document; returns nothing, raises what the conversion raises."""
    native.detect_type(value)


@pytest.fixture
def roundtrip(native):
    def run(value):
        try:
            return native.resolve_option_sets_on_definition(value)
        except NotImplementedError:
            pytest.skip("resolve_option_sets_on_definition is not built yet")

    return run


# ----- values that convert ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "value",
    [
        None, True, False, 0, -1, 2**63 - 1, -(2**63), 2**63, 2**64 - 1, 1.5, float("nan"),
        float("inf"), "", "é\u2028😀", [], (), {}, {"a": [1, (2, 3), {"b": None}]}, {1, 2},
        frozenset(), Vec(1, "x"), Table(a=1), Point(1, [2]), range(3), collections.OrderedDict(a=1),
    ],
)
def test_accepted_values(native, value):
    convert(native, value)


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (-1, -1),
        (2**63 - 1, 2**63 - 1),
        # Unsigned integers of 2^63 and above come back as the nearest float.
        (2**63, 9.223372036854776e18),
        (2**64 - 1, 1.8446744073709552e19),
        (-(2**63), -(2**63)),
        (1.0, 1.0),
        (float("nan"), None),
        (float("-inf"), None),
        ("text", "text"),
        ((1, 2), [1, 2]),
        (Vec(1, Vec(2)), [1, [2]]),
        (range(3), [0, 1, 2]),
        ({"b": 1, "a": (True, None)}, {"b": 1, "a": [True, None]}),
        (Table(k=Point(3)), {"k": {"x": 3, "y": None}}),
        (Point(1, {2}), {"x": 1, "y": [2]}),
    ],
)
def test_round_trip(roundtrip, value, expected):
    result = roundtrip(value)
    assert result == expected
    assert type(result) is type(expected)


def test_round_trip_keeps_key_order_and_exact_types(roundtrip):
    result = roundtrip({"z": 1, "a": 2.0, "m": [True, 1]})
    assert list(result) == ["z", "a", "m"]
    assert type(result["a"]) is float and type(result["m"][0]) is bool and type(result["m"][1]) is int


def test_round_trip_set_elements(roundtrip):
    assert sorted(roundtrip({3, 1, 2})) == [1, 2, 3]


# ----- failures ---------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "value, message",
    [
        (2**64, "JSON number out of range"),
        (-(2**63) - 1, "JSON number out of range"),
        (2**127 - 1, "JSON number out of range"),
        (-(2**127), "JSON number out of range"),
        (b"x", "invalid type: byte array, expected any valid JSON value"),
        (bytearray(b"x"), "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
        ({1: "a"}, "unexpected type: 'int' object is not an instance of 'str'"),
        ({("a",): 1}, "unexpected type: 'tuple' object is not an instance of 'str'"),
        (Table(**{"a": b""}), "invalid type: byte array, expected any valid JSON value"),
        (object(), "unsupported type object"),
        (Unit(), "unsupported type Unit"),
        (1 + 2j, "unsupported type complex"),
        ([1, [2, {"deep": object()}]], "unsupported type object"),
    ],
)
def test_failure_messages(native, value, message):
    with pytest.raises(ValueError) as info:
        convert(native, value)
    assert str(info.value) == message


# Integers are read as signed 128-bit values: 2^127 is already beyond them.
@pytest.mark.parametrize("value", [2**127, -(2**127) - 1, 2**128, 2**200, -(2**200)])
def test_int_beyond_128_bits_passes_on_the_interpreter_overflow(native, value):
    with pytest.raises(ValueError) as info:
        convert(native, value)
    assert str(info.value).startswith("OverflowError: ")


def test_first_failure_in_order_decides(native):
    with pytest.raises(ValueError, match="^JSON number out of range$"):
        convert(native, [2**64, b"x"])
    with pytest.raises(ValueError, match="^invalid type: byte array"):
        convert(native, {"a": b"x", 1: 2})


def test_str_that_is_not_utf8_encodable(native):
    with pytest.raises(ValueError) as info:
        convert(native, ["\ud800"])
    assert str(info.value).startswith("UnicodeEncodeError: ")
    with pytest.raises(ValueError) as info:
        convert(native, {"\udfff": 1})
    assert str(info.value).startswith("UnicodeEncodeError: ")


class Failing(collections.abc.Sequence):
    def __len__(self):
        raise KeyError("boom")

    def __getitem__(self, i):
        raise AssertionError


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class FailingText(collections.abc.Sequence):
    def __len__(self):
        raise BadStr()

    def __getitem__(self, i):
        raise AssertionError


class ShortIndex(collections.abc.Sequence):
    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i:
            raise IndexError("only one")
        return 0


@pytest.mark.parametrize(
    "value, message",
    [
        (Failing(), "KeyError: 'boom'"),
        (FailingText(), "BadStr: <exception str() failed>"),
        (ShortIndex(), "IndexError: only one"),
    ],
)
def test_exceptions_from_the_objects_own_methods(native, value, message):
    with pytest.raises(ValueError) as info:
        convert(native, value)
    assert str(info.value) == message


# ----- dataclasses ------------------------------------------------------------------------------

class DictDataclass(dict):
    """A dict subclass that carries dataclass fields: the dataclass reading wins."""

    __dataclass_fields__ = {"a": None}

    def __init__(self):
        super().__init__(ignored=b"never read")
        self.a = 5


class MappingDataclass(Table):
    __dataclass_fields__ = {"b": None}

    def __init__(self):
        super().__init__(ignored=b"never read")
        self.b = [1]


class FieldsNotDict:
    __dataclass_fields__ = ["a"]


class MissingField:
    __dataclass_fields__ = {"a": None, "gone": None}

    def __init__(self):
        self.a = 1


def test_dataclass_checked_first_for_dicts_and_mappings(native):
    # The dict and mapping entries hold bytes, which would fail if they were read.
    convert(native, DictDataclass())
    convert(native, MappingDataclass())


def test_dataclass_reading_of_dicts_and_mappings(roundtrip):
    assert roundtrip(DictDataclass()) == {"a": 5}
    assert roundtrip(MappingDataclass()) == {"b": [1]}


def test_dataclass_field_order_and_nesting(roundtrip):
    result = roundtrip(Point(y=Point(2), x=1))
    assert list(result) == ["x", "y"] and result["y"] == {"x": 2, "y": None}


@pytest.mark.parametrize(
    "value, message",
    [
        (FieldsNotDict(), "unexpected type: 'list' object is not an instance of 'dict'"),
        (MissingField(), "KeyError: 'gone'"),
        (Point(b"x"), "invalid type: byte array, expected any valid JSON value"),
    ],
)
def test_dataclass_failures(native, value, message):
    with pytest.raises(ValueError) as info:
        convert(native, value)
    assert str(info.value) == message


# ----- nesting and mutation ---------------------------------------------------------------------

def test_self_containing_list_raises_recursion_error(native):
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        convert(native, loop)


def test_self_containing_dict_raises_recursion_error(native):
    loop = {}
    loop["self"] = loop
    with pytest.raises(RecursionError):
        convert(native, {"$quorvane": "1.0", "x": loop})


def test_deep_nesting_beyond_the_recursion_limit(native):
    deep = []
    # Beyond the interpreter's limit and beyond the converter's own bound of 5000 levels.
    for _ in range(max(sys.getrecursionlimit(), 5000) + 100):
        deep = [deep]
    with pytest.raises(RecursionError):
        convert(native, deep)
    # The call left the interpreter in a usable state.
    assert native.detect_type({"$quorvane": [[[[]]]]}) == "definition"


def test_raised_recursion_limit_is_followed(native):
    deep = []
    for _ in range(1500):
        deep = [deep]
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(3000)
    try:
        assert native.detect_type(deep) is None
    finally:
        sys.setrecursionlimit(old)
    sys.setrecursionlimit(1000)
    try:
        with pytest.raises(RecursionError):
            convert(native, deep)
    finally:
        sys.setrecursionlimit(old)


def test_nesting_within_the_limit_converts(native):
    deep = {"$quorvane": "1.0"}
    for _ in range(200):
        deep = {"child": [deep]}
    assert native.detect_type(deep) is None


class Popper(collections.abc.Sequence):
    """A value whose conversion removes an entry from the dict being converted."""

    def __init__(self, owner):
        self.owner = owner

    def __len__(self):
        self.owner.pop("victim", None)
        return 0

    def __getitem__(self, i):
        raise IndexError


class Adder(collections.abc.Sequence):
    def __init__(self, owner):
        self.owner = owner

    def __len__(self):
        self.owner[f"k{len(self.owner)}"] = 1
        return 0

    def __getitem__(self, i):
        raise IndexError


@pytest.mark.parametrize("kind", [Popper, Adder])
def test_dict_changed_size_during_conversion_panics(native, kind):
    outer = {"$quorvane": "1.0", "victim": 1}
    outer["value"] = kind(outer)
    outer["after"] = 2
    with pytest.raises(native.PanicException, match="^dictionary changed size during iteration$"):
        convert(native, outer)


class Shrinker(collections.abc.Sequence):
    """A value whose conversion empties the list that holds it."""

    def __init__(self, owner):
        self.owner = owner

    def __len__(self):
        self.owner.clear()
        return 0

    def __getitem__(self, i):
        raise IndexError


def test_list_shrinking_during_conversion_is_safe(native):
    items = [1]
    items.append(Shrinker(items))
    items.extend(range(5))
    convert(native, items)  # no crash, no exception


def test_list_shrinking_during_conversion_stops_at_the_current_end(roundtrip):
    items = [1]
    items.append(Shrinker(items))
    items.extend(range(5))
    assert roundtrip(items) == [1, []]


def test_failed_conversion_leaves_the_argument_unchanged(native):
    document = {"$quorvane": "1.0", "items": [1, 2, b"x"]}
    with pytest.raises(ValueError):
        convert(native, document)
    assert document == {"$quorvane": "1.0", "items": [1, 2, b"x"]}
