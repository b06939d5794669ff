"""Registry documents and registry lookup, through the module functions parse_registry and
find_registry_entry."""

import copy

import pytest

from quorvane import _native

PUBLISHED = "2024-05-01"


def document(entries=(), publisher=None, **top):
    doc = {
        "$quorvaneRegistry": "1.0",
        "publisher": {"name": "Acme"} if publisher is None else publisher,
        "published": PUBLISHED,
        "entries": list(entries),
    }
    doc.update(top)
    return doc


def entry(name="x-a", category="property", version="1.0.0", status="stable", description="d", **extra):
    e = {"name": name, "category": category, "version": version, "status": status,
         "description": description}
    e.update(extra)
    return e


def without(mapping, key):
    out = dict(mapping)
    del out[key]
    return out


# ---------------------------------------------------------------------------------------------
# parse_registry: structural failures, one message each, the first in reading order


@pytest.mark.parametrize(
    "doc, message",
    [
        # root
        ([], "invalid field: root must be an object"),
        ("registry", "invalid field: root must be an object"),
        (None, "invalid field: root must be an object"),
        ({}, "missing required field: publisher"),
        # publisher
        (document(publisher="Acme"), "invalid field: publisher must be an object"),
        (document(publisher=None) | {"publisher": None}, "invalid field: publisher must be an object"),
        (document(publisher=[]), "invalid field: publisher must be an object"),
        (document(publisher={}), "missing required field: publisher.name"),
        (document(publisher={"name": {}}), "invalid field: publisher.name language map must not be empty"),
        (document(publisher={"name": {"en": 1}}),
         "invalid field: publisher.name language map values must be strings"),
        (document(publisher={"name": {"en": "Acme", "de": None}}),
         "invalid field: publisher.name language map values must be strings"),
        (document(publisher={"name": 5}), "invalid field: publisher.name must be a string or language map"),
        (document(publisher={"name": None}), "invalid field: publisher.name must be a string or language map"),
        (document(publisher={"name": ["Acme"]}),
         "invalid field: publisher.name must be a string or language map"),
        (document(publisher={"name": "Acme", "identifier": None}),
         "invalid field: publisher.identifier must be a string"),
        (document(publisher={"name": "Acme", "homepage": 5}), "invalid field: publisher.homepage must be a string"),
        (document(publisher={"name": "Acme", "url": {}}), "invalid field: publisher.url must be a string"),
        (document(publisher={"name": "Acme", "contactPoint": "x"}),
         "invalid field: publisher.contactPoint must be an object or array"),
        (document(publisher={"name": "Acme", "contactPoint": None}),
         "invalid field: publisher.contactPoint must be an object or array"),
        (document(publisher={"name": "Acme", "contactPoint": ["x"]}),
         "invalid field: publisher.contactPoint must be an object"),
        (document(publisher={"name": "Acme", "contactPoint": [{}, 5]}),
         "invalid field: publisher.contactPoint must be an object"),
        (document(publisher={"name": "Acme", "contactPoint": {"availableLanguage": "en"}}),
         "invalid field: publisher.contactPoint.availableLanguage must be an array"),
        (document(publisher={"name": "Acme", "contactPoint": {"availableLanguage": ["en", 3]}}),
         "invalid field: publisher.contactPoint.availableLanguage entries must be strings"),
        (document(publisher={"name": "Acme", "contactPoint": {"contactType": 1}}),
         "invalid field: publisher.contactPoint.contactType must be a string"),
        (document(publisher={"name": "Acme", "contactPoint": {"email": None}}),
         "invalid field: publisher.contactPoint.email must be a string"),
        (document(publisher={"name": "Acme", "contactPoint": [{"telephone": []}]}),
         "invalid field: publisher.contactPoint.telephone must be a string"),
        (document(publisher={"name": "Acme", "contactPoint": {"url": False}}),
         "invalid field: publisher.contactPoint.url must be a string"),
        (document(publisher={"name": "Acme", "contact": {"email": "a@b.c"}}),
         "invalid field: publisher.contact must be a string"),
        (document(publisher={"name": "Acme", "contact": None}), "invalid field: publisher.contact must be a string"),
        # published and entries
        (without(document(), "published"), "missing required field: published"),
        (document(published=20240501), "missing required field: published"),
        (document(published=None), "missing required field: published"),
        (without(document(), "entries"), "missing required field: entries"),
        (document() | {"entries": {}}, "missing required field: entries"),
        (document() | {"entries": "x-a"}, "missing required field: entries"),
        # entries
        (document([1]), "entry[0]: entry must be an object"),
        (document([entry(), [entry()]]), "entry[1]: entry must be an object"),
        (document([without(entry(), "name")]), "entry[0]: missing name"),
        (document([entry(name=5)]), "entry[0]: missing name"),
        (document([without(entry(), "category")]), "entry[0]: missing category"),
        (document([entry(category=None)]), "entry[0]: missing category"),
        (document([entry(category="Function")]), "entry[0]: unknown category: Function"),
        (document([entry(category="data-type")]), "entry[0]: unknown category: data-type"),
        (document([entry(category="")]), "entry[0]: unknown category: "),
        (document([without(entry(), "version")]), "entry[0]: missing version"),
        (document([entry(version=1.0)]), "entry[0]: missing version"),
        (document([without(entry(), "status")]), "entry[0]: missing status"),
        (document([entry(status=1)]), "entry[0]: missing status"),
        (document([entry(), entry(), entry(status="live")]), "entry[2]: unknown status: live"),
        (document([entry(status="Active")]), "entry[0]: unknown status: Active"),
        (document([without(entry(), "description")]), "entry[0]: missing description"),
        (document([entry(description=None)]), "entry[0]: missing description"),
    ],
)
def test_parse_registry_structural_errors(doc, message):
    with pytest.raises(ValueError) as err:
        _native.parse_registry(doc)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "doc, message",
    [
        # Within the publisher: name, identifier, homepage, url, contactPoint, contact.
        (document(publisher={"identifier": 1}), "missing required field: publisher.name"),
        (document(publisher={"name": 5, "identifier": 1}),
         "invalid field: publisher.name must be a string or language map"),
        (document(publisher={"name": "A", "url": 1, "homepage": 1, "identifier": 1}),
         "invalid field: publisher.identifier must be a string"),
        (document(publisher={"name": "A", "url": 1, "homepage": 1}), "invalid field: publisher.homepage must be a string"),
        (document(publisher={"name": "A", "contact": 1, "url": 1}), "invalid field: publisher.url must be a string"),
        (document(publisher={"name": "A", "contact": 1, "contactPoint": 1}),
         "invalid field: publisher.contactPoint must be an object or array"),
        # Within a contact point: the object check, availableLanguage, then the four texts.
        (document(publisher={"name": "A", "contactPoint": {"contactType": 1, "availableLanguage": [1]}}),
         "invalid field: publisher.contactPoint.availableLanguage entries must be strings"),
        (document(publisher={"name": "A", "contactPoint": {"url": 1, "email": 1}}),
         "invalid field: publisher.contactPoint.email must be a string"),
        (document(publisher={"name": "A", "contactPoint": [{"email": "e"}, {"url": 1}, "x"]}),
         "invalid field: publisher.contactPoint.url must be a string"),
        # Publisher before published before entries.
        ({"entries": 1, "published": 1}, "missing required field: publisher"),
        ({"publisher": {"name": "A"}, "entries": 1}, "missing required field: published"),
        # Within an entry: name, category, version, status, description.
        (document([{"category": "Function"}]), "entry[0]: missing name"),
        (document([{"name": "x-a", "category": "Function", "status": "live"}]), "entry[0]: unknown category: Function"),
        (document([{"name": "x-a", "category": "function", "status": "live"}]), "entry[0]: missing version"),
        (document([{"name": "x-a", "category": "function", "version": "1", "status": "live"}]),
         "entry[0]: unknown status: live"),
        # The first failing entry stops the parse.
        (document([entry(), entry(category="nope"), entry(status="nope")]), "entry[1]: unknown category: nope"),
    ],
)
def test_parse_registry_reports_the_first_failure(doc, message):
    with pytest.raises(ValueError) as err:
        _native.parse_registry(doc)
    assert str(err.value) == message


