/*
 * Converts between the evaluator's validation types and their JSON form. It maps enum values to
 * words and back, reads one validation result from a JSON object, and writes validation results
 * and a whole evaluation result document. Each enum value picks its word by using its underlying
 * value as an index into a fixed table. Reading a word finds its index by linear search, so each
 * table must list its words in enum order. Writing builds every nested object and array in one
 * storage, so the document shares memory with its values.
 */
#include "quorvane/eval/eval_json.h"

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "qv/platform/unicode.h"

namespace quorvane::eval {
namespace {

// The word at index i names enum value i. Reordering a table without reordering its enum silently
// swaps meanings.
constexpr std::array<std::string_view, 3> kSeverityWords = {"error", "warning", "info"};
constexpr std::array<std::string_view, 6> kConstraintKindWords = {
    "required", "constraint", "type", "cardinality", "shape", "definition"};
constexpr std::array<std::string_view, 4> kSourceWords = {"bind", "shape", "definition",
                                                          "external"};
constexpr std::array<std::string_view, 15> kFixedCodeNames = {
    "REQUIRED",
    "TYPE_MISMATCH",
    "CONSTRAINT_FAILED",
    "CONSTRAINT_PARSE_ERROR",
    "MIN_REPEAT",
    "MAX_REPEAT",
    "UNRESOLVED_EXTENSION",
    "EXTENSION_RETIRED",
    "EXTENSION_DEPRECATED",
    "EXTENSION_COMPATIBILITY_MISMATCH",
    "PATTERN_MISMATCH",
    "MAX_LENGTH_EXCEEDED",
    "RANGE_UNDERFLOW",
    "RANGE_OVERFLOW",
    "CIRCULAR_DEPENDENCY",
};
// Each assert ties a table's length to its enum's last value plus one, so a new enum value without
// a word fails to compile. Order is not checked and must be kept by hand.
static_assert(static_cast<std::size_t>(ValidationSeverity::Info) + 1 == kSeverityWords.size());
static_assert(static_cast<std::size_t>(ConstraintKind::Definition) + 1 ==
              kConstraintKindWords.size());
static_assert(static_cast<std::size_t>(ValidationSource::External) + 1 == kSourceWords.size());
static_assert(static_cast<std::size_t>(FixedCode::CIRCULAR_DEPENDENCY) + 1 ==
              kFixedCodeNames.size());

// Compares exactly and case-sensitively and returns the first matching index. For example,
// "warning" gives index 1 and so ValidationSeverity value 1, while "Warning" or an unknown word
// gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> word_to_enum(const std::array<std::string_view, N>& words,
                                 std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// A member that must be a string: the text, or the missing-field message.
std::expected<std::string_view, std::string> required_string(const boost::json::object& object,
                                                             std::string_view key) {
  // An absent member and a member that is not a string produce the same message.
  const boost::json::value* member = object.if_contains(key);
  if (!member || !member->is_string()) {
    return std::unexpected(fmt::format("validation result missing string field '{}'", key));
  }
  return std::string_view(member->get_string());
}

// The camelCase member, else the snake_case one only when the camelCase one is absent.
const boost::json::value* camel_or_snake(const boost::json::object& object,
                                         std::string_view camel, std::string_view snake) {
  // If the camelCase member exists but is not a string, the snake_case one is never consulted, and
  // the caller's type check rejects it.
  if (const boost::json::value* member = object.if_contains(camel)) return member;
  return object.if_contains(snake);
}

}  // namespace

// Each of these returns a view of a static literal, so the view stays valid for the whole program.
std::string_view severity_word(ValidationSeverity severity) {
  return kSeverityWords[static_cast<std::size_t>(severity)];
}
std::string_view constraint_kind_word(ConstraintKind kind) {
  return kConstraintKindWords[static_cast<std::size_t>(kind)];
}
std::string_view source_word(ValidationSource source) {
  return kSourceWords[static_cast<std::size_t>(source)];
}
std::string_view fixed_code_name(FixedCode code) {
  return kFixedCodeNames[static_cast<std::size_t>(code)];
}

// Text equal to a fixed name becomes that FixedCode. "REQUIRED" is stored as FixedCode::REQUIRED,
// while "required" in lower case stays a custom string; text() gives back the same characters
// either way.
ValidationCode ValidationCode::from_text(std::string_view text) {
  if (std::optional<FixedCode> fixed = word_to_enum<FixedCode>(kFixedCodeNames, text)) {
    return ValidationCode(*fixed);
  }
  return ValidationCode(std::string(text));
}

// Going through from_text means a custom code spelled like a fixed name is stored as the fixed
// code, so fixed() reports it.
ValidationCode ValidationCode::custom(std::string text) {
  return ValidationCode::from_text(text);
}

std::optional<FixedCode> ValidationCode::fixed() const {
  if (const FixedCode* code = std::get_if<FixedCode>(&code_)) return *code;
  return std::nullopt;
}

std::string_view ValidationCode::text() const {
  if (const FixedCode* code = std::get_if<FixedCode>(&code_)) return fixed_code_name(*code);
  return std::get<std::string>(code_);
}

std::expected<ValidationResult, std::string> read_validation_result(
    const boost::json::value& value) {
  // The order of checks decides which error is reported. Presence of severity, constraintKind,
  // code, source and path comes first, then the severity and kind words, then message, then the
  // source word. An object with an unknown severity and no message therefore reports the severity.
  const boost::json::object* object = value.if_object();
  if (!object) return std::unexpected(std::string("validation result must be an object"));

  const auto severity_text = required_string(*object, "severity");
  if (!severity_text) return std::unexpected(severity_text.error());
  const boost::json::value* kind_member =
      camel_or_snake(*object, "constraintKind", "constraint_kind");
  if (!kind_member || !kind_member->is_string()) {
    return std::unexpected(std::string(
        "validation result missing string field 'constraintKind' or 'constraint_kind'"));
  }
  const std::string_view kind_text = kind_member->get_string();
  const auto code_text = required_string(*object, "code");
  if (!code_text) return std::unexpected(code_text.error());
  const auto source_text = required_string(*object, "source");
  if (!source_text) return std::unexpected(source_text.error());
  const auto path_text = required_string(*object, "path");
  if (!path_text) return std::unexpected(path_text.error());

  const auto severity = word_to_enum<ValidationSeverity>(kSeverityWords, *severity_text);
  // Offending text is passed through message_excerpt, not embedded verbatim.
  if (!severity) return std::unexpected(fmt::format("unknown severity: {}", qv::platform::message_excerpt(*severity_text)));
  const auto kind = word_to_enum<ConstraintKind>(kConstraintKindWords, kind_text);
  if (!kind) return std::unexpected(fmt::format("unknown constraint_kind: {}", qv::platform::message_excerpt(kind_text)));

  ValidationResult result;
  result.path = std::string(*path_text);
  result.severity = *severity;
  result.constraint_kind = *kind;
  result.code = ValidationCode::from_text(*code_text);

  const auto message_text = required_string(*object, "message");
  if (!message_text) return std::unexpected(message_text.error());
  result.message = std::string(*message_text);

  // constraint and shapeId are optional, and a non-string value for either is ignored rather than
  // rejected.
  if (const boost::json::value* constraint = object->if_contains("constraint");
      constraint && constraint->is_string()) {
    result.constraint = std::string(constraint->get_string());
  }
  const auto source = word_to_enum<ValidationSource>(kSourceWords, *source_text);
  if (!source) return std::unexpected(fmt::format("unknown source: {}", qv::platform::message_excerpt(*source_text)));
  result.source = *source;

  if (const boost::json::value* shape_id = camel_or_snake(*object, "shapeId", "shape_id");
      shape_id && shape_id->is_string()) {
    result.shape_id = std::string(shape_id->get_string());
  }
  // Unlike those two, a context that is present but not an object fails the read. Its members go
  // into an unordered map, so their order is not kept, and a repeated key keeps the last value.
  if (const boost::json::value* context = object->if_contains("context")) {
    const boost::json::object* members = context->if_object();
    if (!members) return std::unexpected(std::string("validation context must be an object"));
    std::unordered_map<std::string, boost::json::value> map;
    map.reserve(members->size());
    for (const boost::json::key_value_pair& member : *members) {
      map.insert_or_assign(std::string(member.key()), member.value());
    }
    result.context = std::move(map);
  }
  return result;
}

namespace {

using boost::json::storage_ptr;

boost::json::object write_validation_result_in(const ValidationResult& result,
                                               const storage_ptr& sp) {
  boost::json::object out(sp);
  // Nine is the most members written: six always, plus constraint, shapeId and context.
  out.reserve(9);
  out.emplace("path", result.path);
  out.emplace("severity", severity_word(result.severity));
  out.emplace("constraintKind", constraint_kind_word(result.constraint_kind));
  out.emplace("code", result.code.text());
  out.emplace("message", result.message);
  out.emplace("source", source_word(result.source));
  if (result.constraint) out.emplace("constraint", *result.constraint);
  if (result.shape_id) out.emplace("shapeId", *result.shape_id);
  // Context members are written in the unordered map's iteration order, so their order can differ
  // from the order they were read in.
  if (result.context) {
    boost::json::object context(sp);
    context.reserve(result.context->size());
    for (const auto& [key, value] : *result.context) context.emplace(key, value);
    out.emplace("context", std::move(context));
  }
  return out;
}

// std::map iterates sorted by key, so the object's members come out in sorted key order.
boost::json::object write_text_map(const std::map<std::string, std::string>& map,
                                   const storage_ptr& sp) {
  boost::json::object out(sp);
  out.reserve(map.size());
  for (const auto& [key, text] : map) out.emplace(key, text);
  return out;
}

// label is always written; every other member only when it is set or non-empty.
boost::json::object write_item_text(const ResolvedItemText& text, const storage_ptr& sp) {
  boost::json::object out(sp);
  out.emplace("label", text.label);
  if (!text.labels.empty()) out.emplace("labels", write_text_map(text.labels, sp));
  if (text.description) out.emplace("description", *text.description);
  if (!text.descriptions.empty()) {
    out.emplace("descriptions", write_text_map(text.descriptions, sp));
  }
  if (text.hint) out.emplace("hint", *text.hint);
  if (!text.hints.empty()) out.emplace("hints", write_text_map(text.hints, sp));
  return out;
}

}  // namespace

boost::json::object write_validation_result(const ValidationResult& result) {
  // An empty storage_ptr selects Boost.JSON's default memory resource.
  return write_validation_result_in(result, {});
}

boost::json::object write_evaluation_result(EvaluationResult result) {
  // Building the document in the values' own storage lets the move of values below keep its memory
  // rather than copying it into another resource.
  const storage_ptr sp = result.values.storage();
  return write_evaluation_result(std::move(result), sp);
}

boost::json::object write_evaluation_result(EvaluationResult result, const storage_ptr& sp) {
  boost::json::object out(sp);
  // Eight is the most members written: seven always, plus itemText.
  out.reserve(8);
  out.emplace("values", std::move(result.values));

  boost::json::array validations(sp);
  validations.reserve(result.validations.size());
  for (const ValidationResult& v : result.validations) {
    validations.emplace_back(write_validation_result_in(v, sp));
  }
  out.emplace("validations", std::move(validations));

  boost::json::array diagnostics(sp);
  diagnostics.reserve(result.diagnostics.size());
  for (const EvalDiagnostic& d : result.diagnostics) {
    boost::json::object entry(sp);
    entry.reserve(4);
    entry.emplace("path", d.path);
    entry.emplace("expression", d.expression);
    entry.emplace("message", d.message);
    if (d.shape_id) entry.emplace("shapeId", *d.shape_id);
    diagnostics.emplace_back(std::move(entry));
  }
  out.emplace("diagnostics", std::move(diagnostics));

  // Paths are written in the order the result holds them.
  boost::json::array non_relevant(sp);
  non_relevant.reserve(result.non_relevant.size());
  for (const std::string& path : result.non_relevant) non_relevant.emplace_back(path);
  out.emplace("nonRelevant", std::move(non_relevant));

  boost::json::object variables(sp);
  variables.reserve(result.variables.size());
  // Variable values are moved out, so the result's variables are left moved-from.
  for (auto& [name, value] : result.variables) variables.emplace(name, std::move(value));
  out.emplace("variables", std::move(variables));

  // required and readonly are inserted as already-built values. A caller that collects flags
  // itself leaves them empty, and they still occupy their places.
  out.emplace("required", std::move(result.required));
  out.emplace("readonly", std::move(result.readonly));

  // itemText is absent, not empty, when the result holds no item texts.
  if (result.item_text) {
    boost::json::object texts(sp);
    texts.reserve(result.item_text->size());
    for (const auto& [path, text] : *result.item_text) {
      texts.emplace(path, write_item_text(text, sp));
    }
    out.emplace("itemText", std::move(texts));
  }
  return out;
}

}  // namespace quorvane::eval
