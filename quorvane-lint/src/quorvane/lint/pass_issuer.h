// Issuer pass (pass 9, W1600): a department should name its parent organisation and an
// individual should not; only the presence of `parentOrganization` counts (null included).
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks. Returns its findings, each enriched from the code registry.
// Reads no companion document; never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_issuer(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
