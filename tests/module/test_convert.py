"""Conversions between Python objects and JSON values, seen through the module's functions.

`detect_type` converts its whole argument with the Python-to-JSON conversion, so every failure
of that conversion shows there. The round trip back to Python is observed through
`resolve_option_sets_on_definition`, which returns the converted copy of anything that is no
Definition unchanged.
"""
import collections
import collections.abc
import dataclasses
import gc
import typing
import math
import os
import subprocess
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


# What a failed conversion adds under its message (pytest matches it with the message): the
# argument the value came from.
DOCUMENT_NOTE = "\nwhile converting argument 'document'"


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
        # Unsigned integers up to 2^64 - 1 come back as the same int.
        (2**63, 2**63),
        (2**64 - 1, 2**64 - 1),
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


class SameText(str):
    """A str subclass with a hash of its own: a dict holds it next to the plain str of its text."""

    def __hash__(self):
        return 7


# Two keys of one text in one document dict: the later entry's value wins, at the first one's
# position, in small objects and in ones large enough to be indexed, whichever key is the plain
# str, for every kind of value (each kind is placed into its entry its own way).
@pytest.mark.parametrize("padding", [0, 40])
@pytest.mark.parametrize("subclass_first", [False, True])
@pytest.mark.parametrize(
    "earlier, later",
    [(1, -2), ("x", "y"), ({"n": 1}, {"m": [2]}), ([1], None), (1.5, True), (None, {"m": 2}),
     ({"n": 1}, 3), (2**70 % 2**64, "s")],
)
def test_round_trip_keys_of_one_text_the_later_entry_wins(roundtrip, padding, subclass_first,
                                                          earlier, later):
    first, second = (SameText("a"), "a") if subclass_first else ("a", SameText("a"))
    given = {first: earlier, **{f"pad{i}": i for i in range(padding)}}
    given[second] = later
    assert len(given) == padding + 2
    result = roundtrip(given)
    assert result == {"a": later, **{f"pad{i}": i for i in range(padding)}}
    assert list(result) == ["a", *(f"pad{i}" for i in range(padding))]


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


# However far outside the accepted range, an int gets the one documented message.
@pytest.mark.parametrize("value", [2**127, -(2**127) - 1, 2**128, 2**200, -(2**200), 10**400])
def test_int_far_beyond_the_range_is_out_of_range(native, value):
    with pytest.raises(ValueError) as info:
        convert(native, value)
    assert str(info.value) == "JSON number out of range"


def test_first_failure_in_order_decides(native):
    with pytest.raises(ValueError, match=f"^JSON number out of range{DOCUMENT_NOTE}$"):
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


@dataclasses.dataclass(slots=True)
class SlotPoint:
    x: int
    y: object = None


@dataclasses.dataclass(frozen=True, slots=True)
class FrozenSlotPoint:
    x: int
    y: object = None


@dataclasses.dataclass
class WithClassVar:
    shared: typing.ClassVar[int] = 3
    x: int = 1
    start: dataclasses.InitVar[int] = 0


@dataclasses.dataclass(slots=True)
class SlotWithClassVar:
    shared: typing.ClassVar[int] = 3
    x: int = 1


# A dataclass is read by its declared fields, whether its instances keep a __dict__ or slots;
# ClassVar and InitVar pseudo-fields are no fields of an instance.
@pytest.mark.parametrize(
    "value, expected",
    [
        (SlotPoint(1, SlotPoint(2)), {"x": 1, "y": {"x": 2, "y": None}}),
        (FrozenSlotPoint(1, [Point(3)]), {"x": 1, "y": [{"x": 3, "y": None}]}),
        (WithClassVar(5), {"x": 5}),
        (SlotWithClassVar(), {"x": 1}),
        ([SlotPoint(1)], [{"x": 1, "y": None}]),
    ],
)
def test_dataclass_declared_fields(roundtrip, value, expected):
    assert roundtrip(value) == expected


def test_dataclass_with_slots_in_every_reader(native):
    assert native.resolve_option_sets_on_definition({"p": SlotPoint(1)}) == {"p": {"x": 1, "y": None}}
    assert native.detect_type(FrozenSlotPoint(1)) is None
    slot = SlotPoint(1)
    del slot.y
    with pytest.raises(ValueError, match="^AttributeError: "):
        convert(native, slot)


# ----- nesting and mutation ---------------------------------------------------------------------

# A document nested beyond the conversion's bound is a bad document: ValueError, so that callers
# that catch ValueError for bad documents catch it too.
TOO_DEEP = "maximum recursion depth exceeded while converting a Python object to JSON"


def test_self_containing_list_raises_value_error(native):
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match=f"^{TOO_DEEP}{DOCUMENT_NOTE}$"):
        convert(native, loop)


