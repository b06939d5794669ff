"""The Mapping schema against the mapping reader: every document that `execute_mapping_doc` refuses
to read draws E101 from lint_document, where the fault is; documents the reader accepts draw none;
rule objects list their members ("x-" members and the actor records allowed)."""
import pytest

from quorvane import _native

ACTOR = "urn:quorvane:actor:"


def mapping(*rules, **members):
    return {"$quorvaneMapping": "1.0", "rules": list(rules), **members}


def rule(**members):
    """A rule the reader accepts, with `members` added (a None value removes the member)."""
    out = {"sourcePath": "a", "targetPath": "b", "transform": "preserve"}
    out.update(members)
    return {k: v for k, v in out.items() if v is not None}


def schema_paths(document):
    return sorted(d["path"] for d in _native.lint_document(document)["diagnostics"] if d["code"] == "E101")


def reader_refusal(document):
    with pytest.raises(ValueError) as refused:
        _native.execute_mapping_doc(document, {"a": 1}, "forward")
    return str(refused.value)


# (the reader's message, a document it refuses with that message, the E101 paths of lint_document)
REFUSALS = [
    ("mapping document missing 'rules'", {"$quorvaneMapping": "1.0", "defaults": {"a": 1}}, ["$"]),
    ("rules must be an array", mapping() | {"rules": {"a": 1}}, ["$.rules"]),
    ("rule[0]: must be an object", mapping(5), ["$.rules[0]"]),
    ("rule[0]: missing required field 'transform'", mapping(rule(transform=None, tranform="preserve")),
     ["$.rules[0]", "$.rules[0].tranform"]),
    ("rule[0]: missing required field 'transform'", mapping(rule(transform=None)), ["$.rules[0]"]),
    ("rule[0]: missing required field 'transform'", mapping(rule(transform=None, array={"innerRules": []})),
     ["$.rules[0]"]),
    ("rule[1]: unknown transform type: valuemap", mapping(rule(), rule(transform="valuemap")),
     ["$.rules[1].transform"]),
    ("rule[0]: unknown transform type: Preserve", mapping(rule(transform="Preserve")), ["$.rules[0].transform"]),
    ("rule[0]: transform 'expression' requires 'expression'", mapping(rule(transform="expression")), ["$.rules[0]"]),
    ("rule[0]: transform 'constant' requires 'expression'", mapping(rule(transform="constant")), ["$.rules[0]"]),
    ("rule[0]: transform 'concat' requires 'expression'", mapping(rule(transform="concat", expression=5)),
     ["$.rules[0].expression"]),
    ("rule[0]: transform 'split' requires 'expression'", mapping(rule(transform="split")), ["$.rules[0]"]),
    ("rule[0]: transform 'coerce' requires 'coerce' property", mapping(rule(transform="coerce")), ["$.rules[0]"]),
    ("rule[0]: invalid coerce value", mapping(rule(transform="coerce", coerce="Date")), ["$.rules[0].coerce"]),
    ("rule[0]: invalid coerce value", mapping(rule(transform="coerce", coerce={"to": 5})), ["$.rules[0].coerce.to"]),
    ("rule[0]: invalid coerce value", mapping(rule(transform="coerce", coerce={"from": "number"})),
     ["$.rules[0].coerce"]),
    ("rule[0]: transform 'valueMap' requires 'valueMap'", mapping(rule(transform="valueMap")), ["$.rules[0]"]),
    ("rule[0]: transform 'valueMap' requires 'valueMap'", mapping(rule(transform="valueMap", valueMap=[])),
     ["$.rules[0].valueMap"]),
    ("rule[0]: transform 'valueMap' requires 'valueMap.forward'",
     mapping(rule(transform="valueMap", valueMap={"unmapped": "drop"})), ["$.rules[0].valueMap"]),
    ("rule[0]: at least one of 'sourcePath' or 'targetPath' must be present",
     mapping(rule(sourcePath=None, targetPath=None)), ["$.rules[0]"]),
    ("rule[0]: 'array' must be an object", mapping(rule(array=[])), ["$.rules[0].array"]),
    ("rule[0]: unknown array mode: every", mapping(rule(array={"mode": "every"})), ["$.rules[0].array.mode"]),
    ("rules must be an array", mapping(rule(array={"innerRules": {}})), ["$.rules[0].array.innerRules"]),
    ("rule[1]: missing required field 'transform'",
     mapping(rule(), rule(transform=None, array={"innerRules": [rule(), rule(transform=None)]})),
     ["$.rules[1].array.innerRules[1]"]),
    ("rule[0]: 'reverse' must be an object", mapping(rule(reverse="preserve")), ["$.rules[0].reverse"]),
    ("rule[0]: reverse override requires 'transform'", mapping(rule(reverse={"expression": "$a"})),
     ["$.rules[0].reverse"]),
    ("rule[0]: unsupported reverse transform: valuemap", mapping(rule(reverse={"transform": "valuemap"})),
     ["$.rules[0].reverse.transform"]),
    ("rule[0]: reverse 'expression' transform requires 'expression'",
     mapping(rule(reverse={"transform": "expression"})), ["$.rules[0].reverse"]),
    ("rule[0]: reverse 'constant' transform requires 'expression'",
     mapping(rule(reverse={"transform": "constant"})), ["$.rules[0].reverse"]),
    ("rule[0]: reverse 'concat' requires 'expression'", mapping(rule(reverse={"transform": "concat"})),
     ["$.rules[0].reverse"]),
    ("rule[0]: reverse 'split' requires 'expression'", mapping(rule(reverse={"transform": "split"})),
     ["$.rules[0].reverse"]),
    ("rule[0]: reverse 'coerce' requires 'coerce' property", mapping(rule(reverse={"transform": "coerce"})),
     ["$.rules[0].reverse"]),
    ("rule[0]: invalid reverse coerce value", mapping(rule(reverse={"transform": "coerce", "coerce": "text"})),
     ["$.rules[0].reverse.coerce"]),
    ("rule[0]: reverse transform 'valueMap' requires 'valueMap'",
     mapping(rule(reverse={"transform": "valueMap"})), ["$.rules[0].reverse"]),
    ("rule[0]: reverse valueMap requires 'valueMap.forward'",
     mapping(rule(reverse={"transform": "valueMap", "valueMap": {}})), ["$.rules[0].reverse.valueMap"]),
]


