// The JSON side of the registry client: small readers of JSON members that registry parsing
// (and other document readers) share, and the JSON forms in which registry results leave the
// core (the `parse_registry` summary and the `find_registry_entry` entry object).
//
// Writers build boost::json values with keys in the fixed order their users see; they cannot
// fail. Readers never throw: a wrong kind is a value (nullopt or a RegistryError).
//
// Used by registry parsing (`json_string_to_owned`), the Python registry functions and the
// mapping engine (`json_to_display_text`).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/registry_client/registry.h"

namespace quorvane {

// The text of a JSON value as messages and mapped texts show it: a string without quotes; null,
// booleans and numbers as their JSON text ("null", "true", "400.0"); arrays and objects as
// their compact JSON text (no blanks, members in order).
std::string json_to_display_text(const boost::json::value& value);

// A copy of the text when `value` is a string; nullopt for every other kind.
std::optional<std::string> json_string_to_owned(const boost::json::value& value);

// The member `key` of `object` read as an optional string: absent gives nullopt, a string gives
// its text, any other kind (null included) gives InvalidField "{label} must be a string".
std::expected<std::optional<std::string>, RegistryError> optional_string_member(
    const boost::json::object& object, std::string_view key, std::string_view label);

// The `parse_registry` summary: {"publisher": {name, identifier, homepage, url, contactPoint,
// contact}, "published", "entry_count", "validation_issues", "warnings"}, absent texts as null.
boost::json::value registry_summary_to_json(const RegistryDocument& document,
                                            std::span<const std::string> validation_issues);

// The entry object of `find_registry_entry`: name, category, version, status (canonical word),
// description, deprecation_notice, base_type, returns (string or null), parameters (null, or
// objects with name, type and description). Contributes and the stored JSON members are left out.
boost::json::value registry_entry_to_json(const RegistryEntry& entry);

}  // namespace quorvane
