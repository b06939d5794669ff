"""The Definition road through lint_document: the item index (E200/E201), references and option
sets (E300/E301/E302/W300), extensions (E600/E601/E602), expressions (E400) and dependency cycles
(E500), and the expressions written on items themselves (W401, W501). Documents are kept
schema-valid so that each case shows only the pass under test."""
import pytest

from quorvane import _native


def lint(items=(), **members):
    document = {"$quorvane": "1.0", "items": list(items), **members}
    return _native.lint_document(document)["diagnostics"]


def found(items=(), **members):
    return [(d["code"], d["path"], d["message"]) for d in lint(items, **members)]


def field(key, **extra):
    return {"key": key, "type": "field", **extra}


def group(key, children, **extra):
    return {"key": key, "type": "group", "children": children, **extra}


# --- item index (pass 2) --------------------------------------------------------------------------


def test_same_key_under_another_parent_is_e200_only():
    assert found([field("a"), group("g", [field("a")])]) == [
        ("E200", "$.items[1].children[0]", "Duplicate item key 'a' (first seen at $.items[0])")]


def test_same_key_path_from_a_dotted_key_is_e201_only():
    assert found([field("a.b"), group("a", [field("b")])]) == [
        ("E201", "$.items[1].children[0]", "Duplicate item path 'a.b'")]


def test_sibling_duplicates_give_both_codes_for_the_second():
    diagnostics = lint([field("x"), field("x")])
    assert [(d["code"], d["pass"], d["path"]) for d in diagnostics] == [
        ("E200", 2, "$.items[1]"), ("E201", 2, "$.items[1]")]


def test_item_without_key_is_not_indexed_nor_its_children():
    # The schema reports the missing key; the index skips the item and its subtree.
    diagnostics = lint([{"type": "group", "children": [field("a")]}, field("a")])
    assert [d["code"] for d in diagnostics] == ["E101"]


def test_items_nested_beyond_the_bound_are_reported_once_and_not_walked():
    item = field("leaf")
    for i in range(40):
        item = group(f"g{i}", [item])
    document = {"$quorvane": "1.0", "items": [item, field("leaf")]}
    diagnostics = _native.lint_document(document)["diagnostics"]
    deep = "$.items[0]" + ".children[0]" * 32
    assert [(d["code"], d["path"]) for d in diagnostics] == [("E101", deep)]
    assert diagnostics[0]["message"] == (
        "items are nested deeper than 32 levels; deeper items are not checked")


def test_deep_item_path_counts_positions_and_skips_unkeyed_children():
    # Each level's group sits second among its siblings; at the bound, the first child has no
    # key (not an item of the walk), so the second one is the first item too deep.
    item = group("last", [{"type": "field"}, field("leaf")])
    for i in range(31):
        item = group(f"g{i}", [field(f"s{i}"), item])
    document = {"$quorvane": "1.0", "items": [field("top"), item]}
    diagnostics = _native.lint_document(document)["diagnostics"]
    deep = [d["path"] for d in diagnostics if d["message"].startswith("items are nested deeper")]
    assert deep == ["$.items[1]" + ".children[1]" * 31 + ".children[1]"]


def test_items_nested_within_the_bound_are_all_indexed():
    item = field("leaf")
    for i in range(31):
        item = group(f"g{i}", [item])
    document = {"$quorvane": "1.0", "items": [item, field("leaf")]}
    assert [d["code"] for d in _native.lint_document(document)["diagnostics"]] == ["E200"]


# --- references and option sets (pass 3) ----------------------------------------------------------


CONTACT = [group("contact", [field("email")]), group("rows", [field("amount")], repeatable=True),
           field("total")]


@pytest.mark.parametrize("path,message", [
    ("contact.email", None),
    ("email", None),
    ("contact", None),
    ("rows[*].amount", None),
    # An indexed path names an item, but evaluation never applies it: a warning.
    ("rows[0].amount", "W301 Bind path rows[0].amount has an index and never applies: binds apply to every row "
                       "through [*], never to one row"),
    ("email.contact", "Bind references unknown item: email.contact"),
    # The message names what the path uses on the item: an index, or a wildcard.
    ("total[0]", "Bind uses index [0] on non-repeatable group: total"),
    ("contact[1].email", "Bind uses index [1] on non-repeatable group: contact"),
    ("contact[*].email", "Bind uses wildcard on non-repeatable group: contact"),
    ("[0].a", "Bind references unknown item: [0].a"),
    ("", "Bind references unknown item: "),
    ("contact.nope", "Bind references unknown item: contact.nope"),
])
def test_bind_paths(path, message):
    code = "E300"
    if message is not None and message.startswith("W301 "):
        code, message = message.split(" ", 1)
    expected = [] if message is None else [(code, "$.binds[0].path", message)]
    assert found(CONTACT, binds=[{"path": path}]) == expected


