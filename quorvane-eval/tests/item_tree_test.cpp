// The item tree: kinds, merged bind properties, typed readings, labels and deep nesting.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/wildcard.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// The static vector grows by one parsed bind document per call and is never cleared. `currency` is
// the fallback currency passed into `build_item_tree`.
std::vector<ItemNode> tree_of(const char* items, const char* binds = "null",
                              std::optional<std::string_view> currency = std::nullopt) {
  static std::vector<boost::json::value> keep;  // binds borrowed by the index
  keep.push_back(parse(binds));
  const BindIndex index = index_binds(&keep.back());
  return build_item_tree(parse(items).get_array(), index, std::nullopt, currency, "$.items");
}

// An item with no key gets key "" and its child path ".child". The non-object 7 still yields a
// field node with an empty path. An item's own currency beats the fallback USD, and top-level
// nodes have no parent path.
TEST(ItemTree, KindsAndIdentity) {
  const auto nodes = tree_of(R"([
    {"key": "g", "repeatable": false},
    {"key": "f", "type": "field", "children": [{"key": "c"}]},
    {"children": [{"key": "child"}]},
    7,
    {"key": "m", "dataType": "money", "currency": "EUR"},
    {"key": "n"}
  ])", "null", "USD");
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[0].item_type, "group");
  EXPECT_EQ(nodes[1].item_type, "field");
  ASSERT_EQ(nodes[1].children.size(), 1u);
  EXPECT_EQ(nodes[1].children[0].path, "f.c");
  EXPECT_EQ(nodes[1].children[0].parent_path, "f");
  EXPECT_EQ(nodes[2].key, "");
  EXPECT_EQ(nodes[2].children[0].path, ".child");
  EXPECT_EQ(nodes[3].item_type, "field");
  EXPECT_EQ(nodes[3].path, "");
  EXPECT_EQ(nodes[4].currency, "EUR");
  EXPECT_EQ(nodes[5].currency, "USD");
  EXPECT_FALSE(nodes[0].parent_path);
}

// An item's "relevant" beats its "visible", and a bind's "relevant" beats both. A boolean
// "required" becomes its text, while a number gives no expression.
TEST(ItemTree, RelevanceLayers) {
  const auto nodes = tree_of(R"([
    {"key": "a", "visible": "$x > 1"},
    {"key": "b", "visible": "$x > 1", "relevant": "$y"},
    {"key": "c", "visible": "$x", "relevant": "$y"},
    {"key": "d", "required": true, "readonly": false},
    {"key": "e", "required": 1}
  ])", R"({"c": {"relevant": "$z"}})");
  EXPECT_EQ(nodes[0].relevant_expr, "$x > 1");
  EXPECT_EQ(nodes[1].relevant_expr, "$y");
  EXPECT_EQ(nodes[2].relevant_expr, "$z");
  EXPECT_EQ(nodes[3].required_expr, "true");
  EXPECT_EQ(nodes[3].readonly_expr, "false");
  EXPECT_FALSE(nodes[4].required_expr);
}

