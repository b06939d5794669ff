// Values map, seeding, initial values, repeat expansion, wildcard binds and repeat scopes,
// including the index rule: rewritten references carry 1-based indexes and resolve against the
// group's instance array.
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/sent_answers.h"
#include "quorvane/eval/rebuild/wildcard.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "zux/evaluator/builtins/builtins.h"
#include "zux/parser.h"
#include "seeding.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// Reference assemblies for the cache: each object and array made anew by a cache of its own.
zux::Value instance_object(const RepeatIndex& index, std::string_view group,
                           std::uint64_t instance, const ValuesMap& values) {
  InstanceObjects fresh;
  return fresh.object(index, group, instance, values);
}

std::vector<zux::Value> group_instances(const RepeatIndex& index, const RowModel& rows,
                                        std::string_view group, const ValuesMap& values) {
  std::vector<zux::Value> out;
  for (std::uint64_t i = 0; i < rows.rows(group).value_or(0); ++i) {
    out.push_back(instance_object(index, group, i, values));
  }
  return out;
}

std::optional<zux::Value> group_instances_value(const RepeatIndex& index, const RowModel& rows,
                                                std::string_view group, const ValuesMap& values) {
  std::vector<zux::Value> instances = group_instances(index, rows, group, values);
  if (instances.empty()) return std::nullopt;
  return zux::Value::array(std::move(instances));
}

std::string keys_of(const ValuesMap& values) {
  std::string out;
  for (const auto& entry : values) {
    if (!out.empty()) out += " ";
    out += entry.key();
  }
  return out;
}

// A Definition prepared through the phases the driver runs before recalculation.
struct Prepared {
  Prepared(const char* definition_json, const char* data_json) {
    definition = parse(definition_json);
    values = normalise_sent_data(parse(data_json).get_object(), definition).values;
    const boost::json::object& def = definition.get_object();
    const boost::json::value* binds = def.if_contains("binds");
    const BindIndex index = index_binds(binds);
    nodes = build_item_tree(def.at("items").get_array(), index, std::nullopt, std::nullopt, "$.items");
    cut = expand_repeats(nodes, values, rows);
    apply_binds(nodes, index);
    repeat_index = enumerate_repeat_instances(nodes, values, rows);
  }
  // A host with the group arrays and the value paths outside instances. The 0-based value paths
  // of instances (items[2].qty) are left out: bound as fields they would answer the 1-based
  // reference $items[2].qty with the third instance instead of the second.
  zux::ContextHost host() const {
    zux::ContextHost h;
    for (const auto& entry : values) {
      if (entry.key().find('[') != boost::json::string_view::npos) continue;
      h.set_field(std::string(entry.key()), json_to_zux_untyped(entry.value()));
    }
    for_each_node(nodes, [&](const ItemNode& node) {
      if (!node.repeatable) return;
      if (auto array = group_instances_value(repeat_index, rows, node.path, values)) {
        h.set_field(node.path, *array);
      }
    });
    return h;
  }
  // Every value of `values` but the lists of rows as a field at its path, as the calculation
  // walks' host holds them.
  void put_value_paths(zux::ContextHost& h) const {
    for (const auto& entry : values) {
      if (entry.value().is_array() && rows.rows(entry.key())) continue;
      h.set_field(std::string(entry.key()),
                  stored_field_value(entry.value(), repeat_index, entry.key()));
    }
  }
  // An empty cache of instance objects of `values`, counting rows by `rows`.
  InstanceObjects objects() const {
    InstanceObjects fresh;
    fresh.count_rows_by(&rows);
    return fresh;
  }
  boost::json::value definition;
  ValuesMap values;
  std::vector<ItemNode> nodes;
  std::vector<EvalDiagnostic> cut;
  RowModel rows;
  RepeatIndex repeat_index;
};

zux::Value eval_text(const std::string& text, const zux::ContextHost& host) {
  auto tree = zux::parse(text);
  EXPECT_TRUE(tree) << text;
  if (!tree) return {};
  return zux::evaluate(*tree, host).value;
}

// The values the entry reads from `data` by the groups of `definition`.
ValuesMap entered(const char* definition, const char* data) {
  return normalise_sent_data(parse(data).get_object(), parse(definition)).values;
}

std::string keys_entered(const char* definition, const char* data) {
  return keys_of(entered(definition, data));
}

// A list at a repeatable group's path is a list of rows: its objects give their members' paths
// at their positions and its other elements are rows without members. Any other list stays
// whole, a field's list of objects included.
TEST(SentAnswers, OpensTheListsOfRepeatableGroups) {
  EXPECT_EQ(keys_entered(R"({"items": [
                 {"key": "items", "repeatable": true, "children": [
                   {"key": "qty"}, {"key": "lines", "repeatable": true, "children": [{"key": "x"}]},
                   {"key": "pets"}]},
                 {"key": "mixed", "repeatable": true, "children": [{"key": "a"}]},
                 {"key": "tags"}, {"key": "pets"}]})",
                         R"({"items": [{"qty": 1, "lines": [{"x": 1}], "pets": [{"name": "Rex"}]}, {}],
                             "tags": ["a", "b"], "mixed": [{"a": 1}, null],
                             "pets": [{"name": "Rex"}], "nested": [[{"a": 1}]]})"),
            "items[0].qty items[0].lines[0].x items[0].pets tags mixed[0].a pets nested");
}

// A row's member sent in its list and by its row's path reads the list's value, whatever the
// order of the keys.
TEST(SentAnswers, ARowsMemberReadsTheListsValue) {
  constexpr const char* kDefinition = R"({"items": [{"key": "a", "repeatable": true, "children": [
      {"key": "b", "repeatable": true, "children": [{"key": "c"}]}]}]})";
  for (const char* data : {R"({"a": [{"b": [{"c": 1}]}], "a[0].b": [{"c": 2}]})",
                           R"({"a[0].b": [{"c": 2}], "a": [{"b": [{"c": 1}]}]})"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(entered(kDefinition, data).at("a[0].b[0].c"), boost::json::value(1));
  }
}

TEST(Seeding, PrePopulationThenInitialValues) {
  const boost::json::value items = parse(R"J([
    {"key": "a", "prePopulate": {"instance": "prior", "path": "person.name"}, "initialValue": "init"},
    {"key": "b", "prePopulate": {"instance": "prior", "path": "person.name"}, "initialValue": "init"},
    {"key": "c", "prePopulate": {"instance": "prior", "path": "person.none"}, "initialValue": "=1 +"},
    {"key": "d", "initialValue": "="},
    {"key": "e", "initialValue": "=$a"},
    {"key": "f", "initialValue": "=missing_function_value"},
    {"key": "g", "initialValue": null},
    {"key": "h", "initialValue": "=$g"}
  ])J");
  const BindIndex none;
  std::vector<ItemNode> nodes = build_item_tree(items.get_array(), none, std::nullopt, std::nullopt, "$.items");
  ValuesMap values = parse(R"({"a": null})").get_object();
  const std::unordered_map<std::string, boost::json::value> instances = {
      {"prior", parse(R"({"person": {"name": "Ann"}})")}};
  seed_every_item(nodes, values, instances);
  EXPECT_EQ(values.at("a"), boost::json::value("Ann"));  // a stored null is replaced
  EXPECT_EQ(values.at("b"), boost::json::value("Ann"));
  InitialValueScratch scratch;
  apply_every_initial_value(nodes, values, scratch);
  EXPECT_EQ(values.at("b"), boost::json::value("Ann"));  // pre-populated: initial value skipped
  EXPECT_FALSE(values.contains("c"));                   // "=1 +" does not parse
  EXPECT_FALSE(values.contains("d"));                   // "=" alone does not parse
  EXPECT_EQ(values.at("e"), boost::json::value("Ann"));
  EXPECT_TRUE(values.at("f").is_null());                // an expression giving null stores null
  EXPECT_TRUE(values.at("g").is_null());
  EXPECT_TRUE(values.contains("h"));
  EXPECT_TRUE(values.at("h").is_null());

  ValuesMap blocked = parse(R"({"g": 5, "a": null})").get_object();
  apply_every_initial_value(nodes, blocked, scratch);
  EXPECT_EQ(blocked.at("g"), boost::json::value(5));
  EXPECT_TRUE(blocked.at("a").is_null());  // a null entry blocks the initial value
}

