"""The Mapping pass through lint_document: target paths by format and defaults (E1100), source
resolution (E1110, E1111, E1112), expressions (E1101), projections (E1103, E1104, W1110, E1113,
W1101), reversibility (E1105, E1106), the written targets as a whole (W1100, E1102) and the members of an
"indexed" array's inner rules, which have no effect (W1109). Only pass-9 findings are compared."""
import json

import pytest

from quorvane import _native

DEFINITION = {
    "$quorvane": "1.0",
    "items": [
        {"key": "name", "type": "field", "dataType": "string"},
        {"key": "age", "type": "field", "dataType": "integer"},
        {"key": "address", "type": "group", "children": [{"key": "city", "type": "field", "dataType": "string"}]},
        {"key": "rows", "type": "group", "repeatable": True,
         "children": [{"key": "amount", "type": "field", "dataType": "decimal"}]},
    ],
    "binds": [{"path": "name", "required": " true "}, {"path": "rows[*].amount", "required": True},
              {"path": "age", "required": "false"}],
}


def mapping(rules=(), **members):
    return {"$quorvaneMapping": "1.0", "rules": list(rules), **members}


def found(document, definition=None):
    result = _native.lint_document(document, definition_document=definition)
    return [(d["code"], d["path"], d["message"]) for d in result["diagnostics"] if d["pass"] == 9]


def rule_findings(rule, definition=None, **members):
    return [(code, path, message) for code, path, message in found(mapping([rule], **members), definition)]


# --- target paths --------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt, target, message", [
    (None, "a..b", "Invalid target path for json target schema: invalid dotted path syntax: 'a..b'"),
    ("json", "order.@id", "Invalid target path for json target schema: "
                          "attribute segment '@id' is only valid for XML targets"),
    ("xml", "order.@id", None),
    ("csv", "first name", "Invalid target path for csv target schema: CSV target paths must not contain whitespace"),
    ("csv", "a.b c", "Invalid target path for csv target schema: CSV target paths must be simple column identifiers"),
    ("csv", "", "Invalid target path for csv target schema: CSV target path must not be empty"),
    ("csv", "first_name", None),
    ("x-protobuf", "   ", "Invalid target path for x-protobuf target schema: custom target path must not be empty"),
    ("x-protobuf", "a..b[", None),
    ("CSV", "first name", "Invalid target path for CSV target schema: path segment contains whitespace: 'first name'"),
])
def test_target_path_by_format(fmt, target, message):
    members = {} if fmt is None else {"targetSchema": {"format": fmt}}
    expected = [] if message is None else [("E1100", "$.rules[0].targetPath", message)]
    assert rule_findings({"sourcePath": "name", "targetPath": target}, **members) == expected


def test_defaults_are_checked_and_located_by_member_name():
    document = mapping(defaults={"total": 0, "bad name": 1})
    assert found(document) == [
        ("E1100", '$.defaults["bad name"]',
         "Invalid default target path: path segment contains whitespace: 'bad name'")]


# --- source paths --------------------------------------------------------------------------------

@pytest.mark.parametrize("source, code, message", [
    ("name", None, None),
    ("rows[0].amount", None, None),
    ("name[0]", "E1110", "path uses an index or wildcard on non-repeatable item: name[0]"),
    ("ghost", "E1110", 'Mapping sourcePath "ghost" does not resolve against the paired Definition'),
    ("a b", "E1100", "Invalid source path syntax: path segment contains whitespace: 'a b'"),
])
def test_source_paths_resolve_against_the_definition(source, code, message):
    expected = [] if code is None else [(code, "$.rules[0].sourcePath", message)]
    assert rule_findings({"sourcePath": source, "targetPath": "out"}, DEFINITION) == expected


def test_source_paths_are_not_resolved_without_a_definition():
    assert rule_findings({"sourcePath": "ghost", "targetPath": "out"}) == []


def inner_rule(source, target="x"):
    return {"sourcePath": source, "targetPath": target}


