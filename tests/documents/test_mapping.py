"""execute_mapping_doc: reading Mapping documents (every message), the direction check, rule order,
transforms forward and in reverse, coercions, value maps, array modes, autoMap and defaults."""

import pytest

from exact_json import same
from quorvane import _native


def run(doc, source, direction="forward"):
    return _native.execute_mapping_doc(doc, source, direction)


def out(rules, source, direction="forward", **doc):
    return run({"rules": rules, **doc}, source, direction)["output"]


def keep(src, dst, **extra):
    return {"sourcePath": src, "targetPath": dst, "transform": "preserve", **extra}


# ---------------------------------------------------------------------------------------------
# Reading the document


@pytest.mark.parametrize(
    "doc, message",
    [
        ([], "mapping document must be an object"),
        ("rules", "mapping document must be an object"),
        ({}, "mapping document missing 'rules'"),
        ({"rules": {}}, "rules must be an array"),
        ({"rules": None}, "rules must be an array"),
        ({"rules": [keep("a", "b"), 5]}, "rule[1]: must be an object"),
        ({"rules": [{"sourcePath": "a"}]}, "rule[0]: missing required field 'transform'"),
        ({"rules": [{"sourcePath": "a", "transform": 3}]}, "rule[0]: missing required field 'transform'"),
        ({"rules": [{"sourcePath": "a", "array": {"innerRules": []}}]},
         "rule[0]: missing required field 'transform'"),
        ({"rules": [{"sourcePath": "a", "transform": "Preserve"}]},
         "rule[0]: unknown transform type: Preserve"),
        ({"rules": [{"sourcePath": "a", "transform": "expression"}]},
         "rule[0]: transform 'expression' requires 'expression'"),
        ({"rules": [{"sourcePath": "a", "transform": "constant", "expression": 5}]},
         "rule[0]: transform 'constant' requires 'expression'"),
        ({"rules": [{"sourcePath": "a", "transform": "concat"}]},
         "rule[0]: transform 'concat' requires 'expression'"),
        ({"rules": [{"sourcePath": "a", "transform": "split"}]},
         "rule[0]: transform 'split' requires 'expression'"),
        ({"rules": [{"sourcePath": "a", "transform": "coerce"}]},
         "rule[0]: transform 'coerce' requires 'coerce' property"),
        ({"rules": [{"sourcePath": "a", "transform": "coerce", "coerce": "Date"}]},
         "rule[0]: invalid coerce value"),
        ({"rules": [{"sourcePath": "a", "transform": "coerce", "coerce": {"to": 5}}]},
         "rule[0]: invalid coerce value"),
        ({"rules": [{"sourcePath": "a", "transform": "coerce", "coerce": None}]},
         "rule[0]: invalid coerce value"),
        ({"rules": [{"sourcePath": "a", "transform": "valueMap"}]},
         "rule[0]: transform 'valueMap' requires 'valueMap'"),
        ({"rules": [{"sourcePath": "a", "transform": "valueMap", "valueMap": []}]},
         "rule[0]: transform 'valueMap' requires 'valueMap'"),
        ({"rules": [{"sourcePath": "a", "transform": "valueMap", "valueMap": {"reverse": {}}}]},
         "rule[0]: transform 'valueMap' requires 'valueMap.forward'"),
        ({"rules": [{"transform": "preserve"}]},
         "rule[0]: at least one of 'sourcePath' or 'targetPath' must be present"),
        ({"rules": [{"transform": "preserve", "sourcePath": 1, "targetPath": None}]},
         "rule[0]: at least one of 'sourcePath' or 'targetPath' must be present"),
        # The transform is checked before the paths.
        ({"rules": [{"transform": "nope"}]}, "rule[0]: unknown transform type: nope"),
        ({"rules": [keep("a", "b", array=[])]}, "rule[0]: 'array' must be an object"),
        ({"rules": [keep("a", "b", array={"mode": "Each"})]}, "rule[0]: unknown array mode: Each"),
        ({"rules": [keep("a", "b", array={"innerRules": {}})]}, "rules must be an array"),
        ({"rules": [keep("a", "b", reverse="drop")]}, "rule[0]: 'reverse' must be an object"),
        ({"rules": [keep("a", "b", reverse={})]}, "rule[0]: reverse override requires 'transform'"),
        ({"rules": [keep("a", "b", reverse={"transform": "explode"})]},
         "rule[0]: unsupported reverse transform: explode"),
        ({"rules": [keep("a", "b", reverse={"transform": "expression"})]},
         "rule[0]: reverse 'expression' transform requires 'expression'"),
        ({"rules": [keep("a", "b", reverse={"transform": "constant"})]},
         "rule[0]: reverse 'constant' transform requires 'expression'"),
        ({"rules": [keep("a", "b", reverse={"transform": "concat"})]},
         "rule[0]: reverse 'concat' requires 'expression'"),
        ({"rules": [keep("a", "b", reverse={"transform": "split"})]},
         "rule[0]: reverse 'split' requires 'expression'"),
        ({"rules": [keep("a", "b", reverse={"transform": "coerce"})]},
         "rule[0]: reverse 'coerce' requires 'coerce' property"),
        ({"rules": [keep("a", "b", reverse={"transform": "coerce", "coerce": "text"})]},
         "rule[0]: invalid reverse coerce value"),
        ({"rules": [keep("a", "b", reverse={"transform": "valueMap"})]},
         "rule[0]: reverse transform 'valueMap' requires 'valueMap'"),
        ({"rules": [keep("a", "b", reverse={"transform": "valueMap", "valueMap": {}})]},
         "rule[0]: reverse valueMap requires 'valueMap.forward'"),
        # The second inner rule of the fifth rule names its own position.
        ({"rules": [keep("a", "b")] * 4
          + [keep("items", "out", array={"innerRules": [keep("x", "y"), {"sourcePath": "z"}]})]},
         "rule[1]: missing required field 'transform'"),
    ],
)
def test_document_reading_failures(doc, message):
    with pytest.raises(ValueError) as raised:
        run(doc, {})
    assert str(raised.value) == message


def test_inner_rule_nesting_is_capped():
    def nested(levels):
        rule = keep("x", "y")
        for _ in range(levels):
            rule = keep("x", "y", array={"mode": "each", "innerRules": [rule]})
        return rule

    source = {"x": [{"x": 1}]}
    assert run({"rules": [nested(64)]}, source)["rules_applied"] == 1
    with pytest.raises(ValueError, match=r"^rule\[0\]: 'innerRules' nested deeper than 64 levels$"):
        run({"rules": [nested(65)]}, source)


@pytest.mark.parametrize(
    "rule, source, expected",
    [
        # Parses with the empty target path: evaluated, nothing written, not counted.
        ({"sourcePath": "a", "transform": "preserve"}, {"a": 1}, ({}, 0)),
        # An array rule without a transform is Preserve, and without a mode it is Whole.
        ({"array": {"innerRules": [keep("x", "y")]}, "sourcePath": "items", "targetPath": "out"},
         {"items": [{"x": 1}]}, ({"out": [{"x": 1}]}, 1)),
        # "constant" is the same transform as "expression".
        ({"targetPath": "t", "transform": "constant", "expression": "'k'"}, {}, ({"t": "k"}, 1)),
    ],
)
def test_rules_that_parse(rule, source, expected):
    result = run({"rules": [rule]}, source)
    assert (result["output"], result["rules_applied"]) == expected


def test_empty_rules_give_an_empty_result():
    assert run({"rules": []}, {"a": 1}) == {
        "direction": "forward", "output": {}, "rules_applied": 0, "diagnostics": []}
    assert run({"rules": []}, {"a": 1}, "reverse")["direction"] == "reverse"


# ---------------------------------------------------------------------------------------------
# Directions


@pytest.mark.parametrize("members", [{"direction": "both"}, {}])
@pytest.mark.parametrize("call", ["forward", "reverse"])
def test_documents_that_run_both_ways(members, call):
    result = run({"rules": [keep("a", "a")], **members}, {"a": 1}, call)
    assert result["output"] == {"a": 1}
    assert result["diagnostics"] == []


@pytest.mark.parametrize("doc_direction", ["forwards", "Forward", "", 7, None, ["both"]])
@pytest.mark.parametrize("call", ["forward", "reverse"])
def test_a_direction_that_is_no_direction_word_is_refused(doc_direction, call):
    # Read as both ways, "forwards" would run backwards what its author meant to run forward only.
    with pytest.raises(ValueError) as raised:
        run({"rules": [keep("a", "a")], "direction": doc_direction}, {"a": 1}, call)
    assert str(raised.value) == "mapping document 'direction' must be 'forward', 'reverse' or 'both'"


@pytest.mark.parametrize(
    "doc_direction, call, message",
    [
        ("forward", "reverse",
         "This mapping document is forward-only; reverse execution is not permitted"),
        ("reverse", "forward",
         "This mapping document is reverse-only; forward execution is not permitted"),
    ],
)
def test_direction_mismatch_raises(doc_direction, call, message):
    # The document is read first: one that cannot be read fails with its own message.
    with pytest.raises(ValueError) as raised:
        run({"rules": [keep("a", "a")], "direction": doc_direction, "autoMap": True,
             "defaults": {"z": 1}}, {"a": 1}, call)
    assert str(raised.value) == message
    with pytest.raises(ValueError, match="^mapping document missing 'rules'$"):
        run({"direction": doc_direction}, {"a": 1}, call)


def test_direction_word_is_checked_after_both_conversions():
    with pytest.raises(ValueError) as raised:
        run({"rules": []}, {}, "both")
    assert str(raised.value) == "invalid direction: both, expected 'forward' or 'reverse'"
    with pytest.raises(ValueError, match="^invalid direction: Forward, expected"):
        run({"rules": []}, {}, "Forward")
    # A document that does not convert wins over the bad word; a bad document is read after it.
    with pytest.raises(ValueError,
                       match="^unsupported type object\nwhile converting argument 'source_obj'$"):
        run({"rules": []}, object(), "both")
    with pytest.raises(ValueError, match="^invalid direction"):
        run({}, {}, "both")


def test_direction_must_be_a_str():
    with pytest.raises(TypeError, match="direction"):
        _native.execute_mapping_doc({"rules": []}, {}, None)
    with pytest.raises(TypeError):
        _native.execute_mapping_doc({"rules": []}, {})
    result = _native.execute_mapping_doc(direction="forward", source_obj={"a": 1},
                                         doc_obj={"rules": [keep("a", "b")]})
    assert result["output"] == {"b": 1}


# ---------------------------------------------------------------------------------------------
# Order, reading, writing, counting


def writes(value, dst="x", **extra):
    """A rule that writes a constant at `dst`."""
    return {"targetPath": dst, "transform": "expression", "expression": value, **extra}


