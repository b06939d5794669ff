#include "quorvane/eval/recalculate/repeats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/kept_per_thread.h"

namespace quorvane::eval {

static_assert(kMaxIndexedInstances == kMaxExpandedNodes,
              "the index's instance slots follow the expansion's node limit");

namespace {

// Calls `visit(group, instance)` for every group whose instance `key` names (a "[n]" directly
// followed by "."), outermost first, at most kMaxRepeatNesting of them: the levels under which
// the index records `key`.
template <class Visit>
void for_each_instance_level(std::string_view key, Visit&& visit) {
  std::size_t levels = 0;
  std::size_t open = key.find('[');
  while (open != std::string_view::npos && levels < kMaxRepeatNesting) {
    // The usual bracket, 1 to 19 digits and "]", is read in place: no such number can wrap, and
    // its "]" is the first after the "[", so this is what the general steps below give.
    std::size_t close = open + 1;
    std::uint64_t value = 0;
    while (close < key.size() && close - open <= 19 && key[close] >= '0' && key[close] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(key[close] - '0');
      ++close;
    }
    std::optional<std::uint64_t> number;
    if (close > open + 1 && close < key.size() && key[close] == ']') {
      number = value;
    } else {
      close = key.find(']', open + 1);
      if (close == std::string_view::npos) break;
      number = parse_unsigned_decimal(std::string_view(key).substr(open + 1, close - open - 1));
    }
    if (number && close + 1 < key.size() && key[close + 1] == '.') {
      if (!visit(key.substr(0, open), *number)) return;
      ++levels;
    }
    open = key.find('[', open + 1);
  }
}

// Records keys under every group whose instance they name. Consecutive keys mostly name the same
// group and often the same instance, so the last group's entry and the last instance's paths are
// kept (entries of the node-based maps never move) and only looked up again when they change.
class InstanceRecorder {
 public:
  explicit InstanceRecorder(RepeatIndex& index) : index_(index) {}

  // Records `key` under each of its levels, outermost first; with groups cut, it stops at the
  // first level whose instance its group does not keep.
  void record(std::string_view key) {
    if (index_.cut.empty()) {
      for_each_instance_level(key, [&](std::string_view group, std::uint64_t number) {
        paths_of(group, number).emplace_back(key);
        return true;
      });
      return;
    }
    for_each_instance_level(key, [&](std::string_view group, std::uint64_t number) {
      if (number < kMaxRepeatInstances) {
        const auto cut = index_.cut.find(group);
        if (cut != index_.cut.end() && number >= cut->second.kept) return false;
      }
      paths_of(group, number).emplace_back(key);
      return true;
    });
  }

  // Forgets the last group and instance (the index's map was cleared).
  void reset() {
    instances_ = nullptr;
    paths_ = nullptr;
  }

 private:
  using Instances = std::unordered_map<std::uint64_t, std::vector<std::string>>;

  std::vector<std::string>& paths_of(std::string_view group, std::uint64_t number) {
    if (paths_ && number == number_ && group == group_) return *paths_;
    if (!instances_ || group != group_) {
      auto it = index_.instances.find(group);
      if (it == index_.instances.end()) it = index_.instances.try_emplace(std::string(group)).first;
      instances_ = &it->second;
      group_ = it->first;
    }
    std::vector<std::string>& paths = (*instances_)[number];
    // Room for a small instance's members at once.
    if (paths.empty()) paths.reserve(4);
    number_ = number;
    paths_ = &paths;
    return paths;
  }

  RepeatIndex& index_;
  std::string_view group_;  // the key of `instances_` in the index
  Instances* instances_ = nullptr;
  std::uint64_t number_ = 0;
  std::vector<std::string>* paths_ = nullptr;  // instance `number_` of `group_`
};

// The index-free forms recorded last with their dataTypes, while the walk stays among nodes with
// a bracket in their path: the items of successive instances of a group record the same forms
// again and again. Recording a form with the dataType it already has changes nothing. Within
// such a run every other recording is of a bracketed path, which a form without a bracket never
// equals, so a form kept here still has the dataType kept with it; any other node ends the run.
class RecentFreeTypes {
 public:
  // Whether `form` (no bracket in it) was recorded in this run with `type`; otherwise remembers
  // it, to be recorded now, in place of the oldest.
  bool holds(std::string_view form, const std::string& type) {
    if (form.find('[') != std::string_view::npos) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].form == form) {
        if (*slots_[i].type == type) return true;
        slots_[i].type = &type;
        return false;
      }
    }
    Slot& slot = slots_[count_ < kSlots ? count_++ : next_++ % kSlots];
    slot.form.assign(form);
    slot.type = &type;
    return false;
  }
  void clear() { count_ = 0; }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::string form;
    const std::string* type = nullptr;  // the recording node's dataType (it outlives the walk)
  };
  std::array<Slot, kSlots> slots_;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

// Groups are given instance slots outer ones first: by the brackets in their path, then shorter
// paths first (so "h[9].x" before "h[10].x"), then by text. The order depends on the set of
// groups only, not on the order of the keys that name them, so an index built again from a map
// holding the same keys in another order cuts the same groups.
bool slots_first(std::string_view a, std::string_view b) {
  const auto brackets_a = std::count(a.begin(), a.end(), '[');
  const auto brackets_b = std::count(b.begin(), b.end(), '[');
  if (brackets_a != brackets_b) return brackets_a < brackets_b;
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The instance slots of each recorded group: one past its highest instance below
// kMaxRepeatInstances. When they exceed kMaxIndexedInstances in all, the groups that keep fewer
// slots than they span (given what is left of the bound in `slots_first` order), with the slots
// they keep; else none.
std::unordered_map<std::string, RepeatIndex::Cut, RepeatPathHash, std::equal_to<>> cut_groups(
    const RepeatIndex& index) {
  std::vector<std::pair<std::string_view, std::uint64_t>> spans;
  spans.reserve(index.instances.size());
  std::uint64_t total = 0;
  for (const auto& [group, instances] : index.instances) {
    std::uint64_t span = 0;
    for (const auto& entry : instances) {
      if (entry.first < kMaxRepeatInstances) span = std::max(span, entry.first + 1);
    }
    spans.emplace_back(group, span);
    total += span;
  }
  std::unordered_map<std::string, RepeatIndex::Cut, RepeatPathHash, std::equal_to<>> cut;
  if (total <= kMaxIndexedInstances) return cut;
  std::sort(spans.begin(), spans.end(),
            [](const auto& a, const auto& b) { return slots_first(a.first, b.first); });
  std::uint64_t left = kMaxIndexedInstances;
  for (const auto& [group, span] : spans) {
    const std::uint64_t kept = std::min(span, left);
    left -= kept;
    if (kept < span) cut.emplace(std::string(group), RepeatIndex::Cut{kept, span});
  }
  return cut;
}

// Makes `value` an object (anything else becomes an empty one).
boost::json::object& as_object(boost::json::value& value) {
  if (!value.is_object()) value.emplace_object();
  return value.get_object();
}

// Makes `value` an array padded with nulls to more than `n` elements.
boost::json::array& as_padded_array(boost::json::value& value, std::uint64_t n) {
  if (!value.is_array()) value.emplace_array();
  boost::json::array& array = value.get_array();
  if (array.size() <= n) array.resize(static_cast<std::size_t>(n) + 1);
  return array;
}

// Writes `leaf` at the segments below `root`, creating containers on the way.
void assemble_at(boost::json::value& root, const PathSegments& segments, boost::json::value leaf) {
  boost::json::value* current = &root;
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    const bool next_is_index = segments[s + 1].kind == PathSegment::Kind::Index;
    if (segments[s].kind == PathSegment::Kind::Key) {
      boost::json::object& object = as_object(*current);
      boost::json::value* member = object.if_contains(segments[s].text);
      if (!member) {
        member = &object[segments[s].text];
        if (next_is_index) {
          member->emplace_array();
        } else {
          member->emplace_object();
        }
      }
      current = member;
    } else {
      boost::json::array& array = as_padded_array(*current, segments[s].index);
      boost::json::value& element = array[static_cast<std::size_t>(segments[s].index)];
      if (element.is_null()) {
        if (next_is_index) {
          element.emplace_array();
        } else {
          element.emplace_object();
        }
      }
      current = &element;
    }
  }
  const PathSegment& last = segments.back();
  if (last.kind == PathSegment::Kind::Key) {
    as_object(*current)[last.text] = std::move(leaf);
  } else {
    as_padded_array(*current, last.index)[static_cast<std::size_t>(last.index)] = std::move(leaf);
  }
}

