// The JSON-LD 1.1 context that an Ontology document's concept bindings imply for a Definition:
// one term per bound item key (typed by the field's data type), scoped contexts for bound groups,
// "@nest" for unbound non-repeatable groups and "@set" containers for repeatable groups, plus a
// list of findings for every binding that the derived context cannot carry.
//
// Invariants: nothing here fails or throws (except std::bad_alloc); items, keys, types, concepts
// and children of an unexpected kind are skipped. Within one scope term names are unique and an
// entry keeps the position of its first insertion. Findings are appended in the order they are
// found: a scope's own walk first, then each scoped group's context, depth first.
//
// Every walk over the item tree is iterative (explicit stacks), so a deeply nested Definition
// cannot exhaust the C++ stack.
//
// Used by the linter's Ontology pass, which compares the derived context with the authored one
// and turns the findings into warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane {

// The IRIs of the money context's two properties.
inline constexpr std::string_view kMoneyValueIri = "https://schema.org/value";
inline constexpr std::string_view kMoneyCurrencyIri = "https://schema.org/currency";

// The two path texts of one item: the key path (item keys joined with ".") and the wildcard path,
// which writes "[*]" after every repeatable group on the way ('rows.amount', 'rows[*].amount').
struct ItemPaths {
  std::string key_path;
  std::string wildcard_path;

  bool operator==(const ItemPaths&) const = default;
};

// The value a scope gives one term; the order of the kinds is their kind number.
struct TermDefinition {
  enum class Kind : std::uint8_t { Json = 0, Nest = 1, Absent = 2 };

  Kind kind = Kind::Absent;
  boost::json::value json;  // Json only: the definition object as it will be written

  static TermDefinition of_json(boost::json::value value) { return {Kind::Json, std::move(value)}; }
  static TermDefinition nest() { return {Kind::Nest, nullptr}; }
  static TermDefinition absent() { return {Kind::Absent, nullptr}; }
};

// The context of one scope while it is built: entries in insertion order, names unique.
struct TermTable {
  struct Entry {
    std::string name;
    std::string path;
    TermDefinition definition;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> index;  // name -> position in `entries`
};

// A bound group whose children still need their own scoped context. `children` borrows from the
// items being walked (nullptr when the group has no `children` array).
struct ScopedGroup {
  ItemPaths paths;
  const boost::json::array* children = nullptr;
  std::size_t entry_position = 0;
  bool repeatable = false;
};

enum class JsonLdTermKind : std::uint8_t {
  Collision = 0,          // two items of one scope claim the same name with different definitions
  UnboundRepeatable = 1,  // a bound item below a repeatable group that has no binding
  Unrepresentable = 2,    // a bound field of data type "attachment"
};

// One binding that the derived context does not carry as bound.
struct JsonLdTerm {
  std::string path;                    // key path of the item concerned
  std::string term;                    // the item key
  std::optional<std::string> kept_id;  // Collision: @id of the definition that stays
  std::optional<std::string> lost_id;  // @id not carried (Collision) or the item's concept
  JsonLdTermKind kind = JsonLdTermKind::Collision;

  bool operator==(const JsonLdTerm&) const = default;
};

// The concept bound to an item: the member under the wildcard path, or (only when there is no
// such member) under the key path, must be an object whose "concept" is a string.
std::optional<std::string> lookup_concept(const boost::json::object& concepts,
                                          const ItemPaths& paths);

// What `insert_term` did: whether the new definition took the name, and the entry's position.
struct InsertResult {
  bool taken = false;
  std::size_t position = 0;
};

// Inserts or reconciles one term of a scope. A new name is appended; an equal definition of the
// same kind changes nothing; a definition replaces an `Absent` placeholder in place (with a
// Collision finding naming the old path); any other clash keeps the old definition and records a
// Collision finding for the new path.
InsertResult insert_term(TermTable& table, std::string_view name, std::string_view path,
                         TermDefinition definition, std::vector<JsonLdTerm>& findings);

// Walks one list of items (and, through unbound non-repeatable groups, their children) into one
// scope: terms go to `table`, bound groups to `scoped`, findings to `findings`.
void derive_terms(const boost::json::array& items, const ItemPaths* parent, bool parent_repeatable,
                  const boost::json::object& concepts, TermTable& table,
                  std::vector<ScopedGroup>& scoped, std::vector<JsonLdTerm>& findings);

// Records an UnboundRepeatable finding for every bound item at any depth below `items`; inserts
// no term.
void collect_lost_bindings(const boost::json::array& items, const ItemPaths& parent,
                           bool parent_repeatable, const boost::json::object& concepts,
                           std::vector<JsonLdTerm>& findings);

// The derived context of `items` (term name -> term definition), with scoped contexts attached
// to bound groups. `parent` is nullptr at the top level. `inherited_names` are the terms defined
// by enclosing scopes: an unbound item whose key is among them is written as null to clear it.
boost::json::object build_jsonld_context(const boost::json::array& items, const ItemPaths* parent,
                                         bool parent_repeatable,
                                         const boost::json::object& concepts,
                                         const std::unordered_set<std::string>& inherited_names,
                                         std::vector<JsonLdTerm>& findings);

}  // namespace quorvane
