/*
 * Checks the path helpers with tables of inputs and expected results. validate_path_syntax either
 * returns the parsed segments or the message for the first offence, scanning from the left.
 * parse_reference_path adds the root form '#', and resolve_item_path maps a path onto an item
 * index built from a small definition. Other tests cover interpolation checks in locale strings,
 * segment rendering, the dynamic-text test and the date, duration, version and u32 readers.
 */
#include "quorvane/lint/path_syntax.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "zux/parser.h"

namespace quorvane::lint {
namespace {

using S = LintPathSegment;

// One row of the syntax table: an empty error marks the row as a success case, and the segments
// are compared only then.
struct SyntaxCase {
  std::string path;
  PathSyntaxMode mode;
  LintPath segments;  // expected on success
  std::string error;  // expected message, empty on success
};

class ValidatePathSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

// Success rows compare the whole segment list and failure rows compare the message word for word,
// so any change to the validator's wording breaks these rows.
TEST_P(ValidatePathSyntaxTest, ParsesOrNamesTheFirstOffence) {
  const auto& c = GetParam();
  auto r = validate_path_syntax(c.path, c.mode);
  if (c.error.empty()) {
    // The streamed r.error() is evaluated only when the assertion fails, which is when r holds an
    // error, so it is never read from a success value.
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.segments) << c.path;
  } else {
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

constexpr auto kPlain = PathSyntaxMode::Plain;

// The failure rows fix which rule fires for each shape. On success, bracket contents take one of
// three kinds. '*' becomes a wildcard. A digit run, optionally signed with '+', becomes index_of
// with leading zeros dropped, so '[+3][007]' gives 3 and 7. Anything else stays as bracket_key
// text: '-1', a lone sign, a digit run too large for a 64-bit index, or 'x[y'. A bracket followed
// directly by a key ('a[0]b') splits the same way as 'a[0].b'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatePathSyntaxTest,
    ::testing::Values(
        SyntaxCase{"", kPlain, {}, "path must not be empty"},
        SyntaxCase{".a", kPlain, {}, "invalid dotted path syntax: '.a'"},
        SyntaxCase{"a.", kPlain, {}, "invalid dotted path syntax: 'a.'"},
        SyntaxCase{"a..b", kPlain, {}, "invalid dotted path syntax: 'a..b'"},
        SyntaxCase{"a b", kPlain, {}, "path segment contains whitespace: 'a b'"},
        SyntaxCase{"a\xC2\xA0" "b", kPlain, {}, "path segment contains whitespace: 'a\xC2\xA0" "b'"},
        SyntaxCase{"[0]", kPlain, {}, "bracket segment cannot start a path component: '[0]'"},
        SyntaxCase{"a.[0]", kPlain, {}, "bracket segment cannot start a path component: 'a.[0]'"},
        SyntaxCase{"a[0", kPlain, {}, "unclosed bracket in path: 'a[0'"},
        SyntaxCase{"a[]", kPlain, {}, "empty bracket segment in path: 'a[]'"},
        SyntaxCase{"a]", kPlain, {}, "unmatched closing bracket in path: 'a]'"},
        SyntaxCase{"a[ 1]", kPlain, {}, "bracket segment contains whitespace: 'a[ 1]'"},
        SyntaxCase{"a.@id", kPlain, {}, "attribute segment '@id' is only valid for XML targets"},
        SyntaxCase{"a.@id", PathSyntaxMode::Json, {}, "attribute segment '@id' is only valid for XML targets"},
        SyntaxCase{"a.@id", PathSyntaxMode::Xml, {S::key("a"), S::key("@id")}, ""},
        // the first offence met from the left decides
        SyntaxCase{"@a b", kPlain, {}, "path segment contains whitespace: '@a b'"},
        SyntaxCase{"@a[b", kPlain, {}, "attribute segment '@a' is only valid for XML targets"},
        SyntaxCase{"a[-1]", kPlain, {S::key("a"), S::bracket_key("-1")}, ""},
        SyntaxCase{"a[*].b", kPlain, {S::key("a"), S::wildcard(), S::key("b")}, ""},
        SyntaxCase{"a[+3][007]", kPlain, {S::key("a"), S::index_of(3), S::index_of(7)}, ""},
        SyntaxCase{"a[+][-]", kPlain, {S::key("a"), S::bracket_key("+"), S::bracket_key("-")}, ""},
        SyntaxCase{"a[18446744073709551616]", kPlain,
                   {S::key("a"), S::bracket_key("18446744073709551616")}, ""},
        SyntaxCase{"a[x[y]", kPlain, {S::key("a"), S::bracket_key("x[y")}, ""},
        SyntaxCase{"a[0]b", kPlain, {S::key("a"), S::index_of(0), S::key("b")}, ""},
        SyntaxCase{"a[0].b", kPlain, {S::key("a"), S::index_of(0), S::key("b")}, ""},
        SyntaxCase{"#", kPlain, {S::key("#")}, ""},
        SyntaxCase{"r\xC3\xA9sum\xC3\xA9.x", kPlain, {S::key("r\xC3\xA9sum\xC3\xA9"), S::key("x")}, ""}));

// '#' becomes the root segment only when the flag allows it; otherwise it parses as an ordinary
// key. The empty-path check applies in both cases.
TEST(ParseReferencePathTest, RootOnlyWhenAllowed) {
  EXPECT_EQ(*parse_reference_path("#", true), LintPath{S::root()});
  EXPECT_EQ(*parse_reference_path("#", false), LintPath{S::key("#")});
  EXPECT_EQ(parse_reference_path("", true).error(), "path must not be empty");
}

// 'rows' is repeatable through its flag, 'legacy' only through a 'repeat' object, and 'group' is
// not repeatable, so the table can show which items accept an index or wildcard.
class ResolveItemPathTest : public ::testing::Test {
 protected:
  ItemIndex index = build_item_index(boost::json::parse(R"({"$quorvane": "1.0", "items": [
      {"key": "total"},
      {"key": "rows", "type": "group", "repeatable": true, "children": [{"key": "amount"}]},
      {"key": "legacy", "type": "group", "repeat": {"min": 1}, "children": [{"key": "x"}]},
      {"key": "group", "type": "group", "children": [{"key": "name"}]}]})"));

