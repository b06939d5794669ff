#include "quorvane/zux_rewrite_exact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/stack.h"
#include "qv/platform/unicode.h"
#include "quorvane/path_utils.h"
#include "zux/lexer.h"
#include "zux/parser.h"
#include "zux/prepare_host.h"

namespace quorvane {
namespace {

using zux::Token;
using zux::TokenKind;

constexpr std::array<std::string_view, 11> kKeywords = {
    "let", "in", "if", "then", "else", "and", "or", "not", "true", "false", "null"};

constexpr std::size_t kLongestKeyword = 5;  // "false"
static_assert(std::all_of(kKeywords.begin(), kKeywords.end(),
                          [](std::string_view k) { return k.size() <= kLongestKeyword; }),
              "kLongestKeyword bounds every keyword");

// Work of reading one imported key, in the interrupt poll's units (qv/platform/interrupt.h): a
// text copied and hashed into the set.
constexpr std::uint64_t kKeyWork = 4;

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

bool is_identifier_text(std::string_view text) {
  return !text.empty() && is_ident_start(text[0]) && std::all_of(text.begin(), text.end(), is_ident_char);
}
bool is_keyword(std::string_view text) {
  return std::find(kKeywords.begin(), kKeywords.end(), text) != kKeywords.end();
}
// A text the lexer reads as one Identifier token: what `$name`, `.name` and `@current.name` need.
bool is_zux_name(std::string_view text) { return is_identifier_text(text) && !is_keyword(text); }

// Byte offsets of the character positions of a text (the positions tokens and edits carry): in
// ASCII text a position is its byte offset and no table is made; otherwise a table holds the
// offset of every character and of the end.
class BytePositions {
 public:
  explicit BytePositions(std::string_view text) : size_(text.size()) {
    ascii_ = std::none_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80U) != 0; });
  }
  // Builds the table of a text that is not ASCII, polling as it goes: false once the call is
  // interrupted.
  bool build(std::string_view text) {
    if (ascii_) return true;
    constexpr std::size_t kCharactersPerPoll = std::size_t{1} << 16;
    byte_at_.reserve(size_ + 1);
    for (std::size_t pos = 0; pos < text.size();) {
      if (byte_at_.size() % kCharactersPerPoll == kCharactersPerPoll - 1 &&
          qv::platform::interrupt_requested(kCharactersPerPoll)) {
        return false;
      }
      byte_at_.push_back(pos);
      qv::platform::next_code_point(text, pos);
    }
    byte_at_.push_back(text.size());
    return true;
  }
  // The byte offset of character position `position`; the text's size at or past its end.
  std::size_t byte_of(std::size_t position) const {
    return ascii_ ? std::min(position, size_) : byte_at_[std::min(position, byte_at_.size() - 1)];
  }

 private:
  std::size_t size_;
  bool ascii_ = true;
  std::vector<std::size_t> byte_at_;
};

// Deeper than the parser's own nesting limit ever lets an expression go; a guard, not a rule.
constexpr std::size_t kMaxWalkDepth = 256;

// The walk over the token list. Every `bool` function answers false when the walk fails; the
// caller then gives the expression back unchanged. The grammar is the parser's, level by level,
// so every expression that parses is walked to its end.
class RewriteWalk {
 public:
  RewriteWalk(const zux::TokenList& tokens, std::string_view source, const BytePositions& positions,
              const RewriteMap& map, std::size_t limit)
      : tokens_(tokens), source_(source), positions_(positions), map_(map), limit_(limit) {}

  bool run() { return expression() && kind() == TokenKind::Eof && !interrupted_ && !too_long_; }
  std::vector<TextEdit>& edits() { return edits_; }
  // Whether the replacements alone passed the limit: the rewritten text holds every one of them,
  // so it would pass it too.
  bool too_long() const { return too_long_; }

