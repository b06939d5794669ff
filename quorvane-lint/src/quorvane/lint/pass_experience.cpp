#include "quorvane/lint/pass_experience.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_experience(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
