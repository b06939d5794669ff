/*
 * Covers the helpers that classify a parsed document by its top-level marker member, build item
 * visits, walk a definition's item tree and format JSONPath-style strings. Table-driven tests
 * parse JSON text, call one helper per case and stream the input on failure so a failing row can
 * be found. The marker test also fixes the numeric order of the document kinds: the index of each
 * marker in its table must equal the kind's underlying value.
 */
#include "quorvane/document_types.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;
using quorvane::DocumentType;

namespace {

// `document` is JSON text that is parsed before detection. `name` is the expected kind name, and
// nullopt means no kind is expected.
struct DetectCase {
  const char* document;
  std::optional<std::string_view> name;
};

// Arrays, strings, null and `{}` give no kind. A marker counts even when its value is null. When
// two markers are present, the kind lower in the code order wins whatever the member order: issuer
// (1) beats theme (2), and component (10) beats registry (18). Matching is case-sensitive, only
// top-level members count, and an unknown marker suffix gives nothing.
const DetectCase kDetectCases[] = {
    {"[]", std::nullopt},
    {"\"$quorvane\"", std::nullopt},
    {"null", std::nullopt},
    {"{}", std::nullopt},
    {R"({"$quorvane": null})", "definition"},
    {R"({"$quorvaneTheme": "1.0", "$quorvaneIssuer": "1.0"})", "issuer"},
    {R"({"$quorvaneTheme": "1.0", "$quorvane": "1.0"})", "definition"},
    {R"({"$quorvaneRegistry": 1, "$quorvaneComponent": 1})", "component"},
    {R"({"$quorvaneValidationMapping": 1, "$quorvaneMapping": 1})", "mapping"},
    {R"({"$quorvaneResponse": 1, "$quorvaneResponseActions": 1})", "response_actions"},
    {R"({"$quorvaneSurface": {}})", "surface"},
    {R"({"$Quorvane": "1.0"})", std::nullopt},
    {R"({"$quorvanetheme": "1.0"})", std::nullopt},
    {R"({"nested": {"$quorvane": "1.0"}})", std::nullopt},
    {R"({"$quorvaneUnknown": "1.0"})", std::nullopt},
};

TEST(DetectDocumentType, Table) {
  for (const auto& c : kDetectCases) {
    const auto type = quorvane::detect_document_type(json::parse(c.document));
    // ASSERT stops the loop at the first presence mismatch, so the name comparison below never
    // dereferences a kind that was not found.
    ASSERT_EQ(type.has_value(), c.name.has_value()) << c.document;
    if (type) {
      EXPECT_EQ(quorvane::document_type_name(*type), *c.name) << c.document;
    }
  }
}

// Each marker alone gives its kind, and the names follow the code order 0 to 23.
TEST(DetectDocumentType, EveryMarkerAlone) {
  // Pairs are listed in code order, so each pair's index is the value its kind must cast to.
  const std::pair<const char*, const char*> kinds[] = {
      {"$quorvane", "definition"},
      {"$quorvaneIssuer", "issuer"},
      {"$quorvaneTheme", "theme"},
      {"$quorvaneMapping", "mapping"},
      {"$quorvaneValidationMapping", "validation_mapping"},
      {"$quorvaneResponseActions", "response_actions"},
      {"$quorvaneOntology", "ontology"},
      {"$quorvaneReferences", "references"},
      {"$quorvaneLocale", "locale"},
      {"$quorvaneExperience", "experience"},
      {"$quorvaneComponent", "component"},
      {"$quorvaneResponse", "response"},
      {"$quorvaneIntakeHandoff", "intake_handoff"},
      {"$quorvaneValidationReport", "validation_report"},
      {"$quorvaneValidationResult", "validation_result"},
      {"$quorvaneDataSources", "data_sources"},
      {"$quorvaneOutcomeVerificationCase", "outcome_verification_case"},
      {"$quorvaneOutcomeVerificationReport", "outcome_verification_report"},
      {"$quorvaneRegistry", "registry"},
      {"$quorvaneChangelog", "changelog"},
      {"$quorvaneZuxFunctions", "zux_functions"},
      {"$quorvaneScreener", "screener"},
      {"$quorvaneDetermination", "determination"},
      {"$quorvaneSurface", "surface"},
  };
  for (std::size_t code = 0; code < std::size(kinds); ++code) {
    json::object doc;
    // A fresh one-member object per code keeps any other marker from winning the priority order.
    doc[kinds[code].first] = "1.0";
    const auto type = quorvane::detect_document_type(doc);
    ASSERT_TRUE(type) << kinds[code].first;
    // Inserting a kind anywhere but the end of the enum shifts every later value and fails here.
    EXPECT_EQ(static_cast<std::size_t>(*type), code);
    EXPECT_EQ(quorvane::document_type_name(*type), kinds[code].second);
  }
}

// The arguments are index, item, parent JSON path, parent key path and a flag. At the top level
// the key path is the key alone, there is no parent path, and `item` points at the very value
// passed in.
TEST(MakeItemVisit, TopLevelItem) {
  const json::value item = json::parse(R"({"key": "name", "type": "field"})");
  const auto visit = quorvane::make_item_visit(0, item, "$.items", std::nullopt, false);
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->json_path, "$.items[0]");
  EXPECT_EQ(visit->key_path, "name");
  EXPECT_FALSE(visit->parent_path);
  EXPECT_EQ(visit->item, &item);
  EXPECT_EQ(visit->key, "name");
  EXPECT_EQ(visit->index, 0u);
}

