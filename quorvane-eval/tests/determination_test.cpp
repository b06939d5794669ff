/*
 * Exercises the screener's determination pieces: how answer-state words are read, how answers and
 * their states merge into one ScreenerInputs table, and how the evaluated outcome is written out
 * as a record. collect_screener_inputs lays the answer keys down first and then the keys that only
 * have a state, and a key below a declined or not-presented key inherits that state.
 * evaluate_screener_document moves the caller's answers into the record's inputs.
 * determination_record_to_json fixes the record's member order and the form of its numbers, and it
 * returns an error instead of a record when a score is not finite.
 */
#include "quorvane/eval/screener_eval/determination.h"

#include <limits>
#include <string>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

// Gathers the keys in iteration order, so the record's member order can be compared as a list.
std::vector<std::string> keys_of(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// Only the two exact lower-case words map to a state; any other text, including a different case,
// padding or an underscore, falls back to Answered.
TEST(ParseAnswerState, ExactWordsOnly) {
  EXPECT_EQ(parse_answer_state("declined"), AnswerState::Declined);
  EXPECT_EQ(parse_answer_state("not-presented"), AnswerState::NotPresented);
  for (const char* other : {"answered", "Declined", "", " declined", "not_presented"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(parse_answer_state(other), AnswerState::Answered);
  }
}

// Four entries result: age and name from the answers, then income and zip, which have only a state
// and so hold a null value.
TEST(CollectScreenerInputs, AnswersThenStateOnlyKeys) {
  const boost::json::value answers = boost::json::parse(R"({"age": 30, "name": "A"})");
  const boost::json::value states = boost::json::parse(
      R"({"age": "declined", "income": "not-presented", "name": 1, "zip": "Declined"})");
  const ScreenerInputs inputs = collect_screener_inputs(answers, &states.as_object());
  ASSERT_EQ(inputs.size(), 4u);
  const InputEntry* age = inputs.find("age");
  ASSERT_TRUE(age);
  EXPECT_EQ(age->value, boost::json::value(30));
  EXPECT_EQ(age->state, AnswerState::Declined);
  const InputEntry* income = inputs.find("income");
  ASSERT_TRUE(income);
  EXPECT_TRUE(income->value.is_null());
  EXPECT_EQ(income->state, AnswerState::NotPresented);
  EXPECT_EQ(inputs.find("name")->state, AnswerState::Answered);  // non-string state word
  EXPECT_EQ(inputs.find("zip")->state, AnswerState::Answered);   // capitalised word
  EXPECT_TRUE(inputs.find("zip")->value.is_null());
}

// An answered key below a declined or not-presented one takes the nearest such key's state; a
// key beside it (a longer name, another row) keeps its own.
TEST(CollectScreenerInputs, KeysBelowAHiddenKeyTakeItsState) {
  const boost::json::value answers = boost::json::parse(
      R"({"a.b": 1, "a.c.d": 2, "ab.x": 3, "r[0].x": 4, "r[1].x": 5, "r[1]": 6})");
  const boost::json::value states = boost::json::parse(
      R"({"a": "declined", "a.c": "not-presented", "r[1]": "declined", "r[1].x": "Declined"})");
  const ScreenerInputs inputs = collect_screener_inputs(answers, &states.as_object());
  // The nearest hidden ancestor wins: a.c.d takes a.c's not-presented over a's declined. "ab.x" is
  // not below "a", because the prefix must end at a separator, and r[0].x lies in another row.
  // r[1].x's own word, "Declined", is read as Answered, so it takes r[1]'s declined. The
  // state-only keys a and a.c come last, for eight entries in all.
  const std::vector<std::pair<std::string, AnswerState>> expected{
      {"a.b", AnswerState::Declined},    {"a.c.d", AnswerState::NotPresented},
      {"ab.x", AnswerState::Answered},   {"r[0].x", AnswerState::Answered},
      {"r[1].x", AnswerState::Declined}, {"r[1]", AnswerState::Declined},
      {"a", AnswerState::Declined},      {"a.c", AnswerState::NotPresented}};
  ASSERT_EQ(inputs.size(), expected.size());
  for (const auto& [key, state] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(inputs.find(key));
    EXPECT_EQ(inputs.find(key)->state, state);
  }
  EXPECT_EQ(inputs.find("a.c.d")->value, boost::json::value(2));  // the value as sent
}

// The record keeps the answers it was given: moved in, not copied (the expressions read a copy
// of their own).
TEST(EvaluateScreenerDocument, TheRecordKeepsTheAnswersMovedIn) {
  // A monotonic resource never moves or reuses a buffer, so a string's data pointer identifies its
  // buffer for the whole test.
  boost::json::monotonic_resource arena;
  boost::json::value answers = boost::json::parse(R"({"a": null, "b.c": null})", &arena);
  // A thousand characters is too long for a string's inline buffer, so the text lives in a heap
  // buffer whose address can be followed.
  answers.as_object()["a"] = boost::json::string(std::string(1000, 'x'), answers.storage());
  answers.as_object()["b.c"] = boost::json::string(std::string(1000, 'y'), answers.storage());
  // The addresses are taken before the answers are moved into the call.
  const char* a = answers.at("a").as_string().data();
  const char* c = answers.at("b.c").as_string().data();
  const boost::json::value screener = boost::json::parse(
      R"({"evaluation": [{"id": "p", "strategy": "first-match",
          "routes": [{"condition": "length($a) = 1000 and length($b.c) = 1000", "target": "t"}]}]})");
  const std::expected<boost::json::object, std::string> record =
      evaluate_screener_document(screener, std::move(answers), nullptr, nullptr);
  ASSERT_TRUE(record);
  // The route matches only if the expressions read both long values.
  EXPECT_EQ(record->at("phases").at(0).at("matched").as_array().size(), 1u);
  // The same data pointer shows that the record holds the buffer that was moved in, not a copy of
  // it.
  EXPECT_EQ(record->at("inputs").at("a").at("value").as_string().data(), a);
  EXPECT_EQ(record->at("inputs").at("b.c").at("value").as_string().data(), c);
}

