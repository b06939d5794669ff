// The lint driver: one lint run over one document and the companion documents of the request.
//
// In order: the bundle node-id check (two or more bundle documents), the app-graph report bridge,
// kind detection (E100), schema validation (E101), the `schema_only` exit, the module and posture
// checks, the hand-over to the kind's pass (each companion kind has its own pass_*.h), the
// Definition road with its stop rule, and finalisation (finalize.h). Every step builds its
// findings in a list of its own and appends it whole, so findings keep the order in which they
// were made until the final sort.
//
// `run_lint_document` is the one way from the Python function lint_document to the driver: one
// run, written as the result document (lint_json.h). Never fails on document input. A call interrupted
// meanwhile (qv/platform/interrupt.h) skips the passes still to come and gives an empty output,
// for its caller to discard.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

LintOutput lint_document_core(const boost::json::value& document, const LintOptions& options);

// Runs the driver once on `document` with `options` and writes the result document.
boost::json::object run_lint_document(const boost::json::value& document, const LintOptions& options);

}  // namespace quorvane::lint
