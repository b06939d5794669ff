#include "quorvane/eval/recalculate/repeat_index.h"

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

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/kept_per_thread.h"

namespace quorvane::eval {

namespace {

// Calls `visit(group, instance)` for every group whose instance `key` names (a "[n]" directly
// followed by "."), outermost first, at most kMaxRepeatNesting of them: the levels under which
// the index records `key`.
template <class Visit>
void for_each_instance_level(std::string_view key, Visit&& visit) {
  std::size_t levels = 0;
  for (std::optional<Bracket> bracket = find_bracket(key);
       bracket && bracket->closed() && levels < kMaxRepeatNesting;
       bracket = find_bracket(key, bracket->open + 1)) {
    // The usual bracket, digits only, is read inline; the parser's reading covers the rest
    // ("+1"), and gives the same number wherever both read one.
    const std::string_view inner = bracket->inner(key);
    std::optional<std::uint64_t> number = read_index_digits(inner);
    if (!number) number = parse_unsigned_decimal(inner);
    if (number && bracket->end() < key.size() && key[bracket->end()] == '.') {
      if (!visit(key.substr(0, bracket->open), *number)) return;
      ++levels;
    }
  }
}

// How the row model reads the levels of a key (`for_each_instance_level`): the leading levels
// whose group the model knows, whether each of those has the row the key names, and the first
// level after them, a list inside a row that the form does not declare as a group (no group of
// the model), if any. Levels below such a list are no rows of the model either.
struct KeyRows {
  std::size_t known_levels = 0;
  bool held = true;  // the model has every row the known levels name
  std::string_view undeclared;  // the undeclared list's path, or empty
  std::uint64_t undeclared_index = 0;
};

KeyRows key_rows(const RowModel& rows, std::string_view key) {
  KeyRows read;
  for_each_instance_level(key, [&](std::string_view group, std::uint64_t number) {
    const std::optional<std::uint64_t> count = rows.rows(group);
    if (!count) {
      read.undeclared = group;
      read.undeclared_index = number;
      return false;
    }
    if (number >= *count) {
      read.held = false;
      return false;
    }
    ++read.known_levels;
    return true;
  });
  return read;
}

// Records keys under every group whose instance they name. Consecutive keys mostly name the same
// group and often the same instance, so the last group's entry and the last instance's paths are
// kept (entries of the node-based maps never move) and only looked up again when they change.
class InstanceRecorder {
 public:
  InstanceRecorder(RepeatIndex& index, const RowModel& rows) : index_(index), rows_(rows) {}

