/*
 * Tests the tokenizer with table-driven cases, each run through both the UTF-8 `string_view` entry
 * and the decoded code-point entry. A case passes when the rendered tokens match, or when the
 * error message and span match. Positions in every expectation count code points, not bytes.
 * Further tests check that UTF-8 lexing matches code-point lexing for every prefix of many texts.
 * Others cover token copies, incremental lexing in stretches with `keep_last`, and the kind names.
 */
#include "zux/lexer.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zux {
namespace {

// Tokens rendered as "description start end", joined by " | ".
std::string render(const TokenList& tokens) {
  // Adds the separator before every token but the first, so a one-token list such as the empty
  // source's lone Eof renders with no " | ".
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += " | ";
    out += tokens.description(t) + " " + std::to_string(t.start) + " " + std::to_string(t.end);
  }
  return out;
}

// One table row; whether `error` is empty decides which branch of `Tokenizes` checks it.
struct LexCase {
  const char* name;
  std::string source;
  std::string tokens;  // expected rendering; empty when an error is expected
  std::string error;   // expected message
  // Compared only for error cases, and always as an engaged optional, so every expected error must
  // carry a span.
  Span error_span{};
};

// GoogleTest calls this to print a parameter in failure output; printing only the name keeps long
// sources out of the report.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

// Leaves `error` empty, which marks the case as one that must lex successfully.
LexCase ok(const char* name, std::string source, std::string tokens) {
  return {name, std::move(source), std::move(tokens), {}, {}};
}
// Leaves `tokens` empty; `start` and `end` are code-point positions of the expected error span.
LexCase err(const char* name, std::string source, std::string message, std::size_t start,
            std::size_t end) {
  return {name, std::move(source), {}, std::move(message), Span{start, end}};
}

class LexerTest : public ::testing::TestWithParam<LexCase> {};

// Every case runs through both entry points: decoded code points and the UTF-8 text itself.
TEST_P(LexerTest, Tokenizes) {
  const LexCase& c = GetParam();
  // The same expectations must hold for both inputs; SCOPED_TRACE shows which one failed.
  for (const bool from_utf8 : {false, true}) {
    SCOPED_TRACE(from_utf8 ? "utf-8 text" : "code points");
    const auto result = from_utf8 ? tokenize(std::string_view(c.source))
                                  : tokenize(to_code_points(c.source));
    if (c.error.empty()) {
      // The streamed message is evaluated only when the assertion fails, so `error()` is read only
      // when an error is actually held.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(render(*result), c.tokens);
    } else {
      // Likewise, `render(*result)` runs only on failure, that is, only when a value is present.
      ASSERT_FALSE(result.has_value()) << render(*result);
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().span, std::optional<Span>(c.error_span));
    }
  }
}

// Case names become test names, so each must be unique within its suite and use only letters,
// digits and underscores.
std::string case_name(const ::testing::TestParamInfo<LexCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    BlanksAndComments, LexerTest,
    ::testing::Values(
        ok("empty", "", "Eof 0 0"),
        ok("only_blanks_and_comments", "  // line\n /* block */ ", "Eof 23 23"),
        ok("unicode_white_space", "a\u00A0b\u3000c\u2028d\u0085e",
           "Identifier(\"a\") 0 1 | Identifier(\"b\") 2 3 | Identifier(\"c\") 4 5 | "
           "Identifier(\"d\") 6 7 | Identifier(\"e\") 8 9 | Eof 9 9"),
        ok("line_comment_to_end", "1 // x", "Number(1) 0 1 | Eof 6 6"),
        ok("line_comment_stops_at_line_feed", "1 // x\n2", "Number(1) 0 1 | Number(2) 7 8 | Eof 8 8"),
        ok("block_comment_between", "a /* x */ b",
           "Identifier(\"a\") 0 1 | Identifier(\"b\") 10 11 | Eof 11 11"),
        ok("block_comment_does_not_nest", "/* /* */ 1", "Number(1) 9 10 | Eof 10 10"),
        ok("slash_last", "a /", "Identifier(\"a\") 0 1 | Slash 2 3 | Eof 3 3"),
        ok("slash_between", "a / b",
           "Identifier(\"a\") 0 1 | Slash 2 3 | Identifier(\"b\") 4 5 | Eof 5 5"),
        err("unclosed_block_comment_20_chars", "/* abcdefghijklmnopq",
            "unterminated block comment at position 0", 0, 19),
        err("unclosed_block_comment_nothing_after", "/*",
            "unterminated block comment at position 0", 0, 2),
        err("slash_star_slash_does_not_close", "/*/",
            "unterminated block comment at position 0", 0, 2),
        err("unclosed_block_comment_later", "1 /* x", "unterminated block comment at position 2",
            2, 5)),
    case_name);

