"""Results an author ships, written as the reference allows: rounding of calculated money,
exclusion of calculated fields, odd rows, row counts from lists and flat keys, repeat caps,
nested wildcard shapes, messages of wildcard binds, scoped variables, required groups and totals
over nested columns."""

import pytest

from quorvane import _native

from form_items import field, group, rows


def evaluate(items, data, trigger=None, **definition):
    return _native.evaluate_def({"$quorvane": "1.0", "items": items, **definition}, data, trigger)


def found(result):
    return [(v["path"], v["code"], v["message"]) for v in result["validations"]]


# --- precision and exclusion of calculated values -------------------------------------------------

MONEY = {"amount": 3.19, "currency": "EUR"}


@pytest.mark.parametrize("price, calculate, expected", [
    # 3.19 * 55 * 0.95 = 166.6775: half to even at two places, as a plain number rounds.
    (MONEY, "$p * 55 * 0.95", {"amount": 166.68, "currency": "EUR"}),
    (3.19, "$p * 55 * 0.95", {"amount": 166.68, "currency": "EUR"}),
    (MONEY, "$p * 0.5", {"amount": 1.6, "currency": "EUR"}),  # 1.595 to even: 1.60
    (MONEY, "$p * 0.125", {"amount": 0.4, "currency": "EUR"}),  # 0.39875
])
def test_precision_rounds_a_calculated_money_amount_as_a_number(price, calculate, expected):
    items = [field("p", dataType="money" if isinstance(price, dict) else "decimal"),
             field("a", dataType="money", precision=2, calculate=calculate, currency="EUR")]
    assert evaluate(items, {"p": price})["values"]["a"] == expected


FEE = dict(dataType="decimal", calculate="25", relevant="$rush == true", excludedValue="null")


@pytest.mark.parametrize("rush, total", [(False, 100), (True, 125)])
def test_an_excluded_calculated_field_reads_null_while_not_relevant(rush, total):
    items = [field("rush", dataType="boolean"), field("fee", **FEE),
             field("total", dataType="decimal", calculate="100 + ($fee ?? 0)")]
    assert evaluate(items, {"rush": rush})["values"]["total"] == total


def test_an_excluded_calculated_row_field_is_left_out_of_totals():
    items = [rows("lines", [field("rush", dataType="boolean"),
                            field("fee", **{**FEE, "relevant": "rush == true"})]),
             field("total", dataType="decimal", calculate="100 + sum($lines[*].fee)")]
    result = evaluate(items, {"lines": [{"rush": False}, {"rush": True}, {"rush": False}]},
                      nonRelevantBehavior="keep")
    assert result["values"]["total"] == 125
    # Kept, the calculated value is shown again where pruning leaves it.
    assert result["values"]["lines[0].fee"] == 25


# --- rows that are no object, and one row count for lists and flat keys ---------------------------

LINES = [rows("lines", [field("qty", dataType="integer", constraint="$ < 5")]),
         field("units", dataType="integer", calculate="sum($lines[*].qty)")]


@pytest.mark.parametrize("odd, word", [
    (None, "null"), ("x", "a text"), (3, "a number"), ([1], "a list"), (True, "a boolean")])
def test_a_row_that_is_no_object_reads_as_an_empty_row(odd, word):
    sent = [{"qty": 1}, {"qty": 7}, odd]
    result = evaluate(LINES, {"lines": sent})
    assert result["values"]["units"] == 8
    assert result["values"]["lines"] == sent
    assert found(result) == [("lines[1].qty", "CONSTRAINT_FAILED", "Constraint failed: $ < 5")]
    assert [(d["path"], d["message"]) for d in result["diagnostics"]] == [
        ("lines[2]",
         f"repeat group lines: row lines[2] is {word}, not an object; it is read as an empty row")]


