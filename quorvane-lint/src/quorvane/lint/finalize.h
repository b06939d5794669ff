// The end of every lint run that gets past kind detection: the final order of the diagnostics,
// the mode rules (strict raises W800, W802, W803 and W804 to errors after sorting, so they keep
// their place among the warnings; authoring drops W300, W802 and W1101) and the verdict `valid`.
//
// Used by the driver, and by the passes that gather findings with `append_diagnostics`. Sorting
// is stable and by pass, severity (error, warning, info) and path bytes only; nothing else takes
// part in the order.
#pragma once

#include <optional>
#include <vector>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

// Moves every diagnostic of `source`, in order, to the end of `target`.
void append_diagnostics(std::vector<LintDiagnostic>& target, std::vector<LintDiagnostic>&& source);

// Stable sort by pass, then severity, then path compared as unsigned bytes (a prefix first).
void sort_diagnostics(std::vector<LintDiagnostic>& diagnostics);

// Sorts, applies the mode, and decides `valid`: no error remains and the report, when there is
// one, has `ok` true and no diagnostic whose severity is exactly "error".
LintOutput finalize_lint_result(std::optional<DocumentType> type,
                                std::vector<LintDiagnostic> diagnostics, LintMode mode,
                                std::optional<AppGraphValidationReportJson> report);

}  // namespace quorvane::lint