def test_inner_rules_resolve_inside_the_array_rules_item():
    rule = {"sourcePath": "rows", "targetPath": "lines",
            "array": {"mode": "each", "innerRules": [inner_rule("amount", "lines.x"), inner_rule("ghost", "lines.y"), 7]}}
    assert rule_findings(rule, DEFINITION) == [
        ("E1111", "$.rules[0].array.innerRules[1].sourcePath",
         'Mapping sourcePath "ghost" does not resolve against the paired Definition'),
    ]


def test_inner_rules_of_an_unresolved_array_rule_are_checked_unscoped():
    rule = {"sourcePath": "nowhere", "targetPath": "out",
            "array": {"innerRules": [inner_rule("amount", "a")]}}
    assert [(c, p) for c, p, _ in rule_findings(rule, DEFINITION)] == [
        ("E1110", "$.rules[0].array.innerRules[0].sourcePath"), ("E1110", "$.rules[0].sourcePath")]


# --- expressions ---------------------------------------------------------------------------------

def test_expression_texts_are_parsed_whatever_the_transform():
    rule = {"targetPath": "out", "transform": "preserve", "expression": "1 +", "condition": "true",
            "reverse": {"expression": "ok", "condition": "("}}
    assert [(c, p) for c, p, _ in rule_findings(rule)] == [
        ("E1101", "$.rules[0].expression"), ("E1101", "$.rules[0].reverse.condition")]
    assert rule_findings(rule)[0][2].startswith("Mapping ZUX parse error: parse error: ")


# --- projections ---------------------------------------------------------------------------------

@pytest.mark.parametrize("target_type, enum, culprit", [
    ("integer", [1, 2.5, "x"], "2.5"),
    ("integer", [1, 1.0], "1.0"),
    ("money", ["EUR", 3], "3"),
    ("string", ["a", None], "null"),
    ("object", [{}, []], "[]"),
    ("time", [1, "x", None], None),
    ("String", [1], None),
    ("boolean", [], None),
])
def test_projection_enum_against_type(target_type, enum, culprit):
    rule = {"targetPath": "out", "projection": {"targetType": target_type, "targetEnum": enum}}
    expected = [] if culprit is None else [
        ("E1103", "$.rules[0].projection.targetEnum",
         f'projection.targetEnum value {culprit} contradicts targetType "{target_type}"')]
    assert rule_findings(rule) == expected


@pytest.mark.parametrize("rule, expected", [
    ({"projection": {"required": True, "emit": False}}, ["E1104"]),
    ({"transform": "drop", "projection": {"required": True}}, ["E1104"]),
    ({"projection": {"required": True, "emit": "no"}}, []),
    ({"projection": {"required": False, "emit": False}}, []),
])
def test_required_but_omitted(rule, expected):
    assert [code for code, _, _ in rule_findings({"targetPath": "out", **rule})] == expected


REQ = "$.rules[0].projection.required"


@pytest.mark.parametrize("rule, expected", [
    ({"sourcePath": "name", "projection": {"required": False}},
     [("E1113", REQ, "projection.required=false contradicts Definition-derived requiredness true")]),
    ({"sourcePath": "rows[0].amount", "projection": {"required": False}},
     [("E1113", REQ, "projection.required=false contradicts Definition-derived requiredness true")]),
    ({"sourcePath": "name", "projection": {"required": True}}, []),
    ({"sourcePath": "age", "projection": {"required": True}},
     [("E1113", REQ, "projection.required=true contradicts Definition-derived requiredness false")]),
    ({"sourcePath": "name", "condition": "true", "projection": {"required": True}},
     [("W1110", REQ, "Mapping requiredness cannot be inferred statically for a conditional or non-static rule")]),
    ({"sourcePath": "name", "projection": {"required": True, "sourcePaths": ["age"]}},
     [("W1110", REQ, "Mapping requiredness is ambiguous because required and optional source paths are mixed")]),
    ({"sourcePath": "ghost", "projection": {"required": True}},
     [("E1110", "$.rules[0].sourcePath",
       'Mapping sourcePath "ghost" does not resolve against the paired Definition')]),
    ({"projection": {"required": True, "sourcePaths": ["name", "a b", "ghost", 3]}},
     [("E1100", "$.rules[0].projection.sourcePaths[1]",
       "Invalid projection source path syntax: path segment contains whitespace: 'a b'"),
      ("E1112", "$.rules[0].projection.sourcePaths[2]",
       'projection.sourcePaths entry "ghost" does not resolve against the paired Definition')]),
])
def test_requiredness_against_the_definition(rule, expected):
    assert rule_findings({"targetPath": "out", **rule}, DEFINITION) == expected


