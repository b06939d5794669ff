// Evaluation inputs and validation result records: reading order, key forms, failures, and the
// written result document.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/sent_answers.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// read_trigger_mode yields Submit or Disabled only for the exact lowercase words; a different
// case, a trailing space, another word, a non-string such as the number 3, or no trigger at all
// each fall back to Continuous.
TEST(EvalInputs, TriggerWords) {
  const std::pair<const char*, TriggerMode> cases[] = {
      {R"("submit")", TriggerMode::Submit},        {R"("disabled")", TriggerMode::Disabled},
      {R"("Submit")", TriggerMode::Continuous},    {R"("submit ")", TriggerMode::Continuous},
      {R"("DISABLED")", TriggerMode::Continuous},  {R"("demand")", TriggerMode::Continuous},
      {"3", TriggerMode::Continuous},
  };
  for (const auto& [text, mode] : cases) {
    SCOPED_TRACE(text);
    // Each text is parsed as JSON, so "3" reaches read_trigger_mode as a number rather than a
    // string.
    const boost::json::value trigger = parse(text);
    EXPECT_EQ(read_trigger_mode(&trigger), mode);
  }
  EXPECT_EQ(read_trigger_mode(nullptr), TriggerMode::Continuous);
}

// Data that is not an object is not a failure: the read succeeds with empty data.
TEST(EvalInputs, DataThatIsNoObjectIsEmptyAndKeepsOrder) {
  for (const char* data : {"[1, 2]", R"("text")", "null"}) {
    auto read = read_eval_inputs(parse(data), nullptr, {}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->data.empty());
  }
  // The keys are sent as "b" then "a", and "b" still comes first, so the read keeps the sent
  // member order rather than sorting it.
  auto read = read_eval_inputs(parse(R"({"b": 1, "a": 2})"), nullptr, {}, nullptr, nullptr, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data.begin()->key(), "b");
}

