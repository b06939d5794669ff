// Extension registry documents and the queries on them: reading a registry document into a
// `RegistryDocument`, the content rules reported as issue texts, version triples and version
// constraints, the choice of the best entry for a name and a constraint, lifecycle statuses and
// their transitions, and the well-known location of a publisher's registry.
//
// Parsing rejects a structurally broken document with exactly one `RegistryError` (the first
// problem met, in a fixed reading order); content problems never reject anything. Versions and
// constraints are read leniently and never fail. Nothing survives between calls: each caller
// parses its own document. Reading the entries, checking them, reading a constraint and
// selecting among entries poll for an interrupt of the call (qv/platform/interrupt.h): an
// interrupted call stops there, with part of what it read, and drops what it made. Messages and
// issues quote a caller's text (a word, an entry's name) as qv::platform::message_excerpt does.
//
// Used by the Python functions `parse_registry`, `find_registry_entry`, `validate_lifecycle` and
// `well_known_url`, by the evaluation engine (`version_satisfies` for an extension's required
// product version; registry entries) and by the linter (`LifecycleStatus`, entry checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <compare>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane {

// ---------------------------------------------------------------------------------------------
// Categories and lifecycle statuses

// The kinds of extension a registry publishes; the codes (0-12) are stable and kRegistryCategoryWords
// gives each one's document word, indexed by code.
enum class RegistryCategory : std::uint8_t {
  DataType, Function, Constraint, Property, Module, Concept, Vocabulary, UnitKind, Widget,
  ActionIntent, SlotType, ValidationMappingRow, TokenCategory,
};
inline constexpr std::string_view kRegistryCategoryWords[] = {
    "dataType", "function", "constraint", "property", "module", "concept", "vocabulary",
    "unit-kind", "widget", "action-intent", "slot-type", "validation-mapping-row", "token-category",
};
static_assert(std::size(kRegistryCategoryWords) == static_cast<std::size_t>(RegistryCategory::TokenCategory) + 1,
              "one document word per RegistryCategory");

// The exact (case-sensitive) category of a document word, or nullopt.
std::optional<RegistryCategory> parse_registry_category(std::string_view word);
std::string_view registry_category_word(RegistryCategory category);

enum class LifecycleStatus : std::uint8_t { Draft, Stable, Deprecated, Retired };

// "draft", "stable", "active" (read as stable), "deprecated" and "retired"; anything else is
// nullopt. Written back always as one of the four canonical words (so "active" becomes "stable").
std::optional<LifecycleStatus> parse_lifecycle_status(std::string_view word);
std::string_view lifecycle_status_word(LifecycleStatus status);

// Whether an entry may move from `from` to `to`: draft to draft or stable; stable to stable or
// deprecated; deprecated to stable, deprecated or retired; nothing out of retired.
bool lifecycle_transition_allowed(LifecycleStatus from, LifecycleStatus to);

// Reads both words (from first) and answers from the transition table; the first unknown word
// gives the message "unknown status: {word}", the word quoted as qv::platform::message_excerpt
// quotes a caller's value (its first 200 characters, then "…").
std::expected<bool, std::string> validate_lifecycle(std::string_view from, std::string_view to);

// ---------------------------------------------------------------------------------------------
// The parsed document

struct ContactPoint {
  std::optional<std::string> contact_type;
  std::optional<std::string> email;
  std::optional<std::string> telephone;
  std::optional<std::string> url;
  std::vector<std::string> available_language;
};

struct RegistryPublisher {
  boost::json::value name;                 // a string, or a non-empty object of strings (language map)
  std::optional<std::string> identifier;
  std::optional<std::string> homepage;     // `homepage`, else the deprecated `url`
  std::optional<std::string> url;          // the deprecated `url` member unchanged
  std::vector<ContactPoint> contact_points;
  std::optional<std::string> contact;      // the deprecated `contact` member unchanged
};

struct RegistryParameter {
  std::string name;
  std::string type;
  std::optional<std::string> description;
};

struct RegistryEntry {
  std::string name;
  RegistryCategory category = RegistryCategory::DataType;
  std::string version;                     // any text; read with parse_version_triple when compared
  LifecycleStatus status = LifecycleStatus::Draft;
  std::string description;
  std::optional<std::string> deprecation_notice;
  std::optional<std::string> base_type;
  std::optional<std::vector<RegistryParameter>> parameters;  // absent unless the member is an array
  std::optional<std::string> returns;
  std::optional<std::vector<std::string>> contributes;
  // Stored unchanged whatever their kind (a null member is kept as null); read by their users.
  std::optional<boost::json::value> extensions;
  std::optional<boost::json::value> semantics;
  std::optional<boost::json::value> widget_shape;
  std::optional<boost::json::value> validation;
  std::optional<boost::json::value> slot_shape;
  std::optional<boost::json::value> row;
  std::optional<boost::json::value> category_shape;
};

// A deprecated member that was accepted; written as {"kind": "deprecatedField", "field", "replacement"}.
struct DeprecatedFieldWarning {
  std::string field;
  std::string replacement;
};

