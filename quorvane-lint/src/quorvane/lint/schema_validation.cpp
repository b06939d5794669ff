/*
 * Loads the JSON schemas embedded in the build, compiles them into validators on first use, and
 * turns validation failures into E101 diagnostics. A shared registry of cross-reference schemas is
 * built once and passed to every compile, so `$ref`s between embedded schemas resolve. There are
 * two lazily built tables on top of it: one validator per document type, and one per built-in
 * component plus a fallback for custom components. Broken embedded schemas throw
 * `std::runtime_error` from whichever accessor first builds its table.
 */
#include "quorvane/lint/schema_validation.h"

#include <mutex>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"
#include "qv/specs/embedded.h"

namespace quorvane::lint {
namespace {

using qv::platform::SchemaRegistry;
using qv::platform::SchemaValidator;

// Embedded text is expected to parse, so a failure throws with the caller's message rather than
// returning an error.
boost::json::value parse_or_throw(std::string_view text, const char* message) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) throw std::runtime_error(message);
  return value;
}

}  // namespace

// The namespace prefix followed by the id path, e.g. `kSchemaNamespace` + "component/1.2".
std::string schema_id(std::string_view id_path) {
  std::string id(kSchemaNamespace);
  id.append(id_path);
  return id;
}

// Linear scan of `kEmbeddedSchemas`, returning nullptr when no entry has this id path.
const EmbeddedSchema* find_embedded_schema(std::string_view id_path) {
  for (const EmbeddedSchema& schema : kEmbeddedSchemas) {
    if (schema.id_path == id_path) return &schema;
  }
  return nullptr;
}

// Empty when the build carries no spec file of that name; callers skip such schemas instead of
// failing.
std::optional<std::string_view> embedded_schema_text(const EmbeddedSchema& schema) {
  return qv::specs::find_spec(schema.file);
}

const SchemaRegistry& cross_reference_registry() {
  // Built once, on the first call. If the builder throws, the static stays uninitialised and the
  // next call tries again.
  static const SchemaRegistry registry = [] {
    SchemaRegistry r;
    for (const std::string_view path : kCrossReferenceOrder) {
      const EmbeddedSchema* schema = find_embedded_schema(path);
      if (schema == nullptr) throw std::runtime_error("cross-ref schema is valid JSON");
      const std::optional<std::string_view> text = embedded_schema_text(*schema);
      // A schema whose text is absent is left out of the registry, so `$ref`s to it cannot
      // resolve.
      if (!text) continue;  // not carried by this build yet
      boost::json::value document = parse_or_throw(*text, "cross-ref schema is valid JSON");
      auto added = r.add(std::move(document));
      if (!added) throw std::runtime_error("embedded schema compiles: " + added.error().message);
    }
    return r;
  }();
  return registry;
}

SchemaValidator compile_embedded_schema(const boost::json::value& schema) {
  // Compiling against the shared registry lets the schema's references to other embedded schemas
  // resolve.
  auto compiled = SchemaValidator::compile(schema, cross_reference_registry());
  if (!compiled) throw std::runtime_error("embedded schema compiles: " + compiled.error().message);
  return std::move(*compiled);
}

SchemaValidator compile_embedded_schema(std::string_view text) {
  return compile_embedded_schema(parse_or_throw(text, "embedded schema is valid JSON"));
}

const SchemaValidator* document_schema_validator(DocumentType type) {
  using Table = std::array<std::unique_ptr<SchemaValidator>, kDocumentTypeCount>;
  // Slots stay null for types without a schema or without embedded text. The accessor then returns
  // nullptr for them, so callers must check.
  static const Table table = [] {
    Table t;
    for (const EmbeddedSchema& schema : kEmbeddedSchemas) {
      if (!schema.type) continue;
      const std::optional<std::string_view> text = embedded_schema_text(schema);
      if (!text) continue;
      t[static_cast<std::size_t>(*schema.type)] =
          std::make_unique<SchemaValidator>(compile_embedded_schema(*text));
    }
    return t;
  }();
  // `type` must convert to an index below `kDocumentTypeCount`.
  return table[static_cast<std::size_t>(type)].get();
}