// The instance `parent` names when it is exactly `group` followed by "[n]" with n as
// `read_written_index` reads it, and `group` has no bracket and no empty step: the answer
// `split_instance_path` gives for such a path, found without parsing it. None otherwise (the
// caller then asks `split_instance_path`, which reads a longer index too).
std::optional<std::uint64_t> direct_instance_of(std::string_view parent, std::string_view group) {
  if (group.empty() || parent.size() < group.size() + 3 || !parent.starts_with(group) ||
      parent[group.size()] != '[' || parent.back() != ']') {
    return std::nullopt;
  }
  if (find_any_of(group, "[]") != std::string_view::npos || group.front() == '.' ||
      group.back() == '.' || group.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return read_written_index(parent.substr(group.size() + 1, parent.size() - group.size() - 2));
}

void check_owned_context(const zux::ContextHost& host) {
  if (!host.repeat_context()) {
    throw std::logic_error("an active scope owns the innermost repeat context");
  }
}

// The dataType of `path` as the conversions read it: they look at it for a text only (a date
// type tags a date string), so any other stored value skips the lookup.
std::optional<std::string_view> text_data_type(const RepeatIndex& index, std::string_view path,
                                               const boost::json::value& stored) {
  if (!stored.is_string()) return std::nullopt;
  return data_type_of_path(index, path);
}

}  // namespace

std::optional<std::string_view> data_type_of_path(const RepeatIndex& index,
                                                  std::string_view path) {
  const auto found = index.data_types.find(path);
  if (found == index.data_types.end()) return std::nullopt;
  return std::string_view(found->second);
}

const std::vector<std::string>& instance_value_paths(const RepeatIndex& index,
                                                     std::string_view group,
                                                     std::uint64_t instance) {
  static const std::vector<std::string> kNone;
  const auto found = index.instances.find(group);
  if (found == index.instances.end()) return kNone;
  const auto paths = found->second.find(instance);
  return paths == found->second.end() ? kNone : paths->second;
}

