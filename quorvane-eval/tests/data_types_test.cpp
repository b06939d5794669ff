// The dataType grammars of field validation: one table of (dataType, JSON value, accepted) rows,
// from the documented edge cases, plus every JSON kind under every dataType.
#include "quorvane/eval/revalidate/data_types.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace quorvane::eval {
namespace {

using boost::json::parse;

// One table row: the dataType name, the value as JSON text (parsed only inside check_rows) and the
// verdict expected for it.
struct Row {
  const char* data_type;
  const char* value;  // JSON text
  bool accepted;
};

// Every row is checked against the same options and accept lists, both empty by default, so a
// table that needs other lists takes its own call.
void check_rows(const std::vector<Row>& rows, const std::vector<std::string>& options = {},
                const std::vector<std::string>& accept = {}) {
  for (const Row& row : rows) {
    // Names the failing row by its type and text, since the rows share one loop.
    SCOPED_TRACE(std::string(row.data_type) + " " + row.value);
    const auto result = data_type_accepts(row.data_type, parse(row.value), options, accept);
    // An empty optional means the type got no verdict at all; the assertion keeps that from
    // passing as a rejection, and it ends the loop, so later rows go unchecked.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, row.accepted);
  }
}

// An integer is judged by its value, not its spelling: 3.0 and 1e2 pass, 3.5 does not, and the
// largest unsigned 64-bit value passes too. A string never passes as a number, even "3", and 0 is
// not a boolean.
TEST(DataTypes, ScalarKinds) {
  check_rows({
      {"text", R"("a")", true},     {"text", "1", false},        {"string", R"(" ")", true},
      {"string", "true", false},    {"number", "1.5", true},     {"number", R"("3")", false},
      {"decimal", "-2", true},      {"decimal", "{}", false},    {"boolean", "false", true},
      {"boolean", "0", false},      {"integer", "3", true},      {"integer", "-3", true},
      {"integer", "3.0", true},     {"integer", "1e2", true},    {"integer", "3.5", false},
      {"integer", R"("3")", false}, {"integer", R"("  ")", false},
      {"integer", "18446744073709551615", true},
  });
}

// A date is exactly four-, two- and two-digit fields, checked against the calendar (2024-02-29
// passes, 2023-02-29 fails). A time has two-digit fields, hours below 24, minutes below 60,
// optional seconds and no fraction. A dateTime takes T, t or a space as its separator, z in either
// case, and optional seconds, fraction and offset; yet the space form without seconds or offset
// fails, and the offset needs a two-digit hour.
TEST(DataTypes, DatesAndTimes) {
  check_rows({
      {"date", R"("2024-02-29")", true},
      {"date", R"("2023-02-29")", false},
      {"date", R"("2024-2-9")", false},
      {"date", R"("2024-02-30")", false},
      {"date", R"("2024-13-01")", false},
      {"date", R"("2024-00-10")", false},
      {"date", R"("2024-02-1x")", false},
      {"date", R"("2024-02-01T00:00")", false},
      {"date", "20240229", false},
      {"time", R"("09:30")", true},
      {"time", R"("09:30:15")", true},
      {"time", R"("9:30")", false},
      {"time", R"("09:30:15.5")", false},
      {"time", R"("25:00")", false},
      {"time", R"("09:60")", false},
      {"time", R"("09-30")", false},
      {"dateTime", R"("2024-05-01T10:00:00Z")", true},
      {"dateTime", R"("2024-05-01T10:00:00.25+02:00")", true},
      {"dateTime", R"("2024-05-01t10:00:00z")", true},
      {"dateTime", R"("2024-05-01 10:00:00-05:30")", true},
      {"dateTime", R"("2024-05-01T10:00")", true},
      {"dateTime", R"("2024-05-01T10:00:00")", true},
      {"dateTime", R"("2024-05-01T10:00:00.123456")", true},
      {"dateTime", R"("2024-05-01T10:00Z")", true},
      {"dateTime", R"("2024-05-01T10:00+01:00")", true},
      {"dateTime", R"("2024-05-01")", false},
      {"dateTime", R"("2024-05-01 10:00")", false},
      {"dateTime", R"("2024-02-30T10:00:00Z")", false},
      {"dateTime", R"("2024-05-01T24:00:00Z")", false},
      {"dateTime", R"("2024-05-01T10:00:00.Z")", false},
      {"dateTime", R"("2024-05-01T10:00:00+2:00")", false},
      {"dateTime", R"("2024-05-01T10:00:00Zjunk")", false},
      {"dateTime", "1714557600", false},
  });
}

// A URI needs a scheme and something after it; surrounding spaces are tolerated, while a bare
// path, plain words, a scheme with an empty authority and a non-string all fail.
TEST(DataTypes, Uri) {
  check_rows({
      {"uri", R"("https://example.com/path?q=1")", true},
      {"uri", R"("mailto:someone")", true},
      {"uri", R"(" https://example.com ")", true},
      {"uri", R"("/x")", false},
      {"uri", R"("plain words")", false},
      {"uri", R"("http://")", false},
      {"uri", R"(["https://example.com"])", false},
  });
}

// Money is an object with an amount and a currency of three upper-case letters, in any member
// order and with extra members allowed. The amount is a JSON number or plain decimal text with an
// optional leading minus and a dot at either end; an exponent, a plus sign, a comma, an empty
// text, a lone sign or dot, and null all fail.
TEST(DataTypes, Money) {
  check_rows({
      {"money", R"({"amount": "12.50", "currency": "EUR"})", true},
      {"money", R"({"amount": 12.5, "currency": "EUR"})", true},
      {"money", R"({"amount": "-3", "currency": "USD"})", true},
      {"money", R"({"amount": ".5", "currency": "USD"})", true},
      {"money", R"({"amount": "7.", "currency": "USD"})", true},
      {"money", R"({"currency": "EUR", "amount": 0, "note": 1})", true},
      {"money", R"({"amount": "12.50", "currency": "eur"})", false},
      {"money", R"({"amount": "12.50", "currency": "EURO"})", false},
      {"money", R"({"amount": "12,50", "currency": "EUR"})", false},
      {"money", R"({"amount": "1e3", "currency": "EUR"})", false},
      {"money", R"({"amount": "+1", "currency": "EUR"})", false},
      {"money", R"({"amount": "1.2.3", "currency": "EUR"})", false},
      {"money", R"({"amount": "", "currency": "EUR"})", false},
      {"money", R"({"amount": "-", "currency": "EUR"})", false},
      {"money", R"({"amount": ".", "currency": "EUR"})", false},
      {"money", R"({"amount": null, "currency": "EUR"})", false},
      {"money", R"({"currency": "EUR"})", false},
      {"money", R"({"amount": 1, "currency": 978})", false},
      {"money", R"("12.50")", false},
  });
}

// With options given, membership is exact and case-sensitive, and a multiChoice needs every
// element to be one of the options.
TEST(DataTypes, ChoiceAndMultiChoice) {
  check_rows(
      {
          {"choice", R"("a")", true},
          {"choice", R"("c")", false},
          {"choice", R"("A")", false},
          {"choice", "1", false},
          {"multiChoice", R"(["a", "b"])", true},
          {"multiChoice", R"(["a", "c"])", false},
          {"multiChoice", R"(["a", 1])", false},
          {"multiChoice", R"("a")", false},
      },
      {"a", "b"});
  // Without options any string (any array of strings) is a choice.
  check_rows({
      {"choice", R"("anything")", true},
      {"choice", "true", false},
      {"multiChoice", R"(["x", "y"])", true},
      {"multiChoice", R"([null])", false},
  });
}

TEST(DataTypes, Attachment) {
  check_rows(
      {
          {"attachment", R"({"contentType": "image/png"})", true},
          {"attachment", R"({"contentType": "image/"})", true},
          {"attachment", R"({"contentType": "application/pdf"})", true},
          {"attachment", R"({"contentType": "image"})", false},
          {"attachment", R"({"contentType": "imagery/png"})", false},
          {"attachment", R"({"contentType": "text/plain"})", false},
          {"attachment", R"({"contentType": 1})", false},
          {"attachment", R"({"name": "a.png"})", false},
      },
      {}, {"image/*", "application/pdf"});
  // With no accept list, any non-empty content type passes.
  check_rows({
      {"attachment", R"({"contentType": "text/plain"})", true},
      {"attachment", R"({"contentType": ""})", false},
      {"attachment", R"("image/png")", false},
  });
  check_rows(
      {
          {"attachment", R"({"contentType": "*/x"})", true},
          {"attachment", R"({"contentType": "image/png"})", false},
      },
      {}, {"*/*"});
}

// Every JSON kind under every dataType answers without failing; unknown types (other letter case
// included) are not tested at all.
TEST(DataTypes, AnyValueUnderAnyType) {
  // The fourteen dataTypes this grammar knows.
  const char* const types[] = {"text",   "string", "number", "decimal", "integer",
                               "boolean", "date",   "time",   "dateTime", "uri",
                               "money",  "choice", "multiChoice", "attachment"};
  // Each JSON kind, plus a number too large for 64 bits and a money-like object whose amount is
  // not a scalar.
  const char* const values[] = {"null", "true", "0", "-1", "18446744073709551615", "1.5e300",
                                R"("")", R"("x")", "[]", "[[1]]", "{}", R"({"amount": {}})"};
  for (const char* type : types) {
    for (const char* value : values) {
      // Non-empty options and accept lists make the choice and attachment checks run over their
      // lists, not just the shortcut for empty ones.
      EXPECT_TRUE(data_type_accepts(type, parse(value), {"x"}, {"x/*"}).has_value()) << type << value;
    }
  }
  // Names that differ only in letter case, unknown names and the empty name all give no verdict.
  for (const char* type : {"Integer", "email", "", "DATE"}) {
    EXPECT_FALSE(data_type_accepts(type, parse(R"("x")"), {}, {}).has_value()) << type;
  }
}

// Texts a number is written as when no double holds it pass as that number; any other text
// gets no say (none), so the table's rule stands for it.
TEST(DataTypes, WrittenNumberTexts) {
  // An empty accepted means the function gives no say, which the comparison below tells apart from
  // false.
  struct Case {
    const char* data_type;
    const char* text;
    std::optional<bool> accepted;
  };
  // Only texts too long for a double to hold exactly get a verdict;
  // "0.3333333333333333333333333333" passes as a decimal but not as an integer.
  const Case cases[] = {
      {"decimal", "0.3333333333333333333333333333", true},
      {"number", "-2.6666666666666666666666666667", true},
      {"number", "0.1234567890123456789", true},
      {"integer", "1180591620717411303424", true},
      {"integer", "0.3333333333333333333333333333", false},
      // Numbers a double holds are written as JSON numbers, never as these texts.
      {"number", "3", std::nullopt},
      {"decimal", "0.5", std::nullopt},
      {"integer", "9007199254740992", std::nullopt},
      // Integers within 64 bits are always written as JSON integers.
      {"number", "9007199254740993", std::nullopt},
      {"integer", "18446744073709551615", std::nullopt},
      // Not the text writing a number gives.
      {"decimal", "0.33333333333333333333333333330", std::nullopt},
      {"decimal", " 0.3333333333333333333333333333", std::nullopt},
      {"decimal", "+0.3333333333333333333333333333", std::nullopt},
      {"decimal", "1e30", std::nullopt},
      {"decimal", "abc", std::nullopt},
      {"decimal", "", std::nullopt},
      // Types other than the number types.
      {"text", "0.3333333333333333333333333333", std::nullopt},
      {"money", "0.3333333333333333333333333333", std::nullopt},
  };
  // The optionals are compared whole, so nullopt, true and false must all match.
  for (const Case& c : cases) {
    EXPECT_EQ(written_number_accepts(c.data_type, c.text), c.accepted)
        << c.data_type << " " << c.text;
  }
}

// The text a bound is written as: plain decimal notation with no exponent, whole values without a
// fraction (5.0 gives "5"), 1e21 spelled out in full, and 1e-7 written as "0.0000001".
TEST(DataTypes, BoundText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{5.0, "5"},       {2.5, "2.5"},     {0.0001, "0.0001"},
                        {-3.0, "-3"},     {0.1, "0.1"},     {1e21, "1000000000000000000000"},
                        {1e-7, "0.0000001"}, {123456.75, "123456.75"}};
  for (const Case& c : cases) EXPECT_EQ(bound_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace quorvane::eval