  // Records `key` under each of its levels that name a row of the model, outermost first, when
  // the model has every row it names; else nowhere. A list the form does not declare, inside a
  // row, is data of that row, not rows: its keys are recorded under the rows above it (its row
  // object holds it, padded to its highest index), while what such lists span stays within
  // kMaxExpandedNodes in all (a key past that, in recording order, is recorded nowhere), so that
  // undeclared lists counted up to their row's own index cannot grow the row objects with the
  // square of the keys.
  void record(std::string_view key) {
    const KeyRows read = key_rows(rows_, key);
    if (!read.held || read.known_levels == 0) return;
    if (!read.undeclared.empty() && read.undeclared_index < kMaxRepeatInstances) {
      const std::uint64_t span = read.undeclared_index + 1;
      auto [held, added] = undeclared_spans_.try_emplace(std::string(read.undeclared), 0);
      if (span > held->second) {
        if (undeclared_total_ - held->second + span > kMaxExpandedNodes) {
          if (added) undeclared_spans_.erase(held);
          return;
        }
        undeclared_total_ += span - held->second;
        held->second = span;
      }
    }
    std::size_t level = 0;
    for_each_instance_level(key, [&](std::string_view group, std::uint64_t number) {
      paths_of(group, number).emplace_back(key);
      return ++level < read.known_levels;
    });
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
  const RowModel& rows_;
  // One past the highest index recorded of each undeclared list, and their sum.
  std::unordered_map<std::string, std::uint64_t> undeclared_spans_;
  std::uint64_t undeclared_total_ = 0;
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
    if (lies_in_row(form)) return false;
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

RepeatIndex build_repeat_index(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                               const RowModel& rows) {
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
  InstanceRecorder recorder(index, rows);
  // An interrupted call is discarded (qv/platform/interrupt.h): the index is left short, and
  // `lend_repeat_index` keeps none that was.
  bool interrupted = false;
  for (const boost::json::key_value_pair& entry : values) {
    if (qv::platform::interrupt_requested()) {
      interrupted = true;
      break;
    }
    const std::string_view key = entry.key();
    if (!lies_in_row(key)) continue;
    seen.push_back(key);
    seen_positions.insert(seen_positions.hash(key), static_cast<std::uint32_t>(seen.size() - 1));
    recorder.record(key);
  }
  std::string free;
  IndexFreePathWriter free_writer;
  RecentFreeTypes recent;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (interrupted || (interrupted = qv::platform::interrupt_requested())) return;
    const std::string_view path = node.path;
    const bool bracketed = lies_in_row(path);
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
  return index;
}

// The indexes built last on this thread and what they were built from: a form evaluated again
// and again with the same keys (its values changing) gets the same index, so it is copied
// instead of being built anew. The index reads only the bracketed keys of the values map in
// order, in pre-order the paths and dataTypes of the nodes that are typed or bracketed, and the
// groups of the row model with their rows: the signature holds exactly those, each piece opening with a mark of its kind and each text with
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
  // The generation of the nodes and row model the signature was read from (0: unnamed).
  std::uint64_t nodes_generation = 0;
  // The keys with a bracket, in order and each with its length before it, that a map grown from
  // the index's starting keys added last time `repeat_index_holds_for_grown` found that the
  // index holds for it (while `has_held_further`). Whether it holds depends on the index, the
  // row model it was built with (part of its signature) and those keys alone, so the same keys
  // again hold again.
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
// With `same_nodes` the nodes and the row model are known to be those the kept signature was
// read from: when the keys match it too, the rest is taken as read.
bool check_index_signature(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                           const RowModel& rows, SignatureCheck& check, bool same_nodes) {
  for (const boost::json::key_value_pair& entry : values) {
    const std::string_view key = entry.key();
    if (!lies_in_row(key)) continue;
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
    } else if (lies_in_row(node.path)) {
      check.piece('u', node.path);
    }
    fits = check.fits();
  });
  if (!fits) return false;
  // The rows of the model decide which keys are recorded. They follow from the nodes and keys
  // above only in part (a list's length, minRepeat and the node limit leave no key when a group
  // has no children), so they are read as they are, in the model's order.
  check.mark('m');
  for (const RowModel::Group& group : rows.groups()) {
    char count[sizeof group.rows];
    std::memcpy(count, &group.rows, sizeof count);
    check.piece('g', group.path);
    check.piece('n', std::string_view(count, sizeof count));
    if (!check.fits()) return false;
  }
  return true;
}

}  // namespace

SharedRepeatIndex lend_repeat_index(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                                    const RowModel& rows, std::uint64_t nodes_generation) {
  KeptIndex* kept = kept_index();
  if (!kept) return std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values, rows));
  SignatureCheck check(kept->recent.signature, kept->fresh);
  const bool same_nodes =
      nodes_generation != 0 && kept->recent.nodes_generation == nodes_generation;
  if (!check_index_signature(nodes, values, rows, check, same_nodes)) {
    // Too large to keep: everything kept is given back (indexes lent out stay with their holders).
    *kept = KeptIndex();
    charge_kept_index(*kept);
    return std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values, rows));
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
    kept->recent.index =
        std::make_shared<const RepeatIndex>(build_repeat_index(nodes, values, rows));
    if (qv::platform::interrupt_seen()) {
      // A build that an interrupt cut short is lent to its call, which is discarded, and kept
      // for no other.
      SharedRepeatIndex lent = std::move(kept->recent.index);
      kept->recent = KeptIndexEntry();
      charge_kept_index(*kept);
      return lent;
    }
  }
  // The signature matched as a whole: these nodes are those it was read from.
  if (nodes_generation != 0) kept->recent.nodes_generation = nodes_generation;
  SharedRepeatIndex lent = kept->recent.index;
  charge_kept_index(*kept);
  return lent;
}

RepeatIndex enumerate_repeat_instances(const std::vector<ItemNode>& nodes,
                                       const ValuesMap& values, const RowModel& rows) {
  return *lend_repeat_index(nodes, values, rows);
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

bool repeat_index_holds_for(const RepeatIndex& index, const RowModel& rows,
                            const ValuesMap& start, const ValuesMap& later) {
  if (later.size() < start.size()) return false;
  auto later_entry = later.begin();
  for (const auto& entry : start) {
    if (entry.key() != later_entry->key()) return false;
    ++later_entry;
  }
  return repeat_index_holds_for_grown(index, rows, start.size(), later);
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
    if (!lies_in_row(key)) continue;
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
    if (!lies_in_row(key)) continue;
    const std::size_t size = key.size();
    char head[sizeof size];
    std::memcpy(head, &size, sizeof size);
    held.append(head, sizeof head).append(key);
    if (held.size() > kKeptSignatureBytes) return false;
  }
  return true;
}

bool holds_for_further_keys(const RepeatIndex& index, const RowModel& rows,
                            std::size_t start_size, const ValuesMap& later);

}  // namespace

bool repeat_index_holds_for_grown(const RepeatIndex& index, const RowModel& rows,
                                  std::size_t start_size, const ValuesMap& later) {
  if (later.size() < start_size) return false;
  const boost::json::key_value_pair* further = later.begin() + start_size;
  KeptIndexEntry* entry = kept_entry_holding(index);
  if (entry && entry->has_held_further &&
      same_further_keys(entry->held_further, further, later.end())) {
    return true;
  }
  const bool holds = holds_for_further_keys(index, rows, start_size, later);
  if (holds && entry) {
    entry->has_held_further = write_further_keys(entry->held_further, further, later.end());
    charge_kept_index(*KeptIndexSlot::find());
  }
  return holds;
}

namespace {

bool holds_for_further_keys(const RepeatIndex& index, const RowModel& rows,
                            std::size_t start_size, const ValuesMap& later) {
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
    if (!lies_in_row(key)) continue;
    // A key naming a row the model lacks is recorded nowhere, by a new index as by this one;
    // one naming a list the form does not declare depends on what the keys before it span, so
    // it is left to a new index.
    const KeyRows read = key_rows(rows, key);
    if (!read.held || read.known_levels == 0) continue;
    if (!read.undeclared.empty()) return false;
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

}  // namespace quorvane::eval
