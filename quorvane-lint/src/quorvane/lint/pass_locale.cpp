#include "quorvane/lint/pass_locale.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_locale_document(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
