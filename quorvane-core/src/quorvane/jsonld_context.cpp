/*
 * Builds a JSON-LD @context from a Definition's items tree and its concept bindings. derive_terms
 * walks one scope of items and turns each keyed field or group into a TermTable entry, kept in
 * insertion order with a name index. Collisions, unrepresentable fields and bindings lost under
 * repeatable groups become findings. A bound group opens a scope of its own for its children.
 * build_jsonld_context runs these scopes depth-first on an explicit stack. It closes each scope
 * into an object and attaches that as the "@context" of the group's term in the enclosing scope.
 * The names defined by enclosing scopes decide whether a placeholder is written as null.
 */
#include "quorvane/jsonld_context.h"

#include <utility>

#include "quorvane/document_types.h"
#include "qv/platform/json.h"

namespace quorvane {

namespace json = boost::json;

namespace {

// The "@type" of a bound field by its data type; nullptr for data types without one.
const char* xsd_type_of(std::string_view data_type) {
  // Maps a field's dataType to the XSD type written as its "@type".
  struct Row {
    std::string_view data_type;
    const char* xsd;
  };
  static constexpr Row kRows[] = {
      {"uri", "xsd:anyURI"},         {"date", "xsd:date"},       {"time", "xsd:time"},
      {"dateTime", "xsd:dateTime"},  {"integer", "xsd:integer"}, {"boolean", "xsd:boolean"},
  };
  // Exact comparison over six rows. Any other data type, "string" for instance, yields nullptr,
  // and the term then carries only "@id".
  for (const Row& row : kRows) {
    if (row.data_type == data_type) return row.xsd;
  }
  return nullptr;
}

// A money field's term gets a nested context instead of a "@type": "amount" typed xsd:decimal and
// an untyped "currency", with IRIs from the header constants.
json::object money_context() {
  json::object amount;
  amount["@id"] = kMoneyValueIri;
  amount["@type"] = "xsd:decimal";
  json::object currency;
  currency["@id"] = kMoneyCurrencyIri;
  json::object context;
  context["amount"] = std::move(amount);
  context["currency"] = std::move(currency);
  return context;
}

// The @id of a definition: an object's string "@id", "@nest" for Nest, otherwise none.
std::optional<std::string> definition_id(const TermDefinition& definition) {
  // Supplies the ids reported in collision findings. A placeholder has no id.
  switch (definition.kind) {
    case TermDefinition::Kind::Json:
      if (const json::object* object = definition.json.if_object()) {
        if (const json::value* id = object->if_contains("@id")) {
          if (const json::string* text = id->if_string()) return std::string(*text);
        }
      }
      return std::nullopt;
    case TermDefinition::Kind::Nest:
      return std::string("@nest");
    case TermDefinition::Kind::Absent:
      return std::nullopt;
  }
  return std::nullopt;
}

// Two Absent or two Nest definitions count as equal; Json definitions are compared by content.
bool same_definition(const TermDefinition& a, const TermDefinition& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != TermDefinition::Kind::Json) return true;
  return qv::platform::json_equal(a.json, b.json);
}

// The item's string `key`, or nullptr.
const json::string* item_key(const json::object& item) {
  const json::value* key = item.if_contains("key");
  return key ? key->if_string() : nullptr;
}

const json::array* children_of(const json::object& item) {
  const json::value* children = item.if_contains("children");
  return children ? children->if_array() : nullptr;
}

// Only a boolean true counts; a string "true" or a missing member means not repeatable.
bool is_repeatable(const json::object& item) {
  const json::value* flag = item.if_contains("repeatable");
  return flag && flag->is_bool() && flag->get_bool();
}

std::string_view string_member(const json::object& item, std::string_view name) {
  const json::value* member = item.if_contains(name);
  if (!member || !member->is_string()) return {};
  return member->get_string();
}

// Tells a missing or non-string member apart from an empty string, which string_member alone
// cannot.
bool has_string_member(const json::object& item, std::string_view name) {
  const json::value* member = item.if_contains(name);
  return member && member->is_string();
}

// Example: parent paths "a"/"a", parent repeatable, key "b" give key_path "a.b" and wildcard_path
// "a[*].b". A non-repeatable parent gives "a.b" for both. The extra 4 reserved covers "[*].".
ItemPaths child_paths(const ItemPaths* parent, bool parent_repeatable, std::string_view key) {
  if (!parent) return {std::string(key), std::string(key)};
  ItemPaths paths;
  paths.key_path.reserve(parent->key_path.size() + 1 + key.size());
  paths.key_path.append(parent->key_path).append(".").append(key);
  paths.wildcard_path.reserve(parent->wildcard_path.size() + 4 + key.size());
  paths.wildcard_path.append(parent->wildcard_path)
      .append(parent_repeatable ? "[*]." : ".")
      .append(key);
  return paths;
}

// The context of an items array in a walk: the paths of the group that holds it (none at the top
// level) and whether that group is repeatable.
struct Parent {
  std::optional<ItemPaths> paths;
  bool repeatable = false;
};

}  // namespace

