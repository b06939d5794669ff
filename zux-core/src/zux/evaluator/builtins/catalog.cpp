/*
 * Builds the builtin catalog: one metadata entry per function, giving its parameters, return type,
 * description, null handling and examples, appended group by group in a fixed order. An entry's
 * index in that list identifies the function: the name table maps each name to its index and
 * argument bounds, and the dispatch table's row at the same index holds its body. The list is
 * built once, into a function-local static. The name table keeps views of those entries' names and
 * is built once, on the first lookup. The same entries are also written out as JSON, with a
 * signature line and examples parsed from their result texts.
 */
#include "zux/evaluator/builtins/catalog.h"

#include <array>
#include <cstdint>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "qv/platform/text_hash.h"

// Entries are written with designated initializers that leave out the members whose defaults
// apply (every member has one); GCC 12 still reports those as missing initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zux {
namespace {

using T = TypeCode;

// A required, non-variadic parameter; each one raises the minimum argument count by one in
// `arity_bounds`.
ParamMeta req(std::string_view name, TypeCode type, std::string_view description) {
  return ParamMeta{.name = name, .type = type, .required = true, .variadic = false,
                   .description = description, .allowed_values = {}};
}

// An optional parameter; it raises only the maximum count, and its JSON gets "required": false and
// a '?' in the signature.
ParamMeta opt(std::string_view name, TypeCode type, std::string_view description) {
  return ParamMeta{.name = name, .type = type, .required = false, .variadic = false,
                   .description = description, .allowed_values = {}};
}

// A variadic parameter, marked required, so it needs at least one argument; `arity_bounds` stops
// at it and leaves the maximum unbounded. It should be the last parameter, since later ones would
// not be counted.
ParamMeta var(std::string_view name, TypeCode type, std::string_view description) {
  return ParamMeta{.name = name, .type = type, .required = true, .variadic = true,
                   .description = description, .allowed_values = {}};
}

// The three unit words become the parameter's allowed values, which the JSON writes as "enum";
// dateDiff and dateAdd both use it.
ParamMeta unit_param(std::string_view description) {
  ParamMeta p = req("unit", T::String, description);
  p.allowed_values = {"days", "months", "years"};
  return p;
}

// The result text must be JSON: `builtin_example_to_json` parses it, so strings are written with
// their quotes (e.g. "\"abc\""), and an example whose result fails to parse is dropped from the
// JSON.
BuiltinExample ex(std::string_view expression, std::string_view result) {
  return BuiltinExample{.expression = expression, .result = result, .note = std::nullopt};
}

// The note is written to the JSON as "note"; the two-argument form leaves it out.
BuiltinExample ex(std::string_view expression, std::string_view result, std::string_view note) {
  return BuiltinExample{.expression = expression, .result = result, .note = note};
}

// Shared parameter descriptions, so the predicate and locale wording stays the same across
// entries.
constexpr std::string_view kPredicateElement =
    "ZUX expression evaluated per element with '$' rebound to the current element.";
constexpr std::string_view kPredicateMoney =
    "ZUX expression evaluated per element with '$' rebound to the current money value.";
constexpr std::string_view kFilterArray = "Array whose elements are tested by the predicate.";
// Used by prev, next and parent, whose optional parameter adds one to their maximum argument
// count.
constexpr std::string_view kReservedFieldName =
    "Reserved for a field name; currently ignored and never evaluated.";
constexpr std::string_view kLocaleTag =
    "BCP 47 locale tag (default: the evaluation context's locale, which no function of this "
    "module supplies).";
// Shared by the four field-state functions built in `add_mip`.
constexpr std::string_view kFieldPath = "Field reference whose state is read (not evaluated).";

// The ten groups, appended in catalog order.

void add_aggregate(std::vector<BuiltinMeta>& out) {
  // Position 0 of the catalog; the dispatch row at the same index must be `builtin_sum`. One
  // required parameter gives bounds 1..1 and the signature "sum(values) -> number".
  out.push_back({
      .name = "sum",
      .category = "aggregate",
      .params = {req("values", T::Array, "Array of numbers.")},
      .returns = T::Number,
      .description = "Sums all numeric elements in the array. Money values are rejected; use "
                     "moneySum() for currency-safe aggregation.",
      .null_handling = "Null elements are skipped. Arrays containing money emit "
                       "ZUX_SUM_REJECTS_MONEY and return null.",
      .examples = {ex("sum($items[*].amount)", "1500"), ex("sum([10, null, 20])", "30"),
                   ex("sum([])", "0")},
  });
  // Its null handling says a non-array gives null, which matches the body's silent `if_array`
  // read.
  out.push_back({
      .name = "count",
      .category = "aggregate",
      .params = {req("values", T::Array, "Array whose non-null elements are counted.")},
      .returns = T::Number,
      .description = "Counts the non-null elements of the array.",
      .null_handling = "Null elements are not counted. A null or non-array argument returns null.",
      .examples = {ex("count([1, null, 3])", "2"), ex("count($items)", "3")},
  });
  // Two required parameters give bounds 2..2. `short_circuit` is written to the JSON as
  // "shortCircuit": true, marking a predicate argument that is evaluated once per element rather
  // than once for the call.
  out.push_back({
      .name = "countWhere",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Number,
      .description = "Counts the elements for which the predicate is truthy.",
      .null_handling = "A null array returns null. A predicate that evaluates to null does not "
                       "count the element.",
      .examples = {ex("countWhere([5, 12, 30], $ > 10)", "2"),
                   ex("countWhere([0, 1, 'x', ''], $)", "2")},
      .short_circuit = true,
  });
  // The predicate parameter is typed Boolean, the type its per-element result is meant to have;
  // truthiness still accepts other kinds.
  out.push_back({
      .name = "sumWhere",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Number,
      .description = "Sums the numeric elements for which the predicate is truthy.",
      .null_handling = "A null array returns null. Elements that pass the predicate but are not "
                       "numbers are skipped; nothing to add gives 0.",
      .examples = {ex("sumWhere([5, 12, 30], $ > 10)", "42"),
                   ex("sumWhere([1, 2, 3, 4], $ % 2 == 0)", "6")},
      .short_circuit = true,
  });
  // Example trace: 12 and 30 pass, their sum 42 over a count of 2 gives 21; nothing passing gives
  // null.
  out.push_back({
      .name = "avgWhere",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Number,
      .description = "Averages the numeric elements for which the predicate is truthy.",
      .null_handling = "A null array returns null. Returns null when no numeric element passes "
                       "the predicate.",
      .examples = {ex("avgWhere([5, 12, 30], $ > 10)", "21"),
                   ex("avgWhere([1, 2], $ > 5)", "null")},
      .short_circuit = true,
  });
  // Returns Any because the chosen element keeps its own type, number, string or date.
  out.push_back({
      .name = "minWhere",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Any,
      .description = "Returns the smallest element for which the predicate is truthy. Numbers, "
                     "strings and dates compare within their own type.",
      .null_handling = "A null array returns null. Null elements are ignored; nothing left "
                       "returns null. Mixed element types emit a diagnostic and return null.",
      .examples = {ex("minWhere([5, 12, 30], $ > 10)", "12"),
                   ex("minWhere(['b', 'a', 'c'], $ != 'c')", "\"a\"")},
      .short_circuit = true,
  });
  // The date result is written as a quoted text so that it parses as a JSON string.
  out.push_back({
      .name = "maxWhere",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Any,
      .description = "Returns the largest element for which the predicate is truthy. Numbers, "
                     "strings and dates compare within their own type.",
      .null_handling = "A null array returns null. Null elements are ignored; nothing left "
                       "returns null. Mixed element types emit a diagnostic and return null.",
      .examples = {ex("maxWhere([5, 12, 30], $ < 20)", "12"),
                   ex("maxWhere([@2024-01-01, @2025-06-30], true)", "\"2025-06-30\"")},
      .short_circuit = true,
  });
  // Stops at the first element that fails.
  out.push_back({
      .name = "every",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Boolean,
      .description = "Returns true when the predicate is truthy for every element; stops at the "
                     "first element that fails. An empty array gives true.",
      .null_handling = "A null array returns null. A predicate that evaluates to null counts as "
                       "false.",
      .examples = {ex("every([2, 4, 6], $ > 0)", "true"), ex("every([], $ > 0)", "true")},
      .short_circuit = true,
  });
  // Stops at the first element that passes.
  out.push_back({
      .name = "some",
      .category = "aggregate",
      .params = {req("values", T::Array, kFilterArray),
                 req("predicate", T::Boolean, kPredicateElement)},
      .returns = T::Boolean,
      .description = "Returns true when the predicate is truthy for at least one element; stops "
                     "at the first element that passes. An empty array gives false.",
      .null_handling = "A null array returns null. A predicate that evaluates to null counts as "
                       "false.",
      .examples = {ex("some([1, 5, 9], $ > 8)", "true"), ex("some([], $ > 0)", "false")},
      .short_circuit = true,
  });
  // Not `short_circuit`: it has no predicate argument.
  out.push_back({
      .name = "avg",
      .category = "aggregate",
      .params = {req("values", T::Array, "Array of numbers.")},
      .returns = T::Number,
      .description = "Averages the numeric elements of the array.",
      .null_handling = "Null and other non-numeric elements are skipped. An array without "
                       "numbers emits a diagnostic and returns null.",
      .examples = {ex("avg([10, 20, 30])", "20"), ex("avg([1, null, 2])", "1.5")},
  });
  // The single variadic parameter gives bounds of at least 1 with no maximum, and the signature
  // "min(...values) -> number"; the third example carries a note.
  out.push_back({
      .name = "min",
      .category = "aggregate",
      .params = {var("values", T::Any, "One array of values, or two or more scalar values.")},
      .returns = T::Number,
      .description = "Returns the smallest value, of one array argument or of several scalar "
                     "arguments. Numbers, strings and dates compare within their own type.",
      .null_handling = "Null values are ignored; returns null when nothing remains. Mixed types "
                       "emit a diagnostic and return null.",
      .examples = {ex("min([3, 1, 2])", "1"), ex("min(5, 2, 8)", "2", "Variadic scalar form")},
  });
  // Mirrors `min` in parameters, bounds and flags.
  out.push_back({
      .name = "max",
      .category = "aggregate",
      .params = {var("values", T::Any, "One array of values, or two or more scalar values.")},
      .returns = T::Number,
      .description = "Returns the largest value, of one array argument or of several scalar "
                     "arguments. Numbers, strings and dates compare within their own type.",
      .null_handling = "Null values are ignored; returns null when nothing remains. Mixed types "
                       "emit a diagnostic and return null.",
      .examples = {ex("max([3, 1, 2])", "3"), ex("max(5, 2, 8)", "8", "Variadic scalar form")},
  });
}

// String group, appended directly after the aggregates, so its first entry's index equals the
// aggregate count.
void add_string(std::vector<BuiltinMeta>& out) {
  out.push_back({
      .name = "length",
      .category = "string",
      .params = {req("value", T::String, "Text whose characters are counted (an array counts "
                                         "its elements).")},
      .returns = T::Number,
      .description = "Returns the number of characters of a string, or of elements of an array.",
      .null_handling = "Null returns 0.",
      .examples = {ex("length('h\u00e9llo')", "5"), ex("length([1, null])", "2")},
  });
  // Two required parameters: bounds 2..2.
  out.push_back({
      .name = "contains",
      .category = "string",
      .params = {req("haystack", T::String, "Text to search in."),
                 req("needle", T::String, "Text to search for.")},
      .returns = T::Boolean,
      .description = "Returns true when the needle occurs anywhere in the haystack "
                     "(case-sensitive). An empty needle always occurs.",
      .null_handling = "Null in either argument returns null.",
      .examples = {ex("contains('hello world', 'world')", "true"),
                   ex("contains('abc', '')", "true")},
  });
  out.push_back({
      .name = "startsWith",
      .category = "string",
      .params = {req("value", T::String, "Text to test."),
                 req("prefix", T::String, "Expected beginning of the text.")},
      .returns = T::Boolean,
      .description = "Returns true when the text begins with the prefix (case-sensitive).",
      .null_handling = "Null in either argument returns null.",
      .examples = {ex("startsWith('hello', 'he')", "true"),
                   ex("startsWith('hello', 'He')", "false")},
  });
  out.push_back({
      .name = "endsWith",
      .category = "string",
      .params = {req("value", T::String, "Text to test."),
                 req("suffix", T::String, "Expected end of the text.")},
      .returns = T::Boolean,
      .description = "Returns true when the text ends with the suffix (case-sensitive).",
      .null_handling = "Null in either argument returns null.",
      .examples = {ex("endsWith('report.pdf', '.pdf')", "true")},
  });
  // Two required parameters and one optional give bounds 2..3 and the signature "substring(value,
  // start, length?) -> string".
  out.push_back({
      .name = "substring",
      .category = "string",
      .params = {req("value", T::String, "Source text."),
                 req("start", T::Number, "1-based position of the first character; values "
                                         "below 1 start at the first character."),
                 opt("length", T::Number, "Number of characters to take (default: to the end).")},
      .returns = T::String,
      .description = "Returns part of a string, counting characters from 1.",
      .null_handling = "Null value, start or length returns null.",
      .examples = {ex("substring('abcdef', 2, 3)", "\"bcd\""),
                   ex("substring('abcdef', 4)", "\"def\""),
                   ex("substring('abcdef', 0, 2)", "\"ab\"")},
  });
  // Three required parameters: bounds 3..3.
  out.push_back({
      .name = "replace",
      .category = "string",
      .params = {req("value", T::String, "Source text."),
                 req("search", T::String, "Literal text to find (no pattern syntax)."),
                 req("replacement", T::String, "Text inserted for every occurrence.")},
      .returns = T::String,
      .description = "Replaces every non-overlapping occurrence of the search text, matched "
                     "literally from left to right.",
      .null_handling = "Null in any argument returns null.",
      .examples = {ex("replace('a-b-c', '-', '')", "\"abc\""),
                   ex("replace('2024/01/15', '/', '-')", "\"2024-01-15\"")},
  });
  out.push_back({
      .name = "upper",
      .category = "string",
      .params = {req("value", T::String, "Text to convert.")},
      .returns = T::String,
      .description = "Converts the text to upper case with full Unicode case mapping.",
      .null_handling = "Null returns null.",
      .examples = {ex("upper('hello')", "\"HELLO\""),
                   ex("upper('stra\u00dfe')", "\"STRASSE\"")},
  });
  out.push_back({
      .name = "lower",
      .category = "string",
      .params = {req("value", T::String, "Text to convert.")},
      .returns = T::String,
      .description = "Converts the text to lower case with full Unicode case mapping.",
      .null_handling = "Null returns null.",
      .examples = {ex("lower('HeLLo')", "\"hello\"")},
  });
  out.push_back({
      .name = "trim",
      .category = "string",
      .params = {req("value", T::String, "Text to trim.")},
      .returns = T::String,
      .description = "Removes leading and trailing Unicode white space.",
      .null_handling = "Null returns null.",
      .examples = {ex("trim('  hello  ')", "\"hello\""), ex("trim('\\tx\\n')", "\"x\"")},
  });
  // Its description says an invalid pattern yields a diagnostic.
  out.push_back({
      .name = "matches",
      .category = "string",
      .params = {req("value", T::String, "Text to search."),
                 req("pattern", T::String, "Regular expression (linear-time syntax, no "
                                           "look-around or back-references).")},
      .returns = T::Boolean,
      .description = "Returns true when the regular expression matches anywhere in the text; "
                     "anchors in the pattern still apply. An invalid pattern emits a diagnostic.",
      .null_handling = "Null in either argument returns null.",
      .examples = {ex("matches('abc123', '[0-9]+')", "true"), ex("matches('abc', '^b')", "false")},
  });
  // A required template plus a required variadic give a minimum of 2 and no maximum; the signature
  // is "format(template, ...args) -> string".
  out.push_back({
      .name = "format",
      .category = "string",
      .params = {req("template", T::String, "Template text with {0}, {1}, ... or %s placeholders."),
                 var("args", T::Any, "Values substituted in order, by their display text.")},
      .returns = T::String,
      .description = "Replaces the placeholders {0}, {1}, ... and then each %s in turn with the "
                     "display text of the arguments.",
      .null_handling = "A null template returns null. Null arguments display as 'null'.",
      .examples = {ex("format('{0} of {1}', $current, $total)", "\"3 of 10\""),
                   ex("format('Hello, {0}!', $name)", "\"Hello, Orlani!\""),
                   ex("format('%s and %s', 1, 2)", "\"1 and 2\"")},
  });
}

// Numeric group; each entry takes plain numbers.
void add_numeric(std::vector<BuiltinMeta>& out) {
  // Optional precision: bounds 1..2, signature "round(value, precision?) -> number". The second
  // example's note records the half-to-even case.
  out.push_back({
      .name = "round",
      .category = "numeric",
      .params = {req("value", T::Number, "Number to round."),
                 opt("precision", T::Number, "Decimal places (default 0).")},
      .returns = T::Number,
      .description = "Rounds to the specified number of decimal places using banker's rounding "
                     "(round half to even).",
      .null_handling = "A null value or precision returns null.",
      .examples = {ex("round(3.456, 2)", "3.46"),
                   ex("round(2.5)", "2", "Banker's rounding: half rounds to even")},
  });
  out.push_back({
      .name = "floor",
      .category = "numeric",
      .params = {req("value", T::Number, "Number to round down.")},
      .returns = T::Number,
      .description = "Returns the largest integer not greater than the number.",
      .null_handling = "Null returns null.",
      .examples = {ex("floor(2.7)", "2"), ex("floor(-2.3)", "-3")},
  });
  out.push_back({
      .name = "ceil",
      .category = "numeric",
      .params = {req("value", T::Number, "Number to round up.")},
      .returns = T::Number,
      .description = "Returns the smallest integer not smaller than the number.",
      .null_handling = "Null returns null.",
      .examples = {ex("ceil(2.1)", "3"), ex("ceil(-2.7)", "-2")},
  });
  out.push_back({
      .name = "abs",
      .category = "numeric",
      .params = {req("value", T::Number, "Number whose sign is removed.")},
      .returns = T::Number,
      .description = "Returns the absolute value of the number.",
      .null_handling = "Null returns null.",
      .examples = {ex("abs(-5.5)", "5.5"), ex("abs(3)", "3")},
  });
  // The documented limits, at most 10000 and the "power: overflow" error, are catalog text only;
  // no check here enforces them.
  out.push_back({
      .name = "power",
      .category = "numeric",
      .params = {req("base", T::Number, "Number to raise."),
                 req("exponent", T::Number, "Power to raise it to; a fractional non-negative "
                                            "exponent is truncated, at most 10000.")},
      .returns = T::Number,
      .description = "Raises the base to the exponent, exactly for whole non-negative exponents. "
                     "A result beyond the range of a number, and 0 to a negative power, give "
                     "null with the error 'power: overflow'.",
      .null_handling = "Null in either argument returns null.",
      .examples = {ex("power(2, 10)", "1024"), ex("power(2, -1)", "0.5")},
  });
}

// Date group. `today` and `now` set `deterministic` to false, which makes the JSON write
// "deterministic": false for them.
void add_date(std::vector<BuiltinMeta>& out) {
  // An empty parameter list gives bounds 0..0 and the signature "today() -> date".
  out.push_back({
      .name = "today",
      .category = "date",
      .params = {},
      .returns = T::Date,
      .description = "Returns the current date from the evaluation context.",
      .null_handling = "Returns null with a diagnostic when no time-zone context is configured.",
      .examples = {ex("today()", "\"2026-03-20\"")},
      .deterministic = false,
  });
  out.push_back({
      .name = "now",
      .category = "date",
      .params = {},
      .returns = T::DateTime,
      .description = "Returns the current date and time from the evaluation context.",
      .null_handling = "Returns null with a diagnostic when no time-zone context is configured.",
      .examples = {ex("now()", "\"2026-03-20T00:00:00\"")},
      .deterministic = false,
  });
  out.push_back({
      .name = "year",
      .category = "date",
      .params = {req("date", T::Date, "Date value or ISO 8601 date string.")},
      .returns = T::Number,
      .description = "Returns the year of a date.",
      .null_handling = "Null returns null. An unreadable date string emits a diagnostic and "
                       "returns null.",
      .examples = {ex("year('2025-07-10')", "2025"), ex("year(@2025-07-10T08:00:00)", "2025")},
  });
  out.push_back({
      .name = "month",
      .category = "date",
      .params = {req("date", T::Date, "Date value or ISO 8601 date string.")},
      .returns = T::Number,
      .description = "Returns the month of a date (1-12).",
      .null_handling = "Null returns null. An unreadable date string emits a diagnostic and "
                       "returns null.",
      .examples = {ex("month(@2025-07-10)", "7")},
  });
  out.push_back({
      .name = "day",
      .category = "date",
      .params = {req("date", T::Date, "Date value or ISO 8601 date string.")},
      .returns = T::Number,
      .description = "Returns the day of the month of a date.",
      .null_handling = "Null returns null. An unreadable date string emits a diagnostic and "
                       "returns null.",
      .examples = {ex("day('2025-07-10')", "10")},
  });
  // Returns Number from a DateTime parameter; the three time-part entries share their wording and
  // differ only in the part named.
  out.push_back({
      .name = "hours",
      .category = "date",
      .params = {req("dateTime", T::DateTime,
                     "Date-time value or ISO 8601 date-time string, or HH:MM:SS time text.")},
      .returns = T::Number,
      .description = "Returns the hours part of a date-time value or ISO 8601 date-time string, "
                     "or of an HH:MM:SS time text.",
      .null_handling = "Null, a date without a time (or its ISO 8601 string), or any other value "
                       "returns null; a text that is not three ':'-separated pieces returns null "
                       "with the error 'hours: invalid time string'.",
      .examples = {ex("hours('14:30:00')", "14"), ex("hours(@2025-01-01T10:30:00)", "10")},
  });
  out.push_back({
      .name = "minutes",
      .category = "date",
      .params = {req("dateTime", T::DateTime,
                     "Date-time value or ISO 8601 date-time string, or HH:MM:SS time text.")},
      .returns = T::Number,
      .description = "Returns the minutes part of a date-time value or ISO 8601 date-time string, "
                     "or of an HH:MM:SS time text.",
      .null_handling = "Null, a date without a time (or its ISO 8601 string), or any other value "
                       "returns null; a text that is not three ':'-separated pieces returns null "
                       "with the error 'minutes: invalid time string'.",
      .examples = {ex("minutes('14:30:00')", "30")},
  });
  out.push_back({
      .name = "seconds",
      .category = "date",
      .params = {req("dateTime", T::DateTime,
                     "Date-time value or ISO 8601 date-time string, or HH:MM:SS time text.")},
      .returns = T::Number,
      .description = "Returns the seconds part of a date-time value or ISO 8601 date-time string "
                     "(whole seconds: a date-time keeps no fraction of a second) or of an "
                     "HH:MM:SS time text (fraction included).",
      .null_handling = "Null, a date without a time (or its ISO 8601 string), or any other value "
                       "returns null; a text that is not three ':'-separated pieces returns null "
                       "with the error 'seconds: invalid time string'.",
      .examples = {ex("seconds('14:30:07.25')", "7.25")},
  });
  // Three required numbers: bounds 3..3, return type Time.
  out.push_back({
      .name = "time",
      .category = "date",
      .params = {req("hours", T::Number, "Hours (truncated to an integer)."),
                 req("minutes", T::Number, "Minutes (truncated to an integer)."),
                 req("seconds", T::Number, "Seconds (truncated to an integer).")},
      .returns = T::Time,
      .description = "Builds a time text of the three integers joined by ':', each written with "
                     "at least two digits (zero-padded after any sign). No range is checked: "
                     "time(25, 0, 0) is '25:00:00' and time(-1, 0, 0) is '-1:00:00'.",
      .null_handling = "Null or a non-number in any argument returns null.",
      .examples = {ex("time(9, 5, 30)", "\"09:05:30\""), ex("time(14, 0, 0)", "\"14:00:00\"")},
  });
  // The third parameter comes from `unit_param`, so its JSON lists days, months and years as its
  // "enum".
  out.push_back({
      .name = "dateDiff",
      .category = "date",
      .params = {req("date1", T::Date, "Later date (date value or ISO 8601 string)."),
                 req("date2", T::Date, "Earlier date (date value or ISO 8601 string)."),
                 unit_param("Unit of the difference.")},
      .returns = T::Number,
      .description = "Returns date1 minus date2 in days, or the difference of their calendar "
                     "months or calendar years: the days of the month play no part, so 'years' "
                     "counts the year boundaries crossed, not completed years (for a minimum "
                     "age, test dateAdd(birth, 18, 'years') <= today()).",
      .null_handling = "Null in any argument returns null.",
      .examples = {ex("dateDiff(@2025-07-10, @2025-01-01, 'days')", "190"),
                   ex("dateDiff(@2025-02-01, @2025-01-31, 'months')", "1"),
                   ex("dateDiff(@2025-01-01, @2024-12-31, 'years')", "1",
                      "Year boundaries, not completed years")},
  });
  // `return_description` is written to the JSON as "returnDescription"; entries that leave it out
  // omit that key.
  out.push_back({
      .name = "dateAdd",
      .category = "date",
      .params = {req("date", T::Date, "Start date (date value or ISO 8601 string)."),
                 req("amount", T::Number, "Number of units to add (truncated; may be negative)."),
                 unit_param("Unit of the amount.")},
      .returns = T::Date,
      .description = "Adds days, months or years to a date; the day is clamped to the length "
                     "of the resulting month.",
      .return_description = "A date (ISO 8601 YYYY-MM-DD); the time of a date-time is dropped.",
      .null_handling = "Null in any argument returns null.",
      .examples = {ex("dateAdd(@2025-01-31, 1, 'months')", "\"2025-02-28\""),
                   ex("dateAdd(@2025-01-15, 30, 'days')", "\"2025-02-14\""),
                   ex("dateAdd(@2025-01-15T10:00:00, 1, 'days')", "\"2025-01-16\"",
                      "The time is dropped")},
  });
  // The return description records the sign rule; the examples show both signs, 5400 and -5400.
  out.push_back({
      .name = "timeDiff",
      .category = "date",
      .params = {req("laterTime", T::Time, "Later time of day as HH:MM:SS."),
                 req("earlierTime", T::Time, "Earlier time of day as HH:MM:SS.")},
      .returns = T::Number,
      .description = "Returns the difference between two times of day.",
      .return_description = "Difference in seconds; negative when laterTime is earlier.",
      .null_handling = "Null or a non-string in either argument returns null.",
      .examples = {ex("timeDiff('14:30:00', '13:00:00')", "5400"),
                   ex("timeDiff('13:00:00', '14:30:00')", "-5400")},
  });
  // One required string; both examples give whole milliseconds.
  out.push_back({
      .name = "duration",
      .category = "date",
      .params = {req("isoDuration", T::String, "ISO 8601 duration such as P1DT2H or -PT30M.")},
      .returns = T::Number,
      .description = "Converts an ISO 8601 duration to milliseconds; years and months use "
                     "nominal lengths (365 and 30 days).",
      .null_handling = "Null returns null. An invalid duration emits a diagnostic and returns "
                       "null.",
      .examples = {ex("duration('PT1H')", "3600000"), ex("duration('P1D')", "86400000")},
  });
}

// Logical group; `if` is the only entry here flagged `short_circuit`.
void add_logical(std::vector<BuiltinMeta>& out) {
  // Three required parameters: bounds 3..3. Only the chosen branch is evaluated, per its
  // description.
  out.push_back({
      .name = "if",
      .category = "logical",
      .params = {req("condition", T::Boolean, "Boolean condition."),
                 req("thenValue", T::Any, "Value when the condition is true (evaluated only "
                                          "then)."),
                 req("elseValue", T::Any, "Value when the condition is false (evaluated only "
                                          "then).")},
      .returns = T::Any,
      .description = "Returns thenValue or elseValue depending on the condition; only the "
                     "selected branch is evaluated.",
      .return_description = "Type matches whichever branch is selected.",
      .null_handling = "Null condition is an evaluation error.",
      .examples = {ex("if($age >= 18, 'adult', 'minor')", "\"adult\""),
                   ex("if(false, 1, 2)", "2")},
      .short_circuit = true,
  });
  // A single variadic parameter: at least 1 argument, with no maximum.
  out.push_back({
      .name = "coalesce",
      .category = "logical",
      .params = {var("values", T::Any, "Candidate values, tried from left to right.")},
      .returns = T::Any,
      .description = "Returns the first argument that is not null; later arguments are not "
                     "evaluated.",
      .null_handling = "Null arguments are skipped; returns null when all are null. Empty "
                       "strings, 0 and false are not null.",
      .examples = {ex("coalesce($preferredName, $firstName, 'Unknown')", "\"Orlani\""),
                   ex("coalesce(null, '', 'x')", "\"\"")},
  });
  out.push_back({
      .name = "empty",
      .category = "logical",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true for null, an empty string or an empty array.",
      .null_handling = "Null is empty.",
      .examples = {ex("empty(null)", "true"), ex("empty('')", "true"),
                   ex("empty(0)", "false", "0 is not empty")},
  });
  out.push_back({
      .name = "present",
      .category = "logical",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true unless the value is null, an empty string or an empty array "
                     "(the negation of empty).",
      .null_handling = "Null is not present.",
      .examples = {ex("present('x')", "true"),
                   ex("present([])", "false", "An empty array is not present")},
  });
  // A multiple-choice value is an array of options; bounds 2..2.
  out.push_back({
      .name = "selected",
      .category = "logical",
      .params = {req("value", T::Any, "Array of selected options (a multiple-choice value)."),
                 req("option", T::String, "Option to look for.")},
      .returns = T::Boolean,
      .description = "Returns true when the array of selected options contains the option.",
      .null_handling = "A null value returns false. A non-array value emits a diagnostic and "
                       "returns null.",
      .examples = {ex("selected(['a', 'b'], 'b')", "true", "Option among the selected values"),
                   ex("selected(null, 'a')", "false", "Nothing selected yet")},
  });
}

// Type group: tests and conversions, each taking one Any parameter, with bounds 1..1.
void add_type(std::vector<BuiltinMeta>& out) {
  out.push_back({
      .name = "isNumber",
      .category = "type",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true when the value is a number.",
      .null_handling = "Null returns false.",
      .examples = {ex("isNumber(42)", "true"), ex("isNumber('42')", "false")},
  });
  out.push_back({
      .name = "isString",
      .category = "type",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true when the value is a string.",
      .null_handling = "Null returns false.",
      .examples = {ex("isString('abc')", "true"), ex("isString(1)", "false")},
  });
  out.push_back({
      .name = "isDate",
      .category = "type",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true when the value is a date or date-time (a string holding a "
                     "date is a string).",
      .null_handling = "Null returns false.",
      .examples = {ex("isDate(@2025-07-10)", "true"), ex("isDate('2025-07-10')", "false")},
  });
  out.push_back({
      .name = "isNull",
      .category = "type",
      .params = {req("value", T::Any, "Value to test.")},
      .returns = T::Boolean,
      .description = "Returns true when the value is null.",
      .null_handling = "Null returns true; an empty string is not null.",
      .examples = {ex("isNull(null)", "true"), ex("isNull('')", "false")},
  });
  // The return description lists the type names that the evaluator's typeOf gives, which differ
  // from `type_code_name`'s list: there is no "dateTime", and both date kinds are "date".
  out.push_back({
      .name = "typeOf",
      .category = "type",
      .params = {req("value", T::Any, "Value whose type is named.")},
      .returns = T::String,
      .description = "Returns the name of the value's type.",
      .return_description = "One of: 'string', 'number', 'boolean', 'date', 'money', 'array', "
                            "'object', 'null' (a date and a date-time are both 'date').",
      .null_handling = "Null returns 'null'.",
      .examples = {ex("typeOf(42)", "\"number\""), ex("typeOf(money(1, 'EUR'))", "\"money\"")},
  });
  // Conversion entries list their unreadable-input cases in `null_handling`.
  out.push_back({
      .name = "number",
      .category = "type",
      .params = {req("value", T::Any, "Number, numeric string or boolean.")},
      .returns = T::Number,
      .description = "Converts a string (trimmed, decimal notation) or a boolean to a number.",
      .null_handling = "Null returns null. An unreadable string emits a diagnostic and returns "
                       "null.",
      .examples = {ex("number(' 42 ')", "42"), ex("number(true)", "1")},
  });
  out.push_back({
      .name = "string",
      .category = "type",
      .params = {req("value", T::Any, "Value to convert.")},
      .returns = T::String,
      .description = "Converts any value to its display text; numbers lose trailing fractional "
                     "zeros and dates use ISO 8601.",
      .null_handling = "Null returns the empty string.",
      .examples = {ex("string(2.50)", "\"2.5\""), ex("string(null)", "\"\"")},
  });
  out.push_back({
      .name = "boolean",
      .category = "type",
      .params = {req("value", T::Any, "Boolean, number or the string 'true' / 'false'.")},
      .returns = T::Boolean,
      .description = "Converts a number (true when not zero) or the exact strings 'true' and "
                     "'false' to a boolean.",
      .null_handling = "Null returns false. Any other string emits a diagnostic and returns "
                       "null.",
      .examples = {ex("boolean('true')", "true"), ex("boolean(0)", "false")},
  });
  out.push_back({
      .name = "date",
      .category = "type",
      .params = {req("value", T::Any, "Date value or ISO 8601 date or date-time string.")},
      .returns = T::Date,
      .description = "Converts an ISO 8601 date or date-time string to a date value.",
      .null_handling = "Null returns null. An unreadable string emits a diagnostic and returns "
                       "null.",
      .examples = {ex("date('2025-07-10')", "\"2025-07-10\""),
                   ex("date('2025-07-10T08:30:00')", "\"2025-07-10T08:30:00\"")},
  });
}

// Money group.
void add_money(std::vector<BuiltinMeta>& out) {
  // The example results are JSON object texts, so the catalog JSON holds them as objects, not
  // strings.
  out.push_back({
      .name = "money",
      .category = "money",
      .params = {req("amount", T::Number, "Decimal amount."),
                 req("currency", T::String, "Three-letter ISO 4217 currency code.")},
      .returns = T::Money,
      .description = "Builds a money value from an amount and a currency code.",
      .return_description = "Money value with the amount unchanged and the currency code in "
                            "upper case.",
      .null_handling = "Null in either argument returns null. An invalid currency code emits a "
                       "diagnostic and returns null.",
      .examples = {ex("money(12.5, 'eur')", "{\"amount\": 12.5, \"currency\": \"EUR\"}"),
                   ex("money(100, 'USD')", "{\"amount\": 100, \"currency\": \"USD\"}")},
  });
  out.push_back({
      .name = "moneyAmount",
      .category = "money",
      .params = {req("value", T::Money, "Money value.")},
      .returns = T::Number,
      .description = "Returns the decimal amount of a money value.",
      .null_handling = "Null returns null.",
      .examples = {ex("moneyAmount(money(12.5, 'EUR'))", "12.5")},
  });
  out.push_back({
      .name = "moneyCurrency",
      .category = "money",
      .params = {req("value", T::Money, "Money value.")},
      .returns = T::String,
      .description = "Returns the currency code of a money value.",
      .null_handling = "Null returns null.",
      .examples = {ex("moneyCurrency(money(12.5, 'eur'))", "\"EUR\"")},
  });
  out.push_back({
      .name = "moneyAdd",
      .category = "money",
      .params = {req("a", T::Money, "First money value."),
                 req("b", T::Money, "Second money value, in the same currency.")},
      .returns = T::Money,
      .description = "Adds two money values of the same currency.",
      .null_handling = "Null or a non-money argument returns null. Different currencies emit a "
                       "diagnostic and return null.",
      .examples = {ex("moneyAdd(money(1, 'USD'), money(2, 'usd'))",
                      "{\"amount\": 3, \"currency\": \"USD\"}"),
                   ex("moneyAdd(money(1, 'USD'), money(2, 'EUR'))", "null")},
  });
  // The null handling names the two coded diagnostics; `builtin_sum`'s money rejection points
  // users here.
  out.push_back({
      .name = "moneySum",
      .category = "money",
      .params = {req("values", T::Array, "Array of money values in one currency.")},
      .returns = T::Money,
      .description = "Sums an array of money values of one currency.",
      .null_handling = "Null elements are skipped; no money value at all returns null. "
                       "Non-money elements emit ZUX_MONEY_SUM_NON_MONEY and mixed currencies "
                       "emit ZUX_MONEY_SUM_MIXED_CURRENCIES; both return null.",
      .examples = {ex("moneySum([money(1, 'USD'), null, money(2, 'USD')])",
                      "{\"amount\": 3, \"currency\": \"USD\"}"),
                   ex("moneySum([])", "null")},
  });
  // Its predicate uses the money-specific description. The example expression is split across two
  // adjacent literals, which the compiler joins into one.
  out.push_back({
      .name = "moneySumWhere",
      .category = "money",
      .params = {req("values", T::Array, "Array of money values in one currency."),
                 req("predicate", T::Boolean, kPredicateMoney)},
      .returns = T::Money,
      .description = "Sums the money values for which the predicate is truthy.",
      .null_handling = "A null array returns null. Null elements are skipped; no money value "
                       "kept returns null.",
      .examples = {ex("moneySumWhere([money(100, 'USD'), money(200, 'USD')], moneyAmount($) > "
                      "150)",
                      "{\"amount\": 200, \"currency\": \"USD\"}")},
      .short_circuit = true,
  });
}

// Locale group: every entry sets `host_context`. `deterministic` is false for locale and
// runtimeMeta; the formatting entries set `locale_dependent` instead.
void add_locale(std::vector<BuiltinMeta>& out) {
  // No parameters: bounds 0..0.
  out.push_back({
      .name = "locale",
      .category = "locale",
      .params = {},
      .returns = T::String,
      .description = "Returns the locale of the evaluation context. No function of this module "
                     "supplies a locale, so through them it is always null.",
      .null_handling = "Returns null when the context has no locale.",
      .examples = {ex("locale()", "null")},
      .deterministic = false,
      .host_context = true,
  });
  out.push_back({
      .name = "runtimeMeta",
      .category = "locale",
      .params = {req("key", T::String, "Name of the runtime metadata entry.")},
      .returns = T::Any,
      .description = "Returns an entry of the runtime metadata supplied by the host. No function "
                     "of this module supplies runtime metadata, so through them it is always null.",
      .null_handling = "A null key or a missing entry returns null.",
      .examples = {ex("runtimeMeta('channel')", "null")},
      .deterministic = false,
      .host_context = true,
  });
  // `locale_dependent` with the default `deterministic` makes the JSON write "deterministic"
  // anyway, so the key appears for every locale-dependent entry.
  out.push_back({
      .name = "pluralCategory",
      .category = "locale",
      .params = {req("count", T::Number, "Count whose plural category is chosen."),
                 opt("localeTag", T::String, kLocaleTag)},
      .returns = T::String,
      .description = "Returns the CLDR cardinal plural category (zero, one, two, few, many or "
                     "other) of a count in a locale. The count is the exact decimal with its "
                     "fraction digits (trailing zeros dropped): 1.5 is \"other\" in English. "
                     "Any tag ICU reads works; a language without plural rules uses English.",
      .null_handling = "Null count or locale returns null; so does a missing context locale "
                       "when no tag is given, which is always the case through this module's "
                       "functions.",
      .examples = {ex("pluralCategory(1, 'en')", "\"one\""),
                   ex("pluralCategory(2, 'en')", "\"other\""),
                   ex("pluralCategory(1.5, 'en')", "\"other\""),
                   ex("pluralCategory(1)", "null", "No context locale")},
      .locale_dependent = true,
      .host_context = true,
  });
  // One required and one optional parameter: bounds 1..2.
  out.push_back({
      .name = "formatNumber",
      .category = "locale",
      .params = {req("value", T::Number, "Number to format."),
                 opt("localeTag", T::String, kLocaleTag)},
      .returns = T::String,
      .description = "Formats a number with the group and decimal separators of the locale: "
                     "1,234.5 for en and en-US; 1 234,5 for fr, fr-FR, de, de-DE, es, es-ES, it "
                     "and it-IT. Codes are compared without regard to case, with '_' read as "
                     "'-'. Trailing fractional zeros are dropped, the other fractional digits "
                     "kept (no rounding). Any other code is formatted as its language when that "
                     "is listed (fr-CA as fr), else as en, with the warning "
                     "ZUX_LOCALE_UNSUPPORTED naming the code and the code used. Without a tag: en.",
      .null_handling = "Null value returns null.",
      .examples = {ex("formatNumber(1234.5, 'en')", "\"1,234.5\""),
                   ex("formatNumber(1234.5, 'fr')", "\"1 234,5\""),
                   ex("formatNumber(1234.50, 'DE_de')", "\"1 234,5\""),
                   ex("formatNumber(1234.5)", "\"1,234.5\"")},
      .locale_dependent = true,
      .host_context = true,
  });
  // One required parameter and two optional ones: bounds 1..3, signature "formatDate(value,
  // pattern?, localeTag?) -> string".
  out.push_back({
      .name = "formatDate",
      .category = "locale",
      .params = {req("value", T::Any, "Date value or ISO 8601 date string."),
                 opt("pattern", T::String, "Style: short, medium (default), long or full."),
                 opt("localeTag", T::String, kLocaleTag)},
      .returns = T::String,
      .description = "Formats a date in a locale's short, medium, long or full style, with the "
                     "layouts and names of en and en-US (5/17/26), fr and fr-FR (17/05/26) or es "
                     "and es-ES. Codes are compared without regard to case, with '_' read as "
                     "'-'. A string that is no style word in the pattern's place is the locale. "
                     "Any other code is formatted as its language when that is listed (fr-CA as "
                     "fr), else as en, with the warning ZUX_LOCALE_UNSUPPORTED naming the code "
                     "and the code used (en-GB is written 5/17/26 with the warning). Without a "
                     "tag: en.",
      .null_handling = "Null value returns null.",
      .examples = {ex("formatDate('2026-05-17', 'medium', 'en')", "\"May 17, 2026\""),
                   ex("formatDate('2026-05-17', 'long', 'es')", "\"17 de mayo de 2026\""),
                   ex("formatDate('2026-05-17', 'short', 'FR')", "\"17/05/26\""),
                   ex("formatDate('2026-05-17', 'fr')", "\"17 mai 2026\"")},
      .locale_dependent = true,
      .host_context = true,
  });
}

// Builds four entries of one shape from parallel arrays. The three arrays must keep the same
// order, so that each name goes with its own description, null rule and example.
void add_mip(std::vector<BuiltinMeta>& out) {
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"valid", "Returns whether the referenced field is currently valid."},
      {"relevant", "Returns whether the referenced field is currently relevant."},
      {"readonly", "Returns whether the referenced field is currently read-only."},
      {"required", "Returns whether the referenced field is currently required."},
  };
  // Index i here matches kinds[i], e.g. index 2 is readonly.
  const std::string_view nulls[] = {
      "A field without state is valid.", "A field without state is relevant.",
      "A field without state is not read-only.", "A field without state is not required."};
  const BuiltinExample examples[] = {ex("valid($email)", "true"),
                                     ex("relevant($spouseName)", "false"),
                                     ex("readonly($total)", "false"),
                                     ex("required($email)", "true")};
  // The bound 4 is the length of each array above; adding a kind means extending all three arrays
  // and this count.
  for (std::size_t i = 0; i < 4; ++i) {
    // Each entry takes one required path: bounds 1..1, category "mip".
    out.push_back({
        .name = kinds[i].first,
        .category = "mip",
        .params = {req("path", T::String, kFieldPath)},
        .returns = T::Boolean,
        .description = kinds[i].second,
        .null_handling = nulls[i],
        .examples = {examples[i]},
        .host_context = true,
    });
  }
}

