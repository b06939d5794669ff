// The document index and the schema registry.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_detail.h"

namespace qv::platform {

namespace json = boost::json;
using schema_detail::IndexedDocument;
using schema_detail::Located;
using schema_detail::RegistryMaps;

namespace schema_detail {

namespace {

// Accepts ASCII only: a letter or underscore, then letters, digits, '-', '.' or '_'. So "_a.b-1"
// passes, while "1a", "a b" and the empty name fail.
bool valid_anchor_name(std::string_view name) {
  // ^[A-Za-z_][-A-Za-z0-9._]*$
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// The keywords whose values are subschemas, by shape.
enum class Shape { kSchema, kSchemaArray, kSchemaMap };
// One row of the walk table: a keyword name, and whether its value is one schema, an array of
// schemas, or an object whose member values are schemas.
struct SubschemaKeyword {
  std::string_view name;
  Shape shape;
};
// index_document descends only through the keywords listed here. A subschema reachable only under
// any other keyword is not indexed, so no $id or anchor inside it is found.
constexpr SubschemaKeyword kSubschemaKeywords[] = {
    {"$defs", Shape::kSchemaMap},
    {"properties", Shape::kSchemaMap},
    {"patternProperties", Shape::kSchemaMap},
    {"dependentSchemas", Shape::kSchemaMap},
    {"prefixItems", Shape::kSchemaArray},
    {"allOf", Shape::kSchemaArray},
    {"anyOf", Shape::kSchemaArray},
    {"oneOf", Shape::kSchemaArray},
    {"items", Shape::kSchema},
    {"contains", Shape::kSchema},
    {"additionalProperties", Shape::kSchema},
    {"propertyNames", Shape::kSchema},
    {"if", Shape::kSchema},
    {"then", Shape::kSchema},
    {"else", Shape::kSchema},
    {"not", Shape::kSchema},
    {"unevaluatedItems", Shape::kSchema},
    {"unevaluatedProperties", Shape::kSchema},
    {"contentSchema", Shape::kSchema},
};

std::string where(const SubschemaInfo& info) { return info.base + "#" + info.pointer; }

}  // namespace

// Walks the document once, depth first, recording each subschema's SubschemaInfo, each $id as a
// resource, and each anchor. The first malformed $id, $schema or anchor, or the first duplicate,
// ends the walk with a SchemaError and no index.
std::expected<std::shared_ptr<IndexedDocument>, SchemaError> index_document(json::value document,
                                                                            std::string_view uri) {
  // The tables keep raw pointers into doc->root, so the root is moved in before any pointer is
  // taken, and the document lives behind a shared_ptr. A copy of an IndexedDocument would still
  // point into the original's root.
  auto doc = std::make_shared<IndexedDocument>();
  doc->root = std::move(document);
  // A schema compiled directly has the empty retrieval URI, so "#..." references resolve to it.
  doc->resources.emplace(std::string(uri), &doc->root);

  // Iterative walk: schema nesting depth costs heap, not stack.
  struct Frame {
    const json::value* v;
    SubschemaInfo info;
    bool resource_root;
  };
  std::vector<Frame> stack;
  stack.push_back({&doc->root, {std::string(uri), "", ""}, true});
  while (!stack.empty()) {
    // Moved into a local before pop_back so the frame stays valid while its children are pushed
    // onto the same vector.
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (f.v->is_bool()) {
      doc->subschemas.emplace(f.v, std::move(f.info));
      continue;
    }
    if (!f.v->is_object()) continue;  // not a schema; a reference to it fails at compilation
    const json::object& obj = f.v->get_object();
    if (const json::value* id = obj.if_contains("$id")) {
      if (!id->is_string())
        return std::unexpected(SchemaError{fmt::format("$id at {} must be a string", where(f.info))});
      const std::string resolved = resolve_uri(f.info.base, std::string_view(id->get_string()));
      const UriParts parts = split_uri(resolved);
      // An empty trailing fragment ("x.json#") is accepted and dropped by strip_fragment below.
      if (parts.has_fragment && !parts.fragment.empty()) {
        return std::unexpected(SchemaError{fmt::format("$id {} at {} must not contain a fragment",
                                                       render_string(id->get_string()), where(f.info))});
      }
      f.info.base = std::string(strip_fragment(resolved));
      // The new resource's pointers restart at its own root, and its descendants inherit the new
      // base.
      f.info.pointer.clear();
      f.resource_root = true;
      auto [it, inserted] = doc->resources.emplace(f.info.base, f.v);
      // The same value may arrive twice, as when the root's $id equals the retrieval URI. Only a
      // different subschema under an existing URI is a clash.
      if (!inserted && it->second != f.v) {
        return std::unexpected(SchemaError{fmt::format("duplicate $id \"{}\"", f.info.base)});
      }
    }
    // $schema is read only where a resource starts; every other subschema inherits the dialect
    // through push below.
    if (f.resource_root) {
      if (const json::value* s = obj.if_contains("$schema")) {
        if (!s->is_string())
          return std::unexpected(SchemaError{fmt::format("$schema at {} must be a string", where(f.info))});
        f.info.dialect = std::string(s->get_string());
      }
    }
    for (const char* kw : {"$anchor", "$dynamicAnchor"}) {
      const json::value* a = obj.if_contains(kw);
      if (a == nullptr) continue;
      if (!a->is_string() || !valid_anchor_name(a->get_string())) {
        return std::unexpected(SchemaError{
            fmt::format("{} at {} must be a name matching ^[A-Za-z_][-A-Za-z0-9._]*$", kw, where(f.info))});
      }
      // The second character tells "$dynamicAnchor" ('d') from "$anchor" ('a').
      const bool dynamic = kw[1] == 'd';
      std::string key = f.info.base + "#" + std::string(a->get_string());
      if (dynamic) doc->dynamic_anchors[f.info.base].emplace_back(std::string(a->get_string()), f.v);
      // One subschema declaring both keywords with the same name yields a single entry marked
      // dynamic. The same name on a different subschema of the resource is an error.
      auto [it, inserted] = doc->anchors.emplace(key, AnchorTarget{f.v, dynamic});
      if (!inserted) {
        if (it->second.schema != f.v)
          return std::unexpected(SchemaError{fmt::format("duplicate anchor \"{}\"", key)});
        it->second.dynamic = it->second.dynamic || dynamic;
      }
    }
    for (const SubschemaKeyword& kw : kSubschemaKeywords) {
      const json::value* sub = obj.if_contains(kw.name);
      if (sub == nullptr) continue;
      std::string pointer = f.info.pointer;
      append_pointer_token(pointer, kw.name);
      // Children carry the current base and dialect, but they are not resource roots unless they
      // declare their own $id.
      auto push = [&](const json::value& child, std::string child_pointer) {
        stack.push_back({&child, {f.info.base, f.info.dialect, std::move(child_pointer)}, false});
      };
      switch (kw.shape) {
        case Shape::kSchema:
          // Pushed whatever its type; a non-schema value is skipped when popped.
          push(*sub, pointer);
          break;
        case Shape::kSchemaArray:
          if (sub->is_array()) {
            const json::array& arr = sub->get_array();
            // A non-array value is ignored. Elements get index tokens, so allOf's third entry sits
            // at "/allOf/2".
            for (std::size_t i = 0; i < arr.size(); ++i) push(arr[i], pointer + "/" + std::to_string(i));
          }
          break;
        case Shape::kSchemaMap:
          if (sub->is_object()) {
            for (const auto& m : sub->get_object()) {
              std::string p = pointer;
              // Member names are escaped as JSON Pointer tokens: the properties key "a/b" gives
              // "/properties/a~1b".
              append_pointer_token(p, m.key());
              push(m.value(), std::move(p));
            }
          }
          break;
      }
    }
    // Recorded after $id and $schema are applied, so a resource root carries its own base and the
    // empty pointer.
    doc->subschemas.emplace(f.v, std::move(f.info));
  }
  return doc;
}

// Adds `doc`'s resources and anchors to `maps`; on a clash leaves `maps` unchanged.
std::expected<void, SchemaError> merge_document(RegistryMaps& maps,
                                                std::shared_ptr<const IndexedDocument> doc) {
  // The empty URI names a directly compiled schema within its own compilation only.
  for (const auto& [uri, schema] : doc->resources) {
    // Every clash is checked before anything is inserted, so a failure leaves maps untouched.
    // Entries under the empty URI are neither checked nor copied.
    if (!uri.empty() && maps.resources.contains(uri)) {
      return std::unexpected(SchemaError{fmt::format("a document is already registered as \"{}\"", uri)});
    }
  }
  for (const auto& [key, target] : doc->anchors) {
    if (maps.anchors.contains(key)) {
      return std::unexpected(SchemaError{fmt::format("anchor \"{}\" is already registered", key)});
    }
  }
  for (const auto& [uri, schema] : doc->resources) {
    // doc.get() stays valid because maps.docs keeps the shared_ptr; the pointer is taken before
    // the move below.
    if (!uri.empty()) maps.resources.emplace(uri, Located{doc.get(), schema, false});
  }
  for (const auto& [key, target] : doc->anchors) {
    maps.anchors.emplace(key, Located{doc.get(), target.schema, target.dynamic});
  }
  maps.docs.push_back(std::move(doc));
  return {};
}

// Built once, on the first call, as a function-local static from the embedded meta-schema texts.
// Any text that fails to parse, index or merge throws std::logic_error to that caller.
const std::shared_ptr<const RegistryMaps>& builtin_registry_maps() {
  static const std::shared_ptr<const RegistryMaps> maps = [] {
    auto m = std::make_shared<RegistryMaps>();
    for (std::size_t i = 0; i < kEmbeddedMetaschemaCount; ++i) {
      const EmbeddedMetaschema& ms = kEmbeddedMetaschemas[i];
      boost::system::error_code ec;
      json::value v = json::parse(ms.text, ec);
      if (ec) throw std::logic_error(fmt::format("embedded meta-schema {} is not JSON", ms.name));
      // Indexed with the empty retrieval URI, so each meta-schema is registered only under its own
      // $id.
      auto doc = index_document(std::move(v), "");
      if (!doc)
        throw std::logic_error(fmt::format("embedded meta-schema {}: {}", ms.name, doc.error().message));
      if (!merge_document(*m, std::move(*doc))) {
        throw std::logic_error(fmt::format("embedded meta-schema {} clashes", ms.name));
      }
    }
    return std::shared_ptr<const RegistryMaps>(std::move(m));
  }();
  return maps;
}

}  // namespace schema_detail

// Every default-constructed registry shares the one built-in table instead of copying it. Copies
// share the same maps_ until one of them adds.
SchemaRegistry::SchemaRegistry() : maps_(schema_detail::builtin_registry_maps()) {}
SchemaRegistry::~SchemaRegistry() = default;
SchemaRegistry::SchemaRegistry(const SchemaRegistry&) = default;
SchemaRegistry& SchemaRegistry::operator=(const SchemaRegistry&) = default;
SchemaRegistry::SchemaRegistry(SchemaRegistry&&) noexcept = default;
SchemaRegistry& SchemaRegistry::operator=(SchemaRegistry&&) noexcept = default;

// Registers under the document's $id as written, minus its fragment. A relative $id fails the
// absolute-URI check of the other overload.
std::expected<void, SchemaError> SchemaRegistry::add(json::value document) {
  const json::value* id = document.is_object() ? document.get_object().if_contains("$id") : nullptr;
  if (id == nullptr || !id->is_string()) {
    return std::unexpected(SchemaError{"a document registered without a URI needs a string $id"});
  }
  const std::string uri(schema_detail::strip_fragment(std::string_view(id->get_string())));
  return add(uri, std::move(document));
}

std::expected<void, SchemaError> SchemaRegistry::add(std::string_view uri, json::value document) {
  const schema_detail::UriParts parts = schema_detail::split_uri(uri);
  if (!parts.has_scheme || (parts.has_fragment && !parts.fragment.empty())) {
    return std::unexpected(
        SchemaError{fmt::format("registry URI \"{}\" must be an absolute URI without a fragment", uri)});
  }
  auto doc = schema_detail::index_document(std::move(document), schema_detail::strip_fragment(uri));
  if (!doc) return std::unexpected(doc.error());
  // Merges into a copy of the current tables and swaps it in only on success. A failed add
  // therefore leaves this registry, and any registry sharing the old tables, as it was.
  auto next = std::make_shared<RegistryMaps>(*maps_);
  if (auto merged = schema_detail::merge_document(*next, std::move(*doc)); !merged) return merged;
  maps_ = std::move(next);
  return {};
}

}  // namespace qv::platform