// Identifiers accept ASCII letters only, so `é` outside a string is an error. Positions count code
// points: in `'é' #` the `#` is at 4, although it is byte 5.
INSTANTIATE_TEST_SUITE_P(
    Positions, LexerTest,
    ::testing::Values(
        err("accented_letter_is_unexpected", "\u00e9 + 1", "unexpected character '\u00e9' at position 0",
            0, 1),
        ok("accented_letter_in_string_counts_once", "'\u00e9' + 1",
           "StringLit(\"\u00e9\") 0 3 | Plus 4 5 | Number(1) 6 7 | Eof 7 7"),
        ok("astral_character_counts_once", "'\U0001F600' + 1",
           "StringLit(\"\U0001F600\") 0 3 | Plus 4 5 | Number(1) 6 7 | Eof 7 7"),
        err("unexpected_after_multibyte", "'\u00e9' #", "unexpected character '#' at position 4", 4,
            5)),
    case_name);

// `@` followed by digit fields shaped 4-2-2 forms a date literal; any other shape yields `At` and
// ordinary tokens. After `T` the literal takes up to eight characters whatever they are, as the
// `10:30 + ` case shows, and fewer at end of text. It then takes `Z`, or a sign followed by
// digits. A sign not followed by a digit is left for the next token. Field values are not
// range-checked.
INSTANTIATE_TEST_SUITE_P(
    DateLiterals, LexerTest,
    ::testing::Values(
        ok("date", "@2024-01-15", "DateLiteral(\"@2024-01-15\") 0 11 | Eof 11 11"),
        ok("datetime_zulu", "@2024-01-15T10:30:00Z",
           "DateTimeLiteral(\"@2024-01-15T10:30:00Z\") 0 21 | Eof 21 21"),
        ok("datetime_offset", "@2024-01-15T10:30:00+05:00",
           "DateTimeLiteral(\"@2024-01-15T10:30:00+05:00\") 0 26 | Eof 26 26"),
        ok("datetime_short_offset", "@2024-01-15T10:30:00-05",
           "DateTimeLiteral(\"@2024-01-15T10:30:00-05\") 0 23 | Eof 23 23"),
        ok("sign_without_digit_is_not_taken", "@2024-01-15T10:30:00+X",
           "DateTimeLiteral(\"@2024-01-15T10:30:00\") 0 20 | Plus 20 21 | Identifier(\"X\") 21 22 | "
           "Eof 22 22"),
        ok("calendar_not_checked", "@2024-13-45", "DateLiteral(\"@2024-13-45\") 0 11 | Eof 11 11"),
        ok("short_fields_are_at_then_tokens", "@2024-1-5",
           "At 0 1 | Number(2024) 1 5 | Minus 5 6 | Number(1) 6 7 | Minus 7 8 | Number(5) 8 9 | "
           "Eof 9 9"),
        ok("at_name", "@foo", "At 0 1 | Identifier(\"foo\") 1 4 | Eof 4 4"),
        ok("datetime_takes_eight_characters", "@2024-01-15T10:30 + 1",
           "DateTimeLiteral(\"@2024-01-15T10:30 + \") 0 20 | Number(1) 20 21 | Eof 21 21"),
        ok("datetime_cut_at_end", "@2024-01-15T1", "DateTimeLiteral(\"@2024-01-15T1\") 0 13 | Eof 13 13"),
        ok("date_followed_by_name", "@2024-01-15x",
           "DateLiteral(\"@2024-01-15\") 0 11 | Identifier(\"x\") 11 12 | Eof 12 12")),
    case_name);