// Last group. Because `builtin_catalog` appends it last, these four entries take the final catalog
// positions.
void add_repeat_and_instance(std::vector<BuiltinMeta>& out) {
  // The optional reserved parameter gives bounds 0..1 and the signature "prev(fieldName?) -> any".
  out.push_back({
      .name = "prev",
      .category = "repeat",
      .params = {opt("fieldName", T::String, kReservedFieldName)},
      .returns = T::Any,
      .description = "Returns the previous instance of the current repeat.",
      .null_handling = "Returns null outside a repeat and at the first instance.",
      .examples = {ex("prev()", "{\"qty\": 2}", "Previous repeat instance")},
      .host_context = true,
  });
  out.push_back({
      .name = "next",
      .category = "repeat",
      .params = {opt("fieldName", T::String, kReservedFieldName)},
      .returns = T::Any,
      .description = "Returns the next instance of the current repeat.",
      .null_handling = "Returns null outside a repeat and at the last instance.",
      .examples = {ex("next()", "null", "Null at the last instance")},
      .host_context = true,
  });
  out.push_back({
      .name = "parent",
      .category = "repeat",
      .params = {opt("fieldName", T::String, kReservedFieldName)},
      .returns = T::Any,
      .description = "Returns the current instance of the enclosing repeat.",
      .null_handling = "Returns null when the current repeat has no enclosing repeat.",
      .examples = {ex("parent()", "{\"name\": \"Household\"}",
                      "Current item of the enclosing repeat")},
      .host_context = true,
  });
  // Its category is "logical", but it is appended in this group; the dispatch row follows its
  // position, not its category.
  out.push_back({
      .name = "instance",
      .category = "logical",
      .params = {req("name", T::String, "Name of the secondary data instance."),
                 opt("path", T::String, "Dotted path inside the instance.")},
      .returns = T::Any,
      .description = "Reads a named secondary data instance, or a value inside it.",
      .null_handling = "Null arguments, an unknown instance or a missing path return null.",
      .examples = {ex("instance('lookup', 'rates.usd')", "1.08"),
                   ex("instance('lookup')", "{\"rates\": {\"usd\": 1.08}}")},
      .host_context = true,
  });
}

}  // namespace

