"""One example document per kind of the Screener, Response Actions, Experience, References,
Determination Record, Response and Issuer passes: lint_document gives the kind, the verdict and
the findings of the kind's own checks (so no kind is linted by its schema alone)."""
import pytest

from quorvane import _native

DEFINITION = {"$quorvane": "1.0", "url": "https://forms.example/a", "version": "1.0.0",
              "items": [{"key": "age", "type": "field", "dataType": "integer"}],
              "binds": [{"path": "age", "required": "true"}]}

EXAMPLES = [
    ("screener",
     {"$quorvaneScreener": "1.0", "items": [{"key": "age", "type": "field"}],
      "binds": [{"path": "age", "calculate": "$age + 1"}, {"path": "height"}],
      "availability": {"from": "2025-03-01", "until": "2025-02-01"},
      "evaluation": [{"id": "p", "routes": [{"target": "outcome:", "condition": "true"},
                                            {"target": "outcome:b", "condition": "$age > 18"}]}]},
     {}, False,
     [("E500", "$.binds[0].calculate"), ("E1505", "$.availability"), ("E1500", "$.binds[1].path"),
      ("E1504", "$.evaluation[0].routes[0].target"), ("W1500", "$.evaluation[0].routes[1]")]),
    ("response_actions",
     {"$quorvaneResponseActions": "1.0", "targetDefinition": {"url": "https://forms.example/b"},
      "actions": [{"id": "go", "effects": [{"type": "serviceRequest", "requestRef": "create",
                                             "idempotencyKey": "fixed"}]}],
      "x-quorvane-runtime": {"requests": [{"id": "create", "adapter": "http-json",
                                            "request": {"method": "GET", "pathTemplate": "/a"}}]}},
     {"definition_document": DEFINITION,
      "component_documents": [{"tree": {"component": "ActionButton", "actionRef": "stop"}}]},
     False,
     [("E1802", "$.componentDocuments[0].tree.actionRef"), ("E1800", "$.targetDefinition.url"),
      ("E1805", "$.x-quorvane-runtime.requests[0].request.method"),
      ("W1802", "$.actions[0].effects[0].idempotencyKey")]),
    ("experience",
     {"$quorvaneExperience": "1.0", "targetDefinition": {"url": "https://forms.example/a"},
      "units": [{"actorRef": "clerk", "itemRefs": [{"path": "weight"}]}]},
     {"definition_document": DEFINITION}, True,
     [("W1703", "$.units"), ("W1701", "$.units[0].actorRef"), ("W1702", "$.units[0].itemRefs[0].path")]),
    ("references",
     {"$quorvaneReferences": "1.0", "referenceDefs": {"law": {"id": "statute", "type": "regulation"}},
      "references": [{"$ref": "#/referenceDefs/rule", "target": "weight", "rel": "cites"}]},
     {"definition_document": DEFINITION}, False,
     [("E1301", "$.referenceDefs.law.id"), ("E1300", "$.references[0].$ref"),
      ("W1301", "$.references[0].rel"), ("W1311", "$.references[0].target")]),
    ("determination",
     {"$quorvaneDetermination": "1.0", "status": "expired", "phases": [{"id": "p"}]},
     {}, False, [("E1506", "$.validity")]),
    ("response",
     {"$quorvaneResponse": "1.0", "id": "r1",
      "authoredSignatures": [{"signedPayload": {"responseId": "r2"}}]},
     {}, False, [("E900", "$.authoredSignatures[0].signedPayload.responseId")]),
    ("issuer", {"$quorvaneIssuer": "1.0", "kind": "department"}, {}, True,
     [("W1600", "$.parentOrganization")]),
]