TEST(RepeatExpansion, CountsFromDataKeysAndMinRepeat) {
  struct Case {
    const char* group;  // the item JSON
    const char* data;
    std::size_t instances;
  };
  const Case cases[] = {
      {R"({"key": "g", "repeatable": true, "minRepeat": 2, "children": [{"key": "x"}]})",
       R"({"g": [{"x": 1}]})", 2},
      {R"({"key": "g", "repeatable": true, "children": [{"key": "x"}]})", "{}", 0},
      {R"({"key": "g", "repeatable": true, "children": [{"key": "x"}]})", R"({"g": 3, "g[3].name": 1})", 4},
      {R"({"key": "g", "repeatable": true, "children": [{"key": "x"}]})", R"({"g[+1]": 1, "g[-1].x": 1})", 2},
      {R"({"key": "g", "children": [{"key": "x"}]})", R"({"g": [{}, {}]})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const std::string def = fmt::format(R"({{"items": [{}]}})", c.group);
    Prepared p(def.c_str(), c.data);
    EXPECT_EQ(p.nodes[0].children.size(), c.instances);
    EXPECT_TRUE(p.cut.empty());
  }
  Prepared p(R"({"items": [{"key": "g", "repeatable": true, "minRepeat": 2,
                            "children": [{"key": "s", "repeatable": true, "children": [{"key": "v"}]}]}]})",
             R"({"g": [{"s": [{"v": 1}, {"v": 2}]}]})");
  ASSERT_EQ(p.nodes[0].children.size(), 2u);
  EXPECT_EQ(p.nodes[0].children[0].path, "g[0].s");
  EXPECT_EQ(p.nodes[0].children[0].parent_path, "g[0]");
  ASSERT_EQ(p.nodes[0].children[0].children.size(), 2u);
  EXPECT_EQ(p.nodes[0].children[0].children[1].path, "g[0].s[1].v");
  EXPECT_EQ(p.nodes[0].children[0].children[1].parent_path, "g[0].s[1]");
  EXPECT_TRUE(p.nodes[0].children[1].children.empty());
  // The rows sent and the rows the model has: minRepeat creates the second row of g, whose s
  // has none.
  KeyCounts key_counts;
  EXPECT_EQ(sent_rows(read_group_count("g", p.values, key_counts)), 1u);
  EXPECT_EQ(sent_rows(read_group_count("g[0].s", p.values, key_counts)), 2u);
  EXPECT_EQ(p.rows.rows("g"), 2u);
  EXPECT_EQ(p.rows.rows("g[0].s"), 2u);
  EXPECT_EQ(p.rows.rows("g[1].s"), 0u);
}

TEST(RepeatExpansion, HugeCountsAreCappedWithADiagnostic) {
  struct Case {
    const char* item;
    const char* data;
    std::size_t instances;
    const char* message;
  };
  const Case cases[] = {
      // A key's index at or past the cap sizes nothing; it is reported once.
      {R"({"key": "g", "repeatable": true, "children": [{"key": "x"}]})",
       R"({"g[999999999999].x": 1, "g[10000].x": 2})", 0,
       "repeat group g: g[999999999999].x names an instance past the limit of 10000; only 0 are "
       "expanded"},
      {R"({"key": "g", "repeatable": true, "children": [{"key": "x"}]})",
       R"({"g[2].x": 1, "g[50000].x": 2})", 3,
       "repeat group g: g[50000].x names an instance past the limit of 10000; only 3 are expanded"},
      // A count past the cap and a key past it: both are said.
      {R"({"key": "g", "repeatable": true, "minRepeat": 10001, "children": [{"key": "x"}]})",
       R"({"g[20000].x": 1})", kMaxRepeatInstances,
       "repeat group g: 10001 instances exceed the limit of 10000; only 10000 are expanded; "
       "g[20000].x names an instance past it"},
      {R"({"key": "g", "repeatable": true, "minRepeat": 1000000000000, "children": [{"key": "x"}]})",
       "{}", kMaxRepeatInstances,
       "repeat group g: 1000000000000 instances exceed the limit of 10000; only 10000 are expanded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string def = fmt::format(R"({{"items": [{}]}})", c.item);
    Prepared p(def.c_str(), c.data);
    EXPECT_EQ(p.nodes[0].children.size(), c.instances);
    ASSERT_EQ(p.cut.size(), 1u);
    EXPECT_EQ(p.cut[0].path, "g");
    EXPECT_EQ(p.cut[0].message, c.message);
  }
  // The node limit cuts the later instances too.
  const boost::json::value items = parse(R"([{"key": "g", "repeatable": true, "minRepeat": 50,
      "children": [{"key": "a"}, {"key": "b", "children": [{"key": "c"}]}]}])");
  const BindIndex none;
  std::vector<ItemNode> nodes = build_item_tree(items.get_array(), none, std::nullopt, std::nullopt, "$.items");
  const ValuesMap empty;
  RowModel rows;
  const auto cut = expand_repeats(nodes, empty, rows, 100);
  EXPECT_EQ(nodes[0].children.size(), 33u * 2);  // 3 nodes per instance
  EXPECT_EQ(rows.rows("g"), 33u);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].message,
            "repeat group g: 50 instances exceed the limit of 100 item nodes; only 33 are expanded");
  // A row of a group without children counts as one node: the first group takes what it asks
  // for, the second what is left, the third nothing.
  const boost::json::value childless = parse(R"([
      {"key": "p", "repeatable": true, "minRepeat": 60, "children": []},
      {"key": "q", "repeatable": true, "minRepeat": 60, "children": []},
      {"key": "r", "repeatable": true, "minRepeat": 60, "children": []}])");
  std::vector<ItemNode> bare =
      build_item_tree(childless.get_array(), none, std::nullopt, std::nullopt, "$.items");
  RowModel bare_rows;
  const auto bare_cut = expand_repeats(bare, empty, bare_rows, 100);
  EXPECT_EQ(bare_rows.rows("p"), 60u);
  EXPECT_EQ(bare_rows.rows("q"), 40u);
  EXPECT_EQ(bare_rows.rows("r"), 0u);
  ASSERT_EQ(bare_cut.size(), 2u);
  EXPECT_EQ(bare_cut[1].message,
            "repeat group r: 60 instances exceed the limit of 100 item nodes; only 0 are expanded");
}

TEST(RepeatIndexRule, WildcardCalculateReadsItsOwnInstance) {
  Prepared p(R"({"items": [{"key": "items", "repeatable": true,
                            "children": [{"key": "price"}, {"key": "qty"}, {"key": "total"}]}],
                 "binds": [{"path": "items[*].total", "calculate": "$items[*].price * $items[*].qty",
                            "constraintMessage": "$items[*].x"}]})",
             R"({"items": [{"price": 2, "qty": 3}, {"price": 5, "qty": 7}, {"price": 11, "qty": 13}]})");
  const ItemNode& first = p.nodes[0].children[2];
  const ItemNode& second = p.nodes[0].children[5];
  const ItemNode& third = p.nodes[0].children[8];
  EXPECT_EQ(first.path, "items[0].total");
  EXPECT_EQ(first.calculate, "$items[1].price * $items[1].qty");
  EXPECT_EQ(second.calculate, "$items[2].price * $items[2].qty");
  EXPECT_EQ(second.constraint_message, "$items[*].x");  // only the six expressions are rewritten
  const zux::ContextHost host = p.host();
  EXPECT_EQ(eval_text(*first.calculate, host).fmt(), "6");
  EXPECT_EQ(eval_text(*second.calculate, host).fmt(), "35");
  EXPECT_EQ(eval_text(*third.calculate, host).fmt(), "143");
}

TEST(RepeatIndexRule, ConstraintsReportOnlyTheFailingInstance) {
  Prepared p(R"({"items": [{"key": "items", "repeatable": true,
                            "children": [{"key": "price"}, {"key": "qty"}]}],
                 "binds": [{"path": "items[*].qty", "constraint": "$items[*].qty < 5"}]})",
             R"({"items": [{"price": 2, "qty": 3}, {"price": 5, "qty": 7}, {"price": 1, "qty": 1}]})");
  const zux::ContextHost host = p.host();
  std::vector<std::string> failing_bind;
  std::vector<std::string> failing_child;
  for_each_node(p.nodes, [&](const ItemNode& node) {
    if (!node.constraint) return;
    if (!zux::is_true(eval_text(*node.constraint, host))) failing_bind.push_back(node.path);
    const std::string child = qualify_repeat_refs("$items.qty < 5", node.path);
    if (!zux::is_true(eval_text(child, host))) failing_child.push_back(node.path);
  });
  EXPECT_EQ(failing_bind, std::vector<std::string>{"items[1].qty"});
  EXPECT_EQ(failing_child, std::vector<std::string>{"items[1].qty"});
}

