// Unit tests of qv::platform::SchemaValidator beyond the official suite: failure locations and
// messages, compile errors, the registry, bounded work on hostile input, URI resolution (RFC 3986
// section 5.4 examples), numbers and patterns.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_detail.h"

namespace {

namespace json = boost::json;
using qv::platform::SchemaFailure;
using qv::platform::SchemaOptions;
using qv::platform::SchemaRegistry;
using qv::platform::SchemaValidator;

// The three asserts fix at compile time that a SchemaValidator cannot be copied, only moved, and
// that moving it never throws; compile_ok below hands its validator out by moving it from the
// compile result.
static_assert(!std::is_copy_constructible_v<SchemaValidator>);
static_assert(!std::is_copy_assignable_v<SchemaValidator>);
static_assert(std::is_nothrow_move_constructible_v<SchemaValidator>);

// Compiles schema text with the given registry and options, both empty by default. It records a
// test failure with the compile message if compilation fails, because ASSERT macros cannot be used
// in a function that returns a value. A malformed schema text makes json::parse throw before
// compile is reached.
SchemaValidator compile_ok(std::string_view schema, const SchemaRegistry& registry = {},
                           const SchemaOptions& options = {}) {
  auto v = SchemaValidator::compile(json::parse(schema), registry, options);
  // The ternary reads error() only when there is no value, so the message part is empty on
  // success.
  EXPECT_TRUE(v.has_value()) << schema << ": " << (v ? "" : v.error().message);
  // abort ends the whole test program, not just the current test, since there is no validator to
  // return.
  if (!v) std::abort();
  return std::move(*v);
}

// ---- failures: location and message ---------------------------------------------------------

struct Expected {
  // A JSON Pointer into the instance; the empty string is the root, and tokens are escaped as "~1"
  // for "/" and "~0" for "~".
  std::string location;
  // The whole message text, starting with the keyword that failed and a colon.
  std::string message;
};

// One validation case. The name also names the generated test, so each name must be unique in the
// suite and made of letters, digits and underscores. Schema and instance are JSON text, parsed
// afresh by each test.
struct FailureCase {
  std::string name;
  std::string schema;
  std::string instance;
  std::vector<Expected> failures;  // empty: valid
};

// The parameterized fixture that runs each FailureCase listed below.
class Failures : public ::testing::TestWithParam<FailureCase> {};

// Checks both entry points on one instance: is_valid must agree with whether validate returned no
// failures, and validate must return exactly the listed failures in that order. When the count
// differs, the immediately invoked lambda prints every failure that was returned, so the mismatch
// can be read directly.
TEST_P(Failures, ReportedWithLocationAndMessageInOrder) {
  const FailureCase& c = GetParam();
  const SchemaValidator v = compile_ok(c.schema);
  const json::value instance = json::parse(c.instance);
  const std::vector<SchemaFailure> got = v.validate(instance);
  EXPECT_EQ(v.is_valid(instance), c.failures.empty());
  // This is an ASSERT rather than an EXPECT so that the index loop below never reads past the end
  // of either list.
  ASSERT_EQ(got.size(), c.failures.size()) << [&] {
    std::string all;
    for (const auto& f : got) all += "\n  [" + f.instance_location + "] " + f.message;
    return all;
  }();
  // Failures are compared by position, so each case's list also fixes the order in which the
  // validator reports failures.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].instance_location, c.failures[i].location) << "failure " << i;
    EXPECT_EQ(got[i].message, c.failures[i].message) << "failure " << i;
  }
}

