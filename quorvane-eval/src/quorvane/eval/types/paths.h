// Path texts of the evaluation engine: the index-free form of an instance path, the split of an
// instance path into its group and index, the 1-based display of a path, and the rewrites of an
// expression's repeat-group references to the row of an item path (`RowText`, held by the row
// binding for the rows it entered).
//
// Index base: value paths (the values map, item paths) carry 0-based instance indexes
// (items[0].qty); expression references carry 1-based ones ($items[1].qty), the expression
// language's own rule. `qualify_repeat_refs` therefore writes 1-based indexes, and every phase
// that evaluates a rewritten reference resolves it 1-based against the group's instance array.
// A host that also binds the 0-based value paths of instances as fields must not let them answer
// such a reference: the field items[2].qty would shadow $items[2].qty (the second instance).
//
// All functions are total and linear in their input (plus the output they write).
//
// Users: bind rewriting, the row binding (and through it every host that enters a row), variables,
// recalculation, the row templates.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::eval {

// The key segments joined with "." (items[0].total gives items.total).
std::string index_free_path(std::string_view path);
// The same written into `out` (its old content replaced), so a caller walking many paths reuses
// one buffer.
void index_free_path_into(std::string_view path, std::string& out);
// Whether `index_free_path(path)` is `path` itself without any work: no bracket and no empty
// segment.
bool is_plainly_index_free(std::string_view path);

// `index_free_path_into` for the paths of a walk over item nodes, reusing the form of the part
// before a path's last "." from the path before: siblings share it, and the items of one
// instance too ("rows[3].price", "rows[3].qty"). Gives exactly what `index_free_path_into`
// gives for every path, whatever the order.
class IndexFreePathWriter {
 public:
  void write(std::string_view path, std::string& out);

 private:
  // Whether `head` has the form the last head has (`head_`, of the simple form): it differs from
  // it only in the text of its last bracket.
  bool same_form_as_last_head(std::string_view head) const;

  std::string head_;       // the part before the last "." of the last path that had one
  std::string head_free_;  // its index-free form, when `head_simple_`
  bool head_simple_ = false;
  bool has_head_ = false;
};

// Digits a written repeat index may have where a path's text is read without parsing it: every
// index of 18 digits fits in 64 bits, and one of 10,000 or more never names an instance anyway
// (kMaxRepeatInstances), so a longer one is left to the full path parser.
inline constexpr std::size_t kMaxWrittenIndexDigits = 18;

// The index that `digits` (the text between "[" and "]") writes in canonical decimal: one to
// kMaxWrittenIndexDigits digits, no leading zero but in "0" itself. None otherwise.
inline std::optional<std::uint64_t> read_written_index(std::string_view digits) {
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

// "{group}[{index}]", a row's canonical path (the index in decimal, as `read_written_index` reads
// it), with room reserved for `more` characters after it (a "." and a member), so that a short
// one stays in the string's own buffer and a longer one is allocated once.
inline std::string row_path(std::string_view group, std::uint64_t index, std::size_t more = 0) {
  char digits[20];
  const auto count =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, index).ptr - digits);
  std::string path;
  path.reserve(group.size() + count + 2 + more);
  path.append(group).append(1, '[').append(digits, count).append(1, ']');
  return path;
}

