"""Admission checks that run before a document's own passes: component node ids across a bundle
(E605), module-extensible values and widget payloads (E603, E604), and posture admission of
modules and authoring actors (E608, E609), with their effect on the Definition road."""
import pytest

from quorvane import _native

DEF = {"$quorvane": "1.0", "items": [{"key": "a", "type": "field", "dataType": "string"}]}
ADMISSION = {"E603", "E604", "E605", "E608", "E609"}


def found(result, wanted=ADMISSION):
    return [(d["code"], d["path"], d["message"]) for d in result["diagnostics"] if d["code"] in wanted]


def comp(tree, **extra):
    return {"$quorvaneComponent": "1.0", "tree": tree, **extra}


def node(component, id=None, children=None, **extra):
    n = {"component": component, **extra}
    if id is not None:
        n["id"] = id
    if children is not None:
        n["children"] = children
    return n


# --- bundle node ids (E605) ----------------------------------------------------------------------


def test_shared_id_between_two_documents_reports_first_occurrence_and_every_occurrence():
    bundle = [comp(node("Stack", "main")), comp(node("Stack", children=[node("Text", "main")]))]
    result = _native.lint_document(DEF, bundle_component_documents=bundle)
    assert found(result) == [(
        "E605", "$.doc[0].tree",
        "Component node id 'main' collides across the bundle graph (2 occurrences): "
        "doc[0]::tree, doc[1]::tree.children[0]")]
    assert result["diagnostics"][0]["pass"] == 3 and result["diagnostics"][0]["severity"] == "error"


def test_repeats_inside_one_document_count_only_when_another_document_shares_the_id():
    doc0 = comp(node("Stack", "x", children=[node("Text", "x")]))
    doc1 = comp(node("Stack", "x", children=[node("Text", "y"), node("Text", "y")]))
    result = _native.lint_document(DEF, bundle_component_documents=[doc0, doc1])
    assert found(result) == [(
        "E605", "$.doc[0].tree",
        "Component node id 'x' collides across the bundle graph (3 occurrences): "
        "doc[0]::tree, doc[0]::tree.children[0], doc[1]::tree")]


@pytest.mark.parametrize("bundle", [
    [comp(node("Stack", "a", children=[node("Text", "a")]))],  # one document: no check at all
    [comp(node("Stack", "a")), comp(node("Stack", "b"))],
    [],
])
def test_no_collision_without_two_documents_sharing_an_id(bundle):
    assert found(_native.lint_document(DEF, bundle_component_documents=bundle)) == []


def test_documents_without_tree_use_root_or_their_members():
    doc0 = {"root": {"id": "b", "items": [{"id": "a"}]}}
    doc1 = {"$quorvaneComponent": "1.0", "version": {"id": "a"}, "targetDefinition": {"id": "b"},
            "x-generation": {"id": "a"}, "layout": [{"id": "b"}, {"id": "a"}]}
    result = _native.lint_document(DEF, bundle_component_documents=[doc0, "not a document", doc1])
    assert found(result) == [
        ("E605", "$.doc[0].root",
         "Component node id 'b' collides across the bundle graph (2 occurrences): "
         "doc[0]::root, doc[2]::layout[0]"),
        ("E605", "$.doc[0].root.items[0]",
         "Component node id 'a' collides across the bundle graph (2 occurrences): "
         "doc[0]::root.items[0], doc[2]::layout[1]"),
    ]


def test_bundle_check_runs_for_a_document_of_no_kind():
    bundle = [comp(node("Stack", "s")), comp(node("Stack", "s"))]
    result = _native.lint_document([1, 2], bundle_component_documents=bundle)
    assert [d["code"] for d in result["diagnostics"]] == ["E100", "E605"]


def test_bundle_of_deeply_nested_ids_is_walked_without_recursion():
    deep = {"id": "deep"}
    for _ in range(400):
        deep = {"n": deep}
    bundle = [comp(node("Stack"), extra=deep), comp(node("Stack", "deep"))]
    # A `tree` member takes precedence: only trees are collected here, so nothing collides.
    assert found(_native.lint_document(DEF, bundle_component_documents=bundle)) == []
    bundle = [{"root": deep}, {"root": {"id": "deep"}}]
    (e605,) = found(_native.lint_document(DEF, bundle_component_documents=bundle))
    assert e605[1] == "$.doc[0].root" + ".n" * 400


