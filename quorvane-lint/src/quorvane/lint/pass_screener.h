// Screener pass: the checks of a standalone Screener document that its schema cannot express.
//
// Pass 9 (E1500-E1505, E1507, W1500): bind paths resolve within the screener's own items (never a
// Definition's), the lifecycle metadata (availability, resultValidity, evaluationBinding with a
// semantic version) is consistent, phases have unique ids, known strategies and routes, and
// every route has an admissible target, the conditions its strategy needs, a well-formed message
// and is not shadowed by an earlier unconditional route. Unless `no_zux` is set, every
// expression must parse (E400, pass 4) and the bind expressions must not depend on each other in
// a cycle (E500, pass 5, the Definition's iterative search, so any chain length is safe).
//
// Called by the lint driver once per run for a Screener document, after schema validation and
// the module and posture checks. The item index findings (E200/E201) come first, then the pass-9
// findings, then E400 and E500, each enriched from the code registry.
#pragma once

#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/dependencies.h"
#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_screener_document(const boost::json::value& document, const LintOptions& options);

// The expression scan of a Screener: binds (with graph keys), then each phase's `activeWhen` and
// its routes' `condition` and `score`; E400 for each text that does not parse.
std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_screener_expressions(
    const boost::json::value& screener);

// Semantic Versioning 2.0.0 core with optional pre-release and build parts ("1.2.3-rc.1+b.5").
bool is_semantic_version(std::string_view text);

}  // namespace quorvane::lint
