#include "zux/evaluator/builtins/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/text_search.h"
#include "qv/platform/unicode.h"
#include "zux/evaluator/builtins/regex.h"
#include "zux/evaluator/builtins/typed_args.h"

namespace zux::builtins {
namespace {

namespace up = qv::platform;

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// The bytes format's numbered replacements may write in all, as a multiple of its text limit.
constexpr std::size_t kFormatWorkFactor = 16;

std::optional<Value> read_string(Evaluator& ev, const CallArgs& args, std::size_t i,
                                 std::string_view fn_name) {
  return read_typed(ev, args, i, fn_name, ValueKind::String, "string");
}

std::optional<Value> read_number(Evaluator& ev, const CallArgs& args, std::size_t i,
                                 std::string_view fn_name) {
  return read_typed(ev, args, i, fn_name, ValueKind::Number, "number");
}

// A number truncated toward zero as a count: negative values give 0; values beyond 64 bits
// saturate at the largest count, so a huge start lies past every text and a huge length runs to
// its end.
std::uint64_t saturating_count(const Decimal& d) {
  const Decimal t = d.trunc();
  if (t.is_negative() || t.is_zero()) return 0;
  const std::optional<std::uint64_t> n = t.to_u64();
  return n ? *n : kSaturated;
}

// The end of the piece of `text` that starts at `pos`: at most kInterruptPieceBytes on, moved back
// to the start of a character (a byte that is no UTF-8 continuation byte), or the text's end.
std::size_t piece_end(std::string_view text, std::size_t pos) {
  if (text.size() - pos <= up::kInterruptPieceBytes) return text.size();
  std::size_t end = pos + up::kInterruptPieceBytes;
  while (end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Hands `text` to `read` in pieces of at most about kInterruptPieceBytes that hold whole
// characters, polling for an interrupt of the call (qv/platform/interrupt.h) after each: a
// single builtin may read a text of hundreds of megabytes. `read(piece)` gives true to go on.
// False once the call is interrupted (or `read` stopped): the call's results are then dropped.
template <class Read>
bool read_in_pieces(std::string_view text, Read&& read) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = piece_end(text, pos);
    if (!read(text.substr(pos, end - pos))) return false;
    if (up::interrupt_requested((end - pos) / up::kInterruptBytesPerWork + 1)) return false;
    pos = end;
  }
  return true;
}

// The number of characters of `text`, read in pieces (`read_in_pieces`); nullopt once the call
// is interrupted.
std::optional<std::uint64_t> polled_code_point_count(std::string_view text) {
  std::uint64_t count = 0;
  const bool done = read_in_pieces(text, [&count](std::string_view piece) {
    count += up::code_point_count(piece);
    return true;
  });
  if (!done) return std::nullopt;
  return count;
}

// The byte offset of character `index` of `text` (its size when `index` is at or past the end),
// found in pieces; nullopt once the call is interrupted.
std::optional<std::size_t> polled_byte_offset_of(std::string_view text, std::uint64_t index) {
  std::size_t base = 0;
  std::optional<std::size_t> found;
  const bool done = read_in_pieces(text, [&](std::string_view piece) {
    const std::uint64_t count = up::code_point_count(piece);
    if (index < count) {
      found = base + up::byte_offset_of(piece, static_cast<std::size_t>(index));
      return false;
    }
    index -= count;
    base += piece.size();
    return true;
  });
  if (found) return found;
  if (!done) return std::nullopt;
  return text.size();
}

// A copy of `text` made in pieces (`read_in_pieces`); nullopt once the call is interrupted.
std::optional<std::string> polled_copy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool done = read_in_pieces(text, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!done) return std::nullopt;
  return out;
}

// Whether `a` and `b` (of one length) are equal, compared in pieces; false once the call is
// interrupted.
bool polled_equal(std::string_view a, std::string_view b) {
  bool equal = true;
  std::size_t pos = 0;
  read_in_pieces(a, [&](std::string_view piece) {
    equal = piece == b.substr(pos, piece.size());
    pos += piece.size();
    return equal;
  });
  return equal && !up::interrupt_seen();
}

// The first occurrence of `search` (non-empty) in `text` at or after `from`, searched in windows
// of about kInterruptPieceBytes (each overlapping the next by the search's length less one, so no
// occurrence is missed) with a poll for an interrupt after each; npos when there is none, or
// once the call is interrupted. A search longer than a window is searched for in one pass.
std::size_t polled_find(const up::TextSearch& searcher, std::string_view text,
                        std::size_t search_size, std::size_t from) {
  if (search_size > up::kInterruptPieceBytes) return searcher.find(text, from);
  while (from < text.size()) {
    const std::size_t window_end =
        text.size() - from <= up::kInterruptPieceBytes ? text.size()
                                                        : from + up::kInterruptPieceBytes;
    const std::size_t view_end = std::min(text.size(), window_end + search_size - 1);
    const std::size_t hit = searcher.find(text.substr(0, view_end), from);
    if (hit != std::string_view::npos) return hit;
    if (view_end == text.size()) return std::string_view::npos;
    if (up::interrupt_requested((window_end - from) / up::kInterruptBytesPerWork + 1)) {
      return std::string_view::npos;
    }
    from = window_end;
  }
  return std::string_view::npos;
}

enum class Affix { Contains, Prefix, Suffix };

Value affix_test(Evaluator& ev, const CallArgs& args, std::string_view fn_name, Affix affix) {
  const std::optional<Value> text = read_string(ev, args, 0, fn_name);
  if (!text) return Value();
  const std::optional<Value> part = read_string(ev, args, 1, fn_name);
  if (!part) return Value();
  const std::string_view s = text->as_string();
  const std::string_view p = part->as_string();
  // A search reads the whole text; a prefix or suffix test, the part's length of it.
  const std::uint64_t read = affix == Affix::Contains ? s.size() + p.size() : p.size();
  if (!charge_text_work(ev, read)) return Value();
  // Read in pieces with polls between (an interrupted call drops whatever this answers).
  switch (affix) {
    case Affix::Contains:
      if (p.empty()) return Value::boolean(true);
      return Value::boolean(polled_find(up::TextSearch(p), s, p.size(), 0) !=
                            std::string_view::npos);
    case Affix::Prefix:
      return Value::boolean(p.size() <= s.size() && polled_equal(p, s.substr(0, p.size())));
    case Affix::Suffix:
      return Value::boolean(p.size() <= s.size() &&
                            polled_equal(p, s.substr(s.size() - p.size())));
  }
  return Value();
}

// A text built piece by piece that refuses to grow past its limit.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : limit_(limit) {}
  // Appends `piece` unless the text would pass the limit; false then (and from then on).
  bool append(std::string_view piece) {
    if (!ok_ || piece.size() > limit_ - out_.size()) return ok_ = false;
    out_ += piece;
    return true;
  }
  std::optional<std::string> take() {
    return ok_ ? std::optional<std::string>(std::move(out_)) : std::nullopt;
  }