// The inputs keep their keys in one text and find them through a flat table: thousands of keys,
// short and long, stay in insertion order and are each found at their place; a key stored again
// keeps its place and takes the new entry, and `insert` leaves a present key as it was.
TEST(ScreenerInputsTable, KeysKeepTheirPlaces) {
  ScreenerInputs inputs;
  // Every third key is short ("k0", "k3", ...) and the rest are long paths, so both kinds of key
  // fill the table.
  const auto key_of = [](int i) {
    return i % 3 == 0 ? "k" + std::to_string(i) : "a.long.path.of.groups[" + std::to_string(i) + "].field";
  };
  for (int i = 0; i < 5000; ++i) inputs.insert_or_assign(key_of(i), InputEntry{boost::json::value(i)});
  // Storing key 42 again keeps its place at 42 but takes the new value and state.
  inputs.insert_or_assign(key_of(42), InputEntry{boost::json::value("again"), AnswerState::Declined});
  // insert refuses a key that is already present, returns false and leaves the old entry as it
  // was.
  EXPECT_FALSE(inputs.insert(key_of(7), InputEntry{boost::json::value("not stored")}));
  // The empty key is a valid key; it lands at position 5000.
  EXPECT_TRUE(inputs.insert("", InputEntry{}));
  ASSERT_EQ(inputs.size(), 5001u);
  for (int i = 0; i < 5000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(inputs.key_at(static_cast<std::size_t>(i)), key_of(i));
    ASSERT_EQ(inputs.position_of(key_of(i)), static_cast<std::size_t>(i));
    const InputEntry* entry = inputs.find(key_of(i));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, i == 42 ? boost::json::value("again") : boost::json::value(i));
  }
  EXPECT_EQ(inputs.find(key_of(42))->state, AnswerState::Declined);
  EXPECT_EQ(inputs.position_of(""), 5000u);
  // "k" begins many stored keys but is not one itself, so it has no position.
  EXPECT_EQ(inputs.position_of("k"), ScreenerInputs::kNone);
  // k5001 would be a short key, but the loop stopped at 4999, so it was never stored.
  EXPECT_EQ(inputs.find("k5001"), nullptr);
}

// Answers that are not an object, with no states given, yield an empty table.
TEST(CollectScreenerInputs, NonObjectAnswersCountAsNone) {
  EXPECT_TRUE(collect_screener_inputs(boost::json::parse("[1, 2]"), nullptr).empty());
  EXPECT_TRUE(collect_screener_inputs(boost::json::parse("null"), nullptr).empty());
}

