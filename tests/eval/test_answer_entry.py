"""How `evaluate_def` reads the answers it is sent: every key the opener's way, whatever else
the data holds; a row sent by its own path that is no object; rows nested deeper than the
opener's bounds."""

import sys

import pytest

from quorvane import _native

from form_items import field, form, group, rows


def messages(result):
    return [d["message"] for d in result["diagnostics"]]


# What one answer reads never depends on another, unrelated answer: `tags` sent as a text or
# as a list (a container) gives the same.
@pytest.mark.parametrize("tags", ["x", ["x"]], ids=["text", "list"])
def test_a_row_sent_by_its_own_path_is_a_row_that_is_no_object(tags):
    h = rows("h", [field("a", dataType="integer")])
    sent_flat = _native.evaluate_def(form([h, field("tags"), field("n", calculate="count($h)")]),
                                     {"h[1]": 7, "tags": tags})
    sent_list = _native.evaluate_def(form([h, field("tags"), field("n", calculate="count($h)")]),
                                     {"h": [None, 7], "tags": tags})
    assert sent_flat["values"]["h[1]"] == 7
    assert sent_flat["values"]["n"] == sent_list["values"]["n"] == 2
    assert messages(sent_flat) == [
        "repeat group h: row h[1] is a number, not an object; it is read as an empty row"]
    assert messages(sent_flat)[0] in messages(sent_list)


# Each key, the value a calculation reads through it, and the one name `values` gives it.
ODD_KEYS = [
    ("g..b", "gb", 5, "g.b"),
    ("g.b.", "gb", 5, "g.b"),
    ("h[0]a", "h1a", 5, "h[0].a"),
    ("h[01].a", "h2a", 5, "h[1].a"),
]


@pytest.mark.parametrize("tags", ["x", ["x"]], ids=["text", "list"])
@pytest.mark.parametrize("key, reader, read, named", ODD_KEYS,
                         ids=[k for k, *_ in ODD_KEYS])
def test_odd_keys_read_the_openers_way_whatever_else_is_sent(key, reader, read, named, tags):
    definition = form([group("g", [field("b", dataType="integer")]),
                       rows("h", [field("a", dataType="integer")]), field("tags"),
                       field("gb", calculate="$g.b"), field("h1a", calculate="$h[1].a"),
                       field("h2a", calculate="$h[2].a")])
    values = _native.evaluate_def(definition, {key: 5, "tags": tags})["values"]
    assert values[reader] == read
    assert named in values and key not in values or key == named


@pytest.mark.parametrize("data, expected", [
    ({"h": [5], "h[0].a": 1},
     "repeat group h: row h[0] is a number, not an object; it is ignored and the row is read "
     "from the paths below it"),
    ({"h[0]": "x", "h[0].a": 1},
     "repeat group h: row h[0] is a text, not an object; it is ignored and the row is read "
     "from the paths below it"),
    ({"h[0].a": 1, "h[0]": None},
     "repeat group h: row h[0] is null, not an object; it is ignored and the row is read "
     "from the paths below it"),
    ({"h": [5]},
     "repeat group h: row h[0] is a number, not an object; it is read as an empty row"),
], ids=["list", "flat-text", "flat-null-after", "list-alone"])
def test_a_row_that_is_no_object_says_how_it_is_read(data, expected):
    definition = form([rows("h", [field("a", dataType="integer")]),
                       field("n", calculate="count($h)"), field("a1", calculate="$h[1].a")])
    result = _native.evaluate_def(definition, data)
    assert messages(result) == [expected]
    assert result["values"]["n"] == 1
    assert result["values"]["a1"] == (None if expected.endswith("empty row") else 1)


def nested_rows(levels):
    """`levels` repeatable groups one in the other, each row with a member, sent as lists."""
    item = None
    for level in reversed(range(levels)):
        item = rows(f"g{level}", [field("v", dataType="integer")] + ([item] if item else []))
    row = {"v": levels - 1}
    for level in reversed(range(levels - 1)):
        row = {"v": level, f"g{level + 1}": [row]}
    return form([item]), {"g0": [row]}


