#include "quorvane/eval/rebuild/kept_tree.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/rebuild/wildcard.h"

namespace quorvane::eval {

// An item with pre-population, as seeding reads it.
struct SeedItem {
  std::string path;
  std::string instance;
  std::string instance_path;
};

// An item with an initial value (on the heap).
struct InitialItem {
  std::string path;
  boost::json::value value;
};

// A thread's kept tree and the inputs it was made from. `nodes` holds the tree only while
// `has_tree`.
struct KeptItemTree {
  std::optional<boost::json::value> items;
  std::optional<boost::json::value> binds;
  std::optional<std::string> currency;
  // Of the tree before expansion, in pre-order.
  std::vector<SeedItem> seeds;
  std::vector<InitialItem> initials;
  std::vector<GroupCountRead> reads;
  bool has_tree = false;
  // The tree out for a call is the kept one (its values on the heap, no more than kKeptNodes
  // nodes), not one built for the call.
  bool taken = false;
  std::uint64_t generation = 0;  // of `nodes`, new for every tree built
  std::vector<ItemNode> nodes;
  std::vector<EvalDiagnostic> diagnostics;
};

PreparedItemTree::PreparedItemTree() = default;
PreparedItemTree::PreparedItemTree(PreparedItemTree&&) noexcept = default;
PreparedItemTree& PreparedItemTree::operator=(PreparedItemTree&&) noexcept = default;
PreparedItemTree::~PreparedItemTree() = default;

namespace {

constexpr std::size_t kKeptDepth = 64;
constexpr std::size_t kKeptValues = 262'144;
constexpr std::size_t kKeptTextBytes = std::size_t{4} << 20;
constexpr std::size_t kKeptNodes = 16'384;

const boost::json::value* definition_member(const boost::json::value& definition,
                                            std::string_view name) {
  const boost::json::object* object = definition.if_object();
  return object ? object->if_contains(name) : nullptr;
}

std::optional<std::string_view> default_currency(const boost::json::value& definition) {
  const boost::json::value* presentation = definition_member(definition, "formPresentation");
  const boost::json::object* object = presentation ? presentation->if_object() : nullptr;
  const boost::json::value* currency = object ? object->if_contains("defaultCurrency") : nullptr;
  if (!currency || !currency->is_string()) return std::nullopt;
  return std::string_view(currency->get_string());
}

// Whether a copy of `value` stays within the bounds of what is kept, counting into the running
// totals `values` and `bytes` (texts and keys). Iterative.
bool within_bounds(const boost::json::value& value, std::size_t& values, std::size_t& bytes) {
  std::vector<std::pair<const boost::json::value*, std::size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (++values > kKeptValues) return false;
    if (const boost::json::string* text = v->if_string()) {
      bytes += text->size();
    } else if (const boost::json::array* array = v->if_array()) {
      if (!array->empty() && depth >= kKeptDepth) return false;
      for (const boost::json::value& element : *array) stack.emplace_back(&element, depth + 1);
    } else if (const boost::json::object* object = v->if_object()) {
      if (!object->empty() && depth >= kKeptDepth) return false;
      for (const boost::json::key_value_pair& member : *object) {
        bytes += member.key().size();
        stack.emplace_back(&member.value(), depth + 1);
      }
    }
    if (bytes > kKeptTextBytes) return false;
  }
  return true;
}

// Whether two texts hold the same bytes, compared in place in words (the texts of a Definition
// are mostly short: a call to memcmp costs more than comparing them). Every load stays within
// the texts: a text of 4 to 8 bytes is read as two words that may overlap.
inline bool same_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto word8 = [](const char* at) {
    std::uint64_t w = 0;
    std::memcpy(&w, at, 8);
    return w;
  };
  const auto word4 = [](const char* at) {
    std::uint32_t w = 0;
    std::memcpy(&w, at, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 <= n; at += 8) {
      if (word8(x + at) != word8(y + at)) return false;
    }
    return word8(x + n - 8) == word8(y + n - 8);
  }
  if (n >= 4) return word4(x) == word4(y) && word4(x + n - 4) == word4(y + n - 4);
  for (std::size_t at = 0; at < n; ++at) {
    if (x[at] != y[at]) return false;
  }
  return true;
}

