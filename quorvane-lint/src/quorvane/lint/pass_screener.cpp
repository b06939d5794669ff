#include "quorvane/lint/pass_screener.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_screener_document(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
