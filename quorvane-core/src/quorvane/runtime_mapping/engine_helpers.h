// The mapping engine: the parsed form of a Mapping document (rules with their transforms, value
// maps, coercion targets, array modes and reverse overrides) and its execution against a source
// JSON value, forward or in reverse, into an output object with coded diagnostics.
//
// Execution never fails. Expressions and conditions that do not parse, unmatched values under the
// "error" strategy and writes that are dropped (a path through a value written before, one that
// no output can hold, one past the depth or padding bounds, and in reverse a second write of a
// different value at a path written before) become `MappingDiagnostic`s and the run carries on; a
// dropped write leaves nothing behind. The document's defaults are written as the rules' values
// are, their drops reported at rule 0. The diagnostics of the inner rules of an "each" run are
// reported under the outer rule, with paths that name the element; an inner run's source is its
// element. A failed coercion or an evaluation error leaves null behind; an evaluation error (of
// an expression, or of a condition, which then does not hold) is also a ZuxRuntime diagnostic
// naming the rule and the evaluation's message.
// Rules read the source through an `AnswerReader` (path.h): a response's answers are found
// whether they were sent nested, by flat paths or both. Expressions, conditions and autoMap read
// the same answers, opened into one value (`open_answers`, path.h): `$name`, `$source` and the
// members autoMap copies are those of the answers as the rules read them.
// A path whose wildcard is followed by more segments reads (and writes) a column: 'rows[*].name'
// is the array of the rows' names. An "indexed" rule runs backwards as its inverse: it reads
// each inner rule's target from the object and writes that element of the array; a pick the
// object does not hold writes nothing, so no element is invented for it. The inner writes of an
// "indexed" run meet as those of a run do (a conflicting one is dropped with a diagnostic).
// Rules run in a stable descending order of their priority (reverse priority in reverse).
// Conditions and expression transforms are ZUX expressions evaluated against the source and the
// output written so far; each distinct expression text is parsed once per execution.
//
// Bounds: paths are written through runtime_mapping/path.h (capped indices and depth), and all
// writes of one execution share one budget: its padding, and its levels, the nesting that the
// calling thread's stack holds, which no write (a flattened object's members included) may take
// the output past. "each" runs nest no deeper than the rules do (the reader, wire_json.h, caps
// that nesting) nor than the thread's stack allows (a rule whose run would go deeper writes
// nothing, as one whose write a bound refused), and the writes of a nested run only get the depth
// that the enclosing run's write path leaves, so the output is never deeper than
// kMaxPathWriteDepth plus the depth of the values copied into it, nor than the stack can walk.
// What one execution writes is charged to the same budget's bytes (path.h, kMaxCallWriteBytes):
// every value written, the containers created on the way, the members of a flattened object,
// and a flattened array's joined text and a nest's pieces before they are built. Once a charge
// does not fit, the execution stops: no later write is made and no later rule (nor "each"
// element) runs; the output keeps what was written, and one WriteDropped diagnostic names the
// rule during which the bytes ran out.
//
// Used by the Python function `execute_mapping_doc` (with wire_json.h, which reads documents
// and writes results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane {

// A document's direction (`Both` when it says "both" or gives none; the reader refuses any other
// value); a call's direction is `Forward` or `Reverse` only.
enum class MappingDirection : std::uint8_t { Forward, Reverse, Both };

enum class CoerceTarget : std::uint8_t { String, Number, Integer, Boolean, Date, DateTime, Array };

enum class UnmappedStrategy : std::uint8_t { PassThrough, DropValue, ReportError, UseDefault };

enum class ArrayMode : std::uint8_t { Each, ByIndex, Whole };

// WriteDropped: a write that did not fit the output written so far (a value of an earlier write
// on its path, or earlier writes below the path it would replace; in reverse, a different value
// written at the same path before), that no output can hold (a wildcard or bracketed key where a
// value would go), or that a bound refused (its depth, or its padding); the rule does not count
// for it. Also, once, the write during which the bytes that one execution's writes share ran out
// (kCallWritesSpent).
enum class MappingErrorCode : std::uint8_t {
  UnmappedValue,
  CoerceFailure,
  ZuxRuntime,
  InvalidDocument,
  WriteDropped,
};

// One (match, replacement) pair of a value map, in document order.
struct ValueMapPair {
  boost::json::value match;
  boost::json::value replacement;
};

