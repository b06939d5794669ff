// The item tree: the evaluation engine's working model of a Definition's `items`, one `ItemNode`
// per item with its identity (key, key path), kind, data type and the bind properties merged from
// the item itself and every bind that addresses it (item members, then "visible" as relevance
// when no "relevant" is given, then the binds in Definition order, the last one winning).
//
// Built once per evaluation by `build_item_tree`; later phases change only the state flags and
// the children of repeatable groups (expansion). A tree kept for the next evaluation
// (kept_tree.h) relies on it: the recalculation passes write only `relevant`, `required`,
// `readonly`, `walk_slot` and `state_slot`, the driver `was_relevant`, and those are reset when a
// kept tree is taken. Malformed items never fail: wrong kinds read as the defaults, and an
// element that is no object still yields a node.
//
// What an item declares (expression texts, messages, default and initial values, options, accept
// and extension lists) is read once per item and shared by every node made from it (`Shared`):
// copying a node for a repeat instance copies its identity and state, not those members.
//
// Every walk here is iterative (an explicit work list), so items nested any depth deep cannot
// exhaust the stack; dropping a deep tree is iterative too.
//
// Users: seeding and repeat expansion, recalculation, field validation, shapes, item texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {

// A member an item declares (an expression text, a message, a default or initial value, a list),
// shared by every node made from the item: the copies that repeat expansion makes for each
// instance hold the same one, so rows cost what their own paths and values cost, not rows times
// the item's size. Read like the optional it stands for; set (and made anew) only while the tree
// is built, or when a node's expression is rewritten for its own instance (apply_binds), which
// gives that node a text of its own. Never changed in place: the same object may be held by
// thousands of nodes.
template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as an optional converts
  Shared(T value)            // NOLINT(google-explicit-constructor)
      : value_(std::make_shared<const T>(std::move(value))) {}
  Shared& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  template <class U>
    requires std::is_constructible_v<T, U&&>
  Shared& operator=(U&& value) {
    value_ = std::make_shared<const T>(std::forward<U>(value));
    return *this;
  }
  Shared& operator=(const std::optional<T>& value) {
    if (value) {
      value_ = std::make_shared<const T>(*value);
    } else {
      value_.reset();
    }
    return *this;
  }
  template <class... Args>
  const T& emplace(Args&&... args) {
    value_ = std::make_shared<const T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }
  // Whether `other` holds the very same object (not merely an equal one).
  bool same_as(const Shared& other) const noexcept { return value_ == other.value_; }

  friend bool operator==(const Shared& a, const std::optional<T>& b) {
    return a ? b && *a == *b : !b;
  }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Shared> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  friend bool operator==(const Shared& a, const U& b) {
    return a && *a == b;
  }

 private:
  std::shared_ptr<const T> value_;
};

// A list an item declares, shared as `Shared` is; absent reads as the empty list.
class SharedList {
 public:
  using List = std::vector<std::string>;
  SharedList() = default;
  SharedList(List list)  // NOLINT(google-explicit-constructor)
      : list_(list.empty() ? nullptr : std::make_shared<const List>(std::move(list))) {}
  SharedList& operator=(List list) {
    list_ = list.empty() ? nullptr : std::make_shared<const List>(std::move(list));
    return *this;
  }
  const List& get() const noexcept { return list_ ? *list_ : empty_list(); }
  operator const List&() const noexcept { return get(); }  // NOLINT(google-explicit-constructor)
  List::const_iterator begin() const noexcept { return get().begin(); }
  List::const_iterator end() const noexcept { return get().end(); }
  std::size_t size() const noexcept { return get().size(); }
  bool empty() const noexcept { return get().empty(); }
  const std::string& operator[](std::size_t i) const noexcept { return get()[i]; }
  friend bool operator==(const SharedList& a, const List& b) { return a.get() == b; }

 private:
  static const List& empty_list() noexcept {
    static const List kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const List> list_;
};

using SharedText = Shared<std::string>;
using SharedJson = Shared<boost::json::value>;

enum class Whitespace : std::uint8_t { Trim = 0, Normalize = 1, Remove = 2, Other = 3 };
enum class NonRelevantBehavior : std::uint8_t { remove = 0, empty = 1, keep = 2 };
enum class ExcludedValue : std::uint8_t { Null = 0, Keep = 1, Preserve = 2 };

// Every field of a node but its children (copied as one block). The fields every walk reads at
// every node (its path, its expressions, its states) come last, next to the children: a walk
// over a large tree then touches a few cache lines of each node instead of most of them.
struct ItemNodeFields {
  // Identity and kind.
  std::string key;
  std::string item_type = "field";
  std::optional<std::string> data_type;
  std::optional<std::string> currency;

  // Merged bind properties. The texts and values are shared with every copy of the node.
  SharedText constraint;
  SharedText constraint_message;
  // The constraint as its bind wrote it, when a wildcard bind's rewrite for the node's instance
  // changed it (wildcard.h): what the node's findings show.
  SharedText constraint_as_written;
  // Whether the constraint message comes from a wildcard bind (lines[*].qty): its "{{ }}"
  // segments then read `$lines[*]` as the node's own row.
  bool message_in_row = false;
  // Whether the binds naming the node by its bare key were laid among those naming it by its
  // key path (item_tree.cpp), for the wildcard rewrite to read them in the same order.
  bool bare_key_binds = false;
  std::optional<std::uint32_t> precision;
  std::optional<Whitespace> whitespace;
  std::optional<NonRelevantBehavior> non_relevant_behavior;

