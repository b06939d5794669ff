"""Data for a non-repeatable group sent as a nested object (`{"acct": {"holder": "A"}}`) is read
as the flat paths a caller could have sent (`{"acct.holder": "A"}`): both shapes give the same
evaluation, but for the object itself, which stays in `values` as sent. Only the Definition's
non-repeatable groups (at the top level or inside such groups) are opened; every other object in
the data stays whole."""

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native

from form_items import field, group, rows

import pytest


def evaluate(items, data, trigger=None, **definition):
    return _native.evaluate_def({"$quorvane": "1.0", "items": items, **definition}, data, trigger)


# --- the oracle: the flat data a caller would send -----------------------------------------------


def plain_groups(items, parent=None):
    """The key paths of the non-repeatable groups reached from the top through such groups."""
    paths = set()
    for item in items:
        if not isinstance(item, dict):
            continue
        kind = item.get("type")
        # A word other than the three an item may have means the default, as no word does.
        is_group = kind == "group" if kind in ("group", "field", "display") else (
            "children" in item or "repeatable" in item)
        if not is_group or item.get("repeatable") is True:
            continue
        key = item["key"] if isinstance(item.get("key"), str) else ""
        path = key if parent is None else f"{parent}.{key}"
        paths.add(path)
        if isinstance(item.get("children"), list):
            paths |= plain_groups(item["children"], path)
    return paths


def as_flat(items, data):
    """`data` with every plain group's object replaced, in place, by its members' flat paths."""
    groups = plain_groups(items)
    flat = {}

    def put(path, value):
        if isinstance(value, dict) and path in groups:
            for key, member in value.items():
                put(f"{path}.{key}", member)
        else:
            flat[path] = value

    for key, value in data.items():
        put(key, value)
    return flat


def comparable(result, sent=()):
    """The result without the entries of `values` under the paths of the objects as sent (where
    a non-relevant group's path is emptied, the flat data gets its null there too)."""
    return {**result, "values": {k: v for k, v in result["values"].items() if k not in sent}}


def assert_same_as_flat(items, data, trigger=None, **definition):
    flat = as_flat(items, data)
    sent = [key for key in data if key not in flat]
    nested_result = evaluate(items, data, trigger, **definition)
    flat_result = evaluate(items, flat, trigger, **definition)
    assert comparable(nested_result, sent) == comparable(flat_result, sent)
    return nested_result, flat_result


# --- the issue's two cases -----------------------------------------------------------------------

ACCOUNT = [group("acct", [
    field("holder", dataType="string", required=True),
    rows("rows", [field("iban", dataType="string", constraint="length($) > 5")], minRepeat=2)])]
ACCOUNT_ROWS = [{"iban": "bad"}, {"iban": "bad2"}, {"iban": "goodiban"}]


def test_rows_of_a_group_object_are_all_read_and_counted():
    data = {"acct": {"holder": "A", "rows": ACCOUNT_ROWS}}
    result, _ = assert_same_as_flat(ACCOUNT, data)
    assert [(v["path"], v["code"]) for v in result["validations"]] == [
        ("acct.rows[0].iban", "CONSTRAINT_FAILED"), ("acct.rows[1].iban", "CONSTRAINT_FAILED")]
    assert result["values"]["acct.rows[2].iban"] == "goodiban"
    assert result["values"]["acct"] == data["acct"]


def test_a_date_in_a_group_object_is_typed_and_its_text_trimmed():
    items = [group("g", [
        field("d", dataType="date"),
        field("s", dataType="string", whitespace="trim"),
        field("late", dataType="boolean", calculate="$g.d > @2019-01-01"),
        field("copy", dataType="string", calculate="$g.s")])]
    result, _ = assert_same_as_flat(items, {"g": {"d": "2020-01-01", "s": "  x  "}})
    assert result["values"]["g.late"] is True
    assert result["values"]["g.s"] == "x" and result["values"]["g.copy"] == "x"
    result = evaluate(items, {"g": {"d": "2020-02-30"}})
    assert [(v["path"], v["code"]) for v in result["validations"]] == [("g.d", "TYPE_MISMATCH")]


# --- nested and flat give the same evaluation ----------------------------------------------------