// Entry name to the positions of the entries bearing it, in document order (several versions of
// one name may coexist). Flat: a table of slots by name hash (open addressing), each holding the
// first and the last position of one name, and one link per entry to the next entry of the same
// name. A million entries take three blocks instead of two allocations per name, so reading them
// and dropping them (a call that Ctrl-C stops drops what it read) cost no per-name frees. Names
// are read from the entries the positions point to: `add` and `positions` take the same entries.
class RegistryNameIndex {
 public:
  // Makes room for `count` entries, so that adding that many never grows the table.
  void reserve(std::size_t count);
  // Records `entries[position]`, the entry after every one recorded so far.
  void add(std::span<const RegistryEntry> entries, std::size_t position);
  // The positions of the entries named `name`, in document order; empty when there are none.
  std::vector<std::size_t> positions(std::span<const RegistryEntry> entries, std::string_view name) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t first = kNone;  // kNone: the slot is empty
    std::size_t last = kNone;
  };
  // The slot that holds `name`, or the empty slot where it goes. The table is never full.
  std::size_t find_slot(std::span<const RegistryEntry> entries, std::string_view name,
                        std::size_t hash) const;
  void grow(std::span<const RegistryEntry> entries, std::size_t capacity);

  std::vector<Slot> slots_;        // a power of two in size, at most half full
  std::vector<std::size_t> next_;  // per position: the next position of the same name, or kNone
  std::size_t names_ = 0;
};

struct RegistryDocument {
  RegistryPublisher publisher;
  std::string published;                   // unchanged; no date check
  std::vector<RegistryEntry> entries;      // document order
  std::vector<DeprecatedFieldWarning> warnings;
  RegistryNameIndex name_index;            // over `entries`
};

// The one structural failure of a parse.
struct RegistryError {
  enum class Kind : std::uint8_t { MissingField, InvalidField, InvalidEntry };
  Kind kind = Kind::InvalidField;
  std::size_t index = 0;  // InvalidEntry: the 0-based position in `entries`
  std::string text;       // the field name (MissingField) or the message

  // "missing required field: {}", "invalid field: {}" or "entry[{}]: {}".
  std::string message() const;
};

// Reads a registry document: the root object, `publisher` (name, identifier, homepage, url,
// contactPoint, contact), `published`, then every element of `entries` in order. Stops at the
// first structural failure. Members it does not read are ignored. Linear in the document size.
std::expected<RegistryDocument, RegistryError> parse_registry_document(const boost::json::value& document);

// The content rules, per entry in order: the extension name pattern, a deprecationNotice for a
// deprecated entry, a baseType for a dataType, parameters and returns for a function, parameters
// for a constraint. Never fails; an empty list means no issue.
std::vector<std::string> registry_validation_issues(const RegistryDocument& document);

// ---------------------------------------------------------------------------------------------
// Versions and constraints

// Three unsigned numbers compared lexicographically (major, then minor, then patch).
struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Splits at every '.', keeps the pieces that are unsigned decimals ('+' allowed, no overflow),
// takes the first three (missing ones 0). Never fails: '1.2.3-beta' gives 1.2.0, 'rel-1.2.3'
// gives 2.3.0, '' gives 0.0.0.
VersionTriple parse_version_triple(std::string_view text);

// One comparator token of a constraint.
struct VersionComparator {
  enum class Op : std::uint8_t { Equal, AtLeast, AtMost, Greater, Less };
  Op op = Op::Equal;
  VersionTriple version;
};

// A constraint read into its comparators: tokens separated by runs of Unicode White_Space;
// ">=" and "<=" compare with the rest of the token, then ">" and "<", and any other token is a
// version that must be equal (there is no "=" operator). Never fails. No comparators (an empty or
// all-blank text) admits every version. A version satisfies the constraint when it satisfies
// every comparator; the comparators are folded as they are read into the tightest lower bound,
// the tightest upper bound and the one version every "equal" comparator names (or none, when two
// name different ones), which admit exactly the same versions: the constraint takes constant
// memory and constant time per version however many tokens it has. Reading polls for an
// interrupt of the call (qv/platform/interrupt.h); an interrupted call drops what it read.
class VersionConstraint {
 public:
  static VersionConstraint parse(std::string_view constraint);
  bool satisfied_by(const VersionTriple& version) const;

 private:
  struct Bound {
    VersionTriple version;
    bool strict = false;  // ">" or "<": the bound itself is not admitted
  };
  void add(const VersionComparator& comparator);

  std::optional<Bound> lower_;
  std::optional<Bound> upper_;
  std::optional<VersionTriple> equal_;
  bool contradictory_ = false;  // two "equal" comparators name different versions
};

// Whether `version` satisfies every comparator of `constraint`. Never fails.
bool version_satisfies(std::string_view version, std::string_view constraint);

// ---------------------------------------------------------------------------------------------
// Lookup

// The entries at `positions` (in that order) whose version satisfies `constraint`; with no
// constraint, all of them. Positions must be valid indices of `document.entries`. The pointers
// borrow from `document`.
std::vector<const RegistryEntry*> select_registry_entry(const RegistryDocument& document,
                                                        std::span<const std::size_t> positions,
                                                        const std::optional<VersionConstraint>& constraint);

// The entry named exactly `name` with the highest version triple that satisfies `constraint`
// (an empty constraint text means no constraint); among entries whose versions read as the same
// triple the earliest in the document wins. nullptr when none qualifies. Borrows from `document`.
const RegistryEntry* find_registry_entry(const RegistryDocument& document, std::string_view name,
                                         std::string_view constraint);

// The location at which a publisher serves its registry: `base` without any trailing '/'
// (`well_known_base`), then `kWellKnownPath`. Nothing else is checked or changed.
inline constexpr std::string_view kWellKnownPath = "/.well-known/quorvane-extensions.json";
std::string_view well_known_base(std::string_view base);
std::string well_known_url(std::string_view base);

}  // namespace quorvane
