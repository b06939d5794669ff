// The registration table against the embedded schema files: identifiers, marker requirements,
// compilation, and the shapes of E101 findings.
#include "quorvane/lint/schema_validation.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

namespace quorvane::lint {
namespace {

TEST(EmbeddedSchemas, EveryCarriedFileHasItsIdAndItsMarkerFirst) {
  std::size_t carried = 0;
  for (const EmbeddedSchema& row : kEmbeddedSchemas) {
    const auto text = embedded_schema_text(row);
    if (!text) continue;
    ++carried;
    SCOPED_TRACE(std::string(row.file));
    const boost::json::value schema = boost::json::parse(*text);
    EXPECT_EQ(schema.at("$id").as_string(), schema_id(row.id_path));
    EXPECT_EQ(schema.at("$schema").as_string(), "https://json-schema.org/draft/2020-12/schema");
    if (!row.type) continue;
    // The first required key is the kind's marker: a document holding only it is of this kind.
    const boost::json::string& marker = schema.at("required").as_array().at(0).as_string();
    // The probe holds nothing but the marker, so detect_document_type must decide from that key
    // alone.
    const boost::json::value probe = boost::json::object{{marker, "1.0"}};
    EXPECT_EQ(detect_document_type(probe), row.type);
    EXPECT_NE(document_schema_validator(*row.type), nullptr);
  }
  EXPECT_GE(carried, 2u);  // at least the Definition and the shared schema
  EXPECT_EQ(document_schema_validator(DocumentType::ZuxFunctions), nullptr);
}

TEST(EmbeddedSchemas, CrossReferenceOrderNamesRowsMarkedAsResources) {
  std::size_t marked = 0;
  // Counting the marked rows and then finding each listed path among them shows that the order
  // names exactly the marked rows, as long as no path is listed twice.
  for (const EmbeddedSchema& row : kEmbeddedSchemas) marked += row.cross_reference ? 1 : 0;
  EXPECT_EQ(marked, kCrossReferenceOrder.size());
  for (const std::string_view path : kCrossReferenceOrder) {
    const EmbeddedSchema* row = find_embedded_schema(path);
    ASSERT_NE(row, nullptr) << path;
    EXPECT_TRUE(row->cross_reference) << path;
  }
}

// With only the marker present, the missing 'items' must give one E101 finding of pass 1, placed
// at the root '$'.
TEST(DefinitionSchema, MissingItemsIsOneFindingAtTheRoot) {
  const qv::platform::SchemaValidator* validator = document_schema_validator(DocumentType::Definition);
  ASSERT_NE(validator, nullptr);
  std::vector<LintDiagnostic> out;
  append_schema_diagnostics(*validator, boost::json::parse(R"({"$quorvane": "1.0"})"), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, LintCode::E101);
  EXPECT_EQ(out[0].path, "$");
  EXPECT_EQ(out[0].pass, 1);
  EXPECT_NE(out[0].message.find("items"), std::string::npos);
  EXPECT_TRUE(out[0].spec_ref && out[0].suggested_fix);
}

TEST(DefinitionSchema, FindingsArePlacedByPointerToDollarPath) {
  // The pointer's numeric segments become brackets and its name segments become dotted members,
  // and the message is copied unchanged.
  const qv::platform::SchemaFailure failure{"/items/0/children/12/key", "", "type: bad"};
  const LintDiagnostic d = schema_error_to_diagnostic(failure);
  EXPECT_EQ(d.path, "$.items[0].children[12].key");
  EXPECT_EQ(d.message, "type: bad");
}

TEST(DefinitionSchema, TheToleratedFormsOfTheDocumentsAreAccepted) {
  // Inputs the passes document as tolerated must not draw schema findings of their own.
  const char* documents[] = {
      R"({"$quorvane": "1.0", "items": []})",
      R"({"$quorvane": "1.0", "items": [{"key": "a.b"}, {"key": "g", "type": "group", "repeatable": true,
          "minRepeat": 1.0, "children": [{"key": "x", "dataType": "integer", "options": [{"value": 1}, "bare"],
          "extensions": {"x-a": true, "x-b": false, "x-c": null, "x-d": {}}, "x-note": [1]}]}]})",
      R"({"$quorvane": "1.0", "items": [{"key": "c", "optionSet": "colors"}],
          "optionSets": {"colors": {"x-label": "x"}, "sizes": [{"value": "s"}], "more": {"options": []},
          "named": {"label": "Named", "options": []}, "bare": {"label": "x"}}})",
      R"({"$quorvane": "1.0", "items": [], "binds": {"a": {"required": true, "default": 5, "precision": 2.0,
          "whitespace": "preserve"}}, "shapes": [{"id": "s", "target": "#", "message": "m", "and": ["s2"]}],
          "variables": [{"name": "total2", "expression": "1"}], "screener": {"routes": [], "binds": []},
          "migrations": {"from": {"1.0": {"fieldMap": []}}}})",
  };
  const qv::platform::SchemaValidator* validator = document_schema_validator(DocumentType::Definition);
  ASSERT_NE(validator, nullptr);
  // Any finding fails the test, and the failure prints its path and the whole document so the
  // offending construct can be found.
  for (const char* text : documents) {
    std::vector<LintDiagnostic> out;
    append_schema_diagnostics(*validator, boost::json::parse(text), out);
    for (const LintDiagnostic& d : out) ADD_FAILURE() << d.path << ": " << d.message << "\n in " << text;
  }
}

TEST(DefinitionSchema, ShapeProblemsAreFound) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"$quorvane": "1.0", "items": [{"type": "field"}]})", "$.items[0]"},
      {R"({"$quorvane": "1.0", "items": [], "shapes": [{"id": "s", "target": "a", "message": "m"}]})", "$.shapes[0]"},
      {R"({"$quorvane": "1.0", "items": [], "variables": [{"name": "1x", "expression": "1"}]})", "$.variables[0].name"},
      {R"({"$quorvane": "1.0", "items": {}})", "$.items"},
      // An unknown data type word and a member the format does not define are found at the
      // member itself.
      {R"({"$quorvane": "1.0", "items": [{"key": "x", "dataType": "Integer"}]})", "$.items[0].dataType"},
      {R"({"$quorvane": "1.0", "items": [], "optionSets": {"colors": {"labels": "x"}}})", "$.optionSets.colors.labels"},
  };
  const qv::platform::SchemaValidator* validator = document_schema_validator(DocumentType::Definition);
  // Only the first finding's path is compared, so further findings the validator adds for the same
  // input do not affect the result.
  for (const auto& [text, path] : cases) {
    std::vector<LintDiagnostic> out;
    append_schema_diagnostics(*validator, boost::json::parse(text), out);
    ASSERT_FALSE(out.empty()) << text;
    EXPECT_EQ(out[0].path, path) << text;
  }
}

}  // namespace
}  // namespace quorvane::lint
