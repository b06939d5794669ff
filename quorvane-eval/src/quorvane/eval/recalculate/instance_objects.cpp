#include "quorvane/eval/recalculate/instance_objects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/stack.h"

namespace quorvane::eval {
namespace {

// A Key (`key`) or Index (`at`) segment of a recorded path, as the assemblies read it.
struct PathStep {
  bool index = false;
  std::string_view key;
  std::uint64_t at = 0;
};

// The segments of `path` when it is written plainly, keys holding no ".", "[" or "]" and
// indexes of decimal digits ("a.b[2][0].c"), as `parse_path` reads them; false for any other.
bool plain_path_steps(std::string_view path, std::vector<PathStep>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < path.size()) {
    const char c = path[i];
    if (c == '.') {
      ++i;
    } else if (c == '[') {
      const Bracket bracket = *find_bracket(path, i);
      if (!bracket.closed()) return false;
      const std::optional<std::uint64_t> n = read_index_digits(bracket.inner(path));
      if (!n) return false;
      out.push_back({true, {}, *n});
      i = bracket.end();
    } else if (c == ']') {
      return false;
    } else {
      const std::size_t stop = key_end(path, i);
      out.push_back({false, path.substr(i, stop - i), 0});
      i = stop;
    }
  }
  return true;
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
void assemble_at(boost::json::value& root, const std::vector<PathStep>& segments,
                 boost::json::value leaf) {
  boost::json::value* current = &root;
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    const bool next_is_index = segments[s + 1].index;
    if (!segments[s].index) {
      boost::json::object& object = as_object(*current);
      boost::json::value* member = object.if_contains(segments[s].key);
      if (!member) {
        member = &object[segments[s].key];
        if (next_is_index) {
          member->emplace_array();
        } else {
          member->emplace_object();
        }
      }
      current = member;
    } else {
      boost::json::array& array = as_padded_array(*current, segments[s].at);
      boost::json::value& element = array[static_cast<std::size_t>(segments[s].at)];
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
  const PathStep& last = segments.back();
  if (!last.index) {
    as_object(*current)[last.key] = std::move(leaf);
  } else {
    as_padded_array(*current, last.at)[static_cast<std::size_t>(last.at)] = std::move(leaf);
  }
}

// Creates the containers down to `segments` below `root` and an empty object at the last one
// when nothing is there yet; what is there stays.
void ensure_row_at(boost::json::value& root, const std::vector<PathStep>& segments) {
  boost::json::value* current = &root;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const bool last = s + 1 == segments.size();
    const bool next_is_index = !last && segments[s + 1].index;
    boost::json::value* slot = nullptr;
    if (!segments[s].index) {
      slot = &as_object(*current)[segments[s].key];
    } else {
      slot = &as_padded_array(*current, segments[s].at)[static_cast<std::size_t>(
          segments[s].at)];
    }
    if (slot->is_null()) {
      if (next_is_index) {
        slot->emplace_array();
      } else {
        slot->emplace_object();
      }
    }
    current = slot;
  }
}

}  // namespace


namespace {

// The common case of `instance_object`, built without assembling JSON first: every recorded path
// that has a value is the prefix and a plain member name (no dot or bracket after it), no member
// is "$type", and "amount" and "currency" are not both members (that object would read as
// money). Converting the assembled object then gives each member as its own leaf converted
// alone. The recorded paths are distinct, so the members are too. None when the case does not
// apply.
bool plain_instance_object(const RepeatIndex& index, const std::vector<std::string>& paths,
                           std::string_view prefix, const ValuesMap& values,
                           const zux::ValueMap* converted,
                           const std::unordered_set<std::string_view>* unconverted,
                           zux::Value& out_value) {
  // Most instances have a few members: their paths with the stored value, or with the value
  // already converted (`converted` holds it), stay on the stack (filled before they are read).
  struct Member {
    const std::string* path;
    const boost::json::value* stored;
    const zux::Value* value;
  };
  // A path with a bracket below the prefix (a row of a nested repeat, with or without a value)
  // rules the case out whatever is stored: found before any lookup.
  for (const std::string& path : paths) {
    if (path.size() > prefix.size() &&
        lies_in_row(path, prefix.size())) {
      return false;
    }
  }
  Member few[8];
  std::vector<Member> many;
  Member* members = few;
  if (paths.size() > std::size(few)) {
    many.resize(paths.size());
    members = many.data();
  }
  std::size_t count = 0;
  bool amount = false;
  bool currency = false;
  for (const std::string& path : paths) {
    // A converted entry stands for a stored value (see `InstanceObjects::group_array`).
    const zux::Value* value = nullptr;
    bool searched = false;  // known to hold no value when `converted` lacks it
    if (converted) {
      if (const auto found = converted->find(path); found != converted->end()) {
        value = &found->second;
      } else if (unconverted) {
        searched = !unconverted->contains(path);
      }
    }
    const boost::json::value* stored = value || searched ? nullptr : values.if_contains(path);
    if (!value && !stored) {
      // A row of a repeat inside the instance with nothing stored yet (created up to its
      // minRepeat): the assembled object holds it as an empty row.
      if (path.size() > prefix.size() &&
          lies_in_row(path, prefix.size())) {
        return false;
      }
      continue;
    }
    if (path.size() <= prefix.size() ||
        !zux::detail::same_text(std::string_view(path).substr(0, prefix.size()), prefix)) {
      return false;
    }
    const std::string_view key = std::string_view(path).substr(prefix.size());
    if (next_step(key) != std::string_view::npos) return false;
    switch (key.size()) {
      case 5:
        if (texts_equal(key, "$type")) return false;
        break;
      case 6:
        amount = amount || texts_equal(key, "amount");
        break;
      case 8:
        currency = currency || texts_equal(key, "currency");
        break;
      default:
        break;
    }
    members[count++] = Member{&path, stored, value};
  }
  if (amount && currency) return false;
  // The recorded paths are distinct, so are the members. `json_to_zux_value` converts a value
  // with its dataType as converting its date-tagged copy would, without copying a scalar.
  zux::ObjectMap out;
  out.reserve(count);
  for (std::size_t m = 0; m < count; ++m) {
    const Member& member = members[m];
    out.insert_new(
        std::string(std::string_view(*member.path).substr(prefix.size())),
        member.value ? zux::Value(*member.value)
                     : json_to_zux_value(*member.stored,
                                         text_data_type(index, *member.path, *member.stored)));
  }
  out_value = zux::Value::object(std::move(out));
  return true;
}

}  // namespace

namespace {

// The object of an instance built straight into values, with no JSON tree in between: the
// containers its recorded paths make (objects for plain groups, arrays for inner rows, padded
// with nulls, created rows empty objects) as a tree of their own, each leaf converted alone from
// the value stored at its path. Converting the JSON object `assemble_at` and `ensure_row_at`
// make reads each member of a plain object alone, so the two agree wherever the containers are
// plain objects and arrays; where they might not, none is given and the JSON assembly runs: a
// path that reaches into a stored object or array, a path that is the prefix alone or deeper
// than kDirectDepth, a container member named "$type", "amount" or "currency" (the object could
// read as tagged or as money).
class DirectAssembly {
 public:
  static constexpr std::size_t kDirectDepth = 64;

