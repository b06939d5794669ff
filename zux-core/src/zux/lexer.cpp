#include "zux/lexer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/unicode.h"

namespace zux {
namespace {

// Names in TokenKind order; the static_assert keeps the table and the enum in step.
constexpr std::array<std::string_view, kTokenKindCount> kTokenKindNames = {
    "Number", "StringLit", "True",     "False",     "Null",   "DateLiteral", "DateTimeLiteral",
    "Identifier", "Let",   "In",       "If",        "Then",   "Else",        "And",
    "Or",     "Not",       "Bang",     "Plus",      "Minus",  "Star",        "Slash",
    "Percent", "Ampersand", "Eq",      "NotEq",     "Lt",     "Gt",          "LtEq",
    "GtEq",   "DoubleQuestion", "Question", "LParen", "RParen", "LBracket", "RBracket",
    "LBrace", "RBrace",    "Comma",    "Dot",       "Colon",  "Dollar",      "At",
    "Eof",
};
static_assert(static_cast<std::size_t>(TokenKind::Eof) + 1 == kTokenKindCount,
              "kTokenKindNames must list every TokenKind, in order");

struct Keyword {
  std::u32string_view word;
  TokenKind kind;
};
constexpr Keyword kKeywords[] = {
    {U"let", TokenKind::Let},   {U"in", TokenKind::In},     {U"if", TokenKind::If},
    {U"then", TokenKind::Then}, {U"else", TokenKind::Else}, {U"and", TokenKind::And},
    {U"or", TokenKind::Or},     {U"not", TokenKind::Not},   {U"true", TokenKind::True},
    {U"false", TokenKind::False}, {U"null", TokenKind::Null},
};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
bool is_name_start(char32_t c) { return is_ascii_letter(c) || c == U'_'; }
bool is_name_char(char32_t c) { return is_name_start(c) || is_ascii_digit(c); }
// White_Space: among ASCII characters exactly tab, line feed, vertical tab, form feed, carriage
// return and space; other characters are asked of the Unicode tables.
bool is_blank(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return qv::platform::is_white_space(c);
}

void append_utf8(std::string& out, char32_t c) {
  std::array<std::uint8_t, U8_MAX_LENGTH> buf{};
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf.data(), n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

std::string text_of(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}
// An ASCII-only byte source is already its own UTF-8.
std::string text_of(std::string_view text) { return std::string(text); }

bool same_word(std::u32string_view keyword, std::u32string_view word) { return keyword == word; }
bool same_word(std::u32string_view keyword, std::string_view word) {
  return keyword.size() == word.size() &&
         std::equal(keyword.begin(), keyword.end(), word.begin(),
                    [](char32_t k, char w) { return k == static_cast<unsigned char>(w); });
}

// The value of a number literal, read exactly, exponent included (no binary double on the way):
// it is the value of the same number written out without an exponent, fractional digits beyond
// the 28th rounded away (1e-400 is 0). An unreadable text ("1e", "1e+") or a value whose integer
// part leaves the decimal's range (1e29, 79228162514264337593543950336) gives nothing, which the
// lexer reports as an invalid number.
std::optional<qv::platform::Decimal> read_number(std::string_view text) {
  auto value = qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Round);
  if (!value) return std::nullopt;
  return *value;
}

// Tokens reserved up front, at most: enough for the short texts most expressions are.
constexpr std::size_t kReservedTokens = 32;

}  // namespace

// Appends tokens and their payloads to a list, growing its tables by `grow_polled` once they are
// long. Every function returns false once the call is interrupted (the list is then dropped).
class TokenWriter {
 public:
  explicit TokenWriter(TokenList& list) : list_(list) {}