struct TransformKind {
  enum class Kind : std::uint8_t {
    Preserve,
    Drop,
    ValueLookup,
    Coerce,
    Expression,
    Flatten,
    Nest,
    Concat,
    Split,
  };

  Kind kind = Kind::Preserve;
  std::vector<ValueMapPair> pairs;                           // ValueLookup
  UnmappedStrategy unmapped = UnmappedStrategy::ReportError;  // ValueLookup
  CoerceTarget coerce = CoerceTarget::String;                 // Coerce
  std::string text;  // Expression, Concat, Split: ZUX source; Flatten, Nest: the separator
};

struct MappingRule;

struct ArraySpec {
  ArrayMode mode = ArrayMode::Whole;
  std::vector<MappingRule> inner_rules;
};

struct MappingRule {
  std::optional<std::string> source_path;
  std::string target_path;
  TransformKind transform;
  std::optional<std::string> condition;
  std::int32_t priority = 0;
  std::optional<std::int32_t> reverse_priority;
  std::optional<boost::json::value> default_value;
  bool bidirectional = true;
  std::optional<ArraySpec> array;
  std::optional<TransformKind> reverse;
  // Set only on the rules that automatic mapping adds: the source member named by source_path is
  // read and written under its own name, not as a path, so a name holding '.' or '[' keeps its
  // value instead of losing it.
  bool literal_member = false;
};

struct MappingDocument {
  std::vector<MappingRule> rules;
  std::optional<boost::json::object> defaults;  // path text -> value, in document order
  bool auto_map = false;
  MappingDirection direction = MappingDirection::Both;
};

struct MappingDiagnostic {
  std::uint64_t rule_index = 0;
  std::optional<std::string> source_path;
  std::string target_path;
  MappingErrorCode error_code = MappingErrorCode::InvalidDocument;
  std::string message;

  bool operator==(const MappingDiagnostic&) const = default;
};

// What `run_mapping_rules` produces.
struct MappingRun {
  boost::json::object output;
  std::vector<MappingDiagnostic> diagnostics;
  std::uint64_t rules_applied = 0;
};

struct MappingResult {
  std::vector<MappingDiagnostic> diagnostics;
  boost::json::value output;  // always an object
  std::uint64_t rules_applied = 0;
  MappingDirection direction = MappingDirection::Forward;
};

// The message that refuses a call's direction for a one-way document ("This mapping document is
// forward-only; ..."), or nothing when the document runs that way. `call` must be Forward or
// Reverse. `execute_mapping` reports it as its one diagnostic; the Python function raises it.
std::optional<std::string_view> mapping_direction_refusal(MappingDirection document,
                                                          MappingDirection call);

// The direction check, automatic rules (forward, "autoMap" true, object source), the rules, then
// the defaults (forward only). Never fails; `direction` must be Forward or Reverse.
MappingResult execute_mapping(const MappingDocument& document, const boost::json::value& source,
                              MappingDirection direction);

// Runs `rules` against `source` into a new output object. A rule's diagnostics name its
// position in `rules`.
MappingRun run_mapping_rules(std::span<const MappingRule> rules, const boost::json::value& source,
                             MappingDirection direction);

// The positions of `rules` in the order they run: stable, by descending priority (in Reverse,
// the reverse priority when a rule has one).
std::vector<std::size_t> sort_rules_by_priority(std::span<const MappingRule> rules,
                                                MappingDirection direction);

// The value a coercion gives; null when it does not succeed (null stays null): "integer" gives
// null for a number outside the signed 64-bit range after truncation, as for such a text.
boost::json::value coerce_mapping_value(const boost::json::value& value, CoerceTarget target);

// The replacement for `value` from the pairs (JSON equality, or a string pair equal to the
// value's key text for booleans and numbers), else what the strategy says; nullopt means write
// nothing. Under ReportError an unmatched value appends one UnmappedValue diagnostic.
std::optional<boost::json::value> apply_value_map(const boost::json::value& value,
                                                  std::span<const ValueMapPair> pairs,
                                                  UnmappedStrategy strategy,
                                                  std::uint64_t rule_index,
                                                  std::string_view target_path,
                                                  std::vector<MappingDiagnostic>& diagnostics,
                                                  const boost::json::value* default_value);

// (prefix + "." + member name, copy of member value) for every member of `object`, in order.
std::vector<std::pair<std::string, boost::json::value>> flatten_object_entries(
    const boost::json::object& object, std::string_view prefix);

}  // namespace quorvane