# ---------------------------------------------------------------------------------------------
# parse_registry: the summary


def test_summary_of_a_minimal_document():
    result = _native.parse_registry(document())
    assert result == {
        "publisher": {"name": "Acme", "identifier": None, "homepage": None, "url": None,
                      "contactPoint": [], "contact": None},
        "published": PUBLISHED,
        "entry_count": 0,
        "validation_issues": [],
        "warnings": [],
    }
    assert list(result) == ["publisher", "published", "entry_count", "validation_issues", "warnings"]
    assert list(result["publisher"]) == ["name", "identifier", "homepage", "url", "contactPoint", "contact"]


def test_summary_keeps_publisher_texts_and_language_map_order():
    publisher = {"name": {"fr": "Acmé", "en": "Acme", "ja": "アクメ"}, "identifier": "urn:acme",
                 "homepage": "https://acme.example"}
    result = _native.parse_registry(document(publisher=publisher))
    assert result["publisher"]["name"] == {"fr": "Acmé", "en": "Acme", "ja": "アクメ"}
    assert list(result["publisher"]["name"]) == ["fr", "en", "ja"]
    assert result["publisher"]["identifier"] == "urn:acme"
    assert result["publisher"]["homepage"] == "https://acme.example"
    assert result["publisher"]["url"] is None
    assert result["warnings"] == []


