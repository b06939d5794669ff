"""Every member takes effect as an author writes it, or the result says why not: binds by key
path and by bare key merge, whole numbers written `2.0` count, a shape that does not parse says
so, null message segments read as nothing, money-shaped objects that are no money stay as they
are, and a call that runs out of budget says where."""

import pytest

from quorvane import _native

from form_items import field as f, form as F, group as G, rows as R


def found(result):
    return [(v["path"], v["code"], v["message"]) for v in result["validations"]]


# --- a bind by bare key and one by key path name one item -----------------------------------------

@pytest.mark.parametrize("bare_first", [True, False])
def test_binds_by_bare_key_and_by_key_path_merge(bare_first):
    binds = [{"path": "z", "readonly": True, "calculate": "2 * 3", "precision": 1},
             {"path": "g.z", "required": True, "constraint": "$ < 5",
              "nonRelevantBehavior": "keep"}]
    if not bare_first:
        binds.reverse()
    result = _native.evaluate_def(F([G("g", [f("z", dataType="decimal")])], binds=binds), {})
    assert (result["readonly"]["g.z"], result["required"]["g.z"]) == (True, True)
    assert result["values"]["g.z"] == 6
    assert [(path, code) for path, code, _ in found(result)] == [("g.z", "CONSTRAINT_FAILED")]


@pytest.mark.parametrize("binds, expected", [
    # The later bind wins for a member both write, however each names the item.
    ([{"path": "z", "calculate": "1"}, {"path": "g.z", "calculate": "2"}], 2),
    ([{"path": "g.z", "calculate": "2"}, {"path": "z", "calculate": "1"}], 1),
])
def test_of_two_binds_for_one_item_the_later_wins(binds, expected):
    result = _native.evaluate_def(F([G("g", [f("z")])], binds=binds), {})
    assert result["values"]["g.z"] == expected


def test_a_bare_key_bind_after_a_row_bind_is_not_tied_to_the_row():
    # The later bind's calculation is the item's, and only a bind whose path has `[*]` ties
    # `$r[*].a` to the row: the bare-key one reads the whole column.
    form = F([R("r", [f("a"), f("z")])],
             binds=[{"path": "r[*].z", "calculate": "$r[*].a"},
                    {"path": "z", "calculate": "count($r[*].a)"}])
    values = _native.evaluate_def(form, {"r": [{"a": 5}, {"a": 7}]})["values"]
    assert (values["r[0].z"], values["r[1].z"]) == (2, 2)


# --- whole numbers written with a fraction ------------------------------------------------------

@pytest.mark.parametrize("written", [2, 2.0])
def test_counts_and_places_written_with_a_fraction_count(written):
    form = F([f("x", dataType="decimal", calculate="10.125", precision=written),
              R("r", [f("a")], minRepeat=written + 1, maxRepeat=written)])
    result = _native.evaluate_def(form, {"r": [{"a": 1}, {"a": 2}, {"a": 3}]})
    assert result["values"]["x"] == 10.12
    assert [code for _, code, _ in found(result)] == ["MAX_REPEAT"]
    # Two rows sent, three required.
    short = _native.evaluate_def(form, {"r": [{"a": 1}, {"a": 2}]})
    assert [code for _, code, _ in found(short)] == ["MIN_REPEAT"]
    item = {"key": "x", "type": "field", "dataType": "decimal"}
    assert _native.coerce_field_value(item, F([item]), 10.126, {"precision": written}) == 10.13


@pytest.mark.parametrize("written", [1.5, -1, "2", True])
def test_other_counts_and_places_are_not_read(written):
    form = F([f("x", dataType="decimal", calculate="10.125", precision=written),
              R("r", [f("a")], maxRepeat=written)])
    result = _native.evaluate_def(form, {"r": [{"a": 1}, {"a": 2}, {"a": 3}]})
    assert result["values"]["x"] == 10.125
    assert found(result) == []


# --- a shape whose text does not parse ------------------------------------------------------------

PARSE_ERROR = "Constraint expression error: parse error: unexpected token Eof"


