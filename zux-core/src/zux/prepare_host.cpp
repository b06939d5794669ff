#include "zux/prepare_host.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <memory_resource>
#include <optional>
#include <unordered_map>

#include <re2/re2.h>

#include "qv/platform/interrupt.h"
#include "zux/dependencies.h"

namespace zux {
namespace {

// The five constant patterns. `\p{Nd}` stands for a decimal digit of any script, which is what
// `\d` means under Unicode semantics; RE2's own `\d` is ASCII only. RE2's `$` without the
// multi-line flag matches only at the end of the text, and `.` never matches a line feed.
// Function-local statics: built once on first use under the compiler's once-only guard.
RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

const RE2& trailing_index_re() {
  static const RE2 re(R"(\[\p{Nd}+\]$)", pattern_options());
  return re;
}

const RE2& path_segment_re() {
  static const RE2 re(R"(([^\[.\]]+\[\p{Nd}+\]|[^\[.\]]+))", pattern_options());
  return re;
}

const RE2& indexed_segment_re() {
  static const RE2 re(R"(^(.+)\[(\p{Nd}+)\]$)", pattern_options());
  return re;
}

const RE2& index_re() {
  static const RE2 re(R"(\[(\p{Nd}+)\])", pattern_options());
  return re;
}

const RE2& group_field_path_re() {
  static const RE2 re(R"(^(.*)\[(\p{Nd}+)\]\.([^\[.\]]+)$)", pattern_options());
  return re;
}

std::string_view view(re2::StringPiece piece) { return {piece.data(), piece.size()}; }

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Bytes copied between two polls for an interrupt by the scans below.
constexpr std::size_t kScanPollBytes = std::size_t{1} << 16;

// Quote-aware copying shared by phases 1 and 2. `step` sees each position outside string
// literals; it either consumes characters itself (returning how many bytes it took) or returns
// 0, and the scanner copies one byte. Inside a literal a backslash is copied with the byte after
// it, so an escaped quote never closes the literal. Nothing once the output passes `limit` (a
// replacement written at every "$" of a long text can make it grow without bound); an
// interrupted call's scan stops where it is (its result is dropped).
template <class Step>
std::optional<std::string> scan_unquoted(std::string_view text, std::size_t limit, Step&& step) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  char quote = 0;
  std::size_t i = 0;
  std::size_t polled = 0;  // the output's size at the last poll
  while (i < text.size()) {
    if (out.size() - polled >= kScanPollBytes) {
      if (out.size() > limit) return std::nullopt;
      if (qv::platform::interrupt_requested((out.size() - polled) /
                                            qv::platform::kInterruptBytesPerWork)) {
        return out;
      }
      polled = out.size();
    }
    const char c = text[i];
    if (quote != 0) {
      out.push_back(c);
      if (c == '\\') {
        if (i + 1 < text.size()) out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      out.push_back(c);
      quote = c;
      ++i;
      continue;
    }
    if (const std::size_t taken = step(i, out); taken > 0) {
      i += taken;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::string self_name(std::string_view current_item_path) {
  std::vector<std::string> segments = split_path_segments(current_item_path);
  if (segments.empty()) return {};
  std::string name = std::move(segments.back());
  RE2::Replace(&name, trailing_index_re(), "");
  return name;
}

// Phase 1: an unquoted "$" standing alone (no identifier character on either side) becomes
// "$" followed by the self name. Nothing past `limit`.
std::optional<std::string> replace_self_reference(std::string_view text, std::string_view name,
                                                  std::size_t limit) {
  return scan_unquoted(text, limit, [&](std::size_t i, std::string& out) -> std::size_t {
    if (text[i] != '$') return 0;
    const bool before_ok = i == 0 || !is_ident_char(text[i - 1]);
    const bool after_ok = i + 1 >= text.size() || !is_ident_char(text[i + 1]);
    if (!before_ok || !after_ok) return 0;
    out.push_back('$');
    out.append(name);
    return 1;
  });
}

// An index read from its captured digits: all ASCII and at most 2^64 - 1, otherwise 0.
std::uint64_t read_index(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// The decimal text of `digits` (ASCII, as printed by this module) plus one. Done on the text
// so that every index, 2^64 - 1 included, renumbers exactly.
std::string increment_decimal(std::string_view digits) {
  std::string out(digits);
  std::size_t i = out.size();
  while (i > 0) {
    --i;
    if (out[i] == '9') {
      out[i] = '0';
      continue;
    }
    if (out[i] >= '0' && out[i] < '9') {
      ++out[i];
      return out;
    }
    // Not an ASCII digit: never printed by this module; read as 0, as unreadable indices are.
    return "1";
  }
  return "1" + out;
}

// `instance_path` with every bracketed index renumbered from 1.
std::string renumber_from_one(std::string_view instance_path) {
  const RE2& re = index_re();
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece groups[2];
  while (pos <= instance_path.size() &&
         re.Match(re2::StringPiece(instance_path.data(), instance_path.size()), pos,
                  instance_path.size(), RE2::UNANCHORED, groups, 2)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - instance_path.data());
    out.append(instance_path.substr(pos, start - pos));
    out.push_back('[');
    out.append(increment_decimal(view(groups[1])));
    out.push_back(']');
    pos = start + groups[0].size();
  }
  if (pos < instance_path.size()) out.append(instance_path.substr(pos));
  return out;
}

// The candidate group paths are the successive prefixes of one accumulated text (each candidate
// is the text so far plus "." and a name, and the text then grows by "[index]" or further
// segments), so they are found by position: the text is built once, and each key of
// `repeat_counts` that is a prefix ending where a candidate ends names that candidate. Building
// every candidate as a text of its own would cost the square of the path's length.
std::vector<RepeatBinding> repeat_bindings(std::string_view current_item_path,
                                           const RepeatCounts& repeat_counts) {
  std::vector<RepeatBinding> bindings;
  if (repeat_counts.empty()) return bindings;
  std::string accumulated;
  std::unordered_map<std::size_t, std::uint64_t> candidate_ends;  // end of candidate -> index
  for (const std::string& segment : split_path_segments(current_item_path)) {
    std::string name;
    std::string digits;
    if (RE2::FullMatch(segment, indexed_segment_re(), &name, &digits)) {
      const std::uint64_t index = read_index(digits);
      if (!accumulated.empty()) accumulated.push_back('.');
      accumulated.append(name);
      candidate_ends.emplace(accumulated.size(), index);
      accumulated.push_back('[');
      accumulated.append(std::to_string(index));
      accumulated.push_back(']');
    } else {
      if (!accumulated.empty()) accumulated.push_back('.');
      accumulated.append(segment);
    }
  }
  for (const auto& entry : repeat_counts) {
    const std::string& key = entry.first;
    const auto found = candidate_ends.find(key.size());
    if (found == candidate_ends.end() || !std::string_view(accumulated).starts_with(key)) continue;
    bindings.push_back({key, found->second});
  }
  // In path order, outer groups first.
  std::sort(bindings.begin(), bindings.end(), [](const RepeatBinding& a, const RepeatBinding& b) {
    return a.group_path.size() < b.group_path.size();
  });
  return bindings;
}

// One instance-pinning rewrite over `text`: "$group.field" becomes "field" for the innermost
// group and "outer[i+1].group[j+1].field" for the others. Nothing past `limit`.
std::optional<std::string> apply_instance_rewrite(std::string_view text,
                                                  const InstanceRewrite& rewrite,
                                                  std::size_t limit) {
  if (rewrite.group_name.empty()) return std::string(text);
  const std::string_view group = rewrite.group_name;
  const std::string prefix = rewrite.innermost ? std::string() : renumber_from_one(rewrite.instance_path) + ".";
  return scan_unquoted(text, limit, [&](std::size_t p, std::string& out) -> std::size_t {
    if (text[p] != '$') return 0;
    const std::size_t dot = p + 1 + group.size();
    if (dot >= text.size() || text.substr(p + 1, group.size()) != group || text[dot] != '.') return 0;
    const std::size_t field_start = dot + 1;
    if (field_start >= text.size() || !is_ident_start(text[field_start])) return 0;
    std::size_t field_end = field_start;
    while (field_end < text.size() && is_ident_char(text[field_end])) ++field_end;
    out.append(prefix);
    out.append(text.substr(field_start, field_end - field_start));
    return field_end - p;
  });
}

std::optional<std::string> pin_instances(std::string text, std::string_view current_item_path,
                                         const RepeatCounts& repeat_counts, std::size_t limit) {
  const std::vector<RepeatBinding> bindings = repeat_bindings(current_item_path, repeat_counts);
  if (bindings.empty()) return text;
  std::vector<InstanceRewrite> rewrites;
  rewrites.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const std::string& path = bindings[i].group_path;
    const std::size_t last_dot = path.rfind('.');
    rewrites.push_back({last_dot == std::string::npos ? path : path.substr(last_dot + 1),
                        path + "[" + std::to_string(bindings[i].index) + "]",
                        i + 1 == bindings.size()});
  }
  std::stable_sort(rewrites.begin(), rewrites.end(), [](const InstanceRewrite& a, const InstanceRewrite& b) {
    return a.group_name.size() > b.group_name.size();
  });
  for (const InstanceRewrite& rewrite : rewrites) {
    std::optional<std::string> next = apply_instance_rewrite(text, rewrite, limit);
    if (!next) return std::nullopt;
    text = std::move(*next);
  }
  return text;
}

// Phase 3 for one group field path `g`: bare occurrences (pass A) and "$"-prefixed ones
// (pass B) become the wildcard reference. Neither pass skips string literals. Nothing once
// either pass writes more than `limit`.
std::optional<std::string> apply_group_wildcard(std::string_view text, std::string_view g,
                                                std::size_t limit) {
  std::string replacement = "$";
  if (const std::size_t last_dot = g.rfind('.'); last_dot != std::string_view::npos) {
    replacement.append(g.substr(0, last_dot));
    replacement.append("[*].");
    replacement.append(g.substr(last_dot + 1));
  } else {
    replacement.append(g);
    replacement.append("[*]");
  }
  const auto ends_cleanly = [&](std::string_view t, std::size_t after) {
    return after >= t.size() || (!is_ident_char(t[after]) && t[after] != '[');
  };

  std::string pass_a;
  pass_a.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    if (text.substr(p, g.size()) == g) {
      const char before = p == 0 ? '\0' : text[p - 1];
      const bool before_ok =
          p == 0 || (!is_ident_char(before) && before != '$' && before != '.' && before != '@');
      if (before_ok && ends_cleanly(text, p + g.size())) {
        pass_a.append(replacement);
        if (pass_a.size() > limit) return std::nullopt;
        p += g.size();
        continue;
      }
    }
    pass_a.push_back(text[p]);
    ++p;
  }

  std::string pass_b;
  pass_b.reserve(pass_a.size());
  const std::string_view a = pass_a;
  for (std::size_t p = 0; p < a.size();) {
    if (a[p] == '$' && a.substr(p + 1, g.size()) == g && ends_cleanly(a, p + 1 + g.size())) {
      pass_b.append(replacement);
      if (pass_b.size() > limit) return std::nullopt;
      p += 1 + g.size();
      continue;
    }
    pass_b.push_back(a[p]);
    ++p;
  }
  return pass_b;
}

// Phase 3 over many group field paths at once. Applying the paths one after another, each pass
// over the whole text, costs the text's length times the number of paths: with thousands of
// both, seconds. The rewrites only ever insert text: pass A puts "$" before an occurrence of
// g = head.tail and "[*]" between head and ".tail", pass B puts "[*]" there after a "$". So the
// text is kept as the original bytes with what was inserted into the gaps between them, and the
// occurrences of every path in the original bytes are found once, by one rolling hash per
// distinct path length. A path is "inert" when no inserted text can take part in an occurrence
// of it: it holds no "$" and no "*", does not start with "]" and does not end with "[" (the
// inserted texts are "$" and "[*]"). An occurrence of an inert path in the rewritten text is then
// one in the original bytes with nothing inserted inside it, so each such path costs only its
// occurrences. A path that is not inert (or has no ".") is applied to the whole text as before,
// and the index is rebuilt for the paths after it when that changed the text. Past a bound on
// the occurrences indexed (a text dense with paths) or on rebuilds, the remaining paths are applied
// one after another as before. Either way the result is that of applying the paths in order.
// Nothing once the text, with what was inserted, passes the limit given.
class GroupWildcards {
 public:
  GroupWildcards(std::string text, std::span<const std::string> paths, std::size_t limit)
      : text_(std::move(text)), paths_(paths), limit_(limit) {}

  std::optional<std::string> run() {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const std::string& g = paths_[i];
      if (g.empty() || qv::platform::interrupt_requested()) continue;
      if (!plain_ && is_inert(g)) {
        if (!indexed_) index_from(i);
        if (!plain_) {
          if (!apply_indexed(i)) return std::nullopt;
          continue;
        }
      }
      // The plain way: the whole text, rewritten as it stands. An interrupted call's result is
      // dropped, so it stops here.
      materialize();
      const std::uint64_t work = 1 + text_.size() / qv::platform::kInterruptBytesPerWork;
      if (qv::platform::interrupt_requested(work)) break;
      if (text_.find(g) == std::string::npos) continue;
      std::optional<std::string> next = apply_group_wildcard(text_, g, limit_);
      if (!next) return std::nullopt;
      if (*next != text_) {
        text_ = std::move(*next);
        indexed_ = false;
      }
    }
    materialize();
    return std::move(text_);
  }

 private:
  static bool is_inert(std::string_view g) {
    return g.find('.') != std::string_view::npos && g.find('$') == std::string_view::npos &&
           g.find('*') == std::string_view::npos && g.front() != ']' && g.back() != '[';
  }

  // Occurrences indexed past which a text counts as dense: a few per byte of text.
  std::size_t occurrence_bound() const { return 8 * text_.size() + (std::size_t{1} << 16); }

  // Finds, in the current text, the occurrences of every inert path from `first` on.
  void index_from(std::size_t first) {
    // A text changed again and again by paths that are not inert is searched the plain way: each
    // new index would cost as much as a plain pass over the text for every length.
    if (++builds_ > kMaxBuilds) {
      plain_ = true;
      return;
    }
    materialize();
    indexed_ = true;
    clear_gaps();
    inserted_ = false;
    occurrences_.assign(paths_.size(), {});
    constexpr std::uint64_t kBase = 1099511628211ULL;
    // Paths by length, then by hash.
    using ByHash = std::unordered_map<std::uint64_t, std::vector<std::size_t>>;
    std::unordered_map<std::size_t, ByHash> by_length;
    for (std::size_t i = first; i < paths_.size(); ++i) {
      if (qv::platform::interrupt_requested()) {
        plain_ = true;
        return;
      }
      const std::string& g = paths_[i];
      if (g.empty() || !is_inert(g) || g.size() > text_.size()) continue;
      std::uint64_t h = 0;
      for (const char c : g) h = h * kBase + static_cast<unsigned char>(c);
      by_length[g.size()][h].push_back(i);
    }
    std::size_t indexed = 0;
    const std::string_view t = text_;
    for (const auto& [length, by_hash] : by_length) {
      std::uint64_t top = 1;  // kBase^(length - 1)
      for (std::size_t k = 1; k < length; ++k) top *= kBase;
      std::uint64_t h = 0;
      for (std::size_t k = 0; k < length; ++k) h = h * kBase + static_cast<unsigned char>(t[k]);
      for (std::size_t p = 0;; ++p) {
        if ((p & 0xFFFF) == 0 && qv::platform::interrupt_requested(0x10000 / 8)) {
          plain_ = true;  // winding down: the plain way stops at its first poll
          return;
        }
        if (const auto found = by_hash.find(h); found != by_hash.end()) {
          for (const std::size_t i : found->second) {
            if (t.compare(p, length, paths_[i]) != 0) continue;
            occurrences_[i].push_back(p);
            indexed += 1 + length / 64;
            if (indexed > occurrence_bound()) {
              plain_ = true;
              return;
            }
          }
        }
        if (p + length >= t.size()) break;
        h = (h - top * static_cast<unsigned char>(t[p])) * kBase +
            static_cast<unsigned char>(t[p + length]);
      }
    }
  }

  // The character before original position `p` in the rewritten text (0 when none).
  char before(std::size_t p) const {
    if (const std::pmr::string& g = gap(p); !g.empty()) return g.back();
    return p == 0 ? '\0' : text_[p - 1];
  }
  // Whether the rewritten text ends cleanly at the gap before original position `q`.
  bool ends_cleanly(std::size_t q) const {
    if (const std::pmr::string& g = gap(q); !g.empty()) return !is_ident_char(g.front()) && g.front() != '[';
    return q == text_.size() || (!is_ident_char(text_[q]) && text_[q] != '[');
  }
  bool nothing_inside(std::size_t p, std::size_t n) const {
    if (!inserted_) return true;
    for (std::size_t k = p + 1; k < p + n; ++k) {
      if (!gap(k).empty()) return false;
    }
    return true;
  }

  // Counts `bytes` inserted; false once the text with its insertions passes the limit.
  bool insert_fits(std::size_t bytes) {
    inserted_bytes_ += bytes;
    return text_.size() + inserted_bytes_ <= limit_;
  }

  // Passes A and B of path `i` over its indexed occurrences; false when the text with its
  // insertions would pass the limit.
  bool apply_indexed(std::size_t i) {
    const std::string& g = paths_[i];
    const std::vector<std::size_t>& found = occurrences_[i];
    if (found.empty()) return true;
    const std::size_t n = g.size();
    const std::size_t head = g.rfind('.');
    // Each occurrence costs a few lookups and insertions of the gap table: millions of them take
    // seconds, so the loops poll as they go. An interrupted call's result is dropped, so a loop
    // that sees the interrupt stops where it is.
    const std::uint64_t work_per_occurrence = 4 + n / 64;
    // Pass A decides on the text as it stands, then inserts; its occurrences do not overlap.
    std::vector<std::size_t> replaced;
    std::size_t free_from = 0;
    for (const std::size_t p : found) {
      if (qv::platform::interrupt_requested(work_per_occurrence)) return true;
      if (p < free_from || !nothing_inside(p, n)) continue;
      const char c = before(p);
      const bool before_ok = (p == 0 && gap(0).empty()) ||
                             (!is_ident_char(c) && c != '$' && c != '.' && c != '@');
      if (!before_ok || !ends_cleanly(p + n)) continue;
      replaced.push_back(p);
      free_from = p + n;
    }
    // Room for every insertion of both passes at once: a table that grew while they insert would
    // move all its entries again at each growth, between two polls.
    gaps_.reserve(gaps_.size() + 2 * replaced.size() + found.size());
    for (const std::size_t p : replaced) {
      if (qv::platform::interrupt_requested(work_per_occurrence)) return true;
      if (!insert_fits(4)) return false;
      gaps_[p].push_back('$');
      gaps_[p + head].append("[*]");  // a path ".tail" puts it after that "$"
      inserted_ = true;
    }
    // Pass B, on pass A's output: a "$" then g (which holds no "$", so these never overlap).
    for (const std::size_t p : found) {
      if (qv::platform::interrupt_requested(work_per_occurrence)) return true;
      if (!nothing_inside(p, n) || before(p) != '$' || !ends_cleanly(p + n)) continue;
      if (!insert_fits(3)) return false;
      gaps_[p + head].append("[*]");
      inserted_ = true;
    }
    return true;
  }

  // Empties the gaps and gives their memory back.
  void clear_gaps() {
    gaps_ = std::pmr::unordered_map<std::size_t, std::pmr::string>(&gap_memory_);
    gap_memory_.release();
    inserted_bytes_ = 0;
  }

  void drop_insertions() {
    clear_gaps();
    inserted_ = false;
    indexed_ = false;
  }

  // Sorts the distinct positions of the gaps (each below the text's size). Millions of them are
  // sorted by marking each in a bitmap of the text and reading the bitmap in order: linear, and
  // polled as it goes. An interrupted sort leaves `at` in any order; the caller drops it.
  void sort_positions(std::vector<std::size_t>& at) const {
    constexpr std::size_t kSortedDirectly = std::size_t{1} << 16;
    if (at.size() <= kSortedDirectly) {
      std::sort(at.begin(), at.end());
      return;
    }
    std::vector<std::uint64_t> bits(text_.size() / 64 + 1, 0);
    for (std::size_t k = 0; k < at.size(); ++k) {
      if ((k & 0xFFF) == 0 && qv::platform::interrupt_requested(0x1000)) return;
      bits[at[k] / 64] |= std::uint64_t{1} << (at[k] % 64);
    }
    at.clear();
    for (std::size_t w = 0; w < bits.size(); ++w) {
      if ((w & 0xFFF) == 0 && qv::platform::interrupt_requested(0x1000)) return;
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        at.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      }
    }
  }