URL_WARNING = {"kind": "deprecatedField", "field": "publisher.url", "replacement": "publisher.homepage"}
CONTACT_WARNING = {"kind": "deprecatedField", "field": "publisher.contact", "replacement": "publisher.contactPoint"}


@pytest.mark.parametrize(
    "publisher, homepage, url, contact, warnings",
    [
        ({"name": "A", "url": "https://u"}, "https://u", "https://u", None, [URL_WARNING]),
        ({"name": "A", "homepage": "https://h", "url": "https://u"}, "https://h", "https://u", None, [URL_WARNING]),
        ({"name": "A", "homepage": "https://h"}, "https://h", None, None, []),
        ({"name": "A", "contact": "ops@acme"}, None, None, "ops@acme", [CONTACT_WARNING]),
        # The url warning comes before the contact warning whatever the member order.
        ({"name": "A", "contact": "ops@acme", "url": "https://u"}, "https://u", "https://u", "ops@acme",
         [URL_WARNING, CONTACT_WARNING]),
        ({"name": "A", "url": ""}, "", "", None, [URL_WARNING]),
    ],
)
def test_deprecated_publisher_members(publisher, homepage, url, contact, warnings):
    result = _native.parse_registry(document(publisher=publisher))
    assert result["publisher"]["homepage"] == homepage
    assert result["publisher"]["url"] == url
    assert result["publisher"]["contact"] == contact
    assert result["warnings"] == warnings
    for warning in result["warnings"]:
        assert list(warning) == ["kind", "field", "replacement"]


def test_contact_is_not_a_contact_point():
    result = _native.parse_registry(document(publisher={"name": "A", "contact": "ops@acme"}))
    assert result["publisher"]["contactPoint"] == []


FULL_POINT = {"contactType": "support", "email": "help@acme", "telephone": "+1 555",
              "url": "https://acme/help", "availableLanguage": ["en", "fr"]}
EMPTY_POINT = {"contactType": None, "email": None, "telephone": None, "url": None, "availableLanguage": []}


@pytest.mark.parametrize(
    "contact_point, expected",
    [
        ({}, [EMPTY_POINT]),
        ([], []),
        (FULL_POINT, [FULL_POINT]),
        ([FULL_POINT, {"email": "b@acme", "ignored": 1}],
         [FULL_POINT, {**EMPTY_POINT, "email": "b@acme"}]),
        ({"availableLanguage": []}, [EMPTY_POINT]),
    ],
)
def test_contact_points(contact_point, expected):
    result = _native.parse_registry(document(publisher={"name": "A", "contactPoint": contact_point}))
    assert result["publisher"]["contactPoint"] == expected
    for point in result["publisher"]["contactPoint"]:
        assert list(point) == ["contactType", "email", "telephone", "url", "availableLanguage"]


def test_summary_counts_entries_and_ignores_unread_members():
    doc = document([entry(name="x-a", status="active", metadata={"k": 1}),
                    entry(name="x-b", compatibility={"min": "1"}, constraints=[1]),
                    entry(name="x-a", version="2.0.0")],
                   extra="ignored")
    result = _native.parse_registry(doc)
    assert result["entry_count"] == 3
    assert result["validation_issues"] == []
    assert result["published"] == PUBLISHED


