// Surface pass (pass 8): route reachability, slot bindings, route parameters, transitions and
// widget action bindings of a Surface document.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads the companion documents it needs from `options`.
// Returns its findings in the order it makes them, each enriched from the code registry.
// Until the pass is written the body finds nothing, so the kind is linted by its schema alone.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_surface(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