TEST(RepeatIndexRule, NestedGroupsReadTheirOwnLine) {
  Prepared p(R"({"items": [{"key": "orders", "repeatable": true, "children": [
                   {"key": "lines", "repeatable": true, "children": [{"key": "qty"}, {"key": "total"}]}]}],
                 "binds": [{"path": "orders[*].lines[*].total", "calculate": "$orders[*].lines[*].qty * 10"}]})",
             R"({"orders": [{"lines": [{"qty": 1}, {"qty": 2}]}, {"lines": [{"qty": 3}]}]})");
  const zux::ContextHost host = p.host();
  std::vector<std::string> results;
  for_each_node(p.nodes, [&](const ItemNode& node) {
    if (node.calculate) results.push_back(node.path + "=" + eval_text(*node.calculate, host).fmt());
  });
  EXPECT_EQ(results, (std::vector<std::string>{"orders[0].lines[0].total=10",
                                               "orders[0].lines[1].total=20",
                                               "orders[1].lines[0].total=30"}));
  EXPECT_EQ(qualify_repeat_refs("$lines.qty + $orders.n", "orders[1].lines[0].qty"),
            "$orders[2].lines[1].qty + $orders[2].n");
}

TEST(RepeatIndexRule, RewrittenIndexesAreOneBasedInEveryForm) {
  const boost::json::value binds = parse(R"({
    "items[*].t": {"calculate": "$items[*].p"},
    "o[*].l[*].t": {"calculate": "$o[*].l[*].q + $o[*].n"}
  })");
  const BindIndex index = index_binds(&binds);
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"items[0].t", "$items[1].p"},
      {"items[9].t", "$items[10].p"},
      {"items[99].t", "$items[100].p"},
      {"items[007].t", "$items[8].p"},  // a written index with leading zeros reads as its number
      {"items[999999999999999999].t", "$items[1000000000000000000].p"},
      {"items[18446744073709551615].t", "$items[18446744073709551616].p"},
      {"o[2].l[10].t", "$o[3].l[11].q + $o[3].n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ItemNode node;
    node.path = c.path;
    const bool nested = node.path.starts_with("o[");
    node.calculate = nested ? "$o[*].l[*].q + $o[*].n" : "$items[*].p";
    std::vector<ItemNode> nodes{node};
    apply_binds(nodes, index);
    EXPECT_EQ(nodes[0].calculate, std::optional<std::string>(c.expected));
  }
}

TEST(RepeatIndexRule, BindsWithoutWildcardKeepTheTemplateText) {
  Prepared p(R"({"items": [{"key": "items", "repeatable": true, "children": [{"key": "qty"}]}],
                 "binds": [{"path": "items.qty", "constraint": "$items.qty > 0", "readonly": "true"}]})",
             R"({"items": [{"qty": 1}, {"qty": 2}]})");
  EXPECT_EQ(p.nodes[0].children[1].path, "items[1].qty");
  EXPECT_EQ(p.nodes[0].children[1].constraint, "$items.qty > 0");
  EXPECT_EQ(p.nodes[0].children[1].readonly_expr, "true");
  // Instances added by minRepeat are recorded by their node paths, values or not.
  Prepared q(R"({"items": [{"key": "items", "repeatable": true, "minRepeat": 3,
                            "children": [{"key": "name"}]}]})",
             R"({"items": [{"name": "a"}]})");
  EXPECT_EQ(instance_value_paths(q.repeat_index, "items", 2),
            std::vector<std::string>{"items[2].name"});
}

TEST(Collectors, RequiredAndReadonlyOfEveryNode) {
  Prepared p(R"({"items": [
      {"key": "a", "nonRelevantBehavior": "keep"},
      {"key": "note", "type": "display"},
      {"key": "g", "children": [{"key": "b"}, {"key": "c", "excludedValue": "null"}]},
      {"key": "d"}]})",
             "{}");
  p.nodes[0].relevant = false;
  p.nodes[1].relevant = false;
  p.nodes[2].relevant = false;
  p.nodes[2].children[1].relevant = false;
  p.nodes[3].required = true;
  p.nodes[3].readonly = true;
  const RequiredReadonly flags = collect_required_readonly(p.nodes);
  EXPECT_EQ(flags.required.size(), 6u);  // every node, groups and display items included
  EXPECT_TRUE(flags.required.at("d").as_bool());
  EXPECT_TRUE(flags.readonly.at("d").as_bool());
  EXPECT_FALSE(flags.required.at("g.b").as_bool());
}

TEST(Paths, InstancePathHelpers) {
  EXPECT_EQ(index_free_path("items[0].total"), "items.total");
  EXPECT_EQ(index_free_path("a[*].b[x].c"), "a.b.c");
  // Brackets that are not plain steps: a key right after "]", a leading bracket, empty and
  // dotted bracket texts, an unclosed "[", a stray "]", empty steps.
  const std::pair<const char*, const char*> free_cases[] = {
      {"a[0]b", "a.b"},     {"[0].x", "x"},     {"a[].b", "a.b"},   {"a[0.5].b", "a.b"},
      {"a[1][2].b", "a.b"}, {"a..b[0]", "a.b"}, {"a]b[0]", "a]b"},  {"a[0", "a.[0"},
      {"g[10].x[3]", "g.x"}, {"a[0].", "a"},
  };
  for (const auto& [path, expected] : free_cases) {
    EXPECT_EQ(index_free_path(path), expected) << path;
  }
  EXPECT_EQ(one_based_path_text("items[0].qty"), "items[1].qty");
  EXPECT_EQ(one_based_path_text("a[9][x][*].b"), "a[10][x][*].b");
  EXPECT_EQ(split_instance_path("items[2]"), (std::pair<std::string, std::uint64_t>{"items", 2}));
  EXPECT_EQ(split_instance_path("a[0].b[3]"), (std::pair<std::string, std::uint64_t>{"a[0].b", 3}));
  EXPECT_FALSE(split_instance_path(""));
  EXPECT_FALSE(split_instance_path("a[0].b"));
  // A path written plainly splits without a parse; every other is parsed: both give what
  // formatting the parsed segments before the last index gives.
  const char* split_cases[] = {
      "items[2]",   "a[1][2]",   "a[0].b[3]",  "a[007]",    "a.[0]",     "a[+1]",
      "a[01].b[2]", "a]b[0]",    "a[b[0]",     "a..b[0]",   "[0]",       ".a[1]",
      "a[x].b[1]",  "a[*][1]",   "a[0]",       "a.b",       "a[1]x[2]",  "a[99999999999999999999]",
      "a[1].[2]",   "é[3]",      "a b[4]",     "a[1]]",
  };
  for (const char* path : split_cases) {
    quorvane::PathSegments segments = quorvane::parse_path(path);
    std::optional<std::pair<std::string, std::uint64_t>> expected;
    if (!segments.empty() && segments.back().kind == quorvane::PathSegment::Kind::Index) {
      const std::uint64_t index = segments.back().index;
      segments.pop_back();
      expected.emplace(format_path_segments(segments), index);
    }
    EXPECT_EQ(split_instance_path(path), expected) << path;
  }
  const std::pair<const char*, bool> plain_texts[] = {
      {"rows[3].qty", true}, {"a[1][2].b", true}, {"a", true},      {"a[01]", false},
      {"a.[0]", false},      {"a[x]", false},     {"", false},      {"a..b", false},
      {"a.", false},         {"a]b", false},      {"a[1]b", false}, {"a[+1]", false},
  };
  for (const auto& [text, plain] : plain_texts) EXPECT_EQ(is_plain_path_text(text), plain) << text;
  // A row's path, and the split of it giving back its group and index.
  for (const auto& [group, index] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"items", 0}, {"a[0].b", 3}, {"a[12].b", 18446744073709551615ULL}}) {
    const std::string path = row_path(group, index, 4);
    EXPECT_EQ(path, group + "[" + std::to_string(index) + "]");
    EXPECT_EQ(split_instance_path(path), (std::pair<std::string, std::uint64_t>{group, index}));
  }

  struct Case {
    const char* text;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"$items.price + $items.tax", "items[0].qty", "$items[1].price + $items[1].tax"},
      {"$items.3x + $items.", "items[0].qty", "$items.3x + $items."},
      {"$items[0].price + $order.items.price + @items.price + $items.[0]", "items[2].qty",
       "$items[0].price + $order.items.price + @items.price + $items.[0]"},
      {"$b.x + $a.y", "a[1].b[0].c", "$a[2].b[1].x + $a[2].y"},
      {"$qty", "qty", "$qty"},
      {"$grid.v", "grid[0][1].v", "$grid[1].v"},
      {"'$items.x'", "items[0].q", "'$items[1].x'"},
      {"$items.é", "items[0].q", "$items.é"},
      // The group by its full key path is tied to the row as by its key; its column is not.
      {"$h.m.s + $m.t + $h.m[*].s + $h.mx.s", "h.m[0].d",
       "$h.m[1].s + $h.m[1].t + $h.m[*].s + $h.mx.s"},
      {"$o.a.b.x + $o.a.y + $b.z", "o.a[1].b[0].c", "$o.a[2].b[1].x + $o.a[2].y + $o.a[2].b[1].z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qualify_repeat_refs(c.text, c.path), c.expected);
  }
}

