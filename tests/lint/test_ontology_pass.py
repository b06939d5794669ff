"""The Ontology pass through lint_document: pairing (E1201, W1200), concepts (E1200, W1201,
W1205, W1206, W1213), vocabularies (W1203, W1204), alignments (W1202), the derived JSON-LD
context's findings (W1210, W1211, W1212), the authored context against it (W1207, W1208, W1209)
and static values (E1202). Only pass-9 findings are compared."""
import pytest

from quorvane import _native

XSD = "http://www.w3.org/2001/XMLSchema#"
URL = "https://example.org/forms/household"


def field(key, data_type="string", **extra):
    return {"key": key, "type": "field", "dataType": data_type, **extra}


def group(key, children, **extra):
    return {"key": key, "type": "group", "children": children, **extra}


DEFINITION = {
    "$quorvane": "1.0", "url": URL, "version": "2.1.0",
    "items": [
        field("total", "decimal"),
        field("name"),
        group("household", [group("members", [field("age", "integer")], repeatable=True)]),
        field("status", "choice"),
    ],
    "optionSets": {"statuses": {"options": [{"value": "open"}, {"value": 1}]}},
}


def ontology(**members):
    return {"$quorvaneOntology": "1.0", "defaultSystem": "https://example.org/system", **members}


def found(document, definition=DEFINITION):
    result = _native.lint_document(document, definition_document=definition)
    return [(d["code"], d["path"], d["message"]) for d in result["diagnostics"] if d["pass"] == 9]


def codes_at(document, definition=DEFINITION, skip=("W1205", "W1208", "W1209", "W1207")):
    # The concept and vocabulary steps, without the context comparison that every run with a
    # Definition performs.
    return [(c, p) for c, p, _ in found(document, definition) if c not in skip]


def bound(concept="ex:c", **extra):
    return {"concept": concept, "system": "https://example.org/system", **extra}


# --- pairing -------------------------------------------------------------------------------------

def test_pairing_findings():
    document = ontology(targetDefinition={"url": "https://other", "compatibleVersions": "^1.0.0"})
    assert [f for f in found(document) if f[0] in ("E1201", "W1200")] == [
        ("E1201", "$.targetDefinition.url",
         f'Ontology targetDefinition.url ("https://other") does not match paired Definition url ("{URL}")'),
        ("W1200", "$.targetDefinition.compatibleVersions",
         'Ontology compatibleVersions ("^1.0.0") does not confidently include paired Definition version ("2.1.0")'),
    ]


# --- concepts ------------------------------------------------------------------------------------

@pytest.mark.parametrize("key, expected", [
    ("total", []),
    ("household.members[*].age", []),
    ("household.members[0].age", []),
    ("a b", [("E1200", '$.concepts["a b"]',
              "Invalid Ontology concept path syntax: path segment contains whitespace: 'a b'")]),
    ("name[0]", [("E1200", '$.concepts["name[0]"]',
                  "path uses an index or wildcard on non-repeatable item: name[0]")]),
    ("ghost", [("W1201", "$.concepts.ghost",
                'Ontology concepts key "ghost" does not resolve to a Definition item path')]),
])
def test_concept_keys_resolve_against_the_definition(key, expected):
    findings = found(ontology(concepts={key: bound()}))
    assert [f for f in findings if f[0] in ("E1200", "W1201")] == expected


def test_concept_keys_are_only_syntax_checked_without_a_definition():
    document = ontology(concepts={"ghost": bound(), "name[0]": bound(), "a b": bound()})
    assert [(c, p) for c, p, _ in found(document, None)] == [("E1200", '$.concepts["a b"]')]


@pytest.mark.parametrize("binding, default_system, expected", [
    (bound(), True, []),
    ({"concept": "ex:c"}, True, [("W1205", "$.concepts.total.system",
                                  "Ontology concept resolves its system from defaultSystem")]),
    ({"concept": "ex:c"}, False, [("W1206", "$.concepts.total.system",
                                   "Ontology concept omits system and no defaultSystem is available")]),
    ("ex:c", False, [("W1206", "$.concepts.total.system",
                      "Ontology concept omits system and no defaultSystem is available")]),
    ({"concept": "ex:c", "system": 3}, True, [("W1205", "$.concepts.total.system",
                                               "Ontology concept resolves its system from defaultSystem")]),
])
def test_concept_system(binding, default_system, expected):
    document = ontology(concepts={"total": binding})
    if not default_system:
        del document["defaultSystem"]
    assert [f for f in found(document, None)] == expected


