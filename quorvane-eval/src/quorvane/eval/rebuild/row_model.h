// The row model of one evaluation: which rows every repeat group instance has, and which inner
// groups each row or group holds, read once off the expanded item tree.
//
// The expansion (expand_repeats.h) already sizes every group by the one rule of the form: the
// larger of the list's length and one past the highest flat index the data names, raised to
// `minRepeat`, within the instance caps. The model records the rows that rule gave, so that
// every reader that asks how many rows a group has or whether a row exists (the instances of a
// `[*]` shape, a shape on one row, the bare names of a row's inner groups) gets the rows the
// calculations and field validation walk, and never counts again from the data on its own.
//
// Invariants: keys are group instance paths as the tree writes them ("r", "r[0].s"); a group
// absent from the model is no repeatable group of the tree, or lies in a row that was not
// expanded. Built in one iterative walk; holds copies of the paths it needs, so it outlives
// nothing it borrows.
//
// Users: the driver (builds it once per call), revalidation (field and shape binding, `[*]`
// shape instances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/eval/rebuild/item_tree.h"
#include "zux/host.h"

namespace quorvane::eval {

class RowModel {
 public:
  // The model of `nodes`, an expanded item tree.
  static RowModel build(const std::vector<ItemNode>& nodes);

  // The rows of the repeatable group instance `group` ("r", "r[0].s"), or none when the tree
  // holds no such group instance.
  std::optional<std::uint64_t> rows(std::string_view group) const;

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

 private:
  std::unordered_map<std::string, std::uint64_t, zux::TransparentStringHash, std::equal_to<>>
      rows_;
  std::unordered_map<std::string, std::vector<std::string>, zux::TransparentStringHash,
                     std::equal_to<>>
      inner_groups_;
};

}  // namespace quorvane::eval