DEEP = [
    group("a", [
        field("flag", dataType="boolean"),
        field("name", dataType="string", required=True, whitespace="trim"),
        group("b", [
            field("n", dataType="integer", constraint="$ < 10",
                  constraintMessage="{{ $a.name }}: {{ $ }} too big"),
            group("c", [
                field("d", dataType="date"),
                field("late", dataType="boolean", calculate="$a.b.c.d > @2019-01-01"),
                field("m", dataType="money"),
                field("note", dataType="string", readonly="$a.flag")]),
            rows("lines", [field("qty", dataType="integer", constraint="$ > 0"),
                           field("twice", dataType="integer", calculate="qty * 2")],
                 minRepeat=1)],
            relevant="$a.flag"),
        field("total", dataType="integer", calculate="sum($a.b.lines[*].qty)")]),
    field("top", dataType="integer", calculate="$a.b.n * 2", required="$a.flag")]

DEEP_DATA = {"a": {"flag": True, "name": "  Ada ", "b": {
    "n": 12, "c": {"d": "2020-05-01", "m": {"amount": 3, "currency": "EUR"}, "note": "x"},
    "lines": [{"qty": 2}, {"qty": 0}, {"qty": 5}]}}}

FLAT_DATA_CASES = {
    "issue": (ACCOUNT, {"acct": {"holder": "A", "rows": ACCOUNT_ROWS}}, {}),
    "holder missing": (ACCOUNT, {"acct": {"rows": [{"iban": "goodiban"}]}}, {}),
    "three deep": (DEEP, DEEP_DATA, {}),
    "three deep, submit": (DEEP, DEEP_DATA, {"trigger": "submit"}),
    "inner group not relevant": (
        DEEP, {"a": {**DEEP_DATA["a"], "flag": False}}, {}),
    "not relevant, emptied": (
        DEEP, {"a": {**DEEP_DATA["a"], "flag": False}}, {"nonRelevantBehavior": "empty"}),
    "not relevant, kept": (
        DEEP, {"a": {**DEEP_DATA["a"], "flag": False}}, {"nonRelevantBehavior": "keep"}),
    "mixed shapes": (
        DEEP, {"a": {"flag": True, "b.n": 3, "b": {"c": {"d": "2018-01-01"}}},
               "a.b.lines": [{"qty": 1}]}, {}),
    "members the form does not describe": (
        DEEP, {"a": {"extra": {"x": 1}, "b": {"c": {"more": [1, 2]}}}}, {}),
    "group without a type": (
        [{"key": "p", "children": [field("q", dataType="integer", constraint="$ > 1")]}],
        {"p": {"q": 1}}, {}),
    "shape on a deep field": (
        DEEP, DEEP_DATA,
        {"shapes": [{"id": "s", "target": "a.b.c.d", "constraint": "$ < @2020-01-01",
                     "message": "too late for {{ $a.name }}"}]}),
}


def pruned_as_sent(value, path, non_relevant, behavior):
    """`value` sent at `path` with the answers of the non-relevant items taken out ("remove") or
    read as null ("empty"), at any depth of objects and lists of rows."""
    if behavior == "keep":
        return value
    if isinstance(value, dict):
        out = {}
        for key, member in value.items():
            inner = f"{path}.{key}"
            if inner in non_relevant:
                if behavior == "empty":
                    out[key] = None
                continue
            out[key] = pruned_as_sent(member, inner, non_relevant, behavior)
        return out
    if isinstance(value, list):
        return [pruned_as_sent(row, f"{path}[{i}]", non_relevant, behavior)
                for i, row in enumerate(value)]
    return value


@pytest.mark.parametrize("items, data, options", FLAT_DATA_CASES.values(), ids=FLAT_DATA_CASES)
def test_nested_and_flat_data_evaluate_alike(items, data, options):
    options = dict(options)
    trigger = options.pop("trigger", None)
    nested, _ = assert_same_as_flat(items, data, trigger, **options)
    behavior = options.get("nonRelevantBehavior", "remove")
    for key, value in data.items():
        if key in nested["values"]:
            assert nested["values"][key] == pruned_as_sent(
                value, key, set(nested["nonRelevant"]), behavior)


def test_the_deep_case_reads_every_level():
    # Expected from the form: n = 12 fails its constraint, the second row's qty 0 fails its own,
    # the date is after 2019, the sum of the rows is 7 and top doubles n.
    result = evaluate(DEEP, DEEP_DATA)
    values = result["values"]
    assert values["a.name"] == "Ada"
    assert values["a.b.c.late"] is True and values["a.total"] == 7 and values["top"] == 24
    assert values["a.b.lines[2].twice"] == 10
    assert [(v["path"], v["code"], v["message"]) for v in result["validations"]] == [
        ("a.b.n", "CONSTRAINT_FAILED", "Ada: 12 too big"),
        ("a.b.lines[1].qty", "CONSTRAINT_FAILED", "Constraint failed: $ > 0")]
    assert result["readonly"]["a.b.c.note"] is True and result["required"]["top"] is True


