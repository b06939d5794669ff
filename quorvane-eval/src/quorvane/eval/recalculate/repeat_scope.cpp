#include "quorvane/eval/recalculate/repeats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {
namespace {

// The instance `parent` names when it is exactly `group` followed by "[n]" with n as
// `read_written_index` reads it (`canonical_row_index`), and `group` has no bracket and no empty
// step: the answer `split_instance_path` gives for such a path, found without parsing it. None
// otherwise (the caller then asks `split_instance_path`, which reads a longer index too).
std::optional<std::uint64_t> direct_instance_of(std::string_view parent, std::string_view group) {
  if (group.empty() || find_any_of(group, "[]") != std::string_view::npos ||
      group.front() == '.' || group.back() == '.' || group.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return canonical_row_index(parent, group);
}

void check_owned_context(const zux::ContextHost& host) {
  if (!host.repeat_context()) {
    throw std::logic_error("an active scope owns the innermost repeat context");
  }
}

}  // namespace


RepeatScope open_repeat_scope(const ItemNode& first_child, const ValuesMap& values,
                              const RepeatIndex& index, InstanceObjects& objects) {
  RepeatScope scope;
  if (first_child.parent_path) {
    if (auto split = split_instance_path(*first_child.parent_path)) {
      scope.rows_written_plainly =
          canonical_row_index(*first_child.parent_path, split->first) == split->second;
      std::vector<zux::Value> collection;
      if (const std::optional<zux::Value>& array =
              objects.group_array(index, split->first, values)) {
        collection = array->as_array();
        objects.charge(collection.size());  // the copy, an element each
      }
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

void note_published(RepeatScope& scope, const zux::ContextHost& host, const std::string& name) {
  if (scope.saved.contains(name)) return;
  for (const auto& [published, before] : scope.published) {
    if (published == name) return;
  }
  scope.published.emplace_back(name, host.field_value(name));
}

namespace {

// Puts back the names the walk bound for the row it leaves (`RepeatScope::published`).
void restore_published(RepeatScope& scope, zux::ContextHost& host) {
  for (auto it = scope.published.rbegin(); it != scope.published.rend(); ++it) {
    restore_host_field(host, it->first, std::move(it->second));
  }
  scope.published.clear();
}

}  // namespace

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
  scope.nested_inner.clear();
}

namespace {

// The general steps of `repeat_scope` moving the fields to a new instance: the instance's
// direct members (from its plain object when there is one) and the arrays of its nested groups
// override fields of those names, and the previous instance's overrides that this one does not
// repeat are restored. `plain` is the instance's plain object or null. `canonical`: `parent` is
// exactly "{group}[{instance}]", so the paths right under it are found once per instance
// (`InstanceObjects::near_paths`) instead of among every path of its inner rows on each entry.
void rebind_instance_fields(RepeatScope& scope, zux::ContextHost& host, const ValuesMap& values,
                            const RepeatIndex& index, InstanceObjects& objects,
                            std::string_view parent, bool matched, std::uint64_t instance,
                            const zux::ObjectMap* plain, bool canonical) {
  // The previous instance's overrides are restored only once this instance's are made: a name
  // overridden again keeps its saved original and is only rewritten, the others are restored
  // afterwards. Distinct names are distinct fields, so the host ends exactly as if every field
  // had been restored first.
  std::unordered_map<std::string, std::optional<zux::Value>> previous = std::move(scope.saved);
  std::vector<std::string> previous_order = std::move(scope.overridden);
  scope.saved.clear();
  scope.overridden.clear();
  auto override_field = [&](const std::string& name, std::optional<zux::Value> value) {
    if (!scope.saved.contains(name)) {
      if (auto kept = previous.extract(name)) {
        scope.saved.insert(std::move(kept));
      } else {
        scope.saved.emplace(name, host.field_value(name));
      }
      scope.overridden.push_back(name);
    }
    restore_host_field(host, name, std::move(value));
  };

  if (matched) {
    std::string prefix(parent);
    prefix += '.';
    static const std::vector<std::string> kNoPaths;
    // The overrides in order: the direct members, then the arrays of nested groups.
    std::vector<std::pair<std::string, std::optional<zux::Value>>> overrides;
    std::vector<std::string> nested;
    // Plain groups of the row ("g" of "r[0].g.h"): read as the row object's member, which the
    // group's flat paths make (calculated and excluded values included), never as sent.
    std::vector<std::string> plain_groups;
    // A plain instance's object holds exactly its members that have a value, in the order of
    // their recorded paths, and it has no nested groups: its entries are the overrides.
    const std::vector<std::string>& paths =
        plain ? kNoPaths : instance_value_paths(index, scope.group->first, instance);
    if (plain) {
      overrides.reserve(plain->size());
      for (const auto& [key, member] : *plain) overrides.emplace_back(key, member);
    }
    const auto bind_path = [&](const std::string& path) {
      if (!path.starts_with(prefix)) return;
      const std::string_view rest = std::string_view(path).substr(prefix.size());
      const std::size_t cut = find_any_of(rest, ".[");
      // A path below an inner group's row: the row model lists the row's inner groups.
      if (cut != std::string_view::npos && rest[cut] == '[') return;
      const boost::json::value* stored = values.if_contains(path);
      if (!stored) return;
      if (cut == std::string_view::npos) {
        overrides.emplace_back(std::string(rest),
                               json_to_zux_value(*stored, text_data_type(index, path, *stored)));
      } else if (const std::string_view name = rest.substr(0, cut);
                 std::find(plain_groups.begin(), plain_groups.end(), name) ==
                 plain_groups.end()) {
        plain_groups.emplace_back(name);
      }
    };
    const InstanceObjects::NearPaths* near =
        canonical && !plain ? &objects.near_paths(paths, prefix) : nullptr;
    if (near) {
      for (const std::uint32_t at : near->positions) bind_path(paths[at]);
    } else {
      for (const std::string& path : paths) bind_path(path);
    }
    // Every inner group of the row reads its rows as the row model counts them, whether or not
    // any path of the row names one of them (rows created up to minRepeat, a list sent empty).
    if (canonical) {
      const std::span<const InstanceObjects::InnerGroup> inner =
          objects.inner_groups(index, scope.group->first, instance, values);
      scope.nested_inner.assign(inner.begin(), inner.end());
      for (const InstanceObjects::InnerGroup& group : inner) {
        overrides.emplace_back(std::string(group.key), objects.inner_array(index, group, values));
      }
    } else {
      if (const RowModel* rows = objects.row_model()) {
        for (const std::string& name : rows->inner_groups(parent)) nested.push_back(name);
      }
      for (const std::string& name : nested) {
        overrides.emplace_back(name, objects.group_array(index, prefix + name, values));
      }
    }
    if (!plain_groups.empty()) {
      // The row's own object (not the group's whole array, which a write under any row would
      // make to assemble again).
      const zux::ObjectMap* members =
          objects.object(index, scope.group->first, instance, values).if_object();
      for (const std::string& name : plain_groups) {
        const zux::Value* group = members ? members->get(name) : nullptr;
        if (!group) continue;
        const auto same = std::find_if(overrides.begin(), overrides.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (same != overrides.end()) {
          same->second = *group;
        } else {
          overrides.emplace_back(name, *group);
        }
      }
    }
    // Instances of one group mostly override the same names in the same order as the instance
    // before: then every name keeps the original saved for it and is only rewritten, and none is
    // left to restore, which is what the name-by-name bookkeeping below would arrive at.
    bool same_names = overrides.size() == previous_order.size();
    for (std::size_t i = 0; same_names && i < overrides.size(); ++i) {
      same_names = overrides[i].first == previous_order[i];
    }
    if (same_names) {
      scope.saved = std::move(previous);
      scope.overridden = std::move(previous_order);
      previous.clear();
      previous_order.clear();
      for (auto& [name, value] : overrides) restore_host_field(host, name, std::move(value));
    } else {
      for (auto& [name, value] : overrides) override_field(name, std::move(value));
    }
    scope.nested_groups = std::move(nested);
  }
  for (const std::string& name : previous_order) {
    if (auto restored = previous.extract(name)) {
      restore_host_field(host, name, std::move(restored.mapped()));
    }
  }
}

}  // namespace

void repeat_scope(RepeatScope& scope, const ItemNode& node, zux::ContextHost& host,
                  const ValuesMap& values, const RepeatIndex& index, InstanceObjects& objects) {
  const std::string_view parent =
      node.parent_path ? std::string_view(*node.parent_path) : std::string_view();
  if (scope.current && texts_equal(scope.current->parent_path, parent)) return;
  // Before the new row binds anything, so what it saves is what the names held before the rows.
  if (!scope.published.empty()) restore_published(scope, host);

  const bool previous_matched = scope.current && scope.current->matched;
  const std::uint64_t previous_index = scope.current ? scope.current->index : 0;

  bool matched = false;
  bool canonical = false;  // `parent` is exactly "{group}[{instance}]"
  std::uint64_t instance = 0;
  if (scope.group) {
    if (const std::optional<std::uint64_t> direct =
            scope.rows_written_plainly ? canonical_row_index(parent, scope.group->first)
                                       : direct_instance_of(parent, scope.group->first)) {
      matched = true;
      canonical = true;
      instance = *direct;
    } else if (auto split = split_instance_path(parent);
               split && split->first == scope.group->first) {
      matched = true;
      instance = split->second;
    }
  }
  if (scope.current) {
    scope.current->parent_path.assign(parent);
    scope.current->matched = matched;
    scope.current->index = instance;
  } else {
    scope.current = RepeatScopeCurrent{std::string(parent), matched, instance};
  }
  scope.nested_groups.clear();
  scope.nested_inner.clear();
  // Members of a plain instance are taken from its cached object, which holds each one
  // converted exactly as the general steps below convert them.
  const zux::ObjectMap* plain =
      matched && canonical
          ? objects.plain_object(index, scope.group->first, instance, values)
          : nullptr;
  // The usual case, a plain instance with the same member names as the one before: every name
  // keeps the original saved for it and is only rewritten, none is left to restore and no
  // nested group is bound, which is what the general steps below arrive at for it.
  bool same_plain_names = plain && plain->size() == scope.overridden.size();
  if (same_plain_names) {
    std::size_t i = 0;
    for (const auto& [key, member] : *plain) {
      if (!texts_equal(key, scope.overridden[i++])) {
        same_plain_names = false;
        break;
      }
    }
  }
  // Entering the row binds its members: a step for the row and one per member, or, when the
  // members are read from the recorded paths, as many as assembling them counts.
  objects.charge(
      same_plain_names
          ? 1 + plain->size()
          : InstanceObjects::assembly_steps(
                matched && !plain ? instance_value_paths(index, scope.group->first, instance).size()
                                  : scope.overridden.size(),
                plain != nullptr));
  if (same_plain_names) {
    for (const auto& [key, member] : *plain) host.set_field(key, member);
  } else {
    rebind_instance_fields(scope, host, values, index, objects, parent, matched, instance, plain,
                           canonical);
  }

  if (!scope.group) return;
  if (scope.active) {
    check_owned_context(host);
    zux::RepeatContext& context = *host.repeat_context();
    if (previous_matched && previous_index < context.collection.size()) {
      zux::Value& slot = context.collection[static_cast<std::size_t>(previous_index)];
      // The cached object is mostly the one the slot already shares (nothing under the
      // instance changed): then assigning it would change nothing.
      const zux::Value& cached =
          objects.row_left(index, scope.group->first, previous_index, values);
      const zux::ObjectMap* shared = cached.if_object();
      if (!shared || shared != slot.if_object()) slot = cached;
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

std::uint64_t row_entry_steps(const RepeatIndex& index, std::string_view parent_path) {
  if (parent_path.empty() || parent_path.back() != ']') return 0;
  const auto split = split_instance_path(parent_path);
  if (!split) return 0;
  const std::vector<std::string>& paths = instance_value_paths(index, split->first, split->second);
  std::uint64_t steps = 0;
  for (const std::string& path : paths) {
    const bool nested = path.size() > parent_path.size() + 1 &&
                        find_any_of(std::string_view(path).substr(parent_path.size() + 1), ".[") !=
                            std::string_view::npos;
    steps += nested ? InstanceObjects::kAssembledPathSteps : 1;
  }
  return steps;
}

void close_repeat_scope(RepeatScope& scope, zux::ContextHost& host) {
  if (scope.active) {
    host.pop_repeat_context();
    scope.active = false;
  }
  restore_published(scope, host);
  restore_scope_fields(scope, host);
}

}  // namespace quorvane::eval