  // Room for one more token with a payload of either kind: called before each token.
  bool room_for_token() {
    return room_for_one(list_.tokens_) && room_for_one(list_.numbers_) &&
           room_for_one(list_.text_ends_);
  }
  void token(TokenKind kind, std::size_t start, std::size_t end, std::uint64_t payload = 0) {
    Token& t = list_.tokens_.emplace_back();
    t.start = start;
    t.end = end;
    t.payload = payload;
    t.kind = kind;
  }
  void number(std::size_t start, std::size_t end, const qv::platform::Decimal& value) {
    token(TokenKind::Number, start, end, list_.numbers_.size());
    list_.numbers_.push_back(value);
  }
  // The text of the next text token is appended piece by piece (`append`), then the token is
  // made (`text_token`).
  bool append(std::string_view piece) {
    std::string& texts = list_.texts_;
    while (texts.size() + piece.size() > texts.capacity() && texts.size() >= kPolledGrowthFrom) {
      if (!grow_polled(texts)) return false;
    }
    texts.append(piece);
    return true;
  }
  void text_token(TokenKind kind, std::size_t start, std::size_t end) {
    token(kind, start, end, list_.text_ends_.size());
    list_.text_ends_.push_back(list_.texts_.size());
  }
  void reserve_tokens(std::size_t count) { list_.tokens_.reserve(count); }

 private:
  TokenList& list_;
};

namespace {

// The lexer over a text of code units CharT: bytes of an ASCII text, or code points.
template <typename CharT>
class TextLexer {
 public:
  TextLexer(std::basic_string_view<CharT> source, std::size_t position)
      : src_(source), n_(source.size()), pos_(position) {}

  // Appends up to `count` tokens to `tokens`, the last of them Eof when the end is reached.
  std::expected<void, ParseError> run_into(TokenList& tokens, std::size_t count) {
    TokenWriter out(tokens);
    out_ = &out;
    // Every token takes at least one character: short texts never grow the list.
    out.reserve_tokens(std::min<std::size_t>({n_ - pos_ + 1, count, kReservedTokens}));
    for (std::size_t made = 0; made < count; ++made) {
      if (auto skipped = skip_blanks(); !skipped) return std::unexpected(std::move(skipped.error()));
      // A token is a few characters' work; a call interrupted meanwhile drops what it lexed.
      if (qv::platform::interrupt_requested() || !out.room_for_token()) return interrupted();
      if (pos_ >= n_) {
        out.token(TokenKind::Eof, n_, n_);
        done_ = true;
        return {};
      }
      if (auto token = next_token(); !token) return std::unexpected(std::move(token.error()));
    }
    return {};
  }

  std::size_t position() const { return pos_; }
  bool done() const { return done_; }

 private:
  // Characters of one literal copied between two polls for an interrupt.
  static constexpr std::size_t kPieceCharacters = qv::platform::kInterruptPieceBytes;

  // The character at i as a code point (in an ASCII-only byte source each byte is one).
  char32_t cp(std::size_t i) const {
    if constexpr (std::is_same_v<CharT, char>) {
      return static_cast<char32_t>(static_cast<unsigned char>(src_[i]));
    } else {
      return src_[i];
    }
  }
  char32_t at(std::size_t i) const { return i < n_ ? cp(i) : U'\0'; }
  bool has(std::size_t i) const { return i < n_; }

  static ParseError error(std::size_t start, std::size_t end, std::string message) {
    return ParseError{Span{start, end}, std::move(message)};
  }
  std::unexpected<ParseError> interrupted() const {
    return std::unexpected(error(pos_, pos_, "interrupted"));
  }

  // The source's characters from `from` to `to`, as UTF-8 text in the list's current text. A long
  // stretch goes in pieces with a poll after each; false once the call is interrupted.
  bool append_source(std::size_t from, std::size_t to) {
    while (from < to) {
      const std::size_t piece = std::min(to - from, kPieceCharacters);
      if constexpr (std::is_same_v<CharT, char>) {
        // An ASCII-only byte source is already its own UTF-8.
        if (!out_->append(src_.substr(from, piece))) return false;
      } else {
        std::array<std::uint8_t, U8_MAX_LENGTH> buf{};
        for (std::size_t i = from; i < from + piece; ++i) {
          std::int32_t length = 0;
          U8_APPEND_UNSAFE(buf.data(), length, static_cast<UChar32>(src_[i]));
          if (!out_->append({reinterpret_cast<const char*>(buf.data()),
                             static_cast<std::size_t>(length)})) {
            return false;
          }
        }
      }
      from += piece;
      if (piece == kPieceCharacters &&
          qv::platform::interrupt_requested(piece / qv::platform::kInterruptBytesPerWork)) {
        return false;
      }
    }
    return true;
  }
  bool append_code_point(char32_t c) {
    std::string utf8;
    append_utf8(utf8, c);
    return out_->append(utf8);
  }

