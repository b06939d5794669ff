#include "quorvane/eval/rebuild/initial_values.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The host an initial value's expression at `path` runs in: every value of the map under its
// path, and, once the rows exist (`scratch.nodes`), what the expression reads of the rows
// (`InitialRowReads`).
const zux::EvalHost& initial_value_host(const ValuesMap& values, InitialValueScratch& scratch,
                                     std::string_view path, std::string_view text,
                                     const zux::Expr& tree) {
  if (!scratch.host) {
    scratch.host.emplace();
    if (scratch.now_iso) scratch.host->set_now_iso(*scratch.now_iso);
    for (const boost::json::key_value_pair& entry : values) {
      scratch.host->set_field(std::string(entry.key()), json_to_zux_untyped(entry.value()));
    }
    scratch.dirty.clear();
  } else {
    for (const std::string& written : scratch.dirty) {
      if (const boost::json::value* stored = values.if_contains(written)) {
        scratch.host->set_field(written, json_to_zux_untyped(*stored));
      }
    }
    scratch.dirty.clear();
  }
  if (scratch.nodes && scratch.rows && scratch.make_rows) {
    if (!scratch.row_reads) {
      scratch.row_reads =
          scratch.make_rows(*scratch.host, *scratch.nodes, *scratch.rows, scratch.budget);
    }
    return scratch.row_reads->enter(values, path, text, tree);
  }
  return *scratch.host;
}

}  // namespace

namespace {

// Whether `value`, sent at `path`, is a list of rows to open: a list at the path of one of the
// Definition's repeatable groups. A field's list (of objects or not) stays one value.
bool lists_rows(const ContainerGroups& groups, std::string_view path,
                const boost::json::value& value) {
  const boost::json::array* rows = value.if_array();
  return rows && !rows->empty() && groups.repeating.contains(index_free_path(path));
}

// `flatten_data` of an array given by its elements. The elements (and everything below them)
// must not move while the values map grows: they live in their array's own block, so only the
// array itself, not its elements, may sit inside the values map being written.
void flatten_elements(ValuesMap& values, std::string_view path,
                      const boost::json::value* elements, std::size_t size,
                      const ContainerGroups& groups) {
  // The recursion of the flattening as an explicit stack: each frame is one array being walked,
  // at one element and one member, so the entries are written in the same order as a recursive
  // walk would write them.
  struct Frame {
    std::string path;
    const boost::json::value* elements;
    std::size_t size;
    std::size_t id;  // distinct for every frame of the walk
    std::size_t element = 0;
    std::size_t member = 0;
  };
  std::vector<Frame> stack;
  std::size_t frames = 0;
  stack.push_back({std::string(path), elements, size, frames++});
  // One buffer for every member's path. It holds "{path}[{element}]." of the frame `prefix_id`
  // and its element `prefix_element` in its first `prefix_size` bytes, so the members of one
  // element write only their keys.
  std::string member_path;
  std::size_t prefix_id = 0;
  std::size_t prefix_element = 0;
  std::size_t prefix_size = 0;
  bool has_prefix = false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.element >= frame.size) {
      stack.pop_back();
      continue;
    }
    const boost::json::object* element = frame.elements[frame.element].if_object();
    if (!element || frame.member >= element->size()) {
      ++frame.element;
      frame.member = 0;
      continue;
    }
    const boost::json::key_value_pair& kv = *(element->begin() + frame.member);
    ++frame.member;
    if (has_prefix && prefix_id == frame.id && prefix_element == frame.element) {
      member_path.resize(prefix_size);
    } else {
      member_path.assign(frame.path);
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, frame.element);
      member_path.append(1, '[').append(digits, written.ptr).append("].");
      prefix_id = frame.id;
      prefix_element = frame.element;
      prefix_size = member_path.size();
      has_prefix = true;
    }
    member_path.append(kv.key());
    // A plain group's object in a row that the data also sent by the row's path
    // ({"r": [{"g": {...}}], "r[0].g": {...}}): the object sent by its path keeps its members,
    // as a flat path does, and the row's object adds the others; both are then opened.
    if (boost::json::value* held = kv.value().is_object() ? values.if_contains(member_path)
                                                           : nullptr;
        held && held->is_object() && groups.plain.contains(index_free_path(member_path))) {
      boost::json::object& object = held->get_object();
      for (const boost::json::key_value_pair& member : kv.value().get_object()) {
        if (!object.contains(member.key())) object.emplace(member.key(), member.value());
      }
      continue;
    }
    values.insert_or_assign(member_path, kv.value());
    if (lists_rows(groups, member_path, kv.value())) {
      const boost::json::array& nested = kv.value().get_array();
      // The nested frame's paths are written into the buffer: this frame's prefix is gone.
      has_prefix = false;
      stack.push_back({member_path, nested.data(), nested.size(), frames++});
    }
  }
}

}  // namespace