  // The root, the instance's object.
  DirectAssembly() { nodes_.emplace_back().kind = Kind::Object; }

  // Writes the value stored at `path` (`stored`, its dataType `type`) at `segments`.
  bool put(const std::vector<PathStep>& segments, const boost::json::value& stored,
           std::optional<std::string_view> type) {
    if (segments.empty() || segments.size() > kDirectDepth) return false;
    std::uint32_t at = 0;
    for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
      const std::optional<std::uint32_t> slot = slot_of(at, segments[s]);
      if (!slot || !shape(*slot, segments[s + 1].index)) return false;
      at = *slot;
    }
    const std::optional<std::uint32_t> slot = slot_of(at, segments.back());
    if (!slot) return false;
    Node& leaf = nodes_[*slot];
    leaf.clear();
    leaf.kind = Kind::Leaf;
    leaf.leaf = &stored;
    leaf.type = type;
    return true;
  }
  // Creates the rows down to `segments` that hold nothing yet, as `ensure_row_at` does.
  bool ensure_row(const std::vector<PathStep>& segments) {
    if (segments.size() > kDirectDepth) return false;
    std::uint32_t at = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const std::optional<std::uint32_t> slot = slot_of(at, segments[s]);
      if (!slot) return false;
      Node& node = nodes_[*slot];
      if (s + 1 == segments.size()) {
        // The row: an empty object where nothing (or null) stands, else what stands is kept.
        if (node.kind == Kind::Null || (node.kind == Kind::Leaf && node.leaf->is_null())) {
          return shape(*slot, false);
        }
        return true;
      }
      if (!shape(*slot, segments[s + 1].index)) return false;
      at = *slot;
    }
    return true;
  }
  zux::Value value() const { return convert(0); }