  // A token whose text is the source's characters from `start` to `pos_`.
  std::expected<void, ParseError> text_token(TokenKind kind, std::size_t start) {
    if (!append_source(start, pos_)) return interrupted();
    out_->text_token(kind, start, pos_);
    return {};
  }

  // White space, // line comments and /* block comments */, repeatedly.
  std::expected<void, ParseError> skip_blanks() {
    for (;;) {
      while (has(pos_) && is_blank(cp(pos_))) ++pos_;
      if (at(pos_) != U'/' || !has(pos_ + 1)) return {};
      if (cp(pos_ + 1) == U'/') {
        pos_ += 2;
        while (has(pos_) && cp(pos_) != U'\n') ++pos_;
        continue;
      }
      if (cp(pos_ + 1) != U'*') return {};
      // The closing "*/" must begin at least two characters after the "/", so "/*/" stays open.
      const std::size_t open = pos_;
      std::size_t k = open + 2;
      while (has(k + 1) && !(cp(k) == U'*' && cp(k + 1) == U'/')) ++k;
      if (!has(k + 1)) {
        const std::size_t end = (open + 2 == n_) ? n_ : n_ - 1;
        return std::unexpected(
            error(open, end, fmt::format("unterminated block comment at position {}", open)));
      }
      pos_ = k + 2;
    }
  }

  std::expected<void, ParseError> next_token() {
    const std::size_t i = pos_;
    const char32_t c = cp(i);
    if (c == U'@') return at_sign(i);
    if (is_ascii_digit(c)) return number(i);
    if (c == U'"' || c == U'\'') return string(i, c);
    if (is_name_start(c)) return name(i);
    if (auto kind = punctuation(i)) {
      out_->token(*kind, i, pos_);
      return {};
    }
    if (c == U'|') {
      if (at(i + 1) == U'>') {
        return std::unexpected(error(
            i, i + 2,
            fmt::format("pipe operator `|>` is reserved for future use at position {}", i)));
      }
      return std::unexpected(
          error(i, i + 1, fmt::format("unexpected character '|' at position {}", i)));
    }
    std::string shown;
    append_utf8(shown, c);
    return std::unexpected(
        error(i, i + 1, fmt::format("unexpected character '{}' at position {}", shown, i)));
  }

  // "@" then DDDD-DD-DD starts a date literal; a "T" after it makes a date-time literal that takes
  // up to eight more characters of any kind, then a "+"/"-" with a digit after it and up to five
  // more characters, or a "Z". The calendar is checked when the literal is evaluated.
  std::expected<void, ParseError> at_sign(std::size_t i) {
    const bool shaped = has(i + 10) && is_ascii_digit(cp(i + 1)) && is_ascii_digit(cp(i + 2)) &&
                        is_ascii_digit(cp(i + 3)) && is_ascii_digit(cp(i + 4)) &&
                        cp(i + 5) == U'-' && is_ascii_digit(cp(i + 6)) &&
                        is_ascii_digit(cp(i + 7)) && cp(i + 8) == U'-' &&
                        is_ascii_digit(cp(i + 9)) && is_ascii_digit(cp(i + 10));
    if (!shaped) {
      pos_ = i + 1;
      out_->token(TokenKind::At, i, pos_);
      return {};
    }
    pos_ = i + 11;
    TokenKind kind = TokenKind::DateLiteral;
    if (has(pos_) && cp(pos_) == U'T') {
      kind = TokenKind::DateTimeLiteral;
      pos_ = std::min(pos_ + 1 + 8, n_);
      if (has(pos_ + 1) && (cp(pos_) == U'+' || cp(pos_) == U'-') &&
          is_ascii_digit(cp(pos_ + 1))) {
        pos_ = std::min(pos_ + 1 + 5, n_);
      } else if (has(pos_) && cp(pos_) == U'Z') {
        ++pos_;
      }
    }
    return text_token(kind, i);
  }

