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

namespace {

// The row entries listed under `path`'s parent, or null.
const std::vector<RowEntry>* entries_of(const RowScopeIndex& index, std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  const auto it = index.find(path.substr(0, dot));
  return it == index.end() ? nullptr : &it->second;
}

const zux::Value& bound_value(const RowEntry& entry, const RepeatIndex& repeat_index) {
  if (!entry.bound) {
    entry.bound = json_to_zux_value(*entry.value, data_type_of_path(repeat_index, entry.path));
  }
  return *entry.bound;
}

}  // namespace

SavedRowScope bind_row_scope(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                             zux::ContextHost& host, std::string_view path) {
  SavedRowScope saved;
  const std::vector<RowEntry>* entries = entries_of(index, path);
  if (entries == nullptr) return saved;
  saved.reserve(entries->size());
  zux::ValueMap& fields = host.fields();
  for (const RowEntry& entry : *entries) {
    const zux::Value& value = bound_value(entry, repeat_index);
    // The field as it was is moved out and the member's value put in its place.
    if (const auto field = fields.find(entry.key); field != fields.end()) {
      saved.emplace_back(entry.key, std::move(field->second));
      field->second = value;
    } else {
      saved.emplace_back(entry.key, std::nullopt);
      fields.emplace(std::string(entry.key), value);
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


void rebind_row_scope(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                      zux::ContextHost& host, SavedRowScope& saved, std::string_view path) {
  const std::vector<RowEntry>* entries = entries_of(index, path);
  bool same_keys = entries != nullptr && !saved.empty() && entries->size() == saved.size();
  for (std::size_t i = 0; same_keys && i < saved.size(); ++i) {
    same_keys = saved[i].first == (*entries)[i].key;
  }
  if (!same_keys) {
    restore_row_scope(host, std::move(saved));
    saved = bind_row_scope(index, repeat_index, host, path);
    return;
  }
  zux::ValueMap& fields = host.fields();
  for (const RowEntry& entry : *entries) {
    const zux::Value& value = bound_value(entry, repeat_index);
    if (const auto field = fields.find(entry.key); field != fields.end()) {
      field->second = value;
    } else {
      fields.emplace(std::string(entry.key), value);
    }
  }
}

}  // namespace quorvane::eval
