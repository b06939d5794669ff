"""The members of the kinds whose format fixes them: listed members pass, "x-" extension members
pass, any other member is one E101 at that member; kinds whose format leaves members open stay
open; and no document the module writes, no document the docs and examples use and no realistic
document of any kind draws an E101."""
import contextlib
import copy
import doctest
import io
import pathlib
import re
import runpy

import pytest

from quorvane import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
WORDS = ("string", "text", "decimal", "number", "integer", "boolean", "date", "time", "dateTime", "uri",
         "money", "choice", "multiChoice", "attachment")


def schema_findings(document):
    return [(d["path"], d["message"]) for d in _native.lint_document(document, schema_only=True)["diagnostics"]
            if d["code"] == "E101"]


# --- the typos an author makes ----------------------------------------------------------------------

def definition(items=None, binds=None, **members):
    items = items if items is not None else [
        {"key": "qty", "type": "field", "dataType": "integer"},
        {"key": "total", "type": "field", "dataType": "decimal"}]
    document = {"$quorvane": "1.0", "items": items}
    if binds is not None:
        document["binds"] = binds
    return document | members


NOT_A_WORD = 'enum: "{}" is not one of [' + ",".join(f'"{w}"' for w in WORDS) + "]"

TYPOS = [
    ("dataType numbr", definition([{"key": "qty", "type": "field", "dataType": "numbr"}]),
     "$.items[0].dataType", NOT_A_WORD.format("numbr")),
    ("dataType float", definition([{"key": "g", "type": "group", "children": [
        {"key": "price", "type": "field", "dataType": "float"}]}]),
     "$.items[0].children[0].dataType", NOT_A_WORD.format("float")),
    ("dataType in capitals", definition([{"key": "qty", "dataType": "Integer"}]),
     "$.items[0].dataType", NOT_A_WORD.format("Integer")),
    ("bind member requred", definition(binds=[{"path": "qty", "requred": True}]),
     "$.binds[0].requred", 'additionalProperties: property "requred" is not allowed'),
    ("calculate 5 in the second bind",
     definition(binds=[{"path": "qty", "required": True}, {"path": "total", "calculate": 5}]),
     "$.binds[1].calculate", 'type: 5 is not of type "string"'),
    ("calculate 5 in an object-form bind", definition(binds={"total": {"calculate": 5}}),
     "$.binds.total.calculate", 'type: 5 is not of type "string"'),
    ("item member lable", definition([{"key": "qty", "lable": "Quantity"}]),
     "$.items[0].lable", 'additionalProperties: property "lable" is not allowed'),
    ("required given as a number", definition([{"key": "qty", "required": 1}]),
     "$.items[0].required", 'type: 1 is not of type "boolean" or "string"'),
    ("shape member contraint", definition(shapes=[{"id": "s", "target": "qty", "message": "m",
                                                   "constraint": "$ > 0", "contraint": "$ > 1"}]),
     "$.shapes[0].contraint", 'additionalProperties: property "contraint" is not allowed'),
    ("variable member expresion", definition(variables=[{"name": "v", "expression": "1", "expresion": "2"}]),
     "$.variables[0].expresion", 'additionalProperties: property "expresion" is not allowed'),
    ("top-level member bind", definition(bind=[{"path": "qty", "required": True}]),
     "$.bind", 'additionalProperties: property "bind" is not allowed'),
]


@pytest.mark.parametrize("document,path,message", [t[1:] for t in TYPOS], ids=[t[0] for t in TYPOS])
def test_a_typo_is_one_finding_at_the_member(document, path, message):
    assert schema_findings(document) == [(path, message)]


def test_a_shape_without_a_check_names_the_constraint():
    shapes = [{"id": "s", "target": "qty", "message": "m"}, {"id": "t", "target": "#", "message": "m", "or": ["s"]}]
    assert schema_findings(definition(shapes=shapes)) == [("$.shapes[0]", 'required: "constraint" is a required property')]


# --- every object of the closed kinds ---------------------------------------------------------------