@pytest.mark.parametrize(
    "rules, direction, expected",
    [
        ([writes("1"), writes("2")], "forward", 2),
        ([writes("1", priority=5), writes("2")], "forward", 2),
        ([writes("1"), writes("2", priority=5)], "forward", 1),
        ([writes("1", priority=-1), writes("2")], "forward", 1),
        # Fractional and out-of-range priorities read as 0.
        ([writes("1"), writes("2", priority=1.5)], "forward", 2),
        ([writes("1"), writes("2", priority=3000000000)], "forward", 2),
        ([writes("1"), writes("2", priority=2147483647)], "forward", 1),
        ([writes("1"), writes("2", priority="9")], "forward", 2),
        # Reverse: the key is the reverse priority when present, else the priority, and keys
        # run in descending order (so the rule keyed 10 runs after the one keyed 20). Both
        # rules write back at "x": the one that runs first keeps it, the second's different
        # value is dropped (WRITE_DROPPED).
        ([keep("x", "a", priority=20), keep("x", "b", reversePriority=10)], "reverse", "a"),
        ([keep("x", "a", reversePriority=10), keep("x", "b", priority=20)], "reverse", "b"),
        ([keep("x", "a", priority=5, reversePriority=-5), keep("x", "b")], "reverse", "b"),
        ([keep("x", "a", priority=5, reversePriority=-5), keep("x", "b")], "forward", None),
        # 4294967297 keeps its low 32 bits (1); 4294967295 reads as -1; 1.5 means none.
        ([keep("x", "b"), keep("x", "a", reversePriority=4294967297)], "reverse", "a"),
        ([keep("x", "a", reversePriority=4294967295), keep("x", "b")], "reverse", "b"),
        ([keep("x", "b"), keep("x", "a", reversePriority=-4294967295)], "reverse", "a"),
        ([keep("x", "b"), keep("x", "a", reversePriority=1.5)], "reverse", "b"),
        ([keep("x", "b"), keep("x", "a", reversePriority=18446744073709551615)], "reverse", "b"),
    ],
)
def test_rule_order(rules, direction, expected):
    source = {"a": "a", "b": "b"}
    result = run({"rules": rules}, source, direction)["output"]
    assert result.get("x") == expected


@pytest.mark.parametrize(
    "rule, direction, source, expected",
    [
        (keep("a", "t"), "forward", {}, ({"t": None}, 1)),
        (keep("a", "t"), "forward", {"a": None}, ({"t": None}, 1)),
        (keep("a", "t", default=7), "forward", {}, ({"t": 7}, 1)),
        (keep("a", "t", default=7), "forward", {"a": None}, ({"t": 7}, 1)),
        (keep("a", "t", default=7), "forward", {"a": False}, ({"t": False}, 1)),
        (keep("a", "t", default=None), "forward", {}, ({"t": None}, 1)),
        ({"targetPath": "t", "transform": "preserve", "default": "d"}, "forward", {}, ({"t": "d"}, 1)),
        (keep("a.b[1]", "t.u"), "forward", {"a": {"b": [0, 9]}}, ({"t": {"u": 9}}, 1)),
        (keep("a", "t"), "reverse", {"t": 3}, ({"a": 3}, 1)),
        # No source path: in reverse nothing is written and nothing counted.
        ({"targetPath": "t", "transform": "preserve"}, "reverse", {"t": 3}, ({}, 0)),
        # ... unless the transform writes directly.
        ({"targetPath": "t", "transform": "flatten"}, "reverse", {"t": [1, 2]},
         ({"_0": 1, "_1": 2}, 1)),
        (keep("a", "t", bidirectional=False), "forward", {"a": 1}, ({"t": 1}, 1)),
        (keep("a", "t", bidirectional=False), "reverse", {"t": 1}, ({}, 0)),
        (keep("a", "t", bidirectional=0), "reverse", {"t": 1}, ({"a": 1}, 1)),
        ({"sourcePath": "a", "targetPath": "t", "transform": "drop"}, "forward", {"a": 1}, ({}, 0)),
        (keep("a", "x.y"), "forward", {"a": 1}, ({"x": {"y": 1}}, 1)),
    ],
)
def test_reading_writing_and_counting(rule, direction, source, expected):
    result = run({"rules": [rule]}, source, direction)
    assert (result["output"], result["rules_applied"]) == expected
    assert result["diagnostics"] == []


CONFLICT = "Write dropped: the path does not fit what the output holds there"
REPLACE = "Write dropped: it would replace what earlier writes put below its path"
UNWRITABLE = "Write dropped: no value can be written at a wildcard or bracketed key segment"
NOT_COLUMN = "Write dropped: a path that names a column takes an array"
PADDING = "Write dropped: it would pad arrays with more nulls than one call may (1,000,000)"
TOO_DEEP = ("Write dropped: the path and the value nest deeper than one write may build "
            "(at most 1,000 path segments)")
TWICE = "Write dropped: an earlier write of the reverse run put a different value at the same path"


@pytest.mark.parametrize(
    "rules, source, output, dropped",
    [
        # A write through a value written before is dropped, in both orders: the later write
        # conflicts with the earlier one.
        ([keep("a", "x"), keep("b", "x.y")], {"a": 1, "b": 2}, {"x": 1}, [(1, "b", "x.y", CONFLICT)]),
        ([keep("b", "x.y"), keep("a", "x")], {"a": 1, "b": 2}, {"x": {"y": 2}},
         [(1, "a", "x", REPLACE)]),
        ([keep("b", "x[0]"), keep("a", "x")], {"a": 1, "b": 2}, {"x": [2]}, [(1, "a", "x", REPLACE)]),
        ([keep("a", "x", priority=-1), keep("b", "x.y.z")], {"a": 1, "b": 2}, {"x": {"y": {"z": 2}}},
         [(0, "a", "x", REPLACE)]),
        # An array written earlier takes no key, an object no index.
        ([keep("l", "x"), keep("b", "x.y"), keep("b", "x[1]")], {"l": [0], "b": 2}, {"x": [0, 2]},
         [(1, "b", "x.y", CONFLICT)]),
        # The same path written twice: the last write wins, and it is no conflict.
        ([keep("a", "x"), keep("b", "x"), keep("b", "x")], {"a": 1, "b": 2}, {"x": 2}, []),
        # A write into an object written before adds to it.
        ([keep("o", "x"), keep("b", "x.y")], {"o": {"k": 0}, "b": 2}, {"x": {"k": 0, "y": 2}}, []),
        # A flattened object's members land in the object at the parent of the target: a later
        # write at the parent would replace them.
        ([{"sourcePath": "o", "targetPath": "x.y", "transform": "flatten"}, keep("a", "x")],
         {"a": 1, "o": {"p": 2}}, {"x": {"y.p": 2}}, [(1, "a", "x", REPLACE)]),
        # Paths that no output can hold: the write leaves nothing behind, not even the containers
        # on its way.
        ([keep("a", "t[*]")], {"a": 1}, {}, [(0, "a", "t[*]", UNWRITABLE)]),
        ([keep("a", "t[k]")], {"a": 1}, {}, [(0, "a", "t[k]", UNWRITABLE)]),
        ([keep("a", "t.u[k].v")], {"a": 1}, {}, [(0, "a", "t.u[k].v", UNWRITABLE)]),
        ([keep("a", "t.u"), keep("a", "t.w[*]")], {"a": 1}, {"t": {"u": 1}},
         [(1, "a", "t.w[*]", UNWRITABLE)]),
        ([keep("a", "t[*].x")], {"a": 1}, {}, [(0, "a", "t[*].x", NOT_COLUMN)]),
        # A rule with several writes counts when one of them is carried out.
        ([keep("a", "x"), {"sourcePath": "l", "targetPath": "x", "transform": "flatten"},
          {"sourcePath": "l", "targetPath": "y", "transform": "flatten"}],
         {"a": 1, "l": [5, 6]}, {"x": 1, "x_0": 5, "x_1": 6, "y_0": 5, "y_1": 6}, []),
        ([keep("a", "s"), {"sourcePath": "l", "targetPath": "s", "transform": "split",
                           "expression": "$"}],
         {"a": 1, "l": [5, 6]}, {"s": 1}, [(1, "l", "s.0", CONFLICT), (1, "l", "s.1", CONFLICT)]),
    ],
)
def test_dropped_writes_are_diagnostics_and_do_not_count(rules, source, output, dropped):
    result = run({"rules": rules}, source)
    assert result["output"] == output
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["message"])
            for d in result["diagnostics"]] == dropped
    assert {d["error_code"] for d in result["diagnostics"]} <= {"WRITE_DROPPED"}
    dropped_rules = {d[0] for d in dropped}
    assert result["rules_applied"] == len(rules) - len(dropped_rules)


def test_an_automatic_member_does_not_replace_what_rules_wrote_below_it():
    # autoMap copies the uncovered member "foo" after the rules: it would replace the object
    # that the rule wrote at foo.bar, so it is dropped as any such write is, and not counted.
    result = run({"autoMap": True, "rules": [keep("a", "foo.bar")]}, {"a": 1, "foo": 2, "z": 3})
    assert result["output"] == {"foo": {"bar": 1}, "z": 3}
    assert result["rules_applied"] == 2
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["message"])
            for d in result["diagnostics"]] == [(1, "foo", "foo", REPLACE)]


def test_a_flattened_object_whose_parent_cannot_be_written_is_dropped():
    rule = {"sourcePath": "v", "targetPath": "p[*].r", "transform": "flatten"}
    result = run({"rules": [rule]}, {"v": {"city": "C"}})
    assert result["output"] == {}
    assert result["rules_applied"] == 0
    assert [(d["target_path"], d["message"]) for d in result["diagnostics"]] == [("p[*]", UNWRITABLE)]


def test_huge_target_indices_follow_the_write_cap():
    # A write refused for its padding leaves nothing behind, and says so.
    result = run({"rules": [keep("a", "t[99999999999999]"), keep("a", "u[3]"),
                            keep("a", "v.w[2000000].x")]}, {"a": 1})
    assert result["output"] == {"u": [None, None, None, 1]}
    assert result["rules_applied"] == 1
    assert [(d["rule_index"], d["target_path"], d["error_code"], d["message"])
            for d in result["diagnostics"]] == [
        (0, "t[99999999999999]", "WRITE_DROPPED", PADDING), (2, "v.w[2000000].x", "WRITE_DROPPED", PADDING)]


def test_the_writes_of_one_call_share_a_padding_budget():
    # One call's writes pad 1,000,000 nulls together: two writes padding 400,000 each fit, the
    # rest are refused and do not count as applied; appending at the end pads nothing.
    rules = [keep("a", f"t{i}[400000]") for i in range(4)] + [keep("a", "d[0]", default=[])]
    result = run({"rules": rules, "defaults": {"e[300000]": 1}}, {"a": 1})
    output = result["output"]
    assert [len(output[f"t{i}"]) for i in range(2)] == [400001] * 2
    assert output["d"] == [1]
    assert "t2" not in output and "t3" not in output and "e" not in output
    assert result["rules_applied"] == 3


def test_many_appending_rules_are_all_written_and_counted():
    count = 150_000
    rules = [keep(f"v{i % 7}", f"x[{i}]") for i in range(count)]
    result = run({"rules": rules}, {f"v{j}": j for j in range(7)})
    assert result["output"]["x"] == [i % 7 for i in range(count)]
    assert result["rules_applied"] == count