// Numbers keep their written scale (`1.50` stays `1.50`) and allow at most 28 fractional digits.
// An exponent shifts the decimal point exactly and reduces the scale. `1.50e1` has two fraction
// digits minus one, giving `15.0`, and `1.25e2` gives `125`. Values smaller than the 28th place
// round, possibly to zero. Values beyond the largest shown, or with an exponent too big, are
// errors whose span covers the whole number text. A point must be followed by a digit to belong to
// the number.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexerTest,
    ::testing::Values(
        ok("decimal", "1.5", "Number(1.5) 0 3 | Eof 3 3"),
        ok("scale_kept", "1.50", "Number(1.50) 0 4 | Eof 4 4"),
        ok("trailing_point", "1.", "Number(1) 0 1 | Dot 1 2 | Eof 2 2"),
        ok("leading_point", ".5", "Dot 0 1 | Number(5) 1 2 | Eof 2 2"),
        ok("double_dot", "1..2", "Number(1) 0 1 | Dot 1 2 | Dot 2 3 | Number(2) 3 4 | Eof 4 4"),
        ok("exponent", "2e3", "Number(2000) 0 3 | Eof 3 3"),
        ok("exponent_upper_signed", "1E+2", "Number(100) 0 4 | Eof 4 4"),
        ok("negative_exponent", "15e-1", "Number(1.5) 0 5 | Eof 5 5"),
        // Read as the number written out: digits beyond the 28th place rounded away.
        ok("underflow_is_zero", "1e-400", "Number(0.0000000000000000000000000000) 0 6 | Eof 6 6"),
        ok("huge_negative_exponent_is_zero", "1e-99999999999999999999",
           "Number(0.0000000000000000000000000000) 0 23 | Eof 23 23"),
        ok("zero_with_huge_exponent", "0e999", "Number(0) 0 5 | Eof 5 5"),
        ok("fraction_with_exponent", "1.25e2", "Number(125) 0 6 | Eof 6 6"),
        // Exponent literals are exact, however many digits (no double on the way).
        ok("exponent_beyond_double_precision", "1e23",
           "Number(100000000000000000000000) 0 4 | Eof 4 4"),
        ok("twenty_digits_exponent_zero", "12345678901234567891e0",
           "Number(12345678901234567891) 0 22 | Eof 22 22"),
        ok("exponent_keeps_the_fraction_left", "1.50e1", "Number(15.0) 0 6 | Eof 6 6"),
        ok("exponent_to_the_28th_place", "1e-28",
           "Number(0.0000000000000000000000000001) 0 5 | Eof 5 5"),
        ok("exponent_past_the_28th_place_rounds_up", "5e-29",
           "Number(0.0000000000000000000000000001) 0 5 | Eof 5 5"),
        ok("exponent_to_the_largest_number", "7.9228162514264337593543950335e28",
           "Number(79228162514264337593543950335) 0 33 | Eof 33 33"),
        ok("exponent_moves_a_long_fraction", "0.00000000000000000000000000000000001e35",
           "Number(1) 0 40 | Eof 40 40"),
        ok("number_then_name", "12abc", "Number(12) 0 2 | Identifier(\"abc\") 2 5 | Eof 5 5"),
        ok("underscore_starts_a_name", "1_000", "Number(1) 0 1 | Identifier(\"_000\") 1 5 | Eof 5 5"),
        ok("minus_is_separate", "-5", "Minus 0 1 | Number(5) 1 2 | Eof 2 2"),
        // 28 fractional digits kept, the last rounded up by the 29th (5).
        ok("thirty_fractional_digits", "0.111111111111111111111111111151",
           "Number(0.1111111111111111111111111112) 0 32 | Eof 32 32"),
        ok("twenty_nine_digit_integer", "12345678901234567890123456789",
           "Number(12345678901234567890123456789) 0 29 | Eof 29 29"),
        err("bare_exponent", "1e", "invalid number '1e' at position 0", 0, 2),
        err("exponent_sign_only", "1e+", "invalid number '1e+' at position 0", 0, 3),
        err("overflowing_exponent", "1e400", "invalid number '1e400' at position 0", 0, 5),
        err("exponent_beyond_decimal_range", "1e29", "invalid number '1e29' at position 0", 0, 4),
        err("exponent_one_past_the_largest_number", "7.9228162514264337593543950336e28",
            "invalid number '7.9228162514264337593543950336e28' at position 0", 0, 33),
        err("thirty_digit_integer", "123456789012345678901234567890",
            "invalid number '123456789012345678901234567890' at position 0", 0, 30),
        err("huge_exponent", "1e99999999999999999999",
            "invalid number '1e99999999999999999999' at position 0", 0, 22),
        err("fraction_then_bare_exponent", "1.5e", "invalid number '1.5e' at position 0", 0, 4),
        err("invalid_number_later", "a + 1e", "invalid number '1e' at position 4", 4, 6)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Strings, LexerTest,
    ::testing::Values(
        ok("adjacent_strings", "'it''s'", "StringLit(\"it\") 0 4 | StringLit(\"s\") 4 7 | Eof 7 7"),
        ok("other_quote_needs_no_escape", "\"it's\"", "StringLit(\"it's\") 0 6 | Eof 6 6"),
        ok("unicode_escape", "\"a\\u0041\"", "StringLit(\"aA\") 0 9 | Eof 9 9"),
        ok("unicode_escape_lower_hex", "'\\u00e9'", "StringLit(\"\u00e9\") 0 8 | Eof 8 8"),
        ok("simple_escapes", "'\\n\\r\\t\\\\\\'\\\"'",
           "StringLit(\"\\n\\r\\t\\\\'\\\"\") 0 14 | Eof 14 14"),
        ok("line_break_taken", "'a\nb'", "StringLit(\"a\\nb\") 0 5 | Eof 5 5"),
        ok("nul_escape_described", "'\\u0000'", "StringLit(\"\\0\") 0 8 | Eof 8 8"),
        ok("control_described_in_hex", "'\\u0001\\u200b'", "StringLit(\"\\u{1}\\u{200b}\") 0 14 | Eof 14 14"),
        err("surrogate_escape", "'\\uD83D'", "invalid unicode codepoint '\\uD83D' at position 1", 1, 7),
        err("unknown_escape", "'\\x'", "unrecognized escape sequence '\\x' at position 1", 1, 3),
        err("unknown_escape_non_ascii", "'\\\u00e9'",
            "unrecognized escape sequence '\\\u00e9' at position 1", 1, 3),
        err("short_unicode_escape", "'\\u12G4'",
            "invalid unicode escape '\\u12' at position 1: expected 4 hex digits", 1, 5),
        err("unicode_escape_at_end", "'\\u12",
            "invalid unicode escape '\\u12' at position 1: expected 4 hex digits", 1, 5),
        err("unicode_escape_no_digits", "'\\u'",
            "invalid unicode escape '\\u' at position 1: expected 4 hex digits", 1, 3),
        err("unterminated", "'abc", "unterminated string", 0, 4),
        err("unterminated_after_escape", "x + \"a\\\"", "unterminated string", 4, 8),
        err("escape_at_end", "'a\\", "unterminated string escape", 2, 3)),
    case_name);

