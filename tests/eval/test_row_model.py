"""One row model behind every phase: how many rows a group has, and what a row, a group inside a
row or an inner column reads, is the same in calculations, field validation and both kinds of
shapes, whichever form the data came in."""

import pytest

from quorvane import _native

from form_items import field as f, form as F, group as G, rows as R


def found(result, source=None):
    return [(v["path"], v["code"]) for v in result["validations"]
            if source is None or v["source"] == source]


def shape(target, constraint, **members):
    return {"id": "s", "target": target, "constraint": constraint, **members}


# --- rows that minRepeat creates are rows for `[*]` shapes too --------------------------------

@pytest.mark.parametrize("data", [{}, {"r": []}], ids=["left out", "sent empty"])
def test_created_rows_are_instances_of_a_wildcard_shape(data):
    form = F([R("r", [f("x"), f("y")], minRepeat=2)],
             shapes=[shape("r[*].x", "$r[*].y != null", message="row {{ @index }}")])
    result = _native.evaluate_def(form, data)
    assert found(result, "shape") == [("r[0].x", "SHAPE_FAILED"), ("r[1].x", "SHAPE_FAILED")]
    assert [v["message"] for v in result["validations"] if v["source"] == "shape"] == [
        "row 1", "row 2"]
    assert result["diagnostics"] == []


# --- a shape on a row that does not exist checks nothing ---------------------------------------

def test_a_shape_on_a_missing_row_reports_nothing():
    form = F([R("r", [f("x")])], shapes=[shape("r[2].x", "false"), shape("r[0].x", "false")])
    assert found(_native.evaluate_def(form, {"r": [{"x": 1}]})) == [("r[0].x", "SHAPE_FAILED")]


# --- a plain shape's activeWhen reads `$` ------------------------------------------------------

@pytest.mark.parametrize("target, data", [
    ("z", {"z": 5}),
    ("r[*].x", {"r": [{"x": 5}]}),
], ids=["plain", "wildcard"])
def test_active_when_reads_the_targets_value(target, data):
    form = F([f("z"), R("r", [f("x")])],
             shapes=[shape(target, "$ < 3", activeWhen="$ != null")])
    assert len(found(_native.evaluate_def(form, data))) == 1


# --- the current row's inner column reads calculated values everywhere -------------------------

INNER = F([R("r", [
    f("a", constraint="sum(s[*].b) == 31", constraintMessage="total {{ sum(s[*].b) }}"),
    R("s", [f("x"), f("b", calculate="$x * 10")]),
    f("tot", calculate="sum(s[*].b)")])],
    shapes=[shape("r[*].a", "sum($r[*].s[*].b) == 31",
                  message="shape total {{ sum($r[*].s[*].b) }}")])


@pytest.mark.parametrize("data", [
    {"r": [{"a": 1, "s": [{"x": 1}, {"x": 2}]}]},
    {"r[0].a": 1, "r[0].s[0].x": 1, "r[0].s[1].x": 2},
    {"r": [{"a": 1, "s": [{"x": 1}]}], "r[0].s[1].x": 2},
], ids=["lists", "flat", "mixed"])
def test_an_inner_column_reads_its_calculated_values(data):
    result = _native.evaluate_def(INNER, data)
    assert result["values"]["r[0].tot"] == 30
    assert sorted(v["message"] for v in result["validations"]) == ["shape total 30", "total 30"]
    # Tied to the row, the nested column is one list: no diagnostic about lists of lists.
    assert result["diagnostics"] == []


# --- every enclosing row's members by their bare names -----------------------------------------

@pytest.mark.parametrize("data", [
    {"r": [{"a": 4, "g": {"b": 1}}]},
    {"r[0].a": 4, "r[0].g.b": 1},
], ids=["nested", "flat"])
def test_a_shape_inside_a_plain_group_of_a_row_reads_the_rows_members(data):
    form = F([R("r", [f("a"), G("g", [f("b", constraint="a == 4 and b == 1")])])],
             shapes=[shape("r[*].g.b", "a == 3", message="a is {{ a }}, b is {{ b }}")])
    result = _native.evaluate_def(form, data)
    assert [(v["source"], v["message"]) for v in result["validations"]] == [
        ("shape", "a is 4, b is 1")]


# --- nested columns tied to the shape's row total right ----------------------------------------

