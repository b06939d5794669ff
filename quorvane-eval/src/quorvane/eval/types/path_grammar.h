// The grammar of an item path as written, one function per rule, read by every part of the
// evaluation that looks at a path's text without a node or a group at hand:
//
//   path     := step { "." step }
//   step     := key { bracket }
//   key      := 1*( any character but "." "[" "]" )
//   bracket  := "[" *( any character but "]" ) "]"      the first "]" after the "[" closes it
//   index    := "[" digits "]"                           a row's 0-based index ("g[2]")
//   wildcard := "[*]"                                    every row of a group ("g[*]")
//
// A path is "written plainly" when it is a path of keys and canonical indexes only
// (`read_plain_path`): what formatting its own segments writes, and what the expansion makes.
//
// Two readers of an index's digits stand side by side, since callers answer differently and
// must keep doing so: `read_written_index` takes the canonical decimal only (no leading zero,
// at most 18 digits), the way the expansion writes rows; `read_index_digits` takes any run of
// digits that fits in 64 bits ("01" reads 1), the way the full path parser reads them (which
// takes a leading "+" too: `parse_unsigned_decimal`).
//
// Whether a path lies in a row, when only its text is at hand, is `lies_in_row`: it has a
// bracket step. Where a node or a group is at hand the row model or the item tree says so.
//
// All functions are total, inline (they run on every path of a walk), and linear in the text.
//
// Users: types/paths (index-free forms, splits, `read_plain_path`), the expansion's counts of
// rows, the row model, the row binding, the objects' cache, the repeat index, revalidation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::eval {

// Whether a path written as `text` lies in a row (or names one): it has a bracket step. Instance
// paths of the tree have one exactly when some enclosing group repeats.
inline bool lies_in_row(std::string_view text) noexcept {
  return text.find('[') != std::string_view::npos;
}
// Whether a path written as `text` names a row itself ("r[0]", "r[0].s[2]"): it ends with a
// bracket step.
inline bool names_row(std::string_view text) noexcept {
  return !text.empty() && text.back() == ']';
}

// Whether the part of `text` from `from` on has a bracket step ("r[0].s[1].x" from 5 has one).
inline bool lies_in_row(std::string_view text, std::size_t from) noexcept {
  return from < text.size() && text.find('[', from) != std::string_view::npos;
}

// key: where the key starting at `from` ends, the first ".", "[" or "]" at or after `from`
// (`text.size()` when none). A key is never empty: `key_end(text, from) == from` means none.
inline std::size_t key_end(std::string_view text, std::size_t from) noexcept {
  std::size_t i = from;
  while (i < text.size() && text[i] != '.' && text[i] != '[' && text[i] != ']') ++i;
  return i;
}

// step: where the key starting at `from` stops being a plain member key, the first "." (a
// member of it follows) or "[" (a bracket follows) at or after `from`; npos when the rest of the
// text is one key. A "]" without its "[" counts as part of the key here.
inline std::size_t next_step(std::string_view text, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == '[') return i;
  }
  return std::string_view::npos;
}

// A bracket: the "[" at `open`, and the first "]" after it at `close` (npos when the bracket is
// never closed).
struct Bracket {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
  bool closed() const noexcept { return close != std::string_view::npos; }
  // Its text between the brackets (up to the end of `text` when never closed).
  std::string_view inner(std::string_view text) const noexcept {
    return text.substr(open + 1, closed() ? close - open - 1 : std::string_view::npos);
  }
  // Where the text after its "]" starts.
  std::size_t end() const noexcept { return close + 1; }
};

// bracket: the first "[" at or after `from` with its "]"; none when `text` has no "[" there.
inline std::optional<Bracket> find_bracket(std::string_view text, std::size_t from = 0) noexcept {
  const std::size_t open = text.find('[', from);
  if (open == std::string_view::npos) return std::nullopt;
  return Bracket{open, text.find(']', open + 1)};
}

// Digits a written repeat index may have where a path's text is read without parsing it: every
// index of 18 digits fits in 64 bits, and one of 10,000 or more never names an instance anyway
// (kMaxRepeatInstances), so a longer one is left to the full path parser.
inline constexpr std::size_t kMaxWrittenIndexDigits = 18;