 private:
  enum class Kind : std::uint8_t { Null, Leaf, Object, Array };
  static constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
  // An object's members are found by a scan while it has few, by a map once it has more (a
  // row of hundreds of fields would otherwise scan them all for each one).
  static constexpr std::size_t kScannedMembers = 16;
  struct Node {
    Kind kind = Kind::Null;
    const boost::json::value* leaf = nullptr;
    std::optional<std::string_view> type;
    std::vector<std::pair<std::string, std::uint32_t>> members;
    // Of `members`, once they are more than kScannedMembers (made then: a hasher draws a seed).
    std::unique_ptr<
        std::unordered_map<std::string, std::uint32_t, zux::KeyedStringHash, std::equal_to<>>>
        by_key;
    std::vector<std::uint32_t> elements;  // kNoNode: null
    void clear() {
      leaf = nullptr;
      type.reset();
      members.clear();
      by_key.reset();
      elements.clear();
    }
  };

  // Makes the node `at` a container of the kind wanted, as `as_object` and `as_padded_array`
  // make a JSON value one: anything else becomes an empty one. False for a stored value that
  // already is one (the JSON assembly writes into its copy).
  bool shape(std::uint32_t at, bool array) {
    Node& node = nodes_[at];
    const Kind wanted = array ? Kind::Array : Kind::Object;
    if (node.kind == wanted) return true;
    if (node.kind == Kind::Leaf && (array ? node.leaf->is_array() : node.leaf->is_object())) {
      return false;
    }
    node.clear();
    node.kind = wanted;
    return true;
  }
  // The slot of `segment` in the container `at`, created null when it is not there yet.
  std::optional<std::uint32_t> slot_of(std::uint32_t at, const PathStep& segment) {
    const std::uint32_t next = static_cast<std::uint32_t>(nodes_.size());
    if (!segment.index) {
      Node& object = nodes_[at];
      if (object.kind != Kind::Object) return std::nullopt;
      if (!object.by_key) {
        for (const auto& [key, child] : object.members) {
          if (key == segment.key) return child;
        }
      } else if (const auto found = object.by_key->find(segment.key);
                 found != object.by_key->end()) {
        return found->second;
      }
      if (segment.key == "$type" || segment.key == "amount" || segment.key == "currency") {
        return std::nullopt;
      }
      object.members.emplace_back(segment.key, next);
      if (object.by_key) {
        object.by_key->emplace(segment.key, next);
      } else if (object.members.size() > kScannedMembers) {
        object.by_key = std::make_unique<std::unordered_map<
            std::string, std::uint32_t, zux::KeyedStringHash, std::equal_to<>>>();
        object.by_key->reserve(object.members.size() * 2);
        for (const auto& [key, child] : object.members) object.by_key->emplace(key, child);
      }
      nodes_.emplace_back();  // `object` may move from here on
      return next;
    }
    if (nodes_[at].kind != Kind::Array) return std::nullopt;
    std::vector<std::uint32_t>& elements = nodes_[at].elements;
    const std::size_t i = static_cast<std::size_t>(segment.at);
    if (elements.size() <= i) elements.resize(i + 1, kNoNode);
    if (elements[i] != kNoNode) return elements[i];
    elements[i] = next;
    nodes_.emplace_back();
    return next;
  }
  // Recursion as deep as the paths, which kDirectDepth bounds.
  zux::Value convert(std::uint32_t at) const {
    const Node& node = nodes_[at];
    switch (node.kind) {
      case Kind::Null:
        return zux::Value();
      case Kind::Leaf:
        return json_to_zux_value(*node.leaf, node.type);
      case Kind::Object: {
        zux::ObjectMap members;
        members.reserve(node.members.size());
        for (const auto& [key, child] : node.members) {
          members.insert_new(std::string(key), convert(child));
        }
        return zux::Value::object(std::move(members));
      }
      case Kind::Array: {
        zux::ValueVec elements;
        elements.reserve(node.elements.size());
        for (const std::uint32_t child : node.elements) {
          elements.push_back(child == kNoNode ? zux::Value() : convert(child));
        }
        return zux::Value::array(std::move(elements));
      }
    }
    return zux::Value();
  }

