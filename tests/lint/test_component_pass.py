"""The Component pass through lint_document: root layout (E800), custom component cycles (E807),
the per-node walk, breakpoints against the Theme (W807) and page precedence (W805, E805)."""
import pytest

from quorvane import _native

LAYOUTS = "Section, Stack, Grid, Tabs, Accordion, Panel, Card, Collapsible, ConditionalGroup, Modal, Popover"


def lint(doc, **kwargs):
    result = _native.lint_document({"$quorvaneComponent": "1.0", **doc}, **kwargs)
    assert result["document_type"] == "component"
    return result


def found(doc, codes=None, **kwargs):
    return [(d["code"], d["path"], d["message"]) for d in lint(doc, **kwargs)["diagnostics"]
            if d["pass"] == 7 and (codes is None or d["code"] in codes)]


def n(component, *children, **props):
    node = {"component": component, **props}
    if children:
        node["children"] = list(children)
    return node


# --- entry and root layout ------------------------------------------------------------------------


def test_document_without_tree_gets_no_component_finding():
    assert found({"components": {"A": {"tree": n("A")}}}) == []


@pytest.mark.parametrize("tree, root", [
    (n("Text"), "Text"),
    (n("TextInput", bind="a"), "TextInput"),
    (n("Widget"), "Widget"),
    ({"children": [n("Text")]}, ""),
    ("Stack", ""),
])
def test_root_must_be_a_layout_component(tree, root):
    got = found({"tree": tree, "components": {"Widget": {"tree": n("Stack")}}}, {"E800"})
    assert got == [("E800", "$.tree", f"Root component must be a layout type ({LAYOUTS}), found '{root}'")]


@pytest.mark.parametrize("root", ["Accordion", "Section", "Popover"])
def test_layout_roots_pass(root):
    assert found({"tree": n(root)}, {"E800"}) == []


# --- custom component cycles ----------------------------------------------------------------------


def cycle_pairs(components):
    return [(p, m) for c, p, m in found({"tree": n("Stack"), "components": components}, {"E807"})]


def test_self_reference_is_one_cycle_from_the_component_to_itself():
    assert cycle_pairs({"X": {"tree": n("Stack", n("X"))}}) == [
        ("$.components.X", "Custom component reference cycle: 'X' -> 'X'")]


def test_two_components_that_use_each_other_give_one_finding():
    got = cycle_pairs({"A": {"tree": n("B")}, "B": {"tree": n("Card", n("A"))}})
    assert len(got) == 1
    assert got[0] in [("$.components.A", "Custom component reference cycle: 'A' -> 'B'"),
                      ("$.components.B", "Custom component reference cycle: 'B' -> 'A'")]


def test_non_custom_names_make_no_edges_and_nodes_without_component_still_lead_to_children():
    components = {
        "A": {"tree": {"children": [n("Stack", n("B"))]}},  # hidden behind a node without `component`
        "B": {"tree": n("Text", n("A"))},
        "C": {"tree": n("Stack", n("TextInput"), n("Unknown"))},
        "D": "not an object",
        "E": {"params": []},
    }
    got = cycle_pairs(components)
    assert len(got) == 1 and got[0][0] in ("$.components.A", "$.components.B")


def test_a_chain_of_100000_custom_components_closing_on_itself_is_found_without_recursion():
    size = 100_000
    components = {f"c{i}": {"tree": n(f"c{(i + 1) % size}")} for i in range(size)}
    got = cycle_pairs(components)
    assert len(got) == 1
    assert got[0][1].startswith("Custom component reference cycle: ")


# --- the per-node walk ----------------------------------------------------------------------------


def test_per_node_checks_run_over_the_tree_but_not_over_templates():
    doc = {"tree": n("Stack", n("Nope"), n("Text", bind="x")),
           "components": {"T": {"tree": n("Stack", n("AlsoNope"))}}}
    assert [(c, p) for c, p, _ in found(doc, {"E801"})] == [("E801", "$.tree.children[0]")]


NO_TYPE = "Component node has no component type"

