"""The numbers of the README's Limits table hold exactly at their edges: the last case the table
allows is allowed and the first one past it gets what the table says. (The conversion bound's
edge is in test_convert.py, beside the conversion's other bounds.)"""
import pytest

from quorvane import _native

NESTING_ERROR = "expression nesting exceeds maximum depth of 32"

NESTINGS = {
    "parentheses": lambda k: "(" * k + "1" + ")" * k,
    "brackets": lambda k: "[" * k + "1" + "]" * k,
    "calls": lambda k: "abs(" * k + "1" + ")" * k,
    "let": lambda k: "".join(f"let x{i} = 1 in " for i in range(k)) + "1",
    "if then else": lambda k: "if true then 1 else " * k + "2",
    "conditional": lambda k: "true ? 1 : " * k + "2",
}


@pytest.mark.parametrize("form", NESTINGS)
def test_source_nesting_allows_31_levels_and_refuses_the_32nd(form):
    assert _native.parse_zux(NESTINGS[form](31)) is True
    assert _native.parse_zux(NESTINGS[form](32)) is False
    with pytest.raises(ValueError) as info:
        _native.eval_zux(NESTINGS[form](32), {})
    assert NESTING_ERROR in str(info.value)


def shape_chain(references):
    """s0 refers to s1, ..., s{references - 1} to s{references}, which fails: `references`
    references deep from s0."""
    shapes = [{"id": f"s{i}", "target": "#", "and": [f"s{i + 1}"], "message": f"m{i}"}
              for i in range(references)]
    shapes.append({"id": f"s{references}", "target": "#", "constraint": "false",
                   "message": f"m{references}"})
    return {"$quorvane": "1.0", "items": [{"key": "a", "type": "field"}], "shapes": shapes}


@pytest.mark.parametrize("references, past", [(256, []), (257, ["s257"]), (258, ["s257", "s258"])])
def test_shape_references_nest_256_deep(references, past):
    result = _native.evaluate_def(shape_chain(references), {}, "submit")
    too_deep = [d for d in result["diagnostics"]
                if d["message"] == "shape references nest deeper than 256"]
    # Every shape fails through its chain down to the failing last one, each with its own message
    # (a top-level shape whose chain goes past the bound too); each such top-level shape adds one
    # diagnostic, at the shape its 257th reference would have entered.
    assert sorted((v["shapeId"], v["code"], v["message"]) for v in result["validations"]) == sorted(
        (f"s{i}", "SHAPE_FAILED", f"m{i}") for i in range(references + 1))
    assert [d["shapeId"] for d in too_deep] == past


def test_evaluation_depth_allows_a_chain_of_127_operators():
    def messages(operators):
        out = _native.eval_zux_detailed(" + ".join(["1"] * (operators + 1)))
        return out["value"], [d["message"] for d in out["diagnostics"]]
    assert messages(127) == ({"__zux_type__": "number", "value": "128"}, [])
    value, found = messages(128)
    assert value is None and set(found) == {"expression evaluation depth exceeded"}


NESTING_CHILD = r"""
import json, sys, threading
sys.setrecursionlimit(100_000)
from quorvane import _native

def nest(levels):
    value = 1
    for _ in range(levels):
        value = [value]
    return value

def depth(value):
    levels = 0
    while isinstance(value, list):
        value, levels = value[0], levels + 1
    return levels

out = {}

def run():
    form = {"$quorvane": "1.0", "items": [{"key": "a", "type": "field"},
                                          {"key": "b", "type": "field", "calculate": "$a"}]}
    for levels in (5000, 5001):
        for name, call in (("document", lambda v: _native.detect_type(v)),
                           ("value", lambda v: _native.eval_zux("1", {"a": v}))):
            try:
                call(nest(levels))
                out[f"{name} {levels}"] = "ok"
            except Exception as error:
                out[f"{name} {levels}"] = type(error).__name__
    for levels in (4996, 4997):
        kept = _native.evaluate_def(form, {"a": nest(levels)})["values"].get("b")
        out[f"kept {levels}"] = None if kept is None else depth(kept)

# A stack far larger than 5,000 levels need: the fixed bound is the least of the three.
threading.stack_size(256 << 20)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(json.dumps(out))
"""


def test_documents_values_and_kept_values_nest_5000_levels():
    import json
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", NESTING_CHILD], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == {
        "document 5000": "ok", "document 5001": "ValueError",
        "value 5000": "ok", "value 5001": "TypeError",
        # The result document puts four levels around a kept value.
        "kept 4996": 4996, "kept 4997": None,
    }


@pytest.mark.parametrize("extra, fits", [(False, True), (True, False)])
def test_option_sets_inline_5000000_values(extra, fits):
    # Each item copies its options array and the 999 numbers in it: 1,000 values, 5,000 times.
    items = [{"key": f"i{j}", "optionSet": "s"} for j in range(5000)]
    if extra:
        items.append({"key": "r", "optionSet": "empty"})  # one more: its empty array
    definition = {"optionSets": {"s": [0] * 999, "empty": []}, "items": items}
    if fits:
        resolved = _native.resolve_option_sets_on_definition(definition)
        assert resolved["items"][-1]["options"] == [0] * 999
    else:
        with pytest.raises(ValueError, match="option sets would inline more than 5000000 values"):
            _native.resolve_option_sets_on_definition(definition)


