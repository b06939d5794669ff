/*
 * Reads the raw JSON inputs of one evaluation into a `ReadInputs` and finds the group items of a
 * Definition whose data may come as containers. `read_eval_inputs` first copies or moves the data
 * object into the storage it is given. `read_other_inputs` then reads the trigger, the registry
 * entries, the instances and the context, in that order, and only the context can fail.
 * `container_groups` walks the group items through `for_each_group_item` and falls back to
 * scanning the binds only when no group or direct child has a `relevant` of its own. Members of
 * the wrong JSON kind are skipped or defaulted throughout.
 */
#include "quorvane/eval/inputs.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "quorvane/changelog.h"
#include "quorvane/eval/types/path_grammar.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

// The camelCase member, else the snake_case one only when the camelCase one is absent.
const boost::json::value* context_member(const boost::json::object& object,
                                         std::string_view camel, std::string_view snake) {
  // A present camelCase member wins even when it has the wrong kind: with {"nowIso": 5, "now_iso":
  // "x"} this returns 5, and the caller then drops it, so "x" is never read.
  if (const boost::json::value* member = object.if_contains(camel)) return member;
  return object.if_contains(snake);
}

std::optional<std::string> string_member(const boost::json::object& object,
                                         std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  // A member of any other kind reads the same as an absent one, so callers cannot tell "missing"
  // from "not a string".
  if (!member || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

using qv::platform::object_member;

// A non-negative JSON integer (signed or unsigned); floating-point numbers never count.
std::optional<std::uint64_t> non_negative_integer(const boost::json::value& value) {
  // A negative int64 such as -1 gives nullopt. A double such as 3.0 also gives nullopt even though
  // its value is whole, because only the two integer kinds are accepted.
  if (const std::int64_t* i = value.if_int64()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const std::uint64_t* u = value.if_uint64()) return *u;
  return std::nullopt;
}

// An unsigned value above 2^53 is rounded by the conversion to double. A string such as "5" is not
// a number here, so a string bound reads as no bound.
std::optional<double> number_as_double(const boost::json::value& value) {
  if (const std::int64_t* i = value.if_int64()) return static_cast<double>(*i);
  if (const std::uint64_t* u = value.if_uint64()) return static_cast<double>(*u);
  if (const double* d = value.if_double()) return *d;
  return std::nullopt;
}

// Every field starts at the `LoadedExtension` default. `status` therefore stays "stable" when it
// is absent or not a string, and every optional stays empty unless its member is found with the
// right kind.
LoadedExtension read_loaded_extension(const boost::json::object& entry, std::string name) {
  LoadedExtension ext;
  ext.name = std::move(name);
  if (std::optional<std::string> status = string_member(entry, "status")) {
    ext.status = std::move(*status);
  }
  if (const boost::json::object* metadata = object_member(entry, "metadata")) {
    ext.display_name = string_member(*metadata, "displayName");
  }
  ext.base_type = string_member(entry, "baseType");
  ext.deprecation_notice = string_member(entry, "deprecationNotice");
  if (const boost::json::object* compatibility = object_member(entry, "compatibility")) {
    ext.quorvane_version = string_member(*compatibility, "quorvaneVersion");
  }
  if (const boost::json::object* constraints = object_member(entry, "constraints")) {
    ext.pattern = string_member(*constraints, "pattern");
    if (const boost::json::value* max_length = constraints->if_contains("maxLength")) {
      // A negative or fractional maxLength leaves `max_length` empty, the same as an absent one:
      // {"maxLength": -1} gives no length limit.
      ext.max_length = non_negative_integer(*max_length);
    }
    if (const boost::json::value* minimum = constraints->if_contains("minimum")) {
      ext.minimum = number_as_double(*minimum);
    }
    if (const boost::json::value* maximum = constraints->if_contains("maximum")) {
      ext.maximum = number_as_double(*maximum);
    }
  }
  return ext;
}

}  // namespace

namespace {

// Calls `visit(path, repeats, in_row, item)` for every group item of the Definition, with its key path
// joined as the item tree joins it ("{parent}.{key}", the empty key for an item without a string
// key), whether it repeats, and whether it lies below a repeatable group. An item is a group as
// the item tree reads it: "type" "group", or no known "type" word and a "children" or
// "repeatable" member. Iterative.
template <class Visit>
void for_each_group_item(const boost::json::value& definition, Visit&& visit) {
  const boost::json::object* document = definition.if_object();
  const boost::json::value* items = document ? document->if_contains("items") : nullptr;
  // A Definition that is no object, or whose "items" is no array, has no groups and `visit` is
  // never called.
  if (!items || !items->is_array()) return;
  // Explicit stack of arrays still to walk, each with the path of the group that holds it. Popping
  // from the back walks the last pushed children first, so groups are not visited in document
  // order.
  struct Pending {
    const boost::json::array* items;
    std::optional<std::string> parent;  // none at the top level
    bool in_row;                        // below a repeatable group
  };
  std::vector<Pending> work;
  work.push_back({&items->get_array(), std::nullopt, false});
  while (!work.empty()) {
    // Copied out before `pop_back`, which destroys the element; the `items` pointer stays valid
    // because it points into the Definition, not into `work`.
    const Pending pending = std::move(work.back());
    work.pop_back();
    for (const boost::json::value& element : *pending.items) {
      const boost::json::object* item = element.if_object();
      if (!item) continue;
      // A `type` word other than the three an item may have reads as no word: the default
      // applies (a group when the item has children or is repeatable), as the item tree walks
      // the children of such an item.
      const boost::json::value* type = item->if_contains("type");
      const boost::json::string* word = type ? type->if_string() : nullptr;
      const bool known = word && (*word == "group" || *word == "field" || *word == "display");
      // Example: {"type": "section", "children": []} is a group because "section" is no known
      // word, while {"type": "field", "children": []} is not.
      const bool group = known ? *word == "group"
                               : item->contains("children") || item->contains("repeatable");
      if (!group) continue;
      const boost::json::value* repeatable = item->if_contains("repeatable");
      // Only a JSON true repeats. {"repeatable": "true"} does not repeat, yet it still makes an
      // item with no known type a group.
      const bool repeats = repeatable && repeatable->is_bool() && repeatable->get_bool();
      std::string path;
      // Example: parent "acct" and key "rows" give "acct.rows". A top-level item without a string
      // key gives "", and one nested under "acct" gives "acct.".
      if (pending.parent) path.append(*pending.parent).append(1, '.');
      if (const boost::json::value* key = item->if_contains("key"); key && key->is_string()) {
        path.append(std::string_view(key->get_string()));
      }
      // Returning false from `visit` skips this group's children. The group itself has already
      // been reported.
      if (!visit(path, repeats, pending.in_row, *item)) continue;
      if (const boost::json::value* children = item->if_contains("children");
          children && children->is_array()) {
        // Once any ancestor repeats, every group below it is in a row. The path is moved because
        // nothing reads it after this push.
        work.push_back({&children->get_array(), std::move(path), pending.in_row || repeats});
      }
    }
  }
}

// Whether some bind with `relevant` may reach into a group: its path is anything but the key of
// a top-level item that is no group (of `groups`) and that no item inside a group (`inner_keys`)
// has, since a bind may name a nested item by its bare key.
bool binds_reach_into_groups(const boost::json::value& definition, const ContainerGroups& groups,
                             const std::unordered_set<std::string_view>& inner_keys) {
  const boost::json::object* document = definition.if_object();
  const boost::json::value* binds = document ? document->if_contains("binds") : nullptr;
  // A Definition without "binds" cannot reach into a group through a bind.
  if (!binds) return false;
  // Example: with group "acct" holding item "holder", a bind on "holder" reaches (an inner key)
  // and a bind on "acct" reaches (a group), while a bind on a top-level field "name" does not.
  const auto reaches = [&](std::string_view path) {
    return next_step(path) != std::string_view::npos || path.empty() ||
           groups.repeating.contains(path) || groups.plain.contains(path) ||
           inner_keys.contains(path);
  };
  // Binds come either as an object keyed by path or as an array of objects each carrying a "path".
  // Entries that are not objects, or that have no "relevant", are ignored in both forms.
  if (const boost::json::object* by_path = binds->if_object()) {
    for (const boost::json::key_value_pair& bind : *by_path) {
      const boost::json::object* fields = bind.value().if_object();
      if (fields && fields->contains("relevant") && reaches(bind.key())) return true;
    }
  } else if (const boost::json::array* list = binds->if_array()) {
    for (const boost::json::value& element : *list) {
      const boost::json::object* fields = element.if_object();
      if (!fields || !fields->contains("relevant")) continue;
      const boost::json::value* path = fields->if_contains("path");
      // An array bind with "relevant" but no string path counts as reaching, since where it points
      // cannot be told.
      if (!path || !path->is_string() || reaches(std::string_view(path->get_string()))) return true;
    }
  }
  return false;
}

}  // namespace

ContainerGroups container_groups(const boost::json::value& definition) {
  ContainerGroups groups;
  // The keys of the items inside groups, for the binds that name an item by its bare key.
  std::unordered_set<std::string_view> inner_keys;
  for_each_group_item(definition, [&](const std::string& path, bool repeats, bool in_row,
                                      const boost::json::object& item) {
    (repeats ? groups.repeating : groups.plain).insert(path);
    // A direct child's "relevant" is checked here. A deeper item's "relevant" is seen when its own
    // enclosing group is visited.
    if (item.contains("relevant")) groups.where_lay = true;
    if (const boost::json::value* children = item.if_contains("children");
        children && children->is_array()) {
      for (const boost::json::value& child : children->get_array()) {
        const boost::json::object* inner = child.if_object();
        if (!inner) continue;
        if (inner->contains("relevant")) groups.where_lay = true;
        const boost::json::value* key = inner->if_contains("key");
        if (key && key->is_string()) inner_keys.insert(std::string_view(key->get_string()));
      }
    }
    // Only repeatable groups outside every row are checked for prePopulate. Returning true in
    // every case keeps the walk descending into all children.
    if (!repeats || in_row) return true;
    const boost::json::value* member = item.if_contains("prePopulate");
    const boost::json::object* pre = member ? member->if_object() : nullptr;
    const boost::json::value* name = pre ? pre->if_contains("instance") : nullptr;
    const boost::json::value* at = pre ? pre->if_contains("path") : nullptr;
    // Both "instance" and "path" must be strings, or the group is not recorded as pre-populated.
    if (name && name->is_string() && at && at->is_string()) {
      groups.pre_populated.push_back(
          {path, std::string(name->get_string()), std::string(at->get_string())});
    }
    return true;
  });
  // The binds scan runs only when no item-level "relevant" was found, and only after the walk,
  // because it needs the complete group sets and `inner_keys`.
  if (!groups.where_lay) groups.where_lay = binds_reach_into_groups(definition, groups, inner_keys);
  return groups;
}

const boost::json::value* instance_value_at(
    const std::unordered_map<std::string, boost::json::value>& instances,
    std::string_view instance_name, std::string_view instance_path) {
  const auto instance = instances.find(std::string(instance_name));
  if (instance == instances.end()) return nullptr;
  const boost::json::value* current = &instance->second;
  std::size_t start = 0;
  // Walks one dotted piece at a time: "a.b" on {"a": {"b": 1}} gives 1. An empty path looks up the
  // key "", and "a." looks up "a" and then "". A non-object met before the last piece gives null.
  while (true) {
    const std::size_t dot = instance_path.find('.', start);
    const std::string_view piece = instance_path.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const boost::json::object* object = current->if_object();
    if (!object) return nullptr;
    current = object->if_contains(piece);
    if (!current) return nullptr;
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

TriggerMode read_trigger_mode(const boost::json::value* trigger) {
  if (!trigger || !trigger->is_string()) return TriggerMode::Continuous;
  const std::string_view text = trigger->get_string();
  if (text == "submit") return TriggerMode::Submit;
  if (text == "disabled") return TriggerMode::Disabled;
  return TriggerMode::Continuous;
}

std::vector<LoadedExtension> read_loaded_extensions(
    std::span<const boost::json::value> registry_documents) {
  std::vector<LoadedExtension> out;
  for (const boost::json::value& document : registry_documents) {
    const boost::json::object* object = document.if_object();
    // Documents that are not objects, and those without an "entries" array, are skipped silently,
    // as are entries without a string "name".
    if (!object) continue;
    const boost::json::value* entries = object->if_contains("entries");
    if (!entries || !entries->is_array()) continue;
    for (const boost::json::value& element : entries->get_array()) {
      const boost::json::object* entry = element.if_object();
      if (!entry) continue;
      std::optional<std::string> name = string_member(*entry, "name");
      if (!name) continue;
      out.push_back(read_loaded_extension(*entry, std::move(*name)));
    }
  }
  return out;
}

std::optional<LocaleStrings> read_item_text_context(const boost::json::object& context) {
  const boost::json::value* request = context_member(context, "itemText", "item_text");
  // A present "itemText" of any other kind, null included, means no item texts were requested.
  if (!request || !request->is_object()) return std::nullopt;
  LocaleStrings strings;
  const boost::json::value* locale =
      context_member(request->get_object(), "localeStrings", "locale_strings");
  if (locale && locale->is_object()) {
    for (const boost::json::key_value_pair& member : locale->get_object()) {
      // Non-string values are dropped. An "itemText" object without "localeStrings" still requests
      // texts, with an empty map.
      if (member.value().is_string()) {
        strings.insert_or_assign(std::string(member.key()),
                                 std::string(member.value().get_string()));
      }
    }
  }
  return strings;
}

std::expected<ReadContext, InputFailure> read_eval_context(const boost::json::value* context) {
  ReadContext out;
  // No context is not a failure: every field stays absent.
  if (!context) return out;
  const boost::json::object* object = context->if_object();
  if (!object) {
    return std::unexpected(InputFailure{"context must be a dict", InputFailureKind::Type});
  }

  if (const boost::json::value* previous =
          context_member(*object, "previousValidations", "previous_validations")) {
    // Unlike every other context member, previousValidations fails when present with the wrong
    // kind, and a JSON null is such a kind.
    const boost::json::array* elements = previous->if_array();
    if (!elements) {
      return std::unexpected(
          InputFailure{"previousValidations must be an array", InputFailureKind::Value});
    }
    std::vector<ValidationResult> results;
    results.reserve(elements->size());
    for (const boost::json::value& element : *elements) {
      std::expected<ValidationResult, std::string> result = read_validation_result(element);
      if (!result) {
        // The first bad element's message is returned and the elements after it are not read, so
        // the same input always gives the same message.
        return std::unexpected(InputFailure{std::move(result.error()), InputFailureKind::Value});
      }
      results.push_back(std::move(*result));
    }
    out.context.previous_validations = std::move(results);
  }

  if (const boost::json::value* non_relevant =
          context_member(*object, "previousNonRelevant", "previous_non_relevant");
      non_relevant && non_relevant->is_array()) {
    std::vector<std::string> paths;
    // Non-string elements are dropped silently, keeping the order of the strings that remain.
    for (const boost::json::value& element : non_relevant->get_array()) {
      if (element.is_string()) paths.emplace_back(element.get_string());
    }
    out.context.previous_non_relevant = std::move(paths);
  }

  if (const boost::json::value* now = context_member(*object, "nowIso", "now_iso");
      now && now->is_string()) {
    out.context.now_iso = std::string(now->get_string());
  }

  if (const boost::json::value* counts = context_member(*object, "repeatCounts", "repeat_counts");
      counts && counts->is_object()) {
    std::unordered_map<std::string, std::uint64_t> map;
    for (const boost::json::key_value_pair& member : counts->get_object()) {
      // Counts that are negative or fractional are dropped: {"rows": -1, "cols": 2} gives only
      // cols = 2.
      if (std::optional<std::uint64_t> count = non_negative_integer(member.value())) {
        map.insert_or_assign(std::string(member.key()), *count);
      }
    }
    out.context.repeat_counts = std::move(map);
  }

  // Reached only when every check above passed, so a failing context returns no item-text request.
  out.locale_strings = read_item_text_context(*object);
  return out;
}

namespace {

// Everything `read_eval_inputs` reads after the data, into `out`.
std::expected<ReadInputs, InputFailure> read_other_inputs(
    ReadInputs out, const boost::json::value* trigger,
    std::span<const boost::json::value> registry_documents, const boost::json::value* instances,
    const boost::json::value* context, zux::FunctionHost* function_host) {
  // The trigger, registry entries and instances are read before the context, the only input that
  // can fail, so a failure leaves them read but unreturned.
  out.inputs.trigger = read_trigger_mode(trigger);
  out.inputs.loaded_extensions = read_loaded_extensions(registry_documents);
  if (instances) out.inputs.instances = json_object_to_hash_map(*instances);
  std::expected<ReadContext, InputFailure> read = read_eval_context(context);
  if (!read) return std::unexpected(std::move(read.error()));
  out.inputs.context = std::move(read->context);
  out.inputs.locale_strings = std::move(read->locale_strings);
  out.inputs.function_host = function_host;
  return out;
}

}  // namespace

std::expected<ReadInputs, InputFailure> read_eval_inputs(
    const boost::json::value& data, const boost::json::value* trigger,
    std::span<const boost::json::value> registry_documents, const boost::json::value* instances,
    const boost::json::value* context, zux::FunctionHost* function_host,
    const boost::json::storage_ptr& data_storage) {
  // The data object is created in `data_storage` first, so the assignment below makes its copy in
  // that storage whatever storage `data` uses. Data that is no object leaves it empty.
  ReadInputs out{boost::json::object(data_storage), {}};
  if (const boost::json::object* members = data.if_object()) out.data = *members;
  return read_other_inputs(std::move(out), trigger, registry_documents, instances, context,
                           function_host);
}

std::expected<ReadInputs, InputFailure> read_eval_inputs(
    boost::json::value&& data, const boost::json::value* trigger,
    std::span<const boost::json::value> registry_documents, const boost::json::value* instances,
    const boost::json::value* context, zux::FunctionHost* function_host,
    const boost::json::storage_ptr& data_storage) {
  // Same construction as the copying overload, so the move below stays within `data_storage` when
  // the data lives there.
  ReadInputs out{boost::json::object(data_storage), {}};
  // Moving an object of the same storage hands its members over; of another, it copies them.
  if (boost::json::object* members = data.if_object()) out.data = std::move(*members);
  return read_other_inputs(std::move(out), trigger, registry_documents, instances, context,
                           function_host);
}

}  // namespace quorvane::eval
