// Item walks and target resolution on inputs the Python suite cannot reach: item trees deeper
// than the interpreter's recursion limit, indexes whose duplicate keys would stop the lint run
// before pass 3, and the collecting walks.
#include "quorvane/lint/references.h"
#include "quorvane/lint/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

namespace quorvane::lint {
namespace {

// Wraps the text of an items array in a minimal definition object, so each test needs to state
// only its items.
boost::json::value definition(const char* items) {
  return boost::json::parse(std::string(R"({"$quorvane": "1.0", "items": )") + items + "}");
}

TEST(WalkItems, NestingIsFollowedDownToTheBoundOnly) {
  // Each item carries its whole key path, so an unbounded walk over a deep tree of long keys
  // would build texts quadratic in the document's size.
  const std::string long_key(10'000, 'k');
  // The innermost item. The loop wraps it in 2,000 parents, making a chain 2,001 items deep, far
  // past the bound the walk enforces.
  boost::json::value item = boost::json::object{{"key", "leaf"}};
  for (int i = 0; i < 2'000; ++i) {
    item = boost::json::object{{"key", long_key}, {"children", boost::json::array{std::move(item)}}};
  }
  const boost::json::value items = boost::json::array{std::move(item)};
  std::size_t visits = 0;
  std::size_t longest = 0;
  // Each visit is counted and its key path measured, so the test can see where the walk stops and
  // how much text it built.
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    ++visits;
    longest = std::max(longest, visit.key_path.size());
  });
  // The walk visits the first kMaxItemDepth levels and nothing below them.
  EXPECT_EQ(visits, kMaxItemDepth);
  // At most kMaxItemDepth+1 keys, each adding at most 10,000 characters and one separator, fit
  // under this limit, so a longer path would mean keys from past the bound had been joined in.
  EXPECT_LT(longest, (kMaxItemDepth + 1) * (long_key.size() + 1));
  // The first item past the bound sits at depth kMaxItemDepth+1. With a bound of 3, its path would
  // be $.items[0] followed by three .children[0] steps.
  std::string expected = "$.items[0]";
  for (std::size_t i = 1; i <= kMaxItemDepth; ++i) expected += ".children[0]";
  EXPECT_EQ(find_item_beyond_depth(items, "$.items"), expected);
  // The item index's walk finds the same item.
  const boost::json::value def = boost::json::object{{"$quorvane", "1.0"}, {"items", items}};
  const ItemIndex index = build_item_index(def);
  // The index holds exactly the items that the walk visited.
  EXPECT_EQ(index.entries().size(), kMaxItemDepth);
  EXPECT_EQ(index.beyond_depth(), expected);
}

TEST(WalkItems, TreeAtTheBoundIsNotReported) {
  boost::json::value item = boost::json::object{{"key", "leaf"}};
  // Wrapping the leaf kMaxItemDepth-1 times builds a chain exactly kMaxItemDepth deep. The 5
  // placed beside each child is not an item object.
  for (std::size_t i = 1; i < kMaxItemDepth; ++i) {
    item = boost::json::object{{"key", "g"}, {"children", boost::json::array{std::move(item), 5}}};
  }
  const boost::json::value items = boost::json::array{std::move(item)};
  // Nothing lies past the bound, so neither the finder nor the index reports a path.
  EXPECT_EQ(find_item_beyond_depth(items, "$.items"), std::nullopt);
  const boost::json::value def = boost::json::object{{"$quorvane", "1.0"}, {"items", items}};
  EXPECT_EQ(build_item_index(def).beyond_depth(), std::nullopt);
  std::size_t visits = 0;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit&) { ++visits; });
  // The integers in the children arrays are not visited, so the count equals the depth.
  EXPECT_EQ(visits, kMaxItemDepth);
}

