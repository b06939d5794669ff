"""Every way of reading a row or a group agrees: nested group data and flat data, a row field by
its short name, by its group's key or full key path, through @current, a row object or a column,
and the members of the data as sent once an item is not relevant."""

import pytest

from quorvane import _native

from form_items import field, group, rows


def form(items, **members):
    return {"$quorvane": "1.0", "items": items, **members}


def found(result):
    return [(v["path"], v["code"]) for v in result["validations"]]


# --- nested group data reads as flat data in shapes ----------------------------------------------

SPANS = [group("h", [rows("m", [field("s", dataType="integer"), field("e", dataType="integer"),
                                field("on", dataType="date"), field("off", dataType="date")])])]
SPAN_ROWS = [{"s": 10, "e": 5, "on": "2026-03-01", "off": "2026-02-01"},
             {"s": 1, "e": 2, "on": "2026-01-01", "off": "2026-01-02"}]
SPAN_SHAPES = {
    "numbers": {"id": "o", "target": "h.m[*].e", "constraint": "$ >= $h.m[*].s",
                "message": "end {{ $ }} before start {{ $h.m[*].s }}",
                "context": {"start": "$h.m[*].s"}},
    "dates": {"id": "d", "target": "h.m[*].off", "constraint": "$ >= $h.m[*].on",
              "message": "off {{ $ }} before {{ $h.m[*].on }}", "context": {"on": "$h.m[*].on"}},
}


@pytest.mark.parametrize("shape", SPAN_SHAPES.values(), ids=SPAN_SHAPES)
@pytest.mark.parametrize("data", [{"h": {"m": SPAN_ROWS}}, {"h.m": SPAN_ROWS}],
                         ids=["nested", "flat"])
def test_a_wildcard_shape_reads_its_own_row_whatever_the_data_shape(shape, data):
    # Only the first row ends before it starts.
    result = _native.evaluate_def(form(SPANS, shapes=[shape]), data)
    [failed] = result["validations"]
    assert failed["path"] == shape["target"].replace("[*]", "[0]")
    row = SPAN_ROWS[0]
    if shape["id"] == "o":
        assert failed["context"] == {"start": 10}
        assert failed["message"] == "end 5 before start 10"
    else:
        assert failed["context"] == {"on": "2026-03-01"}
        assert failed["message"] == f"off {row['off']} before {row['on']}"
    assert result["diagnostics"] == []


def test_the_issue_case_flags_the_first_row():
    f = form([group("h", [rows("m", [field("s", dataType="integer"),
                                     field("e", dataType="integer")])])],
             shapes=[{"id": "o", "target": "h.m[*].e", "constraint": "$ >= $h.m[*].s",
                      "message": "end before start"}])
    result = _native.evaluate_def(f, {"h": {"m": [{"s": 10, "e": 5}, {"s": 1, "e": 2}]}})
    assert found(result) == [("h.m[0].e", "SHAPE_FAILED")]
    assert result["values"]["h"] == {"m": [{"s": 10, "e": 5}, {"s": 1, "e": 2}]}


# --- non-relevant answers leave the members as sent ----------------------------------------------

PAY = [group("pay", [field("method", dataType="string"),
                     field("iban", dataType="string", relevant="$pay.method == 'debit'")])]
PAY_ROWS = [rows("r", [field("method", dataType="string"),
                       field("iban", dataType="string", relevant="$method == 'debit'")])]
SECRET_ROWS = [{"method": "card", "iban": "DE00SECRET"}, {"method": "debit", "iban": "DE11"}]


@pytest.mark.parametrize("behavior, expected", [
    ("remove", {"pay": {"method": "card"}, "pay.method": "card"}),
    ("empty", {"pay": {"method": "card", "iban": None}, "pay.method": "card", "pay.iban": None}),
    ("keep", {"pay": {"method": "card", "iban": "DE00SECRET"}, "pay.method": "card",
              "pay.iban": "DE00SECRET"}),
])
def test_a_group_object_loses_a_non_relevant_answer(behavior, expected):
    result = _native.evaluate_def(form(PAY, nonRelevantBehavior=behavior),
                                  {"pay": {"method": "card", "iban": "DE00SECRET"}})
    assert result["values"] == expected