// The data's member paths after the entry opened it, as compact JSON text, and the containers
// it set aside; each case also with the data's members in the other order, which reads alike.
TEST(SentAnswers, OnlyTheDefinitionsGroupsOpenByOneRule) {
  // a: a group holding a field x, a group b (holding y) and a repeatable group r; f: a field;
  // t: a group without a "type"; s: a group that repeats.
  const boost::json::value definition = parse(R"({"items": [
      {"key": "a", "type": "group", "children": [
          {"key": "x"}, {"key": "b", "type": "group", "children": [{"key": "y"}, {"key": "w"}]},
          {"key": "r", "type": "group", "repeatable": true, "children": [
              {"key": "in", "type": "group", "children": [{"key": "z"}]}]}]},
      {"key": "f", "type": "field", "children": [{"key": "g", "type": "group"}]},
      {"key": "t", "children": []},
      {"key": "s", "repeatable": true, "children": [{"key": "q", "type": "group"}]}]})");
  struct Case {
    const char* data;
    const char* values;
    const char* set_aside;
  };
  // Each case gives the sent data, the expected flat-path values, and the expected set-aside
  // containers as serialized text. For example, in the second case "a" opens into "a.x" and "a.b"
  // opens into "a.b.y"; the unknown "n" passes through; only "a" is set aside, because nested "b"
  // appears inside it.
  const Case cases[] = {
      // Nothing to open: the data as it was; a field's object stays whole.
      {R"({"x": 1, "f": {"v": 1}})", R"({"x":1,"f":{"v":1}})", "{}"},
      // A group's object gives its members' paths, nested groups too (shown by their holder).
      {R"({"a": {"x": 1, "b": {"y": 2}}, "n": 3})", R"({"a.x":1,"a.b.y":2,"n":3})",
       R"({"a":{"x":1,"b":{"y":2}}})"},
      // Rows and the groups in them open at any depth.
      {R"({"a": {"r": [{"in": {"z": 1}}]}})", R"({"a.r[0].in.z":1})",
       R"({"a":{"r":[{"in":{"z":1}}]},"a.r":[{"in":{"z":1}}],"a.r[0].in":{"z":1}})"},
      // A plain group's member reads the flat path's value, whatever the order.
      {R"({"a": {"x": 1}, "a.x": 2})", R"({"a.x":2})", R"({"a":{"x":1}})"},
      {R"({"a.b": {"y": 5}, "a": {"b": {"y": 6, "w": 7}}})", R"({"a.b.y":5,"a.b.w":7})",
       R"({"a.b":{"y":5},"a":{"b":{"y":6,"w":7}}})"},
      {R"({"a": {"b.y": 1, "b": {"y": 2}}})", R"({"a.b.y":1})", R"({"a":{"b.y":1,"b":{"y":2}}})"},
      // A plain group's member in a row reads the flat path's value; the result shows the
      // container the data sent as its own member.
      {R"({"a": {"r": [{"in": {"z": 1}}]}, "a.r[0].in": {"z": 2}})", R"({"a.r[0].in.z":2})",
       R"({"a":{"r":[{"in":{"z":1}}]},"a.r":[{"in":{"z":1}}],"a.r[0].in":{"z":2}})"},
      // So does one reached through a row sent by its path ("a.r[0]").
      {R"({"a": {"r": [{"in": {"z": 1}}]}, "a.r[0]": {"in": {"z": 2}}})", R"({"a.r[0].in.z":2})",
       R"({"a":{"r":[{"in":{"z":1}}]},"a.r":[{"in":{"z":1}}],"a.r[0].in":{"z":1}})"},
      // Only the Definition's groups open: a list at a plain group, an object at a repeatable
      // group and a field's list of objects stay whole.
      {R"({"a": {"b": [1], "x": {"m": 1}}})", R"({"a.b":[1],"a.x":{"m":1}})",
       R"({"a":{"b":[1],"x":{"m":1}}})"},
      {R"({"t": {"u": 1}, "s": {"q": {}}, "f": [{"g": {"h": 1}}]})",
       R"({"t.u":1,"s":{"q":{}},"f":[{"g":{"h":1}}]})", R"({"t":{"u":1}})"},
      // A list sent empty is set aside with no member.
      {R"({"s": [], "a": {"r": []}})", "{}", R"({"s":[],"a":{"r":[]},"a.r":[]})"},
  };
  for (const Case& c : cases) {
    const boost::json::object data = parse(c.data).as_object();
    // Running each case with its members reversed shows that whether a flat path or its container
    // comes first does not change which value wins.
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.data) + (reversed ? " (reversed)" : ""));
      boost::json::object sent;
      if (reversed) {
        // Walking backward and appending builds the same members in reverse order, because a
        // boost::json::object keeps insertion order.
        for (auto it = data.end(); it != data.begin();) {
          --it;
          sent.emplace(it->key(), it->value());
        }
      } else {
        sent = data;
      }
      const NormalisedData read = normalise_sent_data(std::move(sent), definition);
      boost::json::object values = read.values;
      boost::json::object expected = parse(c.values).as_object();
      // Member order follows the data's: compared as sets of members.
      EXPECT_EQ(values.size(), expected.size());
      // Every expected member must be present with an equal value, and the size check above rules
      // out extras, so the two objects hold the same members in any order.
      for (const auto& member : expected) {
        const boost::json::value* got = values.if_contains(member.key());
        ASSERT_TRUE(got != nullptr) << member.key();
        EXPECT_EQ(*got, member.value()) << member.key();
      }
      // The set-aside text is checked only for the sent order, because serialize writes members in
      // insertion order and the reversed run would reorder them.
      if (!reversed) {
        EXPECT_EQ(boost::json::serialize(read.set_aside), c.set_aside);
      }
    }
  }
}

// The first failing check decides the message. For example, in [1, {"bad": 1}] the element 1 fails
// before the second element is looked at. A context that is not an object is a Type failure; every
// failure inside one is a Value failure.
TEST(EvalInputs, ContextFailuresInReadingOrder) {
  struct Case {
    const char* context;
    const char* message;
    InputFailureKind kind;
  };
  const Case cases[] = {
      {"[]", "context must be a dict", InputFailureKind::Type},
      {R"("x")", "context must be a dict", InputFailureKind::Type},
      {R"({"previousValidations": null})", "previousValidations must be an array",
       InputFailureKind::Value},
      {R"({"previous_validations": {}})", "previousValidations must be an array",
       InputFailureKind::Value},
      {R"({"previousValidations": [1, {"bad": 1}]})", "validation result must be an object",
       InputFailureKind::Value},
      {R"({"previousValidations": [{"severity": "error"}, 1]})",
       "validation result missing string field 'constraintKind' or 'constraint_kind'",
       InputFailureKind::Value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    const boost::json::value context = parse(c.context);
    // Only the context, as the fifth argument, varies; "{}" is valid data, so any failure must
    // come from the context.
    auto read = read_eval_inputs(parse("{}"), nullptr, {}, nullptr, &context, nullptr);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().kind, c.kind);
  }
}

