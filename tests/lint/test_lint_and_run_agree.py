"""lint_document against the run: a document that lints clean runs as written, and each finding
below names something the run ignores, loses or refuses. The run is the oracle: evaluate_def for
Definitions, execute_mapping_doc (forward, then backward from the forward output) for two-way
Mappings, evaluate_screener_document_py for Screeners, and the Component schema's own required
members for Components."""
import json
import pathlib
import re

import pytest

from quorvane import _native

SPECS = pathlib.Path(__file__).resolve().parents[2] / "specs"


def codes(document, **options):
    return [d["code"] for d in _native.lint_document(document, **options)["diagnostics"]]


def field(key, **extra):
    return {"key": key, "type": "field", "dataType": "number", **extra}


def group(key, children, **extra):
    return {"key": key, "type": "group", "children": children, **extra}


def definition(items, binds=None, **members):
    document = {"$quorvane": "1.0", "items": items, **members}
    if binds is not None:
        document["binds"] = binds
    return document


def fed_back(data, values):
    """`data` with the evaluated values written in at their paths (t.a, l[0].b)."""
    data = json.loads(json.dumps(data))
    for path, value in values.items():
        pieces = re.findall(r"[^.\[\]]+|\[\d+\]", path)
        at = data
        for piece, following in zip(pieces, pieces[1:]):
            key = int(piece[1:-1]) if piece.startswith("[") else piece
            if isinstance(at, list):
                at = at[key]
            else:
                at = at.setdefault(key, [] if following.startswith("[") else {})
        last = pieces[-1]
        at[int(last[1:-1]) if last.startswith("[") else last] = value
    return data


def settles(document, data):
    """Whether evaluation reaches values that a second run, given them as its data, keeps: a bind
    cycle moves its values on every run (1 becomes 19 in one run, 19 becomes 37 in the next)."""
    first = _native.evaluate_def(document, data)["values"]
    second = _native.evaluate_def(document, fed_back(data, first))["values"]

    def fields(values):
        return {k: v for k, v in values.items() if not isinstance(v, (list, dict))}
    return fields(first) == fields(second)


# --- Definitions: cycles ------------------------------------------------------------------------

ROWS = group("l", [field("a"), field("b")], repeatable=True)
T = group("t", [field("a"), field("b")])

CYCLES = [
    # (name, items, binds, data, expected E500 message or None)
    ("group fields", [T], [{"path": "t.a", "calculate": "$t.b + 1"}, {"path": "t.b", "calculate": "$t.a + 1"}],
     {"t": {"a": 1, "b": 1}}, "t.a \u2192 t.b \u2192 t.a"),
    ("row fields by full path", [ROWS],
     [{"path": "l[*].a", "calculate": "$l[*].b + 1"}, {"path": "l[*].b", "calculate": "$l[*].a + 1"}],
     {"l": [{"a": 1, "b": 1}]}, "l.a \u2192 l.b \u2192 l.a"),
    ("row fields by bare key", [ROWS],
     [{"path": "l[*].a", "calculate": "$b + 1"}, {"path": "l[*].b", "calculate": "$a + 1"}],
     {"l": [{"a": 1, "b": 1}]}, "l.a \u2192 l.b \u2192 l.a"),
    ("group field and top-level field", [T, field("x")],
     [{"path": "t.a", "calculate": "$x + 1"}, {"path": "x", "calculate": "$t.a + 1"}],
     {"t": {"a": 1}, "x": 1}, "t.a \u2192 x \u2192 t.a"),
    # No cycle: two fields of one group that only read a third; a group's relevance that reads a
    # field inside it, filled from another.
    ("siblings reading a third", [group("t", [field("a"), field("b"), field("c")])],
     [{"path": "t.a", "calculate": "$t.c + 1"}, {"path": "t.b", "calculate": "$t.c + 2"}],
     {"t": {"c": 1}}, None),
    ("a group relevant on its own total", [group("g", [field("total"), field("x")])],
     [{"path": "g", "relevant": "$g.total > 0"}, {"path": "g.total", "calculate": "$g.x * 2"}],
     {"g": {"x": 2}}, None),
]


@pytest.mark.parametrize("items, binds, data, cycle", [c[1:] for c in CYCLES], ids=[c[0] for c in CYCLES])
def test_a_cycle_is_reported_once_where_evaluation_meets_one(items, binds, data, cycle):
    document = definition(items, binds)
    diagnostics = _native.lint_document(document)["diagnostics"]
    found = [d["message"] for d in diagnostics if d["code"] == "E500"]
    assert found == ([] if cycle is None else [f"Dependency cycle detected: {cycle}"])
    assert [d["code"] for d in diagnostics if d["code"] != "E500"] == []
    assert settles(document, data) is (cycle is None)


# --- Definitions: binds and shapes evaluation never runs ------------------------------------------

LINES = group("lines", [field("qty"), field("dbl")], repeatable=True)


