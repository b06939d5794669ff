// The rows of an item inside repeat instances, as revalidation's expressions read them: while one
// of its expressions runs, every value stored directly under each row around it and under its
// parent (items[1].qty, items[1].price...) is bound under its bare key (qty, price), with the
// inner groups' rows and the repeat frames (`RowBinding`), and afterwards every host field and
// frame touched is put back exactly as it was (present with its old value, or absent).
//
// `RowScopeIndex` is built once per revalidation from the keys of the values map: each key with
// a "." is listed under the text before its last "."; a binding looks up exactly the parents it
// binds. The index holds its own copy of the keys (its entries'
// texts point into it) and borrows the values of the values map, which must stay unchanged while
// the index lives (revalidation never writes it). The keys listed under one parent are distinct
// (they complete distinct paths), so each field is saved and restored once. An index depends on
// the keys alone (in their order), so a build over the same keys as the last index that ended on
// the thread takes that index's tables as they are and only points its entries at the new values.
//
// `SelfBinding` binds `$` (the field named with the empty text) and puts it back the same way.
//
// `ScopeReads` tells, from an expression's syntax tree alone, whether binding a row scope or
// moving the repeat frames can change what the expression gives: a caller that evaluates the
// same tree for many instances binds only for the expressions that read the bound names.
//
// Users: revalidation (builds the index, binds rows for the row-scoped variables), field
// validation (constraints) and shape running (plain and `[*]` shapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/types/path_table.h"
#include "quorvane/eval/recalculate/repeats.h"
#include "qv/platform/interrupt.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

// Keys and paths are compared with the value layer's inline text comparison.
using zux::detail::same_text;

struct RowEntry {
  std::string_view key;              // the member key: the text after the last "."
  std::string_view path;             // the whole value path (in the index's copy of the keys)
  const boost::json::value* value;   // borrowed from the values map
  // The value as bound, converted on first use: the values map and the repeat index stay the
  // same while the index lives, so every binding of the entry binds the same value.
  mutable std::optional<zux::Value> bound;
  // The key is not empty and holds no "[" (`ScopeReads` tells apart expressions by such keys).
  bool plain_key = false;
};

// Parent path to its row entries: every entry in one array, those of one parent side by side in
// the order of the values map, and the parent texts (in the index's copy of the keys) mapped
// to their slice. Built with one lookup per run of keys sharing a parent and no allocation per
// parent.
class RowScopeIndex {
 public:
  RowScopeIndex() = default;
  RowScopeIndex(RowScopeIndex&&) noexcept = default;
  RowScopeIndex& operator=(RowScopeIndex&&) noexcept = default;
  // Leaves its tables (the bound values dropped) to the next index built on this thread, unless
  // they are large.
  ~RowScopeIndex();

  // The entries listed under `parent` (the text before a path's last "."), empty when none.
  std::span<const RowEntry> entries(std::string_view parent) const;

  // Where a caller that asks for the parents of a group's instances one after the other (in the
  // order their keys first appear in the values map) expects the next one: the parent after the
  // one found last. Starts at the first parent.
  struct Cursor {
    std::size_t next = 0;
  };
  // `entries(parent)`, trying the parent at `cursor` before the lookup (parents are distinct
  // texts, so a match there is the one the lookup would find); `cursor` moves past the parent
  // found.
  std::span<const RowEntry> entries(std::string_view parent, Cursor& cursor) const;

  // Every entry, in slice order.
  std::span<const RowEntry> all() const { return entries_; }

  // Whether some member key is the empty text (a values key ending in "."): binding such a row
  // writes the field that `$` reads.
  bool binds_empty_key() const { return binds_empty_key_; }

  // The entry of the member at `position` in the values map's order, or null when its key holds
  // no ".". Lets the caller that converts every value anyway fill in `bound` up front.
  const RowEntry* entry_at(std::size_t position) const {
    if (position >= slot_of_.size() || slot_of_[position] == kNoSlot) return nullptr;
    return &entries_[slot_of_[position]];
  }

 private:
  friend RowScopeIndex build_row_scope_index(const ValuesMap& values);
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::vector<RowEntry> entries_;
  std::vector<std::size_t> slot_of_;  // values-map position to entry, or kNoSlot
  bool binds_empty_key_ = false;
  // Each parent's slice, by group number (groups numbered as first met), found through a flat
  // index of the parent texts (no allocation per parent). While the index is built `first`
  // holds the group's number.
  struct Group {
    std::string_view parent;  // in the index's copy of the keys
    std::size_t first = 0;
    std::size_t count = 0;
  };
  struct ParentAt {
    const std::vector<Group>* groups;
    std::string_view operator()(std::uint32_t group) const { return (*groups)[group].parent; }
  };
  ParentAt parent_at() const { return ParentAt{&groups_}; }
  // The group of `parent`, added with the next number when new (`added`).
  Group& group_of(std::string_view parent, bool& added);
  std::vector<Group> groups_;
  TextPositions by_parent_;
  // Working room of the build, kept with the tables for the next one.
  std::vector<std::size_t> dot_of_;
  std::vector<std::size_t> group_of_;
  std::vector<std::size_t> sizes_;
  // Every values-map key one after the other, and where each one ends: what the index was built
  // from, compared against the next build's keys. A vector, so that the texts pointing into it
  // stay valid when the index moves.
  std::vector<char> key_text_;
  std::vector<std::size_t> key_ends_;
  // The tables hold a finished index of `key_text_` (a build cut short leaves this false).
  bool complete_ = false;
  static void take_tables(RowScopeIndex& index);
  // What this index's tables hold, in bytes as charged to the thread's kept state.
  std::size_t tables_bytes() const noexcept;
  // Whether the keys of `values` are, in order, those the tables were built from; when they
  // are, every entry now points at its value in `values` (when not, some may, and the build
  // fills them all again).
  bool take_values(const ValuesMap& values);

