"""A member sent both inside a container and by its flat path reads by one rule in every reader of
answers, whatever the order of the keys: the member's innermost container decides. A row's member
reads the list's value; a plain group's member, in a row too, reads the flat path's value; at every
level. Each reader below takes (data, leaf path) and gives the value it reads at the leaf."""

import json
import re

import pytest

from quorvane import _native

NOW = "2024-05-06T10:00:00"

# (name, data, leaf path, value read there). The leaf path counts rows from 0, as data keys do.
SENT_TWICE = [
    ("row: the list's value", {"lines": [{"qty": 1}], "lines[0].qty": 7}, "lines[0].qty", 1),
    ("row sent as an object by its path", {"lines": [{"qty": 1}], "lines[0]": {"qty": 7}},
     "lines[0].qty", 1),
    ("plain group: the flat path's value", {"g": {"x": 1}, "g.x": 2}, "g.x", 2),
    ("group in a row, member by path", {"lines": [{"addr": {"city": "A"}}], "lines[0].addr.city": "B"},
     "lines[0].addr.city", "B"),
    ("group in a row, group by path", {"lines": [{"addr": {"city": "A"}}], "lines[0].addr": {"city": "C"}},
     "lines[0].addr.city", "C"),
    ("row of a row, twin inside the row", {"r": [{"s": [{"b": "LIST"}], "s[0].b": "FLAT"}]},
     "r[0].s[0].b", "LIST"),
    ("group in a group, twin inside the group", {"g": {"h": {"a": "OBJ"}, "h.a": "FLAT"}}, "g.h.a", "FLAT"),
    # One row sent twice: its own member reads the list's value, its group's member the path's.
    ("row twice, the row's member", {"lines": [{"qty": 1, "addr": {"city": "A"}}],
                                     "lines[0]": {"qty": 7, "addr": {"city": "B"}}}, "lines[0].qty", 1),
    ("row twice, its group's member", {"lines": [{"qty": 1, "addr": {"city": "A"}}],
                                       "lines[0]": {"qty": 7, "addr": {"city": "B"}}}, "lines[0].addr.city", "B"),
    # Deeper: a group's rows in a row, a group in a group in a row, rows of a group.
    ("rows of a group in a row", {"r": [{"g": {"h": [{"x": 1}]}}], "r[0].g.h[0].x": 2}, "r[0].g.h[0].x", 1),
    ("group in a group in a row", {"r": [{"g": {"h": {"x": 1}}}], "r[0].g": {"h": {"x": 2}}}, "r[0].g.h.x", 2),
    ("rows of a group", {"g": {"rows": [{"x": 1}]}, "g.rows[0].x": 2}, "g.rows[0].x", 1),
]


def reversed_keys(value):
    """`value` with the members of every object, at every level, in the opposite order."""
    if isinstance(value, dict):
        return {k: reversed_keys(v) for k, v in reversed(list(value.items()))}
    if isinstance(value, list):
        return [reversed_keys(v) for v in value]
    return value


def segments(leaf):
    """The leaf path as keys (str) and row indexes (int)."""
    return [int(part) if part.isdigit() else part for part in re.findall(r"[^.\[\]]+", leaf)]


def at(value, leaf):
    for segment in segments(leaf):
        if isinstance(segment, int):
            value = value[segment] if isinstance(value, list) and segment < len(value) else None
        else:
            value = value.get(segment) if isinstance(value, dict) else None
    return value


def expression_path(leaf):
    """The leaf as an expression reads it: rows counted from 1."""
    return re.sub(r"\[(\d+)\]", lambda m: f"[{int(m.group(1)) + 1}]", leaf)


def scalars(value):
    """Every value that is no container in `value`, in order."""
    if isinstance(value, dict):
        return [s for v in value.values() for s in scalars(v)]
    if isinstance(value, list):
        return [s for v in value for s in scalars(v)]
    return [value]


def literal(value):
    return "'" + value.replace("'", "\\'") + "'" if isinstance(value, str) else json.dumps(value)


