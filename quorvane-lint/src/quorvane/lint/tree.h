// The item walks of the linter over a Definition's `items` tree: the item index with its
// duplicate key and path findings (E200, E201, pass 2), the extension and option-set checks of
// pass 3 (E600, E601, E602, E302, W300), and the collecting walks whose facts the companion
// passes compare their documents against.
//
// Every walk is `walk_items`: pre-order, document order, iterative (no recursion, so any depth is
// safe). An element that is not an object with a text `key` is skipped with everything below it.
// The walks only read the Definition; malformed members count as absent, nothing fails. Used by
// the driver's Definition road and the companion passes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "quorvane/document_types.h"
#include "quorvane/lint/flat_text_map.h"
#include "quorvane/lint/metadata.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/registry_client/registry.h"
#include "qv/platform/json_view.h"

namespace quorvane::lint {

// Deepest item nesting the walks follow (top-level items are at depth 1). Every item carries its
// whole key path, so the texts a walk builds grow with depth times key length; the bound keeps
// them linear in the document's size. Forms nest a handful of levels; deeper items are skipped
// with their subtrees, and the driver reports the first of them (`find_item_beyond_depth`).
inline constexpr std::size_t kMaxItemDepth = 32;

// Visits every item of `items` (an array; anything else visits nothing) whose JSON path prefix is
// `json_path` ("$.items" at the top), children under "{item path}.children", down to
// `kMaxItemDepth` levels.
void walk_items(const boost::json::value& items, std::string_view json_path,
                std::optional<std::string_view> parent_key_path,
                const std::function<void(const ItemVisit&)>& action);

// The JSON path of the first item (in walk order) that lies deeper than `kMaxItemDepth`, if any.
std::optional<std::string> find_item_beyond_depth(const boost::json::value& items,
                                                  std::string_view json_path);

// The same over any document view (qv/platform/json_view.h): the same items as walk_items visits
// (keyed objects, at most kMaxItemDepth levels), in the same order, but tracked by position
// only: the path is spelled once, for the item found. Iterative; allocates one frame per level.
template <class View>
std::optional<std::string> find_item_beyond_depth_in(typename View::Val items, std::string_view json_path) {
  using Val = typename View::Val;
  if (View::kind(items) != boost::json::kind::array) return std::nullopt;
  struct Level {
    Val items;
    std::size_t size;
    std::size_t next;
  };
  // An item's "key" and "children" members, read in one pass over its members (an object's
  // keys are distinct, so the first match is the member).
  struct ItemFields {
    Val key = nullptr;
    Val children = nullptr;
  };
  auto fields = [](Val item) {
    ItemFields f;
    if (View::kind(item) == boost::json::kind::object) {
      for (const auto m : View::members(item)) {
        // Compared at fixed lengths, so each test is a length check and one or two loads.
        const std::string_view name = m.key;
        if (name.size() == 3 && std::memcmp(name.data(), "key", 3) == 0) {
          f.key = m.value;
        } else if (name.size() == 8 && std::memcmp(name.data(), "children", 8) == 0) {
          f.children = m.value;
        }
      }
    }
    return f;
  };
  auto keyed = [](const ItemFields& f) {
    return f.key != nullptr && View::kind(f.key) == boost::json::kind::string;
  };
  std::vector<Level> stack{{items, View::array_size(items), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.size) {
      stack.pop_back();
      continue;
    }
    const ItemFields item = fields(View::array_at(level.items, level.next++));
    if (!keyed(item)) continue;
    const Val children = item.children;
    if (children == nullptr || View::kind(children) != boost::json::kind::array) continue;
    const std::size_t count = View::array_size(children);
    if (stack.size() < kMaxItemDepth) {
      stack.push_back({children, count, 0});
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!keyed(fields(View::array_at(children, i)))) continue;
      std::string path(json_path);
      for (std::size_t k = 0; k < stack.size(); ++k) {
        if (k > 0) path.append(".children");
        fmt::format_to(std::back_inserter(path), "[{}]", stack[k].next - 1);
      }
      fmt::format_to(std::back_inserter(path), ".children[{}]", i);
      return path;
    }
  }
  return std::nullopt;
}

// The Definition's `items` member, or a null value when the document has none.
const boost::json::value& definition_items(const boost::json::value& definition);

// One indexed item. `key` and `key_path` are views into the index's own text store, so they
// stay valid as long as the index does (moves included); `item` borrows from the indexed document.
struct ItemIndexEntry {
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  std::string_view key;
  std::string_view key_path;
  const boost::json::value* item = nullptr;
  // The item's `optionSet` and `extensions` members (null when absent), read during the walk so
  // that the checks over the index do not look each item up again.
  const boost::json::value* option_set = nullptr;
  const boost::json::value* extensions = nullptr;
  std::uint32_t parent = kNoParent;  // entry number of the enclosing item
  std::uint32_t position = 0;        // position in its items array
  bool repeatable = false;           // `repeatable` is true, or the item has a `repeat` member
  bool key_shared = false;           // first item of its key only: a later item has the same key
};

// The items of a Definition (or a Screener), every item the item walk visits in its order, with
// the first item of each key and of each key path found by hashing. The index keeps its entries
// in one array, their texts in a few large blocks, and each lookup table as one flat array of
// (hash, entry number) slots probed linearly: a large form's index stays a few compact arrays
// instead of a heap node and several strings per item. Positional JSON paths are not stored;
// `json_path` spells one from the parent chain when a finding needs it. Move-only.
class ItemIndex {
 public:
  ItemIndex() = default;
  ItemIndex(ItemIndex&&) noexcept = default;
  ItemIndex& operator=(ItemIndex&&) noexcept = default;
  ItemIndex(const ItemIndex&) = delete;
  ItemIndex& operator=(const ItemIndex&) = delete;