// When a camelCase key is present, its snake_case twin is ignored even if the camelCase value has
// the wrong kind. Invalid list or map entries are dropped one by one without failing the read.
TEST(EvalInputs, ContextKeysCamelCaseWinsEvenWithTheWrongKind) {
  const boost::json::value context = parse(R"({
    "nowIso": 5, "now_iso": "2024-01-01T00:00:00",
    "previous_non_relevant": ["a", 3, "b"],
    "repeatCounts": {"g": 2, "h": -1, "i": 1.5, "j": "3"},
    "previousValidations": []
  })");
  auto read = read_eval_context(&context);
  ASSERT_TRUE(read);
  // nowIso is 5, not a string, so now_iso is absent; the valid "now_iso" text beside it is not
  // used as a fallback.
  EXPECT_FALSE(read->context.now_iso);
  ASSERT_TRUE(read->context.previous_non_relevant);
  // The entry 3 is not a string and is dropped; "a" and "b" keep their order.
  EXPECT_EQ(*read->context.previous_non_relevant, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(read->context.repeat_counts);
  // Only "g" survives: -1 is negative, 1.5 is not whole, and "3" is a string, so none of them is a
  // count.
  EXPECT_EQ(read->context.repeat_counts->size(), 1u);
  EXPECT_EQ(read->context.repeat_counts->at("g"), 2u);
  ASSERT_TRUE(read->context.previous_validations);
  EXPECT_TRUE(read->context.previous_validations->empty());
  // No itemText key was sent, so no locale strings are requested.
  EXPECT_FALSE(read->locale_strings);

  // With no camelCase twin, snake now_iso is read. previousNonRelevant is a string rather than a
  // list, so it reads as absent instead of failing.
  const boost::json::value snake = parse(R"({"now_iso": "2024-01-01", "previousNonRelevant": "x"})");
  read = read_eval_context(&snake);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->context.now_iso, "2024-01-01");
  EXPECT_FALSE(read->context.previous_non_relevant);
}

// Passing an empty object reads exactly like passing no context: every optional member stays
// unset.
TEST(EvalInputs, EmptyContextEqualsNoContext) {
  const boost::json::value empty = parse("{}");
  auto with = read_eval_context(&empty);
  auto without = read_eval_context(nullptr);
  ASSERT_TRUE(with && without);
  EXPECT_FALSE(with->context.now_iso || with->context.previous_validations ||
               with->context.previous_non_relevant || with->context.repeat_counts ||
               with->locale_strings);
}

