// Path texts of the evaluation engine: the index-free form of an instance path, the split of an
// instance path into its group and index, the 1-based display of a path, and the rewrites of an
// expression's repeat-group references to the row of an item path (which `RowText`,
// types/row_text.h, applies for the row binding).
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

#include "quorvane/eval/types/path_grammar.h"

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
  if (lies_in_row(ref)) {
    std::string out;
    out.reserve(ref.size());
    std::size_t from = 0;
    for (std::optional<Bracket> bracket = find_bracket(ref); bracket && bracket->closed();
         bracket = find_bracket(ref, from)) {
      const std::string_view inner = bracket->inner(ref);
      out.append(ref.substr(from, bracket->open + 1 - from));
      const std::optional<std::uint64_t> index = read_written_index(inner);
      if (index && *index == 0) return std::string();
      out.append(index ? std::to_string(*index - 1) : std::string(inner));
      out.push_back(']');
      from = bracket->end();
    }
    out.append(ref.substr(from));
    return out;
  }
  std::string candidate;
  std::string form;
  for (std::size_t end = last_row_end(at); end != std::string_view::npos;
       end = last_row_end(at, end - 1)) {
    const std::string_view row = at.substr(0, end);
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


}  // namespace quorvane::eval
