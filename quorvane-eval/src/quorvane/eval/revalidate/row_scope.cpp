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
    const std::string_view parent = path.substr(0, dot);
    auto it = index.find(parent);
    if (it == index.end()) it = index.emplace(std::string(parent), std::vector<RowEntry>()).first;
    it->second.push_back(RowEntry{path.substr(dot + 1), path, &entry.value(), {}});
  }
  return index;
}

SavedRowScope bind_row_scope(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                             zux::ContextHost& host, std::string_view path) {
  SavedRowScope saved;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return saved;
  const auto it = index.find(path.substr(0, dot));
  if (it == index.end()) return saved;
  saved.reserve(it->second.size());
  zux::ValueMap& fields = host.fields();
  for (const RowEntry& entry : it->second) {
    if (!entry.bound) {
      entry.bound = json_to_zux_value(*entry.value, data_type_of_path(repeat_index, entry.path));
    }
    // The field as it was is moved out and the member's value put in its place.
    if (const auto field = fields.find(entry.key); field != fields.end()) {
      saved.emplace_back(entry.key, std::move(field->second));
      field->second = *entry.bound;
    } else {
      saved.emplace_back(entry.key, std::nullopt);
      fields.emplace(std::string(entry.key), *entry.bound);
    }
  }
  return saved;
}

void restore_row_scope(zux::ContextHost& host, SavedRowScope saved) {
  zux::ValueMap& fields = host.fields();
  for (auto& [key, previous] : saved) {
    const auto field = fields.find(key);
    if (previous) {
      if (field != fields.end()) {
        field->second = std::move(*previous);
      } else {
        fields.emplace(std::string(key), std::move(*previous));
      }
    } else if (field != fields.end()) {
      fields.erase(field);
    }
  }
}

}  // namespace quorvane::eval