TEST(DeterminationRecord, MemberOrderAndForms) {
  ScreenerOutcome outcome;
  outcome.screener_url = "urn:s";
  outcome.screener_version = "2.1";
  outcome.evaluation_version = "2.1";
  outcome.timestamp = "2026-03-31T14:30:00Z";
  outcome.status = DeterminationStatus::Partial;
  ScreenerRouteResult fired;
  fired.target = "urn:o";
  // Metadata set explicitly to null is written as "metadata": null, while the unset label, message
  // and score are left out of the route.
  fired.metadata = boost::json::value(nullptr);
  outcome.override_matches.push_back(fired);
  outcome.halted = false;

  ScreenerPhaseResult phase;
  phase.id = "p1";
  phase.strategy = ScreenerStrategy::from_text("score-threshold");
  ScreenerRouteResult scored;
  scored.target = "t";
  scored.label = "L";
  scored.message = "M";
  scored.score = 9.0;
  scored.metadata = boost::json::parse(R"({"$type": "money", "amount": 1})");
  ScreenerRouteResult dropped = scored;
  // The reason is written only for the eliminated copy of the route.
  dropped.reason = EliminationReason::MaxExceeded;
  phase.matched.push_back(scored);
  phase.eliminated.push_back(dropped);
  phase.warnings = {"zux-expression-error"};
  outcome.phases.push_back(phase);
  ScreenerPhaseResult other;
  // An unknown strategy keeps its text, and the phase's default empty id is still written as "".
  other.strategy = ScreenerStrategy::from_text("x-custom");
  other.status = PhaseStatus::UnsupportedStrategy;
  outcome.phases.push_back(other);

  outcome.inputs.insert("age", InputEntry{boost::json::value(30), AnswerState::Declined});
  // The validity pair is written as validUntil followed by resultValidity.
  outcome.validity = RecordValidity{"2026-04-14T14:30:00+00:00", "P14D"};

  const std::expected<boost::json::object, std::string> record =
      determination_record_to_json(outcome);
  ASSERT_TRUE(record);
  EXPECT_EQ(keys_of(*record),
            (std::vector<std::string>{"$quorvaneDetermination", "screener", "timestamp",
                                      "evaluationVersion", "status", "overrides", "phases",
                                      "inputs", "validity"}));
  // 9.0 is written as a double, which is why the comparison is by text rather than by value.
  const boost::json::value expected = boost::json::parse(R"({
    "$quorvaneDetermination": "1.0",
    "screener": {"url": "urn:s", "version": "2.1"},
    "timestamp": "2026-03-31T14:30:00Z",
    "evaluationVersion": "2.1",
    "status": "partial",
    "overrides": {"matched": [{"target": "urn:o", "metadata": null}], "halted": false},
    "phases": [
      {"id": "p1", "status": "evaluated", "strategy": "score-threshold",
       "matched": [{"target": "t", "label": "L", "message": "M", "score": 9.0,
                    "metadata": {"$type": "money", "amount": 1}}],
       "eliminated": [{"target": "t", "label": "L", "message": "M", "score": 9.0,
                       "reason": "max-exceeded", "metadata": {"$type": "money", "amount": 1}}],
       "warnings": ["zux-expression-error"]},
      {"id": "", "status": "unsupported-strategy", "strategy": "x-custom", "matched": [],
       "eliminated": [], "warnings": []}
    ],
    "inputs": {"age": {"value": 30, "state": "declined"}},
    "validity": {"validUntil": "2026-04-14T14:30:00+00:00", "resultValidity": "P14D"}
  })");
  // Compact text comparison checks member order as well as the number forms (9.0 stays a double).
  EXPECT_EQ(qv::platform::to_json_text(*record), qv::platform::to_json_text(expected));
}

// A default outcome serializes: extensions go last and no validity member is written when none was
// set.
TEST(DeterminationRecord, ExtensionsComeLastAndNonFiniteScoresAreRefused) {
  ScreenerOutcome outcome;
  outcome.extensions = boost::json::parse(R"({"x-a": 1})");
  std::expected<boost::json::object, std::string> record = determination_record_to_json(outcome);
  ASSERT_TRUE(record);
  EXPECT_EQ(keys_of(*record).back(), "extensions");
  EXPECT_FALSE(record->contains("validity"));

  ScreenerPhaseResult phase;
  ScreenerRouteResult route;
  // One infinite score anywhere in the phases turns the whole call into an error with a
  // "serialization: " prefix.
  route.score = std::numeric_limits<double>::infinity();
  phase.matched.push_back(route);
  outcome.phases.push_back(phase);
  record = determination_record_to_json(outcome);
  ASSERT_FALSE(record);
  EXPECT_TRUE(record.error().starts_with("serialization: "));
}

}  // namespace
}  // namespace quorvane::eval
