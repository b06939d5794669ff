#include "quorvane/changelog.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/text_slots.h"

namespace quorvane {
namespace json = boost::json;

namespace {

using qv::platform::json_equal;

// Work, in the interrupt poll's units (qv/platform/interrupt.h), of indexing one element and of
// comparing one element pair (hashing its identifying text, a JSON equality test and, for a
// change, deep copies of both sides: about a microsecond for an item of a real form).
constexpr std::uint64_t kIndexWork = 2;
constexpr std::uint64_t kCompareWork = 32;

// An identifying text to the element it names; later entries replace earlier ones. Flat: the
// entries in one list and their places in one table of slots (qv/platform/text_slots.h), so that
// indexing a million elements makes no node per element, and dropping the index (an interrupted
// call drops it at once) is two frees. The texts are borrowed from the Definitions (or from the
// merged binds), which outlive it.
class Index {
 public:
  // Makes room for `count` texts, so that adding that many never grows the index.
  void reserve(std::size_t count) {
    entries_.reserve(count);
    slots_.reserve(count);
  }
  // The element recorded for `id`, or nullptr.
  const json::value* find(std::string_view id) const {
    const std::uint32_t found = slots_.find(id, hash(id), id_at());
    return found == 0 ? nullptr : entries_[found - 1].second;
  }
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // Records `element` (not null) for `id`, replacing what was recorded for it.
  void insert_or_assign(std::string_view id, const json::value* element) {
    const std::uint64_t id_hash = hash(id);
    if (const std::uint32_t found = slots_.find(id, id_hash, id_at()); found != 0) {
      entries_[found - 1].second = element;
      return;
    }
    slots_.insert(id_hash, static_cast<std::uint32_t>(entries_.size()));
    entries_.emplace_back(id, element);
  }
  // Calls `f(id, element)` for every text recorded, in the order first recorded.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [id, element] : entries_) f(id, element);
  }

 private:
  static std::uint64_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  // The text of entry `entry`, as the slots ask for it.
  struct IdAt {
    const Index* index;
    std::string_view operator()(std::uint32_t entry) const { return index->entries_[entry].first; }
  };
  IdAt id_at() const { return IdAt{this}; }