// Whether `a` and `b` are the same JSON: the same kinds (int64, uint64 and double apart), the
// same bits of every double, the same bytes of every text, arrays element by element and objects
// member by member in order (the tree reads members and elements in order). Iterative.
bool same_json(const boost::json::value& a, const boost::json::value& b) {
  std::vector<std::pair<const boost::json::value*, const boost::json::value*>> pending;
  // Scalars are compared at once, containers put aside.
  const auto same_or_pending = [&](const boost::json::value& x, const boost::json::value& y) {
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case boost::json::kind::null:
        return true;
      case boost::json::kind::bool_:
        return x.get_bool() == y.get_bool();
      case boost::json::kind::int64:
        return x.get_int64() == y.get_int64();
      case boost::json::kind::uint64:
        return x.get_uint64() == y.get_uint64();
      case boost::json::kind::double_:
        return std::bit_cast<std::uint64_t>(x.get_double()) ==
               std::bit_cast<std::uint64_t>(y.get_double());
      case boost::json::kind::string:
        return same_bytes(x.get_string(), y.get_string());
      case boost::json::kind::array:
      case boost::json::kind::object:
        pending.emplace_back(&x, &y);
        return true;
    }
    return false;
  };
  if (!same_or_pending(a, b)) return false;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (const boost::json::array* xs = x->if_array()) {
      const boost::json::array& ys = y->get_array();
      if (xs->size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs->size(); ++i) {
        if (!same_or_pending((*xs)[i], ys[i])) return false;
      }
    } else {
      const boost::json::object& xo = x->get_object();
      const boost::json::object& yo = y->get_object();
      if (xo.size() != yo.size()) return false;
      const boost::json::key_value_pair* other = yo.begin();
      for (const boost::json::key_value_pair& member : xo) {
        if (!same_bytes(member.key(), other->key()) ||
            !same_or_pending(member.value(), other->value())) {
          return false;
        }
        ++other;
      }
    }
  }
  return true;
}

bool same_member(const std::optional<boost::json::value>& kept, const boost::json::value* now) {
  if (!kept || !now) return !kept && !now;
  return same_json(*kept, *now);
}

std::optional<boost::json::value> heap_copy(const boost::json::value* value) {
  if (!value) return std::nullopt;
  return boost::json::value(*value, boost::json::storage_ptr());
}

// The thread's slot, reached through a plain pointer (as the kept repeat index is), so that it
// stays usable while the thread's other objects are torn down.
struct KeptTreeSlot {
  KeptItemTree* kept = nullptr;
  bool closed = false;
};
static_assert(std::is_trivially_destructible_v<KeptTreeSlot>);
thread_local KeptTreeSlot kept_tree_slot;

struct KeptTreeDrain {
  bool armed = false;
  ~KeptTreeDrain() {
    kept_tree_slot.closed = true;
    delete kept_tree_slot.kept;
    kept_tree_slot.kept = nullptr;
  }
};
thread_local KeptTreeDrain kept_tree_drain;
// The last generation given to a tree on this thread.
thread_local std::uint64_t last_tree_generation = 0;

// The slot's content, taken out of it (null when empty or closed).
std::unique_ptr<KeptItemTree> take_kept_tree() {
  if (kept_tree_slot.closed) return nullptr;
  kept_tree_drain.armed = true;
  std::unique_ptr<KeptItemTree> kept(kept_tree_slot.kept);
  kept_tree_slot.kept = nullptr;
  return kept;
}

// A taken tree's nodes with the state flags as building leaves them.
void reset_state_flags(std::vector<ItemNode>& nodes) {
  for_each_node_mut(nodes, [](ItemNode& node) {
    node.relevant = true;
    node.required = false;
    node.readonly = false;
    node.was_relevant = true;
    node.walk_slot = 0;
    node.state_slot = 0;
  });
}

void collect_seed_lists(const std::vector<ItemNode>& nodes, KeptItemTree& kept) {
  kept.seeds.clear();
  kept.initials.clear();
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.pre_populate_instance && node.pre_populate_path) {
      kept.seeds.push_back(SeedItem{node.path, *node.pre_populate_instance,
                                    *node.pre_populate_path});
    }
    if (node.initial_value) {
      kept.initials.push_back(
          InitialItem{node.path, boost::json::value(*node.initial_value, boost::json::storage_ptr())});
    }
  });
}

void seed_from_lists(const KeptItemTree& kept, ValuesMap& values, const EvalInputs& inputs) {
  for (const SeedItem& seed : kept.seeds) {
    seed_item_value(seed.path, seed.instance, seed.instance_path, values, inputs.instances);
  }
  if (kept.initials.empty()) return;
  InitialValueScratch scratch;
  scratch.now_iso = inputs.context.nowIso;
  for (const InitialItem& initial : kept.initials) {
    apply_initial_value(initial.path, initial.value, values, inputs.function_host, scratch,
                        inputs.step_budget);
  }
}

