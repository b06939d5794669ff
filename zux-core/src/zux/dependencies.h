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
// The walk polls for an interrupt of the call at every node; the record that leaves the call
// (`DependencyList`, for the Python function `extract_deps`) keeps its texts in `TextSet`s.
//
// Used by the Python function `extract_deps` and by the evaluation engine, which orders
// variables by the `@` references among them: every context-reference text starts with "@" and
// the referenced name, the name ending at the first "." or "(".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "qv/platform/interrupt.h"
#include "qv/platform/text_slots.h"
#include "zux/parser.h"

namespace zux {

// Hands the children of `e` to `push(const Expr&)` in reverse source order (as a walker puts them
// on its work stack), polling for an interrupt of the call every 4,096 of them: one node may have
// millions (an array literal). False once the call is interrupted, and the rest is not handed out.
template <class Push>
bool push_children_polled(const Expr& e, Push&& push) {
  constexpr std::size_t kPollEvery = 4096;
  std::size_t pushed = 0;
  return for_each_child_reversed(e, [&](const Expr& child) {
    if (++pushed % kPollEvery == 0 && qv::platform::interrupt_requested(kPollEvery)) return false;
    push(child);
    return true;
  });
}

// Texts kept once each, in the order they were first added: the set that the walks fill when
// their result leaves the call (the Python functions), where an expression may name millions of
// fields, and the group paths of `derive_group_field_paths` (prepare_host.h). The texts lie in one
// list, found through a table of their positions (qv/platform/text_slots.h), so dropping millions
// of them is one pass over the list and two blocks freed; a node-based set frees a node per
// text, in an order unrelated to where the nodes lie.
class TextSet {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // Adds `text` unless it is there already.
  void insert(std::string text);
  // Room for `count` texts in all, so that adding them grows nothing.
  void reserve(std::size_t count);
  bool contains(std::string_view text) const;
  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  const_iterator begin() const { return texts_.begin(); }
  const_iterator end() const { return texts_.end(); }
  // The texts in first-seen order, moved out; the set is left empty.
  std::vector<std::string> take_texts();

 private:
  // The entry number + 1 of `text` (hashed to `hash`), or 0.
  std::uint32_t find(std::string_view text, std::uint64_t hash) const;

  std::vector<std::string> texts_;
  qv::platform::TextSlots slots_;  // the places of `texts_`
};

// The dependencies of one expression. The sets hold each text once; their iteration order is
// unspecified and callers treat them as unordered.
template <class Set>
struct BasicDependencies {
  Set fields;         // field paths, e.g. "a.b[2].c", "items[*].amount"
  Set context_refs;   // e.g. "@current.amount", "@instance('prior').total"
  Set instance_refs;  // instance names, e.g. "prior"
  Set mip_deps;       // field paths whose state flags are asked for
  bool has_self_ref = false;    // the bare `$` is used where nothing rebinds it
  bool has_wildcard = false;    // some field path uses `[*]`
  bool uses_prev_next = false;  // `prev`, `next` or `parent` is called
};
using Dependencies = BasicDependencies<std::unordered_set<std::string>>;
// The same with its texts in first-seen order, for a record that leaves the call.
using DependencyList = BasicDependencies<TextSet>;

// Makes room in `set` (an unordered set of strings or a TextSet) for the references of a long
// expression (a source of `kReservedReferencesFrom` characters or more) before a walk adds them
// one by one: without it, the set's last growth rehashes millions of texts at once, with no poll
// for an interrupt. The room is the count of reference nodes in the tree (repeats included),
// counted with polls; a shorter expression's set grows as it goes.
inline constexpr std::size_t kReservedReferencesFrom = std::size_t{1} << 16;
template <class Set>
void reserve_for_references(const Expr& expr, Set& set);

// A fresh record filled by `walk_dependencies` with an empty scope.
Dependencies collect_dependencies(const Expr& expr);
DependencyList collect_dependency_list(const Expr& expr);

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
boost::json::object dependencies_to_json(const DependencyList& record);

}  // namespace zux
