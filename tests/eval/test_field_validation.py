"""Field validation as `evaluate_def` reports it: required, the dataType grammars, constraints
with `$` and the row scope, registry extension checks and repeat cardinality, each finding with
its exact code and message; hostile constraints and patterns stay bounded."""

import pytest

from quorvane import _native


def field(key, **props):
    return {"key": key, "type": "field", **props}


def evaluate(items, data=None, trigger=None, registry=None, context=None, **definition):
    document = {"$quorvane": "1.0.0", "items": items, **definition}
    return _native.evaluate_def(document, data if data is not None else {}, trigger, registry,
                                None, context)


def _built():
    try:
        evaluate([])
    except NotImplementedError:
        return False
    return True


pytestmark = pytest.mark.skipif(not _built(), reason="evaluate_def is not built in this module")


def findings(result):
    return [(v["path"], v["code"], v["message"]) for v in result["validations"]]


@pytest.mark.parametrize("value, finding", [
    ("", True), ("  \t", True), ([], True), (None, True),
    (False, False), (0, False), ({}, False), ("x", False),
])
def test_required(value, finding):
    result = evaluate([field("name", required=True)], {"name": value})
    expected = [{"path": "name", "severity": "error", "constraintKind": "required",
                 "code": "REQUIRED", "message": "Required", "source": "bind"}]
    assert result["validations"] == (expected if finding else [])


def test_blank_text_is_required_and_mistyped_but_empty_text_skips_type_and_constraint():
    items = [field("blank", dataType="integer", required=True),
             field("empty", dataType="integer", constraint="$ > 0")]
    result = evaluate(items, {"blank": "   ", "empty": ""})
    assert findings(result) == [("blank", "REQUIRED", "Required"),
                                ("blank", "TYPE_MISMATCH", "Invalid integer")]
    assert result["validations"][1]["constraintKind"] == "type"


@pytest.mark.parametrize("data_type, value, valid", [
    ("integer", 3, True), ("integer", -3, True), ("integer", 3.0, True), ("integer", 3.5, False),
    ("number", "3", False), ("Integer", "x", True),
    ("date", "2024-02-29", True), ("date", "2023-02-29", False), ("date", "2024-2-9", False),
    ("time", "09:30", True), ("time", "09:30:15", True), ("time", "9:30", False),
    ("time", "09:30:15.5", False), ("time", "25:00", False),
    ("dateTime", "2024-05-01T10:00:00Z", True), ("dateTime", "2024-05-01T10:00:00.25+02:00", True),
    ("dateTime", "2024-05-01T10:00", True), ("dateTime", "2024-05-01T10:00:00", True),
    ("dateTime", "2024-05-01T10:00Z", True), ("dateTime", "2024-05-01", False),
    ("uri", "https://example.com/a", True), ("uri", "mailto:someone", True), ("uri", "/x", False),
    ("uri", "plain words", False),
    ("money", {"amount": "12.50", "currency": "EUR"}, True),
    ("money", {"amount": 12.5, "currency": "EUR"}, True),
    ("money", {"amount": "12.50", "currency": "eur"}, False),
    ("money", {"amount": "12.50", "currency": "EURO"}, False),
    ("money", {"amount": "12,50", "currency": "EUR"}, False),
    ("money", {"amount": "1e3", "currency": "EUR"}, False),
    ("money", {"currency": "EUR"}, False), ("money", "12.50", False),
])
def test_data_types(data_type, value, valid):
    result = evaluate([field("f", dataType=data_type)], {"f": value})
    assert findings(result) == ([] if valid else [("f", "TYPE_MISMATCH", f"Invalid {data_type}")])


@pytest.mark.parametrize("value, valid", [(["a", "b"], True), (["a", "c"], False),
                                          (["a", 1], False), ([], True)])
def test_multi_choice(value, valid):
    item = field("m", dataType="multiChoice", options=[{"value": "a"}, {"value": "b"}])
    assert (evaluate([item], {"m": value})["validations"] == []) is valid


@pytest.mark.parametrize("accept, content_type, valid", [
    (["image/*", "application/pdf"], "image/png", True),
    (["image/*", "application/pdf"], "application/pdf", True),
    (["image/*", "application/pdf"], "image", False),
    (["image/*", "application/pdf"], "text/plain", False),
    ([], "text/plain", True),
    (["*/*"], "image/png", False),
])
def test_attachment(accept, content_type, valid):
    item = field("a", dataType="attachment", accept=accept)
    result = evaluate([item], {"a": {"contentType": content_type, "name": "f"}})
    assert (result["validations"] == []) is valid