ORDER = {
    "$quorvane": "1.0", "url": "https://forms.example/order", "version": "1.2.0", "title": "Order",
    "description": "Orders", "formPresentation": {"defaultCurrency": "EUR", "layout": "wizard"},
    "nonRelevantBehavior": "keep",
    "items": [
        {"key": "customer", "type": "field", "dataType": "string", "label": "Customer", "labels": {"short": "Cust."},
         "description": "Who orders", "hint": "Full name", "help": "As on the invoice", "required": True,
         "requiredMessage": "Name the customer", "whitespace": "normalize",
         "prePopulate": {"instance": "profile", "path": "person.name"}},
        {"key": "express", "type": "field", "dataType": "boolean", "initialValue": False},
        {"key": "deliverBy", "type": "field", "dataType": "date", "visible": "$express", "default": "=today()",
         "excludedValue": "null", "nonRelevantBehavior": "empty"},
        {"key": "lines", "type": "group", "repeatable": True, "minRepeat": 1, "maxRepeat": 20,
         "rowLabel": "Line {{ @index }}", "addLabel": "Add a line", "removeLabel": "Remove", "children": [
             {"key": "product", "type": "field", "dataType": "choice", "optionSet": "products"},
             {"key": "size", "type": "field", "dataType": "choice",
              "options": [{"value": "s", "label": "Small"}, {"value": "l", "label": "Large"}]},
             {"key": "qty", "type": "field", "dataType": "integer", "constraint": "$ >= 1",
              "constraintMessage": "at least one", "helpLabel": "Help"},
             {"key": "lineTotal", "type": "field", "dataType": "money", "currency": "EUR", "precision": 2,
              "readonly": True}]},
        {"key": "scan", "type": "field", "dataType": "attachment", "accept": ["image/*"],
         "extensions": {"x-virus-scan": True}},
        {"key": "note", "type": "display", "label": "Thank you"}],
    "binds": [{"path": "lines[*].lineTotal", "calculate": "price * qty", "relevant": True},
              {"path": "customer", "constraint": "length($) > 1", "constraintMessage": "too short"}],
    "shapes": [{"id": "big", "target": "#", "message": "large {{ @total }}", "severity": "warning",
                "timing": "submit", "constraint": "@total < 500", "code": "BIG", "context": {"total": "@total"},
                "activeWhen": "true", "extensions": {"x-audit": True}},
               {"id": "both", "target": "lines[*].qty", "message": "m", "and": ["big"], "or": ["big"],
                "xone": ["big"], "not": "big"}],
    "variables": [{"name": "total", "expression": "sum($lines[*].lineTotal)", "scope": "#",
                   "extensions": {"x-doc": "sum"}}],
    "optionSets": {"products": {"options": [{"value": "pen", "label": "Pen"}]}, "sizes": [{"value": "s"}]},
    "instances": {"profile": {"source": "crm", "schema": {"type": "object"}}},
    "migrations": {"from": {"1.0.0": {"fieldMap": [{"source": "name", "target": "customer"}], "defaults": {}}}},
    "dataSources": {"countries": {"url": "https://example.org/countries"}},
    "screener": {"routes": [{"condition": "true", "target": "here"}], "binds": []},
    "modules": [{"id": "x-scan", "version": "1.0.0"}],
    "extensions": {"x-origin": "studio"},
}

SCREENER = {
    "$quorvaneScreener": "1.0", "url": "https://forms.example/screen", "version": "1.0.0",
    "title": "Eligibility", "description": "Who may apply",
    "items": [{"key": "age", "type": "field", "dataType": "integer"}],
    "binds": [{"path": "age", "required": True}],
    "availability": {"from": "2026-01-01", "until": "2026-12-31"}, "resultValidity": "P30D",
    "evaluationBinding": "submission", "strategy": "first-match", "extensions": {"x-audit": True},
    "modules": [{"id": "x-geo", "version": "1.0.0"}],
    "evaluation": [
        {"id": "fast", "label": "Fast track", "description": "Overrides", "strategy": "first-match",
         "activeWhen": "true", "routes": [
             {"condition": "$age >= 65", "target": "outcome:senior", "label": "Senior", "message": "Welcome",
              "metadata": {"tier": 1}, "override": True, "terminal": True}]},
        {"id": "score", "strategy": "score-threshold", "config": {"topN": 1, "normalize": False},
         "routes": [{"score": "$age", "threshold": 18, "target": "outcome:adult"}]},
        {"id": "fan", "strategy": "fan-out", "config": {"minMatches": 1, "maxMatches": 2},
         "routes": [{"condition": "true", "target": "outcome:any"}]}],
}

CHANGELOG = {
    "$quorvaneChangelog": "1.0", "definitionUrl": "https://forms.example/order", "fromVersion": "1.0.0",
    "toVersion": "2.0.0", "semverImpact": "major", "modules": [],
    "changes": [{"type": "removed", "target": "item", "path": "items.name", "impact": "breaking", "key": "name",
                 "description": "dropped", "before": {"key": "name"}, "after": None, "migrationHint": "drop"}],
}