@pytest.mark.parametrize("data", [
    {"lines": [{"qty": 1}], "lines[1].qty": 7},
    {"lines[0].qty": 1, "lines[1].qty": 7},
    {"lines": [{"qty": 1}, {"qty": 7}]},
])
def test_rows_named_by_a_list_or_by_flat_keys_are_expanded_and_read_alike(data):
    items = [rows("lines", [field("qty", dataType="integer", constraint="$ < 5"),
                            field("twice", dataType="integer", calculate="qty * 2"),
                            field("note", dataType="string", required=True)]),
             field("units", dataType="integer", calculate="sum($lines[*].qty)")]
    result = evaluate(items, data)
    assert result["values"]["units"] == 8
    assert result["values"]["lines[1].twice"] == 14
    assert found(result) == [
        ("lines[0].note", "REQUIRED", "Required"),
        ("lines[1].qty", "CONSTRAINT_FAILED", "Constraint failed: $ < 5"),
        ("lines[1].note", "REQUIRED", "Required")]


def test_a_row_member_sent_in_the_list_and_by_its_flat_key_reads_the_list():
    result = evaluate(LINES, {"lines": [{"qty": 1}], "lines[0].qty": 3})
    assert result["values"]["units"] == 1


# --- repeat caps -----------------------------------------------------------------------------------

CAPPED = [rows("g", [field("x", required=True)])]


@pytest.mark.parametrize("data, instances, missing, message", [
    # A key past the cap counts no instance: the diagnostic names it.
    ({"g[50000].x": 1}, 0, 0,
     "g[50000].x names an instance past the limit of 10000; only 0 are expanded"),
    ({"g[10000].x": 1, "g[1].x": 2}, 2, 1,
     "g[10000].x names an instance past the limit of 10000; only 2 are expanded"),
    ({"g": [{"x": 1}, {"x": 2}, {"x": 3}], "g[20000].x": 9}, 3, 0,
     "g[20000].x names an instance past the limit of 10000; only 3 are expanded"),
    ({"g": [{"x": 1}] * 12000}, 10000, 0,
     "12000 instances exceed the limit of 10000; only 10000 are expanded"),
])
def test_the_repeat_cap_holds_for_keys_and_lists(data, instances, missing, message):
    result = evaluate(CAPPED, data)
    assert sum(1 for path in result["required"] if path.startswith("g[")) == instances
    assert sum(1 for v in result["validations"] if v["code"] == "REQUIRED") == missing
    assert [d["message"] for d in result["diagnostics"]] == [f"repeat group g: {message}"]


@pytest.mark.parametrize("data", [{"o": [{"i": []}]}, {"o": [{}]}, {"o[0].x": 1}])
def test_rows_created_by_min_repeat_inside_a_row_are_read_as_rows(data):
    items = [rows("o", [field("x"), rows("i", [field("z"), field("k", calculate="@count")],
                                          minRepeat=2)]),
             field("n", dataType="integer", calculate="length($o[1].i)")]
    result = evaluate(items, data)
    assert result["values"]["n"] == 2
    assert result["values"]["o[0].i[1].k"] == 2


# --- nested wildcard shapes and wildcard bind messages ---------------------------------------------

ORDERS = [rows("order", [field("ref", dataType="string"),
                         rows("lines", [field("qty", dataType="integer")])])]


@pytest.mark.parametrize("shape, expected", [
    ({"target": "order[*].lines[*].qty", "constraint": "$order[*].lines[*].qty < 5",
      "message": "qty {{ $order[*].lines[*].qty }} of {{ $order[*].ref }}"},
     [("order[0].lines[1].qty", "qty 9 of A")]),
    ({"target": "order[*].lines[*].qty", "constraint": "qty < 5",
      "activeWhen": "$order[*].ref == 'A'", "message": "{{ qty }}"},
     [("order[0].lines[1].qty", "9")]),
    # The row's own nested column on a shape targeting a member of the outer row.
    ({"target": "order[*].ref", "constraint": "sum($order[*].lines[*].qty) < 10",
      "message": "{{ $ }}: {{ sum($order[*].lines[*].qty) }}"},
     [("order[0].ref", "A: 11")]),
])
def test_wildcard_shapes_read_every_level_of_their_instance(shape, expected):
    data = {"order": [{"ref": "A", "lines": [{"qty": 2}, {"qty": 9}]},
                      {"ref": "B", "lines": [{"qty": 1}]}]}
    result = evaluate(ORDERS, data, shapes=[{"id": "s", **shape}])
    assert [(v["path"], v["message"]) for v in result["validations"]] == expected


