"""`required` and `constraint` on a group: a repeatable group is answered by the rows the data
(or a pre-populated instance) gave it, a plain group by its object or a value under it; a
group's constraint reads its rows or the object its members make, and runs whenever the group
counts as answered."""

import pytest

from quorvane import _native

from form_items import field, form, group, rows


def codes(result, path):
    return [v["code"] for v in result["validations"] if v["path"] == path]


LINES = rows("lines", [field("qty", dataType="integer"), field("note", dataType="string")],
             required=True)


# --- required on a repeatable group ------------------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    ({"lines": [{"qty": 1}, {"qty": 2}]}, []),
    ({"lines": [{}]}, []),
    ({"lines[0].qty": 1}, []),
    ({"lines[1].note": "b"}, []),
    ({"lines": [{"qty": 1}], "lines[1].qty": 2}, []),
    ({"lines": []}, ["REQUIRED"]),
    ({}, ["REQUIRED"]),
    ({"other": 1}, ["REQUIRED"]),
], ids=["list", "empty-row", "flat", "flat-gap", "mixed", "sent-empty", "left-out", "unrelated"])
def test_required_rows_count_the_rows_sent(data, expected):
    result = _native.evaluate_def(form([LINES, field("other")]), data)
    assert codes(result, "lines") == expected


@pytest.mark.parametrize("member", [
    {},
    {"initialValue": 3},
    {"default": 3},
    {"calculate": "5"},
], ids=["created", "initial-value", "default", "calculated"])
@pytest.mark.parametrize("data", [{}, {"lines": []}], ids=["left-out", "sent-empty"])
def test_rows_that_min_repeat_created_do_not_answer_required(member, data):
    lines = rows("lines", [field("qty", dataType="integer", **member)], required=True,
                 minRepeat=2)
    result = _native.evaluate_def(form([lines]), data)
    assert codes(result, "lines") == ["REQUIRED", "MIN_REPEAT"]


def test_rows_from_a_pre_populated_instance_answer_required():
    lines = rows("lines", [field("qty", dataType="integer")], required=True,
                 prePopulate={"instance": "prior", "path": "lines"})
    found = _native.evaluate_def(form([lines]), {}, instances={"prior": {"lines": [{"qty": 4}]}})
    assert codes(found, "lines") == []
    empty = _native.evaluate_def(form([lines]), {}, instances={"prior": {"lines": []}})
    assert codes(empty, "lines") == ["REQUIRED"]


def test_a_required_bind_on_rows_holds_per_row():
    team = rows("team", [field("age", dataType="integer"),
                         rows("guardians", [field("name", dataType="string")])])
    binds = [{"path": "team[*].guardians", "required": "$team.age < 18"}]
    data = {"team": [{"age": 12, "guardians": [{"name": "Ann"}]},
                     {"age": 15},
                     {"age": 30},
                     {"age": 9, "guardians": []}]}
    flat = {"team[0].age": 12, "team[0].guardians[0].name": "Ann", "team[1].age": 15,
            "team[2].age": 30, "team[3].age": 9, "team[3].guardians": []}
    for sent in (data, flat):
        result = _native.evaluate_def(form([team], binds=binds), sent)
        assert [(v["path"], v["code"]) for v in result["validations"]] == [
            ("team[1].guardians", "REQUIRED"), ("team[3].guardians", "REQUIRED")]


# --- required on a plain group (unchanged) -----------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    ({"contact": {}}, []),
    ({"contact.phone": "1"}, []),
    ({"contact": {"phone": None}}, []),
    ({"contact.phone": None}, ["REQUIRED"]),
    ({}, ["REQUIRED"]),
], ids=["object", "flat", "object-of-nulls", "flat-null", "left-out"])
def test_required_plain_group(data, expected):
    contact = group("contact", [field("phone", dataType="string")], required=True)
    assert codes(_native.evaluate_def(form([contact]), data), "contact") == expected


# --- a group's constraint ------------------------------------------------------------------------

# Each case: the data and what the group's constraint gives (None: the group is not answered,
# so its constraint is not run, while a shape on it still runs and fails).
CONTACT_DATA = [
    ({"contact": {"phone": None, "email": None}}, ["CONSTRAINT_FAILED"]),
    ({"contact.phone": None, "contact.email": None}, None),
    ({"contact": {"phone": "555"}}, []),
    ({"contact.email": "a@b"}, []),
    ({"contact": {"email": None}, "contact.phone": "555"}, []),
    ({}, None),
]


