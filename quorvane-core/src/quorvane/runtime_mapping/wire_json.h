// The JSON side of the mapping engine: reading a Mapping document into `MappingDocument` (with
// the exact message of the first thing that is wrong with it) and writing a `MappingResult` as
// the object that `execute_mapping_doc` returns.
//
// Readers never throw (except std::bad_alloc); a document that cannot be read gives one message
// and nothing runs. Nothing is schema-validated here: keys of the wrong JSON type count as absent
// unless a message is defined for them. "innerRules" may nest at most kMaxInnerRuleDepth levels,
// and reading checks the calling thread's remaining stack at each level: nesting deeper than the
// stack allows fails with "rule[{}]: 'innerRules' nested deeper than the thread's stack allows",
// so reading and the "each" runs that follow the nesting stay within a small stack.
//
// Used by the Python function `execute_mapping_doc`.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/runtime_mapping/engine_helpers.h"

namespace quorvane {

// The deepest nesting of "innerRules" that a document may use (the top-level rules are level 0).
inline constexpr std::size_t kMaxInnerRuleDepth = 64;

// "string", "number", "integer", "boolean", "date", "datetime" or "array", given as the text
// itself or as the "to" member of an object; anything else is nullopt (invalid).
std::optional<CoerceTarget> parse_coerce_target(const boost::json::value& value);

// The rules of a "rules" (or "innerRules") value in document order, or the first failure's message.
std::expected<std::vector<MappingRule>, std::string> parse_mapping_rules(
    const boost::json::value& value);

// The whole document: it must be an object holding "rules", and a "direction" it gives must be
// "forward", "reverse" or "both"; "defaults" and "autoMap" cannot fail.
std::expected<MappingDocument, std::string> read_mapping_document(const boost::json::value& document);

// "forward" or "reverse" (Both, which no result carries, writes as "both").
std::string_view mapping_direction_word(MappingDirection direction);

// "UNMAPPED_VALUE", "COERCE_FAILURE", "ZUX_RUNTIME", "INVALID_DOCUMENT" or "WRITE_DROPPED".
std::string_view mapping_error_code_name(MappingErrorCode code);

// {"direction", "output", "rules_applied", "diagnostics": [{"rule_index", "source_path" (text or
// null), "target_path", "error_code", "message"}]} in that order.
boost::json::object mapping_result_to_json(const MappingResult& result);

}  // namespace quorvane
