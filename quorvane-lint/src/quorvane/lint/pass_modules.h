// Modules, bundle and posture checks (pass 3): component node ids that collide across the
// Component documents of one bundle (E605), module-extensible values and contribution payloads
// (E603, E604), and posture admission of the document's modules and authoring actors (E608, E609).
//
// Called by the lint driver: `check_bundle_node_ids` first in every run when two or more bundle
// documents are given (also for documents of no kind), the other two after schema validation for
// every detected kind. Each returns its findings in the order it makes them, enriched from the
// code registry, and never fails. Nothing is kept between runs: the module registry is built from
// `registry_documents` and each props schema compiled (by our validator, nothing fetched) in the
// run that needs it. Every walk over a document is iterative.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/document_types.h"
#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_bundle_node_ids(const LintOptions& options);

std::vector<LintDiagnostic> check_module_contributions(const boost::json::value& document,
                                                       DocumentType type, const LintOptions& options);

std::vector<LintDiagnostic> check_posture_admission(const boost::json::value& document,
                                                    DocumentType type, const LintOptions& options);

}  // namespace quorvane::lint