def definition_items(leaf):
    """The items of a Definition in which the leaf is a field: a key followed by a row index is a
    repeatable group, any other key before the leaf a plain group."""
    parts = segments(leaf)
    item = {"key": parts[-1], "type": "field"}
    keys = [(p, i + 1 < len(parts) and isinstance(parts[i + 1], int))
            for i, p in enumerate(parts[:-1]) if isinstance(p, str)]
    for key, repeats in reversed(keys):
        item = {"key": key, "type": "group", "children": [item], **({"repeatable": True} if repeats else {})}
    return [item]


# --- the readers: each takes (data, leaf path) and gives the value it reads at the leaf -------


def read_by_mapping_rule(data, leaf):
    """A Mapping rule whose sourcePath is the leaf."""
    result = _native.execute_mapping_doc(
        {"rules": [{"sourcePath": leaf, "targetPath": "read", "transform": "preserve"}]}, data, "forward")
    assert result["diagnostics"] == []
    return result["output"]["read"]


def read_by_mapping_expression(data, leaf):
    """A Mapping expression reading the leaf through `$source`."""
    rule = {"targetPath": "read", "transform": "expression", "expression": "$source." + expression_path(leaf)}
    result = _native.execute_mapping_doc({"rules": [rule]}, data, "forward")
    assert result["diagnostics"] == []
    return result["output"]["read"]


def _migration(items, field_map):
    return {"items": items, "migrations": {"from": {"1.0": {"fieldMap": field_map}}}}


def read_by_migration_carry_forward(data, leaf):
    """The data carried forward by a migration to a Definition holding the leaf as a field."""
    result = _native.apply_migrations_to_response_data(_migration(definition_items(leaf), []), data, "1.0", NOW)
    return at(result, leaf)


def read_by_migration_field_map(data, leaf):
    """A migration's fieldMap entry whose source is the leaf."""
    result = _native.apply_migrations_to_response_data(
        _migration([], [{"source": leaf, "target": "read"}]), data, "1.0", NOW)
    return result["read"]


def read_by_screener(data, leaf):
    """A Screener route condition comparing the leaf with each value the data sends: the value it
    finds equal (the candidates differ in each case of the table)."""
    candidates = list(dict.fromkeys(json.dumps(s) for s in scalars(data)))
    routes = [{"target": f"outcome:c{i}", "condition": f"${expression_path(leaf)} == {literal(json.loads(c))}"}
              for i, c in enumerate(candidates)]
    screener = {"url": "urn:s", "version": "1", "evaluation": [{"id": "p", "strategy": "fan-out", "routes": routes}]}
    record = _native.evaluate_screener_document_py(screener, data, {"nowIso": NOW})
    matched = [int(r["target"][len("outcome:c"):]) for r in record["phases"][0]["matched"]]
    assert len(matched) == 1, record["phases"][0]
    return json.loads(candidates[matched[0]])


def read_by_evaluation(data, leaf):
    """evaluate_def with a Definition holding the leaf as a field: the value at the leaf's path
    and a calculation reading it, which must agree."""
    items = definition_items(leaf) + [{"key": "read", "type": "field",
                                       "calculate": "$" + expression_path(leaf)}]
    values = _native.evaluate_def({"$quorvane": "1.0", "items": items}, data)["values"]
    assert values[leaf] == values["read"]
    return values["read"]


READERS = [read_by_mapping_rule, read_by_mapping_expression, read_by_migration_carry_forward,
           read_by_migration_field_map, read_by_screener, read_by_evaluation]


def _cases():
    for name, data, leaf, expected in SENT_TWICE:
        yield pytest.param(data, leaf, expected, id=name)
        yield pytest.param(reversed_keys(data), leaf, expected, id=name + " (keys reversed)")


@pytest.mark.parametrize("reader", READERS, ids=[r.__name__[len("read_by_"):] for r in READERS])
@pytest.mark.parametrize("data, leaf, expected", _cases())
def test_a_member_sent_twice_reads_by_its_innermost_container(reader, data, leaf, expected):
    assert reader(data, leaf) == expected