  std::vector<std::pair<std::string_view, const json::value*>> entries_;
  qv::platform::TextSlots slots_;
};

const json::object* as_object(const json::value& v) { return v.if_object(); }

using qv::platform::member;

std::string_view version_of(const json::value& def) {
  const json::value* version = member(def, "version");
  if (version && version->is_string()) return version->get_string();
  return {};
}

// Elements of the array member `name` that are objects with a string member `id_key`.
Index index_array_by(const json::value& def, std::string_view name, std::string_view id_key) {
  Index index;
  const json::value* arr = member(def, name);
  if (!arr || !arr->is_array()) return index;
  index.reserve(arr->get_array().size());
  for (const json::value& element : arr->get_array()) {
    // An interrupted call drops the changelog: the index may stop short.
    if (qv::platform::interrupt_requested(kIndexWork)) break;
    const json::value* id = member(element, id_key);
    if (id && id->is_string()) index.insert_or_assign(std::string_view(id->get_string()), &element);
  }
  return index;
}

// Every member of the object member `name`; any other value gives nothing.
Index index_members(const json::value& def, std::string_view name) {
  Index index;
  const json::value* obj = member(def, name);
  if (!obj || !obj->is_object()) return index;
  index.reserve(obj->get_object().size());
  for (const json::key_value_pair& kv : obj->get_object()) {
    if (qv::platform::interrupt_requested(kIndexWork)) break;
    index.insert_or_assign(kv.key(), &kv.value());
  }
  return index;
}

// Binds in array form are merged per path into objects of their own (`path` first), built in
// the diff's storage; binds in object form are referenced as they are. `merged` is reserved for
// every bind before the first is merged, so the index may point into it, and the index borrows
// each path from the Definition.
struct BindIndex {
  std::vector<json::value> merged;
  Index index;
};

void index_binds(const json::value& def, BindIndex& out, const json::storage_ptr& storage) {
  const json::value* binds = member(def, "binds");
  if (!binds) return;
  if (const json::object* obj = binds->if_object()) {
    out.index.reserve(obj->size());
    for (const json::key_value_pair& kv : *obj) {
      if (qv::platform::interrupt_requested(kIndexWork)) break;
      out.index.insert_or_assign(kv.key(), &kv.value());
    }
    return;
  }
  const json::array* arr = binds->if_array();
  if (!arr) return;
  out.merged.reserve(arr->size());
  out.index.reserve(arr->size());
  for (const json::value& element : *arr) {
    if (qv::platform::interrupt_requested(kIndexWork)) break;
    const json::object* bind = element.if_object();
    if (!bind) continue;
    const json::value* path = bind->if_contains("path");
    if (!path || !path->is_string()) continue;
    const json::string& path_text = path->get_string();
    const json::value* found = out.index.find(path_text);
    if (found == nullptr) {
      json::object fresh(storage);
      fresh.reserve(bind->size());
      fresh.emplace("path", path_text);
      out.merged.emplace_back(std::move(fresh));
      found = &out.merged.back();
      out.index.insert_or_assign(path_text, found);
    }
    json::object& stored = out.merged[static_cast<std::size_t>(found - out.merged.data())].get_object();
    for (const json::key_value_pair& kv : *bind) {
      if (kv.key() != "path") stored.insert_or_assign(kv.key(), kv.value());
    }
  }
}

bool is_required(const json::value& bind) {
  const json::value* required = member(bind, "required");
  if (!required) return false;
  if (required->is_bool()) return required->get_bool();
  if (required->is_string()) {
    std::string_view text = required->get_string();
    return !text.empty() && text != "false";
  }
  return false;
}

ChangeImpact name_impact(std::string_view name) {
  if (name == "dataType" || name == "type") return ChangeImpact::Breaking;
  if (name == "label" || name == "hint" || name == "description" || name == "help") {
    return ChangeImpact::Cosmetic;
  }
  return ChangeImpact::Compatible;
}

ChangeImpact modified_item_impact(const json::value& before, const json::value& after) {
  const json::object* a = as_object(before);
  const json::object* b = as_object(after);
  ChangeImpact impact = ChangeImpact::Cosmetic;
  auto differs = [](const json::object* side, std::string_view name, const json::value& other) {
    const json::value* mine = side ? side->if_contains(name) : nullptr;
    return !mine || !json_equal(*mine, other);
  };
  if (a) {
    for (const json::key_value_pair& kv : *a) {
      if (differs(b, kv.key(), kv.value())) impact = std::max(impact, name_impact(kv.key()));
    }
  }
  if (b) {
    for (const json::key_value_pair& kv : *b) {
      if (!a || !a->contains(kv.key())) impact = std::max(impact, name_impact(kv.key()));
    }
  }
  return impact;
}

ChangeImpact modified_bind_impact(const json::value& before, const json::value& after) {
  const bool was_required = is_required(before);
  const bool now_required = is_required(after);
  if (was_required && !now_required) return ChangeImpact::Compatible;
  if (!was_required && now_required) return ChangeImpact::Breaking;
  const json::value* old_constraint = member(before, "constraint");
  const json::value* new_constraint = member(after, "constraint");
  if (!old_constraint && !new_constraint) return ChangeImpact::Cosmetic;
  if (!old_constraint || !new_constraint) return ChangeImpact::Compatible;
  return json_equal(*old_constraint, *new_constraint) ? ChangeImpact::Cosmetic
                                                      : ChangeImpact::Compatible;
}

// Impacts of one collection's changes; `modified` is consulted only for elements present on
// both sides that are not JSON-equal.
struct Rule {
  ChangeTarget target;
  ChangeImpact (*added)(const json::value& after);
  ChangeImpact removed;
  ChangeImpact (*modified)(const json::value& before, const json::value& after);
};

ChangeImpact always_compatible(const json::value&) { return ChangeImpact::Compatible; }
ChangeImpact always_cosmetic(const json::value&) { return ChangeImpact::Cosmetic; }
ChangeImpact added_bind(const json::value& after) {
  return is_required(after) ? ChangeImpact::Breaking : ChangeImpact::Compatible;
}
ChangeImpact modified_compatible(const json::value&, const json::value&) {
  return ChangeImpact::Compatible;
}
ChangeImpact modified_cosmetic(const json::value&, const json::value&) {
  return ChangeImpact::Cosmetic;
}

constexpr Rule kItemRule{ChangeTarget::Item, always_compatible, ChangeImpact::Breaking,
                         modified_item_impact};
constexpr Rule kBindRule{ChangeTarget::Bind, added_bind, ChangeImpact::Breaking,
                         modified_bind_impact};
constexpr Rule kShapeRule{ChangeTarget::Shape, always_compatible, ChangeImpact::Compatible,
                          modified_cosmetic};
constexpr Rule kOptionSetRule{ChangeTarget::OptionSet, always_compatible, ChangeImpact::Breaking,
                              modified_compatible};
constexpr Rule kDataSourceRule{ChangeTarget::DataSource, always_compatible,
                               ChangeImpact::Breaking, modified_compatible};
constexpr Rule kScreenerRule{ChangeTarget::Screener, always_compatible, ChangeImpact::Breaking,
                             modified_compatible};
constexpr Rule kMigrationRule{ChangeTarget::Migration, always_compatible,
                              ChangeImpact::Compatible, modified_cosmetic};
constexpr Rule kMetadataRule{ChangeTarget::Metadata, always_cosmetic, ChangeImpact::Cosmetic,
                             modified_cosmetic};

class Differ {
 public:
  Differ(std::vector<ChangelogChange>& out, json::storage_ptr storage)
      : out_(out), storage_(std::move(storage)) {}

