// Experience pass (pass 9): units, item references and the coverage of required items, against
// the paired Definition.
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

std::vector<LintDiagnostic> check_experience(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