// An item-text request exists only when the chosen key holds an object; the count is how many
// string-valued locale strings it carries.
TEST(EvalInputs, ItemTextRequest) {
  struct Case {
    const char* context;
    std::optional<std::size_t> strings;  // none: no request
  };
  // Worked cases. "yes" is not an object, so there is no request. {} is a request with no strings.
  // In the snake form, "b.label": 1 is not a string, leaving 1. localeStrings 5 beats its snake
  // twin and yields 0. itemText null beats item_text, so there is no request.
  const Case cases[] = {
      {R"({"itemText": "yes"})", std::nullopt},
      {R"({"itemText": {}})", 0},
      {R"({"item_text": {"locale_strings": {"a.label": "A", "b.label": 1}}})", 1},
      {R"({"itemText": {"localeStrings": 5, "locale_strings": {"a.label": "A"}}})", 0},
      {R"({"itemText": null, "item_text": {}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // get_object is unchecked, and every case context is an object.
    auto strings = read_item_text_context(parse(c.context).get_object());
    ASSERT_EQ(strings.has_value(), c.strings.has_value());
    if (strings) {
      EXPECT_EQ(strings->size(), *c.strings);
    }
  }
}

// Extensions are gathered across documents in order. An entry without a name is skipped, and a
// repeated name is loaded again as its own entry. A document that lacks "entries", or is an array,
// adds nothing, which is why "x-c" is absent and the count is 3.
TEST(EvalInputs, RegistryEntries) {
  const std::vector<boost::json::value> documents = {
      parse(R"({"entries": [
        {"name": "x-a"},
        {"status": "stable"},
        {"name": "x-b", "status": "deprecated", "metadata": {"displayName": "B"},
         "baseType": "string", "deprecationNotice": "old",
         "compatibility": {"quorvaneVersion": ">=1.0"},
         "constraints": {"pattern": "^a", "maxLength": 10.0, "minimum": -3, "maximum": 2.5}},
        {"name": "x-a", "constraints": {"maxLength": 4}}
      ]})"),
      parse(R"({"noEntries": []})"),
      parse(R"([{"name": "x-c"}])"),
  };
  const std::vector<LoadedExtension> loaded = read_loaded_extensions(documents);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].name, "x-a");
  // The first "x-a" sends no status and still reads "stable".
  EXPECT_EQ(loaded[0].status, "stable");
  EXPECT_EQ(loaded[1].display_name, "B");
  EXPECT_EQ(loaded[1].base_type, "string");
  EXPECT_EQ(loaded[1].quorvane_version, ">=1.0");
  EXPECT_EQ(loaded[1].pattern, "^a");
  // maxLength 10.0 is a double and is not taken as a length, while the integer 4 of the second
  // "x-a" is.
  EXPECT_FALSE(loaded[1].max_length);
  // The integer minimum -3 is read as the double -3.0.
  EXPECT_EQ(loaded[1].minimum, -3.0);
  EXPECT_EQ(loaded[1].maximum, 2.5);
  EXPECT_EQ(loaded[2].max_length, 4u);
}

// The checks run in this order: presence of severity, constraintKind, code, source and path; then
// known severity and constraint kind; then presence of message; then known source; then context as
// an object. For example, "Error" is reported before the bogus kind, and a missing message is
// reported before the unknown source "rule".
TEST(ValidationResults, ReadFailuresInCheckOrder) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "validation result must be an object"},
      {R"({})", "validation result missing string field 'severity'"},
      {R"({"severity": "error", "constraintKind": 1})",
       "validation result missing string field 'constraintKind' or 'constraint_kind'"},
      {R"({"severity": "error", "constraintKind": 1, "constraint_kind": "shape"})",
       "validation result missing string field 'constraintKind' or 'constraint_kind'"},
      // code is missing and so is path: code is reported
      {R"({"severity": "error", "constraintKind": "shape", "source": "shape"})",
       "validation result missing string field 'code'"},
      {R"({"severity": "error", "constraintKind": "shape", "code": "X"})",
       "validation result missing string field 'source'"},
      {R"({"severity": "error", "constraintKind": "shape", "code": "X", "source": "x"})",
       "validation result missing string field 'path'"},
      {R"({"severity": "Error", "constraintKind": "bogus", "code": "X", "source": "x", "path": ""})",
       "unknown severity: Error"},
      {R"({"severity": "info", "constraintKind": "Shape", "code": "X", "source": "x", "path": ""})",
       "unknown constraint_kind: Shape"},
      {R"({"severity": "info", "constraintKind": "shape", "code": "X", "source": "rule", "path": ""})",
       "validation result missing string field 'message'"},
      {R"({"severity": "info", "constraintKind": "shape", "code": "X", "source": "rule", "path": "",
          "message": "m"})",
       "unknown source: rule"},
      {R"({"severity": "info", "constraintKind": "shape", "code": "X", "source": "shape", "path": "",
          "message": "m", "context": null})",
       "validation context must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_validation_result(parse(c.json));
    ASSERT_FALSE(read);
    // Here error() is the message text itself, unlike the input reads, whose error carries a kind
    // as well.
    EXPECT_EQ(read.error(), c.message);
  }
}