namespace {

RepeatIndex build_repeat_index(const std::vector<ItemNode>& nodes, const ValuesMap& values) {
  RepeatIndex index;
  // Sized up front for a path per typed node; index-free forms mostly repeat one another (every
  // instance of a group gives the same one).
  std::size_t typed = 0;
  std::size_t node_count = 0;
  for_each_node(nodes, [&](const ItemNode& node) {
    typed += node.data_type ? 1 : 0;
    ++node_count;
  });
  index.data_types.reserve(typed + typed / 8 + 4);
  // Only keys with a bracket are recorded: first the keys of `values`, in order, then the node
  // paths in pre-order. The keys of `values` are distinct; a node path is recorded when it is no
  // key of `values` and no earlier node's path. `seen` holds the bracketed keys of `values` and
  // the node paths recorded so far (views of texts that outlive this call).
  std::vector<std::string_view> seen;
  TextPositions seen_positions;
  const auto seen_at = [&](std::uint32_t position) { return seen[position]; };
  // Room for every key and node path (more than the bracketed ones it holds, without a scan):
  // one allocation each, where growing step by step would allocate a block of every size.
  seen.reserve(values.size() + node_count);
  seen_positions.reserve(values.size() + node_count);
  InstanceRecorder recorder(index);
  for (const boost::json::key_value_pair& entry : values) {
    const std::string_view key = entry.key();
    if (key.find('[') == std::string_view::npos) continue;
    seen.push_back(key);
    seen_positions.insert(seen_positions.hash(key), static_cast<std::uint32_t>(seen.size() - 1));
    recorder.record(key);
  }
  std::string free;
  IndexFreePathWriter free_writer;
  RecentFreeTypes recent;
  for_each_node(nodes, [&](const ItemNode& node) {
    const std::string_view path = node.path;
    const bool bracketed = path.find('[') != std::string_view::npos;
    // The last recording of a path's dataType wins.
    if (node.data_type) {
      index.data_types.record(path, *node.data_type);
      if (!bracketed) recent.clear();
      // A path without brackets and without empty steps is its own index-free form.
      if (bracketed || path.starts_with('.') || path.ends_with('.') ||
          path.find("..") != std::string_view::npos) {
        free_writer.write(path, free);
        if (free != path && !(bracketed && recent.holds(free, *node.data_type))) {
          index.data_types.record(free, *node.data_type);
        }
      }
    }
    if (!bracketed) return;
    const std::uint64_t hash = seen_positions.hash(path);
    if (seen_positions.find(path, hash, seen_at) != TextPositions::kNone) return;
    seen.push_back(path);
    seen_positions.insert(hash, static_cast<std::uint32_t>(seen.size() - 1));
    recorder.record(path);
  });
  // Groups counted up to high indexes, such as a nested group counted up to its row's own index
  // in every row, would span slots growing with the square of the keys: past the bound the
  // index is recorded again, each group keeping what is left of it.
  index.cut = cut_groups(index);
  if (!index.cut.empty()) {
    index.instances.clear();
    recorder.reset();
    for (const std::string_view key : seen) recorder.record(key);
  }
  return index;
}

// The indexes built last on this thread and what they were built from: a form evaluated again
// and again with the same keys (its values changing) gets the same index, so it is copied
// instead of being built anew. The index reads only the bracketed keys of the values map in
// order and, in pre-order, the paths and dataTypes of the nodes that are typed or bracketed: the
// signature holds exactly those, each piece opening with a mark of its kind and each text with
// its length before it, so that equal signatures come from equal inputs and give equal indexes.
// The last two signatures are kept with their indexes (a call may build one index for the
// starting values and one for the calculated ones). A kept index is shared with the calls it is
// lent to and never written: replacing it here leaves a lent one whole. Nothing is kept for
// signatures longer than kKeptSignatureBytes (a form of some 15,000 typed items), and nothing
// more when the thread's bound of kept bytes refuses the charge (`charge_kept_index`).
constexpr std::size_t kKeptSignatureBytes = std::size_t{1} << 19;

struct KeptIndexEntry {
  std::string signature;  // never empty once written
  SharedRepeatIndex index;
  // The generation of the nodes the signature was read from (0: unnamed).
  std::uint64_t nodes_generation = 0;
  // The keys with a bracket, in order and each with its length before it, that a map grown from
  // the index's starting keys added last time `repeat_index_holds_for_grown` found that the
  // index holds for it (while `has_held_further`). Whether it holds depends on the index and
  // those keys alone, so the same keys again hold again.
  std::string held_further;
  bool has_held_further = false;
};

struct KeptIndex {
  KeptIndexEntry recent;
  KeptIndexEntry older;
  std::string fresh;  // the signature being written (its room reused)
};

using KeptIndexSlot = qv::platform::KeptPerThread<KeptIndex>;

// The thread's kept indexes, made empty on first use; null once the thread is ending (or when
// the bound refuses even an empty one).
KeptIndex* kept_index() {
  if (KeptIndex* kept = KeptIndexSlot::find()) return kept;
  KeptIndexSlot::keep(std::unique_ptr<KeptIndex>(new (std::nothrow) KeptIndex()),
                      sizeof(KeptIndex));
  return KeptIndexSlot::find();
}

// What `kept` holds, in bytes: its texts by their room, and an estimate of each kept index
// (about four bytes for each byte of the signature it was built from).
std::size_t kept_index_bytes(const KeptIndex& kept) {
  std::size_t bytes = sizeof(KeptIndex) + kept.fresh.capacity();
  for (const KeptIndexEntry* entry : {&kept.recent, &kept.older}) {
    bytes += entry->signature.capacity() + entry->held_further.capacity();
    if (entry->index) bytes += 4 * entry->signature.size();
  }
  return bytes;
}

// States the kept indexes' new charge after a change; when the thread's bound refuses it, they
// are all given back (indexes lent out stay with their holders).
void charge_kept_index(KeptIndex& kept) {
  if (KeptIndexSlot::recharge(kept_index_bytes(kept))) return;
  kept = KeptIndex();
  KeptIndexSlot::recharge(sizeof(KeptIndex));
}

// Reads a signature piece by piece against the kept one; from the first difference on it writes
// the new signature into `fresh` (the part read so far first), so that reading the same
// signature again writes nothing.
class SignatureCheck {
 public:
  SignatureCheck(const std::string& kept, std::string& fresh) : kept_(kept), fresh_(fresh) {
    fresh_.clear();
  }

  // A mark, then a text with its length before it.
  [[gnu::always_inline]] void piece(char mark, std::string_view text) {
    const std::size_t size = text.size();
    if (matching_) {
      constexpr std::size_t kHead = 1 + sizeof size;
      if (kept_.size() - at_ >= kHead + size) {
        const char* const at = kept_.data() + at_;
        std::size_t kept_size = 0;
        std::memcpy(&kept_size, at + 1, sizeof kept_size);
        if (at[0] == mark && kept_size == size && std::memcmp(at + kHead, text.data(), size) == 0) {
          at_ += kHead + size;
          return;
        }
      }
      diverge();
    }
    char head[1 + sizeof size];
    head[0] = mark;
    std::memcpy(head + 1, &size, sizeof size);
    fresh_.append(head, sizeof head).append(text);
  }
  // One byte.
  [[gnu::always_inline]] void mark(char byte) {
    if (matching_) {
      if (at_ < kept_.size() && kept_[at_] == byte) {
        ++at_;
        return;
      }
      diverge();
    }
    fresh_.push_back(byte);
  }
  // Whether the signature read so far still fits the bound.
  bool fits() const { return matching_ || fresh_.size() <= kKeptSignatureBytes; }
  // Whether every piece so far matched the kept signature.
  bool matching() const { return matching_; }
  // Takes the rest of the kept signature as read (the caller knows it is the same).
  void take_rest() { at_ = kept_.size(); }
  // After the last piece: whether it was the kept signature, whole.
  bool same() {
    if (matching_ && at_ != kept_.size()) diverge();
    return matching_;
  }

 private:
  void diverge() {
    matching_ = false;
    fresh_.assign(kept_, 0, at_);
  }

  const std::string& kept_;
  std::string& fresh_;
  std::size_t at_ = 0;
  bool matching_ = true;
};

// Reads what `build_repeat_index` reads into `check`; false as soon as it grows past the bound.
// With `same_nodes` the nodes are known to be those the kept signature was read from: when the
// keys match it too, the rest is taken as read.
bool check_index_signature(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                           SignatureCheck& check, bool same_nodes) {
  for (const boost::json::key_value_pair& entry : values) {
    const std::string_view key = entry.key();
    if (key.find('[') == std::string_view::npos) continue;
    check.piece('k', key);
    if (!check.fits()) return false;
  }
  // Every piece opens with a mark telling what follows, so no two inputs read alike.
  check.mark('e');
  if (same_nodes && check.matching()) {
    check.take_rest();
    return true;
  }
  bool fits = true;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (!fits) return;
    if (node.data_type) {
      check.piece('t', node.path);
      check.piece('d', *node.data_type);
    } else if (node.path.find('[') != std::string::npos) {
      check.piece('u', node.path);
    }
    fits = check.fits();
  });
  return fits;
}

}  // namespace

SharedRepeatIndex lend_repeat_index(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                                    std::uint64_t nodes_generation) {
  KeptIndex* kept = kept_index();
  if (!kept) return std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values));
  SignatureCheck check(kept->recent.signature, kept->fresh);
  const bool same_nodes =
      nodes_generation != 0 && kept->recent.nodes_generation == nodes_generation;
  if (!check_index_signature(nodes, values, check, same_nodes)) {
    // Too large to keep: everything kept is given back (indexes lent out stay with their holders).
    *kept = KeptIndex();
    charge_kept_index(*kept);
    return std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values));
  }
  if (!check.same()) {
    // The older entry comes first when it matches; else the new signature takes its place.
    std::swap(kept->recent, kept->older);
    if (kept->fresh != kept->recent.signature) {
      kept->recent.index.reset();
      kept->recent.nodes_generation = 0;
      kept->recent.held_further.clear();
      kept->recent.has_held_further = false;
      kept->recent.signature.swap(kept->fresh);
    }
  }
  if (!kept->recent.index) {
    kept->recent.index = std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values));
  }
  // The signature matched as a whole: these nodes are those it was read from.
  if (nodes_generation != 0) kept->recent.nodes_generation = nodes_generation;
  SharedRepeatIndex lent = kept->recent.index;
  charge_kept_index(*kept);
  return lent;
}