@pytest.mark.parametrize("target, constraint, expected", [
    ("h[*].incomes", "sum($h[*].inc[*].amt) < 10", ["h[0].incomes"]),
    ("h[*].incomes", "count($h[*].inc[*].amt) < 2", ["h[0].incomes"]),
])
def test_a_column_of_the_shapes_own_row_is_one_list(target, constraint, expected):
    form = F([R("h", [f("incomes"), R("inc", [f("amt")])])], shapes=[shape(target, constraint)])
    data = {"h": [{"inc": [{"amt": 6}, {"amt": 5}]}, {"inc": [{"amt": 1}]}]}
    result = _native.evaluate_def(form, data)
    assert [v["path"] for v in result["validations"]] == expected
    assert result["diagnostics"] == []


# --- initial values and pre-population land in every row --------------------------------------

@pytest.mark.parametrize("data", [
    {"w": [{"b": 1}, {"b": 2}]},
    {"w[0].b": 1, "w[1].b": 2},
    {"w": [{"b": 1}], "w[1].b": 2},
], ids=["list", "flat", "mixed"])
def test_each_row_gets_its_own_initial_value(data):
    form = F([R("w", [f("a", initialValue=7, required=True), f("b"),
                      f("p", prePopulate={"instance": "src", "path": "name"})]),
              f("echo", calculate="$w.a")])
    result = _native.evaluate_def(form, data, instances={"src": {"name": "Ada"}})
    values = result["values"]
    assert (values["w[0].a"], values["w[1].a"]) == (7, 7)
    assert (values["w[0].p"], values["w[1].p"]) == ("Ada", "Ada")
    assert "w.a" not in values and "w.p" not in values
    assert values["echo"] == [7, 7]
    assert found(result) == []


def test_an_answer_sent_for_a_row_keeps_it():
    form = F([R("w", [f("a", initialValue=7)])])
    assert _native.evaluate_def(form, {"w": [{"a": 1}, {}]})["values"]["w[0].a"] == 1


# --- a row's calculated member is bound in its row only ----------------------------------------

def test_a_row_scoped_variable_outside_its_rows_reads_no_row():
    form = F([R("lines", [f("base"), f("amt", calculate="$base + 1"),
                          f("own", calculate="@dbl")]),
              f("tot", calculate="@dbl")],
             variables=[{"name": "dbl", "scope": "lines", "expression": "$amt * 2"}],
             shapes=[shape("#", "@dbl == null", message="dbl={{ @dbl }}")])
    result = _native.evaluate_def(form, {"lines": [{"base": 1}, {"base": 5}]})
    # In each row it reads that row; outside every row (calculations, "#" shapes and the
    # result's variables alike) it is evaluated outside any row.
    assert (result["values"]["lines[0].own"], result["values"]["lines[1].own"]) == (4, 12)
    assert result["values"]["tot"] is None
    assert result["variables"]["dbl"] is None
    assert found(result) == []


def test_inner_rows_sent_partly_as_a_list_and_partly_flat_are_one_set_of_rows():
    form = F([R("o", [R("l", [f("q", constraint="$ < 500")]), f("t")])],
             binds=[{"path": "o[*].t", "calculate": "sum($o[*].l[*].q)"}])
    for data in ({"o": [{"l": [{"q": 1}]}], "o[0].l[1].q": 700},
                 {"o": [{"l": [{"q": 1}, {"q": 700}]}]},
                 {"o[0].l[0].q": 1, "o[0].l[1].q": 700}):
        result = _native.evaluate_def(form, data)
        assert result["values"]["o[0].t"] == 701
        assert found(result) == [("o[0].l[1].q", "CONSTRAINT_FAILED")]


# --- a shape on one row reads that row's frames, whatever shapes come before -------------------

@pytest.mark.parametrize("plain_first", [True, False])
def test_row_variables_read_the_same_in_every_shape_order(plain_first):
    shapes = [shape("r[0].x", "@index == 1 and @v == 10", message="plain"),
              {"id": "w", "target": "r[*].x", "constraint": "false",
               "message": "{{ @v }} {{ @index }}"}]
    if not plain_first:
        shapes.reverse()
    form = F([R("r", [f("x")])], shapes=shapes,
             variables=[{"name": "v", "scope": "r", "expression": "@index * 10"}])
    result = _native.evaluate_def(form, {"r": [{"x": 1}, {"x": 2}]})
    assert sorted(v["message"] for v in result["validations"]) == ["10 1", "20 2"]