BROKEN_NODE_TREES = [
    # A child without `component`: found at its own path, and its children are still checked.
    (n("Stack", {"children": [n("NumberInput", bind="s")]}),
     [("E801", "$.tree.children[0]", NO_TYPE),
      ("E802", "$.tree.children[0].children[0]", "Component 'NumberInput' is incompatible with field dataType 'string'")]),
    (n("Stack", {"component": 5, "children": [n("Nope")]}),
     [("E801", "$.tree.children[0]", "Component type must be a text, found number"),
      ("E801", "$.tree.children[0].children[0]", "Unknown component type: 'Nope'")]),
    (n("Stack", {"component": None}, {"component": ["Card"]}, {"component": {"name": "Card"}}),
     [("E801", "$.tree.children[0]", "Component type must be a text, found null"),
      ("E801", "$.tree.children[1]", "Component type must be a text, found array"),
      ("E801", "$.tree.children[2]", "Component type must be a text, found object")]),
    # Broken nodes nested in broken nodes, deep in the tree.
    (n("Stack", n("Card", n("Section", {"children": [{"children": [n("TextInput", bind="s"), n("TextInput", bind="s")]}]}))),
     [("E801", "$.tree.children[0].children[0].children[0]", NO_TYPE),
      ("E801", "$.tree.children[0].children[0].children[0].children[0]", NO_TYPE),
      ("W803", "$.tree.children[0].children[0].children[0].children[0].children[1]",
       "Multiple editable inputs bind to the same field: 's'"),
      ("W804", "$.tree.children[0].children[0].children[0].children[0].children[1]", "Duplicate bind in component tree: s")]),
    # The root's own component is E800's; the nodes inside it are checked all the same.
    ({"children": [n("Nope")]},
     [("E800", "$.tree", f"Root component must be a layout type ({LAYOUTS}), found ''"),
      ("E801", "$.tree.children[0]", "Unknown component type: 'Nope'")]),
    # Values that are no objects are no nodes: nothing is said of them here.
    (n("Stack", "text", 5, None, [n("Nope")]), []),
]


@pytest.mark.parametrize("tree, expected", BROKEN_NODE_TREES)
def test_nodes_without_a_text_component_are_found_and_their_children_checked(tree, expected):
    definition = {"$quorvane": "1.0", "items": [{"key": "s", "type": "field", "dataType": "string"}]}
    assert sorted(found({"tree": tree}, definition_document=definition)) == sorted(expected)


def test_nodes_below_a_node_without_component_are_schema_checked():
    doc = {"$quorvaneComponent": "1.0", "tree": n("Stack", {"children": [
        {"component": 5, "children": [n("NumberInput", min="zero", placeholder=5)]}]}),
        "components": {"T": {"tree": {"children": [n("Text", text=1)]}}}}
    paths = [d["path"] for d in _native.lint_document(doc, schema_only=True)["diagnostics"]]
    assert paths == ["$.components.T.tree.children[0].text", "$.tree.children[0].children[0].children[0].min",
                     "$.tree.children[0].children[0].children[0].placeholder"]


# (component, property, a value of its type, a value of another type); the types are those of the
# Component guide's property table.
PROPERTY_TYPES = [
    ("NumberInput", "min", 0, "zero"), ("NumberInput", "step", 0.01, [1]), ("NumberInput", "max", -5, {}),
    ("NumberInput", "showStepper", True, "yes"), ("MoneyInput", "step", 1, "1"),
    ("MoneyInput", "showCurrency", False, 0), ("MoneyInput", "currency", "EUR", 978),
    ("Slider", "max", 10.5, None), ("Slider", "showTicks", True, 1), ("Rating", "max", 5, 4.5),
    ("Rating", "allowHalf", True, "true"), ("TextInput", "maxLines", 3, "3"), ("TextInput", "variant", "markdown", 1),
    ("DatePicker", "showTime", False, "no"), ("DatePicker", "minDate", "2026-01-01", 20260101),
    ("Select", "searchable", True, "yes"), ("Select", "clearable", False, None),
    ("CheckboxGroup", "columns", 2, "two"), ("RadioGroup", "orientation", "horizontal", 1),
    ("FileUpload", "accept", ["image/*"], 5), ("FileUpload", "accept", "image/*", {"type": "image"}),
    ("FileUpload", "maxSize", 1048576, "1MB"), ("FileUpload", "dragDrop", True, "on"),
    ("Heading", "level", 2, 2.5), ("Text", "format", "markdown", True), ("Stack", "wrap", True, "wrap"),
    ("Stack", "gap", "$token.spacing.md", True), ("Stack", "gap", 8, None), ("Grid", "columns", 3, 1.5),
    ("Grid", "rowGap", 4, []), ("Signature", "penWidth", 2, "2px"), ("Signature", "height", "12rem", False),
    ("Alert", "dismissible", True, "x"), ("Alert", "severity", "warning", 2), ("Badge", "variant", "info", {}),
    ("ProgressBar", "value", 0.5, "half"), ("ProgressBar", "showPercent", True, 1),
    ("ValidationSummary", "jumpLinks", False, "no"), ("DataTable", "showRowNumbers", True, 1),
    ("Panel", "width", 320, False), ("Modal", "headingLevel", 2, "h2"), ("Modal", "size", "large", 3),
    ("Popover", "placement", "top", 1), ("Tabs", "placement", "start", None),
    ("ConditionalGroup", "fallback", "Not shown", []),
]