  // What was inserted before original byte `p` (empty when nothing).
  const std::pmr::string& gap(std::size_t p) const {
    static const std::pmr::string kNone;
    const auto found = gaps_.find(p);
    return found == gaps_.end() ? kNone : found->second;
  }

  // Writes what was inserted into the text, which the gaps then describe no more. An interrupted
  // call only drops the insertions: its result is dropped too.
  void materialize() {
    if (!inserted_) return;
    std::vector<std::size_t> at;
    at.reserve(gaps_.size());
    std::size_t size = text_.size();
    for (const auto& [p, gap] : gaps_) {
      if (qv::platform::interrupt_requested(2)) break;
      at.push_back(p);
      size += gap.size();
    }
    if (qv::platform::interrupt_seen()) return drop_insertions();
    // The positions are distinct byte offsets below the text's size: sorted by counting them into
    // a bitmap of the text, a linear pass that polls, where a comparison sort of millions of
    // positions would take a second without a poll.
    sort_positions(at);
    if (qv::platform::interrupt_seen()) return drop_insertions();
    std::string out;
    out.reserve(size);
    std::size_t from = 0;
    for (const std::size_t p : at) {
      if (qv::platform::interrupt_requested(2 + (p - from) / qv::platform::kInterruptBytesPerWork)) break;
      out.append(text_, from, p - from);
      out.append(gaps_[p]);
      from = p;
    }
    if (qv::platform::interrupt_seen()) return drop_insertions();
    out.append(text_, from, std::string::npos);
    text_ = std::move(out);
    clear_gaps();
    inserted_ = false;
    indexed_ = false;
  }