def test_nested_each_runs_cannot_build_an_unbounded_depth():
    # Each of 64 nested "each" runs writes 999 levels deep; the output stays within the write
    # depth instead of growing 64 times as deep.
    deep = ".".join(["k"] * 999)
    rule = keep("x", deep)
    for _ in range(63):
        rule = keep("x", deep, array={"mode": "each", "innerRules": [rule]})
    source = 1
    for _ in range(64):
        source = {"x": [source]}
    result = run({"rules": [rule]}, source)
    depth, value = 0, result["output"]
    while isinstance(value, (dict, list)) and value:
        value = value["k"] if isinstance(value, dict) else value[0]
        depth += 1
    assert depth <= 1001
    assert result["rules_applied"] == 1
    # Shallow nesting is untouched.
    shallow = keep("x", "y", array={"mode": "each", "innerRules": [
        keep("x", "z.w", array={"mode": "each", "innerRules": [keep("v", "u")]})]})
    assert out([shallow], {"x": [{"x": [{"v": 1}]}]}) == {"y": [{"z": {"w": [{"u": 1}]}}]}


def test_unparsable_expressions_are_diagnostics():
    result = run({"rules": [
        {"sourcePath": "a", "targetPath": "t", "transform": "expression", "expression": "1 +"},
        {"targetPath": "c", "transform": "concat", "expression": "(", "reverse": {
            "transform": "split", "expression": ")"}},
        {"sourcePath": "a", "targetPath": "s", "transform": "split", "expression": "1 +"},
    ]}, {"a": 1})
    assert result["output"] == {"t": None, "c": None, "s": None}
    assert result["rules_applied"] == 3
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"])
            for d in result["diagnostics"]] == [
        (0, "a", "t", "ZUX_RUNTIME"), (1, None, "c", "ZUX_RUNTIME"), (2, "a", "s", "ZUX_RUNTIME")]
    for diagnostic in result["diagnostics"]:
        assert diagnostic["message"].startswith("ZUX parse error: parse error: ")
    # In reverse the read path is the target path, and the write path the missing source path.
    reverse = run({"rules": [{"targetPath": "c", "transform": "concat", "expression": "(",
                              "reverse": {"transform": "split", "expression": ")"}}]},
                  {"c": 1}, "reverse")
    assert [(d["source_path"], d["target_path"]) for d in reverse["diagnostics"]] == [("c", "")]


# ---------------------------------------------------------------------------------------------
# Conditions and expressions


@pytest.mark.parametrize(
    "condition, runs",
    [
        ("0", False),
        ("''", False),
        ("[]", False),
        ("false", False),
        ("null", False),
        ("1", True),
        ("'x'", True),
        ("{a: 1}", True),
        ("[0]", True),
        ("$a = 2", True),
        ("$a = 3", False),
        ("a = 2", True),
        ("@source.a = 2", True),
        ("$source.a = 2", True),
        ("$ = null", True),
        (5, True),
    ],
)
def test_conditions(condition, runs):
    result = run({"rules": [keep("a", "t", condition=condition)]}, {"a": 2})
    assert (result["output"] == {"t": 2}) is runs
    assert result["rules_applied"] == (1 if runs else 0)
    assert result["diagnostics"] == []


@pytest.mark.parametrize("condition", ["1 = ", "present(", ")"])
def test_a_condition_that_does_not_parse_passes_the_rule_over(condition):
    result = run({"rules": [keep("w", "first"), keep("a", "t", condition=condition)]}, {"a": 2, "w": 0})
    assert result["output"] == {"first": 0}
    assert result["rules_applied"] == 1
    [diagnostic] = result["diagnostics"]
    assert (diagnostic["rule_index"], diagnostic["source_path"], diagnostic["target_path"],
            diagnostic["error_code"]) == (1, "a", "t", "ZUX_RUNTIME")
    assert diagnostic["message"].startswith("ZUX parse error: parse error: ")


def test_the_target_binding_sees_earlier_writes_except_in_concat_and_split():
    rules = [
        writes("'first'", "one", priority=2),
        {"targetPath": "seen", "transform": "expression", "expression": "@target.one", "priority": 1},
        {"targetPath": "also", "transform": "expression", "expression": "$target.one",
         "priority": 1},
        {"targetPath": "gated", "transform": "expression", "expression": "1",
         "condition": "@target.one = 'first'"},
        {"targetPath": "cat", "transform": "concat", "expression": "@target ?? 'null'"},
        {"targetPath": "spl", "transform": "split", "expression": "@target ?? 'none'"},
    ]
    assert same(out(rules, {}), {"one": "first", "seen": "first", "also": "first", "gated": 1,
                                 "cat": "null", "spl": "none"})


def test_a_failing_condition_is_ignored_but_sees_no_current_value():
    # A condition is bound to no current value: `$` is null there, even with a source value.
    assert out([keep("a", "t", condition="$ = null")], {"a": 5}) == {"t": 5}


@pytest.mark.parametrize(
    "transform, expression, source, expected, failure",
    [
        ("expression", "$ * 2", {"a": 3}, 6, None),
        ("expression", "$b & '!'", {"a": 3, "b": "x"}, "x!", None),
        ("expression", "@source.b", {"a": 3, "b": [1]}, [1], None),
        ("expression", "source.b", {"a": 3, "b": 2, "source": 9}, 2, None),
        ("expression", "$target", {"a": 1}, {}, None),
        ("expression", "$a * 'x'", {"a": 3}, None, "'*'"),
        ("expression", "undefinedFn(1)", {"a": 3}, None, "undefinedFn"),
        ("concat", "$ & '-' & $b", {"a": "p", "b": "q"}, "p-q", None),
        ("concat", "$target", {"a": 1}, None, None),
        # Tagged source values are read as typed values.
        ("expression", "$ + 1", {"a": {"$type": "number", "value": "1.5"}}, 2.5, None),
    ],
)
def test_expression_transforms(transform, expression, source, expected, failure):
    rule = {"sourcePath": "a", "targetPath": "t", "transform": transform, "expression": expression}
    result = run({"rules": [rule]}, source)
    assert same(result["output"], {"t": expected})
    # An evaluation that fails still writes null, and says why.
    assert [(d["error_code"], failure in d["message"]) for d in result["diagnostics"]] == (
        [("ZUX_RUNTIME", True)] if failure else [])


def test_mapping_expressions_have_no_clock():
    rule = {"targetPath": "t", "transform": "expression", "expression": "today() ?? 'none'"}
    assert out([rule], {}) == {"t": "none"}


def test_a_source_member_named_by_the_empty_text_hides_the_current_value():
    rule = {"sourcePath": "a", "targetPath": "t", "transform": "expression", "expression": "$"}
    assert out([rule], {"a": 1, "": "member"}) == {"t": "member"}
    gated = keep("a", "u", condition="$ = 'member'")
    assert out([rule, gated], {"a": 1, "": "member"}) == {"t": "member", "u": 1}


def test_each_evaluation_sees_only_its_own_bindings():
    # One rule's current value is gone when the next rule's condition runs, and the target is the
    # output as it stands at each evaluation, whoever mentions it.
    rules = [
        {"sourcePath": "a", "targetPath": "t", "transform": "expression", "expression": "$ + 1",
         "priority": 3},
        keep("a", "u", condition="$ = null", priority=2),
        {"sourcePath": "a", "targetPath": "v", "transform": "concat", "expression": "$", "priority": 1},
        {"targetPath": "w", "transform": "expression", "expression": "[$target.t, target.u, @target.v]"},
        {"targetPath": "x", "transform": "expression", "expression": "$target", "priority": -1},
    ]
    assert same(out(rules, {"a": 1, "target": "member"}), {
        "t": 2, "u": 1, "v": 1, "w": [2, 1, 1], "x": {"t": 2, "u": 1, "v": 1, "w": [2, 1, 1]}})


# ---------------------------------------------------------------------------------------------
# Split, flatten, nest


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("['x', 'y']", {"name": {"0": "x", "1": "y"}}),
        ("{first: 'a', last: 'b'}", {"name": {"first": "a", "last": "b"}}),
        ("'whole'", {"name": "whole"}),
        ("[]", {}),
    ],
)
def test_split(expression, expected):
    result = run({"rules": [{"sourcePath": "n", "targetPath": "name", "transform": "split",
                             "expression": expression}]}, {"n": "x y"})
    assert result["output"] == expected
    assert result["rules_applied"] == 1


@pytest.mark.parametrize(
    "separator, value, target, expected, applied",
    [
        (", ", ["a", 1, None], "t", {"t": "a, 1, null"}, 1),
        (", ", [1.0, True, {"k": [1]}, [2]], "t", {"t": '1.0, true, {"k":[1]}, [2]'}, 1),
        ("", ["x", "y"], "tags", {"tags_0": "x", "tags_1": "y"}, 1),
        (None, ["x", "y"], "tags", {"tags_0": "x", "tags_1": "y"}, 1),
        (5, ["x"], "tags", {"tags_0": "x"}, 1),
        ("", [], "tags", {}, 1),
        ("-", 12, "t", {"t": "12"}, 1),
        ("-", "s", "t", {"t": "s"}, 1),
        ("-", False, "t", {"t": "false"}, 1),
        ("-", None, "t", {}, 0),
        ("", {"city": "C", "zip": "Z"}, "addr", {"addr.city": "C", "addr.zip": "Z"}, 1),
        ("", {"city": "C"}, "[2]", {"2.city": "C"}, 1),
        ("", {"city": "C"}, "a[2]", {"a": {"2.city": "C"}}, 1),
        ("", {"city": "C"}, "", {".city": "C"}, 1),
        ("", {"city": "C", "n": {"deep": 1}}, "person.addr",
         {"person": {"addr.city": "C", "addr.n": {"deep": 1}}}, 1),
        ("", {"city": "C"}, "p.q.r[*]", {"p": {"q": {"r": {"*.city": "C"}}}}, 1),
    ],
)
def test_flatten(separator, value, target, expected, applied):
    rule = {"sourcePath": "v", "targetPath": target, "transform": "flatten"}
    if separator is not None:
        rule["separator"] = separator
    result = run({"rules": [rule]}, {"v": value})
    assert same(result["output"], expected)
    assert result["rules_applied"] == applied


def test_flattening_an_object_joins_the_members_of_its_parent():
    rules = [keep("name", "person.name"), keep("lvl", "person.addr.city"),
             {"sourcePath": "addr", "targetPath": "person.addr", "transform": "flatten",
              "priority": -1},
             keep("n", "scalar"),
             {"sourcePath": "addr", "targetPath": "scalar.x", "transform": "flatten"}]
    source = {"name": "N", "addr": {"city": "C", "zip": "Z"}, "lvl": 1, "n": 5}
    # The later flatten keeps 'person' and its members, adding two; a scalar parent is replaced.
    assert out(rules, source) == {
        "person": {"name": "N", "addr": {"city": 1}, "addr.city": "C", "addr.zip": "Z"},
        "scalar": {"x.city": "C", "x.zip": "Z"}}