RepeatIndex enumerate_repeat_instances(const std::vector<ItemNode>& nodes,
                                       const ValuesMap& values) {
  return *lend_repeat_index(nodes, values);
}

void append_index_cut_diagnostics(const RepeatIndex& index,
                                  std::vector<EvalDiagnostic>& diagnostics) {
  if (index.cut.empty()) return;
  std::unordered_set<std::string_view> named;
  named.reserve(diagnostics.size());
  for (const EvalDiagnostic& diagnostic : diagnostics) named.insert(diagnostic.path);
  std::vector<std::pair<std::string_view, const RepeatIndex::Cut*>> cut;
  for (const auto& [group, entry] : index.cut) {
    if (!named.contains(group)) cut.emplace_back(group, &entry);
  }
  std::sort(cut.begin(), cut.end(),
            [](const auto& a, const auto& b) { return slots_first(a.first, b.first); });
  diagnostics.reserve(diagnostics.size() + cut.size());
  for (const auto& [group, entry] : cut) {
    diagnostics.push_back(EvalDiagnostic{
        std::string(group), "",
        fmt::format("repeat group {}: {} instances exceed the limit of {} instances in all "
                    "groups; only {} are assembled",
                    group, entry->slots, kMaxIndexedInstances, entry->kept),
        std::nullopt});
  }
}

bool beyond_indexed_instances(const RepeatIndex& index, std::string_view path) {
  if (index.cut.empty()) return false;
  bool beyond = false;
  for_each_instance_level(path, [&](std::string_view group, std::uint64_t number) {
    if (number >= kMaxRepeatInstances) return true;
    const auto cut = index.cut.find(group);
    beyond = cut != index.cut.end() && number >= cut->second.kept;
    return !beyond;
  });
  return beyond;
}

namespace {

// A position in each of a set of recorded path lists, by the list's address (open-addressed,
// at most half full, allocated on the first store).
class PathListCursors {
 public:
  // The position stored for `list`, or null.
  std::size_t* find(const std::vector<std::string>* list) {
    if (count_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(list) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.list == list) return &slot.next;
      if (!slot.list) return nullptr;
    }
  }
  // The position of `list`, added at 0 when absent.
  std::size_t& at(const std::vector<std::string>* list) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(list) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.list == list) return slot.next;
      if (!slot.list) {
        slot.list = list;
        ++count_;
        return slot.next;
      }
    }
  }

 private:
  struct Slot {
    const std::vector<std::string>* list = nullptr;
    std::size_t next = 0;
  };
  static std::size_t slot_of(const std::vector<std::string>* list) {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(list);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.list) continue;
      std::size_t i = slot_of(slot.list) & mask;
      while (slots_[i].list) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

bool repeat_index_holds_for(const RepeatIndex& index, const ValuesMap& start,
                            const ValuesMap& later) {
  if (later.size() < start.size()) return false;
  auto later_entry = later.begin();
  for (const auto& entry : start) {
    if (entry.key() != later_entry->key()) return false;
    ++later_entry;
  }
  return repeat_index_holds_for_grown(index, start.size(), later);
}

namespace {

// The thread's kept entry whose index is `index` itself (alive, since the entry holds it), or
// null.
KeptIndexEntry* kept_entry_holding(const RepeatIndex& index) {
  KeptIndex* const found = KeptIndexSlot::find();
  if (!found) return nullptr;
  KeptIndex& kept = *found;
  if (kept.recent.index.get() == &index) return &kept.recent;
  if (kept.older.index.get() == &index) return &kept.older;
  return nullptr;
}

// Whether the keys with a bracket of [begin, end) are those `held` lists.
bool same_further_keys(const std::string& held, const boost::json::key_value_pair* begin,
                       const boost::json::key_value_pair* end) {
  std::size_t at = 0;
  for (const boost::json::key_value_pair* entry = begin; entry != end; ++entry) {
    const std::string_view key = entry->key();
    if (key.find('[') == std::string_view::npos) continue;
    std::size_t size = 0;
    if (held.size() - at < sizeof size) return false;
    std::memcpy(&size, held.data() + at, sizeof size);
    at += sizeof size;
    if (size != key.size() || held.size() - at < size ||
        std::memcmp(held.data() + at, key.data(), size) != 0) {
      return false;
    }
    at += size;
  }
  return at == held.size();
}

// Writes the keys with a bracket of [begin, end) as `same_further_keys` reads them; false when
// they pass the bound of what is kept.
bool write_further_keys(std::string& held, const boost::json::key_value_pair* begin,
                        const boost::json::key_value_pair* end) {
  held.clear();
  for (const boost::json::key_value_pair* entry = begin; entry != end; ++entry) {
    const std::string_view key = entry->key();
    if (key.find('[') == std::string_view::npos) continue;
    const std::size_t size = key.size();
    char head[sizeof size];
    std::memcpy(head, &size, sizeof size);
    held.append(head, sizeof head).append(key);
    if (held.size() > kKeptSignatureBytes) return false;
  }
  return true;
}

bool holds_for_further_keys(const RepeatIndex& index, std::size_t start_size,
                            const ValuesMap& later);

}  // namespace

bool repeat_index_holds_for_grown(const RepeatIndex& index, std::size_t start_size,
                                  const ValuesMap& later) {
  if (later.size() < start_size) return false;
  const boost::json::key_value_pair* further = later.begin() + start_size;
  KeptIndexEntry* entry = kept_entry_holding(index);
  if (entry && entry->has_held_further &&
      same_further_keys(entry->held_further, further, later.end())) {
    return true;
  }
  const bool holds = holds_for_further_keys(index, start_size, later);
  if (holds && entry) {
    entry->has_held_further = write_further_keys(entry->held_further, further, later.end());
    charge_kept_index(*KeptIndexSlot::find());
  }
  return holds;
}