  // Item-only properties; the values and lists are shared with every copy of the node.
  SharedJson initial_value;
  std::optional<std::uint64_t> min_repeat;
  std::optional<std::uint64_t> max_repeat;
  SharedList options;
  SharedList accept;
  SharedList extensions;
  std::optional<std::string> pre_populate_instance;
  std::optional<std::string> pre_populate_path;

  // What the walks read at every node: where it is, its expressions (bind properties, shared
  // as above), whether it repeats, and the state of the later phases.
  std::string path;
  std::optional<std::string> parent_path;
  SharedText calculate;
  SharedText relevant_expr;
  SharedText required_expr;
  SharedText readonly_expr;
  SharedText default_expr;
  SharedJson default_value;
  ExcludedValue excluded_value = ExcludedValue::Preserve;
  bool repeatable = false;

  // State of the later phases. A node's value lives in the values map only.
  bool relevant = true;
  bool required = false;
  bool readonly = false;
  bool was_relevant = true;
  // Numbers the recalculation pass gives the node once per evaluation (the tree no longer
  // changes shape then): its position in pre-order and the slot of its path's field state.
  std::uint32_t walk_slot = 0;
  std::uint32_t state_slot = 0;
};

// One Definition item and its subtree. Copying and dropping walk the subtree iteratively, so a
// tree nested any depth deep is safe to copy and to drop; dropping never allocates (it runs while
// a failed allocation unwinds, and a destructor cannot throw).
struct ItemNode : ItemNodeFields {
  // User-provided (not defaulted) on purpose: `ItemNode()` then runs the member initializers
  // alone instead of first zero-filling the whole node, which is several hundred bytes and is
  // made once per item and per repeat copy.
  ItemNode() {}  // NOLINT(modernize-use-equals-default)
  // A node with `fields` and no children.
  explicit ItemNode(const ItemNodeFields& fields) : ItemNodeFields(fields) {}
  ItemNode(const ItemNode& other);
  ItemNode& operator=(const ItemNode& other);
  ItemNode(ItemNode&&) noexcept = default;
  ItemNode& operator=(ItemNode&&) noexcept = default;
  ~ItemNode();

  std::vector<ItemNode> children;
};

// One node per element of `items`, in order. `parent_path` is the key path of the enclosing item
// (none at the top), `json_path_prefix` the positional path of the array ("$.items").
std::vector<ItemNode> build_item_tree(const boost::json::array& items, const BindIndex& binds,
                                      std::optional<std::string_view> parent_path,
                                      std::optional<std::string_view> default_currency,
                                      std::string_view json_path_prefix);

// "keep" and "empty" give their values; any other text gives remove.
NonRelevantBehavior read_non_relevant_behavior(std::string_view text);

struct ItemLabels {
  std::optional<std::string> label;
  std::unordered_map<std::string, std::string> labels;
  std::optional<std::string> description;
  std::optional<std::string> hint;
};

// Item key path to its labels; a later item with the same key path replaces an earlier one.
std::unordered_map<std::string, ItemLabels> build_item_label_map(
    const boost::json::array& items, std::string_view json_path_prefix,
    std::optional<std::string_view> parent_path);

namespace detail {

// Pre-order walk over `nodes` and their descendants, without recursion so that deep trees cannot
// exhaust the stack. Stops at the first node for which `visit` returns true and gives that node;
// gives nullptr when the walk ends. `visit` may change a node's children: they are walked after it.
template <typename Node, typename List, typename Visit>
Node* walk_pre_order(List& nodes, Visit&& visit) {
  std::vector<std::pair<List*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    Node& node = (*list)[next++];
    if (visit(node)) return &node;
    if (!node.children.empty()) stack.emplace_back(&node.children, 0);
  }
  return nullptr;
}

}  // namespace detail

// Pre-order walks (a node, then its children, then its next sibling), iterative. Templates, so
// that the visit is inlined into the walk.
template <typename Visit>
void for_each_node(const std::vector<ItemNode>& nodes, Visit&& visit) {
  detail::walk_pre_order<const ItemNode>(nodes, [&](const ItemNode& node) {
    visit(node);
    return false;
  });
}
template <typename Visit>
void for_each_node_mut(std::vector<ItemNode>& nodes, Visit&& visit) {
  detail::walk_pre_order<ItemNode>(nodes, [&](ItemNode& node) {
    visit(node);
    return false;
  });
}

// The first node in pre-order whose path equals `path` byte for byte, or nullptr.
const ItemNode* find_item_by_path(const std::vector<ItemNode>& nodes, std::string_view path);
ItemNode* find_item_by_path(std::vector<ItemNode>& nodes, std::string_view path);

// Pre-order over the nodes outside every repeatable group's rows: a repeatable group is
// visited, its rows are not. Iterative.
template <typename Visit>
void for_each_node_outside_rows(const std::vector<ItemNode>& nodes, Visit&& visit) {
  std::vector<std::pair<const std::vector<ItemNode>*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const ItemNode& node = (*list)[next++];
    visit(node);
    if (!node.repeatable && !node.children.empty()) stack.emplace_back(&node.children, 0);
  }
}

// Path to a JSON boolean, one member per node path in pre-order (where two nodes share a path,
// the later node's flag stands at the first one's position).
struct RequiredReadonly {
  boost::json::object required;
  boost::json::object readonly;
};
// The maps are built in `storage` (the memory of the result document they go into).
RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage = {});

}  // namespace quorvane::eval
