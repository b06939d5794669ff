#include "quorvane/runtime_mapping/engine_helpers.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/stack.h"
#include "qv/platform/text_search.h"
#include "quorvane/path_utils.h"
#include "quorvane/registry_client/wire_json.h"
#include "quorvane/runtime_mapping/path.h"
#include "quorvane/value_coerce.h"
#include "zux/error.h"
#include "zux/evaluator/builtins/builtins.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane {

namespace json = boost::json;

namespace {

const json::value& null_value() {
  static const json::value null;
  return null;
}

// ---------------------------------------------------------------------------------------------
// Expressions

using ParseOutcome = std::expected<zux::Expr, zux::ParseError>;

// One distinct expression text of an execution, parsed once.
struct ParsedExpression {
  ParseOutcome tree;
  // Whether the text names "target" at all (as `$target`, `@target` or a bare `target`). Only
  // such an expression can read the output written so far, so only it pays for converting that
  // output into a value; to every other one the binding is unobservable.
  bool reads_target = false;
};

bool names_target(const std::string& text) {
  const auto tokens = zux::tokenize(zux::to_code_points(text));
  if (!tokens) return true;  // cannot happen for a text that parsed; assume the worst
  return std::any_of(tokens->begin(), tokens->end(), [&](const zux::Token& token) {
    return token.kind == zux::TokenKind::Identifier && tokens->text(token) == "target";
  });
}

// The state shared by one execution and the "each" runs inside it: every distinct expression
// text is parsed once, and every evaluation draws on the execution's shared steps.
class ExpressionCache {
 public:
  zux::CallSteps& steps() { return steps_; }
  // Whether a run of this execution, the "each" runs inside it included, has reported the
  // shared steps spent: the diagnostic is given once per execution.
  bool& steps_reported() { return steps_reported_; }
  // The same for the bytes of its writes (PathWriteBudget): reported once, at the rule during
  // which they ran out.
  bool& writes_reported() { return writes_reported_; }

  const ParsedExpression& parsed(const std::string& text) {
    auto found = trees_.find(text);
    if (found == trees_.end()) {
      auto entry = std::make_unique<ParsedExpression>(ParsedExpression{zux::parse(text), false});
      if (entry->tree) entry->reads_target = names_target(text);
      found = trees_.emplace(text, std::move(entry)).first;
    }
    return *found->second;
  }

 private:
  std::unordered_map<std::string, std::unique_ptr<ParsedExpression>> trees_;
  zux::CallSteps steps_;
  bool steps_reported_ = false;
  bool writes_reported_ = false;
};

// The expression context of one run. One host serves every evaluation of the run: the
// answers' top-level members, "source" and the fields named "source" are bound once, and only
// what changes between evaluations (the current value and the target) is rebound before each one.
// The host then holds exactly what a host built afresh in the specified order would hold: the
// current value as the field named by the empty text unless an answer of that name hides it, then
// the answers' members, then "source" and "target" as variables and as fields. The answers are
// the source as the rules' reader reads it (`open_answers`): members sent by flat paths, at any
// level, are opened into objects and lists of rows, so `$owners[*].share` and `$source.owners`
// read the rows whether they were sent nested, by row paths or both. They are opened once, when
// first needed.
class ExpressionScope {
 public:
  ExpressionScope(const json::value& source, ExpressionCache& cache, std::uint64_t& padding)
      : source_(source), cache_(cache), padding_(padding) {}

  ExpressionCache& cache() { return cache_; }

  // The source with its flat paths opened, as expressions read it: the source itself when no
  // member name in it spells a path (no copy is made).
  const json::value& answers() {
    if (!answers_) {
      opened_ = names_paths(source_);
      answers_ = opened_ ? open_answers(source_, padding_) : json::value();
    }
    return opened_ ? *answers_ : source_;
  }

  // The value of a parsed expression, as untagged JSON. Numbers come out as numbers, as
  // `eval_zux` gives them: an integer within 64 bits exactly, any other number as its nearest
  // double (never as text). When the evaluation reports an error, `failure` receives its
  // message (the value is then null).
  json::value evaluate(const ParsedExpression& expr, const json::value& target,
                       const json::value* current, std::optional<std::string>& failure) {
    bind(expr, target, current);
    zux::EvalOutcome outcome = zux::evaluate(*expr.tree, host_, {}, cache_.steps());
    failure = first_error(outcome);
    return zux::value_to_json(outcome.value, zux::InexactNumbers::Double);
  }

  bool holds(const ParsedExpression& expr, const json::value& target,
             std::optional<std::string>& failure) {
    bind(expr, target, nullptr);
    zux::EvalOutcome outcome = zux::evaluate(*expr.tree, host_, {}, cache_.steps());
    failure = first_error(outcome);
    return zux::is_true(outcome.value);
  }

 private:
  // The message of the evaluation's first error; none once the call's steps are spent (that is
  // reported once, at the rule where they ran out).
  std::optional<std::string> first_error(const zux::EvalOutcome& outcome) {
    if (cache_.steps().spent()) return std::nullopt;
    for (const zux::Diagnostic& diagnostic : outcome.diagnostics) {
      if (diagnostic.severity == zux::Severity::Error) return diagnostic.message;
    }
    return std::nullopt;
  }

  void bind(const ParsedExpression& expr, const json::value& target, const json::value* current) {
    prepare();
    if (!source_names_empty_member_) {
      if (current) {
        host_.set_field(std::string(), zux::json_to_value(*current));
      } else {
        host_.remove_field(std::string_view());
      }
    }
    zux::Value target_value = expr.reads_target ? zux::json_to_value(target) : zux::Value();
    host_.set_variable("target", target_value);
    host_.set_field("target", std::move(target_value));
  }

  void prepare() {
    if (prepared_) return;
    prepared_ = true;
    const json::value& answers = this->answers();
    if (const json::object* object = answers.if_object()) {
      source_names_empty_member_ = object->contains(std::string_view());
      for (const auto& member : *object) {
        host_.set_field(std::string(member.key()), zux::json_to_value(member.value()));
      }
    }
    zux::Value source_value = zux::json_to_value(answers);
    host_.set_variable("source", source_value);
    host_.set_field("source", std::move(source_value));
  }

