"""The ways of writing one thing that the reference promises give one answer, each checked on
generated forms. One row of the table per promise:

- a bind member written on the item = in a bind of the array form = in a bind of the object form;
- a repeat group's rows sent as a list of objects = by their flat paths = part one way, part the
  other (a row member sent once either way);
- a field at the top = the same field inside a plain group = inside the one row of a repeat group
  (its references written for where it stands, its paths mapped back);
- a value entered = the same value calculated, for `excludedValue`, `precision` and constraints;
- a variable read by a calculation = by a constraint, its message and a shape's message, inside
  and outside a scope that declares the name again.

Each row draws a form and its data, evaluates the variants and compares what they must share."""

import json
import re
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native

from form_items import field, group, rows


def evaluate(items, data, **definition):
    return _native.evaluate_def({"$quorvane": "1.0", "items": items, **definition}, data)


def findings(result, rename=lambda path: path):
    """The validations with their paths renamed, less the constraint texts (written for where
    the item stands)."""
    return [{**{k: x for k, x in v.items() if k != "constraint"}, "path": rename(v["path"])}
            for v in result["validations"]]


# --- generated flat forms: fields at one level, reading the fields before them ------------------

BIND_MEMBERS = ("calculate", "constraint", "constraintMessage", "relevant", "required",
                "readonly", "precision", "excludedValue", "nonRelevantBehavior")


def number(draw, places):
    """A number with at most `places` decimals, as the data would send it."""
    cents = draw(st.integers(-300, 3000))
    if places == 0:
        return cents // 100
    return float(Decimal(cents).scaleb(-2).quantize(Decimal(1).scaleb(-places)))


@st.composite
def flat_form(draw, ref="${}"):
    """Fields f0, f1, ... with bind members drawn at random, their expressions reading earlier
    fields through `ref` (filled with a key), and data for the fields not calculated."""
    items, data, keys, shapes = [], {}, [], []
    for position in range(draw(st.integers(2, 5))):
        key = f"f{position}"
        props = {}
        earlier = draw(st.sampled_from(keys)) if keys else None
        if earlier and draw(st.booleans()):
            props["calculate"] = f"({ref.format(earlier)} ?? 0) * 1.5 + {draw(st.integers(0, 3))}"
        if draw(st.booleans()):
            props["constraint"] = f"$ <= {draw(st.integers(0, 20))}"
            if earlier and draw(st.booleans()):
                props["constraintMessage"] = (
                    f"{{{{ $ }}}} next to {{{{ {ref.format(earlier)} }}}}")
        if earlier and draw(st.integers(0, 2)) == 0:
            props["relevant"] = f"({ref.format(earlier)} ?? 0) > {draw(st.integers(0, 10))}"
            if draw(st.booleans()):
                props["excludedValue"] = "null"
        if draw(st.integers(0, 3)) == 0:
            props["required"] = True if not earlier else f"({ref.format(earlier)} ?? 0) < 5"
        if draw(st.integers(0, 3)) == 0:
            props["precision"] = draw(st.integers(0, 2))
        items.append(field(key, dataType="decimal", **props))
        if draw(st.integers(0, 2)) == 0:
            other = ref.format(earlier or key)
            shapes.append({"id": f"s{position}", "target": key,
                           "constraint": f"$ != 3 and ({other} ?? 0) != 4",
                           "message": f"{{{{ $ }}}} with {{{{ {other} }}}}",
                           "context": {"other": other}})
        if "calculate" not in props and draw(st.integers(0, 4)) > 0:
            data[key] = number(draw, 2)
        keys.append(key)
    return items, data, shapes


def moved_to_binds(items, object_form):
    bare, binds = [], []
    for item in items:
        members = {k: v for k, v in item.items() if k in BIND_MEMBERS}
        bare.append({k: v for k, v in item.items() if k not in BIND_MEMBERS})
        if members:
            binds.append({"path": item["key"], **members})
    if object_form:
        return bare, {b.pop("path"): b for b in binds}
    return bare, binds


