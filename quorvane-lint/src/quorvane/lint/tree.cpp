/*
 * Walks a Definition's `items` tree and builds the item index, the duplicate checks, the extension
 * and option-set checks, and the collectors the companion passes use. `walk_items` keeps an
 * explicit stack of array frames and visits items pre-order. Each collector passes a lambda to it
 * and fills a map or set keyed by key path, and some also by bare key. `ItemIndex::add_items`
 * follows the same order and depth, but it records items as numbered entries. Their texts live in
 * never-moving blocks (`store`), and the first holder of each key and key path is found by
 * hashing. Each check has a JSON overload and an index overload, and both produce the same
 * findings in the same order.
 */
#include "quorvane/lint/tree.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "qv/platform/json.h"

namespace quorvane::lint {
namespace {

// A static null value, so `definition_items` can return a reference that outlives the call when
// the Definition has no `items`.
const boost::json::value kNull;

// One array being walked: its elements from `next` on, their JSON path prefix and parent.
struct Frame {
  // Borrowed from the walked document.
  const boost::json::array* items;
  // Index of the next element to visit. It is advanced before any child frame is pushed, so
  // popping back to this frame resumes at the following sibling.
  std::size_t next;
  std::string prefix;
  // An owned copy of the enclosing item's key path, because the visit that produced it is gone by
  // the time the children are walked.
  std::optional<std::string> parent;
};

using qv::platform::member;

// Copies the text, so the result does not borrow from the document. A missing member or a
// non-string value gives none.
std::optional<std::string> text_member(const boost::json::value& item, std::string_view key) {
  const boost::json::value* v = member(item, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Only a JSON boolean `true` counts; the text "true" or the number 1 do not.
bool is_true(const boost::json::value* v) { return v != nullptr && v->is_bool() && v->get_bool(); }

// A `repeat` member counts whatever its value, even false or null. This is the same rule
// `add_items` uses for `ItemIndexEntry::repeatable`.
bool repeatable_or_repeat(const boost::json::value& item) {
  return is_true(member(item, "repeatable")) || member(item, "repeat") != nullptr;
}

// Calls `action(name)` for each enabled extension of the item: members of its `extensions`
// object whose value is true or an object, in key order.
template <class F>
void for_each_enabled_extension_in(const boost::json::value* extensions, F&& action) {
  if (extensions == nullptr || !extensions->is_object()) return;
  for (const auto& entry : extensions->get_object()) {
    const boost::json::value& v = entry.value();
    // For example, {"a": true, "b": false, "c": {}} calls `action` for "a" and "c" only; "b",
    // numbers, texts and null are skipped.
    if ((v.is_bool() && v.get_bool()) || v.is_object()) action(std::string_view(entry.key()));
  }
}

template <class F>
void for_each_enabled_extension(const boost::json::value& item, F&& action) {
  for_each_enabled_extension_in(member(item, "extensions"), action);
}

// The members of an item that the index reads, found in one pass over its members (an object's
// keys are distinct, so each match is the member).
struct IndexedMembers {
  const boost::json::value* key = nullptr;
  const boost::json::value* children = nullptr;
  const boost::json::value* repeatable = nullptr;
  const boost::json::value* repeat = nullptr;
  const boost::json::value* option_set = nullptr;
  const boost::json::value* extensions = nullptr;
};

IndexedMembers indexed_members(const boost::json::object& item) {
  IndexedMembers m;
  for (const auto& field : item) {
    const std::string_view name = field.key();
    // Compared at fixed lengths, so each test is a length check and one comparison.
    switch (name.size()) {
      case 3:
        if (name == "key") m.key = &field.value();
        break;
      case 6:
        if (name == "repeat") m.repeat = &field.value();
        break;
      case 8:
        if (name == "children") m.children = &field.value();
        break;
      case 9:
        if (name == "optionSet") m.option_set = &field.value();
        break;
      case 10:
        // Both ten-character names share one length case, so they need a second comparison.
        if (name == "repeatable") {
          m.repeatable = &field.value();
        } else if (name == "extensions") {
          m.extensions = &field.value();
        }
        break;
      default:
        break;
    }
  }
  return m;
}

}  // namespace

void walk_items(const boost::json::value& items, std::string_view json_path,
                std::optional<std::string_view> parent_key_path,
                const std::function<void(const ItemVisit&)>& action) {
  // A non-array visits nothing, and no frame is pushed.
  if (!items.is_array()) return;
  std::vector<Frame> stack;
  stack.push_back({&items.get_array(), 0, std::string(json_path),
                   parent_key_path ? std::optional<std::string>(*parent_key_path) : std::nullopt});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.items->size()) {
      // An exhausted frame is popped, and its parent's loop resumes; the walk ends when the root
      // frame runs out.
      stack.pop_back();
      continue;
    }
    const std::size_t index = frame.next++;
    std::optional<ItemVisit> visit =
        make_item_visit(index, (*frame.items)[index], frame.prefix,
                        frame.parent ? std::optional<std::string_view>(*frame.parent) : std::nullopt,
                        false);
    // An element that gets no visit is skipped together with its subtree, because its children are
    // never pushed.
    if (!visit) continue;
    action(*visit);
    const boost::json::value* children = member(*visit->item, "children");
    // `stack.size()` is the depth of the item just visited. Top-level items see size 1, and an
    // item at depth 32 is still visited, but its children are not pushed.
    if (children != nullptr && children->is_array() && stack.size() < kMaxItemDepth) {
      // `frame` may dangle after the push; everything needed is taken from `visit`.
      stack.push_back({&children->get_array(), 0, visit->json_path + ".children",
                       std::move(visit->key_path)});
    }
  }
}

std::optional<std::string> find_item_beyond_depth(const boost::json::value& items,
                                                  std::string_view json_path) {
  // The template is instantiated over `JsonTreeView`, with a pointer to the value as its starting
  // element.
  return find_item_beyond_depth_in<qv::platform::JsonTreeView>(&items, json_path);
}

const boost::json::value& definition_items(const boost::json::value& definition) {
  const boost::json::value* items = member(definition, "items");
  return items == nullptr ? kNull : *items;
}

// Concatenates up to three parts into the current block and returns a view of the result; for
// example, ("household", ".", "name") copies 14 bytes. A zero-length text allocates nothing.
std::string_view ItemIndex::store(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t size = a.size() + b.size() + c.size();
  if (size > room_) {
    // Blocks are never resized, so the views handed out stay put; a text longer than a block
    // gets a block of its own size.
    constexpr std::size_t kBlock = 16 * 1024;
    // When the text does not fit, the unused tail of the current block is abandoned rather than
    // reused.
    const std::size_t block = std::max(size, kBlock);
    blocks_.push_back(std::unique_ptr<char[]>(new char[block]));
    cursor_ = blocks_.back().get();
    room_ = block;
  }
  char* const start = cursor_;
  char* out = start;
  for (const std::string_view part : {a, b, c}) {
    // Empty parts are skipped, because their data pointer may be null, and memcpy must not be
    // given null even for zero bytes.
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  cursor_ = out;
  room_ -= size;
  return {start, size};
}

const ItemIndexEntry* ItemIndex::find_path(std::string_view key_path) const {
  const std::uint32_t found = find_path_entry(key_path, text_hash(key_path));
  // The tables store entry number + 1 so that 0 can mean "absent".
  return found == 0 ? nullptr : &entries_[found - 1];
}

const ItemIndexEntry* ItemIndex::find_key(std::string_view key) const {
  const std::uint32_t found = find_key_entry(key, text_hash(key));
  return found == 0 ? nullptr : &entries_[found - 1];
}

std::string ItemIndex::json_path(const ItemIndexEntry& entry) const {
  std::vector<std::uint32_t> positions;
  // Collects positions from the entry up to its root, leaf first, stopping at `kNoParent`.
  for (const ItemIndexEntry* e = &entry;; e = &entries_[e->parent]) {
    positions.push_back(e->position);
    if (e->parent == ItemIndexEntry::kNoParent) break;
  }
  std::string out = base_path_;
  // Emits the positions root first. For example, positions [0, 2] give "$.items" + "[2]" +
  // ".children[0]", which is "$.items[2].children[0]".
  for (std::size_t k = positions.size(); k-- > 0;) {
    if (k + 1 != positions.size()) out += ".children";
    fmt::format_to(std::back_inserter(out), "[{}]", positions[k]);
  }
  return out;
}

std::uint32_t ItemIndex::add_entry(ItemIndexEntry entry) {
  const auto number = static_cast<std::uint32_t>(entries_.size());
  // The entry is pushed first so `json_path(e)` can spell its path. `e` stays valid because
  // nothing else is pushed in this call.
  entries_.push_back(entry);
  const ItemIndexEntry& e = entries_.back();
  const std::size_t key_hash = text_hash(e.key);
  // The new entry is not yet in `by_key_`, so a hit is always an earlier item.
  if (const std::uint32_t found = find_key_entry(e.key, key_hash); found != 0) {
    ItemIndexEntry& first = entries_[found - 1];
    // Only the first holder is marked, and `duplicate_key` reads the flag through `find_key`.
    first.key_shared = true;
    diagnostics.push_back(make_diagnostic(
        LintCode::E200, json_path(e),
        fmt::format("Duplicate item key '{}' (first seen at {})", e.key, json_path(first))));
  } else {
    // On a duplicate the table is not updated, so lookups keep returning the first holder.
    by_key_.insert(key_hash, number);
  }
  const std::size_t path_hash = text_hash(e.key_path);
  // The two checks are independent. Two top-level items keyed "age" give both E200 and E201,
  // because their key paths also match. Keys "x" under parents "a" and "b" give only E200.
  if (find_path_entry(e.key_path, path_hash) != 0) {
    diagnostics.push_back(make_diagnostic(LintCode::E201, json_path(e),
                                          fmt::format("Duplicate item path '{}'", e.key_path)));
  } else {
    by_path_.insert(path_hash, number);
  }
  return number;
}

// The walk of walk_items (the same items in the same order, to the same depth), tracked by
// entry numbers instead of path texts.
void ItemIndex::add_items(const boost::json::value& items) {
  if (!items.is_array()) return;
  struct Level {
    const boost::json::array* items;
    std::size_t next;
    std::uint32_t parent;
  };
  // Top-level items have no parent entry.
  std::vector<Level> stack{{&items.get_array(), 0, ItemIndexEntry::kNoParent}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t position = level.next++;
    // The parent is read before any push, because a push may reallocate `stack` and leave `level`
    // dangling.
    const std::uint32_t parent = level.parent;
    const boost::json::value& item = (*level.items)[position];
    const boost::json::object* object = item.if_object();
    if (object == nullptr) continue;
    const IndexedMembers members = indexed_members(*object);
    // As in `walk_items`, a non-object or an item without a text `key` is skipped, and its
    // children are never indexed.
    if (members.key == nullptr || !members.key->is_string()) continue;
    const std::string_view key = members.key->get_string();
    ItemIndexEntry entry;
    if (parent == ItemIndexEntry::kNoParent) {
      // A top-level item's key path is its key, so both views share one stored text.
      entry.key_path = store(key, {}, {});
      entry.key = entry.key_path;
    } else {
      // A child's key path is the parent's path, a dot, and its key. The key is then a view of the
      // trailing part of that path; for example, parent "household" and key "name" give
      // "household.name", and `key` is its last 4 characters.
      entry.key_path = store(entries_[parent].key_path, ".", key);
      entry.key = entry.key_path.substr(entry.key_path.size() - key.size());
    }
    entry.item = &item;
    entry.parent = parent;
    entry.position = static_cast<std::uint32_t>(position);
    entry.repeatable = is_true(members.repeatable) || members.repeat != nullptr;
    entry.option_set = members.option_set;
    entry.extensions = members.extensions;
    const std::uint32_t number = add_entry(entry);
    const boost::json::value* children = members.children;
    if (children == nullptr || !children->is_array()) continue;
    // This is the same depth bound as `walk_items`, so the index holds exactly the items the walk
    // visits.
    if (stack.size() < kMaxItemDepth) {
      // `level` may dangle after the push.
      stack.push_back({&children->get_array(), 0, number});
      continue;
    }
    // Only the first item beyond the depth limit, in walk order, is recorded.
    if (beyond_depth_) continue;
    const boost::json::array& deeper = children->get_array();
    // Takes the first keyed child of an item that sits at the maximum depth, and spells the path
    // the way `find_item_beyond_depth_in` does.
    for (std::size_t i = 0; i < deeper.size(); ++i) {
      const boost::json::object* child = deeper[i].if_object();
      const boost::json::value* child_key = child == nullptr ? nullptr : child->if_contains("key");
      if (child_key == nullptr || !child_key->is_string()) continue;
      beyond_depth_ = fmt::format("{}.children[{}]", json_path(entries_[number]), i);
      break;
    }
  }
}

ItemIndex build_item_index(const boost::json::value& definition) {
  ItemIndex index;
  // Set before `add_items`, because `json_path` reads it while the E200 and E201 messages are
  // built.
  index.base_path_ = "$.items";
  index.add_items(definition_items(definition));
  return index;
}

namespace {

// The finding for an enabled extension `name` of the item at `key_path`, if any.
std::optional<LintDiagnostic> extension_finding(std::string_view key_path, std::string_view name,
                                                const LintExtensionMap& extensions) {
  // The item's path is built from its key path, not from positions, and the extension name is
  // appended after it.
  std::string path = fmt::format("{}.extensions.{}", item_jsonpath(key_path), name);
  const auto it = extensions.find(std::string(name));
  // Checks run in this order: unknown gives E600, Deprecated gives E602, Retired gives E601, and
  // any other status gives no finding.
  if (it == extensions.end()) {
    return make_diagnostic(LintCode::E600, std::move(path), fmt::format("Unresolved extension: {}", name));
  }
  const LintExtensionEntry& entry = it->second;
  // The display name, when set, replaces the name only in the message; the path always uses the
  // member name.
  const std::string_view shown = entry.display_name ? std::string_view(*entry.display_name) : name;
  if (entry.status == LifecycleStatus::Deprecated) {
    const std::string_view notice =
        entry.deprecation_notice ? std::string_view(*entry.deprecation_notice) : "deprecated";
    return make_diagnostic(LintCode::E602, std::move(path),
                           fmt::format("Extension deprecated: {} \u2014 {}", shown, notice));
  }
  if (entry.status == LifecycleStatus::Retired) {
    return make_diagnostic(LintCode::E601, std::move(path), fmt::format("Extension retired: {}", shown));
  }
  return std::nullopt;
}

// E302 and W300 for one item whose `optionSet` is the text `option_set`, at `json_path`.
void option_set_findings(const boost::json::value& item, std::string_view option_set,
                         const std::unordered_set<std::string>& declared, std::string_view json_path,
                         std::vector<LintDiagnostic>& out) {
  // The two findings are independent. An undefined set can still draw W300, and a missing or
  // non-text `dataType` never does.
  if (!declared.contains(std::string(option_set))) {
    out.push_back(make_diagnostic(LintCode::E302, fmt::format("{}.optionSet", json_path),
                                  fmt::format("optionSet references undefined set: {}", option_set)));
  }
  const boost::json::value* data_type = member(item, "dataType");
  if (data_type == nullptr || !data_type->is_string()) return;
  const std::string_view type = data_type->get_string();
  if (type != "string" && type != "integer" && type != "decimal" && type != "choice" && type != "multiChoice") {
    out.push_back(make_diagnostic(
        LintCode::W300, fmt::format("{}.dataType", json_path),
        fmt::format("dataType '{}' is not compatible with optionSet (expected one of: {})", type,
                    "string, integer, decimal, choice, multiChoice")));
  }
}

}  // namespace

void check_item_extensions(const boost::json::value& items, const LintExtensionMap& extensions,
                           std::vector<LintDiagnostic>& out) {
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    for_each_enabled_extension(*visit.item, [&](std::string_view name) {
      if (auto finding = extension_finding(visit.key_path, name, extensions)) out.push_back(std::move(*finding));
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
  // Only items with a text `optionSet` are checked. Paths are the positional JSON paths from the
  // visit, based at `base_path`.
  walk_items(items, base_path, std::nullopt, [&](const ItemVisit& visit) {
    const boost::json::value* option_set = member(*visit.item, "optionSet");
    if (option_set == nullptr || !option_set->is_string()) return;
    option_set_findings(*visit.item, option_set->get_string(), declared, visit.json_path, out);
  });
}

void check_item_extensions(const ItemIndex& index, const LintExtensionMap& extensions,
                           std::vector<LintDiagnostic>& out) {
  for (const ItemIndexEntry& entry : index.entries()) {
    // Reads the `extensions` member captured during indexing, so the item's members are not
    // searched again.
    for_each_enabled_extension_in(entry.extensions, [&](std::string_view name) {
      if (auto finding = extension_finding(entry.key_path, name, extensions)) out.push_back(std::move(*finding));
    });
  }
}

void report_unresolved_extensions(const ItemIndex& index, std::vector<LintDiagnostic>& out) {
  const LintExtensionMap none;
  // With an empty map, every enabled extension of every indexed item gets E600.
  check_item_extensions(index, none, out);
}

void check_option_set_refs(const ItemIndex& index, const std::unordered_set<std::string>& declared,
                           std::vector<LintDiagnostic>& out) {
  for (const ItemIndexEntry& entry : index.entries()) {
    if (entry.option_set == nullptr || !entry.option_set->is_string()) continue;
    // The positional path is spelled for each item that has a text `optionSet`.
    option_set_findings(*entry.item, entry.option_set->get_string(), declared, index.json_path(entry), out);
  }
}

std::vector<ItemKindEntry> collect_item_kinds(const boost::json::value& items) {
  std::vector<ItemKindEntry> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    // A missing or non-text `type` compares unequal to "group". `repeatable` is counted only for
    // groups.
    const bool is_group = text_member(*visit.item, "type") == "group";
    out.push_back({visit.key_path, is_group, is_group && is_true(member(*visit.item, "repeatable"))});
  });
  return out;
}

std::unordered_map<std::string, std::string> collect_item_data_types(const boost::json::value& items) {
  std::unordered_map<std::string, std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    if (std::optional<std::string> data_type = text_member(*visit.item, "dataType")) {
      // Entries are stored under both the key path and the bare key. With `insert_or_assign`, a
      // later item with the same bare key overwrites; for example, "a.name" and "b.name" leave
      // "name" holding the data type of the "b" item.
      out.insert_or_assign(visit.key_path, *data_type);
      out.insert_or_assign(std::string(visit.key), std::move(*data_type));
    }
  });
  return out;
}