  // One element seen on either side; a null pointer means the side lacks it.
  void compare(const Rule& rule, std::string path, const json::value* before,
               const json::value* after, std::string_view item_key = {}) {
    // An interrupted call drops the changelog: every later comparison is skipped.
    if (qv::platform::interrupt_requested(kCompareWork)) return;
    ChangelogChange change;
    if (before && after) {
      if (json_equal(*before, *after)) return;
      change.type = ChangeType::Modified;
      change.impact = rule.modified(*before, *after);
    } else if (after) {
      change.type = ChangeType::Added;
      change.impact = rule.added(*after);
    } else if (before) {
      change.type = ChangeType::Removed;
      change.impact = rule.removed;
      if (rule.target == ChangeTarget::Item) change.migration_hint = "drop";
    } else {
      return;
    }
    change.target = rule.target;
    change.path = std::move(path);
    if (rule.target == ChangeTarget::Item) change.key = std::string(item_key);
    // Copied as the copy polls: an element may be as large as the whole Definition.
    if (before) change.before = qv::platform::copy_json(*before, storage_);
    if (after) change.after = qv::platform::copy_json(*after, storage_);
    out_.push_back(std::move(change));
  }

  // Elements matched by identifying text; the path is `prefix` followed by that text.
  void compare_indexed(const Rule& rule, std::string_view prefix, const Index& before,
                       const Index& after) {
    before.for_each([&](std::string_view id, const json::value* old_value) {
      if (qv::platform::interrupt_seen()) return;
      compare(rule, fmt::format("{}{}", prefix, id), old_value, after.find(id), id);
    });
    after.for_each([&](std::string_view id, const json::value* new_value) {
      if (qv::platform::interrupt_seen()) return;
      if (!before.contains(id)) compare(rule, fmt::format("{}{}", prefix, id), nullptr, new_value, id);
    });
  }

 private:
  std::vector<ChangelogChange>& out_;
  json::storage_ptr storage_;  // of the copies of the elements
};

// Sorts the changes stably by target code, then path byte by byte: their positions are sorted
// with polls for an interrupt (an interrupted call drops the changes, left in any order), then
// the changes are moved once into their places.
void sort_changes(std::vector<ChangelogChange>& changes) {
  const auto less = [&changes](std::size_t a, std::size_t b) {
    const ChangelogChange& x = changes[a];
    const ChangelogChange& y = changes[b];
    if (x.target != y.target) return x.target < y.target;
    return x.path < y.path;
  };
  const std::size_t n = changes.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (!qv::platform::stable_sort_polled(order, less, 256)) return;
  std::vector<ChangelogChange> sorted;
  sorted.reserve(n);
  for (const std::size_t i : order) sorted.push_back(std::move(changes[i]));
  changes = std::move(sorted);
}

}  // namespace

