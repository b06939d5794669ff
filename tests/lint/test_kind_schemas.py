"""The embedded schemas of the companion document kinds, seen through lint_document.

Every document below is one the system treats as well-formed: each is built from a case that the
linter's passes or the runtime readers accept (some draw semantic findings, never schema ones), so
schema validation must give no E101. The second table holds shape faults, each of which must give
E101 at the path of the offending member.
"""

import pytest

DEF_URL = "https://forms.example/intake"

VALID_DOCUMENTS = {
    "component_minimal": {"$quorvaneComponent": "1.0", "tree": {"component": "Stack"}},
    "component_full": {
        "$quorvaneComponent": "1.2",
        "version": "1.0.0",
        "targetDefinition": {"url": DEF_URL},
        "x-generation": {"tool": "studio"},
        "breakpoints": {"sm": 480, "md": 768},
        "tree": {
            "component": "Stack",
            "id": "root",
            "bind": "household",
            "children": [
                {"component": "Section", "id": "page-1", "title": "About you",
                 "children": [
                     {"component": "TextInput", "bind": "name", "variant": "markdown", "placeholder": "Name",
                      "responsive": {"sm": {"bind": "x", "placeholder": "p", "width": "1"}, "md": "text"}},
                     {"component": "TextInput", "bind": "name"},
                     {"component": "Select", "bind": "colors", "multiple": "yes"},
                     {"component": "Accordion", "bind": "household", "labels": ["One"]},
                     {"component": "DataTable", "bind": "household",
                      "columns": [{"header": "Name", "bind": "name"}]},
                     {"component": "ActionButton", "actionRef": "sub\"mit", "label": "Send"},
                     {"component": "Widget", "params": {"prefix": "x"}},
                     {"component": "Tabs", "tabLabels": ["A", "B"], "children": []},
                     {"component": "Summary", "items": [{"label": "Total", "bind": "total"}]},
                 ]},
                {"component": "Text", "text": "Thanks", "when": "$done"},
                "not a node",
                {"children": [{"component": "Stack"}]},
            ],
        },
        "components": {
            "Widget": {"params": ["prefix", 7, "title"], "tree": {"component": "Card", "title": "W"}},
        },
    },
    "theme": {
        "$quorvaneTheme": "1.0",
        "targetDefinition": None,
        "tokens": {"color.primary": "#fff", "font.weight.regular": 400, "font.weight.bold": 400.0,
                   "color.brand": "ff0000", "x-brand": "red", "spacing.md": "1.5 rem"},
        "contrastPairs": [{"id": "p", "foregroundToken": "color.primary", "backgroundToken": "color.surface",
                           "usage": "largeText", "minimumRatio": 7}],
        "defaults": {"labelColor": "$token.color.primary, $token.color.unknown"},
        "selectors": [{"match": {"dataType": "money"},
                       "apply": {"widget": "NumberInput", "widgetConfig": {"multiple": True}}}],
        "items": {"name": {"widget": "TextInput"}, "address.city": {"widget": "x-map"}},
        "pages": [{"id": "a", "regions": [{"key": "name", "responsive": {"sm": {"span": 12}}}]},
                  {"id": "a"}, {"regions": []}],
        "breakpoints": {"md": 768.0},
    },
    "theme_bare": {"$quorvaneTheme": "1.0", "targetDefinition": {"url": DEF_URL, "compatibleVersions": "1.x"}},
    "locale": {
        "$quorvaneLocale": "2.0",
        "target": {"kind": "definition", "url": DEF_URL, "compatibleVersions": "^1.0.0"},
        "locale": "en",
        "fallback": "fr",
        "strings": {"$form.title": "Intake", "$ui.select.placeholder": "Choose", "$ui.select": "bad key",
                    "name.label": "Name of {{ $household.name }}", "name.relevant": "x"},
    },
    "locale_app": {"$quorvaneLocale": "2.0", "target": {"kind": "app", "url": "app:x"}, "locale": "fr",
                   "strings": {}},
    "screener": {
        "$quorvaneScreener": "1.0",
        "url": "https://forms.example/screen",
        "version": "1.2.3-rc.1",
        "title": "Eligibility",
        "items": [{"key": "age", "dataType": "integer"}, {"key": "members", "type": "group",
                                                          "children": [{"key": "age"}]}],
        "binds": [{"path": "age", "required": "true", "calculate": "$age"}],
        "availability": {"from": "2025-02-30", "until": "2025-13-01"},
        "resultValidity": "P1.5D",
        "evaluationBinding": "submit",
        "strategy": "x-global",
        "extensions": {"x-audit": True},
        "evaluation": [
            {"id": "intake", "strategy": "first-match", "routes": [
                {"target": "outcome:eligible"}, {"condition": "true", "target": "urn:forms:next"},
                {"condition": "$age > 18", "target": "intake|2.0.0", "message": "You qualify {{ $amount *",
                 "metadata": None, "override": True, "terminal": False}]},
            {"id": "intake", "strategy": "score-threshold", "config": {"topN": 1, "normalize": True},
             "routes": [{"score": "$points", "threshold": "10", "target": "/forms/next"}]},
            {"id": "fan", "strategy": "x-weighted", "activeWhen": "true", "routes": []},
            {"id": "none", "strategy": "weighted", "routes": [{"condition": "true", "target": "next page"}]},
        ],
    },
    "screener_empty_evaluation": {"$quorvaneScreener": "1.0", "evaluation": [],
                                  "binds": {"age": {"required": "true"}}},
    "determination_unavailable": {
        "$quorvaneDetermination": "1.0", "screener": {"url": "", "version": "  "}, "timestamp": "",
        "evaluationVersion": "1.0.0", "status": "unavailable",
        "overrides": {"matched": [], "halted": "yes"}, "phases": [], "inputs": {}, "validity": None,
    },
    "determination_bare": {"$quorvaneDetermination": "1.0"},
    "determination_expired": {
        "$quorvaneDetermination": "1.0", "status": "expired",
        "validity": {"validUntil": "2026-03-01Tanything", "resultValidity": ""},
        "phases": [{"id": "_evaluation", "status": "evaluated", "strategy": "", "warnings": ["below-minimum"],
                    "matched": [{"target": "", "score": 2.5, "reason": "below-threshold", "metadata": None}],
                    "eliminated": []}],
        "inputs": {"age": {"value": None, "state": "not-presented"}},
        "extensions": ["anything"],
    },
    "response": {
        "$quorvaneResponse": "1.0", "id": "r1", "definitionUrl": DEF_URL, "definitionVersion": "1.0.0",
        "data": {"name": "Ada"},
        "authoredSignatures": [{"signedPayload": {"responseId": "r2", "definitionUrl": DEF_URL,
                                                  "definitionVersion": "1.0.0"}, "signature": "abc"},
                               {"signedPayload": "text"}],
    },
    "response_and_actions_markers": {"$quorvaneResponse": "1.0", "$quorvaneResponseActions": "1.0"},
    "issuer_department": {"$quorvaneIssuer": "1.0", "kind": "department", "parentOrganization": None},
    "issuer_other_kind": {"$quorvaneIssuer": "1.0", "kind": "Department", "name": {"en": "Office"}},
    "mapping": {
        "$quorvaneMapping": "1.0",
        "direction": "both",
        "autoMap": False,
        "definitionRef": DEF_URL,
        "definitionVersion": "1.0.0",
        "targetSchema": {"format": "xml", "rootElement": "order"},
        "defaults": {"total": 0, "a b": 1, "group[name]": None},
        "rules": [
            {"sourcePath": "rows", "targetPath": "out", "array": {
                "mode": "each", "innerRules": [{"sourcePath": "amount", "targetPath": "amt", "transform": "preserve"}]}},
            {"sourcePath": "a", "targetPath": "order.@id", "transform": "valueMap",
             "valueMap": {"forward": {"a": "1", "b": 1}, "unmapped": "drop", "default": "z"}},
            {"sourcePath": "c", "targetPath": "d", "transform": "coerce", "coerce": {"from": "money", "to": "number"}},
            {"sourcePath": "c", "targetPath": "e", "transform": "coerce", "coerce": "string"},
            {"sourcePath": "e", "targetPath": "f", "transform": "expression", "expression": "$e",
             "condition": "1 = ", "projection": {"emit": "yes", "targetType": "time",
                                                 "targetEnum": [1, 2.5, "x"], "required": "no",
                                                 "sourcePaths": ["e"]}},
            {"sourcePath": "g", "targetPath": "h", "transform": "x-custom", "priority": 2,
             "reversePriority": -3, "bidirectional": False, "default": None,
             "reverse": {"transform": "x-custom", "condition": "true", "valueMap": {"forward": {}}}},
            {"sourcePath": "tags", "targetPath": "t", "transform": "flatten", "separator": ", "},
            {"targetPath": "second", "array": {"mode": "indexed", "innerRules": [
                {"index": 1, "sourcePath": "a", "targetPath": "second", "transform": "preserve"}]}},
        ],
    },
    "validation_mapping": {"$quorvaneValidationMapping": "1.0", "rows": [{"profile": "on-submit"}]},
    "mapping_wins_over_validation_mapping": {"$quorvaneMapping": "1.0", "$quorvaneValidationMapping": "1.0",
                                             "rules": []},
    "response_actions": {
        "$quorvaneResponseActions": "1.0",
        "scope": "response",
        "targetDefinition": {"url": DEF_URL, "compatibleVersions": ">=1.0.0 <2.0.0"},
        "actions": [
            {"id": "submit",
             "validation": {"profile": "on-submit", "blocking": "block-on-error",
                            "persistence": "complete-response", "note": "x"},
             "effects": [{"type": "serviceRequest", "idempotencyKey": "@invocation.id & '/send'", "requestRef": "r1"},
                         {"type": "ledgerAppend", "idempotencyKey": ""}, {"type": "hostEvent"}]},
            {"id": "submit"}, {"id": "app", "validation": {"profile": "off"}},
        ],
        "x-quorvane-runtime": {"requests": [
            {"id": "r1", "adapter": "http-json", "request": {
                "method": "GET", "pathTemplate": "/a/{id}", "pathBindings": {"id": {"from": "input", "path": "a.b"}},
                "headerBindings": {"X-Trace": {"from": "literal", "value": None}},
                "bodyBindings": {"/a/~1b": {"from": "session", "path": "user.id"}}, "bodyDefaults": {},
                "successStatuses": [200]},
             "outputs": {"token": {"path": "/token", "exposure": "session"}, "1x": "text"}},
            {"adapter": "ftp"}]},
        "modules": [{"id": "x-ledger", "version": "1.0.0", "publisher": "acme", "lockHash": "sha256:00"}],
    },
    "response_actions_app": {"$quorvaneResponseActions": "1.0", "scope": "app"},
    "ontology": {
        "$quorvaneOntology": "1.0",
        "targetDefinition": {"url": DEF_URL, "compatibleVersions": "1.x"},
        "defaultSystem": "http://snomed.info/sct",
        "concepts": {"total": {"concept": "http://example.org/total", "system": "$dyn"},
                     "household.members[*].age": "plain text", "name": {"concept": "voc:name"}},
        "vocabularies": {"colors": {"valueMap": {"1": "http://example.org/red"}, "system": "x"}},
        "alignments": [{"field": "total", "relation": "exact"}],
        "context": {"@context": {"@version": 1.1, "voc": "http://example.org/voc#", "name": "voc:name",
                                 "age": {"@id": "voc:age", "@type": "xsd:integer"}}, "note": "{{ x }}"},
        "notes": "=dynamic is fine here", "description": "$x", "x-source": "$y",
    },
    "references": {
        "$quorvaneReferences": "1.0",
        "targetDefinition": {"url": DEF_URL, "compatibleVersions": "~1.4.0"},
        "referenceDefs": {
            "a-b": {"id": "a-b", "type": "regulation", "rel": "constrains", "title": "Rule", "uri": "https://x",
                    "mediaType": "text/html", "language": "en", "priority": 1, "selector": {"css": "#s"},
                    "audience": "agent", "description": "{{ $x }}"},
            "mismatch": {"id": "other", "type": "Documentation", "rel": "x-"},
        },
        "references": [{"$ref": "#/referenceDefs/a-b", "target": "#"},
                       {"$ref": "#/referenceDefs/a~1b", "id": "x", "target": ""},
                       {"id": "c", "type": "x", "rel": "see-also", "target": "rows[*].amount"}],
    },
    "experience": {
        "$quorvaneExperience": "1.0",
        "targetDefinition": None,
        "actors": [{"id": "clerk"}],
        "tasks": [{"id": "review", "actorRefs": ["clerk"]}],
        "applicability": {"actorRefs": [1, "clerk"]},
        "units": [{"kind": "x-panel", "actorRef": "clerk", "taskRefs": ["clerk"],
                   "applicability": {"actorRefs": ["nobody"]},
                   "itemRefs": [{"path": "members[0].firstName"}, {"path": "rows[*]"}]}],
    },
    "experience_without_actors": {"$quorvaneExperience": "1.0",
                                  "targetDefinition": {"url": DEF_URL, "compatibleVersions": "2.x"},
                                  "units": [{"actorRef": "someone"}]},
    "surface": {
        "$quorvaneSurface": "0.2",
        "entry": "home",
        "modules": [{"id": "x-maps", "version": "1.0"}],
        "routes": [
            {"id": "home", "path": "/cases/{caseId}/{case-id}/{1x}/{",
             "params": ["caseId", {"name": "other", "type": "string", "example": "x"}, "caseId"],
             "slots": [{"id": "s1", "slotType": "definition-form", "binding": {"definitionRef": DEF_URL}},
                       {"slotType": "embed-route", "binding": {"routeRef": "detail", "params": {"caseId": "x"},
                                                               "mode": "inline"}},
                       {"id": 3, "slotType": "static-content", "binding": {"html": "<p>Hi</p>"}}],
             "transitions": [{"trigger": {"event": "submit"}, "to": "detail", "when": "true",
                              "params": {"caseId": "1"}}, {"trigger": "click", "to": "nowhere"}]},
            {"id": "detail", "path": "/d",
             "slots": [{"id": "w", "slotType": "module-widget",
                        "binding": {"moduleId": "x-maps", "widgetName": "map", "config": {"zoom": 3}}}]},
            {"id": "home", "path": "/again", "slots": []},
        ],
    },
    "surface_marker_only": {"$quorvaneSurface": "0.2"},
    "surface_numeric_entry": {"$quorvaneSurface": "0.2", "entry": 7},
    "changelog": {
        "$quorvaneChangelog": "1.0", "definitionUrl": DEF_URL, "fromVersion": "", "toVersion": "2.0.0",
        "semverImpact": "major",
        "changes": [{"type": "removed", "target": "item", "path": "items.name", "impact": "breaking", "key": "name",
                     "before": {"key": "name"}, "after": None, "migrationHint": "drop"},
                    {"type": "added", "target": "x-widget", "path": "x", "impact": "compatible",
                     "before": None, "after": [1]}],
    },
    "registry": {
        "$quorvaneRegistry": "1.1",
        "publisher": {"name": {"en": "Acme", "fr": "Acmé"}, "identifier": "acme", "url": "https://acme.example",
                      "contactPoint": {"email": "forms@acme.example", "availableLanguage": ["en"]},
                      "contact": "forms@acme.example"},
        "published": "not a date",
        "entries": [
            {"name": "x-money", "category": "dataType", "version": "1.10.0", "status": "active",
             "description": "Money", "baseType": "decimal", "metadata": {"displayName": "Money"},
             "compatibility": {"quorvaneVersion": ">=1.0"},
             "constraints": {"pattern": "^a", "maxLength": 3, "minimum": 0}},
            {"name": "x-A", "category": "function", "version": "abc", "status": "deprecated",
             "description": "Sum", "parameters": "none", "deprecationNotice": 5,
             "semantics": None, "widgetShape": {"props": {"type": "object"}, "widgetName": "sum"}},
            {"name": "x-row", "category": "validation-mapping-row", "version": "1", "status": "retired",
             "description": "Row", "parameters": [{"name": "a"}], "contributes": ["x-a", 1]},
        ],
    },
    "registry_empty": {"$quorvaneRegistry": "1.1", "publisher": {"name": "Acme", "contactPoint": []},
                       "published": "2025-01-01", "entries": []},
    "intake_handoff": {"$quorvaneIntakeHandoff": "1.0", "payload": {"a": 1}},
    "validation_report": {"$quorvaneValidationReport": "1.0", "results": [{"code": "REQUIRED"}]},
    "validation_result": {"$quorvaneValidationResult": "1.0", "path": "name", "severity": "error"},
    "data_sources": {"$quorvaneDataSources": "1.0", "sources": {"countries": {"url": "https://x"}}},
    "outcome_verification_case": {"$quorvaneOutcomeVerificationCase": "0.1", "expected": {}},
    "outcome_verification_report": {"$quorvaneOutcomeVerificationReport": "0.1", "cases": []},
    "zux_functions_anything": {"$quorvaneZuxFunctions": 5, "functions": "not even a list"},
    "posture_everywhere": {"$quorvaneIssuer": "1.0", "generatedBy": {"id": "urn:quorvane:actor:studio"},
                           "history": [{"eventType": "created", "actor": "urn:quorvane:actor:ada"}]},
}