namespace {

bool holds_for_further_keys(const RepeatIndex& index, std::size_t start_size,
                            const ValuesMap& later) {
  const auto in_start = [&](const std::string& path) {
    const auto found = later.find(path);
    return found != later.end() && static_cast<std::size_t>(found - later.begin()) < start_size;
  };
  // Each instance's paths are its keys from the starting map (which `later` repeats first and in
  // the same order), then the item paths the starting map lacks, in pre-order. `later` records its
  // further keys after the first part and then the item paths it still lacks, so the lists agree
  // when the further keys of each instance are, in order, the first of its item paths.
  PathListCursors next_item_path;
  // Consecutive keys mostly name the same group: its entry is looked up again only when the
  // group changes.
  using Instances = std::unordered_map<std::uint64_t, std::vector<std::string>>;
  std::string_view last_group;
  const Instances* last_instances = nullptr;
  for (auto later_entry = later.begin() + static_cast<std::ptrdiff_t>(start_size);
       later_entry != later.end(); ++later_entry) {
    const std::string_view key = later_entry->key();
    if (key.find('[') == std::string_view::npos) continue;
    // A cut index holds every further key that names only instances it keeps as an uncut one
    // does (which groups it cuts depends on the set of recorded groups and their slots, which
    // such keys do not change); a key naming an instance it leaves out is left to a new index.
    if (beyond_indexed_instances(index, key)) return false;
    bool holds = true;
    for_each_instance_level(key, [&](std::string_view group, std::uint64_t number) {
      if (!last_instances || group != last_group) {
        const auto found_group = index.instances.find(group);
        if (found_group == index.instances.end()) return holds = false;
        last_group = found_group->first;
        last_instances = &found_group->second;
      }
      const auto found = last_instances->find(number);
      if (found == last_instances->end()) return holds = false;
      const std::vector<std::string>& paths = found->second;
      // A list whose further paths were all matched is not stored: matching it again from
      // the start fails as continuing would, since its first further path is an earlier key of
      // `later` (keys are distinct) and there is no other.
      std::size_t* stored = next_item_path.find(&paths);
      std::size_t next = stored ? *stored : 0;
      if (stored) {
        // Past a matched further path only further paths follow: the next one must be this key.
        if (next == paths.size() || paths[next] != key) return holds = false;
      } else {
        // The list's paths are distinct and its starting keys come first: the key must stand
        // right after them, so everything before it is a starting key exactly when the path
        // just before it is one.
        while (next < paths.size() && paths[next] != key) ++next;
        if (next == paths.size() || (next > 0 && !in_start(paths[next - 1]))) {
          return holds = false;
        }
      }
      ++next;
      if (stored) {
        *stored = next;
      } else if (next < paths.size()) {
        next_item_path.at(&paths) = next;
      }
      return true;
    });
    if (!holds) return false;
  }
  return true;
}

}  // namespace

namespace {

// The common case of `instance_object`, built without assembling JSON first: every recorded path
// that has a value is the prefix and a plain member name (no dot or bracket after it), no member
// is "$type", and "amount" and "currency" are not both members (that object would read as
// money). Converting the assembled object then gives each member as its own leaf converted
// alone. The recorded paths are distinct, so the members are too. None when the case does not
// apply.
bool plain_instance_object(const RepeatIndex& index, const std::vector<std::string>& paths,
                           std::string_view prefix, const ValuesMap& values,
                           const zux::ValueMap* converted,
                           const std::vector<std::string>* unconverted, zux::Value& out_value) {
  // Most instances have a few members: their paths with the stored value, or with the value
  // already converted (`converted` holds it), stay on the stack (filled before they are read).
  struct Member {
    const std::string* path;
    const boost::json::value* stored;
    const zux::Value* value;
  };
  Member few[8];
  std::vector<Member> many;
  Member* members = few;
  if (paths.size() > std::size(few)) {
    many.resize(paths.size());
    members = many.data();
  }
  std::size_t count = 0;
  bool amount = false;
  bool currency = false;
  for (const std::string& path : paths) {
    // A converted entry stands for a stored value (see `InstanceObjects::group_array`).
    const zux::Value* value = nullptr;
    bool searched = false;  // known to hold no value when `converted` lacks it
    if (converted) {
      if (const auto found = converted->find(path); found != converted->end()) {
        value = &found->second;
      } else if (unconverted) {
        searched = std::find(unconverted->begin(), unconverted->end(), path) == unconverted->end();
      }
    }
    const boost::json::value* stored = value || searched ? nullptr : values.if_contains(path);
    if (!value && !stored) continue;
    if (path.size() <= prefix.size() ||
        !zux::detail::same_text(std::string_view(path).substr(0, prefix.size()), prefix)) {
      return false;
    }
    const std::string_view key = std::string_view(path).substr(prefix.size());
    if (find_any_of(key, ".[") != std::string_view::npos) return false;
    switch (key.size()) {
      case 5:
        if (texts_equal(key, "$type")) return false;
        break;
      case 6:
        amount = amount || texts_equal(key, "amount");
        break;
      case 8:
        currency = currency || texts_equal(key, "currency");
        break;
      default:
        break;
    }
    members[count++] = Member{&path, stored, value};
  }
  if (amount && currency) return false;
  // The recorded paths are distinct, so are the members. `json_to_zux_value` converts a value
  // with its dataType as converting its date-tagged copy would, without copying a scalar.
  zux::ObjectMap out;
  out.reserve(count);
  for (std::size_t m = 0; m < count; ++m) {
    const Member& member = members[m];
    out.insert_new(
        std::string(std::string_view(*member.path).substr(prefix.size())),
        member.value ? zux::Value(*member.value)
                     : json_to_zux_value(*member.stored,
                                         text_data_type(index, *member.path, *member.stored)));
  }
  out_value = zux::Value::object(std::move(out));
  return true;
}

}  // namespace

namespace {

// `instance_object` from the instance's recorded paths `paths`, telling whether the plain case
// built it (`plain`).
zux::Value assemble_instance_object(const RepeatIndex& index, std::string_view group,
                                    std::uint64_t instance, const ValuesMap& values,
                                    const std::vector<std::string>& paths, bool& plain_built,
                                    const zux::ValueMap* converted = nullptr,
                                    const std::vector<std::string>* unconverted = nullptr) {
  // "{group}[{instance}]." written in place (the decimal text std::to_string gives), sized
  // exactly: a short one stays in the string's own buffer.
  char digits[20];
  const char* const digits_end = std::to_chars(digits, digits + sizeof digits, instance).ptr;
  std::string prefix;
  prefix.reserve(group.size() + static_cast<std::size_t>(digits_end - digits) + 3);
  prefix.append(group);
  prefix.push_back('[');
  prefix.append(digits, static_cast<std::size_t>(digits_end - digits));
  prefix.append("].");
  if (zux::Value plain;
      plain_instance_object(index, paths, prefix, values, converted, unconverted, plain)) {
    plain_built = true;
    return plain;
  }
  plain_built = false;
  boost::json::value result = boost::json::object();
  for (const std::string& path : paths) {
    const boost::json::value* stored = values.if_contains(path);
    if (!stored) continue;
    boost::json::value tagged = tag_date_string(*stored, text_data_type(index, path, *stored));
    PathSegments segments;
    if (path.size() > prefix.size()) {
      for (PathSegment& segment : parse_path(std::string_view(path).substr(prefix.size()))) {
        if (segment.kind == PathSegment::Kind::Key || segment.kind == PathSegment::Kind::Index) {
          segments.push_back(std::move(segment));
        }
      }
    }
    bool oversized = false;
    for (const PathSegment& segment : segments) {
      if (segment.kind == PathSegment::Kind::Index && segment.index >= kMaxRepeatInstances) {
        oversized = true;
      }
    }
    if (oversized || beyond_indexed_instances(index, path)) continue;
    if (segments.empty()) {
      result = std::move(tagged);
    } else {
      assemble_at(result, segments, std::move(tagged));
    }
  }
  return json_to_zux_untyped(result);
}

}  // namespace

