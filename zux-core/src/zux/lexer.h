// The ZUX lexer: source text to a list of tokens, each with its kind, payload and character span.
//
// Positions are 0-based code point indices into the source, never byte offsets: `tokenize` takes
// the source decoded into code points (`to_code_points` does that for UTF-8 text; a maximal
// ill-formed byte sequence decodes to U+FFFD and counts as one character), or UTF-8 text that it
// decodes the same way (ASCII text, where bytes and characters coincide, is lexed in place). The
// list always ends with one Eof token whose start and end are the number of characters. Tokens
// are in source order and never overlap; white space and comments make no tokens. Lexing stops at
// the first error, returned as a `ParseError` whose span is always set; no partial list is
// returned. Lexing polls for an interrupt of the call (qv/platform/interrupt.h) at every token,
// and a long list grows by moving its tokens in pieces with a poll after each: an interrupted
// call's lexing ends with the error "interrupted", which its caller drops.
//
// One left-to-right pass: each character is looked at a bounded number of times.
//
// Users: `parse` (parser.h), and walkers that splice source text by token spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/decimal.h"
#include "zux/error.h"

namespace zux {

// The 43 token kinds, in their fixed order. The enumerator's name is also the token's
// description in parser messages (`token_kind_name`).
enum class TokenKind : std::uint8_t {
  Number,           // payload: the exact decimal read from the literal (never signed)
  StringLit,        // payload: the text with escapes resolved
  True,
  False,
  Null,
  DateLiteral,      // payload: the literal's text, "@" included (calendar not checked)
  DateTimeLiteral,  // payload: the literal's text, "@" included (calendar not checked)
  Identifier,       // payload: the name
  Let,
  In,
  If,
  Then,
  Else,
  And,
  Or,
  Not,
  Bang,            // !
  Plus,            // +
  Minus,           // -
  Star,            // *
  Slash,           // /
  Percent,         // %
  Ampersand,       // &
  Eq,              // = and ==
  NotEq,           // !=
  Lt,              // <
  Gt,              // >
  LtEq,            // <=
  GtEq,            // >=
  DoubleQuestion,  // ??
  Question,        // ?
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Dot,
  Colon,
  Dollar,
  At,  // "@" that does not start a date literal
  Eof,
};
inline constexpr std::size_t kTokenKindCount = 43;

// The kind's name: "Number", "StringLit", ..., "Eof".
std::string_view token_kind_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::size_t start = 0;  // position of the first character
  std::size_t end = 0;    // position just after the last character
  // Payload of StringLit, DateLiteral, DateTimeLiteral and Identifier; empty for other kinds.
  std::string text;
  // Payload of Number; zero for other kinds. Keeps the scale it was written with (1.50).
  qv::platform::Decimal number;

  Span span() const { return {start, end}; }
  Token clone() const { return *this; }
};

// The source decoded from UTF-8 into code points; each maximal ill-formed sequence becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

// The token list of `source`, ending with Eof, or the first lexical error.
std::expected<std::vector<Token>, ParseError> tokenize(std::u32string_view source);

// The same for UTF-8 text: tokens, positions and errors are exactly those of
// `tokenize(to_code_points(utf8))`. ASCII text is lexed in place without decoding.
std::expected<std::vector<Token>, ParseError> tokenize(std::string_view utf8);

// The same as `tokenize(utf8)`, written into `tokens` (cleared first, its room kept) so that a
// caller lexing text after text can reuse one list. After an error `tokens` holds no useful list.
std::expected<void, ParseError> tokenize_into(std::string_view utf8, std::vector<Token>& tokens);

// The token's description in messages: the kind's name, followed for the five kinds with a
// payload by the payload in parentheses: Number(1.50), Identifier("total"), StringLit("a\"b").
std::string token_description(const Token& token);

// `text` as a double-quoted literal for messages and printed trees: '"' and '\' get a backslash,
// tab, carriage return, line feed and NUL are \t, \r, \n and \0, other non-printable characters
// (control, format, separator other than the space, surrogate, private-use and unassigned code
// points) \u{hex} in lower-case hex without padding.
std::string quote_for_message(std::string_view text);

}  // namespace zux