@pytest.mark.parametrize("message,document,paths", REFUSALS, ids=[f"{m} ({p[-1]})" for m, _, p in REFUSALS])
def test_a_document_the_reader_refuses_draws_e101_at_the_fault(message, document, paths):
    assert reader_refusal(document) == message
    assert schema_paths(document) == paths


# Documents the reader accepts (the cases its rules single out), each drawing no E101.
ACCEPTED = [
    ("no rules", mapping()),
    ("source path alone", mapping({"sourcePath": "a", "transform": "preserve"})),
    ("target path alone", mapping({"targetPath": "b", "transform": "constant", "expression": "1"})),
    ("every transform with what it needs", mapping(
        rule(), rule(transform="drop"), rule(transform="flatten", separator=", "), rule(transform="nest"),
        rule(transform="expression", expression="$a"), rule(transform="concat", expression="$a"),
        rule(transform="split", expression="[1]"), rule(transform="coerce", coerce="datetime"),
        rule(transform="coerce", coerce={"from": "money", "to": "number"}),
        rule(transform="valueMap", valueMap={"forward": {"M": "male"}, "unmapped": "default", "default": "z"}))),
    ("inner rules without a transform", mapping(
        {"sourcePath": "rows", "targetPath": "out", "array": {"innerRules": [rule()]}},
        {"sourcePath": "rows", "targetPath": "second", "array": {"mode": "indexed", "innerRules": [
            rule(index=1), rule(index=-1)]}},
        rule(array={"mode": "whole"}))),
    ("read leniently", mapping(rule(default=None, condition="1 = "),
                               rule(default={"any": "value"}),
                               rule(transform="valueMap", valueMap={"forward": {}, "unmapped": 7}))),
    ("priorities in the reader's range", mapping(rule(priority=-2147483648, reversePriority=2147483647),
                                                 rule(priority=2.0, reversePriority=-3))),
    ("reverse overrides", mapping(
        rule(reverse={"transform": "valueMap", "valueMap": {"forward": {"male": "M"}}}),
        rule(reverse={"transform": "coerce", "coerce": {"to": "string"}, "condition": "true"}),
        rule(reverse={"transform": "expression", "expression": "$a"}))),
    ("extension members and actor records", mapping(
        rule(**{"x-note": "ours", "generatedBy": ACTOR + "studio"}),
        rule(eventType="edited", actor={"id": ACTOR + "ada"}), direction="both", autoMap=True, notes="open")),
]


