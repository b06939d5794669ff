#include "quorvane/lint/pass_ontology.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_ontology(const boost::json::value&, const LintOptions&) { return {}; }

}  // namespace quorvane::lint
