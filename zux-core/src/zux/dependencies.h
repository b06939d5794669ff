// Dependency extraction: what one parsed expression reads, found by walking its syntax tree
// without evaluating it. The record lists the referenced field paths, the `@` context
// references, the named instances consulted and the field paths whose state flags are asked
// for, plus three facts about the expression's shape (bare `$`, a `[*]` wildcard, the repeat
// neighbours `prev`, `next`, `parent`).
//
// Names bound by a `let` (inside its body) and `$` (inside the predicate of the per-element
// builtins) are no field references. The walk is iterative, so trees of any depth (long operator
// chains build trees as deep as the chain is long) are walked with a bounded stack, and it
// cannot fail.
//
// Used by the Python function `extract_deps` and by the evaluation engine, which orders
// variables by the `@` references among them: every context-reference text starts with "@" and
// the referenced name, the name ending at the first "." or "(".
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "zux/parser.h"

namespace zux {

// The dependencies of one expression. The sets hold each text once; their iteration order is
// unspecified and callers treat them as unordered.
struct Dependencies {
  std::unordered_set<std::string> fields;         // field paths, e.g. "a.b[2].c", "items[*].amount"
  std::unordered_set<std::string> context_refs;   // e.g. "@current.amount", "@instance('prior').total"
  std::unordered_set<std::string> instance_refs;  // instance names, e.g. "prior"
  std::unordered_set<std::string> mip_deps;       // field paths whose state flags are asked for
  bool has_self_ref = false;    // the bare `$` is used where nothing rebinds it
  bool has_wildcard = false;    // some field path uses `[*]`
  bool uses_prev_next = false;  // `prev`, `next` or `parent` is called
};

// Makes room in `set` for the references of a long expression (a source of
// `kReservedReferencesFrom` characters or more) before a walk adds them one by one: without it,
// the set's last growth rehashes millions of texts at once, with no poll for an interrupt. The
// room is the count of reference nodes in the tree (repeats included), counted with polls; a
// shorter expression's set grows as it goes.
inline constexpr std::size_t kReservedReferencesFrom = std::size_t{1} << 16;
void reserve_for_references(const Expr& expr, std::unordered_set<std::string>& set);

// A fresh record filled by `walk_dependencies` with an empty scope.
Dependencies collect_dependencies(const Expr& expr);

// Adds what `node` reads to `record`. `scope` holds the names bound around `node` (let names,
// and "$" inside per-element predicates); it is left as it was on return.
void walk_dependencies(const Expr& node, Dependencies& record, std::vector<std::string>& scope);

// The set's texts in its iteration order.
std::vector<std::string> collect_set_refs(const std::unordered_set<std::string>& set);

// A JSON array of the texts, in order.
boost::json::array strings_to_json_array(const std::vector<std::string>& texts);

// The record as a JSON object: "fields", "context_refs", "instance_refs", "mip_deps" (arrays of
// strings), then "has_self_ref", "has_wildcard", "uses_prev_next" (booleans).
boost::json::object dependencies_to_json(const Dependencies& record);

}  // namespace zux
