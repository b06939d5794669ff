"""An initial value resolves each reference by the rules a calculation in its place uses, over
what the seeding has stored so far: the same text as an initial value and as a calculation
reads the same, at the top and in a row, however the rows were sent."""

import pytest

from quorvane import _native

from form_items import field, form, group, rows

SENT = [
    {"h": [{"w": 1, "inc": [{"amt": 3}, {"amt": 4}]}, {"w": 2}]},
    {"h[0].w": 1, "h[0].inc[0].amt": 3, "h[0].inc[1].amt": 4, "h[1].w": 2},
    {"h": [{"w": 1}, {"w": 2}], "h[0].inc": [{"amt": 3}, {"amt": 4}]},
]

TOP_TEXTS = ["sum($h[1].inc[*].amt)", "$h[1].inc[*].amt", "count($h[*].inc)", "$h[*].w",
             "count($h)", "$h[2].w", "$h[1].inc[2].amt"]
ROW_TEXTS = ["sum($h.inc[*].amt)", "$h.inc[*].amt", "sum(inc[*].amt)", "count($h.inc)",
             "$h.w", "$h[*].w", "@current.w", "count($h)"]


@pytest.mark.parametrize("data", SENT, ids=["nested", "flat", "mixed"])
def test_an_initial_value_reads_as_a_calculation_in_its_place(data):
    row_items = [field("w", dataType="integer"), rows("inc", [field("amt", dataType="integer")])]
    for i, text in enumerate(ROW_TEXTS):
        row_items += [field(f"ri{i}", initialValue="=" + text), field(f"rc{i}", calculate=text)]
    top = []
    for i, text in enumerate(TOP_TEXTS):
        top += [field(f"ti{i}", initialValue="=" + text), field(f"tc{i}", calculate=text)]
    values = _native.evaluate_def(form([rows("h", row_items)] + top), data)["values"]
    assert values["ti0"] == 7 and values["h[0].ri0"] == 7
    for i, text in enumerate(TOP_TEXTS):
        assert values[f"ti{i}"] == values[f"tc{i}"], text
    for row in ("h[0]", "h[1]"):
        for i, text in enumerate(ROW_TEXTS):
            assert values[f"{row}.ri{i}"] == values[f"{row}.rc{i}"], (row, text)


@pytest.mark.parametrize("sent", [5, {"qty": 3}, "x"], ids=["number", "object", "text"])
def test_a_value_sent_at_a_repeatable_groups_path_reads_as_a_calculation_reads_it(sent):
    lines = rows("lines", [field("qty", dataType="integer")])
    definition = form([lines, field("iv", initialValue="=$lines"), field("cv", calculate="$lines"),
                       field("ic", initialValue="=count($lines)"),
                       field("cc", calculate="count($lines)")])
    values = _native.evaluate_def(definition, {"lines": sent})["values"]
    assert values["iv"] == values["cv"]
    assert values["ic"] == values["cc"]


# A repeatable group inside a plain group outside rows (`contact.lines`), read whole, by one row
# and by its column, and a row of a top-level group read by its index from another row's
# initial value once that row's own initial value was seeded.
PLAIN_TEXTS = ["count($contact.lines)", "$contact.lines[2].qty", "sum($contact.lines[*].qty)",
               "$contact.lines", "$contact.lines[5].qty"]


@pytest.mark.parametrize("data", [
    {"contact": {"lines": [{"qty": 1}, {"qty": 2}]}},
    {"contact.lines[0].qty": 1, "contact.lines[1].qty": 2},
    {"contact": {"lines[1].qty": 2}, "contact.lines[0]": {"qty": 1}},
], ids=["nested", "flat", "mixed"])
def test_an_initial_value_reads_a_group_inside_a_plain_group_as_a_calculation(data):
    top = []
    for i, text in enumerate(PLAIN_TEXTS):
        top += [field(f"ti{i}", initialValue="=" + text), field(f"tc{i}", calculate=text)]
    contact = group("contact", [rows("lines", [field("qty", dataType="integer")])])
    values = _native.evaluate_def(form([contact] + top), data)["values"]
    assert values["ti0"] == 2 and values["ti2"] == 3
    for i, text in enumerate(PLAIN_TEXTS):
        assert values[f"ti{i}"] == values[f"tc{i}"], text


def test_a_rows_initial_value_reads_the_row_seeded_before_it():
    lines = rows("lines", [field("a", dataType="integer", initialValue="=@index * 10"),
                           field("b", dataType="integer", initialValue="=$lines.a + 1"),
                           field("p", dataType="integer", initialValue="=$lines[1].b")])
    values = _native.evaluate_def(form([lines]), {"lines": [{}, {}, {}]})["values"]
    assert [values[f"lines[{i}].b"] for i in range(3)] == [11, 21, 31]
    assert [values[f"lines[{i}].p"] for i in range(3)] == [11, 11, 11]
