// Field validation: turns the current value of one item, and of every item below it, into
// validation findings: required, the value against the item's dataType (data_types.h), the
// item's constraint expression, the checks the extension registry attaches to each extension
// the item declares (status, quorvane version, pattern, length, range), and the instance count
// of a repeatable group. A non-relevant item yields nothing for itself or anything below it.
//
// Findings of one node come in that step order, those of its children after them. Nothing here
// fails: an unusable constraint is a CONSTRAINT_PARSE_ERROR finding, and the error diagnostics
// of an evaluated constraint become expression diagnostics.
//
// Host state: while a constraint runs, `$` reads the item's own value and the other members of
// its instance are bound under their bare keys (expression_reads.h); both are restored exactly
// afterwards (absent fields absent again). The walk enters each node's rows through the row
// binding, which gives the constraint and its message their row (`$items.price` is written
// `$items[2].price`); the caller binds each repeat group's array of instance objects under the
// group path, so such a reference reads the item's own instance. The instance's members and
// repeat frame are bound only before an expression that can read them runs (what a
// constraint's tree reads is found once from its parse, `ScopeReads`); one that reads neither
// gives the same value without.
//
// Bounded work: the item tree is walked iteratively (any depth is safe); every constraint and
// message segment runs with the evaluator's finite default budgets (within the call's shared step
// budget), and a constraint that runs out of budget is unusable (a CONSTRAINT_PARSE_ERROR finding
// with the budget message) rather than passing; registry patterns run on PCRE2 under its match,
// depth and heap limits, an aborted search counting as a mismatch, with the compiled patterns
// kept per call.
//
// Kept between calls, per thread: the parsed constraints, the row templates and the order in
// which the last walk's rows asked for them (each a function of its texts alone), at most 256
// trees and 256 templates, 2,048 recorded rows with 64 KiB of their texts, and only while the
// texts parsed since the set began come to 64 KiB or less. A call takes the set for its walk, so
// a call made during it (through an extension function) works with its own.
//
// Users: revalidation.
#pragma once

#include <span>
#include <vector>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/revalidate/env.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "zux/host.h"

namespace quorvane::eval {

// Validates `node` and its descendants, appending to the two lists.
void validate_field(const RevalidationEnv& env, const ItemNode& node, zux::ContextHost& host,
                    std::vector<ValidationResult>& validations,
                    DiagnosticLog& diagnostics);

// The same for each of `nodes` in order, sharing parsed constraints and compiled patterns.
void validate_fields(const RevalidationEnv& env, std::span<const ItemNode> nodes,
                     zux::ContextHost& host, std::vector<ValidationResult>& validations,
                     DiagnosticLog& diagnostics);

}  // namespace quorvane::eval
