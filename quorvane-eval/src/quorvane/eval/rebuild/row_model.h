// The row model of one evaluation: which rows every repeat group instance has, and which inner
// groups each row or group holds, as the expansion decided them.
//
// The expansion (expand_repeats.h) sizes every group by the one rule of the form: the larger of
// the list's length and one past the highest flat index the data names, raised to `minRepeat`,
// within the cap per group and the one node limit of the call, applied in document order. It
// fills the model as it goes (`add_group`), groups without children included, so the model is
// the only count of rows: the group arrays, the repeat index, the instances of a `[*]` shape, a
// shape on one row and the bare names of a row's inner groups all read it, and nothing counts
// again from the data on its own.
//
// Invariants: keys are group instance paths as the tree writes them ("r", "r[0].s"); a group
// absent from the model is no repeatable group of the tree, or lies in a row that was not
// expanded, and has no rows. Holds copies of the paths it needs, so it outlives nothing it
// borrows. `groups()` lists the groups in the order they were added (pre-order for the
// expansion), so equal inputs give equal lists.
//
// Users: the expansion (fills it), the kept item trees (keep it with their tree), the driver
// (hands it to every phase), the repeat index and its cache signature, the group arrays,
// revalidation (field and shape binding, `[*]` shape instances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvane/eval/types/path_table.h"
#include "zux/host.h"

namespace quorvane::eval {

class RowModel {
 public:
  // A group instance and its rows, in the order `add_group` was called.
  struct Group {
    std::string path;
    std::uint64_t rows = 0;
    bool sent_list = false;
    bool childless = false;
    friend bool operator==(const Group&, const Group&) = default;
  };

  // Records that the group instance at `path` (its item key `key`, inside the row or group
  // `parent`, none at the top) has `rows` rows. Two groups of one key path (a Definition that
  // repeats a key) are one set of rows, as many as the larger has.
  // `childless`: the group has no children, so its rows have no member paths. `sent_list`: the
  // data sent a list for it (empty or not), so that with no rows it reads as an empty list
  // rather than as nothing.
  void add_group(std::string_view path, const std::optional<std::string>& parent,
                 std::string_view key, std::uint64_t rows, bool childless = false,
                 bool sent_list = false);

  // The rows of the repeatable group instance `group` ("r", "r[0].s"), or none when the tree
  // holds no such group instance.
  std::optional<std::uint64_t> rows(std::string_view group) const;

  // What the group instance reads as when it has no rows: an empty list when the data sent one
  // for it, nothing (null) when it was left out. A group with rows reads them either way.
  bool reads_empty_list(std::string_view group) const;

  // What a row's object holds for the inner group instance `group`, which no member path of the
  // row names: as many empty rows as it has when it has no children, an empty list when it was
  // sent as one and has no rows; none otherwise (its rows' members give it).
  std::optional<std::uint64_t> pathless_rows(std::string_view group) const;

  // False when `path` names a row that does not exist: some "[n]" of it follows a group
  // instance of the model with n rows or fewer. A path whose groups the model does not know
  // (no repeatable group of the tree) is not judged here and gives true.
  bool rows_exist(std::string_view path) const;

  // The instance paths of a target written with "[*]" (`r[*].x`, `r[*].s[*].x`, `r[*]`), in
  // row order, outer rows first, at most `limit` of them. A "[*]" after anything but a
  // repeatable group of the tree gives no instance.
  std::vector<std::string> instances(std::string_view target, std::size_t limit) const;

  // The keys of the repeatable groups directly inside the row or group at `parent` ("r[0]",
  // "g"), in item order.
  std::span<const std::string> inner_groups(std::string_view parent) const;

  // Whether some group instance inside a row has rows without member paths (a group without
  // children) or was sent as an empty list: the row's object is given those groups apart, since
  // no member path of the row names them.
  bool has_pathless_inner_groups() const { return pathless_inner_; }
  // Whether such a group lies in the row `path` ("r[0].s[1]"), or one sent as an empty list lies
  // anywhere below the row or group instance `path` ("r", "r[0]", "r[0].s").
  bool holds_pathless_groups(std::string_view path) const {
    return pathless_rows_above_.contains(path);
  }

  // Every group instance with its rows, in the order they were added.
  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::vector<Group> groups_;
  // The position of each group instance in `groups_`.
  std::unordered_map<std::string, std::size_t, zux::TransparentStringHash, std::equal_to<>>
      at_;
  // Each row or group holding repeatable groups with their keys, found through a flat index of
  // the parents (every row entry of a walk asks for its own: one probe, no node per parent).
  struct Inner {
    std::string parent;
    std::vector<std::string> keys;
  };
  std::vector<Inner> inner_;
  TextPositions inner_at_;
  bool pathless_inner_ = false;
  // The rows holding a group without member paths, and the rows and group instances below which
  // one sent as an empty list lies.
  std::unordered_set<std::string, zux::TransparentStringHash, std::equal_to<>>
      pathless_rows_above_;
};

}  // namespace quorvane::eval
