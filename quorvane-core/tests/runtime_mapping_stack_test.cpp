// The mapping engine on a thread whose stack is far smaller than the main thread's: reading
// deeply nested "innerRules", running the "each" runs that follow them, and writing at the
// longest paths end in their documented outcomes instead of overflowing the stack. The
// documents are built here, beyond what the Python conversion would let through in such a
// thread, so that the engine's own checks are what is tested.

#include <cstddef>
#include <functional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "qv_test/run_with_stack.h"

#include "quorvane/runtime_mapping/engine_helpers.h"
#include "quorvane/runtime_mapping/path.h"
#include "quorvane/runtime_mapping/wire_json.h"

namespace quorvane {
namespace {

namespace json = boost::json;

constexpr std::size_t kSmallStack = 64 * 1024;

// A rule mapping the member a of each element to b, nested `levels` deep in "each" runs, and a
// source nested to match ({"a": [{"a": [... "v" ...]}]}).
json::value each_rules(std::size_t levels) {
  json::object rule{{"sourcePath", "a"}, {"targetPath", "b"}, {"transform", "preserve"}};
  for (std::size_t i = 0; i < levels; ++i) {
    json::object array{{"mode", "each"}, {"innerRules", json::array{rule}}};
    rule = json::object{{"sourcePath", "a"}, {"targetPath", "b"}, {"array", std::move(array)}};
  }
  return json::array{rule};
}

json::value each_source(std::size_t levels) {
  json::value source = "v";
  for (std::size_t i = 0; i < levels; ++i) {
    source = json::array{json::object{{"a", std::move(source)}}};
  }
  return json::object{{"a", std::move(source)}};
}

// How many "each" levels the output holds ({"b": [{"b": [...]}]}), and whether the leaf arrived.
std::size_t mapped_levels(const json::value& output, bool& leaf) {
  const json::value* value = output.as_object().if_contains("b");
  std::size_t levels = 0;
  while (value && value->is_array() && !value->get_array().empty() &&
         value->get_array()[0].is_object()) {
    value = value->get_array()[0].get_object().if_contains("b");
    ++levels;
  }
  leaf = value && value->is_string() && value->get_string() == "v";
  return levels;
}

TEST(MappingStack, InnerRulesDeeperThanTheStackAllowsAreRefusedWhenRead) {
  const json::value rules = each_rules(kMaxInnerRuleDepth);
  ASSERT_TRUE(parse_mapping_rules(rules).has_value());  // the main thread has room enough
  std::string error;
  qv_test::run_with_stack(kSmallStack, [&] {
    const auto parsed = parse_mapping_rules(rules);
    if (!parsed) error = parsed.error();
  });
  EXPECT_EQ(error, "rule[0]: 'innerRules' nested deeper than the thread's stack allows");
}

TEST(MappingStack, EachRunsGoNoDeeperThanTheStackAllows) {
  const auto rules = parse_mapping_rules(each_rules(kMaxInnerRuleDepth));
  ASSERT_TRUE(rules.has_value());
  const MappingDocument document{*rules, std::nullopt, false, MappingDirection::Both};
  const json::value source = each_source(kMaxInnerRuleDepth);

  bool leaf = false;
  const MappingResult full = execute_mapping(document, source, MappingDirection::Forward);
  EXPECT_EQ(mapped_levels(full.output, leaf), kMaxInnerRuleDepth);
  EXPECT_TRUE(leaf);
  EXPECT_EQ(full.rules_applied, 1u);

  std::size_t levels = 0;
  qv_test::run_with_stack(kSmallStack, [&] {
    const MappingResult small = execute_mapping(document, source, MappingDirection::Forward);
    levels = mapped_levels(small.output, leaf);
  });
  // The runs that had room mapped their elements; the first without room wrote nothing.
  EXPECT_GT(levels, 0u);
  EXPECT_LT(levels, kMaxInnerRuleDepth);
  EXPECT_FALSE(leaf);
}

TEST(MappingStack, WritesBuildNoMoreLevelsThanTheStackHolds) {
  std::string keys = "k";
  for (std::size_t i = 1; i < kMaxPathWriteDepth; ++i) keys += ".k";
  MappingDocument document;
  document.defaults = json::object{{keys, "d"}};
  MappingRule rule;
  rule.source_path = "a";
  rule.target_path = keys;
  document.rules.push_back(rule);
  const json::value source = json::object{{"a", "v"}};

  const MappingResult full = execute_mapping(document, source, MappingDirection::Forward);
  EXPECT_EQ(get_at_path(full.output, keys), json::value("v"));
  EXPECT_EQ(full.rules_applied, 1u);

  std::uint64_t applied = 1;
  bool written = true;
  qv_test::run_with_stack(kSmallStack, [&] {
    const MappingResult small = execute_mapping(document, source, MappingDirection::Forward);
    applied = small.rules_applied;
    written = !get_at_path(small.output, keys).is_null();
  });
  EXPECT_EQ(applied, 0u);  // the rule's only write was refused
  EXPECT_FALSE(written);   // and the default's too
}

}  // namespace
}  // namespace quorvane
