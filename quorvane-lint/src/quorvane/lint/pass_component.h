// Component pass (pass 7): the component tree of a Component document against the UI policy,
// the paired Definition (`definition_document`) and the paired Theme (`theme_document`).
//
// Checks, in this order: the root is a layout component (E800); custom components do not use
// each other in a cycle (E807, an iterative search, so chains of any length are safe); the per-node
// checks over `tree`; with a Theme, breakpoints that both documents name agree (W807) and direct
// root Section pages shadow the Theme's pages (W805) without placing a field on another page
// (E805).
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks. Returns its findings in the order it makes them, each
// enriched from the code registry; never fails.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_component_document(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