std::string_view type_code_name(TypeCode code) {
  // Indexed by the enum's underlying value, so this order must follow the TypeCode declaration
  // order.
  static constexpr std::array<std::string_view, 10> kNames = {
      "string", "number", "boolean", "date", "dateTime", "time", "money", "array", "any", "null"};
  // Ties the array length to the last enumerator; a code added after Null without a name here
  // stops the build.
  static_assert(static_cast<std::size_t>(TypeCode::Null) + 1 == kNames.size(),
                "type code names follow the enum");
  // No range check; the code must be one of the declared enumerators.
  return kNames[static_cast<std::size_t>(code)];
}

// Gives the minimum and maximum argument counts that the dispatcher checks on every call.
ArityBounds arity_bounds(const BuiltinMeta& meta) {
  ArityBounds bounds;
  for (const ParamMeta& p : meta.params) {
    // A variadic parameter ends the scan: substring's (req, req, opt) gives 2..3, format's (req,
    // var) gives min 2, and min's (var) gives min 1.
    if (p.variadic) {
      bounds.min += p.required ? 1 : 0;
      // Returns before the maximum is set, leaving it at the `ArityBounds` default that stands for
      // no limit.
      return bounds;  // max stays unbounded
    }
    if (p.required) ++bounds.min;
  }
  // Without a variadic parameter the maximum is the parameter count; `today` gives 0..0.
  bounds.max = meta.params.size();
  return bounds;
}