def test_requiredness_is_not_checked_without_a_definition():
    rule = {"targetPath": "out", "sourcePath": "name", "condition": "true", "projection": {"required": False}}
    assert rule_findings(rule) == []


@pytest.mark.parametrize("rule, expected", [
    ({"transform": "expression", "expression": "1"}, ["W1101"]),
    ({"transform": "concat"}, ["W1101"]),
    ({"transform": "coerce"}, ["W1101"]),
    ({"transform": "coerce", "coerce": "number"}, []),
    ({"transform": "expression", "projection": {"emit": False}}, []),
    ({"transform": "expression", "projection": {"targetType": "string"}}, []),
    ({"transform": "drop"}, []),
    ({"transform": "valueMap"}, []),
])
def test_non_static_transforms_want_projection_hints(rule, expected):
    findings = rule_findings({"targetPath": "out", **rule})
    assert [(c, p) for c, p, _ in findings] == [(c, "$.rules[0]") for c in expected]
    if expected:
        assert findings[0][2] == (f'Mapping rule uses non-static transform "{rule["transform"]}" '
                                  "without projection targetType or targetEnum")


# --- reversibility -------------------------------------------------------------------------------

HINT = {"projection": {"targetType": "string"}}


@pytest.mark.parametrize("direction, rule, expected", [
    ("both", {"transform": "expression", **HINT}, ["E1105"]),
    ("reverse", {"transform": "constant", **HINT}, ["E1105"]),
    ("both", {"transform": "expression", "bidirectional": False, **HINT}, []),
    ("forward", {"transform": "expression", **HINT}, []),
    (None, {"transform": "expression", **HINT}, []),
    ("both", {"transform": "expression", "reverse": None, **HINT}, []),
    ("both", {"transform": "coerce", "coerce": {"from": "money", "to": "number"}}, ["E1105"]),
    # Read backwards the rule coerces the target's text to a text again: a number comes back as "2".
    ("both", {"transform": "coerce", "coerce": {"from": "number", "to": "string"}}, ["E1105"]),
    ("both", {"transform": "coerce", "coerce": {"from": "integer", "to": "number"}}, []),
    ("both", {"transform": "coerce", "coerce": {"from": "date", "to": "string"}}, []),
    ("both", {"transform": "coerce", "coerce": "string"}, []),
    ("both", {"transform": "valueMap", "valueMap": {"forward": {"a": "1", "b": 1}}}, ["E1106"]),
    ("both", {"transform": "valueMap", "valueMap": {"forward": {"a": "1", "b": 2}}}, []),
    ("both", {"transform": "valueMap", "valueMap": {"forward": {"a": "1", "b": 1}},
              "reverse": {"valueMap": None}}, []),
    ("forward", {"transform": "valueMap", "valueMap": {"forward": {"a": "1", "b": 1}}}, []),
])
def test_reversibility(direction, rule, expected):
    members = {} if direction is None else {"direction": direction}
    findings = rule_findings({"targetPath": "out", **rule}, **members)
    assert [c for c, _, _ in findings] == expected
    if expected == ["E1105"]:
        assert findings[0][1:] == ("$.rules[0]", f'Bidirectional Mapping rule with lossy transform '
                                                 f'"{rule["transform"]}" requires reverse or bidirectional=false')
    if expected == ["E1106"]:
        assert findings[0][1:] == ("$.rules[0].valueMap.forward",
                                   "Bidirectional non-injective valueMap.forward requires an explicit reverse.valueMap")