// The groups bound whole: each at its path with the rows the model gives it (minRepeat rows), a
// group left out with no rows left as the host holds it; what the host held comes back with
// `put_back_group_arrays`.
TEST(GroupArrays, BindEveryGroupAndPutTheHostBack) {
  Prepared p(R"({"items": [{"key": "items", "repeatable": true, "minRepeat": 3,
                 "children": [{"key": "name"}]},
                {"key": "gone", "repeatable": true, "children": [{"key": "y"}]}]})",
             R"({"items": [{"name": "a"}]})");
  zux::ContextHost host;
  host.set_field("items", zux::Value::string("before"));
  host.set_field("gone", zux::Value::string("kept"));
  InstanceObjects objects = p.objects();
  const std::vector<std::string> groups{"items", "gone"};
  InstanceObjects::HeldFields held;
  objects.bind_group_arrays(p.repeat_index, p.values, groups, host, &held);
  ASSERT_EQ(host.field_value("items")->kind(), zux::ValueKind::Array);
  EXPECT_EQ(host.field_value("items")->as_array().size(), 3u);
  EXPECT_EQ(host.field_value("gone")->as_string(), "kept");
  InstanceObjects::put_back_group_arrays(host, held);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(host.field_value("items")->as_string(), "before");
  EXPECT_EQ(host.field_value("gone")->as_string(), "kept");
}

// Moving the row binding along a group's rows binds each row's members (typed by their
// dataType) and its frame (@index, @count, prev(), next()), a write under a row reaches the
// rows after it through prev(), a member one row lacks is gone in it, and releasing puts the
// host back as it was.
TEST(RowBindingWalk, RowsOverrideAndRestoreFields) {
  Prepared p(R"({"items": [{"key": "name"}, {"key": "items", "repeatable": true, "minRepeat": 3,
                 "children": [{"key": "name"}, {"key": "when", "dataType": "date"}]}]})",
             R"({"name": "top", "items": [{"name": "a", "when": "2024-05-01"}, {"name": "b"}]})");
  zux::ContextHost host;
  p.put_value_paths(host);
  const std::size_t before = host.field_map().size();
  const ItemNode& group = p.nodes[1];
  ASSERT_EQ(group.children.size(), 6u);
  InstanceObjects objects = p.objects();
  {
    RowBinding rows(p.repeat_index, p.rows, host, RowBinding::RowObjects{&objects, &p.values},
                    true);
    rows.enter(group.children[0].path);
    EXPECT_EQ(host.field_value("name")->fmt(), "a");
    EXPECT_EQ(host.field_value("when")->kind(), zux::ValueKind::Date);
    ASSERT_TRUE(host.repeat_context());
    EXPECT_EQ(host.repeat_context()->index, 1u);
    // The row minRepeat creates is one of the group's rows, as the two the data sent.
    EXPECT_EQ(host.repeat_context()->count, 3u);
    rows.enter(group.children[1].path);  // same row
    EXPECT_EQ(host.repeat_context()->index, 1u);
    EXPECT_EQ(host.next().as_object().get("name")->fmt(), "b");
    EXPECT_TRUE(host.prev().is_null());

    // A value calculated while row 0 is bound: published to the row, and read by prev() of
    // row 1.
    p.values["items[0].name"] = "a2";
    objects.update(p.repeat_index, "items[0].name", p.values);
    host.set_field("items[0].name", zux::Value::string("a2"));
    rows.publish("items[0].name", p.values.if_contains("items[0].name"));
    EXPECT_EQ(host.field_value("name")->fmt(), "a2");
    rows.enter(group.children[2].path);
    EXPECT_EQ(host.field_value("name")->fmt(), "b");
    EXPECT_EQ(host.prev().as_object().get("name")->fmt(), "a2");
    EXPECT_FALSE(host.field_value("when"));  // row 1 has no date: the field is gone again
    EXPECT_EQ(host.repeat_context()->index, 2u);

    // The third row comes from minRepeat only: an empty row, whose neighbour is the second.
    rows.enter(group.children[4].path);
    ASSERT_TRUE(host.repeat_context());
    EXPECT_EQ(host.repeat_context()->index, 3u);
    EXPECT_TRUE(host.repeat_context()->current_item.as_object().empty());
    EXPECT_EQ(host.prev().as_object().get("name")->fmt(), "b");
    EXPECT_EQ(host.field_value("name")->fmt(), "top");  // no member: the top-level field

    // Leaving the group's rows puts everything back, as releasing does.
    rows.leave(group.path);
    EXPECT_FALSE(host.repeat_context());
    EXPECT_EQ(host.field_map().size(), before);
  }
  EXPECT_EQ(host.field_value("name")->fmt(), "top");
  EXPECT_FALSE(host.field_value("when"));
  EXPECT_EQ(host.field_map().size(), before);
}

// Rows that bind the same names one after another (moved in place) keep the fields saved at
// the first one: releasing gives the host back as it was before.
TEST(RowBindingWalk, RowsWithTheSameMembersRestoreTheOriginals) {
  Prepared p(R"({"items": [{"key": "items", "repeatable": true,
                 "children": [{"key": "name"}, {"key": "n"}]}]})",
             R"({"items": [{"name": "a", "n": 1}, {"name": "b", "n": 2}, {"name": "c", "n": 3},
                           {"n": 4}]})");
  zux::ContextHost host;
  p.put_value_paths(host);
  host.set_field("name", zux::Value::string("top"));
  const ItemNode& group = p.nodes[0];
  ASSERT_EQ(group.children.size(), 8u);
  InstanceObjects objects = p.objects();
  {
    RowBinding rows(p.repeat_index, p.rows, host, RowBinding::RowObjects{&objects, &p.values},
                    true);
    const char* names[] = {"a", "b", "c"};
    for (std::size_t row = 0; row < 3; ++row) {
      rows.enter(group.children[2 * row].path);
      EXPECT_EQ(host.field_value("name")->fmt(), names[row]);
      EXPECT_EQ(host.field_value("n")->fmt(), std::to_string(row + 1));
    }
    rows.enter(group.children[6].path);
    EXPECT_EQ(host.field_value("name")->fmt(), "top");  // the fourth row has no name
    EXPECT_EQ(host.field_value("n")->fmt(), "4");
  }
  EXPECT_EQ(host.field_value("name")->fmt(), "top");
  EXPECT_FALSE(host.field_value("n"));
}

