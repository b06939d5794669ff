/*
 * Tests `diff_definitions` and the changelog JSON writers. A parameterised table feeds pairs of
 * definition texts to `diff_definitions` and checks each change's type, target, path and impact in
 * order, along with the log's overall `semver_impact`. The table's expected lists show the output
 * order: first by target (items, binds, shapes, option sets, data sources, screener, migrations,
 * metadata as seen), then by the path's bytes. The single tests check copied before/after values
 * and version fields, merged binds, the snake and camel wire forms, wire style words, and
 * `json_object_to_hash_map`.
 */
#include "quorvane/changelog.h"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "quorvane/json_artifacts.h"

namespace {
namespace json = boost::json;
using quorvane::ChangeImpact;
using quorvane::ChangeTarget;
using quorvane::ChangeType;

// Parses a case's text with `boost::json::parse`, which throws on malformed JSON, so a broken case
// text fails its test with an exception rather than comparing anything.
json::value J(std::string_view text) { return json::parse(text); }

// One expected change: type, target, path, impact.
struct Expected {
  // Compared with `EXPECT_EQ`; `path` is a C string compared by content against the log's
  // `std::string` path.
  ChangeType type;
  ChangeTarget target;
  const char* path;
  ChangeImpact impact;
};

struct DiffCase {
  const char* name;
  const char* old_def;
  const char* new_def;
  // Listed in the exact order the log must hold them; the loop compares index by index after
  // checking the counts match.
  std::vector<Expected> changes;
};

class DiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffTable, Changes) {
  const DiffCase& c = GetParam();
  // The third argument is the URL recorded in the log; these cases never inspect it.
  const quorvane::Changelog log = quorvane::diff_definitions(J(c.old_def), J(c.new_def), "u");
  ASSERT_EQ(log.changes.size(), c.changes.size());
  // Starting at Cosmetic means a case with no changes, such as "identical" or "non_objects",
  // expects `semver_impact` to be Cosmetic.
  ChangeImpact highest = ChangeImpact::Cosmetic;
  for (std::size_t i = 0; i < c.changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.changes[i].type, c.changes[i].type);
    EXPECT_EQ(log.changes[i].target, c.changes[i].target);
    EXPECT_EQ(log.changes[i].path, c.changes[i].path);
    EXPECT_EQ(log.changes[i].impact, c.changes[i].impact);
    // `std::max` on the enum assumes Cosmetic < Compatible < Breaking, so the log's impact must be
    // the largest of its changes, e.g. Cos, Brk, Com gives Brk.
    highest = std::max(highest, c.changes[i].impact);
  }
  EXPECT_EQ(log.semver_impact, highest);
}

// Short names keep each table row on a line or two; they carry no meaning beyond the enum values.
constexpr auto A = ChangeType::Added;
constexpr auto R = ChangeType::Removed;
constexpr auto M = ChangeType::Modified;
constexpr auto Cos = ChangeImpact::Cosmetic;
constexpr auto Com = ChangeImpact::Compatible;
constexpr auto Brk = ChangeImpact::Breaking;