  // Digits, then "." only when a digit follows it, then "e"/"E" with an optional sign and any
  // run of digits. A number token never carries a sign.
  std::expected<void, ParseError> number(std::size_t i) {
    pos_ = i;
    while (has(pos_) && is_ascii_digit(cp(pos_))) ++pos_;
    if (at(pos_) == U'.' && has(pos_ + 1) && is_ascii_digit(cp(pos_ + 1))) {
      pos_ += 1;
      while (has(pos_) && is_ascii_digit(cp(pos_))) ++pos_;
    }
    if (has(pos_) && (cp(pos_) == U'e' || cp(pos_) == U'E')) {
      ++pos_;
      if (has(pos_) && (cp(pos_) == U'+' || cp(pos_) == U'-')) ++pos_;
      while (has(pos_) && is_ascii_digit(cp(pos_))) ++pos_;
    }
    // The literal is ASCII: in a byte source it is read in place.
    std::string copied;
    std::string_view text;
    if constexpr (std::is_same_v<CharT, char>) {
      text = src_.substr(i, pos_ - i);
    } else {
      copied.assign(src_.begin() + static_cast<std::ptrdiff_t>(i),
                    src_.begin() + static_cast<std::ptrdiff_t>(pos_));
      text = copied;
    }
    auto value = read_number(text);
    if (!value) {
      return std::unexpected(
          error(i, pos_, fmt::format("invalid number '{}' at position {}",
                                     qv::platform::message_excerpt(text), i)));
    }
    out_->number(i, pos_, *value);
    return {};
  }

  // The text goes into the list as it is read: runs of plain characters in one piece each, an
  // escape's character alone.
  std::expected<void, ParseError> string(std::size_t open, char32_t quote) {
    pos_ = open + 1;
    std::size_t run = pos_;  // the first plain character not yet in the text
    for (;;) {
      if (!has(pos_)) return std::unexpected(error(open, n_, "unterminated string"));
      const char32_t c = cp(pos_);
      if (c != quote && c != U'\\') {
        // A long run goes into the text in pieces, each polled for an interrupt.
        if (++pos_ - run == kPieceCharacters) {
          if (!append_source(run, pos_)) return interrupted();
          run = pos_;
        }
        continue;
      }
      if (!append_source(run, pos_)) return interrupted();
      if (c == quote) {
        ++pos_;
        out_->text_token(TokenKind::StringLit, open, pos_);
        return {};
      }
      const std::size_t backslash = pos_;
      if (!has(backslash + 1)) {
        return std::unexpected(error(backslash, backslash + 1, "unterminated string escape"));
      }
      const char32_t e = cp(backslash + 1);
      char32_t resolved = 0;
      pos_ = backslash + 2;
      switch (e) {
        case U'"':
        case U'\'':
        case U'\\':
          resolved = e;
          break;
        case U'n':
          resolved = U'\n';
          break;
        case U'r':
          resolved = U'\r';
          break;
        case U't':
          resolved = U'\t';
          break;
        case U'u': {
          std::size_t k = backslash + 2;
          char32_t code = 0;
          while (k < backslash + 6 && has(k) && is_hex_digit(cp(k))) {
            const char32_t h = cp(k);
            code = code * 16 + (is_ascii_digit(h) ? h - U'0' : (h | 0x20) - U'a' + 10);
            ++k;
          }
          const std::string digits = text_of(src_.substr(backslash + 2, k - (backslash + 2)));
          if (k < backslash + 6) {
            return std::unexpected(error(
                backslash, k,
                fmt::format("invalid unicode escape '\\u{}' at position {}: expected 4 hex digits",
                            digits, backslash)));
          }
          if (code >= 0xD800 && code <= 0xDFFF) {
            return std::unexpected(error(
                backslash, k,
                fmt::format("invalid unicode codepoint '\\u{}' at position {}", digits, backslash)));
          }
          resolved = code;
          pos_ = k;
          break;
        }
        default: {
          std::string shown;
          append_utf8(shown, e);
          return std::unexpected(
              error(backslash, backslash + 2,
                    fmt::format("unrecognized escape sequence '\\{}' at position {}", shown,
                                backslash)));
        }
      }
      if (!append_code_point(resolved)) return interrupted();
      run = pos_;
    }
  }