zux::Value instance_object(const RepeatIndex& index, std::string_view group,
                           std::uint64_t instance, const ValuesMap& values) {
  bool plain = false;
  return assemble_instance_object(index, group, instance, values,
                                  instance_value_paths(index, group, instance), plain);
}

namespace {

// The instances of `group`: the length of an array stored at the group's path, else one past the
// highest recorded instance (below kMaxRepeatInstances) that has a value.
std::uint64_t group_instance_count(const RepeatIndex& index, std::string_view group,
                                   const ValuesMap& values) {
  std::uint64_t count = 0;
  if (const boost::json::value* stored = values.if_contains(group); stored && stored->is_array()) {
    count = stored->get_array().size();
  } else if (const auto found = index.instances.find(group);
             found != index.instances.end()) {
    for (const auto& [instance, paths] : found->second) {
      if (instance >= kMaxRepeatInstances || instance + 1 <= count) continue;
      for (const std::string& path : paths) {
        if (values.contains(path)) {
          count = instance + 1;
          break;
        }
      }
    }
  }
  return count;
}

}  // namespace

std::vector<zux::Value> group_instances(const RepeatIndex& index, std::string_view group,
                                        const ValuesMap& values) {
  const std::uint64_t count = group_instance_count(index, group, values);
  std::vector<zux::Value> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(instance_object(index, group, i, values));
  return out;
}

std::optional<zux::Value> group_instances_value(const RepeatIndex& index, std::string_view group,
                                                const ValuesMap& values) {
  std::vector<zux::Value> instances = group_instances(index, group, values);
  if (instances.empty()) return std::nullopt;
  return zux::Value::array(std::move(instances));
}

InstanceObjects::Group& InstanceObjects::group_of(std::string_view group) {
  if (last_group_ && texts_equal(group, last_name_)) return *last_group_;
  auto it = groups_.find(group);
  if (it == groups_.end()) it = groups_.emplace(std::string(group), Group{}).first;
  last_name_ = it->first;
  last_group_ = &it->second;
  return it->second;
}

const zux::Value& InstanceObjects::object(const RepeatIndex& index, std::string_view group,
                                          std::uint64_t instance, const ValuesMap& values) {
  return entry_of(index, group, instance, values).value;
}

void InstanceObjects::Group::widen(std::uint64_t count) {
  if (count <= dense.size()) return;
  const std::size_t was = dense.size();
  dense.resize(static_cast<std::size_t>(count));
  for (auto it = sparse.begin(); it != sparse.end();) {
    if (it->first >= was && it->first < count) {
      dense[static_cast<std::size_t>(it->first)] = std::move(it->second);
      it = sparse.erase(it);
    } else {
      ++it;
    }
  }
}

InstanceObjects::Entry& InstanceObjects::entry_of(const RepeatIndex& index,
                                                  std::string_view group, std::uint64_t instance,
                                                  const ValuesMap& values) {
  Group& entry = group_of(group);
  if (Entry* found = entry.find(instance)) return *found;
  Entry built;
  built.paths = &instance_value_paths(index, group, instance);
  built.value =
      assemble_instance_object(index, group, instance, values, *built.paths, built.plain);
  return entry.put(instance, std::move(built));
}

const zux::ObjectMap* InstanceObjects::plain_object(const RepeatIndex& index,
                                                    std::string_view group,
                                                    std::uint64_t instance,
                                                    const ValuesMap& values) {
  const Entry& entry = entry_of(index, group, instance, values);
  return entry.plain ? entry.value.if_object() : nullptr;
}

const std::optional<zux::Value>& InstanceObjects::group_array(
    const RepeatIndex& index, std::string_view group, const ValuesMap& values,
    const zux::ValueMap* converted, const std::vector<std::string>* unconverted) {
  Group& entry = group_of(group);
  if (!entry.array) {
    const std::uint64_t count = group_instance_count(index, group, values);
    std::optional<zux::Value> array;
    if (count > 0) {
      std::vector<zux::Value> instances;
      instances.reserve(static_cast<std::size_t>(count));
      // An instance with no recorded path assembles to an empty object: such instances share
      // one (values never change) and get no cache entry, so a group whose count comes from a
      // high index costs a copy per instance, not an assembly and an entry.
      const auto recorded = index.instances.find(group);
      // The end of the group's instances, standing for "no recorded path" of any instance.
      const auto recorded_end =
          recorded == index.instances.end()
              ? std::unordered_map<std::uint64_t, std::vector<std::string>>::const_iterator()
              : recorded->second.end();
      std::optional<zux::Value> empty;
      // The group is looked up once; each instance as `object` would find or assemble it.
      entry.widen(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        Entry& slot = entry.dense[static_cast<std::size_t>(i)];
        if (!slot.built) {
          const auto paths = recorded == index.instances.end() ? recorded_end
                                                               : recorded->second.find(i);
          if (paths == recorded_end) {
            if (!empty) empty = zux::Value::object(zux::ObjectMap());
            instances.push_back(*empty);
            continue;
          }
          // Assembled straight into its slot (what `put` would store there).
          slot.paths = &paths->second;
          slot.value = assemble_instance_object(index, group, i, values, paths->second,
                                                slot.plain, converted, unconverted);
          slot.built = true;
        }
        instances.push_back(slot.value);
      }
      array = zux::Value::array(std::move(instances));
    }
    entry.array.emplace(std::move(array));
  }
  return *entry.array;
}

void InstanceObjects::invalidate(std::string_view path) {
  if (groups_.empty()) return;
  if (auto it = groups_.find(path); it != groups_.end()) it->second.array.reset();
  // Every "[n]." names instance n of the group before it; unlike the index, every level counts,
  // since dropping more than needed only costs a rebuild.
  std::size_t open = path.find('[');
  while (open != std::string_view::npos) {
    const std::size_t close = path.find(']', open + 1);
    if (close == std::string_view::npos) break;
    if (close + 1 < path.size() && path[close + 1] == '.') {
      if (auto it = groups_.find(path.substr(0, open)); it != groups_.end()) {
        it->second.array.reset();
        if (const std::optional<std::uint64_t> number =
                parse_unsigned_decimal(path.substr(open + 1, close - open - 1))) {
          it->second.erase(*number);
        }
      }
    }
    open = path.find('[', open + 1);
  }
}

