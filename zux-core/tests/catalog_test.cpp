// Catalog checks against the builtin name table: names, categories, signatures, parameter types
// and flags in catalog order, arity bounds, example count and JSON record form.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "zux/evaluator/builtins/catalog.h"

namespace {

// Views into string literals. Each row is compared by position with the catalog entry of the same
// index.
struct Row {
  std::string_view name;
  std::string_view category;
  std::string_view signature;
  std::string_view param_types;  // "array, boolean", "-" for none; "(allowed values)" marks a unit
  std::string_view flags;        // "-" or "; "-joined flags
};

// The builtin name table, row by row, in catalog order.
constexpr Row kTable[] = {
    {"sum", "aggregate", "sum(values) -> number", "array", "-"},
    {"count", "aggregate", "count(values) -> number", "array", "-"},
    {"countWhere", "aggregate", "countWhere(values, predicate) -> number", "array, boolean", "short circuit"},
    {"sumWhere", "aggregate", "sumWhere(values, predicate) -> number", "array, boolean", "short circuit"},
    {"avgWhere", "aggregate", "avgWhere(values, predicate) -> number", "array, boolean", "short circuit"},
    {"minWhere", "aggregate", "minWhere(values, predicate) -> any", "array, boolean", "short circuit"},
    {"maxWhere", "aggregate", "maxWhere(values, predicate) -> any", "array, boolean", "short circuit"},
    {"every", "aggregate", "every(values, predicate) -> boolean", "array, boolean", "short circuit"},
    {"some", "aggregate", "some(values, predicate) -> boolean", "array, boolean", "short circuit"},
    {"avg", "aggregate", "avg(values) -> number", "array", "-"},
    {"min", "aggregate", "min(...values) -> number", "any", "-"},
    {"max", "aggregate", "max(...values) -> number", "any", "-"},
    {"length", "string", "length(value) -> number", "string", "-"},
    {"contains", "string", "contains(haystack, needle) -> boolean", "string, string", "-"},
    {"startsWith", "string", "startsWith(value, prefix) -> boolean", "string, string", "-"},
    {"endsWith", "string", "endsWith(value, suffix) -> boolean", "string, string", "-"},
    {"substring", "string", "substring(value, start, length?) -> string", "string, number, number", "-"},
    {"replace", "string", "replace(value, search, replacement) -> string", "string, string, string", "-"},
    {"upper", "string", "upper(value) -> string", "string", "-"},
    {"lower", "string", "lower(value) -> string", "string", "-"},
    {"trim", "string", "trim(value) -> string", "string", "-"},
    {"matches", "string", "matches(value, pattern) -> boolean", "string, string", "-"},
    {"format", "string", "format(template, ...args) -> string", "string, any", "-"},
    {"round", "numeric", "round(value, precision?) -> number", "number, number", "-"},
    {"floor", "numeric", "floor(value) -> number", "number", "-"},
    {"ceil", "numeric", "ceil(value) -> number", "number", "-"},
    {"abs", "numeric", "abs(value) -> number", "number", "-"},
    {"power", "numeric", "power(base, exponent) -> number", "number, number", "-"},
    {"today", "date", "today() -> date", "-", "not deterministic"},
    {"now", "date", "now() -> dateTime", "-", "not deterministic"},
    {"year", "date", "year(date) -> number", "date", "-"},
    {"month", "date", "month(date) -> number", "date", "-"},
    {"day", "date", "day(date) -> number", "date", "-"},
    {"hours", "date", "hours(dateTime) -> number", "dateTime", "-"},
    {"minutes", "date", "minutes(dateTime) -> number", "dateTime", "-"},
    {"seconds", "date", "seconds(dateTime) -> number", "dateTime", "-"},
    {"time", "date", "time(hours, minutes, seconds) -> time", "number, number, number", "-"},
    {"dateDiff", "date", "dateDiff(date1, date2, unit) -> number", "date, date, string (allowed values)", "-"},
    {"dateAdd", "date", "dateAdd(date, amount, unit) -> date", "date, number, string (allowed values)", "-"},
    {"timeDiff", "date", "timeDiff(laterTime, earlierTime) -> number", "time, time", "-"},
    {"duration", "date", "duration(isoDuration) -> number", "string", "-"},
    {"if", "logical", "if(condition, thenValue, elseValue) -> any", "boolean, any, any", "short circuit"},
    {"coalesce", "logical", "coalesce(...values) -> any", "any", "-"},
    {"empty", "logical", "empty(value) -> boolean", "any", "-"},
    {"present", "logical", "present(value) -> boolean", "any", "-"},
    {"selected", "logical", "selected(value, option) -> boolean", "any, string", "-"},
    {"isNumber", "type", "isNumber(value) -> boolean", "any", "-"},
    {"isString", "type", "isString(value) -> boolean", "any", "-"},
    {"isDate", "type", "isDate(value) -> boolean", "any", "-"},
    {"isNull", "type", "isNull(value) -> boolean", "any", "-"},
    {"typeOf", "type", "typeOf(value) -> string", "any", "-"},
    {"number", "type", "number(value) -> number", "any", "-"},
    {"string", "type", "string(value) -> string", "any", "-"},
    {"boolean", "type", "boolean(value) -> boolean", "any", "-"},
    {"date", "type", "date(value) -> date", "any", "-"},
    {"money", "money", "money(amount, currency) -> money", "number, string", "-"},
    {"moneyAmount", "money", "moneyAmount(value) -> number", "money", "-"},
    {"moneyCurrency", "money", "moneyCurrency(value) -> string", "money", "-"},
    {"moneyAdd", "money", "moneyAdd(a, b) -> money", "money, money", "-"},
    {"moneySum", "money", "moneySum(values) -> money", "array", "-"},
    {"moneySumWhere", "money", "moneySumWhere(values, predicate) -> money", "array, boolean", "short circuit"},
    {"locale", "locale", "locale() -> string", "-", "not deterministic; host context"},
    {"runtimeMeta", "locale", "runtimeMeta(key) -> any", "string", "not deterministic; host context"},
    {"pluralCategory", "locale", "pluralCategory(count, localeTag?) -> string", "number, string", "locale dependent; host context"},
    {"formatNumber", "locale", "formatNumber(value, localeTag?) -> string", "number, string", "locale dependent; host context"},
    {"formatDate", "locale", "formatDate(value, pattern?, localeTag?) -> string", "any, string, string", "locale dependent; host context"},
    {"valid", "mip", "valid(path) -> boolean", "string", "host context"},
    {"relevant", "mip", "relevant(path) -> boolean", "string", "host context"},
    {"readonly", "mip", "readonly(path) -> boolean", "string", "host context"},
    {"required", "mip", "required(path) -> boolean", "string", "host context"},
    {"prev", "repeat", "prev(fieldName?) -> any", "string", "host context"},
    {"next", "repeat", "next(fieldName?) -> any", "string", "host context"},
    {"parent", "repeat", "parent(fieldName?) -> any", "string", "host context"},
    {"instance", "logical", "instance(name, path?) -> any", "string, string", "host context"},
};

// Renders the parameter list as kTable writes it. A variadic parameter appears once (min gives
// "any"), and a parameter with allowed values gets the marker, as in dateDiff's "date, date,
// string (allowed values)".
std::string param_types_text(const zux::BuiltinMeta& meta) {
  if (meta.params.empty()) return "-";
  std::string out;
  for (const zux::ParamMeta& p : meta.params) {
    if (!out.empty()) out += ", ";
    out += zux::type_code_name(p.type);
    if (!p.allowed_values.empty()) out += " (allowed values)";
  }
  return out;
}

// Flags are joined in a fixed order: not deterministic, locale dependent, short circuit, host
// context. Table rows must use that order, for example "not deterministic; host context" for
// locale. The first flag is shown when deterministic is false.
std::string flags_text(const zux::BuiltinMeta& meta) {
  std::string out;
  auto add = [&](bool on, std::string_view text) {
    if (!on) return;
    if (!out.empty()) out += "; ";
    out += text;
  };
  add(!meta.deterministic, "not deterministic");
  add(meta.locale_dependent, "locale dependent");
  add(meta.short_circuit, "short circuit");
  add(meta.host_context, "host context");
  return out.empty() ? "-" : out;
}

// Both size checks run first, so indexing kTable by i stays in bounds. Comparing by index makes
// any reordering of the catalog fail even if the set of names is unchanged.
TEST(Catalog, MatchesTheNameTableRowByRow) {
  const auto& entries = zux::builtin_catalog_entries();
  ASSERT_EQ(entries.size(), std::size(kTable));
  ASSERT_EQ(entries.size(), zux::kBuiltinCount);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(std::string(kTable[i].name));
    const auto& meta = entries[i];
    EXPECT_EQ(meta.name, kTable[i].name);
    EXPECT_EQ(meta.category, kTable[i].category);
    const auto record = zux::builtin_meta_to_json(meta);
    // The signature exists only in the JSON record, so it is read from there rather than from the
    // entry.
    EXPECT_EQ(record.at("signature").as_string(), kTable[i].signature);
    EXPECT_EQ(param_types_text(meta), kTable[i].param_types);
    EXPECT_EQ(flags_text(meta), kTable[i].flags);
    EXPECT_EQ(meta.since_version, "1.0");
    EXPECT_TRUE(meta.null_handling.has_value());
    EXPECT_GE(meta.examples.size(), 1u);
    EXPECT_LE(meta.examples.size(), 5u);
    for (const auto& p : meta.params) EXPECT_TRUE(p.description.has_value()) << p.name;
  }
}

