"""lint_document against the run: a document that lints clean runs as written, and each finding
below names something the run ignores, loses or refuses. The run is the oracle: evaluate_def for
Definitions, execute_mapping_doc (forward, then backward from the forward output) for two-way
Mappings, evaluate_screener_document_py for Screeners, and the Component schema's own required
members for Components. Generated Definitions and Mappings are linted and run as well: a
Definition lints a cycle exactly where evaluation finds no values that satisfy its expressions,
and a two-way Mapping that lints clean comes back whole."""
import json
import pathlib
import re
from decimal import Decimal

import pytest
from hypothesis import assume, given, settings, strategies as st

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


ITEM_CYCLES = [
    # (name, items, binds, data, expected W501 chain or None): the bind members written on items,
    # which evaluation reads where no bind for the item has the same member.
    ("item calculations", [field("a", calculate="$b + 1"), field("b", calculate="$a + 1")], [],
     {"a": 1, "b": 1}, "a \u2192 b \u2192 a"),
    ("an item and a bind", [T], [{"path": "t.a", "calculate": "$t.b + 1"}],
     {"t": {"a": 1, "b": 1}}, None),
    ("an item's calculation and a bind", [group("t", [field("a"), field("b", calculate="$t.a + 1")])],
     [{"path": "t.a", "calculate": "$t.b + 1"}], {"t": {"a": 1, "b": 1}}, "t.a \u2192 t.b \u2192 t.a"),
    ("row fields on the items", [group("l", [field("a", calculate="$b + 1"), field("b", calculate="$a + 1")],
                                       repeatable=True)], [], {"l": [{"a": 1, "b": 1}]}, "l.a \u2192 l.b \u2192 l.a"),
    # No cycle: a bind replaces the item's calculation that closed it.
    ("a bind replacing an item's calculation", [field("a", calculate="$b + 1"), field("b", calculate="$a + 1")],
     [{"path": "b", "calculate": "5"}], {}, None),
]


@pytest.mark.parametrize("items, binds, data, cycle", [c[1:] for c in ITEM_CYCLES], ids=[c[0] for c in ITEM_CYCLES])
def test_a_cycle_through_item_members_is_a_warning_where_evaluation_meets_one(items, binds, data, cycle):
    document = definition(items, binds)
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [d["message"] for d in diagnostics] == (
        [] if cycle is None else [f"Dependency cycle detected through an expression written on an item: {cycle}"])
    assert all(d["code"] == "W501" for d in diagnostics)
    assert settles(document, data) is (cycle is None)


# --- Definitions: variables in the cycle graph ----------------------------------------------------


def variable(name, expression, **extra):
    return {"name": name, "expression": expression, **extra}


def number_of(value):
    """A value of eval_zux_detailed (tagged) or evaluate_def (plain) as a Decimal, or None."""
    if isinstance(value, dict) and value.get("__zux_type__") == "number":
        return Decimal(value["value"])
    return None if value is None or isinstance(value, bool) else Decimal(str(value))


def consistent(document, data):
    """Whether evaluation gave values that satisfy every calculation and variable of `document`:
    each expression, evaluated by eval_zux_detailed over the run's own values and variables, gives
    the value the run reports for it, and no CIRCULAR_DEPENDENCY was reported. Every value of an
    acyclic document satisfies its expression; a cycle of `+ 1` steps has no values that do."""
    result = _native.evaluate_def(document, data)
    if any(r["code"] == "CIRCULAR_DEPENDENCY" for r in result["validations"]):
        return False
    fields = {k: v for k, v in result["values"].items() if not isinstance(v, (list, dict))}
    variables = result["variables"]

    def holds(expression, value, scope=None):
        seen = dict(fields)
        if scope is not None:  # a scoped variable reads its scope's children by their short names
            seen.update({k[len(scope) + 1:]: v for k, v in fields.items() if k.startswith(scope + ".")})
        got = _native.eval_zux_detailed(expression, seen, None, None, variables)["value"]
        return number_of(got) is not None and number_of(got) == number_of(value)
    binds = [(b["path"], b["calculate"]) for b in document.get("binds", []) if "calculate" in b]
    return (all(holds(calc, fields.get(path)) for path, calc in binds)
            and all(holds(v["expression"], variables.get(v["name"]), v.get("scope"))
                    for v in document.get("variables", [])))


