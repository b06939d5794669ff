// What a thread keeps between evaluations must never change a result: the item tree kept for the
// next call with the same inputs (rebuild/kept_tree.h) and the repeat index lent read-only
// (recalculate/instance_objects.h). Every result here is compared with the same evaluation on a thread of
// its own, which keeps nothing yet.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/driver.h"
#include "quorvane/eval/recalculate/instance_objects.h"

namespace quorvane::eval {
namespace {

struct Call {
  const char* definition;
  const char* data;
  const char* instances;  // null: none
  const char* context;    // null: none
};

std::string evaluate_text(const Call& call, const boost::json::storage_ptr& storage = {}) {
  const boost::json::value definition = boost::json::parse(call.definition, storage);
  const boost::json::value data = boost::json::parse(call.data);
  std::optional<boost::json::value> instances;
  if (call.instances) instances = boost::json::parse(call.instances);
  std::optional<boost::json::value> context;
  if (call.context) context = boost::json::parse(call.context);
  auto result = evaluate_definition(definition, data, nullptr, {}, instances ? &*instances : nullptr,
                                    context ? &*context : nullptr, nullptr);
  return result ? boost::json::serialize(*result) : std::string("input failure");
}

std::string evaluate_on_fresh_thread(const Call& call) {
  std::string text;
  std::thread([&] { text = evaluate_text(call); }).join();
  return text;
}

// A repeat group with a wildcard bind, a field whose initial value is a literal and one
// pre-populated from an instance; `variant` changes one input that decides the tree.
constexpr const char* kForm = R"J({"items": [
    {"key": "a", "type": "field", "dataType": "number", "initialValue": 1},
    {"key": "p", "type": "field", "prePopulate": {"instance": "src", "path": "v"}},
    {"key": "d", "type": "field", "dataType": "number", "relevant": "$a > 0"},
    {"key": "g", "type": "group", "repeatable": true, "minRepeat": 1, "children": [
      {"key": "x", "type": "field", "dataType": "number"},
      {"key": "y", "type": "field", "dataType": "number"}]}],
  "binds": {"g[*].y": {"calculate": "$g[*].x * 2"}, "d": {"default": 7, "required": "$a > 1"}}})J";

