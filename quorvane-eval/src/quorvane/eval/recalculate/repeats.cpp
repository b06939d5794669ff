#include "quorvane/eval/recalculate/repeats.h"

#include <stdexcept>
#include <unordered_set>

#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {
namespace {

// Records `key` under every group whose instance it names: a "[n]" directly followed by ".".
void record_instance_key(RepeatIndex& index, const std::string& key) {
  std::size_t levels = 0;
  std::size_t open = key.find('[');
  while (open != std::string::npos && levels < kMaxRepeatNesting) {
    const std::size_t close = key.find(']', open + 1);
    if (close == std::string::npos) break;
    const std::optional<std::uint64_t> number =
        parse_unsigned_decimal(std::string_view(key).substr(open + 1, close - open - 1));
    if (number && close + 1 < key.size() && key[close + 1] == '.') {
      index.instances[key.substr(0, open)][*number].push_back(key);
      ++levels;
    }
    open = key.find('[', open + 1);
  }
}

// Makes `value` an object (anything else becomes an empty one).
boost::json::object& as_object(boost::json::value& value) {
  if (!value.is_object()) value.emplace_object();
  return value.get_object();
}

// Makes `value` an array padded with nulls to more than `n` elements.
boost::json::array& as_padded_array(boost::json::value& value, std::uint64_t n) {
  if (!value.is_array()) value.emplace_array();
  boost::json::array& array = value.get_array();
  if (array.size() <= n) array.resize(static_cast<std::size_t>(n) + 1);
  return array;
}

// Writes `leaf` at the segments below `root`, creating containers on the way.
void assemble_at(boost::json::value& root, const PathSegments& segments, boost::json::value leaf) {
  boost::json::value* current = &root;
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    const bool next_is_index = segments[s + 1].kind == PathSegment::Kind::Index;
    if (segments[s].kind == PathSegment::Kind::Key) {
      boost::json::object& object = as_object(*current);
      boost::json::value* member = object.if_contains(segments[s].text);
      if (!member) {
        member = &object[segments[s].text];
        if (next_is_index) {
          member->emplace_array();
        } else {
          member->emplace_object();
        }
      }
      current = member;
    } else {
      boost::json::array& array = as_padded_array(*current, segments[s].index);
      boost::json::value& element = array[static_cast<std::size_t>(segments[s].index)];
      if (element.is_null()) {
        if (next_is_index) {
          element.emplace_array();
        } else {
          element.emplace_object();
        }
      }
      current = &element;
    }
  }
  const PathSegment& last = segments.back();
  if (last.kind == PathSegment::Kind::Key) {
    as_object(*current)[last.text] = std::move(leaf);
  } else {
    as_padded_array(*current, last.index)[static_cast<std::size_t>(last.index)] = std::move(leaf);
  }
}

void check_owned_context(const zux::ContextHost& host) {
  if (!host.repeat_context()) {
    throw std::logic_error("an active scope owns the innermost repeat context");
  }
}

}  // namespace

RepeatIndex enumerate_repeat_instances(const std::vector<ItemNode>& nodes,
                                       const ValuesMap& values) {
  RepeatIndex index;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (!node.data_type) return;
    index.data_types.insert_or_assign(node.path, *node.data_type);
    std::string free = index_free_path(node.path);
    if (free != node.path) index.data_types.insert_or_assign(std::move(free), *node.data_type);
  });
  std::unordered_set<std::string> seen;
  for (const boost::json::key_value_pair& entry : values) {
    std::string key(entry.key());
    if (seen.insert(key).second) record_instance_key(index, key);
  }
  for_each_node(nodes, [&](const ItemNode& node) {
    if (seen.insert(node.path).second) record_instance_key(index, node.path);
  });
  return index;
}

zux::Value instance_object(const RepeatIndex& index, std::string_view group,
                           std::uint64_t instance, const ValuesMap& values) {
  const std::string prefix = std::string(group) + "[" + std::to_string(instance) + "].";
  boost::json::value result = boost::json::object();
  for (const std::string& path : instance_value_paths(index, group, instance)) {
    const boost::json::value* stored = values.if_contains(path);
    if (!stored) continue;
    boost::json::value tagged = tag_date_string(*stored, data_type_of_path(index, path));
    PathSegments segments;
    if (path.size() > prefix.size()) {
      for (PathSegment& segment : parse_path(std::string_view(path).substr(prefix.size()))) {
        if (segment.kind == PathSegment::Kind::Key || segment.kind == PathSegment::Kind::Index) {
          segments.push_back(std::move(segment));
        }
      }
    }
    bool oversized = false;
    for (const PathSegment& segment : segments) {
      if (segment.kind == PathSegment::Kind::Index && segment.index >= kMaxRepeatInstances) {
        oversized = true;
      }
    }
    if (oversized) continue;
    if (segments.empty()) {
      result = std::move(tagged);
    } else {
      assemble_at(result, segments, std::move(tagged));
    }
  }
  return json_to_zux_untyped(result);
}