@pytest.mark.parametrize("behavior, first_row, flat", [
    ("remove", {"method": "card"}, {}),
    ("empty", {"method": "card", "iban": None}, {"r[0].iban": None}),
    ("keep", {"method": "card", "iban": "DE00SECRET"}, {"r[0].iban": "DE00SECRET"}),
])
@pytest.mark.parametrize("nested", [False, True], ids=["rows", "rows in a group"])
def test_a_row_list_loses_a_non_relevant_answer(behavior, first_row, flat, nested):
    items = [group("o", PAY_ROWS)] if nested else PAY_ROWS
    where = "o.r" if nested else "r"
    data = {"o": {"r": SECRET_ROWS}} if nested else {"r": SECRET_ROWS}
    values = _native.evaluate_def(form(items, nonRelevantBehavior=behavior), data)["values"]
    expected_rows = [first_row, SECRET_ROWS[1]]
    assert values[where] == expected_rows
    if nested:
        assert values["o"] == {"r": expected_rows}
    assert {k: v for k, v in values.items() if k == f"{where}[0].iban"} == {
        k.replace("r[", f"{where}["): v for k, v in flat.items()}
    assert values[f"{where}[1].iban"] == "DE11"


def test_a_non_relevant_group_goes_from_its_parents_object():
    items = [group("a", [field("on", dataType="boolean"),
                         group("b", [field("x"), rows("l", [field("y")])], relevant="$a.on")])]
    data = {"a": {"on": False, "b": {"x": "secret", "l": [{"y": "also"}]}, "other": 1}}
    result = _native.evaluate_def(form(items), data)
    assert result["values"]["a"] == {"on": False, "other": 1}
    assert not any("secret" in repr(v) or "also" in repr(v) for v in result["values"].values())


# --- every way of reading a row field sees an excluded value as null -----------------------------

# One row field `end` (non-relevant while `ongoing`, excludedValue null in the "excluded" forms)
# read in every way a row field can be read; `seen` holds the reading of each row, `tot` a total.
READINGS = {
    "short name": ("coalesce($end, 0)", "sum($h.g[*].end)"),
    "group key": ("coalesce($g.end, 0)", "sum($h.g[*].end)"),
    "full key path": ("coalesce($h.g.end, 0)", "sum($h.g[*].end)"),
    "current row": ("coalesce(@current.end, 0)", "sum($h.g[*].end)"),
    "column total": ("sum($h.g[*].end)", "count($h.g[*].end)"),
}
ENDS = [{"ongoing": True, "end": 5}, {"ongoing": False, "end": 7}]


def ends_form(reading, total, excluded, behavior="remove"):
    end = field("end", dataType="integer", relevant="$ongoing == false")
    if excluded:
        end["excludedValue"] = "null"
    return form([group("h", [
        rows("g", [field("ongoing", dataType="boolean"), end,
                   field("seen", dataType="integer", calculate=reading)]),
        field("tot", dataType="integer", calculate=total)])],
        nonRelevantBehavior=behavior)


@pytest.mark.parametrize("reading, total", READINGS.values(), ids=READINGS)
@pytest.mark.parametrize("excluded", [True, False], ids=["excluded", "preserved"])
@pytest.mark.parametrize("nested", [True, False], ids=["nested", "flat"])
def test_every_reading_of_a_row_field_sees_its_exclusion(reading, total, excluded, nested):
    data = {"h": {"g": ENDS}} if nested else {"h.g": ENDS}
    values = _native.evaluate_def(ends_form(reading, total, excluded), data)["values"]
    first = None if excluded else 5  # the first row's end is not relevant
    if reading.startswith("sum"):
        assert values["h.g[0].seen"] == values["h.g[1].seen"] == (first or 0) + 7
        assert values["h.tot"] == (1 if excluded else 2)  # count() skips nulls
    else:
        assert (values["h.g[0].seen"], values["h.g[1].seen"]) == (first or 0, 7)
        assert values["h.tot"] == (first or 0) + 7


