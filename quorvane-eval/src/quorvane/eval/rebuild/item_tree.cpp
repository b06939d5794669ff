#include "quorvane/eval/rebuild/item_tree.h"

#include <array>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/document_types.h"
#include "quorvane/eval/types/path_table.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

// Copies `source`'s subtree into `target`'s (empty) children, one level at a time.
void copy_children(const ItemNode& source, ItemNode& target) {
  std::vector<std::pair<const ItemNode*, ItemNode*>> work{{&source, &target}};
  while (!work.empty()) {
    const auto [from, to] = work.back();
    work.pop_back();
    to->children.clear();
    to->children.reserve(from->children.size());
    for (const ItemNode& child : from->children) {
      to->children.emplace_back(static_cast<const ItemNodeFields&>(child));
    }
    for (std::size_t i = 0; i < from->children.size(); ++i) {
      if (!from->children[i].children.empty()) {
        work.emplace_back(&from->children[i], &to->children[i]);
      }
    }
  }
}

std::optional<std::string> string_of(const boost::json::value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A string member's text, written into a field of a new node (which holds nothing yet); an absent
// member or one of another kind leaves it empty.
template <class Field>
void set_string(Field& field, const boost::json::value* value) {
  if (value && value->is_string()) field.emplace(std::string_view(value->get_string()));
}

// The same for an expression member: a string gives its text, true and false the expression
// texts "true" and "false".
void set_expression_text(SharedText& field, const boost::json::value* value) {
  if (!value) return;
  if (value->is_string()) {
    field.emplace(std::string_view(value->get_string()));
  } else if (const bool* b = value->if_bool()) {
    field.emplace(*b ? "true" : "false");
  }
}

// A count or a number of places as an author writes it: `2` and `2.0` alike.
std::optional<std::uint64_t> non_negative_integer(const boost::json::value* value) {
  if (!value) return std::nullopt;
  return qv::platform::non_negative_whole(*value);
}

Whitespace read_whitespace(std::string_view text) {
  if (text == "trim") return Whitespace::Trim;
  if (text == "normalize") return Whitespace::Normalize;
  if (text == "remove") return Whitespace::Remove;
  return Whitespace::Other;
}

ExcludedValue read_excluded_value(const boost::json::value* value) {
  if (value && value->is_string()) {
    if (value->get_string() == "null") return ExcludedValue::Null;
    if (value->get_string() == "keep") return ExcludedValue::Keep;
  }
  return ExcludedValue::Preserve;
}

// The members the tree reads from an item and its binds. The bind properties come first, up to
// kBindMemberCount; the names are kept in step with the enumerators by kMemberNames.
enum Member : std::uint8_t {
  kCalculate, kConstraint, kConstraintMessage, kRelevant, kRequired, kReadonly, kDefault,
  kPrecision, kWhitespace, kNonRelevantBehavior, kExcludedValue,
  kVisible, kKey, kType, kDataType, kCurrency, kChildren, kRepeatable, kInitialValue, kMinRepeat,
  kMaxRepeat, kOptions, kAccept, kExtensions, kPrePopulate,
};
constexpr std::size_t kBindMemberCount = kExcludedValue + 1;
constexpr std::string_view kMemberNames[] = {
    "calculate", "constraint", "constraintMessage", "relevant", "required", "readonly", "default",
    "precision", "whitespace", "nonRelevantBehavior", "excludedValue",
    "visible", "key", "type", "dataType", "currency", "children", "repeatable", "initialValue",
    "minRepeat", "maxRepeat", "options", "accept", "extensions", "prePopulate",
};
constexpr std::size_t kMemberCount = std::size(kMemberNames);
static_assert(kMemberCount == kPrePopulate + 1, "one name per Member");

// The members by a small hash of their length and three of their characters, without
// collisions among the names (checked at compile time): a name is compared with one candidate
// at most (items carry a few members each, tens of thousands per form).
constexpr std::size_t kMemberSlots = 64;
constexpr std::size_t member_slot(std::string_view name) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
  };
  return (name.size() + 2 * byte(0) + byte(1) + 25 * byte(name.size() - 1)) % kMemberSlots;
}
constexpr auto kMemberBySlot = [] {
  std::array<std::uint8_t, kMemberSlots> table{};
  table.fill(kMemberCount);
  for (std::size_t m = 0; m < kMemberCount; ++m) {
    table[member_slot(kMemberNames[m])] = static_cast<std::uint8_t>(m);
  }
  return table;
}();
static_assert([] {
  for (std::size_t m = 0; m < kMemberCount; ++m) {
    const std::string_view name = kMemberNames[m];
    if (name.size() < 2 || kMemberBySlot[member_slot(name)] != m) return false;
  }
  return true;
}(), "every member name has a slot of its own");

