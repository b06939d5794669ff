// The lint driver's first steps (the bundle check, the report bridge, kind detection and pass 1)
// over a document view (qv/platform/json_view.h), shared by the driver's own road over a
// boost::json tree (driver.cpp) and the schema-only road of the Python module, which reads the
// caller's objects in place instead of converting them first.
//
// Every view gives the same findings in the same order for the same JSON value. A Component's
// pass 1 rebuilds the document with placeholder trees, so it runs on the tree view only:
// `lint_schema_only_in` must not be given a Component (callers detect the kind first).
// Used by driver.cpp and quorvane-py's schema-only road.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/document_types.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/lint_json.h"
#include "quorvane/lint/schema_validation.h"
#include "quorvane/lint/tree.h"
#include "qv/platform/json_schema_walk.h"
#include "qv/platform/json_view.h"

namespace quorvane::lint {

// What the steps before kind detection found: the bundle check's and the bridge's findings and
// the bridged report.
struct LintStart {
  std::vector<LintDiagnostic> diagnostics;
  std::optional<AppGraphValidationReportJson> app_graph_report;
};

// The bundle node-id check (two or more bundle documents) and the report bridge.
LintStart begin_lint(const LintOptions& options);

// The result when no kind is recognised: E100 with the earlier findings and the report.
LintOutput undetermined_kind_result(LintStart start);

// The finding for items nested deeper than the walks follow, at `path`.
LintDiagnostic item_depth_diagnostic(std::string path);

// The kind of `document`, from its marker key (detect_document_type).
template <class View>
std::optional<DocumentType> detect_document_type_in(typename View::Val document) {
  if constexpr (std::is_same_v<View, qv::platform::JsonTreeView>) {
    return detect_document_type(*document);
  } else {
    if (View::kind(document) != boost::json::kind::object) return std::nullopt;
    // Every marker begins with '$': the top level's other members cannot decide the kind.
    boost::json::object markers;
    for (const auto m : View::members(document)) {
      if (!m.key.empty() && m.key.front() == '$') markers.emplace(m.key, nullptr);
    }
    return detect_document_type(boost::json::value(std::move(markers)));
  }
}

// Pass 1 for every kind but the Component: the kind's schema, then (Definition, Screener) the
// item nesting bound. Appends to `out` in that order. A caller that indexes the items next may
// leave out the nesting check (`check_item_depth`) and take the finding from the index's own walk
// (ItemIndex::beyond_depth), which visits the same items in the same order.
template <class View>
void validate_document_schema_in(typename View::Val document, DocumentType type,
                                 std::vector<LintDiagnostic>& out, bool check_item_depth = true) {
  if (const qv::platform::SchemaValidator* validator = document_schema_validator(type)) {
    for (const qv::platform::SchemaFailure& failure : validator->validate_view<View>(document)) {
      out.push_back(schema_error_to_diagnostic(failure));
    }
  }
  // A Screener's own items are indexed like a Definition's, under the same depth bound.
  if (check_item_depth && (type == DocumentType::Definition || type == DocumentType::Screener)) {
    if (View::kind(document) != boost::json::kind::object) return;
    if constexpr (requires { View::document_nesting(document); }) {
      // The first item the check reports lies at item depth kMaxItemDepth + 1: an object at
      // nesting 2 * (kMaxItemDepth + 1) + 1 (the root, then an array and an object per item
      // level). A document known to nest less has none, so its items are not walked.
      const std::size_t nesting = View::document_nesting(document);
      if (nesting != 0 && nesting < 2 * (kMaxItemDepth + 1) + 1) return;
    }
    const typename View::Val items = View::find(document, "items");
    if (items == nullptr) return;
    if (std::optional<std::string> deep = find_item_beyond_depth_in<View>(items, "$.items")) {
      out.push_back(item_depth_diagnostic(std::move(*deep)));
    }
  }
}

// A whole schema-only run (`LintOptions::schema_only`) of a document whose kind `type`
// (detect_document_type_in) the caller has found, and found no Component.
template <class View>
LintOutput lint_schema_only_in(typename View::Val document, std::optional<DocumentType> type,
                               const LintOptions& options) {
  LintStart start = begin_lint(options);
  if (!type) return undetermined_kind_result(std::move(start));
  std::vector<LintDiagnostic> schema;
  validate_document_schema_in<View>(document, *type, schema);
  append_diagnostics(start.diagnostics, std::move(schema));
  return finalize_lint_result(type, std::move(start.diagnostics), options.mode,
                              std::move(start.app_graph_report));
}

}  // namespace quorvane::lint
