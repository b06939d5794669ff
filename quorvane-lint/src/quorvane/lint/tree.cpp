#include "quorvane/lint/tree.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "qv/platform/json.h"

namespace quorvane::lint {
namespace {

const boost::json::value kNull;

// One array being walked: its elements from `next` on, their JSON path prefix and parent.
struct Frame {
  const boost::json::array* items;
  std::size_t next;
  std::string prefix;
  std::optional<std::string> parent;
};

using qv::platform::member;

std::optional<std::string> text_member(const boost::json::value& item, std::string_view key) {
  const boost::json::value* v = member(item, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

bool is_true(const boost::json::value* v) { return v != nullptr && v->is_bool() && v->get_bool(); }

bool repeatable_or_repeat(const boost::json::value& item) {
  return is_true(member(item, "repeatable")) || member(item, "repeat") != nullptr;
}

// Calls `action(name)` for each enabled extension of the item: members of its `extensions`
// object whose value is true or an object, in key order.
template <class F>
void for_each_enabled_extension(const boost::json::value& item, F&& action) {
  const boost::json::value* extensions = member(item, "extensions");
  if (extensions == nullptr || !extensions->is_object()) return;
  for (const auto& entry : extensions->get_object()) {
    const boost::json::value& v = entry.value();
    if ((v.is_bool() && v.get_bool()) || v.is_object()) action(std::string_view(entry.key()));
  }
}

}  // namespace

void walk_items(const boost::json::value& items, std::string_view json_path,
                std::optional<std::string_view> parent_key_path,
                const std::function<void(const ItemVisit&)>& action) {
  if (!items.is_array()) return;
  std::vector<Frame> stack;
  stack.push_back({&items.get_array(), 0, std::string(json_path),
                   parent_key_path ? std::optional<std::string>(*parent_key_path) : std::nullopt});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t index = frame.next++;
    std::optional<ItemVisit> visit =
        make_item_visit(index, (*frame.items)[index], frame.prefix,
                        frame.parent ? std::optional<std::string_view>(*frame.parent) : std::nullopt,
                        false);
    if (!visit) continue;
    action(*visit);
    const boost::json::value* children = member(*visit->item, "children");
    if (children != nullptr && children->is_array() && stack.size() < kMaxItemDepth) {
      // `frame` may dangle after the push; everything needed is taken from `visit`.
      stack.push_back({&children->get_array(), 0, visit->json_path + ".children",
                       std::move(visit->key_path)});
    }
  }
}

std::optional<std::string> find_item_beyond_depth(const boost::json::value& items,
                                                  std::string_view json_path) {
  return find_item_beyond_depth_in<qv::platform::JsonTreeView>(&items, json_path);
}

const boost::json::value& definition_items(const boost::json::value& definition) {
  const boost::json::value* items = member(definition, "items");
  return items == nullptr ? kNull : *items;
}

void index_items(const boost::json::value& items, std::string_view base_path, ItemIndex& index) {
  walk_items(items, base_path, std::nullopt, [&](const ItemVisit& visit) {
    ItemIndexEntry entry{std::string(visit.key),
                         visit.key_path,
                         visit.json_path,
                         visit.parent_path,
                         text_member(*visit.item, "dataType"),
                         repeatable_or_repeat(*visit.item)};
    if (const auto first = index.by_key.find(entry.key); first != index.by_key.end()) {
      index.duplicate_keys.insert(entry.key);
      index.diagnostics.push_back(make_diagnostic(
          LintCode::E200, visit.json_path,
          fmt::format("Duplicate item key '{}' (first seen at {})", entry.key, first->second.json_path)));
    } else {
      index.by_key.emplace(entry.key, entry);
    }
    if (entry.repeatable) index.repeatable_paths.insert(entry.key_path);
    if (index.by_path.contains(entry.key_path)) {
      index.diagnostics.push_back(make_diagnostic(
          LintCode::E201, visit.json_path, fmt::format("Duplicate item path '{}'", entry.key_path)));
    } else {
      std::string key_path = entry.key_path;
      index.by_path.emplace(std::move(key_path), std::move(entry));
    }
  });
}

// An upper bound of the items a walk visits (objects reachable through `children`, to the
// depth bound), counted without building any path, so the index's tables can be sized once
// instead of rehashing as they grow.
std::size_t count_item_objects(const boost::json::value& items) {
  if (!items.is_array()) return 0;
  std::size_t count = 0;
  std::vector<std::pair<const boost::json::array*, std::size_t>> stack{{&items.get_array(), 1}};
  while (!stack.empty()) {
    const auto [array, depth] = stack.back();
    stack.pop_back();
    for (const boost::json::value& item : *array) {
      ++count;
      const boost::json::value* children = member(item, "children");
      if (children != nullptr && children->is_array() && depth < kMaxItemDepth) {
        stack.emplace_back(&children->get_array(), depth + 1);
      }
    }
  }
  return count;
}

ItemIndex build_item_index(const boost::json::value& definition) {
  ItemIndex index;
  const boost::json::value& items = definition_items(definition);
  const std::size_t expected = count_item_objects(items);
  index.by_key.reserve(expected);
  index.by_path.reserve(expected);
  index_items(items, "$.items", index);
  return index;
}

void check_item_extensions(const boost::json::value& items, const LintExtensionMap& extensions,
                           std::vector<LintDiagnostic>& out) {
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    for_each_enabled_extension(*visit.item, [&](std::string_view name) {
      std::string path = fmt::format("{}.extensions.{}", item_jsonpath(visit.key_path), name);
      const auto it = extensions.find(std::string(name));
      if (it == extensions.end()) {
        out.push_back(make_diagnostic(LintCode::E600, std::move(path),
                                      fmt::format("Unresolved extension: {}", name)));
        return;
      }
      const LintExtensionEntry& entry = it->second;
      const std::string_view shown = entry.display_name ? std::string_view(*entry.display_name) : name;
      if (entry.status == LifecycleStatus::Deprecated) {
        const std::string_view notice =
            entry.deprecation_notice ? std::string_view(*entry.deprecation_notice) : "deprecated";
        out.push_back(make_diagnostic(LintCode::E602, std::move(path),
                                      fmt::format("Extension deprecated: {} \u2014 {}", shown, notice)));
      } else if (entry.status == LifecycleStatus::Retired) {
        out.push_back(make_diagnostic(LintCode::E601, std::move(path),
                                      fmt::format("Extension retired: {}", shown)));
      }
    });
  });
}

