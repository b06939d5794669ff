#include "quorvane/response_migration.h"

#include <optional>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "quorvane/path_utils.h"
#include "quorvane/runtime_mapping/path.h"
#include "zux/error.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane {

namespace json = boost::json;

namespace {

using Segments = std::vector<ResponsePathSegment>;

// How a write treats what is already in the data.
enum class WriteMode : std::uint8_t {
  Replace,       // scalars (and nulls) on the way give way to the containers the path needs
  KeepExisting,  // defaults: nothing that is already there is replaced
};

json::value new_container(bool index_next) {
  if (index_next) return json::array();
  return json::object();
}

bool next_is_index(const Segments& segments, std::size_t i) {
  return i + 1 < segments.size() && segments[i + 1].kind == ResponsePathSegment::Kind::Index;
}

// Whether the write of `segments` into `root` can go ahead in `mode`; checked before anything is
// changed, so that a refused write leaves the data as it was.
bool write_allowed(const json::value& root, const Segments& segments, WriteMode mode) {
  if (segments.empty() || segments.size() > kMaxPathWriteDepth) return false;
  const json::value* current = &root;  // nullptr once the walk is below what exists
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ResponsePathSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    const bool is_index = segment.kind == ResponsePathSegment::Kind::Index;
    if (!current) {
      if (is_index && segment.index > kMaxPathWriteIndex) return false;
      continue;
    }
    const bool fits = is_index ? current->is_array() : current->is_object();
    if (!fits) {
      // The data as a whole is never replaced; elsewhere only a Replace write may replace.
      if (i == 0 || mode == WriteMode::KeepExisting) return false;
      if (is_index && segment.index > kMaxPathWriteIndex) return false;
      current = nullptr;
      continue;
    }
    if (is_index) {
      const json::array& array = current->get_array();
      if (segment.index >= array.size()) {
        if (segment.index > kMaxPathWriteIndex) return false;
        current = nullptr;
        continue;
      }
      const json::value& element = array[static_cast<std::size_t>(segment.index)];
      if (last) return mode == WriteMode::Replace;
      // A null element on the way is replaced by a container.
      if (element.is_null() && mode == WriteMode::KeepExisting) return false;
      current = &element;
    } else {
      const json::value* member = current->get_object().if_contains(segment.key);
      if (!member) {
        current = nullptr;
        continue;
      }
      if (last) return mode == WriteMode::Replace;
      current = member;
    }
  }
  return true;
}

// Carries out a write that `write_allowed` accepted.
void write_segments(json::value& root, const Segments& segments, json::value value) {
  json::value* current = &root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ResponsePathSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (segment.kind == ResponsePathSegment::Kind::Key) {
      if (!current->is_object()) *current = json::object();
      json::object& object = current->get_object();
      if (last) {
        object.insert_or_assign(segment.key, std::move(value));
        return;
      }
      if (json::value* member = object.if_contains(segment.key)) {
        current = member;
      } else {
        current = &object.emplace(segment.key, new_container(next_is_index(segments, i)))
                       .first->value();
      }
    } else {
      if (!current->is_array()) *current = json::array();
      json::array& array = current->get_array();
      const std::size_t n = static_cast<std::size_t>(segment.index);
      if (array.size() <= n) array.resize(n + 1);
      json::value& element = array[n];
      if (last) {
        element = std::move(value);
        return;
      }
      if (element.is_null()) element = new_container(next_is_index(segments, i));
      current = &element;
    }
  }
}

bool set_segments(json::value& root, const Segments& segments, json::value value, WriteMode mode) {
  if (!write_allowed(root, segments, mode)) return false;
  write_segments(root, segments, std::move(value));
  return true;
}

const json::value* get_segments(const json::value& value, const Segments& segments) {
  const json::value* current = &value;
  for (const ResponsePathSegment& segment : segments) {
    if (segment.kind == ResponsePathSegment::Kind::Key) {
      const json::object* object = current->if_object();
      if (!object) return nullptr;
      current = object->if_contains(segment.key);
      if (!current) return nullptr;
    } else {
      const json::array* array = current->if_array();
      if (!array || segment.index >= array->size()) return nullptr;
      current = &(*array)[static_cast<std::size_t>(segment.index)];
    }
  }
  return current;
}

const json::string* string_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

// The evaluation context of the field map's expressions: the whole input data as the variable
// "source" and now_iso as now; each expression gets its source value as the field named by the
// empty text. This is the host that reading {"fields": {"": value}, "variables": {"source":
// data}, "nowIso": now} would give, built once for all entries.
class MigrationExpressions {
 public:
  MigrationExpressions(const json::value& data, std::string_view now_iso) {
    host_.set_now_iso(now_iso);
    host_.set_variable("source", zux::json_to_value(data));
  }

  // The value of `source_text` with `value` as `$`; null when the text does not parse or the
  // evaluation calls a function that is not known.
  json::value evaluate(std::string_view source_text, const json::value& value) {
    const std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(source_text);
    if (!parsed) return nullptr;
    host_.set_field(std::string(), zux::json_to_value(value));
    const zux::EvalOutcome outcome = zux::evaluate(*parsed, host_);
    if (!zux::undefined_function_names(outcome.diagnostics).empty()) return nullptr;
    return zux::value_to_json(outcome.value);
  }

 private:
  zux::ContextHost host_;
};

}  // namespace