BOOLEAN_KEYS = "valueMap.forward key {} matches a boolean or number, but the reverse run writes it back as text; " \
               "add reverse.valueMap to write the value"


@pytest.mark.parametrize("direction, rule, key", [
    ("both", {"valueMap": {"forward": {"true": "Y", "false": "N"}}}, '"true"'),
    ("reverse", {"valueMap": {"forward": {"M": "m", "1": "one"}}}, '"1"'),
    ("both", {"valueMap": {"forward": {"a": "x", "2.0": "y"}}}, '"2.0"'),
    ("both", {"valueMap": {"forward": {"-1.5": "x"}}}, '"-1.5"'),
    ("both", {"valueMap": {"forward": {"0": "zero"}}}, '"0"'),
    # Keys that no boolean or number matches (a number matches the text it is written as).
    ("both", {"valueMap": {"forward": {"True": "Y", "01": "x", " 1": "y", "1.": "z", "+1": "p", "": "q",
                                       "-2.5e3": "r", "1 ": "s", "null": "n"}}}, None),
    # Documents that never run in reverse, rules left out of it, and rules with their own reverse.
    ("forward", {"valueMap": {"forward": {"true": "Y"}}}, None),
    (None, {"valueMap": {"forward": {"true": "Y"}}}, None),
    ("both", {"valueMap": {"forward": {"true": "Y"}}, "bidirectional": False}, None),
    ("both", {"valueMap": {"forward": {"true": "Y"}},
              "reverse": {"transform": "valueMap", "valueMap": {"forward": {"Y": True}}}}, None),
    ("both", {"valueMap": {"forward": {"true": "Y"}}, "reverse": {"transform": "coerce", "coerce": "boolean"}}, None),
])
def test_reversed_value_maps_of_boolean_or_number_keys(direction, rule, key):
    members = {} if direction is None else {"direction": direction}
    document = mapping([{"sourcePath": "pets", "targetPath": "out", "transform": "valueMap", **rule}], **members)
    expected = [] if key is None else [("W1102", "$.rules[0].valueMap.forward", BOOLEAN_KEYS.format(key))]
    assert found(document) == expected
    result = _native.lint_document(document)
    assert result["valid"]  # a warning: the forward run is right
    if key is not None and direction == "both":
        # The key does match forward, and read backwards gives its text.
        value = json.loads(key[1:-1])
        assert _native.execute_mapping_doc(document, {"pets": value}, "forward")["output"] != {}
        back = _native.execute_mapping_doc(document, {"out": rule["valueMap"]["forward"][key[1:-1]]}, "reverse")
        assert back["output"] == {"pets": key[1:-1]}


# --- written targets -----------------------------------------------------------------------------

def writes(*targets, defaults=None):
    document = mapping([{"targetPath": t} for t in targets])
    if defaults is not None:
        document["defaults"] = {name: 0 for name in defaults}
    return found(document)


def test_duplicate_writes_are_reported_once_at_the_second_write():
    assert writes("total", "total", "total") == [
        ("W1100", "$.rules[1].targetPath", "Multiple Mapping writes target the same path "
         "($.rules[0].targetPath, $.rules[1].targetPath, $.rules[2].targetPath); last write wins")]


def test_a_default_and_a_rule_writing_one_path():
    assert writes("total", defaults=["total"]) == [
        ("W1100", "$.rules[0].targetPath",
         "Multiple Mapping writes target the same path ($.defaults.total, $.rules[0].targetPath); last write wins")]


def test_defaults_alone_never_duplicate():
    # (The bracketed key draws only the warning that the run writes no value there.)
    assert [f for f in writes(defaults=["group[name]", "group.name"]) if f[0] != "W1106"] == []


