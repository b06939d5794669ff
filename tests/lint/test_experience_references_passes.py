"""The Experience pass (E1700, W1700-W1703) and the References pass (E1300-E1305, E1310, W1300,
W1301, W1310, W1311) through lint_document, against a paired Definition where they need one."""
import pytest

from lint_findings import findings


def field(key, **extra):
    return {"key": key, "type": "field", **extra}


def group(key, children, **extra):
    return {"key": key, "type": "group", "children": children, **extra}


DEFINITION = {
    "$quorvane": "1.0", "url": "https://forms.example/benefits", "version": "1.4.0",
    "items": [
        field("name"), field("email"), field("note"), field("label", type="display"),
        group("household", [
            group("members", [field("firstName"), field("age")], repeatable=True, minRepeat=1),
            group("pets", [field("petName")], repeatable=True),
        ]),
        group("extra", [field("detail")]),
    ],
    "binds": [
        {"path": "name", "required": "true"},
        {"path": "email", "required": " true "},
        {"path": "note", "required": True},
        {"path": "label", "required": "true"},
        {"path": "household.members[*].firstName", "required": "true"},
        {"path": "household.members.age", "required": "$x > 1"},
        {"path": "household.pets[*].petName", "required": "true"},
        {"path": "extra", "relevant": " false "},
        {"path": "extra.detail", "required": "true"},
        {"path": "nowhere", "required": "true", "relevant": "false"},
    ],
}

# --- Experience ------------------------------------------------------------------------------------


def experience(**members):
    return {"$quorvaneExperience": "1.0", **members}


UNCOVERED = "Required visible item {} is not referenced by any Experience unit.itemRefs"


def test_coverage_names_required_visible_fields_in_byte_order():
    doc = experience(targetDefinition={"url": DEFINITION["url"]}, units=[{"itemRefs": []}])
    assert findings(doc, definition_document=DEFINITION) == [
        ("W1703", "$.units", UNCOVERED.format('"email"')),
        ("W1703", "$.units", UNCOVERED.format('"household.members[*].firstName"')),
        ("W1703", "$.units", UNCOVERED.format('"name"'))]


def test_coverage_needs_the_exact_display_path_and_item_refs_resolve_without_indexes():
    refs = [{"path": "name"}, {"path": "email"}, {"path": "household.members[0].firstName"},
            {"path": "household.members[*].age"}, {"path": "missing.field"}, "not an object", {"path": 3}]
    doc = experience(targetDefinition={"url": DEFINITION["url"]}, units=[5, {"itemRefs": refs}])
    assert findings(doc, definition_document=DEFINITION) == [
        ("W1703", "$.units", UNCOVERED.format('"household.members[*].firstName"')),
        ("W1702", "$.units[1].itemRefs[4].path",
         'Experience ItemRef.path "missing.field" does not resolve in the paired Definition')]


def test_an_optional_repeat_group_hides_its_required_fields():
    definition = {**DEFINITION, "items": [group("rows", [field("amount")], repeatable=True, minRepeat=0)],
                  "binds": [{"path": "rows.amount", "required": "true"}]}
    doc = experience(targetDefinition={"url": DEFINITION["url"]}, units=[])
    assert findings(doc, definition_document=definition) == []


@pytest.mark.parametrize("target,definition,codes", [
    ({"url": "https://forms.example/other", "compatibleVersions": ">=2.0.0"}, DEFINITION, ["E1700", "W1700"]),
    ({"url": DEFINITION["url"], "compatibleVersions": "1.x"}, DEFINITION, []),
    (None, DEFINITION, []),
    ({"url": "https://forms.example/other"}, None, []),
])
def test_the_pairing_gate(target, definition, codes):
    members = {"units": [{"itemRefs": [{"path": "missing"}]}]}
    if target is not None:
        members["targetDefinition"] = target
    options = {} if definition is None else {"definition_document": definition}
    found = [c for c, _, _ in findings(experience(**members), **options)]
    # Behind the gate the item reference and the coverage are checked as well.
    gated = ["W1702", "W1703", "W1703", "W1703"] if target is not None and definition is not None else []
    assert sorted(found) == sorted(codes + gated)