# Every JSON kind under every dataType gives findings, never an exception.
@pytest.mark.parametrize("data_type", ["text", "string", "number", "decimal", "integer", "boolean",
                                       "date", "time", "dateTime", "uri", "money", "choice",
                                       "multiChoice", "attachment", "other"])
def test_any_value_under_any_data_type(data_type):
    for value in [None, True, 0, -1, 2**63, 1.5e300, "", "x", [], [[1]], {}, {"amount": {}}]:
        result = evaluate([field("f", dataType=data_type, required=True, constraint="$ != 7")],
                          {"f": value})
        assert {v["code"] for v in result["validations"]} <= {"REQUIRED", "TYPE_MISMATCH"}


@pytest.mark.parametrize("constraint, message, value, expected", [
    ("$ > 0", None, 5, None),
    ("$ > 0", None, 0, "Constraint failed: $ > 0"),
    ("$ > 0", "Must be positive, not {{$}}", 0, "Must be positive, not 0"),
    ("null", None, 1, None),
    ("''", None, 1, "Constraint failed: ''"),
])
def test_constraint(constraint, message, value, expected):
    props = {"constraint": constraint}
    if message is not None:
        props["constraintMessage"] = message
    result = evaluate([field("n", dataType="integer", **props)], {"n": value})
    if expected is None:
        assert result["validations"] == []
    else:
        assert result["validations"] == [{
            "path": "n", "severity": "error", "constraintKind": "constraint",
            "code": "CONSTRAINT_FAILED", "message": expected, "source": "bind",
            "constraint": constraint}]


def test_unusable_constraints():
    items = [field("a", constraint="$ > ("), field("b", constraint="nosuch($)")]
    result = evaluate(items, {"a": 1, "b": 1})
    codes = [(v["path"], v["code"]) for v in result["validations"]]
    assert codes == [("a", "CONSTRAINT_PARSE_ERROR"), ("b", "CONSTRAINT_PARSE_ERROR")]
    assert result["validations"][0]["message"].startswith(
        "Constraint expression error: parse error: ")
    assert result["validations"][1]["message"] == \
        "Constraint expression error: undefined function: nosuch"
    assert [d["path"] for d in result["diagnostics"]] == ["b"]


def test_hostile_constraint_runs_out_of_budget_and_the_walk_goes_on():
    hostile = "countWhere($big, countWhere($big, countWhere($big, true) > 0) > 0) > 0"
    items = [field("big"), field("h", constraint=hostile), field("next", required=True)]
    result = evaluate(items, {"big": list(range(2000)), "h": 1})
    assert findings(result) == [
        ("h", "CONSTRAINT_PARSE_ERROR", "Constraint expression error: budget exceeded (steps)"),
        ("next", "REQUIRED", "Required")]


def test_row_scope_and_group_references_read_the_own_instance():
    group = {"key": "items", "type": "group", "repeatable": True, "children": [
        field("qty", dataType="integer", constraint="$items.price > 0"),
        field("price", dataType="number", constraint="$price > 0 and $qty < 5")]}
    data = {"items": [{"qty": 1, "price": 5}, {"qty": 9, "price": 0}]}
    result = evaluate([group], data)
    assert [(v["path"], v["code"]) for v in result["validations"]] == [
        ("items[1].qty", "CONSTRAINT_FAILED"), ("items[1].price", "CONSTRAINT_FAILED")]


@pytest.mark.parametrize("constraint, message, expected", [
    # The middle row has no note: it reads none, whatever the rows around it bound.
    ("$note == null", "{{$}}", [("items[0].qty", "9"), ("items[2].qty", "8")]),
    ("$note != null", "[{{string($note)}}]", [("items[1].qty", "[]")]),
    # A constraint that reads no member still gives its message the instance's own row.
    ("$ < 5", "{{string($note)}}:{{$}}", [("items[0].qty", "x:9"), ("items[2].qty", "y:8")]),
    ("$ > 5", "[{{string($note)}}]", [("items[1].qty", "[]")]),
    ("@index != 2", "{{@index}}/{{@count}}", [("items[1].qty", "2/3")]),
])
def test_row_constraint_and_its_message_read_the_own_row(constraint, message, expected):
    group = {"key": "items", "type": "group", "repeatable": True, "children": [
        field("qty", constraint=constraint, constraintMessage=message), field("note")]}
    data = {"items": [{"qty": 9, "note": "x"}, {"qty": 2}, {"qty": 8, "note": "y"}]}
    result = evaluate([group], data)
    assert [(v["path"], v["message"]) for v in result["validations"]] == expected


