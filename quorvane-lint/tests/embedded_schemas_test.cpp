// The embedded document schemas themselves: each is a valid draft 2020-12 schema under the shared
// namespace, each document schema's `required` begins with its kind's marker, every validator
// compiles against the registered resources only, and component/1.2 and locale/2.0 carry the
// `$defs` the linter reads.
#include "quorvane/lint/schema_validation.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "quorvane/lint/component_tree.h"
#include "quorvane/lint/pass_locale/string_keys.h"

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// A missing embedded text is recorded as a failure tagged with the row's file. A null value is
// returned instead of aborting, so the loop over the remaining rows keeps going.
json::value parse_row(const EmbeddedSchema& row) {
  auto text = embedded_schema_text(row);
  EXPECT_TRUE(text) << row.file;
  return text ? json::parse(*text) : json::value();
}

// Compiling a schema that only references the draft 2020-12 meta-schema gives a validator for
// schemas themselves. Each embedded row must then pass it with no failures, name that draft
// exactly in `$schema`, and carry the `$id` that schema_id builds from the row's id_path.
TEST(EmbeddedSchemasTest, EverySchemaIsValidAgainstTheMetaSchema) {
  auto meta = qv::platform::SchemaValidator::compile(
      json::parse(R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})"));
  ASSERT_TRUE(meta) << meta.error().message;
  for (const EmbeddedSchema& row : kEmbeddedSchemas) {
    const json::value schema = parse_row(row);
    // Comparing against an empty failure vector makes gtest print every failure the validator
    // found, not just a false flag.
    EXPECT_EQ(meta->validate(schema), std::vector<qv::platform::SchemaFailure>{}) << row.file;
    EXPECT_EQ(schema.at("$schema"), "https://json-schema.org/draft/2020-12/schema") << row.file;
    EXPECT_EQ(schema.at("$id").as_string(), schema_id(row.id_path)) << row.file;
  }
}

TEST(EmbeddedSchemasTest, DocumentSchemasBeginRequiredWithTheMarkerAndCompile) {
  std::size_t document_schemas = 0;
  for (const EmbeddedSchema& row : kEmbeddedSchemas) {
    // Rows without a type are shared resources, not document schemas, so they take no part in
    // marker detection or the count below.
    if (!row.type) continue;
    ++document_schemas;
    const json::value schema = parse_row(row);
    const json::array& required = schema.at("required").as_array();
    ASSERT_FALSE(required.empty()) << row.file;
    // The first required key, alone in an object, is detected as the row's kind.
    json::object probe;
    probe[required.front().as_string()] = nullptr;
    EXPECT_EQ(detect_document_type(probe), row.type) << row.file;
    EXPECT_NE(document_schema_validator(*row.type), nullptr) << row.file;
  }
  // The count pins the number of typed rows, so adding or dropping a document schema must update
  // this number.
  EXPECT_EQ(document_schemas, 23u);
  // ZuxFunctions is a document type that has no schema validator; the lookup answers with null
  // rather than failing.
  EXPECT_EQ(document_schema_validator(DocumentType::ZuxFunctions), nullptr);
}

TEST(EmbeddedSchemasTest, ReferencesResolveOnlyAmongRegisteredResources) {
  // A schema pointing at a kind that is no cross-reference resource does not compile, and neither
  // does one pointing anywhere outside the namespace.
  for (const char* target : {"https://quorvane.org/schemas/theme/1.0", "https://example.org/schemas/x"}) {
    json::object schema{{"$schema", "https://json-schema.org/draft/2020-12/schema"}, {"$ref", target}};
    EXPECT_THROW(compile_embedded_schema(json::value(schema)), std::exception) << target;
  }
  // A reference into a registered resource's `$defs` compiles even though this schema declares no
  // `$schema`.
  json::object ok{{"$ref", "https://quorvane.org/schemas/validationMapping/1.0#/$defs/ValidationTuple"}};
  EXPECT_NO_THROW(compile_embedded_schema(json::value(ok)));
}