RECORD = {
    "$quorvaneDetermination": "1.0", "screener": {"url": "https://forms.example/screen", "version": "1.0.0"},
    "timestamp": "2026-03-31T14:30:00Z", "evaluationVersion": "1.0.0", "status": "completed",
    "overrides": {"matched": [{"target": "outcome:senior", "label": "Senior"}], "halted": False},
    "phases": [{"id": "score", "status": "evaluated", "strategy": "score-threshold",
                "matched": [{"target": "outcome:adult", "score": 30.0, "metadata": None}],
                "eliminated": [{"target": "outcome:minor", "message": "m", "reason": "below-threshold"}],
                "warnings": []}],
    "inputs": {"age": {"value": 30, "state": "answered"}},
    "validity": {"validUntil": "2026-04-30T14:30:00+00:00", "resultValidity": "P30D"},
    "extensions": {"x-trace": "abc"},
}

# Every object the closed kinds define, by the keys that lead to it.
CLOSED_OBJECTS = {
    "definition": (ORDER, [
        (), ("items", 0), ("items", 0, "prePopulate"), ("items", 3, "children", 2), ("items", 3, "children", 1,
                                                                                   "options", 0),
        ("binds", 0), ("shapes", 0), ("shapes", 1), ("variables", 0), ("optionSets", "products"),
        ("optionSets", "products", "options", 0), ("optionSets", "sizes", 0)]),
    "definition, object-form binds": (definition(binds={"qty": {"required": True}}), [("binds", "qty")]),
    "screener": (SCREENER, [
        (), ("availability",), ("evaluation", 0), ("evaluation", 0, "routes", 0), ("evaluation", 1, "config"),
        ("items", 0), ("binds", 0)]),
    "changelog": (CHANGELOG, [(), ("changes", 0)]),
    "determination": (RECORD, [
        (), ("screener",), ("overrides",), ("overrides", "matched", 0), ("phases", 0),
        ("phases", 0, "matched", 0), ("phases", 0, "eliminated", 0), ("inputs", "age"), ("validity",)]),
}


def dollar_path(keys):
    return "$" + "".join(f"[{k}]" if isinstance(k, int) else f".{k}" for k in keys)


def with_member(document, keys, name):
    document = copy.deepcopy(document)
    target = document
    for key in keys:
        target = target[key]
    target[name] = "added"
    return document


CLOSED_CASES = [(kind, keys) for kind, (_, places) in CLOSED_OBJECTS.items() for keys in places]
CLOSED_IDS = [f"{kind}:{dollar_path(keys)}" for kind, keys in CLOSED_CASES]


@pytest.mark.parametrize("kind", sorted(CLOSED_OBJECTS))
def test_closed_kinds_accept_their_listed_members(kind):
    assert schema_findings(CLOSED_OBJECTS[kind][0]) == []


@pytest.mark.parametrize("kind,keys", CLOSED_CASES, ids=CLOSED_IDS)
def test_closed_objects_reject_an_unknown_member_and_accept_an_extension_member(kind, keys):
    base = CLOSED_OBJECTS[kind][0]
    path = dollar_path((*keys, "extra"))
    assert schema_findings(with_member(base, keys, "extra")) == [
        (path, 'additionalProperties: property "extra" is not allowed')]
    assert schema_findings(with_member(base, keys, "x-extra")) == []



# --- the actor records every closed object admits ---------------------------------------------------
# `generatedBy` (an actor id, or an object with its `id`) and an event's `actor` beside its
# `eventType` may stand in any object; `actor` without `eventType` is no record and stays an error.

ACTOR = "urn:quorvane:actor:"

RECORD_FORMS = [
    ("generatedBy text", {"generatedBy": ACTOR + "gen-1"}),
    ("generatedBy object", {"generatedBy": {"id": ACTOR + "gen-1", "name": "Generator"}}),
    ("event with actor text", {"eventType": "edited", "actor": ACTOR + "ada"}),
    ("event with actor object", {"eventType": "edited", "actor": {"id": ACTOR + "ada"}}),
    ("an id without the actor prefix", {"generatedBy": "studio", "eventType": "edited", "actor": "ada"}),
]


def with_members(document, keys, members):
    document = copy.deepcopy(document)
    target = document
    for key in keys:
        target = target[key]
    target.update(copy.deepcopy(members))
    return document


