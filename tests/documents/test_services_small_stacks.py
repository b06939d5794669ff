"""The document services in threads with small stacks: each service with its deepest input (the
deepest nesting that still converts in the thread, and write paths of the 1,000 segments a write
may follow) ends as documented, never in a crash of the interpreter. A value that would nest
deeper than the thread's stack holds is not written (a path write stops, as one past 1,000
segments does); everything else is carried out as in any other thread."""

import pytest

from thread_stacks import run_in_thread

KIBS = [64, 128, 256, 2048, 16384]

# Helpers for the child: deep values are built, read and compared by loops, never by recursion
# (the interpreter's own recursion would overflow a small stack before the module is reached).
SERVICES = r'''
from quorvane import _native

TOO_DEEP = "maximum recursion depth exceeded while converting a Python object to JSON"
PATH = 1000  # segments: the most a write follows


def nested(depth, leaf="v"):
    value = leaf
    for _ in range(depth):
        value = {"n": value}
    return value


def at(value, steps):
    for step in steps:
        if isinstance(step, int):
            if not isinstance(value, list) or len(value) <= step:
                return "missing"
        elif not isinstance(value, dict) or step not in value:
            return "missing"
        value = value[step]
    return value


def deepest(call, high=5000):
    """What call(depth) gives for the deepest depth whose documents still convert in this
    thread (a binary search: deeper ones raise the conversion's documented ValueError)."""
    low, found = 0, call(0)
    while low < high:
        mid = (low + high + 1) // 2
        try:
            result = call(mid)
        except ValueError as error:
            if str(error) != TOO_DEEP:
                raise
            high = mid - 1
        else:
            low, found = mid, result
    return dict(found, depth=low)


def mapping_rule(path, depth, **rule):
    rule = dict({"sourcePath": "a", "targetPath": path, "transform": "preserve"}, **rule)
    doc = {"rules": [rule]}
    return _native.execute_mapping_doc(doc, {"a": nested(depth)}, "forward")


def mapping():
    keys = ".".join(["k"] * PATH)
    indices = "k" + "[0]" * (PATH - 1)
    index_steps = ["k"] + [0] * (PATH - 1)
    out = {}

    def rule_to(path, steps):
        def call(depth):
            result = mapping_rule(path, depth)
            return {"applied": result["rules_applied"],
                    "written": at(result["output"], steps + ["n"] * depth) == "v"}
        return call

    out["keys"] = deepest(rule_to(keys, ["k"] * PATH))
    out["indices"] = deepest(rule_to(indices, index_steps))

    def defaults(depth):
        result = _native.execute_mapping_doc({"rules": [], "defaults": {keys: nested(depth)}},
                                             {}, "forward")
        return {"applied": 0, "written": at(result["output"], ["k"] * PATH + ["n"] * depth) == "v"}
    out["defaults"] = deepest(defaults)

    def reverse(depth):
        doc = {"rules": [{"sourcePath": keys, "targetPath": "a", "transform": "preserve"}]}
        result = _native.execute_mapping_doc(doc, {"a": nested(depth)}, "reverse")
        return {"applied": result["rules_applied"],
                "written": at(result["output"], ["k"] * PATH + ["n"] * depth) == "v"}
    out["reverse"] = deepest(reverse)

    def split(depth):
        result = mapping_rule(keys[:-2], depth, transform="split", expression="[$a, $a]")
        steps = ["k"] * (PATH - 1)
        return {"applied": result["rules_applied"],
                "written": at(result["output"], steps + ["0"] + ["n"] * depth) == "v"
                and at(result["output"], steps + ["1"] + ["n"] * depth) == "v"}
    out["split"] = deepest(split)

    def flatten(depth):
        # The members of the object go into the object at the parent path, named "k.n".
        result = mapping_rule(keys, depth + 1, transform="flatten")
        steps = ["k"] * (PATH - 1) + ["k.n"] + ["n"] * depth
        return {"applied": result["rules_applied"], "written": at(result["output"], steps) == "v"}
    out["flatten"] = deepest(flatten)

    def target_read(depth):
        # A later rule's expression reads the output that the deep write left.
        doc = {"rules": [{"sourcePath": "a", "targetPath": keys, "transform": "preserve",
                          "priority": 1},
                         {"sourcePath": "a", "targetPath": "t", "transform": "expression",
                          "expression": "$target.k != null"}]}
        result = _native.execute_mapping_doc(doc, {"a": nested(depth)}, "forward")
        written = at(result["output"], ["k"] * PATH + ["n"] * depth) == "v"
        # The expression sees the deep write exactly when it was made: one too deep for the
        # stack leaves nothing behind, not even the containers of its path.
        return {"applied": result["rules_applied"] - 1, "written": written,
                "read": result["output"]["t"] is written}
    out["target_read"] = deepest(target_read)
    return out


def mapping_each():
    # "innerRules" nested as deep as converts (at most the 64 levels a document may use), over a
    # source nested to match: every level maps the member a of its element to b.
    def call(levels):
        rule = {"sourcePath": "a", "targetPath": "b", "transform": "preserve"}
        source = "v"
        for _ in range(levels):
            rule = {"sourcePath": "a", "targetPath": "b",
                    "array": {"mode": "each", "innerRules": [rule]}}
            source = [{"a": source}]
        result = _native.execute_mapping_doc({"rules": [rule]}, {"a": source}, "forward")
        value, mapped = result["output"].get("b"), 0
        while isinstance(value, list) and value and isinstance(value[0], dict) and "b" in value[0]:
            value, mapped = value[0]["b"], mapped + 1
        return {"applied": result["rules_applied"], "levels": levels, "mapped": mapped,
                "leaf": value == "v"}
    return deepest(call, high=64)


def migration():
    keys = ".".join(["k"] * PATH)

    def call(depth):
        definition = {"items": [{"key": "a"}], "migrations": {"from": {"1": {
            "fieldMap": [{"source": "a", "target": keys, "transform": "preserve"}],
            "defaults": {"d." + keys[2:]: "v"}}}}}
        result = _native.apply_migrations_to_response_data(definition, {"a": nested(depth)}, "1",
                                                           "2026-01-01T00:00:00Z")
        return {"written": at(result, ["k"] * PATH + ["n"] * depth) == "v",
                "default": at(result, ["d"] + ["k"] * (PATH - 1)) == "v"}
    return deepest(call)


def option_sets():
    # Items nested as deep as converts, the deepest naming a set whose options nest as deep.
    def call(depth):
        item = {"key": "leaf", "optionSet": "s"}
        for i in range(depth):
            item = {"key": f"g{i}", "children": [item]}
        options = [{"value": nested(depth)}]
        result = _native.resolve_option_sets_on_definition(
            {"optionSets": {"s": {"options": options}}, "items": [item]})
        item, levels = result["items"][0], 0
        while "children" in item:
            item, levels = item["children"][0], levels + 1
        value = at(item, ["options", 0, "value"] + ["n"] * depth)
        return {"inlined": levels == depth and value == "v"}
    return deepest(call)


def changelog():
    def call(depth):
        def definition(label):
            item = {"key": "leaf", "label": label, "default": nested(depth)}
            for i in range(depth):
                item = {"key": f"g{i}", "children": [item]}
            return {"url": "urn:d", "version": label, "items": [item]}
        result = _native.generate_changelog(definition("1"), definition("2"), "urn:d")
        return {"changes": [[c["change_type"], c["target"], c["path"]] for c in result["changes"]]}
    return deepest(call)


def coercion():
    def call(depth):
        value = nested(depth, leaf=" x ")
        result = _native.coerce_field_value({"key": "a", "dataType": "string"}, {"items": []},
                                            value, {"whitespace": "trim"})
        return {"same": at(result, ["n"] * depth) == " x "}
    return deepest(call)


def registry():
    def call(depth):
        entry = {"name": "x-a", "category": "dataType", "version": "1.0.0", "status": "stable",
                 "description": "d", "x-deep": nested(depth)}
        document = {"$quorvaneRegistry": "1.0",
                    "publisher": {"name": "p", "url": "https://p.example"},
                    "published": "2026-01-01T00:00:00Z", "entries": [entry]}
        parsed = _native.parse_registry(document)
        found = _native.find_registry_entry(document, "x-a", ">=1.0.0")
        return {"entries": parsed["entry_count"],
                "found": found is not None and found["name"] == "x-a"}
    return deepest(call)


def detect():
    def call(depth):
        return {"kind": _native.detect_type({"$quorvane": "1.0", "x": nested(depth)})}
    return deepest(call)


def expressions():
    # Nesting up to the 32 levels an expression may hold; with too little stack it does not parse
    # (the parser's depth error, earlier than its limit), and every function says so alike.
    out = {}
    for depth in (8, 16, 24, 31):
        text = "(" * depth + "$a.b + @current.c" + ")" * depth
        valid = _native.parse_zux(text)
        analysis = _native.analyze_expression(text)
        try:
            deps = _native.extract_deps(text)["fields"]
        except ValueError as error:
            deps = str(error).startswith("parse error: ")
        rewritten = _native.rewrite_zux_for_assembly(text, {"hostGroupKey": "h", "keyPrefix": "p_",
                                                             "importedKeys": ["a"]})
        prepared = _native.prepare_expression({"expression": text})
        out[depth] = {"valid": valid, "analysis": analysis["valid"] is valid,
                      "deps": deps, "rewritten": rewritten != text,
                      "prepared": isinstance(prepared, str),
                      "dependencies": sorted(_native.get_dependencies(text)) if valid else None}
    return out


def flat_reads():
    # A value sent under a flat name of 900 segments: a mapping and a migration read it (and
    # write it) whole where the stack holds its levels, and leave it out where it does not.
    name = ".".join(["k"] * 900)
    data = {name: nested(10)}
    mapped = _native.execute_mapping_doc(
        {"rules": [{"sourcePath": "k", "targetPath": "t", "transform": "preserve"}]}, data, "forward")
    migrated = _native.apply_migrations_to_response_data(
        {"items": [], "migrations": {"from": {"1": {"fieldMap": [{"source": "k", "target": "t"}]}}}},
        data, "1", "")
    steps = ["t"] + ["k"] * 899 + ["n"] * 10
    return {"mapped": at(mapped["output"], steps) == "v", "mapped_out": mapped["output"],
            "migrated": at(migrated, steps) == "v", "migrated_out": migrated}


def run(name):
    return globals()[name]()
'''


