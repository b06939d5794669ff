// The ZUX lexer: source text to a list of tokens, each with its kind, payload and character span.
//
// Positions are 0-based code point indices into the source, never byte offsets: `tokenize` takes
// the source decoded into code points (`to_code_points` does that for UTF-8 text; a maximal
// ill-formed byte sequence decodes to U+FFFD and counts as one character), or UTF-8 text that it
// decodes the same way (ASCII text, where bytes and characters coincide, is lexed in place). The
// list always ends with one Eof token whose start and end are the number of characters. Tokens
// are in source order and never overlap; white space and comments make no tokens. Lexing stops at
// the first error, returned as a `ParseError` whose span is always set; no partial list is
// returned.
//
// A token is plain data of 24 bytes: its payload (a number's value, a name's or a literal's text)
// lies in tables of the list it belongs to, read through `TokenList::text` and
// `TokenList::number`. So a list of millions of tokens is a few blocks, freed at once whatever
// its length (tokens that owned their texts would make freeing it a pass over every token).
//
// Lexing polls for an interrupt of the call (qv/platform/interrupt.h) at every token and every
// mebibyte of a long literal, and a long list grows by copying its tokens in pieces with a poll
// after each (`grow_polled`): an interrupted call's lexing ends with the error "interrupted",
// which its caller drops.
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
#include <type_traits>
#include <vector>

#include "qv/platform/decimal.h"
#include "qv/platform/interrupt.h"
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

// One token: plain data, copied freely; its payload is read through the list it came from.
struct Token {
  std::size_t start = 0;  // position of the first character
  std::size_t end = 0;    // position just after the last character
  // The payload's entry in its list: for Number the index of its value, for StringLit,
  // DateLiteral, DateTimeLiteral and Identifier the index of its text; 0 for other kinds.
  std::uint64_t payload : 56 = 0;
  TokenKind kind : 8 = TokenKind::Eof;

  Span span() const { return {start, end}; }
};
static_assert(sizeof(Token) == 24 && std::is_trivially_copyable_v<Token> &&
                  std::is_trivially_destructible_v<Token>,
              "tokens are plain data: a list of them is freed without visiting them");

// The tokens of one text, in source order, with their payloads. Every table holds plain data, so
// the list is a handful of blocks however many tokens it has. Reused from text to text by
// `tokenize_into`, which clears it first.
class TokenList {
 public:
  std::size_t size() const noexcept { return tokens_.size(); }
  bool empty() const noexcept { return tokens_.empty(); }
  const Token& operator[](std::size_t i) const noexcept { return tokens_[i]; }
  const Token& back() const noexcept { return tokens_.back(); }
  const Token* begin() const noexcept { return tokens_.data(); }
  const Token* end() const noexcept { return tokens_.data() + tokens_.size(); }

  // The text of a StringLit (escapes resolved), DateLiteral or DateTimeLiteral ("@" included) or
  // Identifier token of this list; empty for other kinds. Valid until the list changes.
  std::string_view text(const Token& token) const noexcept;
  // The value of a Number token of this list, with the scale it was written with (1.50); zero
  // for other kinds.
  const qv::platform::Decimal& number(const Token& token) const noexcept;
  // The token's description in messages: the kind's name, followed for the five kinds with a
  // payload by the payload in parentheses: Number(1.50), Identifier("total"), StringLit("a\"b").
  std::string description(const Token& token) const;

  // The bytes of all the payload texts together.
  std::size_t text_bytes() const noexcept { return texts_.size(); }

  // Empties the list, keeping its room.
  void clear() noexcept;
  // Drops every token but the last `count`, which keep their payloads (renumbered) and order: for
  // a reader that lexes a long text a stretch at a time (`Lexer`).
  void keep_last(std::size_t count);
  // The bytes the list has allocated (its room, used or not).
  std::size_t room_bytes() const noexcept;

 private:
  friend class TokenWriter;  // the lexer's writer (lexer.cpp)

  std::vector<Token> tokens_;
  std::vector<qv::platform::Decimal> numbers_;  // Number payloads, in token order
  std::string texts_;                           // text payloads, back to back, in token order
  std::vector<std::size_t> text_ends_;          // where each text ends in texts_
};