// The group order below fixes every entry's index, which must match the dispatch table row by row.
// Moving a group or inserting an entry shifts all later indices.
std::vector<BuiltinMeta> builtin_catalog() {
  std::vector<BuiltinMeta> out;
  // `kBuiltinCount` also sizes the name table below.
  out.reserve(kBuiltinCount);
  add_aggregate(out);
  add_string(out);
  add_numeric(out);
  add_date(out);
  add_logical(out);
  add_type(out);
  add_money(out);
  add_locale(out);
  add_mip(out);
  add_repeat_and_instance(out);
  return out;
}

// Builds the catalog once, on the first call; the name table and JSON output all read this same
// vector.
const std::vector<BuiltinMeta>& builtin_catalog_entries() {
  // A function-local static is initialised once, on the first call, even when threads race for it;
  // the views kept by the name table point into these entries.
  static const std::vector<BuiltinMeta> kCatalog = builtin_catalog();
  return kCatalog;
}

namespace {

// The catalog's names in an open-addressed table of string views (the catalog's own texts, which
// live as long as the process): every call of a function looks its name up, and names are short,
// so hashing them byte by byte and comparing one or two candidates costs a few dozen instructions
// where a general hash map cost several times that. Each slot also holds the entry's argument
// bounds, which the dispatcher checks on every call.
class BuiltinNames {
 public:
  // One table position: the catalog index, the precomputed bounds, and whether the position is
  // taken.
  struct Slot {
    std::string_view name;
    std::size_t index = 0;
    ArityBounds bounds;
    // False marks a free slot; the free slots end every probe.
    bool used = false;
  };