def array_rule(target, mode, *inner_targets, **extra):
    # An "indexed" inner rule picks the element its `index` names.
    pick = {"index": 0} if mode == "indexed" else {}
    return {"sourcePath": "rows", "targetPath": target, **extra,
            "array": {"mode": mode, "innerRules": [{"sourcePath": "a", "targetPath": t, **pick}
                                                   for t in inner_targets]}}


INNER = "$.rules[{}].array.innerRules[{}].targetPath"


@pytest.mark.parametrize("rules, expected", [
    # An inner rule writes inside the element, below its rule's target: it meets only the writes
    # of its own element.
    ([array_rule("people", "each", "email"), {"sourcePath": "ok", "targetPath": "email.ok"}], []),
    ([array_rule("A", "each", "name"), array_rule("B", "each", "name")], []),
    ([array_rule("A", "indexed", "name"), array_rule("B", "indexed", "name")], []),
    ([{"targetPath": "name"}, array_rule("A", "each", "name")], []),
    ([array_rule("people", "each", "email", "email.ok")],
     [("E1102", INNER.format(0, 1),
       "Mapping target write conflict: people.[*].email and people.[*].email.ok overlap as parent/child paths")]),
    ([array_rule("pick", "indexed", "a.b", "a")],
     [("E1102", INNER.format(0, 1), "Mapping target write conflict: pick.a.b and pick.a overlap as parent/child paths")]),
    ([array_rule("people", "each", "name", "name")],
     [("W1100", INNER.format(0, 1), "Multiple Mapping writes target the same path "
                                    f"({INNER.format(0, 0)}, {INNER.format(0, 1)}); last write wins")]),
    # Nested arrays: each level is a scope of its own.
    ([{"sourcePath": "g", "targetPath": "out", "array": {"mode": "each", "innerRules": [
        array_rule("rows", "each", "v", "v.w"), {"sourcePath": "v", "targetPath": "v"}]}}],
     [("E1102", "$.rules[0].array.innerRules[0].array.innerRules[1].targetPath",
       "Mapping target write conflict: out.[*].rows.[*].v and out.[*].rows.[*].v.w overlap as parent/child paths")]),
    # Inner rules of a "whole" array (the default) never run: they write nothing.
    ([array_rule("people", "whole", "x", "x.y"), {"targetPath": "x"}], []),
    ([{"sourcePath": "rows", "targetPath": "t", "array": {"innerRules": [{"targetPath": "t"}, {"targetPath": "t"}]}}], []),
    # The array rule's own target still meets the document's writes.
    ([array_rule("people", "each", "email"), {"targetPath": "people.count"}],
     [("E1102", "$.rules[1].targetPath", "Mapping target write conflict: people and people.count overlap as parent/child paths")]),
])
def test_inner_targets_are_compared_inside_their_element(rules, expected):
    assert found(mapping(rules)) == expected


@pytest.mark.parametrize("targets, expected", [
    (["address", "address.city"], [("$.rules[1].targetPath", "address", "address.city")]),
    (["address.city", "address"], [("$.rules[1].targetPath", "address.city", "address")]),
    (["address", "addressLine"], []),
    (["rows", "rows[0]"], [("$.rules[1].targetPath", "rows", "rows.[0]")]),
    (["a.b.c", "a", "a.b"], [("$.rules[1].targetPath", "a.b.c", "a"), ("$.rules[2].targetPath", "a.b.c", "a.b"),
                             ("$.rules[2].targetPath", "a", "a.b")]),
    (["a", "a", "a.b"], [("$.rules[2].targetPath", "a", "a.b"), ("$.rules[2].targetPath", "a", "a.b")]),
])
def test_parent_child_write_conflicts(targets, expected):
    findings = [f for f in writes(*targets) if f[0] == "E1102"]
    assert findings == [("E1102", at, f"Mapping target write conflict: {p} and {q} overlap as parent/child paths")
                        for at, p, q in expected]


