// Instance objects and group arrays: what a row gives the expressions of an item inside it as
// values (the row binding, recalculate/row_binding.h, binds its members under their bare keys,
// its inner and plain groups, and the repeat frames that @current/@index/@count, prev(), next()
// and parent() read from the group arrays), assembled by the repeat index (repeat_index.h).
//
// `InstanceObjects` keeps assembled instance objects and group arrays for one values map and hands
// out the same values again until a write under them invalidates them, so a walk that enters a
// hundred instances again and again assembles only those whose values changed.
//
// Users: the row binding (every phase enters rows through it: the calculation and state walks,
// field validation, shapes, row variables), shapes (group arrays) and item texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/recalculate/repeat_index.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_table.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

// Instance objects and group arrays assembled from one values map, kept until a value under them
// changes. Whatever it gives equals what assembling them anew from the values map as it stands
// would give, provided the owner calls `invalidate` with the path of every write
// to that map (a write under instance n of a group drops that instance's object and the group's
// array, at every nesting level; a write at a group's own path drops its array). Bound to one
// RepeatIndex and one values map for its whole life; copying it copies only shared values.
//
// Its work is counted to the call's steps once the owner names them (`charge_to`; validation
// does, while the calculation walks count a row by `row_entry_steps` with each run, which stays
// the same when a walk is left out, and the rows they leave rebuilt, `charge_rebuilds_to`):
// assembling an instance object by its recorded paths (`assembly_steps`), a group array one per
// instance, and what the row binding counts through it (`charge`) for entering rows. Without
// that walks over large repeats (nested groups of many rows, each entered on every walk) would
// spend time that no budget counts. The steps belong to the owner, not to the cached values: a
// copy or a move starts without them and an assignment keeps the ones of the object assigned to.
class InstanceObjects {
 public:
  InstanceObjects() = default;
  InstanceObjects(const InstanceObjects& other)
      : groups_(other.groups_), rows_(other.rows_) {}
  InstanceObjects(InstanceObjects&& other) noexcept
      : groups_(std::move(other.groups_)), rows_(other.rows_) {
    other.last_group_ = nullptr;
  }
  InstanceObjects& operator=(const InstanceObjects& other) {
    groups_ = other.groups_;
    rows_ = other.rows_;
    last_group_ = nullptr;
    near_.clear();
    return *this;
  }
  InstanceObjects& operator=(InstanceObjects&& other) noexcept {
    groups_ = std::move(other.groups_);
    rows_ = other.rows_;
    last_group_ = nullptr;
    other.last_group_ = nullptr;
    near_.clear();
    return *this;
  }

  // Takes the rows of each group array from `rows` (borrowed; the call's row model, which
  // outlives the cache's use): a group instance has the rows the item tree was expanded to,
  // caps included, whatever else the values map holds for it, and one the model does not know
  // (or every one, before a model is given) has none.
  void count_rows_by(const RowModel* rows) {
    if (rows != rows_) {
      groups_.clear();
      near_.clear();
    }
    rows_ = rows;
    last_group_ = nullptr;
  }
  // The row model the arrays are counted by (null: none given).
  const RowModel* row_model() const { return rows_; }
  // Counts this cache's work (and what `charge` is given) to `steps` (borrowed; null: nothing).
  void charge_to(zux::CallSteps* steps) { steps_ = steps; }
  // Counts to `steps` (borrowed; null: nothing) only the objects that `row_left` assembles
  // again: the calculation walks, which count a row's entry with each run, count so the rebuild
  // of a row whose nested rows changed during the walk (once per row left, whatever the runs
  // inside it: a walk that writes nothing rebuilds nothing, so a walk left out would not have).
  void charge_rebuilds_to(zux::CallSteps* steps) { rebuild_steps_ = steps; }
  void charge(std::uint64_t steps) {
    if (steps_) steps_->spend(steps);
  }
  // What assembling an object from `paths` recorded paths counts: a step, and per path one when
  // the members are plain (a lookup and a copy each) or `kAssembledPathSteps` when the object is
  // assembled as JSON (each path parsed, looked up, copied into the tree, and the tree converted).
  static constexpr std::uint64_t kAssembledPathSteps = 32;
  static std::uint64_t assembly_steps(std::size_t paths, bool plain) {
    return 1 + static_cast<std::uint64_t>(paths) * (plain ? 1 : kAssembledPathSteps);
  }