def test_published_is_not_date_checked():
    assert _native.parse_registry(document(published="sometime"))["published"] == "sometime"


def test_parse_registry_leaves_its_argument_unchanged():
    doc = document([entry()], publisher={"name": "A", "url": "https://u"})
    before = copy.deepcopy(doc)
    _native.parse_registry(doc)
    assert doc == before


def test_parse_registry_accepts_a_keyword_argument_and_refuses_others():
    assert _native.parse_registry(registry=document())["entry_count"] == 0
    with pytest.raises(TypeError):
        _native.parse_registry()
    with pytest.raises(TypeError):
        _native.parse_registry(document(), document())


def test_parse_registry_conversion_failure_is_a_value_error():
    with pytest.raises(ValueError) as err:
        _native.parse_registry(document([entry(extensions=object())]))
    assert "unsupported type" in str(err.value)


# ---------------------------------------------------------------------------------------------
# parse_registry: content rules, reported and never raised


def issue_name(i, name):
    return f"entry[{i}]: name '{name}' does not match x-prefixed pattern"


@pytest.mark.parametrize("name", ["x-a", "x-ab-c2", "x-money", "x-a1-b2-c3", "x-z9"])
def test_extension_names_that_pass(name):
    assert _native.parse_registry(document([entry(name=name)]))["validation_issues"] == []


@pytest.mark.parametrize(
    "name",
    ["x-", "x-1a", "x-a-", "x-a--b", "x-A", "x-a_b", "y-a", "X-a", "x", "", "x-a.b", "x-é", "-x-a",
     "x--a", "x-a-1", " x-a", "x-a "],
)
def test_extension_names_that_fail(name):
    assert _native.parse_registry(document([entry(name=name)]))["validation_issues"] == [issue_name(0, name)]


@pytest.mark.parametrize(
    "entries, issues",
    [
        ([entry(status="deprecated")], ["entry[0]: deprecated entry 'x-a' missing deprecationNotice"]),
        ([entry(status="deprecated", deprecationNotice=3)],
         ["entry[0]: deprecated entry 'x-a' missing deprecationNotice"]),
        ([entry(status="deprecated", deprecationNotice="use x-b")], []),
        ([entry(category="dataType")], ["entry[0]: dataType entry 'x-a' missing baseType"]),
        ([entry(category="dataType", baseType=None)], ["entry[0]: dataType entry 'x-a' missing baseType"]),
        ([entry(category="dataType", baseType="string")], []),
        ([entry(category="function", parameters=[], returns="number")], []),
        ([entry(name="x-sum", category="function", parameters="none", returns="number")],
         ["entry[0]: function entry 'x-sum' missing parameters"]),
        ([entry(category="function", parameters=[{"name": "a", "type": "number"}])],
         ["entry[0]: function entry 'x-a' missing returns"]),
        ([entry(category="function", parameters=[], returns=1)], ["entry[0]: function entry 'x-a' missing returns"]),
        ([entry(category="function")],
         ["entry[0]: function entry 'x-a' missing parameters", "entry[0]: function entry 'x-a' missing returns"]),
        ([entry(category="constraint")], ["entry[0]: constraint entry 'x-a' missing parameters"]),
        ([entry(category="constraint", parameters={})], ["entry[0]: constraint entry 'x-a' missing parameters"]),
        ([entry(category="constraint", parameters=[5])], []),
        # Rules belong to their categories and statuses only.
        ([entry(category="widget"), entry(name="x-b", category="token-category", status="retired")], []),
        # Several issues of one entry, in rule order; entries in document order.
        ([entry(name="bad", category="function", status="deprecated")],
         [issue_name(0, "bad"), "entry[0]: deprecated entry 'bad' missing deprecationNotice",
          "entry[0]: function entry 'bad' missing parameters", "entry[0]: function entry 'bad' missing returns"]),
        ([entry(name="Bad"), entry(), entry(name="x-c", category="dataType")],
         [issue_name(0, "Bad"), "entry[2]: dataType entry 'x-c' missing baseType"]),
    ],
)
def test_validation_issues(entries, issues):
    result = _native.parse_registry(document(entries))
    assert result["validation_issues"] == issues
    assert result["entry_count"] == len(entries)


