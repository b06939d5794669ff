/*
 * Gathers each step's findings into one run list and turns that list, with an optional bridged
 * report, into the run's LintOutput. Steps build their own lists and hand them over with
 * append_diagnostics. finalize_lint_result then sorts once, raises or drops codes by mode, and
 * sorts again after a raise. Last it decides `valid` from the errors that remain and from the
 * report.
 */
#include "quorvane/lint/finalize.h"

#include <algorithm>
#include <iterator>

namespace quorvane::lint {

void append_diagnostics(std::vector<LintDiagnostic>& target, std::vector<LintDiagnostic>&& source) {
  target.insert(target.end(), std::make_move_iterator(source.begin()),
                std::make_move_iterator(source.end()));
  // The moved-from strings would stay behind as husks; clearing leaves the source empty for any
  // caller that reuses it.
  source.clear();
}

void sort_diagnostics(std::vector<LintDiagnostic>& diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const LintDiagnostic& a, const LintDiagnostic& b) {
                     // Enum order puts Error (0) before Warning (1) before Info (2), and lower
                     // passes first.
                     if (a.pass != b.pass) return a.pass < b.pass;
                     if (a.severity != b.severity) return a.severity < b.severity;
                     // std::string compares through char_traits<char>, which orders as unsigned char.
                     return a.path < b.path;
                   });
}

LintOutput finalize_lint_result(std::optional<DocumentType> type,
                                std::vector<LintDiagnostic> diagnostics, LintMode mode,
                                std::optional<AppGraphValidationReportJson> report) {
  sort_diagnostics(diagnostics);
  if (mode == LintMode::Strict) {
    for (LintDiagnostic& d : diagnostics) {
      if (d.code == LintCode::W800 || d.code == LintCode::W802 || d.code == LintCode::W803 ||
          d.code == LintCode::W804) {
        d.severity = LintSeverity::Error;
      }
    }
    // A raised finding takes its place among the errors of its pass.
    sort_diagnostics(diagnostics);
  } else if (mode == LintMode::Authoring) {
    // Runtime mode changes nothing. W802 is the one code that strict raises and authoring drops.
    std::erase_if(diagnostics, [](const LintDiagnostic& d) {
      return d.code == LintCode::W300 || d.code == LintCode::W802 || d.code == LintCode::W1101;
    });
  }
  // With no bridged report, only the run's own findings decide `valid`.
  bool report_ok = true;
  if (report) {
    report_ok = report->ok && std::none_of(report->diagnostics.begin(), report->diagnostics.end(),
                                           [](const AppGraphDiagnosticJson& d) {
                                             return d.severity == "error";
                                           });
  }
  const bool no_error = std::none_of(diagnostics.begin(), diagnostics.end(), [](const LintDiagnostic& d) {
    return d.severity == LintSeverity::Error;
  });
  LintOutput out;
  out.diagnostics = std::move(diagnostics);
  out.app_graph_report = std::move(report);
  out.valid = report_ok && no_error;
  out.document_type = type;
  return out;
}

}  // namespace quorvane::lint