// Reads a path written plainly: as formatting its own segments writes it, with keys and indexes
// only (keys holding no '.', '[' or ']', joined by '.', each followed by indexes written as
// `read_written_index` reads them: "rows[3].qty", "a[1][2].b"). Such a text needs no parse: for
// each index in turn `on_index(open, index, end)` is told where its "[" stands, the index, and
// where its "]" ends. False, as soon as it shows, for any other text.
template <class OnIndex>
bool read_plain_path(std::string_view path, OnIndex&& on_index) {
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (true) {
    const std::size_t key_start = i;
    while (i < n && path[i] != '.' && path[i] != '[' && path[i] != ']') ++i;
    if (i == key_start) return false;
    while (i < n && path[i] == '[') {
      const std::size_t close = path.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      const std::optional<std::uint64_t> index =
          read_written_index(path.substr(i + 1, close - i - 1));
      if (!index) return false;
      on_index(i, *index, close + 1);
      i = close + 1;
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

// The group path and index of a path whose last segment is an index (a[0].b[3] gives a[0].b, 3).
std::optional<std::pair<std::string, std::uint64_t>> split_instance_path(std::string_view path);

// The item path whose state a state builtin (`relevant()`, `valid()`, ...) asks for, written as
// `ref` (the reference's path text, "rows[1].a", "rows.a", "a") in an expression run for the
// item at `at`. A written index counts from 1 as everywhere in expressions: "rows[1].a" is the
// first row's "rows[0].a" ("[0]" names no row: empty); "@current.a" reads as "a". A path
// without an index inside a row
// names the member of the enclosing row that holds it, innermost row first: the bare key ("a")
// or the group's key path ("rows.a") of an item for which `known(path)` holds. Otherwise `ref`
// itself.
template <class Known>
std::string row_state_path(std::string_view ref, std::string_view at, Known&& known) {
  // `@current.a` is the current row's member `a`, written as a bare key would be.
  if (ref.starts_with("@current.")) ref.remove_prefix(9);
  if (ref.find('[') != std::string_view::npos) {
    std::string out;
    out.reserve(ref.size());
    std::size_t from = 0;
    for (std::size_t open = ref.find('['); open != std::string_view::npos;
         open = ref.find('[', from)) {
      const std::size_t close = ref.find(']', open);
      if (close == std::string_view::npos) break;
      out.append(ref.substr(from, open + 1 - from));
      const std::optional<std::uint64_t> index =
          read_written_index(ref.substr(open + 1, close - open - 1));
      if (index && *index == 0) return std::string();
      out.append(index ? std::to_string(*index - 1) : std::string(ref.substr(open + 1, close - open - 1)));
      out.push_back(']');
      from = close + 1;
    }
    out.append(ref.substr(from));
    return out;
  }
  std::string candidate;
  std::string form;
  for (std::size_t close = at.rfind(']'); close != std::string_view::npos;
       close = close == 0 ? std::string_view::npos : at.rfind(']', close - 1)) {
    if (close + 1 < at.size() && at[close + 1] != '.') continue;
    const std::string_view row = at.substr(0, close + 1);
    form = index_free_path(row);
    candidate.assign(row);
    if (ref.size() > form.size() && ref.starts_with(form) && ref[form.size()] == '.') {
      candidate.append(ref.substr(form.size()));
    } else {
      candidate.append(1, '.').append(ref);
    }
    if (known(candidate)) return candidate;
  }
  return std::string(ref);
}

// Every index shown one higher (items[0].qty gives items[1].qty).
std::string one_based_path_text(std::string_view path);

// Rewrites `$group.name` references in `text` to the 1-based instance of `item_path` that names
// each group (innermost group first), the group named by its key or by its full key path
// (`$items.name` and `$order.items.name` alike within order.items[2]); a path without indexed
// groups returns a copy.
std::string qualify_repeat_refs(std::string_view text, std::string_view item_path);

// Every "${prefix}[*]" replaced by "${prefix}[{index}]" (plain text, left to right).
std::string instantiate_wildcard_expression(std::string_view expression, std::string_view prefix,
                                            std::uint64_t index);

// `expression` instantiated for the repeat instance `instance` (an item path such as
// order[0].lines[1].qty) at every index level of its path, innermost first: "$order[*].lines[*]"
// becomes "$order[1].lines[2]" and then every other "$order[*]" "$order[1]", each row counted
// from 1 as expressions index the groups' arrays of rows (which the caller binds at the group
// paths). So every level of a nested wildcard reads the instance's own rows, and a column under
// them (`$order[*].lines[*].qty` on the instance order[0].note) the column of the instance's row.
std::string instantiate_instance_levels(std::string_view expression, std::string_view instance);
// `message` with every "{{...}}" segment instantiated as `instantiate_instance_levels` does; the
// text around the segments stays as written. Segments are found as interpolation finds them:
// four opening braces in a row are literal, and an opening pair without a closing one ends the
// segments.
std::string instantiate_instance_message(std::string_view message, std::string_view instance);


// An expression text as it reads in the rows around one item path: the text half of entering a
// row. The row binding (recalculate/row_binding.h) holds the one of the rows it entered, so that
// every host gives its texts the rows it binds, by one rule per kind of text:
//  - `of`: a text written for an item (calculations and states, initial values and defaults,
//    constraints and their messages, row variables): each enclosing group named by its key or
//    key path reads the path's row (`qualify_repeat_refs`), `$group[*]` stays the column;
//  - `of_wildcard`: a text of a shape over `[*]` rows: `$group[*]` names the path's row at every
//    level (`instantiate_instance_levels`), and `message_of_wildcard` does so in each "{{ }}"
//    segment of a message.
// Outside rows (no "[" in the path) every text reads as written.
class RowText {
 public:
  void enter(std::string_view path) {
    if (path == path_) return;  // also when `path` views this text itself
    // A path that fits the buffer is copied into it as it stands (entering rows one after the
    // other writes paths of one length); one that views this text goes through `assign`.
    const char* own = path_.data();
    const std::less<const char*> before;  // a total order, also over unrelated pointers
    if (path.size() > path_.capacity() ||
        (!before(path.data(), own) && !before(own + path_.size(), path.data()))) {
      path_.assign(path);
      return;
    }
    path_.resize(path.size());
    std::memcpy(path_.data(), path.data(), path.size());
  }
  const std::string& path() const { return path_; }
  std::string of(std::string_view text) const { return qualify_repeat_refs(text, path_); }
  std::string of_wildcard(std::string_view text) const {
    return instantiate_instance_levels(text, path_);
  }
  std::string message_of_wildcard(std::string_view message) const {
    return instantiate_instance_message(message, path_);
  }

 private:
  std::string path_;
};

}  // namespace quorvane::eval