def test_repeat_instances_expand_to_10000_per_group():
    def form(minimum):
        return {"$quorvane": "1.0", "items": [{"key": "g", "type": "group", "repeatable": True,
                "minRepeat": minimum, "children": [{"key": "x", "type": "field"}]}]}
    assert _native.evaluate_def(form(10_000), {})["diagnostics"] == []
    capped = [d["message"] for d in _native.evaluate_def(form(10_001), {})["diagnostics"]]
    assert len(capped) == 1 and capped[0].startswith(
        "repeat group g: 10001 instances exceed the limit of 10000")


@pytest.mark.parametrize("fields, expanded", [(25, 10_000), (26, 250_000 // 26)])
def test_one_expansion_creates_250000_item_nodes(fields, expanded):
    form = {"$quorvane": "1.0", "items": [{"key": "g", "type": "group", "repeatable": True,
            "minRepeat": 10_000, "children": [{"key": f"x{i}", "type": "field"}
                                              for i in range(fields)]}]}
    messages = [d["message"] for d in _native.evaluate_def(form, {})["diagnostics"]]
    if expanded == 10_000:
        assert messages == []  # 10,000 instances of 25 fields: 250,000 nodes
    else:
        assert messages == [f"repeat group g: 10000 instances exceed the limit of 250000 item "
                            f"nodes; only {expanded} are expanded"]


def nested_form(outer_rows, inner_rows, fields):
    """A repeatable group g of outer_rows rows, each holding a repeatable group h of inner_rows
    rows of `fields` fields."""
    return {"$quorvane": "1.0", "items": [{"key": "g", "type": "group", "repeatable": True,
            "minRepeat": outer_rows, "children": [
                {"key": "h", "type": "group", "repeatable": True, "minRepeat": inner_rows,
                 "children": [{"key": f"x{i}", "type": "field"} for i in range(fields)]}]}]}


# 10,000 rows of g take 110,000 nodes (a copy of h and of its 10 fields each); a copy of h
# expanded takes its rows times 10, so the 140,000 nodes left hold 7,000 copies of two rows, or
# 4,666 copies of three rows and two rows of the next copy.
@pytest.mark.parametrize("inner_rows, first_cut, expanded_there", [(2, 7000, 0), (3, 4666, 2)])
def test_node_cap_names_each_cut_copy_of_an_inner_group(inner_rows, first_cut, expanded_there):
    result = _native.evaluate_def(nested_form(10_000, inner_rows, 10), {})
    assert [(d["path"], d["message"]) for d in result["diagnostics"]] == [
        (f"g[{i}].h", f"repeat group g[{i}].h: {inner_rows} instances exceed the limit of 250000 "
                      f"item nodes; only {expanded_there if i == first_cut else 0} are expanded")
        for i in range(first_cut, 10_000)]


def test_instance_cap_names_each_cut_copy_of_an_inner_group():
    result = _native.evaluate_def(nested_form(2, 10_001, 1), {})
    assert [d["message"] for d in result["diagnostics"]] == [
        f"repeat group g[{i}].h: 10001 instances exceed the limit of 10000; only 10000 are expanded"
        for i in range(2)]


@pytest.mark.parametrize("index, segments, read", [
    (9999, 3, True), (10_000, 3, False), (0, 32, True), (0, 33, False)])
def test_screener_rows_of_answers_keyed_by_item_path(index, segments, read):
    # g[index] then segments - 2 keys: each key and the row index count one segment.
    keys = [f"s{i}" for i in range(segments - 2)]
    item = {"key": keys[-1], "type": "field", "dataType": "integer"}
    for key in reversed(keys[:-1]):
        item = {"key": key, "type": "group", "children": [item]}
    screener = {"$quorvaneScreener": "1.0", "items": [
        {"key": "g", "type": "group", "repeatable": True, "children": [item]}],
        "evaluation": [{"id": "p", "strategy": "first-match", "routes": [
            {"condition": f"count($g[*].{'.'.join(keys)}) > 0", "target": "outcome:read"},
            {"condition": "true", "target": "outcome:unread"}]}]}
    answers = {f"g[{index}]." + ".".join(keys): 1}
    record = _native.evaluate_screener_document_py(screener, answers)
    assert record["phases"][0]["matched"] == [{"target": "outcome:read" if read else "outcome:unread"}]
    assert record["inputs"][f"g[{index}]." + ".".join(keys)]["value"] == 1


@pytest.mark.parametrize("size, written", [(1 << 20, True), ((1 << 20) + 1, False)])
def test_message_interpolation_adds_at_most_1_mib(size, written):
    form = {"$quorvane": "1.0", "items": [
        {"key": "s", "type": "field", "dataType": "string"},
        {"key": "a", "type": "field", "dataType": "integer", "constraint": "$ < 2",
         "constraintMessage": "{{ $s }}"}]}
    result = _native.evaluate_def(form, {"a": 3, "s": "x" * size}, "submit")
    assert [v["message"] for v in result["validations"]] == ["x" * size if written else "{{ $s }}"]


@pytest.mark.parametrize("levels, refused", [(32, False), (33, True)])
def test_lint_checks_items_32_levels_deep(levels, refused):
    item = {"key": "leaf", "type": "field", "dataType": "string"}
    for i in range(levels - 1):
        item = {"key": f"g{i}", "type": "group", "children": [item]}
    document = {"$quorvane": "1.0", "url": "https://example.org/f", "version": "1.0.0",
                "items": [item]}
    codes = [d["code"] for d in _native.lint_document(document)["diagnostics"]]
    assert codes.count("E101") == (1 if refused else 0)


@pytest.mark.parametrize("target, written", [
    ("out[1000000]", True), ("out[1000001]", False),  # 1,000,000 nulls padded before it at most
    (".".join(["k"] * 1000), True), (".".join(["k"] * 1001), False),  # 1,000 segments at most
])
def test_mapping_writes_pad_1000000_nulls_and_nest_1000_segments(target, written):
    document = {"rules": [{"sourcePath": "a", "targetPath": target, "transform": "preserve"}]}
    result = _native.execute_mapping_doc(document, {"a": 1}, "forward")
    assert result["rules_applied"] == (1 if written else 0)


def nested_inner_rules(levels):
    rule = {"sourcePath": "a", "targetPath": "b", "transform": "preserve"}
    for _ in range(levels):
        rule = {"sourcePath": "a", "targetPath": "b", "transform": "preserve",
                "array": {"mode": "each", "innerRules": [rule]}}
    return {"rules": [rule]}


@pytest.mark.parametrize("levels, refused", [(64, False), (65, True)])
def test_mapping_inner_rules_nest_64_levels(levels, refused):
    document = nested_inner_rules(levels)
    if refused:
        with pytest.raises(ValueError, match=r"^rule\[0\]: 'innerRules' nested deeper than 64 levels$"):
            _native.execute_mapping_doc(document, {"a": []}, "forward")
    else:
        assert _native.execute_mapping_doc(document, {"a": []}, "forward")["diagnostics"] == []


@pytest.mark.parametrize("groups", [25, 26])
def test_screener_answer_rows_total_250000(groups):
    # Each answer at row 9,999 makes its group 10,000 rows (the empty ones before it included):
    # 25 groups hold 250,000 rows; a 26th group's answer is not read.
    items = [{"key": f"g{k}", "type": "group", "repeatable": True,
              "children": [{"key": "x", "type": "field", "dataType": "integer"}]}
             for k in range(groups)]
    score = " + ".join(f"coalesce(count($g{k}[*].x), 0)" for k in range(groups))
    screener = {"$quorvaneScreener": "1.0", "items": items, "evaluation": [
        {"id": "p", "strategy": "score-threshold",
         "routes": [{"score": score, "threshold": 0, "target": "outcome:x"}]}]}
    record = _native.evaluate_screener_document_py(
        screener, {f"g{k}[9999].x": 1 for k in range(groups)})
    assert record["phases"][0]["matched"] == [{"target": "outcome:x", "score": 25.0}]


@pytest.mark.parametrize("cycles", [100, 101])
def test_lint_reports_100_dependency_cycles(cycles):
    items, binds = [], []
    for i in range(cycles):
        items += [{"key": f"a{i}", "type": "field", "dataType": "number"},
                  {"key": f"b{i}", "type": "field", "dataType": "number"}]
        binds += [{"path": f"a{i}", "calculate": f"$b{i} + 1"},
                  {"path": f"b{i}", "calculate": f"$a{i} + 1"}]
    document = {"$quorvane": "1.0", "url": "https://example.org/f", "version": "1.0.0",
                "items": items, "binds": binds}
    codes = [d["code"] for d in _native.lint_document(document)["diagnostics"]]
    assert codes.count("E500") == 100


@pytest.mark.parametrize("parents, reported", [(316, 316 * 316), (317, 100_000)])
def test_lint_reports_100000_write_conflicts(parents, reported):
    # Every write of "a" conflicts with every write of "a.b": 316 x 316 conflicts are all
    # reported, 317 x 316 stop at the bound.
    rules = ([{"sourcePath": f"s{i}", "targetPath": "a", "transform": "preserve"}
              for i in range(parents)]
             + [{"sourcePath": f"t{i}", "targetPath": "a.b", "transform": "preserve"}
                for i in range(316)])
    document = {"$quorvaneMapping": "1.0", "version": "1.0.0",
                "definitionRef": "https://example.org/f", "definitionVersion": ">=1.0.0",
                "targetSchema": {"format": "json"}, "rules": rules}
    codes = [d["code"] for d in _native.lint_document(document)["diagnostics"]]
    assert codes.count("E1102") == reported