def _schema_findings(native, document):
    result = native.lint_document(document, schema_only=True)
    return [d for d in result["diagnostics"] if d["code"] == "E101"]


@pytest.mark.parametrize("name", sorted(VALID_DOCUMENTS))
def test_well_formed_documents_draw_no_schema_finding(native, name):
    assert _schema_findings(native, VALID_DOCUMENTS[name]) == []


def test_documents_the_system_writes_draw_no_schema_finding(native):
    old = {"$quorvane": "1.0", "url": DEF_URL, "version": "1.0.0",
           "items": [{"key": "name", "type": "field", "dataType": "string", "label": "Name"}]}
    new = {"$quorvane": "1.0", "url": DEF_URL, "version": "2.0.0",
           "items": [{"key": "age", "type": "field", "dataType": "integer"}],
           "binds": [{"path": "age", "required": "true"}]}
    for style in ("snake", "camel"):
        changelog = native.generate_changelog(old, new, DEF_URL, style)
        assert _schema_findings(native, changelog) == [], style

    screener = VALID_DOCUMENTS["screener"] | {"availability": {"from": "2025-01-01"},
                                              "resultValidity": "P14D", "evaluationBinding": "submission"}
    record = native.evaluate_screener_document_py(screener, {"age": 30},
                                                  {"nowIso": "2026-03-20T00:00:00+00:00"})
    assert "$quorvaneDetermination" in record
    assert _schema_findings(native, record) == []


