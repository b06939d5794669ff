"""lint_document(doc, schema_only=True) reads a plain document (exact dicts, lists and scalars) in
place, without converting it first. The oracle is the converting road, which the same call takes
for a dict subclass (or list or str subclass) of the same document: both must give the same
result, or raise the same exception, for every document."""
import copy
import math
import random
from collections import UserDict

import pytest

from quorvane import _native
from test_kind_schemas import FAULTS, VALID_DOCUMENTS


class DictSub(dict):
    pass


class ListSub(list):
    pass


class StrSub(str):
    pass


class IntSub(int):
    pass


def forced(document):
    """The same document at its top level as a subclass, which takes the converting road."""
    if isinstance(document, dict):
        return DictSub(document)
    if isinstance(document, list):
        return ListSub(document)
    if isinstance(document, str):
        return StrSub(document)
    return document


def outcome(document, **options):
    try:
        return ("result", _native.lint_document(document, schema_only=True, **options))
    except Exception as error:  # the exception itself is the outcome to compare
        return ("raised", type(error), str(error))


def assert_same(document, **options):
    in_place = outcome(document, **options)
    converted = outcome(forced(document), **options)
    assert in_place == converted
    return in_place


def definition(items, **extra):
    return {"$quorvane": "1.0", "url": "https://forms.example/a", "version": "1.0.0",
            "items": items, **extra}


def field(key, **extra):
    return {"key": key, "type": "field", "label": key, "dataType": "string", **extra}


def nested_items(depth):
    item = field("leaf")
    for level in range(depth):
        item = {"key": f"g{level}", "type": "group", "label": "g", "children": [item]}
    return [item]


def nested_lists(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


CASES = [
    ("valid definition", definition([field("a"), field("b", dataType="integer")])),
    ("nan label", definition([field("a", label=math.nan)])),
    ("infinite numbers", definition([field("a", label=math.inf, hint=-math.inf)])),
    ("negative zero and floats", definition([field("a", label=-0.0, hint=1.0)])),
    ("integer forms", definition([field("a", label=2**63, hint=-(2**63)), field("b", label=2**64 - 1)])),
    ("int beyond 64 bits", definition([field("a", label=2**64)])),
    ("negative int beyond 64 bits", definition([field("a", label=-(2**63) - 1)])),
    ("bool where text", definition([field("a", label=True)])),
    ("none values", definition([field("a", label=None, dataType=None)])),
    ("enum miss", definition([{"key": "a", "type": "fieldx"}])),
    ("enum miss with a float", definition([{"key": "a", "type": 1.5}])),
    ("missing required", {"$quorvane": "1.0", "items": [{"type": "field"}]}),
    ("extra properties", definition([field("a", unknownThing={"x": [1, 2.5, None]})], extra=1)),
    ("unicode keys and text", definition([field("ä", label="Größe ✓ 𝄞", **{"ключ": "значение"})])),
    ("long text", definition([field("a", label="x" * 10_000)])),
    ("container where text", definition([field("a", label={"b": [1, {"c": "d"}]}, hint=[1, [2, [3]]])])),
    ("messages cut long values", definition([field("a", label={"k" * 100: list(range(200))}, hint=nested_lists(150),
                                                     minRepeat="x" * 10_000, maxRepeat="é" * 100)])),
    ("items not a list", definition({"a": 1})),
    ("item not an object", definition([1, "two", None, [field("c")]])),
    ("lone surrogate in text", definition([field("a", label="\ud800")])),
    ("lone surrogate in key", definition([field("a", **{"\udfff": 1})])),
    ("non-str key", definition([{**field("a"), 1: "one"}])),
    ("str subclass value", definition([field("a", label=StrSub("x"))])),
    ("int subclass value", definition([field("a", label=IntSub(1))])),
    ("tuple value", definition([field("a", label=(1, 2))])),
    ("set value", definition([field("a", label={1, 2})])),
    ("mapping value", definition([field("a", label=UserDict({"x": 1}))])),
    ("dict subclass inside", definition([DictSub(field("a"))])),
    ("items nested past the walk bound", definition(nested_items(40))),
    ("items nested to the walk bound", definition(nested_items(31))),
    ("one key under three schemas in turn",
     definition([field(k, label=1, options=[{"value": "x", "label": 2}, "y"], prePopulate={"path": 3, "label": 4})
                 for k in "abc"])),
    ("items nested one past the walk bound", definition(nested_items(32))),
    ("shallow items beside a deep value", definition([field("a", label=nested_lists(80))])),
    ("items one past the bound beside a deep value", definition(nested_items(32), extra=nested_lists(100))),
    ("deep value within the bound", definition([field("a", label=nested_lists(200))])),
    ("deep value past the bound", definition([field("a", label=nested_lists(100_000))])),
    ("screener", {"$quorvaneScreener": "1.0", "items": nested_items(35),
                  "evaluation": [{"routes": [{"override": "yes"}]}]}),
    ("no marker", {"items": []}),
    ("marker among many keys", {**{f"k{i}": i for i in range(40)}, "$quorvaneTheme": "1.0", "tokens": 5}),
    ("list document", [definition([])]),
    ("str document", "text"),
    ("component", {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "children": 3}}),
]