TEST(EmbeddedSchemasTest, ComponentSchemaListsItsDefsInOrder) {
  // The checks below rely on the `$defs` keys coming back in document order, which boost::json
  // objects preserve.
  const json::value schema = parse_row(*find_embedded_schema("component/1.2"));
  const json::object& defs = schema.at("$defs").as_object();
  std::vector<std::string> keys;
  std::vector<std::string> builtins;
  for (const auto& entry : defs) {
    keys.emplace_back(entry.key());
    if (is_builtin_component_def(entry.value())) builtins.emplace_back(entry.key());
  }
  // This bound protects the slice keys.begin() + 36 below. That is 3 structural defs followed by
  // the 33 built-in component defs.
  ASSERT_GE(keys.size(), 36u);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 3)),
            (std::vector<std::string>{"ChildrenArray", "AnyComponent", "CustomComponentRef"}));
  const std::vector<std::string> expected = {
      "Section", "Stack", "Grid", "TextInput", "NumberInput", "DatePicker", "Select", "CheckboxGroup",
      "Toggle", "FileUpload", "Heading", "Text", "Divider", "Card", "Collapsible", "ConditionalGroup",
      "Tabs", "ActionButton", "Accordion", "RadioGroup", "MoneyInput", "Slider", "Rating", "Signature",
      "Alert", "Badge", "ProgressBar", "Summary", "ValidationSummary", "DataTable", "Panel", "Modal",
      "Popover"};
  EXPECT_EQ(builtins, expected);
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 3, keys.begin() + 36), expected);
  for (const auto& name : expected) {
    // Each built-in def pins its own name as the const of its `component` property, which is what
    // ties a node to its def.
    EXPECT_EQ(defs.at(name).at("properties").at("component").at("const"), json::value(name));
    EXPECT_TRUE(is_builtin_component(name)) << name;
  }

  const ComponentNodeValidators& nodes = component_node_validators();
  // There is one node validator per built-in name, 33 in all. Any other component name goes to the
  // custom component reference, as "Widget" shows.
  EXPECT_EQ(nodes.by_component.size(), 33u);
  ASSERT_NE(nodes.custom_component_ref, nullptr);
  EXPECT_EQ(nodes.for_component("Widget"), nodes.custom_component_ref.get());
  EXPECT_NE(nodes.for_component("Stack"), nodes.custom_component_ref.get());

  // The top level accepts a placeholder tree; a node validator sees children only as an array.
  const auto* top = document_schema_validator(DocumentType::Component);
  ASSERT_NE(top, nullptr);
  // A tree whose only node is a childless Stack is enough for the top-level schema.
  EXPECT_TRUE(top->is_valid(json::parse(R"({"$quorvaneComponent": "1.0", "tree": {"component": "Stack"}})")));
  // Stack's node validator checks only that children is an array. The Text with a numeric text and
  // the bare 3 inside it are not looked at here.
  EXPECT_TRUE(nodes.for_component("Stack")->is_valid(
      json::parse(R"({"component": "Stack", "children": [{"component": "Text", "text": 5}, 3]})")));
  EXPECT_FALSE(nodes.for_component("Stack")->is_valid(json::parse(R"({"component": "Stack", "children": {}})")));
  // A Text node fails the Stack validator because the component const does not match.
  EXPECT_FALSE(nodes.for_component("Stack")->is_valid(json::parse(R"({"component": "Text"})")));
  EXPECT_TRUE(nodes.for_component("Widget")->is_valid(json::parse(R"({"component": "Widget", "params": {}})")));
}

TEST(LocaleKeySetsTest, EmbeddedEnums) {
  // The stored keys have no "$ui." prefix. Both calls return the same object, so the set is built
  // once and then shared.
  EXPECT_EQ(chrome_string_keys().size(), 79u);
  EXPECT_TRUE(chrome_string_keys().contains("wizard.next"));
  EXPECT_TRUE(chrome_string_keys().contains("assist.filled"));
  EXPECT_FALSE(chrome_string_keys().contains("$ui.wizard.next"));
  EXPECT_EQ(surface_shell_string_keys().size(), 24u);
  EXPECT_TRUE(surface_shell_string_keys().contains("transitionFireable"));
  EXPECT_EQ(&chrome_string_keys(), &chrome_string_keys());
}

TEST(LocaleKeySetsTest, ReadsOnlyPrefixedTexts) {
  // Only strings with the expected prefix are kept, with that prefix removed. "$ui." on its own
  // becomes the empty key, while "ui.x" and the number 3 are dropped. For surface shell keys, the
  // module prefix shown is stripped and other modules are ignored.
  auto sets = read_locale_key_sets(json::parse(R"({"$defs": {
      "ChromeStringKey": {"enum": ["$ui.", "$ui.a.b", "ui.x", 3]},
      "SurfaceShellStringKey": {"enum": ["$module.x-quorvane-surface.shell.k", "$module.other.k"]}}})"));
  EXPECT_EQ(sets.chrome, (std::unordered_set<std::string>{"", "a.b"}));
  EXPECT_EQ(sets.surface_shell, (std::unordered_set<std::string>{"k"}));
  try {
    // An enum missing from `$defs` is a defect reported as std::logic_error, not an empty set.
    read_locale_key_sets(json::parse(R"({"$defs": {"ChromeStringKey": {"enum": []}}})"));
    FAIL() << "expected a defect";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Locale schema declares the SurfaceShellStringKey enum");
  }
}

}  // namespace
}  // namespace quorvane::lint