// Every example's result must be valid JSON text. The total must equal kBuiltinExampleCount, and
// the notes must sit on exactly these builtins.
TEST(Catalog, ExamplesAreCountedAndValidJson) {
  std::size_t examples = 0;
  std::multiset<std::string> noted;
  for (const auto& meta : zux::builtin_catalog_entries()) {
    for (const auto& e : meta.examples) {
      ++examples;
      boost::system::error_code ec;
      boost::json::parse(e.result, ec);
      EXPECT_FALSE(ec) << meta.name << ": " << e.expression;
      if (e.note) noted.insert(std::string(meta.name));
    }
  }
  EXPECT_EQ(examples, zux::kBuiltinExampleCount);
  // A multiset because selected carries two noted examples, and a plain set would hide a lost
  // note.
  const std::multiset<std::string> expected = {"min",     "max",      "round",    "dateDiff",
                                               "dateAdd", "empty",    "present",  "selected",
                                               "selected", "prev",    "next",     "parent",
                                               "pluralCategory"};
  EXPECT_EQ(noted, expected);
}

TEST(Catalog, OptionalTextsSitOnTheNamedEntries) {
  std::set<std::string> with_return_description;
  for (const auto& meta : zux::builtin_catalog_entries()) {
    if (meta.return_description) with_return_description.insert(std::string(meta.name));
  }
  // Only these five entries carry a return description; adding one elsewhere or dropping one fails
  // here.
  EXPECT_EQ(with_return_description,
            (std::set<std::string>{"dateAdd", "timeDiff", "if", "typeOf", "money"}));
}