def service(kib, name):
    return run_in_thread(kib, SERVICES, name)


@pytest.mark.parametrize("kib", KIBS)
def test_mapping_writes_at_the_deepest_paths(kib):
    out = service(kib, "mapping")
    for case, found in out.items():
        # A rule counts as applied exactly when its value is in place, whole, at its path.
        applied = 1 if found["written"] else 0
        assert found["applied"] == applied or case == "defaults", (case, found)
        if kib == 16384:
            # Room enough: 1,000 segments and the deepest value that converts are written.
            assert found["written"], (case, found)
        if kib == 64:
            # A 64 KiB stack holds a few dozen levels: no 1,000-segment path fits.
            assert not found["written"], (case, found)
    assert out["target_read"]["read"]


@pytest.mark.parametrize("kib", KIBS)
def test_mapping_each_runs_at_the_deepest_nesting(kib):
    found = service(kib, "mapping_each")
    assert found["levels"] == found["depth"]
    # Every level that ran mapped its element; a level past what the stack allows writes nothing.
    assert found["mapped"] <= found["levels"]
    assert found["leaf"] == (found["mapped"] == found["levels"])
    if kib == 16384:
        assert found["levels"] == 64 and found["leaf"] and found["applied"] == 1


@pytest.mark.parametrize("kib", KIBS)
def test_migration_writes_at_the_deepest_paths(kib):
    found = service(kib, "migration")
    if kib == 16384:
        assert found["written"] and found["default"]
    if kib == 64:
        assert not found["written"] and not found["default"]