@pytest.mark.parametrize(
    "separator, source, read, expected, applied",
    [
        (".", {"v": "a.b.c"}, "v", {"t": ["a", "b", "c"]}, 1),
        (None, {"v": "a.b.c"}, "v", {"t": ["a", "b", "c"]}, 1),
        (", ", {"v": "a, , b, "}, "v", {"t": ["a", "", "b", ""]}, 1),
        (".", {"v": "plain"}, "v", {"t": ["plain"]}, 1),
        ("", {"tags": "ignored", "tags_0": "x", "tags_1": {"k": 1}, "tags_3": 3}, "tags",
         {"t": ["x", {"k": 1}]}, 1),
        ("", {"tags_0": "x", "tags_1": None, "tags_2": 2}, "tags", {"t": ["x"]}, 1),
        ("", {"tags": [1, 2]}, "tags", {"t": [1, 2]}, 1),
        ("", {}, "tags", {}, 0),
        (".", {"v": 4, "v_0": "z"}, "v", {"t": ["z"]}, 1),
        (".", {"v": 4}, "v", {"t": 4}, 1),
    ],
)
def test_nest(separator, source, read, expected, applied):
    rule = {"sourcePath": read, "targetPath": "t", "transform": "nest"}
    if separator is not None:
        rule["separator"] = separator
    result = run({"rules": [rule]}, source)
    assert same(result["output"], expected)
    assert result["rules_applied"] == applied


@pytest.mark.parametrize("read", ["arr[*]", "arr[*].x", "arr[*]b"])
def test_nest_reading_through_a_wildcard_ends(read):
    # Every indexed read finds the same array: it is collected once, not forever.
    rule = {"sourcePath": read, "targetPath": "t", "transform": "nest", "separator": ""}
    assert out([rule], {"arr": [1, 2]}) == {"t": [[1, 2]]}


def test_nest_without_a_read_path_writes_the_default():
    rule = {"targetPath": "t", "transform": "nest", "separator": "", "default": [1]}
    assert out([rule], {"t_0": "ignored"}) == {"t": [1]}


# ---------------------------------------------------------------------------------------------
# Coercions


@pytest.mark.parametrize(
    "target, value, expected",
    [
        ("string", True, "true"), ("string", False, "false"), ("string", 12, "12"),
        ("string", 1.0, "1.0"), ("string", -0.5, "-0.5"), ("string", 1e21, "1e21"),
        ("string", "s", "s"), ("string", [1, "a"], '[1,"a"]'), ("string", {"k": None}, '{"k":null}'),
        ("string", None, None),
        ("number", True, 1), ("number", False, 0), ("number", 7, 7), ("number", 7.5, 7.5),
        ("number", "42", 42.0), ("number", "-1.5e2", -150.0), ("number", "+3", 3.0),
        ("number", ".5", 0.5), ("number", " 42", None), ("number", "42 ", None),
        ("number", "abc", None), ("number", "", None), ("number", "inf", None),
        ("number", "NaN", None), ("number", "1e400", None), ("number", "0x10", None),
        ("number", [1], None), ("number", {}, None), ("number", None, None),
        ("integer", True, None), ("integer", 5, 5), ("integer", -5, -5), ("integer", 3.9, 3),
        ("integer", -3.9, -3), ("integer", -0.5, 0),
        # Outside the signed 64-bit range after truncation: null, never a different number.
        ("integer", 1e300, None), ("integer", -1e300, None), ("integer", -1e19, None),
        ("integer", 2**63, None), ("integer", 18446744073709551615, None),
        ("integer", 9223372036854775808.0, None),
        ("integer", 2**63 - 1, 2**63 - 1), ("integer", -2**63, -2**63),
        ("integer", -9223372036854775808.0, -2**63), ("integer", 9007199254740993.0, 9007199254740992),
        ("integer", "42", 42), ("integer", "+42", 42), ("integer", "-42", -42),
        ("integer", "007", 7), ("integer", "4.2", None), ("integer", "1e3", None),
        ("integer", "9223372036854775807", 9223372036854775807),
        ("integer", "-9223372036854775808", -9223372036854775808),
        ("integer", "9223372036854775808", None), ("integer", "", None), ("integer", "-", None),
        ("integer", " 1", None), ("integer", [1], None),
        ("boolean", True, True), ("boolean", 0, False), ("boolean", 0.0, False),
        ("boolean", -0.0, False), ("boolean", 2, True), ("boolean", -0.1, True),
        ("boolean", "true", True), ("boolean", "1", True), ("boolean", "yes", True),
        ("boolean", "false", False), ("boolean", "0", False), ("boolean", "no", False),
        ("boolean", "Yes", None), ("boolean", "TRUE", None), ("boolean", "", None),
        ("boolean", [], None), ("boolean", {}, None),
        ("date", "2024-13-99", "2024-13-99"), ("date", 5, None), ("date", True, None),
        ("datetime", "x", "x"), ("datetime", [], None),
        ("array", 5, [5]), ("array", "s", ["s"]), ("array", True, [True]),
        ("array", [1, 2], [1, 2]), ("array", {"k": 1}, [{"k": 1}]), ("array", None, None),
    ],
)
def test_coercions(target, value, expected):
    for coerce in (target, {"to": target}):
        rule = {"sourcePath": "v", "targetPath": "t", "transform": "coerce", "coerce": coerce}
        result = run({"rules": [rule]}, {"v": value})
        assert same(result["output"], {"t": expected}), coerce
        assert result["rules_applied"] == 1
        assert result["diagnostics"] == []


# ---------------------------------------------------------------------------------------------
# Value maps


def vmap(forward, **extra):
    value_map = {"forward": forward}
    value_map.update(extra.pop("vm", {}))
    return {"sourcePath": "v", "targetPath": "t", "transform": "valueMap", "valueMap": value_map,
            **extra}


@pytest.mark.parametrize(
    "rule, value, direction, expected",
    [
        (vmap({"M": "male"}), "M", "forward", {"t": "male"}),
        (vmap({"M": "male"}), "male", "reverse", {"v": "M"}),
        (vmap({"true": "yes"}), True, "forward", {"t": "yes"}),
        (vmap({"1": "one"}), 1, "forward", {"t": "one"}),
        (vmap({"1": "one"}, vm={"unmapped": "drop"}), 1.0, "forward", {}),
        (vmap({"1.0": "one"}), 1.0, "forward", {"t": "one"}),
        (vmap({"1.5": "x"}), 1.5, "forward", {"t": "x"}),
        (vmap({"null": "x"}, vm={"unmapped": "drop"}), None, "forward", {}),
        (vmap({"a": 1, "b": 1}), 1, "reverse", {"v": "a"}),
        (vmap({"a": 1}, vm={"unmapped": "drop"}), 1.0, "reverse", {}),
        (vmap({"a": [1]}), [1], "reverse", {"v": "a"}),
        (vmap({"M": "male"}, vm={"unmapped": "passthrough"}), "X", "forward", {"t": "X"}),
        (vmap({"M": "male"}, vm={"unmapped": "keep"}), "X", "forward", {"t": "X"}),
        (vmap({"M": "male"}, vm={"unmapped": "drop"}), "X", "forward", {}),
        (vmap({"M": "male"}, vm={"unmapped": "default"}), "X", "forward", {"t": None}),
        (vmap({"M": "male"}, vm={"unmapped": "default", "default": "z"}), "X", "forward",
         {"t": "z"}),
        (vmap({"M": "male"}, vm={"unmapped": "default", "default": "z"}, default="y"), "X",
         "forward", {"t": "y"}),
        (vmap({"M": "male"}, vm={"unmapped": "default", "default": "z"}, default=None), "X",
         "forward", {"t": None}),
        (vmap("not an object", vm={"unmapped": "passthrough"}), "X", "forward", {"t": "X"}),
        # A reverse override's pairs are used as written, and its own default is not read.
        (vmap({"M": "male"}, reverse={"transform": "valueMap", "valueMap": {
            "forward": {"male": "Mr"}, "unmapped": "default", "default": "ignored"}}),
         "male", "reverse", {"v": "Mr"}),
        (vmap({"M": "male"}, reverse={"transform": "valueMap", "valueMap": {
            "forward": {"x": "y"}, "unmapped": "default", "default": "ignored"}}),
         "male", "reverse", {"v": None}),
    ],
)
def test_value_maps(rule, value, direction, expected):
    source = {"t" if direction == "reverse" else "v": value}
    result = run({"rules": [rule]}, source, direction)
    assert same(result["output"], expected)
    assert result["diagnostics"] == []


def test_value_map_default_is_the_rules_default_when_the_source_is_missing():
    rule = vmap({"a": 1, "z": 26}, vm={"default": "z"})
    assert out([rule], {}) == {"t": 26}
    assert out([dict(rule, default="a")], {}) == {"t": 1}


@pytest.mark.parametrize(
    "value, shown",
    [("X", '"X"'), (5, "5"), (2.0, "2.0"), (None, "null"), ([1, "a"], '[1,"a"]'),
     ({"k": True}, '{"k":true}'), ('q"', '"q\\""')],
)
def test_unmapped_values_are_reported(value, shown):
    rule = vmap({"M": "male"}, vm={"unmapped": "error"})
    result = run({"rules": [keep("w", "first"), rule]}, {"v": value, "w": 0})
    assert result["output"] == {"first": 0}
    assert result["rules_applied"] == 1
    assert result["diagnostics"] == [{
        "rule_index": 1, "source_path": None, "target_path": "t", "error_code": "UNMAPPED_VALUE",
        "message": f"No value map entry for: {shown}"}]


def test_unmapped_strategy_defaults_to_error():
    result = run({"rules": [vmap({"M": "male"}), vmap({"M": "male"}, vm={"unmapped": 3})]},
                 {"v": "X"})
    assert len(result["diagnostics"]) == 2


# ---------------------------------------------------------------------------------------------
# Array modes


def test_each_maps_every_element_with_the_inner_rules():
    rule = keep("items", "out", array={"mode": "each", "innerRules": [keep("a", "b")]})
    result = run({"rules": [rule]}, {"items": [{"a": 1}, {"a": 2}]})
    assert result["output"] == {"out": [{"b": 1}, {"b": 2}]}
    assert result["rules_applied"] == 1


def test_each_runs_the_inner_rules_fully_and_reports_their_diagnostics():
    inner = [
        {"sourcePath": "a", "targetPath": "b", "transform": "valueMap",
         "valueMap": {"forward": {"1": "one"}}},
        {"targetPath": "c", "transform": "expression", "expression": "$a + 10",
         "condition": "$a > 1", "priority": 3},
        {"targetPath": "bad", "transform": "expression", "expression": "("},
        {"sourcePath": "x", "targetPath": "y", "transform": "preserve", "bidirectional": False},
    ]
    rule = keep("items", "out", array={"mode": "each", "innerRules": inner})
    result = run({"rules": [rule]}, {"items": [{"a": 1}, {"a": 2}, 7]})
    assert result["output"] == {"out": [
        {"b": "one", "bad": None, "y": None},
        {"c": 12, "bad": None, "y": None},
        {"bad": None, "y": None}]}
    # Each element's diagnostics are the outer rule's, with paths that name the element.
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"])
            for d in result["diagnostics"]] == [
        (0, None, "out[0].bad", "ZUX_RUNTIME"),
        (0, None, "out[1].b", "UNMAPPED_VALUE"), (0, None, "out[1].bad", "ZUX_RUNTIME"),
        (0, None, "out[2].b", "UNMAPPED_VALUE"), (0, None, "out[2].bad", "ZUX_RUNTIME")]
    # In reverse the inner rules run reversed as well.
    reverse = run({"rules": [keep("items", "out", array={
        "mode": "each", "innerRules": [keep("a", "b")]})]}, {"out": [{"b": 1}]}, "reverse")
    assert reverse["output"] == {"items": [{"a": 1}]}