 public:
  // The tables of one index, passed from an index that ends to the next one built.
  struct Tables;

 private:
  // Swaps every table of `index` with the kept ones: how tables are taken and given back.
  static void exchange_tables(RowScopeIndex& index, Tables& spare) noexcept;
};

inline std::span<const RowEntry> RowScopeIndex::entries(std::string_view parent) const {
  const std::uint32_t at = by_parent_.find(parent, by_parent_.hash(parent), parent_at());
  if (at == TextPositions::kNone) return {};
  const Group& group = groups_[at];
  return std::span<const RowEntry>(entries_.data() + group.first, group.count);
}

inline std::span<const RowEntry> RowScopeIndex::entries(std::string_view parent,
                                                        Cursor& cursor) const {
  std::size_t at = cursor.next;
  if (at >= groups_.size() || !same_text(groups_[at].parent, parent)) {
    at = by_parent_.find(parent, by_parent_.hash(parent), parent_at());
    if (at == TextPositions::kNone) return {};
  }
  cursor.next = at + 1;
  const Group& group = groups_[at];
  return std::span<const RowEntry>(entries_.data() + group.first, group.count);
}

RowScopeIndex build_row_scope_index(const ValuesMap& values);

// `json_to_zux_value(value, data_type_of_path(index, path))`. Only a string's conversion reads
// the dataType, so it is looked up for strings alone.
zux::Value stored_field_value(const boost::json::value& value, const RepeatIndex& index,
                              std::string_view path);

// The value the entry binds (its `bound`, converted now when not yet). Every call on one index
// must pass the same repeat index.
const zux::Value& row_entry_value(const RowEntry& entry, const RepeatIndex& repeat_index);

// The entries listed under `path`'s parent (the text before its last "."), empty when none.
inline std::span<const RowEntry> row_entries_of(const RowScopeIndex& index,
                                                std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  return index.entries(path.substr(0, dot));
}
// The same through `cursor` (`RowScopeIndex::entries`).
inline std::span<const RowEntry> row_entries_of(const RowScopeIndex& index,
                                                std::string_view path,
                                                RowScopeIndex::Cursor& cursor) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  return index.entries(path.substr(0, dot), cursor);
}

// What one expression can read of a row scope and of the repeat frames, found once from its tree.
// A field reference is asked of the host under its first name (alone, or joined with the names
// after it, or with its first index folded in), and only a host field whose key holds a "["
// can be gathered into it; so a row binding whose keys hold no "[" changes the expression's
// value only when one of them is the first name of one of its field references.
struct ScopeReads {
  // Reads the repeat frames: @current, @index or @count, or prev(), next() or parent().
  bool frames = false;
  // Reads the bare `$` (outside the per-element predicates that rebind it).
  bool self = false;
  // The first name of every field reference (up to its first "." or "[").
  std::vector<std::string> roots;

  static ScopeReads of(const zux::Expr& expr);
  // Whether binding `entries` (or leaving them bound) can change the expression's value: some
  // entry's key is one of `roots` or holds a "[".
  bool reads_any(std::span<const RowEntry> entries) const {
    for (const RowEntry& entry : entries) {
      if (!entry.plain_key) return true;
      for (const std::string& root : roots) {
        if (same_text(root, entry.key)) return true;
      }
    }
    return false;
  }
};

class RowModel;  // rebuild/row_model.h

// Whether `RowBinding::bind` binds more at `path` than the members of its parent: a row encloses
// the parent, or the parent holds an inner repeatable group.
bool has_row_levels(const RowModel& rows, std::string_view path);