 private:
  std::size_t limit_;
  std::string out_;
  bool ok_ = true;
};

// Polls for an interrupt of the call (qv/platform/interrupt.h) once every kPollPieces pieces
// of a text being searched or built, counting the pieces and the bytes passed since the last
// poll as work: a single call may write hundreds of megabytes.
class PiecePoll {
 public:
  // Whether the call was interrupted, asked at the piece that ends at byte `pos` of the text.
  bool interrupted(std::size_t pos) {
    if (++pieces_ < kPollPieces) return false;
    const std::uint64_t work = pieces_ + (pos - polled_at_) / up::kInterruptBytesPerWork;
    pieces_ = 0;
    polled_at_ = pos;
    return up::interrupt_requested(work);
  }

 private:
  static constexpr std::size_t kPollPieces = 1024;
  std::size_t pieces_ = 0;
  std::size_t polled_at_ = 0;
};

// Every non-overlapping occurrence of `search` (non-empty) in `text`, left to right, replaced by
// `replacement`; nothing when the result would pass `limit` (or when the call is interrupted
// meanwhile). The result's length is found first (one search pass), so a result that would not
// fit is refused before anything is built.
std::optional<std::string> replace_all(std::string_view text, std::string_view search,
                                       std::string_view replacement, std::size_t limit) {
  const up::TextSearch searcher(search);
  std::size_t hits = 0;
  PiecePoll poll;
  // The searches read the text in windows with polls between (polled_find): a long stretch
  // without an occurrence is no single unpolled pass.
  for (std::size_t hit = polled_find(searcher, text, search.size(), 0);
       hit != std::string_view::npos;
       hit = polled_find(searcher, text, search.size(), hit + search.size())) {
    ++hits;
    if (poll.interrupted(hit)) return std::nullopt;
  }
  if (up::interrupt_seen()) return std::nullopt;
  // text - hits * search + hits * replacement, in 128 bits: no overflow for any input.
  const unsigned __int128 size = static_cast<unsigned __int128>(text.size()) -
                                 static_cast<unsigned __int128>(hits) * search.size() +
                                 static_cast<unsigned __int128>(hits) * replacement.size();
  if (size > limit) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  std::size_t pos = 0;
  PiecePoll build_poll;
  // The text between two occurrences may be long: copied in pieces with polls between.
  const auto append_polled = [&out](std::string_view part) {
    return read_in_pieces(part, [&out](std::string_view piece) {
      out.append(piece);
      return true;
    });
  };
  for (std::size_t hit = polled_find(searcher, text, search.size(), 0);
       hit != std::string_view::npos; hit = polled_find(searcher, text, search.size(), pos)) {
    if (!append_polled(text.substr(pos, hit - pos)) || !append_polled(replacement)) {
      return std::nullopt;
    }
    pos = hit + search.size();
    if (build_poll.interrupted(out.size())) return std::nullopt;
  }
  if (up::interrupt_seen() || !append_polled(text.substr(pos))) return std::nullopt;
  return out;
}

