/*
 * Reads a registry JSON document into a RegistryDocument and answers questions about it: status
 * words and allowed transitions, content checks, version constraints, and which entry a name and
 * constraint select. Parsing checks the publisher first, then "published", then each element of
 * "entries" in order; the first failure ends it with a RegistryError. While entries are read, each
 * one is recorded in the document's RegistryNameIndex, which maps a name to every position holding
 * it, in entry order. Lookups go from that index through select_registry_entry, which filters by a
 * VersionConstraint, to find_registry_entry, which keeps the highest version triple. Each loop
 * over entries or text polls the interrupt and stops early when asked.
 */
#include "quorvane/registry_client/registry.h"

#include <array>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/unicode.h"
#include "quorvane/path_utils.h"
#include "quorvane/registry_client/name.h"
#include "quorvane/registry_client/wire_json.h"

namespace quorvane {

using qv::platform::message_excerpt;

// ---------------------------------------------------------------------------------------------
// Categories and lifecycle statuses

std::optional<RegistryCategory> parse_registry_category(std::string_view word) {
  // Linear search whose array position is the enum code, so the order of kRegistryCategoryWords
  // must follow the RegistryCategory enumerators.
  for (std::size_t code = 0; code < std::size(kRegistryCategoryWords); ++code) {
    if (kRegistryCategoryWords[code] == word) return static_cast<RegistryCategory>(code);
  }
  return std::nullopt;
}

std::string_view registry_category_word(RegistryCategory category) {
  // Indexes the word table directly, so `category` must be one of the enumerators.
  return kRegistryCategoryWords[static_cast<std::size_t>(category)];
}

namespace {

// Work of reading or checking one entry, in the interrupt poll's units (qv/platform/interrupt.h):
// a handful of member lookups, texts copied and an index insertion.
constexpr std::uint64_t kEntryWork = 16;

// Pieces of a version text between two polls: a piece that is no number costs a few bytes' scan.
constexpr std::size_t kPiecesPerPoll = 4096;

// Position is the LifecycleStatus code. The static_assert checks only the count, so reordering the
// enum without reordering these words would pair codes with the wrong words.
constexpr std::string_view kStatusWords[] = {"draft", "stable", "deprecated", "retired"};
static_assert(std::size(kStatusWords) == static_cast<std::size_t>(LifecycleStatus::Retired) + 1,
              "one word per LifecycleStatus");

// kTransitions[from][to], rows and columns in LifecycleStatus order.
constexpr bool kTransitions[4][4] = {
    /* draft      */ {true, true, false, false},
    /* stable     */ {false, true, true, false},
    /* deprecated */ {false, true, true, true},
    /* retired    */ {false, false, false, false},
};

}  // namespace

std::optional<LifecycleStatus> parse_lifecycle_status(std::string_view word) {
  // "active" is accepted as another word for Stable. It does not round-trip:
  // lifecycle_status_word(parse_lifecycle_status("active")) gives "stable".
  if (word == "active") return LifecycleStatus::Stable;
  for (std::size_t code = 0; code < std::size(kStatusWords); ++code) {
    if (kStatusWords[code] == word) return static_cast<LifecycleStatus>(code);
  }
  return std::nullopt;
}

std::string_view lifecycle_status_word(LifecycleStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

bool lifecycle_transition_allowed(LifecycleStatus from, LifecycleStatus to) {
  // Example: deprecated -> stable is allowed, stable -> draft is not. The retired row is all
  // false, so nothing leaves retired, not even retired -> retired, while every other status may
  // stay where it is.
  return kTransitions[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
}

// Only an unknown word is an error, and `from` is checked first. A known but disallowed move is a
// successful result holding false, so callers must check both the error and the value.
std::expected<bool, std::string> validate_lifecycle(std::string_view from, std::string_view to) {
  const auto from_status = parse_lifecycle_status(from);
  if (!from_status) return std::unexpected(fmt::format("unknown status: {}", message_excerpt(from)));
  const auto to_status = parse_lifecycle_status(to);
  if (!to_status) return std::unexpected(fmt::format("unknown status: {}", message_excerpt(to)));
  return lifecycle_transition_allowed(*from_status, *to_status);
}

// ---------------------------------------------------------------------------------------------
// Parsing

std::string RegistryError::message() const {
  // Each kind adds its own prefix, and only InvalidEntry uses `index`. The final return is reached
  // only for a `kind` outside the three enumerators.
  switch (kind) {
    case Kind::MissingField:
      return fmt::format("missing required field: {}", text);
    case Kind::InvalidField:
      return fmt::format("invalid field: {}", text);
    case Kind::InvalidEntry:
      return fmt::format("entry[{}]: {}", index, text);
  }
  return text;
}

namespace {

// Only invalid_entry sets a real index; the other two kinds carry 0, which message() ignores.
RegistryError missing_field(std::string field) {
  return {RegistryError::Kind::MissingField, 0, std::move(field)};
}
RegistryError invalid_field(std::string message) {
  return {RegistryError::Kind::InvalidField, 0, std::move(message)};
}
RegistryError invalid_entry(std::size_t index, std::string message) {
  return {RegistryError::Kind::InvalidEntry, index, std::move(message)};
}

using Unexpected = std::unexpected<RegistryError>;

// Accepts a plain string or a non-empty object whose every value is a string, and returns the
// member as given, so both forms reach the document unchanged.
std::expected<boost::json::value, RegistryError> parse_publisher_name(const boost::json::object& publisher) {
  const boost::json::value* name = publisher.if_contains("name");
  if (!name) return Unexpected(missing_field("publisher.name"));
  if (name->is_string()) return *name;
  if (const boost::json::object* map = name->if_object()) {
    if (map->empty()) return Unexpected(invalid_field("publisher.name language map must not be empty"));
    for (const auto& member : *map) {
      if (!member.value().is_string()) {
        return Unexpected(invalid_field("publisher.name language map values must be strings"));
      }
    }
    return *name;
  }
  return Unexpected(invalid_field("publisher.name must be a string or language map"));
}

std::expected<ContactPoint, RegistryError> parse_contact_point(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (!object) return Unexpected(invalid_field("publisher.contactPoint must be an object"));
  ContactPoint point;
  // availableLanguage is optional, but when present it must be an array of strings. One bad
  // element fails the whole contact point.
  if (const boost::json::value* languages = object->if_contains("availableLanguage")) {
    const boost::json::array* array = languages->if_array();
    if (!array) return Unexpected(invalid_field("publisher.contactPoint.availableLanguage must be an array"));
    point.available_language.reserve(array->size());
    for (const boost::json::value& language : *array) {
      const boost::json::string* text = language.if_string();
      if (!text) {
        return Unexpected(invalid_field("publisher.contactPoint.availableLanguage entries must be strings"));
      }
      point.available_language.emplace_back(*text);
    }
  }
  struct Member {
    std::string_view key;
    std::string_view label;
    std::optional<std::string> ContactPoint::*field;
  };
  // The four optional string members are read through member pointers; the label is the path that
  // an error message names.
  static constexpr Member kMembers[] = {
      {"contactType", "publisher.contactPoint.contactType", &ContactPoint::contact_type},
      {"email", "publisher.contactPoint.email", &ContactPoint::email},
      {"telephone", "publisher.contactPoint.telephone", &ContactPoint::telephone},
      {"url", "publisher.contactPoint.url", &ContactPoint::url},
  };
  for (const Member& member : kMembers) {
    // The first member of the wrong kind ends the parse with its error; an absent member leaves
    // the field empty.
    auto text = optional_string_member(*object, member.key, member.label);
    if (!text) return Unexpected(std::move(text.error()));
    point.*member.field = std::move(*text);
  }
  return point;
}

// Order of checks: name, identifier, homepage, url, contactPoint, contact. Warnings pushed here
// stay in `doc` even when a later check fails, but a failed parse returns no document.
std::expected<void, RegistryError> parse_publisher(const boost::json::object& root, RegistryDocument& doc) {
  const boost::json::value* publisher_value = root.if_contains("publisher");
  if (!publisher_value) return Unexpected(missing_field("publisher"));
  const boost::json::object* publisher = publisher_value->if_object();
  if (!publisher) return Unexpected(invalid_field("publisher must be an object"));
  RegistryPublisher& out = doc.publisher;

  auto name = parse_publisher_name(*publisher);
  if (!name) return Unexpected(std::move(name.error()));
  out.name = std::move(*name);

  auto identifier = optional_string_member(*publisher, "identifier", "publisher.identifier");
  if (!identifier) return Unexpected(std::move(identifier.error()));
  auto homepage = optional_string_member(*publisher, "homepage", "publisher.homepage");
  if (!homepage) return Unexpected(std::move(homepage.error()));
  auto url = optional_string_member(*publisher, "url", "publisher.url");
  if (!url) return Unexpected(std::move(url.error()));
  out.identifier = std::move(*identifier);
  // Without "homepage", homepage takes the value of "url". For example, only "url": "u" gives
  // homepage "u" and url "u". This must come before the next line, which moves `url` out.
  out.homepage = *homepage ? std::move(*homepage) : *url;
  out.url = std::move(*url);
  // A present "url" always records a warning pair naming "publisher.homepage", whether or not
  // "homepage" was also given.
  if (out.url) doc.warnings.push_back({"publisher.url", "publisher.homepage"});

  if (const boost::json::value* contact_point = publisher->if_contains("contactPoint")) {
    // contactPoint may be one object or an array of them; either way it ends up as a list, and the
    // first bad element fails the publisher.
    if (const boost::json::array* points = contact_point->if_array()) {
      out.contact_points.reserve(points->size());
      for (const boost::json::value& element : *points) {
        auto point = parse_contact_point(element);
        if (!point) return Unexpected(std::move(point.error()));
        out.contact_points.push_back(std::move(*point));
      }
    } else if (contact_point->is_object()) {
      auto point = parse_contact_point(*contact_point);
      if (!point) return Unexpected(std::move(point.error()));
      out.contact_points.push_back(std::move(*point));
    } else {
      return Unexpected(invalid_field("publisher.contactPoint must be an object or array"));
    }
  }

  // A present "contact" records a warning pair naming "publisher.contactPoint", in the same way as
  // "url" above.
  auto contact = optional_string_member(*publisher, "contact", "publisher.contact");
  if (!contact) return Unexpected(std::move(contact.error()));
  out.contact = std::move(*contact);
  if (out.contact) doc.warnings.push_back({"publisher.contact", "publisher.contactPoint"});
  return {};
}

// A member kept only when it is a string; any other kind counts as absent.
std::optional<std::string> string_or_absent(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  // json_string_to_owned yields nothing for a non-string, so a number under a required key reads
  // as missing, not as invalid.
  return value ? json_string_to_owned(*value) : std::nullopt;
}

std::optional<std::vector<RegistryParameter>> parse_parameters(const boost::json::object& entry) {
  // An absent or non-array member gives nullopt, which validation reports as missing parameters
  // for function and constraint entries.
  const boost::json::value* value = entry.if_contains("parameters");
  const boost::json::array* array = value ? value->if_array() : nullptr;
  if (!array) return std::nullopt;
  std::vector<RegistryParameter> parameters;
  for (const boost::json::value& element : *array) {
    const boost::json::object* object = element.if_object();
    if (!object) continue;
    auto name = string_or_absent(*object, "name");
    auto type = string_or_absent(*object, "type");
    // Elements that are not objects, or that lack a string "name" or "type", are dropped silently.
    // An array of only such elements gives an empty vector, which counts as present.
    if (!name || !type) continue;
    parameters.push_back({std::move(*name), std::move(*type), string_or_absent(*object, "description")});
  }
  return parameters;
}

std::optional<std::vector<std::string>> parse_contributes(const boost::json::object& entry) {
  const boost::json::value* value = entry.if_contains("contributes");
  const boost::json::array* array = value ? value->if_array() : nullptr;
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const boost::json::value& element : *array) {
    // Non-string elements are skipped, so [1, "a"] gives {"a"}.
    if (auto text = json_string_to_owned(element)) texts.push_back(std::move(*text));
  }
  return texts;
}

// One element of `entries`, or the message of its first failure.
std::expected<RegistryEntry, std::string> parse_entry(const boost::json::value& value) {
  // Required members are checked in this order: name, category, version, status, description. The
  // message names the first one that fails. The name pattern and version syntax are not checked
  // here; validation and lookup deal with them.
  const boost::json::object* object = value.if_object();
  if (!object) return std::unexpected<std::string>("entry must be an object");
  RegistryEntry entry;

  auto name = string_or_absent(*object, "name");
  if (!name) return std::unexpected<std::string>("missing name");
  entry.name = std::move(*name);

  auto category_word = string_or_absent(*object, "category");
  if (!category_word) return std::unexpected<std::string>("missing category");
  auto category = parse_registry_category(*category_word);
  if (!category) return std::unexpected(fmt::format("unknown category: {}", message_excerpt(*category_word)));
  entry.category = *category;

  auto version = string_or_absent(*object, "version");
  if (!version) return std::unexpected<std::string>("missing version");
  entry.version = std::move(*version);

  auto status_word = string_or_absent(*object, "status");
  if (!status_word) return std::unexpected<std::string>("missing status");
  auto status = parse_lifecycle_status(*status_word);
  if (!status) return std::unexpected(fmt::format("unknown status: {}", message_excerpt(*status_word)));
  entry.status = *status;

  auto description = string_or_absent(*object, "description");
  if (!description) return std::unexpected<std::string>("missing description");
  entry.description = std::move(*description);

  entry.deprecation_notice = string_or_absent(*object, "deprecationNotice");
  entry.base_type = string_or_absent(*object, "baseType");
  entry.returns = string_or_absent(*object, "returns");
  entry.parameters = parse_parameters(*object);
  entry.contributes = parse_contributes(*object);

  // These members are kept as raw JSON values of any kind, with no checking.
  struct Stored {
    std::string_view key;
    std::optional<boost::json::value> RegistryEntry::*field;
  };
  static constexpr Stored kStored[] = {
      {"extensions", &RegistryEntry::extensions},   {"semantics", &RegistryEntry::semantics},
      {"widgetShape", &RegistryEntry::widget_shape}, {"validation", &RegistryEntry::validation},
      {"slotShape", &RegistryEntry::slot_shape},     {"row", &RegistryEntry::row},
      {"categoryShape", &RegistryEntry::category_shape},
  };
  for (const Stored& stored : kStored) {
    if (const boost::json::value* member = object->if_contains(stored.key)) entry.*stored.field = *member;
  }
  return entry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The name index

void RegistryNameIndex::reserve(std::size_t count) {
  // next_ is reserved on every call, but slots are sized only while the index is still empty.
  next_.reserve(count);
  if (names_ != 0) return;  // a parse reserves before it records anything
  // Smallest power of two, at least 16, whose half holds `count`. For example, count 20 gives 16
  // -> 32 -> 64, so 64 slots. This keeps add() from growing during a parse.
  std::size_t capacity = 16;
  while (capacity / 2 < count) capacity *= 2;
  // Never shrinks, and an existing larger table is kept.
  if (capacity > slots_.size()) slots_.assign(capacity, Slot{});
}

std::size_t RegistryNameIndex::find_slot(std::span<const RegistryEntry> entries, std::string_view name,
                                         std::size_t hash) const {
  // The mask works only because the slot count is always a power of two: 16 or a doubling. Linear
  // probing stops at the first empty slot or the slot already holding this name. add() keeps names
  // at most half the slots, so an empty slot always exists and the loop ends.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.first == kNone || entries[slot.first].name == name) return i;
  }
}

void RegistryNameIndex::grow(std::span<const RegistryEntry> entries, std::size_t capacity) {
  // The old table is moved aside and each used slot is reinserted by the name of its first entry.
  // first and last move with the slot, so the chains in next_ stay valid.
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  for (const Slot& slot : old) {
    if (slot.first == kNone) continue;
    const std::string_view name = entries[slot.first].name;
    slots_[find_slot(entries, name, std::hash<std::string_view>{}(name))] = slot;
  }
}

void RegistryNameIndex::add(std::span<const RegistryEntry> entries, std::size_t position) {
  // Grows before any slot reference is taken, because growing would invalidate it. Example: 8
  // names in 16 slots; adding a 9th gives (8+1)*2 = 18 > 16, so the table grows to 32 slots.
  if ((names_ + 1) * 2 > slots_.size()) grow(entries, slots_.empty() ? 16 : slots_.size() * 2);
  const std::string_view name = entries[position].name;
  Slot& slot = slots_[find_slot(entries, name, std::hash<std::string_view>{}(name))];
  // New positions get kNone as their successor. The parse adds positions in increasing order, each
  // once, against the same entries vector.
  next_.resize(position + 1, kNone);
  if (slot.first == kNone) {
    slot.first = position;
    ++names_;
  } else {
    // Appends the new position after the chain's last one, so a chain lists a name's positions in
    // entry order.
    next_[slot.last] = position;
  }
  slot.last = position;
}

std::vector<std::size_t> RegistryNameIndex::positions(std::span<const RegistryEntry> entries,
                                                      std::string_view name) const {
  std::vector<std::size_t> out;
  // An empty table has no mask to probe with, so an unknown name on an unused index returns empty
  // here.
  if (slots_.empty()) return out;
  const Slot& slot = slots_[find_slot(entries, name, std::hash<std::string_view>{}(name))];
  // Follows the chain from first through next_ until kNone.
  for (std::size_t p = slot.first; p != kNone; p = next_[p]) out.push_back(p);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading a document

std::expected<RegistryDocument, RegistryError> parse_registry_document(const boost::json::value& document) {
  const boost::json::object* root = document.if_object();
  // A root of any other kind reports as an invalid field, not a missing one.
  if (!root) return Unexpected(invalid_field("root must be an object"));
  RegistryDocument doc;

  if (auto publisher = parse_publisher(*root, doc); !publisher) return Unexpected(std::move(publisher.error()));

  auto published = string_or_absent(*root, "published");
  if (!published) return Unexpected(missing_field("published"));
  doc.published = std::move(*published);

  const boost::json::value* entries_value = root->if_contains("entries");
  const boost::json::array* entries = entries_value ? entries_value->if_array() : nullptr;
  if (!entries) return Unexpected(missing_field("entries"));
  doc.entries.reserve(entries->size());
  // Sized before the loop so that no slot growth happens while entries are added.
  doc.name_index.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // An interrupted call drops the document: the reading stops here.
    if (qv::platform::interrupt_requested(kEntryWork)) break;
    auto entry = parse_entry((*entries)[i]);
    // The error carries the entry's position; message() prints it as "entry[i]: ...".
    if (!entry) return Unexpected(invalid_entry(i, std::move(entry.error())));
    doc.entries.push_back(std::move(*entry));
    // Must follow push_back: add reads entries[i].name, and `i` equals the new entry's position
    // because each entry is pushed exactly once.
    doc.name_index.add(doc.entries, i);
  }
  return doc;
}

std::vector<std::string> registry_validation_issues(const RegistryDocument& document) {
  std::vector<std::string> issues;
  // Independent checks, so one entry can give several issues, each prefixed with its position.
  for (std::size_t i = 0; i < document.entries.size(); ++i) {
    // An interrupted call drops the issues: the checks stop here.
    if (qv::platform::interrupt_requested(kEntryWork)) break;
    const RegistryEntry& entry = document.entries[i];
    // The name as messages quote a caller's value (a long name gives a short issue); made only
    // for an entry that has an issue.
    const auto n = [&entry] { return message_excerpt(entry.name); };
    if (!is_extension_name(entry.name)) {
      issues.push_back(fmt::format("entry[{}]: name '{}' does not match x-prefixed pattern", i, n()));
    }
    if (entry.status == LifecycleStatus::Deprecated && !entry.deprecation_notice) {
      issues.push_back(fmt::format("entry[{}]: deprecated entry '{}' missing deprecationNotice", i, n()));
    }
    if (entry.category == RegistryCategory::DataType && !entry.base_type) {
      issues.push_back(fmt::format("entry[{}]: dataType entry '{}' missing baseType", i, n()));
    }
    if (entry.category == RegistryCategory::Function) {
      // An empty "parameters" array counts as present here; only an absent or non-array member is
      // reported.
      if (!entry.parameters) issues.push_back(fmt::format("entry[{}]: function entry '{}' missing parameters", i, n()));
      if (!entry.returns) issues.push_back(fmt::format("entry[{}]: function entry '{}' missing returns", i, n()));
    }
    if (entry.category == RegistryCategory::Constraint && !entry.parameters) {
      issues.push_back(fmt::format("entry[{}]: constraint entry '{}' missing parameters", i, n()));
    }
  }
  return issues;
}

// ---------------------------------------------------------------------------------------------
// Versions and constraints

VersionTriple parse_version_triple(std::string_view text) {
  // Numbers that are not found stay 0.
  std::array<std::uint64_t, 3> numbers{};
  std::size_t kept = 0;
  std::size_t start = 0;
  std::size_t pieces = 0;
  while (kept < numbers.size()) {
    // A text of millions of pieces that are no numbers ("a.a.a...") is read with polls; an
    // interrupted call drops what it read.
    if (++pieces % kPiecesPerPoll == 0 && qv::platform::interrupt_requested(kPiecesPerPoll)) break;
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (auto n = parse_unsigned_decimal(piece)) numbers[kept++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {numbers[0], numbers[1], numbers[2]};
}

namespace {

// Polls while a constraint is read, in the interrupt poll's units (qv/platform/interrupt.h):
// every 64 KiB of constraint text (a code point is decoded and looked up at each byte).
constexpr std::size_t kConstraintBytesPerPoll = std::size_t{1} << 16;

VersionComparator read_comparator(std::string_view token) {
  using Op = VersionComparator::Op;
  // Two-character operators are tested first, so ">=" is not read as ">" followed by "=".
  if (token.size() > 1 && (token.starts_with(">=") || token.starts_with("<="))) {
    return {token[0] == '>' ? Op::AtLeast : Op::AtMost, parse_version_triple(token.substr(2))};
  }
  if (token.starts_with('>')) return {Op::Greater, parse_version_triple(token.substr(1))};
  if (token.starts_with('<')) return {Op::Less, parse_version_triple(token.substr(1))};
  // A token with no leading operator is an exact match. For example, "1.4" becomes Equal {1,4,0},
  // and "<=2.1" becomes AtMost {2,1,0}.
  return {Op::Equal, parse_version_triple(token)};
}

}  // namespace

// Tokens are maximal runs of non-white-space code points, and each one becomes a comparator.
// Example: ">=1.2 <2" gives AtLeast {1,2,0} and Less {2,0,0}. An empty or all-space text adds
// nothing and so is satisfied by every version.
VersionConstraint VersionConstraint::parse(std::string_view constraint) {
  VersionConstraint out;
  std::size_t token_start = 0;
  std::size_t pos = 0;
  std::size_t next_poll = kConstraintBytesPerPoll;
  while (pos < constraint.size()) {
    const std::size_t at = pos;
    // Polls once per 64 KiB of text. On interrupt it returns the comparators added so far.
    if (at >= next_poll) {
      // An interrupted call drops the constraint: the reading stops here.
      if (qv::platform::interrupt_requested(kConstraintBytesPerPoll / qv::platform::kInterruptBytesPerWork)) {
        return out;
      }
      next_poll = at + kConstraintBytesPerPoll;
    }
    // next_code_point advances `pos` past one code point, and `at` is where that code point
    // starts. A white-space code point ends the pending token and the next token starts after it.
    if (qv::platform::is_white_space(qv::platform::next_code_point(constraint, pos))) {
      if (at > token_start) out.add(read_comparator(constraint.substr(token_start, at - token_start)));
      token_start = pos;
    }
  }
  // Adds the last token when the text does not end in white space.
  if (constraint.size() > token_start) out.add(read_comparator(constraint.substr(token_start)));
  return out;
}

void VersionConstraint::add(const VersionComparator& comparator) {
  using Op = VersionComparator::Op;
  const VersionTriple& v = comparator.version;
  switch (comparator.op) {
    case Op::Equal:
      // Two different exact versions can never both match, so the constraint is marked
      // contradictory; the later one is stored.
      if (equal_ && *equal_ != v) contradictory_ = true;
      equal_ = v;
      break;
    case Op::AtLeast:
    case Op::Greater: {
      // The higher bound is the tighter; of two at one version, the strict one.
      const bool strict = comparator.op == Op::Greater;
      // Example: ">=2 >=1" keeps {2,0,0} inclusive, and ">=1.2 >1.2" keeps {1,2,0} strict.
      if (!lower_ || v > lower_->version || (v == lower_->version && strict)) lower_ = Bound{v, strict};
      break;
    }
    case Op::AtMost:
    case Op::Less: {
      const bool strict = comparator.op == Op::Less;
      // The mirror of the lower bound: the lower version is kept, and at one version the strict
      // bound is kept.
      if (!upper_ || v < upper_->version || (v == upper_->version && strict)) upper_ = Bound{v, strict};
      break;
    }
  }
}

bool VersionConstraint::satisfied_by(const VersionTriple& version) const {
  // Every stored part must hold. Bounds that exclude each other, such as ">2 <1", are not flagged,
  // but no version passes both.
  if (contradictory_ || (equal_ && version != *equal_)) return false;
  if (lower_ && (lower_->strict ? !(version > lower_->version) : !(version >= lower_->version))) return false;
  if (upper_ && (upper_->strict ? !(version < upper_->version) : !(version <= upper_->version))) return false;
  return true;
}

bool version_satisfies(std::string_view version, std::string_view constraint) {
  // Example: ("1.5", ">=1.2 <2") reads {1,5,0}, which is at least {1,2,0} and below {2,0,0}, so it
  // is true.
  return VersionConstraint::parse(constraint).satisfied_by(parse_version_triple(version));
}

// ---------------------------------------------------------------------------------------------
// Lookup

std::vector<const RegistryEntry*> select_registry_entry(const RegistryDocument& document,
                                                        std::span<const std::size_t> positions,
                                                        const std::optional<VersionConstraint>& constraint) {
  std::vector<const RegistryEntry*> selected;
  for (std::size_t position : positions) {
    // An interrupted call drops the selection: it stops here.
    if (qv::platform::interrupt_requested(kEntryWork)) break;
    const RegistryEntry& entry = document.entries[position];
    // Keeps the order of `positions`; with no constraint every position is selected.
    if (!constraint || constraint->satisfied_by(parse_version_triple(entry.version))) selected.push_back(&entry);
  }
  return selected;
}

const RegistryEntry* find_registry_entry(const RegistryDocument& document, std::string_view name,
                                         std::string_view constraint) {
  // Unknown names return nullptr without parsing the constraint.
  const std::vector<std::size_t> found = document.name_index.positions(document.entries, name);
  if (found.empty()) return nullptr;
  std::optional<VersionConstraint> parsed;
  // An empty constraint means no filtering. An all-space one parses to no comparators and has the
  // same effect.
  if (!constraint.empty()) parsed = VersionConstraint::parse(constraint);
  // The first entry of a stable highest-first sort is the earliest entry with the highest
  // triple, so one pass that replaces the best only on a strictly higher triple gives it.
  const RegistryEntry* best = nullptr;
  VersionTriple best_version;
  for (const RegistryEntry* entry : select_registry_entry(document, found, parsed)) {
    const VersionTriple version = parse_version_triple(entry->version);
    // Ties keep the earlier entry. Example: versions "1.2", "1.10", "1.10.0" read {1,2,0},
    // {1,10,0}, {1,10,0}, so the second entry wins.
    if (!best || version > best_version) {
      best = entry;
      best_version = version;
    }
  }
  return best;
}

std::string_view well_known_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

std::string well_known_url(std::string_view base) {
  base = well_known_base(base);
  std::string url;
  url.reserve(base.size() + kWellKnownPath.size());
  // The trimmed base followed by kWellKnownPath, so "b" and "b/" give the same URL.
  url.append(base).append(kWellKnownPath);
  return url;
}

}  // namespace quorvane
