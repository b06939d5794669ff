// Passes 4 and 5 of a Definition: every expression the Definition carries (binds, shapes,
// variables, the embedded screener) must parse (E400), and the bind expressions must not depend
// on each other in a cycle (E500).
//
// Pass 4 parses each distinct text once per run and records the bind expressions that parse;
// pass 5 builds from the records a graph from bind path to the names its expressions reference
// (flat arrays, linear in the records) and searches it for cycles. The search is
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

namespace quorvane::lint {

// A bind expression that parsed, one that feeds the dependency graph: the path pass 4 gave it,
// the bind it belongs to, and its dependency names (first segments of the field paths it
// references, in byte order, no repeats), taken from the tree pass 4 parsed so that pass 5
// parses nothing again. Expressions outside the graph leave no record.
struct ExpressionRecord {
  std::string path;
  std::string graph_key;
  std::vector<std::string> dependency_names;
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

// Pass 4 over a Definition: the diagnostics and the records, each in document order. Each
// distinct expression text is parsed once per call.
std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_definition_expressions(
    const boost::json::value& definition);

// The dependency name of a referenced field path: its text up to the first "." or "[".
std::string dependency_name(std::string_view field_path);

// Pass 5: one E500 per distinct cycle among the bind records, at the first path recorded for the
// cycle's first key (after rotation to its smallest key), "Dependency cycle detected: a → b → a".
std::vector<LintDiagnostic> check_dependency_cycles(const std::vector<ExpressionRecord>& records);

}  // namespace quorvane::lint
