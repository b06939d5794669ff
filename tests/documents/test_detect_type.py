import dataclasses
import json
from collections import OrderedDict

import pytest

MARKERS = [
    ("$quorvane", "definition"),
    ("$quorvaneIssuer", "issuer"),
    ("$quorvaneTheme", "theme"),
    ("$quorvaneMapping", "mapping"),
    ("$quorvaneValidationMapping", "validation_mapping"),
    ("$quorvaneResponseActions", "response_actions"),
    ("$quorvaneOntology", "ontology"),
    ("$quorvaneReferences", "references"),
    ("$quorvaneLocale", "locale"),
    ("$quorvaneExperience", "experience"),
    ("$quorvaneComponent", "component"),
    ("$quorvaneResponse", "response"),
    ("$quorvaneIntakeHandoff", "intake_handoff"),
    ("$quorvaneValidationReport", "validation_report"),
    ("$quorvaneValidationResult", "validation_result"),
    ("$quorvaneDataSources", "data_sources"),
    ("$quorvaneOutcomeVerificationCase", "outcome_verification_case"),
    ("$quorvaneOutcomeVerificationReport", "outcome_verification_report"),
    ("$quorvaneRegistry", "registry"),
    ("$quorvaneChangelog", "changelog"),
    ("$quorvaneZuxFunctions", "zux_functions"),
    ("$quorvaneScreener", "screener"),
    ("$quorvaneDetermination", "determination"),
    ("$quorvaneSurface", "surface"),
]


@pytest.mark.parametrize("marker, name", MARKERS)
def test_each_marker_alone(native, marker, name):
    assert native.detect_type({marker: "1.0"}) == name


@pytest.mark.parametrize(
    "document, expected",
    [
        ({"$quorvaneTheme": "1.0", "$quorvane": "1.0"}, "definition"),
        ({"$quorvaneTheme": "1.0", "$quorvaneIssuer": "1.0"}, "issuer"),
        ({"$quorvaneRegistry": 1, "$quorvaneComponent": 1}, "component"),
        ({"$quorvaneValidationMapping": 1, "$quorvaneMapping": 1}, "mapping"),
        ({"$quorvaneResponse": 1, "$quorvaneResponseActions": 1}, "response_actions"),
        ({"$quorvaneSurface": 1, "$quorvaneZuxFunctions": 1, "$quorvaneChangelog": 1}, "changelog"),
    ],
)
def test_marker_table_order_decides_not_dict_order(native, document, expected):
    assert native.detect_type(document) == expected


@pytest.mark.parametrize(
    "value",
    [None, True, False, 1.0, [], [{"$quorvane": "1.0"}], {}, {"items": []}, 7, "",
     # A str is never parsed as JSON text.
     json.dumps({"$quorvane": "1.0", "items": []}),
     "$quorvane",
     # Keys are compared whole and case-sensitively, at the top level only.
     {"$Quorvane": "1.0"}, {"$quorvanetheme": "1.0"}, {"$quorvane ": "1.0"},
     {"definition": {"$quorvane": "1.0"}}, {"$quorvaneUnknown": "1.0"}],
)
def test_no_kind(native, value):
    assert native.detect_type(value) is None


@pytest.mark.parametrize("marker_value", [None, "", 0, False, [], {}, "1.0"])
def test_marker_value_does_not_matter(native, marker_value):
    assert native.detect_type({"$quorvane": marker_value}) == "definition"


def test_accepts_keyword_and_mapping_types(native):
    assert native.detect_type(document={"$quorvaneLocale": "1.0"}) == "locale"
    assert native.detect_type(OrderedDict([("$quorvaneTheme", "1.0")])) == "theme"
    # A tuple of dicts is an array, so it has no kind.
    assert native.detect_type(({"$quorvane": "1.0"},)) is None


def test_result_is_exact_str(native):
    result = native.detect_type({"$quorvaneSurface": {}})
    assert type(result) is str and result == "surface"


@pytest.mark.parametrize(
    "document, message",
    [
        ({"$quorvane": "1.0", "x": b"x"}, "invalid type: byte array, expected any valid JSON value"),
        ({"$quorvane": "1.0", 1: "x"}, "unexpected type: 'int' object is not an instance of 'str'"),
        ({"$quorvane": "1.0", "items": [object()]}, "unsupported type object"),
    ],
)
def test_conversion_failure_raises_value_error(native, document, message):
    # The whole document is converted first, so a bad value anywhere fails even with a marker.
    with pytest.raises(ValueError) as info:
        native.detect_type(document)
    assert str(info.value) == message


@dataclasses.dataclass
class Link:
    name: str
    next: object = None


def cyclic_link():
    link = Link("a")
    link.next = link
    return link


def cyclic_list():
    loop = []
    loop.append(loop)
    return loop


RECURSION = "maximum recursion depth exceeded while converting a Python object to JSON"


@pytest.mark.parametrize("value, message", [
    # A value that holds itself: the depth check's own message, whichever check fires first (the
    # interpreter's, in a comparison or attribute read at its limit, has a text of its own).
    (cyclic_list(), RECURSION),
    (cyclic_link(), RECURSION),
    ({"a": [cyclic_link()]}, RECURSION),
    # A dataclass itself is no instance of it: the rule for other objects.
    (Link, "unsupported type type"),
    ({"$quorvane": "1.0", "items": [Link]}, "unsupported type type"),
], ids=["list", "dataclass", "nested dataclass", "dataclass class", "nested dataclass class"])
def test_values_that_are_no_document(native, value, message):
    with pytest.raises(ValueError) as info:
        native.detect_type(value)
    assert str(info.value) == message


def test_binding_errors(native):
    with pytest.raises(TypeError, match=r"detect_type\(\) missing 1 required positional argument: 'document'"):
        native.detect_type()
    with pytest.raises(TypeError, match=r"detect_type\(\) takes 1 positional arguments but 2 were given"):
        native.detect_type({}, {})