// A default starting with "=" becomes an expression with the "=" removed ("=" alone gives ""). Any
// other default is a literal value. Precision accepts whole numbers 0 to 4294967295, including
// 2.0, and rejects -1 and 4294967296. Only the lower-case words shown are recognised: "preserve"
// and "Trim" read as Other, and "Keep" reads as remove. An excludedValue left out reads as
// Preserve.
TEST(ItemTree, TypedReadings) {
  const auto nodes = tree_of(R"J([
    {"key": "a", "default": "=today()", "precision": 2, "whitespace": "preserve",
     "excludedValue": "keep", "nonRelevantBehavior": "Keep"},
    {"key": "b", "default": "=", "precision": 2.0, "whitespace": "Trim", "excludedValue": "preserve"},
    {"key": "c", "default": "", "precision": -1, "whitespace": 1, "excludedValue": "null",
     "nonRelevantBehavior": "empty"},
    {"key": "d", "default": 0, "precision": 4294967296, "whitespace": "normalize"},
    {"key": "e", "precision": 4294967295, "whitespace": "remove", "nonRelevantBehavior": "keep"}
  ])J");
  EXPECT_EQ(nodes[0].default_expr, "today()");
  EXPECT_FALSE(nodes[0].default_value);
  EXPECT_EQ(nodes[0].precision, 2u);
  EXPECT_EQ(nodes[0].whitespace, Whitespace::Other);
  EXPECT_EQ(nodes[0].excluded_value, ExcludedValue::Keep);
  EXPECT_EQ(nodes[0].non_relevant_behavior, NonRelevantBehavior::remove);
  EXPECT_EQ(nodes[1].default_expr, "");
  EXPECT_EQ(nodes[1].precision, 2u);  // 2.0 is the whole number 2
  EXPECT_EQ(nodes[1].whitespace, Whitespace::Other);
  EXPECT_EQ(nodes[1].excluded_value, ExcludedValue::Preserve);
  EXPECT_EQ(nodes[2].default_value, boost::json::value(""));
  EXPECT_FALSE(nodes[2].default_expr);
  EXPECT_FALSE(nodes[2].precision);
  EXPECT_FALSE(nodes[2].whitespace);
  EXPECT_EQ(nodes[2].excluded_value, ExcludedValue::Null);
  EXPECT_EQ(nodes[2].non_relevant_behavior, NonRelevantBehavior::empty);
  EXPECT_EQ(nodes[3].default_value, boost::json::value(0));
  EXPECT_FALSE(nodes[3].precision);
  EXPECT_EQ(nodes[3].whitespace, Whitespace::Normalize);
  EXPECT_EQ(nodes[3].excluded_value, ExcludedValue::Preserve);
  EXPECT_EQ(nodes[4].precision, 4294967295u);
  EXPECT_EQ(nodes[4].whitespace, Whitespace::Remove);
  EXPECT_EQ(nodes[4].non_relevant_behavior, NonRelevantBehavior::keep);
}

TEST(ItemTree, ItemOnlyProperties) {
  // The bind's initialValue and repeatable for "a" are not applied: these are read from the item
  // only. Only the string `true` counts as repeatable, so "yes" does not, and a negative minRepeat
  // is dropped.
  const auto nodes = tree_of(R"([
    {"key": "a", "initialValue": null, "repeatable": "yes", "minRepeat": -1, "maxRepeat": 3,
     "options": [{"value": "x"}, {"value": 1}, "y", {"value": "z"}],
     "accept": ["image/png", 3], "extensions": {"x-a": true, "x-b": false, "x-c": null, "x-d": {}},
     "prePopulate": {"instance": "prior", "path": "a.b"}},
    {"key": "b", "repeatable": true, "minRepeat": 2, "options": {}, "extensions": [],
     "prePopulate": {"instance": 1}}
  ])", R"([{"path": "a", "initialValue": 5, "repeatable": true}])");
  EXPECT_EQ(nodes[0].initial_value, boost::json::value(nullptr));
  EXPECT_FALSE(nodes[0].repeatable);
  EXPECT_FALSE(nodes[0].min_repeat);
  EXPECT_EQ(nodes[0].max_repeat, 3u);
  // Options keep object entries whose value is a string. Extensions keep keys whose value is true
  // or an object. prePopulate needs a string instance.
  EXPECT_EQ(nodes[0].options, (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(nodes[0].accept, (std::vector<std::string>{"image/png"}));
  EXPECT_EQ(nodes[0].extensions, (std::vector<std::string>{"x-a", "x-d"}));
  EXPECT_EQ(nodes[0].pre_populate_instance, "prior");
  EXPECT_EQ(nodes[0].pre_populate_path, "a.b");
  EXPECT_TRUE(nodes[1].repeatable);
  EXPECT_EQ(nodes[1].min_repeat, 2u);
  EXPECT_TRUE(nodes[1].options.empty());
  EXPECT_FALSE(nodes[1].pre_populate_instance);
}

TEST(ItemTree, BindLookupAndReplacement) {
  const auto nodes = tree_of(R"([
    {"key": "parent", "children": [{"key": "child", "constraint": "$ > 0"}]},
    {"key": "child"},
    {"key": "x", "constraint": "$ > 1", "constraintMessage": "own"}
  ])", R"([
    {"path": "parent.child", "relevant": "$a"},
    {"path": "child", "relevant": "$b"},
    {"path": "x", "relevant": "$first", "constraint": "$ > 2"},
    {"path": "x", "relevant": "$second"},
    {"path": 5, "relevant": "$ignored"}
  ])");
  // A nested child matches a bind by its full dotted path, so the "child" bind applies only to the
  // top-level "child".
  EXPECT_EQ(nodes[0].children[0].relevant_expr, "$a");
  EXPECT_EQ(nodes[0].children[0].constraint, "$ > 0");
  EXPECT_EQ(nodes[1].relevant_expr, "$b");
  // Binds on one path merge property by property, with the later one winning. A bind's constraint
  // beats the item's, and the item's own constraintMessage stays because no bind sets one. A
  // non-string path is skipped.
  EXPECT_EQ(nodes[2].relevant_expr, "$second");
  EXPECT_EQ(nodes[2].constraint, "$ > 2");
  EXPECT_EQ(nodes[2].constraint_message, "own");
}

