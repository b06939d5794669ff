// Surface pass (pass 8): the route graph of a Surface document. Embed-route slots must name an
// existing route (E607); route path markers, `params[]` declarations, transitions and embeds must
// agree on route parameters (E610); the entry must name a route and every route must be reachable
// from it through transitions and embed-route slots (E606).
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks. Returns its findings in the order it makes them, each
// enriched from the code registry; never fails. Routes are looked up through an id map built once
// per run (the first route with each id), so the pass is linear in routes, slots and transitions.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_surface(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