def test_pairing_messages():
    doc = experience(targetDefinition={"url": "https://forms.example/other", "compatibleVersions": ">=2.0.0"})
    assert findings(doc, {"E1700", "W1700"}, definition_document=DEFINITION) == [
        ("E1700", "$.targetDefinition.url",
         'Experience targetDefinition.url ("https://forms.example/other") does not match paired Definition url '
         '("https://forms.example/benefits")'),
        ("W1700", "$.targetDefinition.compatibleVersions",
         'Experience compatibleVersions (">=2.0.0") does not confidently include paired Definition version '
         '("1.4.0")')]


def test_actor_and_task_references_in_document_order():
    doc = experience(
        actors=[{"id": "applicant"}, {"id": 7}, "x"],
        tasks=[{"id": "apply", "actorRefs": ["applicant", "clerk"]}, 3, {"id": "review", "actorRefs": [1, "boss"]}],
        applicability={"actorRefs": ["ghost", "applicant"]},
        units=[{"actorRef": "clerk", "taskRefs": ["apply", "applicant"],
                "applicability": {"actorRefs": ["nobody"]}}, "skip", {"actorRef": 4, "taskRefs": "no"}])
    message = "Experience reference {} does not resolve in {}"
    # Warnings of equal pass sort by path; the path order here happens to be document order but
    # for the applicability block, whose "$.applicability" sorts first.
    assert findings(doc) == [
        ("W1701", "$.applicability.actorRefs[0]", message.format('"ghost"', "actors")),
        ("W1701", "$.tasks[0].actorRefs[1]", message.format('"clerk"', "actors")),
        ("W1701", "$.tasks[2].actorRefs[1]", message.format('"boss"', "actors")),
        ("W1701", "$.units[0].actorRef", message.format('"clerk"', "actors")),
        ("W1701", "$.units[0].applicability.actorRefs[0]", message.format('"nobody"', "actors")),
        ("W1701", "$.units[0].taskRefs[1]", message.format('"applicant"', "tasks"))]


def test_without_actors_every_actor_reference_is_unresolved():
    doc = experience(units=[{"actorRef": "a", "applicability": {"actorRefs": ["b"]}}])
    assert [m for _, _, m in findings(doc)] == [
        'Experience reference "a" does not resolve in actors',
        'Experience reference "b" does not resolve in actors']


def test_duplicate_keys_in_the_paired_definition_are_not_this_pass_findings():
    definition = {**DEFINITION, "items": [field("a"), field("a")], "binds": []}
    doc = experience(targetDefinition={"url": DEFINITION["url"]}, units=[{"itemRefs": [{"path": "a"}]}])
    assert findings(doc, definition_document=definition) == []


# --- References ------------------------------------------------------------------------------------


def references(**members):
    return {"$quorvaneReferences": "1.0", **members}


def test_declared_entries_ids_and_duplicates():
    doc = references(
        referenceDefs={"a-b": {"id": "a-b", "type": "regulation"}, "guide": {"id": "manual"},
                       "other": {"id": "manual"}, "plain": {"type": "x"}},
        references=[{"id": "manual", "target": "#"}, 3, {"id": "a-b", "target": "#"}])
    assert findings(doc) == [
        ("E1301", "$.referenceDefs.guide.id", 'referenceDefs key "guide" has mismatched id "manual"'),
        ("E1301", "$.referenceDefs.other.id", 'referenceDefs key "other" has mismatched id "manual"'),
        ("E1302", "$.referenceDefs.other.id", 'Duplicate authored reference id "manual"; first seen at $.referenceDefs.guide.id'),
        ("E1302", "$.references[0].id", 'Duplicate authored reference id "manual"; first seen at $.referenceDefs.guide.id'),
        ("E1302", "$.references[2].id", 'Duplicate authored reference id "a-b"; first seen at $.referenceDefs["a-b"].id'),
        ("W1300", "$.referenceDefs.plain.type", 'References type "x" is not known and is not x-prefixed')]