@pytest.fixture
def deep_recursion():
    """Room for converting data nested some 1,000 levels deep."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 5000))
    yield
    sys.setrecursionlimit(limit)


def test_deeply_nested_rows_are_read_up_to_the_bound_and_the_cut_is_named(deep_recursion):
    definition, data = nested_rows(300)
    result = _native.evaluate_def(definition, data)
    assert sum(k.endswith(".v") for k in result["values"]) == 300
    assert not any("not read" in m for m in messages(result))

    definition, data = nested_rows(520)
    result = _native.evaluate_def(definition, data)
    cut = [d for d in result["diagnostics"] if "every answer nested as deep" in d["message"]]
    assert len(cut) == 1
    # g0[0].g1[0]... .g499[0].v holds 1,001 segments: the first left out.
    assert cut[0]["path"].endswith(".g499[0].v")
    assert sum(k.endswith(".v") for k in result["values"]) == 499


# A non-relevant answer leaves the group's object as sent however its keys spell the path.
PRUNED_SPELLINGS = [
    ({"g": {"a": {"b": {"c": 5, "d": 1}}}}, ("g", "a", "b")),
    ({"g": {"a.b": {"c": 5, "d": 1}}}, ("g", "a.b")),
    ({"g": {"a..b": {"c": 5, "d": 1}}}, ("g", "a..b")),
    ({"g": {"a": {"b.c": 5, "b.d": 1}}}, ("g", "a")),
    ({"g": {"a.b.c": 5, "a.b.d": 1}}, ("g",)),
    ({"g.a": {"b": {"c": 5, "d": 1}}}, ("g.a", "b")),
]


def member_at(document, keys):
    for key in keys:
        document = document[key]
    return document


@pytest.mark.parametrize("behavior", ["remove", "empty"])
@pytest.mark.parametrize("data, holder", PRUNED_SPELLINGS,
                         ids=["nested", "dotted", "doubled-dot", "dotted-inner", "dotted-leaf",
                              "flat-object"])
def test_a_non_relevant_answer_is_pruned_however_its_keys_spell_the_path(data, holder, behavior):
    inner = group("b", [field("c", dataType="integer", relevant="false"),
                        field("d", dataType="integer")])
    definition = form([group("g", [group("a", [inner])])], nonRelevantBehavior=behavior)
    held = member_at(_native.evaluate_def(definition, data)["values"], holder)
    sent = member_at(data, holder)
    (c_key,) = [k for k in sent if k.endswith("c")]
    (d_key,) = [k for k in sent if k.endswith("d")]
    assert held[d_key] == 1
    if behavior == "remove":
        assert c_key not in held
    else:
        assert held[c_key] is None


# Each container the result shows loses the non-relevant answers it holds as sent, wherever the
# opener met them: two after one another in one object, a value sent twice (the one in the
# container not the one kept), a row's group shown both in its row and at its own path, and a
# group's object sent at a row's path into which the same group's object from the list of rows
# was merged. Each case: data, and what the result shows at each key named under "remove" and
# under "empty".
PRUNED_WHERE_SENT = [
    ({"g": {"c": 1, "d": 2, "e": 3}},
     {"g": {"d": 2}}, {"g": {"c": None, "d": 2, "e": None}}),
    ({"g": {"c": 1, "d": 2}, "g.c": 9},
     {"g": {"d": 2}}, {"g": {"c": None, "d": 2}}),
    ({"r": [{"h": {"x": 1, "y": 2}}]},
     {"r": [{"h": {"y": 2}}], "r[0].h": {"y": 2}},
     {"r": [{"h": {"x": None, "y": 2}}], "r[0].h": {"x": None, "y": 2}}),
    ({"r": [{"h": {"x": 1}}], "r[0].h": {"y": 2}},
     {"r": [{"h": {}}], "r[0].h": {"y": 2}},
     {"r": [{"h": {"x": None}}], "r[0].h": {"y": 2, "x": None}}),
]


@pytest.mark.parametrize("data, removed, emptied", PRUNED_WHERE_SENT,
                         ids=["siblings", "sent-twice", "row-group-twice", "merged"])
def test_a_non_relevant_answer_leaves_every_container_shown_where_it_was_sent(data, removed,
                                                                              emptied):
    hidden = {"relevant": "false"}
    for behavior, shown in [("remove", removed), ("empty", emptied)]:
        definition = form([
            group("g", [field("c", dataType="integer", **hidden), field("d", dataType="integer"),
                        field("e", dataType="integer", **hidden)]),
            rows("r", [group("h", [field("x", dataType="integer", **hidden),
                                   field("y", dataType="integer")])]),
        ], nonRelevantBehavior=behavior)
        values = _native.evaluate_def(definition, data)["values"]
        assert {key: values[key] for key in shown} == shown, behavior


# However the Definition makes an answer in a container not relevant (a bind by its path with a
# wildcard, by the item's bare key, in either form of `binds`, or on the group holding it), the
# containers as sent lose it.
@pytest.mark.parametrize("binds, shown", [
    ([{"path": "r[*].h.x", "relevant": "false"}], {"r": [{"h": {"y": 2}}], "r[0].h": {"y": 2}}),
    ([{"path": "x", "relevant": "false"}], {"r": [{"h": {"y": 2}}], "r[0].h": {"y": 2}}),
    ({"r[*].h.x": {"relevant": "false"}}, {"r": [{"h": {"y": 2}}], "r[0].h": {"y": 2}}),
    ({"x": {"relevant": "false"}}, {"r": [{"h": {"y": 2}}], "r[0].h": {"y": 2}}),
    ([{"path": "r[*].h", "relevant": "false"}], {"r": [{}]}),
], ids=["wildcard-path", "bare-key", "by-path-object", "bare-key-object", "group"])
def test_an_answer_made_not_relevant_by_a_bind_leaves_the_containers(binds, shown):
    definition = form([rows("r", [group("h", [field("x", dataType="integer"),
                                               field("y", dataType="integer")])])], binds=binds)
    values = _native.evaluate_def(definition, {"r": [{"h": {"x": 1, "y": 2}}]})["values"]
    assert {key: values.get(key) for key in shown} == shown
    assert "r[0].h.x" not in values


def test_each_row_that_is_no_object_is_reported_once_lists_first_in_item_order():
    # Two items share the key `h` (one set of rows): its rows are still reported once each.
    definition = form([rows("h", [field("a")]), rows("k", [field("b")]), rows("h", [field("c")])])
    result = _native.evaluate_def(definition, {"k": [1], "h": [True], "h[3]": 2})
    assert messages(result) == [
        "repeat group h: row h[0] is a boolean, not an object; it is read as an empty row",
        "repeat group k: row k[0] is a number, not an object; it is read as an empty row",
        "repeat group h: row h[3] is a number, not an object; it is read as an empty row"]