@pytest.mark.parametrize(
    "inner, source, output",
    [
        # Inner diagnostics at every nesting, in the inner rules' own run order.
        ([keep("e", "mail", condition="(", priority=1)], {"p": [{"e": 1}]},
         [(0, "p[0].e", "out[0].mail", "ZUX_RUNTIME")]),
        ([keep("rows", "r", array={"mode": "each", "innerRules": [
            {"sourcePath": "c", "targetPath": "code", "transform": "valueMap",
             "valueMap": {"forward": {"a": "A"}}}, keep("k", "x"), keep("k", "x.y")]})],
         {"p": [{"rows": [{"c": "a"}]}, {"rows": [{"c": "a"}, {"c": "z", "k": 3}]}]},
         [(0, "p[0].rows[0].k", "out[0].r[0].x.y", "WRITE_DROPPED"),
          (0, "p[1].rows[0].k", "out[1].r[0].x.y", "WRITE_DROPPED"),
          (0, None, "out[1].r[1].code", "UNMAPPED_VALUE"),
          (0, "p[1].rows[1].k", "out[1].r[1].x.y", "WRITE_DROPPED")]),
    ],
)
def test_inner_diagnostics_name_the_element(inner, source, output):
    rule = keep("p", "out", array={"mode": "each", "innerRules": inner})
    result = run({"rules": [rule]}, source)
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"])
            for d in result["diagnostics"]] == output
    assert result["rules_applied"] == 1


@pytest.mark.parametrize(
    "inner, expected",
    [
        ([{"index": 1, "sourcePath": "a", "targetPath": "second", "transform": "preserve"}],
         {"second": 2}),
        ([{"index": 0, "targetPath": "first", "transform": "drop"}], {"first": {"a": 1}}),
        ([{"sourcePath": "+1.a", "targetPath": "x", "transform": "preserve"}], {"x": 2}),
        ([{"sourcePath": "1", "targetPath": "x", "transform": "preserve"}], {"x": {"a": 2}}),
        ([{"sourcePath": "0.missing", "targetPath": "x", "transform": "preserve"}], {"x": None}),
        ([{"sourcePath": "5.a", "targetPath": "x", "transform": "preserve"}], {}),
        ([{"sourcePath": "9", "targetPath": "x", "transform": "preserve"}], {}),
        ([{"sourcePath": "a", "targetPath": "x", "transform": "preserve"}], {}),
        ([{"sourcePath": "-1.a", "targetPath": "x", "transform": "preserve"}], {}),
        ([{"index": -1, "sourcePath": "a", "targetPath": "x", "transform": "preserve"},
          {"index": 1.0, "sourcePath": "a", "targetPath": "y", "transform": "preserve"},
          {"index": "1", "sourcePath": "1.a", "targetPath": "z", "transform": "preserve"}],
         {"z": 2}),
        ([{"index": 1, "sourcePath": "a", "targetPath": "x", "transform": "preserve",
           "condition": "false", "bidirectional": False, "priority": -9},
          {"index": 0, "sourcePath": "a", "targetPath": "x", "transform": "expression",
           "expression": "99"}],
         {"x": 1}),
        ([{"index": 0, "sourcePath": "a", "transform": "preserve"}], {}),
    ],
)
def test_indexed(inner, expected):
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": inner})
    result = run({"rules": [rule]}, {"items": [{"a": 1}, {"a": 2}]})
    assert result["output"] == {"out": expected}
    assert result["rules_applied"] == 1


@pytest.mark.parametrize(
    "inner, picked, elements",
    [
        # Each inner rule reads its target from the object and writes its element.
        ([{"index": 0, "sourcePath": "fullName", "targetPath": "name", "transform": "preserve"}],
         {"name": "Ada"}, [{"fullName": "Ada"}]),
        ([{"index": 1, "sourcePath": "a", "targetPath": "second", "transform": "preserve"},
          {"index": 0, "sourcePath": "a", "targetPath": "first", "transform": "preserve"},
          {"index": 0, "sourcePath": "b.c", "targetPath": "deep.c", "transform": "preserve"}],
         {"first": 1, "second": 2, "deep": {"c": 3}}, [{"a": 1, "b": {"c": 3}}, {"a": 2}]),
        # A whole element, a pick the object does not hold (writes nothing: no element is
        # invented for it), a pick that holds null (written, as forward), and rules that pick
        # nothing.
        ([{"index": 1, "targetPath": "whole", "transform": "preserve"},
          {"index": 0, "sourcePath": "a", "targetPath": "gone", "transform": "preserve"},
          {"sourcePath": "a", "targetPath": "x", "transform": "preserve"},
          {"index": 0, "sourcePath": "z", "transform": "preserve"}],
         {"whole": {"k": 1}}, [None, {"k": 1}]),
        ([{"index": 0, "sourcePath": "a", "targetPath": "first", "transform": "preserve"},
          {"index": 1, "sourcePath": "a", "targetPath": "second", "transform": "preserve"},
          {"index": 2, "sourcePath": "a", "targetPath": "third.x", "transform": "preserve"}],
         {"first": None, "third": {}}, [{"a": None}]),
        ([{"index": 0, "sourcePath": "date", "targetPath": "first", "transform": "preserve"},
          {"index": 1, "sourcePath": "date", "targetPath": "second", "transform": "preserve"}],
         {}, []),
        # Conditions, transforms and flags of inner rules play no part, as forward.
        ([{"index": 0, "sourcePath": "a", "targetPath": "x", "transform": "expression",
           "expression": "99", "condition": "false", "bidirectional": False}],
         {"x": 7}, [{"a": 7}]),
    ],
)
def test_indexed_reverse_is_the_inverse(inner, picked, elements):
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": inner})
    result = run({"rules": [rule]}, {"out": picked}, "reverse")
    assert result["output"] == {"items": elements}
    assert result["rules_applied"] == 1
    assert result["diagnostics"] == []


def test_indexed_reverse_of_anything_but_an_object_is_the_value():
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": [
        {"index": 0, "sourcePath": "a", "targetPath": "x", "transform": "preserve"}]})
    assert run({"rules": [rule]}, {"out": [1, 2]}, "reverse")["output"] == {"items": [1, 2]}
    # Padding past the call's budget writes no element.
    far = keep("items", "out", array={"mode": "indexed", "innerRules": [
        {"index": 2000000, "sourcePath": "a", "targetPath": "x", "transform": "preserve"}]})
    assert run({"rules": [far]}, {"out": {"x": 1}}, "reverse")["output"] == {"items": []}


def test_indexed_reverse_reports_a_write_the_element_cannot_take():
    # The first inner rule writes a number as the element's "a"; the second cannot write below it:
    # its value is dropped with a diagnostic at the element, as any dropped write is.
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": [
        {"index": 0, "sourcePath": "a", "targetPath": "x", "transform": "preserve"},
        {"index": 0, "sourcePath": "a.b", "targetPath": "y", "transform": "preserve"}]})
    result = run({"rules": [rule]}, {"out": {"x": 5, "y": 6}}, "reverse")
    assert result["output"] == {"items": [{"a": 5}]}
    assert result["rules_applied"] == 1
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"], d["message"])
            for d in result["diagnostics"]] == [(0, "out", "items[0].a.b", "WRITE_DROPPED", CONFLICT)]


def pick(index, source, target):
    return {"index": index, "sourcePath": source, "targetPath": target, "transform": "preserve"}


@pytest.mark.parametrize(
    "inner, direction, source, output, dropped",
    [
        # Forward: the picks of one object meet as top-level writes do. A later pick through a
        # value picked before is dropped; one into an object picked before merges into it.
        ([pick(0, "a", "mail"), pick(0, "b", "mail.x")], "forward", {"items": [{"a": "t", "b": 2}]},
         {"out": {"mail": "t"}}, [(0, "items", "out.mail.x", CONFLICT)]),
        ([pick(0, "b", "mail.x"), pick(0, "a", "mail")], "forward", {"items": [{"a": "t", "b": 2}]},
         {"out": {"mail": {"x": 2}}}, [(0, "items", "out.mail", REPLACE)]),
        ([pick(0, "a", "mail"), pick(0, "b", "mail.x")], "forward", {"items": [{"a": {"k": 1}, "b": 2}]},
         {"out": {"mail": {"k": 1, "x": 2}}}, []),
        ([pick(0, "a", "m[*]")], "forward", {"items": [{"a": 1}]}, {"out": {}}, [(0, "items", "out.m[*]", UNWRITABLE)]),
        # Reverse: the same for the elements built.
        ([pick(0, "a", "x"), pick(0, "a.b", "y")], "reverse", {"out": {"x": 5, "y": 6}},
         {"items": [{"a": 5}]}, [(0, "out", "items[0].a.b", CONFLICT)]),
        ([pick(0, "a.b", "y"), pick(0, "a", "x")], "reverse", {"out": {"x": 5, "y": 6}},
         {"items": [{"a": {"b": 6}}]}, [(0, "out", "items[0].a", REPLACE)]),
    ],
)
def test_indexed_writes_that_conflict_are_reported(inner, direction, source, output, dropped):
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": inner})
    result = run({"rules": [rule]}, source, direction)
    assert result["output"] == output
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["message"])
            for d in result["diagnostics"]] == dropped
    assert {d["error_code"] for d in result["diagnostics"]} <= {"WRITE_DROPPED"}
    # The object (or array) the run built is written: the rule counts.
    assert result["rules_applied"] == 1


ROWS = {"people": [{"name": "Ada", "age": 36}, {"name": "Bo", "age": 3}]}