std::optional<std::size_t> member_of(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const std::uint8_t m = kMemberBySlot[member_slot(name)];
  if (m == kMemberCount || kMemberNames[m] != name) return std::nullopt;
  return m;
}

// The binds by index key in a flat table under a keyed hash, for the tree's one or two lookups
// per item (cheaper than hashing into the node-based index). Holds pointers into `binds`.
class BindLookup {
 public:
  explicit BindLookup(const BindIndex& binds) {
    entries_.reserve(binds.size());
    positions_.reserve(binds.size());
    // The index's keys are distinct.
    for (const auto& entry : binds) {
      entries_.push_back(&entry);
      positions_.insert(positions_.hash(entry.first),
                        static_cast<std::uint32_t>(entries_.size() - 1));
    }
  }

  // What `bind_index_lookup(binds, key)` gives.
  const std::vector<BindEntry>& find(std::string_view key) const {
    static const std::vector<BindEntry> kNone;
    if (entries_.empty()) return kNone;
    const std::uint32_t at =
        positions_.find(key, positions_.hash(key), [&](std::uint32_t position) {
          return std::string_view(entries_[position]->first);
        });
    return at == TextPositions::kNone ? kNone : entries_[at]->second;
  }

 private:
  std::vector<const BindIndex::value_type*> entries_;
  TextPositions positions_;
};

// One node's members, each read in one pass over the item and its binds. A bind property comes
// from the last bind for the node that has it, else from the item; "relevant" falls back to the
// item's "visible". That is what merging the item's own bind properties, then "visible" as
// relevance, then every bind in order (the last one winning) gives. The other members come from
// the item alone.
struct ItemMembers {
  std::array<const boost::json::value*, kMemberCount> at{};

  // The item's own members; `add_binds` then lays the binds over the bind properties.
  explicit ItemMembers(const boost::json::object* item) {
    if (item) {
      for (const boost::json::key_value_pair& member : *item) {
        if (const std::optional<std::size_t> m = member_of(member.key())) at[*m] = &member.value();
      }
      if (!at[kRelevant]) at[kRelevant] = at[kVisible];
    }
  }

  // The binds that name the item by its key path and those that name it by its bare key are
  // one list, laid in Definition order: of two binds for the item the later wins, however
  // each names it. A bare key that more than one item has (`shared`) names none of them beside
  // their own key paths: such an item takes its binds only when none names its key path.
  // Gives whether binds by bare key were laid.
  bool add_binds(const BindLookup& binds, std::string_view key_path, std::string_view key,
                 bool shared) {
    const std::vector<BindEntry>& by_path = binds.find(key_path);
    static const std::vector<BindEntry> kNone;
    const std::vector<BindEntry>& by_key =
        key != key_path && (!shared || by_path.empty()) ? binds.find(key) : kNone;
    auto path_at = by_path.begin();
    auto key_at = by_key.begin();
    while (path_at != by_path.end() || key_at != by_key.end()) {
      const bool from_path =
          key_at == by_key.end() || (path_at != by_path.end() && path_at->order < key_at->order);
      const BindEntry& entry = from_path ? *path_at++ : *key_at++;
      for (const boost::json::key_value_pair& member : *entry.bind) {
        const std::optional<std::size_t> m = member_of(member.key());
        if (m && *m < kBindMemberCount) at[*m] = &member.value();
      }
    }
    return !by_key.empty();
  }