  std::string text_;
  std::span<const std::string> paths_;
  std::size_t limit_;
  std::size_t inserted_bytes_ = 0;  // the bytes the gaps hold
  // gaps_[p]: inserted before original byte p; only the positions that take an insertion, so
  // a long text costs no more than its own bytes and the insertions. The entries and their texts
  // live in `gap_memory_`, given back at once when the gaps are cleared: millions of entries
  // freed one by one would take a large part of a second, which an interrupted call would spend
  // before it could end.
  std::pmr::monotonic_buffer_resource gap_memory_;
  std::pmr::unordered_map<std::size_t, std::pmr::string> gaps_{&gap_memory_};
  std::vector<std::vector<std::size_t>> occurrences_;
  static constexpr int kMaxBuilds = 4;
  int builds_ = 0;
  bool indexed_ = false;
  bool inserted_ = false;
  bool plain_ = false;  // every path from here on the plain way
};

}  // namespace

std::vector<std::string> split_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  const RE2& re = path_segment_re();
  const re2::StringPiece input(path.data(), path.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  // Every match is non-empty (both alternatives need one character), so the walk advances.
  while (pos < path.size() && re.Match(input, pos, path.size(), RE2::UNANCHORED, &match, 1)) {
    segments.emplace_back(view(match));
    pos = static_cast<std::size_t>(match.data() - path.data()) + match.size();
  }
  return segments;
}