TEST(ItemTree, BindIndexKeysAndLookups) {
  const boost::json::value binds = parse(R"({"items[*].total": {"calculate": "1"},
                                              "items.total": {"readonly": true}, "bad": 3})");
  const BindIndex index = index_binds(&binds);
  // A plain path finds both the wildcard bind and the exact one, with the wildcard first. Lookups
  // are case-sensitive, a wildcard query finds nothing, and a non-object bind entry is dropped.
  ASSERT_EQ(bind_index_lookup(index, "items.total").size(), 2u);
  EXPECT_EQ(bind_index_lookup(index, "items.total")[0].path, "items[*].total");
  EXPECT_TRUE(bind_index_lookup(index, "Items.total").empty());
  EXPECT_TRUE(bind_index_lookup(index, "items[*].total").empty());
  EXPECT_TRUE(bind_index_lookup(index, "bad").empty());
  const boost::json::value none = parse("5");
  // Binds that are neither array nor object, or a null pointer, give an empty index.
  EXPECT_TRUE(index_binds(&none).empty());
  EXPECT_TRUE(index_binds(nullptr).empty());
}

TEST(ItemTree, LabelsLaterItemWins) {
  const auto labels = build_item_label_map(parse(R"([
    {"key": "a", "label": "First", "labels": {"short": "F", "n": 1}, "hint": "h"},
    {"key": "g", "children": [{"key": "x", "description": "d"}]},
    {"key": "a", "label": "Second"},
    3
  ])").get_array(), "$.items", std::nullopt);
  // A later item with the same key replaces the whole entry, which is why the first item's short
  // label is gone.
  EXPECT_EQ(labels.at("a").label, "Second");
  EXPECT_TRUE(labels.at("a").labels.empty());
  EXPECT_EQ(labels.at("g.x").description, "d");
  // The non-object 3 is still recorded, under the empty path.
  EXPECT_TRUE(labels.contains(""));
}

