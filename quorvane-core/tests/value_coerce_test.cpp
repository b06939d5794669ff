/*
 * Tests quorvane::coerce_field_value and quorvane::resolve_option_sets, mostly through
 * parameterized tables whose cases are JSON texts parsed at run time. Each coerce case feeds an
 * item, a definition, a value and a bind to the function and compares the result against an
 * expected text. Each option-set case passes a whole definition and compares the inlined copy.
 * Both kinds of comparison go through expect_same, so whether a number is a double or an integer
 * matters, and so does member order. Standalone tests cover inputs left unchanged, infinite
 * doubles, the caps on copied values and bytes, and a 200,000-level children chain that is both
 * resolved and torn down without recursion.
 */
#include "quorvane/value_coerce.h"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {
namespace json = boost::json;

// json::parse without an error_code throws on malformed text, so a mistyped table entry fails its
// test with an exception instead of producing a mismatch.
json::value J(std::string_view text) { return json::parse(text); }

// Strict comparison: 1 and 1.0 differ, member order is checked by the serialized form too.
void expect_same(const json::value& actual, const json::value& expected) {
  // Boost.JSON object equality looks members up by key and ignores their order, so this check
  // alone would accept {"currency": "USD", "amount": 3.14} for {"amount": 3.14, "currency":
  // "USD"}.
  EXPECT_EQ(actual, expected) << "actual " << json::serialize(actual) << ", expected "
                              << json::serialize(expected);
  // Both sides are serialized by the same serializer, so its number format cancels out and only
  // kind, value and order remain to differ.
  EXPECT_EQ(json::serialize(actual), json::serialize(expected));
}

// One row of the coerce table, with every field a JSON text passed to J except name.
struct CoerceCase {
  // name becomes the gtest instance suffix, so it must be a valid identifier and unique in the
  // table.
  const char* name;
  const char* item;
  const char* definition;
  const char* value;
  const char* bind;  // "null" for no bind
  const char* expected;
};

class CoerceTable : public ::testing::TestWithParam<CoerceCase> {};

// Arguments go in the order item, definition, value, bind, matching the field order of CoerceCase.
TEST_P(CoerceTable, Coerces) {
  const CoerceCase& c = GetParam();
  expect_same(quorvane::coerce_field_value(J(c.item), J(c.definition), J(c.value), J(c.bind)),
              J(c.expected));
}

constexpr const char* kNumber = R"({"dataType": "number"})";
constexpr const char* kMoneyEur = R"({"dataType": "money", "currency": "EUR"})";
// kMoney has no currency, so the currency comes from elsewhere. As the money cases show, a text
// currency on the item wins. Failing that, the definition's formPresentation.defaultCurrency is
// used, for example "CHF". With neither, the result is "USD".
constexpr const char* kMoney = R"({"dataType": "money"})";