std::vector<std::string> derive_group_field_paths(std::span<const std::string> field_paths) {
  // Each group path once, in first-seen order; room for one per field path, so that millions of
  // them are neither rehashed at once nor freed one by one.
  TextSet seen;
  seen.reserve(field_paths.size());
  for (const std::string& path : field_paths) {
    // Millions of paths take seconds; an interrupted call drops what this gives.
    if (qv::platform::interrupt_requested(4)) return {};
    re2::StringPiece before;
    re2::StringPiece name;
    if (!RE2::FullMatch(path, group_field_path_re(), &before, static_cast<void*>(nullptr), &name)) continue;
    std::string group_path(view(before));
    group_path.push_back('.');
    group_path.append(view(name));
    seen.insert(std::move(group_path));
  }
  std::vector<std::string> out = seen.take_texts();
  // Stably by length, longest first: by counting the lengths, so the work is linear and the
  // moves can poll for an interrupt.
  std::size_t longest = 0;
  for (const std::string& g : out) longest = std::max(longest, g.size());
  // The slot of the first path of each length, longest first.
  std::vector<std::size_t> first_of_length(longest + 2, 0);
  for (const std::string& g : out) ++first_of_length[longest - g.size() + 1];
  for (std::size_t k = 1; k < first_of_length.size(); ++k) {
    first_of_length[k] += first_of_length[k - 1];
  }
  std::vector<std::string> sorted(out.size());
  for (std::string& g : out) {
    if (qv::platform::interrupt_requested()) return {};
    sorted[first_of_length[longest - g.size()]++] = std::move(g);
  }
  return sorted;
}

std::optional<std::string> prepare_source(std::string_view expression,
                                          std::string_view current_item_path,
                                          bool replace_self_ref, const RepeatCounts& repeat_counts,
                                          std::span<const std::string> group_field_paths) {
  const std::size_t limit = rewritten_source_limit(expression.size());
  std::string text(expression);
  if (replace_self_ref && text.find('$') != std::string::npos) {
    const std::string name = self_name(current_item_path);
    if (!name.empty()) {
      std::optional<std::string> replaced = replace_self_reference(text, name, limit);
      if (!replaced) return std::nullopt;
      text = std::move(*replaced);
    }
  }
  std::optional<std::string> pinned =
      pin_instances(std::move(text), current_item_path, repeat_counts, limit);
  if (!pinned || group_field_paths.empty()) return pinned;
  return GroupWildcards(std::move(*pinned), group_field_paths, limit).run();
}

}  // namespace zux