def test_self_containing_dict_raises_value_error(native):
    loop = {}
    loop["self"] = loop
    with pytest.raises(ValueError, match=f"^{TOO_DEEP}{DOCUMENT_NOTE}$"):
        convert(native, {"$quorvane": "1.0", "x": loop})


def test_deep_nesting_beyond_the_recursion_limit(native):
    deep = []
    # Beyond the interpreter's limit and beyond the converter's own bound of 5000 levels.
    for _ in range(max(sys.getrecursionlimit(), 5000) + 100):
        deep = [deep]
    with pytest.raises(ValueError, match=f"^{TOO_DEEP}{DOCUMENT_NOTE}$"):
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
        with pytest.raises(ValueError, match=f"^{TOO_DEEP}{DOCUMENT_NOTE}$"):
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


# The value that changes the dict may sit directly in it or deeper, inside plain containers.
NESTINGS = [lambda v: v, lambda v: [1, v], lambda v: {"inner": {"x": "y", "v": v}}]


@pytest.mark.parametrize("nest", NESTINGS, ids=["direct", "in a list", "in a dict"])
@pytest.mark.parametrize("kind", [Popper, Adder])
def test_dict_changed_size_during_conversion_raises_runtime_error(native, kind, nest):
    outer = {"$quorvane": "1.0", "victim": 1}
    outer["value"] = nest(kind(outer))
    outer["after"] = 2
    # The error CPython raises for a dict resized while it is iterated: an Exception, never the
    # panic exception.
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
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


@pytest.mark.parametrize("nest, expected", [(lambda v: v, [1, []]), (lambda v: [v], [1, [[]]]),
                                            (lambda v: {"v": v}, [1, {"v": []}])],
                         ids=["direct", "in a list", "in a dict"])
def test_list_shrinking_during_conversion_stops_at_the_current_end(roundtrip, nest, expected):
    items = [1]
    items.append(nest(Shrinker(items)))
    items.extend(range(5))
    assert roundtrip(items) == expected


def test_many_key_objects_of_few_texts_keep_their_texts(roundtrip):
    # Keys made at run time: many distinct str objects, several per text, and enough keys that
    # the conversion starts remembering the text of each key object it meets.
    texts = [f"key{i}" for i in range(50)]
    rows = [{"".join(texts[(r + j) % 50]): r * 10 + j for j in range(7)} for r in range(200)]
    document = {"$quorvane": "1.0", "rows": rows, "tail": {t: t for t in texts}}
    assert roundtrip(document) == document


def test_failed_conversion_leaves_the_argument_unchanged(native):
    document = {"$quorvane": "1.0", "items": [1, 2, b"x"]}
    with pytest.raises(ValueError):
        convert(native, document)
    assert document == {"$quorvane": "1.0", "items": [1, 2, b"x"]}


# ----- hostile objects through every function that takes documents -----------------------------

class OddDict(dict):
    """A dict subclass whose iteration methods all raise: its stored entries are read directly,
    so none of them runs."""

    def __iter__(self):
        raise RuntimeError("iter")

    def keys(self):
        raise RuntimeError("keys")

    def items(self):
        raise RuntimeError("items")

    def values(self):
        raise RuntimeError("values")


def test_dict_subclass_is_read_from_its_entries(roundtrip):
    result = roundtrip(OddDict(b=1, a=[2]))
    assert result == {"b": 1, "a": [2]} and list(result) == ["b", "a"]


class SelfMutating(collections.abc.Sequence):
    """Every read of an element removes the last one."""

    def __init__(self):
        self.items = [1, 2, 3, 4]

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.items.pop()
        return self.items[i]


class EndlessLength(collections.abc.Sequence):
    """Claims a length no list could hold and stops at its third element."""

    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        if i > 2:
            raise IndexError(i)
        return i


class DisagreeingMapping(collections.abc.Mapping):
    """Lists keys that its __getitem__ does not know."""

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(["a"])

    def __len__(self):
        return 1


class SelfSequence(collections.abc.Sequence):
    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        return self


def _loop():
    loop = []
    loop.append(loop)
    return loop


def _deep(depth):
    value = {}
    for _ in range(depth):
        value = {"a": [value]}
    return value


HOSTILE = [
    ("self-containing list", _loop, ValueError, "maximum recursion depth exceeded"),
    ("nesting of 10000", lambda: _deep(10_000), ValueError, "maximum recursion depth exceeded"),
    ("self-returning sequence", SelfSequence, ValueError, "maximum recursion depth exceeded"),
    ("shrinking sequence", SelfMutating, ValueError, "IndexError: list index out of range"),
    ("length beyond any list", EndlessLength, ValueError, "IndexError: 3"),
    ("keys that do not read", DisagreeingMapping, ValueError, "KeyError: 'a'"),
    ("int of 5000 digits", lambda: 10**5000, ValueError, "JSON number out of range"),
    ("negative int of 400 digits", lambda: -(10**400), ValueError, "JSON number out of range"),
]