def check_member_placement(draw):
    items, data, shapes = draw(flat_form())
    in_rows = draw(st.booleans())
    if in_rows:
        # Inside a row the members read the row's fields by their bare names, so that the bind
        # path may be written with or without "[*]".
        items = json.loads(json.dumps(items).replace("$f", "f"))
        data = {"lines": [data, dict(data)]}
    on_items = evaluate([rows("lines", items)] if in_rows else items, data)
    wildcard = draw(st.booleans())
    for object_form in (False, True):
        bare, binds = moved_to_binds(items, object_form)
        if in_rows:
            bare = [rows("lines", bare)]
            prefix = "lines[*]." if wildcard else "lines."
            binds = ({prefix + k: v for k, v in binds.items()} if object_form else
                     [{**b, "path": prefix + b["path"]} for b in binds])
        assert evaluate(bare, data, binds=binds) == on_items


# --- rows sent as a list, by flat paths, or mixed -------------------------------------------------

LINES = [rows("lines", [
    field("a", dataType="integer", constraint="$ < 7", constraintMessage="{{ $ }} of {{ b }}"),
    field("b", dataType="integer", required="$lines.a > 2", relevant="($lines.a ?? 0) != 5",
          excludedValue="null"),
    field("t", dataType="integer", calculate="($lines.a ?? 0) * 2 + (b ?? 0)")], minRepeat=1),
    field("units", dataType="integer", calculate="sum($lines[*].t)"),
    field("n", dataType="integer", calculate="count($lines[*].a)")]
LINE_SHAPES = [{"id": "big", "target": "lines[*].t", "constraint": "$ < 12",
                "message": "{{ $lines[*].a }} makes {{ $ }}"}]


def check_row_data(draw):
    count = draw(st.integers(0, 4))
    sent = [{k: draw(st.integers(0, 9)) for k in ("a", "b") if draw(st.integers(0, 3)) > 0}
            for _ in range(count)]
    # A row without members cannot be named by a flat path: each row sends one at least.
    sent = [row or {"a": 1} for row in sent]
    flat = {f"lines[{i}].{k}": v for i, row in enumerate(sent) for k, v in row.items()}
    cut = draw(st.integers(0, count))
    mixed = {"lines": sent[:cut]} if cut else {}
    mixed.update({f"lines[{i}].{k}": v for i, row in enumerate(sent)
                  for k, v in row.items() if i >= cut})
    behavior = draw(st.sampled_from(["remove", "empty", "keep"]))
    results = [evaluate(LINES, data, shapes=LINE_SHAPES, nonRelevantBehavior=behavior)
               for data in ({"lines": sent} if sent else {}, flat, mixed)]
    for result in results:
        result["values"].pop("lines", None)
    assert results[0] == results[1] == results[2]


# --- a field at the top, inside a plain group, inside a row --------------------------------------

def placed(items, data, shapes, where):
    """The flat form moved into a plain group `g` or into the one row of `r`, its references
    written for where it stands (a shape on a row's field reads the row with `$r[*].f`), with
    the way back from its paths to the top-level ones."""
    if where == "group":
        prefix, holder, sent, name, column = "g.", group, {"g": data}, "g", "$g.f"
    else:
        prefix, holder, sent, name, column = "r[0].", rows, {"r": [data]}, "r", "$r[*].f"
    text = json.dumps(items).replace("$f", f"${name}.f")
    moved_shapes = json.loads(json.dumps(shapes).replace("$f", column))
    for shape in moved_shapes:
        shape["target"] = f"{prefix if where == 'group' else 'r[*].'}{shape['target']}"
    return [holder(name, json.loads(text))], sent, prefix, moved_shapes


def check_field_placement(draw):
    items, data, shapes = draw(flat_form())
    behavior = draw(st.sampled_from(["remove", "empty", "keep"]))
    top = evaluate(items, data, shapes=shapes, nonRelevantBehavior=behavior)
    for where in ("group", "row"):
        moved, sent, prefix, moved_shapes = placed(items, data, shapes, where)
        result = evaluate(moved, sent, shapes=moved_shapes, nonRelevantBehavior=behavior)

        def back(path):
            return path[len(prefix):] if path.startswith(prefix) else path

        assert findings(result, back) == findings(top)
        values = {back(k): v for k, v in result["values"].items() if k.startswith(prefix)}
        assert values == top["values"]
        assert [back(p) for p in result["nonRelevant"]] == top["nonRelevant"]
        for flags in ("required", "readonly"):
            assert {back(k): v for k, v in result[flags].items()
                    if k.startswith(prefix)} == top[flags]