// What a row gives an expression at an item path inside rows, bound in the host and put back:
// the one binding of rows that field validation (constraints and their messages), both kinds of
// shape and the row-scoped variables use.
//
// `bind(path)` binds, level by level from the outermost row: the members of every row around
// the path's parent under their bare keys (inner over outer), then the members of the parent
// itself (a row, or a plain group inside one), and at each level the level's inner repeatable
// groups under their bare keys reading their rows (the group's array as the host holds it at the
// group's path; a member list as sent never stands in for the rows), and at a row the row's plain
// groups under their keys, each the object its members make in the row's object. Entering a
// level counts a step and one per field it binds to the call's steps (the objects' cache
// counts them, as it counts assembling the objects and arrays read). With frames, the repeat
// frames follow the path's rows too (`@current`, `@index`, `@count`, `prev()`/`next()`), one per
// "[n]" of the path, each reading its group's array. Members are typed by their dataType.
//
// Moving to another path keeps the levels both paths share and rebinds the rest; when only the
// innermost level changes and it binds the same keys in the same order (the instances of one
// group one after the other), the fields take the new values in place. Between two calls the
// bound fields must hold what the binding put there (whatever changed one has put it back).
// `release` (and the destructor) puts every field back as it was before the first `bind`, then
// pops the frames the binding pushed.
class RowBinding {
 public:
  // Where the rows' objects and the group arrays come from: the cache of `values`, the values
  // map the index was built from.
  struct RowObjects {
    InstanceObjects* objects;
    const ValuesMap* values;
  };
  // `frames`: the binding moves the repeat frames too.
  RowBinding(const RowScopeIndex& index, const RepeatIndex& repeat_index, const RowModel& rows,
             zux::ContextHost& host, RowObjects objects, bool frames = false)
      : index_(index),
        repeat_index_(repeat_index),
        rows_(rows),
        host_(host),
        objects_(objects),
        frames_(frames) {}
  RowBinding(const RowBinding&) = delete;
  RowBinding& operator=(const RowBinding&) = delete;
  ~RowBinding() { release(); }

  // Moves the binding to `path`; gives the entries listed under its parent (each with its
  // `bound` value).
  std::span<const RowEntry> bind(std::string_view path);
  void release() noexcept;
  // Whether some field is bound now.
  bool binds_fields() const { return !saved_.empty(); }

 private:
  struct Level {
    std::string parent;     // the row or group whose members it binds ("r[0]", "r[0].g")
    std::size_t first = 0;  // its first entry in `saved_`
    bool extra = false;     // it bound inner groups or plain groups too
  };
  using FramePairs = std::vector<std::pair<std::string, std::uint64_t>>;
  void restore_from(std::size_t first) noexcept;
  void bind_level(std::string_view parent);
  // Binds each plain group of the row at `row` (a level ending in "]") under its key, as the
  // object its members make in the row's object; whether it bound any.
  template <class Put>
  bool bind_plain_groups(std::string_view row, const Put& put);
  void move_frames(std::string_view path);

  const RowScopeIndex& index_;
  const RepeatIndex& repeat_index_;
  const RowModel& rows_;
  zux::ContextHost& host_;
  RowObjects objects_;
  bool frames_;
  // Each bound field (borrowed key) and what it held before (none: absent), in binding order.
  std::vector<std::pair<std::string_view, std::optional<zux::Value>>> saved_;
  std::vector<Level> levels_;
  std::vector<std::string_view> wanted_levels_;  // working room of `bind`
  std::vector<std::string_view> plain_groups_;   // working room of `bind_plain_groups`
  FramePairs pushed_;
  FramePairs wanted_;  // working room of `move_frames` (texts reused)
};

// The value `$` reads while a shape or a field constraint runs (the field named with the empty
// text): absent until bound, and put back as it was at the end. The bound field is kept by the
// address of its value, which stays valid while other fields come and go (a hash map moves no
// element when it grows), so a binding can span a walk over instances whose row bindings add
// fields.
class SelfBinding {
 public:
  explicit SelfBinding(zux::ContextHost& host) : fields_(host.fields()) {
    if (const auto found = fields_.find(std::string_view()); found != fields_.end()) {
      previous_ = std::move(found->second);
      fields_.erase(found);
    }
  }
  SelfBinding(const SelfBinding&) = delete;
  SelfBinding& operator=(const SelfBinding&) = delete;
  ~SelfBinding() {
    if (bound_ != nullptr) {
      if (previous_) {
        *bound_ = std::move(*previous_);
      } else {
        unbind();
      }
    } else if (previous_) {
      // Putting the field back may need memory; a destructor cannot throw, so a failure stops
      // the call as out of memory (its result, which lacks the field, is never given out).
      try {
        fields_.emplace(std::string(), std::move(*previous_));
      } catch (const std::bad_alloc&) {
        qv::platform::stop_call_out_of_memory();
      }
    }
  }
  [[gnu::always_inline]] void bind(zux::Value value) {
    if (bound_ == nullptr) bound_ = &fields_.try_emplace(std::string()).first->second;
    *bound_ = std::move(value);
  }
  // Absent again, as before the first `bind`.
  void unbind() {
    if (bound_ == nullptr) return;
    if (const auto found = fields_.find(std::string_view()); found != fields_.end()) {
      fields_.erase(found);
    }
    bound_ = nullptr;
  }

 private:
  zux::ValueMap& fields_;
  std::optional<zux::Value> previous_;
  zux::Value* bound_ = nullptr;
};

}  // namespace quorvane::eval