  // The first item (in walk order) whose key path / key is the text, or nullptr.
  const ItemIndexEntry* find_path(std::string_view key_path) const;
  const ItemIndexEntry* find_key(std::string_view key) const;
  bool contains_path(std::string_view key_path) const { return find_path(key_path) != nullptr; }
  // Whether more than one item has the key.
  bool duplicate_key(std::string_view key) const {
    const ItemIndexEntry* first = find_key(key);
    return first != nullptr && first->key_shared;
  }

  // Every indexed item, in walk order.
  const std::vector<ItemIndexEntry>& entries() const { return entries_; }

  // The positional JSON path of an entry of this index: "$.items[2].children[0]".
  std::string json_path(const ItemIndexEntry& entry) const;

  // The JSON path of the first item (in walk order) deeper than `kMaxItemDepth`, if any: what
  // find_item_beyond_depth gives for the same items.
  const std::optional<std::string>& beyond_depth() const { return beyond_depth_; }

  std::vector<LintDiagnostic> diagnostics;  // E200, E201 in visit order

 private:
  friend ItemIndex build_item_index(const boost::json::value& definition);

  // Copies texts into blocks that never move, so views into them survive the index's moves.
  std::string_view store(std::string_view a, std::string_view b, std::string_view c);
  // Indexes `items`, reporting E200 and E201 against the first holders.
  void add_items(const boost::json::value& items);
  std::uint32_t add_entry(ItemIndexEntry entry);

  // The entry number + 1 of the first holder of the key (`by_key_`) or key path (`by_path_`), or 0.
  std::uint32_t find_key_entry(std::string_view key, std::size_t hash) const {
    return by_key_.find(key, hash, [this](std::uint32_t n) { return entries_[n].key; });
  }
  std::uint32_t find_path_entry(std::string_view key_path, std::size_t hash) const {
    return by_path_.find(key_path, hash, [this](std::uint32_t n) { return entries_[n].key_path; });
  }

  std::string base_path_;
  std::optional<std::string> beyond_depth_;
  std::vector<ItemIndexEntry> entries_;
  TextSlots by_key_;
  TextSlots by_path_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t room_ = 0;
};

// A fresh index of the Definition's `items` from "$.items" (empty for anything else).
ItemIndex build_item_index(const boost::json::value& definition);

// One extension of the extension map.
struct LintExtensionEntry {
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> deprecation_notice;
  LifecycleStatus status = LifecycleStatus::Draft;
};

using LintExtensionMap = std::unordered_map<std::string, LintExtensionEntry>;

// E600 (unknown), E601 (retired, warning), E602 (deprecated, info) for every enabled extension
// of every item, at "{item_jsonpath(key path)}.extensions.{name}".
void check_item_extensions(const boost::json::value& items, const LintExtensionMap& extensions,
                           std::vector<LintDiagnostic>& out);

// (path, name) of every enabled extension of every item, in visit order.
std::vector<std::pair<std::string, std::string>> collect_item_extension_refs(
    const boost::json::value& items);

// E302 for an `optionSet` text not in `declared`, then W300 for a text `dataType` that is not
// string, integer, decimal, choice or multiChoice; items without a text `optionSet` are skipped.
void check_option_set_refs(const boost::json::value& items, std::string_view base_path,
                           const std::unordered_set<std::string>& declared,
                           std::vector<LintDiagnostic>& out);

// The same checks over the items of `index` (the walk's items, in its order): E600/E601/E602
// against `extensions`, E600 for every enabled extension when there is no registry, and E302 and
// W300 for option sets. Paths are spelled only for findings.
void check_item_extensions(const ItemIndex& index, const LintExtensionMap& extensions,
                           std::vector<LintDiagnostic>& out);
void report_unresolved_extensions(const ItemIndex& index, std::vector<LintDiagnostic>& out);
void check_option_set_refs(const ItemIndex& index, const std::unordered_set<std::string>& declared,
                           std::vector<LintDiagnostic>& out);

// Collecting walks.
std::vector<ItemKindEntry> collect_item_kinds(const boost::json::value& items);
std::unordered_map<std::string, std::string> collect_item_data_types(const boost::json::value& items);
std::unordered_set<std::string> collect_item_keys(const boost::json::value& items);

struct FieldFacts {
  std::optional<std::string> data_type;
  bool has_options = false;  // an `optionSet` member, or a non-empty `options` array
  // The item's `type` when it is a text other than "field" (a group, a display item): an input
  // bound to it draws nothing.
  std::optional<std::string> other_kind;
};
std::unordered_map<std::string, FieldFacts> collect_field_facts(const boost::json::value& items);

std::unordered_set<std::string> collect_repeatable_paths(const boost::json::value& items);
std::unordered_set<std::string> collect_zero_min_repeat_groups(const boost::json::value& items);

struct ItemPathFacts {
  std::string wildcard_path;  // "household.members[*].name"
  bool is_field = false;
  bool in_optional_repeat = false;
};
std::unordered_map<std::string, ItemPathFacts> collect_item_path_facts(
    const boost::json::value& items, const std::unordered_set<std::string>& zero_min,
    const std::unordered_set<std::string>& repeatable);

// The value texts of an option list: the `options` array of an object, or an array itself.
std::unordered_set<std::string> option_values_of(const boost::json::value& value);

std::unordered_map<std::string, std::unordered_set<std::string>> collect_item_option_values(
    const boost::json::value& items,
    const std::unordered_map<std::string, std::unordered_set<std::string>>& option_sets);

}  // namespace quorvane::lint
