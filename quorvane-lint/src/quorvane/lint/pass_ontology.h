// Ontology pass (pass 9): target pairing, concept bindings and their systems, vocabularies,
// alignments, the JSON-LD context that the paired Definition and the bindings yield (derived with
// the document services' `build_jsonld_context`), the authored context compared term by term with
// it, and the static texts of the whole document.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads `definition_document` from `options`. Returns its
// findings in the order it makes them, each enriched from the code registry. Never fails: members
// of the wrong JSON type are skipped. The walks over the document and over nested contexts are
// loops with explicit stacks, so nesting depth cannot exhaust the C++ stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_ontology(const boost::json::value& document, const LintOptions& options);

// The namespace IRI of the XML Schema datatypes, the one prefix every derived context uses.
inline constexpr std::string_view kXsdNamespaceIri = "http://www.w3.org/2001/XMLSchema#";

// Prefix name -> IRI, for expanding compact IRIs before terms are compared.
using PrefixMap = std::unordered_map<std::string, std::string>;

// The mapped IRI followed by the rest, for the first ":" (from the left) whose text before it is a
// known prefix; the text unchanged when the map is empty, when a "://" is met first, or when no
// prefix is known.
std::string expand_compact_iri(std::string_view text, const PrefixMap& prefixes);

// A term in the form in which derived and authored terms are compared: a plain IRI text becomes
// {"@id": IRI}, "@id" and "@type" texts are expanded, and an object "@context" is taken out as the
// scoped context (second).
std::pair<boost::json::value, std::optional<boost::json::object>> normalize_context_term(
    const boost::json::value& term, const PrefixMap& prefixes);

// W1207, W1208 and W1209 for the differences between a derived and an authored context at `path`,
// scoped contexts included.
void check_jsonld_context(const boost::json::object& derived, const boost::json::object& authored,
                          std::string_view path, const PrefixMap& prefixes,
                          std::vector<LintDiagnostic>& diagnostics);

// E1202 for every text below `value` that looks like an expression, except below members named
// "x-..." (two characters or more), "notes" or "description", and below "$.context.@context".
void check_static_values(const boost::json::value& value, std::string_view path,
                         std::vector<LintDiagnostic>& diagnostics);

}  // namespace quorvane::lint