std::vector<ResponsePathSegment> parse_response_path(std::string_view path) {
  Segments segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::size_t open = part.find('[');
    if (open == std::string_view::npos) {
      segments.push_back(ResponsePathSegment::key_of(std::string(part)));
      continue;
    }
    if (open > 0) segments.push_back(ResponsePathSegment::key_of(std::string(part.substr(0, open))));
    std::size_t at = open;  // at a '['
    while (true) {
      const std::size_t close = part.find(']', at + 1);
      if (close == std::string_view::npos) break;
      if (const std::optional<std::uint64_t> n =
              parse_unsigned_decimal(part.substr(at + 1, close - at - 1))) {
        segments.push_back(ResponsePathSegment::index_of(*n));
      }
      at = close + 1;
      if (at >= part.size() || part[at] != '[') break;
    }
  }
  return segments;
}

const json::value* get_response_value(const json::value& value, std::string_view path) {
  return get_segments(value, parse_response_path(path));
}

bool set_response_value(json::value& root, std::string_view path, json::value value) {
  return set_segments(root, parse_response_path(path), std::move(value), WriteMode::Replace);
}

void collect_item_paths(const json::array& items, std::string_view parent_path,
                        std::unordered_set<std::string>& paths) {
  std::vector<std::pair<const json::array*, std::string>> pending;
  pending.emplace_back(&items, std::string(parent_path));
  while (!pending.empty()) {
    auto [level, parent] = std::move(pending.back());
    pending.pop_back();
    for (const json::value& element : *level) {
      const json::object* item = element.if_object();
      if (!item) continue;
      const json::string* key = string_member(*item, "key");
      if (!key) continue;
      std::string path = parent.empty() ? std::string(*key) : parent + "." + std::string(*key);
      if (const json::value* children = item->if_contains("children"); children && children->is_array()) {
        pending.emplace_back(&children->get_array(), path);
      }
      paths.insert(std::move(path));
    }
  }
}

void flatten_response_data(const json::value& value, std::string_view prefix,
                           std::vector<std::pair<std::string, json::value>>& leaves) {
  // Pending values, last first: children are pushed in reverse so that leaves come out in
  // document order.
  std::vector<std::pair<const json::value*, std::string>> pending;
  pending.emplace_back(&value, std::string(prefix));
  while (!pending.empty()) {
    auto [current, path] = std::move(pending.back());
    pending.pop_back();
    if (const json::object* object = current->if_object()) {
      for (auto it = object->end(); it != object->begin();) {
        --it;
        std::string child = path.empty() ? std::string(it->key()) : path + "." + std::string(it->key());
        pending.emplace_back(&it->value(), std::move(child));
      }
      continue;
    }
    if (const json::array* array = current->if_array()) {
      bool has_object = false;
      for (const json::value& element : *array) has_object = has_object || element.is_object();
      if (has_object) {
        for (std::size_t i = array->size(); i-- > 0;) {
          pending.emplace_back(&(*array)[i], path + "[" + std::to_string(i) + "]");
        }
        continue;
      }
    }
    if (!path.empty()) leaves.emplace_back(std::move(path), *current);
  }
}

json::value migrate_response_data(const json::value& definition, const json::value& data,
                                  std::string_view from_version, std::string_view now_iso) {
  const json::object* descriptor = nullptr;
  if (const json::object* def = definition.if_object()) {
    const json::value* migrations = def->if_contains("migrations");
    const json::value* from = migrations && migrations->is_object()
                                  ? migrations->get_object().if_contains("from")
                                  : nullptr;
    const json::value* entry = from && from->is_object() ? from->get_object().if_contains(from_version)
                                                         : nullptr;
    if (entry) descriptor = entry->if_object();
  }
  if (!descriptor || !data.is_object()) return data;

  const json::array* field_map = nullptr;
  if (const json::value* map = descriptor->if_contains("fieldMap")) field_map = map->if_array();
  const json::object* defaults = nullptr;
  if (const json::value* d = descriptor->if_contains("defaults")) defaults = d->if_object();

  std::unordered_set<std::string> sources;
  if (field_map) {
    for (const json::value& entry : *field_map) {
      const json::object* object = entry.if_object();
      if (!object) continue;
      if (const json::string* source = string_member(*object, "source")) {
        sources.insert(strip_path_indices(*source));
      }
    }
  }
  std::unordered_set<std::string> item_paths;
  if (const json::value* items = definition.get_object().if_contains("items");
      items && items->is_array()) {
    collect_item_paths(items->get_array(), "", item_paths);
  }

  json::value result = json::object();

  std::vector<std::pair<std::string, json::value>> leaves;
  flatten_response_data(data, "", leaves);
  for (auto& [path, value] : leaves) {
    const std::string item_path = strip_path_indices(path);
    if (!sources.contains(item_path) && item_paths.contains(item_path)) {
      set_response_value(result, path, std::move(value));
    }
  }

  if (field_map) {
    std::optional<MigrationExpressions> expressions;
    for (const json::value& entry : *field_map) {
      const json::object* object = entry.if_object();
      if (!object) continue;
      const json::string* target = string_member(*object, "target");
      if (!target) continue;
      const json::string* source = string_member(*object, "source");
      const json::string* transform = string_member(*object, "transform");
      if (!transform || *transform == "preserve") {
        if (!source) continue;
        if (const json::value* found = get_response_value(data, *source)) {
          set_response_value(result, *target, *found);
        }
      } else if (*transform == "expression") {
        const json::string* expression = string_member(*object, "expression");
        if (!expression) continue;
        const json::value* found = source ? get_response_value(data, *source) : nullptr;
        if (!expressions) expressions.emplace(data, now_iso);
        set_response_value(result, *target,
                           expressions->evaluate(*expression, found ? *found : json::value()));
      }
    }
  }

  if (defaults) {
    for (const auto& member : *defaults) {
      const Segments segments = parse_response_path(member.key());
      if (get_segments(result, segments)) continue;
      set_segments(result, segments, member.value(), WriteMode::KeepExisting);
    }
  }
  return result;
}

}  // namespace quorvane
