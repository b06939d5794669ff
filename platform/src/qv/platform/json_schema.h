// JSON Schema (draft 2020-12) validation: compile a schema once, validate many instances.
//
// Used by the linter for the embedded document schemas and for the property schemas that registry
// entries carry. A schema is compiled against a SchemaRegistry of pre-registered documents;
// references resolve only within the schema itself, to documents in the registry (by URI or by
// an embedded `$id`/`$anchor`/`$dynamicAnchor`) and to the draft 2020-12 meta-schemas, which every
// registry knows. Nothing is ever fetched: a reference to anything else fails compilation.
//
// Invariants:
// - `format` and the content keywords are annotations, never assertions.
// - `pattern` and `patternProperties` run on RE2 (linear time). ECMA-262 features RE2 lacks
//   (look-around, back-references) fail compilation with an error naming the pattern.
// - Work is bounded for untrusted schemas and instances: reference cycles that consume nothing
//   are compile errors, the evaluation depth and the number of evaluation steps per validation
//   are capped (SchemaOptions), and no walk over a schema or an instance recurses without a
//   depth bound. Exceeding a cap makes the instance invalid with a failure saying so.
// - A compiled SchemaValidator is immutable; `validate` and `is_valid` are const and keep their
//   state on the stack, so one validator may be shared read-only (the linter keeps them in
//   process-wide tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace qv::platform {

// Limits for one compilation and for each validation run with the compiled validator.
struct SchemaOptions {
  // Deepest nesting of schema evaluations in one validation (each subschema applied to the
  // instance, or to a part of it, is one level). An instance nested deeper than a schema can
  // follow within this many levels is reported invalid with a depth failure. Sized for the
  // documents the system handles (Python-converted values are at most ~1000 deep) and for the
  // C stack under sanitizers.
  std::uint32_t max_evaluation_depth = 1500;
  // Subschema evaluations one validation may perform before it stops with a budget failure;
  // bounds schemas whose references fan out exponentially (a small schema can otherwise
  // describe 2^n evaluations). Linear-size documents stay far below it.
  std::uint64_t max_evaluation_steps = 50'000'000;
  // Failures one `validate` call records before it stops; bounds the memory of the result
  // (a schema that fans out can fail at every step).
  std::size_t max_failures = 10'000;
  // Largest number of subschemas one compilation may produce (the schema and everything it
  // references); bounds the memory a huge or hostile schema can take.
  std::size_t max_compiled_subschemas = 2'000'000;
  // Memory RE2 may use for one `pattern`/`patternProperties` expression (its compiled program
  // and its match cache); an expression that does not fit fails compilation. Ample for real
  // patterns; caps what one pathological expression can hold.
  std::int64_t max_pattern_memory = 1 << 20;
  // Total size (RE2 program instructions) of all distinct patterns of one compilation; bounds
  // what many small patterns with large counted repetitions ("a{1000}") can expand to.
  std::int64_t max_total_pattern_size = 1 << 22;
};

// One validation failure.
struct SchemaFailure {
  // JSON Pointer of the failing part of the instance ("" for the instance itself).
  std::string instance_location;
  // Absolute location of the failing keyword in the schema: "<base URI>#<JSON Pointer>"
  // (the base URI is empty for a schema without `$id`).
  std::string keyword_location;
  // "<keyword>: <what is wrong>", naming the offending value or property, e.g.
  // `required: "summary" is a required property`.
  std::string message;

  friend bool operator==(const SchemaFailure&, const SchemaFailure&) = default;
};

// A compilation or registration error; `message` says what and where.
struct SchemaError {
  std::string message;
};

namespace schema_detail {
struct IndexedDocument;
struct RegistryMaps;
struct CompiledSchema;
}  // namespace schema_detail

// Documents that schemas may reference, by URI. Registration parses nothing: it indexes the
// document's `$id`s and anchors once, so every compilation against the registry shares that work.
// Copying a registry is cheap (documents are shared, immutable).
class SchemaRegistry {
 public:
  // A registry holding the draft 2020-12 meta-schema and its vocabulary meta-schemas.
  SchemaRegistry();
  ~SchemaRegistry();
  SchemaRegistry(const SchemaRegistry&);
  SchemaRegistry& operator=(const SchemaRegistry&);
  SchemaRegistry(SchemaRegistry&&) noexcept;
  SchemaRegistry& operator=(SchemaRegistry&&) noexcept;

  // Registers `document` under its root `$id`, which must be an absolute URI.
  std::expected<void, SchemaError> add(boost::json::value document);
  // Registers `document` as retrieved from the absolute URI `uri`; a root `$id` (resolved
  // against `uri`) is registered as well. Fails when either URI is already registered or the
  // document's identifiers are malformed; the registry is then unchanged.
  std::expected<void, SchemaError> add(std::string_view uri, boost::json::value document);

 private:
  friend class SchemaValidator;
  std::shared_ptr<const schema_detail::RegistryMaps> maps_;
};

// A compiled schema. Not copyable: it is a graph of compiled subschemas with compiled regular
// expressions, indices into each other and views into the schema documents it keeps alive; a
// copy would duplicate all of that for no gain, since a validator is immutable and can be shared
// by reference. Movable; a moved-from validator may only be assigned to or destroyed.
class SchemaValidator {
 public:
  // Compiles `schema` (an object or a boolean). References resolve within `schema` and to
  // `registry`. Fails with a message naming the keyword and location on: a malformed keyword
  // value, an unresolvable reference, an unsupported `$schema` dialect or required vocabulary,
  // a pattern RE2 cannot run, a reference cycle that consumes nothing, or a schema beyond the
  // size limits of `options`. Cost is linear in the size of `schema` plus what it references.
  // The one-argument form uses a registry holding only the meta-schemas.
  static std::expected<SchemaValidator, SchemaError> compile(const boost::json::value& schema,
                                                             const SchemaRegistry& registry,
                                                             const SchemaOptions& options = {});
  static std::expected<SchemaValidator, SchemaError> compile(const boost::json::value& schema);

  SchemaValidator(SchemaValidator&&) noexcept;
  SchemaValidator& operator=(SchemaValidator&&) noexcept;
  SchemaValidator(const SchemaValidator&) = delete;
  SchemaValidator& operator=(const SchemaValidator&) = delete;
  ~SchemaValidator();

  // Whether `instance` is valid. Stops at the first failure except where annotations for
  // `unevaluatedItems`/`unevaluatedProperties` require evaluating further. Builds no messages.
  bool is_valid(const boost::json::value& instance) const;

  // Every failure, empty when `instance` is valid. The order is stable: keywords are checked
  // in the order the schema lists them (`unevaluated*` last), properties in the instance's
  // member order, items by index. Applicators whose branches are alternatives (`anyOf`,
  // `oneOf`, `not`, `contains`, `if`) report one failure of their own, not their branches';
  // `propertyNames` reports one failure per invalid name, at the object, quoting the name's
  // own failures. A validation stopped by a limit of SchemaOptions ends with a failure that
  // says which limit.
  std::vector<SchemaFailure> validate(const boost::json::value& instance) const;

  // `validate` over another representation of a JSON value, read through `View` (see
  // json_view.h); the failures equal those of `validate` on the same value as a tree. Defined in
  // json_schema_walk.h, which a caller includes to instantiate it.
  template <class View>
  std::vector<SchemaFailure> validate_view(typename View::Val instance) const;

 private:
  explicit SchemaValidator(std::unique_ptr<const schema_detail::CompiledSchema> impl);
  std::unique_ptr<const schema_detail::CompiledSchema> impl_;
};

}  // namespace qv::platform