@pytest.mark.parametrize("behavior, kept", [("keep", 5), ("empty", None), ("remove", "absent")])
def test_an_excluded_row_field_keeps_its_own_value_in_the_result(behavior, kept):
    result = _native.evaluate_def(ends_form(*READINGS["short name"], True, behavior),
                                  {"h.g": ENDS})
    assert result["values"].get("h.g[0].end", "absent") == kept
    assert result["values"]["h.g[0].seen"] == 0 and result["values"]["h.tot"] == 7


def test_a_row_field_read_again_once_relevant():
    # `ongoing` of the first row is calculated false from another field: its end becomes
    # relevant once the calculations settle, and every reading gets 5 back.
    items = [rows("g", [
        field("flag", dataType="boolean"),
        field("ongoing", dataType="boolean", calculate="$flag"),
        field("end", dataType="integer", relevant="$ongoing == false", excludedValue="null"),
        field("seen", dataType="integer", calculate="coalesce(@current.end, 0)")]),
        field("tot", dataType="integer", calculate="sum($g[*].end)")]
    data = {"g": [{"flag": False, "ongoing": True, "end": 5}, {"flag": True, "end": 7}]}
    values = _native.evaluate_def(form(items), data)["values"]
    assert values["g[0].seen"] == 5 and values["g[1].seen"] == 0 and values["tot"] == 5
    assert values["g[0].end"] == 5 and "g[1].end" not in values


# --- a repeat's full key path is tied to the row -------------------------------------------------

TIED = [group("h", [rows("m", [
    field("s", dataType="integer"),
    field("d", dataType="integer", calculate="$h.m.s * 2"),
    field("big", dataType="boolean", relevant="$h.m.s > 1"),
    field("c", dataType="integer", constraint="$ > $h.m.s",
          constraintMessage="{{ $ }} is not above {{ $h.m.s }}")])]),
    field("col", dataType="integer", calculate="sum($h.m[*].s)")]


@pytest.mark.parametrize("data", [
    {"h": {"m": [{"s": 1, "c": 5}, {"s": 2, "c": 2}]}},
    {"h.m": [{"s": 1, "c": 5}, {"s": 2, "c": 2}]},
    {"h.m[0].s": 1, "h.m[0].c": 5, "h.m[1].s": 2, "h.m[1].c": 2},
], ids=["nested", "rows", "flat paths"])
def test_a_full_key_path_reads_the_own_row(data):
    result = _native.evaluate_def(form(TIED), data)
    values = result["values"]
    assert (values["h.m[0].d"], values["h.m[1].d"]) == (2, 4)
    assert values["col"] == 3
    assert result["nonRelevant"] == ["h.m[0].big"]
    assert [(v["path"], v["message"]) for v in result["validations"]] == [
        ("h.m[1].c", "2 is not above 2")]


# --- variables scoped to a repeat are evaluated in the row they are read from --------------------

