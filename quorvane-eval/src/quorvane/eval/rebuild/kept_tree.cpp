#include "quorvane/eval/rebuild/kept_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/wildcard.h"
#include "qv/platform/json.h"
#include "qv/platform/kept_per_thread.h"
#include "zux/types.h"

namespace quorvane::eval {

// A thread's kept tree and the inputs it was made from. `nodes` holds the tree only while
// `has_tree`.
struct KeptItemTree {
  std::optional<boost::json::value> items;
  std::optional<boost::json::value> binds;
  std::optional<std::string> currency;
  // Of the tree before expansion.
  SeedLists seeds;
  std::vector<GroupCountRead> reads;
  bool has_tree = false;
  // The tree out for a call is the kept one (its values on the heap, no more than kKeptNodes
  // nodes), not one built for the call.
  bool taken = false;
  std::uint64_t generation = 0;  // of `nodes`, new for every tree built
  std::vector<ItemNode> nodes;
  // The rows the expansion gave the tree (kept and lent with it, as `nodes`).
  RowModel rows;
  std::vector<EvalDiagnostic> diagnostics;
  // What the tree's repeat instances charge each call's memory bound (instance_charge).
  std::uint64_t charge = 0;
  // What it holds against the bounds, which the thread's kept trees share.
  std::size_t node_count = 0;
  std::size_t value_count = 0;
  std::size_t text_bytes = 0;
};

PreparedItemTree::PreparedItemTree() = default;
PreparedItemTree::PreparedItemTree(PreparedItemTree&&) noexcept = default;
PreparedItemTree& PreparedItemTree::operator=(PreparedItemTree&&) noexcept = default;
PreparedItemTree::~PreparedItemTree() = default;

const SeedLists& PreparedItemTree::seed_lists() const { return kept ? kept->seeds : own_seeds; }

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

// The size of a Definition part against the bounds of what is kept, and a fingerprint of its
// content (equal parts have equal fingerprints; it only decides what to keep, never a result).
struct Measure {
  std::size_t values = 0;
  std::size_t bytes = 0;
  std::uint64_t fingerprint = 0;
  bool within = true;

  void mix(std::uint64_t word) {
    fingerprint = (fingerprint ^ word) * 0x9e3779b97f4a7c15ULL;
    fingerprint ^= fingerprint >> 29;
  }
  void mix_text(std::string_view text) {
    mix(text.size());
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    mix(tail);
  }

