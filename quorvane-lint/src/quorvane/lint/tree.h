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

struct ItemIndexEntry {
  std::string key;
  std::string key_path;
  std::string json_path;
  std::optional<std::string> parent_path;
  std::optional<std::string> data_type;
  bool repeatable = false;  // `repeatable` is true, or the item has a `repeat` member
};

struct ItemIndex {
  std::unordered_map<std::string, ItemIndexEntry> by_key;   // first item with each key
  std::unordered_map<std::string, ItemIndexEntry> by_path;  // first item with each key path
  std::unordered_set<std::string> repeatable_paths;
  std::unordered_set<std::string> duplicate_keys;
  std::vector<LintDiagnostic> diagnostics;  // E200, E201 in visit order
};

// Indexes the items of `items` (JSON paths from `base_path`) into `index`.
void index_items(const boost::json::value& items, std::string_view base_path, ItemIndex& index);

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

// Collecting walks.
std::vector<ItemKindEntry> collect_item_kinds(const boost::json::value& items);
std::unordered_map<std::string, std::string> collect_item_data_types(const boost::json::value& items);
std::unordered_set<std::string> collect_item_keys(const boost::json::value& items);

struct FieldFacts {
  std::optional<std::string> data_type;
  bool has_options = false;  // an `optionSet` member, or a non-empty `options` array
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