// Keywords match only in lower case. Both `=` and `==` lex as `Eq`, so `===` is `==` then `=`.
// Two-character operators win over their one-character prefixes. A lone `|` is an error, while
// `|>` gets its own reserved-operator message spanning both characters.
INSTANTIATE_TEST_SUITE_P(
    NamesAndPunctuation, LexerTest,
    ::testing::Values(
        ok("keywords", "let in if then else and or not true false null",
           "Let 0 3 | In 4 6 | If 7 9 | Then 10 14 | Else 15 19 | And 20 23 | Or 24 26 | "
           "Not 27 30 | True 31 35 | False 36 41 | Null 42 46 | Eof 46 46"),
        ok("keywords_are_case_sensitive", "True NULL Let",
           "Identifier(\"True\") 0 4 | Identifier(\"NULL\") 5 9 | Identifier(\"Let\") 10 13 | "
           "Eof 13 13"),
        ok("name_with_digits_and_underscores", "_a1 b_2",
           "Identifier(\"_a1\") 0 3 | Identifier(\"b_2\") 4 7 | Eof 7 7"),
        ok("single_eq", "a = b", "Identifier(\"a\") 0 1 | Eq 2 3 | Identifier(\"b\") 4 5 | Eof 5 5"),
        ok("double_eq", "a == b", "Identifier(\"a\") 0 1 | Eq 2 4 | Identifier(\"b\") 5 6 | Eof 6 6"),
        ok("not_eq", "a != b", "Identifier(\"a\") 0 1 | NotEq 2 4 | Identifier(\"b\") 5 6 | Eof 6 6"),
        ok("bang", "a ! b", "Identifier(\"a\") 0 1 | Bang 2 3 | Identifier(\"b\") 4 5 | Eof 5 5"),
        ok("double_question", "a ?? b",
           "Identifier(\"a\") 0 1 | DoubleQuestion 2 4 | Identifier(\"b\") 5 6 | Eof 6 6"),
        ok("all_punctuation", "$%&()*+,-./:[]{}<><=>=?\?=",
           "Dollar 0 1 | Percent 1 2 | Ampersand 2 3 | LParen 3 4 | RParen 4 5 | Star 5 6 | "
           "Plus 6 7 | Comma 7 8 | Minus 8 9 | Dot 9 10 | Slash 10 11 | Colon 11 12 | "
           "LBracket 12 13 | RBracket 13 14 | LBrace 14 15 | RBrace 15 16 | Lt 16 17 | Gt 17 18 | "
           "LtEq 18 20 | GtEq 20 22 | DoubleQuestion 22 24 | Eq 24 25 | Eof 25 25"),
        ok("question_alone", "a ? b : c",
           "Identifier(\"a\") 0 1 | Question 2 3 | Identifier(\"b\") 4 5 | Colon 6 7 | "
           "Identifier(\"c\") 8 9 | Eof 9 9"),
        ok("triple_eq_is_eq_eq", "===", "Eq 0 2 | Eq 2 3 | Eof 3 3"),
        err("double_bar", "a || b", "unexpected character '|' at position 2", 2, 3),
        err("bar_at_end", "a |", "unexpected character '|' at position 2", 2, 3),
        err("pipe", "a |> b", "pipe operator `|>` is reserved for future use at position 2", 2, 4),
        err("hash", "#", "unexpected character '#' at position 0", 0, 1),
        err("semicolon_after_tokens", "a;", "unexpected character ';' at position 1", 1, 2)),
    case_name);