ROW_VARIABLE_CASES = {
    "top-level repeat": (
        [rows("lines", [field("amount", dataType="decimal"),
                        field("gross", dataType="decimal", calculate="@g")])],
        [{"name": "g", "scope": "lines", "expression": "$amount * 1.2"}],
        {"lines": [{"amount": 100}, {"amount": 50}]},
        {"lines[0].gross": 120, "lines[1].gross": 60}, None),
    "repeat in a group, by its full key path": (
        [group("h", [rows("m", [field("amount", dataType="decimal"),
                                field("gross", dataType="decimal", calculate="@g + @n")])])],
        [{"name": "g", "scope": "h.m", "expression": "$h.m.amount * 2"},
         {"name": "n", "scope": "h.m", "expression": "@g / 2"}],
        {"h": {"m": [{"amount": 3}, {"amount": 5}]}},
        {"h.m[0].gross": 9, "h.m[1].gross": 15}, [6, 10]),
    "repeat in a repeat": (
        [rows("a", [field("y", dataType="integer"),
                    rows("b", [field("x", dataType="integer"),
                               field("z", dataType="integer", calculate="@v")])])],
        [{"name": "v", "scope": "a.b", "expression": "$x * 10 + $a.y"}],
        {"a": [{"y": 1, "b": [{"x": 2}, {"x": 3}]}, {"y": 5, "b": [{"x": 7}]}]},
        {"a[0].b[0].z": 21, "a[0].b[1].z": 31, "a[1].b[0].z": 75}, [None, None]),
    "an item inside the rows": (
        [rows("lines", [field("amount", dataType="integer"),
                        field("next", dataType="integer", calculate="@t")])],
        [{"name": "t", "scope": "lines.next", "expression": "@current.amount + 1"}],
        {"lines": [{"amount": 1}, {"amount": 4}]},
        {"lines[0].next": 2, "lines[1].next": 5}, None),
}


@pytest.mark.parametrize("items, variables, data, expected, reported",
                         ROW_VARIABLE_CASES.values(), ids=ROW_VARIABLE_CASES)
def test_a_row_scoped_variable_reads_its_row(items, variables, data, expected, reported):
    outside = field("outside", calculate="@" + variables[0]["name"])
    result = _native.evaluate_def(form(items + [outside], variables=variables), data)
    for path, value in expected.items():
        assert result["values"][path] == value, path
    # Outside the rows the scope is not visible (null); `variables` reports the expression
    # evaluated outside any row, where a bare member is null and a key path reads the column.
    assert result["values"]["outside"] is None
    assert result["variables"][variables[0]["name"]] == reported
    assert result["validations"] == []


# --- the rows sent decide MIN_REPEAT; the created rows are what expressions read -----------------


@pytest.mark.parametrize("data", [{}, {"people": {}}, {"people": []}],
                         ids=["absent", "object", "no rows"])
@pytest.mark.parametrize("calculated", [False, True], ids=["plain", "calculated child"])
def test_min_repeat_counts_the_rows_sent_and_expressions_read_the_created_rows(data, calculated):
    children = [field("name", dataType="string")]
    if calculated:
        children.append(field("one", dataType="integer", calculate="1"))
    items = [rows("people", children, minRepeat=2),
             field("n", dataType="integer", calculate="length($people)"),
             field("last", dataType="integer", calculate="count($people[*].one)")]
    result = _native.evaluate_def(form(items), data)
    assert found(result) == [("people", "MIN_REPEAT")]
    assert result["values"]["n"] == 2
    assert result["values"]["last"] == (2 if calculated else 0)


@pytest.mark.parametrize("sent, expected", [(1, [("people", "MIN_REPEAT")]), (2, []), (3, [])])
def test_rows_sent_up_to_min_repeat(sent, expected):
    items = [rows("people", [field("name"), field("pos", dataType="integer",
                                                   calculate="@index")], minRepeat=2,
                  maxRepeat=2),
             field("n", dataType="integer", calculate="length($people)")]
    result = _native.evaluate_def(form(items), {"people": [{"name": "x"}] * sent})
    assert found(result) == expected + ([("people", "MAX_REPEAT")] if sent > 2 else [])
    assert result["values"]["n"] == max(sent, 2)
    # Every row, created or sent, knows its place.
    assert [result["values"][f"people[{i}].pos"] for i in range(max(sent, 2))] == list(
        range(1, max(sent, 2) + 1))


# --- validation inside a row reads a row-scoped variable's value in that row ---------------------