  std::expected<void, ParseError> name(std::size_t i) {
    pos_ = i;
    while (has(pos_) && is_name_char(cp(pos_))) ++pos_;
    const std::basic_string_view<CharT> word = src_.substr(i, pos_ - i);
    for (const auto& k : kKeywords) {
      if (same_word(k.word, word)) {
        out_->token(k.kind, i, pos_);
        return {};
      }
    }
    return text_token(TokenKind::Identifier, i);
  }

  // The longest punctuation form at i; advances past it.
  std::optional<TokenKind> punctuation(std::size_t i) {
    const char32_t c = cp(i);
    const char32_t d = at(i + 1);
    const auto two = [&](TokenKind kind) {
      pos_ = i + 2;
      return kind;
    };
    const auto one = [&](TokenKind kind) {
      pos_ = i + 1;
      return kind;
    };
    switch (c) {
      case U'!':
        return d == U'=' ? two(TokenKind::NotEq) : one(TokenKind::Bang);
      case U'<':
        return d == U'=' ? two(TokenKind::LtEq) : one(TokenKind::Lt);
      case U'>':
        return d == U'=' ? two(TokenKind::GtEq) : one(TokenKind::Gt);
      case U'?':
        return d == U'?' ? two(TokenKind::DoubleQuestion) : one(TokenKind::Question);
      case U'=':
        return d == U'=' ? two(TokenKind::Eq) : one(TokenKind::Eq);
      case U'$': return one(TokenKind::Dollar);
      case U'%': return one(TokenKind::Percent);
      case U'&': return one(TokenKind::Ampersand);
      case U'(': return one(TokenKind::LParen);
      case U')': return one(TokenKind::RParen);
      case U'*': return one(TokenKind::Star);
      case U'+': return one(TokenKind::Plus);
      case U',': return one(TokenKind::Comma);
      case U'-': return one(TokenKind::Minus);
      case U'.': return one(TokenKind::Dot);
      case U'/': return one(TokenKind::Slash);
      case U':': return one(TokenKind::Colon);
      case U'[': return one(TokenKind::LBracket);
      case U']': return one(TokenKind::RBracket);
      case U'{': return one(TokenKind::LBrace);
      case U'}': return one(TokenKind::RBrace);
      default: return std::nullopt;
    }
  }

  std::basic_string_view<CharT> src_;
  std::size_t n_;
  std::size_t pos_;
  bool done_ = false;
  TokenWriter* out_ = nullptr;  // the list being written (set by run_into)
};

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  return kTokenKindNames.at(static_cast<std::size_t>(kind));
}

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) out.push_back(qv::platform::next_code_point(utf8, pos));
  return out;
}

// ---- Lexer ----------------------------------------------------------------------------------

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Lexer::Lexer(std::string_view utf8) : ascii_(is_ascii(utf8)) {
  // In ASCII text every byte is one code point, so byte offsets are the character positions and
  // the bytes are lexed in place; any other text is decoded first.
  if (ascii_) {
    bytes_ = utf8;
  } else {
    decoded_ = to_code_points(utf8);
    code_points_ = decoded_;
  }
}

Lexer::Lexer(std::u32string_view code_points) : code_points_(code_points), ascii_(false) {}

Lexer::Lexer(const Lexer& text, std::size_t position)
    : bytes_(text.bytes_),
      code_points_(text.code_points_),
      ascii_(text.ascii_),
      position_(position) {}