// Spot-checks the first, last and some middle kinds so that names stay in step with the enum.
TEST(LexerTest, TokenKindNamesFollowTheEnum) {
  EXPECT_EQ(token_kind_name(TokenKind::Number), "Number");
  EXPECT_EQ(token_kind_name(TokenKind::Identifier), "Identifier");
  EXPECT_EQ(token_kind_name(TokenKind::DoubleQuestion), "DoubleQuestion");
  EXPECT_EQ(token_kind_name(TokenKind::At), "At");
  EXPECT_EQ(token_kind_name(TokenKind::Eof), "Eof");
}

// The byte 0x80 has no lead byte, so decoding replaces it with one U+FFFD. That leaves three code
// points, and the error span covers only the middle one.
TEST(LexerTest, CodePointsOfIllFormedUtf8) {
  // A stray continuation byte decodes to one U+FFFD, which is an unexpected character.
  const std::u32string cps = to_code_points("a\x80" "b");
  ASSERT_EQ(cps.size(), 3u);
  EXPECT_EQ(cps[1], U'\uFFFD');
  const auto result = tokenize(cps);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().span, std::optional<Span>(Span{1, 2}));
}

// The outcome of a lexing as one comparable text: the tokens, or the error and its span.
std::string outcome(const std::expected<TokenList, ParseError>& result) {
  if (result) return render(*result);
  const Span span = result.error().span.value_or(Span{});
  return "error " + result.error().message + " " + std::to_string(span.start) + " " +
         std::to_string(span.end);
}

// Lexing UTF-8 text gives exactly what lexing its decoded code points gives, for every prefix of
// texts that mix ASCII with multi-byte characters, ill-formed and truncated sequences, inside and
// outside strings, comments, numbers and names (a prefix cuts sequences and tokens anywhere).
TEST(LexerTest, Utf8TextLexesAsItsCodePoints) {
  // Each text mixes one feature with multi-byte, ill-formed or truncated UTF-8: overlong,
  // out-of-range and surrogate encodings, lone continuation bytes, cut sequences, inside and
  // outside strings and comments.
  const std::vector<std::string> texts = {
      "$price * $qty + 1.50e2 >= 10 and not true",
      "let x = 'caf\u00e9' in x & \"\\t\"",
      "@2024-01-31T10:20:30+01:00 != @2024-02-01 ?? @x",
      "\"caf\xc3\xa9\" + \"\xe2\x82\xac\" // \xf0\x9f\x98\x80\n$a",
      "$a\xc3\xa9 + 1",
      "\xe2\x80\x83$a\xc2\xa0== 2",           // em space, no-break space as white space
      "'\x80\xbf' + '\xc3' + '\xe2\x82' + '\xf0\x9f\x98'",
      "\xed\xa0\x80 'x'",                         // encoded surrogate
      "\xf4\x90\x80\x80 \xc0\xaf \xff",
      "/* \xc3\xa9 */ 1 /* open \xe2\x82",
      "'\\u00' + '\\ud800' + '\\q' + '\xc3\xa9\\\xc3\xa9'",
      "1e 2 |> 3 | 4 \xc3\xa9",
      "if $a then [1, 2] else {b: $c.d[3]}",
  };
  std::vector<std::string> all = texts;
  // Every ASCII character between two tokens and inside a string (white space or not, tokens,
  // unexpected characters).
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    all.push_back("1" + one + "2");
    all.push_back("'" + one + "'");
  }
  for (const std::string& text : all) {
    // `n` runs up to and including `size()`, so the empty prefix and the full text are both
    // checked.
    for (std::size_t n = 0; n <= text.size(); ++n) {
      const std::string_view prefix = std::string_view(text).substr(0, n);
      SCOPED_TRACE(std::string(prefix));
      // The two entry points must agree on the tokens and positions, or on the error message and
      // span.
      EXPECT_EQ(outcome(tokenize(prefix)), outcome(tokenize(to_code_points(prefix))));
    }
  }
}

