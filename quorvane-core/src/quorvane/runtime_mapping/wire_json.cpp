/*
 * Turns a mapping document's JSON into a `MappingDocument` and turns a `MappingResult` back into
 * JSON. `read_mapping_document` needs an object with "rules" and calls `parse_mapping_rules`,
 * which calls `parse_rules_at`. That calls `parse_rule` for each element, and `parse_rule` uses
 * `read_transform` for the rule's own transform and for its "reverse" object. An "array" holding
 * "innerRules" sends `parse_rule` back into `parse_rules_at` one level deeper, bounded by
 * `kMaxInnerRuleDepth` and by the thread's stack. The first problem found ends the reading with
 * one message that names the rule's position, and an interrupted call stops a loop part-way.
 */
#include "quorvane/runtime_mapping/wire_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/stack.h"

namespace quorvane {

namespace json = boost::json;

namespace {

using Failure = std::unexpected<std::string>;

// The messages of one reading of a transform: the rule's own or its reverse override.
struct TransformMessages {
  // Each message is a runtime format string with one "{}" for the rule's position; this first one
  // alone takes a second argument, the word that was not recognized.
  const char* unknown_word;       // "{}" the position, then the word
  const char* expression_needed;  // "{}" the position; for "expression"
  const char* constant_needed;
  const char* concat_needed;
  const char* split_needed;
  const char* coerce_needed;
  const char* coerce_invalid;
  const char* value_map_needed;
  const char* forward_needed;
};

constexpr TransformMessages kForwardMessages{
    "rule[{}]: unknown transform type: {}",
    "rule[{}]: transform 'expression' requires 'expression'",
    "rule[{}]: transform 'constant' requires 'expression'",
    "rule[{}]: transform 'concat' requires 'expression'",
    "rule[{}]: transform 'split' requires 'expression'",
    "rule[{}]: transform 'coerce' requires 'coerce' property",
    "rule[{}]: invalid coerce value",
    "rule[{}]: transform 'valueMap' requires 'valueMap'",
    "rule[{}]: transform 'valueMap' requires 'valueMap.forward'",
};

constexpr TransformMessages kReverseMessages{
    "rule[{}]: unsupported reverse transform: {}",
    "rule[{}]: reverse 'expression' transform requires 'expression'",
    "rule[{}]: reverse 'constant' transform requires 'expression'",
    "rule[{}]: reverse 'concat' requires 'expression'",
    "rule[{}]: reverse 'split' requires 'expression'",
    "rule[{}]: reverse 'coerce' requires 'coerce' property",
    "rule[{}]: invalid reverse coerce value",
    "rule[{}]: reverse transform 'valueMap' requires 'valueMap'",
    "rule[{}]: reverse valueMap requires 'valueMap.forward'",
};

// Used only with the formats above that hold a single "{}"; `fmt::runtime` is needed because the
// format is picked at run time, not written at the call.
std::string positioned(const char* format, std::size_t position) {
  return fmt::format(fmt::runtime(format), position);
}

const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// Null both when the member is absent and when it is not a string, so callers treat a non-string
// member as missing.
const json::string* string_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

std::optional<std::string> optional_text(const json::object& object, std::string_view key) {
  if (const json::string* text = string_member(object, key)) return std::string(*text);
  return std::nullopt;
}

// A missing or non-string "unmapped", or "error", reports the value; any string other than the
// three known words passes it through, so {"unmapped": "keep"} gives PassThrough while
// {"unmapped": 5} gives ReportError.
UnmappedStrategy unmapped_strategy(const json::object& value_map) {
  const json::string* word = string_member(value_map, "unmapped");
  if (!word) return UnmappedStrategy::ReportError;
  if (*word == "drop") return UnmappedStrategy::DropValue;
  if (*word == "error") return UnmappedStrategy::ReportError;
  if (*word == "default") return UnmappedStrategy::UseDefault;
  return UnmappedStrategy::PassThrough;
}

// Reads a transform from the keys of `object` (a rule, or its "reverse" object) given its word.
std::expected<TransformKind, std::string> read_transform(const json::object& object,
                                                         std::string_view word,
                                                         std::size_t position,
                                                         const TransformMessages& messages) {
  using Kind = TransformKind::Kind;
  // The word picks the kind first; `expression_message` is set only for the kinds that need an
  // "expression" member, and the switch below reads it only for those.
  TransformKind transform;
  const char* expression_message = nullptr;
  if (word == "preserve") {
    transform.kind = Kind::Preserve;
  } else if (word == "drop") {
    transform.kind = Kind::Drop;
  } else if (word == "valueMap") {
    transform.kind = Kind::ValueLookup;
  } else if (word == "coerce") {
    transform.kind = Kind::Coerce;
  } else if (word == "expression") {
    transform.kind = Kind::Expression;
    expression_message = messages.expression_needed;
  } else if (word == "constant") {
    transform.kind = Kind::Expression;
    expression_message = messages.constant_needed;
  } else if (word == "flatten") {
    transform.kind = Kind::Flatten;
  } else if (word == "nest") {
    transform.kind = Kind::Nest;
  } else if (word == "concat") {
    transform.kind = Kind::Concat;
    expression_message = messages.concat_needed;
  } else if (word == "split") {
    transform.kind = Kind::Split;
    expression_message = messages.split_needed;
  } else {
    // The one failure that passes both the position and the word to its message.
    return Failure(fmt::format(fmt::runtime(messages.unknown_word), position, word));
  }

  switch (transform.kind) {
    case Kind::Expression:
    case Kind::Concat:
    case Kind::Split: {
      // A present but non-string "expression" fails with the same "requires" message as a missing
      // one.
      const json::string* source = string_member(object, "expression");
      if (!source) return Failure(positioned(expression_message, position));
      transform.text = std::string(*source);
      break;
    }
    case Kind::Coerce: {
      const json::value* target = member(object, "coerce");
      // A missing "coerce" and one that `parse_coerce_target` cannot read get different messages.
      if (!target) return Failure(positioned(messages.coerce_needed, position));
      const std::optional<CoerceTarget> parsed = parse_coerce_target(*target);
      if (!parsed) return Failure(positioned(messages.coerce_invalid, position));
      transform.coerce = *parsed;
      break;
    }
    case Kind::ValueLookup: {
      const json::value* map_value = member(object, "valueMap");
      const json::object* value_map = map_value ? map_value->if_object() : nullptr;
      if (!value_map) return Failure(positioned(messages.value_map_needed, position));
      const json::value* forward = member(*value_map, "forward");
      if (!forward) return Failure(positioned(messages.forward_needed, position));
      // "forward" must be present but may hold any kind; only an object gives pairs, so "forward":
      // [] is accepted with no pairs.
      if (const json::object* pairs = forward->if_object()) {
        transform.pairs.reserve(pairs->size());
        for (const auto& pair : *pairs) {
          // An interrupted call drops the document: the reading stops here.
          if (qv::platform::interrupt_requested(
                  1 + pair.key().size() / qv::platform::kInterruptBytesPerWork)) {
            break;
          }
          // Pairs keep the member order of "forward".
          transform.pairs.push_back({json::string(pair.key()), pair.value()});
        }
      }
      // "unmapped" is read from the valueMap object, not from the rule.
      transform.unmapped = unmapped_strategy(*value_map);
      break;
    }
    case Kind::Flatten:
    case Kind::Nest: {
      const json::string* separator = string_member(object, "separator");
      // Without a string "separator", Nest splits on "." and Flatten joins with the empty string.
      const std::string_view fallback = transform.kind == Kind::Nest ? "." : "";
      transform.text.assign(separator ? std::string_view(*separator) : fallback);
      break;
    }
    case Kind::Preserve:
    case Kind::Drop:
      break;
  }
  return transform;
}

// A number without a fractional part written with one ("2.0"), within the signed 32-bit range:
// the integer it is, as the schema reads it.
std::optional<std::int32_t> integral_double(const json::value& value) {
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // as well; 2.0 gives 2, while 2.5 and 3e9 give nullopt.
  if (!value.is_double()) return std::nullopt;
  const double x = value.get_double();
  if (!(x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max()) ||
      x != std::trunc(x)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(x);
}

// A signed 32-bit integer (2.0 included), or 0 for anything else (fractions, other kinds, out of
// range).
std::int32_t read_priority(const json::value* value) {
  // An absent "priority" and any unreadable one both give 0: 5000000000 gives 0, -1 gives -1, "3"
  // gives 0.
  if (!value) return 0;
  if (const std::optional<std::int32_t> n = integral_double(*value)) return *n;
  // Limits widened to 64 bits so an int64 can be compared without narrowing it first.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (value->is_int64()) {
    const std::int64_t n = value->get_int64();
    return n >= kMin && n <= kMax ? static_cast<std::int32_t>(n) : 0;
  }
  if (value->is_uint64()) {
    const std::uint64_t n = value->get_uint64();
    return n <= static_cast<std::uint64_t>(kMax) ? static_cast<std::int32_t>(n) : 0;
  }
  return 0;
}

// Any integer that fits a signed 64-bit integer, reduced to its low 32 bits read as signed (the
// schema admits the signed 32-bit range, which reads as written; so does 2.0 there).
std::optional<std::int32_t> read_reverse_priority(const json::value* value) {
  // Unlike `read_priority`, an absent or unreadable value gives nullopt rather than 0, so a rule
  // without "reversePriority" can be told from one with 0.
  if (!value) return std::nullopt;
  if (const std::optional<std::int32_t> n = integral_double(*value)) return n;
  // Integers are reduced modulo 2^32: -1 keeps its all-ones low bits and reads -1, 4294967297
  // reads 1, and 2147483648 reads -2147483648; a uint64 above the int64 range and any fraction
  // give nullopt.
  std::uint64_t bits = 0;
  if (value->is_int64()) {
    bits = static_cast<std::uint64_t>(value->get_int64());
  } else if (value->is_uint64() &&
             value->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    bits = value->get_uint64();
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFF'FFFFu));
}

// A non-negative integer "index", or nullopt.
std::optional<std::uint64_t> read_index(const json::value* value) {
  // Only integer kinds count; a double such as 2.0 is not read as an index, unlike the priorities.
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return std::nullopt;
}

// True only for an object whose "innerRules" is a non-empty array; such a rule may leave out
// "transform".
bool has_inner_rules(const json::value* array) {
  if (!array || !array->is_object()) return false;
  const json::value* inner = array->get_object().if_contains("innerRules");
  return inner && inner->is_array() && !inner->get_array().empty();
}

// Declared ahead because `parse_rule` and `parse_rules_at` call each other for inner rules.
std::expected<std::vector<MappingRule>, std::string> parse_rules_at(const json::value& value,
                                                                   std::size_t depth);

// `position` is the index within the rule's own array, so an inner rule's messages name its place
// among its siblings, not the outer rule.
std::expected<MappingRule, std::string> parse_rule(const json::value& element, std::size_t position,
                                                   std::size_t depth) {
  const json::object* object = element.if_object();
  if (!object) return Failure(positioned("rule[{}]: must be an object", position));

  MappingRule rule;
  // Read before the transform, because whether "transform" may be missing depends on the inner
  // rules it holds.
  const json::value* array_value = member(*object, "array");
  if (const json::string* word = string_member(*object, "transform")) {
    std::expected<TransformKind, std::string> transform =
        read_transform(*object, *word, position, kForwardMessages);
    if (!transform) return Failure(std::move(transform.error()));
    rule.transform = std::move(*transform);
  } else if (!has_inner_rules(array_value)) {
    return Failure(positioned("rule[{}]: missing required field 'transform'", position));
  }

  rule.source_path = optional_text(*object, "sourcePath");
  const json::string* target = string_member(*object, "targetPath");
  // A non-string "sourcePath" or "targetPath" counts as absent here.
  if (!target && !rule.source_path) {
    return Failure(positioned(
        "rule[{}]: at least one of 'sourcePath' or 'targetPath' must be present", position));
  }
  if (target) rule.target_path = std::string(*target);

  rule.condition = optional_text(*object, "condition");
  rule.priority = read_priority(member(*object, "priority"));
  rule.reverse_priority = read_reverse_priority(member(*object, "reversePriority"));
  // A rule's own "default", even a null one, wins over the valueMap's "default".
  if (const json::value* fallback = member(*object, "default")) {
    rule.default_value = *fallback;
  } else if (rule.transform.kind == TransformKind::Kind::ValueLookup) {
    // `read_transform` gives ValueLookup only after finding "valueMap" to be an object, so `at`
    // and `get_object` find it here.
    const json::object& value_map = object->at("valueMap").get_object();
    if (const json::value* map_default = value_map.if_contains("default")) {
      rule.default_value = *map_default;
    }
  }
  if (const json::value* flag = member(*object, "bidirectional")) {
    // Only an explicit false turns the flag off; any other present value (true, 0, "no", null)
    // sets it.
    rule.bidirectional = !(flag->is_bool() && !flag->get_bool());
  }

  if (array_value) {
    const json::object* array = array_value->if_object();
    if (!array) return Failure(positioned("rule[{}]: 'array' must be an object", position));
    ArraySpec spec;
    // A missing or non-string "mode" keeps the `ArraySpec` default; an unknown string fails.
    if (const json::string* mode = string_member(*array, "mode")) {
      if (*mode == "each") {
        spec.mode = ArrayMode::Each;
      } else if (*mode == "indexed") {
        spec.mode = ArrayMode::ByIndex;
      } else if (*mode == "whole") {
        spec.mode = ArrayMode::Whole;
      } else {
        return Failure(fmt::format("rule[{}]: unknown array mode: {}", position,
                                   std::string_view(*mode)));
      }
    }
    if (const json::value* inner = member(*array, "innerRules")) {
      // The depth bound is checked before the stack, and both before any inner rule is read; a
      // non-array "innerRules" fails in `parse_rules_at` with a message that names no position.
      if (depth + 1 > kMaxInnerRuleDepth) {
        return Failure(fmt::format("rule[{}]: 'innerRules' nested deeper than {} levels", position,
                                   kMaxInnerRuleDepth));
      }
      if (!qv::platform::stack_allows_descent()) {
        return Failure(fmt::format(
            "rule[{}]: 'innerRules' nested deeper than the thread's stack allows", position));
      }
      std::expected<std::vector<MappingRule>, std::string> inner_rules =
          parse_rules_at(*inner, depth + 1);
      if (!inner_rules) return Failure(std::move(inner_rules.error()));
      spec.inner_rules = std::move(*inner_rules);
      if (spec.mode == ArrayMode::ByIndex) {
        // The i-th parsed inner rule comes from the i-th element of "innerRules".
        const json::array& elements = inner->get_array();
        for (std::size_t i = 0; i < elements.size(); ++i) {
          const std::optional<std::uint64_t> index =
              read_index(elements[i].get_object().if_contains("index"));
          // An element without a non-negative integer "index" keeps its source path unchanged.
          if (!index) continue;
          MappingRule& inner_rule = spec.inner_rules[i];
          // The index becomes the first segment of the source path: "index": 2 with "sourcePath":
          // "qty" gives "2.qty", and with no or an empty source path gives "2".
          std::string rewritten = std::to_string(*index);
          if (inner_rule.source_path && !inner_rule.source_path->empty()) {
            rewritten.push_back('.');
            rewritten.append(*inner_rule.source_path);
          }
          inner_rule.source_path = std::move(rewritten);
        }
      }
    }
    rule.array = std::move(spec);
  }

  // The reverse transform reads its own "expression", "coerce" and "valueMap" from the "reverse"
  // object, with the reverse messages.
  if (const json::value* reverse_value = member(*object, "reverse")) {
    const json::object* reverse = reverse_value->if_object();
    if (!reverse) return Failure(positioned("rule[{}]: 'reverse' must be an object", position));
    const json::string* word = string_member(*reverse, "transform");
    if (!word) return Failure(positioned("rule[{}]: reverse override requires 'transform'", position));
    std::expected<TransformKind, std::string> transform =
        read_transform(*reverse, *word, position, kReverseMessages);
    if (!transform) return Failure(std::move(transform.error()));
    rule.reverse = std::move(*transform);
  }
  return rule;
}

std::expected<std::vector<MappingRule>, std::string> parse_rules_at(const json::value& value,
                                                                   std::size_t depth) {
  const json::array* elements = value.if_array();
  // The whole parse stops at the first failing rule, with that rule's message; no later rule is
  // read.
  if (!elements) return Failure("rules must be an array");
  std::vector<MappingRule> rules;
  rules.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    // An interrupted call drops the document: the rules read so far are all it holds.
    if (qv::platform::interrupt_requested()) break;
    std::expected<MappingRule, std::string> rule = parse_rule((*elements)[i], i, depth);
    if (!rule) return Failure(std::move(rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace

// Accepts either a bare word ("number") or an object holding it under "to" ({"to": "number"});
// words are matched exactly, case included, and anything else gives nullopt.
std::optional<CoerceTarget> parse_coerce_target(const json::value& value) {
  const json::string* word = value.if_string();
  if (!word) {
    if (const json::object* object = value.if_object()) word = string_member(*object, "to");
  }
  if (!word) return std::nullopt;
  struct Row {
    std::string_view word;
    CoerceTarget target;
  };
  static constexpr Row kRows[] = {
      {"string", CoerceTarget::String},   {"number", CoerceTarget::Number},
      {"integer", CoerceTarget::Integer}, {"boolean", CoerceTarget::Boolean},
      {"date", CoerceTarget::Date},       {"datetime", CoerceTarget::DateTime},
      {"array", CoerceTarget::Array},
  };
  for (const Row& row : kRows) {
    if (row.word == *word) return row.target;
  }
  return std::nullopt;
}

std::expected<std::vector<MappingRule>, std::string> parse_mapping_rules(const json::value& value) {
  return parse_rules_at(value, 0);
}

std::expected<MappingDocument, std::string> read_mapping_document(const json::value& document) {
  const json::object* object = document.if_object();
  if (!object) return Failure("mapping document must be an object");
  const json::value* rules_value = object->if_contains("rules");
  if (!rules_value) return Failure("mapping document missing 'rules'");
  std::expected<std::vector<MappingRule>, std::string> rules = parse_mapping_rules(*rules_value);
  if (!rules) return Failure(std::move(rules.error()));

  MappingDocument parsed;
  parsed.rules = std::move(*rules);
  // A "defaults" that is not an object, or an "autoMap" that is not a bool, is ignored rather than
  // refused, unlike "direction".
  if (const json::value* defaults = object->if_contains("defaults"); defaults && defaults->is_object()) {
    parsed.defaults = defaults->get_object();
  }
  if (const json::value* auto_map = object->if_contains("autoMap"); auto_map && auto_map->is_bool()) {
    parsed.auto_map = auto_map->get_bool();
  }
  // Only the three documented words are read; any other `direction` is refused rather than run
  // both ways, as the linter's schema refuses it.
  if (const json::value* direction = object->if_contains("direction")) {
    const json::string* word = direction->if_string();
    if (word != nullptr && *word == "forward") {
      parsed.direction = MappingDirection::Forward;
    } else if (word != nullptr && *word == "reverse") {
      parsed.direction = MappingDirection::Reverse;
    } else if (word == nullptr || *word != "both") {
      return Failure("mapping document 'direction' must be 'forward', 'reverse' or 'both'");
    }
  }
  return parsed;
}

std::string_view mapping_direction_word(MappingDirection direction) {
  switch (direction) {
    case MappingDirection::Forward:
      return "forward";
    case MappingDirection::Reverse:
      return "reverse";
    case MappingDirection::Both:
      return "both";
  }
  // Reached only for a value outside the enumerators, which reads as "both".
  return "both";
}

std::string_view mapping_error_code_name(MappingErrorCode code) {
  switch (code) {
    case MappingErrorCode::UnmappedValue:
      return "UNMAPPED_VALUE";
    case MappingErrorCode::CoerceFailure:
      return "COERCE_FAILURE";
    case MappingErrorCode::ZuxRuntime:
      return "ZUX_RUNTIME";
    case MappingErrorCode::InvalidDocument:
      return "INVALID_DOCUMENT";
    case MappingErrorCode::WriteDropped:
      return "WRITE_DROPPED";
  }
  // Reached only for a value outside the enumerators.
  return "INVALID_DOCUMENT";
}

json::object mapping_result_to_json(const MappingResult& result) {
  json::array diagnostics;
  diagnostics.reserve(result.diagnostics.size());
  for (const MappingDiagnostic& diagnostic : result.diagnostics) {
    // An interrupted call drops the result: the rest is not written.
    if (qv::platform::interrupt_requested()) break;
    json::object entry;
    // Keys are written in snake_case; a diagnostic without a source path gets an explicit null
    // rather than no key.
    entry["rule_index"] = diagnostic.rule_index;
    if (diagnostic.source_path) {
      entry["source_path"] = *diagnostic.source_path;
    } else {
      entry["source_path"] = nullptr;
    }
    entry["target_path"] = diagnostic.target_path;
    entry["error_code"] = mapping_error_code_name(diagnostic.error_code);
    entry["message"] = diagnostic.message;
    diagnostics.push_back(std::move(entry));
  }
  json::object out;
  out["direction"] = mapping_direction_word(result.direction);
  // The output is copied into the result object, and "direction", "output" and "rules_applied" are
  // written even after an interrupt has cut the diagnostics short.
  out["output"] = result.output;
  out["rules_applied"] = result.rules_applied;
  out["diagnostics"] = std::move(diagnostics);
  return out;
}

}  // namespace quorvane