def test_object_form_binds_get_the_same_checks_as_warnings():
    assert found([field("a")], binds={"nope": {"required": "true"}}) == [
        ("W301", "$.binds.nope", "Bind references unknown item: nope")]


def test_shape_targets():
    shapes = [{"id": "s0", "target": "#", "message": "m", "constraint": "true"},
              {"id": "s1", "target": "total", "message": "m", "constraint": "true"},
              {"id": "s2", "target": "nowhere", "message": "m", "constraint": "true"}]
    assert found(CONTACT, shapes=shapes) == [
        ("E301", "$.shapes[2].target", "Shape target references unknown item: nowhere")]


def test_positions_count_elements_that_are_skipped():
    binds = [{"path": "total"}, {"path": "x"}]
    document = {"$quorvane": "1.0", "items": CONTACT, "binds": binds}
    document["binds"].insert(0, {"path": "total", "required": True})
    assert [d["path"] for d in _native.lint_document(document)["diagnostics"]] == ["$.binds[2].path"]


def test_undefined_option_set_and_incompatible_data_type_in_that_order():
    assert found([field("c", optionSet="colors", dataType="boolean")]) == [
        ("E302", "$.items[0].optionSet", "optionSet references undefined set: colors"),
        ("W300", "$.items[0].dataType",
         "dataType 'boolean' is not compatible with optionSet "
         "(expected one of: string, integer, decimal, choice, multiChoice)")]


@pytest.mark.parametrize("data_type", ["string", "integer", "decimal", "choice", "multiChoice", None])
def test_compatible_or_absent_data_type_with_a_declared_set_is_clean(data_type):
    item = field("c", optionSet="colors", **({"dataType": data_type} if data_type else {}))
    assert found([item], optionSets={"colors": [{"value": "red"}]}) == []


def test_data_type_without_option_set_is_not_checked():
    assert found([field("c", dataType="boolean")]) == []


# --- extensions (pass 3) ---------------------------------------------------------------------------


def registry(*entries):
    return {"entries": list(entries)}


def entry(name, status, **extra):
    return {"name": name, "status": status, **extra}


def extension_findings(registries, extensions):
    document = {"$quorvane": "1.0", "items": [group("g", [field("f", extensions=extensions)])]}
    result = _native.lint_document(document, registry_documents=registries)
    return [(d["code"], d["severity"], d["path"], d["message"]) for d in result["diagnostics"]]


PATH = "$.items[key=g].f.extensions.x-foo"


@pytest.mark.parametrize("registries,expected", [
    (None, [("E600", "error", PATH, "Unresolved extension: x-foo")]),
    ([registry()], [("E600", "error", PATH, "Unresolved extension: x-foo")]),
    ([registry(entry("x-foo", "retired", metadata={"displayName": "Foo"}))],
     [("E601", "warning", PATH, "Extension retired: Foo")]),
    ([registry(entry("x-foo", "retired"))], [("E601", "warning", PATH, "Extension retired: x-foo")]),
    ([registry(entry("x-foo", "active"))], []),
    ([registry(entry("x-foo", "draft"))], []),
    ([registry(entry("x-foo", "deprecated"))],
     [("E602", "info", PATH, "Extension deprecated: x-foo \u2014 deprecated")]),
    ([registry(entry("x-foo", "deprecated", deprecationNotice="use x-bar",
                     metadata={"displayName": "Foo"}))],
     [("E602", "info", PATH, "Extension deprecated: Foo \u2014 use x-bar")]),
    ([registry(entry("x-foo", "legacy"))], [("E600", "error", PATH, "Unresolved extension: x-foo")]),
    ([registry(entry("x-foo", "retired")), registry(entry("x-foo", "stable"))], []),
    ([registry(entry("x-foo", "stable"), entry("x-foo", "legacy"))], []),
])
def test_extension_resolution(registries, expected):
    assert extension_findings(registries, {"x-foo": True}) == expected


@pytest.mark.parametrize("value,reported", [(True, True), ({}, True), ({"a": 1}, True), (False, False),
                                            (None, False), (1, False), ("yes", False), ([], False)])