  const zux::Value& object(const RepeatIndex& index, std::string_view group,
                           std::uint64_t instance, const ValuesMap& values);
  // `object` for the row a repeat frame leaves, which entering it assembled (a row at its
  // canonical path): an object assembled now is mostly one that a write under the row dropped
  // meanwhile, and is counted as `charge_rebuilds_to` says.
  const zux::Value& row_left(const RepeatIndex& index, std::string_view group,
                             std::uint64_t instance, const ValuesMap& values);
  // `converted`, when given, maps keys of `values` (and nothing else) to their stored values
  // converted as `json_to_zux_value` converts them with the path's dataType (a host's fields
  // before any expression ran): instances assembled now take their plain members from it
  // instead of converting the stored values again; a key it lacks is converted. `unconverted`,
  // when given with it, holds every key of `values` that `converted` lacks (a path it lacks
  // and that is not held is absent from `values`, which is then not searched for it): a set,
  // so each path costs one lookup however many keys it holds.
  const std::optional<zux::Value>& group_array(
      const RepeatIndex& index, std::string_view group, const ValuesMap& values,
      const zux::ValueMap* converted = nullptr,
      const std::unordered_set<std::string_view>* unconverted = nullptr);
  // What a host held at the group paths before `bind_group_arrays` bound them there.
  using HeldFields = std::vector<std::pair<std::string, std::optional<zux::Value>>>;
  // The one way every phase binds the groups whole: each group of `groups` at its path in `host`,
  // its array as `group_array` gives it (`$lines`, `count($lines)`, `$lines[2].qty`,
  // `$order[1].lines`); a group that reads null (left out with no rows) is left as the host
  // holds it. Every array is assembled before any is bound (`converted` and `unconverted` as
  // for `group_array`: the first binding of a walk, while the host's fields are the values
  // converted), so no group's array stands in the fields in place of a converted value another
  // group reads. With `held`, what the host held at each path bound is appended to it, for
  // `put_back_group_arrays` (a host the binder borrows).
  void bind_group_arrays(const RepeatIndex& index, const ValuesMap& values,
                         std::span<const std::string> groups, zux::ContextHost& host,
                         HeldFields* held = nullptr, const zux::ValueMap* converted = nullptr,
                         const std::unordered_set<std::string_view>* unconverted = nullptr);
  // Puts back in `host` what `held` kept (last bound first), and empties it.
  static void put_back_group_arrays(zux::ContextHost& host, HeldFields& held);
  void invalidate(std::string_view path);
  // After a write of `path` to `values`: as `invalidate`, except that a cached plain object of
  // the instance that `path` names directly ("{group}[{n}].{member}", one level, a plain member
  // recorded for that instance) is brought up to date in place of being dropped: the member gets
  // the new value at the position assembling would give it.
  void update(const RepeatIndex& index, std::string_view path, const ValuesMap& values);
  // The same, given the value now stored at `path` in `values` (null when there is none).
  void update(const RepeatIndex& index, std::string_view path, const ValuesMap& values,
              const boost::json::value* stored);
  // The object of instance `instance` when every value path recorded for it is
  // "{group}[{instance}].{member}" with a plain member name (no dot or bracket), and the object
  // holds exactly those members, each converted as `json_to_zux_value` converts the stored value
  // with its path's dataType; else null. Valid until the next call on this cache.
  const zux::ObjectMap* plain_object(const RepeatIndex& index, std::string_view group,
                                     std::uint64_t instance, const ValuesMap& values);
  // What a row binds from, found once per instance and prefix (a row whose inner rows hold many
  // paths is entered again and again, and each entry reads only these): `positions` in `paths`
  // (an instance's recorded paths, held by the bound index) of the paths right under `prefix`
  // (the instance's canonical path and a "."), its members ("{prefix}{m}") and its plain
  // groups' ("{prefix}{g}.{...}"), leaving out those below the rows of an inner group
  // ("{prefix}{s}[n]...").
  struct NearPaths {
    std::string prefix;
    std::vector<std::uint32_t> positions;
    // Those of `positions` with no "[" after the prefix: the members and the plain groups'
    // members outside the rows of any group, what a level's members are found among.
    std::vector<std::uint32_t> flat;
  };
  const NearPaths& near_paths(const std::vector<std::string>& paths, std::string_view prefix);

 private:
  struct Group;

 public:
  // An inner group of a row: its key, its path ("{group}[{n}].{key}", the cache's own copy) and
  // where the cache keeps its array. Valid while the cache lives and is not given another row
  // model or list of sent lists (its groups are never dropped otherwise).
  struct InnerGroup {
    std::string_view key;
    std::string_view path;
    Group* group;
  };
  // The inner groups of row `instance` of `group`, as the row model lists them, found once per
  // row and kept with its object (a write under the row finds them again). Lets a walk that
  // enters the row again and again bind its inner groups' rows (`inner_array`) without forming
  // or looking up their paths.
  std::span<const InnerGroup> inner_groups(const RepeatIndex& index, std::string_view group,
                                           std::uint64_t instance, const ValuesMap& values);
  // What a row binding reads of row `instance` of `group` on entering it, from one lookup of
  // the row: `plain_object`, and `inner_groups` when `inner` (else empty).
  struct RowParts {
    const zux::ObjectMap* plain;
    std::span<const InnerGroup> inner;
  };
  RowParts row_parts(const RepeatIndex& index, std::string_view group, std::uint64_t instance,
                     const ValuesMap& values, bool inner);
  // `group_array` of the inner group.
  const std::optional<zux::Value>& inner_array(const RepeatIndex& index, const InnerGroup& inner,
                                               const ValuesMap& values) {
    return array_of(index, *inner.group, inner.path, values, nullptr, nullptr);
  }