  // Adds `value` (absent: a mark of its own). Iterative; stops counting past a bound.
  void add(const boost::json::value* value) {
    mix(value ? 1 : 2);
    if (!value || !within) return;
    std::vector<std::pair<const boost::json::value*, std::size_t>> stack{{value, 1}};
    while (!stack.empty()) {
      const auto [v, depth] = stack.back();
      stack.pop_back();
      mix(static_cast<std::uint64_t>(v->kind()) + 16);
      if (++values > kKeptValues) {
        within = false;
        return;
      }
      switch (v->kind()) {
        case boost::json::kind::null:
          break;
        case boost::json::kind::bool_:
          mix(v->get_bool() ? 1 : 0);
          break;
        case boost::json::kind::int64:
          mix(static_cast<std::uint64_t>(v->get_int64()));
          break;
        case boost::json::kind::uint64:
          mix(v->get_uint64());
          break;
        case boost::json::kind::double_:
          mix(std::bit_cast<std::uint64_t>(v->get_double()));
          break;
        case boost::json::kind::string:
          bytes += v->get_string().size();
          mix_text(v->get_string());
          break;
        case boost::json::kind::array: {
          const boost::json::array& array = v->get_array();
          mix(array.size());
          if (!array.empty() && depth >= kKeptDepth) within = false;
          for (const boost::json::value& element : array) stack.emplace_back(&element, depth + 1);
          break;
        }
        case boost::json::kind::object: {
          const boost::json::object& object = v->get_object();
          mix(object.size());
          if (!object.empty() && depth >= kKeptDepth) within = false;
          for (const boost::json::key_value_pair& member : object) {
            bytes += member.key().size();
            mix_text(member.key());
            stack.emplace_back(&member.value(), depth + 1);
          }
          break;
        }
      }
      if (!within || bytes > kKeptTextBytes) {
        within = false;
        return;
      }
    }
  }
};

// Whether `a` and `b` are the same JSON: the same kinds (int64, uint64 and double apart), the
// same bits of every double, the same bytes of every text, arrays element by element and objects
// member by member in order (the tree reads members and elements in order). Iterative, in
// document order, so two different Definitions mostly part early.
bool same_json(const boost::json::value& a, const boost::json::value& b) {
  // Containers being compared, each at its next element or member.
  struct Frame {
    const boost::json::value* x;
    const boost::json::value* y;
    std::size_t next;
  };
  std::vector<Frame> open;
  // Scalars are compared at once; containers of the same size are opened.
  const auto same_or_open = [&](const boost::json::value& x, const boost::json::value& y) {
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case boost::json::kind::array:
        if (x.get_array().size() != y.get_array().size()) return false;
        open.push_back({&x, &y, 0});
        return true;
      case boost::json::kind::object:
        if (x.get_object().size() != y.get_object().size()) return false;
        open.push_back({&x, &y, 0});
        return true;
      default:
        return qv::platform::identical_scalar(x, y);
    }
  };
  if (!same_or_open(a, b)) return false;
  while (!open.empty()) {
    // A copy: opening a container below may move the frames.
    const Frame frame = open.back();
    if (const boost::json::array* xs = frame.x->if_array()) {
      if (frame.next == xs->size()) {
        open.pop_back();
        continue;
      }
      ++open.back().next;
      if (!same_or_open((*xs)[frame.next], frame.y->get_array()[frame.next])) return false;
    } else {
      const boost::json::object& xo = frame.x->get_object();
      if (frame.next == xo.size()) {
        open.pop_back();
        continue;
      }
      ++open.back().next;
      const boost::json::key_value_pair& member = xo.begin()[frame.next];
      const boost::json::key_value_pair& other = frame.y->get_object().begin()[frame.next];
      if (!zux::detail::same_text(member.key(), other.key()) ||
          !same_or_open(member.value(), other.value())) {
        return false;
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

// The thread's kept trees, the one given back last first. A Definition is kept only when it
// comes again while among the last two that were not kept: `pending` holds their fingerprints
// (`pending_count` of them, the later one first).
struct KeptTrees {
  std::unique_ptr<KeptItemTree> recent;
  std::unique_ptr<KeptItemTree> older;
  std::uint64_t pending[2] = {0, 0};
  std::size_t pending_count = 0;
};
using KeptTreeSlot = qv::platform::KeptPerThread<KeptTrees>;

// The last generation given to a tree on this thread. Outside the slot: kept repeat-index
// entries trust a matching generation, so a number is never given twice on a thread, even after
// the slot was emptied.
thread_local std::uint64_t last_tree_generation = 0;

// What a kept tree holds, in bytes as charged to the thread's kept state.
std::size_t tree_bytes(const std::unique_ptr<KeptItemTree>& tree) {
  if (!tree) return 0;
  return 1024 * tree->node_count + 64 * tree->value_count + 2 * tree->text_bytes;
}

std::size_t trees_bytes(const KeptTrees& trees) {
  return sizeof(KeptTrees) + tree_bytes(trees.recent) + tree_bytes(trees.older);
}

// The thread's kept trees, made empty on first use; null once the thread is ending or when
// the bound leaves no room.
KeptTrees* kept_trees() {
  if (KeptTrees* trees = KeptTreeSlot::find()) return trees;
  KeptTreeSlot::keep(std::unique_ptr<KeptTrees>(new (std::nothrow) KeptTrees()),
                     sizeof(KeptTrees));
  return KeptTreeSlot::find();
}

bool made_from(const KeptItemTree& kept, const boost::json::value* items,
               const boost::json::value* binds, std::optional<std::string_view> currency) {
  return kept.currency == currency && same_member(kept.items, items) &&
         same_member(kept.binds, binds);
}

// The kept tree made from these inputs, taken out of the slot (null when none is).
std::unique_ptr<KeptItemTree> take_kept_tree(const boost::json::value* items,
                                             const boost::json::value* binds,
                                             std::optional<std::string_view> currency) {
  KeptTrees* trees = KeptTreeSlot::find();
  if (trees == nullptr) return nullptr;
  for (std::unique_ptr<KeptItemTree>* at : {&trees->recent, &trees->older}) {
    if (*at && made_from(**at, items, binds, currency)) {
      std::unique_ptr<KeptItemTree> kept = std::move(*at);
      KeptTreeSlot::recharge(trees_bytes(*trees));
      return kept;
    }
  }
  return nullptr;
}

// Puts `kept` into the slot as the recent tree; the recent one becomes the older one, which goes
// when the two together pass a bound.
void put_kept_tree(std::unique_ptr<KeptItemTree> kept) {
  KeptTrees* trees = kept_trees();
  if (trees == nullptr) return;
  if (trees->recent) trees->older = std::move(trees->recent);
  trees->recent = std::move(kept);
  const KeptItemTree* older = trees->older.get();
  const KeptItemTree* recent = trees->recent.get();
  if (older && (older->node_count + recent->node_count > kKeptNodes ||
                older->value_count + recent->value_count > kKeptValues ||
                older->text_bytes + recent->text_bytes > kKeptTextBytes)) {
    trees->older.reset();
  }
  if (KeptTreeSlot::recharge(trees_bytes(*trees))) return;
  trees->older.reset();
  if (KeptTreeSlot::recharge(trees_bytes(*trees))) return;
  trees->recent.reset();
  KeptTreeSlot::recharge(trees_bytes(*trees));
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

}  // namespace

SeedLists collect_seed_lists(const std::vector<ItemNode>& nodes) {
  SeedLists lists;
  for_each_node_outside_rows(nodes, [&](const ItemNode& node) {
    // A repeatable group's instance list enters with the data (sent_answers.h).
    if (node.pre_populate_instance && node.pre_populate_path && !node.repeatable) {
      lists.seeds.push_back(
          SeedItem{node.path, *node.pre_populate_instance, *node.pre_populate_path});
    }
    if (node.initial_value) {
      lists.initials.push_back(InitialItem{
          node.path, boost::json::value(*node.initial_value, boost::json::storage_ptr())});
    }
    if (!node.repeatable) return;
    for_each_node(node.children, [&](const ItemNode& inner) {
      lists.row_seeds = lists.row_seeds || inner.initial_value ||
                        (inner.pre_populate_instance && inner.pre_populate_path);
    });
  });
  return lists;
}

PreparedItemTree expand_item_tree(const boost::json::value& definition, ValuesMap& values,
                                   const EvalInputs& inputs) {
  PreparedItemTree out;
  const boost::json::value* items = definition_member(definition, "items");
  const boost::json::value* binds = definition_member(definition, "binds");
  const std::optional<std::string_view> currency = default_currency(definition);

  std::unique_ptr<KeptItemTree> kept = take_kept_tree(items, binds, currency);
  const bool same = kept != nullptr;
  if (same) {
    if (kept->has_tree && expansion_reads_hold(kept->reads, values, inputs.sent_row_lists)) {
      out.nodes = std::move(kept->nodes);
      kept->nodes.clear();
      out.rows = std::move(kept->rows);
      kept->rows = RowModel();
      kept->has_tree = false;
      kept->taken = true;
      reset_state_flags(out.nodes);
      out.diagnostics = kept->diagnostics;
      out.generation = kept->generation;
      if (inputs.step_budget) inputs.step_budget->keep(kept->charge);
      out.sent_repeat_counts = sent_row_counts(kept->reads);
      out.kept = std::move(kept);
      return out;
    }
    // The expansion reads other counts: the kept tree is built again below.
    kept->has_tree = false;
    kept->nodes.clear();
    kept->rows = RowModel();
  }

  const BindIndex bind_index = index_binds(binds);
  std::vector<ItemNode> nodes;
  if (items && items->is_array()) {
    nodes = build_item_tree(items->get_array(), bind_index, std::nullopt, currency, "$.items");
  }
  if (!same && KeptTreeSlot::open()) {
    // A Definition within the bounds is kept when it comes again while its fingerprint is
    // pending (one of the last two not kept).
    Measure measure;
    measure.add(items);
    measure.add(binds);
    measure.mix(currency ? 1 : 2);
    if (currency) {
      measure.bytes += currency->size();
      measure.mix_text(*currency);
    }
    KeptTrees* const slot = measure.within && measure.bytes <= kKeptTextBytes ? kept_trees()
                                                                              : nullptr;
    if (slot != nullptr) {
      const std::uint64_t fingerprint = measure.fingerprint;
      std::size_t found = 0;
      while (found < slot->pending_count && slot->pending[found] != fingerprint) ++found;
      if (found < slot->pending_count) {
        // Kept from now on: its fingerprint leaves the pending ones.
        if (found == 0 && slot->pending_count == 2) slot->pending[0] = slot->pending[1];
        --slot->pending_count;
        kept = std::make_unique<KeptItemTree>();
        kept->items = heap_copy(items);
        kept->binds = heap_copy(binds);
        if (currency) kept->currency.emplace(*currency);
        kept->value_count = measure.values;
        kept->text_bytes = measure.bytes;
        kept->seeds = collect_seed_lists(nodes);
      } else {
        slot->pending[1] = slot->pending[0];
        slot->pending[0] = fingerprint;
        slot->pending_count = std::min<std::size_t>(slot->pending_count + 1, 2);
      }
    }
  }
  // The lists of a Definition kept already are this same tree's.
  if (!kept) out.own_seeds = collect_seed_lists(nodes);
  std::vector<GroupCountRead> own_reads;
  std::vector<GroupCountRead>* reads = &own_reads;
  if (kept) {
    kept->reads.clear();
    reads = &kept->reads;
  }
  // What the repeat instances hold of their own is charged to the call's memory bound, once
  // (the tree holds one of each, not a kept value's copies): the nodes with their paths, then
  // the expressions rewritten for each instance, which stop where the bound does (the bound is
  // then spent, so no expression of the call runs to read a text left unwritten).
  std::uint64_t node_bytes = 0;
  out.diagnostics = expand_repeats(nodes, values, out.rows, kMaxExpandedNodes, reads, &node_bytes,
                                   inputs.sent_row_lists);
  StepBudget* const budget = inputs.step_budget;
  const std::uint64_t room = budget ? budget->room() : ~std::uint64_t{0};
  const BindRewrites rewrites =
      apply_binds(nodes, bind_index, node_bytes < room ? room - node_bytes : 0);
  const std::uint64_t charge = node_bytes + rewrites.bytes;
  if (budget) budget->keep(rewrites.cut ? ~std::uint64_t{0} : charge);
  // A tree cut short by the bound is not kept: the next call may have more room.
  if (rewrites.cut) kept.reset();
  if (kept) {
    kept->charge = charge;
    kept->taken = false;
    kept->diagnostics = out.diagnostics;
    kept->generation = ++last_tree_generation;
    out.generation = kept->generation;
  }
  out.sent_repeat_counts = sent_row_counts(*reads);
  out.nodes = std::move(nodes);
  out.kept = std::move(kept);
  return out;
}

void give_back_item_tree(PreparedItemTree& prepared) {
  if (!prepared.kept || !KeptTreeSlot::open()) return;
  KeptItemTree& kept = *prepared.kept;
  if (kept.taken) {
    // The kept tree goes back as it came (only its state flags changed).
    kept.nodes = std::move(prepared.nodes);
    kept.rows = std::move(prepared.rows);
    kept.has_tree = true;
    kept.taken = false;
    put_kept_tree(std::move(prepared.kept));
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
    // are made anew on the heap, once for all the nodes that share one.
    std::unordered_map<const boost::json::value*, SharedJson> moved;
    const auto to_heap = [&](SharedJson& value) {
      if (!value || value->storage().get() == heap.get()) return;
      const auto [it, added] = moved.try_emplace(&*value);
      if (added) it->second.emplace(*value, heap);
      value = it->second;
    };
    for_each_node_mut(prepared.nodes, [&](ItemNode& node) {
      to_heap(node.default_value);
      to_heap(node.initial_value);
    });
    kept.nodes = std::move(prepared.nodes);
    kept.rows = std::move(prepared.rows);
    kept.has_tree = true;
    kept.node_count = count;
  } else {
    kept.has_tree = false;
    kept.nodes.clear();
    kept.rows = RowModel();
    kept.diagnostics.clear();
    kept.node_count = 0;
  }
  put_kept_tree(std::move(prepared.kept));
}

}  // namespace quorvane::eval
