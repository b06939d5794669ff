"""An inner group sent `[]` reads `[]` at every depth and in every spelling: in calculations,
row variables and shape messages alike."""

import pytest

from quorvane import _native

from form_items import field, form, rows

# Rows in rows in rows: a[*].b[*].c, the `c` of row a[0].b[0] sent as an empty list.
SENT = [
    {"a": [{"b": [{"x": 1, "c": []}]}]},
    {"a[0].b[0].x": 1, "a[0].b[0].c": []},
    {"a": [{"b": [{"x": 1}]}], "a[0].b[0].c": []},
]

# Each expression as it reads in the `b` row, and its value there.
READS = [
    ("$a.b.c", []),
    ("count($a.b.c)", 0),
    ("count($a[*].b[*].c)", 1),
    ("c", []),
    ("@current.c", []),
    ("count(c)", 0),
    ("sum($a[*].b[*].c[*].m)", 0),
]


def three_levels(extra_b=(), **form_members):
    c = rows("c", [field("m", dataType="integer")])
    b = rows("b", [field("x", dataType="integer"), c, *extra_b])
    return form([rows("a", [b])], **form_members)


@pytest.mark.parametrize("data", SENT, ids=["nested", "flat", "mixed"])
def test_calculations_read_an_inner_group_sent_empty(data):
    calcs = [field(f"k{i}", calculate=text) for i, (text, _) in enumerate(READS)]
    values = _native.evaluate_def(three_levels(calcs), data)["values"]
    assert [values[f"a[0].b[0].k{i}"] for i in range(len(READS))] == [v for _, v in READS]


@pytest.mark.parametrize("data", SENT, ids=["nested", "flat", "mixed"])
def test_row_variables_read_an_inner_group_sent_empty(data):
    variables = [{"name": f"v{i}", "scope": "a.b", "expression": text}
                 for i, (text, _) in enumerate(READS)]
    calcs = [field(f"k{i}", calculate=f"@v{i}") for i in range(len(READS))]
    values = _native.evaluate_def(three_levels(calcs, variables=variables), data)["values"]
    assert [values[f"a[0].b[0].k{i}"] for i in range(len(READS))] == [v for _, v in READS]


# A shape's texts read the row of its instance through `[*]` (`$a[*].b[*].c` is that row's `c`)
# and a key path as the column over every row.
SHAPE_READS = [
    ("$a[*].b[*].c", "[]"),
    ("count($a[*].b[*].c)", "0"),
    ("c", "[]"),
    ("@current.c", "[]"),
    ("count(c)", "0"),
    ("sum($a[*].b[*].c[*].m)", "0"),
    ("count($a.b.c)", "0"),
]


@pytest.mark.parametrize("data", SENT, ids=["nested", "flat", "mixed"])
def test_shape_messages_read_an_inner_group_sent_empty(data):
    message = " ".join("{{string(" + text + ")}}" for text, _ in SHAPE_READS)
    shaped = three_levels(shapes=[{"id": "s", "target": "a[*].b[*].x", "constraint": "false",
                                   "message": message}])
    result = _native.evaluate_def(shaped, data)
    assert [v["message"] for v in result["validations"]] == [
        " ".join(v for _, v in SHAPE_READS)]