TEST(LexerTest, CopyKeepsPayloadAndSpan) {
  const auto tokens = tokenize(to_code_points("'x' 2.50"));
  ASSERT_TRUE(tokens.has_value());
  // `a` and `b` are copies, yet `text` and `number` still resolve their payloads through the list.
  const Token a = (*tokens)[0];
  const Token b = (*tokens)[1];
  EXPECT_EQ(a.kind, TokenKind::StringLit);
  EXPECT_EQ(tokens->text(a), "x");
  EXPECT_EQ(a.span(), (Span{0, 3}));
  // The number payload keeps its written scale: `2.50`, not `2.5`.
  EXPECT_EQ(tokens->number(b).to_string(), "2.50");
  EXPECT_EQ(b.span(), (Span{4, 8}));
}

// A lexer that hands out a few tokens at a time gives the list that lexing the text whole gives,
// token for token with their payloads, however the text is cut; `keep_last` keeps the payloads
// of the tokens it keeps.
TEST(LexerTest, StretchesMakeTheWholeList) {
  std::string text;
  // Each line yields about 22 tokens, some 6600 in all, so even the 4096-token stretch needs
  // several `lex` calls and every stretch size cuts the text mid-stream.
  for (int i = 0; i < 300; ++i) {
    text += "let x" + std::to_string(i) + " = 'cafe\\n' in @2024-01-0" + std::to_string(i % 9 + 1) +
            " != @x('a').b ?? $y[" + std::to_string(i) + "] * 1.50e1 // note\n";
  }
  // ASCII text is lexed in place, any other text as code points.
  for (const std::string& source : {text, text + "'caf\u00e9'"}) {
    const auto whole = tokenize(source);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    for (const std::size_t stretch : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(stretch);
      Lexer lexer(source);
      TokenList tokens;
      std::string rendered;
      while (!lexer.done()) {
        // Drops all but the last token before each call. On the first pass the list is empty, so
        // `kept` is 0.
        tokens.keep_last(1);
        // Tokens below `kept` were rendered on an earlier pass, so only those appended by this
        // `lex` call are rendered now.
        const std::size_t kept = tokens.size();
        // Asks for up to `stretch` more tokens. The loop ends when `done()` reports that the whole
        // text has been lexed.
        ASSERT_TRUE(lexer.lex(tokens, stretch).has_value());
        for (std::size_t i = kept; i < tokens.size(); ++i) {
          if (!rendered.empty()) rendered += " | ";
          const Token& t = tokens[i];
          rendered += tokens.description(t) + " " + std::to_string(t.start) + " " +
                      std::to_string(t.end);
        }
      }
      // The stretches, joined, must match the whole-text rendering, including payloads of tokens
      // that survived `keep_last`.
      EXPECT_EQ(rendered, render(*whole));
    }
  }
}

TEST(LexerTest, KeepLastKeepsPayloads) {
  auto tokens = tokenize(std::string_view("x 'a' 2.50 name"));
  ASSERT_TRUE(tokens.has_value());
  // The list holds five tokens including Eof, so keeping four drops only `x`. The survivors keep
  // their payloads and their original positions.
  tokens->keep_last(4);
  EXPECT_EQ(render(*tokens),
            "StringLit(\"a\") 2 5 | Number(2.50) 6 10 | Identifier(\"name\") 11 15 | Eof 15 15");
  // Keeping zero tokens empties the list, Eof included.
  tokens->keep_last(0);
  EXPECT_TRUE(tokens->empty());
}

}  // namespace
}  // namespace zux