// The wildcard path is tried first, then the key path; the two are equal when no ancestor is
// repeatable. A member that is not an object with a string "concept" counts as unbound.
std::optional<std::string> lookup_concept(const json::object& concepts, const ItemPaths& paths) {
  const json::value* member = concepts.if_contains(paths.wildcard_path);
  if (!member) member = concepts.if_contains(paths.key_path);
  if (!member) return std::nullopt;
  const json::object* binding = member->if_object();
  if (!binding) return std::nullopt;
  const json::value* concept_value = binding->if_contains("concept");
  if (!concept_value || !concept_value->is_string()) return std::nullopt;
  return std::string(concept_value->get_string());
}

// Returns whether this definition now holds the name's slot, and the slot's position. A repeat of
// an equal definition keeps the slot untaken. A real definition replaces a placeholder, with a
// finding at the placeholder's path. Any other clash keeps the first entry and reports both ids.
InsertResult insert_term(TermTable& table, std::string_view name, std::string_view path,
                         TermDefinition definition, std::vector<JsonLdTerm>& findings) {
  const auto found = table.index.find(std::string(name));
  if (found == table.index.end()) {
    const std::size_t position = table.entries.size();
    table.entries.push_back({std::string(name), std::string(path), std::move(definition)});
    table.index.emplace(std::string(name), position);
    return {true, position};
  }
  const std::size_t position = found->second;
  TermTable::Entry& entry = table.entries[position];
  if (same_definition(entry.definition, definition)) return {false, position};
  // A placeholder only reserves a name, so a real definition takes its slot and its path.
  if (entry.definition.kind == TermDefinition::Kind::Absent) {
    findings.push_back({entry.path, std::string(name), definition_id(definition), std::nullopt,
                        JsonLdTermKind::Collision});
    entry.definition = std::move(definition);
    entry.path = std::string(path);
    return {true, position};
  }
  // This branch also covers a placeholder arriving after a real definition; that placeholder's id
  // is none.
  findings.push_back({std::string(path), std::string(name), definition_id(entry.definition),
                      definition_id(definition), JsonLdTermKind::Collision});
  return {false, position};
}

// Reports every keyed item below an unbound repeatable group that is still bound to a concept,
// since such a group gives its children no scope. The walk descends into every keyed item whatever
// its type.
void collect_lost_bindings(const json::array& items, const ItemPaths& parent,
                           bool parent_repeatable, const json::object& concepts,
                           std::vector<JsonLdTerm>& findings) {
  const auto visit = [&](const json::object& object, const Parent& up) -> std::optional<Parent> {
    const json::string* key = item_key(object);
    if (!key) return std::nullopt;
    // up.paths is always engaged here: the walk starts with the group's paths, and every returned
    // Parent carries paths.
    ItemPaths paths = child_paths(&*up.paths, up.repeatable, *key);
    if (std::optional<std::string> concept_text = lookup_concept(concepts, paths)) {
      findings.push_back({paths.key_path, std::string(*key), std::nullopt,
                          std::move(concept_text), JsonLdTermKind::UnboundRepeatable});
    }
    return Parent{std::move(paths), is_repeatable(object)};
  };
  walk_definition_items(items, Parent{parent, parent_repeatable}, visit);
}

