// References pass (pass 9): the pairing with the paired Definition (E1310, W1310), declared ids
// against their referenceDefs keys (E1301) and unique across the document (E1302), `$ref`
// bindings into #/referenceDefs (E1300, E1305), `target` paths by the strict path syntax and
// against the Definition's items (E1303, W1311), the type and rel vocabularies (W1300, W1301),
// and static metadata that must not look like an expression (E1304).
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads `definition_document` (without one, targets are only
// checked for syntax). Returns its findings in the order it makes them, each enriched from the
// code registry. Never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_references(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