// A `$defs` entry counts as a built-in component when `properties.component` is an object with a
// `const`, e.g. {"properties":{"component":{"const":"Text"}}}.
bool is_builtin_component_def(const boost::json::value& def) {
  const boost::json::object* object = def.if_object();
  if (object == nullptr) return false;
  const boost::json::value* properties = object->if_contains("properties");
  if (properties == nullptr || !properties->is_object()) return false;
  const boost::json::value* component = properties->get_object().if_contains("component");
  return component != nullptr && component->is_object() && component->get_object().contains("const");
}

// Exact-name lookup. Any other name gets the custom-component validator, which is null when the
// component schema text was absent.
const SchemaValidator* ComponentNodeValidators::for_component(std::string_view name) const {
  const auto it = by_component.find(std::string(name));
  if (it != by_component.end()) return it->second.get();
  return custom_component_ref.get();
}

const ComponentNodeValidators& component_node_validators() {
  static const ComponentNodeValidators validators = [] {
    ComponentNodeValidators v;
    const EmbeddedSchema* schema = find_embedded_schema("component/1.2");
    const std::optional<std::string_view> text = embedded_schema_text(*schema);
    // Without the component schema the table stays empty, and every lookup yields nullptr.
    if (!text) return v;
    const boost::json::value parsed = parse_or_throw(*text, "embedded schema is valid JSON");
    const boost::json::object* root = parsed.if_object();
    const boost::json::value* own_defs = root ? root->if_contains("$defs") : nullptr;
    if (own_defs == nullptr || !own_defs->is_object()) {
      throw std::runtime_error("component schema has $defs");
    }
    // A node's validator checks the node itself and that `children` is an array; the children
    // are validated one by one with their own validators.
    boost::json::object defs = own_defs->get_object();
    if (boost::json::value* children = defs.if_contains("ChildrenArray")) {
      *children = boost::json::object{{"type", "array"}};
    }
    if (boost::json::value* any = defs.if_contains("AnyComponent")) {
      *any = boost::json::object{
          {"type", "object"},
          {"required", boost::json::array{"component"}},
          {"properties",
           boost::json::object{{"component", boost::json::object{{"type", "string"}, {"minLength", 1}}}}}};
    }
    // Each wrapper carries a full copy of the edited `$defs` and refers to one definition.
    // References inside it therefore reach the shallow ChildrenArray and AnyComponent replacements
    // rather than the originals.
    auto wrapper = [&](std::string_view def_key) {
      boost::json::object w;
      w.emplace("$defs", defs);
      w.emplace("$ref", fmt::format("#/$defs/{}", def_key));
      return boost::json::value(std::move(w));
    };
    for (const auto& entry : own_defs->get_object()) {
      if (!is_builtin_component_def(entry.value())) continue;
      const boost::json::value& constant =
          entry.value().get_object().at("properties").get_object().at("component").get_object().at("const");
      // The component name comes from the string `const`, or the definition key when the `const`
      // is not a string.
      const std::string name =
          constant.is_string() ? std::string(constant.get_string()) : std::string(entry.key());
      auto compiled = SchemaValidator::compile(wrapper(entry.key()), cross_reference_registry());
      if (!compiled) {
        throw std::runtime_error(fmt::format("embedded component schema '{}' must compile: {}",
                                             std::string_view(entry.key()), compiled.error().message));
      }
      // Two definitions with one `const` name leave only the later one in the map.
      v.by_component.insert_or_assign(name, std::make_unique<SchemaValidator>(std::move(*compiled)));
    }
    auto custom = SchemaValidator::compile(wrapper("CustomComponentRef"), cross_reference_registry());
    if (!custom) throw std::runtime_error("embedded CustomComponentRef schema must compile");
    v.custom_component_ref = std::make_unique<SchemaValidator>(std::move(*custom));
    return v;
  }();
  return validators;
}

LintDiagnostic schema_error_to_diagnostic(const qv::platform::SchemaFailure& failure) {
  // The failure's JSON-pointer location is rewritten as a `$` path. The validator's message is
  // kept as it is.
  return make_diagnostic(LintCode::E101, qv::platform::pointer_to_dollar_path(failure.instance_location),
                         failure.message);
}

void append_schema_diagnostics(const SchemaValidator& validator, const boost::json::value& document,
                               std::vector<LintDiagnostic>& out) {
  // Adds one diagnostic per failure, in the validator's order, after whatever `out` already holds.
  for (const qv::platform::SchemaFailure& failure : validator.validate(document)) {
    out.push_back(schema_error_to_diagnostic(failure));
  }
}

}  // namespace quorvane::lint