TEST(ItemTree, DeepNestingIsWalkedCopiedAndDroppedWithoutRecursion) {
  constexpr int kDepth = 10'000;
  boost::json::array items;
  boost::json::array* level = &items;
  for (int i = 0; i < kDepth; ++i) {
    boost::json::object item;  // no key: the key paths stay as short as they can be
    item["children"] = boost::json::array();
    level->push_back(std::move(item));
    level = &level->back().as_object()["children"].as_array();
  }
  const BindIndex index;
  std::vector<ItemNode> nodes = build_item_tree(items, index, std::nullopt, std::nullopt, "$.items");
  std::size_t count = 0;
  for_each_node(nodes, [&](const ItemNode&) { ++count; });
  EXPECT_EQ(count, static_cast<std::size_t>(kDepth));
  {
    std::vector<ItemNode> copy = nodes;
    const ItemNode* deepest = &copy[0];
    while (!deepest->children.empty()) deepest = &deepest->children[0];
    // With no keys, each path is one dot per level below the top, so the deepest has 9,999 dots.
    EXPECT_EQ(deepest->path.size(), static_cast<std::size_t>(kDepth - 1));
    // The lookup returns a pointer into `nodes`, not into the copy made above.
    EXPECT_EQ(find_item_by_path(nodes, deepest->path), [&] {
      const ItemNode* n = &nodes[0];
      while (!n->children.empty()) n = &n->children[0];
      return n;
    }());
  }
  EXPECT_EQ(find_item_by_path(nodes, "absent"), nullptr);
  nodes.clear();
  // The paths are dot strings of lengths 0 to 9,999, all distinct, so there is one label entry per
  // level.
  EXPECT_EQ(build_item_label_map(items, "$.items", std::nullopt).size(),
            static_cast<std::size_t>(kDepth));
  // Dropped here; a recursive destructor would need one frame per level.
  // The array itself is destroyed by Boost.JSON, which frees nested values iteratively.
}

// Dropping a tree takes its nodes apart without a work list of its own (it may run while a failed
// allocation unwinds): every shape ends with every node dropped once, which the sanitizer build
// checks (a node lost or dropped twice is a leak or a double free).
TEST(ItemTree, TreesOfEveryShapeDropWhole) {
  const auto leaf = [](int i) {
    ItemNode node;
    node.key = "k" + std::to_string(i);
    // Copies of a node share this string (checked with `same_as` below), so a wrong drop count
    // would show here.
    node.constraint_message = std::string(64, 'm');  // shared with the copies below
    return node;
  };
  // A comb: every level holds three leaves and one node that goes on; a wide level of chains;
  // and a chain whose every node also holds a wide level.
  std::vector<ItemNode> comb(1, leaf(0));
  ItemNode* at = &comb[0];
  // Each of the 2,000 levels adds four children, and the walk continues through the last one.
  for (int depth = 0; depth < 2000; ++depth) {
    for (int i = 0; i < 3; ++i) at->children.push_back(leaf(i));
    at->children.push_back(leaf(depth));
    at = &at->children.back();
  }
  std::vector<ItemNode> chains;
  for (int i = 0; i < 200; ++i) {
    ItemNode& top = chains.emplace_back(leaf(i));
    ItemNode* end = &top;
    for (int depth = 0; depth < 50; ++depth) {
      end->children.push_back(leaf(depth));
      end = &end->children.back();
    }
  }
  std::vector<ItemNode> bushy(1, leaf(0));
  at = &bushy[0];
  for (int depth = 0; depth < 100; ++depth) {
    at->children.push_back(leaf(depth));
    for (int i = 0; i < 100; ++i) at->children.push_back(leaf(i));
    // The walk continues through the first child of each level, the one pushed before its 100
    // leaves.
    at = &at->children.front();
  }
  std::size_t counted = 0;
  for (const auto* tree : {&comb, &chains, &bushy}) {
    for_each_node(*tree, [&](const ItemNode&) { ++counted; });
  }
  // 1 + 8,000 for the comb, 200 × 51 = 10,200 for the chains and 1 + 10,100 for the bushy tree:
  // 28,302 nodes.
  EXPECT_EQ(counted, std::size_t{1 + 2000 * 4 + 200 * 51 + 1 + 100 * 101});
  std::vector<ItemNode> copies = comb;  // shares the members, drops apart from the original
  EXPECT_TRUE(copies[0].constraint_message.same_as(comb[0].constraint_message));
  comb.clear();
  // The copy still reads the shared text after the original tree is dropped.
  EXPECT_EQ(*copies[0].constraint_message, std::string(64, 'm'));
  copies.clear();
  chains.clear();
  bushy.clear();
}

}  // namespace
}  // namespace quorvane::eval
