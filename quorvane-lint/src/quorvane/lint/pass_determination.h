// Determination Record pass (pass 9, E1506): a record's status against its phases and overrides
// (a halted evaluation has no evaluated phase, only possibly the "_evaluation" phase that carries
// the override warnings; an unavailable record has neither phases nor overrides nor validity; an
// available one has a `phases` list unless halted, empty for a Screener without phases), version
// fields that are both given or both blank (a Screener without `version`), and validity metadata
// that begins with a real date-time and carries a proper ISO 8601 duration. Every record that
// screener evaluation writes for a Screener that lints without error passes.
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