std::string variant(std::string_view from, std::string_view to) {
  std::string text(kForm);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(KeptItemTree, FollowsEveryChangeOfItsInputs) {
  const char* two_rows = R"({"g": [{"x": 1}, {"x": 2}]})";
  const char* three_rows = R"({"g": [{"x": 1}, {"x": 2}, {"x": 5}]})";
  const char* keyed_rows = R"({"g[0].x": 1, "g[3].x": 4})";
  const char* other_keyed_rows = R"({"g[0].x": 1, "g[1].x": 4})";
  const char* a_two = R"({"a": 2, "g": [{"x": 1}, {"x": 2}]})";
  const char* src_5 = R"({"src": {"v": 5}})";
  const char* src_6 = R"({"src": {"v": 6}})";
  const char* d_was_hidden = R"({"previousNonRelevant": ["d"]})";
  const std::string other_bind = variant("$g[*].x * 2", "$g[*].x * 3");
  const std::string more_rows = variant("\"minRepeat\": 1", "\"minRepeat\": 4");
  // Equal numbers of other kinds or signs give other results.
  const std::string double_initial = variant("\"initialValue\": 1", "\"initialValue\": 1.0");
  const std::string zero_initial = variant("\"initialValue\": 1", "\"initialValue\": 0.0");
  const std::string negative_zero = variant("\"initialValue\": 1", "\"initialValue\": -0.0");
  // Texts of one length that differ inside.
  const std::string other_relevance = variant("\"$a > 0\"", "\"$a > 1\"");
  const std::string other_key = variant("{\"key\": \"y\"", "{\"key\": \"z\"");
  const Call calls[] = {
      {kForm, two_rows, nullptr, nullptr},
      {kForm, two_rows, nullptr, nullptr},
      {kForm, three_rows, nullptr, nullptr},  // the array's size
      {kForm, two_rows, nullptr, nullptr},
      {kForm, keyed_rows, nullptr, nullptr},  // counted from the keys
      {kForm, other_keyed_rows, nullptr, nullptr},
      {kForm, other_keyed_rows, nullptr, nullptr},
      {kForm, R"({})", nullptr, nullptr},  // minRepeat alone
      {more_rows.c_str(), R"({})", nullptr, nullptr},
      {kForm, two_rows, nullptr, nullptr},
      {other_bind.c_str(), two_rows, nullptr, nullptr},  // the bind's text
      {other_bind.c_str(), two_rows, nullptr, nullptr},
      {kForm, two_rows, nullptr, nullptr},  // two kept Definitions in turn
      {other_bind.c_str(), three_rows, nullptr, nullptr},
      {kForm, three_rows, nullptr, nullptr},
      {other_bind.c_str(), two_rows, nullptr, nullptr},
      {kForm, two_rows, nullptr, nullptr},
      {double_initial.c_str(), two_rows, nullptr, nullptr},
      {kForm, two_rows, nullptr, nullptr},
      {other_relevance.c_str(), two_rows, nullptr, nullptr},
      {other_key.c_str(), two_rows, nullptr, nullptr},
      {zero_initial.c_str(), two_rows, nullptr, nullptr},
      {zero_initial.c_str(), two_rows, nullptr, nullptr},
      {negative_zero.c_str(), two_rows, nullptr, nullptr},
      {kForm, two_rows, src_5, nullptr},  // seeded from the instance
      {kForm, two_rows, src_6, nullptr},
      {kForm, a_two, nullptr, nullptr},  // required follows the data
      {kForm, two_rows, nullptr, nullptr},
      {kForm, two_rows, nullptr, d_was_hidden},  // the default of a field shown again
      {kForm, two_rows, nullptr, nullptr},
  };
  for (std::size_t step = 0; step < std::size(calls); ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(evaluate_text(calls[step]), evaluate_on_fresh_thread(calls[step]));
  }
}

// The kept tree holds no value in the memory of the Definition it was built from: that memory
// ends with the call. (The sanitizer build sees a read of it.) A Definition is kept when it comes
// a second time; the third call takes the kept tree.
TEST(KeptItemTree, OutlivesTheDefinitionsMemory) {
  const Call call{R"J({"items": [
      {"key": "a", "type": "field", "initialValue": {"k": ["long enough to live in the arena"]}},
      {"key": "g", "type": "group", "repeatable": true, "children": [
        {"key": "x", "type": "field", "dataType": "string"}]}],
    "binds": {"g[*].x": {"default": {"k": ["another text long enough for the arena"]}}}})J",
                  R"({"g": [{"y": 1}, {"y": 2}]})", nullptr, R"({"previousNonRelevant": ["g[1].x"]})"};
  const std::string fresh = evaluate_on_fresh_thread(call);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto memory = std::make_unique<boost::json::monotonic_resource>();
    const std::string text = evaluate_text(call, boost::json::storage_ptr(memory.get()));
    memory.reset();
    EXPECT_EQ(text, fresh);
  }
}

// A lent index stays whole while the thread's kept indexes move on to other inputs.
TEST(LentRepeatIndex, StaysWholeWhenTheKeptIndexesChange) {
  const auto values_of = [](const char* text) { return boost::json::parse(text).as_object(); };
  const ValuesMap first = values_of(R"({"g[0].a": 1, "g[1].a": 2})");
  const std::vector<ItemNode> nodes;
  RowModel rows;
  for (const char* group : {"g", "h", "k", "m"}) rows.add_group(group, std::nullopt, group, 2);
  const SharedRepeatIndex lent = lend_repeat_index(nodes, first, rows);
  const SharedRepeatIndex again = lend_repeat_index(nodes, first, rows);
  EXPECT_EQ(lent.get(), again.get());  // the kept index itself, not a copy
  for (const char* other : {R"({"h[0].b": 1})", R"({"k[0].c": 1})", R"({"m[0].d": 1})"}) {
    for (int twice = 0; twice < 2; ++twice) lend_repeat_index(nodes, values_of(other), rows);
  }
  std::optional<RepeatIndex> fresh;
  std::thread([&] { fresh = enumerate_repeat_instances(nodes, first, rows); }).join();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(lent->instances, fresh->instances);
  EXPECT_EQ(lent->instances.at("g").at(1), std::vector<std::string>{"g[1].a"});
}