  // Turns the three outcomes into one string: an error gets the prefix 'error: ', an unmatched
  // path gives 'none', and a match gives the item's key_path.
  std::string resolve(std::string_view path, bool allow_root) {
    auto r = resolve_item_path(path, index, allow_root);
    if (!r) return "error: " + r.error();
    return *r ? std::string((*r)->key_path) : "none";
  }
};

// Brackets on a repeatable group drop out of the key path, while on a plain item they are an
// error. Unknown names give 'none' rather than an error. A bracketed name ('group[name]') reaches
// a child just as a dotted one does.
TEST_F(ResolveItemPathTest, Table) {
  EXPECT_EQ(resolve("#", true), "none");
  EXPECT_EQ(resolve("#", false), "none");
  EXPECT_EQ(resolve("total", false), "total");
  EXPECT_EQ(resolve("total[0]", false), "error: path uses an index or wildcard on non-repeatable item: total[0]");
  EXPECT_EQ(resolve("rows[*].amount", false), "rows.amount");
  EXPECT_EQ(resolve("rows[0].amount", true), "rows.amount");
  EXPECT_EQ(resolve("rows[*]", false), "rows");
  EXPECT_EQ(resolve("legacy[2].x", false), "legacy.x");
  EXPECT_EQ(resolve("rows.unknown", false), "none");
  EXPECT_EQ(resolve("unknown[0]", false), "none");
  EXPECT_EQ(resolve("group[name]", false), "group.name");
  EXPECT_EQ(resolve("a b", false), "error: path segment contains whitespace: 'a b'");
}

struct InterpolationCase {
  std::string text;
  std::vector<std::string> messages;
};

class CheckInterpolationTest : public ::testing::TestWithParam<InterpolationCase> {};

// Every diagnostic must carry the code, path and label passed in, plus pass 9, error severity and
// a spec reference. The label also starts each message.
TEST_P(CheckInterpolationTest, ReportsMalformedSegmentsInScanOrder) {
  std::vector<LintDiagnostic> out;
  check_interpolation(GetParam().text, "$.strings.greeting", LintCode::E1405, "Locale string", out);
  std::vector<std::string> messages;
  for (const auto& d : out) {
    EXPECT_EQ(d.code, LintCode::E1405);
    EXPECT_EQ(d.pass, 9);
    EXPECT_EQ(d.severity, LintSeverity::Error);
    EXPECT_EQ(d.path, "$.strings.greeting");
    EXPECT_TRUE(d.spec_ref.has_value());
    messages.push_back(d.message);
  }
  EXPECT_EQ(messages, GetParam().messages) << GetParam().text;
}

// The third row shows that scanning goes on past a bad segment: empty braces report a missing
// expression, and a parse failure embeds the parser's own display text. A backslash before '{{'
// keeps it from opening an interpolation.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInterpolationTest,
    ::testing::Values(
        InterpolationCase{"Hello {{ $name }}!", {}},
        InterpolationCase{"{{}}", {"Locale string interpolation must contain a ZUX expression"}},
        InterpolationCase{"{{ \t }} and {{ $a + }} then {{ $b",
                          {"Locale string interpolation must contain a ZUX expression",
                           "Locale string interpolation ZUX parse error: " + zux::parse("$a +").error().display(),
                           "Locale string interpolation is missing a closing '}' delimiter"}},
        InterpolationCase{"\\{{ not an expression", {}},
        InterpolationCase{"x{{", {"Locale string interpolation is missing a closing '}' delimiter"}},
        InterpolationCase{"{", {}}, InterpolationCase{"", {}}));