VARIABLE_CYCLES = [
    # (name, items, binds, variables, data, expected E500 chain or None)
    ("two variables", [field("a")], [], [variable("v", "@w + 1"), variable("w", "@v + 1")], {"a": 1},
     "@v \u2192 @w \u2192 @v"),
    ("a variable reading itself", [field("a")], [], [variable("v", "@v + 1")], {"a": 1}, "@v \u2192 @v"),
    ("a bind and a variable", [field("b")], [{"path": "b", "calculate": "@v + 1"}], [variable("v", "$b * 2 + 1")],
     {"b": 3}, "@v \u2192 b \u2192 @v"),
    ("a scoped variable and its scope's child", [group("g", [field("x")])],
     [{"path": "g.x", "calculate": "@v + 1"}], [variable("v", "$x + 1", scope="g")], {"g": {"x": 3}},
     "@v \u2192 g.x \u2192 @v"),
    # No cycle: chains through variables in either order of declaration.
    ("a bind reading a variable reading a field", [field("a"), field("b")],
     [{"path": "b", "calculate": "@v + 1"}], [variable("v", "$a * 2")], {"a": 3}, None),
    ("variables declared before what they read", [field("a")], [],
     [variable("v", "@w + 1"), variable("w", "$a + 1")], {"a": 1}, None),
    ("a scoped variable reading a sibling", [group("g", [field("x"), field("y")])],
     [{"path": "g.y", "calculate": "@v + 1"}], [variable("v", "$x * 2", scope="g")], {"g": {"x": 3}}, None),
]


@pytest.mark.parametrize("items, binds, variables, data, cycle", [c[1:] for c in VARIABLE_CYCLES],
                         ids=[c[0] for c in VARIABLE_CYCLES])
def test_a_cycle_through_variables_is_reported_where_evaluation_meets_one(items, binds, variables, data, cycle):
    document = definition(items, binds, variables=variables)
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"], d["message"]) for d in diagnostics] == (
        [] if cycle is None else [("E500", "$.variables[0].expression", f"Dependency cycle detected: {cycle}")])
    assert consistent(document, data) is (cycle is None)


def generated_definition(draw):
    """Three number fields, each sent in the data or calculated, and three variables; every
    expression reads one field or variable and adds 1 or more, so a cycle never settles."""
    reference = st.sampled_from(["$f0", "$f1", "$f2", "@v0", "@v1", "@v2"])
    step = st.integers(1, 3)
    binds, data = [], {}
    for i in range(3):
        if draw(st.booleans()):
            binds.append({"path": f"f{i}", "calculate": f"{draw(reference)} + {draw(step)}"})
        else:
            data[f"f{i}"] = draw(st.integers(-5, 5))
    variables = [variable(f"v{i}", f"{draw(reference)} + {draw(step)}") for i in range(draw(st.integers(0, 3)))]
    return definition([field("f0"), field("f1"), field("f2")], binds, variables=variables), data


@settings(max_examples=150, deadline=None)
@given(st.data())
def test_generated_definitions_lint_a_cycle_exactly_where_evaluation_finds_no_values(data):
    document, response = generated_definition(data.draw)
    # A variable that reads an undeclared variable is null, and so is what reads it: not drawn.
    declared = {v["name"] for v in document["variables"]}
    expressions = [b["calculate"] for b in document["binds"]] + [v["expression"] for v in document["variables"]]
    assume(all(e.split()[0][1:] in declared for e in expressions if e.startswith("@")))
    cycles = [d for d in _native.lint_document(document)["diagnostics"] if d["code"] == "E500"]
    assert (cycles == []) is consistent(document, response)


# --- Definitions: repeat bounds, schema numbers ---------------------------------------------------