@pytest.mark.parametrize("ref,message", [
    ("#/referenceDefs/guide", None),
    ("#/referenceDefs/a~1b", None),
    ("#/referenceDefs/a~0b", None),
    ("#/referenceDefs/", None),
    ("#/referenceDefs/nope", 'References $ref points to missing referenceDefs entry "nope"'),
    ("#/referenceDefs/x~1y", 'References $ref points to missing referenceDefs entry "x/y"'),
    ("#/referenceDefs", 'References $ref "#/referenceDefs" must point into #/referenceDefs'),
    ("other.json#/x", 'References $ref "other.json#/x" must point into #/referenceDefs'),
])
def test_ref_resolution(ref, message):
    doc = references(referenceDefs={"guide": {}, "a/b": {}, "a~b": {}, "": {}},
                     references=[{"$ref": ref, "target": "#"}])
    expected = [] if message is None else [("E1300", "$.references[0].$ref", message)]
    assert findings(doc) == expected


def test_a_ref_binding_that_declares_an_id_after_its_ref_finding():
    doc = references(references=[{"$ref": "#/nope", "id": "mine", "target": "#"}, {"$ref": 5, "id": "x"}])
    assert findings(doc) == [
        ("E1300", "$.references[0].$ref", 'References $ref "#/nope" must point into #/referenceDefs'),
        ("E1305", "$.references[0].id",
         'References $ref binding declares id "mine"; the key named by "#/nope" is the resolved id')]


TARGETS = {"$quorvane": "1.0", "url": "u", "items": [
    group("applicant", [field("name")]), group("rows", [field("amount")], repeatable=True)]}


@pytest.mark.parametrize("target,paired,expected", [
    ("#", True, []),
    ("applicant.name", True, []),
    ("rows[*].amount", True, []),
    ("", True, [("E1303", "Invalid References target path syntax: path must not be empty")]),
    ("a b", False, [("E1303", "Invalid References target path syntax: path segment contains whitespace: 'a b'")]),
    ("applicant[0].name", True,
     [("E1303", "path uses an index or wildcard on non-repeatable item: applicant[0].name")]),
    ("applicant[0].name", False, []),
    ("applicant.age", True, [("W1311", 'References target "applicant.age" does not resolve to a Definition item path')]),
    ("applicant.age", False, []),
])
def test_targets(target, paired, expected):
    doc = references(references=[{"target": target}])
    options = {"definition_document": TARGETS} if paired else {}
    assert [(c, m) for c, p, m in findings(doc, **options)] == expected
    assert all(p == "$.references[0].target" for _, p, _ in findings(doc, **options))


@pytest.mark.parametrize("entry,expected", [
    ({"type": "x-anything", "rel": "x-"}, []),
    ({"type": "documentation", "rel": "see-also"}, []),
    ({"type": "Documentation"}, [("W1300", ".type", 'References type "Documentation" is not known and is not x-prefixed')]),
    ({"rel": "cites"}, [("W1301", ".rel", 'References rel "cites" is not known and is not x-prefixed')]),
    ({"title": "{{ $name }}", "uri": " $base", "priority": 3, "selector": {"a": "$x"},
      "description": "$dynamic", "language": "=en"},
     [("E1304", ".language", "References static field appears to contain a ZUX expression"),
      ("E1304", ".title", "References static field appears to contain a ZUX expression"),
      ("E1304", ".uri", "References static field appears to contain a ZUX expression")]),
])
def test_vocabularies_and_static_fields(entry, expected):
    doc = references(references=[{"target": "#", **entry}])
    assert findings(doc) == [(c, "$.references[0]" + suffix, m) for c, suffix, m in expected]


def test_references_pairing():
    doc = references(targetDefinition={"url": "other", "compatibleVersions": "^2"})
    assert findings(doc, definition_document={**TARGETS, "version": "1.0.0"}) == [
        ("E1310", "$.targetDefinition.url",
         'References targetDefinition.url ("other") does not match paired Definition url ("u")'),
        ("W1310", "$.targetDefinition.compatibleVersions",
         'References compatibleVersions ("^2") does not confidently include paired Definition version ("1.0.0")')]
