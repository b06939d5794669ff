#include "zux/evaluator/builtins/regex.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "zux/evaluator/builtins/typed_args.h"

namespace zux::builtins {
namespace {

// The Unicode sets of the shorthand classes as RE2 class contents (no brackets), and their
// complements (surrogates left out: they never occur in UTF-8 text).
struct UnicodeClassText {
  std::string digit, space, word;
  std::string not_digit, not_space, not_word;
};

std::string ranges_text(const icu::UnicodeSet& set) {
  std::string out;
  for (std::int32_t i = 0; i < set.getRangeCount(); ++i) {
    const UChar32 lo = set.getRangeStart(i);
    const UChar32 hi = set.getRangeEnd(i);
    if (lo == hi) {
      out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(lo));
    } else {
      out += fmt::format("\\x{{{:X}}}-\\x{{{:X}}}", static_cast<std::uint32_t>(lo),
                         static_cast<std::uint32_t>(hi));
    }
  }
  return out;
}

// Builds the set for an ICU set expression; a failure here is a broken build of ICU, not input.
icu::UnicodeSet make_set(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(expression), status);
  if (U_FAILURE(status)) throw std::logic_error("ICU set expression rejected");
  return set;
}

std::pair<std::string, std::string> set_and_complement(const char* expression) {
  const icu::UnicodeSet set = make_set(expression);
  icu::UnicodeSet complement(set);
  complement.complement();
  complement.remove(0xD800, 0xDFFF);
  return {ranges_text(set), ranges_text(complement)};
}

const UnicodeClassText& unicode_class_text() {
  static const UnicodeClassText text = [] {
    UnicodeClassText t;
    std::tie(t.digit, t.not_digit) = set_and_complement("[\\p{Nd}]");
    std::tie(t.space, t.not_space) = set_and_complement("[\\p{White_Space}]");
    std::tie(t.word, t.not_word) =
        set_and_complement("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
    return t;
  }();
  return text;
}

bool is_shorthand(char c) {
  return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

// The class contents of a shorthand letter.
const std::string& shorthand_ranges(char c) {
  const UnicodeClassText& t = unicode_class_text();
  switch (c) {
    case 'd':
      return t.digit;
    case 'D':
      return t.not_digit;
    case 's':
      return t.space;
    case 'S':
      return t.not_space;
    case 'w':
      return t.word;
    default:
      return t.not_word;
  }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Copies one UTF-8 character (a lead byte and its continuation bytes) from `i`.
std::size_t copy_char(std::string_view p, std::size_t i, std::string& out) {
  out += p[i++];
  while (i < p.size() && is_continuation(p[i])) out += p[i++];
  return i;
}

// Copies one class character from `i` (a literal character or an escape) and gives the position
// after it. A literal `-` is written escaped: it may follow an expanded shorthand, whose last
// range would otherwise run into it.
std::size_t copy_class_char(std::string_view p, std::size_t i, std::string& out) {
  if (p[i] == '-') {
    out += "\\-";
    return i + 1;
  }
  if (p[i] != '\\' || i + 1 >= p.size()) return copy_char(p, i, out);
  out += '\\';
  ++i;
  if (p[i] == 'x') {
    out += p[i++];
    if (i < p.size() && p[i] == '{') {
      const std::size_t close = p.find('}', i);
      const std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
      out.append(p.substr(i, stop - i));
      return stop;
    }
    for (int k = 0; k < 2 && i < p.size() && is_hex(p[i]); ++k) out += p[i++];
    return i;
  }
  return copy_char(p, i, out);
}

// Appends the class contents of shorthand letter `c`, unless `out` would pass `max_bytes`: false
// then, and nothing is appended.
bool append_shorthand(char c, std::size_t max_bytes, std::string& out) {
  const std::string& ranges = shorthand_ranges(c);
  if (out.size() + ranges.size() > max_bytes) return false;
  out += ranges;
  return true;
}

// Position given by translate_class when the translation would pass its length limit.
constexpr std::size_t kTooLong = std::string_view::npos;

// Translates the bracketed class that opens at `start` (p[start] == '['), giving the position
// after its closing bracket (or the end of an unterminated class, which RE2 then reports), or
// kTooLong. The walk follows RE2's reading of a class: a `]` right after the opening is literal,
// `[:name:]` and `\p` / `\P` are whole items, and an item `a-b` is a range.
std::size_t translate_class(std::string_view p, std::size_t start, std::size_t max_bytes,
                            std::string& out) {
  std::size_t i = start + 1;
  out += '[';
  if (i < p.size() && p[i] == '^') {
    out += '^';
    ++i;
  }
  bool first = true;
  while (i < p.size()) {
    if (p[i] == ']' && !first) {
      out += ']';
      return i + 1;
    }
    first = false;
    if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const std::size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(p.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    if (p[i] == '\\' && i + 1 < p.size() && (p[i + 1] == 'p' || p[i + 1] == 'P')) {
      out.append(p.substr(i, 2));
      i += 2;
      if (i < p.size() && p[i] == '{') {
        const std::size_t close = p.find('}', i);
        const std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
        out.append(p.substr(i, stop - i));
        i = stop;
      } else if (i < p.size()) {
        i = copy_char(p, i, out);
      }
      continue;
    }
    if (p[i] == '\\' && i + 1 < p.size() && is_shorthand(p[i + 1])) {
      if (!append_shorthand(p[i + 1], max_bytes, out)) return kTooLong;
      i += 2;
      continue;
    }
    i = copy_class_char(p, i, out);
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      out += '-';
      ++i;
      if (p[i] == '\\' && i + 1 < p.size() && is_shorthand(p[i + 1])) {
        // A shorthand cannot end a range; kept as written so that RE2 rejects it.
        out.append(p.substr(i, 2));
        i += 2;
      } else {
        i = copy_class_char(p, i, out);
      }
    }
  }
  return i;
}

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(static_cast<std::int64_t>(kMaxProgramBytes));
  return options;
}

}  // namespace

std::optional<std::string> translate_unicode_classes(std::string_view p, std::size_t max_bytes) {
  if (p.size() > max_bytes) return std::nullopt;
  std::string out;
  out.reserve(p.size());
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '[') {
      i = translate_class(p, i, max_bytes, out);
      if (i == kTooLong) return std::nullopt;
      continue;
    }
    if (c != '\\' || i + 1 >= p.size()) {
      out += c;
      ++i;
      continue;
    }
    const char e = p[i + 1];
    if (e == 'Q') {
      // Quoted text runs to `\E` (or the end) and is literal: nothing in it is translated.
      const std::size_t end = p.find("\\E", i + 2);
      const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (is_shorthand(e)) {
      const bool negated = e == 'D' || e == 'S' || e == 'W';
      out += negated ? "[^" : "[";
      if (!append_shorthand(static_cast<char>(negated ? e - 'A' + 'a' : e), max_bytes, out)) {
        return std::nullopt;
      }
      out += ']';
      i += 2;
      continue;
    }
    out += c;
    out += e;
    i += 2;
  }
  if (out.size() > max_bytes) return std::nullopt;
  return out;
}

