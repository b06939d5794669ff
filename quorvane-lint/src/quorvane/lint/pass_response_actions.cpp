#include "quorvane/lint/pass_response_actions.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_response_actions(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