// A bracket_key renders bare, like a plain key, while wildcard and index keep their brackets.
TEST(SegmentTextsTest, RendersEachKind) {
  EXPECT_EQ(segment_texts({S::root(), S::key("a"), S::wildcard(), S::index_of(3), S::bracket_key("name")}),
            (std::vector<std::string>{"#", "a", "[*]", "[3]", "name"}));
}

TEST(LooksDynamicTest, Table) {
  for (const char* t : {"  $total  ", "=1+1", "@today", "Hello {{ $name }}"}) EXPECT_TRUE(looks_dynamic(t)) << t;
  for (const char* t : {"word", "   ", "", "a$b", "{ {"}) EXPECT_FALSE(looks_dynamic(t)) << t;
}

// Day limits follow month length and the Gregorian leap rules, so 2000 and 2024 allow February 29
// while 1900 and 2023 do not. Each field must have its full width, and nothing may follow.
TEST(FormatTests, IsoDate) {
  auto d = is_iso_date("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2024u);
  EXPECT_EQ(d->month, 2);
  EXPECT_EQ(d->day, 29);
  EXPECT_TRUE(is_iso_date("2000-02-29"));
  EXPECT_TRUE(is_iso_date("0000-01-01"));
  for (const char* t : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024-1-01",
                        "+024-01-01", "2024-04-31", "2024/01/01", "2024-01-01T"}) {
    EXPECT_FALSE(is_iso_date(t)) << t;
  }
}

// Repeated or misordered designators and weeks mixed with days are accepted. A duration is
// rejected without a component, with an empty 'T' part, with a sign, a fraction or lowercase
// letters, with a designator on the wrong side of 'T', or with a count as large as
// 'P99999999999D'.
TEST(FormatTests, IsoDuration) {
  for (const char* t : {"P1D", "PT1H", "P1DT2H30M", "P1D1D", "P2D1Y", "P1W2D", "P1Y2M", "P0D", "PT36H"}) {
    EXPECT_TRUE(is_iso_duration(t)) << t;
  }
  for (const char* t : {"P", "PT", "P1DT", "P1.5D", "-P1D", "p1d", "P1", "P1DT1HT1M", "P1H", "PT1D",
                        "P99999999999D", ""}) {
    EXPECT_FALSE(is_iso_duration(t)) << t;
  }
}

TEST(FormatTests, VersionString) {
  for (const char* t : {"1.0.0", "1.0.0-rc-1", "rc.1", "A"}) EXPECT_TRUE(is_version_string(t)) << t;
  for (const char* t : {"1..0", "1.0.", "", "1.0+build", ".1"}) EXPECT_FALSE(is_version_string(t)) << t;
}

// Only digits are read, and leading zeros are allowed. The largest u32 value passes, while one
// more gives no value.
TEST(FormatTests, U32Digits) {
  EXPECT_EQ(parse_u32_digits("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_u32_digits("4294967296"));
  EXPECT_FALSE(parse_u32_digits(""));
  EXPECT_FALSE(parse_u32_digits("+1"));
  EXPECT_EQ(parse_u32_digits("007"), 7u);
}

}  // namespace
}  // namespace quorvane::lint
