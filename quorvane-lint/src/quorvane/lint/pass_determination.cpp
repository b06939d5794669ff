#include "quorvane/lint/pass_determination.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_determination_record(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