  const json::value& source_;
  ExpressionCache& cache_;
  std::uint64_t& padding_;
  std::optional<json::value> answers_;
  bool opened_ = false;
  bool prepared_ = false;
  bool source_names_empty_member_ = false;
  zux::ContextHost host_;
};

std::string parse_error_message(const zux::ParseError& error) {
  return fmt::format("ZUX parse error: {}", error.display());
}

// ---------------------------------------------------------------------------------------------
// Helpers of the transforms

// The key text of a value for string matches: booleans and numbers only.
std::optional<std::string> value_key_text(const json::value& value) {
  if (value.is_bool()) return std::string(value.get_bool() ? "true" : "false");
  if (value.is_number()) return qv::platform::json_number_text(value);
  return std::nullopt;
}

// A signed 64-bit decimal integer: optional '+' or '-', ASCII digits only, in range.
std::optional<std::int64_t> parse_int64_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that -9223372036854775808 is reachable.
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kLimit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    if (magnitude == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// A double truncated toward zero, or null when the result lies outside the signed 64-bit range:
// a different number in its place would be corrupted data.
json::value truncate_to_int64(double x) {
  if (std::isnan(x)) return nullptr;
  // 2^63 is exactly representable; every double below it and at least -2^63 truncates in range.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (x >= kTwoTo63 || x < -kTwoTo63) return nullptr;
  return static_cast<std::int64_t>(std::trunc(x));
}

bool is_zero_number(const json::value& value) {
  if (value.is_int64()) return value.get_int64() == 0;
  if (value.is_uint64()) return value.get_uint64() == 0;
  return value.get_double() == 0.0;
}

// `path` + `separator` + `suffix` as one path text.
std::string joined_path(std::string_view path, char separator, std::string_view suffix) {
  std::string out;
  out.reserve(path.size() + 1 + suffix.size());
  out.append(path);
  out.push_back(separator);
  out.append(suffix);
  return out;
}

// The object at `segments` inside `root` (Key on objects, Index on arrays), or nullptr.
json::object* object_at(json::value& root, std::span<const PathSegment> segments) {
  json::value* current = &root;
  for (const PathSegment& segment : segments) {
    if (segment.kind == PathSegment::Kind::Key) {
      json::object* object = current->if_object();
      if (!object) return nullptr;
      current = object->if_contains(segment.text);
    } else if (segment.kind == PathSegment::Kind::Index) {
      json::array* array = current->if_array();
      if (!array || segment.index >= array->size()) return nullptr;
      current = &(*array)[static_cast<std::size_t>(segment.index)];
    } else {
      return nullptr;
    }
    if (!current) return nullptr;
  }
  return current->if_object();
}

// Whether `root` holds a value (null included) at `segments`: every Key names a member, every
// Index an element; a Wildcard needs an array there (as a read of it does); a BracketKey is never
// held.
bool holds_at_segments(const json::value& root, std::span<const PathSegment> segments) {
  const json::value* current = &root;
  for (const PathSegment& segment : segments) {
    switch (segment.kind) {
      case PathSegment::Kind::Key: {
        const json::object* object = current->if_object();
        current = object ? object->if_contains(segment.text) : nullptr;
        break;
      }
      case PathSegment::Kind::Index: {
        const json::array* array = current->if_array();
        current = array && segment.index < array->size()
                      ? &(*array)[static_cast<std::size_t>(segment.index)]
                      : nullptr;
        break;
      }
      case PathSegment::Kind::Wildcard:
        return current->is_array();
      case PathSegment::Kind::BracketKey:
        return false;
    }
    if (!current) return false;
  }
  return true;
}

// The text a flattened object's member names start with: the last segment's text, or the whole
// write path when it has no segments.
std::string flatten_prefix(const PathSegments& segments, std::string_view write_path) {
  if (segments.empty()) return std::string(write_path);
  const PathSegment& last = segments.back();
  switch (last.kind) {
    case PathSegment::Kind::Key:
    case PathSegment::Kind::BracketKey:
      return last.text;
    case PathSegment::Kind::Wildcard:
      return "*";
    case PathSegment::Kind::Index:
      return std::to_string(last.index);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The run

// `sort_rules_by_priority` of `rules` followed by `more`, as one list.
std::vector<std::size_t> sorted_rules(std::span<const MappingRule> rules,
                                      std::span<const MappingRule> more,
                                      MappingDirection direction) {
  std::vector<std::size_t> order(rules.size() + more.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](std::size_t i) -> std::int32_t {
    const MappingRule& rule = i < rules.size() ? rules[i] : more[i - rules.size()];
    if (direction == MappingDirection::Reverse && rule.reverse_priority) {
      return *rule.reverse_priority;
    }
    return rule.priority;
  };
  // An interrupted sort leaves the order as it is: the run checks before each rule and stops.
  qv::platform::stable_sort_polled(order,
                                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  return order;
}

// What a transform asks of the writing step.
struct RuleOutcome {
  enum class Kind : std::uint8_t { Write, Written, Skip };
  Kind kind = Kind::Skip;
  json::value value;

  static RuleOutcome write(json::value v) { return {Kind::Write, std::move(v)}; }
  static RuleOutcome written() { return {Kind::Written, nullptr}; }
  static RuleOutcome skip() { return {Kind::Skip, nullptr}; }
};

// The paths that the carried-out writes of one run went through (every proper prefix of a
// written path), so that a write that would replace what earlier writes put below its path is
// told from one that replaces a value written at the same path, where the last write wins. Flat,
// one entry per distinct prefix keyed by its parent's entry and the segment, so that no walk over
// it recurses and its memory grows with the segments written.
class WrittenPrefixes {
 public:
  // Whether earlier writes went through `segments` to write below it.
  bool holds(std::span<const PathSegment> segments) const {
    const std::optional<std::uint32_t> id = find(segments);
    return id && through_.contains(*id);
  }

  // Whether an earlier write wrote at exactly `segments`.
  bool wrote(std::span<const PathSegment> segments) const {
    const std::optional<std::uint32_t> id = find(segments);
    return id && ends_.contains(*id);
  }

  void add(std::span<const PathSegment> segments) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto [entry, fresh] =
          ids_.try_emplace(key(id, segments[i]), static_cast<std::uint32_t>(ids_.size() + 1));
      id = entry->second;
      if (i + 1 < segments.size()) through_.insert(id);
    }
    if (!segments.empty()) ends_.insert(id);
  }

 private:
  std::optional<std::uint32_t> find(std::span<const PathSegment> segments) const {
    if (segments.empty()) return std::nullopt;
    std::uint32_t id = 0;
    for (const PathSegment& segment : segments) {
      const auto found = ids_.find(key(id, segment));
      if (found == ids_.end()) return std::nullopt;
      id = found->second;
    }
    return id;
  }

  static std::pmr::string key(std::uint32_t parent, const PathSegment& segment) {
    std::pmr::string out(reinterpret_cast<const char*>(&parent), sizeof parent);
    out.push_back(static_cast<char>(segment.kind));
    if (segment.kind == PathSegment::Kind::Index) {
      out.append(std::to_string(segment.index));
    } else {
      out.append(segment.text);
    }
    return out;
  }

  // The entries live in one arena, released at once: millions of them, freed entry by entry,
  // took most of a second (and kept an interrupted call waiting as long). Declared first: it
  // outlives what it holds. The tables are made in it and never destroyed: their entries (keys
  // included) own nothing outside it, and visiting each to destroy it took a quarter of a second.
  using Ids = std::pmr::unordered_map<std::pmr::string, std::uint32_t>;
  using IdSet = std::pmr::unordered_set<std::uint32_t>;
  // A run that writes a few paths (an "each" element's) takes its entries from the first bytes,
  // kept in place, and allocates nothing more.
  alignas(std::max_align_t) std::byte first_bytes_[1024];
  std::pmr::monotonic_buffer_resource memory_{first_bytes_, sizeof first_bytes_};
  Ids& ids_ = *std::pmr::polymorphic_allocator<>(&memory_).new_object<Ids>();
  IdSet& through_ = *std::pmr::polymorphic_allocator<>(&memory_).new_object<IdSet>();  // the proper prefixes of written paths
  IdSet& ends_ = *std::pmr::polymorphic_allocator<>(&memory_).new_object<IdSet>();     // the written paths themselves
};

// The path of an element of an array rule's value inside it: `path`, the element's index in
// brackets, and `inner` (a path inside the element, maybe empty) after a '.'.
std::string element_path(std::string_view path, std::size_t element, std::string_view inner) {
  std::string out = fmt::format("{}[{}]", path, element);
  if (!inner.empty()) {
    if (inner.front() != '[') out.push_back('.');
    out.append(inner);
  }
  return out;
}

// Why a write was dropped, as its diagnostic says.
constexpr std::string_view kDropConflict = "the path does not fit what the output holds there";
constexpr std::string_view kDropReplace = "it would replace what earlier writes put below its path";
constexpr std::string_view kDropUnwritable =
    "no value can be written at a wildcard or bracketed key segment";
constexpr std::string_view kDropNotColumn = "a path that names a column takes an array";
constexpr std::string_view kDropColumnsTooDeep = "its columns nest deeper than 64 levels";
constexpr std::string_view kDropTooDeep =
    "the path and the value nest deeper than one write may build (at most 1,000 path segments)";
constexpr std::string_view kDropPadding =
    "it would pad arrays with more nulls than one call may (1,000,000)";
constexpr std::string_view kDropReverseTwice =
    "an earlier write of the reverse run put a different value at the same path";
static_assert(kMaxPathWriteDepth == 1'000, "kDropTooDeep names the bound");
static_assert(kMaxPathWritePadding == 1'000'000, "kDropPadding names the bound");
static_assert(kMaxColumnNesting == 64, "kDropColumnsTooDeep names the bound");

// Why a write that set_at_segments dropped did not fit: the path itself, or the output.
std::string_view drop_reason(std::span<const PathSegment> segments) {
  const bool unwritable = std::any_of(segments.begin(), segments.end(), [](const PathSegment& s) {
    return s.kind == PathSegment::Kind::Wildcard || s.kind == PathSegment::Kind::BracketKey;
  });
  return unwritable ? kDropUnwritable : kDropConflict;
}

// Runs rules against one source. Every write into the output goes through `write`, under the
// call's shared padding budget and this run's depth: an "each" run writes its elements' outputs
// at a path of the enclosing run, so its own writes get what that path leaves of the depth.
// However deeply "each" runs nest, the output is then no deeper than kMaxPathWriteDepth plus the
// depth of the values copied into it.
class RuleRunner {
 public:
  RuleRunner(const json::value& source, MappingDirection direction, ExpressionCache& cache,
             std::vector<MappingDiagnostic>& diagnostics, PathWriteBudget& budget,
             std::size_t max_depth)
      : source_(source),
        direction_(direction),
        expressions_(source, cache, budget.padding),
        diagnostics_(diagnostics),
        budget_(budget),
        reader_(source, budget.padding),
        max_depth_(max_depth) {}

  // Runs `rules` followed by `more` as one list (a rule's index is its position in it).
  void run(std::span<const MappingRule> rules, std::span<const MappingRule> more = {}) {
    for (const std::size_t idx : sorted_rules(rules, more, direction_)) {
      // An interrupted call drops the output: no later rule runs.
      if (qv::platform::interrupt_requested()) return;
      const MappingRule& rule = idx < rules.size() ? rules[idx] : more[idx - rules.size()];
      run_rule(rule, idx);
      report_spent_steps(rule, idx);
      report_spent_writes(rule, idx);
    }
  }

  json::value& output() { return output_; }
  std::uint64_t rules_applied() const { return applied_; }

  // A document default, written after the rules where the output holds nothing (or null) at
  // its path, as a rule's value is written: a write the output cannot take is dropped with a
  // diagnostic at rule 0 without a source path, and a default does not count as a rule.
  void write_default(std::string_view path, const json::value& value) {
    if (budget_.bytes_spent || !get_at_path(output_, path).is_null()) return;
    rule_index_ = 0;
    rule_read_path_.reset();
    write(path, value);
  }

 private:
  bool reverse() const { return direction_ == MappingDirection::Reverse; }

  // Once, at the rule during which the execution's shared steps ran out: every expression
  // evaluated after that gave null.
  void report_spent_steps(const MappingRule& rule, std::uint64_t idx) {
    if (!expressions_.cache().steps().spent()) return;
    report_once(expressions_.cache().steps_reported(), rule, idx, MappingErrorCode::ZuxRuntime,
                zux::kCallStepsSpent);
  }

  // Once, at the rule during which the bytes that the call's writes share ran out: every write
  // after that was refused, and every later rule was passed over.
  void report_spent_writes(const MappingRule& rule, std::uint64_t idx) {
    if (!budget_.bytes_spent) return;
    report_once(expressions_.cache().writes_reported(), rule, idx, MappingErrorCode::WriteDropped,
                kCallWritesSpent);
  }

  // A bound's diagnostic at `rule`, unless `reported` says the execution has given it already.
  void report_once(bool& reported, const MappingRule& rule, std::uint64_t idx,
                   MappingErrorCode code, std::string_view message) {
    if (reported) return;
    reported = true;
    MappingDiagnostic diagnostic;
    diagnostic.rule_index = idx;
    diagnostic.source_path = rule.source_path;
    diagnostic.target_path = rule.target_path;
    diagnostic.error_code = code;
    diagnostic.message = std::string(message);
    diagnostics_.push_back(std::move(diagnostic));
  }

  // Writes into the output. A write that a bound refuses (padding, depth) is remembered, so the
  // rule that asked for it does not count as applied; one that does not fit the output, or that
  // would replace what earlier writes put below its path, is dropped with a diagnostic and does
  // not count either. A path that names a column writes each element of an array value at its
  // row. A path that ends in a wildcard takes an array as a whole, as it reads one.
  // The value is charged to the call's bytes first, unless `charged` says that what it holds was
  // charged as it was written (the output of an "each" or "indexed" run); a write that the bytes
  // do not hold is refused.
  void write(std::string_view path, json::value value, bool charged = false) {
    if (charged) {
      // The output of an "each" or "indexed" run is written even once the bound is passed (the
      // run then stopped, and this is what it made): what it holds was charged as it was built,
      // and the containers of its one path are left uncharged.
      PathWriteBudget unbounded = budget_;
      unbounded.bytes = kMaxCallWriteBytes;
      unbounded.bytes_spent = false;
      path_budget_ = &unbounded;
      write_parsed(path, std::move(value), 0);
      path_budget_ = &budget_;
      budget_.padding = unbounded.padding;
      return;
    }
    const std::optional<std::uint64_t> charge = budget_.take(value);
    if (!charge) {
      ++refused_;
      return;
    }
    write_parsed(path, std::move(value), *charge);
  }

  void write_parsed(std::string_view path, json::value value, std::uint64_t charge) {
    PathSegments segments = parse_path(path);
    if (segments.size() > 1 && segments.back().kind == PathSegment::Kind::Wildcard && value.is_array()) {
      segments.pop_back();
    }
    if (const std::size_t columns = column_nesting(segments); columns != 0) {
      if (columns > kMaxColumnNesting) {
        drop(segments, kDropColumnsTooDeep);
      } else {
        write_column(segments, std::move(value), columns);
      }
      return;
    }
    write_segments(segments, std::move(value), charge);
  }

  // A write that is not carried out gives back `charge`, what its value was charged.
  void write_segments(std::span<const PathSegment> segments, json::value value,
                      std::uint64_t charge = 0) {
    if (written_.holds(segments)) {
      budget_.give_back(charge);
      drop(segments, kDropReplace);
      return;
    }
    // In reverse, two rules that write one path read it from two places: the second value
    // replacing the first would lose it, unless they are the same.
    if (reverse() && written_.wrote(segments) &&
        !qv::platform::json_equal(get_at_segments(output_, segments), value)) {
      budget_.give_back(charge);
      drop(segments, kDropReverseTwice);
      return;
    }
    const PathWrite outcome =
        set_at_segments(output_, segments, std::move(value), *path_budget_, max_depth_);
    if (outcome == PathWrite::Written) {
      written_.add(segments);
      ++kept_;
      return;
    }
    budget_.give_back(charge);
    if (segments.empty()) return;
    if (const std::optional<std::string_view> reason = refusal_reason(outcome)) {
      drop(segments, *reason);
    } else if (outcome == PathWrite::Dropped) {
      drop(segments, drop_reason(segments));
    } else {
      ++refused_;
    }
  }

  // The reason reported for a write that a bound refused: its depth, or its padding. A write
  // refused once the call's bytes are spent is reported once for the call (report_spent_writes).
  std::optional<std::string_view> refusal_reason(PathWrite outcome) const {
    if (outcome == PathWrite::TooDeep) return kDropTooDeep;
    if (outcome == PathWrite::Refused && !budget_.bytes_spent) return kDropPadding;
    return std::nullopt;
  }

  // The first wildcard followed by more segments takes each row of `value` in turn; nesting is
  // bounded as column reads are.
  void write_column(PathSegments& segments, json::value value, std::size_t columns) {
    std::size_t at = 0;
    while (at + 1 < segments.size() && segments[at].kind != PathSegment::Kind::Wildcard) ++at;
    if (at + 1 >= segments.size()) {
      write_segments(segments, std::move(value));
      return;
    }
    json::array* rows = value.if_array();
    if (!rows || columns == 0 || !qv::platform::stack_allows_descent()) {
      drop(segments, rows ? kDropColumnsTooDeep : kDropNotColumn);
      return;
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (qv::platform::interrupt_requested()) break;
      segments[at] = PathSegment::index_of(i);
      write_column(segments, std::move((*rows)[i]), columns - 1);
    }
    segments[at] = PathSegment::wildcard();
  }

  void drop(std::span<const PathSegment> segments, std::string_view reason) {
    ++dropped_;
    MappingDiagnostic diagnostic;
    diagnostic.rule_index = rule_index_;
    if (rule_read_path_) diagnostic.source_path = std::string(*rule_read_path_);
    diagnostic.target_path = format_path_segments(segments);
    diagnostic.error_code = MappingErrorCode::WriteDropped;
    diagnostic.message = fmt::format("Write dropped: {}", reason);
    diagnostics_.push_back(std::move(diagnostic));
  }

  // The depth left to a result that is written as one value at `path` (the output of an "each"
  // element, the object of an "indexed" run).
  std::size_t depth_below(std::string_view path) const {
    const std::size_t used = parse_path(path).size() + 1;
    return used < max_depth_ ? max_depth_ - used : 0;
  }

  // A rule counts as applied when it wrote something; a rule whose every write a bound refused
  // or that was dropped wrote nothing and is not counted.
  void run_rule(const MappingRule& rule, std::uint64_t idx) {
    kept_ = 0;
    refused_ = 0;
    dropped_ = 0;
    rule_index_ = idx;
    rule_read_path_.reset();
    const std::uint64_t before = applied_;
    // Past the bytes of the call's writes the call stops: no later rule runs.
    if (budget_.bytes_spent) return;
    run_rule_writes(rule, idx);
    if (applied_ != before && (refused_ != 0 || dropped_ != 0) && kept_ == 0) applied_ = before;
  }

  void run_rule_writes(const MappingRule& rule, std::uint64_t idx) {
    if (reverse() && !rule.bidirectional) return;
    if (rule.literal_member) {
      run_literal_member(rule);
      return;
    }
    std::optional<std::string_view> read_path;
    std::string_view write_path;
    if (reverse()) {
      read_path = rule.target_path;
      write_path = rule.source_path ? std::string_view(*rule.source_path) : std::string_view();
    } else {
      if (rule.source_path) read_path = *rule.source_path;
      write_path = rule.target_path;
    }
    rule_read_path_ = read_path;

    if (rule.condition) {
      const ParsedExpression& parsed = expressions_.cache().parsed(*rule.condition);
      // A condition that does not parse cannot hold: the rule is passed over, with a diagnostic.
      if (!parsed.tree) {
        report_parse_error(parsed.tree.error(), idx, read_path, write_path);
        return;
      }
      std::optional<std::string> failure;
      const bool holds = expressions_.holds(parsed, output_, failure);
      // A condition whose evaluation fails does not hold either; the diagnostic says why.
      if (failure) report_failure("condition", *failure, idx, read_path, write_path);
      if (!holds) return;
    }

    json::value value;
    if (read_path && !read_path->empty()) value = reader_.read(parse_path(*read_path));
    if (value.is_null() && rule.default_value) value = *rule.default_value;

    if (rule.array && !rule.array->inner_rules.empty() && rule.array->mode != ArrayMode::Whole) {
      // "indexed" backwards is its inverse: an object in, the array of its elements out.
      const bool unpick = rule.array->mode == ArrayMode::ByIndex && reverse();
      if (unpick ? value.is_object() : value.is_array()) {
        // An "each" run goes one level deeper into the rules, each level a few frames of this
        // runner: where the thread's stack has no room left for one, the rule writes nothing, as
        // one whose write a bound refused.
        if (!qv::platform::stack_allows_descent()) {
          ++refused_;
          return;
        }
        const std::size_t inner_depth = depth_below(write_path);
        // The inner writes build below the write path: they get the levels it leaves, so that
        // the value they make together fits the levels when it is written there.
        const std::size_t levels = budget_.levels;
        const std::size_t above = parse_path(write_path).size() + 1;
        if (levels != std::numeric_limits<std::size_t>::max()) {
          if (above >= levels) {
            ++refused_;
            return;
          }
          budget_.levels = levels - above;
        }
        json::value mapped;
        if (rule.array->mode == ArrayMode::Each) {
          mapped = map_each(rule.array->inner_rules, value.get_array(), inner_depth, idx, read_path,
                            write_path);
        } else if (unpick) {
          mapped = unmap_by_index(rule.array->inner_rules, value, inner_depth, write_path);
        } else {
          mapped = map_by_index(rule.array->inner_rules, value.get_array(), inner_depth, write_path);
        }
        budget_.levels = levels;
        write(write_path, std::move(mapped), true);
        ++applied_;
        return;
      }
    }

    const TransformKind& transform =
        reverse() && rule.reverse ? *rule.reverse : rule.transform;
    const bool invert_pairs = reverse() && !rule.reverse;
    RuleOutcome outcome = apply_transform(rule, transform, invert_pairs, idx, read_path,
                                          write_path, std::move(value));
    switch (outcome.kind) {
      case RuleOutcome::Kind::Write:
        if (!write_path.empty()) {
          write(write_path, std::move(outcome.value));
          ++applied_;
        }
        break;
      case RuleOutcome::Kind::Written:
        ++applied_;
        break;
      case RuleOutcome::Kind::Skip:
        break;
    }
  }

  // An automatic rule: the source member is copied under its own name, unless earlier writes
  // put values below that name (it would replace them: dropped, as such a write is).
  void run_literal_member(const MappingRule& rule) {
    const std::string& name = *rule.source_path;
    const PathSegment member_segment = PathSegment::key(name);
    if (written_.holds(std::span<const PathSegment>(&member_segment, 1))) {
      rule_read_path_ = name;
      drop(std::span<const PathSegment>(&member_segment, 1), kDropReplace);
      return;
    }
    json::value value;
    if (const json::object* object = expressions_.answers().if_object()) {
      if (const json::value* member = object->if_contains(name)) value = *member;
    }
    if (!budget_.take(value) || !budget_.take_size(kWrittenMemberBytes + name.size())) {
      ++refused_;
      return;
    }
    output_.get_object().insert_or_assign(name, std::move(value));
    ++applied_;
  }

  // The inner runs' counts are not reported; their diagnostics are, as the outer rule's, with
  // paths that name the element (`items[2].code`).
  json::value map_each(std::span<const MappingRule> inner, const json::array& elements,
                       std::size_t inner_depth, std::uint64_t idx,
                       std::optional<std::string_view> read_path, std::string_view write_path) {
    json::array mapped;
    mapped.reserve(elements.size());
    std::vector<MappingDiagnostic> inner_diagnostics;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // An interrupted call drops the output: no later element is mapped.
      if (qv::platform::interrupt_requested()) break;
      inner_diagnostics.clear();
      RuleRunner runner(elements[i], direction_, expressions_.cache(), inner_diagnostics, budget_,
                        inner_depth);
      runner.run(inner);
      // The element's object is charged with its place in the array; what the inner rules wrote
      // into it was charged as they wrote it.
      if (budget_.take_size(kWrittenContainerBytes + kWrittenElementBytes)) {
        mapped.push_back(std::move(runner.output()));
      }
      for (MappingDiagnostic& diagnostic : inner_diagnostics) {
        diagnostic.rule_index = idx;
        if (diagnostic.source_path) {
          diagnostic.source_path = element_path(read_path.value_or(""), i, *diagnostic.source_path);
        }
        diagnostic.target_path = element_path(write_path, i, diagnostic.target_path);
        diagnostics_.push_back(std::move(diagnostic));
      }
      // Past the bytes of the call's writes the elements after this one are not mapped: the call
      // stops, and what it mapped so far is written.
      if (budget_.bytes_spent) break;
    }
    return mapped;
  }

  // One write of an "indexed" run into what it builds (the object of its picks, or in reverse the
  // array of elements), at `inner` below the rule's write path. The writes of one such run meet
  // as the writes of a run do: one that does not fit what earlier ones put there (`mail`, then
  // `mail.x` over a text), or that would replace what they put below its path, is dropped with a
  // diagnostic at its place below the write path.
  void write_picked(json::value& into, WrittenPrefixes& written, std::span<const PathSegment> inner,
                    json::value value, std::size_t inner_depth, std::string_view write_path) {
    const auto place = [&] {
      PathSegments where = parse_path(write_path);
      where.insert(where.end(), inner.begin(), inner.end());
      return where;
    };
    const std::optional<std::uint64_t> charge = budget_.take(value);
    if (!charge) return;
    if (written.holds(inner)) {
      budget_.give_back(*charge);
      drop(place(), kDropReplace);
      return;
    }
    if (reverse() && written.wrote(inner) &&
        !qv::platform::json_equal(get_at_segments(into, inner), value)) {
      budget_.give_back(*charge);
      drop(place(), kDropReverseTwice);
      return;
    }
    const PathWrite outcome = set_at_segments(into, inner, std::move(value), budget_, inner_depth);
    if (outcome == PathWrite::Written) {
      written.add(inner);
      return;
    }
    budget_.give_back(*charge);
    if (inner.empty()) return;
    if (const std::optional<std::string_view> reason = refusal_reason(outcome)) {
      drop(place(), *reason);
    } else if (outcome == PathWrite::Dropped) {
      const PathSegments where = place();
      drop(where, drop_reason(where));
    }
  }

  json::value map_by_index(std::span<const MappingRule> inner, const json::array& elements,
                           std::size_t inner_depth, std::string_view write_path) {
    json::value picked = json::object();
    WrittenPrefixes written;
    for (const MappingRule& rule : inner) {
      if (qv::platform::interrupt_requested()) break;
      if (!rule.source_path) continue;
      const std::string_view path = *rule.source_path;
      if (const std::optional<std::uint64_t> i = parse_unsigned_decimal(path)) {
        if (*i < elements.size()) {
          write_picked(picked, written, parse_path(rule.target_path),
                       elements[static_cast<std::size_t>(*i)], inner_depth, write_path);
        }
        continue;
      }
      const std::size_t dot = path.find('.');
      if (dot == std::string_view::npos) continue;
      const std::optional<std::uint64_t> i = parse_unsigned_decimal(path.substr(0, dot));
      if (!i || *i >= elements.size()) continue;
      // The element is read in any shape, as the source is.
      AnswerReader element(elements[static_cast<std::size_t>(*i)], budget_.padding);
      write_picked(picked, written, parse_path(rule.target_path),
                   element.read(parse_path(path.substr(dot + 1))), inner_depth, write_path);
    }
    return picked;
  }

  // The inverse of `map_by_index`: every inner rule whose source path names an element (as
  // there) reads its target path from `picked` and writes what it finds (null included) at that
  // element, or at the rest of its source path inside the element. A pick that `picked` does not
  // hold (the forward run had no such element) writes nothing, so the array is as long as the
  // highest pick present. An inner rule without a target path picks nothing forward and writes
  // nothing here.
  json::value unmap_by_index(std::span<const MappingRule> inner, const json::value& picked,
                             std::size_t inner_depth, std::string_view write_path) {
    json::value elements = json::array();
    WrittenPrefixes written;
    // The object is read in any shape, as the source is.
    AnswerReader object(picked, budget_.padding);
    json::value found;
    for (const MappingRule& rule : inner) {
      if (qv::platform::interrupt_requested()) break;
      if (!rule.source_path || rule.target_path.empty()) continue;
      const std::string_view path = *rule.source_path;
      const std::size_t dot = path.find('.');
      const std::optional<std::uint64_t> i =
          parse_unsigned_decimal(dot == std::string_view::npos ? path : path.substr(0, dot));
      if (!i) continue;
      const PathSegments from = parse_path(rule.target_path);
      if (!holds_at_segments(picked, from) && !object.find(from, found)) continue;
      PathSegments at{PathSegment::index_of(*i)};
      if (dot != std::string_view::npos) {
        for (PathSegment& segment : parse_path(path.substr(dot + 1))) at.push_back(std::move(segment));
      }
      write_picked(elements, written, at, object.read(from), inner_depth, write_path);
    }
    return elements;
  }

  RuleOutcome apply_transform(const MappingRule& rule, const TransformKind& transform,
                              bool invert_pairs, std::uint64_t idx,
                              std::optional<std::string_view> read_path,
                              std::string_view write_path, json::value v) {
    using Kind = TransformKind::Kind;
    switch (transform.kind) {
      case Kind::Preserve:
        return RuleOutcome::write(std::move(v));
      case Kind::Drop:
        return RuleOutcome::skip();
      case Kind::ValueLookup: {
        const json::value* fallback = rule.default_value ? &*rule.default_value : nullptr;
        std::optional<json::value> mapped;
        if (invert_pairs) {
          std::vector<ValueMapPair> inverted;
          inverted.reserve(transform.pairs.size());
          for (const ValueMapPair& pair : transform.pairs) {
            inverted.push_back({pair.replacement, pair.match});
          }
          mapped = apply_value_map(v, inverted, transform.unmapped, idx, write_path, diagnostics_,
                                   fallback);
        } else {
          mapped = apply_value_map(v, transform.pairs, transform.unmapped, idx, write_path,
                                   diagnostics_, fallback);
        }
        return mapped ? RuleOutcome::write(std::move(*mapped)) : RuleOutcome::skip();
      }
      case Kind::Coerce:
        return RuleOutcome::write(coerce_mapping_value(v, transform.coerce));
      case Kind::Expression: {
        const ParsedExpression& parsed = expressions_.cache().parsed(transform.text);
        if (!parsed.tree) {
          report_parse_error(parsed.tree.error(), idx, read_path, write_path);
          return RuleOutcome::write(nullptr);
        }
        std::optional<std::string> failure;
        json::value result = expressions_.evaluate(parsed, output_, &v, failure);
        if (failure) report_failure("expression", *failure, idx, read_path, write_path);
        return RuleOutcome::write(std::move(result));
      }
      case Kind::Concat:
        return RuleOutcome::write(rule_expression(transform.text, v, idx, read_path, write_path));
      case Kind::Split:
        return split(rule_expression(transform.text, v, idx, read_path, write_path), write_path);
      case Kind::Flatten:
        return flatten(std::move(v), transform.text, write_path);
      case Kind::Nest:
        return nest(std::move(v), transform.text, read_path, write_path);
    }
    return RuleOutcome::skip();
  }

  // An expression or condition whose evaluation failed: what it gave (null, or the condition not
  // holding) stands, and the diagnostic names the rule and the evaluation's message.
  void report_failure(std::string_view what, std::string_view message, std::uint64_t idx,
                      std::optional<std::string_view> read_path, std::string_view write_path) {
    report_runtime(fmt::format("{} failed: {}", what, message), idx, read_path, write_path);
  }

  void report_parse_error(const zux::ParseError& error, std::uint64_t idx,
                          std::optional<std::string_view> read_path, std::string_view write_path) {
    report_runtime(parse_error_message(error), idx, read_path, write_path);
  }

  // One ZUX_RUNTIME diagnostic of rule `idx`, with the paths it read and writes.
  void report_runtime(std::string message, std::uint64_t idx,
                      std::optional<std::string_view> read_path, std::string_view write_path) {
    MappingDiagnostic diagnostic;
    diagnostic.rule_index = idx;
    if (read_path) diagnostic.source_path = std::string(*read_path);
    diagnostic.target_path = std::string(write_path);
    diagnostic.error_code = MappingErrorCode::ZuxRuntime;
    diagnostic.message = std::move(message);
    diagnostics_.push_back(std::move(diagnostic));
  }

  // `evaluate_rule_expression`: bound to a null target and the current value.
  json::value rule_expression(const std::string& text, const json::value& current,
                              std::uint64_t idx, std::optional<std::string_view> read_path,
                              std::string_view write_path) {
    const ParsedExpression& parsed = expressions_.cache().parsed(text);
    if (!parsed.tree) {
      report_parse_error(parsed.tree.error(), idx, read_path, write_path);
      return nullptr;
    }
    std::optional<std::string> failure;
    json::value result = expressions_.evaluate(parsed, null_value(), &current, failure);
    if (failure) report_failure("expression", *failure, idx, read_path, write_path);
    return result;
  }

  RuleOutcome split(json::value result, std::string_view write_path) {
    if (json::array* elements = result.if_array()) {
      for (std::size_t i = 0; i < elements->size(); ++i) {
        // An interrupted call drops the output: the rest is not written.
        if (qv::platform::interrupt_requested()) break;
        write(joined_path(write_path, '.', std::to_string(i)), std::move((*elements)[i]));
      }
      return RuleOutcome::written();
    }
    if (json::object* members = result.if_object()) {
      for (auto& member : *members) {
        if (qv::platform::interrupt_requested(1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) break;
        write(joined_path(write_path, '.', member.key()), std::move(member.value()));
      }
      return RuleOutcome::written();
    }
    return RuleOutcome::write(std::move(result));
  }

  RuleOutcome flatten(json::value v, const std::string& separator, std::string_view write_path) {
    if (v.is_null()) return RuleOutcome::skip();
    if (const json::array* elements = v.if_array()) {
      if (!separator.empty()) {
        // The text grows with the elements times the separator: it is built only as far as the
        // call's bytes hold it.
        std::string joined;
        for (std::size_t i = 0; i < elements->size(); ++i) {
          // An interrupted call drops the output: the joining stops here.
          if (qv::platform::interrupt_requested(1 + separator.size() / qv::platform::kInterruptBytesPerWork)) {
            return RuleOutcome::written();
          }
          if (i != 0) joined.append(separator);
          joined.append(json_to_display_text((*elements)[i]));
          if (!budget_.fits(joined.size())) {
            budget_.bytes_spent = true;
            ++refused_;
            return RuleOutcome::written();
          }
        }
        write(write_path, json::string(joined));
      } else {
        for (std::size_t i = 0; i < elements->size(); ++i) {
          // An interrupted call drops the output: the rest is not written.
          if (qv::platform::interrupt_requested()) break;
          write(joined_path(write_path, '_', std::to_string(i)), (*elements)[i]);
        }
      }
      return RuleOutcome::written();
    }
    if (const json::object* members = v.if_object()) {
      flatten_object(*members, write_path);
      return RuleOutcome::written();
    }
    write(write_path, json::string(json_to_display_text(v)));
    return RuleOutcome::written();
  }

  void flatten_object(const json::object& members, std::string_view write_path) {
    const PathSegments segments = parse_path(write_path);
    std::vector<std::pair<std::string, json::value>> pairs =
        flatten_object_entries(members, flatten_prefix(segments, write_path));
    // An interrupted call drops the output: the pairs may stop short.
    if (qv::platform::interrupt_seen()) return;
    // Members that would lie deeper than this run may write, or nest deeper than the budget's
    // levels, are dropped before the parent is made.
    if (segments.size() > max_depth_ || !members_fit(members, segments.size())) {
      drop(segments, kDropTooDeep);
      return;
    }
    json::object* into = nullptr;
    if (segments.size() <= 1) {
      into = &output_.get_object();
    } else {
      const std::span<const PathSegment> parent(segments.data(), segments.size() - 1);
      if (!get_at_segments(output_, parent).is_object()) {
        const PathWrite made = set_at_segments(output_, parent, json::object(), budget_, max_depth_);
        if (made == PathWrite::Refused || made == PathWrite::TooDeep) {
          if (const std::optional<std::string_view> reason = refusal_reason(made)) {
            drop(parent, *reason);
          } else {
            ++refused_;
          }
          return;
        }
      }
      into = object_at(output_, parent);
    }
    // The parent path cannot be written: the pairs are dropped.
    if (!into) {
      const std::span<const PathSegment> parent(segments.data(), segments.size() - 1);
      drop(parent, drop_reason(parent));
      return;
    }
    // Each member is charged with its key and value, as `pairs` holds them.
    const std::uint64_t limit = budget_.bytes / kWrittenCopies;
    std::uint64_t size = 0;
    for (const auto& [name, value] : pairs) {
      if (size > limit) break;
      if (qv::platform::interrupt_requested(1 + name.size() / qv::platform::kInterruptBytesPerWork)) return;
      size += kWrittenMemberBytes + name.size() + written_size(value, limit);
    }
    if (!budget_.take_size(size)) {
      ++refused_;
      return;
    }
    ++kept_;
    for (auto& [name, value] : pairs) {
      if (qv::platform::interrupt_requested(1 + name.size() / qv::platform::kInterruptBytesPerWork)) return;
      into->insert_or_assign(name, std::move(value));
    }
    // The parent is written through, so that a later write there, which would replace the
    // members, is dropped as any such write is. (A member's key holds a '.', so no path written
    // can lie below it.)
    if (!pairs.empty()) written_.add(segments);
  }

  // Whether the members of `members`, inserted into the object that `segments` segments lead to
  // the parent of (the output itself for one segment or none), stay within the budget's levels.
  bool members_fit(const json::object& members, std::size_t segments) const {
    if (budget_.levels == std::numeric_limits<std::size_t>::max()) return true;
    const std::size_t above = std::max<std::size_t>(segments, 1);
    if (above > budget_.levels) return false;
    const std::size_t room = budget_.levels - above;
    for (const auto& member : members) {
      if (qv::platform::json_nesting(member.value(), room) > room) return false;
    }
    return true;
  }

  RuleOutcome nest(json::value v, const std::string& separator,
                   std::optional<std::string_view> read_path, std::string_view write_path) {
    if (v.is_string() && !separator.empty()) {
      const std::string_view text = v.get_string();
      json::array pieces;
      const qv::platform::TextSearch searcher(separator);
      std::size_t start = 0;
      // A text of many short pieces becomes an array many times its size: it is built only as far
      // as the call's bytes hold it.
      std::uint64_t size = kWrittenContainerBytes;
      while (true) {
        // An interrupted call drops the output: the cutting stops here.
        if (qv::platform::interrupt_requested()) return RuleOutcome::written();
        const std::size_t at = searcher.find(text, start);
        const std::size_t end = at == std::string_view::npos ? text.size() : at;
        size += kWrittenElementBytes + (end - start);
        if (!budget_.fits(size)) {
          budget_.bytes_spent = true;
          ++refused_;
          return RuleOutcome::written();
        }
        pieces.emplace_back(json::string(text.substr(start, end - start)));
        if (at == std::string_view::npos) break;
        start = at + separator.size();
      }
      write(write_path, std::move(pieces));
      return RuleOutcome::written();
    }
    if (read_path) {
      // Each read names a different member, so the values found are distinct nodes of the
      // source and the walk ends within its size. The one exception is a read path holding a
      // wildcard, which ends every read before the suffix and finds the same array each time:
      // a read that finds the node of the previous one ends the walk instead of looping forever.
      json::array collected;
      const json::value* previous = nullptr;
      for (std::uint64_t i = 0;; ++i) {
        if (qv::platform::interrupt_requested()) return RuleOutcome::written();
        const json::value& found =
            get_at_path(source_, joined_path(*read_path, '_', std::to_string(i)));
        if (found.is_null() || &found == previous) break;
        collected.push_back(found);
        previous = &found;
      }
      if (!collected.empty()) {
        write(write_path, std::move(collected));
        return RuleOutcome::written();
      }
    }
    if (v.is_null()) return RuleOutcome::skip();
    write(write_path, std::move(v));
    return RuleOutcome::written();
  }

  const json::value& source_;
  MappingDirection direction_;
  ExpressionScope expressions_;
  std::vector<MappingDiagnostic>& diagnostics_;
  PathWriteBudget& budget_;
  // Reads the source in whichever shape it was sent (nested, flat paths, or both).
  AnswerReader reader_;
  // The budget the output's writes take their padding, levels and containers from: `budget_`,
  // except while the output of an "each" or "indexed" run is written.
  PathWriteBudget* path_budget_ = &budget_;
  std::size_t max_depth_;
  json::value output_ = json::object();
  WrittenPrefixes written_;
  std::uint64_t applied_ = 0;
  // The current rule: its position and read path (for the diagnostics of its writes), and its
  // writes carried out, refused by a bound, and dropped.
  std::uint64_t rule_index_ = 0;
  std::optional<std::string_view> rule_read_path_;
  std::uint64_t kept_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t dropped_ = 0;
};

// The rules, then the document's defaults when given (forward only).
MappingRun run_with_cache(std::span<const MappingRule> rules, std::span<const MappingRule> more,
                          const json::value& source, MappingDirection direction,
                          ExpressionCache& cache, PathWriteBudget& budget,
                          const json::object* defaults = nullptr) {
  MappingRun run;
  RuleRunner runner(source, direction, cache, run.diagnostics, budget, kMaxPathWriteDepth);
  runner.run(rules, more);
  if (defaults) {
    for (const auto& member : *defaults) {
      // An interrupted call drops the output: no later default is written.
      if (qv::platform::interrupt_requested()) break;
      runner.write_default(member.key(), member.value());
      // Past the bytes of the call's writes no default is written. A default that runs them out
      // reports it as a document-level diagnostic does (rule_index 0), at its path.
      if (budget.bytes_spent) {
        if (!cache.writes_reported()) {
          cache.writes_reported() = true;
          MappingDiagnostic diagnostic;
          diagnostic.target_path = std::string(member.key());
          diagnostic.error_code = MappingErrorCode::WriteDropped;
          diagnostic.message = std::string(kCallWritesSpent);
          run.diagnostics.push_back(std::move(diagnostic));
        }
        break;
      }
    }
  }
  run.output = std::move(runner.output().get_object());
  run.rules_applied = runner.rules_applied();
  return run;
}

}  // namespace

std::vector<std::size_t> sort_rules_by_priority(std::span<const MappingRule> rules,
                                                MappingDirection direction) {
  return sorted_rules(rules, {}, direction);
}

MappingRun run_mapping_rules(std::span<const MappingRule> rules, const json::value& source,
                             MappingDirection direction) {
  ExpressionCache cache;
  PathWriteBudget budget = thread_path_write_budget();
  return run_with_cache(rules, {}, source, direction, cache, budget);
}

std::optional<std::string_view> mapping_direction_refusal(MappingDirection document,
                                                          MappingDirection call) {
  if (document == MappingDirection::Both || document == call) return std::nullopt;
  return document == MappingDirection::Forward
             ? "This mapping document is forward-only; reverse execution is not permitted"
             : "This mapping document is reverse-only; forward execution is not permitted";
}

MappingResult execute_mapping(const MappingDocument& document, const json::value& source,
                              MappingDirection direction) {
  MappingResult result;
  result.direction = direction;
  if (const std::optional<std::string_view> refusal =
          mapping_direction_refusal(document.direction, direction)) {
    MappingDiagnostic diagnostic;
    diagnostic.error_code = MappingErrorCode::InvalidDocument;
    diagnostic.message = std::string(*refusal);
    result.diagnostics.push_back(std::move(diagnostic));
    result.output = json::object();
    return result;
  }

  // The automatic rules run after the document's own, as one list with them. The document's
  // rules are not copied: their inner rules nest, and copying them would recurse as deep.
  // They copy the top-level members of the answers as the rules read them: a member sent by
  // flat paths is copied nested, under its first segment, as its nested form is.
  std::vector<MappingRule> automatic_rules;
  std::optional<json::value> answers;
  if (direction == MappingDirection::Forward && document.auto_map && source.is_object()) {
    std::uint64_t padding = kMaxPathWritePadding;
    answers = open_answers(source, padding);
  }
  if (const json::object* answers_object = answers ? answers->if_object() : nullptr) {
    std::unordered_set<std::string> covered;
    for (const MappingRule& rule : document.rules) {
      // An interrupted call drops the result: the automatic rules may stop short.
      if (qv::platform::interrupt_requested()) break;
      if (!rule.source_path) continue;
      const std::string& path = *rule.source_path;
      covered.insert(path);
      const PathSegments segments = parse_path(path);
      if (!segments.empty() && segments.front().kind == PathSegment::Kind::Key) {
        covered.insert(segments.front().text);
      }
    }
    for (const auto& member : *answers_object) {
      if (qv::platform::interrupt_requested(1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) break;
      if (covered.contains(std::string(member.key()))) continue;
      MappingRule automatic;
      automatic.source_path = std::string(member.key());
      automatic.target_path = std::string(member.key());
      automatic.priority = -1;
      automatic.literal_member = true;
      automatic_rules.push_back(std::move(automatic));
    }
  }

  ExpressionCache cache;
  PathWriteBudget budget = thread_path_write_budget();
  const json::object* defaults =
      direction == MappingDirection::Forward && document.defaults ? &*document.defaults : nullptr;
  MappingRun run = run_with_cache(document.rules, automatic_rules, source, direction, cache,
                                  budget, defaults);
  result.output = std::move(run.output);
  result.diagnostics = std::move(run.diagnostics);
  result.rules_applied = run.rules_applied;
  return result;
}

json::value coerce_mapping_value(const json::value& value, CoerceTarget target) {
  if (value.is_null()) return nullptr;
  switch (target) {
    case CoerceTarget::String:
      if (value.is_string()) return value;
      if (value.is_bool()) return json::string(value.get_bool() ? "true" : "false");
      if (value.is_number()) return json::string(qv::platform::json_number_text(value));
      return json::string(qv::platform::to_json_text(value));
    case CoerceTarget::Number:
      if (value.is_number()) return value;
      if (value.is_bool()) return std::int64_t{value.get_bool() ? 1 : 0};
      if (value.is_string()) {
        const std::optional<double> x = parse_double_text(value.get_string());
        if (x && std::isfinite(*x)) return *x;
      }
      return nullptr;
    case CoerceTarget::Integer:
      if (value.is_int64()) return value;
      if (value.is_uint64()) {
        if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return nullptr;
        }
        return value;
      }
      if (value.is_double()) return truncate_to_int64(value.get_double());
      if (value.is_string()) {
        if (const std::optional<std::int64_t> n = parse_int64_text(value.get_string())) return *n;
      }
      return nullptr;
    case CoerceTarget::Boolean:
      if (value.is_bool()) return value;
      if (value.is_number()) return !is_zero_number(value);
      if (value.is_string()) {
        const std::string_view text = value.get_string();
        if (text == "true" || text == "1" || text == "yes") return true;
        if (text == "false" || text == "0" || text == "no") return false;
      }
      return nullptr;
    case CoerceTarget::Date:
    case CoerceTarget::DateTime:
      if (value.is_string()) return value;
      return nullptr;
    case CoerceTarget::Array:
      if (value.is_array()) return value;
      return json::array({value});
  }
  return nullptr;
}

std::optional<json::value> apply_value_map(const json::value& value,
                                           std::span<const ValueMapPair> pairs,
                                           UnmappedStrategy strategy, std::uint64_t rule_index,
                                           std::string_view target_path,
                                           std::vector<MappingDiagnostic>& diagnostics,
                                           const json::value* default_value) {
  const std::optional<std::string> key_text = value_key_text(value);
  for (const ValueMapPair& pair : pairs) {
    if (qv::platform::json_equal(pair.match, value)) return pair.replacement;
    if (key_text && pair.match.is_string() && pair.match.get_string() == *key_text) {
      return pair.replacement;
    }
  }
  switch (strategy) {
    case UnmappedStrategy::PassThrough:
      return value;
    case UnmappedStrategy::DropValue:
      return std::nullopt;
    case UnmappedStrategy::UseDefault:
      return default_value ? *default_value : json::value();
    case UnmappedStrategy::ReportError: {
      MappingDiagnostic diagnostic;
      diagnostic.rule_index = rule_index;
      diagnostic.target_path = std::string(target_path);
      diagnostic.error_code = MappingErrorCode::UnmappedValue;
      diagnostic.message =
          fmt::format("No value map entry for: {}", qv::platform::to_json_text(value));
      diagnostics.push_back(std::move(diagnostic));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, json::value>> flatten_object_entries(const json::object& object,
                                                                        std::string_view prefix) {
  std::vector<std::pair<std::string, json::value>> pairs;
  pairs.reserve(object.size());
  for (const auto& member : object) {
    // An interrupted call drops what it flattened: the rest is left out.
    if (qv::platform::interrupt_requested(1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) break;
    pairs.emplace_back(joined_path(prefix, '.', member.key()), member.value());
  }
  return pairs;
}

}  // namespace quorvane
