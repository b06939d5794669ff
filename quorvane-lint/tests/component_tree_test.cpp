/*
 * Tests the Component document checks in component_tree.h: the per-node walk of
 * check_component_tree, the ActionButton reference check, node-id and node-component collection,
 * the section root lookup and the page-unit bind map. Most per-node tests go through `check`. It
 * builds a ComponentCheckContext from the document's components map and an optional Definition
 * item list, walks the tree from "$.tree" and reduces the diagnostics to code, path and message
 * triples. Expected vectors therefore assert both the findings and the order they are emitted in,
 * and `check` also asserts that each diagnostic carries its code's pass, a spec reference and a
 * suggested fix.
 */
#include "quorvane/lint/component_tree.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// code, path and message of each diagnostic, in order.
struct Finding {
  std::string code;
  std::string path;
  std::string message;
  // The defaulted equality lets two vectors of findings be compared element by element, order
  // included.
  bool operator==(const Finding&) const = default;
};
// Used by gtest to print each finding when a vector comparison fails.
std::ostream& operator<<(std::ostream& os, const Finding& f) {
  return os << f.code << " @ " << f.path << ": " << f.message;
}

std::vector<Finding> findings(const std::vector<LintDiagnostic>& diagnostics) {
  std::vector<Finding> out;
  for (const auto& d : diagnostics) out.push_back({std::string(lint_code_str(d.code)), d.path, d.message});
  return out;
}

// Runs the per-node checks over `tree` of a Component document given as JSON text, with the
// items of an optional paired Definition.
std::vector<Finding> check(std::string_view document_text, std::optional<std::string_view> items = std::nullopt) {
  // json::parse throws on malformed text, and as_object assumes the document is an object, so each
  // test passes an object text.
  const json::value document = json::parse(document_text);
  ComponentCheckContext context;
  if (const json::value* components = document.as_object().if_contains("components")) {
    if (components->is_object()) {
      context.components = &components->get_object();
      // Every key of the components map becomes a custom name, which is why a node of type
      // "Widget" is unknown in the first case but accepted in the second.
      for (const auto& entry : components->get_object()) context.custom_component_names.emplace(entry.key());
    }
  }
  // Without items no field table is set, so the bind checks that need a Definition do not run.
  if (items) context.field_table = collect_field_facts(json::parse(*items));
  check_component_tree(document.at("tree"), "$.tree", context);
  for (const auto& d : context.diagnostics) {
    EXPECT_EQ(d.pass, lint_code_info(d.code).pass);
    EXPECT_TRUE(d.spec_ref && d.suggested_fix) << lint_code_str(d.code);
  }
  return findings(context.diagnostics);
}

TEST(CheckComponentNodeTest, UnknownAndCustomComponents) {
  EXPECT_EQ(check(R"({"tree": {"component": "Widget"}})"),
            (std::vector<Finding>{{"E801", "$.tree", "Unknown component type: 'Widget'"}}));
  EXPECT_EQ(check(R"({"tree": {"component": "Widget"}, "components": {"Widget": {"tree": {}}}})"),
            std::vector<Finding>{});
  // The non-string 7 in the params list is skipped and "prefix" is supplied, leaving "title" as
  // the one missing param.
  EXPECT_EQ(check(R"({"tree": {"component": "Stack", "children": [{"component": "W", "params": {"prefix": 1}}]},
                     "components": {"W": {"params": ["prefix", 7, "title"], "tree": {}}}})"),
            (std::vector<Finding>{
                {"E806", "$.tree.children[0]", "Custom component 'W' missing required param 'title'"}}));
  // Without a params object every parameter is missing.
  EXPECT_EQ(check(R"({"tree": {"component": "W"}, "components": {"W": {"params": ["a", "b"]}}})").size(), 2u);
}

// Ten nodes each missing 2000 params would give 20000 findings, but the cap applies across the
// whole walk, so exactly kMaxMissingParamFindings are kept. The last kept finding names 'p1999'.
TEST(CheckComponentNodeTest, MissingParamFindingsAreCappedPerTree) {
  json::array params;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    params.emplace_back(name);
  }
  json::array children;
  for (int i = 0; i < 10; ++i) children.push_back(json::object{{"component", "W"}});
  json::object components{{"W", json::object{{"params", params}}}};
  json::value tree = json::object{{"component", "Stack"}, {"children", children}};
  ComponentCheckContext context;
  context.components = &components;
  context.custom_component_names = {"W"};
  check_component_tree(tree, "$.tree", context);
  EXPECT_EQ(context.diagnostics.size(), kMaxMissingParamFindings);
  EXPECT_EQ(context.diagnostics.back().message, "Custom component 'W' missing required param 'p1999'");
}