@pytest.mark.parametrize("low, high, expected", [(3, 2, ["E303"]), (2, 2, []), (0, 5, [])])
def test_repeat_bounds_that_no_row_count_meets_are_an_error(low, high, expected):
    document = definition([group("l", [field("q")], repeatable=True, minRepeat=low, maxRepeat=high)])
    lint = _native.lint_document(document)
    assert [d["code"] for d in lint["diagnostics"]] == expected
    if expected:
        assert lint["diagnostics"][0]["path"] == "$.items[0].minRepeat"
        assert lint["diagnostics"][0]["message"] == (
            f"minRepeat {low} is above maxRepeat {high}: every response fails MIN_REPEAT or MAX_REPEAT on l")
    passing = [n for n in range(7) if not any(
        r["code"] in ("MIN_REPEAT", "MAX_REPEAT")
        for r in _native.evaluate_def(document, {"l": [{"q": 1}] * n}, "submit")["validations"])]
    assert (passing == []) is (expected == ["E303"])
    assert passing == list(range(low, min(high, 6) + 1))


@pytest.mark.parametrize("member, value, valid", [
    ("precision", -1, False), ("precision", 1.5, False), ("precision", 2, True), ("precision", 2.0, True),
    ("minRepeat", -1, False), ("maxRepeat", 0.5, False), ("minRepeat", 0, True),
])
def test_counts_that_are_no_non_negative_integer_break_the_schema(member, value, valid):
    if member == "precision":
        item = field("a", **{member: value})
    else:
        item = group("l", [field("q")], repeatable=True, **{member: value})
    found = [(d["code"], d["path"]) for d in _native.lint_document(definition([item]))["diagnostics"]]
    assert found == ([] if valid else [("E101", f"$.items[0].{member}")])


def test_a_negative_or_fractional_precision_is_ignored_by_the_run():
    # What the schema refuses is what evaluation passes over: the value is not rounded.
    for precision in (-1, 1.5):
        document = definition([field("a"), field("b", precision=precision)], [{"path": "b", "calculate": "$a / 3"}])
        assert _native.evaluate_def(document, {"a": 1})["values"]["b"] == \
            _native.evaluate_def(definition([field("a"), field("b")], [{"path": "b", "calculate": "$a / 3"}]),
                                 {"a": 1})["values"]["b"]


# --- Definitions: shape targets, variables and shapes the run reads otherwise ----------------------

CONTRACTORS = group("contractors", [field("insuredUntil"), field("name")], repeatable=True)


@pytest.mark.parametrize("target, expected", [
    ("contractors.insuredUntil", "W303"), ("insuredUntil", "W303"),
    ("contractors[*].insuredUntil", None), ("contractors[0].insuredUntil", None),
])
def test_a_shape_target_inside_rows_needs_a_wildcard(target, expected):
    shape = {"id": "s", "target": target, "message": "insurance lapsed", "constraint": "$ > 5"}
    document = definition([CONTRACTORS], shapes=[shape])
    lint = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"]) for d in lint] == ([] if expected is None else [(expected, "$.shapes[0].target")])
    if expected:
        assert lint[0]["message"].endswith("write contractors[*].insuredUntil")
    # The first row fails the constraint; only a target that names rows checks it.
    results = _native.evaluate_def(document, {"contractors": [{"insuredUntil": 1}, {"insuredUntil": 9}]})
    assert [r["path"] for r in results["validations"]] == ([] if expected else ["contractors[0].insuredUntil"])


def test_variables_the_run_hides_or_replaces_are_warned():
    document = definition([field("a"), field("b")], [{"path": "a", "calculate": "@v"}, {"path": "b", "calculate": "@w"}],
                          variables=[variable("v", "1", scope="nope"), variable("w", "1"), variable("w", "2")])
    assert [(d["code"], d["path"]) for d in _native.lint_document(document)["diagnostics"]] == [
        ("W304", "$.variables[0].scope"), ("W305", "$.variables[2].name")]
    values = _native.evaluate_def(document, {})["values"]
    # No item lies in the scope "nope": `a` reads no v. Every reader of w gets the later one.
    assert values["a"] is None and values["b"] == 2
    # One name in two scopes is a variable per scope, not a repeat.
    scoped = definition([group("g", [field("x")])], variables=[variable("w", "1"), variable("w", "2", scope="g")])
    assert codes(scoped) == []


