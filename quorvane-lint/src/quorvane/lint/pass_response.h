// Signed Response pass (pass 8): every authored signature's pinned response id, Definition URL
// and Definition version must equal the Response's own top-level values (E900, E901, E902).
// A pin or a top-level value that is absent or no text is not compared.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks. Returns its findings in the order it makes them, each
// enriched from the code registry. Reads no companion document; never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_signed_response(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