def test_only_true_or_an_object_enables_an_extension(value, reported):
    assert bool(extension_findings(None, {"x-foo": value})) is reported


def test_retired_and_deprecated_extensions_leave_the_document_valid():
    document = {"$quorvane": "1.0", "items": [field("f", extensions={"x-a": True, "x-b": True})]}
    result = _native.lint_document(document, registry_documents=[
        registry(entry("x-a", "retired"), entry("x-b", "deprecated"))])
    assert [d["code"] for d in result["diagnostics"]] == ["E601", "E602"]
    assert result["valid"] is True


# --- expressions (pass 4) and cycles (pass 5) -----------------------------------------------------


def test_unparsable_calculate_is_e400_and_feeds_no_cycle():
    (d,) = lint([field("a")], binds=[{"path": "a", "calculate": "1 +"}])
    assert (d["code"], d["pass"], d["path"]) == ("E400", 4, "$.binds[0].calculate")
    assert d["message"].startswith("ZUX parse error: parse error: ")


def test_every_expression_site_is_parsed_with_its_path():
    bad = "1 +"
    members = {
        "binds": {"a": {"calculate": bad, "relevant": bad, "required": bad, "readonly": bad,
                        "constraint": bad, "default": "=" + bad}},
        "shapes": [{"id": "s", "target": "a", "message": "m", "constraint": bad, "activeWhen": bad,
                    "context": {"c": bad, "n": 1}, "and": [1, bad], "or": [bad], "xone": [bad],
                    "not": bad}],
        "variables": [{"name": "v", "expression": bad}],
        "screener": {"routes": [{"condition": bad}], "binds": [{"path": "a", "required": bad}]},
    }
    paths = [d["path"] for d in lint([field("a")], **members) if d["code"] == "E400"]
    # Every site is reported once; the final order is by path bytes.
    assert paths == sorted([
        "$.binds.a.calculate", "$.binds.a.relevant", "$.binds.a.required", "$.binds.a.readonly",
        "$.binds.a.constraint", "$.binds.a.default",
        "$.shapes[0].constraint", "$.shapes[0].activeWhen", "$.shapes[0].context.c",
        "$.shapes[0].and[1]", "$.shapes[0].or[0]", "$.shapes[0].xone[0]", "$.shapes[0].not",
        "$.variables[0].expression", "$.screener.routes[0].condition",
        "$.screener.binds[0].required"], key=str.encode)


def test_plain_default_is_not_parsed():
    assert lint([field("a")], binds={"a": {"default": "1 +"}}) == []


def test_self_reference_in_calculate_is_a_cycle_but_not_in_constraint():
    assert found([field("total")], binds={"total": {"constraint": "$total > 0"}}) == []
    assert found([field("total")], binds={"total": {"calculate": "$total + 1"}}) == [
        ("E500", "$.binds.total.calculate", "Dependency cycle detected: total \u2192 total")]


@pytest.mark.parametrize("binds, cycle", [
    # A required or readonly flag that reads its own field's value is no loop: the flag never
    # feeds the value; in a group as at the top level.
    ({"a": {"required": "$a != ''"}}, None),
    ({"g.b": {"readonly": "$g.b > 1", "required": "$g.b != ''"}}, None),
    ({"a": {"relevant": "$a != ''"}}, "a \u2192 a"),
    # Through another field the flag takes part as before.
    ({"a": {"required": "$g.b > 0"}, "g.b": {"calculate": "required($a)"}}, "a \u2192 g.b \u2192 a"),
])
def test_a_flag_reading_its_own_field_is_no_cycle(binds, cycle):
    items = [field("a"), group("g", [field("b")])]
    assert [d["message"] for d in lint(items, binds=binds)] == (
        [] if cycle is None else [f"Dependency cycle detected: {cycle}"])


@pytest.mark.parametrize("order", [("a", "b"), ("b", "a")])
def test_two_bind_cycle_is_reported_once_from_its_smallest_key(order):
    properties = {"a": {"calculate": "$b + 1"}, "b": {"relevant": "$a > 0"}}
    binds = {key: properties[key] for key in order}
    assert found([field("a"), field("b")], binds=binds) == [
        ("E500", "$.binds.a.calculate", "Dependency cycle detected: a \u2192 b \u2192 a")]


def test_default_expression_feeds_the_graph():
    binds = [{"path": "a", "default": "=$b + 1"}, {"path": "b", "calculate": "$a"}]
    assert [d["code"] for d in lint([field("a"), field("b")], binds=binds)] == ["E500"]