# --- where a path is sent twice, and what is never opened ----------------------------------------


@pytest.mark.parametrize("data, path, expected", [
    ({"acct": {"holder": "nested"}, "acct.holder": "flat"}, "acct.holder", "flat"),
    ({"acct.holder": "flat", "acct": {"holder": "nested"}}, "acct.holder", "flat"),
    ({"acct": {"rows": [{"iban": "nested"}]}, "acct.rows": [{"iban": "flat"}]},
     "acct.rows[0].iban", "flat"),
    ({"acct": {"holder": "nested"}, "acct.holder": None}, "acct.holder", None),
], ids=["flat after", "flat before", "rows sent flat", "flat null"])
def test_the_flat_entry_wins(data, path, expected):
    result = evaluate(ACCOUNT, data)
    assert result["values"][path] == expected
    assert result["values"]["acct"] == data["acct"]


def test_a_flat_group_object_wins_over_the_one_inside_its_parent():
    items = [group("a", [group("b", [field("n", dataType="integer"), field("k")])])]
    # Its members take the place of the nested object's; a member only the nested one sends is
    # put together with them.
    result = evaluate(items, {"a": {"b": {"n": 1, "k": "x"}}, "a.b": {"n": 2}})
    assert result["values"]["a.b.n"] == 2 and result["values"]["a.b.k"] == "x"


WHOLE = [
    group("g", [field("m", dataType="money"), field("o"),
                field("f", children=[field("x")]),
                rows("lines", [group("addr", [field("street")])])]),
    rows("r", [field("x")]),
    field("top"),
]


@pytest.mark.parametrize("data, kept, absent", [
    ({"g": {"m": {"amount": 5, "currency": "EUR"}}}, {"g.m": {"amount": 5, "currency": "EUR"}},
     ["g.m.amount", "g.m.currency"]),
    ({"g": {"o": {"x": {"y": 1}}}}, {"g.o": {"x": {"y": 1}}}, ["g.o.x", "g.o.x.y"]),
    ({"g": {"f": {"x": 1}}}, {"g.f": {"x": 1}}, ["g.f.x"]),
    # A plain group's object inside a row stays as sent and is read as its flat paths too.
    ({"g": {"lines": [{"addr": {"street": "s"}}]}},
     {"g.lines[0].addr": {"street": "s"}, "g.lines[0].addr.street": "s"}, []),
    ({"r": {"x": 1}}, {"r": {"x": 1}}, ["r.x"]),
    ({"top": {"x": 1}}, {"top": {"x": 1}}, ["top.x"]),
    # Only a repeatable group's list is opened into rows: a plain group's list stays one value.
    ({"g": [{"m": 1}]}, {"g": [{"m": 1}]}, ["g.m", "g[0].m"]),
    ({"g": "text"}, {"g": "text"}, ["g.m"]),
], ids=["money", "object field", "field with children", "group in a row", "repeat as object",
        "top-level field", "group as rows", "group as text"])
def test_objects_that_are_no_plain_group_stay_whole(data, kept, absent):
    values = evaluate(WHOLE, data)["values"]
    for path, value in kept.items():
        assert values[path] == value
    for path in absent:
        assert path not in values


def test_deeply_nested_groups_are_opened_without_recursion():
    depth = 300
    items = [field("x", dataType="integer")]
    data = {"x": 1}
    for _ in range(depth):
        items = [group("g", items)]
        data = {"g": data}
    result = evaluate(items, data)
    assert result["values"][".".join(["g"] * depth + ["x"])] == 1
    assert result["validations"] == []


# --- generated forms -----------------------------------------------------------------------------


