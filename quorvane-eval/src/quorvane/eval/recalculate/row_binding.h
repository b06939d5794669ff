// The one way every phase enters rows: `RowBinding` binds, in a host, what the rows around an
// item path give its expressions (the rows' members under their bare keys, their inner and plain
// groups, the repeat frames), gives their texts the rows (`RowText`) and puts back every field
// and frame it touched. The calculation and state walks move one binding from item to item, as
// do the seeding of initial values, field validation, shapes and the row-scoped variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/types/row_text.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

class RowModel;  // rebuild/row_model.h

// What a row gives an expression at an item path inside rows, bound in the host and put back:
// the one binding of rows that the calculation and state walks, the seeding, field validation
// (constraints and their messages), both kinds of shape and the row-scoped variables use.
//
// `enter(path)` gives the host's texts the path's rows (`text()`) and binds, level by level
// from the outermost row: the members of every row around the path's parent under their bare keys (inner over outer), then the members of the parent
// itself (a row, or a plain group inside one; a plain group outside rows binds nothing, so a
// bare name there reads the top-level field), each the value the values map holds at the
// member's path converted by its dataType (the row's cached object gives it when it is plain),
// and at each level the level's inner repeatable groups under their bare keys reading their
// rows (the group's array as the objects' cache holds it now; a member list as sent never
// stands in for the rows), and at a row the row's plain groups under their keys, each the
// object its members make in the row's object.
// Entering a level counts a step and one per field it binds to the call's steps (the objects'
// cache counts them, as it counts assembling the objects and arrays read). With frames, the
// repeat frames follow the path's rows too (`@current`, `@index`, `@count`, `prev()`/`next()`),
// one per "[n]" of the path, each reading its group's array when pushed; a frame that moves to
// another row first gives the row it leaves its object as the cache holds it then (what writes
// under the row made of it). A member is a path the repeat index records for the row: a key
// naming a list the form does not declare ("notes[0]") or ending in "." binds nothing (the
// row's object holds such data). Fields are written through the host's own writes, so a host
// that stamps its changes (the calculation walks' memos) sees every one.
//
// Moving to another path keeps the levels both paths share and rebinds the rest; a sibling of
// the path bound last changes nothing; the first level that changes, when it binds the same
// keys in the same order as the one it replaces (the rows of one group one after the other),
// gives its fields the new values in place, and the next row of the innermost group is reached
// without reading the path's levels and frames again. Between two calls the bound fields must
// hold what the binding put there (whatever changed one has put it back), and the values may
// change only by writes that `publish` is told of (a member of the innermost level) or that lie
// outside the bound levels' members. `release` (and the destructor) puts every field back as it
// was before the first binding, then pops the frames the binding pushed.
class RowBinding {
 public:
  // Where the rows' objects and the group arrays come from: the cache of `values`, the values
  // map the repeat index was built from, which the owner keeps the cache in step with.
  struct RowObjects {
    InstanceObjects* objects;
    const ValuesMap* values;
  };
  // `frames`: the binding moves the repeat frames too.
  RowBinding(const RepeatIndex& repeat_index, const RowModel& rows, zux::ContextHost& host,
             RowObjects objects, bool frames = false)
      : repeat_index_(&repeat_index),
        rows_(rows),
        host_(host),
        objects_(objects),
        frames_(frames) {}
  // A binding whose repeat index is given later (`use_index`), before its fields are first
  // bound: entering rows for their texts alone needs no index (the seeding builds one only when
  // an expression reads the rows' fields).
  RowBinding(const RowModel& rows, zux::ContextHost& host, RowObjects objects, bool frames = false)
      : repeat_index_(nullptr), rows_(rows), host_(host), objects_(objects), frames_(frames) {}
  void use_index(const RepeatIndex& repeat_index) { repeat_index_ = &repeat_index; }
  RowBinding(const RowBinding&) = delete;
  RowBinding& operator=(const RowBinding&) = delete;
  ~RowBinding() { release(); }