# --- module-extensible values and payloads (E603, E604) -------------------------------------------

REGISTRY = {
    "$quorvaneRegistry": "1.1",
    "entries": [
        {"name": "x-maps", "category": "module", "contributes": ["x-map-widget", "x-geo", "x-map-widget-alt"]},
        {"name": "x-other", "category": "module", "contributes": ["x-geo", "x-chart"]},
        {"name": "x-map-widget", "category": "widget",
         "widgetShape": {"widgetName": "Map",
                         "props": {"type": "object", "properties": {"size": {"type": "integer"},
                                                                     "code": {"pattern": "^[A-Z]{2}$"}}}}},
        {"name": "x-map-widget-alt", "category": "widget",
         "widgetShape": {"widgetName": "Map", "props": {"type": "object", "required": ["never"]}}},
        {"name": "x-chart", "category": "widget",
         "widgetShape": {"widgetName": "Chart", "props": {"$ref": "https://example.com/unregistered.json"}}},
        {"name": "x-geo", "category": "transform"},
    ],
}


def modules(*ids):
    return [{"id": i, "version": "1.0.0"} for i in ids]


def experience(units, mods):
    return {"$quorvaneExperience": "1.0", "modules": mods, "units": units}


@pytest.mark.parametrize("kind, mods, registry, expected", [
    ("x-geo", modules("x-maps"), [REGISTRY], []),                 # contributed by a declared module
    ("x-chart", modules("x-maps"), [REGISTRY], ["$.units[0].kind"]),  # its module is not declared
    ("x-chart", modules("x-maps", "x-other"), [REGISTRY], []),
    ("page", modules("x-maps"), [REGISTRY], []),                  # no "x-" prefix: always passes
    ("x-", modules("x-maps"), [REGISTRY], ["$.units[0].kind"]),
    ("x-chart", [], [REGISTRY], []),                              # no declared module: no check
    ("x-chart", modules("x-maps"), [], []),                       # no registry: no check
])
def test_module_extensible_values(kind, mods, registry, expected):
    doc = experience([{"kind": kind}], mods)
    result = _native.lint_document(doc, registry_documents=registry)
    assert [p for c, p, _ in found(result)] == expected
    if expected:
        assert found(result)[0][2] == (
            f"Module-extensible value '{kind}' resolves no declared-module contribution — add the "
            "contributing module to the document's modules[] declaration")


def test_extensible_values_of_changelog_screener_and_mapping_documents():
    mods = modules("x-maps")
    changelog = {"$quorvaneChangelog": "1.0", "modules": mods, "changes": [{"target": "x-nope"}, 3, {"target": "x-geo"}]}
    screener = {"$quorvaneScreener": "1.0", "modules": mods, "strategy": "x-nope"}
    mapping = {"$quorvaneMapping": "1.0", "modules": mods,
               "rules": [{"transform": "x-nope", "reverse": {"transform": "x-nope2"}}, {"transform": "x-geo"}]}
    paths = lambda doc: [p for c, p, _ in found(_native.lint_document(doc, registry_documents=[REGISTRY]))]
    assert paths(changelog) == ["$.changes[0].target"]
    assert paths(screener) == ["$.strategy"]
    # (the final order sorts by path)
    assert paths(mapping) == ["$.rules[0].reverse.transform", "$.rules[0].transform"]
    # A kind the module check does not look at.
    assert paths({"$quorvaneOntology": "1.0", "modules": mods, "strategy": "x-nope"}) == []


def surface(slots, mods):
    return {"$quorvaneSurface": "0.2", "modules": mods, "entry": "home",
            "routes": [{"id": "home", "path": "/", "slots": slots}]}


def widget_slot(module_id, widget_name="Map", config=None):
    binding = {"moduleId": module_id, "widgetName": widget_name}
    if config is not None:
        binding["config"] = config
    return {"id": "s", "slotType": "module-widget", "binding": binding}


def test_surface_module_id_must_be_declared_even_without_registry():
    doc = surface([widget_slot("x-undeclared"), widget_slot("plain-undeclared"), widget_slot("x-maps")],
                  modules("x-maps"))
    assert found(_native.lint_document(doc)) == [(
        "E603", "$.routes[0].slots[0].binding.moduleId",
        "Surface module-widget moduleId 'x-undeclared' is not declared in this document's modules[] declaration")]