def test_a_composition_names_the_last_shape_of_an_id():
    shapes = [{"id": "s", "target": "a", "message": "one", "constraint": "$ > 0"},
              {"id": "s", "target": "a", "message": "two", "constraint": "$ > 100"},
              {"id": "c", "target": "a", "message": "composed", "and": ["s"]}]
    document = definition([field("a")], shapes=shapes)
    assert [(d["code"], d["path"]) for d in _native.lint_document(document)["diagnostics"]] == [("W306", "$.shapes[1].id")]
    # With 5 the first shape holds and the second fails; the composition fails with the second.
    results = _native.evaluate_def(document, {"a": 5})["validations"]
    assert [(r["shapeId"], r["message"]) for r in results] == [("s", "two"), ("c", "composed")]


@pytest.mark.parametrize("entries, member, flagged", [
    (["positve"], "and", ["$.shapes[1].and[0]"]),
    (["positive", "ghost"], "or", ["$.shapes[1].or[1]"]),
    (["positive", "nope", "a"], "xone", ["$.shapes[1].xone[1]"]),
    ("positve", "not", ["$.shapes[1].not"]),
    # A shape id, an item key, a literal or an expression draws nothing.
    (["positive", "a", "true", "$a > 0", "a > 0", "@v"], "and", []),
])
def test_a_composition_entry_that_names_nothing_is_warned(entries, member, flagged):
    shapes = [{"id": "positive", "target": "a", "message": "not positive", "constraint": "$ > 0"},
              {"id": "c", "target": "a", "message": "composed", member: entries}]
    document = definition([field("a")], shapes=shapes, variables=[variable("v", "true")])
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [d["path"] for d in diagnostics if d["code"] == "W307"] == flagged
    assert all(d["code"] == "W307" for d in diagnostics)
    if member == "and" and flagged:
        # The misspelt id reads as a missing field (null): the entry never fails, so the
        # composition holds where the shape it meant to name fails.
        results = _native.evaluate_def(document, {"a": -1})["validations"]
        assert [r["shapeId"] for r in results] == ["positive"]


@pytest.mark.parametrize("message, shown", [
    ("over by {{ $a - 10 }}", "over by 1"),
    ("over by {{ $a - }}", "over by {{ $a - }}"),
    ("empty {{}}", "empty {{}}"),
    ("literal {{{{ not an expression }}", "literal {{ not an expression }}"),
    ("unclosed {{ $a", "unclosed {{ $a"),
])
@pytest.mark.parametrize("where", ["shape", "bind", "item"])
def test_a_message_segment_that_does_not_parse_is_warned(message, shown, where):
    item, binds, shapes = field("a"), [], []
    if where == "shape":
        shapes = [{"id": "s", "target": "a", "message": message, "constraint": "$ <= 10"}]
    elif where == "bind":
        binds = [{"path": "a", "constraint": "$ <= 10", "constraintMessage": message}]
    else:
        item = field("a", constraint="$ <= 10", constraintMessage=message)
    document = definition([item], binds, shapes=shapes)
    path = {"shape": "$.shapes[0].message", "bind": "$.binds[0].constraintMessage",
            "item": "$.items[0].constraintMessage"}[where]
    expected = [("W400", path)] if shown == message and "{{" in message and "}}" in message else []
    assert [(d["code"], d["path"]) for d in _native.lint_document(document)["diagnostics"]] == expected
    assert [r["message"] for r in _native.evaluate_def(document, {"a": 11})["validations"]] == [shown]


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
    # Two rules on one source path: the reverse run writes it twice and keeps one.
    ("rows and a pick of one list", [
        {"sourcePath": "contractors", "targetPath": "list", "array": {"mode": "each", "innerRules": [keep("name", "n")]}},
        {"sourcePath": "contractors", "targetPath": "lead", "array": {
            "mode": "indexed", "innerRules": [{"index": 0, **keep("name", "n")}]}}],
     {"contractors": [{"name": "Ada"}, {"name": "Bo"}]}, ["W1103"]),
    ("one field written two ways", [
        {"sourcePath": "name", "targetPath": "full", "transform": "expression", "expression": "$",
         "projection": {"targetType": "string"}, "reverse": {"transform": "expression", "expression": "$"}},
        {"sourcePath": "name", "targetPath": "upper", "transform": "expression", "expression": "upper($)",
         "projection": {"targetType": "string"}, "reverse": {"transform": "expression", "expression": "lower($)"}}],
     {"name": "Ada"}, ["W1103"]),
    ("one field written once", [
        {"sourcePath": "name", "targetPath": "full", "transform": "expression", "expression": "$",
         "projection": {"targetType": "string"}, "reverse": {"transform": "expression", "expression": "$"}},
        {"sourcePath": "name", "targetPath": "upper", "transform": "expression", "expression": "upper($)",
         "projection": {"targetType": "string"}, "bidirectional": False}],
     {"name": "Ada"}, []),
    # A condition on the source's status, read in reverse from the target-shaped input.
    ("a condition on a source member", [keep("a", "b", condition="$status = 'active'"), keep("status", "state")],
     {"a": 1, "status": "active"}, ["W1107"]),
    ("a condition that reads no member", [keep("a", "b", condition="1 = 1"), keep("status", "state")],
     {"a": 1, "status": "active"}, []),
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