@pytest.mark.parametrize("after", [
    # The rows stay bound from one constraint to the next only as long as nothing outside them
    # runs: a field after the group, or in a plain group after it, reads its own `limit`.
    [field("total", dataType="integer", constraint="$ < limit",
           constraintMessage="over {{limit}}")],
    [{"key": "g", "type": "group", "children": [
        field("total", dataType="integer", constraint="$ < limit",
              constraintMessage="over {{limit}}")]}],
])
def test_a_row_bound_for_one_constraint_is_not_read_outside_the_rows(after):
    group = {"key": "r", "type": "group", "repeatable": True, "children": [
        field("qty", dataType="integer", constraint="$ <= limit",
              constraintMessage="{{$}} over {{limit}}"),
        field("limit", dataType="integer"),
        field("note", constraint="$ != 'x'", constraintMessage="{{limit}}")]}
    total = "g.total" if after[0]["type"] == "group" else "total"
    data = {"limit": 100, "r": [{"qty": 5, "limit": 1}, {"qty": 2, "limit": 2, "note": "x"}],
            total: 150}
    result = evaluate([field("limit", dataType="integer"), group, *after], data)
    assert [(v["path"], v["message"]) for v in result["validations"]] == [
        ("r[0].qty", "5 over 1"), ("r[1].note", "2"), (total, "over 100")]


def test_a_bare_name_in_a_plain_group_outside_rows_reads_the_top_level_field_everywhere():
    # Only rows bind their members under bare keys: in a plain group outside rows a bare name
    # reads the top-level field in a calculation, a constraint, its message and a shape alike.
    group = {"key": "g", "type": "group", "children": [
        field("x", dataType="integer", constraint="y < 5", constraintMessage="bind {{y}}"),
        field("y", dataType="integer"),
        field("z", dataType="integer", calculate="y + 1")]}
    shape = {"id": "s", "target": "g.x", "constraint": "y < 5", "message": "shape {{y}}"}
    result = _native.evaluate_def(
        {"$quorvane": "1.0.0", "items": [field("y", dataType="integer"), group],
         "shapes": [shape]},
        {"y": 10, "g": {"x": 1, "y": 3}})
    assert result["values"]["g.z"] == 11
    assert [(v["path"], v["message"]) for v in result["validations"]] == [
        ("g.x", "bind 10"), ("g.x", "shape 10")]


def test_row_constraints_answer_as_parsed_afresh_call_after_call():
    # Parsed constraints and row templates serve later calls on the thread: forms with the same
    # paths but other constraint texts, taken in turn, must each get their own.
    def run(constraint):
        group = {"key": "items", "type": "group", "repeatable": True,
                 "children": [field("qty", dataType="integer", constraint=constraint)]}
        result = evaluate([group], {"items": [{"qty": 1}, {"qty": 9}, {"qty": 2}]})
        return [v["path"] for v in result["validations"]]

    def run_switched(first_on):
        # The first row's qty is non-relevant in one of two calls: the rows after it ask with
        # the same text as before, but for other paths.
        group = {"key": "items", "type": "group", "repeatable": True, "children": [
            field("on", dataType="boolean"),
            field("qty", dataType="integer", relevant="$on", constraint="$items.qty < 5")]}
        rows = [{"on": first_on, "qty": 1}, {"on": True, "qty": 9}, {"on": True, "qty": 2}]
        return [v["path"] for v in evaluate([group], {"items": rows})["validations"]]

    for _ in range(2):
        assert run("$items.qty < 5") == ["items[1].qty"]
        assert run("$items.qty > 5") == ["items[0].qty", "items[2].qty"]
        assert run("$ != 2") == ["items[2].qty"]
        assert run_switched(True) == ["items[1].qty"]
        assert run_switched(False) == ["items[1].qty"]


def test_row_constraint_whose_function_validates_another_form_keeps_its_own_row():
    # The constraint calls a function that evaluates a form with the same rows and constraint;
    # that inner call must not change which row the outer constraint reads after it returns.
    depth = []

    def probe(value):
        if not depth:
            depth.append(1)
            try:
                inner = evaluate([group], {"items": [{"qty": 7}] * 4})
            finally:
                depth.pop()
            assert len(inner["validations"]) == 4
        return value

    group = {"key": "items", "type": "group", "repeatable": True, "children": [
        field("qty", dataType="integer", constraint="probe($items.qty) >= 0 and $items.qty < 5")]}
    document = {"$quorvane": "1.0.0", "items": [group]}
    result = _native.evaluate_def(document, {"items": [{"qty": 1}, {"qty": 9}, {"qty": 2}]},
                                  extension_functions={"probe": probe})
    assert [v["path"] for v in result["validations"]] == ["items[1].qty"]