DOCUMENT_CALLS = {
    "detect_type": lambda n, v: n.detect_type(v),
    "lint_document": lambda n, v: n.lint_document(v),
    "evaluate_def": lambda n, v: n.evaluate_def(v, {}),
    "coerce_field_value": lambda n, v: n.coerce_field_value({}, {}, v),
    "resolve_option_sets_on_definition": lambda n, v: n.resolve_option_sets_on_definition(v),
    "apply_migrations_to_response_data": lambda n, v: n.apply_migrations_to_response_data(
        {}, v, "1", "2026-01-01T00:00:00Z"),
    "evaluate_screener_document_py": lambda n, v: n.evaluate_screener_document_py({}, {"a": v}),
    "evaluate_screener_document_py context": lambda n, v: n.evaluate_screener_document_py({}, {}, v),
    "parse_registry": lambda n, v: n.parse_registry(v),
    "find_registry_entry": lambda n, v: n.find_registry_entry(v, "x", "*"),
    "generate_changelog": lambda n, v: n.generate_changelog({}, v, "u"),
    "execute_mapping_doc": lambda n, v: n.execute_mapping_doc({"rules": []}, v, "forward"),
    "prepare_expression": lambda n, v: n.prepare_expression({"expression": "1", "x": v}),
    "rewrite_zux_for_assembly": lambda n, v: n.rewrite_zux_for_assembly("1", v),
}