void flatten_data(ValuesMap& values, std::string_view path, const boost::json::value& value,
                  const ContainerGroups& groups) {
  if (!lists_rows(groups, path, value)) return;
  const boost::json::array& array = value.get_array();
  flatten_elements(values, path, array.data(), array.size(), groups);
}

void open_row_group_objects(ValuesMap& values, const ContainerGroups& container_groups,
                            const boost::json::value& definition,
                            std::unordered_set<std::string>* opened) {
  const auto sent_in_row = [](const boost::json::key_value_pair& entry) {
    return entry.value().is_object() && entry.key().find('[') != std::string_view::npos;
  };
  if (std::none_of(values.begin(), values.end(), sent_in_row)) return;
  const GroupPathSet groups = plain_group_paths(definition, GroupsAt::InsideRows);
  if (groups.empty()) return;
  const auto opens = [&](std::string_view key, const boost::json::value& value) {
    return value.is_object() && key.find('[') != std::string_view::npos &&
           groups.contains(index_free_path(key));
  };
  if (std::none_of(values.begin(), values.end(), [&](const boost::json::key_value_pair& entry) {
        return opens(entry.key(), entry.value());
      })) {
    return;
  }
  // The map is written anew: each opened object's paths follow its own entry. The objects and
  // their members live in blocks of their own, which stay put while `out` grows.
  ValuesMap out(values.storage());
  out.reserve(values.size());
  std::string path;
  for (boost::json::key_value_pair& entry : values) {
    const auto at = out.emplace(entry.key(), std::move(entry.value())).first;
    if (!opens(at->key(), at->value())) continue;
    if (opened) opened->emplace(at->key());
    path.assign(at->key());
    // A nested group's object keeps its entry too, as the row's own did.
    walk_group_object(
        at->value().get_object(), path,
        [&](const std::string& inner) { return values.contains(inner) || out.contains(inner); },
        opens,
        [&](const std::string& inner, const boost::json::value& value) {
          if (opened) opened->insert(inner);
          out.emplace(inner, value);
        },
        [&](const std::string& inner, const boost::json::value& value) {
          out.emplace(inner, value);
          flatten_data(out, inner, value, container_groups);
        });
  }
  values = std::move(out);
}

ValuesMap build_values_map(const boost::json::object& data, const ContainerGroups& groups) {
  ValuesMap values = data;
  for (const boost::json::key_value_pair& member : data) {
    if (!lists_rows(groups, member.key(), member.value())) continue;
    const boost::json::array& array = member.value().get_array();
    flatten_elements(values, member.key(), array.data(), array.size(), groups);
  }
  return values;
}

ValuesMap build_values_map(boost::json::object&& data, const ContainerGroups& groups) {
  // Every flattened path holds a "[", so when no member name does, no flattened path replaces a
  // member and each member's arrays stay whole while the map grows: the data object itself
  // becomes the values map. Otherwise the members are read from the untouched data, as above.
  for (const boost::json::key_value_pair& member : data) {
    if (member.key().find('[') != std::string_view::npos) {
      return build_values_map(static_cast<const boost::json::object&>(data), groups);
    }
  }
  ValuesMap values = std::move(data);
  const std::size_t members = values.size();
  // Room for the members of the first level of elements (the usual whole of the flattened
  // paths), so that the map does not regrow entry by entry on the way.
  std::size_t flattened = 0;
  for (const boost::json::key_value_pair& member : values) {
    if (!lists_rows(groups, member.key(), member.value())) continue;
    for (const boost::json::value& element : member.value().get_array()) {
      if (const boost::json::object* row = element.if_object()) flattened += row->size();
    }
  }
  if (flattened > 0) values.reserve(members + flattened);
  for (std::size_t i = 0; i < members; ++i) {
    // Re-read on every turn: the map's own block moves as it grows. The key's text and the
    // array's elements have blocks of their own and stay put.
    const boost::json::key_value_pair& member = values.begin()[i];
    if (!lists_rows(groups, member.key(), member.value())) continue;
    const std::string_view key = member.key();
    const boost::json::array& array = member.value().get_array();
    flatten_elements(values, key, array.data(), array.size(), groups);
  }
  return values;
}