// `replacement` at every character boundary of `text`: before the first character, between all
// characters, after the last. Nothing when the result would pass `limit` (checked first), or when
// the call is interrupted meanwhile.
std::optional<std::string> interleave(std::string_view text, std::string_view replacement,
                                      std::size_t limit) {
  const std::optional<std::uint64_t> characters = polled_code_point_count(text);
  if (!characters) return std::nullopt;
  const unsigned __int128 size =
      text.size() + static_cast<unsigned __int128>(*characters + 1) * replacement.size();
  if (size > limit) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  out.append(replacement);
  std::size_t pos = 0;
  PiecePoll poll;
  while (pos < text.size()) {
    const std::size_t start = pos;
    up::next_code_point(text, pos);
    out.append(text.substr(start, pos - start));
    out.append(replacement);
    if (poll.interrupted(out.size())) return std::nullopt;
  }
  return out;
}

// Which of the placeholders "{0}" to "{count - 1}" occur in `text` (overlapping occurrences
// included: "{{1}}" holds "{1}"), by number.
std::vector<bool> placeholders_present(std::string_view text, std::size_t count) {
  std::vector<bool> present(count, false);
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    std::size_t i = open + 1;
    std::size_t n = 0;
    bool fits = true;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      fits = fits && n < count;  // once n reaches count it names no value, however it goes on
      if (fits) n = n * 10 + static_cast<std::size_t>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - open - 1;
    // "{i}" is written in plain decimal: "{01}" is no placeholder.
    if (digits == 0 || i >= text.size() || text[i] != '}') continue;
    if (digits > 1 && text[open + 1] == '0') continue;
    if (fits && n < count) present[n] = true;
  }
  return present;
}

template <class Transform>
Value map_text(Evaluator& ev, const CallArgs& args, std::string_view fn_name,
               Transform&& transform) {
  const std::optional<Value> text = read_string(ev, args, 0, fn_name);
  if (!text) return Value();
  if (!charge_text_work(ev, text->as_string().size())) return Value();
  return built_text(ev, transform(std::string_view(text->as_string())));
}