  const boost::json::value* operator[](Member m) const { return at[m]; }
};

// `node` is new: its bind properties hold nothing yet.
void read_bind_properties(ItemNode& node, const ItemMembers& merged) {
  set_string(node.calculate, merged[kCalculate]);
  set_string(node.constraint, merged[kConstraint]);
  set_string(node.constraint_message, merged[kConstraintMessage]);
  set_expression_text(node.relevant_expr, merged[kRelevant]);
  set_expression_text(node.required_expr, merged[kRequired]);
  set_expression_text(node.readonly_expr, merged[kReadonly]);
  if (const boost::json::value* def = merged[kDefault]) {
    const boost::json::string* text = def->if_string();
    if (text && !text->empty() && (*text)[0] == '=') {
      node.default_expr.emplace(text->subview(1));
    } else {
      node.default_value.emplace(*def);
    }
  }
  if (std::optional<std::uint64_t> precision = non_negative_integer(merged[kPrecision]);
      precision && *precision <= std::numeric_limits<std::uint32_t>::max()) {
    node.precision = static_cast<std::uint32_t>(*precision);
  }
  if (const boost::json::value* ws = merged[kWhitespace]; ws && ws->is_string()) {
    node.whitespace = read_whitespace(ws->get_string());
  }
  if (const boost::json::value* nrb = merged[kNonRelevantBehavior]; nrb && nrb->is_string()) {
    node.non_relevant_behavior = read_non_relevant_behavior(nrb->get_string());
  }
  node.excluded_value = read_excluded_value(merged[kExcludedValue]);
}

void read_item_only_properties(ItemNode& node, const ItemMembers& item) {
  if (const boost::json::value* initial = item[kInitialValue]) node.initial_value.emplace(*initial);
  if (const boost::json::value* repeatable = item[kRepeatable]) {
    if (const bool* b = repeatable->if_bool()) node.repeatable = *b;
  }
  node.min_repeat = non_negative_integer(item[kMinRepeat]);
  node.max_repeat = non_negative_integer(item[kMaxRepeat]);
  if (const boost::json::value* options = item[kOptions]; options && options->is_array()) {
    std::vector<std::string> list;
    for (const boost::json::value& option : options->get_array()) {
      const boost::json::object* object = option.if_object();
      if (!object) continue;
      if (std::optional<std::string> value = string_of(object->if_contains("value"))) {
        list.push_back(std::move(*value));
      }
    }
    node.options = std::move(list);
  }
  if (const boost::json::value* accept = item[kAccept]; accept && accept->is_array()) {
    std::vector<std::string> list;
    for (const boost::json::value& element : accept->get_array()) {
      if (element.is_string()) list.emplace_back(element.get_string());
    }
    node.accept = std::move(list);
  }
  if (const boost::json::value* extensions = item[kExtensions];
      extensions && extensions->is_object()) {
    std::vector<std::string> list;
    for (const boost::json::key_value_pair& member : extensions->get_object()) {
      // Enabled means true or an object (its settings), as the linter reads it too; a text such
      // as "false", a number or a list enables nothing.
      const boost::json::value& v = member.value();
      if (!(v.is_bool() && v.get_bool()) && !v.is_object()) continue;
      list.emplace_back(member.key());
    }
    node.extensions = std::move(list);
  }
  if (const boost::json::value* pre = item[kPrePopulate]; pre && pre->is_object()) {
    node.pre_populate_instance = string_of(pre->get_object().if_contains("instance"));
    node.pre_populate_path = string_of(pre->get_object().if_contains("path"));
  }
}