@pytest.mark.parametrize("word", ["dataType", "function", "constraint", "property", "module", "concept",
                                  "vocabulary", "unit-kind", "widget", "action-intent", "slot-type",
                                  "validation-mapping-row", "token-category"])
def test_every_category_word_parses_and_comes_back(word):
    doc = document([entry(category=word, baseType="string", parameters=[], returns="string")])
    assert _native.parse_registry(doc)["validation_issues"] == []
    assert _native.find_registry_entry(doc, "x-a", "")["category"] == word


# ---------------------------------------------------------------------------------------------
# find_registry_entry: the entry object


def test_entry_object_fields_and_order():
    doc = document([entry(name="x-sum", category="function", version="1.2.0", status="active",
                          description="Adds", deprecationNotice="soon", baseType="number",
                          returns="number",
                          parameters=[{"name": "a", "type": "number", "description": "first"},
                                      {"name": "b", "type": "number"}],
                          contributes=["x"], extensions={"k": 1}, semantics=None, row=[1])])
    result = _native.find_registry_entry(doc, "x-sum", "")
    assert result == {
        "name": "x-sum", "category": "function", "version": "1.2.0", "status": "stable",
        "description": "Adds", "deprecation_notice": "soon", "base_type": "number", "returns": "number",
        "parameters": [{"name": "a", "type": "number", "description": "first"},
                       {"name": "b", "type": "number", "description": None}],
    }
    assert list(result) == ["name", "category", "version", "status", "description", "deprecation_notice",
                            "base_type", "returns", "parameters"]
    assert list(result["parameters"][0]) == ["name", "type", "description"]


@pytest.mark.parametrize(
    "members, expected",
    [
        ({}, {"deprecation_notice": None, "base_type": None, "returns": None, "parameters": None}),
        # Optional texts of another kind count as absent.
        ({"deprecationNotice": 1, "baseType": None, "returns": ["number"]},
         {"deprecation_notice": None, "base_type": None, "returns": None, "parameters": None}),
        ({"parameters": "none"}, {"parameters": None}),
        ({"parameters": {"name": "a", "type": "t"}}, {"parameters": None}),
        ({"parameters": []}, {"parameters": []}),
        # Elements without a string name and type are dropped without an error.
        ({"parameters": [{"name": "a"}, 5, {"name": "b", "type": "t", "description": 7},
                         {"name": 1, "type": "t"}, {"name": "c", "type": None}, None]},
         {"parameters": [{"name": "b", "type": "t", "description": None}]}),
    ],
)
def test_entry_object_optional_members(members, expected):
    result = _native.find_registry_entry(document([entry(**members)]), "x-a", "")
    for key, value in expected.items():
        assert result[key] == value


@pytest.mark.parametrize(
    "word, written",
    [("draft", "draft"), ("stable", "stable"), ("active", "stable"), ("deprecated", "deprecated"),
     ("retired", "retired")],
)
def test_entry_status_is_written_back_canonically(word, written):
    assert _native.find_registry_entry(document([entry(status=word)]), "x-a", "")["status"] == written


# ---------------------------------------------------------------------------------------------
# find_registry_entry: choosing the entry


@pytest.mark.parametrize(
    "versions, constraint, chosen",
    [
        # Numeric order, not text order.
        (["1.9.0", "1.10.0"], "", 1),
        (["1.10.0", "1.9.0"], "", 0),
        # Versions that read as the same triple keep document order.
        (["2.0", "2.0.0"], "", 0),
        (["2.0.0", "2.0"], "", 0),
        (["1.0", "2.0", "2.0.0", "1.5"], "", 1),
        # Only versions below the constraint: none.
        (["1.0.0", "1.5.0"], ">=2.0", None),
        (["0.9", "1.5", "1.0", "2.0.0"], ">=1.0 <2.0", 1),
        (["1.2.0", "1.2.1"], "1.2", 0),
        # A constraint of white space only has no tokens and admits everything.
        (["1.0.0", "3.0.0"], " \t ", 1),
        (["abc", "0.0.1"], "<0.0.1", 0),
    ],
)
def test_highest_satisfying_version_wins(versions, constraint, chosen):
    doc = document([entry(name="x-money", version=v, description=f"#{i}") for i, v in enumerate(versions)])
    result = _native.find_registry_entry(doc, "x-money", constraint)
    if chosen is None:
        assert result is None
    else:
        assert result["description"] == f"#{chosen}"
        assert result["version"] == versions[chosen]