  // Inserts each catalog name by linear probing; hash collisions move to the next slot, wrapping
  // at the end.
  BuiltinNames() {
    const std::vector<BuiltinMeta>& entries = builtin_catalog_entries();
    // Walks the catalog in order, so the stored index is each name's catalog position.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The first entry of a name stands, as a scan of the catalog finds it.
      std::size_t at = hash(entries[i].name) & kMask;
      while (slots_[at].used && slots_[at].name != entries[i].name) at = (at + 1) & kMask;
      // A name already present keeps its first index; a later duplicate is not stored.
      if (slots_[at].used) continue;
      // Bounds are computed once here rather than on every call.
      slots_[at] = Slot{entries[i].name, i, arity_bounds(entries[i]), true};
    }
  }

  // Probes from the name's home slot; a match gives the slot, and reaching a free slot means the
  // name is not in the catalog.
  const Slot* find(std::string_view name) const {
    for (std::size_t at = hash(name) & kMask;; at = (at + 1) & kMask) {
      const Slot& slot = slots_[at];
      // Termination relies on a free slot existing, which the load limit below guarantees.
      if (!slot.used) return nullptr;
      if (slot.name == name) return &slot;
    }
  }

 private:
  // A power of two over four times the catalog: probes stay short, and a free slot ends each.
  static constexpr std::size_t kSlots = 512;
  // Masking with 511 wraps indices into 0..511, which works only because `kSlots` is a power of
  // two; e.g. a hash of 1000 lands at 488.
  static constexpr std::size_t kMask = kSlots - 1;
  // Keeps at most a quarter of the slots in use, so probes stay short and `find` always meets a
  // free slot; a catalog past that size fails to build.
  static_assert(kSlots >= 4 * kBuiltinCount);