// The keys that binds name bare (no "." in the bind's path) and that more than one item has:
// such a key names no single item. Empty, with no walk, when no bind names a bare key.
std::unordered_set<std::string_view> shared_bare_keys(const boost::json::array& items,
                                                      const BindIndex& binds) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& [key, entries] : binds) {
    if (key.find('.') == std::string::npos) counts.emplace(key, 0);
  }
  std::unordered_set<std::string_view> shared;
  if (counts.empty()) return shared;
  std::vector<const boost::json::array*> pending{&items};
  while (!pending.empty()) {
    const boost::json::array& level = *pending.back();
    pending.pop_back();
    for (const boost::json::value& element : level) {
      const boost::json::object* item = element.if_object();
      if (!item) continue;
      if (const boost::json::value* key = item->if_contains("key"); key && key->is_string()) {
        if (const auto found = counts.find(std::string_view(key->get_string()));
            found != counts.end() && ++found->second == 2) {
          shared.insert(found->first);
        }
      }
      if (const boost::json::value* children = item->if_contains("children");
          children && children->is_array()) {
        pending.push_back(&children->get_array());
      }
    }
  }
  return shared;
}

// One pending array of the tree walk: its elements, where its nodes go, the enclosing key path.
struct PendingItems {
  const boost::json::array* items;
  std::vector<ItemNode>* out;
  std::optional<std::string> parent_path;
};



}  // namespace

ItemNode::ItemNode(const ItemNode& other) : ItemNodeFields(other) {
  // Most nodes are leaves: they copy without the work list of a subtree.
  if (!other.children.empty()) copy_children(other, *this);
}