@st.composite
def group_data(draw, path, depth, refs, items_out):
    """Items of a plain group at `path` (None at the top level) and their nested data; field
    expressions read fields before them by their full paths."""
    data = {}
    for position in range(draw(st.integers(1, 3))):
        kind = draw(st.sampled_from(["field", "group", "group", "rows"] if depth < 3 else
                                    ["field", "field", "rows"]))
        key = f"{kind[0]}{position}"
        full = key if path is None else f"{path}.{key}"
        if kind == "field":
            props = {}
            if refs and draw(st.booleans()):
                ref = draw(st.sampled_from(refs))
                props["calculate"] = f"({ref} ?? 0) + {draw(st.integers(0, 3))}"
            for name in ("relevant", "required", "readonly"):
                if refs and draw(st.integers(0, 3)) == 0:
                    ref = draw(st.sampled_from(refs))
                    props[name] = f"({ref} ?? 0) > {draw(st.integers(0, 5))}"
            if draw(st.booleans()):
                props["constraint"] = f"$ <= {draw(st.integers(0, 9))}"
            items_out.append(field(key, dataType="integer", **props))
            if "calculate" not in props:
                value = draw(st.one_of(st.none(), st.integers(0, 12), st.just("x")))
                if value is not None:
                    data[key] = value
            refs.append(f"${full}")
        elif kind == "group":
            children = []
            inner = draw(group_data(full, depth + 1, refs, children))
            props = {}
            if refs and draw(st.integers(0, 3)) == 0:
                props["relevant"] = f"({draw(st.sampled_from(refs))} ?? 0) > 2"
            items_out.append(group(key, children, **props))
            if inner:
                # Sometimes the group's members are written into its parent's object as
                # dotted keys, the shapes mixed.
                if draw(st.integers(0, 3)) == 0:
                    data.update({f"{key}.{k}": v for k, v in inner.items()})
                else:
                    data[key] = inner
        else:
            count = draw(st.integers(0, 3))
            items_out.append(rows(key, [field("v", dataType="integer", constraint="$ > 1"),
                                        field("d", dataType="date"),
                                        field("w", dataType="integer",
                                              calculate=f"${full}.v + count(${full}[*].v)")],
                                  minRepeat=draw(st.integers(0, 2))))
            if count:
                data[key] = [{"v": draw(st.integers(0, 4)),
                              "d": draw(st.sampled_from(["2026-01-05", "2026-07-01",
                                                         "2026-02-30"]))}
                             for _ in range(count)]
            refs.append(f"sum(${full}[*].v)")
    return data


def shapes_for(items, parent=None):
    """A shape per field and two per repeatable group of the generated items, whose constraints,
    messages and contexts read the row's other columns (a date among them) and whole columns."""
    shapes = []
    for item in items:
        path = item["key"] if parent is None else f"{parent}.{item['key']}"
        if item.get("repeatable"):
            column = f"${path}[*]"
            shapes.append({
                "id": f"rows {path}", "target": f"{path}[*].v",
                "constraint": f"$ > 1 and ({column}.d ?? @2026-01-01) < @2026-06-01",
                "message": f"{{{{ $ }}}} on {{{{ {column}.d }}}} of {{{{ count({column}.v) }}}}",
                "context": {"d": f"{column}.d", "w": f"{column}.w", "n": f"count({column}.v)"}})
            shapes.append({"id": f"dates {path}", "target": f"{path}[*].d",
                           "constraint": f"$ >= {column}.d and year($) == 2026",
                           "message": "{{ $ }}", "context": {"v": f"{column}.v"}})
        elif item["type"] == "group":
            shapes.extend(shapes_for(item["children"], path))
        else:
            shapes.append({"id": f"field {path}", "target": path, "constraint": "$ != 3",
                           "message": f"{{{{ ${path} }}}} is three", "context": {"v": f"${path}"}})
    return shapes


@st.composite
def forms(draw):
    items = []
    data = draw(group_data(None, 0, [], items))
    return items, data, draw(st.sampled_from(["remove", "empty", "keep"]))


@settings(max_examples=80, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(forms())
def test_generated_forms_evaluate_nested_as_flat(form):
    items, data, behavior = form
    nested, _ = assert_same_as_flat(items, data, None, nonRelevantBehavior=behavior,
                                    shapes=shapes_for(items))
    for key, value in data.items():
        if key in nested["values"]:
            assert nested["values"][key] == pruned_as_sent(
                value, key, set(nested["nonRelevant"]), behavior)


@pytest.mark.parametrize("kind", ["widget", "Group", 5, None])
def test_an_unknown_type_word_with_children_reads_as_a_group(kind):
    # The README: an unknown `type` word means the default, which for an item with children is
    # a group; its members are validated and get their flat paths as a group's do.
    children = [field("b", dataType="integer", constraint="$ < 5")]
    item = {"key": "a", "children": children}
    if kind is not None:
        item["type"] = kind
    result = evaluate([item], {"a": {"b": 7}}, "submit")
    assert result == evaluate([group("a", children)], {"a": {"b": 7}}, "submit")
    assert result["values"] == {"a": {"b": 7}, "a.b": 7}
    assert [v["path"] for v in result["validations"]] == ["a.b"]
