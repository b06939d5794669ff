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
#include <unordered_map>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "qv/platform/json.h"
#include "qv/platform/kept_per_thread.h"
#include "zux/types.h"

namespace quorvane::eval {
namespace {

constexpr std::size_t kKeptDepth = 64;
constexpr std::size_t kKeptValues = 262'144;
constexpr std::size_t kKeptTextBytes = std::size_t{4} << 20;
constexpr std::size_t kKeptNodes = 16'384;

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

}  // namespace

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

std::unique_ptr<KeptItemTree> start_kept_tree(const boost::json::value* items,
                                              const boost::json::value* binds,
                                              std::optional<std::string_view> currency) {
  if (!KeptTreeSlot::open()) return nullptr;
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
  KeptTrees* const slot =
      measure.within && measure.bytes <= kKeptTextBytes ? kept_trees() : nullptr;
  if (slot == nullptr) return nullptr;
  const std::uint64_t fingerprint = measure.fingerprint;
  std::size_t found = 0;
  while (found < slot->pending_count && slot->pending[found] != fingerprint) ++found;
  if (found == slot->pending_count) {
    slot->pending[1] = slot->pending[0];
    slot->pending[0] = fingerprint;
    slot->pending_count = std::min<std::size_t>(slot->pending_count + 1, 2);
    return nullptr;
  }
  // Kept from now on: its fingerprint leaves the pending ones.
  if (found == 0 && slot->pending_count == 2) slot->pending[0] = slot->pending[1];
  --slot->pending_count;
  auto kept = std::make_unique<KeptItemTree>();
  kept->items = heap_copy(items);
  kept->binds = heap_copy(binds);
  if (currency) kept->currency.emplace(*currency);
  kept->value_count = measure.values;
  kept->text_bytes = measure.bytes;
  return kept;
}

std::uint64_t new_tree_generation() { return ++last_tree_generation; }

void put_back_kept_tree(std::unique_ptr<KeptItemTree> kept, std::vector<ItemNode>& nodes,
                        RowModel& rows) {
  if (!KeptTreeSlot::open()) return;
  if (kept->taken) {
    // The kept tree goes back as it came (only its state flags changed).
    kept->nodes = std::move(nodes);
    kept->rows = std::move(rows);
    kept->has_tree = true;
    kept->taken = false;
    put_kept_tree(std::move(kept));
    return;
  }
  std::size_t count = 0;
  const std::vector<ItemNode>& counted = nodes;
  detail::walk_pre_order<const ItemNode>(counted, [&](const ItemNode&) {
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
    for_each_node_mut(nodes, [&](ItemNode& node) {
      to_heap(node.default_value);
      to_heap(node.initial_value);
    });
    kept->nodes = std::move(nodes);
    kept->rows = std::move(rows);
    kept->has_tree = true;
    kept->node_count = count;
  } else {
    kept->has_tree = false;
    kept->nodes.clear();
    kept->rows = RowModel();
    kept->diagnostics.clear();
    kept->node_count = 0;
  }
  put_kept_tree(std::move(kept));
}

}  // namespace quorvane::eval
