// Validation results and the evaluation result document.
//
// A `ValidationResult` is every finding of a Definition evaluation (field validation, shapes, the
// variable cycle). It is read back from previousValidations by `read_validation_result`, whose
// checks run in a fixed order so the first failure is always the same message, and written by
// `write_evaluation_result`, which emits the document's members in a fixed order. Every word
// table is indexed by its enumerator and checked against the enumeration's size at compile time.
//
// A code text equal to one of the fifteen fixed names always reads as that fixed code; any other
// text (the empty one included) is a custom code kept as written.
//
// Users: the driver, recalculation (valid()), field validation, shapes and the inputs reader.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane::eval {

enum class ValidationSeverity : std::uint8_t { Error = 0, Warning = 1, Info = 2 };
enum class ConstraintKind : std::uint8_t {
  Required = 0,
  Constraint = 1,
  Type = 2,
  Cardinality = 3,
  Shape = 4,
  Definition = 5,
};
enum class ValidationSource : std::uint8_t { Bind = 0, Shape = 1, Definition = 2, External = 3 };

// The fifteen fixed codes, in this order.
enum class FixedCode : std::uint8_t {
  REQUIRED = 0,
  TYPE_MISMATCH,
  CONSTRAINT_FAILED,
  CONSTRAINT_PARSE_ERROR,
  MIN_REPEAT,
  MAX_REPEAT,
  UNRESOLVED_EXTENSION,
  EXTENSION_RETIRED,
  EXTENSION_DEPRECATED,
  EXTENSION_COMPATIBILITY_MISMATCH,
  PATTERN_MISMATCH,
  MAX_LENGTH_EXCEEDED,
  RANGE_UNDERFLOW,
  RANGE_OVERFLOW,
  CIRCULAR_DEPENDENCY,
};

// A fixed code, or a custom code carrying its own text (shape codes, codes read back).
class ValidationCode {
 public:
  ValidationCode(FixedCode code) : code_(code) {}  // NOLINT: a fixed code is a code
  // A text equal to a fixed name gives that fixed code, anything else a custom code.
  static ValidationCode from_text(std::string_view text);
  static ValidationCode custom(std::string text);

  bool is_fixed() const { return std::holds_alternative<FixedCode>(code_); }
  std::optional<FixedCode> fixed() const;
  // The fixed code's name or the custom text.
  std::string_view text() const;

  friend bool operator==(const ValidationCode&, const ValidationCode&) = default;

 private:
  explicit ValidationCode(std::string text) : code_(std::move(text)) {}
  std::variant<FixedCode, std::string> code_;
};

// "error", "warning", "info" / "required" ... "definition" / "bind" ... "external" / the names.
std::string_view severity_word(ValidationSeverity severity);
std::string_view constraint_kind_word(ConstraintKind kind);
std::string_view source_word(ValidationSource source);
std::string_view fixed_code_name(FixedCode code);

struct ValidationResult {
  std::string path;  // empty for Definition-wide findings
  ValidationSeverity severity = ValidationSeverity::Error;
  ConstraintKind constraint_kind = ConstraintKind::Constraint;
  ValidationCode code = FixedCode::CONSTRAINT_FAILED;
  std::string message;
  ValidationSource source = ValidationSource::Bind;
  std::optional<std::string> constraint;
  std::optional<std::string> shape_id;
  std::optional<std::unordered_map<std::string, boost::json::value>> context;

  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;
};

// An expression problem met during revalidation.
struct EvalDiagnostic {
  std::string path;
  std::string expression;
  std::string message;
  std::optional<std::string> shape_id;

  friend bool operator==(const EvalDiagnostic&, const EvalDiagnostic&) = default;
};

// The item text of one node (maps are sorted, which is one of the allowed orders).
struct ResolvedItemText {
  std::string label;
  std::map<std::string, std::string> labels;
  std::optional<std::string> description;
  std::map<std::string, std::string> descriptions;
  std::optional<std::string> hint;
  std::map<std::string, std::string> hints;

  friend bool operator==(const ResolvedItemText&, const ResolvedItemText&) = default;
};

// Item path (with instance indexes) to its text.
using ItemTextMap = std::unordered_map<std::string, ResolvedItemText>;

// What one evaluation returns. `values` keeps the values map's order; the flag maps (path to a
// JSON boolean) are kept in their JSON form, in item order; the variables are a hash map (its
// order is unspecified).
struct EvaluationResult {
  std::vector<ValidationResult> validations;
  std::vector<EvalDiagnostic> diagnostics;
  std::vector<std::string> non_relevant;
  boost::json::object values;
  std::unordered_map<std::string, boost::json::value> variables;
  boost::json::object required;
  boost::json::object readonly;
  std::optional<ItemTextMap> item_text;
};

// One element of previousValidations; the first failing check gives its message.
std::expected<ValidationResult, std::string> read_validation_result(
    const boost::json::value& value);

// One validation object in the written member order (the snake_case forms are never written).
boost::json::object write_validation_result(const ValidationResult& result);

// The result document: values, validations, diagnostics, nonRelevant, variables, required,
// readonly, then itemText only when present.
// Takes the result by value: a caller done with it moves it in. The document is built in
// `storage`, or without it in the memory of `values`; the values and flag maps of that same
// storage move in without a copy (Boost.JSON copies a value moved between different storages).
boost::json::object write_evaluation_result(EvaluationResult result);
boost::json::object write_evaluation_result(EvaluationResult result,
                                            const boost::json::storage_ptr& storage);

}  // namespace quorvane::eval
