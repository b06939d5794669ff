// Determination Record pass (pass 9, E1506): a record's status against its phases and overrides
// (a halted evaluation has no phases; an unavailable record has neither phases nor overrides nor
// validity; an available one has phases unless halted), non-blank version fields, and validity
// metadata that begins with a real date-time and carries a proper ISO 8601 duration.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks. Returns its findings in the order it makes them, each
// enriched from the code registry. Reads no companion document; never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_determination_record(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