void seed_from_tree(const std::vector<ItemNode>& nodes, ValuesMap& values,
                    const EvalInputs& inputs) {
  for (const ItemNode& node : nodes) seed_item_values(node, values, inputs.instances);
  InitialValueScratch scratch;
  scratch.now_iso = inputs.context.nowIso;
  apply_initial_values(nodes, values, inputs.function_host, scratch, inputs.step_budget);
}

}  // namespace

PreparedItemTree prepare_item_tree(const boost::json::value& definition, ValuesMap& values,
                                   const EvalInputs& inputs) {
  PreparedItemTree out;
  const boost::json::value* items = definition_member(definition, "items");
  const boost::json::value* binds = definition_member(definition, "binds");
  const std::optional<std::string_view> currency = default_currency(definition);

  std::unique_ptr<KeptItemTree> kept = take_kept_tree();
  const bool same = kept && kept->currency == currency && same_member(kept->items, items) &&
                    same_member(kept->binds, binds);
  if (same) {
    seed_from_lists(*kept, values, inputs);
    if (kept->has_tree && expansion_reads_hold(kept->reads, values)) {
      out.nodes = std::move(kept->nodes);
      kept->nodes.clear();
      kept->has_tree = false;
      kept->taken = true;
      reset_state_flags(out.nodes);
      out.diagnostics = kept->diagnostics;
      out.generation = kept->generation;
      out.kept = std::move(kept);
      return out;
    }
  } else {
    kept.reset();
  }

  const BindIndex bind_index = index_binds(binds);
  std::vector<ItemNode> nodes;
  if (items && items->is_array()) {
    nodes = build_item_tree(items->get_array(), bind_index, std::nullopt, currency, "$.items");
  }
  if (!same) {
    // A new Definition is kept when a copy of it stays within the bounds.
    std::size_t value_count = 0;
    std::size_t bytes = currency ? currency->size() : 0;
    if ((!items || within_bounds(*items, value_count, bytes)) &&
        (!binds || within_bounds(*binds, value_count, bytes))) {
      kept = std::make_unique<KeptItemTree>();
      kept->items = heap_copy(items);
      kept->binds = heap_copy(binds);
      if (currency) kept->currency.emplace(*currency);
      collect_seed_lists(nodes, *kept);
    }
    seed_from_tree(nodes, values, inputs);
  }
  std::vector<GroupCountRead>* reads = nullptr;
  if (kept) {
    kept->reads.clear();
    reads = &kept->reads;
  }
  out.diagnostics = expand_repeats(nodes, values, kMaxExpandedNodes, reads);
  apply_binds(nodes, bind_index);
  if (kept) {
    kept->taken = false;
    kept->diagnostics = out.diagnostics;
    kept->generation = ++last_tree_generation;
    out.generation = kept->generation;
  }
  out.nodes = std::move(nodes);
  out.kept = std::move(kept);
  return out;
}

void give_back_item_tree(PreparedItemTree& prepared) {
  if (!prepared.kept || kept_tree_slot.closed) return;
  KeptItemTree& kept = *prepared.kept;
  if (kept.taken) {
    // The kept tree goes back as it came (only its state flags changed).
    kept.nodes = std::move(prepared.nodes);
    kept.has_tree = true;
    kept.taken = false;
    delete kept_tree_slot.kept;
    kept_tree_slot.kept = prepared.kept.release();
    return;
  }
  std::size_t count = 0;
  const std::vector<ItemNode>& nodes = prepared.nodes;
  detail::walk_pre_order<const ItemNode>(nodes, [&](const ItemNode&) {
    return ++count > kKeptNodes;
  });
  if (count <= kKeptNodes) {
    const boost::json::storage_ptr heap;
    // Values copied from the Definition live in its memory, which may end with the call. They
    // are made anew (assigning would keep the old memory).
    const auto to_heap = [&](std::optional<boost::json::value>& value) {
      if (!value || value->storage().get() == heap.get()) return;
      boost::json::value copy(*value, heap);
      value.reset();
      value.emplace(std::move(copy));
    };
    for_each_node_mut(prepared.nodes, [&](ItemNode& node) {
      to_heap(node.default_value);
      to_heap(node.initial_value);
    });
    kept.nodes = std::move(prepared.nodes);
    kept.has_tree = true;
  } else {
    kept.diagnostics.clear();
  }
  // A nested call may have filled the slot meanwhile: the later state replaces it.
  delete kept_tree_slot.kept;
  kept_tree_slot.kept = prepared.kept.release();
}

}  // namespace quorvane::eval