def test_nested_group_rows_and_frames_seen_from_each_level():
    # An order sees its own lines under their bare name; a line sees its own order's line count.
    lines = {"key": "lines", "type": "group", "repeatable": True,
             "children": [field("q", constraint="$ < @count")]}
    group = {"key": "orders", "type": "group", "repeatable": True,
             "children": [field("n", constraint="count($lines) == 2"), lines]}
    data = {"orders": [{"n": 1, "lines": [{"q": 1}, {"q": 2}]}, {"n": 2, "lines": [{"q": 3}]}]}
    result = evaluate([group], data)
    assert [(v["path"], v["code"]) for v in result["validations"]] == [
        ("orders[0].lines[1].q", "CONSTRAINT_FAILED"), ("orders[1].n", "CONSTRAINT_FAILED"),
        ("orders[1].lines[0].q", "CONSTRAINT_FAILED")]


REGISTRY = [{"entries": [
    {"name": "x-tax", "status": "deprecated", "metadata": {"displayName": "Tax id"},
     "compatibility": {"quorvaneVersion": ">=2.0.0"},
     "constraints": {"pattern": "^[0-9]+$", "maxLength": 3}},
    {"name": "x-amount", "status": "retired", "constraints": {"minimum": 5, "maximum": 10.5}},
    {"name": "x-slow", "constraints": {"pattern": "^(a+)+$"}},
]}]


@pytest.mark.parametrize("extension, value, expected", [
    ("x-tax", "12ab", [
        ("EXTENSION_DEPRECATED", "info", "Extension 'x-tax' is deprecated"),
        ("EXTENSION_COMPATIBILITY_MISMATCH", "warning",
         "Extension 'x-tax' requires quorvane version >=2.0.0"),
        ("PATTERN_MISMATCH", "error", "Must be a valid Tax id"),
        ("MAX_LENGTH_EXCEEDED", "error", "Tax id must be at most 3 characters")]),
    ("x-tax", "", [
        ("EXTENSION_DEPRECATED", "info", "Extension 'x-tax' is deprecated"),
        ("EXTENSION_COMPATIBILITY_MISMATCH", "warning",
         "Extension 'x-tax' requires quorvane version >=2.0.0")]),
    ("x-amount", 4, [
        ("EXTENSION_RETIRED", "warning", "Extension 'x-amount' is retired"),
        ("RANGE_UNDERFLOW", "error", "x-amount must be at least 5")]),
    ("x-amount", 11, [
        ("EXTENSION_RETIRED", "warning", "Extension 'x-amount' is retired"),
        ("RANGE_OVERFLOW", "error", "x-amount must be at most 10.5")]),
    ("x-amount", "4", [("EXTENSION_RETIRED", "warning", "Extension 'x-amount' is retired")]),
    # Catastrophic backtracking is cut off by the match limit and counts as a mismatch.
    ("x-slow", "a" * 30 + "!", [("PATTERN_MISMATCH", "error", "Must be a valid x-slow")]),
    ("x-slow", "a" * 30, []),
    ("x-none", 1, [("UNRESOLVED_EXTENSION", "error",
                    "Unresolved extension 'x-none': no matching registry entry loaded")]),
])
def test_registry_extension_checks(extension, value, expected):
    item = field("f", extensions={extension: True})
    result = evaluate([item], {"f": value}, registry=REGISTRY)
    assert [(v["code"], v["severity"], v["message"]) for v in result["validations"]] == expected
    assert {(v["source"], v["constraintKind"]) for v in result["validations"]} <= \
        {("external", "constraint")}


@pytest.mark.parametrize("rows, counts, expected", [
    (1, None, [("MIN_REPEAT", "Minimum 2 entries required")]),
    (1, {"items": 2}, []),
    (2, None, []),
    (2, {"items": 3}, [("MAX_REPEAT", "Maximum 2 entries allowed")]),
])
def test_repeat_cardinality(rows, counts, expected):
    group = {"key": "items", "type": "group", "repeatable": True, "minRepeat": 2, "maxRepeat": 2,
             "children": [field("qty")]}
    context = {"repeatCounts": counts} if counts else None
    result = evaluate([group], {"items": [{"qty": i} for i in range(rows)]}, context=context)
    assert [(v["code"], v["message"]) for v in result["validations"]] == expected
    assert all(v["constraintKind"] == "cardinality" for v in result["validations"])


def test_non_relevant_group_yields_nothing_below_it():
    group = {"key": "contact", "type": "group", "relevant": "false",
             "children": [field("email", required=True)]}
    result = evaluate([group, field("other", required=True)])
    assert [v["path"] for v in result["validations"]] == ["other"]