// Fills one scope's table. The walk goes on only into unbound, non-repeatable groups, whose
// children are nested into this scope with "@nest". Bound groups are queued in `scoped` for a
// scope of their own.
void derive_terms(const json::array& items, const ItemPaths* parent, bool parent_repeatable,
                  const json::object& concepts, TermTable& table,
                  std::vector<ScopedGroup>& scoped, std::vector<JsonLdTerm>& findings) {
  // Only the children of unbound groups that are not repeatable belong to this scope.
  const auto visit = [&](const json::object& object, const Parent& up) -> std::optional<Parent> {
    const json::string* key = item_key(object);
    if (!key) return std::nullopt;
    // An item without a string "type", or of a type other than field or group, is skipped together
    // with its children.
    if (!has_string_member(object, "type")) return std::nullopt;
    const std::string_view type = string_member(object, "type");
    const bool is_field = type == "field";
    if (!is_field && type != "group") return std::nullopt;

    ItemPaths paths = child_paths(up.paths ? &*up.paths : nullptr, up.repeatable, *key);
    std::optional<std::string> concept_text = lookup_concept(concepts, paths);
    const json::array* children = children_of(object);
    const bool repeatable = is_repeatable(object);

    if (is_field) {
      // An unbound field still reserves its name as a placeholder. At closing it becomes null only
      // when an enclosing scope defines the same name.
      if (!concept_text) {
        insert_term(table, *key, paths.key_path, TermDefinition::absent(), findings);
        return std::nullopt;
      }
      const std::string_view data_type = string_member(object, "dataType");
      const bool has_data_type = has_string_member(object, "dataType");
      // A bound attachment field cannot be expressed as a term, so it yields a finding and no
      // entry.
      if (has_data_type && data_type == "attachment") {
        findings.push_back({paths.key_path, std::string(*key), std::nullopt,
                            std::move(concept_text), JsonLdTermKind::Unrepresentable});
        return std::nullopt;
      }
      json::object definition;
      definition["@id"] = *concept_text;
      // Example: a bound field of dataType "date" gives {"@id": concept, "@type": "xsd:date"};
      // "money" gives "@id" plus the nested money context.
      if (has_data_type && data_type == "money") {
        definition["@context"] = money_context();
      } else if (const char* xsd = has_data_type ? xsd_type_of(data_type) : nullptr) {
        definition["@type"] = xsd;
      }
      insert_term(table, *key, paths.key_path, TermDefinition::of_json(std::move(definition)),
                  findings);
      return std::nullopt;
    }

    // A group.
    if (concept_text) {
      json::object definition;
      definition["@id"] = *concept_text;
      if (repeatable) definition["@container"] = "@set";
      // A repeatable bound group is marked as a set. Its children scope is queued only when this
      // term holds the slot, so entry_position points at the group's own entry.
      const InsertResult inserted = insert_term(
          table, *key, paths.key_path, TermDefinition::of_json(std::move(definition)), findings);
      if (inserted.taken) {
        scoped.push_back({std::move(paths), children, inserted.position, repeatable});
      }
      return std::nullopt;
    }
    // An unbound repeatable group can't carry its children's terms. It leaves a placeholder, and
    // any bound descendants are reported as lost.
    if (repeatable) {
      insert_term(table, *key, paths.key_path, TermDefinition::absent(), findings);
      if (children) collect_lost_bindings(*children, paths, true, concepts, findings);
      return std::nullopt;
    }
    // An unbound plain group becomes "@nest", and its children stay in this scope with the group's
    // paths as parent.
    insert_term(table, *key, paths.key_path, TermDefinition::nest(), findings);
    return Parent{std::move(paths), false};
  };
  walk_definition_items(items,
                        Parent{parent ? std::optional<ItemPaths>(*parent) : std::nullopt,
                               parent_repeatable},
                        visit);
}