def test_surface_widget_name_must_resolve_to_a_widget_contribution_of_its_module():
    doc = surface([widget_slot("x-maps", "Map"), widget_slot("x-maps", "Chart"), widget_slot("x-other", "Chart")],
                  modules("x-maps", "x-other"))
    assert found(_native.lint_document(doc, registry_documents=[REGISTRY])) == [(
        "E603", "$.routes[0].slots[1].binding.widgetName",
        "Surface module-widget widgetName 'Chart' resolves no widget contribution from declared module 'x-maps'")]


def test_surface_widget_config_is_checked_against_the_first_matching_contribution():
    # Two contributions of x-maps render "Map"; the first in `contributes` order is used, so the
    # alternative's required "never" is not asked for.
    doc = surface([widget_slot("x-maps", "Map", {"size": "big", "code": "DE"}),
                   widget_slot("x-maps", "Map", {"size": 3, "code": "DEU"})], modules("x-maps"))
    result = found(_native.lint_document(doc, registry_documents=[REGISTRY]))
    assert [(c, p) for c, p, _ in result] == [
        ("E604", "$.routes[0].slots[0].binding.config/size"),
        ("E604", "$.routes[0].slots[1].binding.config/code"),
    ]
    assert result[0][2].startswith("Module contribution 'x-map-widget' (from module 'x-maps') payload mismatch: ")


def theme(**members):
    return {"$quorvaneTheme": "1.0", "modules": modules("x-maps", "x-other"), **members}


def test_theme_widget_configs_in_defaults_selectors_and_items():
    bad = {"widget": "x-map-widget", "widgetConfig": {"size": "big"}}
    doc = theme(defaults=bad, selectors=[{"match": {}, "apply": bad}, 7],
                items={"a b": bad, "ok": {"widget": "x-map-widget", "widgetConfig": {"size": 1}}})
    result = found(_native.lint_document(doc, registry_documents=[REGISTRY]))
    assert [(c, p) for c, p, _ in result] == [
        ("E604", "$.defaults.widgetConfig/size"),
        ("E604", '$.items["a b"].widgetConfig/size'),
        ("E604", "$.selectors[0].apply.widgetConfig/size"),
    ]


def test_props_schema_that_does_not_compile_is_skipped_silently():
    # x-chart's props reference a document nobody registered: nothing is fetched, no finding.
    doc = theme(defaults={"widget": "x-chart", "widgetConfig": {"anything": True}})
    assert found(_native.lint_document(doc, registry_documents=[REGISTRY])) == []
    doc = surface([widget_slot("x-other", "Chart", {"anything": True})], modules("x-other"))
    assert found(_native.lint_document(doc, registry_documents=[REGISTRY])) == []


def test_first_module_listing_a_contribution_owns_it_and_a_later_module_entry_replaces_the_set():
    registry = {"entries": [
        {"name": "x-a", "category": "module", "contributes": ["x-w"]},
        {"name": "x-b", "category": "module", "contributes": ["x-w"]},
        {"name": "x-b", "category": "module", "contributes": []},
        {"name": "x-w", "category": "widget", "widgetShape": {"widgetName": "W", "props": {"type": "integer"}}},
    ]}
    doc = {"$quorvaneTheme": "1.0", "modules": modules("x-a"), "defaults": {"widget": "x-w", "widgetConfig": "s"}}
    (e604,) = found(_native.lint_document(doc, registry_documents=[registry]))
    assert e604[1] == "$.defaults.widgetConfig"
    assert e604[2].startswith("Module contribution 'x-w' (from module 'x-a') payload mismatch: ")
    # x-b's later entry contributes nothing, so x-w is no available contribution through it.
    doc["modules"] = modules("x-b")
    assert found(_native.lint_document(doc, registry_documents=[registry])) == []


# --- posture (E608, E609) ------------------------------------------------------------------------


def posture(modules=None, actors=None):
    p = {}
    if modules is not None:
        p["allowedModules"] = modules
    if actors is not None:
        p["allowedActors"] = actors
    return p


ROW = {"id": "x-maps", "version": "1.0.0", "publisher": "acme", "lockHash": "h1"}