# g is ten times the row's amount plus the outer row's k: 30 and 120 in the top-level rows;
# 30 and 120, then 60 and 110 in the nested ones. Every reader below fails where g passes 100.
ROW_VARIABLE_LAYOUTS = {
    "top-level repeat": (
        lambda members: [rows("lines", members)],
        {"name": "g", "scope": "lines", "expression": "$amount * 10"},
        "lines[*]",
        {"lines": [{"amount": 3}, {"amount": 12}]},
        {"lines[0].amount": 3, "lines[1].amount": 12},
        [("lines[1]", 120)]),
    "repeat in a repeat": (
        lambda members: [rows("o", [field("k", dataType="integer"), rows("lines", members)])],
        {"name": "g", "scope": "o.lines", "expression": "$amount * 10 + $o.k"},
        "o[*].lines[*]",
        {"o": [{"k": 0, "lines": [{"amount": 3}, {"amount": 12}]},
               {"k": 50, "lines": [{"amount": 1}, {"amount": 6}]}]},
        {"o[0].k": 0, "o[0].lines[0].amount": 3, "o[0].lines[1].amount": 12,
         "o[1].k": 50, "o[1].lines[0].amount": 1, "o[1].lines[1].amount": 6},
        [("o[0].lines[1]", 120), ("o[1].lines[1]", 110)]),
}

AMOUNT = field("amount", dataType="integer")
ROW_VARIABLE_READERS = {
    # members of the rows, shapes, expected (path suffix, code, message, context g) per failure
    "constraint and its message": (
        [field("amount", dataType="integer", constraint="@g < 100",
               constraintMessage="g is {{ @g }}")],
        lambda target: [],
        lambda g: (".amount", "CONSTRAINT_FAILED", f"g is {g}", None)),
    "required": (
        [AMOUNT, field("note", dataType="string", required="@g > 100")],
        lambda target: [],
        lambda g: (".note", "REQUIRED", "Required", None)),
    "wildcard shape, message and context": (
        [AMOUNT],
        lambda target: [{"id": "s", "target": target + ".amount", "constraint": "@g < 100",
                         "message": "g is {{ @g }}", "context": {"g": "@g"}}],
        lambda g: (".amount", "SHAPE_FAILED", f"g is {g}", g)),
}


@pytest.mark.parametrize("members, shapes, finding", ROW_VARIABLE_READERS.values(),
                         ids=ROW_VARIABLE_READERS)
@pytest.mark.parametrize("layout, variable, target, nested, flat, failing",
                         ROW_VARIABLE_LAYOUTS.values(), ids=ROW_VARIABLE_LAYOUTS)
@pytest.mark.parametrize("sent", ["nested", "flat"])
def test_validation_in_a_row_reads_the_rows_variable(members, shapes, finding, layout, variable,
                                                      target, nested, flat, failing, sent):
    definition = form(layout(members), variables=[variable], shapes=shapes(target))
    result = _native.evaluate_def(definition, nested if sent == "nested" else flat)
    got = [(v["path"], v["code"], v["message"], (v.get("context") or {}).get("g"))
           for v in result["validations"]]
    expected = []
    for row, g in failing:
        suffix, code, message, context = finding(g)
        expected.append((row + suffix, code, message, context))
    assert got == expected
    # What `variables` reports stays the value outside any row.
    assert result["variables"]["g"] in (None, [None, None])


def test_a_shape_on_one_row_reads_that_rows_variable():
    definition = form([rows("lines", [AMOUNT])],
                      variables=[{"name": "g", "scope": "lines", "expression": "$amount * 10"}],
                      shapes=[{"id": "s", "target": "lines[1].amount", "constraint": "@g < 100",
                               "message": "g is {{ @g }}", "context": {"g": "@g"}}])
    result = _native.evaluate_def(definition, {"lines": [{"amount": 3}, {"amount": 12}]})
    assert [(v["path"], v["message"], v["context"]) for v in result["validations"]] == [
        ("lines[1].amount", "g is 120", {"g": 120})]