// Snake keys read like camelCase ones; writing always uses camelCase keys in a fixed member order,
// and reading the written object back gives an equal record.
TEST(ValidationResults, SnakeCaseReadsAndRoundTripsAsCamelCase) {
  const boost::json::value input = parse(R"({
    "path": "a", "severity": "warning", "constraint_kind": "shape", "code": "SHAPE_FAILED",
    "message": "m", "source": "shape", "shape_id": "s1", "constraint": 5, "context": {}
  })");
  auto read = read_validation_result(input);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->code.is_fixed());
  EXPECT_EQ(read->code.text(), "SHAPE_FAILED");
  // The constraint 5 is not a string, so it reads as absent and is left out of the written object.
  EXPECT_FALSE(read->constraint);
  EXPECT_EQ(read->shape_id, "s1");
  const boost::json::object written = write_validation_result(*read);
  EXPECT_EQ(boost::json::serialize(written),
            R"({"path":"a","severity":"warning","constraintKind":"shape","code":"SHAPE_FAILED",)"
            R"("message":"m","source":"shape","shapeId":"s1","context":{}})");
  auto again = read_validation_result(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

TEST(ValidationResults, CodeTexts) {
  // Only the exact uppercase name of a fixed code maps to it; "", lowercase "required" and
  // "SHAPE_FAILED" stay custom with their text kept.
  EXPECT_EQ(ValidationCode::from_text("REQUIRED").fixed(), FixedCode::REQUIRED);
  EXPECT_EQ(ValidationCode::from_text("CIRCULAR_DEPENDENCY").fixed(),
            FixedCode::CIRCULAR_DEPENDENCY);
  for (const char* custom : {"", "required", "SHAPE_FAILED"}) {
    const ValidationCode code = ValidationCode::from_text(custom);
    EXPECT_FALSE(code.is_fixed());
    EXPECT_EQ(code.text(), custom);
  }
}

// The document members come in the order values, validations, diagnostics, nonRelevant, variables,
// required, readonly. variables is written empty even when nothing set it. Unset optional members,
// such as the diagnostic's fourth member or a validation's shapeId and context, are left out.
TEST(ValidationResults, ResultDocumentMemberOrder) {
  EvaluationResult result;
  ValidationResult cycle;
  cycle.path = "";
  cycle.severity = ValidationSeverity::Error;
  cycle.constraint_kind = ConstraintKind::Definition;
  cycle.code = FixedCode::CIRCULAR_DEPENDENCY;
  cycle.message = "Circular variable dependencies: [\"a\"]";
  cycle.source = ValidationSource::Definition;
  result.validations.push_back(cycle);
  result.diagnostics.push_back({"p", "1 +", "bad", std::nullopt});
  result.non_relevant = {"x"};
  result.values["a"] = 1;
  result.required["a"] = true;
  result.readonly["a"] = false;
  // No itemText member appears here because item_text is still unset.
  EXPECT_EQ(boost::json::serialize(write_evaluation_result(result)),
            R"({"values":{"a":1},"validations":[{"path":"","severity":"error",)"
            R"("constraintKind":"definition","code":"CIRCULAR_DEPENDENCY",)"
            R"("message":"Circular variable dependencies: [\"a\"]","source":"definition"}],)"
            R"("diagnostics":[{"path":"p","expression":"1 +","message":"bad"}],"nonRelevant":["x"],)"
            R"("variables":{},"required":{"a":true},"readonly":{"a":false}})");

  // An engaged but empty item_text writes as {}, so itemText appears as soon as it is requested.
  result.item_text.emplace();
  EXPECT_EQ(boost::json::serialize(write_evaluation_result(result).at("itemText")), "{}");
  // An entry writes only what it has: with just a label set, the empty labels, description and
  // hints are omitted.
  ResolvedItemText only_label;
  only_label.label = "Name";
  result.item_text->emplace("name", only_label);
  ResolvedItemText full;
  full.label = "L";
  full.labels["fr"] = "F";
  full.description = "D";
  full.hints["fr"] = "H";
  result.item_text->emplace("full", full);
  const boost::json::object doc = write_evaluation_result(result);
  EXPECT_EQ(boost::json::serialize(doc.at("itemText").at("name")), R"({"label":"Name"})");
  EXPECT_EQ(boost::json::serialize(doc.at("itemText").at("full")),
            R"({"label":"L","labels":{"fr":"F"},"description":"D","hints":{"fr":"H"}})");
}

}  // namespace
}  // namespace quorvane::eval