@pytest.mark.parametrize("module, rows, expected", [
    ({"id": "x-maps", "version": "1.0.0", "publisher": "acme", "lockHash": "h1"}, [ROW], None),
    ({"id": "x-gone", "version": "1.0.0"}, [ROW], "Module 'x-gone' is not admitted by posture.allowedModules[]"),
    ({"id": "x-maps", "version": "2.0.0", "publisher": "evil"}, [ROW], "version"),
    ({"id": "x-maps", "version": "1.0.0", "publisher": "evil"}, [ROW], "publisher"),
    ({"id": "x-maps", "version": "1.0.0", "publisher": "acme"}, [ROW], "lockHash"),
    ({"id": "x-maps", "version": "1.0.0"}, [{"id": "x-maps", "version": "1.0.0"}], None),
    # The first row with the id decides, even when a later one would admit the module.
    ({"id": "x-maps", "version": "1.0.0"}, [{"id": "x-maps", "version": "0.9"}, {"id": "x-maps", "version": "1.0.0"}],
     "version"),
    ({"id": "x-gone", "version": "1.0.0"}, [], None),              # no rows: everything admitted
    ({"id": "x-gone", "version": "1.0.0"}, [{"id": "no-version"}], None),  # rows unreadable: same
    ({"id": "x-gone"}, [ROW], None),                               # module without version: skipped
])
def test_posture_module_admission(module, rows, expected):
    result = _native.lint_document(theme(modules=[module]), posture_declaration=posture(rows))
    got = found(result)
    if expected is None:
        assert got == []
    else:
        message = expected if expected.startswith("Module") else (
            f"Module '{module['id']}' fails posture field-equality on '{expected}' (ADR 0150 §4.4)")
        assert got == [("E608", "$.modules[0]", message)]


ACTOR = "urn:quorvane:actor:"


def test_posture_actors_are_collected_from_generated_by_anywhere_and_actor_beside_event_type():
    doc = {"$quorvaneTheme": "1.0",
           "generatedBy": ACTOR + "bot",
           "history": [{"eventType": "edit", "actor": {"id": ACTOR + "eve"}},
                       {"actor": ACTOR + "ignored-without-event-type"},
                       {"eventType": "edit", "actor": "alice-without-prefix"}],
           "x": {"deep": [{"generatedBy": {"id": ACTOR + "ok"}}]}}
    result = _native.lint_document(doc, posture_declaration=posture(actors=[ACTOR + "ok", 5]))
    assert found(result) == [
        ("E609", "$.generatedBy", f"Authoring actor '{ACTOR}bot' is not admitted by posture.allowedActors[]"),
        ("E609", "$.history[0].actor", f"Authoring actor '{ACTOR}eve' is not admitted by posture.allowedActors[]"),
    ]


@pytest.mark.parametrize("declaration", [[ACTOR + "ok"], {"allowedActors": []}, {"allowedActors": [1]}, "x"])
def test_posture_without_text_actors_checks_no_actor(declaration):
    doc = {"$quorvaneTheme": "1.0", "generatedBy": ACTOR + "bot"}
    assert found(_native.lint_document(doc, posture_declaration=declaration)) == []


def test_module_and_posture_checks_both_run_on_one_document():
    doc = surface([widget_slot("x-undeclared")], modules("x-gone"))
    result = _native.lint_document(doc, posture_declaration=posture([ROW]))
    assert [(c, p) for c, p, _ in found(result)] == [
        ("E608", "$.modules[0]"), ("E603", "$.routes[0].slots[0].binding.moduleId")]


# --- effect on the Definition road -----------------------------------------------------------------


def test_posture_error_stops_a_definition_before_its_reference_pass():
    doc = {"$quorvane": "1.0", "modules": modules("x-gone"),
           "items": [{"key": "a", "type": "field", "dataType": "string", "optionSet": "missing"}]}
    assert "E302" in [d["code"] for d in _native.lint_document(doc)["diagnostics"]]
    result = _native.lint_document(doc, posture_declaration=posture([ROW]))
    codes = [d["code"] for d in result["diagnostics"]]
    assert "E608" in codes and "E302" not in codes
    assert result["valid"] is False


def test_bundle_collision_stops_a_definition_before_its_reference_pass():
    doc = {"$quorvane": "1.0", "items": [{"key": "a", "type": "field", "dataType": "string", "optionSet": "missing"}]}
    bundle = [comp(node("Stack", "s")), comp(node("Stack", "s"))]
    codes = [d["code"] for d in _native.lint_document(doc, bundle_component_documents=bundle)["diagnostics"]]
    assert "E605" in codes and "E302" not in codes