@pytest.mark.parametrize("name,document", CASES, ids=[c[0] for c in CASES])
def test_reading_in_place_matches_the_converting_road(name, document):
    assert_same(document)


@pytest.mark.parametrize("name", sorted(VALID_DOCUMENTS))
def test_every_kind_valid_document(name):
    result = assert_same(VALID_DOCUMENTS[name])
    assert result[0] == "result"
    assert [d for d in result[1]["diagnostics"] if d["code"] == "E101"] == []


@pytest.mark.parametrize("document,path", FAULTS, ids=[p for _, p in FAULTS])
def test_every_kind_shape_fault(document, path):
    result = assert_same(document)
    assert [d["path"] for d in result[1]["diagnostics"] if d["code"] == "E101"] == [path]


REPORT = {"ok": False, "diagnostics": [{"severity": "error", "code": "X", "message": "m"}]}


@pytest.mark.parametrize("options", [
    {"app_graph_validation_report": REPORT},
    {"app_graph_validation_report": {"ok": "yes"}},
    {"bundle_component_documents": [{"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "id": "n"}},
                                    {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "id": "n"}}]},
    {"mode": "strict", "registry_documents": [{"$quorvaneRegistry": "1.1"}]},
    {"definition_document": DictSub(definition([]))},
], ids=["report", "bad report", "bundle", "strict", "companion subclass"])
def test_companions_and_modes_match(options):
    assert_same(definition([field("a", label=3)]), **options)


class Meddler(UserDict):
    """A companion mapping whose reading puts a set into the linted document."""

    def __init__(self, victim):
        super().__init__({"$quorvane": "1.0"})
        self.victim = victim

    def __getitem__(self, key):
        self.victim["items"].append({"key": "late", "label": {1, 2}})
        return super().__getitem__(key)


def test_companion_code_cannot_change_the_document_under_the_walk():
    # The document converts before any companion, so what a companion's code does to it later
    # is not seen; reading in place must keep that.
    document = definition([field("a")])
    result = _native.lint_document(document, schema_only=True, definition_document=Meddler(document))
    assert result["valid"] and result["diagnostics"] == []
    assert len(document["items"]) > 1


# ---- seeded mutations of documents of every kind ----

PALETTE = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1.0, 1, -1, 2**63, 2**64 - 1, -(2**63), 2**64, True,
           False, None, "", "x", "ünï", "field", "group", "string", "1.0", {}, [], {"k": 1}, [1, 1],
           [{"key": "a"}], ("t",), StrSub("s")]


def _containers(value, out):
    if isinstance(value, dict):
        out.append(value)
        for v in value.values():
            _containers(v, out)
    elif isinstance(value, list):
        out.append(value)
        for v in value:
            _containers(v, out)
    return out


def mutate(document, rng):
    document = copy.deepcopy(document)
    for _ in range(rng.randint(1, 3)):
        target = rng.choice(_containers(document, []))
        if isinstance(target, dict):
            action = rng.random()
            keys = list(target)
            if keys and action < 0.5:
                target[rng.choice(keys)] = copy.deepcopy(rng.choice(PALETTE))
            elif keys and action < 0.7:
                del target[rng.choice(keys)]
            elif action < 0.85:
                target[rng.choice(["extra", "ключ", "label", "key", "type", "children"])] = copy.deepcopy(
                    rng.choice(PALETTE))
            else:
                target["children"] = [copy.deepcopy(rng.choice(PALETTE))]
        elif target:
            target[rng.randrange(len(target))] = copy.deepcopy(rng.choice(PALETTE))
        else:
            target.append(copy.deepcopy(rng.choice(PALETTE)))
    return document


SEEDS = [definition([field("a"), {"key": "g", "type": "group", "label": "G", "repeatable": True,
                                  "children": [field("b", dataType="integer"), field("c", optionSet="o")]}],
                    binds=[{"path": "a", "required": "true"}], optionSets={"o": [{"value": "x"}]})]
SEEDS += [VALID_DOCUMENTS[name] for name in sorted(VALID_DOCUMENTS)]


def test_seeded_mutations_match_the_converting_road():
    rng = random.Random(20261212)
    raised = 0
    for i in range(400):
        document = mutate(SEEDS[i % len(SEEDS)], rng)
        if assert_same(document)[0] == "raised":
            raised += 1
    assert raised < 400  # most mutations stay convertible
