// Experience pass (pass 9): the pairing with the paired Definition (E1700, W1700), actor and task
// references against the ids the document declares (W1701), unit item references against the
// Definition's item paths, indexes ignored (W1702), and the coverage of every required visible
// field by some unit (W1703, named with "[*]" after repeatable groups).
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads `definition_document`. The Definition checks run only
// when a Definition is paired and `targetDefinition` is present and not null. Returns its
// findings in the order it makes them, each enriched from the code registry. Never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_experience(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