std::size_t Lexer::length() const noexcept {
  return ascii_ ? bytes_.size() : code_points_.size();
}

std::expected<void, ParseError> Lexer::lex(TokenList& tokens, std::size_t count) {
  if (done_) return {};
  const auto run = [&](auto&& lexer) {
    auto lexed = lexer.run_into(tokens, count);
    position_ = lexer.position();
    done_ = lexer.done();
    return lexed;
  };
  if (ascii_) return run(TextLexer<char>(bytes_, position_));
  return run(TextLexer<char32_t>(code_points_, position_));
}

std::expected<TokenList, ParseError> tokenize(std::u32string_view source) {
  TokenList tokens;
  if (auto lexed = Lexer(source).lex(tokens, kWholeText); !lexed) {
    return std::unexpected(std::move(lexed.error()));
  }
  return tokens;
}

std::expected<TokenList, ParseError> tokenize(std::string_view utf8) {
  TokenList tokens;
  if (auto lexed = tokenize_into(utf8, tokens); !lexed) {
    return std::unexpected(std::move(lexed.error()));
  }
  return tokens;
}

std::expected<void, ParseError> tokenize_into(std::string_view utf8, TokenList& tokens) {
  tokens.clear();
  return Lexer(utf8).lex(tokens, kWholeText);
}

std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = qv::platform::next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (qv::platform::is_non_printable(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// ---- TokenList ------------------------------------------------------------------------------

namespace {

// The kinds whose payload is a text.
bool has_text(TokenKind kind) {
  return kind == TokenKind::StringLit || kind == TokenKind::DateLiteral ||
         kind == TokenKind::DateTimeLiteral || kind == TokenKind::Identifier;
}

}  // namespace

std::string_view TokenList::text(const Token& token) const noexcept {
  if (!has_text(token.kind)) return {};
  const std::size_t i = token.payload;
  const std::size_t begin = i == 0 ? 0 : text_ends_[i - 1];
  return std::string_view(texts_).substr(begin, text_ends_[i] - begin);
}

const qv::platform::Decimal& TokenList::number(const Token& token) const noexcept {
  static constexpr qv::platform::Decimal kZero;
  return token.kind == TokenKind::Number ? numbers_[token.payload] : kZero;
}

std::string TokenList::description(const Token& token) const {
  const std::string_view name = token_kind_name(token.kind);
  switch (token.kind) {
    case TokenKind::Number:
      return fmt::format("{}({})", name, number(token).to_string());
    case TokenKind::StringLit:
    case TokenKind::DateLiteral:
    case TokenKind::DateTimeLiteral:
    case TokenKind::Identifier:
      return fmt::format("{}({})", name, quote_for_message(text(token)));
    default:
      return std::string(name);
  }
}

void TokenList::keep_last(std::size_t count) {
  count = std::min(count, tokens_.size());
  struct Kept {
    Token token;
    qv::platform::Decimal number;
    std::string text;
  };
  std::vector<Kept> kept;
  kept.reserve(count);
  for (std::size_t i = tokens_.size() - count; i < tokens_.size(); ++i) {
    kept.push_back({tokens_[i], number(tokens_[i]), std::string(text(tokens_[i]))});
  }
  clear();
  TokenWriter out(*this);
  for (const Kept& k : kept) {
    if (k.token.kind == TokenKind::Number) {
      out.number(k.token.start, k.token.end, k.number);
    } else if (has_text(k.token.kind)) {
      out.append(k.text);
      out.text_token(k.token.kind, k.token.start, k.token.end);
    } else {
      out.token(k.token.kind, k.token.start, k.token.end);
    }
  }
}

void TokenList::clear() noexcept {
  tokens_.clear();
  numbers_.clear();
  texts_.clear();
  text_ends_.clear();
}

std::size_t TokenList::room_bytes() const noexcept {
  return tokens_.capacity() * sizeof(Token) + numbers_.capacity() * sizeof(qv::platform::Decimal) +
         texts_.capacity() + text_ends_.capacity() * sizeof(std::size_t);
}

}  // namespace zux
