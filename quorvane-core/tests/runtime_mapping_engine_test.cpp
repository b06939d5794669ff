#include "quorvane/runtime_mapping/engine_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "quorvane/runtime_mapping/wire_json.h"

namespace quorvane {
namespace {

// A one-way document run the other way: the engine's result holds an empty output and the one
// refusal diagnostic (the Python function raises the same text instead of returning it); nothing
// else runs, not even the automatic rules or the defaults.
struct RefusalCase {
  std::string direction_word;
  MappingDirection call;
  std::string message;
};

class MappingDirectionRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MappingDirectionRefusalTest, ResultHoldsTheRefusal) {
  const RefusalCase& c = GetParam();
  const auto document = read_mapping_document(boost::json::parse(
      R"({"rules": [{"sourcePath": "a", "targetPath": "a", "transform": "preserve"}],
          "autoMap": true, "defaults": {"z": 1}, "direction": ")" +
      c.direction_word + R"("})"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(mapping_direction_refusal(document->direction, c.call), c.message);

  const MappingResult result = execute_mapping(*document, boost::json::parse(R"({"a": 1, "b": 2})"), c.call);
  EXPECT_EQ(result.direction, c.call);
  EXPECT_EQ(result.output, boost::json::value(boost::json::object()));
  EXPECT_EQ(result.rules_applied, 0u);
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0].rule_index, 0u);
  EXPECT_FALSE(result.diagnostics[0].source_path.has_value());
  EXPECT_EQ(result.diagnostics[0].target_path, "");
  EXPECT_EQ(result.diagnostics[0].error_code, MappingErrorCode::InvalidDocument);
  EXPECT_EQ(result.diagnostics[0].message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MappingDirectionRefusalTest,
    ::testing::Values(
        RefusalCase{"forward", MappingDirection::Reverse,
                    "This mapping document is forward-only; reverse execution is not permitted"},
        RefusalCase{"reverse", MappingDirection::Forward,
                    "This mapping document is reverse-only; forward execution is not permitted"}));

TEST(MappingDirectionRefusal, DocumentsThatRunThatWay) {
  for (const MappingDirection call : {MappingDirection::Forward, MappingDirection::Reverse}) {
    EXPECT_FALSE(mapping_direction_refusal(MappingDirection::Both, call).has_value());
    EXPECT_FALSE(mapping_direction_refusal(call, call).has_value());
  }
}

}  // namespace
}  // namespace quorvane