// A generation names the nodes and the row model only: the keys of the values are still read,
// and a kept index made for other nodes under no generation is not taken for it.
TEST(LentRepeatIndex, ANodesGenerationStillFollowsTheKeys) {
  const auto values_of = [](const char* text) { return boost::json::parse(text).as_object(); };
  std::vector<ItemNode> nodes(1);
  nodes[0].path = "g[0].a";
  nodes[0].data_type = "number";
  const std::vector<ItemNode> no_nodes;
  std::vector<ItemNode> other_nodes = nodes;
  other_nodes[0].data_type = "string";
  constexpr std::uint64_t kGeneration = 0x5eed0000'00000001;  // no tree gets so high a number
  struct Step {
    const std::vector<ItemNode>* nodes;
    const char* values;
    std::uint64_t generation;
  };
  const Step steps[] = {
      {&other_nodes, R"({"g[0].a": 1})", 0},          {&nodes, R"({"g[0].a": 1})", kGeneration},
      {&nodes, R"({"g[0].a": 1})", kGeneration},      {&nodes, R"({"g[1].a": 1})", kGeneration},
      {&nodes, R"({"g[0].a": 1, "g[2].a": 2})", kGeneration},
      {&other_nodes, R"({"g[0].a": 1})", 0},          {&nodes, R"({"g[0].a": 1})", kGeneration},
      {&nodes, R"({"g[5].a": 1})", kGeneration},      {&no_nodes, R"({"g[5].a": 1})", 0},
  };
  RowModel rows;
  rows.add_group("g", std::nullopt, "g", 6);
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    SCOPED_TRACE(step);
    const ValuesMap values = values_of(steps[step].values);
    const SharedRepeatIndex lent =
        lend_repeat_index(*steps[step].nodes, values, rows, steps[step].generation);
    std::optional<RepeatIndex> fresh;
    std::thread([&] { fresh = enumerate_repeat_instances(*steps[step].nodes, values, rows); })
        .join();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(lent->instances, fresh->instances);
    EXPECT_TRUE(lent->data_types == fresh->data_types);
  }
}

// Whether a lent index holds for a grown map is remembered with the keys the map added; other
// added keys are checked afresh. The answers are those for a copy of the index, which nothing
// remembers.
TEST(LentRepeatIndex, HoldsForAGrownMapFollowsTheAddedKeys) {
  const auto values_of = [](const char* text) { return boost::json::parse(text).as_object(); };
  std::vector<ItemNode> nodes(2);
  nodes[0].path = "g[0].t";
  nodes[1].path = "g[1].t";
  const ValuesMap start = values_of(R"({"g[0].a": 1, "g[1].a": 2, "x": 0})");
  RowModel rows;
  rows.add_group("g", std::nullopt, "g", 2);
  const SharedRepeatIndex lent = lend_repeat_index(nodes, start, rows);
  const RepeatIndex copy = *lent;
  const char* added[] = {
      R"({"g[0].t": 1, "g[1].t": 2})", R"({"g[0].t": 1, "g[1].t": 2})",
      R"({"g[1].t": 2, "g[0].t": 1})",  // rows in another order still hold
      R"({"g[0].t": 1, "g[0].u": 2})",  // a member no node has
      R"({"g[0].t": 1, "g[1].t": 2})", R"({"y": 3})", R"({})",
      R"({"g[0].t": 1, "g[1].t": 2, "g[2].t": 3})",  // a row the index lacks
      R"({"g[0].t": 1, "g[1].t": 2, "y": 4})",
  };
  for (const char* keys : added) {
    SCOPED_TRACE(keys);
    ValuesMap later = start;
    for (const auto& entry : values_of(keys)) later[entry.key()] = entry.value();
    EXPECT_EQ(repeat_index_holds_for_grown(*lent, rows, start.size(), later),
              repeat_index_holds_for_grown(copy, rows, start.size(), later));
    EXPECT_EQ(repeat_index_holds_for(*lent, rows, start, later),
              repeat_index_holds_for(copy, rows, start, later));
  }
}

// The index records only rows of the row model, so the kept index follows the model too: the
// same nodes and keys under models that give a group other rows (a list's length or minRepeat
// decide them, which no key shows) get the index each model gives.
TEST(LentRepeatIndex, FollowsTheRowModel) {
  const ValuesMap values = boost::json::parse(R"({"g[5].a": 1, "g[1].a": 2})").as_object();
  const std::vector<ItemNode> nodes;
  const std::uint64_t counts[] = {10, 3, 10, 0, 3};
  for (const std::uint64_t count : counts) {
    SCOPED_TRACE(count);
    RowModel rows;
    rows.add_group("g", std::nullopt, "g", count);
    const SharedRepeatIndex lent = lend_repeat_index(nodes, values, rows);
    std::optional<RepeatIndex> fresh;
    std::thread([&] { fresh = enumerate_repeat_instances(nodes, values, rows); }).join();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(lent->instances, fresh->instances);
    const auto group = lent->instances.find("g");
    const std::size_t recorded = group == lent->instances.end() ? 0 : group->second.size();
    EXPECT_EQ(recorded, count > 5 ? 2U : count > 1 ? 1U : 0U);
  }
}

}  // namespace
}  // namespace quorvane::eval