const CoerceCase kCoerceCases[] = {
    // Numeric text.
    {"number_text", kNumber, "{}", R"("42")", "null", "42.0"},
    {"empty_text_is_null", kNumber, "{}", R"("")", "null", "null"},
    {"word_stays_text", kNumber, "{}", R"("abc")", "null", R"("abc")"},
    {"spaces_stay_text", kNumber, "{}", R"(" 42 ")", "null", R"(" 42 ")"},
    {"trim_then_number", kNumber, "{}", R"(" 42 ")", R"({"whitespace": "trim"})", "42.0"},
    {"exponent", kNumber, "{}", R"("1e3")", "null", "1000.0"},
    {"nan_is_null", kNumber, "{}", R"("NaN")", "null", "null"},
    {"infinity_is_null", kNumber, "{}", R"("-Infinity")", "null", "null"},
    {"inf_word_is_null", kNumber, "{}", R"("inf")", "null", "null"},
    {"number_untouched", kNumber, "{}", "7", "null", "7"},
    {"integer_type_no_truncation", R"({"dataType": "integer"})", "{}", R"("12.5")", "null", "12.5"},
    {"decimal_type", R"({"dataType": "decimal"})", "{}", R"("-0.25")", "null", "-0.25"},
    {"leading_plus", kNumber, "{}", R"("+5")", "null", "5.0"},
    {"double_sign", kNumber, "{}", R"("+-5")", "null", R"("+-5")"},
    {"lone_plus", kNumber, "{}", R"("+")", "null", R"("+")"},
    {"leading_point", kNumber, "{}", R"(".5")", "null", "0.5"},
    {"trailing_point", kNumber, "{}", R"("5.")", "null", "5.0"},
    {"dangling_exponent", kNumber, "{}", R"("1e")", "null", R"("1e")"},
    {"hexadecimal", kNumber, "{}", R"("0x10")", "null", R"("0x10")"},
    {"digit_separator", kNumber, "{}", R"("1_000")", "null", R"("1_000")"},
    {"trailing_text", kNumber, "{}", R"("12abc")", "null", R"("12abc")"},
    {"overflow_is_null", kNumber, "{}", R"("1e400")", "null", "null"},
    {"negative_overflow_is_null", kNumber, "{}", R"("-123.4e99999999999999999999")", "null", "null"},
    {"underflow_is_zero", kNumber, "{}", R"("1e-400")", "null", "0.0"},
    {"underflow_small_mantissa", kNumber, "{}", R"("0.0000001e-330")", "null", "0.0"},
    {"large_mantissa_overflows", kNumber, "{}", R"("1000000e305")", "null", "null"},
    {"subnormal_kept", kNumber, "{}", R"("4.9406564584124654e-324")", "null",
     "4.9406564584124654e-324"},
    {"text_without_data_type", "{}", "{}", R"("42")", "null", R"("42")"},
    {"data_type_not_text", R"({"dataType": 5})", "{}", R"("42")", "null", R"("42")"},
    {"item_not_object", "[1]", "{}", R"("42")", "null", R"("42")"},
    {"string_type_untouched", R"({"dataType": "string"})", "{}", R"("42")", "null", R"("42")"},

    // White space.
    {"normalize", "{}", "{}", "\"  a \\t b  \"", R"({"whitespace": "normalize"})", R"("a b")"},
    {"remove", "{}", "{}", R"("1 234 567")", R"({"whitespace": "remove"})", R"("1234567")"},
    {"trim_number_noop", "{}", "{}", "3", R"({"whitespace": "trim"})", "3"},
    {"trim_unicode", "{}", "{}", "\"\\u3000\\u00a0x y\\u2029\"", R"({"whitespace": "trim"})",
     R"("x y")"},
    {"unknown_word", "{}", "{}", R"(" a ")", R"({"whitespace": "squash"})", R"(" a ")"},
    {"whitespace_not_text", "{}", "{}", R"(" a ")", R"({"whitespace": true})", R"(" a ")"},
    {"bind_not_object", "{}", "{}", R"(" a ")", R"("trim")", R"(" a ")"},

    // Money.
    {"money_number", kMoneyEur, "{}", "100", "null", R"({"amount": 100.0, "currency": "EUR"})"},
    {"money_amount_text", kMoneyEur, "{}", R"({"amount": "12.5"})", "null",
     R"({"amount": 12.5, "currency": "EUR"})"},
    {"money_empty_amount", kMoneyEur, "{}", R"({"amount": "", "currency": "USD"})", "null",
     R"({"amount": null, "currency": "USD"})"},
    {"money_null_currency_kept", kMoneyEur, "{}", R"({"amount": 3, "currency": null})", "null",
     R"({"amount": 3, "currency": null})"},
    {"money_no_currency_anywhere", kMoney, "{}", "5", "null", R"({"amount": 5.0, "currency": "USD"})"},
    {"money_default_currency", kMoney, R"({"formPresentation": {"defaultCurrency": "CHF"}})", "5",
     "null", R"({"amount": 5.0, "currency": "CHF"})"},
    {"money_item_currency_wins", kMoneyEur,
     R"({"formPresentation": {"defaultCurrency": "CHF"}})", "5", "null",
     R"({"amount": 5.0, "currency": "EUR"})"},
    {"money_currency_not_text", R"({"dataType": "money", "currency": 9})",
     R"({"formPresentation": {"defaultCurrency": "CHF"}})", "5", "null",
     R"({"amount": 5.0, "currency": "CHF"})"},
    {"money_amount_word_stays", kMoneyEur, "{}", R"({"currency": "USD", "amount": "abc"})", "null",
     R"({"currency": "USD", "amount": "abc"})"},
    {"money_amount_not_text", kMoneyEur, "{}", R"({"amount": true})", "null",
     R"({"amount": true, "currency": "EUR"})"},
    {"money_text_untouched", kMoneyEur, "{}", R"("12")", "null", R"("12")"},
    {"money_null_untouched", kMoneyEur, "{}", "null", "null", "null"},

    // Precision.
    {"precision_2", "{}", "{}", "3.14159", R"({"precision": 2})", "3.14"},
    {"precision_decimal_half", "{}", "{}", "1.005", R"({"precision": 2})", "1.01"},
    {"precision_0_half_up", "{}", "{}", "2.5", R"({"precision": 0})", "3.0"},
    {"precision_0_half_down", "{}", "{}", "-2.5", R"({"precision": 0})", "-3.0"},
    {"precision_integer_to_double", "{}", "{}", "7", R"({"precision": 2})", "7.0"},
    {"precision_money_order_kept", "{}", "{}", R"({"amount": 3.14159, "currency": "USD"})",
     R"({"precision": 2})", R"({"amount": 3.14, "currency": "USD"})"},
    {"precision_whole_double_counts", "{}", "{}", "3.14159", R"({"precision": 2.0})", "3.14"},
    {"precision_fraction_ignored", "{}", "{}", "3.14159", R"({"precision": 1.5})", "3.14159"},
    {"precision_negative_ignored", "{}", "{}", "3.14159", R"({"precision": -1})", "3.14159"},
    {"precision_too_large_ignored", "{}", "{}", "3.14159", R"({"precision": 4294967296})",
     "3.14159"},
    {"precision_text_untouched", "{}", "{}", R"("3.14159")", R"({"precision": 2})",
     R"("3.14159")"},
    {"precision_after_numeric_text", kNumber, "{}", R"("2.675e0")", R"({"precision": 1})", "2.7"},
    // Scaling overflow leaves the number as it came instead of nulling it.
    {"precision_scaling_overflow", "{}", "{}", "1e300", R"({"precision": 10})", "1e300"},
    {"precision_huge_p", "{}", "{}", "0.5", R"({"precision": 4294967295})", "0.5"},
    {"precision_huge_p_zero", "{}", "{}", "0.0", R"({"precision": 400})", "0.0"},
    {"precision_huge_p_integer", "{}", "{}", "12", R"({"precision": 400})", "12"},
    {"precision_money_overflow", "{}", "{}", R"({"amount": -1e308, "currency": "USD"})",
     R"({"precision": 5})", R"({"amount": -1e308, "currency": "USD"})"},
    {"precision_large_finite", "{}", "{}", "1e300", R"({"precision": 2})", "1e300"},
    {"precision_uint64", "{}", "{}", "18446744073709551615", R"({"precision": 0})",
     "1.8446744073709552e19"},

    // Everything at once: trim, parse, round.
    {"all_steps", kNumber, "{}", R"("  3.14159  ")", R"({"whitespace": "trim", "precision": 3})",
     "3.142"},
    {"unhandled_types_pass", kNumber, "{}", "[1, \" 2 \"]", R"({"whitespace": "trim", "precision": 0})",
     "[1, \" 2 \"]"},
};

