// The embedded JSON Schemas of the document family and the validators compiled from them.
//
// `kEmbeddedSchemas` is the registration table: one row per schema, giving its `$id` path under
// `kSchemaNamespace`, the specs/ file that holds it, the document kind it validates (none for the
// shared schemas) and whether it is registered as a cross-reference resource for every
// compilation. The cross-reference resources are registered in `kCrossReferenceOrder`. A row
// whose file is not embedded in this build has no validator: its kind is linted without schema
// findings (the schema is added by dropping the file into specs/).
//
// Used by the lint driver (document validators, pass 1), the component tree walk (node
// validators) and the Locale pass (the string keys the Locale schema lists). Every table is built once per process on first use under a once-only guard and is
// read-only afterwards. A defect of the embedded data is an internal failure (std::runtime_error
// with a message naming it), never a finding; no linted document can cause one.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/document_types.h"
#include "quorvane/lint/metadata.h"
#include "qv/platform/json_schema.h"

namespace quorvane::lint {

// Every schema's `$id` is this base followed by its path, e.g. ".../schemas/definition/1.0".
inline constexpr std::string_view kSchemaNamespace = "https://quorvane.org/schemas/";

struct EmbeddedSchema {
  std::string_view id_path;            // "definition/1.0"
  std::string_view file;               // "definition.schema.json" inside specs/
  std::optional<DocumentType> type;    // the kind validated with it; none for shared schemas
  bool cross_reference;                // registered for every compilation
};

inline constexpr std::array<EmbeddedSchema, 25> kEmbeddedSchemas = {{
    {"definition/1.0", "definition.schema.json", DocumentType::Definition, true},
    {"issuer/1.0", "issuer.schema.json", DocumentType::Issuer, true},
    {"component/1.2", "component.schema.json", DocumentType::Component, true},
    {"theme/1.0", "theme.schema.json", DocumentType::Theme, false},
    {"response/1.0", "response.schema.json", DocumentType::Response, true},
    {"intake-handoff/1.0", "intake-handoff.schema.json", DocumentType::IntakeHandoff, false},
    {"mapping/1.0", "mapping.schema.json", DocumentType::Mapping, false},
    {"validationMapping/1.0", "validation-mapping.schema.json", DocumentType::ValidationMapping, true},
    {"responseActions/1.0", "response-actions.schema.json", DocumentType::ResponseActions, true},
    {"ontology/1.0", "ontology.schema.json", DocumentType::Ontology, false},
    {"references/1.0", "references.schema.json", DocumentType::References, false},
    {"locale/2.0", "locale.schema.json", DocumentType::Locale, false},
    {"experience/1.0", "experience.schema.json", DocumentType::Experience, true},
    {"surface/0.2", "surface.schema.json", DocumentType::Surface, false},
    {"changelog/1.0", "changelog.schema.json", DocumentType::Changelog, false},
    {"registry/v1.1/registry.json", "registry.schema.json", DocumentType::Registry, false},
    {"validationReport/1.0", "validation-report.schema.json", DocumentType::ValidationReport, false},
    {"validationResult/1.0", "validation-result.schema.json", DocumentType::ValidationResult, true},
    {"dataSources/1.0", "data-sources.schema.json", DocumentType::DataSources, true},
    {"outcomeVerificationCase/0.1", "outcome-verification-case.schema.json",
     DocumentType::OutcomeVerificationCase, true},
    {"outcomeVerificationReport/0.1", "outcome-verification-report.schema.json",
     DocumentType::OutcomeVerificationReport, false},
    {"screener/1.0", "screener.schema.json", DocumentType::Screener, false},
    {"determination/1.0", "determination.schema.json", DocumentType::Determination, false},
    {"common/1.0", "common.schema.json", std::nullopt, true},
    {"verification-receipt/1.0", "verification-receipt.schema.json", std::nullopt, true},
}};

// The order in which the 12 cross-reference resources are registered.
inline constexpr std::array<std::string_view, 12> kCrossReferenceOrder = {
    "common/1.0",   "issuer/1.0",           "validationResult/1.0", "component/1.2",
    "definition/1.0", "verification-receipt/1.0", "validationMapping/1.0", "responseActions/1.0",
    "response/1.0", "dataSources/1.0",      "outcomeVerificationCase/0.1", "experience/1.0"};

// The full `$id` of a schema path.
std::string schema_id(std::string_view id_path);

// The row of `id_path`, if the table has one.
const EmbeddedSchema* find_embedded_schema(std::string_view id_path);

// The embedded text of a row's file, none when this build does not carry it.
std::optional<std::string_view> embedded_schema_text(const EmbeddedSchema& schema);

// The registry every embedded schema is compiled against: the cross-reference resources that
// this build carries, in `kCrossReferenceOrder`. Built once.
const qv::platform::SchemaRegistry& cross_reference_registry();

// Compiles one schema document against the cross-reference registry with the default options.
// Throws std::runtime_error "embedded schema compiles: ..." on failure.
qv::platform::SchemaValidator compile_embedded_schema(const boost::json::value& schema);
// As above from JSON text; "embedded schema is valid JSON" when the text does not parse.
qv::platform::SchemaValidator compile_embedded_schema(std::string_view text);

// The validator of a document kind, or nullptr when the kind has none (zux_functions, or a
// schema this build does not carry). All validators are compiled together on the first call.
const qv::platform::SchemaValidator* document_schema_validator(DocumentType type);

// One validator per builtin component of component/1.2 (a node's own properties, its children
// only as an array) and the fallback for custom component references. Empty while this build
// carries no component schema.
struct ComponentNodeValidators {
  std::unordered_map<std::string, std::unique_ptr<qv::platform::SchemaValidator>> by_component;
  std::unique_ptr<qv::platform::SchemaValidator> custom_component_ref;

  // The validator for a node whose `component` is `name`: its own, else the custom fallback
  // (nullptr when there is none).
  const qv::platform::SchemaValidator* for_component(std::string_view name) const;
};
const ComponentNodeValidators& component_node_validators();

// Whether a `$defs` entry of the component schema is a builtin component: an object whose
// `properties.component` is an object with a `const` key.
bool is_builtin_component_def(const boost::json::value& def);

// One schema failure as E101 (pass 1, error) at pointer_to_dollar_path(instance location), with
// the validator's message, enriched from the registry.
LintDiagnostic schema_error_to_diagnostic(const qv::platform::SchemaFailure& failure);

// Validates `document` with `validator` and appends one E101 per failure, in the validator's
// order.
void append_schema_diagnostics(const qv::platform::SchemaValidator& validator,
                               const boost::json::value& document,
                               std::vector<LintDiagnostic>& out);

}  // namespace quorvane::lint