  // The platform's short-text hash; a fixed key will do, as the table holds only the catalog's
  // own names (a text that is no name ends its probe at the first free slot).
  static std::size_t hash(std::string_view name) {
    // The full hash is cast to size_t; only its low bits, through `kMask`, choose the slot.
    return static_cast<std::size_t>(qv::platform::keyed_hash(name, kHashKey));
  }
  // The constructor and `find` share this key; changing it moves names between slots but never
  // changes what a lookup returns.
  static constexpr std::uint64_t kHashKey = 0x9e3779b97f4a7c15ULL;

  // Value-initialised, so every slot starts free with an empty name.
  std::array<Slot, kSlots> slots_{};
};

// Built on the first lookup, which also forces the catalog to be built first.
const BuiltinNames& builtin_names() {
  static const BuiltinNames kNames;
  return kNames;
}

}  // namespace

// Gives the catalog index, which is also the dispatch row; unknown names give nullopt.
std::optional<std::size_t> find_builtin_index(std::string_view name) {
  if (const BuiltinNames::Slot* slot = builtin_names().find(name)) return slot->index;
  return std::nullopt;
}

// `index` is written only when the name is found and is left untouched on nullptr. The returned
// pointer refers into the static table and stays valid for the life of the process.
const ArityBounds* find_builtin_bounds(std::string_view name, std::size_t& index) {
  const BuiltinNames::Slot* slot = builtin_names().find(name);
  if (slot == nullptr) return nullptr;
  index = slot->index;
  return &slot->bounds;
}

