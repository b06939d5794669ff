/*
 * Table-driven GoogleTest checks of the path-text utilities. parse_path splits a dotted and
 * bracketed path into key, index, wildcard and bracket-key segments. format_path_segments must
 * write segments back as text that parses to the same list. join_key_segments, strip_path_indices,
 * normalize_bracket_dots and parse_unsigned_decimal are checked on plain text pairs. Each
 * parameterized suite has a case struct whose PrintTo quotes the input, so an empty path shows as
 * '' in test names and failures.
 */
#include "quorvane/path_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {

// Failure messages show segments in their text form ("[0]", "[*]", "[x]", or the key).
void PrintTo(const PathSegment& segment, std::ostream* os) {
  // The "Key " prefix tells a plain key from a segment with the same text: key("[0]") prints "Key
  // [0]" while index_of(0) prints "[0]".
  std::string text;
  append_segment_text(text, segment);
  *os << (segment.kind == PathSegment::Kind::Key ? "Key " : "") << text;
}

namespace {

using S = PathSegment;

struct ParseCase {
  std::string path;
  PathSegments expected;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << "'" << c.path << "'"; }
};

class ParsePathTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePathTest, Segments) {
  const ParseCase& c = GetParam();
  // Comparing whole PathSegments lists needs segment equality; on a mismatch gtest prints each
  // segment through the PrintTo above.
  EXPECT_EQ(parse_path(c.path), c.expected) << "path: '" << c.path << "'";
}

// Empty pieces between dots are skipped ("a..b", ".a."). Bracket text that reads as an unsigned
// decimal becomes an index: one optional '+', leading zeros allowed, up to 18446744073709551615.
// "*" becomes a wildcard, and any other bracket text becomes a bracket key, so
// "18446744073709551616" stays text. An unclosed "[" starts a plain key that ends at the next dot
// or "[": "a[b.c" gives a, "[b", c. In "a[[0]]" the brackets close at the first "]", leaving "[0"
// and then the key "]".
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePathTest,
    ::testing::Values(
        ParseCase{"", {}}, ParseCase{".", {}}, ParseCase{"..", {}},
        ParseCase{"a", {S::key("a")}},
        ParseCase{"a..b", {S::key("a"), S::key("b")}},
        ParseCase{".a.", {S::key("a")}},
        ParseCase{"a[0].b", {S::key("a"), S::index_of(0), S::key("b")}},
        ParseCase{"a[0]b", {S::key("a"), S::index_of(0), S::key("b")}},
        ParseCase{"a.[0].b", {S::key("a"), S::index_of(0), S::key("b")}},
        ParseCase{"[0]", {S::index_of(0)}},
        ParseCase{"a[*].b", {S::key("a"), S::wildcard(), S::key("b")}},
        ParseCase{"a[]", {S::key("a"), S::bracket_key("")}},
        ParseCase{"a[-1]", {S::key("a"), S::bracket_key("-1")}},
        ParseCase{"a[+1]", {S::key("a"), S::index_of(1)}},
        ParseCase{"a[+7]", {S::key("a"), S::index_of(7)}},
        ParseCase{"a[007]", {S::key("a"), S::index_of(7)}},
        ParseCase{"a[18446744073709551615]", {S::key("a"), S::index_of(18446744073709551615ULL)}},
        ParseCase{"a[18446744073709551616]", {S::key("a"), S::bracket_key("18446744073709551616")}},
        ParseCase{"a[00000000000000000000000000001]", {S::key("a"), S::index_of(1)}},
        ParseCase{"[+]", {S::bracket_key("+")}},
        ParseCase{"[-]", {S::bracket_key("-")}},
        ParseCase{"[++1]", {S::bracket_key("++1")}},
        ParseCase{"[ 1]", {S::bracket_key(" 1")}},
        ParseCase{"[1.5]", {S::bracket_key("1.5")}},
        ParseCase{"[x]", {S::bracket_key("x")}},
        ParseCase{"[key=a]", {S::bracket_key("key=a")}},
        ParseCase{"[**]", {S::bracket_key("**")}},
        ParseCase{"a[b.c]", {S::key("a"), S::bracket_key("b.c")}},
        ParseCase{"a[b", {S::key("a"), S::key("[b")}},
        ParseCase{"a[b.c", {S::key("a"), S::key("[b"), S::key("c")}},
        ParseCase{"a[b[c", {S::key("a"), S::key("[b"), S::key("[c")}},
        ParseCase{"[", {S::key("[")}},
        ParseCase{"]", {S::key("]")}},
        ParseCase{"a]b", {S::key("a]b")}},
        ParseCase{"a[[0]]", {S::key("a"), S::bracket_key("[0"), S::key("]")}},
        ParseCase{"a[0][1]", {S::key("a"), S::index_of(0), S::index_of(1)}},
        ParseCase{"a[x].b[*][2]", {S::key("a"), S::bracket_key("x"), S::key("b"), S::wildcard(),
                                   S::index_of(2)}},
        ParseCase{"grüße.日本[0]", {S::key("grüße"), S::key("日本"), S::index_of(0)}},
        ParseCase{"a[é]", {S::key("a"), S::bracket_key("é")}}));

struct FormatCase {
  PathSegments segments;
  std::string expected;
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << "'" << c.expected << "'"; }
};