def test_lookup_is_by_exact_name():
    doc = document([entry(name="x-money"), entry(name="x-moneybag", version="9.0.0")])
    assert _native.find_registry_entry(doc, "x-money", "")["version"] == "1.0.0"
    assert _native.find_registry_entry(doc, "X-money", "") is None
    assert _native.find_registry_entry(doc, "x-mone", "") is None
    assert _native.find_registry_entry(doc, "x-unknown", "") is None
    assert _native.find_registry_entry(document(), "x-money", "") is None


def test_lookup_skips_content_rules():
    doc = document([entry(name="Not An Extension", category="function", status="deprecated")])
    assert _native.find_registry_entry(doc, "Not An Extension", "")["name"] == "Not An Extension"


@pytest.mark.parametrize(
    "version, constraint, holds",
    [
        ("1.5", ">=1.0 <2.0", True),
        ("2.0.0", ">=1.0 <2.0", False),
        ("1.0", ">=1.0 <2.0", True),
        ("1.2.0", "1.2", True),
        ("1.2.1", "1.2", False),
        # ">=" with nothing after it is its own token (at least 0.0.0), then '1.0' must be equal.
        ("1.0.0", ">= 1.0", True),
        ("1.5.0", ">= 1.0", False),
        # No "=" operator: the piece "=1" is skipped and the rest reads as 2.3.0.
        ("2.3", "=1.2.3", True),
        ("1.2.3", "=1.2.3", False),
        ("2.0.0", "^1.2", True),
        ("1.2.0", "^1.2", False),
        ("2.0.0", "~1.2", True),
        ("1.0.0", "1.x", True),
        ("1.1.0", "1.x", False),
        ("0.0.0", "*", True),
        ("1.0.0", "*", False),
        (">", ">", False),
        ("0.0.1", ">", True),
        ("0.0.0", ">", False),
        ("0.0.0", "<", False),
        ("5.0.0", "<", False),
        ("abc", "0.0.0", True),
        ("abc", ">0.0.0", False),
        ("1.2.3", "<=1.2.3 >=1.2.3", True),
        ("1.2.4", "<=1.2.3", False),
        ("1.2.3", ">1.2.3", False),
        ("1.2.3", "<1.2.4", True),
        ("1.5.0", ">=1.0\u3000<2.0", True),
        ("2.5.0", ">=1.0\u00a0<2.0", False),
        ("18446744073709551616.1", "1.0.0", True),
    ],
)
def test_version_constraints(version, constraint, holds):
    doc = document([entry(version=version)])
    result = _native.find_registry_entry(doc, "x-a", constraint)
    assert (result is not None) == holds


@pytest.mark.parametrize(
    "doc, message",
    [
        ([], "invalid field: root must be an object"),
        (document([entry(status="live")]), "entry[0]: unknown status: live"),
        (without(document(), "entries"), "missing required field: entries"),
    ],
)
def test_find_registry_entry_raises_the_parse_error(doc, message):
    with pytest.raises(ValueError) as err:
        _native.find_registry_entry(doc, "x-a", "")
    assert str(err.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        # The str parameters are checked before the registry is converted or read.
        (lambda: _native.find_registry_entry([], 5, ""), "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda: _native.find_registry_entry(object(), "x-a", None),
         "argument 'version_constraint': 'None' is not an instance of 'str'"),
        (lambda: _native.find_registry_entry(object(), None, None), "argument 'name': 'None' is not an instance of 'str'"),
        (lambda: _native.find_registry_entry(document(), "x-a"),
         "find_registry_entry() missing 1 required positional argument: 'version_constraint'"),
    ],
)
def test_find_registry_entry_argument_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_find_registry_entry_conversion_failure_is_a_value_error():
    with pytest.raises(ValueError) as err:
        _native.find_registry_entry({"publisher": object()}, "x-a", "")
    assert "unsupported type" in str(err.value)


def test_find_registry_entry_keywords():
    doc = document([entry()])
    assert _native.find_registry_entry(registry=doc, name="x-a", version_constraint="1.0.0")["name"] == "x-a"