PERMIT = {"$quorvane": "1.0", "items": [
    field("estimatedCost", dataType="money"), field("sitePlan", dataType="attachment"),
    field("storeys", dataType="integer"), field("owner", dataType="string"),
    group("contractors", [field("fee", dataType="money"), field("name", dataType="string")], repeatable=True)]}

PAIRED = [
    # (name, rules, source, lint codes) against PERMIT: as TWO_WAY.
    ("parts of money and attachment answers", [
        keep("estimatedCost.amount", "case.valuation"), keep("estimatedCost.currency", "case.currency"),
        keep("sitePlan.url", "case.plan.href"), keep("sitePlan.name", "case.plan.title")],
     {"estimatedCost": {"amount": 12.5, "currency": "EUR"}, "sitePlan": {"url": "https://x.test/p.pdf", "name": "p"}},
     []),
    ("parts of money inside rows", [{"sourcePath": "contractors", "targetPath": "firms", "array": {
        "mode": "each", "innerRules": [keep("fee.amount", "fee"), keep("fee.currency", "currency"),
                                       keep("name", "name")]}}],
     {"contractors": [{"fee": {"amount": 100, "currency": "EUR"}, "name": "Ada"}]}, []),
    ("a part of an integer answer", [keep("storeys.value", "n")], {"storeys": 2}, ["E1110"]),
    ("an integer coerced to text", [{"sourcePath": "storeys", "targetPath": "n", "transform": "coerce",
                                     "coerce": "string"}], {"storeys": 2}, ["E1105"]),
    ("an integer coerced to a number", [{"sourcePath": "storeys", "targetPath": "n", "transform": "coerce",
                                         "coerce": "number"}], {"storeys": 2}, []),
    ("a text coerced to text", [{"sourcePath": "owner", "targetPath": "o", "transform": "coerce",
                                 "coerce": {"to": "string"}}], {"owner": "Ada"}, []),
    ("an integer coerced with its own reverse", [{
        "sourcePath": "storeys", "targetPath": "n", "transform": "coerce", "coerce": "string",
        "reverse": {"transform": "coerce", "coerce": "integer"}}], {"storeys": 2}, []),
]


@pytest.mark.parametrize("rules, source, expected", [c[1:] for c in PAIRED], ids=[c[0] for c in PAIRED])
def test_a_two_way_mapping_paired_with_its_definition_comes_back_whole_when_it_lints_clean(rules, source, expected):
    document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": rules}
    assert codes(document, definition_document=PERMIT) == expected
    forward = _native.execute_mapping_doc(document, source, "forward")
    backward = _native.execute_mapping_doc(document, forward["output"], "reverse")
    whole = forward["diagnostics"] == [] and backward["diagnostics"] == [] and backward["output"] == source
    assert whole is (expected == [])


@pytest.mark.parametrize("direction, refused", [
    ("forward", False), ("reverse", False), ("both", False), ("forwards", True), ("Both", True), (1, True),
])
def test_a_direction_lint_refuses_is_one_the_run_refuses(direction, refused):
    document = {"$quorvaneMapping": "1.0", "direction": direction, "rules": [keep("a", "b")]}
    assert codes(document) == (["E101"] if refused else [])
    for call in ("forward", "reverse"):
        if refused:
            with pytest.raises(ValueError, match="^mapping document 'direction' must be"):
                _native.execute_mapping_doc(document, {"a": 1}, call)