std::shared_ptr<const CompiledPattern> compile_user_pattern(std::string_view pattern) {
  auto compiled = std::make_shared<CompiledPattern>();
  const RE2::Options options = pattern_options();
  const std::optional<std::string> translation = translate_unicode_classes(pattern);
  if (!translation) {
    // Too long to hand to RE2 as translated; the text as written still names its own syntax
    // error when it is short enough to be read.
    compiled->error = std::string(kPatternTooLarge);
    if (pattern.size() <= kMaxPatternBytes) {
      const RE2 original(pattern, options);
      if (!original.ok()) compiled->error = original.error();
    }
    return compiled;
  }
  const std::string& translated = *translation;
  auto re = std::make_unique<const RE2>(translated, options);
  if (re->ok()) {
    compiled->re = std::move(re);
    return compiled;
  }
  if (translated == pattern) {
    compiled->error = re->error();
    return compiled;
  }
  // The translated text is long and not the user's; prefer the error of the text as written.
  const RE2 original(pattern, options);
  compiled->error = original.ok() ? re->error() : original.error();
  return compiled;
}

std::shared_ptr<const CompiledPattern> RegexCache::get(std::string_view pattern) {
  if (const auto it = entries_.find(pattern); it != entries_.end()) return it->second;
  std::shared_ptr<const CompiledPattern> compiled = compile_user_pattern(pattern);
  if (entries_.size() < kMaxCachedPatterns) entries_.emplace(std::string(pattern), compiled);
  return compiled;
}

std::uint64_t regex_match_work(std::size_t text_bytes, const RE2& re) {
  const std::uint64_t program =
      re.ProgramSize() > 0 ? static_cast<std::uint64_t>(re.ProgramSize()) : 1;
  const unsigned __int128 units =
      static_cast<unsigned __int128>(text_bytes) * program / kRegexUnitsPerStep;
  const std::uint64_t scan = text_bytes / kTextBytesPerStep;
  const std::uint64_t steps =
      units > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(units);
  return steps > scan ? steps : scan;
}

}  // namespace zux::builtins
