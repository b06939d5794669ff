"""The Determination Record (E1506), signed Response (E900-E902) and Issuer (W1600) passes through
lint_document."""
import pytest

from quorvane import _native


def findings(doc):
    return [(d["code"], d["pass"], d["path"], d["message"])
            for d in _native.lint_document(doc)["diagnostics"] if d["code"] != "E101"]


# --- Determination Record --------------------------------------------------------------------------

HALTED = ("$.phases", "Determination Record has overrides.halted=true but phases is not empty")
UNAVAILABLE_PHASES = ("$.phases", "Unavailable Determination Record must not contain evaluated phases")
UNAVAILABLE_OVERRIDES = ("$.overrides", "Unavailable Determination Record must not contain matched or halted overrides")
AVAILABLE_PHASES = ("$.phases", "Available Determination Record must contain evaluated phases unless overrides halted evaluation")
VERSIONS = ("$.evaluationVersion", "Determination Record screener.version and evaluationVersion must be non-empty")
UNAVAILABLE_VALIDITY = ("$.validity", "Unavailable Determination Record must not include validity metadata")
EXPIRED = ("$.validity", "Expired Determination Record must include validity metadata")
NON_EMPTY = ("$.validity", "Determination Record validity must include non-empty validUntil and resultValidity")
DATE_TIME = ("$.validity.validUntil", "Determination Record validUntil must begin with a valid ISO 8601 date-time")
DURATION = ("$.validity.resultValidity",
            "Determination Record resultValidity must be a non-empty ISO 8601 duration with at least one component")

PHASES = [{"id": "a"}, {"id": "b"}]
WARNING_PHASE = {"id": "_evaluation", "status": "evaluated", "strategy": "", "matched": [], "eliminated": [],
                 "warnings": ["zux-expression-error"]}


@pytest.mark.parametrize("record,expected", [
    ({"status": "completed", "overrides": {"halted": True}, "phases": PHASES}, [HALTED]),
    ({"status": "completed", "overrides": {"halted": True}, "phases": []}, []),
    ({"status": "unavailable", "overrides": {"halted": True}, "phases": PHASES},
     [HALTED, UNAVAILABLE_PHASES, UNAVAILABLE_OVERRIDES]),
    ({"status": "unavailable"}, []),
    ({"status": "unavailable", "validity": None}, [UNAVAILABLE_VALIDITY]),
    ({"status": "unavailable", "overrides": {"matched": [{"id": "m"}]}}, [UNAVAILABLE_OVERRIDES]),
    ({"status": "unavailable", "overrides": {"matched": []}}, []),
    ({}, [AVAILABLE_PHASES]),
    ({"status": "partial", "overrides": {"halted": "true"}}, [AVAILABLE_PHASES]),
    ({"phases": PHASES, "screener": {"version": "  "}, "evaluationVersion": "1.0"}, [VERSIONS]),
    ({"phases": PHASES, "screener": {"version": "1.0"}, "evaluationVersion": ""}, [VERSIONS]),
    ({"phases": PHASES, "screener": {"version": "  "}}, []),
    # A Screener without `version`: both written as empty texts (or both blank) is no conflict.
    ({"phases": PHASES, "screener": {"version": ""}, "evaluationVersion": ""}, []),
    ({"phases": PHASES, "screener": {"version": " "}, "evaluationVersion": "\t"}, []),
    ({"phases": PHASES, "screener": {"version": ""}, "evaluationVersion": "1.0"}, [VERSIONS]),
    # An empty list is the phases of a Screener without phases; a missing or broken list is not.
    ({"status": "completed", "phases": []}, []),
    ({"status": "completed", "phases": "none"}, [AVAILABLE_PHASES]),
    # A halted record may keep the phase that carries the override warnings, and only that one.
    ({"overrides": {"halted": True}, "phases": [WARNING_PHASE]}, []),
    ({"overrides": {"halted": True}, "phases": [WARNING_PHASE, {"id": "a"}]}, [HALTED]),
    ({"overrides": {"halted": True}, "phases": [dict(WARNING_PHASE, matched=[{"target": "x"}])]}, [HALTED]),
    ({"overrides": {"halted": True}, "phases": [dict(WARNING_PHASE, id="other")]}, [HALTED]),
    ({"status": "unavailable", "phases": [WARNING_PHASE]}, [UNAVAILABLE_PHASES]),
    ({"phases": PHASES, "status": "expired"}, [EXPIRED]),
    ({"phases": PHASES, "status": "expired",
      "validity": {"validUntil": "2026-03-01T00:00:00Z", "resultValidity": "P30D"}}, []),
    ({"phases": PHASES, "validity": "soon"}, []),
    ({"phases": PHASES, "validity": {"validUntil": "", "resultValidity": "P1D"}}, [NON_EMPTY, DATE_TIME]),
    ({"phases": PHASES, "validity": {"validUntil": "2026-03-01T1"}}, [NON_EMPTY]),
    ({"phases": PHASES, "validity": {"validUntil": "2026-03-01T1", "resultValidity": "PT"}}, [DURATION]),
    ({"phases": PHASES, "validity": {"validUntil": "2026-03-01T1", "resultValidity": " "}},
     [NON_EMPTY, DURATION]),
    ({"status": "unavailable", "validity": {"validUntil": "x", "resultValidity": "P1D"}},
     [UNAVAILABLE_VALIDITY, DATE_TIME]),
])
def test_determination_record(record, expected):
    # `expected` is in the order the pass makes them; the final sort orders by path and keeps
    # that order among findings at one path.
    doc = {"$quorvaneDetermination": "1.0", **record}
    ordered = sorted(expected, key=lambda finding: finding[0].encode())
    assert findings(doc) == [("E1506", 9, path, message) for path, message in ordered]


