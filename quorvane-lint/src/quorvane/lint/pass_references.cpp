#include "quorvane/lint/pass_references.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_references(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