 private:
  const Token& current() const { return index_ < tokens_.size() ? tokens_[index_] : tokens_.back(); }
  TokenKind kind() const { return current().kind; }
  TokenKind kind_after() const {
    return index_ + 1 < tokens_.size() ? tokens_[index_ + 1].kind : tokens_.back().kind;
  }
  // Polls for an interrupt of the call at every token: once interrupted, the rest reads as the
  // end of the text and the walk fails (the call drops its result anyway).
  void advance() {
    if (index_ < tokens_.size()) ++index_;
    if (qv::platform::interrupt_requested()) {
      interrupted_ = true;
      index_ = tokens_.size();
    }
  }
  bool require(TokenKind k) {
    if (kind() != k) return false;
    advance();
    return true;
  }
  // Keeps an edit while the replacements stay within the limit; past it the rest of the walk
  // reads as the end of the text, and the walk fails.
  void record(TextEdit edit) {
    written_ += edit.replacement.size();
    if (written_ > limit_) {
      too_long_ = true;
      index_ = tokens_.size();
      return;
    }
    edits_.push_back(std::move(edit));
  }

  // Runs `f` with the let-value depth set to zero, as the parser does inside parentheses,
  // brackets, braces and call arguments: an `in` there is a membership test again.
  template <class F>
  bool with_let_depth_reset(F&& f) {
    const std::size_t saved = let_depth_;
    let_depth_ = 0;
    const bool ok = f();
    let_depth_ = saved;
    return ok;
  }