@pytest.mark.parametrize("members", [
    {"constraint": "$ >"},
    {"activeWhen": "$ > 0 and", "constraint": "false"},
    {"and": ["$ > 0", "1 +"]},
    {"or": ["t2"]},
    {"not": "$ >"},
], ids=["constraint", "activeWhen", "and", "a named shape", "not"])
def test_a_shape_that_does_not_parse_reports_the_error(members):
    shapes = [{"id": "t", "target": "x", "message": "author's text", "severity": "warning",
               **members},
              {"id": "t2", "target": "#", "constraint": "(", "timing": "demand",
               "message": "named"}]
    result = _native.evaluate_def(F([f("x")], shapes=shapes), {"x": 1})
    [finding] = result["validations"]
    assert (finding["path"], finding["code"], finding["severity"], finding["shapeId"]) == (
        "x", "CONSTRAINT_PARSE_ERROR", "warning", "t")
    assert finding["message"].startswith("Constraint expression error: parse error")
    assert "author's text" not in finding["message"]


def test_a_wildcard_shape_that_does_not_parse_reports_each_row():
    shape = {"id": "s", "target": "r[*].a", "constraint": "$ >", "message": "author's text"}
    result = _native.evaluate_def(F([R("r", [f("a")])], shapes=[shape]),
                                  {"r": [{"a": 1}, {"a": 2}]})
    assert found(result) == [("r[0].a", "CONSTRAINT_PARSE_ERROR", PARSE_ERROR),
                             ("r[1].a", "CONSTRAINT_PARSE_ERROR", PARSE_ERROR)]
    assert result["validations"][0]["constraint"] == "$ >"


def test_a_field_constraint_that_does_not_parse_reads_alike():
    result = _native.evaluate_def(F([f("x", constraint="$ >")]), {"x": 1})
    assert found(result) == [("x", "CONSTRAINT_PARSE_ERROR", PARSE_ERROR)]


# --- null in a message segment --------------------------------------------------------------------

@pytest.mark.parametrize("message, expected", [
    ("[{{ b }}] [{{ $b }}] [{{ null + 1 }}] [{{ null }}]", "[] [] [] []"),
    ("[{{ b ?? 'none' }}]", "[none]"),
    # Only a segment that does not parse or fails stays as written.
    ("[{{ b + }}]", "[{{ b + }}]"),
    ("[{{ nosuchFunction(1) }}]", "[{{ nosuchFunction(1) }}]"),
])
def test_a_null_segment_is_written_as_nothing(message, expected):
    form = F([f("a", constraint="false", constraintMessage=message), f("b")],
             shapes=[{"id": "s", "target": "#", "constraint": "false", "message": message}])
    result = _native.evaluate_def(form, {"a": 1})
    assert [m for _, _, m in found(result)] == [expected, expected]


# --- an object shaped like money that is no money -----------------------------------------------

@pytest.mark.parametrize("sent, kind", [
    ({"amount": "12,50", "currency": "EUR"}, "object"),
    ({"amount": 5, "currency": "EURO"}, "object"),
    ({"amount": "12.50", "currency": "EUR"}, "money"),
])
def test_a_copied_object_keeps_what_it_holds(sent, kind):
    form = F([f("src"), f("copy", calculate="$src"), f("kind", calculate="typeOf($src)"),
              f("rows", calculate="[$src]")])
    values = _native.evaluate_def(form, {"src": sent})["values"]
    assert values["kind"] == kind
    if kind == "object":
        assert values["copy"] == sent and values["rows"] == [sent]
    else:
        assert values["copy"] == {"amount": 12.5, "currency": "EUR"}


# --- a call that runs out of budget ---------------------------------------------------------------

def test_a_call_out_of_steps_says_where():
    deep = "countWhere($big, countWhere($big, countWhere($big, $ > 0) > 0) > 0)"
    form = F([f("big"), f("before", calculate="1 + 1"), f("y", calculate=deep),
              f("z", calculate="1 + 1")])
    result = _native.evaluate_def(form, {"big": list(range(1, 3001))})
    assert result["diagnostics"] == [{
        "path": "y", "expression": "",
        "message": "budget exceeded (call steps): the expressions of one call share "
                   "100,000,000 steps"}]
    assert result["values"]["z"] is None


def test_a_call_within_its_budget_says_nothing():
    result = _native.evaluate_def(F([f("y", calculate="1 + 1")]), {})
    assert result["diagnostics"] == []
