// Seeding the values of an expanded tree before the first recalculation: the pre-populations
// from instances, then the initial values, outside rows and in every row, each at its own path
// where the data holds nothing. An initial value's expression reads what a calculation at its
// path reads: in a row, the row entered by the row binding (`RowBinding`, the one way every
// phase enters rows) with its text given the row (the 1-based rewrite); a group outside rows
// as the row binding's `GroupsInStep` gives it over the values as seeded so far: one row at a
// time from the objects' cache where one row is read (`$lines[3].qty`), else its array bound by
// `bind_group_arrays` (`count($lines)`, `$h[1].inc[*].amt`).
//
// Users: the driver, once the item tree is prepared (rebuild/prepared_tree.h); the C++ tests, which
// seed values maps they make by hand item by item.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/prepared_tree.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/host.h"

namespace quorvane::eval {

// Pre-population from a named instance for one item: its path, the instance's name and the path
// inside it.
void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances);

// What an initial value's expression reads of the rows once they exist, kept in step with the
// values as the seeding writes them: every repeatable group outside rows under its path, read
// as a calculation reads it (1-based, rows created up to minRepeat included), and for an item in
// a row what the rows around it give (its row's members under their bare keys, its inner and
// plain groups, the repeat frames). The seeding (recalculate/seeding.h) gives one, made over the
// row binding of the calculation walks.
class InitialRowReads {
 public:
  virtual ~InitialRowReads() = default;
  // Enters the rows around `path` (in `host`, over `values`) for the item's initial value
  // `expression`, and gives its text as it reads there (the row's own `$lines.qty`, the column
  // `$lines[*].qty`), which `host_for` is then given.
  // `in_row`: the item lies in a row.
  virtual std::string enter(zux::ContextHost& host, const ValuesMap& values,
                            std::string_view path, std::string_view expression, bool in_row) = 0;
  // Binds what the text entered last (parsed: `tree`) reads of the rows and of the groups outside
  // them, and gives the host it runs in.
  virtual const zux::EvalHost& host_for(std::string_view text, const zux::Expr& tree) = 0;
  // After `path` was written in `values`.
  virtual void written(const ValuesMap& values, std::string_view path) = 0;
};

struct InitialValueScratch {
  std::vector<std::string> dirty;
  std::optional<zux::ContextHost> host;
  std::optional<std::string> now_iso;
  std::size_t max_value_depth = kMaxValueDepth;  // of a value an expression gives (stored_json)
  // What an expression reads of the rows (borrowed; null: no rows are read).
  InitialRowReads* row_reads = nullptr;
  // The paths at which an initial value's expression gave a number stored as the text of its
  // exact digits (no double holds it).
  std::vector<std::string> number_texts;
};

// An item's initial value stored at its path where the data holds nothing (items are seeded in
// pre-order); `in_row`: the item lies in a row, whose rows its expression reads.
void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget = nullptr,
                         bool in_row = false);

// Seeds `values` from `tree` (its seed lists and expanded nodes): every pre-population before
// every initial value; outside rows before inside them, each in item order, and an expression
// reads those stored before it. Gives the paths at which an initial value's number was stored
// as the text of its exact digits (no double holds it).
std::vector<std::string> seed_values(const PreparedItemTree& tree, ValuesMap& values,
                                     const EvalInputs& inputs);

}  // namespace quorvane::eval