@pytest.mark.parametrize(
    "array, source_path, target_path, source, output",
    [
        ({"mode": "each", "innerRules": [keep("name", "n")]}, "people", "list",
         {"people": [{"name": "Ada"}, {"name": "Bo"}]}, {"list": [{"n": "Ada"}, {"n": "Bo"}]}),
        ({"mode": "each", "innerRules": [keep("name", "n"), keep("age", "info.age")]}, "people", "list",
         ROWS, {"list": [{"n": "Ada", "info": {"age": 36}}, {"n": "Bo", "info": {"age": 3}}]}),
        ({"mode": "each", "innerRules": [keep("tags", "t", array={"mode": "each", "innerRules": [
            keep("v", "value")]})]}, "rows", "out",
         {"rows": [{"tags": [{"v": 1}, {"v": 2}]}, {"tags": []}]},
         {"out": [{"t": [{"value": 1}, {"value": 2}]}, {"t": []}]}),
        ({"mode": "indexed", "innerRules": [
            {"index": 0, "sourcePath": "name", "targetPath": "first", "transform": "preserve"},
            {"index": 1, "sourcePath": "name", "targetPath": "second", "transform": "preserve"}]},
         "people", "pair", {"people": [{"name": "Ada"}, {"name": "Bo"}]},
         {"pair": {"first": "Ada", "second": "Bo"}}),
        ({"mode": "indexed", "innerRules": [
            {"index": 0, "targetPath": "head", "transform": "preserve"}]},
         "people", "top", {"people": [{"name": "Ada", "age": 36}]}, {"top": {"head": {"name": "Ada", "age": 36}}}),
        ({"mode": "whole", "innerRules": [keep("name", "n")]}, "people", "all", ROWS, {"all": ROWS["people"]}),
        (None, "people", "all", ROWS, {"all": ROWS["people"]}),
        # Columns read and write a member of every row.
        (None, "people[*].name", "names", {"people": [{"name": "Ada"}, {"name": "Bo"}]},
         {"names": ["Ada", "Bo"]}),
        (None, "people[*]", "all", ROWS, {"all": ROWS["people"]}),
        (None, "g[*].rows[*].v", "grid", {"g": [{"rows": [{"v": 1}, {"v": 2}]}, {"rows": [{"v": 3}]}]},
         {"grid": [[1, 2], [3]]}),
    ],
)
def test_array_modes_round_trip(array, source_path, target_path, source, output):
    rule = keep(source_path, target_path)
    if array is not None:
        rule["array"] = array
    document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": [rule]}
    forward = run(document, source)
    assert forward["output"] == output
    backward = run(document, forward["output"], "reverse")
    assert backward["output"] == source
    for result in (forward, backward):
        assert result["rules_applied"] == 1
        assert result["diagnostics"] == []
    # The linter finds nothing wrong with the document that the run carries out without loss.
    assert _native.lint_document(document)["valid"]


@pytest.mark.parametrize(
    "source_path, source, value",
    [
        ("people[*].name", {"people": [{"name": "Ada", "age": 36}, {"age": 3}, 5]}, ["Ada", None, None]),
        ("people[*].nmae", {"people": [{"name": "Ada"}]}, [None]),
        ("people[*].name", {"people": []}, []),
        ("people[*].name", {"people": {"name": "Ada"}}, None),
        ("people[*][0]", {"people": [[1, 2], [], "x"]}, [1, None, None]),
        ("people[*].tags[*]", {"people": [{"tags": [1]}, {"tags": "t"}]}, [[1], None]),
        ("people[0].name", {"people": [{"name": "Ada"}]}, "Ada"),
    ],
)
def test_a_wildcard_followed_by_a_path_reads_a_column(source_path, source, value):
    result = run({"rules": [keep(source_path, "v")]}, source)
    assert result["output"] == {"v": value}


@pytest.mark.parametrize("columns, read", [(64, [[1]]), (65, None)])
def test_columns_nest_only_so_deep(columns, read):
    value = {"x": 1}
    for _ in range(columns):
        value = [value]
    path = "a" + "[*]" * columns + ".x"
    for _ in range(columns - 2):
        read = read if read is None else [read]
    result = run({"rules": [keep(path, "v")]}, {"a": value})
    assert result["output"] == {"v": read}
    # Written back, the same bound holds.
    column = read
    if column is None:
        column = 1
        for _ in range(columns):
            column = [column]
    back = run({"rules": [keep(path, "v")]}, {"v": column}, "reverse")
    if read is None:
        assert [d["message"] for d in back["diagnostics"]] == ["Write dropped: its columns nest deeper than 64 levels"]
    else:
        assert back["output"] == {"a": value}


@pytest.mark.parametrize(
    "array, value, expected",
    [
        ({"mode": "whole", "innerRules": [keep("a", "b")]}, [{"a": 1}], [{"a": 1}]),
        ({"mode": "each", "innerRules": []}, [{"a": 1}], [{"a": 1}]),
        ({"mode": "each"}, [{"a": 1}], [{"a": 1}]),
        ({"mode": "each", "innerRules": [keep("a", "b")]}, {"a": 1}, {"a": 1}),
        ({"mode": 7, "innerRules": [keep("a", "b")]}, [{"a": 1}], [{"a": 1}]),
    ],
)
def test_array_spec_ignored(array, value, expected):
    assert out([keep("v", "t", array=array)], {"v": value}) == {"t": expected}


def test_array_mode_applies_to_the_default_value():
    rule = keep("v", "t", default=[{"a": 5}], array={"mode": "each", "innerRules": [keep("a", "b")]})
    assert out([rule], {}) == {"t": [{"b": 5}]}


# ---------------------------------------------------------------------------------------------
# autoMap and defaults


@pytest.mark.parametrize(
    "rules, source, expected, applied",
    [
        ([], {"a": 1, "b": {"c": [2]}}, {"a": 1, "b": {"c": [2]}}, 2),
        # Member names that spell paths are copied nested, as their nested form is; a name that
        # spells no place (a bracketed key, the empty text) under its own name.
        ([], {"a.b": 1, "c[0]": 2, "d[x]": 3, "": 4, "e": None},
         {"a": {"b": 1}, "c": [2], "d[x]": 3, "": 4, "e": None}, 5),
        ([keep("address.city", "city")], {"address": {"city": "C"}, "z": 1},
         {"city": "C", "z": 1}, 2),
        # A rule's path names the member of its first segment, index or no index.
        ([keep("a[0].b", "x")], {"a": [{"b": 1}]}, {"x": 1}, 1),
        # A source member named by a flat path is read at that path.
        ([keep("a.b", "x")], {"a.b": 5, "a": 1}, {"x": 5}, 1),
        # Automatic rules run last and may replace what an explicit rule wrote.
        ([keep("a", "b")], {"a": 1, "b": 2}, {"b": 2}, 2),
        ([keep("a", "b", priority=-5)], {"a": 1, "b": 2}, {"b": 1}, 2),
    ],
)
def test_auto_map(rules, source, expected, applied):
    result = run({"rules": rules, "autoMap": True}, source)
    assert result["output"] == expected
    assert list(result["output"]) == list(expected)
    assert result["rules_applied"] == applied


@pytest.mark.parametrize(
    "auto_map, source, direction",
    [(False, {"a": 1}, "forward"), ("yes", {"a": 1}, "forward"), (True, [1], "forward"),
     (True, {"a": 1}, "reverse")],
)
def test_auto_map_off(auto_map, source, direction):
    assert run({"rules": [], "autoMap": auto_map}, source, direction)["output"] == {}


def test_defaults_fill_only_missing_or_null_targets():
    rules = [keep("n", "null"), keep("f", "false"), keep("z", "zero"), keep("e", "empty")]
    defaults = {"null": "D", "false": "D", "zero": "D", "empty": "D", "new.deep": "D",
                "list[1]": "D", "": "D", "zero.x": "D"}
    result = run({"rules": rules, "defaults": defaults}, {"n": None, "f": False, "z": 0, "e": ""})
    assert result["output"] == {"null": "D", "false": False, "zero": 0, "empty": "",
                                "new": {"deep": "D"}, "list": [None, "D"]}
    assert result["rules_applied"] == 4
    # A default below a number the rules wrote cannot be written: dropped as a rule's write is.
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"], d["message"])
            for d in result["diagnostics"]] == [(0, None, "zero.x", "WRITE_DROPPED", CONFLICT)]
    # Defaults apply only forward, and only when they are an object.
    assert run({"rules": [], "defaults": {"a": 1}}, {}, "reverse")["output"] == {}
    assert run({"rules": [], "defaults": [["a", 1]]}, {})["output"] == {}


# ---------------------------------------------------------------------------------------------
# The source in every shape a response may be sent in


@pytest.mark.parametrize(
    "rules, source, expected",
    [
        # A group's answer sent nested, by its flat path, or both (the later part wins).
        ([keep("g.phone", "p")], {"g": {"phone": "555"}}, {"p": "555"}),
        ([keep("g.phone", "p")], {"g.phone": "555"}, {"p": "555"}),
        ([keep("g.phone", "p")], {"g": {"phone": "1"}, "g.phone": "2"}, {"p": "2"}),
        ([keep("g", "h")], {"g.a": 1, "g": {"b": 2}}, {"h": {"a": 1, "b": 2}}),
        # Rows sent by flat paths, in the list, or both: read as one list of row objects, row by
        # row in "each", by index in "indexed" and as a column.
        ([keep("rows", "out", array={"mode": "each", "innerRules": [keep("x", "y")]})],
         {"rows[0].x": 1, "rows[1].x": 2}, {"out": [{"y": 1}, {"y": 2}]}),
        ([keep("rows", "out", array={"mode": "each", "innerRules": [keep("x", "y")]})],
         {"rows": [{"x": 1}], "rows[1].x": 2}, {"out": [{"y": 1}, {"y": 2}]}),
        ([keep("rows", "out", array={"mode": "indexed", "innerRules": [
            {"index": 1, "sourcePath": "x", "targetPath": "second", "transform": "preserve"}]})],
         {"rows[1].x": 2, "rows[0].x": 1}, {"out": {"second": 2}}),
        ([keep("rows[*].x", "xs")], {"rows[0].x": 1, "rows[1].x": 2}, {"xs": [1, 2]}),
        ([keep("rows[1].x", "x")], {"rows": [{"x": 1}], "rows[1].x": 2}, {"x": 2}),
        # A group inside a row, sent flat within the row, as the docs write it.
        ([keep("rows", "out", array={"mode": "each", "innerRules": [keep("addr.city", "city")]})],
         {"rows": [{"addr.city": "Oslo"}]}, {"out": [{"city": "Oslo"}]}),
        ([keep("rows[*].addr.city", "cities")], {"rows": [{"addr.city": "Oslo"}, {"addr": {"city": "Rome"}}]},
         {"cities": ["Oslo", "Rome"]}),
        ([keep("rows", "first", array={"mode": "indexed", "innerRules": [
            {"index": 0, "sourcePath": "addr.city", "targetPath": "city", "transform": "preserve"}]})],
         {"rows": [{"addr.city": "Oslo"}]}, {"first": {"city": "Oslo"}}),
        # A large object is read through its index as a small one is scanned.
        ([keep("g.k7", "a"), keep("h", "b")],
         {**{f"g.k{i}": i for i in range(20)}, "h.x": 1, "h": {"y": 2}}, {"a": 7, "b": {"x": 1, "y": 2}}),
        # An answer found whole stays as sent, whatever its members are named.
        ([keep("f", "t")], {"f": {"a.b": 1, "c[0]": 2}}, {"t": {"a.b": 1, "c[0]": 2}}),
        # Expressions and conditions read `$name` and `$source` as the rules read the source:
        # nested, by flat paths, or mixed, at any level.
        *[([{"targetPath": "p", "transform": "expression", "expression": "$g.phone & '/' & $source.g.phone"},
            keep("g.phone", "q", condition="$source.g.phone = '555'")], source, {"p": "555/555", "q": "555"})
          for source in ({"g": {"phone": "555"}}, {"g.phone": "555"}, {"g": {}, "g.phone": "555"})],
        *[([{"targetPath": "n", "transform": "expression", "expression": "sum($rows[*].x) + $source.rows[2].x"},
            keep("rows[0].x", "first", condition="count($rows) = 2")], source, {"n": 5, "first": 1})
          for source in ({"rows": [{"x": 1}, {"x": 2}]}, {"rows[0].x": 1, "rows[1].x": 2},
                         {"rows": [{"x": 1}], "rows[1]": {"x": 2}})],
        *[([{"targetPath": "c", "transform": "expression", "expression": "$rows[1].addr.city"},
            keep("rows", "r", condition="$source.rows[1].addr.city = 'Oslo'")], source,
           {"c": "Oslo", "r": source.get("rows", [{"addr": {"city": "Oslo"}}])})
          for source in ({"rows": [{"addr.city": "Oslo"}]}, {"rows": [{"addr": {"city": "Oslo"}}]})],
    ],
)
def test_the_source_is_read_in_any_shape(rules, source, expected):
    result = run({"rules": rules}, source)
    assert result["output"] == expected
    assert result["diagnostics"] == []


