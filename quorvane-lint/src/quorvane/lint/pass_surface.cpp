#include "quorvane/lint/pass_surface.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_surface(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
