// Screener evaluation: one run of a Screener's pipeline over a respondent's inputs.
//
// `evaluate_screener` checks the availability window (inclusive calendar dates against today in
// the offset of `now`), builds one expression host whose fields are the answers (declined and
// not-presented answers, and what lies below them, read as null; the answers read in every shape
// they may be sent in, answer_rows.h; each converted when an expression first reads it), evaluates the override routes of every phase first (a matching terminal
// override halts the pipeline), then runs each phase's strategy (first-match, fan-out,
// score-threshold; any other strategy text is unsupported) on its remaining routes, and computes
// the result validity. A score-threshold route whose `threshold` is present but no finite number
// is never met, and `normalize` scales the scores only by a positive highest score. Every expression is parsed and evaluated afresh; an expression
// that does not parse or reports an error counts as not matching and adds the phase warning
// "zux-expression-error".
//
// The operation never fails: members of the wrong JSON kind count as absent, and the document is
// only read. The host never gets a current instant, so today() and now() report their missing
// clock inside expressions.
//
// Users: the Determination Record (`evaluate_screener_document`) and the tests.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/outcome.h"
#include "zux/host.h"

namespace quorvane::eval {

// Runs `screener` on `inputs` at `now` (the caller's current-instant text), resolving extension
// function calls through `functions` (may be null). The outcome keeps `inputs` (moved in: pass a
// copy to keep them); the expressions read a copy of the answers of their own.
ScreenerOutcome evaluate_screener(const boost::json::value& screener, ScreenerInputs inputs,
                                  std::optional<std::string_view> now,
                                  zux::FunctionHost* functions);

}  // namespace quorvane::eval