ItemNode& ItemNode::operator=(const ItemNode& other) {
  if (this != &other) {
    ItemNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ItemNode::~ItemNode() {
  // Each node drops with no children, so no destructor recurses, however deep the tree; and
  // nothing is allocated for the walk (a destructor may run because an allocation failed). The
  // list being dropped is `level`: its last node is taken out; when that node has children, the
  // rest of `level` is hung below the last leaf of its last-child chain (that leaf has no
  // children, so this moves a vector and allocates nothing) and its children become `level`.
  std::vector<ItemNode> level = std::move(children);
  while (!level.empty()) {
    ItemNode last = std::move(level.back());
    level.pop_back();
    if (last.children.empty()) continue;  // drops here, a leaf
    if (!level.empty()) {
      ItemNode* leaf = &last.children.back();
      while (!leaf->children.empty()) leaf = &leaf->children.back();
      leaf->children = std::move(level);
    }
    level = std::move(last.children);
    last.children.clear();
  }
}

NonRelevantBehavior read_non_relevant_behavior(std::string_view text) {
  if (text == "keep") return NonRelevantBehavior::keep;
  if (text == "empty") return NonRelevantBehavior::empty;
  return NonRelevantBehavior::remove;
}

std::vector<ItemNode> build_item_tree(const boost::json::array& items, const BindIndex& binds,
                                      std::optional<std::string_view> parent_path,
                                      std::optional<std::string_view> default_currency,
                                      std::string_view /*json_path_prefix*/) {
  // Nodes keep key paths only: positional paths are not built, so a tree nested thousands deep
  // does not hold a quadratic amount of them.
  std::vector<ItemNode> roots;
  const BindLookup bind_lookup(binds);
  const std::unordered_set<std::string_view> shared = shared_bare_keys(items, binds);
  std::vector<PendingItems> work;
  work.push_back({&items, &roots,
                  parent_path ? std::optional<std::string>(*parent_path) : std::nullopt});
  while (!work.empty()) {
    PendingItems pending = std::move(work.back());
    work.pop_back();
    // Reserved up front, so the children vectors named by later work items never move.
    pending.out->reserve(pending.items->size());
    for (const boost::json::value& element : *pending.items) {
      ItemNode& node = pending.out->emplace_back();
      const boost::json::object* item = element.if_object();
      ItemMembers members(item);
      const boost::json::value* key = members[kKey];
      // The node's texts are empty: they are appended to (cheaper than assigning, and no
      // temporary string to move in).
      if (key && key->is_string()) node.key.append(std::string_view(key->get_string()));
      if (pending.parent_path) {
        node.path.reserve(pending.parent_path->size() + 1 + node.key.size());
        node.path.append(*pending.parent_path).append(1, '.').append(node.key);
        node.parent_path = pending.parent_path;
      } else {
        node.path.append(node.key);
      }
      node.bare_key_binds = members.add_binds(bind_lookup, node.path, node.key,
                                              !shared.empty() && shared.contains(node.key));
      if (item) {
        if (const boost::json::value* type = members[kType]; type && type->is_string()) {
          node.item_type.clear();
          node.item_type.append(std::string_view(type->get_string()));
        } else if (members[kChildren] || members[kRepeatable]) {
          node.item_type.clear();
          node.item_type.append("group");
        }
        set_string(node.data_type, members[kDataType]);
        set_string(node.currency, members[kCurrency]);
      }
      if (!node.currency && default_currency) node.currency.emplace(*default_currency);
      read_bind_properties(node, members);
      if (item) {
        read_item_only_properties(node, members);
        if (const boost::json::value* children = members[kChildren];
            children && children->is_array()) {
          work.push_back({&children->get_array(), &node.children, node.path});
        }
      }
    }
  }
  return roots;
}

std::unordered_map<std::string, ItemLabels> build_item_label_map(
    const boost::json::array& items, std::string_view json_path_prefix,
    std::optional<std::string_view> parent_path) {
  std::unordered_map<std::string, ItemLabels> labels;
  struct Frame {
    const boost::json::array* items;
    std::size_t next;
    std::optional<std::string> parent_path;
    std::string prefix;
  };
  // Depth-first in walk order (an element, its subtree, then the next element), so a later item
  // with the same key path replaces an earlier one.
  std::vector<Frame> stack;
  stack.push_back({&items, 0,
                   parent_path ? std::optional<std::string>(*parent_path) : std::nullopt,
                   std::string(json_path_prefix)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = frame.next++;
    const boost::json::value& element = (*frame.items)[i];
    std::optional<ItemVisit> visit = make_item_visit(
        i, element, frame.prefix,
        frame.parent_path ? std::optional<std::string_view>(*frame.parent_path) : std::nullopt,
        true);
    if (!visit) continue;
    ItemLabels entry;
    const boost::json::object* item = element.if_object();
    if (item) {
      entry.label = string_of(item->if_contains("label"));
      if (const boost::json::value* map = item->if_contains("labels"); map && map->is_object()) {
        for (const boost::json::key_value_pair& member : map->get_object()) {
          if (member.value().is_string()) {
            entry.labels.insert_or_assign(std::string(member.key()),
                                          std::string(member.value().get_string()));
          }
        }
      }
      entry.description = string_of(item->if_contains("description"));
      entry.hint = string_of(item->if_contains("hint"));
    }
    labels.insert_or_assign(visit->key_path, std::move(entry));
    if (item) {
      if (const boost::json::value* children = item->if_contains("children");
          children && children->is_array()) {
        // As in build_item_tree, the positional path is not needed by the labels.
        stack.push_back({&children->get_array(), 0, visit->key_path, frame.prefix});
      }
    }
  }
  return labels;
}

const ItemNode* find_item_by_path(const std::vector<ItemNode>& nodes, std::string_view path) {
  return detail::walk_pre_order<const ItemNode>(nodes,
                                                [&](const ItemNode& node) { return node.path == path; });
}

ItemNode* find_item_by_path(std::vector<ItemNode>& nodes, std::string_view path) {
  return detail::walk_pre_order<ItemNode>(nodes,
                                          [&](const ItemNode& node) { return node.path == path; });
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

}  // namespace quorvane::eval
