// Response Actions pass (pass 9): the pairing with the target Definition (E1800, W1800), unique
// action ids (E1801), the per-action validation override tuple (E1803), durable idempotency keys
// (E1804) and literal ones (W1802), the runtime request catalogue under `x-quorvane-runtime`
// (E1805), and the ActionButton references of the paired Component documents (E1802).
//
// The runtime catalogue is checked as a contract the host can execute safely: unique request
// ids, the closed http-json adapter, mutation methods only, a same-origin path template whose
// placeholders match its path bindings exactly, closed selectors with safe own-property paths, no
// credential, scope or hop-by-hop headers from document data, safe JSON Pointer targets, and
// allowlisted output exposure; every `serviceRequest` effect must name exactly one request.
//
// Called by the lint driver once per run for a Response Actions document, after schema
// validation and the module and posture checks; reads `definition_document` and
// `component_documents`. Returns its findings in the order it makes them, each enriched from the
// code registry. Never fails.
#pragma once

#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_response_actions(const boost::json::value& document, const LintOptions& options);

// The E1805 findings of the document's runtime request catalogue and of every serviceRequest
// effect's `requestRef`.
std::vector<LintDiagnostic> check_runtime_catalog(const boost::json::value& document);

// True for a text of at least two characters beginning with "/" whose segments unescape cleanly
// ("~0", "~1") and name no reserved property ("__proto__", "prototype", "constructor").
bool is_safe_json_pointer(std::string_view text);

// True when a "/"-separated segment of the text is exactly "." or "..".
bool has_dot_segment(std::string_view text);

}  // namespace quorvane::lint