def test_a_bind_is_the_item_its_path_names_and_a_reference_the_item_it_names():
    items = [group("group", [field("total"), group("items", [field("amount")], repeatable=True)])]
    binds = {"group.total": {"calculate": "sum($group.items[*].amount)"}}
    assert lint(items, binds=binds) == []
    # The group's relevance reads a field inside it, which reads only its rows: no cycle.
    binds["group"] = {"relevant": "$group.total > 0"}
    assert lint(items, binds=binds) == []
    binds["group.items[*].amount"] = {"calculate": "$group.total"}
    assert found(items, binds=binds) == [
        ("E500", "$.binds.group.items[*].amount.calculate",
         "Dependency cycle detected: group.items.amount \u2192 group.total \u2192 group.items.amount")]


@pytest.mark.parametrize("binds,expected", [
    # The same text first outside the graph (a constraint), then in a calculate, and the other
    # way round: only the calculate feeds the graph, wherever the text was met first.
    ({"a": {"constraint": "$b + 1 > 0"}, "b": {"calculate": "$b + 1 > 0"}},
     [("E500", "$.binds.b.calculate", "Dependency cycle detected: b \u2192 b")]),
    ({"b": {"calculate": "$b + 1 > 0"}, "a": {"constraint": "$b + 1 > 0"}},
     [("E500", "$.binds.b.calculate", "Dependency cycle detected: b \u2192 b")]),
    # One text in two binds gives each of them its edges.
    ({"a": {"calculate": "$c * 2"}, "b": {"relevant": "$c * 2"}, "c": {"calculate": "$b"}},
     [("E500", "$.binds.b.relevant", "Dependency cycle detected: b \u2192 c \u2192 b")]),
])
def test_a_text_met_at_several_sites_is_judged_at_each(binds, expected):
    assert found([field("a"), field("b"), field("c")], binds=binds) == expected


def test_screener_bind_shares_the_node_of_a_definition_bind():
    binds = [{"path": "a", "calculate": "$b"}]
    screener = {"binds": [{"path": "b", "required": "$a"}]}
    assert [(d["code"], d["path"]) for d in lint([field("a"), field("b")], binds=binds,
                                                  screener=screener)] == [
        ("E500", "$.binds[0].calculate")]


def test_many_overlapping_cycles_stay_bounded_and_repeatable():
    keys = [f"n{i}" for i in range(40)]
    binds = {k: {"calculate": " + ".join(f"${j}" for j in keys)} for k in keys}
    document = {"$quorvane": "1.0", "items": [field(k) for k in keys], "binds": binds}
    first = _native.lint_document(document)["diagnostics"]
    assert 1 <= len(first) <= 100
    assert len({d["message"] for d in first}) == len(first)
    assert _native.lint_document(document)["diagnostics"] == first


# --- bind members written on an item itself (warnings: W401, W501) --------------------------------

BAD = "1 +"
PARSE = "ZUX parse error: parse error: unexpected token Eof: evaluation reads this expression written on the item, " \
        "and cannot run it"
ROWS = group("rows", [field("x")], repeatable=True)


