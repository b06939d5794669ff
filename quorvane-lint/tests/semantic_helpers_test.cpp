// The shared helpers: quoted form, path joining, value texts and the small predicates.
#include "quorvane/lint/semantic_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

namespace quorvane::lint {
namespace {

TEST(QuotedForm, EscapesExactlyTheListedCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"submit", "\"submit\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"it's", "\"it's\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01", "\"\\u{1}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"e\xcc\x81", "\"e\\u{301}\""},          // combining acute accent (grapheme extend)
      {"\xe2\x80\x8b", "\"\\u{200b}\""},       // zero width space (format)
      {"\xc2\xa0", "\"\\u{a0}\""},             // no-break space (space separator)
      {"a b", "\"a b\""},
      {"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_text(text), expected) << expected;
  EXPECT_EQ(quoted_optional(std::nullopt), "None");
  EXPECT_EQ(quoted_optional(std::string("x")), "Some(\"x\")");
}

// Names made only of characters like those in 'Card_1$', including the empty name, follow a dot.
// Any other name is bracketed as a JSON string with its quotes escaped.
TEST(JoinPathKey, PlainKeysDotOthersBracketAsJsonString) {
  EXPECT_EQ(join_path_key("$.components", "Card_1$"), "$.components.Card_1$");
  EXPECT_EQ(join_path_key("$.components", "my card"), "$.components[\"my card\"]");
  EXPECT_EQ(join_path_key("$", "a.b"), "$[\"a.b\"]");
  EXPECT_EQ(join_path_key("$", "q\"x"), "$[\"q\\\"x\"]");
  EXPECT_EQ(join_path_key("$", ""), "$.");  // an empty name is plain: the base and a lone "."
}

TEST(ValueText, ScalarsBareContainersCompact) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"}, {"true", "true"}, {"12", "12"}, {"1.5", "1.5"},
      {"\"ab\"", "ab"}, {"[1, \"a\"]", "[1,\"a\"]"}, {"{\"a\": [true]}", "{\"a\":[true]}"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(json_value_text(boost::json::parse(json)), text) << json;
}

// join_rule_path puts the base and a dot before the path unless the path starts with '#' or there
// is no base; empty parts are joined literally.
TEST(PathHelpers, IndicesAndRulePaths) {
  EXPECT_EQ(path_without_indices("household[2].member.name"), "household.member.name");
  EXPECT_EQ(path_without_indices("items[*].price"), "items.price");
  EXPECT_EQ(path_without_indices("[0]"), "");
  EXPECT_EQ(join_rule_path(std::string("order"), "total"), "order.total");
  EXPECT_EQ(join_rule_path(std::string("order"), "#total"), "#total");
  EXPECT_EQ(join_rule_path(std::string("order"), ""), "order.");
  EXPECT_EQ(join_rule_path(std::string(""), "x"), ".x");
  EXPECT_EQ(join_rule_path(std::nullopt, "total"), "total");
}

TEST(ModuleLockRef, TextsOnly) {
  // The id and version must both be strings. A lockHash that is not a string is left unset and
  // does not reject the reference.
  EXPECT_FALSE(read_module_lock_ref(boost::json::parse(R"({"id": "m", "version": 1})")));
  EXPECT_FALSE(read_module_lock_ref(boost::json::parse(R"(["m"])")));
  const auto ref = read_module_lock_ref(boost::json::parse(R"({"id": "m", "version": "1", "lockHash": 3})"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->id, "m");
  EXPECT_FALSE(ref->lock_hash);
  EXPECT_FALSE(ref->publisher);
}

// Documents are told apart by the value pointer, so several paths under &a count as a single
// document and do not collide.
TEST(OccurrencesCollide, OnlyOccurrencesInTwoOrMoreDocumentsCollide) {
  const boost::json::value a, b;
  const IdOccurrence one{"$.tree", &a}, same{"$.tree.children[0]", &a}, other{"$.tree", &b};
  EXPECT_FALSE(occurrences_collide({}));
  EXPECT_FALSE(occurrences_collide(std::vector{one}));
  EXPECT_FALSE(occurrences_collide(std::vector{one, same}));
  EXPECT_TRUE(occurrences_collide(std::vector{one, other}));
  EXPECT_TRUE(occurrences_collide(std::vector{one, same, other}));
}

// The cursor 'at' carries over between calls. After 'b' it has moved past the end, so the second
// call finds nothing. A null object means no name is taken.
TEST(NextNameNotIn, SkipsNamesPresentInTheObject) {
  const std::vector<std::string> names{"a", "b", "c"};
  const boost::json::object params{{"a", 1}, {"c", 2}};
  std::size_t at = 0;
  EXPECT_EQ(next_name_not_in(names, at, &params), "b");
  EXPECT_EQ(next_name_not_in(names, at, &params), std::nullopt);
  at = 0;
  EXPECT_EQ(next_name_not_in(names, at, nullptr), "a");
  EXPECT_EQ(object_name(boost::json::parse(R"({"name": "id"})")), "id");
  EXPECT_EQ(object_name(boost::json::parse(R"({"name": 1})")), std::nullopt);
}

// The item's required text must be exactly 'true' once trimmed, and the item must be known with
// its third fact false. A bind on the ancestor 'g' whose relevant text is a trimmed literal
// 'false' hides the item, but an expression like '$x' does not.
TEST(RequiredVisibleItemText, RequiredTrueAndNoFalseRelevantOnThePath) {
  const std::unordered_map<std::string, ItemCoverageFacts> items{
      {"g.f", {"g.f[*]", true, false}}, {"hidden", {"hidden", true, true}}};
  std::unordered_map<std::string, BindTexts> binds;
  EXPECT_EQ(required_visible_item_text(items, binds, "g.f", std::string(" true\n")), "g.f[*]");
  EXPECT_EQ(required_visible_item_text(items, binds, "g.f", std::string("$a > 1")), std::nullopt);
  EXPECT_EQ(required_visible_item_text(items, binds, "g.f", std::nullopt), std::nullopt);
  EXPECT_EQ(required_visible_item_text(items, binds, "hidden", std::string("true")), std::nullopt);
  EXPECT_EQ(required_visible_item_text(items, binds, "missing", std::string("true")), std::nullopt);
  binds["g"] = {std::nullopt, std::string(" false ")};
  EXPECT_EQ(required_visible_item_text(items, binds, "g.f", std::string("true")), std::nullopt);
  binds["g"] = {std::nullopt, std::string("$x")};
  EXPECT_EQ(required_visible_item_text(items, binds, "g.f", std::string("true")), "g.f[*]");
}

}  // namespace
}  // namespace quorvane::lint