@pytest.mark.parametrize("bind, message", [
    ({"constraintMessage": "[{{ $lines[*].sku }}] {{ sku }} $lines[*].sku"},
     "[B] B $lines[*].sku"),
    ({}, "Constraint failed: $lines[*].qty <= 5"),
])
def test_a_wildcard_bind_message_reads_its_row_and_shows_the_constraint_as_written(bind, message):
    items = [rows("lines", [field("sku", dataType="string"), field("qty", dataType="integer")])]
    binds = [{"path": "lines[*].qty", "constraint": "$lines[*].qty <= 5", **bind}]
    result = evaluate(items, {"lines": [{"sku": "A", "qty": 1}, {"sku": "B", "qty": 9}]},
                      binds=binds)
    assert [(v["path"], v["message"], v["constraint"]) for v in result["validations"]] == [
        ("lines[1].qty", message, "$lines[*].qty <= 5")]


# --- variables scoped to an item -------------------------------------------------------------------

@pytest.mark.parametrize("scope_item", [
    rows("lines", [field("r")]), group("lines", [field("r")])])
def test_a_variable_scoped_to_an_item_is_not_read_outside_its_scope(scope_item):
    items = [scope_item, field("top", constraint="@hid == 'outer'",
                               constraintMessage="saw {{ @hid }}")]
    variables = [{"name": "hid", "expression": "'outer'"},
                 {"name": "hid", "expression": "'inner'", "scope": "lines"}]
    result = evaluate(items, {"top": 1}, variables=variables,
                      shapes=[{"id": "s", "target": "#", "constraint": "@hid == 'inner'",
                               "message": "{{ @hid }}"}])
    assert found(result) == [("#", "SHAPE_FAILED", "outer")]
    assert result["variables"] == {"hid": "outer"}


# --- required groups -------------------------------------------------------------------------------

@pytest.mark.parametrize("data, required", [
    ({"g": {"c": 1}}, False),
    ({"g": {}}, False),
    ({"g.c": 1}, False),
    ({"g": {"h": {}}}, False),
    ({"g.h.d": "x"}, False),
    ({}, True),
    ({"g.c": None, "g.h.d": " "}, True),
])
def test_a_required_group_counts_as_answered_by_its_object_or_any_value_under_it(data, required):
    items = [group("g", [field("c"), group("h", [field("d")])], required=True)]
    assert (("g", "REQUIRED", "Required") in found(evaluate(items, data))) == required


def test_a_shape_on_a_group_reads_the_object_its_members_make():
    items = [group("g", [field("c", dataType="integer"), group("h", [field("d")])])]
    shape = {"id": "s", "target": "g", "constraint": "false", "message": "{{ $.c }} {{ $.h.d }}"}
    for data in ({"g": {"c": 2, "h": {"d": "x"}}}, {"g.c": 2, "g.h.d": "x"}):
        assert found(evaluate(items, data, shapes=[shape])) == [("g", "SHAPE_FAILED", "2 x")]


# --- totals over a nested column --------------------------------------------------------------------

HOUSEHOLDS = {"h": [{"inc": [{"amt": 100}, {"amt": 50}]}, {"inc": [{"amt": 7}]}]}


def test_a_total_over_a_nested_column_is_reported_and_the_row_subtotals_give_it():
    items = [rows("h", [rows("inc", [field("amt", dataType="decimal")]),
                        field("sub", dataType="decimal")]),
             field("direct", dataType="decimal", calculate="sum($h[*].inc[*].amt)"),
             field("total", dataType="decimal", calculate="sum($h[*].sub)")]
    result = evaluate(items, HOUSEHOLDS,
                      binds=[{"path": "h[*].sub", "calculate": "sum($h[*].inc[*].amt)"}])
    assert result["values"]["total"] == 157
    assert [(d["path"], d["expression"]) for d in result["diagnostics"]] == [
        ("direct", "sum($h[*].inc[*].amt)")]
    assert "sum($h[*].inc[*].amt)" in result["diagnostics"][0]["message"]
