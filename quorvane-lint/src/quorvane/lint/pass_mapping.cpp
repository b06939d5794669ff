#include "quorvane/lint/pass_mapping.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_mapping_document(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