@pytest.mark.parametrize("binds, expected, runs", [
    ([{"path": "lines[*].dbl", "calculate": "$lines[*].qty * 2"}], [], True),
    ([{"path": "lines[1].dbl", "calculate": "$lines[1].qty * 2"}], ["W301"], False),
    ({"lines[*].dbl": {"calculate": "$lines[*].qty * 2"}}, [], True),
    ({"lines[1].dbl": {"calculate": "$lines[1].qty * 2"}}, ["W301"], False),
])
def test_an_indexed_bind_path_never_runs(binds, expected, runs):
    document = definition([LINES], binds)
    assert codes(document) == expected
    values = _native.evaluate_def(document, {"lines": [{"qty": 1}, {"qty": 2}]})["values"]
    assert (values.get("lines[1].dbl") == 4) is runs


@pytest.mark.parametrize("binds, expected", [
    ([{"path": "nope", "required": True}], [("E300", "$.binds[0].path", "Bind references unknown item: nope")]),
    ({"nope": {"required": True}}, [("W301", "$.binds.nope", "Bind references unknown item: nope")]),
    ([{"path": "g[*].c", "required": True}],
     [("E300", "$.binds[0].path", "Bind uses wildcard on non-repeatable group: g")]),
    ({"g[*].c": {"required": True}},
     [("W301", '$.binds["g[*].c"]', "Bind uses wildcard on non-repeatable group: g")]),
    ({"g.c": {"required": True}}, []),
])
def test_both_forms_of_binds_get_the_path_checks(binds, expected):
    document = definition([group("g", [field("c")])], binds)
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"], d["message"]) for d in diagnostics] == expected
    # A bind for an unknown path makes evaluation require nothing, in either form.
    required = [r["path"] for r in _native.evaluate_def(document, {})["validations"] if r["code"] == "REQUIRED"]
    assert required == ([] if "nope" in str(binds) else ["g.c"])


@pytest.mark.parametrize("member, value", [("and", ["false"]), ("or", ["false"]), ("xone", ["true", "true"]),
                                           ("not", "true")])
def test_a_composition_on_a_wildcard_target_never_runs(member, value):
    shape = {"id": "s", "target": "lines[*].qty", "message": "bad", member: value}
    document = definition([LINES], shapes=[shape])
    assert [(d["code"], d["path"]) for d in _native.lint_document(document)["diagnostics"]] == [
        ("W302", f"$.shapes[0].{member}")]
    # Each operand would fail the shape on a plain target; on the wildcard target nothing fails.
    assert _native.evaluate_def(document, {"lines": [{"qty": 1}]})["validations"] == []
    plain = {**shape, "target": "total"}
    plain_document = definition([LINES, field("total")], shapes=[plain])
    assert codes(plain_document) == []
    assert [r["path"] for r in _native.evaluate_def(plain_document, {"total": 1})["validations"]] == ["total"]


# --- Definitions: extensions --------------------------------------------------------------------


@pytest.mark.parametrize("value, enabled", [
    (True, True), ({"strict": True}, True),
    (False, False), (None, False), ("false", False), ("true", False), (1, False), ([], False),
])
def test_an_extension_is_enabled_when_true_or_an_object_in_lint_and_in_evaluation(value, enabled):
    document = definition([field("a", extensions={"x-acme-gone": value})])
    assert codes(document) == (["E600"] if enabled else [])
    found = [r["code"] for r in _native.evaluate_def(document, {"a": 1})["validations"]]
    assert ("UNRESOLVED_EXTENSION" in found) is enabled


# --- Two-way Mappings ---------------------------------------------------------------------------


def keep(source, target, **extra):
    return {"sourcePath": source, "targetPath": target, "transform": "preserve", **extra}


TWO_WAY = [
    # (name, rules, source, lint codes): a document without findings comes back whole from the
    # reverse run, without diagnostics either way; each finding shows as a loss in the run.
    ("plain copies", [keep("biz.name", "insuredName"), keep("biz.industry", "industry")],
     {"biz": {"name": "Acme", "industry": "retail"}}, []),
    ("a parent beside its child", [keep("biz.name", "insuredName"), keep("biz", "insured")],
     {"biz": {"name": "Acme", "industry": "retail"}}, ["W1103"]),
    ("flatten without reverse", [{"sourcePath": "tags", "targetPath": "tags", "transform": "flatten",
                                  "separator": ",", "projection": {"targetType": "string"}}],
     {"tags": ["a", "b"]}, ["W1104"]),
    ("nest without reverse", [{"sourcePath": "addr", "targetPath": "addr", "transform": "nest",
                               "separator": ".", "projection": {"targetType": "array"}}],
     {"addr": "a.b"}, ["W1104"]),
    ("indexed without index", [{"sourcePath": "people", "targetPath": "first", "array": {
        "mode": "indexed", "innerRules": [keep("name", "name")]}}],
     {"people": [{"name": "Ada"}]}, ["W1105"]),
    ("indexed with index", [{"sourcePath": "people", "targetPath": "first", "array": {
        "mode": "indexed", "innerRules": [{"index": 0, **keep("name", "name")}]}}],
     {"people": [{"name": "Ada"}]}, []),
    ("a bracketed target", [keep("a", "t[name]")], {"a": 1}, ["W1106"]),
    ("a wildcard target given no array", [keep("a", "t[*]")], {"a": 1}, ["W1106"]),
]


