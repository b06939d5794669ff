#include "quorvane/lint/pass_theme.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_theme(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