namespace {

// Whether a member named `member` could make an object read as money or as a typed value
// ("$type", "amount", "currency"); told apart by length first, since most members are none.
bool typing_member(std::string_view member) {
  switch (member.size()) {
    case 5:
      return texts_equal(member, "$type");
    case 6:
      return texts_equal(member, "amount");
    case 8:
      return texts_equal(member, "currency");
    default:
      return false;
  }
}

}  // namespace

void InstanceObjects::update(const RepeatIndex& index, std::string_view path,
                             const ValuesMap& values) {
  update(index, path, values, values.if_contains(path));
}

void InstanceObjects::update(const RepeatIndex& index, std::string_view path,
                             const ValuesMap& values, const boost::json::value* stored) {
  if (groups_.empty()) return;
  const std::size_t open = path.find('[');
  const std::size_t close = open == std::string_view::npos ? open : path.find(']', open + 1);
  if (close == std::string_view::npos || close + 1 >= path.size() || path[close + 1] != '.' ||
      find_any_of(path, "[].", close + 2) != std::string_view::npos) {
    invalidate(path);
    return;
  }
  const std::string_view group = path.substr(0, open);
  const std::string_view member = path.substr(close + 2);
  const std::string_view digits = path.substr(open + 1, close - open - 1);
  const std::optional<std::uint64_t> number = parse_unsigned_decimal(digits);
  // Plain objects hold only "{group}[{n}].{member}" paths with n written as std::to_string does:
  // digits without a leading zero (a lone "0" aside).
  const bool canonical = number && digits[0] >= '0' && digits[0] <= '9' &&
                         (digits.size() == 1 || digits[0] != '0');
  Group* found_group = nullptr;
  if (canonical && !member.empty()) {
    if (last_group_ && texts_equal(group, last_name_)) {
      found_group = last_group_;
    } else if (const auto it = groups_.find(group); it != groups_.end()) {
      found_group = &it->second;
    }
  }
  if (!found_group) {
    invalidate(path);
    return;
  }
  Group& cached = *found_group;
  cached.array.reset();
  Entry* const found = cached.find(*number);
  if (!found) return;
  const zux::ObjectMap* old = found->plain ? found->value.if_object() : nullptr;
  // Members that could make the object read as money or as a typed value are left to assembly.
  if (!old || !stored || typing_member(member)) {
    cached.erase(*number);
    return;
  }
  // A member the object already holds keeps its position and only takes the new value; the
  // object holds exactly the recorded paths that have a value, so it was recorded.
  if (old->contains(member)) {
    zux::ObjectMap out = *old;
    out.insert(std::string(member),
               json_to_zux_value(*stored, text_data_type(index, path, *stored)));
    found->value = zux::Value::object(std::move(out));
    return;
  }
  // The member's position: the recorded paths before it that have a value. The object holds
  // every other recorded path that has one, so the last recorded path goes last.
  const std::vector<std::string>& paths =
      found->paths ? *found->paths : instance_value_paths(index, group, *number);
  std::size_t position = 0;
  bool recorded = false;
  if (!paths.empty() && texts_equal(paths.back(), path)) {
    recorded = true;
    position = old->size();
  } else {
    for (const std::string& recorded_path : paths) {
      if (texts_equal(recorded_path, path)) {
        recorded = true;
        break;
      }
      if (values.contains(recorded_path)) ++position;
    }
  }
  if (!recorded) {
    cached.erase(*number);
    return;
  }
  zux::Value value =
      json_to_zux_value(*stored, text_data_type(index, path, *stored));
  // The old keys are distinct and the member is none of them.
  zux::ObjectMap out;
  out.reserve(old->size() + 1);
  std::size_t i = 0;
  for (const auto& [key, entry] : *old) {
    if (i++ == position) out.insert_new(std::string(member), zux::Value(value));
    out.insert_new(std::string(key), zux::Value(entry));
  }
  if (position >= old->size()) out.insert_new(std::string(member), std::move(value));
  found->value = zux::Value::object(std::move(out));
}

RepeatScope open_repeat_scope(const ItemNode& first_child, const ValuesMap& values,
                              const RepeatIndex& index, InstanceObjects* objects) {
  RepeatScope scope;
  if (first_child.parent_path) {
    if (auto split = split_instance_path(*first_child.parent_path)) {
      std::vector<zux::Value> collection;
      if (objects) {
        if (const std::optional<zux::Value>& array =
                objects->group_array(index, split->first, values)) {
          collection = array->as_array();
        }
      } else {
        collection = group_instances(index, split->first, values);
      }
      scope.group.emplace(std::move(split->first), std::move(collection));
    }
  }
  return scope;
}

void restore_host_field(zux::ContextHost& host, const std::string& name,
                        std::optional<zux::Value> value) {
  if (value) {
    host.set_field(name, std::move(*value));
  } else {
    host.remove_field(name);
  }
}

void override_scope_field(RepeatScope& scope, zux::ContextHost& host, const std::string& name,
                          std::optional<zux::Value> value) {
  if (!scope.saved.contains(name)) {
    scope.saved.emplace(name, host.field_value(name));
    scope.overridden.push_back(name);
  }
  restore_host_field(host, name, std::move(value));
}

void restore_scope_fields(RepeatScope& scope, zux::ContextHost& host) {
  for (const std::string& name : scope.overridden) {
    auto saved = scope.saved.find(name);
    if (saved == scope.saved.end()) continue;
    std::optional<zux::Value> value = std::move(saved->second);
    scope.saved.erase(saved);
    restore_host_field(host, name, std::move(value));
  }
  scope.overridden.clear();
  scope.nested_groups.clear();
}