@pytest.mark.parametrize("constraint", [
    "present($.phone) or present($.email)",
    "present($contact.phone) or present($contact.email)",
], ids=["self", "key-paths"])
@pytest.mark.parametrize("data, expected", CONTACT_DATA,
                         ids=["nested-nulls", "flat-nulls", "nested", "flat", "mixed", "left-out"])
def test_a_plain_groups_constraint_runs_when_it_is_answered(constraint, data, expected):
    contact = group("contact", [field("phone", dataType="string"),
                                field("email", dataType="string")], constraint=constraint)
    result = _native.evaluate_def(form([contact]), data)
    assert codes(result, "contact") == (expected or [])
    # The same check as a shape on the group reads the same `$`.
    shaped = form([group("contact", [field("phone", dataType="string"),
                                     field("email", dataType="string")])],
                  shapes=[{"id": "s", "target": "contact", "constraint": constraint,
                           "message": "m"}])
    assert bool(codes(_native.evaluate_def(shaped, data), "contact")) == (expected != [])


@pytest.mark.parametrize("data, expected", [
    ({"lines": [{"qty": 1}]}, ["CONSTRAINT_FAILED"]),
    ({"lines[0].qty": 1}, ["CONSTRAINT_FAILED"]),
    ({"lines": [{"qty": 1}, {"qty": 2}]}, []),
    ({"lines": [{"qty": 1}], "lines[1].qty": 2}, []),
    ({"lines": []}, []),
    ({}, []),
], ids=["one-row", "one-flat", "two-rows", "mixed", "sent-empty", "left-out"])
def test_a_repeatable_groups_constraint_reads_its_rows(data, expected):
    lines = rows("lines", [field("qty", dataType="integer")], constraint="count($) >= 2")
    assert codes(_native.evaluate_def(form([lines]), data), "lines") == expected


def test_a_repeatable_groups_constraint_reads_its_rows_members():
    lines = rows("lines", [field("qty", dataType="integer")],
                 constraint="sum($[*].qty) <= 5", constraintMessage="{{sum($lines.qty)}} > 5")
    result = _native.evaluate_def(form([lines]), {"lines": [{"qty": 4}, {"qty": 3}]})
    assert [(v["code"], v["message"]) for v in result["validations"]] == [
        ("CONSTRAINT_FAILED", "7 > 5")]


def test_a_plain_groups_constraint_reads_its_inner_rows():
    order = group("order", [field("name", dataType="string"),
                            rows("lines", [field("qty", dataType="integer")])],
                  constraint="count($.lines) >= 2")
    for data, expected in [({"order": {"name": "A", "lines": [{"qty": 1}]}}, ["CONSTRAINT_FAILED"]),
                           ({"order.name": "A", "order.lines[1].qty": 1}, []),
                           ({"order": {"lines": [{}, {}]}}, [])]:
        assert codes(_native.evaluate_def(form([order]), data), "order") == expected, data


# --- a shape's `$` on a plain group holds its inner rows, whatever the target's spelling --------

def order_group():
    return group("g", [field("name", dataType="string"),
                       rows("lines", [field("q", dataType="integer")])])


@pytest.mark.parametrize("target, data", [
    ("g", {"g": {"name": "A", "lines": [{"q": 1}]}}),
    ("g", {"g.name": "A", "g.lines[0].q": 1}),
    ("g", {"g": {"name": "A"}, "g.lines[0].q": 1}),
    ("r[0].g", {"r": [{"g": {"name": "A", "lines": [{"q": 1}]}}]}),
    ("r[0].g", {"r[0].g.name": "A", "r[0].g.lines[0].q": 1}),
    ("r[*].g", {"r": [{"g": {"name": "A", "lines": [{"q": 1}]}}]}),
    ("r[*].g", {"r[0].g.name": "A", "r[0].g.lines": [{"q": 1}]}),
], ids=["top-nested", "top-flat", "top-mixed", "row-nested", "row-flat", "wildcard-nested",
        "wildcard-mixed"])
def test_a_shapes_self_on_a_plain_group_holds_its_inner_rows(target, data):
    items = [order_group()] if target == "g" else [rows("r", [order_group()])]
    shaped = form(items, shapes=[{"id": "s", "target": target, "constraint": "false",
                                  "message": "{{string($)}}"}])
    result = _native.evaluate_def(shaped, data)
    assert [v["message"] for v in result["validations"]] == ["{name: A, lines: [{q: 1}]}"]


def test_a_calculation_reading_a_plain_group_outside_rows_reads_null():
    calculated = form([order_group(), field("c", calculate="$g")])
    assert _native.evaluate_def(calculated, {"g": {"name": "A"}})["values"]["c"] is None