// The name generator uses each row's name, so two rows with the same name would clash when gtest
// registers them.
INSTANTIATE_TEST_SUITE_P(Coerce, CoerceTable, ::testing::ValuesIn(kCoerceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Worked case: the amount text "1.5" is parsed to 1.5 and rounded at precision 0 to 2.0, and the
// item's "EUR" is added as the currency. The caller's value must still hold the text afterwards.
TEST(Coerce, InputsUnchanged) {
  const json::value item = J(kMoneyEur);
  const json::value definition = J("{}");
  const json::value value = J(R"({"amount": "1.5"})");
  const json::value bind = J(R"({"precision": 0})");
  const json::value result = quorvane::coerce_field_value(item, definition, value, bind);
  expect_same(result, J(R"({"amount": 2.0, "currency": "EUR"})"));
  expect_same(value, J(R"({"amount": "1.5"})"));
}

TEST(Coerce, NonFiniteNumberInputBecomesNull) {
  // Only reachable from C++ (Python conversion already maps non-finite floats to null).
  const json::value inf = std::numeric_limits<double>::infinity();
  // Called with three arguments, so the bind parameter has a default. An infinite amount becomes
  // null, while the currency still falls back to "USD".
  expect_same(quorvane::coerce_field_value(J(kMoney), J("{}"), inf),
              J(R"({"amount": null, "currency": "USD"})"));
  // Rounding never revives a non-finite value: the infinity becomes null even with a precision
  // set.
  expect_same(quorvane::coerce_field_value(J("{}"), J("{}"), inf, J(R"({"precision": 1})")),
              J("null"));
}

// One row of the option-set table: a whole definition and the definition expected after inlining.
struct OptionSetCase {
  const char* name;
  const char* definition;
  const char* expected;
};

class OptionSetTable : public ::testing::TestWithParam<OptionSetCase> {};

TEST_P(OptionSetTable, Inlines) {
  const OptionSetCase& c = GetParam();
  // The result is unwrapped with value(), so every row here expects success. Refusals are tested
  // separately below.
  expect_same(quorvane::resolve_option_sets(J(c.definition)).value(), J(c.expected));
}

// A text optionSet naming a key of the optionSets object gets an "options" member. For an array
// set it is a copy of that array, for an object set it is that object's "options", and otherwise
// it is []. An existing "options" is overwritten where it stands. Unknown or non-text names,
// non-object elements, children that are not arrays, a non-object optionSets, a non-array items
// and a non-object definition all leave the input unchanged.
const OptionSetCase kOptionSetCases[] = {
    {"array_set",
     R"({"optionSets": {"colors": [{"value": "r"}]}, "items": [{"key": "color", "optionSet": "colors"}]})",
     R"({"optionSets": {"colors": [{"value": "r"}]}, "items": [{"key": "color", "optionSet": "colors", "options": [{"value": "r"}]}]})"},
    {"object_set",
     R"({"items": [{"key": "c", "optionSet": "colors"}], "optionSets": {"colors": {"options": [{"value": "r"}]}}})",
     R"({"items": [{"key": "c", "optionSet": "colors", "options": [{"value": "r"}]}], "optionSets": {"colors": {"options": [{"value": "r"}]}}})"},
    {"object_set_without_options",
     R"({"optionSets": {"colors": {"label": "x"}}, "items": [{"key": "c", "optionSet": "colors"}]})",
     R"({"optionSets": {"colors": {"label": "x"}}, "items": [{"key": "c", "optionSet": "colors", "options": []}]})"},
    {"scalar_set",
     R"({"optionSets": {"colors": 3}, "items": [{"key": "c", "optionSet": "colors"}]})",
     R"({"optionSets": {"colors": 3}, "items": [{"key": "c", "optionSet": "colors", "options": []}]})"},
    {"existing_options_replaced_in_place",
     R"({"optionSets": {"s": [1]}, "items": [{"options": [9], "key": "c", "optionSet": "s"}]})",
     R"({"optionSets": {"s": [1]}, "items": [{"options": [1], "key": "c", "optionSet": "s"}]})"},
    {"unknown_set",
     R"({"optionSets": {"s": [1]}, "items": [{"key": "c", "optionSet": "t", "options": [9]}]})",
     R"({"optionSets": {"s": [1]}, "items": [{"key": "c", "optionSet": "t", "options": [9]}]})"},
    {"set_name_not_text",
     R"({"optionSets": {"1": [1]}, "items": [{"key": "c", "optionSet": 1}]})",
     R"({"optionSets": {"1": [1]}, "items": [{"key": "c", "optionSet": 1}]})"},
    {"nested_children",
     R"({"optionSets": {"s": ["x"]}, "items": [{"key": "g", "optionSet": "s", "children": [{"key": "a", "children": [{"key": "b", "optionSet": "s"}]}]}]})",
     R"({"optionSets": {"s": ["x"]}, "items": [{"key": "g", "optionSet": "s", "children": [{"key": "a", "children": [{"key": "b", "optionSet": "s", "options": ["x"]}]}], "options": ["x"]}]})"},
    {"non_object_elements",
     R"({"optionSets": {"s": [1]}, "items": [3, "x", null, [{"optionSet": "s"}], {"optionSet": "s"}]})",
     R"({"optionSets": {"s": [1]}, "items": [3, "x", null, [{"optionSet": "s"}], {"optionSet": "s", "options": [1]}]})"},
    {"children_not_array",
     R"({"optionSets": {"s": [1]}, "items": [{"children": {"a": {"optionSet": "s"}}}]})",
     R"({"optionSets": {"s": [1]}, "items": [{"children": {"a": {"optionSet": "s"}}}]})"},
    {"option_sets_array", R"({"optionSets": [[1]], "items": [{"optionSet": "0"}]})",
     R"({"optionSets": [[1]], "items": [{"optionSet": "0"}]})"},
    {"items_object", R"({"optionSets": {"s": [1]}, "items": {"a": {"optionSet": "s"}}})",
     R"({"optionSets": {"s": [1]}, "items": {"a": {"optionSet": "s"}}})"},
    {"not_object", R"([{"optionSet": "s"}])", R"([{"optionSet": "s"}])"},
};

INSTANTIATE_TEST_SUITE_P(OptionSets, OptionSetTable, ::testing::ValuesIn(kOptionSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The copies are counted before any is made: each value of a set counts, the set's array too.
TEST(OptionSets, CopiesAreCapped) {
  // One set holding 999 objects of one member: 1 + 999 * 2 = 1999 values per copy.
  json::array options;
  // Each element is an object with one member, which counts as 2 values, giving 999 * 2 + 1 = 1999
  // with the array itself.
  for (int i = 0; i < 999; ++i) options.push_back(json::object{{"value", i}});
  // Builds a definition in which `items` elements all name set "s", followed by one element naming
  // a set that does not exist.
  const auto definition = [&](std::size_t items) {
    json::array list;
    for (std::size_t i = 0; i < items; ++i) list.push_back(json::object{{"optionSet", "s"}});
    // One more item naming a set that is not there copies nothing.
    list.push_back(json::object{{"optionSet", "missing"}});
    return json::value(json::object{{"optionSets", json::object{{"s", options}}}, {"items", list}});
  };
  // The refusal text gives the cap as 5,000,000 values. 2501 copies count 4,999,499 values and
  // fit, while 2502 copies count 5,001,498 and are refused.
  const std::size_t fits = quorvane::kMaxInlinedOptionValues / 1999;  // 2501 copies
  const auto allowed = quorvane::resolve_option_sets(definition(fits));
  ASSERT_TRUE(allowed);
  // The last counted item, at index fits - 1, received a complete copy, so the cap was not reached
  // partway through.
  EXPECT_EQ(allowed->at("items").at(fits - 1).at("options"), json::value(options));
  const auto refused = quorvane::resolve_option_sets(definition(fits + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "option sets would inline more than 5000000 values or 1 GiB");
}

// Bytes are counted too, as the conversion counts them: one text of a mebibyte named by 1,100
// items would copy more than 1 GiB in 2,200 values. Refused before any copy is made.
TEST(OptionSets, CopiedBytesAreCapped) {
  // A single text of 1,048,576 'x' characters, so each copy costs one mebibyte.
  const json::string text(std::string(std::size_t{1} << 20, 'x'));
  json::array list;
  for (int i = 0; i < 1100; ++i) list.push_back(json::object{{"optionSet", "s"}});
  const json::object sets{{"s", json::array{text}}};
  json::array items = list;
  // The two-argument overload resolves an items array in place against a sets object and reports
  // success through its boolean test. Here 1,100 copies of one mebibyte exceed 1 GiB, which is
  // 1,024 MiB.
  EXPECT_FALSE(quorvane::resolve_option_sets(items, sets));
  // The items are unchanged after the refusal, which shows that the counting happened before any
  // copy was written.
  EXPECT_EQ(items, list);
  // A few copies of it are made.
  items = json::array(list.begin(), list.begin() + 3);
  // Three items copy about 3 MiB, far under the byte cap.
  ASSERT_TRUE(quorvane::resolve_option_sets(items, sets));
  EXPECT_EQ(items.back().at("options"), json::array{text});
}

TEST(OptionSets, DeepChildrenNeedNoRecursion) {
  // A chain far deeper than any call stack would survive with one frame per level.
  constexpr int kDepth = 200000;
  json::value root = json::object{{"optionSet", "s"}};
  json::value* leaf = &root;
  // Each pass gives the current leaf a "children" array holding one fresh object and moves leaf
  // down to that object. Earlier levels are not touched again, so the pointers into them stay
  // valid.
  for (int i = 0; i < kDepth; ++i) {
    json::array children;
    children.emplace_back(json::object{{"optionSet", "s"}});
    leaf = &leaf->as_object().insert_or_assign("children", std::move(children)).first->value()
                .as_array()
                .back();
  }
  json::array items;
  items.emplace_back(std::move(root));
  // The temporary from J lives until the end of the full expression, so the sets reference stays
  // valid for the whole call.
  EXPECT_TRUE(quorvane::resolve_option_sets(items, J(R"({"s": [7]})").as_object()));
  const json::value* node = &items.front();
  int resolved = 0;
  // The walk follows the first child at each level and counts nodes whose options equal [7]. The
  // root plus kDepth levels gives kDepth + 1 nodes.
  while (node) {
    if (node->as_object().at("options") == J("[7]")) ++resolved;
    const json::value* children = node->as_object().if_contains("children");
    node = children ? &children->as_array().front() : nullptr;
  }
  EXPECT_EQ(resolved, kDepth + 1);
  // Release iteratively as well: the tree's own destructor recurses once per level.
  while (true) {
    json::object& obj = items.front().as_object();
    json::value* children = obj.if_contains("children");
    if (!children) break;
    // The child is moved into a local first, so the object that owns it is not destroyed while it
    // is still being read from.
    json::value next = std::move(children->as_array().front());
    // The old node now holds only a null in its children array, so destroying it is shallow. Each
    // pass removes one level until the leaf, which has no children.
    items.front() = std::move(next);
  }
}

}  // namespace