# Shape faults: (document, path of the single E101 expected).
FAULTS = [
    # A Component needs a tree, an object, as do its custom components.
    ({"$quorvaneComponent": "1.0"}, "$"),
    ({"$quorvaneComponent": "1.0", "tree": "Stack"}, "$.tree"),
    ({"$quorvaneComponent": "1.0", "tree": {"component": "Stack"}, "components": {"W": {"params": []}}},
     "$.components.W"),
    ({"$quorvaneComponent": "1.0", "tree": {"component": "Stack"}, "components": {"W": 5}},
     "$.components.W"),
    ({"$quorvaneTheme": "1.0", "tokens": {"color.primary": True}}, "$.tokens.color.primary"),
    ({"$quorvaneTheme": "1.0", "pages": {"id": "a"}}, "$.pages"),
    ({"$quorvaneLocale": "2.0", "strings": ["a"]}, "$.strings"),
    ({"$quorvaneLocale": "2.0", "strings": {"name.label": "Name", "consent.label": 5}}, "$.strings.consent.label"),
    ({"$quorvaneLocale": "2.0", "target": {"kind": "definition", "url": 5}}, "$.target.url"),
    ({"$quorvaneRegistry": "1.1", "published": "x", "entries": []}, "$"),
    ({"$quorvaneRegistry": "1.1", "publisher": {"name": {}}, "published": "x", "entries": []},
     "$.publisher.name"),
    ({"$quorvaneRegistry": "1.1", "publisher": {"name": "A", "identifier": None}, "published": "x",
      "entries": []}, "$.publisher.identifier"),
    ({"$quorvaneRegistry": "1.1", "publisher": {"name": "A"}, "published": "x",
      "entries": [{"name": "x-a", "category": "Function", "version": "1", "status": "stable",
                   "description": "d"}]}, "$.entries[0].category"),
    ({"$quorvaneMapping": "1.0", "rules": {"a": 1}}, "$.rules"),
    ({"$quorvaneMapping": "1.0", "rules": [{"sourcePath": "a", "transform": "coerce", "coerce": 5}]},
     "$.rules[0].coerce"),
    ({"$quorvaneMapping": "1.0", "rules": [{"sourcePath": "rows", "array": {"innerRules": [
        {"sourcePath": 3, "targetPath": "x", "transform": "preserve"}]}}]},
     "$.rules[0].array.innerRules[0].sourcePath"),
    ({"$quorvaneResponseActions": "1.0", "actions": [{"id": "a", "validation": {"profile": 1}}]},
     "$.actions[0].validation.profile"),
    ({"$quorvaneScreener": "1.0", "evaluation": [{"routes": [{"override": "yes"}]}]},
     "$.evaluation[0].routes[0].override"),
    ({"$quorvaneChangelog": "1.0", "changes": [{"impact": "huge"}]}, "$.changes[0].impact"),
    ({"$quorvaneExperience": "1.0", "units": [{"itemRefs": [{"path": 1}]}]}, "$.units[0].itemRefs[0].path"),
    ({"$quorvaneSurface": "0.2", "routes": [{"slots": {}}]}, "$.routes[0].slots"),
    ({"$quorvaneIssuer": 1}, "$.$quorvaneIssuer"),
    ({"$quorvaneDetermination": "1.0", "phases": [{"warnings": [1]}]}, "$.phases[0].warnings[0]"),
    ({"$quorvaneOntology": "1.0", "alignments": [{"field": None}]}, "$.alignments[0].field"),
    ({"$quorvaneReferences": "1.0", "references": [{"target": 0}]}, "$.references[0].target"),
    ({"$quorvaneResponse": "1.0", "modules": [{"id": "x-a"}]}, "$.modules[0]"),
]


@pytest.mark.parametrize("document,path", FAULTS, ids=[p for _, p in FAULTS])
def test_shape_faults_give_e101_at_the_member(native, document, path):
    findings = _schema_findings(native, document)
    assert [d["path"] for d in findings] == [path], findings
    assert all(d["pass"] == 1 and d["severity"] == "error" for d in findings)


def test_component_tree_nodes_are_validated_one_by_one(native):
    # The second child of the root carries a bad bind: it is reported once, by its own validator,
    # and not by the top-level validation (whose tree is a placeholder) nor by its parent's.
    document = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "children": [
        {"component": "Text"}, {"component": "TextInput", "bind": 5, "children": [{"component": "Toggle"}]}]},
        "components": {"W": {"tree": {"component": "Widget", "children": [{"component": "Text", "text": 1}]}}}}
    paths = [d["path"] for d in _schema_findings(native, document)]
    assert paths == ["$.components.W.tree.children[0].text", "$.tree.children[1].bind"]  # sorted by path