  std::vector<Node> nodes_;
};

// An instance's recorded paths as both assemblies read them, below `prefix`: first each path
// holding a value, as its Key and Index segments (read straight from a plainly written path,
// else by `parse_path`; a path naming an index past kMaxRepeatInstances is left out), given to
// `sink.put` with the value and its dataType; then each path holding none that lies in a row
// of an inner group, down to that row, given to `sink.ensure_row` (the rows created up to
// minRepeat are empty rows of their lists, as a top-level group's are). False as soon as the
// sink gives false.
template <class Sink>
bool read_instance_paths(const RepeatIndex& index, const std::vector<std::string>& paths,
                         std::string_view prefix, const ValuesMap& values, Sink& sink) {
  PathSegments parsed;  // the segments `parse_path` gave, which `segments` may view
  std::vector<PathStep> segments;
  const auto segments_of = [&](const std::string& path) {
    segments.clear();
    if (path.size() <= prefix.size()) return true;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    if (!plain_path_steps(rest, segments)) {
      parsed = parse_path(rest);
      segments.clear();
      for (const PathSegment& segment : parsed) {
        if (segment.kind == PathSegment::Kind::Key) {
          segments.push_back({false, segment.text, 0});
        } else if (segment.kind == PathSegment::Kind::Index) {
          segments.push_back({true, {}, segment.index});
        }
      }
    }
    return std::none_of(segments.begin(), segments.end(), [](const PathStep& step) {
      return step.index && step.at >= kMaxRepeatInstances;
    });
  };
  // The paths that hold no value, for the second loop (the map does not change meanwhile).
  std::vector<bool> absent(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::string& path = paths[p];
    const boost::json::value* stored = values.if_contains(path);
    if (!stored) {
      absent[p] = true;
      continue;
    }
    if (!segments_of(path)) continue;
    if (!sink.put(segments, *stored, text_data_type(index, path, *stored))) return false;
  }
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::string& path = paths[p];
    if (path.size() <= prefix.size() || !absent[p] ||
        !lies_in_row(path, prefix.size())) {
      continue;
    }
    const bool within = segments_of(path);
    // Down to the innermost row the path names.
    while (!segments.empty() && !segments.back().index) segments.pop_back();
    if (segments.empty() || !within) continue;
    if (!sink.ensure_row(segments)) return false;
  }
  return true;
}

// The JSON assembly: the paths written into a JSON object (a path that is the prefix alone
// replaces it), then converted.
struct JsonAssembly {
  boost::json::value result = boost::json::object();
  bool put(const std::vector<PathStep>& segments, const boost::json::value& stored,
           std::optional<std::string_view> type) {
    boost::json::value tagged = tag_date_string(stored, type);
    if (segments.empty()) {
      result = std::move(tagged);
    } else {
      assemble_at(result, segments, std::move(tagged));
    }
    return true;
  }
  bool ensure_row(const std::vector<PathStep>& segments) {
    if (result.is_object()) ensure_row_at(result, segments);
    return true;
  }
};

// `instance_object` from the instance's recorded paths `paths`, telling whether the plain case
// built it (`plain`).
zux::Value assemble_instance_object(const RepeatIndex& index, std::string_view group,
                                    std::uint64_t instance, const ValuesMap& values,
                                    const std::vector<std::string>& paths, bool& plain_built,
                                    const zux::ValueMap* converted = nullptr,
                                    const std::unordered_set<std::string_view>* unconverted =
                                        nullptr) {
  // "{group}[{instance}].", sized exactly.
  std::string prefix = row_path(group, instance, 1);
  prefix.push_back('.');
  if (zux::Value plain;
      plain_instance_object(index, paths, prefix, values, converted, unconverted, plain)) {
    plain_built = true;
    return plain;
  }
  plain_built = false;
  if (DirectAssembly direct; read_instance_paths(index, paths, prefix, values, direct)) {
    return direct.value();
  }
  JsonAssembly json;
  read_instance_paths(index, paths, prefix, values, json);
  return json_to_zux_untyped(json.result);
}

}  // namespace