@pytest.mark.parametrize("form", [m for _, m in RECORD_FORMS], ids=[n for n, _ in RECORD_FORMS])
@pytest.mark.parametrize("kind,keys", CLOSED_CASES, ids=CLOSED_IDS)
def test_closed_objects_admit_the_actor_records(kind, keys, form):
    assert schema_findings(with_members(CLOSED_OBJECTS[kind][0], keys, form)) == []


@pytest.mark.parametrize("kind,keys", CLOSED_CASES, ids=CLOSED_IDS)
def test_an_actor_without_an_event_type_is_still_not_allowed(kind, keys):
    document = with_members(CLOSED_OBJECTS[kind][0], keys, {"actor": ACTOR + "ada"})
    assert schema_findings(document) == [
        (dollar_path((*keys, "actor")), 'properties: property "actor" is not allowed')]


@pytest.mark.parametrize("members,path,message", [
    ({"generatedBy": 5}, "generatedBy", 'type: 5 is not of type "object" or "string"'),
    ({"generatedBy": {"name": "bot"}}, "generatedBy", 'required: "id" is a required property'),
    ({"generatedBy": {"id": 5}}, "generatedBy.id", 'type: 5 is not of type "string"'),
    ({"eventType": "edited", "actor": [ACTOR + "ada"]}, "actor",
     'type: ["urn:quorvane:actor:ada"] is not of type "object" or "string"'),
    ({"eventType": "edited", "actor": {}}, "actor", 'required: "id" is a required property'),
])
@pytest.mark.parametrize("kind,keys", [("definition", ("items", 0)), ("determination", ("phases", 0, "matched", 0))])
def test_a_record_of_the_wrong_kind_is_found_at_the_member(kind, keys, members, path, message):
    document = with_members(CLOSED_OBJECTS[kind][0], keys, members)
    assert schema_findings(document) == [(dollar_path(keys) + "." + path, message)]


def clean(kind):
    """The kind's document of CLOSED_OBJECTS, with nothing for the semantic passes to report."""
    document = copy.deepcopy(CLOSED_OBJECTS[kind][0])
    if kind == "definition":
        del document["items"][4]["extensions"]  # names an extension no registry defines
        document["shapes"][1]["target"] = "#"  # a composition runs only on targets without [*]
    assert _native.lint_document(document)["diagnostics"] == []
    return document


@pytest.mark.parametrize("kind", ["definition", "screener", "changelog", "determination"])
def test_posture_reports_only_the_actors_it_does_not_admit(kind):
    document = clean(kind)
    places = CLOSED_OBJECTS[kind][1]
    for i, keys in enumerate(places):
        document = with_members(document, keys, {"generatedBy": {"id": f"{ACTOR}gen-{i}"},
                                                  "eventType": "edited", "actor": f"{ACTOR}ada-{i}"})
    everyone = [f"{ACTOR}{who}-{i}" for i in range(len(places)) for who in ("gen", "ada")]
    assert _native.lint_document(document, posture_declaration={"allowedActors": everyone})["diagnostics"] == []

    allowed = [actor for actor in everyone if not actor.endswith("-1")]
    result = _native.lint_document(document, posture_declaration={"allowedActors": allowed})
    expected = {("E609", dollar_path(places[1]) + member,
                 f"Authoring actor '{ACTOR}{who}-1' is not admitted by posture.allowedActors[]")
                for member, who in ((".generatedBy", "gen"), (".actor", "ada"))}
    assert {(d["code"], d["path"], d["message"]) for d in result["diagnostics"]} == expected
    assert len(result["diagnostics"]) == 2


# An option set object may name itself beside its options; resolving gives its items an empty
# `options` list when it has none.
OPTION_SET_LABEL = {"$quorvane": "1.0", "items": [{"key": "color", "type": "field", "dataType": "choice",
                                                   "optionSet": "colors"}],
                    "optionSets": {"colors": {"label": "x"}, "sizes": {"label": "Sizes", "options": [{"value": "s"}]}}}


def test_an_option_set_label_lints_clean_before_and_after_resolving():
    resolved = _native.resolve_option_sets_on_definition(OPTION_SET_LABEL)
    assert resolved["items"][0]["options"] == []
    assert _native.lint_document(OPTION_SET_LABEL)["diagnostics"] == []
    assert _native.lint_document(resolved)["diagnostics"] == []
    assert schema_findings(with_members(OPTION_SET_LABEL, ("optionSets", "colors"), {"label": 5})) == [
        ("$.optionSets.colors.label", 'type: 5 is not of type "string"')]