// Iterative: each open scope sits on the stack, and a scope is closed only after every scoped
// group it queued has been built.
json::object build_jsonld_context(const json::array& items, const ItemPaths* parent,
                                  bool parent_repeatable, const json::object& concepts,
                                  const std::unordered_set<std::string>& inherited_names,
                                  std::vector<JsonLdTerm>& findings) {
  // One scope being built. The scopes on the stack are the chain of enclosing scoped groups; the
  // names their tables define (without placeholders) are counted in `enclosing`, so that a
  // scope's inherited names are exactly the counted names of the scopes below it on the stack.
  struct Scope {
    TermTable table;
    std::vector<ScopedGroup> groups;
    std::size_t next_group = 0;
  };
  std::unordered_map<std::string, std::size_t> enclosing;
  // Inherited names count once each, as if defined by a scope below the first.
  for (const std::string& name : inherited_names) enclosing[name] = 1;

  // A scoped group without a children array opens an empty scope.
  const json::array no_children;
  std::vector<Scope> stack;
  auto open_scope = [&](const json::array& scope_items, const ItemPaths* scope_parent,
                        bool scope_repeatable) {
    Scope scope;
    derive_terms(scope_items, scope_parent, scope_repeatable, concepts, scope.table, scope.groups,
                 findings);
    // A scope's own names can only clash with its own placeholders, which never share a name
    // with one of its definitions, so counting them before its entries are written is harmless.
    for (const TermTable::Entry& entry : scope.table.entries) {
      // Only real definitions count, because a placeholder defines nothing that deeper
      // placeholders could need to hide.
      if (entry.definition.kind != TermDefinition::Kind::Absent) ++enclosing[entry.name];
    }
    stack.push_back(std::move(scope));
  };
  // Turns a finished scope into its context object and then uncounts the scope's own names.
  // Example: an enclosing scope defines "email" and this scope has an "email" placeholder, so
  // "email": null is written here.
  auto close_scope = [&](Scope& scope) {
    json::object context;
    for (TermTable::Entry& entry : scope.table.entries) {
      switch (entry.definition.kind) {
        case TermDefinition::Kind::Json:
          context[entry.name] = std::move(entry.definition.json);
          break;
        case TermDefinition::Kind::Nest:
          context[entry.name] = "@nest";
          break;
        case TermDefinition::Kind::Absent: {
          const auto found = enclosing.find(entry.name);
          if (found != enclosing.end() && found->second > 0) context[entry.name] = nullptr;
          break;
        }
      }
      if (entry.definition.kind != TermDefinition::Kind::Absent) {
        const auto found = enclosing.find(entry.name);
        // The name is erased at zero, so a count found above is always positive for names still
        // defined below.
        if (found != enclosing.end() && --found->second == 0) enclosing.erase(found);
      }
    }
    return context;
  };

  open_scope(items, parent, parent_repeatable);
  while (true) {
    Scope& top = stack.back();
    // Opens the next queued group's scope before closing this one, which makes the traversal
    // depth-first.
    if (top.next_group < top.groups.size()) {
      const ScopedGroup& group = top.groups[top.next_group++];
      // `top` is not used after this call, which may move the stack.
      open_scope(group.children ? *group.children : no_children, &group.paths, group.repeatable);
      continue;
    }
    json::object context = close_scope(top);
    stack.pop_back();
    // The outermost scope's context is the result.
    if (stack.empty()) return context;
    Scope& outer = stack.back();
    // next_group - 1 is the group whose scope just closed, because next_group was advanced when
    // that scope was opened.
    const ScopedGroup& group = outer.groups[outer.next_group - 1];
    TermDefinition& definition = outer.table.entries[group.entry_position].definition;
    // A child scope that yielded no terms leaves the group's term without "@context".
    if (definition.kind == TermDefinition::Kind::Json && definition.json.is_object() &&
        !context.empty()) {
      definition.json.get_object()["@context"] = std::move(context);
    }
  }
}

}  // namespace quorvane