@pytest.mark.parametrize("rules, source, expected", [c[1:] for c in TWO_WAY], ids=[c[0] for c in TWO_WAY])
def test_a_two_way_mapping_that_lints_clean_comes_back_whole(rules, source, expected):
    document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": rules}
    assert codes(document) == expected
    forward = _native.execute_mapping_doc(document, source, "forward")
    backward = _native.execute_mapping_doc(document, forward["output"], "reverse")
    whole = forward["diagnostics"] == [] and backward["diagnostics"] == [] and backward["output"] == source
    assert whole is (expected == [])


def test_the_reverse_of_a_parent_after_its_child_drops_the_parent():
    document = {"$quorvaneMapping": "1.0", "direction": "both",
                "rules": [keep("biz.name", "insuredName"), keep("biz", "insured")]}
    lint = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"], d["severity"]) for d in lint] == [
        ("W1103", "$.rules[1].sourcePath", "warning")]
    source = {"biz": {"name": "Acme", "industry": "retail"}}
    forward = _native.execute_mapping_doc(document, source, "forward")
    backward = _native.execute_mapping_doc(document, forward["output"], "reverse")
    assert [d["error_code"] for d in backward["diagnostics"]] == ["WRITE_DROPPED"]
    assert backward["output"] == {"biz": {"name": "Acme"}}
    # Forward only: the reverse writes are not looked at.
    assert codes({**document, "direction": "forward"}) == []


PERSON = {"$quorvane": "1.0", "items": [
    field("age", required=True), field("income", required="$age > 17"), field("note"),
    field("nick", required=True)],
    "binds": [{"path": "nick", "required": False}]}


@pytest.mark.parametrize("source", ["age", "note", "nick"])
@pytest.mark.parametrize("required", [True, False])
def test_mapping_requiredness_agrees_with_evaluation(source, required):
    # Evaluation of the Definition over empty data tells which fields are required.
    evaluated = {r["path"] for r in _native.evaluate_def(PERSON, {})["validations"] if r["code"] == "REQUIRED"}
    document = {"$quorvaneMapping": "1.0", "rules": [keep(source, "out", projection={"required": required})]}
    expected = [] if required is (source in evaluated) else ["E1113"]
    assert codes(document, definition_document=PERSON) == expected


@pytest.mark.parametrize("required", [True, False])
def test_a_required_expression_cannot_be_told(required):
    document = {"$quorvaneMapping": "1.0", "rules": [keep("income", "out", projection={"required": required})]}
    lint = _native.lint_document(document, definition_document=PERSON)["diagnostics"]
    assert [(d["code"], d["path"]) for d in lint] == [("W1110", "$.rules[0].projection.required")]


# --- Components -----------------------------------------------------------------------------------

COMPONENT_SCHEMA = json.loads((SPECS / "component.schema.json").read_text())


@pytest.mark.parametrize("document, path", [
    ({}, "$"),
    ({"tree": "Stack"}, "$.tree"),
    ({"tree": ["Stack"]}, "$.tree"),
    ({"tree": {"component": "Stack"}, "components": {"Card1": {"params": []}}}, "$.components.Card1"),
    ({"tree": {"component": "Stack"}, "components": {"Card1": {"tree": "Card"}}}, "$.components.Card1.tree"),
])
@pytest.mark.parametrize("schema_only", [False, True])
def test_a_component_without_an_object_tree_breaks_the_schema(document, path, schema_only):
    assert "tree" in COMPONENT_SCHEMA["required"]
    assert "tree" in COMPONENT_SCHEMA["properties"]["components"]["additionalProperties"]["required"]
    lint = _native.lint_document({"$quorvaneComponent": "1.0", **document}, schema_only=schema_only)
    assert lint["valid"] is False
    assert path in [d["path"] for d in lint["diagnostics"] if d["code"] == "E101"]


def test_a_component_with_object_trees_passes_the_schema():
    document = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack"},
                "components": {"Card1": {"params": [], "tree": {"component": "Card"}}}}
    assert codes(document) == []
    assert codes(document, schema_only=True) == []


# --- Screeners: override routes -------------------------------------------------------------------


def test_an_override_after_a_true_route_fires_and_shadows_nothing():
    routes = [{"target": "outcome:a", "condition": "true"},
              {"target": "outcome:b", "condition": "true", "override": True},
              {"target": "outcome:c", "condition": "$age > 10"}]
    document = {"$quorvaneScreener": "1.0", "items": [field("age")],
                "evaluation": [{"id": "p", "strategy": "first-match", "routes": routes}]}
    lint = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"]) for d in lint] == [("W1500", "$.evaluation[0].routes[2]")]
    record = _native.evaluate_screener_document_py(document, {"age": 30}, {"now": "2025-01-01T00:00:00Z"})
    assert [m["target"] for m in record["overrides"]["matched"]] == ["outcome:b"]
    # A true override before an ordinary route marks nothing.
    first = [routes[1], routes[2]]
    document["evaluation"][0]["routes"] = first
    assert codes(document) == []
