"""Every way of reading a row or a group agrees: nested group data and flat data, a row field by
its short name, by its group's key or full key path, through @current, a row object or a column,
and the members of the data as sent once an item is not relevant."""

import pytest

from quorvane import _native


def field(key, **props):
    return {"key": key, "type": "field", **props}


def group(key, children, **props):
    return {"key": key, "type": "group", "children": children, **props}


def rows(key, children, **props):
    return {"key": key, "type": "group", "repeatable": True, "children": children, **props}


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