@pytest.mark.parametrize("kind,document,options,valid,expected", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_each_kind_runs_its_own_checks(kind, document, options, valid, expected):
    result = _native.lint_document(document, **options)
    assert result["document_type"] == kind
    found = [(d["code"], d["path"]) for d in result["diagnostics"] if d["code"] != "E101"]
    assert found == expected
    assert result["valid"] is (valid and not any(d["code"] == "E101" for d in result["diagnostics"]))
    # Every finding carries its registry entry's pass, and schema-only runs skip the kind's checks.
    assert all(d["pass"] in (4, 5, 8, 9) for d in result["diagnostics"] if d["code"] != "E101")
    assert [d["code"] for d in _native.lint_document(document, schema_only=True, **options)["diagnostics"]
            if d["code"] != "E101"] == []


def test_screener_items_nested_beyond_the_bound_are_reported():
    item = {"key": "leaf", "type": "field"}
    for i in range(40):
        item = {"key": f"g{i}", "type": "group", "children": [item]}
    document = {"$quorvaneScreener": "1.0", "items": [item]}
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["path"]) for d in diagnostics] == [("E101", "$.items[0]" + ".children[0]" * 32)]


# --- a definition_document that is no Definition (W102) ------------------------------------------

PAIRED_DEFINITION = {"$quorvane": "1.0", "url": "https://forms.example/f", "version": "1.0.0",
                     "items": [{"key": "name", "type": "field", "dataType": "string"}]}
COMPANIONS = {
    "mapping": {"$quorvaneMapping": "1.0", "rules": [
        {"sourcePath": "name", "targetPath": "n", "transform": "preserve"}]},
    "theme": {"$quorvaneTheme": "1.0", "targetDefinition": {"url": "https://forms.example/f"},
              "tokens": {}, "items": {"name": {"widget": "TextInput"}},
              "pages": [{"id": "p", "regions": [{"key": "name"}]}]},
    "locale": {"$quorvaneLocale": "1.0", "locale": "de", "target": {"kind": "definition", "url": "https://forms.example/f"},
               "strings": {"name.label": "Name", "$form.title": "T"}},
    "component": {"$quorvaneComponent": "1.0",
                  "tree": {"component": "Stack", "children": [{"component": "TextInput", "bind": "name"}]}},
}


@pytest.mark.parametrize("kind", sorted(COMPANIONS))
@pytest.mark.parametrize("given, what", [
    ({"$quorvaneTheme": "1.0", "tokens": {}}, "a theme document"),
    ({"$quorvaneResponse": "1.0", "data": {"name": "Ada"}}, "a response document"),
    ("https://forms.example/f", "a text"),
    ([PAIRED_DEFINITION], "a list"),
    (None, None),
])
def test_a_definition_document_of_another_kind_is_one_warning(kind, given, what):
    document = COMPANIONS[kind]
    alone = _native.lint_document(document)["diagnostics"]
    paired = _native.lint_document(document, definition_document=PAIRED_DEFINITION)["diagnostics"]
    result = _native.lint_document(document, definition_document=given)["diagnostics"]
    if what is None:  # no definition_document at all
        assert result == alone
        return
    warning = [d for d in result if d["code"] == "W102"]
    assert [(d["path"], d["severity"], d["message"]) for d in warning] == [
        ("$", "warning", f"definition_document is {what}, not a Definition: the checks against the "
                         "Definition were skipped")]
    # The checks that need a Definition are skipped: what remains is what the document draws alone.
    assert [d for d in result if d["code"] != "W102"] == alone
    assert [d["code"] for d in paired if d["code"] == "W102"] == []


def test_an_object_without_a_marker_stays_a_definition():
    unmarked = {k: v for k, v in PAIRED_DEFINITION.items() if k != "$quorvane"}
    diagnostics = _native.lint_document(COMPANIONS["mapping"], definition_document=unmarked)["diagnostics"]
    assert diagnostics == []
    missing = {"$quorvaneMapping": "1.0", "rules": [{"sourcePath": "nope", "targetPath": "n", "transform": "preserve"}]}
    assert [d["code"] for d in _native.lint_document(missing, definition_document=unmarked)["diagnostics"]] == ["E1110"]