template <class Transform>
Value map_number(Evaluator& ev, const CallArgs& args, std::string_view fn_name,
                 Transform&& transform) {
  const std::optional<Value> value = read_number(ev, args, 0, fn_name);
  if (!value) return Value();
  return number_result(transform(value->as_number()));
}

Value power_overflow(Evaluator& ev) {
  ev.push_error("power: overflow");
  return Value();
}

}  // namespace

Value builtin_length(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  switch (v.kind()) {
    case ValueKind::Null:
      return Value::number(Decimal());
    case ValueKind::String: {
      if (!charge_text_work(ev, v.as_string().size())) return Value();
      // Counted in pieces with polls between: an interrupted call drops the answer.
      const std::optional<std::uint64_t> count = polled_code_point_count(v.as_string());
      if (!count) return Value();
      return Value::number(Decimal::from_u64(*count));
    }
    case ValueKind::Array:
      return Value::number(Decimal::from_u64(v.as_array().size()));
    default:
      ev.type_error("length", "string or array", v.type_name());
      return Value();
  }
}

Value builtin_contains(Evaluator& ev, const CallArgs& args) {
  return affix_test(ev, args, "contains", Affix::Contains);
}

Value builtin_starts_with(Evaluator& ev, const CallArgs& args) {
  return affix_test(ev, args, "startsWith", Affix::Prefix);
}

Value builtin_ends_with(Evaluator& ev, const CallArgs& args) {
  return affix_test(ev, args, "endsWith", Affix::Suffix);
}

Value builtin_substring(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> value = read_string(ev, args, 0, "substring");
  if (!value) return Value();
  const std::optional<Value> start_arg = read_number(ev, args, 1, "substring");
  if (!start_arg) return Value();
  const std::string_view text = value->as_string();
  // Counting the characters reads the text, and finding the start reads it again up to there.
  if (!charge_text_work(ev, 2 * static_cast<std::uint64_t>(text.size()))) return Value();
  // Each pass reads the text in pieces with polls between: an interrupted call drops the answer.
  const std::optional<std::uint64_t> count = polled_code_point_count(text);
  if (!count) return Value();
  // Positions are 1-based; 0 and negative starts mean the first character.
  const std::uint64_t start_position = saturating_count(start_arg->as_number());
  const std::uint64_t start = start_position > 1 ? start_position - 1 : 0;
  if (start >= *count) return built_text(ev, std::string());
  const std::optional<std::size_t> begin = polled_byte_offset_of(text, start);
  if (!begin) return Value();
  const std::string_view rest = text.substr(*begin);
  std::string_view part = rest;
  if (args.size() >= 3) {
    const std::optional<Value> length_arg = read_number(ev, args, 2, "substring");
    if (!length_arg) return Value();
    const std::uint64_t length = saturating_count(length_arg->as_number());
    if (length < *count - start) {
      const std::optional<std::size_t> end = polled_byte_offset_of(rest, length);
      if (!end) return Value();
      part = rest.substr(0, *end);
    }
  }
  std::optional<std::string> copy = polled_copy(part);
  if (!copy) return Value();
  return built_text(ev, std::move(*copy));
}

Value builtin_replace(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> value = read_string(ev, args, 0, "replace");
  if (!value) return Value();
  const std::optional<Value> search = read_string(ev, args, 1, "replace");
  if (!search) return Value();
  const std::optional<Value> replacement = read_string(ev, args, 2, "replace");
  if (!replacement) return Value();
  const std::string_view text = value->as_string();
  const std::string_view s = search->as_string();
  const std::string_view r = replacement->as_string();
  // One pass counts the occurrences, another copies the text (the result's bytes are charged to
  // the alloc budget when built).
  if (!charge_text_work(ev, 2 * static_cast<std::uint64_t>(text.size()) + s.size() + r.size())) {
    return Value();
  }
  const std::size_t limit = built_text_limit(ev, text.size() + r.size());
  std::optional<std::string> out =
      s.empty() ? interleave(text, r, limit) : replace_all(text, s, r, limit);
  if (!out) return built_text_too_long(ev, "replace");
  return built_text(ev, std::move(*out));
}