// Notable expectations: 1 and 1.0 differ, but member order does not. An item with a non-string key
// is ignored, and for duplicate item keys the later one wins. A bind added with `required` true or
// an expression string is breaking, while "false", "", 1 and false are compatible. Bind arrays
// merge entries with one path, later values winning. In "migrations_byte_order", "migrations[10]"
// sorts before "migrations[1]" because '0' (0x30) is below ']' (0x5D). In "bytewise_path_order",
// "Z" (0x5A) precedes "a" (0x61) and "é" comes last.
const DiffCase kDiffCases[] = {
    {"identical", R"({"items": [{"key": "a"}], "version": "1"})",
     R"({"version": "1", "items": [{"key": "a"}]})", {}},
    {"non_objects", "[1, 2]", "\"x\"", {}},
    {"int_and_double_differ", R"({"title": 1})", R"({"title": 1.0})",
     {{M, ChangeTarget::Metadata, "title", Cos}}},
    {"unsigned_and_signed_equal", R"({"title": 5})", R"({"title": 5})", {}},
    {"member_order_ignored", R"({"screener": {"a": 1, "b": [1, {"c": 2, "d": 3}]}})",
     R"({"screener": {"b": [1, {"d": 3, "c": 2}], "a": 1}})", {}},
    {"ignored_items", R"({"items": [1, {"key": 2}, {"label": "x"}]})",
     R"({"items": [{"key": 3}, "y"]})", {}},
    {"item_rules",
     R"({"items": [{"key": "cos", "label": "a", "help": "h"}, {"key": "brk", "dataType": "string", "label": "a"},
                   {"key": "req", "label": "a"}, {"key": "grp", "children": [{"key": "f", "dataType": "string"}]},
                   {"key": "gone"}, {"key": "typ", "type": "field"}]})",
     R"({"items": [{"key": "cos", "label": "b", "help": "i"}, {"key": "brk", "dataType": "number", "label": "b"},
                   {"key": "req", "label": "a", "required": true}, {"key": "grp", "children": [{"key": "f", "dataType": "number"}]},
                   {"key": "new"}, {"key": "typ"}]})",
     {{M, ChangeTarget::Item, "items.brk", Brk},
      {M, ChangeTarget::Item, "items.cos", Cos},
      {R, ChangeTarget::Item, "items.gone", Brk},
      {M, ChangeTarget::Item, "items.grp", Com},
      {A, ChangeTarget::Item, "items.new", Com},
      {M, ChangeTarget::Item, "items.req", Com},
      {M, ChangeTarget::Item, "items.typ", Brk}}},
    {"later_duplicate_item_wins", R"({"items": [{"key": "a", "dataType": "x"}, {"key": "a"}]})",
     R"({"items": [{"key": "a"}]})", {}},
    {"bind_added_required",
     R"({"binds": []})",
     R"({"binds": [{"path": "t", "required": true}, {"path": "e", "required": "$x > 0"},
                   {"path": "f", "required": "false"}, {"path": "g", "required": ""},
                   {"path": "h", "required": 1}, {"path": "i", "required": false}]})",
     {{A, ChangeTarget::Bind, "e", Brk},
      {A, ChangeTarget::Bind, "f", Com},
      {A, ChangeTarget::Bind, "g", Com},
      {A, ChangeTarget::Bind, "h", Com},
      {A, ChangeTarget::Bind, "i", Com},
      {A, ChangeTarget::Bind, "t", Brk}}},
    {"bind_rules",
     R"({"binds": [{"path": "up", "required": false}, {"path": "down", "required": "true"},
                   {"path": "con", "constraint": "$ > 1"}, {"path": "addc"}, {"path": "dropc", "constraint": "x"},
                   {"path": "calc", "calculate": "1", "constraint": "c"}, {"path": "old"}]})",
     R"({"binds": [{"path": "up", "required": true}, {"path": "down"},
                   {"path": "con", "constraint": "$ > 2"}, {"path": "addc", "constraint": "x"}, {"path": "dropc"},
                   {"path": "calc", "calculate": "2", "constraint": "c"}]})",
     {{M, ChangeTarget::Bind, "addc", Com},
      {M, ChangeTarget::Bind, "calc", Cos},
      {M, ChangeTarget::Bind, "con", Com},
      {M, ChangeTarget::Bind, "down", Com},
      {M, ChangeTarget::Bind, "dropc", Com},
      {R, ChangeTarget::Bind, "old", Brk},
      {M, ChangeTarget::Bind, "up", Brk}}},
    {"binds_object_form",
     R"({"binds": {"a": {"required": true}, "b": "x"}})",
     R"({"binds": {"a": {"required": true, "calculate": "1"}, "b": "y", "c": "true"}})",
     {{M, ChangeTarget::Bind, "a", Cos},
      {M, ChangeTarget::Bind, "b", Cos},
      {A, ChangeTarget::Bind, "c", Com}}},
    {"bind_array_merged",
     R"({"binds": [{"path": "a", "required": true}, {"relevant": "x", "path": "a"}]})",
     R"({"binds": {"a": {"path": "a", "required": true, "relevant": "x"}}})", {}},
    {"bind_array_merge_later_value_wins",
     R"({"binds": [{"path": "a", "required": true}, {"path": "a", "required": false}]})",
     R"({"binds": [{"path": "a"}]})", {{M, ChangeTarget::Bind, "a", Cos}}},
    {"shapes", R"({"shapes": [{"id": "s1", "x": 1}, {"id": "gone"}, {"noid": 1}]})",
     R"({"shapes": [{"id": "s1", "x": 2}, {"id": "new"}, {"id": 3}]})",
     {{R, ChangeTarget::Shape, "shapes.gone", Com},
      {A, ChangeTarget::Shape, "shapes.new", Com},
      {M, ChangeTarget::Shape, "shapes.s1", Cos}}},
    {"option_sets_and_data_sources",
     R"({"optionSets": {"a": [1], "b": [2]}, "dataSources": {"d": 1, "e": 1}})",
     R"({"optionSets": {"a": [1, 3], "c": []}, "dataSources": {"d": 2, "f": 1}})",
     {{M, ChangeTarget::OptionSet, "optionSets.a", Com},
      {R, ChangeTarget::OptionSet, "optionSets.b", Brk},
      {A, ChangeTarget::OptionSet, "optionSets.c", Com},
      {M, ChangeTarget::DataSource, "dataSources.d", Com},
      {R, ChangeTarget::DataSource, "dataSources.e", Brk},
      {A, ChangeTarget::DataSource, "dataSources.f", Com}}},
    {"collections_as_arrays", R"({"optionSets": [1], "dataSources": [2]})",
     R"({"optionSets": [3], "dataSources": [4]})", {}},
    {"screener_to_null", "{}", R"({"screener": null})",
     {{A, ChangeTarget::Screener, "screener", Com}}},
    {"screener_removed", R"({"screener": {}})", "{}",
     {{R, ChangeTarget::Screener, "screener", Brk}}},
    {"screener_changed", R"({"screener": {"a": 1}})", R"({"screener": {"a": 2}})",
     {{M, ChangeTarget::Screener, "screener", Com}}},
    {"migrations_object", R"({"migrations": {"a": 1}})", R"({"migrations": {"a": 2}})", {}},
    {"migrations_shrink", R"({"migrations": [1, 2, 3]})", R"({"migrations": [0]})",
     {{M, ChangeTarget::Migration, "migrations[0]", Cos},
      {R, ChangeTarget::Migration, "migrations[1]", Com},
      {R, ChangeTarget::Migration, "migrations[2]", Com}}},
    {"migrations_byte_order", R"({"migrations": []})",
     R"({"migrations": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})",
     {{A, ChangeTarget::Migration, "migrations[0]", Com},
      {A, ChangeTarget::Migration, "migrations[10]", Com},
      {A, ChangeTarget::Migration, "migrations[1]", Com},
      {A, ChangeTarget::Migration, "migrations[2]", Com},
      {A, ChangeTarget::Migration, "migrations[3]", Com},
      {A, ChangeTarget::Migration, "migrations[4]", Com},
      {A, ChangeTarget::Migration, "migrations[5]", Com},
      {A, ChangeTarget::Migration, "migrations[6]", Com},
      {A, ChangeTarget::Migration, "migrations[7]", Com},
      {A, ChangeTarget::Migration, "migrations[8]", Com},
      {A, ChangeTarget::Migration, "migrations[9]", Com}}},
    {"metadata_order",
     R"({"title": "a", "url": "a", "version": "1", "$quorvane": "1.0", "description": "a", "formPresentation": {}})",
     R"({"title": "b", "url": "b", "version": "2", "$quorvane": "1.1", "description": "b", "formPresentation": []})",
     {{M, ChangeTarget::Metadata, "$quorvane", Cos},
      {M, ChangeTarget::Metadata, "description", Cos},
      {M, ChangeTarget::Metadata, "formPresentation", Cos},
      {M, ChangeTarget::Metadata, "title", Cos},
      {M, ChangeTarget::Metadata, "url", Cos},
      {M, ChangeTarget::Metadata, "version", Cos}}},
    {"target_order_beats_path",
     R"({"title": "a", "items": [{"key": "z"}], "binds": [{"path": "a"}]})",
     R"({"binds": [{"path": "a", "x": 1}], "items": [{"key": "Z"}]})",
     {{A, ChangeTarget::Item, "items.Z", Com},
      {R, ChangeTarget::Item, "items.z", Brk},
      {M, ChangeTarget::Bind, "a", Cos},
      {R, ChangeTarget::Metadata, "title", Cos}}},
    {"bytewise_path_order", R"({"items": []})",
     R"({"items": [{"key": "é"}, {"key": "a"}, {"key": "Z"}, {"key": "ab"}]})",
     {{A, ChangeTarget::Item, "items.Z", Com},
      {A, ChangeTarget::Item, "items.a", Com},
      {A, ChangeTarget::Item, "items.ab", Com},
      {A, ChangeTarget::Item, "items.é", Com}}},
};

