#include "quorvane/lint/pass_modules.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_bundle_node_ids(const LintOptions&) { return {}; }

std::vector<LintDiagnostic> check_module_contributions(const boost::json::value&, DocumentType,
                                                       const LintOptions&) {
  return {};
}

std::vector<LintDiagnostic> check_posture_admission(const boost::json::value&, DocumentType,
                                                    const LintOptions&) {
  return {};
}

}  // namespace quorvane::lint