TEST(ItemIndex, EveryItemStaysFindableThroughGrowthAndMoves) {
  // 600 groups of five fields grow the lookup tables many times over and fill many text blocks;
  // one key is longer than a block. Moving the index must leave every view valid.
  const std::string long_key(40'000, 'k');
  boost::json::array items;
  for (int g = 0; g < 600; ++g) {
    boost::json::array children;
    for (int f = 0; f < 5; ++f) children.push_back(boost::json::object{{"key", fmt::format("f{}", f)}});
    boost::json::object group{{"key", fmt::format("g{}", g)}, {"children", std::move(children)}};
    // Only g7 is marked repeatable, which checks that the flag is kept for each entry on its own.
    if (g == 7) group["repeatable"] = true;
    items.push_back(std::move(group));
  }
  // The last top-level item, at index 600, has a key longer than a block. Its bare string child is
  // skipped, which leaves z at children[1].
  items.push_back(boost::json::object{{"key", long_key}, {"children", boost::json::array{"skip", boost::json::object{{"key", "z"}}}}});
  boost::json::value def = boost::json::object{{"$quorvane", "1.0"}, {"items", std::move(items)}};

  // The index is built in an inner scope and then moved twice, so any view tied to the first
  // object's own storage would dangle by the time of the lookups below.
  std::optional<ItemIndex> holder;
  {
    ItemIndex built = build_item_index(def);
    holder.emplace(std::move(built));
  }
  const ItemIndex index = std::move(*holder);
  // 600 groups of one group entry and five fields make 3,600 entries; the long-key item and z make
  // two more.
  ASSERT_EQ(index.entries().size(), 600u * 6 + 2);
  for (const std::string_view g : {"g0", "g7", "g599"}) {
    const ItemIndexEntry* group = index.find_path(g);
    ASSERT_NE(group, nullptr) << g;
    EXPECT_EQ(group->key, g);
    const ItemIndexEntry* field = index.find_path(fmt::format("{}.f4", g));
    ASSERT_NE(field, nullptr) << g;
    EXPECT_EQ(field->key, "f4");
    EXPECT_EQ(field->key_path, fmt::format("{}.f4", g));
  }
  EXPECT_TRUE(index.find_path("g7")->repeatable);
  EXPECT_FALSE(index.find_path("g8")->repeatable);
  // There is no g600, because the long-key item takes index 600.
  EXPECT_EQ(index.find_path("g600"), nullptr);
  // find_path takes full key paths, and no top-level item has the key f4.
  EXPECT_EQ(index.find_path("f4"), nullptr);
  // Every group has an f4: the bare key names the first and is shared.
  EXPECT_EQ(index.find_key("f4")->key_path, "g0.f4");
  EXPECT_TRUE(index.duplicate_key("f4"));
  EXPECT_FALSE(index.duplicate_key("g5"));
  // json_path rebuilds the array indexes from the document: group 599, field at position 3.
  EXPECT_EQ(index.json_path(*index.find_path("g599.f3")), "$.items[599].children[3]");
  const ItemIndexEntry* z = index.find_path(fmt::format("{}.z", long_key));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(index.json_path(*z), "$.items[600].children[1]");
  EXPECT_EQ(index.find_key(long_key)->key_path, long_key);
  // One E200 per later holder of f0..f4 (599 each), no E201.
  EXPECT_EQ(index.diagnostics.size(), 5u * 599);
  // Diagnostics come in walk order, so the first duplicate met is f0 in g1, pointing back to the
  // one in g0.
  EXPECT_EQ(index.diagnostics.front().message, "Duplicate item key 'f0' (first seen at $.items[0].children[0])");
  EXPECT_EQ(index.diagnostics.front().path, "$.items[1].children[0]");
}

TEST(TargetRefs, BareKeyResolvesOnlyWhileNoOtherItemSharesIt) {
  const ItemIndex unique = build_item_index(definition(
      R"([{"key": "a", "children": [{"key": "email"}]}, {"key": "b", "children": [{"key": "phone"}]}])"));
  // Only a.email holds the key email, so the bare key resolves to it.
  EXPECT_FALSE(check_target_refs("email", "$.binds[0].path", "Bind", LintCode::E300, unique));
  const ItemIndex shared = build_item_index(definition(
      R"([{"key": "a", "children": [{"key": "email"}]}, {"key": "b", "children": [{"key": "email"}]}])"));
  // Two items keyed email make the bare key ambiguous, and the finding reports it as an unknown
  // item.
  const auto finding = check_target_refs("email", "$.binds[0].path", "Bind", LintCode::E300, shared);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->message, "Bind references unknown item: email");
  EXPECT_EQ(finding->pass, 3);
  EXPECT_EQ(finding->severity, LintSeverity::Error);
  // A top-level item wins even when the key is also used deeper down.
  const ItemIndex top = build_item_index(definition(
      R"([{"key": "email"}, {"key": "b", "children": [{"key": "email"}]}])"));
  // The top-level email matches first, so the deeper item sharing the key does not matter.
  EXPECT_FALSE(check_target_refs("email", "$.p", "Bind", LintCode::E300, top));
}

TEST(TargetRefs, LegacyRepeatMemberMakesAGroupRepeatable) {
  // rows has a repeat member, even though its value is null, while g declares repeatable false.
  const ItemIndex index = build_item_index(definition(
      R"([{"key": "rows", "repeat": null, "children": [{"key": "x"}]}, {"key": "g", "repeatable": false, "children": [{"key": "y"}]}])"));
  // An indexed step through the repeatable rows group passes.
  EXPECT_FALSE(check_target_refs("rows[3].x", "$.p", "Bind", LintCode::E300, index));
  // The wildcard on g is refused. The code passed in comes back on the finding, and the given
  // label starts the message.
  const auto finding = check_target_refs("g[*].y", "$.p", "Shape target", LintCode::E301, index);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->message, "Shape target uses wildcard on non-repeatable group: g");
  EXPECT_EQ(finding->code, LintCode::E301);
}