namespace {

// The general steps of `repeat_scope` moving the fields to a new instance: the instance's
// direct members (from its plain object when there is one) and the arrays of its nested groups
// override fields of those names, and the previous instance's overrides that this one does not
// repeat are restored. `plain` is the instance's plain object or null.
void rebind_instance_fields(RepeatScope& scope, zux::ContextHost& host, const ValuesMap& values,
                            const RepeatIndex& index, InstanceObjects* objects,
                            std::string_view parent, bool matched, std::uint64_t instance,
                            const zux::ObjectMap* plain) {
  // The previous instance's overrides are restored only once this instance's are made: a name
  // overridden again keeps its saved original and is only rewritten, the others are restored
  // afterwards. Distinct names are distinct fields, so the host ends exactly as if every field
  // had been restored first.
  std::unordered_map<std::string, std::optional<zux::Value>> previous = std::move(scope.saved);
  std::vector<std::string> previous_order = std::move(scope.overridden);
  scope.saved.clear();
  scope.overridden.clear();
  auto override_field = [&](const std::string& name, std::optional<zux::Value> value) {
    if (!scope.saved.contains(name)) {
      if (auto kept = previous.extract(name)) {
        scope.saved.insert(std::move(kept));
      } else {
        scope.saved.emplace(name, host.field_value(name));
      }
      scope.overridden.push_back(name);
    }
    restore_host_field(host, name, std::move(value));
  };

  if (matched) {
    std::string prefix(parent);
    prefix += '.';
    static const std::vector<std::string> kNoPaths;
    // The overrides in order: the direct members, then the arrays of nested groups.
    std::vector<std::pair<std::string, std::optional<zux::Value>>> overrides;
    std::vector<std::string> nested;
    // A plain instance's object holds exactly its members that have a value, in the order of
    // their recorded paths, and it has no nested groups: its entries are the overrides.
    const std::vector<std::string>& paths =
        plain ? kNoPaths : instance_value_paths(index, scope.group->first, instance);
    if (plain) {
      overrides.reserve(plain->size());
      for (const auto& [key, member] : *plain) overrides.emplace_back(key, member);
    }
    for (const std::string& path : paths) {
      const boost::json::value* stored = values.if_contains(path);
      if (!stored || !path.starts_with(prefix)) continue;
      std::string rest = path.substr(prefix.size());
      if (rest.find('.') == std::string::npos) {
        overrides.emplace_back(std::move(rest),
                               json_to_zux_value(*stored, text_data_type(index, path, *stored)));
      } else {
        const PathSegments segments = parse_path(rest);
        if (segments.size() >= 2 && segments[0].kind == PathSegment::Kind::Key &&
            segments[1].kind == PathSegment::Kind::Index &&
            std::find(nested.begin(), nested.end(), segments[0].text) == nested.end()) {
          nested.push_back(segments[0].text);
        }
      }
    }
    for (const std::string& name : nested) {
      overrides.emplace_back(name, objects
                                       ? objects->group_array(index, prefix + name, values)
                                       : group_instances_value(index, prefix + name, values));
    }
    // Instances of one group mostly override the same names in the same order as the instance
    // before: then every name keeps the original saved for it and is only rewritten, and none is
    // left to restore, which is what the name-by-name bookkeeping below would arrive at.
    bool same_names = overrides.size() == previous_order.size();
    for (std::size_t i = 0; same_names && i < overrides.size(); ++i) {
      same_names = overrides[i].first == previous_order[i];
    }
    if (same_names) {
      scope.saved = std::move(previous);
      scope.overridden = std::move(previous_order);
      previous.clear();
      previous_order.clear();
      for (auto& [name, value] : overrides) restore_host_field(host, name, std::move(value));
    } else {
      for (auto& [name, value] : overrides) override_field(name, std::move(value));
    }
    scope.nested_groups = std::move(nested);
  }
  for (const std::string& name : previous_order) {
    if (auto restored = previous.extract(name)) {
      restore_host_field(host, name, std::move(restored.mapped()));
    }
  }
}

}  // namespace

void repeat_scope(RepeatScope& scope, const ItemNode& node, zux::ContextHost& host,
                  const ValuesMap& values, const RepeatIndex& index, InstanceObjects* objects) {
  const std::string_view parent =
      node.parent_path ? std::string_view(*node.parent_path) : std::string_view();
  if (scope.current && texts_equal(scope.current->parent_path, parent)) return;

  const bool previous_matched = scope.current && scope.current->matched;
  const std::uint64_t previous_index = scope.current ? scope.current->index : 0;

  bool matched = false;
  bool canonical = false;  // `parent` is exactly "{group}[{instance}]"
  std::uint64_t instance = 0;
  if (scope.group) {
    if (const std::optional<std::uint64_t> direct =
            direct_instance_of(parent, scope.group->first)) {
      matched = true;
      canonical = true;
      instance = *direct;
    } else if (auto split = split_instance_path(parent);
               split && split->first == scope.group->first) {
      matched = true;
      instance = split->second;
    }
  }
  if (scope.current) {
    scope.current->parent_path.assign(parent);
    scope.current->matched = matched;
    scope.current->index = instance;
  } else {
    scope.current = RepeatScopeCurrent{std::string(parent), matched, instance};
  }
  scope.nested_groups.clear();
  // Members of a plain instance are taken from its cached object, which holds each one
  // converted exactly as the general steps below convert them.
  const zux::ObjectMap* plain =
      matched && canonical && objects
          ? objects->plain_object(index, scope.group->first, instance, values)
          : nullptr;
  // The usual case, a plain instance with the same member names as the one before: every name
  // keeps the original saved for it and is only rewritten, none is left to restore and no
  // nested group is bound, which is what the general steps below arrive at for it.
  bool same_plain_names = plain && plain->size() == scope.overridden.size();
  if (same_plain_names) {
    std::size_t i = 0;
    for (const auto& [key, member] : *plain) {
      if (!texts_equal(key, scope.overridden[i++])) {
        same_plain_names = false;
        break;
      }
    }
  }
  if (same_plain_names) {
    for (const auto& [key, member] : *plain) host.set_field(key, member);
  } else {
    rebind_instance_fields(scope, host, values, index, objects, parent, matched, instance, plain);
  }

  if (!scope.group) return;
  if (scope.active) {
    check_owned_context(host);
    zux::RepeatContext& context = *host.repeat_context();
    if (previous_matched && previous_index < context.collection.size()) {
      zux::Value& slot = context.collection[static_cast<std::size_t>(previous_index)];
      if (objects) {
        // The cached object is mostly the one the slot already shares (nothing under the
        // instance changed): then assigning it would change nothing.
        const zux::Value& cached =
            objects->object(index, scope.group->first, previous_index, values);
        const zux::ObjectMap* shared = cached.if_object();
        if (!shared || shared != slot.if_object()) slot = cached;
      } else {
        slot = instance_object(index, scope.group->first, previous_index, values);
      }
    }
    if (matched && instance < context.collection.size()) {
      context.current_item = context.collection[static_cast<std::size_t>(instance)];
      context.index = instance + 1;
    } else {
      host.pop_repeat_context();
      scope.active = false;
    }
  } else if (matched && instance < scope.group->second.size()) {
    zux::Value current = scope.group->second[static_cast<std::size_t>(instance)];
    const std::uint64_t count = scope.group->second.size();
    host.push_repeat_context(std::move(current), instance + 1, count,
                             std::move(scope.group->second));
    scope.group->second.clear();
    scope.active = true;
  }
}

void close_repeat_scope(RepeatScope& scope, zux::ContextHost& host) {
  if (scope.active) {
    host.pop_repeat_context();
    scope.active = false;
  }
  restore_scope_fields(scope, host);
}

}  // namespace quorvane::eval