  // When entering a row binds its fields and frames.
  enum class Fields {
    now,   // at once
    later  // at `bind_fields` (a host that first reads its text to learn whether it reads them)
  };
  // Enters the rows around `path`, the one way every host enters a row: its texts read them from
  // now on (`text`), and its fields and frames are bound now or at `bind_fields`. Entering the
  // path entered last binds again (after a `refresh` that gave false).
  void enter(std::string_view path, Fields fields = Fields::now);
  // Binds the fields and frames of the path entered last, when entering left them for later.
  void bind_fields() {
    if (!fields_pending_) return;
    fields_pending_ = false;
    bind(text_.path());
  }
  // How an expression text reads in the rows entered (types/paths.h).
  const RowText& text() const { return text_; }
  // Leaves the levels and frames below those `path` shares with the binding (the rows of a
  // group whose walk ends, at the group's path), binding nothing new.
  void leave(std::string_view path);
  // After a write of `path`, a member of the innermost level bound: its key reads `stored`, the
  // entry the values map holds there now, from now on (put back when the level moves or goes);
  // nothing when the map holds none (null).
  void publish(std::string_view path, const boost::json::value* stored);
  // After a write of `path` to the values under the rows bound (the path bound last, or any
  // other: a walk that writes values without binding their paths): a member of the innermost
  // level reads it at once (`publish`); a member of an outer level has that level bound again
  // at the next binding; the inner and plain groups of the levels holding it, and the rows of the
  // frames' groups it lies in, are noted for `refresh`.
  void written(std::string_view path, const boost::json::value* stored);
  // What an expression reads that the rows bound give it, from its parsed tree: the names its
  // references read (each root and member name of a `$` reference, a bare name, a context
  // reference's members, a member access), whether it reads a row of the innermost frame
  // (`@current`, a bare `$`, `prev()`, `next()`), and the current row of the frame around it
  // (`parent()`). Read once per text by the owner (`reads_of`), handed to every `refresh`.
  struct TextReads {
    std::vector<std::string> names;
    bool frame_rows = false;
    bool parent_row = false;
  };
  static TextReads reads_of(const zux::Expr& tree);
  // Binds anew, from the objects' cache as it stands, what the writes noted since the last
  // refresh changed and the expression read as `reads` may read: a group of a level when it
  // reads the group's key, the frames' rows when it reads a frame. Gives false when a group
  // written had bound nothing (its level goes): the caller binds its path again.
  bool refresh(const TextReads& reads);
  void release() noexcept;
  // Whether some field is bound now.
  bool binds_fields() const { return !saved_.empty(); }

 private:
  struct Level {
    std::string parent;     // the row or group whose members it binds ("r[0]", "r[0].g")
    std::size_t first = 0;  // its first entry in `saved_`
    std::size_t own = 0;    // the entries it bound itself (those after them were published)
  };
  // The row a level lies in, as `find_row` read it.
  struct RowAt {
    std::string_view group;  // in the level's text, or in `split_group_`
    std::uint64_t instance = 0;
    bool canonical = false;  // the row's text is its canonical path
  };
  // Moves the binding to `path`.
  void bind(std::string_view path);
  // Reads `row` into `row_`; false when it names no row.
  bool find_row(std::string_view row);
  using FramePairs = std::vector<std::pair<std::string, std::uint64_t>>;

 public:
  // A repeat frame of a path: its group's path, its row's index, and where the row's text ends
  // in the path ("r[0].s[1].x": ("r", 0, 4), ("r[0].s", 1, 9)); npos when the group's text is
  // held apart (a path not written canonically).
  struct FrameAt {
    std::string_view group;
    std::uint64_t index = 0;
    std::size_t row_end = 0;
  };

 private:
  // The frames of `path` into `wanted_` (`frames_canonical_`: read from its text).
  void find_frames(std::string_view path);
  void restore_from(std::size_t first) noexcept;
  // Binds `key` to `value`, saving what the field held.
  void put(std::string_view key, const zux::Value& value);
  // Appends to `level_` the members of the level `parent`: each path recorded for the row it
  // lies in (`row`, the level itself or the row around a plain group in it) that is "{parent}."
  // and a key with no "." or "[", with the value the values map holds there, converted by its
  // dataType (from `plain`, the row's plain object, when the level is such a row).
  void gather_members(std::string_view parent, std::string_view row,
                      const zux::ObjectMap* plain);
  // What the level `parent` binds, in order, into `level_`: its members, its inner groups'
  // rows, a row's plain groups. Counts the level's steps.
  // `row_known`: `row_` already holds the row the level lies in.
  void collect_level(std::string_view parent, bool row_known = false);
  // Moves the innermost level to `parent` in place when `parent` binds the same keys in the same
  // order (what the walk published to it put back first); else leaves what `parent` binds in
  // `level_` and the level as it was, and gives false.
  bool move_innermost(std::string_view parent, bool row_known);
  // Moves the innermost level, a row, to the row `parent` of the same group, with its frame,
  // when that is all `path` changes (see the definition); false when it is not.
  bool move_to_next_row(std::string_view path, std::string_view parent);
  // Moves `frame`, pushed for `at` (its group and row), to the row `index`.
  void move_frame(zux::RepeatContext& frame, std::pair<std::string, std::uint64_t>& at,
                  std::uint64_t index);
  // Moves the innermost frame to the row `index` of its group.
  void move_last_frame(std::uint64_t index);
  // The levels of `path` into `wanted_levels_`: every row around its parent ("r[0]" and
  // "r[0].s[1]" around "r[0].s[1].g"), outer first, then the parent itself when it lies in a
  // row; gives how many of them the binding holds already.
  std::size_t find_levels(std::string_view path);
  // Gives `put` each plain group of the row at `row` (`row_`) under its key, as the object its
  // members make in the row's object.
  template <class Put>
  void bind_plain_groups(std::string_view row, const Put& put);
  // Moves the frames to `wanted_`.
  void move_frames();

  // A group of a level a write changed (`written`), and a row of a frame's group.
  struct StaleGroup {
    std::string level;  // the level's parent
    std::string key;
    bool rows = false;  // an inner repeatable group (else a plain group of the row)
  };
  struct StaleRow {
    std::string group;
    std::uint64_t index = 0;
  };