@pytest.mark.parametrize(
    "source",
    [{"out": {"second": 2, "first": {"x": 1}}}, {"out.second": 2, "out.first.x": 1},
     {"out": {"second": 2}, "out.first": {"x": 1}}],
)
def test_the_reverse_run_reads_the_other_shape_in_any_shape_too(source):
    rule = keep("items", "out", array={"mode": "indexed", "innerRules": [
        {"index": 1, "sourcePath": "x", "targetPath": "second", "transform": "preserve"},
        {"index": 0, "sourcePath": "", "targetPath": "first", "transform": "preserve"}]})
    result = run({"rules": [rule, keep("a.b", "out.second")]}, source, "reverse")
    assert result["output"] == {"items": [{"x": 1}, {"x": 2}], "a": {"b": 2}}
    assert result["diagnostics"] == []


# ---------------------------------------------------------------------------------------------
# Writes that cannot be made: reported, and nothing left behind


@pytest.mark.parametrize(
    "defaults, output, dropped",
    [
        # A default that the output cannot take is dropped with a diagnostic, as a rule's is.
        ({"case.status": "open"}, {"case": "text"}, [("case.status", CONFLICT)]),
        ({"tags[*]": "a"}, {"case": "text"}, [("tags[*]", UNWRITABLE)]),
        ({"t[key]": 1}, {"case": "text"}, [("t[key]", UNWRITABLE)]),
        # A wildcard takes an array, written whole, as a rule's write does.
        ({"tags[*]": ["a"]}, {"case": "text", "tags": ["a"]}, []),
        ({"deep." * 1000 + "x": 1}, {"case": "text"}, [("deep." * 1000 + "x", TOO_DEEP)]),
    ],
)
def test_defaults_that_cannot_be_written_are_reported(defaults, output, dropped):
    result = run({"rules": [keep("a", "case")], "defaults": defaults}, {"a": "text"})
    assert result["output"] == output
    assert result["rules_applied"] == 1
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["error_code"], d["message"])
            for d in result["diagnostics"]] == [(0, None, path, "WRITE_DROPPED", message)
                                                for path, message in dropped]


@pytest.mark.parametrize(
    "rule",
    [
        keep("a", "k." * 1000 + "x"),
        keep("a", "k[0]" * 1001),
        {"sourcePath": "a", "targetPath": "k." * 1000 + "x", "transform": "split", "expression": "[1, 2]"},
        {"sourcePath": "o", "targetPath": "k." * 1000 + "x", "transform": "flatten"},
        keep("rows", "out", array={"mode": "each", "innerRules": [keep("a", "k." * 998 + "x")]}),
    ],
)
def test_writes_past_the_path_depth_leave_nothing_and_are_reported(rule):
    # Past 1,000 segments (or, for an element of an "each" run, what the path above it leaves) a
    # write is dropped whole: no chain of empty objects stays behind.
    result = run({"rules": [rule]}, {"a": 1, "o": {"m": 1}, "rows": [{"a": 1}]})
    output = result["output"]
    assert output in ({}, {"out": [{}]})
    assert {(d["error_code"], d["message"]) for d in result["diagnostics"]} == {("WRITE_DROPPED", TOO_DEEP)}
    assert result["rules_applied"] == (1 if output else 0)


@pytest.mark.parametrize(
    "rules, picked, output, applied, dropped",
    [
        # An "each" and an "indexed" rule on one source: in reverse both write it back; the
        # second value differs from the first and is dropped, not put in its place.
        ([keep("claims", "all", array={"mode": "each", "innerRules": [keep("d", "date")]}),
          keep("claims", "latest", array={"mode": "indexed", "innerRules": [
              {"index": 0, "sourcePath": "d", "targetPath": "date", "transform": "preserve"}]})],
         {"all": [{"date": 1}, {"date": 2}], "latest": {"date": 1}},
         {"claims": [{"d": 1}, {"d": 2}]}, 1, [(1, "latest", "claims", TWICE)]),
        # The same value written back twice is no conflict.
        ([keep("a", "x"), keep("a", "y")], {"x": 1, "y": 1}, {"a": 1}, 2, []),
        ([keep("a", "x"), keep("a", "y")], {"x": 1, "y": 2}, {"a": 1}, 1, [(1, "y", "a", TWICE)]),
        # Inside an "indexed" inverse, two picks that write one element path meet alike; the
        # array built is written, so the rule counts.
        ([keep("items", "out", array={"mode": "indexed", "innerRules": [
            {"index": 0, "sourcePath": "a", "targetPath": "x", "transform": "preserve"},
            {"index": 0, "sourcePath": "a", "targetPath": "y", "transform": "preserve"}]})],
         {"out": {"x": 1, "y": 2}}, {"items": [{"a": 1}]}, 1, [(0, "out", "items[0].a", TWICE)]),
    ],
)
def test_reverse_writes_of_one_path_conflict(rules, picked, output, applied, dropped):
    result = run({"rules": rules}, picked, "reverse")
    assert result["output"] == output
    assert [(d["rule_index"], d["source_path"], d["target_path"], d["message"])
            for d in result["diagnostics"]] == dropped
    assert {d["error_code"] for d in result["diagnostics"]} <= {"WRITE_DROPPED"}
    assert result["rules_applied"] == applied


def test_inner_rules_see_their_element_as_the_source():
    # Inside an "each" run the source is the element: `$source` and `$name` read the row, and
    # nothing reaches the outer source (its member "rate" is not the row's).
    rule = keep("rows", "out", array={"mode": "each", "innerRules": [
        {"targetPath": "whole", "transform": "expression", "expression": "$source"},
        {"targetPath": "q", "transform": "expression", "expression": "$q"},
        {"targetPath": "rate", "transform": "expression", "expression": "$source.rate"}]})
    result = run({"rules": [rule]}, {"rate": 2, "rows": [{"q": 1}]})
    assert result["output"] == {"out": [{"whole": {"q": 1}, "q": 1, "rate": None}]}


def test_the_reverse_flatten_and_nest_warning_says_what_the_run_does():
    # Read backwards without a reverse, flatten writes its text back and nest its list: the
    # warning says so, and the run does so.
    for transform, source, back in [("flatten", {"tags": ["a", "b"]}, {"tags": "a,b"}),
                                    ("nest", {"addr": "a.b"}, {"addr": ["a", "b"]})]:
        key = next(iter(source))
        rule = {"sourcePath": key, "targetPath": key, "transform": transform,
                "separator": "," if transform == "flatten" else "."}
        document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": [rule]}
        [finding] = [d for d in _native.lint_document(document)["diagnostics"] if d["code"] == "W1104"]
        forward = run(document, source)["output"]
        assert run(document, forward, "reverse")["output"] == back
        written = "joined text as one text" if transform == "flatten" else "the list back unchanged"
        assert written in finding["message"], finding["message"]


def test_tagged_values_in_the_output_are_normalised():
    result = run({"rules": [keep("d", "d"), keep("n", "n")]},
                 {"d": {"$type": "date", "value": "2024-01-02"}, "n": {"$type": "number", "value": "7"}})
    assert result["output"] == {"d": "2024-01-02", "n": 7}


# ---------------------------------------------------------------------------------------------
# The linter and the run agree


PEOPLE = {"$quorvane": "1.0", "items": [
    {"key": "people", "type": "group", "repeatable": True, "children": [
        {"key": "name", "type": "field", "dataType": "string"},
        {"key": "email", "type": "field", "dataType": "string"}]},
    {"key": "ok", "type": "field", "dataType": "boolean"},
    {"key": "pets", "type": "field", "dataType": "boolean"}]}


def each(source, target, *inner, mode="each"):
    return keep(source, target, array={"mode": mode, "innerRules": list(inner)})


AGREEMENT = [
    # (name, rules, forward source, valid): a valid document loses nothing in the run, forward or
    # reversed from the forward output; an invalid one shows its fault as a run diagnostic.
    ("inner and top-level targets of one name", [each("people", "people", keep("email", "email")),
                                                 keep("ok", "email.ok")],
     {"people": [{"email": "a@x"}], "ok": True}, True),
    ("two arrays whose inner rules write one name", [each("people", "A", keep("name", "name")),
                                                     each("people", "B", keep("name", "name"))],
     {"people": [{"name": "Ada"}]}, True),
    ("indexed", [each("people", "primary", {"index": 0, "sourcePath": "name", "targetPath": "name",
                                            "transform": "preserve"}, mode="indexed")],
     {"people": [{"name": "Ada"}]}, True),
    ("a column", [keep("people[*].name", "names")], {"people": [{"name": "Ada"}, {"name": "Bo"}]}, True),
    ("a value map with its own reverse", [{
        "sourcePath": "pets", "targetPath": "P", "transform": "valueMap",
        "valueMap": {"forward": {"true": "Y", "false": "N"}},
        "reverse": {"transform": "valueMap", "valueMap": {"forward": {"Y": True, "N": False}}}}],
     {"pets": True}, True),
    ("indexed with fewer elements than picks", [each(
        "people", "pair", {"index": 0, "sourcePath": "name", "targetPath": "first", "transform": "preserve"},
        {"index": 1, "sourcePath": "name", "targetPath": "second", "transform": "preserve"}, mode="indexed")],
     {"people": [{"name": "Ada"}]}, True),
    ("indexed with no elements", [each(
        "people", "pair", {"index": 0, "sourcePath": "name", "targetPath": "first", "transform": "preserve"},
        mode="indexed")], {"people": []}, True),
    ("a parent written before its child", [keep("ok", "x"), keep("name", "x.y")], {"ok": True, "name": "n"}, False),
    ("a child written before its parent", [keep("name", "x.y"), keep("ok", "x")], {"ok": True, "name": "n"}, False),
    ("inner targets that conflict", [each("people", "people", keep("email", "e"), keep("name", "e.n"))],
     {"people": [{"email": "a@x", "name": "Ada"}]}, False),
    ("indexed targets that conflict", [each(
        "people", "pick", {"index": 0, "sourcePath": "name", "targetPath": "e", "transform": "preserve"},
        {"index": 0, "sourcePath": "email", "targetPath": "e.n", "transform": "preserve"}, mode="indexed")],
     {"people": [{"email": "a@x", "name": "Ada"}]}, False),
    ("a condition that does not parse", [keep("ok", "x", condition="present(")], {"ok": True}, False),
    ("an inner expression that does not parse", [each("people", "people", {
        "sourcePath": "name", "targetPath": "n", "transform": "expression", "expression": "$ +",
        "reverse": {"transform": "preserve"}, "projection": {"targetType": "string"}})],
     {"people": [{"name": "Ada"}]}, False),
]