// A binding moved along the rows with one cache binds what a fresh binding with a fresh cache
// binds at every row, for plain rows and for rows holding an inner group.
TEST(RowBindingWalk, AMovedBindingBindsWhatAFreshOneBinds) {
  const struct {
    const char* children;
    const char* rows;
    std::vector<std::pair<const char*, const char*>> expected;  // member, value in row 1
  } cases[] = {
      {R"([{"key": "n", "dataType": "number"}, {"key": "when", "dataType": "date"}])",
       R"([{"n": 1.5, "when": "2024-05-01"}, {"n": 2, "when": "2024-06-02"}])",
       {{"n", "2"}}},
      {R"([{"key": "amount", "dataType": "number"}, {"key": "currency"}])",
       R"([{"amount": 5, "currency": "EUR"}, {"amount": 7, "currency": "USD"}])",
       {{"amount", "7"}, {"currency", "USD"}}},
      {R"([{"key": "a"}, {"key": "sub", "repeatable": true, "children": [{"key": "x"}]}])",
       R"([{"a": "p", "sub": [{"x": 1}]}, {"a": "q", "sub": [{"x": 2}, {"x": 3}]}])",
       {{"a", "q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children);
    const std::string definition = std::string(R"({"items": [{"key": "g", "repeatable": true,
        "children": )") + c.children + "}]}";
    const std::string data = std::string(R"({"g": )") + c.rows + "}";
    Prepared p(definition.c_str(), data.c_str());
    const ItemNode& group = p.nodes[0];
    InstanceObjects objects = p.objects();
    zux::ContextHost moved_host;
    p.put_value_paths(moved_host);
    RowBinding moved(p.repeat_index, p.rows, moved_host,
                     RowBinding::RowObjects{&objects, &p.values}, true);
    for (const ItemNode& child : group.children) {
      moved.enter(child.path);
      InstanceObjects fresh_objects = p.objects();
      zux::ContextHost fresh_host;
      p.put_value_paths(fresh_host);
      RowBinding fresh(p.repeat_index, p.rows, fresh_host,
                       RowBinding::RowObjects{&fresh_objects, &p.values}, true);
      fresh.enter(child.path);
      for (const char* name : {"n", "when", "amount", "currency", "a", "sub"}) {
        SCOPED_TRACE(child.path + " " + name);
        const std::optional<zux::Value> want = fresh_host.field_value(name);
        const std::optional<zux::Value> got = moved_host.field_value(name);
        ASSERT_EQ(want.has_value(), got.has_value());
        if (want) {
          EXPECT_EQ(got->fmt(), want->fmt());
          EXPECT_EQ(got->kind(), want->kind());
        }
      }
    }
    for (const auto& [name, value] : c.expected) {
      ASSERT_TRUE(moved_host.field_value(name)) << name;
      EXPECT_EQ(moved_host.field_value(name)->fmt(), value) << name;
    }
    if (const std::optional<zux::Value> when = moved_host.field_value("when")) {
      EXPECT_EQ(when->kind(), zux::ValueKind::Date);
    }
    moved.release();
    EXPECT_FALSE(moved_host.field_value("a"));
  }
}

TEST(RepeatScopes, IndexRecordsOnlyInstanceMembers) {
  ValuesMap values = parse(R"({"items[2]": 1, "items[*].x": 2, "a[0].b[1].c": 3,
                              "g[0].sub": [{"x": 1}], "h[99999999999].x": 1,
                              "a[0].e[4].f": 5})").get_object();
  RowModel rows;
  rows.add_group("items", std::nullopt, "items", 3);
  rows.add_group("a", std::nullopt, "a", 1);
  rows.add_group("a[0].b", std::string("a[0]"), "b", 2);
  rows.add_group("a[0].e", std::string("a[0]"), "e", 4);
  rows.add_group("g", std::nullopt, "g", 1);
  rows.add_group("h", std::nullopt, "h", 0);
  const RepeatIndex index = enumerate_repeat_instances({}, values, rows);
  EXPECT_FALSE(index.instances.contains("items"));
  EXPECT_EQ(instance_value_paths(index, "a", 0), std::vector<std::string>{"a[0].b[1].c"});
  EXPECT_EQ(instance_value_paths(index, "a[0].b", 1), std::vector<std::string>{"a[0].b[1].c"});
  EXPECT_TRUE(instance_value_paths(index, "a", 1).empty());
  EXPECT_EQ(instance_object(index, "g", 0, values).fmt(), "{sub: [{x: 1}]}");
  // a[0].e has 4 rows in the model: the key naming its fifth is recorded nowhere, so the row
  // above it does not hold it either.
  EXPECT_EQ(instance_object(index, "a", 0, values).fmt(), "{b: [null, {c: 3}]}");
  EXPECT_FALSE(index.instances.contains("a[0].e"));
  // A list the form does not declare is data of its row: recorded under the row, no group.
  values["a[0].u[2].v"] = 7;
  const RepeatIndex with_list = enumerate_repeat_instances({}, values, rows);
  EXPECT_EQ(instance_object(with_list, "a", 0, values).fmt(),
            "{b: [null, {c: 3}], u: [null, null, {v: 7}]}");
  EXPECT_FALSE(with_list.instances.contains("a[0].u"));
  // A key naming an index the model has no row for (here past the instance limit) is recorded
  // nowhere and sizes nothing.
  EXPECT_FALSE(index.instances.contains("h"));
  EXPECT_TRUE(group_instances(index, rows, "h", values).empty());

  // Every spelling of an index that reads as a number names that instance; 19 digits still
  // read, a number past 2^64 - 1 and an empty or signed-negative bracket name none.
  ValuesMap spelled = parse(R"({"s[+2].a": 1, "s[02].b": 2, "s[2].c": 3,
      "s[9999999999999999999].d": 4, "s[18446744073709551616].e": 5, "s[].f": 6,
      "s[-1].g": 7, "s[18446744073709551615].h": 8})").get_object();
  RowModel spelled_rows;
  spelled_rows.add_group("s", std::nullopt, "s", 3);
  const RepeatIndex spelled_index = enumerate_repeat_instances({}, spelled, spelled_rows);
  EXPECT_EQ(instance_value_paths(spelled_index, "s", 2),
            (std::vector<std::string>{"s[+2].a", "s[02].b", "s[2].c"}));
  EXPECT_EQ(spelled_index.instances.at("s").size(), 1U);
}

// The dataType of every node path and of its index-free form, the last node in pre-order
// winning, against a plain map filled node by node: groups whose instances record one form with
// two dataTypes in turn, plain items with the same path as such a form between and after them,
// untyped items, an item of another group in between, and keys that are not plain.
TEST(RepeatScopes, DataTypesTakeTheLastRecordingOfEachPath) {
  const char* items[] = {
      R"([{"key": "g", "repeatable": true, "minRepeat": 3, "children": [
            {"key": "x", "dataType": "number"}, {"key": "x", "dataType": "string"}]}])",
      R"([{"key": "g", "repeatable": true, "minRepeat": 3, "children": [
            {"key": "x", "dataType": "string"}, {"key": "x", "dataType": "number"},
            {"key": "y"}, {"key": "z", "dataType": "date"}]},
          {"key": "g", "children": [{"key": "x", "dataType": "boolean"}]},
          {"key": "h", "repeatable": true, "minRepeat": 2, "children": [
            {"key": "x", "dataType": "integer"}]},
          {"key": "g", "repeatable": true, "minRepeat": 2, "children": [
            {"key": "x", "dataType": "number"}, {"key": "a.b", "dataType": "text"},
            {"key": "c[1]", "dataType": "uri"}, {"key": "", "dataType": "time"}]}])",
      R"([{"key": "o", "repeatable": true, "minRepeat": 2, "children": [
            {"key": "l", "repeatable": true, "minRepeat": 2, "children": [
              {"key": "q", "dataType": "integer"}, {"key": "p", "dataType": "number"}]},
            {"key": "l", "children": [{"key": "q", "dataType": "string"}]}]}])",
  };
  for (const char* json : items) {
    std::vector<ItemNode> nodes = build_item_tree(parse(json).get_array(), BindIndex{},
                                                  std::nullopt, std::nullopt, "$.items");
    const ValuesMap values;
    RowModel rows;
    expand_repeats(nodes, values, rows);
    std::unordered_map<std::string, std::string> expected;
    for_each_node(nodes, [&](const ItemNode& node) {
      if (!node.data_type) return;
      expected[node.path] = *node.data_type;
      expected[index_free_path(node.path)] = *node.data_type;
    });
    const RepeatIndex index = enumerate_repeat_instances(nodes, values, rows);
    EXPECT_EQ(index.data_types.size(), expected.size()) << json;
    for (const auto& [path, type] : expected) {
      EXPECT_EQ(data_type_of_path(index, path).value_or("(none)"), type) << json << " " << path;
    }
  }
}

// Group arrays whose instances lack recorded paths (gaps below a high index, an array of
// scalars at the group's path) read element by element as each instance assembled alone.
TEST(RepeatScopes, GroupArraysWithInstancesWithoutPaths) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"g[3].a": 1, "g[1].b": 2})", 4},
      {R"({"g": [1, 2, 3]})", 3},
      {R"({"g[0].a": 1})", 1},
      {R"({"g[2].a": {"amount": 2, "currency": "EUR"}})", 3},
  };
  for (const auto& [json, count] : cases) {
    SCOPED_TRACE(json);
    const ValuesMap values = parse(json).get_object();
    RowModel rows;
    rows.add_group("g", std::nullopt, "g", count);
    const RepeatIndex index = enumerate_repeat_instances({}, values, rows);
    InstanceObjects objects;
    objects.count_rows_by(&rows);
    const std::optional<zux::Value>& array = objects.group_array(index, "g", values);
    const std::vector<zux::Value> fresh = group_instances(index, rows, "g", values);
    ASSERT_EQ(fresh.size(), count);
    ASSERT_TRUE(array.has_value());
    ASSERT_EQ(array->as_array().size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(array->as_array()[i].fmt(), instance_object(index, "g", i, values).fmt()) << i;
      EXPECT_EQ(objects.object(index, "g", i, values).fmt(), fresh[i].fmt()) << i;
    }
  }
}