std::vector<zux::Value> group_instances(const RepeatIndex& index, std::string_view group,
                                        const ValuesMap& values) {
  std::uint64_t count = 0;
  if (const boost::json::value* stored = values.if_contains(group); stored && stored->is_array()) {
    count = stored->get_array().size();
  } else if (const auto found = index.instances.find(std::string(group));
             found != index.instances.end()) {
    for (const auto& [instance, paths] : found->second) {
      if (instance >= kMaxRepeatInstances || instance + 1 <= count) continue;
      for (const std::string& path : paths) {
        if (values.contains(path)) {
          count = instance + 1;
          break;
        }
      }
    }
  }
  std::vector<zux::Value> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(instance_object(index, group, i, values));
  return out;
}

std::optional<zux::Value> group_instances_value(const RepeatIndex& index, std::string_view group,
                                                const ValuesMap& values) {
  std::vector<zux::Value> instances = group_instances(index, group, values);
  if (instances.empty()) return std::nullopt;
  return zux::Value::array(std::move(instances));
}

RepeatScope open_repeat_scope(const ItemNode& first_child, const ValuesMap& values,
                              const RepeatIndex& index) {
  RepeatScope scope;
  if (first_child.parent_path) {
    if (auto split = split_instance_path(*first_child.parent_path)) {
      std::vector<zux::Value> collection = group_instances(index, split->first, values);
      scope.group.emplace(std::move(split->first), std::move(collection));
    }
  }
  return scope;
}

void restore_host_field(zux::ContextHost& host, const std::string& name,
                        std::optional<zux::Value> value) {
  if (value) {
    host.set_field(name, std::move(*value));
  } else {
    host.remove_field(name);
  }
}

void override_scope_field(RepeatScope& scope, zux::ContextHost& host, const std::string& name,
                          std::optional<zux::Value> value) {
  if (!scope.saved.contains(name)) {
    scope.saved.emplace(name, host.field_value(name));
    scope.overridden.push_back(name);
  }
  restore_host_field(host, name, std::move(value));
}

void restore_scope_fields(RepeatScope& scope, zux::ContextHost& host) {
  for (const std::string& name : scope.overridden) {
    auto saved = scope.saved.find(name);
    if (saved == scope.saved.end()) continue;
    std::optional<zux::Value> value = std::move(saved->second);
    scope.saved.erase(saved);
    restore_host_field(host, name, std::move(value));
  }
  scope.overridden.clear();
  scope.nested_groups.clear();
}

void repeat_scope(RepeatScope& scope, const ItemNode& node, zux::ContextHost& host,
                  const ValuesMap& values, const RepeatIndex& index) {
  const std::string parent = node.parent_path.value_or("");
  if (scope.current && scope.current->parent_path == parent) return;

  const bool previous_matched = scope.current && scope.current->matched;
  const std::uint64_t previous_index = scope.current ? scope.current->index : 0;
  restore_scope_fields(scope, host);

  bool matched = false;
  std::uint64_t instance = 0;
  if (auto split = split_instance_path(parent); split && scope.group &&
                                                split->first == scope.group->first) {
    matched = true;
    instance = split->second;
  }
  scope.current = RepeatScopeCurrent{parent, matched, instance};

  if (matched) {
    const std::string prefix = parent + ".";
    std::vector<std::string> nested;
    for (const std::string& path : instance_value_paths(index, scope.group->first, instance)) {
      const boost::json::value* stored = values.if_contains(path);
      if (!stored || !path.starts_with(prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      if (rest.find('.') == std::string::npos) {
        override_scope_field(scope, host, rest,
                             json_to_zux_value(*stored, data_type_of_path(index, path)));
      } else {
        const PathSegments segments = parse_path(rest);
        if (segments.size() >= 2 && segments[0].kind == PathSegment::Kind::Key &&
            segments[1].kind == PathSegment::Kind::Index &&
            std::find(nested.begin(), nested.end(), segments[0].text) == nested.end()) {
          nested.push_back(segments[0].text);
        }
      }
    }
    for (const std::string& name : nested) {
      override_scope_field(scope, host, name,
                           group_instances_value(index, prefix + name, values));
    }
    scope.nested_groups = std::move(nested);
  }

  if (!scope.group) return;
  if (scope.active) {
    check_owned_context(host);
    zux::RepeatContext& context = *host.repeat_context();
    if (previous_matched && previous_index < context.collection.size()) {
      context.collection[static_cast<std::size_t>(previous_index)] =
          instance_object(index, scope.group->first, previous_index, values);
    }
    if (matched && instance < context.collection.size()) {
      context.current_item = context.collection[static_cast<std::size_t>(instance)];
      context.index = instance + 1;
    } else {
      host.pop_repeat_context();
      scope.active = false;
    }
  } else if (matched && instance < scope.group->second.size()) {
    zux::Value current = scope.group->second[static_cast<std::size_t>(instance)];
    const std::uint64_t count = scope.group->second.size();
    host.push_repeat_context(std::move(current), instance + 1, count,
                             std::move(scope.group->second));
    scope.group->second.clear();
    scope.active = true;
  }
}

void close_repeat_scope(RepeatScope& scope, zux::ContextHost& host) {
  if (scope.active) {
    host.pop_repeat_context();
    scope.active = false;
  }
  restore_scope_fields(scope, host);
}

}  // namespace quorvane::eval
