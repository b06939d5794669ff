/*
 * Checks both forms of typed-JSON normalisation against one table of input and expected JSON
 * texts, compared with strict json_equal so an integer and a double of equal value differ. The
 * in-place form must reach the same values as the copying form and leave any subvalue it does not
 * replace at its original address. Further tests pin member order through text output, the integer
 * kinds normalize_typed_number picks by sign, and a value nested 2000 objects deep whose innermost
 * tagged number must still be reached.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/normalize.h"

namespace json = boost::json;

namespace {

struct Case {
  const char* input;
  const char* expected;  // compared with strict equality (1 and 1.0 differ)
};

// A tagged number becomes an integer (unsigned when not negative, so 2^63 to 2^64-1 fit), else a
// double only when that holds the text's exact value (2^64 does, 23 digits do not), else it stays
// as its text. A money object keeps only $type, amount and currency, with a numeric text amount
// normalised. A date or datetime is replaced by its value, which is not walked further. A tag that
// lacks its value leaves the object to be walked like any other.
const Case kNormalizeCases[] = {
    {R"({"$type": "number", "value": "12"})", "12"},
    {R"({"$type": "number", "value": "0.1"})", "0.1"},
    {R"({"$type": "number", "value": "1.50"})", "1.5"},
    {R"({"$type": "number", "value": "5.00"})", "5"},
    {R"({"$type": "number", "value": "-7"})", "-7"},
    {R"({"$type": "number", "value": "+7"})", "7"},
    {R"({"$type": "number", "value": "007"})", "7"},
    {R"({"$type": "number", "value": "1_000"})", "1000"},
    {R"({"$type": "number", "value": "-9223372036854775808"})", "-9223372036854775808"},
    // 2^63 to 2^64 - 1 are unsigned integers.
    {R"({"$type": "number", "value": "9223372036854775808"})", "9223372036854775808"},
    {R"({"$type": "number", "value": "18446744073709551615"})", "18446744073709551615"},
    // 2^64: no integer, but its double holds it exactly.
    {R"({"$type": "number", "value": "18446744073709551616"})", "18446744073709551616.0"},
    // 23 digits: no integer and no double of equal value, so the text stays.
    {R"({"$type": "number", "value": "12345678901234567890123"})", R"("12345678901234567890123")"},
    {R"({"$type": "number", "value": "0.1234567890123456789"})", R"("0.1234567890123456789")"},
    {R"({"$type": "number", "value": "abc"})", R"("abc")"},
    // Exponents read exactly, as a tagged number's text is read on the way in.
    {R"({"$type": "number", "value": "1e3"})", "1000"},
    {R"({"$type": "number", "value": "1E-8"})", "1e-8"},
    {R"({"$type": "number", "value": "1.8446744073709551615e19"})", "18446744073709551615"},
    {R"({"$type": "number", "value": "1e29"})", R"("1e29")"},
    {R"({"$type": "number", "value": "1e"})", R"("1e")"},
    {R"({"$type": "number", "value": ""})", R"("")"},
    {R"({"$type": "number", "value": 2.5})", "2.5"},
    {R"({"$type": "number", "value": null})", "null"},
    {R"({"$type": "number", "value": {"$type": "number", "value": "1"}})",
     R"({"$type": "number", "value": "1"})"},
    {R"({"$type": "money", "amount": "10.00", "currency": "USD", "note": 1})",
     R"({"$type": "money", "amount": 10, "currency": "USD"})"},
    {R"({"currency": "EUR", "$type": "money"})", R"({"$type": "money", "currency": "EUR"})"},
    {R"({"$type": "money", "amount": [1]})", R"({"$type": "money", "amount": [1]})"},
    {R"({"$type": "date", "value": {"x": {"$type": "number", "value": "1"}}})",
     R"({"x": {"$type": "number", "value": "1"}})"},
    {R"({"$type": "datetime", "value": "2024-01-02T03:04:05"})", R"("2024-01-02T03:04:05")"},
    {R"({"$type": "number"})", R"({"$type": "number"})"},
    {R"({"$type": "date", "other": {"$type": "number", "value": "2"}})",
     R"({"$type": "date", "other": 2})"},
    {R"({"$type": "other", "value": "2"})", R"({"$type": "other", "value": "2"})"},
    {R"({"$type": 1, "v": {"$type": "number", "value": "3"}})", R"({"$type": 1, "v": 3})"},
    {R"([{"$type": "number", "value": "1"}, [{"$type": "date", "value": "2024-01-02"}], "x"])",
     R"([1, ["2024-01-02"], "x"])"},
    {R"({"a": {"b": [{"$type": "number", "value": "2.50"}]}, "c": null})",
     R"({"a": {"b": [2.5]}, "c": null})"},
    {R"("plain")", R"("plain")"},
    {"[]", "[]"},
};

// Each row goes through the copying form; a mismatch prints the input beside the text actually
// produced.
TEST(NormalizeTypedJson, Table) {
  for (const auto& c : kNormalizeCases) {
    const json::value result = quorvane::py::normalize_typed_json(json::parse(c.input));
    const json::value expected = json::parse(c.expected);
    EXPECT_TRUE(qv::platform::json_equal(result, expected))
        << c.input << " gave " << qv::platform::to_json_text(result);
  }
}

// Every row goes through the in-place form as well, which must reach the same value.
TEST(NormalizeTypedJson, InPlaceGivesTheSameValues) {
  for (const auto& c : kNormalizeCases) {
    json::value value = json::parse(c.input);
    quorvane::py::normalize_typed_json_in_place(value);
    EXPECT_TRUE(qv::platform::json_equal(value, json::parse(c.expected)))
        << c.input << " gave " << qv::platform::to_json_text(value);
  }
  // Values that are not replaced stay where they are.
  json::value doc = json::parse(R"({"keep": {"a": [1, "x"]}, "n": {"$type": "number", "value": "3"}})");
  // Taken before the call: the object holding this array is walked, since its sibling 'n' is
  // replaced, yet the array itself needs no change.
  const json::value* kept = &doc.as_object().at("keep").as_object().at("a");
  quorvane::py::normalize_typed_json_in_place(doc);
  // The address is the same afterwards, so the untouched array was neither copied nor moved.
  EXPECT_EQ(&doc.as_object().at("keep").as_object().at("a"), kept);
  EXPECT_EQ(qv::platform::to_json_text(doc), R"({"keep":{"a":[1,"x"]},"n":3})");
}

// Compares text rather than using json_equal, so order matters: 'z' keeps first place after its
// value is replaced, and the untouched nested object keeps 'y' before 'b'.
TEST(NormalizeTypedJson, KeepsMemberOrder) {
  const json::value result = quorvane::py::normalize_typed_json(
      json::parse(R"({"z": {"$type": "number", "value": "1"}, "a": 2, "m": {"y": 1, "b": 2}})"));
  EXPECT_EQ(qv::platform::to_json_text(result), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(NormalizeTypedNumber, IntegerForms) {
  // Integers that are not negative take the unsigned form, as every converted integer does.
  EXPECT_TRUE(quorvane::py::normalize_typed_number(json::value("12")).is_uint64());
  // "5.00" has no fractional part left, so it takes the unsigned form like "12"; "0.1" has no
  // integer form and stays a double.
  EXPECT_TRUE(quorvane::py::normalize_typed_number(json::value("5.00")).is_uint64());
  EXPECT_TRUE(quorvane::py::normalize_typed_number(json::value("-12")).is_int64());
  EXPECT_TRUE(quorvane::py::normalize_typed_number(json::value("0.1")).is_double());
}

TEST(NormalizeTypedJson, DeepValueIsWalkedIteratively) {
  json::value deep = json::parse(R"({"$type": "number", "value": "4"})");
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) {
    json::object wrapper;
    // Each step moves the chain built so far under 'k' of a new wrapper, so no level is copied.
    wrapper["k"] = std::move(deep);
    deep = std::move(wrapper);
  }
  const json::value result = quorvane::py::normalize_typed_json(deep);
  const json::value* inner = &result;
  // Descends the same 2000 levels; at() throws if any wrapper lost its 'k'.
  for (int i = 0; i < kDepth; ++i) inner = &inner->as_object().at("k");
  EXPECT_TRUE(inner->is_uint64() && inner->get_uint64() == 4);
}

}  // namespace