@pytest.mark.parametrize("rules, source, valid", [case[1:] for case in AGREEMENT],
                         ids=[case[0] for case in AGREEMENT])
def test_a_document_lint_calls_valid_loses_nothing_in_the_run(rules, source, valid):
    document = {"$quorvaneMapping": "1.0", "direction": "both", "rules": rules}
    lint = _native.lint_document(document, definition_document=PEOPLE)
    assert lint["valid"] is valid, lint["diagnostics"]
    forward = run(document, source)
    if not valid:
        assert forward["diagnostics"] != []
        assert {d["rule_index"] for d in forward["diagnostics"]} <= set(range(len(rules)))
        return
    backward = run(document, forward["output"], "reverse")
    for result in (forward, backward):
        assert result["diagnostics"] == []
        assert result["rules_applied"] == len(rules)
    assert backward["output"] == source


def _portal_shapes():
    from portal_documents import SHAPES
    return [pytest.param(send, answers, id=name) for name, send, answers in SHAPES]


@pytest.mark.parametrize("send, answers", _portal_shapes())
def test_the_portal_mapping_lint_calls_valid_round_trips_without_loss(send, answers):
    # Money (tagged and plain), attachments and lists of them, a group, rows of rows, and claims
    # picked by index where the data holds fewer claims than the picks; the response sent nested,
    # by flat paths or mixed: the output is the same, and the reverse run gives every answer
    # back, nested.
    from portal_documents import DATA, DEFINITION, MAPPING

    lint = _native.lint_document(MAPPING, definition_document=DEFINITION)
    assert lint["valid"], lint["diagnostics"]
    forward = run(MAPPING, send(DEFINITION["items"], DATA))
    assert forward["output"] == run(MAPPING, answers(DATA))["output"]
    backward = run(MAPPING, forward["output"], "reverse")
    for result in (forward, backward):
        assert result["diagnostics"] == []
        assert result["rules_applied"] == len(MAPPING["rules"])
    assert backward["output"] == answers(DATA)


@pytest.mark.parametrize("send, answers", _portal_shapes())
def test_the_portal_expressions_read_every_shape_alike(send, answers):
    # Expressions and conditions reading `$name` and `$source` over the response sent nested, by
    # flat paths or mixed give what Python computes from the nested answers.
    from portal_documents import DATA, DEFINITION, EXPRESSIONS, expression_values

    assert _native.lint_document(EXPRESSIONS, definition_document=DEFINITION)["valid"]
    result = run(EXPRESSIONS, send(DEFINITION["items"], DATA))
    assert result["output"] == expression_values(DATA)
    assert result["diagnostics"] == []
    assert result["rules_applied"] == len(EXPRESSIONS["rules"]) - 1


# ---------------------------------------------------------------------------------------------
# Expressions, conditions and autoMap read the answers as the rules do

OWNERS_NESTED = {"owners": [{"share": 60}, {"share": 40}]}
OWNERS_FLAT = {"owners[0].share": 60, "owners[1].share": 40}
OWNERS_MIXED = {"owners": [{"share": 60}], "owners[1].share": 40}
OWNERS_IN_ROWS = {"owners": [{"share": 60}, {}], "owners[1]": {"share": 40}}


def expression_rule(target, expression, **extra):
    return {"targetPath": target, "transform": "expression", "expression": expression, **extra}


@pytest.mark.parametrize("source", [OWNERS_NESTED, OWNERS_FLAT, OWNERS_MIXED, OWNERS_IN_ROWS],
                         ids=["nested", "flat", "mixed", "row-object"])
def test_expressions_and_conditions_read_the_answers_in_any_shape(source):
    result = run({"rules": [
        expression_rule("total", "sum($owners[*].share)"),
        expression_rule("second", "$source.owners[2].share"),
        expression_rule("first", "$owners[1].share"),
        expression_rule("rows", "count($source.owners)"),
        keep("owners[1].share", "majority", condition="$source.owners[1].share > 50"),
        keep("owners[0].share", "never", condition="$owners[2].share > 50"),
    ]}, source)
    assert result["output"] == {"total": 100, "second": 40, "first": 60, "rows": 2, "majority": 40}
    assert result["diagnostics"] == []
    assert result["rules_applied"] == 5


@pytest.mark.parametrize(
    "source",
    [{"business": {"name": "N", "licenceNo": "L"}, "owners": [{"ownerName": "A"}]},
     {"business.name": "N", "business.licenceNo": "L", "owners[0].ownerName": "A"},
     {"business": {"name": "N"}, "business.licenceNo": "L", "owners": [{}], "owners[0].ownerName": "A"}],
    ids=["nested", "flat", "mixed"],
)
def test_auto_map_copies_the_members_of_the_answers_as_read(source):
    rules = [keep("business.name", "name"), keep("owners", "people")]
    result = run({"rules": rules, "autoMap": True}, {**source, "note.text": "x", "tags[1]": "b"})
    # The keys no rule covers are copied nested, as their nested form is; business and owners
    # are covered by the rules, whichever shape they came in.
    assert result["output"] == {"name": "N", "people": [{"ownerName": "A"}],
                                "note": {"text": "x"}, "tags": [None, "b"]}
    assert result["rules_applied"] == 4


@pytest.mark.parametrize(
    "rule, source",
    [(keep("owners[*].share", "shares"), {"owners": [{"share": 1}], "x": 2}),
     (keep("owners[0].share", "shares"), {"owners": [{"share": 1}], "x": 2}),
     (keep("owners[0].share", "shares"), {"owners[0].share": 1, "x": 2})],
)
def test_auto_map_takes_a_rule_path_by_its_first_segment(rule, source):
    # `owners[*].share` and `owners[0].share` name the member `owners`: it is not copied again.
    result = run({"rules": [rule], "autoMap": True}, source)
    assert set(result["output"]) == {"shares", "x"}


# One rule where a member is sent both inside a container and by its flat path: inside a row the
# list's value, in a plain group's object the flat path's, whatever the order of the keys.
PRECEDENCE = [
    ("row", {"lines": [{"qty": 1}], "lines[0].qty": 7}, "lines[0].qty", 1),
    ("row: the row sent as an object by its path", {"lines": [{"qty": 1}], "lines[0]": {"qty": 7}},
     "lines[0].qty", 1),
    ("plain group", {"g": {"x": 1}, "g.x": 2}, "g.x", 2),
    ("group in a row", {"lines": [{"addr": {"city": "A"}, "addr.city": "B"}]}, "lines[0].addr.city", "B"),
    ("row of a group", {"g": {"rows": [{"x": 1}]}, "g.rows[0].x": 2}, "g.rows[0].x", 1),
    ("group sent by path, its row by path inside", {"g": {"rows[0].x": 1}, "g.rows[0].x": 2},
     "g.rows[0].x", 2),
    ("row of a row", {"r": [{"s": [{"x": 1}]}], "r[0].s[0].x": 2}, "r[0].s[0].x", 1),
    ("inner row list over its row path", {"r": [{"s[0].x": 1}], "r[0].s": [{"x": 2}]}, "r[0].s[0].x", 2),
]


def _both_orders():
    for name, data, path, expected in PRECEDENCE:
        yield pytest.param(data, path, expected, id=name)
        yield pytest.param(dict(reversed(list(data.items()))), path, expected, id=name + " (reversed)")


def _expression_path(path):
    """The path as an expression reads it: rows counted from 1."""
    import re
    return "$source." + re.sub(r"\[(\d+)\]", lambda m: f"[{int(m.group(1)) + 1}]", path)


@pytest.mark.parametrize("data, path, expected", _both_orders())
def test_one_precedence_for_a_member_sent_twice(data, path, expected):
    result = run({"rules": [keep(path, "read"), expression_rule("seen", _expression_path(path))]}, data)
    assert result["output"] == {"read": expected, "seen": expected}
    assert result["diagnostics"] == []


@pytest.mark.parametrize(
    "data",
    [{"lines": None, "lines[0].qty": 1}, {"lines[0].qty": 1, "lines": "x"},
     {"g": None, "g.x": 1}, {"g.x": 1, "g": 5}],
)
def test_a_value_that_is_no_container_gives_way_to_paths_below_it(data):
    path = "lines" if "lines[0].qty" in data else "g"
    expected = [{"qty": 1}] if path == "lines" else {"x": 1}
    assert out([keep(path, "v")], data) == {"v": expected}


# ---------------------------------------------------------------------------------------------
# Expressions and conditions that fail say so


@pytest.mark.parametrize(
    "rule, source, output, applied, message",
    [
        (expression_rule("feeDue", "moneyAmout($)", sourcePath="fee"), {"fee": 5}, {"feeDue": None}, 1,
         "expression failed: "),
        (expression_rule("feeDue", "$ + 'x'", sourcePath="fee"), {"fee": 5}, {"feeDue": None}, 1,
         "expression failed: "),
        ({"sourcePath": "a", "targetPath": "t", "transform": "concat", "expression": "nope($)"}, {"a": 1},
         {"t": None}, 1, "expression failed: "),
        (keep("fee", "feeDue", condition="moneyAmout($fee) > 1"), {"fee": 5}, {}, 0, "condition failed: "),
        (keep("fee", "feeDue", condition="$fee + 'x'"), {"fee": 5}, {}, 0, "condition failed: "),
    ],
)
def test_a_failing_expression_or_condition_is_reported(rule, source, output, applied, message):
    result = run({"rules": [keep("fee", "kept"), rule]}, source)
    assert result["output"] == {"kept": source.get("fee"), **output}
    assert result["rules_applied"] == applied + 1
    [diagnostic] = result["diagnostics"]
    assert diagnostic["rule_index"] == 1
    assert diagnostic["error_code"] == "ZUX_RUNTIME"
    assert diagnostic["target_path"] == rule["targetPath"]
    assert diagnostic["message"].startswith(message) and len(diagnostic["message"]) > len(message)


def test_a_failing_inner_expression_is_reported_at_its_element():
    rule = keep("rows", "out", array={"mode": "each", "innerRules": [
        expression_rule("v", "upper($x)"), expression_rule("w", "nope($x)")]})
    result = run({"rules": [rule]}, {"rows": [{"x": "a"}, {"x": "b"}]})
    assert result["output"] == {"out": [{"v": "A", "w": None}, {"v": "B", "w": None}]}
    assert [(d["rule_index"], d["target_path"], d["error_code"]) for d in result["diagnostics"]] == [
        (0, "out[0].w", "ZUX_RUNTIME"), (0, "out[1].w", "ZUX_RUNTIME")]


def test_a_null_or_false_result_is_no_failure():
    result = run({"rules": [expression_rule("a", "$missing.x"), keep("b", "b", condition="$b = 2")]},
                 {"b": 1})
    assert result["output"] == {"a": None}
    assert result["diagnostics"] == []