struct ArityCase {
  std::string_view name;
  std::size_t min;
  // std::nullopt means there is no upper bound, which is how a variadic parameter shows up.
  std::optional<std::size_t> max;
};

class CatalogArity : public testing::TestWithParam<ArityCase> {};

TEST_P(CatalogArity, BoundsFollowRequiredAndVariadicParameters) {
  const auto index = zux::find_builtin_index(GetParam().name);
  ASSERT_TRUE(index.has_value());
  const auto bounds = zux::arity_bounds(zux::builtin_catalog_entries()[*index]);
  EXPECT_EQ(bounds.min, GetParam().min);
  EXPECT_EQ(bounds.max, GetParam().max);
}

// format needs its template and at least one argument. substring, round, formatDate and prev show
// optional trailing parameters raising only the maximum, and today takes exactly zero arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogArity,
    testing::Values(ArityCase{"format", 2, std::nullopt}, ArityCase{"min", 1, std::nullopt},
                    ArityCase{"max", 1, std::nullopt}, ArityCase{"coalesce", 1, std::nullopt},
                    ArityCase{"substring", 2, 3}, ArityCase{"today", 0, 0},
                    ArityCase{"if", 3, 3}, ArityCase{"round", 1, 2},
                    ArityCase{"formatDate", 1, 3}, ArityCase{"prev", 0, 1}));

// The lookup is case-sensitive and matches no prefixes. The index is the catalog position, and
// instance is the last of the 74 rows.
TEST(Catalog, LookupIsExact) {
  EXPECT_EQ(zux::find_builtin_index("sum"), std::optional<std::size_t>(0));
  EXPECT_FALSE(zux::find_builtin_index("Sum").has_value());
  EXPECT_FALSE(zux::find_builtin_index("su").has_value());
  EXPECT_EQ(zux::find_builtin_index("instance"), std::optional<std::size_t>(73));
}

// Serialized text is compared, so key order matters as well as the values. The optional parameter
// carries "required": false while the required one has no such key, and a note appears only on the
// example that has one.
TEST(Catalog, RoundRecordReadsKeyByKey) {
  const auto index = zux::find_builtin_index("round");
  ASSERT_TRUE(index.has_value());
  const boost::json::value record = zux::builtin_meta_to_json(zux::builtin_catalog_entries()[*index]);
  const boost::json::value expected = boost::json::parse(R"json({
    "name": "round", "category": "numeric", "signature": "round(value, precision?) -> number",
    "parameters": [
      {"name": "value", "type": "number", "description": "Number to round."},
      {"name": "precision", "type": "number", "description": "Decimal places (default 0).",
       "required": false}],
    "returns": "number",
    "description": "Rounds to the specified number of decimal places using banker's rounding (round half to even).",
    "nullHandling": "A null value or precision returns null.",
    "examples": [
      {"expression": "round(3.456, 2)", "result": 3.46},
      {"expression": "round(2.5)", "result": 2, "note": "Banker's rounding: half rounds to even"}]
  })json");
  EXPECT_EQ(boost::json::serialize(record), boost::json::serialize(expected));
}

TEST(Catalog, ExampleWithInvalidJsonIsDropped) {
  // A result that does not parse as JSON drops the whole example record, while a valid one keeps
  // its note.
  EXPECT_FALSE(zux::builtin_example_to_json({"x()", "{not json", std::nullopt}).has_value());
  const auto ok = zux::builtin_example_to_json({"x()", "[1]", "n"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(boost::json::serialize(*ok), R"json({"expression":"x()","result":[1],"note":"n"})json");
}

TEST(Catalog, EntriesAreBuiltOnce) {
  // Equal addresses show the entries are built once and reused, and the JSON list has one record
  // per builtin.
  EXPECT_EQ(&zux::builtin_catalog_entries(), &zux::builtin_catalog_entries());
  EXPECT_EQ(zux::builtin_catalog_json().size(), zux::kBuiltinCount);
}

}  // namespace
