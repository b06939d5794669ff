#include "quorvane/eval/revalidate/row_scope.h"

#include <utility>

#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {

RowScopeIndex build_row_scope_index(const ValuesMap& values) {
  RowScopeIndex index;
  for (const auto& entry : values) {
    const std::string_view path = entry.key();
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) continue;
    index[std::string(path.substr(0, dot))].push_back(
        RowEntry{std::string(path.substr(dot + 1)), std::string(path), &entry.value(), {}});
  }
  return index;
}

SavedRowScope bind_row_scope(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                             zux::ContextHost& host, std::string_view path) {
  SavedRowScope saved;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return saved;
  const auto it = index.find(std::string(path.substr(0, dot)));
  if (it == index.end()) return saved;
  for (const RowEntry& entry : it->second) {
    // The first save of a key holds the field as it was before the scope.
    if (!saved.contains(entry.key)) saved.emplace(entry.key, host.field_value(entry.key));
    if (!entry.bound) {
      entry.bound = json_to_zux_value(*entry.value, data_type_of_path(repeat_index, entry.path));
    }
    host.set_field(entry.key, *entry.bound);
  }
  return saved;
}

void restore_row_scope(zux::ContextHost& host, SavedRowScope saved) {
  for (auto& [key, previous] : saved) {
    if (previous) {
      host.set_field(key, std::move(*previous));
    } else {
      host.remove_field(key);
    }
  }
}

}  // namespace quorvane::eval