def test_a_default_takes_part_in_conflicts():
    assert writes("address.city", defaults=["address"]) == [
        ("E1102", "$.rules[0].targetPath",
         "Mapping target write conflict: address and address.city overlap as parent/child paths")]


def test_every_pair_of_a_larger_set_is_found_once():
    # Against the definition: pairs (i < j) whose paths differ and one is the other plus "." and more.
    targets = ["a", "a.b", "a.b.c", "a.bc", "ab", "a", "b.a", "a.b", "a.b.c.d", "b"]
    expected = []
    for j, q in enumerate(targets):
        for i in range(j):
            p = targets[i]
            if p != q and (q.startswith(p + ".") or p.startswith(q + ".")):
                expected.append((i, j))
    expected.sort(key=lambda pair: (pair[1], pair[0]))  # the result is ordered by path, then as found
    findings = [f for f in writes(*targets) if f[0] == "E1102"]
    assert findings == [("E1102", f"$.rules[{j}].targetPath",
                         f"Mapping target write conflict: {targets[i]} and {targets[j]} overlap as parent/child paths")
                        for i, j in expected]


def test_conflicts_of_a_pathological_document_stop_at_the_bound():
    # 400 writes of "a" and 400 of "a.b" pair up 160,000 times; the first 100,000 are reported.
    findings = writes(*(["a"] * 400 + ["a.b"] * 400))
    conflicts = [f for f in findings if f[0] == "E1102"]
    assert len(conflicts) == 100_000
    assert {f[2] for f in conflicts} == {"Mapping target write conflict: a and a.b overlap as parent/child paths"}


# --- calls of names that are no builtin (W1108) -----------------------------------------------

def expr_rule(expression, **extra):
    return {"sourcePath": "name", "targetPath": "t", "transform": "expression", "expression": expression,
            "projection": {"targetType": "string"}, **extra}


NO_BUILTIN = "which is no builtin function: the run fails there (an expression writes null, a condition does not hold)"


@pytest.mark.parametrize("rule, expected", [
    (expr_rule("moneyAmout($)"), [("$.rules[0].expression", "moneyAmout")]),
    (expr_rule("upper(lowr($)) & nope(1) & lowr($)"), [("$.rules[0].expression", "lowr"),
                                                      ("$.rules[0].expression", "nope")]),
    (expr_rule("upper($)", condition="isBlank($name)"), [("$.rules[0].condition", "isBlank")]),
    (expr_rule("upper($)", reverse={"transform": "expression", "expression": "revers($)"}),
     [("$.rules[0].reverse.expression", "revers")]),
    ({"sourcePath": "rows", "targetPath": "out", "transform": "preserve", "array": {"mode": "each", "innerRules": [
        {"sourcePath": "amount", "targetPath": "a", "transform": "expression", "expression": "roundUp($)",
         "projection": {"targetType": "number"}}]}},
     [("$.rules[0].array.innerRules[0].expression", "roundUp")]),
    # Builtins, `if(...)` and the context calls are known; a name without "(" is no call.
    (expr_rule("if(present($), upper($), coalesce($name, moneyAmount($)))"), []),
    (expr_rule("moneyAmout"), []),
])
def test_a_call_of_a_name_that_is_no_builtin_is_a_warning(rule, expected):
    findings = [(p, m) for c, p, m in rule_findings(rule) if c == "W1108"]
    assert findings == [(path, f'Mapping expression calls "{name}", {NO_BUILTIN}') for path, name in expected]
    # What lint warns of, the run reports as it fails.
    if expected and "array" not in rule and "reverse" not in rule:
        diagnostics = _native.execute_mapping_doc(mapping([rule]), {"name": "n"}, "forward")["diagnostics"]
        assert [d["error_code"] for d in diagnostics] == ["ZUX_RUNTIME"]


# --- members of an "indexed" array's inner rules, which have no effect (W1109) -------------------

NO_EFFECT = ("Inner rule of an indexed array has {}, which has no effect: the run moves what the rule's index "
             "and sourcePath pick as it is, forward and in reverse")