// Each case's `name` becomes its test name suffix, so names must be unique and use only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Diff, DiffTable, ::testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The log's URL comes from the argument, not the new definition's "url". The non-string old
// version 3 gives an empty `from_version`. The three changes are the removed item, the added "url"
// and the modified "version", in that order.
TEST(Diff, VersionsAndCopies) {
  const json::value old_def = J(R"({"version": 3, "items": [{"key": "a", "label": "A"}]})");
  const json::value new_def = J(R"({"version": "2.0", "url": "https://x", "items": []})");
  const quorvane::Changelog log = quorvane::diff_definitions(old_def, new_def, "https://given");
  EXPECT_EQ(log.definition_url, "https://given");
  EXPECT_EQ(log.from_version, "");
  EXPECT_EQ(log.to_version, "2.0");
  ASSERT_EQ(log.changes.size(), 3u);
  // Only the item change carries `key` and a `migration_hint`; a removed item gets "drop", its
  // whole old object as `before` and no `after`.
  const quorvane::ChangelogChange& item = log.changes[0];
  EXPECT_EQ(item.key, "a");
  EXPECT_EQ(item.migration_hint, "drop");
  EXPECT_EQ(item.before, J(R"({"key": "a", "label": "A"})"));
  EXPECT_FALSE(item.after.has_value());
  EXPECT_FALSE(item.description.has_value());
  for (std::size_t i = 1; i < log.changes.size(); ++i) {
    EXPECT_FALSE(log.changes[i].key.has_value());
    EXPECT_FALSE(log.changes[i].migration_hint.has_value());
  }
  EXPECT_EQ(log.changes[1].path, "url");
  EXPECT_FALSE(log.changes[1].before.has_value());
  EXPECT_EQ(log.changes[1].after, J("\"https://x\""));
  // Breaking, raised by the removed item alone, since the other two changes are metadata.
  EXPECT_EQ(log.semver_impact, ChangeImpact::Breaking);
}

// Both entries for "p" merge into one bind. In the written object, "path" comes first even though
// it was second in the first entry. The later `required: false` replaces true, which makes the
// added bind Compatible rather than Breaking.
TEST(Diff, MergedBindKeepsPathFirst) {
  const quorvane::Changelog log = quorvane::diff_definitions(
      J("{}"), J(R"({"binds": [{"required": true, "path": "p"}, {"path": "p", "x": 1, "required": false}]})"),
      "");
  ASSERT_EQ(log.changes.size(), 1u);
  EXPECT_EQ(log.changes[0].impact, ChangeImpact::Compatible);
  // The serialized text pins member order as well as values: path, then required, then x.
  EXPECT_EQ(json::serialize(*log.changes[0].after), R"({"path":"p","required":false,"x":1})");
}

// The same log written both ways. Snake uses "change_type" and underscored names, Camel uses
// "type" and camelCase names, and all other members and their order are identical. Breaking maps
// to "major", and a missing `after` is written as null. "key" and "migrationHint" appear only on
// the item change, and "description" is left out when unset.
TEST(ChangelogJson, KeyStyles) {
  const quorvane::Changelog log = quorvane::diff_definitions(
      J(R"({"version": "1", "items": [{"key": "a"}]})"), J(R"({"version": "2"})"), "urn:x");
  const json::object snake = quorvane::changelog_to_json(log, quorvane::WireStyle::Snake);
  EXPECT_EQ(json::serialize(snake),
            R"({"$quorvaneChangelog":"1.0","definition_url":"urn:x","from_version":"1","to_version":"2",)"
            R"("semver_impact":"major","changes":[)"
            R"({"change_type":"removed","target":"item","path":"items.a","impact":"breaking","key":"a",)"
            R"("before":{"key":"a"},"after":null,"migration_hint":"drop"},)"
            R"({"change_type":"modified","target":"metadata","path":"version","impact":"cosmetic",)"
            R"("before":"1","after":"2"}]})");
  const json::object camel = quorvane::changelog_to_json(log, quorvane::WireStyle::Camel);
  EXPECT_EQ(json::serialize(camel),
            R"({"$quorvaneChangelog":"1.0","definitionUrl":"urn:x","fromVersion":"1","toVersion":"2",)"
            R"("semverImpact":"major","changes":[)"
            R"({"type":"removed","target":"item","path":"items.a","impact":"breaking","key":"a",)"
            R"("before":{"key":"a"},"after":null,"migrationHint":"drop"},)"
            R"({"type":"modified","target":"metadata","path":"version","impact":"cosmetic",)"
            R"("before":"1","after":"2"}]})");
}

TEST(ChangelogJson, DescriptionWrittenWhenSet) {
  // A log and change left at their defaults apart from path, description and target. The output
  // shows a default change is "added" and "cosmetic".
  quorvane::Changelog log;
  quorvane::ChangelogChange change;
  change.path = "p";
  change.description = "why";
  change.target = ChangeTarget::OptionSet;
  log.changes.push_back(change);
  const json::object doc = quorvane::changelog_to_json(log, quorvane::WireStyle::Camel);
  // "description" sits between "impact" and "before" when set. Unset `before` and `after` are
  // still written as null.
  EXPECT_EQ(json::serialize(doc.at("changes")),
            R"([{"type":"added","target":"optionSet","path":"p","impact":"cosmetic",)"
            R"("description":"why","before":null,"after":null}])");
  // The log's `semver_impact` is never set here, and its default writes as "patch"; the writer
  // does not recompute it from the changes.
  EXPECT_EQ(doc.at("semverImpact"), "patch");
}

TEST(ChangelogJson, WireStyleWords) {
  EXPECT_EQ(quorvane::parse_wire_style("snake"), quorvane::WireStyle::Snake);
  EXPECT_EQ(quorvane::parse_wire_style("camel"), quorvane::WireStyle::Camel);
  // Only the exact lower-case words are accepted: a capital letter, trailing space, empty text or
  // an unknown style all give no value.
  for (const char* bad : {"Camel", "", "SNAKE", "camel ", "kebab"}) {
    EXPECT_FALSE(quorvane::parse_wire_style(bad).has_value()) << bad;
  }
}

TEST(HashMap, CopiesObjectMembers) {
  // Each top-level member is copied with its nested value intact.
  const auto map = quorvane::json_object_to_hash_map(J(R"({"a": 1, "b": {"c": [2]}})"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), J("1"));
  EXPECT_EQ(map.at("b"), J(R"({"c": [2]})"));
  // Any non-object input, whether array, null, string or number, yields an empty map rather than
  // an error.
  for (const char* other : {"[1, 2]", "null", "\"x\"", "3"}) {
    EXPECT_TRUE(quorvane::json_object_to_hash_map(J(other)).empty()) << other;
  }
}

}  // namespace