 private:
  // `InnerGroup`s point into one cache's groups: a copy of an entry (a copy of the cache) finds
  // its own again.
  struct InnerGroups {
    bool known = false;
    std::vector<InnerGroup> list;
    InnerGroups() = default;
    InnerGroups(const InnerGroups&) noexcept {}
    InnerGroups(InnerGroups&&) noexcept = default;
    InnerGroups& operator=(const InnerGroups&) noexcept {
      known = false;
      list.clear();
      return *this;
    }
    InnerGroups& operator=(InnerGroups&&) noexcept = default;
  };
  struct Entry;
  // The inner groups of `row`, the entry of row `instance` of `group` (see `inner_groups`).
  std::span<const InnerGroup> inner_of(Entry& row, std::string_view group, std::uint64_t instance);
  struct Entry {
    zux::Value value;
    bool built = false;  // the entry holds an assembled object
    bool plain = false;  // built member by member from plain member paths
    // The instance's recorded paths in the bound index (which outlives this cache).
    const std::vector<std::string>* paths = nullptr;
    InnerGroups inner;  // found on first use
  };
  // The objects of a group's instances: those below the instance count its array was last
  // assembled for by position (one block, copied and dropped as one), any other by number.
  // `dense` never outgrows that count, so it takes no more room than the array itself.
  struct Group {
    std::vector<Entry> dense;
    std::unordered_map<std::uint64_t, Entry> sparse;
    std::optional<std::optional<zux::Value>> array;  // outer: assembled; inner: any instance

    // The built entry of `instance`, or null.
    Entry* find(std::uint64_t instance) {
      if (instance < dense.size()) return dense[instance].built ? &dense[instance] : nullptr;
      if (sparse.empty()) return nullptr;
      const auto it = sparse.find(instance);
      return it == sparse.end() ? nullptr : &it->second;
    }
    // A row's inner groups depend on the row model alone, so a row held by position keeps them
    // when its object is dropped and built again (a walk that writes under its rows rebuilds
    // them again and again).
    Entry& put(std::uint64_t instance, Entry entry) {
      entry.built = true;
      if (instance < dense.size()) {
        Entry& slot = dense[instance];
        if (!entry.inner.known && slot.inner.known) entry.inner = std::move(slot.inner);
        return slot = std::move(entry);
      }
      return sparse.insert_or_assign(instance, std::move(entry)).first->second;
    }
    void erase(std::uint64_t instance) {
      if (instance < dense.size()) {
        Entry& slot = dense[instance];
        slot.value = zux::Value();
        slot.built = false;
        slot.plain = false;
        slot.paths = nullptr;
      } else if (!sparse.empty()) {
        sparse.erase(instance);
      }
    }
    // Makes room for instances below `count` by position, moving those held by number there.
    void widen(std::uint64_t count);
  };
  Group& group_of(std::string_view group);
  // `group_array` of the group kept in `entry` under `group`.
  const std::optional<zux::Value>& array_of(const RepeatIndex& index, Group& entry,
                                            std::string_view group, const ValuesMap& values,
                                            const zux::ValueMap* converted,
                                            const std::unordered_set<std::string_view>* unconverted);
  // Adds to `object`, the row `instance` of `group`, the rows of each inner group that has rows
  // but no member path to assemble them from (a group without children): as many empty objects
  // as the row model gives it. Whether it added any.
  bool add_pathless_groups(std::string_view group, std::uint64_t instance,
                           zux::Value& object) const;
  // The same for the row at `row` ("r[0].s[1]"), and in the rows of its inner groups at every
  // depth (rows assembled from member paths hold no group their paths do not name), looking only
  // where the row model has such a group below. `row` is extended as the walk goes down and is
  // as it was on return.
  bool add_pathless_groups_at(std::string& row, zux::Value& object) const;
  // The entry of `instance`, assembled when none is kept (`assembled`, when given, is then set).
  Entry& entry_of(const RepeatIndex& index, std::string_view group, std::uint64_t instance,
                  const ValuesMap& values, bool* assembled = nullptr);

  std::unordered_map<std::string, Group, zux::KeyedStringHash, std::equal_to<>> groups_;
  // The group `group_of` gave last and its name (the key in `groups_`): walks ask for one group
  // again and again. Groups are never removed, so the entry stays valid; a copy or move starts
  // without it.
  std::string_view last_name_;
  Group* last_group_ = nullptr;
  zux::CallSteps* steps_ = nullptr;
  zux::CallSteps* rebuild_steps_ = nullptr;
  const RowModel* rows_ = nullptr;
  // `near_paths`, by the address of the recorded paths (the bound index's, which outlives this
  // cache).
  std::unordered_map<const std::vector<std::string>*, NearPaths> near_;
};

// What entering the repeat row at `parent_path` (an item's parent path) counts for a calculation
// run there, besides `kCalculationRunSteps`: a step per value path the index records for the row,
// `InstanceObjects::kAssembledPathSteps` for a path below a nested group or a dotted member (its
// row is bound from, and its object assembled as, JSON). Depends on the row only, never on what a
// walk finds cached, so a run taken as it was spends what running it would. 0 outside a row.
std::uint64_t row_entry_steps(const RepeatIndex& index, std::string_view parent_path);

}  // namespace quorvane::eval