// The order seen here is keyword by keyword, with property failures in instance member order: "b"
// before "a", then "required". In the uniqueItems case, items 0 and 4 are both 1, and 1.0 equals
// 1, yet the pair reported is 1 and 3. The pair whose later item comes first wins. Properties read
// by a failed allOf or oneOf branch do not count as evaluated, so unevaluatedProperties reports
// them too. The last argument names each generated test after its name field.
INSTANTIATE_TEST_SUITE_P(
    JsonSchema, Failures,
    ::testing::Values(
        FailureCase{"missing_required_property_at_root",
                    R"({"required": ["summary", "ok"]})",
                    R"({"ok": true})",
                    {{"", R"(required: "summary" is a required property)"}}},
        FailureCase{"nested_type_failure_points_at_the_value",
                    R"({"properties": {"items": {"items": {"properties": {"name": {"type": "string"}}}}}})",
                    R"({"items": [{"name": "a"}, {"name": 7}]})",
                    {{"/items/1/name", R"(type: 7 is not of type "string")"}}},
        FailureCase{"additional_property_points_at_the_property",
                    R"({"properties": {"a": {}}, "additionalProperties": false})",
                    R"({"a": 1, "extra": 2})",
                    {{"/extra", R"(additionalProperties: property "extra" is not allowed)"}}},
        FailureCase{"every_failure_in_keyword_then_member_order",
                    R"({"properties": {"a": {"type": "string"}, "b": {"minimum": 5}}, "required": ["c"]})",
                    R"({"b": 1, "a": 2})",
                    {{"/b", "minimum: 1 is less than the minimum of 5"},
                     {"/a", R"(type: 2 is not of type "string")"},
                     {"", R"(required: "c" is a required property)"}}},
        FailureCase{"pointer_tokens_are_escaped",
                    R"({"additionalProperties": {"type": "integer"}})",
                    R"({"a/b~c": 1.5})",
                    {{"/a~1b~0c", R"(type: 1.5 is not of type "integer")"}}},
        FailureCase{"integral_double_is_an_integer", R"({"type": "integer"})", "1.0", {}},
        FailureCase{"type_list_is_named",
                    R"({"type": ["string", "null"]})",
                    "3",
                    {{"", R"(type: 3 is not of type "null" or "string")"}}},
        FailureCase{"one_of_with_two_matches",
                    R"({"oneOf": [{"type": "integer"}, {"minimum": 0}]})",
                    "3",
                    {{"", "oneOf: 3 is valid against more than one subschema (subschemas 0 and 1)"}}},
        FailureCase{"any_of_with_no_match",
                    R"({"anyOf": [{"type": "string"}, {"type": "null"}]})",
                    "true",
                    {{"", "anyOf: true is not valid against any of the subschemas"}}},
        FailureCase{"enum_and_const_name_the_allowed_values",
                    R"({"enum": ["a", 1], "const": "a"})",
                    R"("b")",
                    {{"", R"(enum: "b" is not one of ["a",1])"}, {"", R"(const: "b" is not equal to "a")"}}},
        FailureCase{"enum_compares_numbers_by_value", R"({"enum": [1.0, [2]]})", "[2.0]", {}},
        FailureCase{"unique_items_names_the_first_duplicate_pair",
                    R"({"uniqueItems": true})",
                    R"([1, {"a": [1, 2]}, 3, {"a": [1.0, 2]}, 1])",
                    {{"", "uniqueItems: items 1 and 3 are equal"}}},
        FailureCase{"unevaluated_properties_sees_through_all_of",
                    R"({"allOf": [{"properties": {"a": true}}], "unevaluatedProperties": false})",
                    R"({"a": 1, "b": 2})",
                    {{"/b", R"(unevaluatedProperties: property "b" is not allowed)"}}},
        FailureCase{"unevaluated_properties_after_a_failed_all_of_branch",
                    R"({"allOf": [{"properties": {"a": {"type": "string"}, "b": true}}], "unevaluatedProperties": false})",
                    R"({"a": 1, "b": 2})",
                    {{"/a", R"(type: 1 is not of type "string")"},
                     {"/a", R"(unevaluatedProperties: property "a" is not allowed)"},
                     {"/b", R"(unevaluatedProperties: property "b" is not allowed)"}}},
        FailureCase{"unevaluated_properties_after_a_failed_one_of",
                    R"({"oneOf": [{"properties": {"a": {"type": "string"}, "b": true}}], "unevaluatedProperties": false})",
                    R"({"a": 1, "b": 2})",
                    {{"", R"(oneOf: {"a":1,"b":2} is not valid against any of the subschemas)"},
                     {"/a", R"(unevaluatedProperties: property "a" is not allowed)"},
                     {"/b", R"(unevaluatedProperties: property "b" is not allowed)"}}},
        FailureCase{"unevaluated_items_after_a_failed_all_of_branch",
                    R"({"allOf": [{"prefixItems": [{"type": "string"}, true]}], "unevaluatedItems": false})",
                    R"([1, 2])",
                    {{"/0", R"(type: 1 is not of type "string")"},
                     {"/0", "unevaluatedItems: item 0 is not allowed"},
                     {"/1", "unevaluatedItems: item 1 is not allowed"}}},
        FailureCase{"unevaluated_items_after_prefix",
                    R"({"prefixItems": [{"type": "string"}], "unevaluatedItems": false})",
                    R"(["x", 1])",
                    {{"/1", "unevaluatedItems: item 1 is not allowed"}}},
        FailureCase{
            "property_names_failure_names_the_property",
            R"({"propertyNames": {"maxLength": 3}})",
            R"({"abcd": 1, "ok": 2})",
            {{"",
              R"(propertyNames: property name "abcd" is invalid: maxLength: "abcd" is longer than 3 characters)"}}},
        FailureCase{"dependent_required",
                    R"({"dependentRequired": {"card": ["expiry"]}})",
                    R"({"card": "x"})",
                    {{"", R"(dependentRequired: "expiry" is required when "card" is present)"}}},
        FailureCase{"string_length_counts_code_points",
                    R"({"minLength": 2, "maxLength": 2})",
                    "\"\xC3\xA9\xF0\x9F\x98\x80\"",
                    {}},
        FailureCase{"one_code_point_is_short",
                    R"({"minLength": 2})",
                    "\"\xF0\x9F\x98\x80\"",
                    {{"", "minLength: \"\xF0\x9F\x98\x80\" is shorter than 2 characters"}}},
        FailureCase{"format_is_never_asserted", R"({"format": "email"})", R"("not an email")", {}},
        FailureCase{"contains_bounds",
                    R"({"contains": {"type": "integer"}, "maxContains": 1})",
                    "[1, 2, \"x\"]",
                    {{"", "maxContains: the array has more than 1 item matching the contains subschema"}}},
        FailureCase{"contains_without_match",
                    R"({"contains": {"type": "integer"}})",
                    R"(["x"])",
                    {{"", "contains: the array has no item matching the subschema"}}},
        FailureCase{"items_beyond_prefix_not_allowed",
                    R"({"prefixItems": [{}], "items": false})",
                    "[1, 2]",
                    {{"/1", "items: item 1 is not allowed"}}},
        FailureCase{"array_and_object_counts",
                    R"({"minItems": 2, "maxProperties": 1})",
                    "[1]",
                    {{"", "minItems: the array has 1 item, fewer than 2"}}},
        FailureCase{"property_count",
                    R"({"maxProperties": 1})",
                    R"({"a": 1, "b": 2})",
                    {{"", "maxProperties: the object has 2 properties, more than 1"}}},
        FailureCase{"not_and_exclusive_bounds",
                    R"({"not": {"type": "integer"}, "exclusiveMaximum": 3})",
                    "3",
                    {{"", "not: 3 is valid against the subschema it must not match"},
                     {"", "exclusiveMaximum: 3 is not less than 3"}}},
        FailureCase{
            "then_branch_failures_are_reported",
            R"({"if": {"required": ["a"]}, "then": {"required": ["b"]}, "else": {"required": ["c"]}})",
            R"({"a": 1})",
            {{"", R"(required: "b" is a required property)"}}},
        FailureCase{"false_schema_via_ref",
                    R"({"$defs": {"no": false}, "properties": {"x": {"$ref": "#/$defs/no"}}})",
                    R"({"x": [1]})",
                    {{"/x", "false schema: [1] is not allowed"}}},
        FailureCase{"pattern_is_unanchored_and_named",
                    R"({"pattern": "^[a-z]+$"})",
                    R"("ab1")",
                    {{"", R"(pattern: "ab1" does not match the pattern "^[a-z]+$")"}}},
        FailureCase{"double_bounds_print_as_doubles",
                    R"({"minimum": 2.5})",
                    "2",
                    {{"", "minimum: 2 is less than the minimum of 2.5"}}},
        FailureCase{"dependent_schema_false",
                    R"({"dependentSchemas": {"legacy": false}})",
                    R"({"legacy": 1})",
                    {{"", R"(dependentSchemas: property "legacy" is not allowed)"}}},
        // Listed members, "x-" extension members and nothing else; the prefix pattern is
        // decided without the regular-expression engine and must agree with it.
        FailureCase{"closed_object_with_extension_prefix",
                    R"({"properties": {"a": {"type": "string"}}, "patternProperties": {"^x-": true},
                        "additionalProperties": false})",
                    R"({"a": "s", "x-note": 1, "xray": 2, "x": 3, "b-x-": 4})",
                    {{"/xray", R"(additionalProperties: property "xray" is not allowed)"},
                     {"/x", R"(additionalProperties: property "x" is not allowed)"},
                     {"/b-x-", R"(additionalProperties: property "b-x-" is not allowed)"}}},
        FailureCase{"prefix_pattern_also_applies_to_a_named_member",
                    R"({"properties": {"x-a": {"type": "string"}}, "patternProperties": {"^x-": {"minLength": 3}}})",
                    R"({"x-a": "s"})",
                    {{"/x-a", R"(minLength: "s" is shorter than 3 characters)"}}},
        FailureCase{"text_enum_member_names_every_allowed_word",
                    R"({"properties": {"t": {"type": "string", "enum": ["string", "text", "decimal", "number",
                        "integer", "boolean", "date", "time", "dateTime", "uri", "money", "choice"]}}})",
                    R"({"t": "numbr"})",
                    {{"/t", R"(enum: "numbr" is not one of ["string","text","decimal","number","integer",)"
                            R"("boolean","date","time","dateTime","uri","money","choice"])"}}},
        FailureCase{"text_enum_member_rejects_other_kinds",
                    R"({"properties": {"t": {"enum": ["1", "a"]}}})",
                    R"({"t": 1})",
                    {{"/t", R"(enum: 1 is not one of ["1","a"])"}}},
        FailureCase{"text_enum_member_passes",
                    R"({"properties": {"t": {"enum": ["a", "b"]}}})",
                    R"({"t": "b"})",
                    {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A 500-byte string fails the type check, and the message quotes only the start of it.
TEST(JsonSchema, LongValuesAreCutInMessages) {
  const SchemaValidator v = compile_ok(R"({"type": "integer"})");
  const auto failures = v.validate(json::value(std::string(500, 'a')));
  ASSERT_EQ(failures.size(), 1u);
  // At most 80 bytes of the value, the cut marked inside the quotes.
  std::string expected = "type: \"";
  // Exactly 80 bytes of the value are kept, then "..." is placed before the closing quote. So the
  // expected text is `type: "` followed by 80 'a's and `..." is not of type "integer"`.
  expected.append(80, 'a');
  expected.append("...\" is not of type \"integer\"");
  EXPECT_EQ(failures[0].message, expected);
}

// The failing keyword is reached through properties/a/$ref, but its location is given where the
// keyword sits. That is the schema's $id plus a pointer fragment into $defs, not the path that led
// there.
TEST(JsonSchema, KeywordLocationIsAbsoluteWithinTheSchema) {
  const SchemaValidator v = compile_ok(
      R"({"$id": "https://example.test/s", "properties": {"a": {"$ref": "#/$defs/str"}}, "$defs": {"str": {"type": "string"}}})");
  const auto failures = v.validate(json::parse(R"({"a": 1})"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].keyword_location, "https://example.test/s#/$defs/str/type");
  // The instance location still follows the instance: the member "a".
  EXPECT_EQ(failures[0].instance_location, "/a");
}

// ---- numbers ----------------------------------------------------------------------------------

struct MultipleCase {
  // The number as JSON text, parsed as the instance.
  std::string value;
  // The divisor as JSON text, pasted straight into the schema text, so it must be a valid JSON
  // number greater than zero.
  std::string divisor;
  // Whether the value is expected to be a multiple of the divisor.
  bool multiple;
};

class MultipleOf : public ::testing::TestWithParam<MultipleCase> {};

// Builds a schema holding only multipleOf and checks one value against it with is_valid.
TEST_P(MultipleOf, DecidedOnDecimalValues) {
  const MultipleCase& c = GetParam();
  const SchemaValidator v = compile_ok(R"({"multipleOf": )" + c.divisor + "}");
  EXPECT_EQ(v.is_valid(json::parse(c.value)), c.multiple) << c.value << " multipleOf " << c.divisor;
}

// Several pairs are ones where binary doubles mislead. Neither 0.3 nor 0.1 has an exact double,
// and dividing them in floating point gives just under 3, yet the expected answer is true. The
// extremes are covered too: the largest uint64 (ending in 5) and the smallest int64 (even), which
// are beyond exact double range, and exponents near both ends of the double range.
INSTANTIATE_TEST_SUITE_P(
    JsonSchema, MultipleOf,
    ::testing::Values(MultipleCase{"19.99", "0.01", true}, MultipleCase{"0.3", "0.1", true},
                      MultipleCase{"0.0075", "0.0001", true}, MultipleCase{"7", "2", false},
                      MultipleCase{"-12", "4", true}, MultipleCase{"1e308", "0.5", true},
                      MultipleCase{"0.5", "1e-300", true}, MultipleCase{"0", "0.3", true},
                      MultipleCase{"18446744073709551615", "5", true},
                      MultipleCase{"-9223372036854775808", "2", true}, MultipleCase{"4.5", "1.5", true},
                      MultipleCase{"4.6", "1.5", false}, MultipleCase{"1", "1e-20", true},
                      MultipleCase{"1.0e-5", "3e-6", false}));

TEST(JsonSchema, NumbersCompareExactlyAcrossKinds) {
  // 2^63 as uint64 against the double 2^63, and the nearest int64 below it.
  const SchemaValidator max = compile_ok(R"({"maximum": 9223372036854775808.0})");
  // 2^63 held as a uint64 equals the double bound exactly, so it passes the inclusive maximum.
  EXPECT_TRUE(max.is_valid(json::value(std::uint64_t{9223372036854775808ULL})));
  // 2^63 + 1 would round to 2^63 if converted to a double and then wrongly pass. Rejecting it
  // shows the comparison keeps the integer exact.
  EXPECT_FALSE(max.is_valid(json::value(std::uint64_t{9223372036854775809ULL})));
  // The bound is the largest int64, 2^63 - 1; it is exclusive, so a value must be strictly
  // greater.
  const SchemaValidator exclusive = compile_ok(R"({"exclusiveMinimum": 9223372036854775807})");
  // As a double, 2^63 - 1024 is the nearest value below 2^63. It is less than 2^63 - 1, so it
  // fails.
  EXPECT_FALSE(exclusive.is_valid(json::value(9223372036854774784.0)));  // 2^63 - 1024, the double below
  // 2^63 exceeds 2^63 - 1 by one. If the bound were rounded to a double it would become 2^63, and
  // this value would then fail the strict comparison.
  EXPECT_TRUE(exclusive.is_valid(json::value(9223372036854775808.0)));   // 2^63
  EXPECT_TRUE(exclusive.is_valid(json::value(std::uint64_t{9223372036854775808ULL})));
  // 2^53 + 1 is the first integer with no exact double.
  const SchemaValidator c = compile_ok(R"({"const": 9007199254740993})");
  // Converting the integer constant to a double would round it to 2^53 and make this unequal value
  // match.
  EXPECT_FALSE(c.is_valid(json::value(9007199254740992.0)));  // 2^53 + 1 has no double
}

// ---- patterns ----------------------------------------------------------------------------------

struct PatternCase {
  // The pattern source as C++ text; it goes into the schema as a string value, so it needs no JSON
  // escaping.
  std::string pattern;
  // The text tested against the pattern, as UTF-8 bytes.
  std::string text;
  // Whether the pattern is expected to be found in the text.
  bool matches;
};

class Patterns : public ::testing::TestWithParam<PatternCase> {};

// Builds the schema as a json::object rather than parsing text, so backslashes need only C++
// escaping. Compilation uses the default registry and options. A string instance passes exactly
// when the pattern finds a match in it.
TEST_P(Patterns, FollowEcmaMeanings) {
  const PatternCase& c = GetParam();
  json::object schema{{"pattern", c.pattern}};
  auto v = SchemaValidator::compile(schema);
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(v->is_valid(json::value(c.text)), c.matches) << c.pattern << " on " << c.text;
}

// The "^x-" cases cover the prefix alone, a shorter text, the empty text, the prefix found after
// the start, and a difference in letter case. Together they require the prefix shortcut to answer
// as an anchored, case-sensitive match would. The cases that contain escapes or metacharacters go
// through the regular-expression engine.
INSTANTIATE_TEST_SUITE_P(
    JsonSchema, Patterns,
    ::testing::Values(PatternCase{"^\\s$", "\xC2\xA0", true},            // U+00A0 is ECMA white space
                      PatternCase{"^\\s$", "\xEF\xBB\xBF", true},        // U+FEFF too
                      PatternCase{"^\\S$", "\xE2\x80\xA8", false},       // U+2028 is a line terminator
                      PatternCase{"^[\\s]+$", " \t\xE3\x80\x80", true},  // \s inside a class
                      PatternCase{"^\\d$", "\xD9\xA3", false},           // \d is ASCII only
                      PatternCase{"^.$", "\r", false},                   // . excludes line terminators
                      PatternCase{"^.$", "\xF0\x9F\x98\x80", true},      // . takes a whole code point
                      PatternCase{"^\\u00e9$", "\xC3\xA9", true},        // \uXXXX escape
                      PatternCase{"^\\ud83d\\ude00$", "\xF0\x9F\x98\x80", true},  // surrogate pair
                      PatternCase{"^\\u{1F600}$", "\xF0\x9F\x98\x80", true},
                      PatternCase{"^\\cJ$", "\n", true},
                      PatternCase{"^\\p{Lu}\\p{Letter}*$", "\xC3\x89t\xC3\xA9", true},
                      PatternCase{"(?<year>\\d{4})", "in 2024", true},
                      PatternCase{"b", "abc", true},     // unanchored search
                      PatternCase{"^x-", "x-geo", true},  // a literal prefix: tested without RE2
                      PatternCase{"^x-", "x-", true},
                      PatternCase{"^x-", "x", false},
                      PatternCase{"^x-", "", false},
                      PatternCase{"^x-", "ax-b", false},
                      PatternCase{"^x-", "X-a", false},
                      PatternCase{"^\\.x", ".x", true},  // an escape is no literal prefix
                      PatternCase{"^\\.x", "ax", false},
                      PatternCase{"^x.", "x-", true}));

// Lookahead, lookbehind and backreferences are features RE2 does not support. Each of these
// patterns must make compile fail, not validation, and the message must mention the pattern.
TEST(JsonSchema, PatternsRe2CannotRunFailCompilation) {
  for (const char* pattern : {"(?=a)b", "(?<!a)b", "(a)\\1", "[\\S]", "\\ud800x", "(?P=x"}) {
    json::object schema{{"pattern", pattern}};
    auto v = SchemaValidator::compile(schema);
    ASSERT_FALSE(v.has_value()) << pattern;
    EXPECT_NE(v.error().message.find("pattern"), std::string::npos) << v.error().message;
  }
}

// ---- compile errors ---------------------------------------------------------------------------

struct CompileErrorCase {
  // Used as the generated test's name, so it must be a unique identifier.
  std::string name;
  // Schema text, compiled with an empty registry and default options.
  std::string schema;
  std::string fragment;  // expected within the error message
};

class CompileErrors : public ::testing::TestWithParam<CompileErrorCase> {};

// Compilation must fail, and the error message must contain the expected fragment. The message is
// printed whole when it does not.
TEST_P(CompileErrors, AreValuesWithAClearMessage) {
  const CompileErrorCase& c = GetParam();
  auto v = SchemaValidator::compile(json::parse(c.schema));
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message.find(c.fragment), std::string::npos) << v.error().message;
}

// Each cycle case applies a subschema to the same instance value it started from, through $ref,
// allOf, not, $dynamicRef or dependentSchemas. Compile rejects it, because evaluating it would
// never end. The remote case shows that an unregistered absolute URI is reported as missing rather
// than fetched.
INSTANTIATE_TEST_SUITE_P(
    JsonSchema, CompileErrors,
    ::testing::Values(
        CompileErrorCase{"unregistered_remote_is_never_fetched",
                         R"({"$ref": "https://example.test/other.json"})",
                         R"(no schema is registered as "https://example.test/other.json")"},
        CompileErrorCase{"relative_ref_without_target", R"({"$ref": "other.json#/a"})", "cannot be resolved"},
        CompileErrorCase{"missing_pointer_target", R"({"$ref": "#/$defs/none"})",
                         "nothing at \"/$defs/none\""},
        CompileErrorCase{"missing_anchor", R"({"$ref": "#nowhere"})", "has no anchor \"nowhere\""},
        CompileErrorCase{"pointer_to_non_schema", R"({"$defs": {"n": 3}, "$ref": "#/$defs/n"})",
                         "not a schema"},
        CompileErrorCase{"self_reference", R"({"$ref": "#"})", "reference cycle"},
        CompileErrorCase{
            "mutual_reference_through_all_of",
            R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"allOf": [{"$ref": "#/$defs/a"}]}}, "$ref": "#/$defs/a"})",
            "reference cycle"},
        CompileErrorCase{"cycle_through_not", R"({"not": {"$ref": "#"}})", "reference cycle"},
        CompileErrorCase{"cycle_through_dynamic_ref", R"({"$dynamicAnchor": "a", "$dynamicRef": "#a"})",
                         "reference cycle: the subschema at # applies itself"},
        CompileErrorCase{"cycle_through_dependent_schemas", R"({"dependentSchemas": {"a": {"$ref": "#"}}})",
                         "reference cycle"},
        CompileErrorCase{"unknown_type_name", R"({"type": "strin"})", "type must be"},
        CompileErrorCase{"negative_length", R"({"minLength": -1})",
                         "minLength must be a non-negative integer"},
        CompileErrorCase{"zero_multiple", R"({"multipleOf": 0})",
                         "multipleOf must be a number greater than 0"},
        CompileErrorCase{"required_not_strings", R"({"required": [1]})",
                         "required must be an array of strings"},
        CompileErrorCase{"non_schema_subschema", R"({"properties": {"a": 3}})",
                         "must be an object or a boolean"},
        CompileErrorCase{"id_with_fragment", R"({"$id": "https://example.test/s#frag"})",
                         "must not contain a fragment"},
        CompileErrorCase{"bad_anchor_name", R"({"$anchor": "1bad"})", "$anchor"},
        CompileErrorCase{"older_dialect", R"({"$schema": "http://json-schema.org/draft-07/schema#"})",
                         "unsupported $schema dialect"},
        CompileErrorCase{"unknown_dialect", R"({"$schema": "https://example.test/meta"})", "unknown $schema"},
        CompileErrorCase{"not_a_schema", "[1, 2]", "must be an object or a boolean"}),
    [](const ::testing::TestParamInfo<CompileErrorCase>& info) { return info.param.name; });

// Here the $ref sits under properties/next, so each application moves one level down into the
// instance. That recursion ends when the instance does, and it must compile.
TEST(JsonSchema, RecursionThroughTheInstanceIsNoCycle) {
  const SchemaValidator v =
      compile_ok(R"({"properties": {"next": {"$ref": "#"}}, "additionalProperties": false})");
  EXPECT_TRUE(v.is_valid(json::parse(R"({"next": {"next": {}}})")));
  // The innermost object has a member other than "next", so additionalProperties rejects it three
  // levels down.
  EXPECT_FALSE(v.is_valid(json::parse(R"({"next": {"next": {"x": 1}}})")));
}

// ---- registry ----------------------------------------------------------------------------------

TEST(JsonSchema, RegistryResolvesIdsAnchorsAndEmbeddedResources) {
  // The registry below receives one document under its own $id and one under an explicit URI.
  SchemaRegistry registry;
  ASSERT_TRUE(registry.add(json::parse(R"({
      "$id": "https://example.test/common/1.0",
      "$defs": {
        "name": {"$anchor": "name", "type": "string", "minLength": 1},
        "inner": {"$id": "inner", "type": "integer"}
      }})")));
  ASSERT_TRUE(registry.add("https://example.test/by-uri", json::parse(R"({"$ref": "common/1.0#name"})")));
  // Properties a to d reach registered schemas four ways: by anchor, by JSON Pointer, by an
  // embedded resource's own $id, and through a second registered document.
  const SchemaValidator v = compile_ok(R"({
      "properties": {
        "a": {"$ref": "https://example.test/common/1.0#name"},
        "b": {"$ref": "https://example.test/common/1.0#/$defs/name"},
        "c": {"$ref": "https://example.test/common/inner"},
        "d": {"$ref": "https://example.test/by-uri"}}})",
                                       registry);
  // One valid value for each property.
  EXPECT_TRUE(v.is_valid(json::parse(R"({"a": "x", "b": "y", "c": 3, "d": "z"})")));
  // Every property gets a value that breaks its target: an empty string against minLength 1, and
  // wrong types for the others.
  const auto failures = v.validate(json::parse(R"({"a": "", "b": 1, "c": "3", "d": ""})"));
  // One failure per property, in the instance's member order a, b, c, d.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].instance_location, "/a");
  // The keyword location lies in the registered document where the keyword is written, not in the
  // schema that referred to it.
  EXPECT_EQ(failures[0].keyword_location, "https://example.test/common/1.0#/$defs/name/minLength");
  // The embedded resource is its own base, so the pointer starts from its root and reads "#/type".
  EXPECT_EQ(failures[2].keyword_location, "https://example.test/common/inner#/type");
}

// Each rejected registration must leave the registry as it was.
TEST(JsonSchema, RegistryRejectsBadRegistrationsAndStaysUnchanged) {
  SchemaRegistry registry;
  // A document with neither a URI argument nor an $id has no name to register under.
  EXPECT_FALSE(registry.add(json::parse(R"({"type": "string"})")));  // no $id
  // Registration URIs must be absolute.
  EXPECT_FALSE(registry.add("relative/path.json", json::parse("{}")));
  // A registration URI must not carry a fragment.
  EXPECT_FALSE(registry.add("https://example.test/a#frag", json::parse("{}")));
  ASSERT_TRUE(registry.add("https://example.test/a", json::parse(R"({"type": "string"})")));
  // The same URI again, this time taken from $id, is refused as a duplicate.
  auto clash = registry.add(json::parse(R"({"$id": "https://example.test/a"})"));
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message.find("already registered"), std::string::npos);
  // The draft 2020-12 meta-schema URI is refused as well; that schema is already available without
  // registering it.
  EXPECT_FALSE(registry.add("https://json-schema.org/draft/2020-12/schema", json::parse("{}")));
  // The failed registrations left the first document in force.
  const SchemaValidator v = compile_ok(R"({"$ref": "https://example.test/a"})", registry);
  EXPECT_FALSE(v.is_valid(json::value(1)));
}

// A copy of a registry is extended on its own; additions to the copy do not reach the original.
TEST(JsonSchema, RegistryCopiesAreIndependent) {
  SchemaRegistry base;
  SchemaRegistry extended = base;
  ASSERT_TRUE(extended.add("https://example.test/x", json::parse("{}")));
  // The compile results are tested for has_value: resolution succeeds only against the registry
  // that received the document.
  EXPECT_TRUE(SchemaValidator::compile(json::parse(R"({"$ref": "https://example.test/x"})"), extended));
  EXPECT_FALSE(SchemaValidator::compile(json::parse(R"({"$ref": "https://example.test/x"})"), base));
}

// The meta-schema is referenced with an empty registry and still resolves.
TEST(JsonSchema, MetaSchemaIsAlwaysAvailable) {
  const SchemaValidator meta = compile_ok(R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})");
  EXPECT_TRUE(meta.is_valid(json::parse(R"({"type": "string", "properties": {"a": {"minimum": 1}}})")));
  // minimum must be a number under the meta-schema, so the string "one" is rejected.
  EXPECT_FALSE(meta.is_valid(json::parse(R"({"properties": {"a": {"minimum": "one"}}})")));
}

// ---- bounded work ------------------------------------------------------------------------------

// Frees a deeply nested value one level at a time (its destructor would recurse).
void release(json::value& v) {
  // Only element 0 is followed at each level, which matches the single-element levels built by
  // nested_arrays. The loop stops at a non-array or an empty array.
  while (v.is_array() && !v.get_array().empty()) {
    // The inner value is moved out into a local first. Assigning a child of v straight to v would
    // destroy v's old contents, that child included, during the assignment.
    json::value inner = std::move(v.get_array()[0]);
    // The shell released here no longer owns the deep part, so destroying it never recurses far.
    v = std::move(inner);
  }
}

// Wraps an empty array depth times: depth 2 gives [[[]]], which is depth + 1 array levels. Each
// level is built iteratively, so construction never recurses.
json::value nested_arrays(int depth) {
  json::value v = json::array();
  for (int i = 0; i < depth; ++i) {
    json::array outer;
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Every array level applies items and then $ref back to the root, so instance depth becomes
// evaluation depth.
TEST(JsonSchema, DeepInstanceStopsAtTheDepthLimitWithAFailure) {
  SchemaOptions options;
  options.max_evaluation_depth = 64;
  const SchemaValidator v = compile_ok(R"({"type": "array", "items": {"$ref": "#"}})", {}, options);
  // Twenty levels fit under the limit of 64.
  EXPECT_TRUE(v.is_valid(nested_arrays(20)));
  const json::value deep = nested_arrays(200);
  // Two hundred levels pass the limit. The check must fail even though every level has the right
  // type.
  EXPECT_FALSE(v.is_valid(deep));
  const auto failures = v.validate(deep);
  // Only one failure is reported: evaluation stops at the limit instead of reporting once per
  // deeper level.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("deeper than 64 levels"), std::string::npos) << failures[0].message;
}

// Uses the default depth limit. With 4000 levels, both calls must return a failure without
// exhausting the stack, and uniqueItems must compare the nested items on the way.
TEST(JsonSchema, DefaultDepthLimitHoldsOnAVeryDeepInstance) {
  const SchemaValidator v = compile_ok(R"({"items": {"$ref": "#"}, "uniqueItems": true})");
  json::value deep = nested_arrays(4000);
  EXPECT_FALSE(v.is_valid(deep));
  EXPECT_FALSE(v.validate(deep).empty());
  // Frees the value without its recursive destructor.
  release(deep);
}

// Hitting the depth limit inside "not" must not count as the inner subschema failing. Otherwise
// "not" would turn the stop into a pass, and 40 levels against a limit of 16 would be accepted.
TEST(JsonSchema, DepthFailureCannotBeInvertedByNot) {
  SchemaOptions options;
  options.max_evaluation_depth = 16;
  const SchemaValidator v = compile_ok(
      R"({"not": {"$ref": "#/$defs/deep"}, "$defs": {"deep": {"items": {"$ref": "#/$defs/deep"}}}})", {},
      options);
  EXPECT_FALSE(v.is_valid(nested_arrays(40)));
}

// `$defs` members l0 .. l<levels>: each level applies the next twice (2^levels evaluations
// unless bounded), the last is {"type": "integer"}. Returned without the enclosing braces.
std::string fan_out_defs(int levels) {
  // The doubled braces are fmt escapes for literal braces. For levels = 2 the result is the
  // members "l0" and "l1", each an allOf of two refs to the next level, then "l2": {"type":
  // "integer"}. Every member but the last ends in a comma, so the text fits straight inside $defs
  // braces.
  std::string defs;
  for (int i = 0; i < levels; ++i) {
    defs += fmt::format(R"("l{}": {{"allOf": [{{"$ref": "#/$defs/l{}"}}, {{"$ref": "#/$defs/l{}"}}]}},)", i,
                        i + 1, i + 1);
  }
  return defs + fmt::format(R"("l{}": {{"type": "integer"}})", levels);
}

TEST(JsonSchema, ExponentialFanOutStopsAtTheStepBudget) {
  // Each level applies the next twice: 2^40 evaluations unless bounded.
  const std::string schema = R"({"$ref": "#/$defs/l0", "$defs": {)" + fan_out_defs(40) + "}}";
  // A budget of 100000 steps is far below the 2^40 evaluations the schema would need.
  SchemaOptions options;
  options.max_evaluation_steps = 100000;
  const SchemaValidator v = compile_ok(schema, {}, options);
  // 1 is an integer, so only the step budget can make this invalid.
  EXPECT_FALSE(v.is_valid(json::value(1)));
  const auto failures = v.validate(json::value(1));
  ASSERT_FALSE(failures.empty());
  // The stop message is the last failure recorded.
  EXPECT_NE(failures.back().message.find("more than 100000 subschema evaluations"), std::string::npos);
}

TEST(JsonSchema, FailuresAreCappedPerValidation) {
  SchemaOptions options;
  // At most five failures are kept; further ones are replaced by one closing message.
  options.max_failures = 5;
  const SchemaValidator v = compile_ok(R"({"items": {"type": "string"}})", {}, options);
  // All eight items fail the string check.
  const auto failures = v.validate(json::parse("[1, 2, 3, 4, 5, 6, 7, 8]"));
  // The first five failures, then the stop message: six entries.
  ASSERT_EQ(failures.size(), 6u);
  EXPECT_EQ(failures[4].instance_location, "/4");
  EXPECT_EQ(failures[5].message, "validation stopped: more than 5 failures");
  // Exactly five failures produce no stop message; the cap is only passed by a sixth.
  EXPECT_TRUE(v.validate(json::parse(R"([1, 2, 3, 4, 5])")).size() == 5);
}

// Builds 3000 levels of allOf around {"type": "integer"}. Moving the previous schema into each new
// level avoids copying the growing tree.
TEST(JsonSchema, DeeplyNestedSchemaCompilesWithoutRecursion) {
  json::value schema = json::object{{"type", "integer"}};
  for (int i = 0; i < 3000; ++i) schema = json::object{{"allOf", json::array{std::move(schema)}}};
  auto v = SchemaValidator::compile(schema);
  // Compilation must succeed at this depth, so it must not recurse once per level.
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_FALSE(v->is_valid(json::value(1)));  // deeper than the evaluation depth limit
}

// One thousand properties, each with its own subschema, exceed a cap of 100.
TEST(JsonSchema, HugeSchemaIsCappedAtCompilation) {
  json::object props;
  for (int i = 0; i < 1000; ++i) props[fmt::format("p{}", i)] = json::object{{"type", "string"}};
  SchemaOptions options;
  options.max_compiled_subschemas = 100;
  auto v =
      SchemaValidator::compile(json::object{{"properties", std::move(props)}}, SchemaRegistry{}, options);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message.find("more than 100 subschemas"), std::string::npos);
}

TEST(JsonSchema, PatternSizeIsCappedAtCompilation) {
  // Each pattern expands to about a thousand instructions; together they pass the cap.
  json::object props;
  // The fmt text "{{1000}}" becomes "{1000}", so each pattern is "^x", an index, then "a{1000}$".
  // The index keeps all 200 names distinct as object keys.
  for (int i = 0; i < 200; ++i) props[fmt::format("^x{}a{{1000}}$", i)] = true;
  SchemaOptions options;
  // The combined size of all patterns is capped; one such pattern is under the cap, but 200 are
  // not.
  options.max_total_pattern_size = 100000;
  auto v = SchemaValidator::compile(json::object{{"patternProperties", props}}, SchemaRegistry{}, options);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message.find("patterns too large"), std::string::npos) << v.error().message;
  // The same schema compiles with default options, so the default cap is larger than these
  // patterns need.
  EXPECT_TRUE(SchemaValidator::compile(json::object{{"patternProperties", props}}).has_value());

  SchemaOptions tight;
  // 16 KiB of pattern memory; the nested bounded repetition needs far more.
  tight.max_pattern_memory = 1 << 14;
  auto big = SchemaValidator::compile(json::parse(R"({"pattern": "^(?:[a-z]{1000}){1,2}$"})"),
                                      SchemaRegistry{}, tight);
  EXPECT_FALSE(big.has_value());
}

// Comparing items for uniqueItems must not recurse once per level of nesting.
TEST(JsonSchema, DeepValuesCompareWithoutRecursion) {
  const SchemaValidator v = compile_ok(R"({"uniqueItems": true})");
  json::value two = json::array();
  // Two identical 20000-level values are equal, so uniqueItems must fail.
  two.get_array().push_back(nested_arrays(20000));
  two.get_array().push_back(nested_arrays(20000));
  EXPECT_FALSE(v.is_valid(two));
  // Replacing the element one level down makes the items differ, and the array becomes valid. The
  // comparison must find the difference near the top without walking the whole depth.
  two.get_array()[1].get_array()[0] = json::value(1);  // differ just below the top
  EXPECT_TRUE(v.is_valid(two));
  // Frees each item with release, so no destructor recurses 20000 deep.
  for (json::value& item : two.get_array()) release(item);
}

// ---- property names -------------------------------------------------------------------------

// Each property requires its own position as its value, so a member routed to another
// property's schema fails. The names cover every length class the name table reads
// differently (empty, 1-3, 4-7, 8-16 and longer bytes) and long names that agree in their first
// and last eight bytes.
TEST(JsonSchema, EveryPropertyNameReachesItsOwnSchema) {
  // The names include UTF-8 text of two and three characters. Every name is a different string, so
  // each can be an object key.
  const std::vector<std::string> names = {
      "", "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghijklmnop", "abcdefghijklmnopq",
      "aaaaaaaa_one_zzzzzzzz", "aaaaaaaa_two_zzzzzzzz", "aaaaaaaa_three_zzzzzzzz", "aaaaaaaa_six_zzzzzzzz",
      "key", "type", "label", "children", "dataType", "é", "ü€"};
  // Runs once with the first three names and once with the full list, so a small and a large set
  // of listed properties are both covered.
  for (std::size_t count : {std::size_t{3}, names.size()}) {
    json::object properties;
    // Property i requires the value i exactly.
    for (std::size_t i = 0; i < count; ++i) properties[names[i]] = json::object{{"const", i}};
    const SchemaValidator v = compile_ok(json::serialize(json::object{{"properties", properties}}));
    // right gives each member its own index; wrong gives index + 1, so each listed member fails
    // exactly once.
    json::object right, wrong;
    for (std::size_t i = 0; i < count; ++i) {
      right[names[i]] = i;
      wrong[names[i]] = i + 1;
    }
    EXPECT_TRUE(v.is_valid(right)) << count;
    const auto failures = v.validate(wrong);
    // One failure per listed name: no member was routed to another name's schema or skipped.
    ASSERT_EQ(failures.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string location;
      // The expected location is built with the same pointer escaping as the validator's, one
      // token per name.
      qv::platform::schema_detail::append_pointer_token(location, names[i]);
      EXPECT_EQ(failures[i].instance_location, location);
      EXPECT_EQ(failures[i].message, fmt::format("const: {} is not equal to {}", i + 1, i));
    }
    // Names the schema does not list are not constrained, however close to a listed one.
    EXPECT_TRUE(v.is_valid(json::parse(
        R"({"aaaaaaaa_ten_zzzzzzzz": 0, "abcdefghijklmnopr": 0, "b": 0, "abce": 0, "children ": 0})")));
  }
}

// Thousands of long names that agree in their first and last eight bytes: each still reaches
// its own schema, and a name the schema does not list reaches none.
TEST(JsonSchema, ManyLongPropertyNamesStayDistinct) {
  // Three thousand names of the form "aaaaaaaa_<i>_zzzzzzzz", which agree in their first and last
  // eight bytes.
  constexpr int kCount = 3000;
  auto name = [](int i) { return fmt::format("aaaaaaaa_{}_zzzzzzzz", i); };
  json::object properties, instance;
  for (int i = 0; i < kCount; ++i) {
    properties[name(i)] = json::object{{"const", i}};
    instance[name(i)] = i;
  }
  const SchemaValidator v = compile_ok(json::serialize(json::object{{"properties", properties}}));
  EXPECT_TRUE(v.is_valid(instance));
  // Three members now break their own const: the first, one in the middle and the last.
  for (int i : {0, 1500, kCount - 1}) instance[name(i)] = i + 1;
  // name(3000) is not listed, so its string value meets no schema and adds no failure.
  instance[name(kCount)] = "unlisted";
  const auto failures = v.validate(instance);
  // Exactly the three altered members fail, in instance member order.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].instance_location, fmt::format("/{}", name(0)));
  EXPECT_EQ(failures[1].instance_location, fmt::format("/{}", name(1500)));
  // The last failure is for name(2999), which now holds 3000 where the schema requires 2999.
  EXPECT_EQ(failures[2].message, fmt::format("const: {} is not equal to {}", kCount, kCount - 1));
}

// `required` reads small objects member by member and large ones through their index: both
// find the same members.
TEST(JsonSchema, RequiredFindsMembersOfSmallAndLargeObjects) {
  // Object sizes on either side of 16 and 17 members are tested against the same required check.
  for (int size : {3, 16, 17, 40}) {
    json::array required;
    json::object instance;
    for (int i = 0; i < size; ++i) {
      required.push_back(json::value(fmt::format("m{}", i)));
      instance[fmt::format("m{}", i)] = i;
    }
    // "m" is a prefix of every member name, and "m0 " differs from "m0" only by a trailing space.
    // Neither is present, so both must fail.
    required.push_back("m");
    required.push_back("m0 ");
    const SchemaValidator v = compile_ok(json::serialize(json::object{{"required", required}}));
    const auto failures = v.validate(instance);
    // Only the two absent names fail; every "m<i>" is found at each size.
    ASSERT_EQ(failures.size(), 2u) << size;
    EXPECT_EQ(failures[0].message, R"(required: "m" is a required property)");
    EXPECT_EQ(failures[1].message, R"(required: "m0 " is a required property)");
  }
}

// ---- limits through reference chains --------------------------------------------------------

// Root -> a -> b -> c -> d -> e: six subschemas applied one inside the other, each one level
// and one evaluation step.
constexpr std::string_view kReferenceChain = R"({"$ref": "#/$defs/a", "$defs": {
    "a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/c"}, "c": {"$ref": "#/$defs/d"},
    "d": {"$ref": "#/$defs/e"}, "e": {"type": "integer"}}})";

TEST(JsonSchema, EveryReferenceOfAChainIsALevelAndAStep) {
  // Each limit is tried at six, exactly enough for the chain's six subschemas, and at five, one
  // short.
  SchemaOptions six_levels, five_levels, six_steps, five_steps;
  six_levels.max_evaluation_depth = 6;
  five_levels.max_evaluation_depth = 5;
  six_steps.max_evaluation_steps = 6;
  five_steps.max_evaluation_steps = 5;
  // With a limit of six, both the depth and step limits let the integer pass.
  EXPECT_TRUE(compile_ok(kReferenceChain, {}, six_levels).is_valid(json::value(1)));
  EXPECT_TRUE(compile_ok(kReferenceChain, {}, six_steps).is_valid(json::value(1)));

  // One level short, evaluation stops before the sixth subschema is applied.
  const auto deep = compile_ok(kReferenceChain, {}, five_levels).validate(json::value(1));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].message, "validation stopped: subschemas nested deeper than 5 levels");
  // The stop is reported at "e", the subschema that would have been the sixth level.
  EXPECT_EQ(deep[0].keyword_location, "#/$defs/e");

  // One step short, the stop lands on "e" in the same way.
  const auto long_run = compile_ok(kReferenceChain, {}, five_steps).validate(json::value(1));
  ASSERT_EQ(long_run.size(), 1u);
  EXPECT_EQ(long_run[0].message, "validation stopped: more than 5 subschema evaluations");
  EXPECT_EQ(long_run[0].keyword_location, "#/$defs/e");

  // A failure at the end of the chain is reported at the schema that fails.
  const auto wrong = compile_ok(kReferenceChain).validate(json::value("x"));
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0].keyword_location, "#/$defs/e/type");
  EXPECT_EQ(wrong[0].message, R"(type: "x" is not of type "integer")");
}

TEST(JsonSchema, NothingIsRecordedAfterTheStepBudgetStops) {
  // "a" fans out past the budget; "b" (not a string) and the missing "c" would each fail.
  const std::string schema = R"({"properties": {"a": {"$ref": "#/$defs/l0"}, "b": {"type": "string"}},
      "required": ["c"], "$defs": {)" + fan_out_defs(30) + "}}";
  SchemaOptions options;
  options.max_evaluation_steps = 1000;
  const SchemaValidator v = compile_ok(schema, {}, options);
  // "b" is 5 and "c" is missing, but only one failure is recorded. After the budget runs out under
  // "/a", the later properties keyword and required record nothing.
  const auto failures = v.validate(json::parse(R"({"a": 1, "b": 5})"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "validation stopped: more than 1000 subschema evaluations");
  EXPECT_EQ(failures[0].instance_location, "/a");
  // Even when "b" and "c" are valid, the exhausted budget under "a" alone makes the instance
  // invalid.
  EXPECT_FALSE(v.is_valid(json::parse(R"({"a": 1, "b": "x", "c": 0})")));
}

// ---- URI resolution (RFC 3986 section 5.4.1 and 5.4.2) -----------------------------------------

TEST(JsonSchemaUri, ResolvesTheRfc3986Examples) {
  using qv::platform::schema_detail::resolve_uri;
  // The base URI that every relative reference below is resolved against.
  const std::string base = "http://a/b/c/d;p?q";
  // Each pair is a reference and its expected resolution: normal cases first, then abnormal ones.
  // Extra ".." segments stop at the root, dot segments inside a query or fragment are kept, and a
  // scheme-qualified reference is taken as it stands.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(resolve_uri(base, ref), expected) << ref;
  // A base without a hierarchical path still takes a fragment-only reference, which replaces the
  // fragment and keeps the rest.
  EXPECT_EQ(resolve_uri("urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed", "#/$defs/bar"),
            "urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed#/$defs/bar");
}

}  // namespace