  // The parser's look-ahead from the token after an `if`: a `then` outside brackets before the
  // scan ends means if ... then ... else; otherwise `if` is read as the call if(...).
  bool if_then_else_ahead() const {
    if (index_ + 1 >= tokens_.size()) return false;
    const bool call_like = tokens_[index_ + 1].kind == TokenKind::LParen;
    std::size_t depth = 0;
    for (std::size_t i = index_ + 1; i < tokens_.size(); ++i) {
      switch (tokens_[i].kind) {
        case TokenKind::LParen:
        case TokenKind::LBracket:
        case TokenKind::LBrace:
          ++depth;
          break;
        case TokenKind::RParen:
        case TokenKind::RBracket:
        case TokenKind::RBrace:
          if (depth == 0) return false;
          --depth;
          break;
        case TokenKind::Comma:
          if (depth == 0 || (depth == 1 && call_like)) return false;
          break;
        case TokenKind::Eof:
          return false;
        case TokenKind::Then:
          if (depth == 0) return true;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // Every level of nesting passes through here. The walk follows a text that parsed, but its
  // frames per level are not the parser's, so it checks the thread's remaining stack itself:
  // out of room, the walk fails and the expression comes back unchanged.
  bool expression() {
    if (++depth_ > kMaxWalkDepth || !qv::platform::stack_allows_descent()) return false;
    const bool ok = expression_body();
    --depth_;
    return ok;
  }

  bool expression_body() {
    if (kind() == TokenKind::Let) {
      advance();
      if (kind() != TokenKind::Identifier) return false;
      const std::string_view name = tokens_.text(current());
      advance();
      if (!require(TokenKind::Eq)) return false;
      ++let_depth_;
      const bool value_ok = conditional();
      --let_depth_;
      if (!value_ok || !require(TokenKind::In)) return false;
      // The body sees the bound name: a reference to it, bare or as `$name`, is the bound value.
      bound_.push_back(name);
      const bool body_ok = expression();
      bound_.pop_back();
      return body_ok;
    }
    if (kind() == TokenKind::If && if_then_else_ahead()) {
      advance();
      return conditional() && require(TokenKind::Then) && expression() && require(TokenKind::Else) &&
             expression();
    }
    return conditional();
  }

  bool conditional() {
    if (!binary_level(0)) return false;
    if (kind() != TokenKind::Question) return true;
    advance();
    return expression() && require(TokenKind::Colon) && expression();
  }

  // The binary levels below the conditional, loosest first; membership has its own rule.
  static constexpr std::size_t kMembershipLevel = 4;
  static constexpr std::size_t kLevelCount = 8;

  static bool is_operator_of(std::size_t level, TokenKind k) {
    switch (level) {
      case 0: return k == TokenKind::Or;
      case 1: return k == TokenKind::And;
      case 2: return k == TokenKind::Eq || k == TokenKind::NotEq;
      case 3: return k == TokenKind::Lt || k == TokenKind::Gt || k == TokenKind::LtEq || k == TokenKind::GtEq;
      case 5: return k == TokenKind::DoubleQuestion;
      case 6: return k == TokenKind::Plus || k == TokenKind::Minus || k == TokenKind::Ampersand;
      case 7: return k == TokenKind::Star || k == TokenKind::Slash || k == TokenKind::Percent;
      default: return false;
    }
  }

  bool binary_level(std::size_t level) {
    if (level == kLevelCount) return primary();
    if (level == kMembershipLevel) return membership();
    if (!binary_level(level + 1)) return false;
    while (is_operator_of(level, kind())) {
      advance();
      if (!binary_level(level + 1)) return false;
    }
    return true;
  }

  bool membership() {
    if (!binary_level(kMembershipLevel + 1)) return false;
    if (let_depth_ != 0) return true;
    if (kind() == TokenKind::Not && kind_after() == TokenKind::In) {
      advance();
      advance();
      return binary_level(kMembershipLevel + 1);
    }
    if (kind() == TokenKind::In) {
      advance();
      return binary_level(kMembershipLevel + 1);
    }
    return true;
  }

  bool primary() {
    // Prefix operators: "-", "!" and a `not` that does not begin `not in`.
    while (kind() == TokenKind::Minus || kind() == TokenKind::Bang ||
           (kind() == TokenKind::Not && kind_after() != TokenKind::In)) {
      advance();
    }
    if (!primary_body()) return false;
    // Postfix accesses are never rewritten.
    while (kind() == TokenKind::LBracket || kind() == TokenKind::Dot) {
      if (kind() == TokenKind::LBracket) {
        advance();
        if (kind() != TokenKind::Number && kind() != TokenKind::Star) return false;
        advance();
        if (!require(TokenKind::RBracket)) return false;
      } else {
        advance();
        if (!require(TokenKind::Identifier)) return false;
      }
    }
    return true;
  }

  bool primary_body() {
    switch (kind()) {
      case TokenKind::Number:
      case TokenKind::StringLit:
      case TokenKind::True:
      case TokenKind::False:
      case TokenKind::Null:
      case TokenKind::DateLiteral:
      case TokenKind::DateTimeLiteral:
        advance();
        return true;
      case TokenKind::Identifier: {
        if (kind_after() == TokenKind::LParen) {
          const std::string_view name = tokens_.text(current());
          advance();
          return call(name);
        }
        return reference(false);
      }
      case TokenKind::If:
        advance();
        return kind() == TokenKind::LParen && call("if");
      case TokenKind::LParen:
        advance();
        return with_let_depth_reset([&] { return expression(); }) && require(TokenKind::RParen);
      case TokenKind::LBracket:
        advance();
        return with_let_depth_reset([&] {
          if (kind() != TokenKind::RBracket) {
            if (!expression()) return false;
            while (kind() == TokenKind::Comma) {
              advance();
              if (!expression()) return false;
            }
          }
          return require(TokenKind::RBracket);
        });
      case TokenKind::LBrace:
        advance();
        return with_let_depth_reset([&] {
          while (kind() != TokenKind::RBrace) {
            if (kind() != TokenKind::StringLit && kind() != TokenKind::Identifier) return false;
            advance();
            if (!require(TokenKind::Colon) || !expression()) return false;
            if (kind() != TokenKind::Comma) break;
            advance();
          }
          return require(TokenKind::RBrace);
        });
      case TokenKind::Dollar:
        return reference(true);
      case TokenKind::At:
        return context_reference();
      default:
        return false;
    }
  }

  bool call(std::string_view name) {
    if (!require(TokenKind::LParen)) return false;
    std::size_t first_begin = index_;
    std::size_t first_end = index_;
    if (kind() != TokenKind::RParen) {
      const bool ok = with_let_depth_reset([&] {
        if (!expression()) return false;
        first_end = index_;
        while (kind() == TokenKind::Comma) {
          advance();
          if (!expression()) return false;
        }
        return true;
      });
      if (!ok) return false;
    }
    if (!require(TokenKind::RParen)) return false;
    if (name == "parent" || name == "prev" || name == "next") navigation_argument(first_begin, first_end);
    return true;
  }

  // The first argument of a navigation call qualifies when its tokens are one string literal
  // and otherwise only parentheses.
  void navigation_argument(std::size_t begin, std::size_t end) {
    const Token* literal = nullptr;
    for (std::size_t i = begin; i < end && i < tokens_.size(); ++i) {
      const TokenKind k = tokens_[i].kind;
      if (k == TokenKind::LParen || k == TokenKind::RParen) continue;
      if (k != TokenKind::StringLit || literal != nullptr) return;
      literal = &tokens_[i];
    }
    if (literal == nullptr) return;
    const std::optional<std::string> key = rewrite_navigation_key(map_, tokens_.text(*literal));
    if (!key || *key == tokens_.text(*literal)) return;
    const std::size_t at = positions_.byte_of(literal->start);
    const char quote = at < source_.size() && source_[at] == '"' ? '"' : '\'';
    record({quote_string_literal(*key, quote), literal->start, literal->end});
  }

  // A field reference: `$`, an optional name and its segments (`dollar`), or a bare name and its
  // segments. A reference whose name a `let` binds here is the bound value and is left alone;
  // any other named reference is written out whole with its rewritten path, in the same form.
  bool reference(bool dollar) {
    const std::size_t start = current().start;
    std::vector<std::string> segments;
    std::size_t end = start;
    if (dollar) advance();
    if (kind() == TokenKind::Identifier) {
      segments.emplace_back(tokens_.text(current()));
      end = current().end;
      advance();
    } else if (!dollar) {
      return false;
    }
    const bool rooted = !segments.empty();
    while (true) {
      if (kind() == TokenKind::LBracket) {
        advance();
        if (kind() == TokenKind::Number) {
          std::string segment = "[";
          segment.append(tokens_.number(current()).to_string_normalized());
          segment.push_back(']');
          segments.push_back(std::move(segment));
        } else if (kind() == TokenKind::Star) {
          segments.push_back("[*]");
        } else {
          return false;
        }
        advance();
        end = current().end;
        if (!require(TokenKind::RBracket)) return false;
      } else if (kind() == TokenKind::Dot) {
        advance();
        if (kind() != TokenKind::Identifier) return false;
        segments.emplace_back(tokens_.text(current()));
        end = current().end;
        advance();
      } else {
        break;
      }
    }
    if (!rooted) return true;
    if (std::find(bound_.begin(), bound_.end(), segments.front()) != bound_.end()) return true;
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined.push_back('.');
      joined.append(segments[i]);
    }
    const std::string path = normalize_bracket_dots(joined);
    const std::optional<std::string> rewritten = rewrite_field_path(map_, path);
    if (rewritten && *rewritten != path) {
      record({dollar ? "$" + *rewritten : *rewritten, start, end});
    }
    return true;
  }

  bool context_reference() {
    advance();
    if (kind() != TokenKind::Identifier) return false;
    const std::string_view name = tokens_.text(current());
    advance();
    if (kind() == TokenKind::LParen) {
      advance();
      // As in the parser, the string argument is optional: @now() is a context reference too.
      if (kind() == TokenKind::StringLit) advance();
      if (!require(TokenKind::RParen)) return false;
    }
    std::vector<const Token*> segments;
    while (kind() == TokenKind::Dot) {
      advance();
      if (kind() != TokenKind::Identifier) return false;
      segments.push_back(&current());
      advance();
    }
    if (name != "current" || segments.empty()) return true;
    std::string path;
    for (const Token* segment : segments) {
      if (!path.empty()) path.push_back('.');
      path.append(tokens_.text(*segment));
    }
    const std::optional<std::string> rewritten = rewrite_current_path(map_, path);
    if (rewritten && *rewritten != path) {
      record({*rewritten, segments.front()->start, segments.back()->end});
    }
    return true;
  }

  const zux::TokenList& tokens_;
  std::string_view source_;
  const BytePositions& positions_;
  const RewriteMap& map_;
  std::size_t index_ = 0;
  std::size_t let_depth_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::string_view> bound_;  // the names the enclosing `let`s bind, innermost last
  std::vector<TextEdit> edits_;
  std::size_t limit_;
  std::size_t written_ = 0;  // the bytes of the replacements recorded
  bool interrupted_ = false;
  bool too_long_ = false;
};

// Prefixes the imported keys among `segments`, from `first` on.
void prefix_imported_keys(const RewriteMap& map, PathSegments& segments, std::size_t first) {
  for (std::size_t i = first; i < segments.size(); ++i) {
    PathSegment& segment = segments[i];
    if (segment.kind == PathSegment::Kind::Key && map.imported_keys.contains(segment.text)) {
      segment.text = map.key_prefix + segment.text;
    }
  }
}

}  // namespace

ImportedKeys::ImportedKeys(std::initializer_list<std::string_view> keys) {
  reserve(keys.size());
  for (const std::string_view key : keys) insert(key);
}

void ImportedKeys::reserve(std::size_t count) {
  places_.reserve(count);
  slots_.reserve(count);
}

std::uint32_t ImportedKeys::find(std::string_view key, std::uint64_t hash) const {
  return slots_.find(key, hash, [this](std::uint32_t entry) { return key_at(entry); });
}

void ImportedKeys::insert(std::string_view key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  if (find(key, hash) != 0) return;
  if (key.size() >= UINT32_MAX - bytes_.size()) throw std::bad_alloc();
  places_.push_back(Place{static_cast<std::uint32_t>(bytes_.size()),
                          static_cast<std::uint32_t>(key.size())});
  bytes_.append(key);
  slots_.insert(hash, static_cast<std::uint32_t>(places_.size() - 1));
}

bool ImportedKeys::contains(std::string_view key) const {
  return find(key, std::hash<std::string_view>{}(key)) != 0;
}

std::expected<RewriteMap, std::string> read_rewrite_map(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return std::unexpected("assembly rewrite map must be a JSON object");
  RewriteMap map;
  const auto text_of = [&](std::string_view key) -> const boost::json::string* {
    const boost::json::value* member = object->if_contains(key);
    return member != nullptr ? member->if_string() : nullptr;
  };
  if (const auto* root = text_of("fragmentRootKey")) map.fragment_root_key = std::string(*root);
  const auto* host = text_of("hostGroupKey");
  if (host == nullptr) return std::unexpected("hostGroupKey is required");
  map.host_group_key = std::string(*host);
  if (const auto* prefix = text_of("keyPrefix")) map.key_prefix = std::string(*prefix);
  const boost::json::value* keys = object->if_contains("importedKeys");
  if (keys == nullptr || !keys->is_array()) {
    return std::unexpected("importedKeys must be a JSON array of strings");
  }
  std::vector<std::string_view> key_order;
  key_order.reserve(keys->get_array().size());
  map.imported_keys.reserve(keys->get_array().size());
  for (const boost::json::value& key : keys->get_array()) {
    // An interrupted call drops the map: the reading stops here.
    if (qv::platform::interrupt_requested(kKeyWork)) return map;
    if (const auto* text = key.if_string()) {
      map.imported_keys.insert(*text);
      key_order.emplace_back(*text);
    }
  }

  // The rewritten references must still parse and name the intended paths: the host group key
  // stands as a name after "$", and a prefixed key as a name after "$", "." or "@current.".
  if (!is_zux_name(map.host_group_key)) {
    return std::unexpected(fmt::format(
        "hostGroupKey '{}' is not a ZUX name (a letter or '_', then letters, digits or '_', "
        "not a keyword)",
        qv::platform::message_excerpt(map.host_group_key)));
  }
  if (!map.key_prefix.empty() && !is_identifier_text(map.key_prefix)) {
    return std::unexpected(fmt::format(
        "keyPrefix '{}' cannot begin a ZUX name (a letter or '_', then letters, digits or '_')",
        qv::platform::message_excerpt(map.key_prefix)));
  }
  // Only a prefix and a key that together are no longer than a keyword can make one.
  if (!map.key_prefix.empty() && map.key_prefix.size() < kLongestKeyword) {
    for (std::string_view key : key_order) {
      if (qv::platform::interrupt_requested()) return map;
      if (map.key_prefix.size() + key.size() > kLongestKeyword) continue;
      const std::string prefixed = map.key_prefix + std::string(key);
      if (is_identifier_text(key) && is_keyword(prefixed)) {
        return std::unexpected(fmt::format("keyPrefix '{}' turns imported key '{}' into the keyword '{}'",
                                           map.key_prefix, key, prefixed));
      }
    }
  }
  return map;
}

std::optional<std::string> rewrite_field_path(const RewriteMap& map, std::string_view path) {
  PathSegments segments = parse_path(path);
  if (segments.empty() || segments.front().kind != PathSegment::Kind::Key) return std::string(path);
  const std::string& first = segments.front().text;
  const bool is_root = !map.fragment_root_key.empty()
                           ? first == map.fragment_root_key
                           : segments.size() >= 2 && map.imported_keys.contains(first);
  std::size_t rest = 0;
  if (is_root) {
    segments.front() = PathSegment::key(map.host_group_key);
    rest = 1;
  }
  prefix_imported_keys(map, segments, rest);
  return format_path_segments(segments);
}

std::optional<std::string> rewrite_current_path(const RewriteMap& map, std::string_view path) {
  PathSegments segments = parse_path(path);
  if (segments.empty()) return std::string(path);
  prefix_imported_keys(map, segments, 0);
  return format_path_segments(segments);
}

std::optional<std::string> rewrite_navigation_key(const RewriteMap& map, std::string_view key) {
  if (!map.imported_keys.contains(key)) return std::nullopt;
  return map.key_prefix + std::string(key);
}

std::string quote_string_literal(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (const char c : text) {
    if (c == '\\' || c == quote) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

std::optional<std::string> rewrite_for_assembly(std::string_view expression,
                                                const RewriteMap& map) {
  // Edits are placed by character; text that is not valid UTF-8 has no reliable character
  // positions, so it is left alone.
  if (!qv::platform::is_valid_utf8(expression)) return std::string(expression);
  // An interrupted parse or lexing ends the call, which drops its result: no copy is made.
  if (!zux::parse(expression)) {
    return qv::platform::interrupt_seen() ? std::string() : std::string(expression);
  }
  // An interrupted call drops its result: nothing is written.
  BytePositions positions(expression);
  if (!positions.build(expression)) return std::string();
  // Lexed from the UTF-8 text: the tokens and their character positions are those of the
  // decoded text, and ASCII text is lexed in place.
  const auto tokens = zux::tokenize(expression);
  if (!tokens || tokens->empty()) {
    return qv::platform::interrupt_seen() ? std::string() : std::string(expression);
  }

  const std::size_t limit = zux::rewritten_source_limit(expression.size());
  RewriteWalk walk(*tokens, expression, positions, map, limit);
  if (!walk.run()) {
    if (walk.too_long()) return std::nullopt;
    return qv::platform::interrupt_seen() ? std::string() : std::string(expression);
  }
  std::vector<TextEdit>& edits = walk.edits();
  if (edits.empty()) return std::string(expression);
  // The edits never overlap, so applying them from the back, each replacing its span, gives
  // the text that one pass from the front gives by copying the text between them; the pass
  // keeps the cost linear however many references are rewritten. The walk records them in text
  // order except for a navigation call's key, recorded after the references in its arguments,
  // so a sort is needed only when such a call has some.
  const auto by_start = [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; };
  if (!std::is_sorted(edits.begin(), edits.end(), by_start)) {
    std::stable_sort(edits.begin(), edits.end(), by_start);
  }

  const auto to_byte = [&](std::size_t position) { return positions.byte_of(position); };

  std::string out;
  out.reserve(expression.size());
  std::size_t copied = 0;  // bytes of `expression` consumed so far
  for (const TextEdit& edit : edits) {
    const std::size_t begin = to_byte(edit.start);
    if (begin < copied) continue;  // an overlapping edit: the walk never records one
    const std::size_t end = std::max(begin, to_byte(edit.end));
    // An interrupted call's result is dropped: the writing stops where it is.
    const std::size_t bytes = begin - copied + edit.replacement.size();
    if (qv::platform::interrupt_requested(1 + bytes / qv::platform::kInterruptBytesPerWork)) break;
    out.append(expression.substr(copied, begin - copied));
    out.append(edit.replacement);
    if (out.size() > limit) return std::nullopt;
    copied = end;
  }
  out.append(expression.substr(copied));
  if (out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace quorvane
