#include "quorvane/lint/pass_component.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_component_document(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