@pytest.mark.parametrize("document", [d for _, d in ACCEPTED], ids=[n for n, _ in ACCEPTED])
def test_a_document_the_reader_accepts_draws_no_e101(document):
    _native.execute_mapping_doc(document, {"a": "M", "rows": [{"a": 1}]}, "forward")
    assert schema_paths(document) == []


@pytest.mark.parametrize("members,path,message", [
    ({"targetPath": None, "targetPth": "b"}, "$.rules[0].targetPth",
     'additionalProperties: property "targetPth" is not allowed'),
    ({"actor": ACTOR + "ada"}, "$.rules[0].actor", 'properties: property "actor" is not allowed'),
])
def test_a_rule_lists_its_members(members, path, message):
    # The reader passes these by: a misspelt targetPath leaves the rule without a target, so the
    # value is silently written nowhere.
    document = mapping(rule(**members))
    _native.execute_mapping_doc(document, {"a": 1}, "forward")
    assert [(d["path"], d["message"]) for d in _native.lint_document(document)["diagnostics"]
            if d["code"] == "E101"] == [(path, message)]


def test_a_module_transform_is_left_to_the_module_check():
    # A word beginning with "x-" names a module's contribution: the schema lets it pass, and the
    # module check judges it against the declared modules.
    registry = {"$quorvaneRegistry": "1.1", "entries": [
        {"name": "x-geo-module", "category": "module", "contributes": ["x-geo"]}]}
    document = mapping(rule(transform="x-geo", reverse={"transform": "x-nope"}),
                       modules=[{"id": "x-geo-module", "version": "1.0.0"}])
    diagnostics = _native.lint_document(document, registry_documents=[registry])["diagnostics"]
    assert [(d["code"], d["path"]) for d in diagnostics if d["severity"] == "error"] == [
        ("E603", "$.rules[0].reverse.transform")]


def run_order(document, direction):
    """The targets in the order the run writes them (each rule writes its own target)."""
    return list(_native.execute_mapping_doc(document, {"a": 1, "b": 1, "c": 1}, direction)["output"])


@pytest.mark.parametrize("member, value, message", [
    ("priority", "1", 'type: "1" is not of type "integer"'),
    ("priority", 1.5, 'type: 1.5 is not of type "integer"'),
    ("priority", 3000000000, "maximum: 3000000000 is greater than the maximum of 2147483647"),
    ("priority", -2147483649, "minimum: -2147483649 is less than the minimum of -2147483648"),
    ("reversePriority", "9", 'type: "9" is not of type "integer"'),
    ("reversePriority", 4294967297, "maximum: 4294967297 is greater than the maximum of 2147483647"),
    ("reversePriority", [1], 'type: [1] is not of type "integer"'),
])
def test_priorities_the_reader_would_reinterpret_draw_e101(member, value, message):
    # The reader runs each of these as some other priority (0, or the low 32 bits).
    document = mapping(rule(targetPath="x"), rule(targetPath="y", **{member: value}))
    assert [(d["path"], d["message"]) for d in _native.lint_document(document)["diagnostics"]
            if d["code"] == "E101"] == [(f"$.rules[1].{member}", message)]


@pytest.mark.parametrize("priority, direction, order", [
    (2.0, "forward", ["y", "x"]),
    (-1.0, "forward", ["x", "y"]),
    (2.0, "reverse", ["b", "a"]),
])
def test_a_priority_written_with_a_point_runs_as_the_integer_it_is(priority, direction, order):
    # The schema takes 2.0 as the integer 2: so does the reader, forward and in reverse.
    member = "priority" if direction == "forward" else "reversePriority"
    document = mapping(rule(sourcePath="a", targetPath="x"), rule(sourcePath="b", targetPath="y", **{member: priority}))
    assert schema_paths(document) == []
    source = {"x": 1, "y": 1} if direction == "reverse" else None
    if source is None:
        assert run_order(document, direction) == order
    else:
        assert list(_native.execute_mapping_doc(document, source, direction)["output"]) == order