# Kinds whose format names only the members that are read: anything else may stand beside them.
OPEN_KINDS = [
    {"$quorvaneIssuer": "1.0", "kind": "department", "parentOrganization": "urn:org", "name": {"en": "Office"}},
    {"$quorvaneTheme": "1.0", "tokens": {"color.primary": "#0055aa"}, "defaults": {"widget": "TextInput"}},
    {"$quorvaneComponent": "1.2", "tree": {"component": "Stack", "children": []}},
    {"$quorvaneRegistry": "1.1", "publisher": {"name": "Acme"}, "published": "2026-01-01", "entries": [
        {"name": "x-email", "category": "dataType", "version": "1.0.0", "status": "stable", "description": "E-mail",
         "baseType": "string", "metadata": {"displayName": "E-mail"}, "constraints": {"pattern": "@"}}]},
    {"$quorvaneLocale": "2.0", "target": {"kind": "definition", "url": "https://forms.example/order"},
     "locale": "fr", "strings": {"customer.label": "Client"}},
    {"$quorvaneReferences": "1.0", "references": [{"id": "r", "type": "documentation", "target": "#"}]},
    {"$quorvaneOntology": "1.0", "concepts": {"customer": {"concept": "https://schema.org/name"}}},
    {"$quorvaneMapping": "1.0", "rules": [{"sourcePath": "customer", "targetPath": "name", "transform": "preserve"}]},
    {"$quorvaneValidationMapping": "1.0"},
    {"$quorvaneResponseActions": "1.0", "actions": [{"id": "submit"}]},
    {"$quorvaneExperience": "1.0", "units": [{"kind": "page", "itemRefs": [{"path": "customer"}]}]},
    {"$quorvaneResponse": "1.0", "id": "r1", "data": {"customer": "Ada"}},
    {"$quorvaneIntakeHandoff": "1.0"}, {"$quorvaneValidationReport": "1.0"}, {"$quorvaneValidationResult": "1.0"},
    {"$quorvaneDataSources": "1.0"}, {"$quorvaneOutcomeVerificationCase": "0.1"},
    {"$quorvaneOutcomeVerificationReport": "0.1"},
    {"$quorvaneSurface": "0.2", "entry": "home", "routes": [{"id": "home", "path": "/", "slots": []}]},
]


@pytest.mark.parametrize("document", OPEN_KINDS, ids=[next(iter(d)) for d in OPEN_KINDS])
def test_open_kinds_take_members_the_format_does_not_name(document):
    assert schema_findings(document) == []
    assert schema_findings(document | {"notes": "ours", "generatedBy": "urn:quorvane:actor:studio"}) == []


# --- no false positives -----------------------------------------------------------------------------

def produced_documents():
    """Documents the module writes, with a label each."""
    old = copy.deepcopy(ORDER)
    new = copy.deepcopy(ORDER)
    new["version"] = "2.0.0"
    new["items"][0]["label"] = "Buyer"
    del new["items"][4]
    new["binds"].append({"path": "express", "required": True})
    new["shapes"][0]["severity"] = "error"
    new["optionSets"]["colours"] = [{"value": "red"}]
    new["migrations"] = [{"from": "1.2.0"}]
    out = [(f"changelog ({style})", _native.generate_changelog(old, new, ORDER["url"], style))
           for style in ("camel", "snake")]
    out.append(("resolved Definition", _native.resolve_option_sets_on_definition(ORDER)))
    contexts = [{"nowIso": "2026-03-31T14:30:00Z"},
                {"nowIso": "2026-03-31T14:30:00Z", "answerStates": {"age": "declined", "income": "not-presented"}},
                {}]
    for i, context in enumerate(contexts):
        out.append((f"Determination Record {i}", _native.evaluate_screener_document_py(SCREENER, {"age": 30}, context)))
    out.append(("Determination Record, no phase matches", _native.evaluate_screener_document_py(
        SCREENER, {"age": 10}, {"nowIso": "2026-03-31T14:30:00Z"})))
    result = _native.evaluate_def(ORDER, {"customer": "A", "lines": [{"qty": 0}]},
                                  trigger="submit", instances={"profile": {}})
    assert result["validations"]
    out += [(f"validation result {i}", {"$quorvaneValidationResult": "1.0", **v})
            for i, v in enumerate(result["validations"])]
    return out


PRODUCED = produced_documents()