// Turns one example into {expression, result, note?}, with the result stored as parsed JSON rather
// than as text.
std::optional<boost::json::object> builtin_example_to_json(const BuiltinExample& example) {
  boost::system::error_code ec;
  // The error-code overload reports a parse failure through `ec` rather than throwing.
  boost::json::value result = boost::json::parse(example.result, ec);
  // An unparseable result text drops the whole example; the caller skips it without a diagnostic.
  if (ec) return std::nullopt;
  boost::json::object out;
  out.emplace("expression", example.expression);
  out.emplace("result", std::move(result));
  // The note key appears only for examples built with the three-argument `ex`.
  if (example.note) out.emplace("note", *example.note);
  return out;
}

// Writes one entry as a JSON object. Keys whose value equals the default are mostly left out, so
// consumers must treat a missing key as the default.
boost::json::object builtin_meta_to_json(const BuiltinMeta& meta) {
  boost::json::object out;
  out.emplace("name", meta.name);
  out.emplace("category", meta.category);

  // Builds a one-line signature, e.g. "substring(value, start, length?) -> string" or
  // "format(template, ...args) -> string".
  std::string signature(meta.name);
  signature += '(';
  for (std::size_t i = 0; i < meta.params.size(); ++i) {
    const ParamMeta& p = meta.params[i];
    if (i) signature += ", ";
    // A variadic parameter is written with a leading "..." and no '?', since it counts as
    // required.
    if (p.variadic) {
      signature += "...";
      signature += p.name;
    } else {
      signature += p.name;
      if (!p.required) signature += '?';
    }
  }
  signature += ") -> ";
  signature += type_code_name(meta.returns);
  out.emplace("signature", signature);

  // The parameters are kept in catalog order, which is also their argument order.
  boost::json::array params;
  for (const ParamMeta& p : meta.params) {
    boost::json::object param;
    param.emplace("name", p.name);
    param.emplace("type", type_code_name(p.type));
    // Only parameters that carry a description get the key.
    if (p.description) param.emplace("description", *p.description);
    // "required" and "variadic" are written only when they differ from their defaults, true and
    // false.
    if (!p.required) param.emplace("required", false);
    if (p.variadic) param.emplace("variadic", true);
    // Only `unit_param` sets allowed values, so only the unit parameters get an "enum".
    if (!p.allowed_values.empty()) {
      boost::json::array values;
      for (std::string_view v : p.allowed_values) values.emplace_back(v);
      param.emplace("enum", std::move(values));
    }
    params.emplace_back(std::move(param));
  }
  out.emplace("parameters", std::move(params));
  out.emplace("returns", type_code_name(meta.returns));
  if (meta.return_description) out.emplace("returnDescription", *meta.return_description);
  out.emplace("description", meta.description);
  if (meta.null_handling) out.emplace("nullHandling", *meta.null_handling);
  // The version appears only when it is not "1.0".
  if (meta.since_version != "1.0") out.emplace("sinceVersion", meta.since_version);
  // Written when the entry is non-deterministic or locale-dependent: today gives false, and
  // formatNumber gives true.
  if (!meta.deterministic || meta.locale_dependent) out.emplace("deterministic", meta.deterministic);
  // Only true is ever written; a missing key means no short-circuit.
  if (meta.short_circuit) out.emplace("shortCircuit", true);

  boost::json::array examples;
  for (const BuiltinExample& e : meta.examples) {
    // Examples whose result fails to parse are skipped silently.
    if (auto json = builtin_example_to_json(e)) examples.emplace_back(std::move(*json));
  }
  // An entry with no surviving examples has no "examples" key at all.
  if (!examples.empty()) out.emplace("examples", std::move(examples));
  return out;
}

// One object per entry, in catalog order, so the array position matches the catalog index.
boost::json::array builtin_catalog_json() {
  boost::json::array out;
  const std::vector<BuiltinMeta>& entries = builtin_catalog_entries();
  // Reserving the entry count avoids regrowing the array while it is filled.
  out.reserve(entries.size());
  for (const BuiltinMeta& meta : entries) out.emplace_back(builtin_meta_to_json(meta));
  return out;
}

}  // namespace zux