Value builtin_upper(Evaluator& ev, const CallArgs& args) {
  return map_text(ev, args, "upper", [](std::string_view s) { return up::to_upper(s); });
}

Value builtin_lower(Evaluator& ev, const CallArgs& args) {
  return map_text(ev, args, "lower", [](std::string_view s) { return up::to_lower(s); });
}

Value builtin_trim(Evaluator& ev, const CallArgs& args) {
  // The trimmed text is copied in pieces with polls between (an interrupted call drops it).
  return map_text(ev, args, "trim", [](std::string_view s) {
    return polled_copy(up::trim_white_space(s)).value_or(std::string());
  });
}

Value builtin_matches(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> value = read_string(ev, args, 0, "matches");
  if (!value) return Value();
  const std::optional<Value> pattern = read_string(ev, args, 1, "matches");
  if (!pattern) return Value();
  std::shared_ptr<RegexCache>& cache = ev.regex_cache();
  if (!cache) cache = std::make_shared<RegexCache>();
  const std::shared_ptr<const CompiledPattern> compiled = cache->get(pattern->as_string());
  if (!compiled->re) {
    ev.push_error(fmt::format("matches: invalid regex pattern '{}': {}",
                              qv::platform::message_excerpt(pattern->as_string()),
                              qv::platform::message_excerpt(compiled->error)));
    return Value();
  }
  // RE2 runs in time linear in the text, but when its automaton outgrows its memory the
  // factor is the program's size: charged as that, before the match, so a large program over a
  // long text is refused by the budget instead of running for minutes. RE2 cannot stop inside
  // a match; the call polls for an interrupt right after it.
  const std::string_view text = value->as_string();
  const std::uint64_t work = regex_match_work(text.size(), *compiled->re);
  if (!ev.charge_steps(work)) return Value();
  const bool matched = RE2::PartialMatch(text, *compiled->re);
  up::interrupt_requested(work);
  return Value::boolean(matched);
}

Value builtin_format(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> templ = read_string(ev, args, 0, "format");
  if (!templ) return Value();
  std::vector<std::string> shown;
  shown.reserve(args.size() - 1);
  std::size_t input_bytes = templ->as_string().size();
  for (std::size_t i = 1; i < args.size(); ++i) {
    shown.push_back(eval_arg(ev, args, i).fmt());
    input_bytes += shown.back().size();
  }
  const std::size_t limit = built_text_limit(ev, input_bytes);

  // Numbered placeholders, one number after the other: text inserted for {0} is searched again
  // for {1} and later. Only the numbers that occur are replaced, and which ones occur is found
  // anew (one scan) after each replacement, since inserted text, alone or with its neighbours,
  // may form new placeholders. Each replacement rewrites the whole text, so the bytes written
  // by all of them together are bounded as well (a few hundred placeholders over a text of tens
  // of megabytes would otherwise take minutes).
  std::string text(templ->as_string());
  std::vector<bool> present = placeholders_present(text, shown.size());
  // The work bound follows the fixed text limit, whatever the budget: it bounds time, not memory.
  const std::size_t work_limit = kFormatWorkFactor * text_limit(input_bytes);
  std::size_t work = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!present[i]) continue;
    const std::string placeholder = fmt::format("{{{}}}", i);
    // The rewrite and the scan below write and read the new text: refused when that work would
    // pass the bound, before the text is built.
    const std::size_t work_room = (work_limit - work) / 2;
    std::optional<std::string> next =
        replace_all(text, placeholder, shown[i], std::min(limit, work_room));
    if (!next) {
      return work_room < limit ? text_too_long(ev, "format") : built_text_too_long(ev, "format");
    }
    text = std::move(*next);
    work += 2 * text.size();
    present = placeholders_present(text, shown.size());
  }

  // Then each "%s", left to right, takes the next value from the first on; inserted text is not
  // searched again, and once the values are used up the remaining "%s" stay.
  if (text.find("%s") != std::string::npos && !shown.empty()) {
    const std::string_view current = text;
    BoundedText out(limit);
    std::size_t pos = 0;
    std::size_t next_value = 0;
    for (std::size_t hit = current.find("%s");
         hit != std::string_view::npos && next_value < shown.size(); hit = current.find("%s", pos)) {
      out.append(current.substr(pos, hit - pos));
      out.append(shown[next_value++]);
      pos = hit + 2;
    }
    out.append(current.substr(pos));
    std::optional<std::string> done = out.take();
    if (!done) return built_text_too_long(ev, "format");
    text = std::move(*done);
  }
  return built_text(ev, std::move(text));
}