  const RepeatIndex* repeat_index_;  // set before any field is bound
  const RowModel& rows_;
  zux::ContextHost& host_;
  RowObjects objects_;
  bool frames_;
  // Each bound field and what it held before (none: absent), in binding order.
  std::vector<std::pair<std::string, std::optional<zux::Value>>> saved_;
  std::vector<Level> levels_;
  std::vector<std::string_view> wanted_levels_;  // working room of `bind`
  std::vector<std::string_view> plain_groups_;   // working room of `bind_plain_groups`
  std::vector<std::pair<std::string_view, zux::Value>> level_;  // of `collect_level`
  std::string prefix_;
  std::string row_prefix_;
  std::string group_path_;
  std::string split_group_;
  RowAt row_;
  FramePairs pushed_;
  // The parent of the path bound last, when its siblings need nothing more (empty: none).
  std::string bound_parent_;
  std::vector<FrameAt> wanted_;  // of `find_frames`, in the path bound (or `wanted_texts_`)
  std::vector<std::string> wanted_texts_;
  std::vector<FrameAt> row_frames_;  // working room of `find_row`
  bool frames_canonical_ = true;
  std::vector<StaleGroup> stale_groups_;
  std::vector<StaleRow> stale_rows_;
  RowText text_;  // the rows entered, for texts
  bool fields_pending_ = false;
};

// The repeatable groups outside rows, as a host over `base` gives them to an owner that writes
// values between expressions and wants each expression to read what was written before it (the
// seeding of initial values): a row read by its index (`$lines[3].qty`, what the 1-based rewrite
// makes of a row's own `$lines.qty`) is lent by itself as the objects' cache holds that row now,
// which every write keeps in step, so reading one row costs the row and not the group; every
// other read of a group (`$lines`, `count($lines)`, `$h[1].inc[*].amt` through its array, a group
// inside a plain group) reads its array, which `bind_whole` binds in `base` through
// `bind_group_arrays` before the expression runs. The rows around an item path are the row
// binding's, entered over the same host.
class GroupsInStep final : public zux::EvalHost {
 public:
  // `groups`: the repeatable groups outside rows, by path.
  GroupsInStep(zux::ContextHost& base, const RowModel& rows, RowBinding::RowObjects objects,
               std::span<const std::string> groups)
      : base_(base), rows_(rows), objects_(objects), groups_(groups) {}
  // The repeat index the cache reads, before any row is lent or array bound.
  void use_index(const RepeatIndex& index) { index_ = &index; }

  // What the expression `tree` reads of the groups outside rows: `any`, some group (at, under or
  // around its path); `whole`, the groups it reads otherwise than one row by its index, which
  // `bind_whole` binds.
  struct Reads {
    bool any = false;
    std::vector<std::size_t> whole;  // positions in `groups`
  };
  Reads reads_of(const zux::Expr& tree) const;
  // Binds the array of each group of `reads.whole` in the base host as the cache holds it now
  // (a group with no rows stays as the host holds it: a value sent at its path, or nothing).
  void bind_whole(const Reads& reads);

  zux::Value resolve_field(zux::PathSegments segments) const override {
    return base_.resolve_field(segments);
  }
  zux::Value resolve_field_part(zux::PathSegments segments, std::uint64_t index,
                                std::optional<std::string_view> member) const override {
    return base_.resolve_field_part(segments, index, member);
  }
  const zux::Value* lend_field(zux::PathSegments segments) const override {
    return base_.lend_field(segments);
  }
  const zux::Value* lend_field_part(zux::PathSegments segments, std::uint64_t index,
                                    std::optional<std::string_view> member) const override {
    return base_.lend_field_part(segments, index, member);
  }
  const zux::Value* lend_field_element(zux::PathSegments segments,
                                       std::uint64_t index) const override;
  zux::Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                             zux::PathSegments segments) const override {
    return base_.resolve_context(name, argument, segments);
  }
  bool valid(zux::PathSegments segments) const override { return base_.valid(segments); }
  bool relevant(zux::PathSegments segments) const override { return base_.relevant(segments); }
  bool readonly(zux::PathSegments segments) const override { return base_.readonly(segments); }
  bool required(zux::PathSegments segments) const override { return base_.required(segments); }
  zux::Value prev() const override { return base_.prev(); }
  zux::Value next() const override { return base_.next(); }
  zux::Value parent() const override { return base_.parent(); }
  std::expected<zux::DateValue, zux::TimezoneContextError> today() const override {
    return base_.today();
  }
  std::expected<zux::DateValue, zux::TimezoneContextError> now() const override {
    return base_.now();
  }
  std::optional<std::string> locale() const override { return base_.locale(); }
  std::optional<std::string> format_pattern(std::string_view style) const override {
    return base_.format_pattern(style);
  }
  zux::Value runtime_meta(std::string_view key) const override { return base_.runtime_meta(key); }

 private:
  zux::ContextHost& base_;
  const RowModel& rows_;
  RowBinding::RowObjects objects_;
  std::span<const std::string> groups_;
  const RepeatIndex* index_ = nullptr;
  const zux::Value null_;
};

}  // namespace quorvane::eval