@pytest.mark.parametrize(("name", "expected"), [
    ("option_sets", {"inlined": True}),
    ("coercion", {"same": True}),
    ("detect", {"kind": "definition"}),
])
@pytest.mark.parametrize("kib", KIBS)
def test_services_over_the_deepest_documents(kib, name, expected):
    found = service(kib, name)
    assert {key: found[key] for key in expected} == expected
    assert found["depth"] > 0


@pytest.mark.parametrize("kib", KIBS)
def test_changelog_over_the_deepest_items(kib):
    found = service(kib, "changelog")
    assert found["depth"] > 0
    # The version and the deepest item's label differ: the top item is modified.
    assert ["modified", "item", "items.g" + str(found["depth"] - 1)] in found["changes"]


@pytest.mark.parametrize("kib", KIBS)
def test_registry_over_the_deepest_entries(kib):
    found = service(kib, "registry")
    assert found["found"] and found["entries"] == 1 and found["depth"] > 0


@pytest.mark.parametrize("kib", KIBS)
def test_expression_services_at_the_deepest_nesting(kib):
    for depth, found in service(kib, "expressions").items():
        assert found["analysis"] and found["prepared"], (depth, found)
        if found["valid"]:
            assert found["deps"] == ["a.b"] and found["rewritten"], (depth, found)
            assert found["dependencies"] == ["a.b"]
        else:
            assert found["deps"] is True and not found["rewritten"], (depth, found)
        if kib >= 2048:
            assert found["valid"], (depth, found)