TEST(CheckComponentNodeTest, ResponsiveOverrides) {
  // Under "sm", bind is refused as structural and width is refused as not allowed for TextInput,
  // while placeholder and style draw nothing. The non-object override under "md" is passed over
  // without a finding.
  EXPECT_EQ(
      check(R"({"tree": {"component": "TextInput",
                 "responsive": {"sm": {"bind": "x", "placeholder": "p", "width": "1", "style": {}}, "md": "text"}}})"),
      (std::vector<Finding>{
          {"W806", "$.tree.responsive.sm.bind",
           "Responsive override for component 'TextInput' cannot override structural property 'bind'"},
          {"W806", "$.tree.responsive.sm.width",
           "Responsive override property 'width' is not valid for component 'TextInput'"}}));
  // Only base properties for a component whose own entry is empty; none for custom components.
  EXPECT_EQ(check(R"({"tree": {"component": "Accordion", "responsive": {"lg": {"hidden": true, "title": "x"}}}})"),
            (std::vector<Finding>{{"W806", "$.tree.responsive.lg.title",
                                   "Responsive override property 'title' is not valid for component 'Accordion'"}}));
  // A custom component gets no responsive checks at all, so even a bind override is accepted.
  EXPECT_EQ(check(R"({"tree": {"component": "W", "responsive": {"lg": {"bind": 1}}}, "components": {"W": {}}})"),
            std::vector<Finding>{});
}

TEST(CheckComponentNodeTest, BindsWithoutADefinition) {
  // Stack and Card draw W801, but Accordion with a bind does not. The second "name" bind draws
  // W804 and then W803 at the same node. Card repeats the bind but draws no W803, and the markdown
  // variant is not checked without a Definition.
  EXPECT_EQ(check(R"({"tree": {"component": "Stack", "bind": "a", "children": [
                   {"component": "Accordion", "bind": "b"},
                   {"component": "TextInput", "bind": "name", "variant": "markdown"},
                   {"component": "TextInput", "bind": "name"},
                   {"component": "Card", "bind": "name"}]}})"),
            (std::vector<Finding>{
                {"W801", "$.tree", "Layout/container component 'Stack' should not declare a bind"},
                {"W804", "$.tree.children[2]", "Duplicate bind in component tree: name"},
                {"W803", "$.tree.children[2]", "Multiple editable inputs bind to the same field: 'name'"},
                {"W801", "$.tree.children[3]", "Layout/container component 'Card' should not declare a bind"},
                {"W804", "$.tree.children[3]", "Duplicate bind in component tree: name"}}));
}

TEST(CheckComponentNodeTest, BindsAgainstThePairedDefinition) {
  const char* items = R"([
      {"key": "name", "dataType": "string"},
      {"key": "age", "dataType": "integer"},
      {"key": "born", "dataType": "date"},
      {"key": "colors", "dataType": "multiChoice", "options": [{"value": "r"}]},
      {"key": "size", "dataType": "choice", "options": []},
      {"key": "shade", "dataType": "choice", "optionSet": null},
      {"key": "notes"},
      {"key": "address", "type": "group", "children": [{"key": "city", "dataType": "text"}]}])";
  // Traced against the items: integer is only an authoring type for TextInput (W802), and the
  // empty options list draws E803 for size. Notes has no dataType and is reported as 'unknown'
  // under markdown. Shade, city and address.city draw nothing, Heading draws only W804, and Select
  // with multiple set draws no E802 for multiChoice.
  EXPECT_EQ(check(R"({"tree": {"component": "Stack", "children": [
                   {"component": "TextInput", "bind": "name"},
                   {"component": "TextInput", "bind": "age"},
                   {"component": "Toggle", "bind": "born"},
                   {"component": "Select", "bind": "colors"},
                   {"component": "CheckboxGroup", "bind": "colors"},
                   {"component": "Select", "bind": "size"},
                   {"component": "RadioGroup", "bind": "shade"},
                   {"component": "TextInput", "bind": "notes", "variant": "markdown"},
                   {"component": "TextInput", "bind": "address.city", "variant": "latex"},
                   {"component": "TextInput", "bind": "city", "variant": "richtext"},
                   {"component": "TextInput", "bind": "missing[0]"},
                   {"component": "Heading", "bind": "age"},
                   {"component": "Select", "bind": "colors", "multiple": true}]}})",
                  items),
            (std::vector<Finding>{
                {"W802", "$.tree.children[1]", "Component 'TextInput' is only loosely compatible with field dataType 'integer'"},
                {"E802", "$.tree.children[2]", "Component 'Toggle' is incompatible with field dataType 'date'"},
                {"E802", "$.tree.children[3]", "Component 'Select' is incompatible with field dataType 'multiChoice'"},
                {"W804", "$.tree.children[4]", "Duplicate bind in component tree: colors"},
                {"W803", "$.tree.children[4]", "Multiple editable inputs bind to the same field: 'colors'"},
                {"E803", "$.tree.children[5]", "Component 'Select' requires an optionSet or options, but field 'size' has neither"},
                {"E804", "$.tree.children[7]", "TextInput with variant 'markdown' must bind to a string field, found 'unknown'"},
                {"W800", "$.tree.children[10]", "Component bind 'missing[0]' does not resolve to a field in the definition"},
                {"W804", "$.tree.children[11]", "Duplicate bind in component tree: age"},
                {"W804", "$.tree.children[12]", "Duplicate bind in component tree: colors"},
                {"W803", "$.tree.children[12]", "Multiple editable inputs bind to the same field: 'colors'"}}));
}

