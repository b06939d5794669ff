// The changelog diff: compares two versions of a Definition and lists the atomic changes between
// them (items, binds, shapes, option sets, data sources, the screener, migrations and top-level
// metadata), each with its kind, target, path and impact on existing responses, plus the highest
// impact of the set as a semantic-version level.
//
// The comparison works on plain JSON values and is total: a value that is not an object, or a
// collection of the wrong shape, only contributes fewer elements. Inputs are read, never changed;
// every change owns deep copies of the elements it reports. Each collection is indexed once per
// version by its identifying text (flat tables; the merged binds and the copies live in the
// storage given), so the work is linear apart from equality tests and the final stable sort by
// (target, path). The indexing, the comparisons and the sort poll for an interrupt
// of the call (qv/platform/interrupt.h); an interrupted diff returns early with part of the
// changes, which its caller drops.
//
// Used by the Python function `generate_changelog` (with `changelog_to_json` in json_artifacts).
// `json_object_to_hash_map` lives here too; the evaluation engine uses it for name lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane {

enum class ChangeType : std::uint8_t { Added = 0, Removed = 1, Modified = 2 };

// Ordered: Cosmetic < Compatible < Breaking.
enum class ChangeImpact : std::uint8_t { Cosmetic = 0, Compatible = 1, Breaking = 2 };

// The code is the first sort key of the change list.
enum class ChangeTarget : std::uint8_t {
  Item = 0,
  Bind = 1,
  Shape = 2,
  OptionSet = 3,
  DataSource = 4,
  Screener = 5,
  Migration = 6,
  Metadata = 7,
};

struct ChangelogChange {
  std::string path;                           // never empty
  std::optional<std::string> key;             // item changes only
  std::optional<std::string> description;     // never set by diff_definitions
  std::optional<std::string> migration_hint;  // "drop" on a removed item
  std::optional<boost::json::value> before;   // absent for an added element
  std::optional<boost::json::value> after;    // absent for a removed element
  ChangeType type = ChangeType::Added;
  ChangeImpact impact = ChangeImpact::Cosmetic;
  ChangeTarget target = ChangeTarget::Item;
};

struct Changelog {
  std::string definition_url;
  std::string from_version;
  std::string to_version;
  std::vector<ChangelogChange> changes;  // sorted by target code, then path byte by byte
  ChangeImpact semver_impact = ChangeImpact::Cosmetic;
};

// "added", "removed", "modified".
std::string_view change_type_text(ChangeType type);
// "cosmetic", "compatible", "breaking".
std::string_view change_impact_text(ChangeImpact impact);
// "patch", "minor", "major".
std::string_view semver_text(ChangeImpact impact);
// "item", "bind", "shape", "optionSet", "dataSource", "screener", "migration", "metadata".
std::string_view change_target_text(ChangeTarget target);

// Compares `old_def` with `new_def`. Never fails; `definition_url` is copied into the result
// unchanged. The copies of the elements live in `storage` (a caller that drops the changelog
// with its memory at once passes an arena, so that dropping a large changelog takes no time).
// Throws only std::bad_alloc.
Changelog diff_definitions(const boost::json::value& old_def, const boost::json::value& new_def,
                           std::string_view definition_url, boost::json::storage_ptr storage = {});

// A deep copy of every member of `value` keyed by name when it is an object, else an empty map.
// Iteration order is unspecified.
std::unordered_map<std::string, boost::json::value> json_object_to_hash_map(
    const boost::json::value& value);

}  // namespace quorvane