# --- a variable scoped to a plain group reads its children by short name, in rows too ----------

def test_a_variable_scoped_to_a_group_in_a_row_reads_its_children():
    sub = lambda: G("sub", [f("w"), f("c", calculate="@v"),
                            f("k", constraint="@v == 99", constraintMessage="v={{ @v }}")])
    form = F([R("L", [sub()]), G("G", [sub()])],
             variables=[{"name": "v", "scope": "L.sub", "expression": "$w"},
                        {"name": "v", "scope": "G.sub", "expression": "$w"}])
    data = {"L": [{"sub": {"w": 1, "k": 0}}, {"sub": {"w": 2, "k": 0}}], "G.sub.w": 3, "G.sub.k": 0}
    result = _native.evaluate_def(form, data)
    values = result["values"]
    assert (values["L[0].sub.c"], values["L[1].sub.c"], values["G.sub.c"]) == (1, 2, 3)
    assert sorted(v["message"] for v in result["validations"]) == ["v=1", "v=2", "v=3"]


# --- a plain group inside a row reads its calculated members, however the row was sent ---------

@pytest.mark.parametrize("data", [
    {"r": [{"g": {"h": 1}}]},
    {"r[0].g.h": 1},
    {"r[0].g": {"h": 1}},
    {"r": [{}]},
], ids=["nested", "flat", "object by path", "empty row"])
def test_a_group_inside_a_row_reads_its_members_as_calculated(data):
    form = F([R("r", [G("g", [f("h", calculate="5"), f("y", calculate="$g.h")]),
                      f("z", calculate="g.h + 1")])])
    values = _native.evaluate_def(form, data)["values"]
    assert (values["r[0].g.h"], values["r[0].g.y"], values["r[0].z"]) == (5, 5, 6)


# --- defaults: an answer kept, and settled values read --------------------------------------------

@pytest.mark.parametrize("relevant", ["($c ?? 0) > 1", "(c ?? 0) > 1", "($r.c ?? 0) > 1",
                                      "(@current.c ?? 0) > 1"])
@pytest.mark.parametrize("data", [{"r": [{"b": 3, "x": 1}]}, {"r[0].b": 3, "r[0].x": 1}],
                         ids=["list", "flat"])
def test_an_excluded_row_answer_comes_back_before_its_default(relevant, data):
    # `x` is declared before the sibling its relevance reads, so the first walk finds it not
    # relevant and sets its answer aside; once `c` is calculated it is relevant again and its
    # own answer, not the default, is what it holds (as at the top level).
    form = F([R("r", [f("b"), f("x", relevant=relevant, excludedValue="null", default=5),
                      f("c", calculate="$b + 1")])])
    result = _native.evaluate_def(form, data, context={"previousNonRelevant": ["r[0].x"]})
    assert result["values"]["r[0].x"] == 1


@pytest.mark.parametrize("spelt", ["a", "$a", "$r.a", "@current.a"])
def test_a_default_reads_calculated_values_as_settled(spelt):
    context = {"previousNonRelevant": ["d", "r[0].d", "r[1].d"]}
    forms = [F([f("d", default="=$c + 1"), f("c", calculate="1 + 1")]),
             F([f("c", calculate="1 + 1"), f("d", default="=$c + 1")])]
    assert [_native.evaluate_def(form, {}, context=context)["values"]["d"] for form in forms] == [3, 3]
    over_variable = F([f("c", calculate="1 + 1"), f("d", default="=@v + 1")],
                      variables=[{"name": "v", "expression": "$c * 10"}])
    assert _native.evaluate_def(over_variable, {}, context=context)["values"]["d"] == 21
    rows = F([R("r", [f("x"), f("d", default=f"={spelt} + 1"), f("a", calculate="$x * 2")])])
    values = _native.evaluate_def(rows, {"r": [{"x": 3}, {"x": 4}]}, context=context)["values"]
    assert (values["r[0].d"], values["r[1].d"]) == (7, 9)