InstanceObjects::Group& InstanceObjects::group_of(std::string_view group) {
  if (last_group_ && texts_equal(group, last_name_)) return *last_group_;
  auto it = groups_.find(group);
  if (it == groups_.end()) it = groups_.emplace(std::string(group), Group{}).first;
  last_name_ = it->first;
  last_group_ = &it->second;
  return it->second;
}

const zux::Value& InstanceObjects::object(const RepeatIndex& index, std::string_view group,
                                          std::uint64_t instance, const ValuesMap& values) {
  return entry_of(index, group, instance, values).value;
}

void InstanceObjects::Group::widen(std::uint64_t count) {
  if (count <= dense.size()) return;
  const std::size_t was = dense.size();
  dense.resize(static_cast<std::size_t>(count));
  for (auto it = sparse.begin(); it != sparse.end();) {
    if (it->first >= was && it->first < count) {
      dense[static_cast<std::size_t>(it->first)] = std::move(it->second);
      it = sparse.erase(it);
    } else {
      ++it;
    }
  }
}

bool InstanceObjects::add_pathless_groups(std::string_view group, std::uint64_t instance,
                                          zux::Value& object) const {
  if (!rows_ || !rows_->has_pathless_inner_groups() || !object.if_object()) return false;
  std::string row = fmt::format("{}[{}]", group, instance);
  return add_pathless_groups_at(row, object);
}

bool InstanceObjects::add_pathless_groups_at(std::string& row, zux::Value& object) const {
  const zux::ObjectMap* held = object.if_object();
  if (held == nullptr || !rows_->holds_pathless_groups(row)) return false;
  const std::span<const std::string> inner = rows_->inner_groups(row);
  if (inner.empty()) return false;
  const std::size_t row_size = row.size();
  std::optional<zux::ObjectMap> members;
  for (const std::string& name : inner) {
    row.resize(row_size);
    row.append(1, '.').append(name);
    if (const zux::Value* rows = held->get(name)) {
      // Rows assembled from their members' paths: their own inner groups may have none.
      const zux::ValueVec* list = rows->if_array();
      if (list == nullptr || !rows_->holds_pathless_groups(row) ||
          !qv::platform::stack_allows_descent()) {
        continue;
      }
      const std::size_t group_size = row.size();
      std::optional<zux::ValueVec> changed;
      for (std::size_t k = 0; k < list->size(); ++k) {
        row.resize(group_size);
        fmt::format_to(std::back_inserter(row), "[{}]", k);
        if (!rows_->holds_pathless_groups(row)) continue;
        zux::Value element = (*list)[k];
        if (!add_pathless_groups_at(row, element)) continue;
        if (!changed) changed = *list;
        (*changed)[k] = std::move(element);
      }
      if (!changed) continue;
      if (!members) members = *held;
      members->insert(name, zux::Value::array(std::move(*changed)));
      continue;
    }
    const std::optional<std::uint64_t> count = rows_->pathless_rows(row);
    if (!count) continue;
    if (!members) members = *held;
    members->insert(name, zux::Value::array(std::vector<zux::Value>(
                              static_cast<std::size_t>(*count), zux::Value::object({}))));
  }
  row.resize(row_size);
  if (!members) return false;
  object = zux::Value::object(std::move(*members));
  return true;
}

InstanceObjects::Entry& InstanceObjects::entry_of(const RepeatIndex& index,
                                                  std::string_view group, std::uint64_t instance,
                                                  const ValuesMap& values, bool* assembled) {
  Group& entry = group_of(group);
  if (Entry* found = entry.find(instance)) return *found;
  if (assembled) *assembled = true;
  Entry built;
  built.paths = &instance_value_paths(index, group, instance);
  built.value =
      assemble_instance_object(index, group, instance, values, *built.paths, built.plain);
  if (add_pathless_groups(group, instance, built.value)) built.plain = false;
  charge(assembly_steps(built.paths->size(), built.plain));
  return entry.put(instance, std::move(built));
}

const zux::Value& InstanceObjects::row_left(const RepeatIndex& index, std::string_view group,
                                            std::uint64_t instance, const ValuesMap& values) {
  bool assembled = false;
  Entry& built = entry_of(index, group, instance, values, &assembled);
  if (assembled && rebuild_steps_ && rebuild_steps_ != steps_) {
    rebuild_steps_->spend(assembly_steps(built.paths->size(), built.plain));
  }
  return built.value;
}

