/*
 * Names each document kind, detects a document's kind from its top-level marker key, and builds
 * the locators of Definition items. The name table is indexed by the enum's numeric code, so it
 * must keep enum order. The marker table is scanned in its own order, and that order settles
 * objects that carry several markers. `make_item_visit` and `item_jsonpath` are pure string
 * builders with no shared state.
 */
#include "quorvane/document_types.h"

#include <fmt/format.h>

namespace quorvane {
namespace {

// Names in code order.
constexpr std::array<std::string_view, kDocumentTypeCount> kNames = {
    "definition",
    "issuer",
    "theme",
    "mapping",
    "validation_mapping",
    "response_actions",
    "ontology",
    "references",
    "locale",
    "experience",
    "component",
    "response",
    "intake_handoff",
    "validation_report",
    "validation_result",
    "data_sources",
    "outcome_verification_case",
    "outcome_verification_report",
    "registry",
    "changelog",
    "zux_functions",
    "screener",
    "determination",
    "surface",
};
// Ties kDocumentTypeCount to the enum's last code: Surface is 23, so the count must be 24.
static_assert(static_cast<std::size_t>(DocumentType::Surface) + 1 == kNames.size(),
              "one name per document type");

// One row of the detection table: a top-level key and the kind whose presence it announces.
struct Marker {
  std::string_view key;
  DocumentType type;
};

// Scan order of detection. It decides between markers that appear together: "$quorvane" beats
// every other marker, "$quorvaneComponent" beats "$quorvaneRegistry", and
// "$quorvaneResponseActions" comes before "$quorvaneResponse".
constexpr std::array<Marker, kDocumentTypeCount> kMarkers = {{
    {"$quorvane", DocumentType::Definition},
    {"$quorvaneIssuer", DocumentType::Issuer},
    {"$quorvaneTheme", DocumentType::Theme},
    {"$quorvaneComponent", DocumentType::Component},
    {"$quorvaneRegistry", DocumentType::Registry},
    {"$quorvaneLocale", DocumentType::Locale},
    {"$quorvaneReferences", DocumentType::References},
    {"$quorvaneOntology", DocumentType::Ontology},
    {"$quorvaneMapping", DocumentType::Mapping},
    {"$quorvaneValidationMapping", DocumentType::ValidationMapping},
    {"$quorvaneResponseActions", DocumentType::ResponseActions},
    {"$quorvaneExperience", DocumentType::Experience},
    {"$quorvaneResponse", DocumentType::Response},
    {"$quorvaneIntakeHandoff", DocumentType::IntakeHandoff},
    {"$quorvaneValidationReport", DocumentType::ValidationReport},
    {"$quorvaneValidationResult", DocumentType::ValidationResult},
    {"$quorvaneDataSources", DocumentType::DataSources},
    {"$quorvaneOutcomeVerificationCase", DocumentType::OutcomeVerificationCase},
    {"$quorvaneOutcomeVerificationReport", DocumentType::OutcomeVerificationReport},
    {"$quorvaneChangelog", DocumentType::Changelog},
    {"$quorvaneZuxFunctions", DocumentType::ZuxFunctions},
    {"$quorvaneScreener", DocumentType::Screener},
    {"$quorvaneDetermination", DocumentType::Determination},
    {"$quorvaneSurface", DocumentType::Surface},
}};

}  // namespace

// Plain indexing by the enum code, so `type` must be one of the 24 enumerators.
std::string_view document_type_name(DocumentType type) {
  return kNames[static_cast<std::size_t>(type)];
}

std::optional<DocumentType> detect_document_type(const boost::json::value& document) {
  const boost::json::object* object = document.if_object();
  if (!object) return std::nullopt;
  // First match wins. An object holding both "$quorvaneResponseActions" and "$quorvaneResponse"
  // gives ResponseActions, because that row comes earlier in kMarkers.
  for (const Marker& marker : kMarkers) {
    if (object->contains(marker.key)) return marker.type;
  }
  return std::nullopt;
}

std::optional<ItemVisit> make_item_visit(std::size_t index, const boost::json::value& item,
                                         std::string_view prefix,
                                         std::optional<std::string_view> parent,
                                         bool allow_missing_key) {
  std::string_view key;
  const boost::json::value* key_value = nullptr;
  // A non-object item and an object without "key" both leave key_value null, so both take the
  // missing-key branch below.
  if (const boost::json::object* object = item.if_object()) key_value = object->if_contains("key");
  if (key_value && key_value->is_string()) {
    key = key_value->get_string();
  } else if (!allow_missing_key) {
    return std::nullopt;
  }
  // Example: index 2, prefix "$.items[0].children", parent "g", key "f" give json_path
  // "$.items[0].children[2]", key_path "g.f" and parent_path "g".
  ItemVisit visit{
      .json_path = fmt::format("{}[{}]", prefix, index),
      .key_path = parent ? fmt::format("{}.{}", *parent, key) : std::string(key),
      .parent_path = parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt,
      .item = &item,
      .key = key,
      .index = index,
  };
  return visit;
}

std::string item_jsonpath(std::string_view key_path) {
  // With no dot, substr(0, npos) keeps the whole text, so "a" gives "$.items[key=a]". "a.b.c"
  // gives "$.items[key=a]" followed by ".b.c".
  const std::size_t dot = key_path.find('.');
  std::string out = fmt::format("$.items[key={}]", key_path.substr(0, dot));
  // The rest, from the first dot on, already reads as "." followed by each further piece.
  if (dot != std::string_view::npos) out += key_path.substr(dot);
  return out;
}

}  // namespace quorvane