// Doubles the room of a full list of plain values (a std::vector or std::string), copying them
// over in pieces with a poll for an interrupt after each: a list's own growth would copy
// hundreds of megabytes in one step. False once the call is interrupted (the list is then left as
// it was, and the caller drops it). Used by the lexer and the parser for lists that grow with the
// text; `kPolledGrowthFrom` is the length from which they grow this way.
inline constexpr std::size_t kPolledGrowthFrom = std::size_t{1} << 16;
template <class List>
[[gnu::noinline, gnu::cold]] bool grow_polled(List& list) {
  static_assert(std::is_trivially_copyable_v<typename List::value_type>);
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  List grown;
  grown.reserve(list.capacity() * 2);
  for (std::size_t from = 0; from < list.size(); from += kPiece) {
    const std::size_t to = from + kPiece < list.size() ? from + kPiece : list.size();
    grown.insert(grown.end(), list.begin() + static_cast<std::ptrdiff_t>(from),
                 list.begin() + static_cast<std::ptrdiff_t>(to));
    const std::size_t bytes = (to - from) * sizeof(typename List::value_type);
    if (qv::platform::interrupt_requested(bytes / qv::platform::kInterruptBytesPerWork + 1)) {
      return false;
    }
  }
  list.swap(grown);
  return true;
}

// Makes room for one more value in `list`, growing a long list by `grow_polled`; false once the
// call is interrupted.
template <class List>
bool room_for_one(List& list) {
  return list.size() < list.capacity() || list.size() < kPolledGrowthFrom || grow_polled(list);
}

// The source decoded from UTF-8 into code points; each maximal ill-formed sequence becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

// A count of tokens for `Lexer::lex` that is never reached: the whole text.
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

// Lexes one text a stretch at a time, for a reader that keeps only the tokens it still needs (the
// parser keeps a window of them, so that its memory for a long text does not grow with it). The
// tokens, positions and errors are those of `tokenize`: stretch by stretch, the same list.
// Not copyable or movable: a lexer made from another (`Lexer(text, position)`) reads that one's
// text, and must not outlive it.
class Lexer {
 public:
  // A lexer of UTF-8 text: ASCII text is read in place (the caller keeps it alive), any other
  // text is decoded into code points held here.
  explicit Lexer(std::string_view utf8);
  // A lexer of code points (the caller keeps them alive).
  explicit Lexer(std::u32string_view code_points);
  // A lexer of the same text as `text`, starting at character `position`, where a token starts.
  Lexer(const Lexer& text, std::size_t position);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Appends up to `count` more tokens to `tokens`, the last of them Eof once the end is reached;
  // or the first lexical error, after which the lexer is of no further use. Nothing once done.
  std::expected<void, ParseError> lex(TokenList& tokens, std::size_t count);
  // Whether the Eof token was appended.
  bool done() const noexcept { return done_; }
  // The number of characters of the text.
  std::size_t length() const noexcept;

 private:
  std::u32string decoded_;           // the code points of a UTF-8 text that is not ASCII
  std::string_view bytes_;           // an ASCII text
  std::u32string_view code_points_;  // the text's code points, when it is not ASCII
  bool ascii_ = false;
  std::size_t position_ = 0;  // where lexing goes on
  bool done_ = false;
};

// The token list of `source`, ending with Eof, or the first lexical error.
std::expected<TokenList, ParseError> tokenize(std::u32string_view source);

// The same for UTF-8 text: tokens, positions and errors are exactly those of
// `tokenize(to_code_points(utf8))`. ASCII text is lexed in place without decoding.
std::expected<TokenList, ParseError> tokenize(std::string_view utf8);

// The same as `tokenize(utf8)`, written into `tokens` (cleared first, its room kept) so that a
// caller lexing text after text can reuse one list. After an error `tokens` holds no useful list.
std::expected<void, ParseError> tokenize_into(std::string_view utf8, TokenList& tokens);

// `text` as a double-quoted literal for messages and printed trees: '"' and '\' get a backslash,
// tab, carriage return, line feed and NUL are \t, \r, \n and \0, other non-printable characters
// (control, format, separator other than the space, surrogate, private-use and unassigned code
// points) \u{hex} in lower-case hex without padding.
std::string quote_for_message(std::string_view text);

}  // namespace zux