const zux::ObjectMap* InstanceObjects::plain_object(const RepeatIndex& index,
                                                    std::string_view group,
                                                    std::uint64_t instance,
                                                    const ValuesMap& values) {
  const Entry& entry = entry_of(index, group, instance, values);
  return entry.plain ? entry.value.if_object() : nullptr;
}

const std::optional<zux::Value>& InstanceObjects::group_array(
    const RepeatIndex& index, std::string_view group, const ValuesMap& values,
    const zux::ValueMap* converted, const std::unordered_set<std::string_view>* unconverted) {
  return array_of(index, group_of(group), group, values, converted, unconverted);
}

void InstanceObjects::bind_group_arrays(const RepeatIndex& index, const ValuesMap& values,
                                        std::span<const std::string> groups,
                                        zux::ContextHost& host, HeldFields* held,
                                        const zux::ValueMap* converted,
                                        const std::unordered_set<std::string_view>* unconverted) {
  const auto bind = [&](const std::string& group, const std::optional<zux::Value>& array) {
    if (!array) return;
    if (held) held->emplace_back(group, host.remove_field(group));
    host.set_field(group, *array);
  };
  // Arrays assembled from the values alone may be bound as they come.
  if (!converted) {
    for (const std::string& group : groups) bind(group, group_array(index, group, values));
    return;
  }
  // The cache's entries stay where they are while others are added (a node-based map), so the
  // arrays can be gathered first and bound after.
  std::vector<const std::optional<zux::Value>*> arrays;
  arrays.reserve(groups.size());
  for (const std::string& group : groups) {
    arrays.push_back(&group_array(index, group, values, converted, unconverted));
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) bind(groups[i], *arrays[i]);
}

void InstanceObjects::put_back_group_arrays(zux::ContextHost& host, HeldFields& held) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    host.remove_field(it->first);
    if (it->second) host.set_field(it->first, std::move(*it->second));
  }
  held.clear();
}

std::span<const InstanceObjects::InnerGroup> InstanceObjects::inner_groups(
    const RepeatIndex& index, std::string_view group, std::uint64_t instance,
    const ValuesMap& values) {
  return inner_of(entry_of(index, group, instance, values), group, instance);
}

InstanceObjects::RowParts InstanceObjects::row_parts(const RepeatIndex& index,
                                                     std::string_view group,
                                                     std::uint64_t instance,
                                                     const ValuesMap& values, bool inner) {
  Entry& row = entry_of(index, group, instance, values);
  RowParts parts{row.plain ? row.value.if_object() : nullptr, {}};
  if (inner) parts.inner = inner_of(row, group, instance);
  return parts;
}

std::span<const InstanceObjects::InnerGroup> InstanceObjects::inner_of(Entry& row,
                                                                       std::string_view group,
                                                                       std::uint64_t instance) {
  if (row.inner.known) return row.inner.list;
  row.inner.list.clear();
  if (rows_) {
    // The row's path, then each inner group's key after a ".".
    std::string path = row_path(group, instance);
    const std::size_t prefix = path.size() + 1;
    // Groups are kept in a node-based map and never dropped while the model stays: the entry
    // of the row (which a lookup below does not move) and the groups' keys stay where they are.
    for (const std::string& key : rows_->inner_groups(path)) {
      path.resize(prefix - 1);
      path.append(1, '.').append(key);
      auto it = groups_.find(std::string_view(path));
      if (it == groups_.end()) it = groups_.emplace(path, Group{}).first;
      row.inner.list.push_back(InnerGroup{key, it->first, &it->second});
    }
  }
  row.inner.known = true;
  return row.inner.list;
}