def test_rows_past_the_cap_are_no_rows_for_expressions_either():
    form = F([R("g", [f("x")]), f("n", calculate="count($g)"), f("s", calculate="sum($g.x)")])
    result = _native.evaluate_def(form, {"g": [{"x": 1}] * 12000})
    assert (result["values"]["n"], result["values"]["s"]) == (10000, 10000)


# --- a repeatable group without children has rows too ------------------------------------------

@pytest.mark.parametrize("data, min_repeat, rows", [
    ({"r": [{}, {}]}, None, 2),
    ({"r[0].note": "a", "r[1].note": "b"}, None, 2),
    ({"r": [{}], "r[1].note": "b"}, None, 2),
    ({}, 3, 3),
    ({"r": [{}, {}]}, 3, 3),
], ids=["list", "flat", "mixed", "minRepeat, no data", "minRepeat over two sent"])
def test_a_childless_group_has_its_rows(data, min_repeat, rows):
    extra = {} if min_repeat is None else {"minRepeat": min_repeat}
    form = F([R("r", [], **extra), f("n", calculate="count($r)")],
             shapes=[shape("r[*]", "false", message="{{ @index }}/{{ @count }}")])
    result = _native.evaluate_def(form, data)
    assert result["values"]["n"] == rows
    assert [v["message"] for v in result["validations"] if v["source"] == "shape"] == [
        f"{i}/{rows}" for i in range(1, rows + 1)]
    assert result["diagnostics"] == []


def test_rows_of_childless_groups_count_to_the_expansion_limit():
    # 26 groups of 10,000 rows each ask for 260,000 rows; each row counts as an item node, so
    # the limit of 250,000 cuts the last group in document order, and only that one.
    letters = "abcdefghijklmnopqrstuvwxyz"
    form = F([R(g, [], minRepeat=10_000) for g in letters]
             + [f("n" + g, calculate=f"count(${g})") for g in "azy"])
    result = _native.evaluate_def(form, {})
    assert (result["values"]["na"], result["values"]["ny"]) == (10_000, 10_000)
    assert result["values"]["nz"] in (None, 0)
    assert [d["path"] for d in result["diagnostics"]] == ["z"]
    assert "only 0 are expanded" in result["diagnostics"][0]["message"]


# --- one limit on rows: a group has its rows or says it was cut --------------------------------

LETTERS = "zyxwvutsrqponmlkjihgfedcba"  # document order: z first


def _last_row_data(kind):
    # Each group sends one value, in its row 10,000: every group asks for 10,000 rows.
    if kind == "list":
        return {g: [{}] * 9_999 + [{"x": 1}] for g in LETTERS}
    if kind == "flat":
        return {f"{g}[9999].x": 1 for g in LETTERS}
    return {**{g: [{"x": 1}] for g in LETTERS}, **{f"{g}[9999].x": 1 for g in LETTERS}}


@pytest.mark.parametrize("kind", ["list", "flat", "mixed"])
def test_one_limit_cuts_groups_in_document_order(kind):
    # 26 groups of 10,000 one-item rows pass the limit of 250,000 item nodes by 10,000: the
    # last group in document order ("a") keeps no row, every other one keeps all of its rows,
    # and counts, @count and the instances of a `[*]` shape agree on it.
    form = F([R(g, [f("x")]) for g in LETTERS]
             + [f("n" + g, calculate=f"count(${g})") for g in LETTERS],
             shapes=[{"id": "s" + g, "target": f"{g}[*].x", "constraint": "false",
                      "message": "{{ @count }}"} for g in "zba"])
    result = _native.evaluate_def(form, _last_row_data(kind))
    values = result["values"]
    assert [values["n" + g] for g in LETTERS[:-1]] == [10_000] * 25
    assert values["na"] in (None, 0)
    assert [d["path"] for d in result["diagnostics"]] == ["a"]
    assert result["diagnostics"][0]["message"] == (
        "repeat group a: 10000 instances exceed the limit of 250000 item nodes; "
        "only 0 are expanded")
    by_group = {}
    for v in result["validations"]:
        if v["source"] == "shape":
            by_group.setdefault(v["path"][0], set()).add(v["message"])
    counts = {g: sum(1 for v in result["validations"]
                     if v["source"] == "shape" and v["path"][0] == g) for g in "zba"}
    assert counts == {"z": 10_000, "b": 10_000, "a": 0}
    assert by_group == {"z": {"10000"}, "b": {"10000"}}