@pytest.mark.parametrize("label,document", PRODUCED, ids=[label for label, _ in PRODUCED])
def test_documents_the_module_writes_draw_no_schema_finding(label, document):
    assert schema_findings(document) == [], label


# Functions whose documents an example uses as valid ones; lint_document is left out, since the
# pages show faulty documents to it on purpose.
USING = {"evaluate_def", "evaluate_screener_document_py", "generate_changelog", "resolve_option_sets_on_definition",
         "coerce_field_value", "apply_migrations_to_response_data", "execute_mapping_doc", "parse_registry",
         "find_registry_entry"}


def recorded_examples(monkeypatch):
    """Every marked document that the docs pages, the README example and the quickstart hand to a
    function of USING or get back from any function, with where it was met and the registry
    documents the call was given (the extensions a Definition names are resolved against them)."""
    found = []
    where = ["?"]

    def collect(value, origin, registries=None):
        if isinstance(value, dict):
            if _native.detect_type(value) is not None:
                found.append((f"{where[0]}: {origin}", copy.deepcopy(value), copy.deepcopy(registries)))
                return
            value = list(value.values())
        if isinstance(value, (list, tuple)):
            for element in value:
                collect(element, origin, registries)

    def wrap(name, function):
        def call(*args, **kwargs):
            if name == "lint_document":
                collect(args[:1], "argument of lint_document")
            if name in USING:
                registries = kwargs.get("registry_documents")
                if registries is None and name == "evaluate_def" and len(args) > 3:
                    registries = args[3]
                collect([*args, *kwargs.values()], f"argument of {name}", registries)
            result = function(*args, **kwargs)
            collect(result, f"result of {name}")
            return result
        return call

    for name in _native.__all__:
        function = getattr(_native, name)
        if callable(function) and not isinstance(function, type):
            monkeypatch.setattr(_native, name, wrap(name, function))

    parser = doctest.DocTestParser()
    with contextlib.redirect_stdout(io.StringIO()):
        for page in sorted((ROOT / "docs").glob("*.md")):
            where[0] = page.name
            text = page.read_text(encoding="utf-8")
            runner = doctest.DocTestRunner()
            namespace = {}
            for block in re.findall(r"^```python\n(.*?)^```", text, re.S | re.M):
                test = parser.get_doctest(block, namespace, page.name, page.name, 0)
                runner.run(test, clear_globs=False)
                namespace = test.globs
        where[0] = "README.md"
        (block,) = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(encoding="utf-8"), re.S)
        exec(compile(block, "README.md", "exec"), {})
        where[0] = "examples/quickstart.py"
        runpy.run_path(str(ROOT / "examples" / "quickstart.py"), run_name="__main__")
    return found


def test_documents_of_the_docs_and_examples_draw_no_schema_finding(monkeypatch):
    if not (ROOT / "examples").is_dir():
        pytest.skip("the tests do not sit in a source checkout")
    examples = [(where, document, registries) for where, document, registries in recorded_examples(monkeypatch)
                if not where.endswith("argument of lint_document")]
    monkeypatch.undo()
    kinds = {_native.detect_type(document) for _, document, _ in examples}
    assert {"definition", "screener", "determination", "changelog"} <= kinds
    assert [(where, finding) for where, document, _ in examples for finding in schema_findings(document)] == []


def test_documents_of_the_docs_and_examples_lint_with_no_error(monkeypatch):
    # Beyond the schema: a document an example runs (a Screener evaluated, a Mapping executed, a
    # Definition evaluated) is one its reader could lint, so every check of its kind passes too.
    if not (ROOT / "examples").is_dir():
        pytest.skip("the tests do not sit in a source checkout")
    recorded = recorded_examples(monkeypatch)
    # A document the page also lints shows its findings there on purpose (an unresolved
    # extension, say): the page is its test.
    linted = [document for where, document, _ in recorded if where.endswith("argument of lint_document")]
    handed = [(where, document, registries) for where, document, registries in recorded
              if where.split(": ")[1].startswith("argument of") and not where.endswith("lint_document")]
    monkeypatch.undo()
    assert {"definition", "screener", "mapping"} <= {_native.detect_type(document) for _, document, _ in handed}
    examples = [example for example in handed if example[1] not in linted]
    errors = [(where, d["code"], d["path"], d["message"]) for where, document, registries in examples
              for d in _native.lint_document(document, registry_documents=registries)["diagnostics"]
              if d["severity"] == "error"]
    assert errors == [], "\n".join(map(str, errors))