@pytest.mark.parametrize("items, binds, paths", [
    # Each member evaluation reads on the item, at the member's own path.
    ([field("a", calculate=BAD, constraint=BAD, relevant=BAD, required=BAD, readonly=BAD)], None,
     ["$.items[0].calculate", "$.items[0].constraint", "$.items[0].readonly", "$.items[0].relevant",
      "$.items[0].required"]),
    ([field("a", default="=" + BAD, initialValue="=" + BAD)], None,
     ["$.items[0].default", "$.items[0].initialValue"]),
    ([group("g", [field("a", calculate=BAD)])], None, ["$.items[0].children[0].calculate"]),
    # `visible` is the relevance of an item without `relevant`, and only then.
    ([field("a", visible=BAD)], None, ["$.items[0].visible"]),
    ([field("a", relevant=True, visible=BAD)], None, []),
    # Texts without "=" are plain values.
    ([field("a", default=BAD, initialValue=BAD)], None, []),
    # A bind's member replaces the item's (whatever the bind's value), however the bind names it:
    # by key path, by bare key, with [*], in object form; a bind of other members does not.
    ([field("a", calculate=BAD)], [{"path": "a", "calculate": "2"}], []),
    ([field("a", relevant=BAD)], [{"path": "a", "relevant": False}], []),
    ([field("a", visible=BAD)], [{"path": "a", "relevant": "true"}], []),
    ([field("a", default="=" + BAD)], [{"path": "a", "default": 1}], []),
    ([group("g", [field("a", calculate=BAD)])], [{"path": "a", "calculate": "2"}], []),
    ([group("rows", [field("x", calculate=BAD)], repeatable=True)], [{"path": "rows[*].x", "calculate": "2"}], []),
    ([field("a", calculate=BAD)], {"a": {"calculate": "2"}}, []),
    ([field("a", calculate=BAD)], [{"path": "a", "required": True}], ["$.items[0].calculate"]),
    # A bind path with an index never applies (W301): the item's member stays the one read.
    ([group("rows", [field("x", calculate=BAD)], repeatable=True)], [{"path": "rows[1].x", "calculate": "2"}],
     ["$.items[0].children[0].calculate"]),
    # The initial value has no bind counterpart: a bind never replaces it.
    ([field("a", initialValue="=" + BAD)], [{"path": "a", "default": 1}], ["$.items[0].initialValue"]),
])
def test_an_item_member_that_evaluation_reads_is_parse_checked_as_a_warning(items, binds, paths):
    members = {} if binds is None else {"binds": binds}
    diagnostics = [d for d in lint(items, **members) if d["code"] != "W301"]
    assert [(d["code"], d["pass"], d["severity"], d["path"], d["message"]) for d in diagnostics] == [
        ("W401", 4, "warning", path, PARSE) for path in paths]


@pytest.mark.parametrize("items, binds, expected", [
    # Items alone, a self-reference, and items mixed with binds: W501 at the path of the first
    # item member along the cycle from its smallest key.
    ([field("a", calculate="$b + 1"), field("b", calculate="$a + 1")], None,
     [("W501", "$.items[0].calculate", "a \u2192 b \u2192 a")]),
    ([field("a", calculate="$a + 1")], None, [("W501", "$.items[0].calculate", "a \u2192 a")]),
    ([field("a"), field("b", relevant="$a > 0")], [{"path": "a", "calculate": "$b + 1"}],
     [("W501", "$.items[1].relevant", "a \u2192 b \u2192 a")]),
    ([field("a", default="=$b"), field("b")], [{"path": "b", "calculate": "$a + 1"}],
     [("W501", "$.items[0].default", "a \u2192 b \u2192 a")]),
    ([group("g", [field("x", calculate="$g.y * 2"), field("y", calculate="$g.x - 1")])], None,
     [("W501", "$.items[0].children[0].calculate", "g.x \u2192 g.y \u2192 g.x")]),
    # A cycle of binds stays E500 alone, beside item members that read into it.
    ([field("a", required="$b > 0"), field("b"), field("c")],
     [{"path": "b", "calculate": "$c + 1"}, {"path": "c", "calculate": "$b + 1"}],
     [("E500", "$.binds[0].calculate", "b \u2192 c \u2192 b")]),
    # A bind replacing the item's member breaks the cycle; a flag reading its own field and a
    # constraint draw no edge; an initial value is stored once, before calculations run.
    ([field("a", calculate="$b + 1"), field("b", calculate="$a + 1")], [{"path": "b", "calculate": "1"}], []),
    ([field("a", required="$a != ''", readonly="$a > 1", constraint="$a > 0")], None, []),
    ([field("a", initialValue="=$b"), field("b", calculate="$a + 1")], None, []),
])
def test_a_cycle_through_an_item_member_is_a_warning(items, binds, expected):
    members = {} if binds is None else {"binds": binds}
    diagnostics = lint(items, **members)
    assert [(d["code"], d["path"], d["message"]) for d in diagnostics] == [
        (code, path, ("Dependency cycle detected: " if code == "E500" else
                      "Dependency cycle detected through an expression written on an item: ") + chain)
        for code, path, chain in expected]
    assert all(d["pass"] == 5 for d in diagnostics)


def test_item_member_findings_leave_the_document_valid():
    document = {"$quorvane": "1.0", "items": [field("a", calculate="$b +"), field("b", calculate="$b + 1")]}
    result = _native.lint_document(document)
    assert [d["code"] for d in result["diagnostics"]] == ["W401", "W501"]
    assert result["valid"] is True
    # no_zux turns them off with the other expression checks.
    assert _native.lint_document(document, no_zux=True)["diagnostics"] == []


def test_definition_without_expressions_gives_nothing():
    assert lint([field("a")]) == []
