/*
 * Turns parsed registry results into the JSON objects that leave the core, and supplies small JSON
 * member readers that report a wrong kind as nullopt or a RegistryError. The summary nests a
 * publisher object, which in turn nests contact-point objects, both built by the private helpers
 * below. Every optional text goes through text_or_null, so each key is present and holds a string
 * or null.
 */
#include "quorvane/registry_client/wire_json.h"

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"

namespace quorvane {

// A string is copied without its quotes, so "abc" shows as abc. Every other kind goes through
// to_json_text, so null shows as "null".
std::string json_to_display_text(const boost::json::value& value) {
  if (const boost::json::string* text = value.if_string()) return std::string(*text);
  return qv::platform::to_json_text(value);
}

std::optional<std::string> json_string_to_owned(const boost::json::value& value) {
  if (const boost::json::string* text = value.if_string()) return std::string(*text);
  return std::nullopt;
}

// Only a string passes the kind check, so {"email": null} fails while a missing email gives an
// empty optional. The index is 0 because a field error names no entry.
std::expected<std::optional<std::string>, RegistryError> optional_string_member(
    const boost::json::object& object, std::string_view key, std::string_view label) {
  const boost::json::value* value = object.if_contains(key);
  if (!value) return std::optional<std::string>();
  if (const boost::json::string* text = value->if_string()) return std::optional<std::string>(std::string(*text));
  return std::unexpected(
      RegistryError{RegistryError::Kind::InvalidField, 0, fmt::format("{} must be a string", label)});
}

namespace {

// An absent text becomes a JSON null rather than a missing member, which keeps every object's key
// set fixed.
boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (text) return boost::json::value(boost::json::string_view(*text));
  return nullptr;
}

boost::json::value contact_point_to_json(const ContactPoint& point) {
  // availableLanguage is always an array, empty when no language was given, never null.
  boost::json::array languages;
  languages.reserve(point.available_language.size());
  for (const std::string& language : point.available_language) languages.emplace_back(language);
  return boost::json::object{
      {"contactType", text_or_null(point.contact_type)},
      {"email", text_or_null(point.email)},
      {"telephone", text_or_null(point.telephone)},
      {"url", text_or_null(point.url)},
      {"availableLanguage", std::move(languages)},
  };
}

boost::json::value publisher_to_json(const RegistryPublisher& publisher) {
  boost::json::array points;
  points.reserve(publisher.contact_points.size());
  for (const ContactPoint& point : publisher.contact_points) points.push_back(contact_point_to_json(point));
  // The name is copied as stored, either a string or a language-map object, and is never replaced
  // by null.
  return boost::json::object{
      {"name", publisher.name},
      {"identifier", text_or_null(publisher.identifier)},
      {"homepage", text_or_null(publisher.homepage)},
      {"url", text_or_null(publisher.url)},
      {"contactPoint", std::move(points)},
      {"contact", text_or_null(publisher.contact)},
  };
}

}  // namespace

boost::json::value registry_summary_to_json(const RegistryDocument& document,
                                            std::span<const std::string> validation_issues) {
  boost::json::array issues;
  issues.reserve(validation_issues.size());
  for (const std::string& issue : validation_issues) issues.emplace_back(issue);
  boost::json::array warnings;
  warnings.reserve(document.warnings.size());
  for (const DeprecatedFieldWarning& warning : document.warnings) {
    warnings.push_back(boost::json::object{
        {"kind", "deprecatedField"},
        {"field", warning.field},
        {"replacement", warning.replacement},
    });
  }
  // entry_count is written as a signed 64-bit integer made from the entry count.
  return boost::json::object{
      {"publisher", publisher_to_json(document.publisher)},
      {"published", document.published},
      {"entry_count", static_cast<std::int64_t>(document.entries.size())},
      {"validation_issues", std::move(issues)},
      {"warnings", std::move(warnings)},
  };
}

boost::json::value registry_entry_to_json(const RegistryEntry& entry) {
  // Parameters stay null when the entry had no parameters array, unlike an empty array in the
  // document, which gives [].
  boost::json::value parameters = nullptr;
  if (entry.parameters) {
    boost::json::array list;
    list.reserve(entry.parameters->size());
    for (const RegistryParameter& parameter : *entry.parameters) {
      list.push_back(boost::json::object{
          {"name", parameter.name},
          {"type", parameter.type},
          {"description", text_or_null(parameter.description)},
      });
    }
    parameters = std::move(list);
  }
  // The canonical words are written here, so an entry whose status was read from "active" shows
  // "stable".
  return boost::json::object{
      {"name", entry.name},
      {"category", registry_category_word(entry.category)},
      {"version", entry.version},
      {"status", lifecycle_status_word(entry.status)},
      {"description", entry.description},
      {"deprecation_notice", text_or_null(entry.deprecation_notice)},
      {"base_type", text_or_null(entry.base_type)},
      {"returns", text_or_null(entry.returns)},
      {"parameters", std::move(parameters)},
  };
}

}  // namespace quorvane