std::vector<std::pair<std::string, std::string>> collect_item_extension_refs(
    const boost::json::value& items) {
  std::vector<std::pair<std::string, std::string>> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    for_each_enabled_extension(*visit.item, [&](std::string_view name) {
      out.emplace_back(fmt::format("{}.extensions.{}", item_jsonpath(visit.key_path), name),
                       std::string(name));
    });
  });
  return out;
}

void check_option_set_refs(const boost::json::value& items, std::string_view base_path,
                           const std::unordered_set<std::string>& declared,
                           std::vector<LintDiagnostic>& out) {
  walk_items(items, base_path, std::nullopt, [&](const ItemVisit& visit) {
    const std::optional<std::string> option_set = text_member(*visit.item, "optionSet");
    if (!option_set) return;
    if (!declared.contains(*option_set)) {
      out.push_back(make_diagnostic(LintCode::E302, visit.json_path + ".optionSet",
                                    fmt::format("optionSet references undefined set: {}", *option_set)));
    }
    const std::optional<std::string> data_type = text_member(*visit.item, "dataType");
    if (data_type && *data_type != "string" && *data_type != "integer" && *data_type != "decimal" &&
        *data_type != "choice" && *data_type != "multiChoice") {
      out.push_back(make_diagnostic(
          LintCode::W300, visit.json_path + ".dataType",
          fmt::format("dataType '{}' is not compatible with optionSet (expected one of: {})", *data_type,
                      "string, integer, decimal, choice, multiChoice")));
    }
  });
}

std::vector<ItemKindEntry> collect_item_kinds(const boost::json::value& items) {
  std::vector<ItemKindEntry> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    const bool is_group = text_member(*visit.item, "type") == "group";
    out.push_back({visit.key_path, is_group, is_group && is_true(member(*visit.item, "repeatable"))});
  });
  return out;
}