# Every function but evaluate_def and lint_document (whose own suites run them in small stacks)
# with generated inputs, good and broken, each call on a thread of 64 KiB. The generated paths
# include write paths of up to the 1,000 segments a write may follow. The driver runs on a large
# thread; only the calls run on the small ones.
FUZZ = r'''
import threading
from hypothesis import HealthCheck, given, settings, strategies as st
import fuzz_inputs as fi
from quorvane import _native

DOCUMENTED = (ValueError, TypeError, RecursionError)
counts = {"calls": 0, "undocumented": []}


def call(function, *args):
    def target():
        try:
            function(*args)
        except DOCUMENTED:
            pass
        except RuntimeError as error:  # a Determination Record that cannot be written
            if function is not _native.evaluate_screener_document_py:
                counts["undocumented"].append(repr(error))
        except Exception as error:
            counts["undocumented"].append(f"{function.__name__}: {error!r}")
    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    counts["calls"] += 1


deep_paths = st.tuples(st.one_of(st.integers(1, 1000), st.sampled_from([400, 999, 1000])),
                       st.sampled_from([".k", "[0]", "[2]", ".k[1]"])).map(
    lambda t: "k" + t[1] * max(1, (t[0] - 1) // (1 + t[1].count("[") * t[1].count("."))))
paths = st.one_of(fi.paths, deep_paths, deep_paths)
# Rules that read (so that they run): the transforms that write at their paths.
rules = st.lists(st.fixed_dictionaries(
    {"transform": st.sampled_from(["preserve", "flatten", "nest", "split", "expression"]),
     "sourcePath": paths, "targetPath": paths, "expression": fi.zux},
    optional={"separator": st.sampled_from(["", ".", ","]), "priority": st.integers(-2, 2)}),
    max_size=3)
mappings = st.one_of(fi.mapping_documents, st.fixed_dictionaries(
    {"rules": rules, "defaults": st.dictionaries(paths, fi.json_values, max_size=3)},
    optional={"autoMap": st.booleans()}))
migrated = st.tuples(fi.definitions, st.lists(fi.docs({"source": paths}, {
    "target": paths, "transform": st.sampled_from(["preserve", "expression"]),
    "expression": fi.zux}), max_size=3), st.dictionaries(paths, fi.json_values, max_size=2)).map(
    lambda t: dict(t[0], migrations={"from": {"1": {"fieldMap": t[1], "defaults": t[2]}}}))


def calls(mapping, source, direction, definition, data, other, registry, constraint, expression,
         fields, rewrite_map, options, screener, context):
    items = definition.get("items") if isinstance(definition, dict) else None
    item = items[0] if isinstance(items, list) and items else data
    call(_native.execute_mapping_doc, mapping, source, direction)
    call(_native.execute_mapping_doc, mapping, source, "forward")
    call(_native.apply_migrations_to_response_data, definition, data, "1", "2026-01-01T00:00:00Z")
    call(_native.resolve_option_sets_on_definition, definition)
    call(_native.coerce_field_value, item, definition, data, None)
    call(_native.generate_changelog, other, definition, "urn:d", "camel")
    call(_native.detect_type, definition)
    call(_native.parse_registry, registry)
    call(_native.find_registry_entry, registry, "x-a", constraint)
    call(_native.validate_lifecycle, "draft", direction)
    call(_native.well_known_url, direction)
    for function in (_native.parse_zux, _native.get_dependencies, _native.extract_deps,
                     _native.analyze_expression):
        call(function, expression)
    call(_native.rewrite_zux_for_assembly, expression, rewrite_map)
    call(_native.prepare_expression, options)
    call(_native.eval_zux, expression, fields)
    call(_native.eval_zux_with_trace, expression, fields)
    call(_native.eval_zux_detailed, expression, fields, fields, None, fields, None)
    call(_native.evaluate_screener_document_py, screener, fields, context)
    call(_native.list_builtin_functions)


def run(examples):
    threading.stack_size(64 * 1024)
    settings(max_examples=examples, derandomize=True, database=None, deadline=None,
             suppress_health_check=list(HealthCheck))(
        given(mappings, fi.any_values, fi.directions, migrated, fi.any_values, fi.definitions,
              st.one_of(fi.registries, fi.any_values), fi.constraints, fi.expressions,
              fi.field_maps, fi.rewrite_maps, fi.prepare_options,
              st.one_of(fi.screeners, fi.any_values), fi.screener_contexts)(calls))()
    return counts
'''


def test_generated_inputs_for_every_service_in_64_kib_threads():
    import os

    module_tests = os.path.join(os.path.dirname(os.path.dirname(__file__)), "module")
    examples = 40
    out = run_in_thread(16384, FUZZ, examples, paths=[module_tests], timeout=600)
    assert out["undocumented"] == []
    assert out["calls"] == 22 * examples


@pytest.mark.parametrize("kib", KIBS)
def test_flat_names_are_read_whole_or_left_out(kib):
    found = service(kib, "flat_reads")
    # Left out, the value reads as missing: the mapping's preserve writes null, the migration
    # nothing.
    assert found["mapped"] or found["mapped_out"] == {"t": None}, found
    assert found["migrated"] or found["migrated_out"] == {}, found
    if kib == 16384:
        assert found["mapped"] and found["migrated"]
    if kib == 64:
        assert not found["mapped"] and not found["migrated"]