@pytest.mark.parametrize("keys, expected", [
    (["household.members[*].age", "household.members.age"],
     [('$.concepts["household.members.age"]', "household.members.age", "household.members[*].age")]),
    (["household.members.age", "household.members[0].age"], []),
    (["household.members[0].age", "household.members[*].age", "household.members.age", "household.members[1].age"],
     [('$.concepts["household.members.age"]', "household.members.age", "household.members[*].age"),
      ('$.concepts["household.members[0].age"]', "household.members[0].age", "household.members[*].age"),
      ('$.concepts["household.members[1].age"]', "household.members[1].age", "household.members[*].age")]),
    (["household.members[*].age", "household.members[1].age", "household.members[*].age "], None),
])
def test_keys_binding_one_item_name_the_star_key(keys, expected):
    document = ontology(concepts={k: bound() for k in keys})
    findings = [f for f in found(document) if f[0] == "W1213"]
    if expected is None:  # the third key has a blank, so it never resolves
        expected = [('$.concepts["household.members[1].age"]', "household.members[1].age",
                     "household.members[*].age")]
    assert findings == [("W1213", at, f'Ontology concepts key "{name}" binds the same item as "{star}"; '
                                      "the [*] key is used") for at, name, star in expected]


def test_two_star_keys_leave_only_the_first_as_star():
    keys = ["household.members[*].age", "household.members.age", "household[*].members[*].age"]
    # household is not repeatable: the third key is an E1200 and takes no part.
    document = ontology(concepts={k: bound() for k in keys})
    assert [(c, p) for c, p, _ in found(document) if c in ("W1213", "E1200")] == [
        ("E1200", '$.concepts["household[*].members[*].age"]'),
        ("W1213", '$.concepts["household.members.age"]')]


def test_of_three_keys_two_with_a_star_both_non_first_are_reported():
    definition = dict(DEFINITION, items=[group("rows", [group("cells", [field("v")], repeatable=True)],
                                               repeatable=True)])
    keys = ["rows[*].cells.v", "rows.cells[*].v", "rows[*].cells[*].v"]
    findings = [f for f in found(ontology(concepts={k: bound() for k in keys}), definition) if f[0] == "W1213"]
    assert [(p, m.split('"')[1], m.split('"')[3]) for _, p, m in findings] == [
        ('$.concepts["rows.cells[*].v"]', "rows.cells[*].v", "rows[*].cells.v"),
        ('$.concepts["rows[*].cells[*].v"]', "rows[*].cells[*].v", "rows[*].cells.v")]


# --- vocabularies and alignments -----------------------------------------------------------------

def test_vocabularies_against_option_sets():
    document = ontology(vocabularies={
        "statuses": {"valueMap": {"open": "x", "1": "y", "closed": "z"}},
        "colors": {"valueMap": {"red": "x"}},
    })
    assert [f for f in found(document) if f[0] in ("W1203", "W1204")] == [
        ("W1203", "$.vocabularies.colors", 'Ontology vocabulary "colors" does not resolve to a Definition optionSets key'),
        ("W1204", "$.vocabularies.statuses.valueMap.closed",
         'Ontology valueMap key "closed" does not resolve to an option value in option set "statuses"'),
    ]


def test_a_definition_without_option_sets_gives_w1203_for_every_vocabulary():
    definition = {k: v for k, v in DEFINITION.items() if k != "optionSets"}
    document = ontology(vocabularies={"a": {"valueMap": {"x": 1}}, "b": {}})
    assert [(c, p) for c, p, _ in found(document, definition) if c in ("W1203", "W1204")] == [
        ("W1203", "$.vocabularies.a"), ("W1203", "$.vocabularies.b")]