NormalisedData normalise_sent_data(boost::json::object&& data,
                                   const boost::json::value& definition) {
  NormalisedData out{ValuesMap(data.storage()), ValuesMap(data.storage()), {}, {}, {}};
  // Nothing to open or set aside unless some member holds a container.
  const bool containers = std::any_of(data.begin(), data.end(), [](const auto& member) {
    return member.value().is_object() || member.value().is_array();
  });
  if (!containers) {
    out.values = std::move(data);
    return out;
  }
  const ContainerGroups groups = container_groups(definition);
  // A plain group's object outside rows gives its members' paths (and the lists among them).
  open_group_objects(data, definition, nullptr, nullptr, &out.sent_groups);
  ValuesMap values = build_values_map(std::move(data), groups);
  // The same inside rows.
  open_row_group_objects(values, groups, definition, &out.sent_groups);
  // Every list of rows and every group's object leaves the map: each container's members have
  // their paths by now, so the map holds member paths only and nothing reads the containers
  // again; they wait in `set_aside` for the result document.
  std::string form;
  const auto container = [&](std::string_view key, const boost::json::value& value) {
    if (!value.is_array() && !value.is_object()) return false;
    index_free_path_into(key, form);
    return value.is_array() ? groups.repeating.contains(form) : groups.plain.contains(form);
  };
  if (std::none_of(values.begin(), values.end(), [&](const boost::json::key_value_pair& entry) {
        return container(entry.key(), entry.value());
      })) {
    out.values = std::move(values);
    return out;
  }
  out.values.reserve(values.size());
  for (boost::json::key_value_pair& entry : values) {
    if (!container(entry.key(), entry.value())) {
      out.values.emplace(entry.key(), std::move(entry.value()));
      continue;
    }
    if (const boost::json::array* rows = entry.value().if_array()) {
      out.row_lists.insert_or_assign(std::string(entry.key()), rows->size());
    }
    out.set_aside_at.push_back(out.values.size());
    out.set_aside.emplace(entry.key(), std::move(entry.value()));
  }
  return out;
}

void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances) {
  if (const boost::json::value* stored = values.if_contains(path); stored && !stored->is_null()) {
    return;
  }
  const boost::json::value* current = instance_value_at(instances, instance_name, instance_path);
  if (!current) return;
  if (!current->is_null()) values[path] = *current;
}

void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget) {
  if (values.contains(path)) return;
  const boost::json::string* text = initial.if_string();
  if (text && !text->empty() && (*text)[0] == '=') {
    // In a row, the expression reads its rows as a calculation there does: `$lines.qty` is the
    // row's own member (the 1-based rewrite), `$lines[*].qty` the column.
    const std::string source = path.find('[') != std::string_view::npos
                                   ? qualify_repeat_refs(text->subview(1), path)
                                   : std::string(text->subview(1));
    std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
    if (!tree) return;
    zux::EvalOptions options;
    options.function_host = function_host;
    const zux::EvalHost& host = initial_value_host(values, scratch, path, source, *tree);
    zux::EvalOutcome outcome = evaluate_within(*tree, host, options, budget);
    zux::Value kept = kept_value(std::move(outcome.value), budget);
    boost::json::value& stored = values[path];
    stored = stored_json(kept, scratch.max_value_depth);
    if (stored.is_string() && kept.if_number()) scratch.number_texts.emplace_back(path);
  } else {
    values[path] = initial;
  }
  if (scratch.host) scratch.dirty.emplace_back(path);
  if (scratch.row_reads) scratch.row_reads->written(values, path);
}

std::vector<std::string> collect_non_relevant(const std::vector<ItemNode>& nodes) {
  std::vector<std::string> out;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (!node.relevant) out.push_back(node.path);
  });
  return out;
}

RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage) {
  RequiredReadonly out{boost::json::object(storage), boost::json::object(storage)};
  std::size_t count = 0;
  for_each_node(nodes, [&](const ItemNode&) { ++count; });
  out.required.reserve(count);
  out.readonly.reserve(count);
  for_each_node(nodes, [&](const ItemNode& node) {
    out.required.insert_or_assign(node.path, node.required);
    out.readonly.insert_or_assign(node.path, node.readonly);
  });
  return out;
}

std::vector<std::pair<std::string, NonRelevantBehavior>> non_relevant_behavior_list(
    const std::vector<ItemNode>& nodes, std::string_view definition_behavior) {
  std::vector<std::pair<std::string, NonRelevantBehavior>> out;
  const NonRelevantBehavior fallback = read_non_relevant_behavior(definition_behavior);
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.relevant || node.item_type == "display") return;
    out.emplace_back(node.path, node.non_relevant_behavior.value_or(fallback));
  });
  return out;
}

void null_excluded_fields(const std::vector<ItemNode>& nodes, zux::ContextHost& host) {
  for_each_node(nodes, [&](const ItemNode& node) {
    if (!node.relevant && node.excluded_value == ExcludedValue::Null) {
      host.set_field(node.path, zux::Value());
    }
  });
}

}  // namespace quorvane::eval
