/*
 * Writes a Changelog as the "$quorvaneChangelog" JSON document in snake or camel key style. The
 * six keys that depend on the style sit in two constant ChangelogKeys tables, and one is chosen
 * per call. Each change becomes an object whose `before`/`after` elements are moved out of the
 * changelog. The header members and the changes array follow, all allocated in the given storage.
 */
#include "quorvane/json_artifacts.h"

#include <utility>

#include <boost/json.hpp>

#include "qv/platform/interrupt.h"

namespace quorvane {
namespace json = boost::json;

namespace {

// The keys that differ between the two styles.
struct ChangelogKeys {
  std::string_view definition_url;
  std::string_view from_version;
  std::string_view to_version;
  std::string_view semver_impact;
  std::string_view change_type;
  std::string_view migration_hint;
};

constexpr ChangelogKeys kSnakeKeys{"definition_url", "from_version", "to_version",
                                   "semver_impact",  "change_type",  "migration_hint"};
constexpr ChangelogKeys kCamelKeys{"definitionUrl", "fromVersion", "toVersion",
                                   "semverImpact",  "type",        "migrationHint"};

// Moves the element out, leaving the optional's value moved-from. An absent element becomes JSON
// null, so "before" and "after" are always written.
json::value optional_value(std::optional<json::value>& v) {
  return v ? std::move(*v) : json::value(nullptr);
}

}  // namespace

std::optional<WireStyle> parse_wire_style(std::string_view text) {
  if (text == "snake") return WireStyle::Snake;
  if (text == "camel") return WireStyle::Camel;
  return std::nullopt;
}

// The changelog is taken by value because optional_value moves its elements into the result.
json::object changelog_to_json(Changelog changelog, WireStyle style, json::storage_ptr storage) {
  // Any style other than Camel uses the snake keys.
  const ChangelogKeys& keys = style == WireStyle::Camel ? kCamelKeys : kSnakeKeys;
  json::array changes(storage);
  changes.reserve(changelog.changes.size());
  // The reference is non-const because optional_value moves out of the change.
  for (ChangelogChange& change : changelog.changes) {
    // Each change copies its elements: an interrupted call drops the document, so it stops here.
    if (qv::platform::interrupt_requested(32)) break;
    json::object obj(storage);
    obj.emplace(keys.change_type, change_type_text(change.type));
    obj.emplace("target", change_target_text(change.target));
    obj.emplace("path", change.path);
    obj.emplace("impact", change_impact_text(change.impact));
    if (change.key) obj.emplace("key", *change.key);
    if (change.description) obj.emplace("description", *change.description);
    obj.emplace("before", optional_value(change.before));
    obj.emplace("after", optional_value(change.after));
    if (change.migration_hint) obj.emplace(keys.migration_hint, *change.migration_hint);
    changes.emplace_back(std::move(obj));
  }
  json::object doc(storage);
  // The format tag is a fixed text, whatever the style.
  doc.emplace("$quorvaneChangelog", "1.0");
  doc.emplace(keys.definition_url, changelog.definition_url);
  doc.emplace(keys.from_version, changelog.from_version);
  doc.emplace(keys.to_version, changelog.to_version);
  doc.emplace(keys.semver_impact, semver_text(changelog.semver_impact));
  doc.emplace("changes", std::move(changes));
  return doc;
}

}  // namespace quorvane
