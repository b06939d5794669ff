// The app-graph validation report that a caller of lint_document may hand in: the validator
// compiled from the embedded specs/app-graph-validation-report.schema.json, the reader that keeps
// what the linter needs of a report (`ok` and the diagnostics), and the JSON form in which the
// lint result carries a bridged report.
//
// Used by the lint driver (bridging) and by lint_json (writing the result). The validator is built
// once per process on first use and is read-only afterwards; a bridged report is owned by the
// lint output that holds it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "qv/platform/json_schema.h"

namespace quorvane::lint {

struct AppGraphDiagnosticJson {
  std::string code;
  std::string severity;
  std::string phase;
  std::string origin;
  std::string message;
  std::optional<boost::json::value> primary_source;
  std::vector<boost::json::value> related_sources;  // empty when the key is absent
  std::optional<boost::json::value> details;
};

struct AppGraphValidationReportJson {
  bool ok = false;
  std::vector<AppGraphDiagnosticJson> diagnostics;
};

// The process-wide validator of the report format (compiled with no other documents registered).
// A defect of the embedded schema throws std::runtime_error ("embedded app-graph schema is valid
// JSON: ..." or "embedded app-graph schema compiles: ...").
const qv::platform::SchemaValidator& app_graph_report_validator();

// Reads `ok` and `diagnostics` of a report that the validator accepted. Errors are the reader's
// texts ("missing field `ok`", "invalid type: ...").
std::expected<AppGraphValidationReportJson, std::string> parse_app_graph_report(
    const boost::json::value& report);

// {"ok": ..., "diagnostics": [{"code", "severity", "phase", "origin", "message",
// "primarySource"?, "relatedSources"? (non-empty only), "details"?}]}.
boost::json::object app_graph_report_to_json(const AppGraphValidationReportJson& report);

}  // namespace quorvane::lint