@pytest.mark.parametrize("component, prop, good, bad", PROPERTY_TYPES,
                         ids=[f"{c}.{p}-{b!r}" for c, p, _, b in PROPERTY_TYPES])
def test_component_properties_are_typed(component, prop, good, bad):
    def schema_findings(value):
        doc = {"$quorvaneComponent": "1.0", "tree": n("Stack", n(component, **{prop: value}))}
        return [d["path"] for d in _native.lint_document(doc, schema_only=True)["diagnostics"]]

    assert schema_findings(good) == []
    assert schema_findings(bad) == [f"$.tree.children[0].{prop}"]


def test_select_multiple_stays_open():
    # The Select check reads `multiple` only as the boolean true; any other value means absent.
    doc = {"$quorvaneComponent": "1.0", "tree": n("Stack", n("Select", multiple="yes"))}
    assert _native.lint_document(doc, schema_only=True)["diagnostics"] == []


def test_field_checks_need_a_definition_and_an_empty_one_resolves_nothing():
    doc = {"tree": n("Stack", n("TextInput", bind="name"), n("Toggle", bind="ok"))}
    assert found(doc, {"W800"}) == []
    empty = {"$quorvane": "1.0", "items": []}
    assert [p for _, p, _ in found(doc, {"W800"}, definition_document=empty)] == [
        "$.tree.children[0]", "$.tree.children[1]"]
    # A text is no Definition: one W102, and no check against it.
    assert [(d["code"], d["path"]) for d in lint(doc, definition_document="not a definition")["diagnostics"]
            if d["code"] in {"W800", "W102"}] == [("W102", "$")]
    definition = {"$quorvane": "1.0", "items": [{"key": "name", "type": "field", "dataType": "string"},
                                                {"key": "ok", "type": "field", "dataType": "date"}]}
    assert found(doc, {"W800", "E802"}, definition_document=definition) == [
        ("E802", "$.tree.children[1]", "Component 'Toggle' is incompatible with field dataType 'date'")]


# --- breakpoints ----------------------------------------------------------------------------------


def test_breakpoints_must_match_the_theme_by_json_value():
    doc = {"tree": n("Stack"), "breakpoints": {"md": 768, "lg": {"min": 1024}, "sm": "640px", "xl": 1280}}
    theme = {"$quorvaneTheme": "1.0", "breakpoints": {"md": 768.0, "lg": {"min": 1024}, "sm": "600px"}}
    assert found(doc, {"W807"}, theme_document=theme) == [
        ("W807", "$.breakpoints.md", "Component breakpoint 'md' has value 768 but Theme declares 768.0"),
        ("W807", "$.breakpoints.sm", 'Component breakpoint \'sm\' has value "640px" but Theme declares "600px"'),
    ]
    assert found(doc, {"W807"}) == []
    assert found(doc, {"W807"}, theme_document=[1]) == []


# --- page precedence ------------------------------------------------------------------------------