class FormatPathTest : public ::testing::TestWithParam<FormatCase> {};

// Both checks run on each row, so a formatted text must read back without ambiguity.
TEST_P(FormatPathTest, TextAndRoundTrip) {
  const FormatCase& c = GetParam();
  const std::string text = format_path_segments(c.segments);
  EXPECT_EQ(text, c.expected);
  EXPECT_EQ(parse_path(text), c.segments) << "text: '" << text << "'";
}

// A key starting with "[" gets a dot before it ("a.[b"); otherwise it would be read as a bracket.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatPathTest,
    ::testing::Values(
        FormatCase{{}, ""},
        FormatCase{{S::key("a"), S::index_of(0), S::key("b")}, "a[0].b"},
        FormatCase{{S::index_of(0), S::key("a")}, "[0].a"},
        FormatCase{{S::key("a"), S::wildcard(), S::bracket_key("x")}, "a[*][x]"},
        FormatCase{{S::key("a"), S::key("[b")}, "a.[b"},
        FormatCase{{S::key("a"), S::bracket_key("")}, "a[]"},
        FormatCase{{S::key("a"), S::index_of(18446744073709551615ULL)}, "a[18446744073709551615]"}));

// Formatting what parse_path produced and parsing again gives the same list, also for texts that
// do not come back verbatim.
TEST(FormatPath, RoundTripsParsedPaths) {
  // These texts parse to lists whose formatted text differs from the input. For example, "a..b"
  // loses its empty piece, yet the list must still survive a second round.
  for (const char* text : {"a..b", ".a.", "a.[0].b", "a[+1]", "a[007]", "a[b", "a[b.c", "[",
                           "a]b", "a[[0]]", "a[b[c", "x[*].y[key=1]"}) {
    const PathSegments parsed = parse_path(text);
    EXPECT_EQ(parse_path(format_path_segments(parsed)), parsed) << "text: '" << text << "'";
  }
}

TEST(JoinKeySegments, KeepsOnlyKeys) {
  // Only Key segments are joined, with dots. Indices, wildcards and bracket keys vanish, and "a[b"
  // keeps its key "[b".
  EXPECT_EQ(join_key_segments(parse_path("a[0].b")), "a.b");
  EXPECT_EQ(join_key_segments(parse_path("a[x].b")), "a.b");
  EXPECT_EQ(join_key_segments(parse_path("a[b")), "a.[b");
  EXPECT_EQ(join_key_segments(parse_path("[0][*][x]")), "");
  EXPECT_EQ(join_key_segments({}), "");
}

struct TextCase {
  std::string input;
  std::string expected;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << "'" << c.input << "'"; }
};

class StripIndicesTest : public ::testing::TestWithParam<TextCase> {};

// Every bracketed part and every stray "]" is removed. An unclosed "[" drops the rest of the text,
// so "a[b.c" gives "a".
TEST_P(StripIndicesTest, Text) { EXPECT_EQ(strip_path_indices(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, StripIndicesTest,
                         ::testing::Values(TextCase{"a[0].b[1].c", "a.b.c"}, TextCase{"[0]", ""},
                                           TextCase{"a]b", "ab"}, TextCase{"a[b.c", "a"},
                                           TextCase{"", ""}, TextCase{"a[x]é", "aé"}));

class NormalizeBracketDotsTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NormalizeBracketDotsTest, Text) {
  EXPECT_EQ(normalize_bracket_dots(GetParam().input), GetParam().expected);
}

// Exactly one dot directly before "[" is removed: "a..[0]" keeps one dot, and a lone "." is left
// as is.
INSTANTIATE_TEST_SUITE_P(Table, NormalizeBracketDotsTest,
                         ::testing::Values(TextCase{"a.[0]", "a[0]"}, TextCase{"a..[0]", "a.[0]"},
                                           TextCase{"a.[0].[1]", "a[0][1]"}, TextCase{".[", "["},
                                           TextCase{"a.b", "a.b"}, TextCase{".", "."},
                                           TextCase{"", ""}));

struct DecimalCase {
  std::string text;
  // nullopt where the text is not an accepted decimal.
  std::optional<std::uint64_t> expected;
  friend void PrintTo(const DecimalCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class UnsignedDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(UnsignedDecimalTest, Value) {
  EXPECT_EQ(parse_unsigned_decimal(GetParam().text), GetParam().expected) << GetParam().text;
}

// One leading '+' and leading zeros are accepted. Signs beyond one, '-', spaces on either side,
// trailing letters and non-ASCII digits give nullopt, as does any value above
// 18446744073709551615.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsignedDecimalTest,
    ::testing::Values(DecimalCase{"0", 0}, DecimalCase{"+7", 7}, DecimalCase{"007", 7},
                      DecimalCase{"18446744073709551615", 18446744073709551615ULL},
                      DecimalCase{"18446744073709551616", std::nullopt},
                      DecimalCase{"99999999999999999999", std::nullopt},
                      DecimalCase{"", std::nullopt}, DecimalCase{"+", std::nullopt},
                      DecimalCase{"-1", std::nullopt}, DecimalCase{"++1", std::nullopt},
                      DecimalCase{" 1", std::nullopt}, DecimalCase{"1 ", std::nullopt},
                      DecimalCase{"1a", std::nullopt}, DecimalCase{"١", std::nullopt}));

}  // namespace
}  // namespace quorvane