TEST(MakeItemVisit, ChildOfThirdItem) {
  const json::value item = json::parse(R"({"key": "f"})");
  // Key path "g" plus key "f" gives "g.f", and the index is appended to the given JSON path as
  // "[0]".
  const auto visit = quorvane::make_item_visit(0, item, "$.items[2].children", "g", false);
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->json_path, "$.items[2].children[0]");
  EXPECT_EQ(visit->key_path, "g.f");
  EXPECT_EQ(visit->parent_path, "g");
}

TEST(MakeItemVisit, KeyThatIsNoString) {
  // Items with no usable string key: a number key, a missing key, an array, a string and null.
  const char* items[] = {R"({"key": 5})", R"({"label": "x"})", "[]", "\"f\"", "null"};
  for (const char* text : items) {
    const json::value item = json::parse(text);
    // With the flag false, none of these items yields a visit.
    EXPECT_FALSE(quorvane::make_item_visit(3, item, "$.items", std::nullopt, false)) << text;
    // With the flag true, the key is empty, so under parent "g" the key path ends in a bare dot
    // ("g."), while the JSON path still comes from the index.
    const auto visit = quorvane::make_item_visit(3, item, "$.items", "g", true);
    ASSERT_TRUE(visit) << text;
    EXPECT_EQ(visit->key, "");
    EXPECT_EQ(visit->key_path, "g.");
    EXPECT_EQ(visit->json_path, "$.items[3]");
    const auto top = quorvane::make_item_visit(3, item, "$.items", std::nullopt, true);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->key_path, "");
    EXPECT_FALSE(top->parent_path);
  }
}

// The walk's order (document order, each item before its children), the context handed down,
// a visit that leaves the children out, and elements the walk passes over: non-objects and
// `children` members that are no array.
TEST(WalkDefinitionItems, OrderContextAndSkips) {
  // Items that should not be visited are a bare `7`, the string "text", the children of "b" (the
  // callback skips them) and the object under "c", because `children` is not an array there.
  const json::value items = json::parse(R"([
    {"id": "a", "children": [{"id": "a1", "children": [{"id": "a11"}]}, 7, {"id": "a2"}]},
    "text",
    {"id": "b", "skip": true, "children": [{"id": "b1"}]},
    {"id": "c", "children": {"id": "not-an-array"}},
    {"id": "d", "children": [{"id": "d1"}]}
  ])");
  std::vector<std::string> seen;
  quorvane::walk_definition_items(
      items.as_array(), std::string("/"),
      [&](const json::object& item, const std::string& parent) -> std::optional<std::string> {
        // Each item's path is the context its parent returned plus its id, so "a1" under "a"
        // becomes "/a/a1".
        const std::string path = parent + std::string(item.at("id").as_string());
        seen.push_back(path);
        if (item.contains("skip")) return std::nullopt;
        // The returned string becomes the context for this item's children. Returning nullopt
        // above keeps the walk out of them.
        return path + "/";
      });
  const std::vector<std::string> expected = {"/a", "/a/a1", "/a/a1/a11", "/a/a2", "/b", "/c",
                                             "/d", "/d/d1"};
  EXPECT_EQ(seen, expected);

  // A mutable walk may change each item; every object at every depth is visited once.
  json::value copy = items;
  // This overload has no context and no skip, so "b1" is visited here. The count is a, a1, a11,
  // a2, b, b1, c, d and d1, which makes 9.
  std::size_t visited = 0;
  quorvane::walk_definition_items(copy.as_array(), [&](json::object& item) {
    item["seen"] = true;
    ++visited;
  });
  EXPECT_EQ(visited, 9u);
  EXPECT_TRUE(copy.at_pointer("/0/children/0/children/0/seen").as_bool());
  EXPECT_TRUE(copy.at_pointer("/2/children/0/seen").as_bool());
  // The `children` object of "c" is not treated as an item, so it never gets "seen".
  EXPECT_FALSE(copy.at_pointer("/3/children").as_object().contains("seen"));
}

TEST(ItemJsonPath, Table) {
  // The text before the first dot becomes `[key=...]` after `$.items`, and the rest is appended
  // unchanged. "a..b" gives "$.items[key=a]..b", and ".a" gives an empty key followed by ".a".
  const std::pair<const char*, const char*> cases[] = {
      {"contact.email", "$.items[key=contact].email"},
      {"", "$.items[key=]"},
      {"a", "$.items[key=a]"},
      {"a..b", "$.items[key=a]..b"},
      {"a.", "$.items[key=a]."},
      {".a", "$.items[key=].a"},
      {"a.b.c", "$.items[key=a].b.c"},
  };
  for (const auto& [key_path, expected] : cases) {
    EXPECT_EQ(quorvane::item_jsonpath(key_path), expected) << key_path;
  }
}

TEST(PointerToDollarPath, ReachableFromDocumentServices) {
  // Numeric pointer segments become bracketed indices and other segments become dotted members.
  // The empty pointer is the root "$".
  EXPECT_EQ(quorvane::pointer_to_dollar_path("/items/0/children/12"), "$.items[0].children[12]");
  EXPECT_EQ(quorvane::pointer_to_dollar_path(""), "$");
}

}  // namespace