const std::optional<zux::Value>& InstanceObjects::array_of(
    const RepeatIndex& index, Group& entry, std::string_view group, const ValuesMap& values,
    const zux::ValueMap* converted, const std::unordered_set<std::string_view>* unconverted) {
  if (!entry.array) {
    // The rows are the model's, and only the model's: the data's lists and keys are not
    // counted again here.
    const std::uint64_t count = rows_ ? rows_->rows(group).value_or(0) : 0;
    std::optional<zux::Value> array;
    if (count > 0) {
      charge(count);
      std::vector<zux::Value> instances;
      instances.reserve(static_cast<std::size_t>(count));
      // An instance with no recorded path assembles to an empty object: such instances share
      // one (values never change) and get no cache entry, so a group whose count comes from a
      // high index costs a copy per instance, not an assembly and an entry.
      const auto recorded = index.instances.find(group);
      // The end of the group's instances, standing for "no recorded path" of any instance.
      const auto recorded_end =
          recorded == index.instances.end()
              ? std::unordered_map<std::uint64_t, std::vector<std::string>>::const_iterator()
              : recorded->second.end();
      std::optional<zux::Value> empty;
      // The group is looked up once; each instance as `object` would find or assemble it.
      entry.widen(count);
      // The work since the last poll: an assembly counts its steps, anything else one.
      std::uint64_t work = 1;
      for (std::uint64_t i = 0; i < count; ++i) {
        // Polled here too, since a walk's first binding charges its assemblies to no steps. An
        // interrupted call is discarded (qv/platform/interrupt.h): the rows left are not
        // assembled, and stand as empty objects so that the array keeps its row count.
        if (qv::platform::interrupt_requested(std::exchange(work, 1))) {
          instances.resize(static_cast<std::size_t>(count), zux::Value::object(zux::ObjectMap()));
          break;
        }
        Entry& slot = entry.dense[static_cast<std::size_t>(i)];
        if (!slot.built) {
          const auto paths = recorded == index.instances.end() ? recorded_end
                                                               : recorded->second.find(i);
          if (paths == recorded_end) {
            zux::Value row = zux::Value::object(zux::ObjectMap());
            if (add_pathless_groups(group, i, row)) {
              instances.push_back(std::move(row));
              continue;
            }
            if (!empty) empty = std::move(row);
            instances.push_back(*empty);
            continue;
          }
          // Assembled straight into its slot (what `put` would store there).
          slot.paths = &paths->second;
          slot.value = assemble_instance_object(index, group, i, values, paths->second,
                                                slot.plain, converted, unconverted);
          if (add_pathless_groups(group, i, slot.value)) slot.plain = false;
          slot.built = true;
          work = assembly_steps(paths->second.size(), slot.plain);
          charge(work);
        }
        instances.push_back(slot.value);
      }
      array = zux::Value::array(std::move(instances));
    } else if (rows_ && rows_->reads_empty_list(group)) {
      // A group the data sent as an empty list reads as one; a group left out has no rows.
      array = zux::Value::array({});
    }
    entry.array.emplace(std::move(array));
  }
  return *entry.array;
}

void InstanceObjects::invalidate(std::string_view path) {
  if (groups_.empty()) return;
  if (auto it = groups_.find(path); it != groups_.end()) it->second.array.reset();
  // Every "[n]." names instance n of the group before it; unlike the index, every level counts,
  // since dropping more than needed only costs a rebuild.
  for (std::optional<Bracket> bracket = find_bracket(path); bracket && bracket->closed();
       bracket = find_bracket(path, bracket->open + 1)) {
    if (bracket->end() < path.size() && path[bracket->end()] == '.') {
      if (auto it = groups_.find(path.substr(0, bracket->open)); it != groups_.end()) {
        it->second.array.reset();
        if (const std::optional<std::uint64_t> number =
                parse_unsigned_decimal(bracket->inner(path))) {
          it->second.erase(*number);
        }
      }
    }
  }
}

namespace {

// Whether a member named `member` could make an object read as money or as a typed value
// ("$type", "amount", "currency"); told apart by length first, since most members are none.
bool typing_member(std::string_view member) {
  switch (member.size()) {
    case 5:
      return texts_equal(member, "$type");
    case 6:
      return texts_equal(member, "amount");
    case 8:
      return texts_equal(member, "currency");
    default:
      return false;
  }
}

}  // namespace

void InstanceObjects::update(const RepeatIndex& index, std::string_view path,
                             const ValuesMap& values) {
  update(index, path, values, values.if_contains(path));
}