def test_alignments():
    document = ontology(alignments=[{"field": "total"}, "skip", {"field": "ghost"}, {"field": "a..b"},
                                    {"field": "name[*]"}, {"field": 3}])
    assert [f for f in found(document) if f[0] in ("E1200", "W1202")] == [
        ("E1200", "$.alignments[3].field", "Invalid Ontology alignment field syntax: invalid dotted path syntax: 'a..b'"),
        ("E1200", "$.alignments[4].field", "path uses an index or wildcard on non-repeatable item: name[*]"),
        ("W1202", "$.alignments[2].field", 'Ontology alignment field "ghost" does not resolve to a Definition item path'),
    ]


# --- derived context findings --------------------------------------------------------------------

def test_derived_context_findings_are_located_at_the_binding_key():
    definition = dict(DEFINITION, items=[
        group("a", [field("x")]), group("b", [field("x")]),
        group("rows", [field("amount", "decimal")], repeatable=True),
        field("doc", "attachment"),
        field("xsd"),
        group("c", [field("y")], repeatable=True),
    ])
    concepts = {"a.x": bound("ex:x1"), "b.x": bound("ex:x2"), "rows.amount": bound("ex:amt"),
                "rows[*].amount": bound("ex:amt"), "doc": bound("ex:doc"), "xsd": bound("ex:xsd"),
                "c[*].y": {"concept": "ex:y", "system": "s"}}
    diagnostics = [f for f in found(ontology(concepts=concepts), definition) if f[0] in ("W1210", "W1211", "W1212")]
    assert diagnostics == [
        ("W1212", "$.concepts.doc", 'JSON-LD context: binding at "doc" is omitted; attachment values have no '
                                    "JSON-LD representation"),
        ("W1210", "$.concepts.xsd", 'JSON-LD context: key "xsd" at "xsd" collides with the term already defined '
                                    f"for {XSD} in the same scope; the later term is omitted"),
        ("W1210", '$.concepts["b.x"]', 'JSON-LD context: key "x" at "b.x" collides with the term already defined '
                                       "for ex:x1 in the same scope; the later term is omitted"),
        ("W1211", '$.concepts["c[*].y"]', 'JSON-LD context: binding at "c.y" is lost because its enclosing '
                                          "repeatable group has no concept binding"),
        ("W1211", '$.concepts["rows[*].amount"]', 'JSON-LD context: binding at "rows.amount" is lost because its '
                                                   "enclosing repeatable group has no concept binding"),
    ]


def test_a_finding_for_an_item_no_key_binds_is_located_at_concepts():
    # The builder finds the binding by the item key; the key fails the path syntax, so no
    # resolved concept key names the item.
    definition = dict(DEFINITION, items=[field("my doc", "attachment")])
    findings = found(ontology(concepts={"my doc": bound()}), definition)
    assert [(c, p) for c, p, _ in findings if c in ("E1200", "W1212")] == [
        ("E1200", '$.concepts["my doc"]'), ("W1212", "$.concepts")]


# --- authored context ----------------------------------------------------------------------------

SIMPLE = dict(DEFINITION, items=[field("name"), field("born", "date")])
SIMPLE_CONCEPTS = {"name": bound("ex:name"), "born": bound("ex:born")}


def authored(terms):
    return ontology(concepts=SIMPLE_CONCEPTS, context={"@context": terms})


def context_findings(terms):
    return [f for f in found(authored(terms), SIMPLE) if f[0] in ("W1207", "W1208", "W1209")]


FULL = {"@version": 1.1, "xsd": XSD, "name": {"@id": "ex:name"}, "born": {"@id": "ex:born", "@type": "xsd:date"}}


def test_an_authored_context_equal_to_the_derived_one_gives_nothing():
    assert context_findings(FULL) == []


@pytest.mark.parametrize("terms", [
    # A compact IRI as plain text equals the one-member object, expanded through "ex" when the
    # context maps it, kept as written when it does not.
    dict(FULL, name="ex:name"),
    dict(FULL, ex="http://example.org/", name="http://example.org/name",
         born={"@type": f"{XSD}date", "@id": "ex:born"}),
])
def test_terms_compare_after_normalization(terms):
    assert [c for c, _, _ in context_findings(terms)] == (["W1209"] if "ex" in terms else [])