DEFINITION = {"$quorvane": "1.0", "items": [
    {"key": "f", "type": "field", "dataType": "string"},
    {"key": "g", "type": "field", "dataType": "string"},
    {"key": "grp", "type": "group", "children": [
        {"key": "x", "type": "field", "dataType": "string"},
        {"key": "y", "type": "field", "dataType": "string"}]},
    {"key": "household", "type": "group", "repeatable": True, "children": [
        {"key": "member", "type": "group", "children": [
            {"key": "name", "type": "field", "dataType": "string"}]}]},
]}


def page(id, *children):
    props = {"id": id} if id is not None else {}
    return n("Section", *children, **props)


def theme_pages(*pages):
    return {"$quorvaneTheme": "1.0", "pages": [
        {**({"id": pid} if pid is not None else {}), "regions": [{"key": k} for k in keys]} for pid, keys in pages]}


def precedence(tree, theme):
    return found({"tree": tree}, {"W805", "E805"}, definition_document=DEFINITION, theme_document=theme)


SHADOWED = ("W805", "$.tree",
            "Theme pages are shadowed because the Component tree declares direct-root Section page units")


def conflict(key, component_page, theme_page):
    return ("E805", "$.tree",
            f"Bound field '{key}' is assigned to Component page '{component_page}' but Theme page '{theme_page}'")


def test_same_page_in_both_documents_only_shadows():
    tree = n("Stack", page("A", n("TextInput", bind="f")))
    assert precedence(tree, theme_pages(("A", ["f"]))) == [SHADOWED]


def test_field_on_another_theme_page_conflicts_once():
    tree = n("Stack", page("A", n("TextInput", bind="f")))
    assert precedence(tree, theme_pages(("B", ["f"]))) == [conflict("f", "A", "B"), SHADOWED]


def test_field_bound_on_two_component_pages_conflicts_with_the_other_one():
    tree = n("Stack", page("A", n("TextInput", bind="f")), page("B", n("TextInput", bind="f")))
    assert precedence(tree, theme_pages(("A", ["f"]))) == [conflict("f", "B", "A"), SHADOWED]


def test_field_placed_on_two_theme_pages_conflicts_with_the_other_one():
    tree = n("Stack", page("A", n("TextInput", bind="f")))
    assert precedence(tree, theme_pages(("A", ["f"]), ("C", ["f"]))) == [conflict("f", "A", "C"), SHADOWED]


def test_group_region_reports_once_per_key_and_page_pair():
    tree = n("Stack", page("A", n("TextInput", bind="grp.x"), n("TextInput", bind="grp.y")))
    assert precedence(tree, theme_pages(("B", ["grp"]))) == [conflict("grp", "A", "B"), SHADOWED]


def test_repeatable_group_bind_covers_its_indexed_descendants():
    tree = n("Stack", page("A", n("DataTable", bind="household")))
    assert precedence(tree, theme_pages(("B", ["household.member.name"]))) == [
        conflict("household.member.name", "A", "B"), SHADOWED]


def test_generated_page_ids_compare_as_text():
    # Root Section without id is page-1; the Theme's first page without id is page-1 too.
    tree = page(None, n("TextInput", bind="f"))
    assert precedence(tree, theme_pages((None, ["f"]))) == [SHADOWED]
    # The third child of a Stack root is page-3.
    tree = n("Stack", n("Text"), n("Text"), page(None, n("TextInput", bind="f")))
    assert precedence(tree, theme_pages(("page-1", ["f"]))) == [conflict("f", "page-3", "page-1"), SHADOWED]


@pytest.mark.parametrize("tree, theme", [
    (n("Stack", n("TextInput", bind="f")), theme_pages(("B", ["f"]))),  # no page units
    (n("Stack", page("A", n("TextInput", bind="f"))), {"$quorvaneTheme": "1.0", "pages": []}),
    (n("Stack", page("A", n("TextInput", bind="f"))), "not a theme"),
])
def test_no_precedence_findings_without_page_units_or_theme_pages(tree, theme):
    assert precedence(tree, theme) == []


def test_no_precedence_findings_without_a_theme():
    tree = n("Stack", page("A", n("TextInput", bind="f")))
    assert found({"tree": tree}, {"W805", "E805"}, definition_document=DEFINITION) == []
