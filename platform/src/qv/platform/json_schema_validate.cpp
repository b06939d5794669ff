// The SchemaValidator facade: compilation and validation of boost::json trees. The walk itself
// lives in json_schema_walk.h, shared with other document views.
#include <utility>
#include <vector>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_compiled.h"
#include "qv/platform/json_schema_walk.h"

namespace qv::platform {

namespace json = boost::json;

// Takes ownership of the compiled schema; compile() below builds a validator this way once
// compile_schema has succeeded.
SchemaValidator::SchemaValidator(std::unique_ptr<const schema_detail::CompiledSchema> impl)
    : impl_(std::move(impl)) {}
SchemaValidator::SchemaValidator(SchemaValidator&&) noexcept = default;
SchemaValidator& SchemaValidator::operator=(SchemaValidator&&) noexcept = default;
SchemaValidator::~SchemaValidator() = default;

std::expected<SchemaValidator, SchemaError> SchemaValidator::compile(const json::value& schema,
                                                                     const SchemaRegistry& registry,
                                                                     const SchemaOptions& options) {
  // The registry's maps_ are handed to compile_schema. A compile failure returns its SchemaError
  // unchanged, and no validator is built.
  auto compiled = schema_detail::compile_schema(schema, registry.maps_, options);
  if (!compiled) return std::unexpected(compiled.error());
  return SchemaValidator(std::move(*compiled));
}

std::expected<SchemaValidator, SchemaError> SchemaValidator::compile(const json::value& schema) {
  // A function-local static, so the default-constructed registry is built once, on the first call,
  // and shared by every later call to this overload.
  static const SchemaRegistry kDefaultRegistry;
  return compile(schema, kDefaultRegistry);
}

bool SchemaValidator::is_valid(const json::value& instance) const {
  // A null failure list makes the Evaluator run silently. It stops at the first failure and
  // formats no messages.
  schema_detail::Evaluator<JsonTreeView> evaluator(*impl_, nullptr);
  return evaluator.run(&instance);
}

std::vector<SchemaFailure> SchemaValidator::validate(const json::value& instance) const {
  // Runs the same walk through the tree view with a failure list, so every failure is recorded. An
  // empty result means the instance is valid.
  return validate_view<JsonTreeView>(&instance);
}

}  // namespace qv::platform