@pytest.mark.parametrize("valid_until,ok", [
    ("2026-02-29T00:00:00Z", False), ("2028-02-29T10:00", True), ("2026-03-01", False),
    ("2026-03-01T", False), ("2026-03-01Tanything", True), ("2026-03-01t10:00", False),
    ("26-03-01T10:00", False), ("2026-3-01T10:00", False),
])
def test_valid_until_begins_with_a_date_time(valid_until, ok):
    doc = {"$quorvaneDetermination": "1.0", "phases": PHASES,
           "validity": {"validUntil": valid_until, "resultValidity": "P1D"}}
    assert findings(doc) == ([] if ok else [("E1506", 9, *DATE_TIME)])


# --- signed Response -------------------------------------------------------------------------------


def response(signatures, **top):
    return {"$quorvaneResponse": "1.0", "authoredSignatures": signatures, **top}


def test_signed_payload_pins_must_equal_the_top_level_values():
    doc = response([{"signedPayload": {"responseId": "r2", "definitionUrl": "https://a", "definitionVersion": "2"}},
                    {"signedPayload": "text"}, "x", {},
                    {"signedPayload": {"responseId": "r1", "definitionUrl": "https://b\"", "definitionVersion": 2}}],
                   id="r1", definitionUrl="https://a", definitionVersion="1")
    assert findings(doc) == [
        ("E902", 8, "$.authoredSignatures[0].signedPayload.definitionVersion",
         'authoredSignatures[0].signedPayload.definitionVersion ("2") != top-level definitionVersion ("1")'),
        ("E900", 8, "$.authoredSignatures[0].signedPayload.responseId",
         'authoredSignatures[0].signedPayload.responseId ("r2") != top-level id ("r1")'),
        ("E901", 8, "$.authoredSignatures[4].signedPayload.definitionUrl",
         'authoredSignatures[4].signedPayload.definitionUrl ("https://b\\"") != top-level definitionUrl ("https://a")')]


def test_pins_without_a_top_level_value_draw_nothing():
    assert findings(response([{"signedPayload": {"responseId": "r2"}}])) == []
    assert findings(response([])) == []
    assert findings({"$quorvaneResponse": "1.0", "id": "r1"}) == []


def test_payloads_without_pins_draw_nothing():
    # Only pins that are present and are texts are compared with the response.
    top = {"id": "r1", "definitionUrl": "https://a", "definitionVersion": "1"}
    assert findings(response([{"signedPayload": {}}, {"signedPayload": {"signer": "ada"}},
                              {"signedPayload": {"responseId": None, "definitionUrl": ["https://b"]}}], **top)) == []


# --- Issuer ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("issuer,message", [
    ({"kind": "department"}, "Issuer kind department should declare parentOrganization"),
    ({"kind": "department", "parentOrganization": None}, None),
    ({"kind": "individual", "parentOrganization": None}, "Issuer kind individual should not declare parentOrganization"),
    ({"kind": "individual"}, None),
    ({"kind": "Department"}, None),
    ({}, None),
])
def test_issuer_kind_and_parent(issuer, message):
    doc = {"$quorvaneIssuer": "1.0", **issuer}
    assert findings(doc) == ([] if message is None else [("W1600", 9, "$.parentOrganization", message)])