def test_an_item_scoped_variable_outside_the_rows_reads_as_before():
    # A scope that is a plain item: its constraint reads the variable's one value.
    definition = form([group("pay", [field("fee", dataType="integer", constraint="$ <= @cap",
                                           constraintMessage="cap {{ @cap }}")])],
                      variables=[{"name": "cap", "scope": "pay", "expression": "$pay.fee - 1"}])
    result = _native.evaluate_def(definition, {"pay": {"fee": 5}})
    assert [(v["path"], v["message"]) for v in result["validations"]] == [("pay.fee", "cap 4")]


INNER_V = {"name": "v", "scope": "lines.sub", "expression": "$lines.amount + 1"}
OUTER_V = {"name": "v", "scope": "lines", "expression": "$lines.amount * 10"}


@pytest.mark.parametrize("variables", [[INNER_V, OUTER_V], [OUTER_V, INNER_V]],
                         ids=["inner declared first", "outer declared first"])
def test_an_inner_row_scope_hides_an_outer_variable_of_the_same_name(variables):
    sub_x = field("x", dataType="integer", calculate="@v", constraint="@v < 0",
                  constraintMessage="x sees {{ @v }}")
    definition = form(
        [rows("lines", [AMOUNT, group("sub", [sub_x]),
                        field("y", dataType="integer", calculate="@v")])],
        variables=variables,
        shapes=[{"id": "s", "target": "lines[*].sub.x", "constraint": "@v < 0",
                 "message": "shape sees {{ @v }}"}])
    result = _native.evaluate_def(definition, {"lines": [{"amount": 3}, {"amount": 5}]})
    values = result["values"]
    assert [values["lines[0].sub.x"], values["lines[1].sub.x"]] == [4, 6]
    assert [values["lines[0].y"], values["lines[1].y"]] == [30, 50]
    assert sorted((v["path"], v["message"]) for v in result["validations"]) == [
        ("lines[0].sub.x", "shape sees 4"), ("lines[0].sub.x", "x sees 4"),
        ("lines[1].sub.x", "shape sees 6"), ("lines[1].sub.x", "x sees 6")]


@pytest.mark.parametrize("behavior, expected", [("remove", {"keep": 1}),
                                                ("empty", {"keep": 1, "gone": None})])
def test_a_member_as_sent_is_pruned_however_deep_its_group(behavior, expected):
    # Groups nested 40 deep, sent as one object; the innermost holds a non-relevant field and the
    # rows of a repeat, whose non-relevant member goes from the row as sent too.
    depth = 40
    inner = [field("keep", dataType="integer"),
             field("gone", dataType="integer", relevant="false"),
             rows("r", [field("a", dataType="integer"),
                        field("b", dataType="integer", relevant="false")])]
    sent = {"keep": 1, "gone": 2, "r": [{"a": 1, "b": 2}]}
    for level in range(depth):
        inner = [group(f"k{level}", inner)]
        sent = {f"k{level}": sent}
    result = _native.evaluate_def(form(inner, nonRelevantBehavior=behavior), sent)
    member = result["values"][f"k{depth - 1}"]
    for level in reversed(range(depth - 1)):
        member = member[f"k{level}"]
    assert {k: v for k, v in member.items() if k != "r"} == expected
    assert member["r"] == [{"a": 1} if behavior == "remove" else {"a": 1, "b": None}]


def test_pruning_keeps_the_order_of_the_members_as_sent():
    definition = form([group("pay", [field("iban", dataType="string", relevant="false"),
                                     field("method", dataType="string"),
                                     field("a", dataType="string"), field("b", dataType="string")])])
    sent = {"pay": {"iban": "DE00SECRET", "method": "card", "a": "1", "b": "2"}}
    assert list(_native.evaluate_def(definition, sent)["values"]["pay"]) == ["method", "a", "b"]