def generated_mapping(draw):
    """A two-way Mapping of preserve and coerce rules over PERMIT-like fields, with a source that
    holds a value at every path a rule reads."""
    fields = {"a": "integer", "b": "string", "g.x": "integer", "g.y": "string", "g": None}
    sources = st.sampled_from(sorted(fields))
    targets = st.sampled_from(["p", "q", "r", "s", "p.x"])
    count = draw(st.integers(1, 3))
    # Mostly distinct paths, so that many documents lint clean; "g" beside "g.x" and "p" beside
    # "p.x" still overlap.
    chosen = zip(draw(st.lists(sources, min_size=count, max_size=count, unique=True)),
                 draw(st.lists(targets, min_size=count, max_size=count, unique=True)))
    rules = []
    for source_path, target_path in chosen:
        rule = keep(source_path, target_path)
        coercion = draw(st.sampled_from([None, None, "string", "number", "integer"]))
        if coercion:
            rule.update(transform="coerce", coerce=coercion)
        rules.append(rule)
    values = {"integer": 7, "string": "seven"}
    source = {}
    for rule in rules:
        path = rule["sourcePath"]
        if path == "g":
            source.setdefault("g", {}).update({"x": 1, "y": "one"})
        else:
            *parents, last = path.split(".")
            at = source
            for parent in parents:
                at = at.setdefault(parent, {})
            at[last] = values[fields[path]]
    document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": rules}
    definition_document = definition([field("a", dataType="integer"), field("b", dataType="string"), group(
        "g", [field("x", dataType="integer"), field("y", dataType="string")])])
    return document, source, definition_document


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_generated_two_way_mappings_that_lint_clean_come_back_whole(data):
    document, source, paired = generated_mapping(data.draw)
    if codes(document, definition_document=paired) != []:
        return
    forward = _native.execute_mapping_doc(document, source, "forward")
    backward = _native.execute_mapping_doc(document, forward["output"], "reverse")
    assert forward["diagnostics"] == [] and backward["diagnostics"] == []
    assert backward["output"] == source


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


# --- Screeners: the version a bound evaluation writes ------------------------------------------------


@pytest.mark.parametrize("members, version", [({}, ""), ({"version": "2.1.0"}, "2.1.0")])
def test_a_bound_evaluation_without_a_version_writes_records_without_one(members, version):
    document = {"$quorvaneScreener": "1.0", "url": "https://example.test/screener", "evaluationBinding": "submission",
                "items": [field("age")], **members,
                "evaluation": [{"id": "p", "strategy": "first-match", "routes": [{"target": "outcome:a", "condition": "true"}]}]}
    lint = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"]) for d in lint] == ([("E1505", "$.version")] if version == "" else [])
    record = _native.evaluate_screener_document_py(document, {"age": 30}, {"nowIso": "2025-01-01T00:00:00Z"})
    assert record["evaluationVersion"] == version
    assert record["screener"]["version"] == version


# --- Components: inputs bound to what holds no answer of its own -------------------------------------

FORM = definition([field("permit", dataType="integer"), {"key": "intro", "type": "display", "label": "Welcome"},
                   group("site", [field("parcel", dataType="string")]),
                   group("contractors", [field("firm", dataType="string")], repeatable=True)])


@pytest.mark.parametrize("bind, kind", [
    ("permit", None), ("parcel", None), ("site.parcel", None),
    ("intro", "display"), ("site", "group"), ("contractors", "group"), ("nowhere", "unknown"),
])
def test_an_input_bound_to_no_field_is_warned(bind, kind):
    document = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "children": [
        {"component": "TextInput" if bind != "permit" else "NumberInput", "bind": bind}]}}
    lint = _native.lint_document(document, definition_document=FORM)["diagnostics"]
    assert [(d["code"], d["path"]) for d in lint] == ([] if kind is None else [("W800", "$.tree.children[0]")])
    if kind is not None:
        message = f"Component bind '{bind}' does not resolve to a field in the definition"
        assert lint[0]["message"] == (message if kind == "unknown" else
                                      f"{message}: it names a {kind} item, and the input draws nothing")