Value builtin_round(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> value = read_number(ev, args, 0, "round");
  if (!value) return Value();
  std::uint64_t precision = 0;
  if (args.size() >= 2) {
    const std::optional<Value> precision_arg = read_number(ev, args, 1, "round");
    if (!precision_arg) return Value();
    // Negative precisions count as 0. A precision at or above the value's scale leaves the value
    // as it is however large it is: a huge precision asks for more digits, never for fewer, so it
    // must not collapse to 0 and round to an integer.
    precision = saturating_count(precision_arg->as_number());
  }
  const Decimal& d = value->as_number();
  if (d.scale() <= precision) return number_result(d);
  return number_result(d.round(static_cast<std::uint32_t>(precision), up::RoundingMode::HalfEven));
}

Value builtin_floor(Evaluator& ev, const CallArgs& args) {
  return map_number(ev, args, "floor", [](const Decimal& d) { return d.floor(); });
}

Value builtin_ceil(Evaluator& ev, const CallArgs& args) {
  return map_number(ev, args, "ceil", [](const Decimal& d) { return d.ceil(); });
}

Value builtin_abs(Evaluator& ev, const CallArgs& args) {
  return map_number(ev, args, "abs", [](const Decimal& d) { return d.abs(); });
}

Value builtin_power(Evaluator& ev, const CallArgs& args) {
  const std::optional<Value> base_arg = read_number(ev, args, 0, "power");
  if (!base_arg) return Value();
  const std::optional<Value> exponent_arg = read_number(ev, args, 1, "power");
  if (!exponent_arg) return Value();
  const Decimal& base = base_arg->as_number();
  const Decimal& exponent = exponent_arg->as_number();

  const std::optional<std::uint64_t> e =
      exponent.is_negative() ? std::nullopt : exponent.trunc_to_u64();
  if (e) {
    if (*e > 10000) {
      ev.push_error("power: exponent too large");
      return Value();
    }
    // Exact: binary exponentiation with the checked product of `*`, each product counting its
    // digit work as `*` does.
    Decimal result = Decimal::from_i64(1);
    Decimal square = base;
    for (std::uint64_t bits = *e; bits != 0;) {
      if (bits & 1) {
        const auto product = result.checked_mul(square);
        if (!ev.charge_decimal(DecimalOp::Product, result, square, product ? &*product : nullptr)) {
          return Value();
        }
        if (!product) return power_overflow(ev);
        result = *product;
      }
      bits >>= 1;
      if (bits == 0) break;
      const auto squared = square.checked_mul(square);
      if (!ev.charge_decimal(DecimalOp::Product, square, square, squared ? &*squared : nullptr)) {
        return Value();
      }
      if (!squared) return power_overflow(ev);
      square = *squared;
    }
    return number_result(result);
  }

  // Negative (or enormous) exponents go through double precision.
  const double r = std::pow(base.to_double(), exponent.to_double());
  if (!std::isfinite(r)) return power_overflow(ev);
  const std::optional<Decimal> back = decimal_from_double(r);
  if (!back) return power_overflow(ev);
  return number_result(*back);
}

}  // namespace zux::builtins