// index, canonical: the index that `digits` (the text between "[" and "]") writes in canonical
// decimal: one to kMaxWrittenIndexDigits digits, no leading zero but in "0" itself. None
// otherwise.
inline std::optional<std::uint64_t> read_written_index(std::string_view digits) noexcept {
  if (digits.empty() || digits.size() > kMaxWrittenIndexDigits ||
      (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// index, any digits: the index that `digits` writes when it is one or more decimal digits whose
// value fits in 64 bits (leading zeros allowed: "01" is 1). None otherwise.
inline std::optional<std::uint64_t> read_index_digits(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;  // would wrap
    value = value * 10 + digit;
  }
  return value;
}

// index at `open`: the canonical index whose "[" stands at `open` and where its "]" ends.
struct IndexStep {
  std::uint64_t index = 0;
  std::size_t end = 0;
};
inline std::optional<IndexStep> index_at(std::string_view text, std::size_t open) noexcept {
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  const std::size_t close = text.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> index = read_written_index(text.substr(open + 1, close - open - 1));
  if (!index) return std::nullopt;
  return IndexStep{*index, close + 1};
}

// wildcard: whether a bracket's text is "*".
inline bool is_wildcard(std::string_view inner) noexcept { return inner == "*"; }
// wildcard: the first "[*]" at or after `from`, or npos.
inline std::size_t find_wildcard(std::string_view text, std::size_t from = 0) noexcept {
  return text.find("[*]", from);
}
inline bool has_wildcard(std::string_view text) noexcept {
  return find_wildcard(text) != std::string_view::npos;
}

// The end of the next row at or after `from`: the position after a "]" that a "." follows
// ("r[0].s[1].x" from 0 gives 4, from 5 gives 9), or npos. The text before it names the row a
// member path lies in.
inline std::size_t next_row_end(std::string_view text, std::size_t from = 0) noexcept {
  const std::size_t at = text.find("].", from);
  return at == std::string_view::npos ? at : at + 1;
}

// The end of the innermost row of `text` whose "]" stands before `before`: the position after
// a "]" that ends the text or that a "." follows ("r[0].s[1]" gives 9; before 8, 4), or npos.
// Walks the rows around an item path from the innermost out.
inline std::size_t last_row_end(std::string_view text,
                                std::size_t before = std::string_view::npos) noexcept {
  std::size_t limit = before;
  while (limit > 0) {
    const std::size_t close =
        text.rfind(']', limit == std::string_view::npos ? limit : limit - 1);
    if (close == std::string_view::npos) return close;
    if (close + 1 == text.size() || text[close + 1] == '.') return close + 1;
    limit = close;
  }
  return std::string_view::npos;
}

// The position after the last "]" of `text` ("r[0].g" gives 4), or npos when it has none: the
// text before it is the row a level of the row binding lies in.
inline std::size_t last_bracket_end(std::string_view text) noexcept {
  const std::size_t close = text.rfind(']');
  return close == std::string_view::npos ? close : close + 1;
}

// The "[" of the last bracket of a text that ends with one ("a[0].b[3]" gives 6), or npos when
// the text does not end with "]" or that "]" closes no bracket.
inline std::size_t last_bracket_open(std::string_view text) noexcept {
  if (text.empty() || text.back() != ']') return std::string_view::npos;
  return text.rfind('[');
}

// Reads a path written plainly: keys (`key_end`) joined by ".", each followed by canonical
// indexes (`index_at`): "rows[3].qty", "a[1][2].b". Such a text needs no parse: for each index
// in turn `on_index(open, index, end)` is told where its "[" stands, the index, and where its
// "]" ends. False, as soon as it shows, for any other text.
template <class OnIndex>
bool read_plain_path(std::string_view path, OnIndex&& on_index) {
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (true) {
    const std::size_t key_start = i;
    i = key_end(path, i);
    if (i == key_start) return false;
    while (i < n && path[i] == '[') {
      const std::optional<IndexStep> step = index_at(path, i);
      if (!step) return false;
      on_index(i, step->index, step->end);
      i = step->end;
    }
    if (i == n) return true;
    if (path[i] != '.') return false;
    ++i;
  }
}

// Whether `path` is written plainly (`read_plain_path`).
inline bool is_plain_path_text(std::string_view path) {
  return read_plain_path(path, [](std::size_t, std::uint64_t, std::size_t) {});
}

}  // namespace quorvane::eval