# --- a value entered and the same value calculated ------------------------------------------------

def check_entered_as_calculated(draw):
    places = draw(st.integers(0, 2))
    value = number(draw, places)
    props = {"precision": places, "excludedValue": "null", "relevant": "$on == true"}
    if draw(st.booleans()):
        props["constraint"] = f"$ < {draw(st.integers(-3, 30))}"
    on = draw(st.booleans())
    in_rows = draw(st.booleans())
    literal = json.dumps(value)

    def form(calculated):
        x = field("x", dataType="decimal", **props,
                  **({"calculate": literal} if calculated else {}))
        if in_rows:
            return [rows("lines", [field("on", dataType="boolean"), x]),
                    field("total", dataType="decimal", calculate="100 + sum($lines[*].x)")]
        return [field("on", dataType="boolean"), x,
                field("total", dataType="decimal", calculate="100 + ($x ?? 0)")]

    if in_rows:
        entered = {"lines": [{"on": on, "x": value}, {"on": True, "x": value}]}
        computed = {"lines": [{"on": on}, {"on": True}]}
    else:
        entered, computed = {"on": on, "x": value}, {"on": on}
    first, second = evaluate(form(False), entered), evaluate(form(True), computed)
    assert first["values"] == {**second["values"], **{k: v for k, v in first["values"].items()
                                                       if k == "lines"}}
    assert first["validations"] == second["validations"]
    assert first["nonRelevant"] == second["nonRelevant"]


# --- a variable read by every kind of reader -----------------------------------------------------

def check_variable_readers(draw):
    outer, inner = draw(st.integers(0, 50)), draw(st.integers(51, 99))
    scope = draw(st.sampled_from(["g", "lines"]))
    declared = [{"name": "v", "expression": str(outer)},
                {"name": "v", "expression": str(inner), "scope": scope}]
    if draw(st.booleans()):
        declared.reverse()
    reader = {"calculate": "@v", "constraint": "$ != @v",
              "constraintMessage": "saw {{ @v }}"}
    inside = [field("c", dataType="integer", **reader),
              field("e", dataType="integer", required=f"@v == {inner}",
                    relevant=f"@v != {outer}")]
    items = [field("top", dataType="integer", **reader),
             field("e", dataType="integer", required=f"@v == {outer}", relevant=f"@v != {inner}"),
             group("g", inside) if scope == "g" else rows("lines", inside)]
    shapes = [{"id": "whole", "target": "#", "constraint": "false", "message": "# {{ @v }}"},
              {"id": "at top", "target": "top", "constraint": "$ != @v",
               "message": "top {{ @v }}"}]
    data = {"lines": [{}]} if scope == "lines" else {}
    result = evaluate(items, data, variables=declared, shapes=shapes)
    inner_path = "g.c" if scope == "g" else "lines[0].c"
    seen = {(v["path"], v["message"]) for v in result["validations"]}
    assert result["values"]["top"] == outer and result["values"][inner_path] == inner
    assert result["variables"] == {"v": outer}
    inner_e = inner_path[:-1] + "e"
    assert seen == {("top", f"saw {outer}"), (inner_path, f"saw {inner}"),
                    ("#", f"# {outer}"), ("top", f"top {outer}"),
                    ("e", "Required"), (inner_e, "Required")}
    assert result["nonRelevant"] == []


EQUIVALENCES = {
    "bind member on the item = in a bind = in a bind object": check_member_placement,
    "rows as a list = by flat paths = mixed": check_row_data,
    "field at the top = in a plain group = in a row": check_field_placement,
    "value entered = the same value calculated": check_entered_as_calculated,
    "variable read by calculation = constraint = message = shape": check_variable_readers,
}


@pytest.mark.parametrize("check", EQUIVALENCES.values(), ids=EQUIVALENCES)
@settings(max_examples=40, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(st.data())
def test_equivalent_writings_give_one_answer(check, data):
    check(data.draw)