TEST(Collectors, ZeroMinimumGroupsAndWildcardPaths) {
  const boost::json::value def = definition(R"([
    {"key": "household", "type": "group", "children": [
      {"key": "members", "type": "group", "repeatable": true, "minRepeat": 1, "children": [
        {"key": "name", "type": "field"}]}]},
    {"key": "z0", "repeatable": true},
    {"key": "z1", "repeatable": true, "minRepeat": 1.0},
    {"key": "z2", "repeatable": true, "minRepeat": -1},
    {"key": "z3", "repeatable": true, "minRepeat": "2"},
    {"key": "z4", "repeatable": true, "minRepeat": 0},
    {"key": "one", "repeatable": true, "minRepeat": 2}])");
  const boost::json::value& items = definition_items(def);
  // Only members (minRepeat 1) and one (minRepeat 2) are left out. A missing, floating-point,
  // negative, text or zero minimum all count as zero here.
  const auto zero = collect_zero_min_repeat_groups(items);
  EXPECT_EQ(zero, (std::unordered_set<std::string>{"z0", "z1", "z2", "z3", "z4"}));
  const auto repeatable = collect_repeatable_paths(items);
  // The facts combine both sets: a path segment gets [*] when its group path is repeatable.
  const auto facts = collect_item_path_facts(items, zero, repeatable);
  EXPECT_EQ(facts.at("household.members.name").wildcard_path, "household.members[*].name");
  EXPECT_EQ(facts.at("household.members").wildcard_path, "household.members[*]");
  EXPECT_TRUE(facts.at("household.members.name").is_field);
  // members requires at least one row, so name is not inside an optional repeat.
  EXPECT_FALSE(facts.at("household.members.name").in_optional_repeat);
  // z1 is itself in the zero-minimum set, so its own entry counts as inside an optional repeat.
  EXPECT_TRUE(facts.at("z1").in_optional_repeat);
}

TEST(Collectors, OptionValuesUseTheTextFormAndSkipBareTexts) {
  // Values are turned into text, so 1 gives "1"; bare strings and entries with no value are
  // skipped.
  EXPECT_EQ(option_values_of(boost::json::parse(R"([{"value": 1}, {"value": "a"}, "b", {"label": "x"}])")),
            (std::unordered_set<std::string>{"1", "a"}));
  // An object is read through its options member, and true becomes "true".
  EXPECT_EQ(option_values_of(boost::json::parse(R"({"options": [{"value": true}]})")),
            (std::unordered_set<std::string>{"true"}));
  const boost::json::value def = definition(
      R"([{"key": "c", "options": [{"value": "x"}], "optionSet": "s"}, {"key": "d", "optionSet": "missing"}])");
  // c merges its inline x with set s. d names a set that is not in the map, and it gets no entry
  // at all.
  const auto values = collect_item_option_values(definition_items(def), {{"s", {"y"}}});
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("c"), (std::unordered_set<std::string>{"x", "y"}));
}

TEST(Collectors, FieldFactsKindsAndDataTypes) {
  const boost::json::value def = definition(R"([
    {"key": "g", "type": "group", "repeatable": true, "children": [
      {"key": "a", "dataType": "string", "optionSet": 5},
      {"key": "b", "options": []}]}])");
  const boost::json::value& items = definition_items(def);
  // Field facts are keyed both by full path and by bare key, so both g.a and a are found.
  const auto facts = collect_field_facts(items);
  // Any optionSet member counts, even a number, while an empty options array does not.
  EXPECT_TRUE(facts.at("g.a").has_options);
  EXPECT_EQ(facts.at("a").data_type, "string");
  EXPECT_FALSE(facts.at("g.b").has_options);
  const auto kinds = collect_item_kinds(items);
  // Kinds come in walk order: g, then a, then b.
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_TRUE(kinds[0].is_group && kinds[0].repeatable);
  EXPECT_EQ(group_key_path(kinds[0]), "g");
  // kinds[1] is the field a, which has no group key path.
  EXPECT_EQ(group_key_path(kinds[1]), std::nullopt);
  const auto types = collect_item_data_types(items);
  EXPECT_EQ(types.at("g.a"), "string");
  EXPECT_EQ(collect_item_keys(items).size(), 5u);  // g, g.a, a, g.b, b
}

}  // namespace
}  // namespace quorvane::lint