void InstanceObjects::update(const RepeatIndex& index, std::string_view path,
                             const ValuesMap& values, const boost::json::value* stored) {
  if (groups_.empty()) return;
  // "{group}[{digits}].{member}", the member one key.
  const std::optional<Bracket> bracket = find_bracket(path);
  if (!bracket || !bracket->closed() || bracket->end() >= path.size() ||
      path[bracket->end()] != '.' || key_end(path, bracket->end() + 1) != path.size()) {
    invalidate(path);
    return;
  }
  const std::string_view group = path.substr(0, bracket->open);
  const std::string_view member = path.substr(bracket->end() + 1);
  const std::string_view digits = bracket->inner(path);
  const std::optional<std::uint64_t> number = read_index_digits(digits);
  // Plain objects hold only "{group}[{n}].{member}" paths with n written as std::to_string does:
  // digits without a leading zero (a lone "0" aside).
  const bool canonical = number && (digits.size() == 1 || digits[0] != '0');
  Group* found_group = nullptr;
  if (canonical && !member.empty()) {
    if (last_group_ && texts_equal(group, last_name_)) {
      found_group = last_group_;
    } else if (const auto it = groups_.find(group); it != groups_.end()) {
      found_group = &it->second;
    }
  }
  if (!found_group) {
    invalidate(path);
    return;
  }
  Group& cached = *found_group;
  cached.array.reset();
  Entry* const found = cached.find(*number);
  if (!found) return;
  const zux::ObjectMap* old = found->plain ? found->value.if_object() : nullptr;
  // Members that could make the object read as money or as a typed value are left to assembly.
  if (!old || !stored || typing_member(member)) {
    cached.erase(*number);
    return;
  }
  // A member the object already holds keeps its position and only takes the new value; the
  // object holds exactly the recorded paths that have a value, so it was recorded.
  if (old->contains(member)) {
    zux::ObjectMap out = *old;
    out.insert(std::string(member),
               json_to_zux_value(*stored, text_data_type(index, path, *stored)));
    found->value = zux::Value::object(std::move(out));
    return;
  }
  // The member's position: the recorded paths before it that have a value. The object holds
  // every other recorded path that has one, so the last recorded path goes last.
  const std::vector<std::string>& paths =
      found->paths ? *found->paths : instance_value_paths(index, group, *number);
  std::size_t position = 0;
  bool recorded = false;
  if (!paths.empty() && texts_equal(paths.back(), path)) {
    recorded = true;
    position = old->size();
  } else {
    for (const std::string& recorded_path : paths) {
      if (texts_equal(recorded_path, path)) {
        recorded = true;
        break;
      }
      if (values.contains(recorded_path)) ++position;
    }
  }
  if (!recorded) {
    cached.erase(*number);
    return;
  }
  zux::Value value =
      json_to_zux_value(*stored, text_data_type(index, path, *stored));
  // The old keys are distinct and the member is none of them.
  zux::ObjectMap out;
  out.reserve(old->size() + 1);
  std::size_t i = 0;
  for (const auto& [key, entry] : *old) {
    if (i++ == position) out.insert_new(std::string(member), zux::Value(value));
    out.insert_new(std::string(key), zux::Value(entry));
  }
  if (position >= old->size()) out.insert_new(std::string(member), std::move(value));
  found->value = zux::Value::object(std::move(out));
}

const InstanceObjects::NearPaths& InstanceObjects::near_paths(const std::vector<std::string>& paths,
                                                             std::string_view prefix) {
  const auto [found, added] = near_.try_emplace(&paths);
  NearPaths& held = found->second;
  if (!added && held.prefix == prefix) return held;
  held.prefix.assign(prefix);
  std::vector<std::uint32_t>& near = held.positions;
  near.clear();
  held.flat.clear();
  for (std::size_t at = 0; at < paths.size(); ++at) {
    const std::string& path = paths[at];
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    const std::size_t cut = next_step(rest);
    if (cut != std::string_view::npos && rest[cut] == '[') continue;
    near.push_back(static_cast<std::uint32_t>(at));
    if (cut == std::string_view::npos || !lies_in_row(rest, cut)) {
      held.flat.push_back(static_cast<std::uint32_t>(at));
    }
  }
  return held;
}

std::uint64_t row_entry_steps(const RepeatIndex& index, std::string_view parent_path) {
  if (!names_row(parent_path)) return 0;
  const auto split = split_instance_path(parent_path);
  if (!split) return 0;
  const std::vector<std::string>& paths = instance_value_paths(index, split->first, split->second);
  std::uint64_t steps = 0;
  for (const std::string& path : paths) {
    const bool nested = path.size() > parent_path.size() + 1 &&
                        next_step(path, parent_path.size() + 1) != std::string_view::npos;
    steps += nested ? InstanceObjects::kAssembledPathSteps : 1;
  }
  return steps;
}

}  // namespace quorvane::eval