def test_differences_against_the_derived_context():
    terms = {"xsd": XSD, "name": "other:name", "born": {"@id": "ex:born", "@type": "xsd:date"}, "extra": "ex:e",
             "@language": "en"}
    terms = {k: terms[k] for k in ["xsd", "name", "born", "extra", "@language"]}
    assert context_findings(terms) == [
        ("W1207", "$.context.@context.name",
         'Ontology context term "name" differs from the derived term {"@id":"ex:name"}'),
        ("W1208", '$.context.@context["@version"]', 'Ontology context lacks derived term "@version": 1.1'),
        ("W1209", "$.context.@context.extra",
         'Ontology context term "extra" is authored only; the derivation does not produce it'),
        ("W1209", '$.context.@context["@language"]',
         'Ontology context term "@language" is authored only; the derivation does not produce it'),
    ]


@pytest.mark.parametrize("version, expected", [(1.1, []), ("1.1", ["W1207"]), (1, ["W1207"])])
def test_version_must_be_the_number(version, expected):
    assert [c for c, _, _ in context_findings(dict(FULL, **{"@version": version}))] == expected


def test_missing_xsd_shows_the_namespace():
    terms = {k: v for k, v in FULL.items() if k != "xsd"}
    assert context_findings(terms) == [
        ("W1208", "$.context.@context.xsd", f'Ontology context lacks derived term "xsd": "{XSD}"')]


def test_scoped_contexts_are_compared_recursively():
    definition = dict(DEFINITION, items=[group("household", [field("size", "integer"), field("city")])])
    concepts = {"household": bound("ex:hh"), "household.size": bound("ex:size"), "household.city": bound("ex:city")}
    base = {"@version": 1.1, "xsd": XSD}

    def run(household):
        document = ontology(concepts=concepts, context={"@context": dict(base, household=household)})
        return [f for f in found(document, definition) if f[0] in ("W1207", "W1208", "W1209")]

    derived_scope = '{"size":{"@id":"ex:size","@type":"xsd:integer"},"city":{"@id":"ex:city"}}'
    assert run("ex:hh") == [
        ("W1208", "$.context.@context.household.@context",
         f'Ontology context term "household" lacks the derived scoped context {derived_scope}')]
    assert run({"@id": "ex:hh", "@context": {"size": {"@id": "ex:size", "@type": "xsd:integer"}, "city": "ex:town",
                                             "zip": "ex:zip"}}) == [
        ("W1207", "$.context.@context.household.@context.city",
         'Ontology context term "city" differs from the derived term {"@id":"ex:city"}'),
        ("W1209", "$.context.@context.household.@context.zip",
         'Ontology context term "zip" is authored only; the derivation does not produce it'),
    ]
    document = ontology(concepts={"total": bound("ex:t")},
                        context={"@context": dict(base, total={"@id": "ex:t", "@context": {}})})
    assert [f for f in found(document) if f[0] in ("W1207", "W1208", "W1209") and "total" in f[1]] == [
        ("W1209", "$.context.@context.total.@context",
         'Ontology context term "total" carries a scoped context the derivation does not produce')]


def test_without_an_authored_context_the_derived_findings_still_come():
    definition = dict(DEFINITION, items=[field("doc", "attachment")])
    document = ontology(concepts={"doc": bound()}, context={"@context": "nope"})
    assert [c for c, _, _ in found(document, definition)] == ["W1212"]


# --- static values -------------------------------------------------------------------------------

def test_static_values_that_look_dynamic():
    document = ontology(
        concepts={"total": {"concept": "ex:t", "system": "$sys", "description": "$fine", "notes": "=fine",
                            "x-source": "{{fine}}", "x": "=bad"}},
        context={"@context": {"@version": 1.1, "weird": "$never"}, "note": "{{ dynamic }}"},
        alignments=[{"field": "total", "target": " =x"}],
    )
    assert [f for f in found(document, None) if f[0] == "E1202"] == [
        ("E1202", p, "Ontology static value appears to contain a ZUX expression")
        for p in ["$.alignments[0].target", "$.concepts.total.system", "$.concepts.total.x", "$.context.note"]]