std::unordered_set<std::string> collect_item_keys(const boost::json::value& items) {
  std::unordered_set<std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    // Both the key path and the bare key are inserted; for a top-level item they are the same
    // text.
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
    // A missing `type`, or one equal to "field", leaves `other_kind` empty.
    if (std::optional<std::string> kind = text_member(*visit.item, "type"); kind && *kind != "field") {
      facts.other_kind = std::move(kind);
    }
    // An `optionSet` member with any value counts. Otherwise only a non-empty `options` array
    // counts.
    if (member(*visit.item, "optionSet") != nullptr) {
      facts.has_options = true;
    } else if (const boost::json::value* options = member(*visit.item, "options")) {
      facts.has_options = options->is_array() && !options->get_array().empty();
    }
    // Copied under the key path, then moved under the bare key, which a later item with the same
    // key overwrites.
    out.insert_or_assign(visit.key_path, facts);
    out.insert_or_assign(std::string(visit.key), std::move(facts));
  });
  return out;
}

std::unordered_set<std::string> collect_repeatable_paths(const boost::json::value& items) {
  std::unordered_set<std::string> out;
  walk_items(items, "$.items", std::nullopt, [&](const ItemVisit& visit) {
    // Only key paths are inserted, never bare keys.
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
    // For example, `minRepeat` 2 excludes the group, while a missing value, 0, -1, 1.5 or "3"
    // includes it.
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
    // Splits the key path at each dot, and checks every prefix, up to and including the item's own
    // path. For example, "household.members.name" with "household.members" repeatable gives
    // "household.members[*].name". A repeatable item's own path ends in "[*]".
    while (true) {
      const std::size_t dot = key_path.find('.', start);
      const std::size_t end = dot == std::string_view::npos ? key_path.size() : dot;
      const std::string prefix(key_path.substr(0, end));
      if (start != 0) facts.wildcard_path.push_back('.');
      facts.wildcard_path.append(key_path.substr(start, end - start));
      if (repeatable.contains(prefix)) facts.wildcard_path += "[*]";
      // One zero-minimum repeatable ancestor or self is enough to set the flag.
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
  // An `options` member that is not an array gives an empty set.
  if (const boost::json::value* o = member(value, "options"); o != nullptr) {
    options = o->if_array();
  } else if (value.is_array()) {
    options = &value.get_array();
  }
  if (options == nullptr) return out;
  for (const boost::json::value& option : *options) {
    // Options without a `value` member add nothing. Each value is stored as the text
    // `json_value_text` gives for it.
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
        // The result is the union of the inline options and the named set. A set name missing from
        // `option_sets` adds nothing.
        values.insert(it->second.begin(), it->second.end());
      }
    }
    // Items with no values are left out, and the results are keyed by key path only.
    if (!values.empty()) out.insert_or_assign(visit.key_path, std::move(values));
  });
  return out;
}

}  // namespace quorvane::lint
