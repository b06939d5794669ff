// Passes 4 and 5 of a Definition: every expression the Definition carries (binds, shapes,
// variables, the embedded screener) must parse (E400), so should the {{ }} segments of its
// messages (W400: evaluation shows one that does not as written), and the bind and variable
// expressions must not depend on each other in a cycle (E500). The bind members written on an
// item itself, which evaluation reads where no bind for the item has the same member, and an
// item's `initialValue` expression are checked too, as warnings: W401 for one that does not
// parse, W501 for a cycle that runs through one of them.
//
// Pass 4 parses each distinct text once per run and records the bind and variable expressions
// that parse; pass 5 builds from the records a graph over binds and variables and searches it for
// cycles. A variable is the node "@name" (its first declaration: evaluation orders a name by that
// one), which "@name" references name. A bind's node is the item it governs, named by its path
// without "[*]" (rows[*].total is the node rows.total, a bare key naming one nested item is that
// item's path); an edge goes to the item each reference names (a bare key inside a repeatable
// group names its sibling in the same row first, in a scoped variable the scope's child; a path
// into a field's value names the field). Binds with an index in their path (rows[1].total) never
// apply and stay out of the graph. Edges are flat arrays, linear in the records. The search is
// iterative (a chain of any length cannot exhaust the stack), visits keys and dependencies in
// insertion order (so the same document always gives the same findings), keeps the found cycles
// in a hash set of their rotated forms, and reports at most `kMaxReportedCycles` of them.
// Used by the driver's Definition road (and the Screener pass for its own expressions).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {

// A bind expression that parsed, one that feeds the dependency graph: the path pass 4 gave it,
// the bind path it belongs to (as written), and the field paths it references with their "[*]"
// and "[n]" removed (in byte order, no repeats), taken from the tree pass 4 parsed so that pass 5
// parses nothing again. Expressions outside the graph leave no record.
struct ExpressionRecord {
  std::string path;
  std::string graph_key;
  std::vector<std::string> references;
  // A `required` or `readonly` expression: it sets a flag of its field, never the value, so its
  // reading the field's own value closes no loop and makes no edge of the node to itself.
  bool flag = false;
  // A variable's scope (an item's key path; empty for "#" and for binds): its expression reads
  // the scope item's children by their short names.
  std::string scope = {};
  // An expression written on an item itself (`calculate` on the item, no bind replacing it):
  // a cycle that needs one of its edges is W501, not E500.
  bool item_member = false;
};

// A graph with many overlapping cycles can hold far more cycles than it has keys, and each cycle
// is written out key by key. The search stops recording after this many cycles, or once the
// recorded cycles hold more than four keys per graph key in all, so the findings stay linear in
// the size of the document. Each reported cycle is distinct.
inline constexpr std::size_t kMaxReportedCycles = 100;
inline constexpr std::size_t kCycleKeysPerGraphKey = 4;

// Parses `source`; appends E400 "ZUX parse error: {display}" at `path`, or, when it belongs to a
// bind (`graph_key`), a record.
void check_zux_parse(std::string_view source, std::string path, std::optional<std::string> graph_key,
                     std::vector<ExpressionRecord>& records, std::vector<LintDiagnostic>& diagnostics);

// The bind part of pass 4 for `binds` (object form or array form) under `base_path`.
void check_bind_expressions(const boost::json::value* binds, std::string_view base_path,
                            std::vector<LintDiagnostic>& diagnostics,
                            std::vector<ExpressionRecord>& records);

// Pass 4 over a Definition: the diagnostics and the records, each in document order, then the
// W401 findings and records of the item members evaluation reads, and the W400 findings of its
// messages (binds, shapes, and the items of `items`, the document's item index, when given; the
// item members are read only with it). Each distinct expression text is parsed once per call.
std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_definition_expressions(
    const boost::json::value& definition, const ItemIndex* items = nullptr);

// A field path without its wildcards and indexes: rows[*].amount and rows[2].amount give
// rows.amount. Other bracket groups stay as written.
std::string index_free_reference(std::string_view field_path);

// Pass 5: one E500 per distinct cycle among the records of binds and variables, at the first path
// recorded for the cycle's first key (after rotation to its smallest key), "Dependency cycle
// detected: a → b → a". Then, with the item members' records added, one W501 per distinct cycle
// that needs an edge drawn by an item member, at the path of the first such member along the
// rotated cycle; a cycle of bind and variable edges alone is left to E500.
// `items` (the document's item index, when it has one) resolves bind paths and references to the
// items they name; without it they are taken as written.
std::vector<LintDiagnostic> check_dependency_cycles(const std::vector<ExpressionRecord>& records,
                                                    const ItemIndex* items = nullptr);

}  // namespace quorvane::lint