TEST(CheckComponentNodeTest, DefinitionWithoutFieldsAndEmptyBind) {
  // With an empty Definition, only the Slider's empty bind is reported; the Text node bound to "x"
  // draws nothing.
  EXPECT_EQ(check(R"({"tree": {"component": "Stack", "children": [
                   {"component": "Slider", "bind": ""}, {"component": "Text", "bind": "x"}]}})", "[]"),
            (std::vector<Finding>{
                {"W800", "$.tree.children[0]", "Component bind '' does not resolve to a field in the definition"}}));
}

TEST(CheckComponentNodeTest, NodesWithoutATextComponentAreFoundAndTheirChildrenChecked) {
  // A node whose component is not text, or is absent, is reported, yet its children are still
  // checked. The plain string child is skipped.
  EXPECT_EQ(check(R"({"tree": {"component": "Stack", "children": [
                   {"component": 5, "children": [{"component": "Widget"}]},
                   {"children": [{"component": "Widget"}]}, "text", {"component": "Nope"}]}})"),
            (std::vector<Finding>{
                {"E801", "$.tree.children[0]", "Component type must be a text, found number"},
                {"E801", "$.tree.children[0].children[0]", "Unknown component type: 'Widget'"},
                {"E801", "$.tree.children[1]", "Component node has no component type"},
                {"E801", "$.tree.children[1].children[0]", "Unknown component type: 'Widget'"},
                {"E801", "$.tree.children[3]", "Unknown component type: 'Nope'"}}));
  // The root's own component is the root layout check's; the nodes inside it are checked.
  EXPECT_EQ(check(R"({"tree": {"children": [{"component": "Nope"}]}})"),
            (std::vector<Finding>{{"E801", "$.tree.children[0]", "Unknown component type: 'Nope'"}}));
  // A tree that is an array rather than an object yields no findings.
  EXPECT_EQ(check(R"({"tree": [{"component": "Nope"}]})"), std::vector<Finding>{});
}

// The nesting depth of 20000 levels would overflow the stack of a recursive walk. Exactly two
// findings are expected, for the root "Nope" and the innermost "Deep", and id collection over the
// same chain also completes.
TEST(CheckComponentTreeTest, DeepTreesAreWalkedWithoutRecursion) {
  json::value root = json::object{{"component", "Nope"}};
  json::value* cursor = &root;
  for (int i = 0; i < 20000; ++i) {
    cursor->as_object()["children"] = json::array{json::object{{"component", "Stack"}}};
    cursor = &cursor->as_object()["children"].as_array()[0];
  }
  cursor->as_object()["component"] = "Deep";
  ComponentCheckContext context;
  check_component_tree(root, "$.tree", context);
  ASSERT_EQ(context.diagnostics.size(), 2u);
  EXPECT_EQ(context.diagnostics[1].message, "Unknown component type: 'Deep'");
  std::unordered_set<std::string> ids;
  collect_node_ids(root, "$", ids);
  EXPECT_TRUE(ids.empty());
}