// Instance objects as converting the assembled instance gives them, plain members or not.
TEST(RepeatScopes, InstanceObjectMembers) {
  const struct {
    const char* values;
    const char* object;
  } cases[] = {
      {R"({"g[0].b": 1, "g[0].a": "x"})", "{b: 1, a: x}"},
      {R"({"g[0].a": 1, "g[1].a": 2})", "{a: 1}"},
      {R"({"g[0].a": {"amount": 2, "currency": "EUR"}})", "{a: 2 EUR}"},
      // An instance whose own members make a money object or a tagged date reads as one.
      {R"({"g[0].amount": 5, "g[0].currency": "EUR"})", "5 EUR"},
      {R"({"g[0].amount": 5})", "{amount: 5}"},
      {R"({"g[0].$type": "date", "g[0].value": "2024-01-02"})", "2024-01-02"},
      {R"({"g[0].a": 1, "g[0].b.c": 2, "g[0].d[1]": 3})", "{a: 1, b: {c: 2}, d: [null, 3]}"},
      // Paths that meet: a value below a stored one makes it an object (a stored object keeps
      // its members), a stored value replaces what paths below it made, a container of the
      // other kind becomes an empty one, and members the paths make can read as money.
      {R"({"g[0].b": 1, "g[0].b.c": 2})", "{b: {c: 2}}"},
      {R"({"g[0].b": {"x": 1}, "g[0].b.c": 2})", "{b: {x: 1, c: 2}}"},
      {R"({"g[0].b.c": 2, "g[0].b": 1})", "{b: 1}"},
      {R"({"g[0].d[1]": 3, "g[0].d.e": 4})", "{d: {e: 4}}"},
      {R"({"g[0].d.e": 4, "g[0].d[0]": 3})", "{d: [3]}"},
      {R"({"g[0].m.amount": 5, "g[0].m.currency": "EUR", "g[0].n": 1})", "{m: 5 EUR, n: 1}"},
      // A plain group of many members (found by key once they are many), one of them met again.
      {R"({"g[0].b.k0": 0, "g[0].b.k1": 1, "g[0].b.k2": 2, "g[0].b.k3": 3, "g[0].b.k4": 4, "g[0].b.k5": 5, "g[0].b.k6": 6, "g[0].b.k7": 7, "g[0].b.k8": 8, "g[0].b.k9": 9, "g[0].b.k10": 10, "g[0].b.k11": 11, "g[0].b.k12": 12, "g[0].b.k13": 13, "g[0].b.k14": 14, "g[0].b.k15": 15, "g[0].b.k16": 16, "g[0].b.k17": 17, "g[0].b.k18": 18, "g[0].b.k19": 19, "g[0].b.k3.x": 9})",
       "{b: {k0: 0, k1: 1, k2: 2, k3: {x: 9}, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, k10: 10, k11: 11, k12: 12, k13: 13, k14: 14, k15: 15, k16: 16, k17: 17, k18: 18, k19: 19}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    const ValuesMap values = parse(c.values).get_object();
    RowModel rows;
    rows.add_group("g", std::nullopt, "g", 2);
    const RepeatIndex index = enumerate_repeat_instances({}, values, rows);
    EXPECT_EQ(instance_object(index, "g", 0, values).fmt(), c.object);
  }
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// The index built from the starting values may serve a later values map: exactly when building
// it from the later map gives the same index (the oracle), for the cases that claim so.
TEST(RepeatIndexReuse, HoldsOnlyWhereTheIndexIsTheSame) {
  const Prepared prepared(R"J({"items": [{"key": "items", "type": "group", "repeatable": true,
      "children": [{"key": "price", "type": "field"}, {"key": "qty", "type": "field"},
                   {"key": "total", "type": "field"}, {"key": "tax", "type": "field"}]}]})J",
                          R"J({"items": [{"price": 1, "qty": 2}, {"price": 3, "qty": 4}]})J");
  struct Case {
    std::vector<const char*> writes;  // keys added after the starting ones, in order
    bool holds;
  };
  const Case cases[] = {
      {{}, true},
      {{"items[0].total", "items[1].total"}, true},
      {{"items[1].total", "items[0].total", "items[1].tax"}, true},
      {{"plain", "items[0].total", "other"}, true},
      {{"items[0].tax"}, false},                     // ahead of the row's total
      {{"items[0].tax", "items[0].total"}, false},   // item paths out of order
      {{"items[2].total"}, true},                    // a row the model lacks: recorded nowhere
      {{"items[0].note"}, false},                    // not an item path
  };
  for (const Case& c : cases) {
    ValuesMap later = prepared.values;
    for (const char* key : c.writes) later[key] = 1;
    const bool holds =
        repeat_index_holds_for(prepared.repeat_index, prepared.rows, prepared.values, later);
    EXPECT_EQ(holds, c.holds) << fmt::format("{}", fmt::join(c.writes, " "));
    EXPECT_EQ(repeat_index_holds_for_grown(prepared.repeat_index, prepared.rows,
                                           prepared.values.size(), later),
              c.holds)
        << fmt::format("{}", fmt::join(c.writes, " "));
    const RepeatIndex rebuilt = enumerate_repeat_instances(prepared.nodes, later, prepared.rows);
    EXPECT_EQ(rebuilt.instances == prepared.repeat_index.instances &&
                  rebuilt.data_types == prepared.repeat_index.data_types,
              c.holds)
        << fmt::format("{}", fmt::join(c.writes, " "));
  }
  // A later map that lost or reordered a starting key never holds.
  ValuesMap reordered;
  for (auto it = prepared.values.end(); it != prepared.values.begin();) {
    --it;
    reordered[it->key()] = it->value();
  }
  EXPECT_FALSE(
      repeat_index_holds_for(prepared.repeat_index, prepared.rows, prepared.values, reordered));
  EXPECT_FALSE(
      repeat_index_holds_for(prepared.repeat_index, prepared.rows, prepared.values, ValuesMap()));
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// Rows with a single item path beyond their data: a row's path list is used up by its first
// further key, and a later key naming the same row again must still fail, as the oracle says.
// The index a thread keeps between builds (see enumerate_repeat_instances) must follow every
// change of what the index reads: keys added or reordered, a node's dataType, an untyped
// bracketed node, and inputs that alternate. Each build is compared with one made on a thread
// of its own, which keeps nothing yet.
TEST(RepeatIndexReuse, KeptIndexFollowsEveryChangeOfItsInputs) {
  struct Input {
    const char* values;
    std::vector<std::pair<const char*, const char*>> nodes;  // path, dataType ("" for none)
  };
  const Input a{R"({"g[0].a": 1, "g[1].a": 2, "x": 3})",
                {{"g[0].a", "number"}, {"g[1].a", "number"}}};
  const Input more_keys{R"({"g[0].a": 1, "g[1].a": 2, "g[2].a": 5})",
                        {{"g[0].a", "number"}, {"g[1].a", "number"}}};
  const Input other_type{R"({"g[0].a": 1, "g[1].a": 2, "x": 3})",
                         {{"g[0].a", "string"}, {"g[1].a", "number"}}};
  const Input reordered{R"({"g[1].a": 2, "g[0].a": 1, "x": 3})",
                        {{"g[0].a", "number"}, {"g[1].a", "number"}}};
  const Input untyped{R"({"g[0].a": 1, "g[1].a": 2, "x": 3})",
                      {{"g[0].a", "number"}, {"g[1].a", "number"}, {"g[1].b", ""}}};
  const Input* sequence[] = {&a,          &a,         &a,         &more_keys, &a,
                             &more_keys,  &a,         &other_type, &other_type, &a,
                             &reordered,  &reordered, &untyped,   &untyped,   &a};
  const auto nodes_of = [](const Input& input) {
    std::vector<ItemNode> nodes;
    for (const auto& [path, type] : input.nodes) {
      ItemNode& node = nodes.emplace_back();
      node.path = path;
      if (*type) node.data_type = type;
    }
    return nodes;
  };
  for (std::size_t step = 0; step < std::size(sequence); ++step) {
    SCOPED_TRACE(step);
    const Input& input = *sequence[step];
    const std::vector<ItemNode> nodes = nodes_of(input);
    const ValuesMap values = parse(input.values).as_object();
    RowModel rows;
    rows.add_group("g", std::nullopt, "g", 3);
    const RepeatIndex index = enumerate_repeat_instances(nodes, values, rows);
    std::optional<RepeatIndex> fresh;
    std::thread([&] { fresh = enumerate_repeat_instances(nodes, values, rows); }).join();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(index.data_types == fresh->data_types);
    EXPECT_EQ(index.instances, fresh->instances);
    EXPECT_EQ(data_type_of_path(index, "g[0].a"),
              std::optional<std::string_view>(input.nodes[0].second));
    const std::vector<std::string> first_row =
        &input == &untyped ? std::vector<std::string>{"g[1].a", "g[1].b"}
                           : std::vector<std::string>{"g[1].a"};
    EXPECT_EQ(index.instances.at("g").at(1), first_row);
    EXPECT_EQ(index.instances.at("g").contains(2), &input == &more_keys);
  }
}