std::unordered_map<std::string, std::string> collect_item_data_types(const boost::json::value& items) {
  std::unordered_map<std::string, std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    if (std::optional<std::string> data_type = text_member(*visit.item, "dataType")) {
      out.insert_or_assign(visit.key_path, *data_type);
      out.insert_or_assign(std::string(visit.key), std::move(*data_type));
    }
  });
  return out;
}

std::unordered_set<std::string> collect_item_keys(const boost::json::value& items) {
  std::unordered_set<std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    out.insert(visit.key_path);
    out.insert(std::string(visit.key));
  });
  return out;
}

std::unordered_map<std::string, FieldFacts> collect_field_facts(const boost::json::value& items) {
  std::unordered_map<std::string, FieldFacts> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    FieldFacts facts;
    facts.data_type = text_member(*visit.item, "dataType");
    if (member(*visit.item, "optionSet") != nullptr) {
      facts.has_options = true;
    } else if (const boost::json::value* options = member(*visit.item, "options")) {
      facts.has_options = options->is_array() && !options->get_array().empty();
    }
    out.insert_or_assign(visit.key_path, facts);
    out.insert_or_assign(std::string(visit.key), std::move(facts));
  });
  return out;
}

std::unordered_set<std::string> collect_repeatable_paths(const boost::json::value& items) {
  std::unordered_set<std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    if (repeatable_or_repeat(*visit.item)) out.insert(visit.key_path);
  });
  return out;
}

std::unordered_set<std::string> collect_zero_min_repeat_groups(const boost::json::value& items) {
  std::unordered_set<std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    if (!is_true(member(*visit.item, "repeatable"))) return;
    // Only an integer written without a decimal point or exponent, 1 or more, sets a minimum.
    const boost::json::value* min = member(*visit.item, "minRepeat");
    bool has_minimum = false;
    if (min != nullptr) {
      if (min->is_uint64()) has_minimum = min->get_uint64() >= 1;
      if (min->is_int64()) has_minimum = min->get_int64() >= 1;
    }
    if (!has_minimum) out.insert(visit.key_path);
  });
  return out;
}

std::unordered_map<std::string, ItemPathFacts> collect_item_path_facts(
    const boost::json::value& items, const std::unordered_set<std::string>& zero_min,
    const std::unordered_set<std::string>& repeatable) {
  std::unordered_map<std::string, ItemPathFacts> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    ItemPathFacts facts;
    facts.is_field = text_member(*visit.item, "type") == "field";
    const std::string_view key_path = visit.key_path;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = key_path.find('.', start);
      const std::size_t end = dot == std::string_view::npos ? key_path.size() : dot;
      const std::string prefix(key_path.substr(0, end));
      if (start != 0) facts.wildcard_path.push_back('.');
      facts.wildcard_path.append(key_path.substr(start, end - start));
      if (repeatable.contains(prefix)) facts.wildcard_path += "[*]";
      if (zero_min.contains(prefix)) facts.in_optional_repeat = true;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    out.insert_or_assign(visit.key_path, std::move(facts));
  });
  return out;
}

std::unordered_set<std::string> option_values_of(const boost::json::value& value) {
  std::unordered_set<std::string> out;
  const boost::json::array* options = nullptr;
  if (const boost::json::value* o = member(value, "options"); o != nullptr) {
    options = o->if_array();
  } else if (value.is_array()) {
    options = &value.get_array();
  }
  if (options == nullptr) return out;
  for (const boost::json::value& option : *options) {
    if (const boost::json::value* v = member(option, "value")) out.insert(json_value_text(*v));
  }
  return out;
}

std::unordered_map<std::string, std::unordered_set<std::string>> collect_item_option_values(
    const boost::json::value& items,
    const std::unordered_map<std::string, std::unordered_set<std::string>>& option_sets) {
  std::unordered_map<std::string, std::unordered_set<std::string>> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    std::unordered_set<std::string> values;
    if (const boost::json::value* options = member(*visit.item, "options")) {
      values = option_values_of(*options);
    }
    if (const std::optional<std::string> set = text_member(*visit.item, "optionSet")) {
      if (const auto it = option_sets.find(*set); it != option_sets.end()) {
        values.insert(it->second.begin(), it->second.end());
      }
    }
    if (!values.empty()) out.insert_or_assign(visit.key_path, std::move(values));
  });
  return out;
}

}  // namespace quorvane::lint