std::string_view change_type_text(ChangeType type) {
  static constexpr std::array<std::string_view, 3> kTexts{"added", "removed", "modified"};
  return kTexts[static_cast<std::size_t>(type)];
}

std::string_view change_impact_text(ChangeImpact impact) {
  static constexpr std::array<std::string_view, 3> kTexts{"cosmetic", "compatible", "breaking"};
  return kTexts[static_cast<std::size_t>(impact)];
}

std::string_view semver_text(ChangeImpact impact) {
  static constexpr std::array<std::string_view, 3> kTexts{"patch", "minor", "major"};
  return kTexts[static_cast<std::size_t>(impact)];
}

std::string_view change_target_text(ChangeTarget target) {
  static constexpr std::array<std::string_view, 8> kTexts{
      "item", "bind", "shape", "optionSet", "dataSource", "screener", "migration", "metadata"};
  return kTexts[static_cast<std::size_t>(target)];
}

Changelog diff_definitions(const json::value& old_def, const json::value& new_def,
                           std::string_view definition_url, json::storage_ptr storage) {
  Changelog log;
  log.definition_url = std::string(definition_url);
  log.from_version = std::string(version_of(old_def));
  log.to_version = std::string(version_of(new_def));
  Differ differ(log.changes, storage);

  differ.compare_indexed(kItemRule, "items.", index_array_by(old_def, "items", "key"),
                         index_array_by(new_def, "items", "key"));

  BindIndex old_binds;
  BindIndex new_binds;
  index_binds(old_def, old_binds, storage);
  index_binds(new_def, new_binds, storage);
  differ.compare_indexed(kBindRule, "", old_binds.index, new_binds.index);

  differ.compare_indexed(kShapeRule, "shapes.", index_array_by(old_def, "shapes", "id"),
                         index_array_by(new_def, "shapes", "id"));
  differ.compare_indexed(kOptionSetRule, "optionSets.", index_members(old_def, "optionSets"),
                         index_members(new_def, "optionSets"));
  differ.compare_indexed(kDataSourceRule, "dataSources.", index_members(old_def, "dataSources"),
                         index_members(new_def, "dataSources"));

  differ.compare(kScreenerRule, "screener", member(old_def, "screener"),
                 member(new_def, "screener"));

  {
    static const json::array kNone;
    auto migrations = [](const json::value& def) -> const json::array& {
      const json::value* m = member(def, "migrations");
      return m && m->is_array() ? m->get_array() : kNone;
    };
    const json::array& before = migrations(old_def);
    const json::array& after = migrations(new_def);
    const std::size_t count = std::max(before.size(), after.size());
    for (std::size_t i = 0; i < count; ++i) {
      differ.compare(kMigrationRule, fmt::format("migrations[{}]", i),
                     i < before.size() ? &before[i] : nullptr,
                     i < after.size() ? &after[i] : nullptr);
    }
  }

  for (std::string_view name :
       {"title", "url", "version", "$quorvane", "description", "formPresentation"}) {
    differ.compare(kMetadataRule, std::string(name), member(old_def, name), member(new_def, name));
  }

  if (qv::platform::interrupt_seen()) return log;
  sort_changes(log.changes);
  for (const ChangelogChange& change : log.changes) {
    log.semver_impact = std::max(log.semver_impact, change.impact);
  }
  return log;
}

std::unordered_map<std::string, json::value> json_object_to_hash_map(const json::value& value) {
  std::unordered_map<std::string, json::value> map;
  if (const json::object* obj = value.if_object()) {
    map.reserve(obj->size());
    for (const json::key_value_pair& kv : *obj) map.insert_or_assign(std::string(kv.key()), kv.value());
  }
  return map;
}

}  // namespace quorvane