TEST(RepeatIndexReuse, RowsWithOneFurtherPath) {
  const Prepared prepared(R"J({"items": [{"key": "items", "type": "group", "repeatable": true,
      "children": [{"key": "price", "type": "field"}, {"key": "qty", "type": "field"},
                   {"key": "total", "type": "field"}]}]})J",
                          R"J({"items": [{"price": 1, "qty": 2}, {"price": 3, "qty": 4}]})J");
  const std::pair<std::vector<const char*>, bool> cases[] = {
      {{"items[0].total", "items[1].total"}, true},
      {{"items[1].total", "items[0].total"}, true},
      {{"items[0].total", "items[0].note"}, false},   // the row again, after its last path
      {{"items[0].note", "items[0].total"}, false},
      {{"items[1].total", "items[2].total"}, true},  // a row the model lacks
  };
  for (const auto& [writes, holds] : cases) {
    ValuesMap later = prepared.values;
    for (const char* key : writes) later[key] = 1;
    const std::string label = fmt::format("{}", fmt::join(writes, " "));
    EXPECT_EQ(
        repeat_index_holds_for(prepared.repeat_index, prepared.rows, prepared.values, later),
        holds)
        << label;
    EXPECT_EQ(repeat_index_holds_for_grown(prepared.repeat_index, prepared.rows,
                                           prepared.values.size(), later),
              holds)
        << label;
    const RepeatIndex rebuilt = enumerate_repeat_instances(prepared.nodes, later, prepared.rows);
    EXPECT_EQ(rebuilt.instances == prepared.repeat_index.instances &&
                  rebuilt.data_types == prepared.repeat_index.data_types,
              holds)
        << label;
  }
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// Cached instance objects kept up to date write by write read exactly as objects assembled afresh
// from the values map (members, values and member order), and so do the group arrays.
TEST(InstanceObjectsUpdate, WritesGiveWhatAssemblyGives) {
  Prepared prepared(R"J({"items": [{"key": "items", "type": "group", "repeatable": true,
      "children": [{"key": "price", "type": "field"}, {"key": "qty", "type": "field"},
                   {"key": "total", "type": "field"}, {"key": "tax", "type": "field"},
                   {"key": "on", "type": "field", "dataType": "date"}]}]})J",
                    R"J({"items": [{"price": 1, "qty": 2}, {"price": 3, "qty": 4}]})J");
  const std::pair<const char*, const char*> writes[] = {
      {"items[0].tax", "0.5"},             // a new member ahead of one still missing
      {"items[0].total", "6"},             // a new member between two present ones
      {"items[0].qty", "\"x\""},           // a present member changes
      {"items[1].on", "\"2024-05-01\""},   // converted with its path's dataType
      {"items[1].note", "1"},              // not recorded for the instance
      {"items[1].amount", "2"},            // could make the object read as money
      {"items[01].price", "7"},            // not the canonical instance path
      {"items[+1].qty", "9"},              // nor is a signed index
      {"items", "[]"},                     // the group itself
  };
  InstanceObjects objects = prepared.objects();
  auto same_as_assembled = [&](const std::string& step) {
    for (std::uint64_t i = 0; i < 2; ++i) {
      EXPECT_EQ(boost::json::serialize(zux::value_to_json(
                    objects.object(prepared.repeat_index, "items", i, prepared.values))),
                boost::json::serialize(zux::value_to_json(
                    instance_object(prepared.repeat_index, "items", i, prepared.values))))
          << step << " instance " << i;
    }
    const std::optional<zux::Value>& array =
        objects.group_array(prepared.repeat_index, "items", prepared.values);
    const std::optional<zux::Value> fresh =
        group_instances_value(prepared.repeat_index, prepared.rows, "items", prepared.values);
    ASSERT_EQ(array.has_value(), fresh.has_value()) << step;
    if (array) {
      EXPECT_EQ(boost::json::serialize(zux::value_to_json(*array)),
                boost::json::serialize(zux::value_to_json(*fresh)))
          << step;
    }
  };
  same_as_assembled("start");
  for (const auto& [path, json] : writes) {
    prepared.values[path] = parse(json);
    objects.update(prepared.repeat_index, path, prepared.values);
    same_as_assembled(path);
  }
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// Group arrays assembled from already converted values (a host's fields at pass start) read
// exactly as those assembled from the stored values: dated texts, a nested group whose array
// the fields lack, a key the fields lack, and an object read first by number.
TEST(InstanceObjectsUpdate, ConvertedFieldsGiveWhatAssemblyGives) {
  Prepared prepared(R"J({"items": [{"key": "g", "type": "group", "repeatable": true,
      "children": [{"key": "n", "type": "field", "dataType": "number"},
                   {"key": "on", "type": "field", "dataType": "date"},
                   {"key": "sub", "type": "group", "repeatable": true,
                    "children": [{"key": "x", "type": "field"}]}]}]})J",
                    R"J({"g": [{"n": 1.5, "on": "2024-05-01", "sub": [{"x": 1}]},
                              {"n": 2, "on": "2024-06-02"}, {"n": 3}]})J");
  zux::ValueMap converted;
  std::unordered_set<std::string_view> unconverted;
  for (const auto& entry : prepared.values) {
    // As the pass leaves its fields: no stored array of a group, and here one key left out.
    if (entry.value().is_array() || entry.key() == "g[2].n") {
      unconverted.insert(entry.key());
      continue;
    }
    const boost::json::value& value = entry.value();
    converted.try_emplace(
        std::string(entry.key()),
        json_to_zux_value(value, value.is_string()
                                     ? data_type_of_path(prepared.repeat_index, entry.key())
                                     : std::nullopt));
  }
  InstanceObjects objects = prepared.objects();
  // Instance 1 is assembled first, by number, before the array makes room for all three.
  const std::string first = boost::json::serialize(
      zux::value_to_json(objects.object(prepared.repeat_index, "g", 1, prepared.values)));
  const std::optional<zux::Value>& array =
      objects.group_array(prepared.repeat_index, "g", prepared.values, &converted);
  const std::optional<zux::Value> fresh =
      group_instances_value(prepared.repeat_index, prepared.rows, "g", prepared.values);
  ASSERT_TRUE(array.has_value());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(boost::json::serialize(zux::value_to_json(*array)),
            boost::json::serialize(zux::value_to_json(*fresh)));
  EXPECT_EQ(array->as_array()[0].as_object().get("on")->kind(), zux::ValueKind::Date);
  EXPECT_EQ(boost::json::serialize(zux::value_to_json(array->as_array()[1])), first);
  // Told which keys the fields lack, assembly looks only those up in the values (the nested
  // group's array and the key left out still come in).
  InstanceObjects told = prepared.objects();
  const std::optional<zux::Value>& told_array =
      told.group_array(prepared.repeat_index, "g", prepared.values, &converted, &unconverted);
  ASSERT_TRUE(told_array.has_value());
  EXPECT_EQ(boost::json::serialize(zux::value_to_json(*told_array)),
            boost::json::serialize(zux::value_to_json(*fresh)));
  // Dropping one instance keeps the others' objects.
  prepared.values["g[0].n"] = 4;
  objects.update(prepared.repeat_index, "g[0].n", prepared.values);
  EXPECT_EQ(objects.object(prepared.repeat_index, "g", 0, prepared.values).fmt(),
            instance_object(prepared.repeat_index, "g", 0, prepared.values).fmt());
  EXPECT_EQ(objects.object(prepared.repeat_index, "g", 2, prepared.values).fmt(), "{n: 3}");
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// Rows whose nested group is counted up to the row's own index ("h[i].x[i].y" for every row)
// would span rows growing with the square of the keys: gigabytes of padded arrays if assembled
// for 10,000 rows. The expansion's one node limit (here 20,000 for 1,000 rows, to keep the test
// quick) cuts them in document order, and the index, the group arrays and the instance objects
// hold only the rows it kept, whatever the order of the keys.
TEST(RepeatIndexBound, NestedRowsCountedToTheirOwnIndex) {
  constexpr std::uint64_t kRows = 1'000;
  constexpr std::size_t kNodes = 20'000;
  const boost::json::value items = parse(R"([{"key": "h", "repeatable": true, "children": [
      {"key": "x", "repeatable": true, "children": [{"key": "y"}]}]}])");
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "keys in reverse" : "keys in row order");
    ValuesMap values;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const std::uint64_t i = reversed ? kRows - 1 - r : r;
      values[fmt::format("h[{}].x[{}].y", i, i)] = i;
    }
    std::vector<ItemNode> nodes =
        build_item_tree(items.get_array(), BindIndex{}, std::nullopt, std::nullopt, "$.items");
    RowModel rows;
    const std::vector<EvalDiagnostic> cut = expand_repeats(nodes, values, rows, kNodes);
    const RepeatIndex index = enumerate_repeat_instances(nodes, values, rows);
    // Each row of h is two nodes (its x and x's template y), each row of an x one (its y): h
    // takes 2,000; the x of rows 0..188 take 1 + ... + 189 = 17,955 of the 18,000 left, row
    // 189's x the 45 left, and later rows' x none.
    std::uint64_t model_rows = 0;
    for (const RowModel::Group& group : rows.groups()) model_rows += group.rows;
    EXPECT_LE(model_rows, kNodes);
    EXPECT_EQ(rows.rows("h"), kRows);
    EXPECT_EQ(rows.rows("h[2].x"), 3u);
    EXPECT_EQ(rows.rows("h[188].x"), 189u);
    EXPECT_EQ(rows.rows("h[189].x"), 45u);
    EXPECT_EQ(rows.rows("h[190].x"), 0u);
    EXPECT_EQ(rows.rows("h[999].x"), 0u);
    // The later rows' x groups are cut, each saying so, in document order.
    ASSERT_FALSE(cut.empty());
    for (const EvalDiagnostic& diagnostic : cut) {
      EXPECT_TRUE(diagnostic.path.starts_with("h[") && diagnostic.path.ends_with("].x"))
          << diagnostic.path;
    }
    EXPECT_EQ(cut.back().path, "h[999].x");
    for (const auto& [group, instances] : index.instances) {
      const std::optional<std::uint64_t> count = rows.rows(group);
      ASSERT_TRUE(count.has_value()) << group;
      for (const auto& entry : instances) EXPECT_LT(entry.first, *count) << group;
    }
    InstanceObjects objects;
    objects.count_rows_by(&rows);
    const std::optional<zux::Value>& array = objects.group_array(index, "h", values);
    ASSERT_TRUE(array.has_value());
    ASSERT_EQ(array->as_array().size(), kRows);
    std::uint64_t nested = 0;
    for (const zux::Value& row : array->as_array()) {
      if (const zux::Value* x = row.as_object().get("x")) nested += x->as_array().size();
    }
    EXPECT_LE(nested, kNodes);
    EXPECT_EQ(array->as_array()[2].fmt(), "{x: [{}, {}, {y: 2}]}");
    EXPECT_EQ(array->as_array()[999].fmt(), "{}");
    EXPECT_FALSE(objects.group_array(index, "h[999].x", values).has_value());
  }
}

