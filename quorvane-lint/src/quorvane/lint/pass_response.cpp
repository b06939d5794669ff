#include "quorvane/lint/pass_response.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_signed_response(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
