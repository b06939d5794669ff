/*
 * Reads what an expression depends on to tell whether row or frame bindings can change it,
 * converts a stored JSON value to an evaluator value, and decides whether a row binding at a path
 * binds more than its parent's members. `ScopeReads::of` is built once per tree and cached by
 * callers, such as field validation.
 */
#include "quorvane/eval/revalidate/expression_reads.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "zux/dependencies.h"

namespace quorvane::eval {

ScopeReads ScopeReads::of(const zux::Expr& expr) {
  const zux::Dependencies deps = zux::collect_dependencies(expr);
  ScopeReads reads;
  reads.self = deps.has_self_ref;
  reads.frames = deps.uses_prev_next;
  for (const std::string& ref : deps.context_refs) {
    // "@name", then "(...)" or ".member" or nothing.
    const std::string_view text = std::string_view(ref).substr(1);
    // The name runs up to the first "." or "(": "@current.qty" gives "current", "@index" gives
    // "index".
    const std::string_view name = text.substr(0, text.find_first_of(".("));
    if (name == "current" || name == "index" || name == "count") reads.frames = true;
  }
  for (const std::string& field : deps.fields) {
    // The root is the field's first name, "rows[2].qty" giving "rows"; the linear search below
    // keeps each root once, in first-seen order.
    std::string root = field.substr(0, next_step(field));
    if (std::find(reads.roots.begin(), reads.roots.end(), root) == reads.roots.end()) {
      reads.roots.push_back(std::move(root));
    }
  }
  return reads;
}


zux::Value stored_field_value(const boost::json::value& value, const RepeatIndex& index,
                              std::string_view path) {
  return json_to_zux_value(value, value.is_string() ? data_type_of_path(index, path)
                                                    : std::optional<std::string_view>());
}

bool has_row_levels(const RowModel& rows, std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // A path with no "." has no parent, so no row can enclose it.
  if (dot == std::string_view::npos) return false;
  const std::string_view parent = path.substr(0, dot);
  if (!rows.inner_groups(parent).empty()) return true;
  // A row around the parent: a row of it that a member follows.
  return next_row_end(parent) != std::string_view::npos;
}

}  // namespace quorvane::eval
