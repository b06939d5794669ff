/*
 * Reads the mode word and writes a LintOutput as the result object. Diagnostics keep the vector's
 * order, and codes and severities appear as their texts.
 */
#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

LintMode lint_mode_from_word(std::optional<std::string_view> word) {
  // An absent word compares unequal to both texts, and so does a word in other case ("Strict"), so
  // both give runtime.
  if (word == "strict") return LintMode::Strict;
  if (word == "authoring") return LintMode::Authoring;
  return LintMode::Runtime;
}

boost::json::object lint_output_to_json(const LintOutput& output) {
  boost::json::object out;
  if (output.document_type) {
    out.emplace("document_type", document_type_name(*output.document_type));
  } else {
    // The key is always written; null marks a run whose kind was not detected.
    out.emplace("document_type", nullptr);
  }
  out.emplace("valid", output.valid);
  boost::json::array diagnostics;
  diagnostics.reserve(output.diagnostics.size());
  for (const LintDiagnostic& d : output.diagnostics) {
    boost::json::object o;
    o.emplace("code", lint_code_str(d.code));
    // The byte-sized pass is widened so it is stored as an unsigned JSON number.
    o.emplace("pass", static_cast<std::uint64_t>(d.pass));
    o.emplace("severity", lint_severity_name(d.severity));
    o.emplace("path", d.path);
    o.emplace("message", d.message);
    // Absent hints and pointers leave their keys out rather than writing null.
    if (d.suggested_fix) o.emplace("suggested_fix", *d.suggested_fix);
    if (d.spec_ref) o.emplace("spec_ref", *d.spec_ref);
    diagnostics.emplace_back(std::move(o));
  }
  out.emplace("diagnostics", std::move(diagnostics));
  if (output.app_graph_report) {
    out.emplace("app_graph_report", app_graph_report_to_json(*output.app_graph_report));
  }
  return out;
}

}  // namespace quorvane::lint