// The same keys when the form does not declare x: each row's x is a list of its data, not rows,
// and what those lists span in all stays within the node limit (keys past it, in key order,
// are left out of the row objects), so the row objects cannot grow with the square of the rows.
TEST(RepeatIndexBound, UndeclaredListsCountedToTheirRowsOwnIndex) {
  constexpr std::uint64_t kRows = 10'000;
  boost::json::object data;
  for (std::uint64_t i = 0; i < kRows; ++i) data[fmt::format("h[{}].x[{}].y", i, i)] = i;
  const Prepared p(R"({"items": [{"key": "h", "repeatable": true, "children": [{"key": "z"}]}]})",
                   boost::json::serialize(data).c_str());
  EXPECT_EQ(p.rows.rows("h"), kRows);
  EXPECT_TRUE(p.cut.empty());
  InstanceObjects objects = p.objects();
  const std::optional<zux::Value>& rows = objects.group_array(p.repeat_index, "h", p.values);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->as_array().size(), kRows);
  std::uint64_t padded = 0;
  for (const zux::Value& row : rows->as_array()) {
    if (const zux::Value* x = row.as_object().get("x")) padded += x->as_array().size();
  }
  EXPECT_LE(padded, kMaxExpandedNodes);
  EXPECT_EQ(rows->as_array()[2].fmt(), "{x: [null, null, {y: 2}]}");
  EXPECT_EQ(rows->as_array()[9999].fmt(), "{}");
  EXPECT_FALSE(p.repeat_index.instances.contains("h[2].x"));
}

// The paths a row binds from are those right under it: its members and its plain groups'
// members, never the paths below an inner group's rows nor another row's; asked again with
// another prefix for the same paths, the answer is found anew.
TEST(InstanceObjectsNearPaths, MembersAndPlainGroupsOnly) {
  const std::vector<std::string> paths = {
      "r[1].a", "r[1].s[0].x", "r[1].g.b", "r[1].s[1].t[0].y", "r[10].a", "r[1].g.h.c", "r[1].b"};
  InstanceObjects objects;
  EXPECT_EQ(objects.near_paths(paths, "r[1].").positions, (std::vector<std::uint32_t>{0, 2, 5, 6}));
  EXPECT_EQ(objects.near_paths(paths, "r[10].").positions, (std::vector<std::uint32_t>{4}));
}

// A row's inner groups are the model's, each reading what `group_array` reads at its path: for
// rows with and without data, after a write under the row (which drops the row's object but
// keeps the groups it found), and in a copy of the cache (whose groups are its own).
TEST(InstanceObjectsInnerGroups, ReadTheRowsTheGroupArraysRead) {
  ValuesMap values;
  values["r[0].s[1].x"] = 5;
  values["r[0].a"] = 1;
  RowModel rows;
  rows.add_group("r", std::nullopt, "r", 3);
  rows.add_group("r[0].s", "r[0]", "s", 2);
  rows.add_group("r[0].t", "r[0]", "t", 1);
  rows.add_group("r[1].s", "r[1]", "s", 3);
  const RepeatIndex index = enumerate_repeat_instances({}, values, rows);
  InstanceObjects objects;
  objects.count_rows_by(&rows);
  const auto check = [&](InstanceObjects& cache, std::uint64_t row,
                         const std::vector<std::string>& keys) {
    SCOPED_TRACE(row);
    std::vector<std::string> seen;
    for (const InstanceObjects::InnerGroup& inner : cache.inner_groups(index, "r", row, values)) {
      seen.emplace_back(inner.key);
      const std::string path = "r[" + std::to_string(row) + "]." + std::string(inner.key);
      EXPECT_EQ(inner.path, path);
      const std::optional<zux::Value> expected = group_instances_value(index, rows, path, values);
      const std::optional<zux::Value>& array = cache.inner_array(index, inner, values);
      ASSERT_EQ(array.has_value(), expected.has_value()) << path;
      if (expected) {
        EXPECT_EQ(array->fmt(), expected->fmt()) << path;
      }
      EXPECT_EQ(&array, &cache.group_array(index, path, values)) << path;
    }
    EXPECT_EQ(seen, keys);
    // What a binding reads with one lookup of the row is the same.
    const InstanceObjects::RowParts parts = cache.row_parts(index, "r", row, values, true);
    EXPECT_EQ(parts.plain, cache.plain_object(index, "r", row, values));
    std::vector<std::string> in_parts;
    for (const InstanceObjects::InnerGroup& inner : parts.inner) in_parts.emplace_back(inner.key);
    EXPECT_EQ(in_parts, keys);
    EXPECT_TRUE(cache.row_parts(index, "r", row, values, false).inner.empty());
  };
  check(objects, 0, {"s", "t"});
  check(objects, 1, {"s"});
  check(objects, 2, {});
  values["r[0].s[1].x"] = 6;
  objects.invalidate("r[0].s[1].x");
  check(objects, 0, {"s", "t"});
  InstanceObjects copy = objects;
  check(copy, 0, {"s", "t"});
  check(objects, 0, {"s", "t"});
}

}  // namespace
}  // namespace quorvane::eval