@pytest.mark.parametrize("function", sorted(DOCUMENT_CALLS))
@pytest.mark.parametrize("label, make, error, message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_documents_fail_cleanly(native, function, label, make, error, message):
    try:
        with pytest.raises(error) as info:
            DOCUMENT_CALLS[function](native, make())
    except NotImplementedError:
        pytest.skip(f"{function} is not built yet")
    if message is not None:
        assert str(info.value).startswith(message)
    # The interpreter goes on working.
    assert native.detect_type({"$quorvane": "1.0"}) == "definition"


# ----- results with many keys, and calls made from inside a call ---------------------------------

def test_round_trip_of_many_repeated_and_distinct_keys(roundtrip):
    # Keys repeat across the rows (as in real documents) and some are distinct per row; long and
    # non-ASCII keys too.
    rows = [{"id": i, "name": f"n{i}", f"only_{i}": i, "é€": [i], "k" * 80: {"x": i}} for i in range(300)]
    doc = {"rows": rows, **{f"top{i}": i for i in range(600)}}
    result = roundtrip(doc)
    assert result == doc and list(result) == list(doc)
    assert [list(r) for r in result["rows"]] == [list(r) for r in rows]


# Result documents hold several maps keyed by one set of paths (values, required, readonly):
# every key must come back with its own text wherever it repeats, however many distinct keys the
# result has, and keys that differ in a single byte anywhere (each length class is read its own
# way) must stay apart.
@pytest.mark.parametrize(
    "make_key",
    [
        lambda i: f"group[{i}].price",                # index digits in the middle
        lambda i: f"f{i}",                            # short keys, under four and eight bytes
        lambda i: f"{i:07d}",                         # exactly seven bytes
        lambda i: f"{i:08d}",                         # exactly eight bytes
        lambda i: f"{i:09d}",                         # just over eight bytes
        lambda i: f"{i:05d}" + "x" * 59,              # exactly the longest key kept
        lambda i: f"{i:05d}" + "x" * 60,              # one byte longer
        lambda i: "é" * 3 + f"{i:04d}" + "€",         # non-ASCII
    ],
    ids=["path", "short", "len7", "len8", "len9", "len64", "len65", "non-ascii"],
)
def test_round_trip_of_maps_sharing_many_keys(roundtrip, make_key):
    keys = [make_key(i) for i in range(2500)]
    assert len(set(keys)) == len(keys)
    doc = {"values": {k: i for i, k in enumerate(keys)},
           "required": {k: i % 2 == 0 for i, k in enumerate(keys)},
           "readonly": {k: None for k in reversed(keys)}}
    result = roundtrip(doc)
    assert result == doc
    assert [list(m) for m in result.values()] == [list(m) for m in doc.values()]


def test_keys_repeat_across_conversions_past_what_is_kept(roundtrip):
    # Short keys are kept from one conversion to the next in a bounded table. Documents with more
    # distinct keys than it holds, converted again and interleaved with fresh ones, come back
    # whole: kept keys, keys past the table's room and new keys after it filled.
    def doc(prefix, count):
        return {"values": {f"{prefix}{i}": i for i in range(count)},
                "required": {f"{prefix}{i}": i % 3 == 0 for i in range(count)}}

    first = doc("p", 40_000)
    for value in (first, doc("q", 40_000), first, doc("p", 50), doc("r", 50)):
        result = roundtrip(value)
        assert result == value
        assert [list(m) for m in result.values()] == [list(m) for m in value.values()]


def _big(keys, base=0):
    return {k: base + i for i, k in enumerate(keys)}


KEYS = [f"k{i}" for i in range(100)]
# Large maps come back with the key layout of an earlier conversion when their keys are the same,
# text by text and in order; any other map with the same size, first and last key must not.
LAYOUT_SEQUENCES = {
    "same keys, new values": [_big(KEYS), _big(KEYS, 1000), _big(KEYS, 7)],
    "one key renamed": [_big(KEYS), _big(KEYS[:50] + ["renamed"] + KEYS[51:])],
    "middle reordered": [_big(KEYS), _big(KEYS[:1] + KEYS[1:-1][::-1] + KEYS[-1:])],
    "one key fewer or more": [_big(KEYS), _big(KEYS[:-1]), _big(KEYS + ["extra"]), _big(KEYS)],
    "at the size bound": [_big(KEYS[:63]), _big(KEYS[:63]), _big(KEYS[:64]), _big(KEYS[:64])],
    "nested inside one": [{"outer": {**_big(KEYS), "inner": _big(KEYS[::-1])}},
                          {"outer": {**_big(KEYS), "inner": _big(KEYS)}},
                          {"outer": {**_big(KEYS), "inner": _big(KEYS[::-1])}}],
    "values of every kind": [_big(KEYS), {k: [i, {"x": None}, "s", 1.5, True] for i, k in
                                          enumerate(KEYS)}],
    "a key too long to keep": [_big(KEYS[:-1] + ["x" * 65]), _big(KEYS[:-1] + ["x" * 65])],
    "more keys than are kept": [{f"m{j}": _big([f"{j}.{i}" for i in range(30_000)])
                                 for j in range(3)}],
}


@pytest.mark.parametrize("sequence", list(LAYOUT_SEQUENCES.values()), ids=list(LAYOUT_SEQUENCES))
def test_large_maps_converted_again_keep_their_own_keys(roundtrip, sequence):
    for doc in sequence + sequence:
        result = roundtrip({"doc": doc})["doc"]
        assert result == doc
        assert list(result) == list(doc)
        if "outer" in doc:
            assert list(result["outer"]["inner"]) == list(doc["outer"]["inner"])


def _strict(value):
    """`value` with every scalar tagged by its exact type: 1, 1.0, True and -0.0 stay apart."""
    if isinstance(value, dict):
        return {k: _strict(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_strict(v) for v in value]
    return (type(value).__name__, repr(value))


# A large map converted again starts from the values its layout last held: every member whose
# value changed, even to one that compares equal in Python or differs only in its JSON kind, must
# come back as the new value.
KEPT_VALUE_SEQUENCES = {
    "kinds that compare equal": [{**_big(KEYS), "k1": 1}, {**_big(KEYS), "k1": 1.0},
                                 {**_big(KEYS), "k1": True}, {**_big(KEYS), "k1": 1}],
    "zero and negative zero": [{**_big(KEYS), "k2": 0.0}, {**_big(KEYS), "k2": -0.0},
                               {**_big(KEYS), "k2": 0.0}],
    "null, false and empty text": [{**_big(KEYS), "k3": None}, {**_big(KEYS), "k3": False},
                                   {**_big(KEYS), "k3": ""}, {**_big(KEYS), "k3": None}],
    "integers around 2**63": [{**_big(KEYS), "k4": 2**63 - 1}, {**_big(KEYS), "k4": -(2**63)},
                              {**_big(KEYS), "k4": 2**63 - 2}, {**_big(KEYS), "k4": 2**63 - 1}],
    "texts around the kept length": [{**_big(KEYS), "k5": "a" * 64}, {**_big(KEYS), "k5": "a" * 65},
                                     {**_big(KEYS), "k5": "a" * 65 + "b"},
                                     {**_big(KEYS), "k5": "a" * 64}, {**_big(KEYS), "k5": "a" * 63}],
    "scalar to container and back": [_big(KEYS), {**_big(KEYS), "k6": [6]},
                                     {**_big(KEYS), "k6": {"x": 6}}, _big(KEYS)],
    "two maps of one layout": [{"a": _big(KEYS), "b": _big(KEYS, 500)},
                               {"a": _big(KEYS, 500), "b": _big(KEYS)}],
}


@pytest.mark.parametrize("sequence", list(KEPT_VALUE_SEQUENCES.values()),
                         ids=list(KEPT_VALUE_SEQUENCES))
def test_large_maps_converted_again_take_every_changed_value(roundtrip, sequence):
    for doc in sequence + sequence:
        result = roundtrip({"doc": doc})["doc"]
        assert _strict(result) == _strict(doc)
        assert list(result) == list(doc)


def test_large_maps_converted_again_keep_integers_past_2_63(roundtrip):
    # Integers from 2**63 up come back as the same ints; one that changes must not keep the old one.
    for big in [2**64 - 1, 2**63, 2**63 + 4096, 2**64 - 1, 2**63 + 1]:
        result = roundtrip({"doc": {**_big(KEYS), "k4": big}})["doc"]
        assert _strict(result) == _strict({**_big(KEYS), "k4": big})


def test_containers_in_large_maps_are_new_objects_every_time(roundtrip):
    # Lists and dicts handed to the caller are theirs to change: a later result never shares them.
    doc = {**_big(KEYS), "k7": [1, 2], "k8": {"x": 1}}
    first = roundtrip({"doc": doc})["doc"]
    first["k7"].append(3)
    first["k8"]["y"] = 2
    first["k9"] = "changed"
    second = roundtrip({"doc": doc})["doc"]
    assert _strict(second) == _strict(doc)


def test_conversions_run_by_finalizers_during_a_conversion(roundtrip,
                                                          during_reentrant_collections):
    # Creating containers can start the garbage collector; a finalizer that converts other
    # large maps while a conversion is filling one from a kept layout must leave it intact.
    outer = {"values": {k: [i] for i, k in enumerate(KEYS)}}
    others = {f"m{j}": _big([f"{j}x{i}" for i in range(64 + j)]) for j in range(12)}

    roundtrip(outer)  # its layout is kept
    result, nested = during_reentrant_collections(lambda: roundtrip(outer),
                                                  lambda left: roundtrip(others) == others, 20)
    assert nested and all(nested)
    assert result == outer and list(result["values"]) == KEYS


def test_documents_converted_inside_an_extension_function(native):
    # A host function calls the module again while the outer call still reads its own converted
    # document: each call's documents stay intact.
    inner = {"items": [{"key": f"k{i}", "label": "x" * 50} for i in range(500)]}
    seen = []

    def probe():
        seen.append(native.resolve_option_sets_on_definition(inner) == inner)
        return True

    routes = [{"target": f"t{i}", "condition": "probe()"} for i in range(5)]
    doc = {"url": "urn:s", "version": "1",
           "evaluation": [{"id": "p", "strategy": "fan-out", "routes": routes}]}
    try:
        record = native.evaluate_screener_document_py(doc, {}, None, {"probe": probe})
    except NotImplementedError:
        pytest.skip("evaluate_screener_document_py is not built yet")
    (phase,) = record["phases"]
    assert [r["target"] for r in phase["matched"]] == [f"t{i}" for i in range(5)]
    assert seen == [True] * 5


# ----- exceptions that are no Exception ---------------------------------------------------------
# KeyboardInterrupt and SystemExit raised by a document's own methods end the call as themselves
# (Ctrl-C stops a long call); they are never turned into a ValueError.

class RaisingSequence(collections.abc.Sequence):
    def __init__(self, raised):
        self.raised = raised

    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise self.raised("from __getitem__")


class RaisingMapping(collections.abc.Mapping):
    def __init__(self, raised):
        self.raised = raised

    def __getitem__(self, key):
        raise self.raised("from __getitem__")

    def __iter__(self):
        return iter(["a"])

    def __len__(self):
        return 1


class RaisingLength(collections.abc.Sequence):
    def __init__(self, raised):
        self.raised = raised

    def __len__(self):
        raise self.raised("from __len__")

    def __getitem__(self, i):
        return i


@dataclasses.dataclass
class RaisingDataclass:
    raised: type

    def __getattribute__(self, name):
        if name == "__dict__":
            raise object.__getattribute__(self, "raised")("from __dict__")
        return object.__getattribute__(self, name)


class RaisingDict(dict):
    """A dict subclass whose dataclass probe (an attribute it lacks) raises."""

    def __getattr__(self, name):
        raise self["raised"]("from __getattr__")


BASE_EXCEPTION_SOURCES = [
    ("sequence element", lambda e: {"a": [1, RaisingSequence(e)]}),
    ("sequence length", lambda e: [RaisingLength(e)]),
    ("mapping value", lambda e: {"a": RaisingMapping(e)}),
    ("dataclass", lambda e: {"a": RaisingDataclass(e)}),
    ("dict subclass", lambda e: RaisingDict(raised=e)),
]


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("label, make", BASE_EXCEPTION_SOURCES, ids=[b[0] for b in BASE_EXCEPTION_SOURCES])
def test_exceptions_that_are_no_exception_propagate(native, raised, label, make):
    with pytest.raises(raised) as info:
        convert(native, make(raised))
    assert type(info.value) is raised and str(info.value).startswith("from __")
    # The interpreter goes on working.
    assert native.detect_type({"$quorvane": "1.0"}) == "definition"


# A thread's stack can be far smaller than the main thread's. The nesting that a call accepts
# follows it, so deep documents fail cleanly there instead of overflowing the stack: ValueError
# for a document, TypeError for an expression value.
SMALL_STACK_SCRIPT = r"""
import sys, threading
from quorvane import _native as n

kind, kib = sys.argv[1], int(sys.argv[2])
sys.setrecursionlimit(100_000)
value = []
for _ in range(4_990):
    value = [value] if kind == "list" else {"a": value}
calls = [
    lambda: n.detect_type(value),
    lambda: n.resolve_option_sets_on_definition(value),
    lambda: n.evaluate_screener_document_py({}, {"a": value}),
    lambda: n.generate_changelog(value, value, "u"),
    lambda: n.eval_zux("$a", {"a": value}),
    lambda: n.eval_zux_detailed("$a", {"a": value}),
    lambda: n.eval_zux_with_trace("$a", {"a": value}),
]
outcomes = []

def run():
    for call in calls:
        try:
            call()
            outcomes.append("ok")
        except (ValueError, TypeError) as error:
            outcomes.append(type(error).__name__)

threading.stack_size(kib * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(" ".join(outcomes))
"""


@pytest.mark.parametrize("kind", ["list", "dict"])
@pytest.mark.parametrize("kib", [256, 1024, 2048])
def test_deep_documents_in_a_small_thread_stack(kind, kib):
    import subprocess

    done = subprocess.run([sys.executable, "-c", SMALL_STACK_SCRIPT, kind, str(kib)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = done.stdout.split()
    # Four document functions, then three expression functions.
    expected = ["ValueError"] * 4 + ["TypeError"] * 3
    assert len(outcomes) == 7
    assert all(got in ("ok", want) for got, want in zip(outcomes, expected)), outcomes
    if kib == 256:
        assert outcomes == expected


# ----- a dict that changes size while its expression values are converted ------------------------

class Grower:
    """An expression value read through __float__, which adds an entry to the dict holding it."""

    def __init__(self, owner):
        self.owner = owner

    def __float__(self):
        self.owner[f"k{len(self.owner)}"] = 1
        return 1.0


def test_expression_fields_changed_during_conversion_raise_runtime_error(native):
    outer = {"a": 1}
    outer["b"] = Grower(outer)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        native.eval_zux("$a", outer)
    inner = {}
    inner["x"] = Grower(inner)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        native.eval_zux("$a", {"a": inner})


def test_extension_result_changed_during_conversion_is_its_diagnostic(native):
    # The conversion's RuntimeError is the extension call's failure, as its own exceptions are.
    def grow():
        result = {}
        result["x"] = Grower(result)
        return result

    definition = {"$quorvane": "1.0.0",
                  "items": [{"key": "a", "type": "field", "constraint": "f() != null"}]}
    result = native.evaluate_def(definition, {"a": 1}, extension_functions={"f": grow})
    assert result["diagnostics"] == [{
        "path": "a", "expression": "f() != null",
        "message": "f: extension function failed: RuntimeError: dictionary changed size during iteration"}]


# The integer range edges both ways through every conversion: each int from -2^63 to 2^64 - 1
# comes back as the same int (and as its exact text in tagged form); one step outside is refused
# in a document ("JSON number out of range").
RANGE_EDGES = [-(2**63), -(2**63) + 1, -1, 0, 2**53 + 1, 2**63 - 1, 2**63, 2**63 + 1, 2**64 - 2,
               2**64 - 1]


@pytest.mark.parametrize("value", RANGE_EDGES)
def test_integer_range_edges_come_back_exactly(native, value):
    same = [
        native.resolve_option_sets_on_definition([value])[0],
        native.resolve_option_sets_on_definition({"items": [], "n": value})["n"],
        native.coerce_field_value({"dataType": "string"}, {}, value),
        native.eval_zux("$a", {"a": value}),
        native.eval_zux("if(true, $a, 0)", {"a": value}),
        native.eval_zux_with_trace("$a", {"a": value})["value"],
        native.evaluate_def({"$quorvane": "1.0", "items": [{"key": "a", "type": "field"}]},
                            {"a": value})["values"]["a"],
    ]
    for result in same:
        assert type(result) is int and result == value
    assert native.eval_zux_detailed("$a", {"a": value})["value"] == {
        "__zux_type__": "number", "value": str(value)}
    assert native.eval_zux("$a + 0", {"a": value}) == value


@pytest.mark.parametrize("value", [-(2**63) - 1, 2**64, 2**64 + 1, 2**127, -(2**127)])
def test_integer_range_edges_outside_are_refused(native, value):
    for call in [lambda: native.resolve_option_sets_on_definition([value]),
                 lambda: native.detect_type({"n": value}),
                 lambda: native.coerce_field_value({}, {}, value)]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "JSON number out of range"

# ----- what a conversion builds: shared references count once per occurrence ------------------

def shared_doubling(levels, leaf="a" * 10):
    value = leaf
    for _ in range(levels):
        value = [value, value]  # 2 ** levels leaves from levels + 1 objects
    return value


@pytest.mark.parametrize("call, error", [
    (lambda n, v: n.eval_zux("1", {"a": v}), TypeError),
    (lambda n, v: n.detect_type({"a": v}), ValueError),
    (lambda n, v: n.evaluate_def({"$quorvane": "1.0", "items": []}, {"a": v}), ValueError),
    (lambda n, v: n.lint_document({"$quorvane": "1.0", "items": [], "x": v}), ValueError),
], ids=["expression value", "detect_type", "evaluate_def data", "lint_document"])
@pytest.mark.parametrize("value", [
    shared_doubling(40),
    # A long text shared by many list elements: charged once per element.
    ["x" * (1 << 20)] * 2048,
    # Many keys of one long text each, in a dict shared by many elements.
    [{"k" * (1 << 20): 1}] * 2048,
], ids=["2^40 leaves", "shared long text", "shared long key"])
def test_conversions_fail_past_the_expansion_bound(native, call, error, value):
    with pytest.raises(error, match=r"conversion exceeds 1 GiB \(a value that occurs n times counts n times\)"):
        call(native, value)


# Exactly 1 GiB by the count: 64 bytes for each value of a document (the list itself and each of
# its members, an empty list inside counting once like any other value) and the text's length.
LIMIT_VALUES = (1 << 30) // 64 - 2  # members besides the text; the text fills the rest


@pytest.mark.parametrize("extra, fits", [(0, True), (1, False)])
def test_the_conversion_bound_is_exact_at_its_edge(native, extra, fits):
    text = "x" * ((1 << 30) - 64 * (LIMIT_VALUES + 2) + extra)
    value = [[]] * LIMIT_VALUES + [text]
    if fits:
        assert native.detect_type(value) is None
    else:
        with pytest.raises(ValueError, match=r"conversion exceeds 1 GiB"):
            native.detect_type(value)


TOO_LARGE = r"^conversion exceeds 1 GiB \(a value that occurs n times counts n times\)"


@pytest.mark.parametrize("levels, one, both, error", [
    # About 550 MiB by the count as expression values (128 bytes each): fields and variables.
    (21, lambda n, v: n.eval_zux_detailed("count($a)", {"a": v}),
     lambda n, v: n.eval_zux_detailed("count($a)", {"a": v}, variables={"b": v}), TypeError),
    # The same as documents (64 bytes each): a Definition's member, and the data.
    (22, lambda n, v: n.evaluate_def({"$quorvane": "1.0.0", "items": [], "x": v}, {}),
     lambda n, v: n.evaluate_def({"$quorvane": "1.0.0", "items": [], "x": v}, {"a": v}),
     ValueError),
], ids=["expression values", "documents"])
def test_the_arguments_of_one_call_share_the_bound(native, levels, one, both, error):
    # Each argument alone fits the bound; together they pass it, however they share the objects.
    value = shared_doubling(levels)
    one(native, value)
    with pytest.raises(error, match=TOO_LARGE):
        both(native, value)


def test_an_extension_result_has_a_bound_of_its_own(native):
    # The result of an extension function is no argument: it does not add to the call's total.
    value = shared_doubling(21)
    definition = {"$quorvane": "1.0.0", "items": [
        {"key": "a", "type": "field", "calculate": "count(f())"}]}
    result = native.evaluate_def(definition, {"b": value}, extension_functions={"f": lambda: value})
    assert result["values"]["a"] == 2


def test_a_shared_value_below_the_bound_converts_in_full(native):
    value = shared_doubling(12)
    assert native.eval_zux("count($a)", {"a": value}) == 2
    assert native.detect_type({"$quorvane": "1.0", "x": value}) == "definition"


MEMORY_CHILD = """
import resource, sys
from quorvane import _native
value = "a" * 10
for _ in range(40):
    value = [value, value]
limit = 400 << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for call in (lambda: _native.eval_zux("1", {"a": value}),
             lambda: _native.detect_type({"a": value})):
    try:
        call()
    except MemoryError:
        print("MemoryError")
"""


@pytest.mark.skipif(sys.platform != "linux", reason="address-space limits of Linux")
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="no address-space limit under AddressSanitizer")
def test_memory_running_out_in_a_fresh_process_is_memory_error():
    # The first exception of a fresh thread needs the C++ runtime's per-thread state: made at the
    # start of the call, it is in place when memory runs out during the conversion.
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["MemoryError", "MemoryError"]


# ----- what a call returns: 1 GiB of its own, counted as the conversion in counts -------------

RESULT_TOO_LARGE = r"^result exceeds 1 GiB \(a value that occurs n times counts n times\)$"

# Ten million numbers from 2.4 KB of text: a thousand ones, an array holding that array a hundred
# times, and that array a hundred times. As plain numbers the result counts 64 bytes a value,
# about 640 MB; tagged, each number is a dict of two texts, 216 bytes, about 2.2 GB.
ONES = "[" + ",".join(["1"] * 1000) + "]"
TENS = ("let x = " + ONES + " in let y = [" + ",".join(["x"] * 100) + "] in ["
        + ",".join(["y"] * 100) + "]")


def test_an_expression_that_repeats_a_value_meets_the_result_bound(native):
    plain = native.eval_zux(TENS, {})
    assert len(plain) == 100 and {len(y) for y in plain} == {100}
    assert plain[99][99] == [1] * 1000
    with pytest.raises(TypeError, match=RESULT_TOO_LARGE):
        native.eval_zux_detailed(TENS, {})


# eval_zux_detailed("$a") of n ones: the list (64 bytes), each tagged number (its dict and two
# members, 3 * 64, with "__zux_type__" and "number", "value" and "1": 24 bytes of text), and the
# empty list of diagnostics (64): 128 + 216 n, at most 2^30 up to n = 4,971,026.
RESULT_LIMIT_ONES = ((1 << 30) - 128) // 216


@pytest.mark.parametrize("extra, fits", [(0, True), (1, False)])
def test_the_result_bound_is_exact_at_its_edge(native, extra, fits):
    ones = [1] * (RESULT_LIMIT_ONES + extra)
    if fits:
        result = native.eval_zux_detailed("$a", {"a": ones})
        assert len(result["value"]) == len(ones)
        assert result["value"][-1] == {"__zux_type__": "number", "value": "1"}
        assert result["diagnostics"] == []
    else:
        with pytest.raises(TypeError, match=RESULT_TOO_LARGE):
            native.eval_zux_detailed("$a", {"a": ones})


def shared_rows(rows):
    """64 KB of lists that stand for `rows` thousand one-member dicts: 130 bytes each by the
    count (the dict, its member, a one-byte key and a one-byte text), besides 64 per list."""
    d = {"k": "v"}
    row = [d] * 1000
    return [row] * rows


@pytest.mark.parametrize("rows, fits", [
    # 7,000 rows: 0.91 GB by the count, within both bounds; with the options the Definition
    # inlines, 4,000 items of 1,000 values each (256 MB more), past the result's.
    (1_000, True), (7_000, False)])
def test_copies_of_shared_inputs_count_against_the_result_bound(native, rows, fits):
    definition = {"$quorvane": "1.0.0", "x": shared_rows(rows),
                  "optionSets": {"s": {"options": list(range(999))}},
                  "items": [{"key": f"f{i}", "optionSet": "s"} for i in range(4_000)]}
    if fits:
        result = native.resolve_option_sets_on_definition(definition)
        assert result["items"][3_999]["options"] == list(range(999))
        assert result["x"] == definition["x"]
    else:
        with pytest.raises(ValueError, match=RESULT_TOO_LARGE):
            native.resolve_option_sets_on_definition(definition)


@pytest.mark.parametrize("name, args", [
    ("resolve_option_sets_on_definition", ({"x": [{"k": [i]} for i in range(20_000)]},)),
    ("eval_zux", ("$a", {"a": [{"k": [i]} for i in range(20_000)]})),
    ("eval_zux_detailed", ("$a", {"a": [[i] for i in range(20_000)]})),
], ids=["json result", "value result", "tagged result"])
@pytest.mark.parametrize("enabled", [True, False])
def test_no_collection_runs_while_a_result_is_built(native, name, args, enabled):
    # The collector is held off while the dicts and lists of a result are made (a collection
    # would walk them over and over, and an interrupt would wait for it), and comes back as it
    # was: on when it was on, off when the caller had turned it off.
    function = getattr(native, name)
    seen = []
    inside = [False]
    callback = lambda phase, info: phase == "start" and inside[0] and seen.append(info)
    threshold = gc.get_threshold()
    was = gc.isenabled()
    gc.callbacks.append(callback)
    try:
        gc.set_threshold(1)
        (gc.enable if enabled else gc.disable)()
        inside[0] = True
        result = function(*args)
        inside[0] = False
        assert gc.isenabled() is enabled
    finally:
        inside[0] = False
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
        (gc.enable if was else gc.disable)()
    assert seen == []
    assert result
