#include "quorvane/lint/pass_issuer.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_issuer(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
