// `$token.` references inside a Theme's presentation blocks: every string of a value is scanned
// for "$token.<name>" and each name the Theme does not declare is reported (W704).
//
// Used by the Theme pass for `defaults`, selector `apply`/`properties` and `items` blocks. The
// walk is iterative (no recursion over the document) and visits arrays and objects in order, so
// findings come in document order.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"

namespace quorvane::lint {

// The token names referenced in `text`, left to right: the run after each "$token." up to the
// first White_Space character, '"', '\'', ')', ',', ';', '}' or the end. Empty names are skipped.
std::vector<std::string_view> token_reference_names(std::string_view text);

// Walks `value` from `path` (array elements "{}[{}]", object members "{}.{}") and appends W704
// "Token reference '$token.{}' not found in declared tokens" at a string's path for each name
// that `is_declared` rejects. Numbers, booleans and null are ignored.
void resolve_token_refs(const boost::json::value& value, std::string path,
                        const std::function<bool(std::string_view)>& is_declared,
                        std::vector<LintDiagnostic>& out);

}  // namespace quorvane::lint
