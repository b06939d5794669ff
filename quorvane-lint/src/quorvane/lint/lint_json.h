// The lint request and the lint result document: `LintOptions` (what one run is given besides
// the document), `LintOutput` (what the driver returns) and `lint_output_to_json`, which writes
// the result document.
//
// Used by the Python binding (lint_document), the driver and every pass (which read the companion
// documents they need from `LintOptions`). A run never fails on document input: every finding is
// a diagnostic. Lists keep the caller's order; an absent list is an empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/document_types.h"
#include "quorvane/lint/app_graph_report.h"
#include "quorvane/lint/metadata.h"

namespace quorvane::lint {

enum class LintMode : std::uint8_t { Runtime = 0, Authoring = 1, Strict = 2 };

// Exactly "authoring" or "strict" select those modes; any other word, and none, runtime.
LintMode lint_mode_from_word(std::optional<std::string_view> word);

struct LintOptions {
  std::vector<boost::json::value> registry_documents;
  std::optional<boost::json::value> definition_document;
  std::optional<boost::json::value> theme_document;
  std::vector<boost::json::value> component_documents;
  std::vector<boost::json::value> locale_documents;
  std::vector<boost::json::value> bundle_component_documents;
  std::optional<boost::json::value> app_graph_validation_report;
  std::optional<boost::json::value> posture_declaration;
  bool schema_only = false;
  bool no_zux = false;
  LintMode mode = LintMode::Runtime;
};

struct LintOutput {
  std::vector<LintDiagnostic> diagnostics;  // sorted and adjusted for the mode
  std::optional<AppGraphValidationReportJson> app_graph_report;
  bool valid = false;
  std::optional<DocumentType> document_type;
};

// The result document: "document_type", "valid", "diagnostics" (each "code", "pass", "severity",
// "path", "message", then "suggested_fix" and "spec_ref" when present) and "app_graph_report"
// only when a report was bridged, in that key order.
boost::json::object lint_output_to_json(const LintOutput& output);

}  // namespace quorvane::lint
