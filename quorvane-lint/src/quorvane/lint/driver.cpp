#include "quorvane/lint/driver.h"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorvane/lint/component_tree.h"
#include "quorvane/lint/dependencies.h"
#include "quorvane/lint/driver_view.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/pass_component.h"
#include "quorvane/lint/pass_determination.h"
#include "quorvane/lint/pass_experience.h"
#include "quorvane/lint/pass_issuer.h"
#include "quorvane/lint/pass_locale.h"
#include "quorvane/lint/pass_mapping.h"
#include "quorvane/lint/pass_modules.h"
#include "quorvane/lint/pass_ontology.h"
#include "quorvane/lint/pass_references.h"
#include "quorvane/lint/pass_response.h"
#include "quorvane/lint/pass_response_actions.h"
#include "quorvane/lint/pass_screener.h"
#include "quorvane/lint/pass_surface.h"
#include "quorvane/lint/pass_theme.h"
#include "quorvane/lint/references.h"
#include "quorvane/lint/schema_validation.h"
#include "quorvane/lint/tree.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/unicode.h"

namespace quorvane::lint {
namespace {

using PassFn = std::vector<LintDiagnostic> (*)(const boost::json::value&, const LintOptions&);

// The semantic pass of each kind, indexed by `DocumentType`; nullptr for kinds without one (the
// Definition takes its own road).
constexpr PassFn kKindPasses[kDocumentTypeCount] = {
    nullptr,                      // definition: the Definition road
    check_issuer,                 // issuer
    check_theme,                  // theme
    check_mapping_document,       // mapping
    nullptr,                      // validation_mapping
    check_response_actions,       // response_actions
    check_ontology,               // ontology
    check_references,             // references
    check_locale_document,        // locale
    check_experience,             // experience
    check_component_document,     // component
    check_signed_response,        // response
    nullptr,                      // intake_handoff
    nullptr,                      // validation_report
    nullptr,                      // validation_result
    nullptr,                      // data_sources
    nullptr,                      // outcome_verification_case
    nullptr,                      // outcome_verification_report
    nullptr,                      // registry
    nullptr,                      // changelog (its module values are checked with the modules)
    nullptr,                      // zux_functions
    check_screener_document,      // screener
    check_determination_record,   // determination
    check_surface,                // surface
};
static_assert(sizeof(kKindPasses) / sizeof(kKindPasses[0]) == kDocumentTypeCount);

// The bridge: validate the report, read it, and keep it; or one E101 naming every failure.
std::optional<AppGraphValidationReportJson> bridge_report(const boost::json::value& report,
                                                          std::vector<LintDiagnostic>& out) {
  std::vector<std::string> failures;
  for (const qv::platform::SchemaFailure& failure : app_graph_report_validator().validate(report)) {
    failures.push_back(failure.message);
  }
  if (failures.empty()) {
    auto parsed = parse_app_graph_report(report);
    if (parsed) return std::move(*parsed);
    failures.push_back(std::move(parsed.error()));
  }
  out.push_back(make_diagnostic(
      LintCode::E101, "$.appGraphValidationReport",
      fmt::format("AppGraph validation report failed schema validation: {}", fmt::join(failures, "; "))));
  return std::nullopt;
}

// Pass 1 for a Component document: the top level with placeholder trees, then the real trees
// node by node.
void validate_component_schema(const boost::json::value& document, std::vector<LintDiagnostic>& out) {
  if (const qv::platform::SchemaValidator* validator = document_schema_validator(DocumentType::Component)) {
    // The copy is built member by member so that the trees, which the node validators check,
    // are never copied; a placeholder takes the place of each tree. A missing tree stays missing,
    // so that the schema reports it; a tree that is no object is reported here once (the schema
    // would report it once per component it could have been).
    const boost::json::value placeholder = boost::json::object{{"component", "Stack"}};
    std::vector<qv::platform::SchemaFailure> not_objects;
    auto place_tree = [&](const boost::json::value& tree, std::string pointer) {
      if (!tree.is_object()) {
        not_objects.push_back({std::move(pointer), {},
                               fmt::format("type: {} is not of type \"object\"",
                                           qv::platform::message_excerpt(qv::platform::to_json_text(tree)))});
      }
      return placeholder;
    };
    boost::json::object placed;
    for (const auto& member : document.get_object()) {
      if (member.key() == "tree") {
        placed.emplace("tree", place_tree(member.value(), "/tree"));
      } else if (member.key() == "components" && member.value().is_object()) {
        boost::json::object components;
        for (const auto& entry : member.value().get_object()) {
          if (!entry.value().is_object()) {
            components.emplace(entry.key(), entry.value());
            continue;
          }
          boost::json::object component;
          for (const auto& field : entry.value().get_object()) {
            component.emplace(field.key(),
                              field.key() == "tree"
                                  ? place_tree(field.value(),
                                               fmt::format("/components/{}/tree", std::string_view(entry.key())))
                                  : field.value());
          }
          components.emplace(entry.key(), std::move(component));
        }
        placed.emplace(member.key(), std::move(components));
      } else {
        placed.emplace(member.key(), member.value());
      }
    }
    append_schema_diagnostics(*validator, boost::json::value(std::move(placed)), out);
    for (const qv::platform::SchemaFailure& failure : not_objects) out.push_back(schema_error_to_diagnostic(failure));
  }
  const ComponentNodeValidators& nodes = component_node_validators();
  const boost::json::object& top = document.get_object();
  if (const boost::json::value* tree = top.if_contains("tree")) {
    validate_component_tree_schema(*tree, "/tree", nodes, out);
  }
  if (const boost::json::value* components = top.if_contains("components"); components && components->is_object()) {
    for (const auto& entry : components->get_object()) {
      const boost::json::object* component = entry.value().if_object();
      if (component == nullptr) continue;
      if (const boost::json::value* tree = component->if_contains("tree")) {
        validate_component_tree_schema(*tree, fmt::format("/components/{}/tree", std::string_view(entry.key())),
                                       nodes, out);
      }
    }
  }
}

bool has_error_from_pass_two(const std::vector<LintDiagnostic>& diagnostics) {
  for (const LintDiagnostic& d : diagnostics) {
    if (d.severity == LintSeverity::Error && d.pass >= 2) return true;
  }
  return false;
}

}  // namespace

LintStart begin_lint(const LintOptions& options) {
  LintStart start;
  if (options.bundle_component_documents.size() >= 2) {
    append_diagnostics(start.diagnostics, check_bundle_node_ids(options));
  }
  if (options.app_graph_validation_report) {
    std::vector<LintDiagnostic> bridge;
    start.app_graph_report = bridge_report(*options.app_graph_validation_report, bridge);
    append_diagnostics(start.diagnostics, std::move(bridge));
  }
  return start;
}

LintOutput undetermined_kind_result(LintStart start) {
  start.diagnostics.push_back(make_diagnostic(LintCode::E100, "$", "Cannot determine document type"));
  sort_diagnostics(start.diagnostics);
  LintOutput out;
  out.diagnostics = std::move(start.diagnostics);
  out.app_graph_report = std::move(start.app_graph_report);
  out.valid = false;
  return out;
}

LintDiagnostic item_depth_diagnostic(std::string path) {
  return make_diagnostic(
      LintCode::E101, std::move(path),
      fmt::format("items are nested deeper than {} levels; deeper items are not checked", kMaxItemDepth));
}

namespace {

// W102: the `definition_document` given is no Definition: a value that is no object, or an
// object that carries another kind's marker. An object without a marker is taken for a Definition,
// as a Definition written without its marker is.
std::optional<LintDiagnostic> misplaced_definition_finding(const LintOptions& options) {
  if (!options.definition_document) return std::nullopt;
  const boost::json::value& given = *options.definition_document;
  std::string what;
  if (!given.is_object()) {
    what = given.is_string() ? "a text" : given.is_array() ? "a list" : given.is_null() ? "null"
           : given.is_bool() ? "a boolean" : "a number";
  } else if (const std::optional<DocumentType> kind = detect_document_type(given);
             kind && *kind != DocumentType::Definition) {
    what = fmt::format("a {} document", document_type_name(*kind));
  } else {
    return std::nullopt;
  }
  return make_diagnostic(
      LintCode::W102, "$",
      fmt::format("definition_document is {}, not a Definition: the checks against the Definition were skipped",
                  what));
}

}  // namespace

LintOutput lint_document_core(const boost::json::value& document, const LintOptions& options) {
  using qv::platform::JsonTreeView;
  const std::optional<DocumentType> type = detect_document_type(document);
  if (options.schema_only && type != DocumentType::Component) {
    return lint_schema_only_in<JsonTreeView>(&document, type, options);
  }
  LintStart start = begin_lint(options);
  if (!type) return undetermined_kind_result(std::move(start));
  std::vector<LintDiagnostic> diagnostics = std::move(start.diagnostics);
  std::optional<AppGraphValidationReportJson> report = std::move(start.app_graph_report);

  // The Definition road indexes its items right after pass 1, and the index's walk finds the
  // first item beyond the nesting bound that pass 1 reports, so the items are walked once.
  const bool definition_road = *type == DocumentType::Definition && !options.schema_only;
  std::optional<ItemIndex> index;
  std::vector<LintDiagnostic> schema;
  if (*type == DocumentType::Component) {
    validate_component_schema(document, schema);
  } else {
    validate_document_schema_in<JsonTreeView>(&document, *type, schema, !definition_road);
  }
  if (definition_road) {
    index = build_item_index(document);
    if (index->beyond_depth()) schema.push_back(item_depth_diagnostic(*index->beyond_depth()));
  }
  append_diagnostics(diagnostics, std::move(schema));
  if (options.schema_only) {
    return finalize_lint_result(type, std::move(diagnostics), options.mode, std::move(report));
  }
  // An interrupted call (qv/platform/interrupt.h) is discarded by its caller: no pass more.
  if (qv::platform::interrupt_requested_now()) return LintOutput{};

  append_diagnostics(diagnostics, check_module_contributions(document, *type, options));
  append_diagnostics(diagnostics, check_posture_admission(document, *type, options));

  if (*type != DocumentType::Definition) {
    if (const PassFn pass = kKindPasses[static_cast<std::size_t>(*type)]) {
      // A paired document that is no Definition would read as an empty one, and every check
      // against it would report what it lacks: it is set aside, and one warning says what it is.
      if (std::optional<LintDiagnostic> finding = misplaced_definition_finding(options)) {
        diagnostics.push_back(std::move(*finding));
        LintOptions unpaired = options;
        unpaired.definition_document.reset();
        append_diagnostics(diagnostics, pass(document, unpaired));
      } else {
        append_diagnostics(diagnostics, pass(document, options));
      }
    }
    return finalize_lint_result(type, std::move(diagnostics), options.mode, std::move(report));
  }

  // The Definition road. Findings that make the item index unreliable (errors of pass 2 and
  // later) stop it before the reference and expression passes.
  append_diagnostics(diagnostics, std::move(index->diagnostics));
  if (has_error_from_pass_two(diagnostics)) {
    // The report is kept: a caller's report is never dropped from the result.
    return finalize_lint_result(type, std::move(diagnostics), options.mode, std::move(report));
  }
  append_diagnostics(diagnostics, check_definition_references(document, *index));
  append_diagnostics(diagnostics, check_extensions(*index, options.registry_documents));
  if (qv::platform::interrupt_requested_now()) return LintOutput{};
  if (!options.no_zux) {
    auto [expression_diagnostics, records] = check_definition_expressions(document, &*index);
    if (qv::platform::interrupt_requested_now()) return LintOutput{};
    append_diagnostics(diagnostics, std::move(expression_diagnostics));
    append_diagnostics(diagnostics, check_dependency_cycles(records, &*index));
  }
  return finalize_lint_result(type, std::move(diagnostics), options.mode, std::move(report));
}

boost::json::object run_lint_document(const boost::json::value& document, const LintOptions& options) {
  return lint_output_to_json(lint_document_core(document, options));
}

}  // namespace quorvane::lint