TEST(CheckActionButtonRefsTest, UnresolvedReferencesAreQuoted) {
  // Only one reference fails. "submit" resolves, a non-text actionRef or a missing one is skipped,
  // and the button under a node with no component is not reported. The expected message shows the
  // quote, backslash and newline escaped, and the path ends at .actionRef.
  const json::value tree = json::parse(R"({"component": "Stack", "children": [
      {"component": "ActionButton", "actionRef": "submit"},
      {"component": "Card", "children": [{"component": "ActionButton", "actionRef": "say \"hi\"\\now\n"}]},
      {"component": "ActionButton", "actionRef": 3},
      {"component": "ActionButton"},
      {"children": [{"component": "ActionButton", "actionRef": "hidden"}]}]})");
  std::vector<LintDiagnostic> out;
  check_action_button_refs(tree, "$.componentDocuments[0].tree", {"submit"}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, LintCode::E1802);
  EXPECT_EQ(out[0].pass, 9);
  EXPECT_EQ(out[0].severity, LintSeverity::Error);
  EXPECT_EQ(out[0].path, "$.componentDocuments[0].tree.children[1].children[0].actionRef");
  EXPECT_EQ(out[0].message,
            R"(ActionButton actionRef "say \"hi\"\\now\n" does not resolve to any Response Actions actions[].id)");
}

TEST(CollectNodesTest, IdsComponentsAndSections) {
  const json::value tree = json::parse(R"({"component": "Section", "id": "a", "children": [
      {"component": "Text", "id": "b"}, {"component": "Card", "id": "a"}, {"id": "c"},
      {"component": "Text", "id": 4}]})");
  std::unordered_set<std::string> ids;
  collect_node_ids(tree, "$", ids);
  // Ids from the node without a component and from the numeric id are left out.
  EXPECT_EQ(ids, (std::unordered_set<std::string>{"a", "b"}));
  std::unordered_map<std::string, std::string> components;
  collect_node_components(tree, "$", components);
  // Id "a" occurs twice, and the later Card node's component is the one kept.
  EXPECT_EQ(components, (std::unordered_map<std::string, std::string>{{"a", "Card"}, {"b", "Text"}}));
  // section_root_node returns the node itself when it is a Section and nullptr for other
  // components or for a non-object value.
  EXPECT_EQ(section_root_node(tree), &tree);
  EXPECT_EQ(section_root_node(tree.at("children").at(0)), nullptr);
  EXPECT_EQ(section_root_node(json::value("Section")), nullptr);
}

TEST(CollectPageUnitBindsTest, GroupsScopeTheirChildrenExceptUnderADataTable) {
  ItemKeyIndex index;
  index.key_flags = {{"household", {true, true}}, {"household.name", {false, false}},
                     {"address", {true, false}}, {"address.city", {false, false}}};
  index.descendants = {{"household", {"household.name"}}, {"address", {"address.city"}}};
  const json::value page = json::parse(R"({"component": "Section", "children": [
      {"component": "Stack", "bind": "household", "children": [{"component": "TextInput", "bind": "name"}]},
      {"component": "DataTable", "bind": "household", "children": [{"component": "TextInput", "bind": "age"}]},
      {"component": "Card", "bind": "address", "children": [{"bind": "zip"}]},
      {"component": "TextInput", "bind": ""},
      {"component": 7, "bind": "loose", "children": [{"bind": "inner"}]}]})");
  // The entry for "age" is filled in beforehand and still reads "earlier" afterwards.
  std::map<std::string, std::string> out{{"age", "earlier"}};
  collect_page_unit_binds(page, "page-1", "", index, out);
  // Children of the household and address binds are scoped by their group, and the descendants
  // index adds address.city though no node binds it. The DataTable's child is not scoped by
  // household, the empty bind is ignored, and the node with a numeric component records "loose"
  // and its child's "inner" unscoped.
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"address", "page-1"},
                                                     {"address.city", "page-1"},
                                                     {"address.zip", "page-1"},
                                                     {"age", "earlier"},
                                                     {"household", "page-1"},
                                                     {"household.name", "page-1"},
                                                     {"inner", "page-1"},
                                                     {"loose", "page-1"}}));
  // Joins scope and child with a dot; an empty scope returns the child unchanged.
  EXPECT_EQ(scoped_bind_path("household[0]", "name"), "household[0].name");
  EXPECT_EQ(scoped_bind_path("", "name"), "name");
}

}  // namespace
}  // namespace quorvane::lint