def picking_rule(mode, **members):
    return {"sourcePath": "people", "targetPath": "first", "array": {"mode": mode, "innerRules": [
        {"index": 1, "sourcePath": "email", "targetPath": "email", "transform": "preserve", **members}]}}


# Each member alone, with a value that a live rule would be warned of or refused for (a call of no
# builtin, a lossy transform without reverse, a non-injective map, a condition read in reverse).
DEAD_MEMBERS = [
    {"transform": "concat", "expression": "$email & '!'"},
    {"transform": "preserve"},
    {"transform": "expression", "expression": "nope($)"},
    {"expression": "upper(", "transform": "expression"},
    {"valueMap": {"forward": {"a": "x", "b": "x", "true": "y"}}, "transform": "valueMap"},
    {"condition": "$email != 'B'"},
    {"priority": 5},
    {"coerce": "number", "transform": "coerce"},
    {"separator": ";", "transform": "split", "expression": "split($, ';')"},
    {"default": "none"},
    {"reverse": {"transform": "expression", "expression": "lowr($)"}},
    {"bidirectional": False},
    {"reversePriority": 3},
]


@pytest.mark.parametrize("members", DEAD_MEMBERS, ids=lambda m: "+".join(m))
def test_an_indexed_inner_rules_members_but_paths_and_index_have_no_effect(members):
    document = mapping([picking_rule("indexed", **members)], direction="both")
    at = "$.rules[0].array.innerRules[0]"
    # "preserve", the transform every rule must have, says what the run does.
    dead = sorted(name for name in members if name != "transform" or members[name] != "preserve")
    assert found(document) == [("W1109", f"{at}.{name}", NO_EFFECT.format(name)) for name in dead]
    # The run agrees: both directions give what the rule gives without the members.
    plain = mapping([picking_rule("indexed")], direction="both")
    answers = {"people": [{"email": "A"}, {"email": "B"}]}
    forward = _native.execute_mapping_doc(document, answers, "forward")
    assert forward == _native.execute_mapping_doc(plain, answers, "forward")
    assert forward["output"] == {"first": {"email": "B"}}
    assert (_native.execute_mapping_doc(document, forward["output"], "reverse")
            == _native.execute_mapping_doc(plain, forward["output"], "reverse"))


@pytest.mark.parametrize("mode", ["each", "whole"])
def test_inner_rules_of_other_modes_are_checked_as_rules(mode):
    codes = [c for c, _, _ in found(mapping([picking_rule(mode, transform="expression", expression="nope($)")]))]
    assert "W1109" not in codes and {"W1101", "W1108"} <= set(codes)


# --- innerRules nested deeper than the reader reads (E1114) --------------------------------------

def nested_rule(levels):
    rule = {"sourcePath": "x", "targetPath": "y", "transform": "preserve"}
    for _ in range(levels):
        rule = {"sourcePath": "x", "targetPath": "y", "transform": "preserve",
                "array": {"mode": "each", "innerRules": [rule]}}
    return rule


@pytest.mark.parametrize("levels", [64, 65, 80])
def test_inner_rules_deeper_than_the_reader_reads_are_an_error(levels):
    findings = [(c, p, m) for c, p, m in found(mapping([nested_rule(levels)])) if c == "E1114"]
    if levels == 64:
        assert findings == []
        _native.execute_mapping_doc(mapping([nested_rule(levels)]), {}, "forward")
        return
    # The rule at the 64th level holds the 65th: reported there, once.
    path = "$.rules[0]" + ".array.innerRules[0]" * 64 + ".array.innerRules"
    assert findings == [("E1114", path, "'innerRules' nested deeper than 64 levels: execute_mapping_doc "
                                        "refuses the document")]
    with pytest.raises(ValueError, match="nested deeper than 64 levels"):
        _native.execute_mapping_doc(mapping([nested_rule(levels)]), {}, "forward")
