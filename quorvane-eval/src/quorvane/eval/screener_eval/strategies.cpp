#include "quorvane/eval/screener_eval/strategies.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/eval/screener_eval/answer_rows.h"
#include "quorvane/eval/screener_eval/validity.h"
#include "quorvane/eval/zux_json.h"
#include "zux/evaluator/builtins/builtins.h"
#include "qv/platform/interrupt.h"

namespace quorvane::eval {

namespace {

constexpr std::string_view kExpressionErrorWarning = "zux-expression-error";
constexpr std::string_view kBelowMinimumWarning = "below-minimum";
constexpr std::string_view kOverridePhaseId = "_evaluation";
// The expressions that stand in for an absent condition and an absent score.
constexpr std::string_view kAbsentCondition = "false";
constexpr std::string_view kAbsentScore = "0";

using JsonValue = boost::json::value;

// The member `key` of `value` when `value` is an object holding it, else nullptr.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  const boost::json::object* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// The text of the string member `key`, or nothing when absent or of another kind.
std::optional<std::string_view> string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_string());
}

std::string string_member_or_empty(const JsonValue& value, std::string_view key) {
  return std::string(string_member(value, key).value_or(std::string_view{}));
}

// True only when the member is the boolean true.
bool flag_member(const JsonValue& value, std::string_view key) {
  const JsonValue* m = member(value, key);
  return m && m->is_bool() && m->get_bool();
}

// A non-negative JSON integer (either integer form); floating-point numbers, 2.0 included, and
// negative integers count as absent.
std::optional<std::uint64_t> count_member(const JsonValue* config, std::string_view key) {
  if (!config || !config->is_object()) return std::nullopt;
  const JsonValue* m = member(*config, key);
  if (!m) return std::nullopt;
  if (m->is_uint64()) return m->get_uint64();
  if (m->is_int64() && m->get_int64() >= 0) return static_cast<std::uint64_t>(m->get_int64());
  return std::nullopt;
}

// The route elements of a phase's `routes` array (none when absent or no array).
const boost::json::array* routes_of(const JsonValue& phase) {
  const JsonValue* routes = member(phase, "routes");
  return routes ? routes->if_array() : nullptr;
}

bool is_override_route(const JsonValue& route) {
  return route.is_object() && flag_member(route, "override");
}

struct ConditionResult {
  bool matched = false;
  bool errored = false;
};

// Any error-severity diagnostic (a parse failure included) makes the expression errored;
// warnings and infos are ignored.
bool has_error(const zux::EvalOutcome& outcome) {
  return std::any_of(outcome.diagnostics.begin(), outcome.diagnostics.end(),
                     [](const zux::Diagnostic& d) { return d.severity == zux::Severity::Error; });
}

ConditionResult eval_screener_condition(std::string_view source, const zux::EvalHost& host,
                                        zux::FunctionHost* functions, StepBudget* budget) {
  const zux::EvalOutcome outcome = evaluate_constraint_expression(source, functions, host, budget);
  if (has_error(outcome)) return {false, true};
  return {zux::is_true(outcome.value), false};
}

ConditionResult eval_route_condition(const JsonValue& route, const zux::EvalHost& host,
                                     zux::FunctionHost* functions, StepBudget* budget) {
  return eval_screener_condition(string_member(route, "condition").value_or(kAbsentCondition),
                                 host, functions, budget);
}

ScreenerRouteResult make_route_result(const JsonValue& route) {
  ScreenerRouteResult result;
  result.target = string_member_or_empty(route, "target");
  if (const auto label = string_member(route, "label")) result.label = std::string(*label);
  if (const auto message = string_member(route, "message")) result.message = std::string(*message);
  if (const JsonValue* metadata = member(route, "metadata")) result.metadata = *metadata;
  return result;
}

ScreenerRouteResult eliminated_route(const JsonValue& route, EliminationReason reason) {
  ScreenerRouteResult result = make_route_result(route);
  result.reason = reason;
  return result;
}

std::vector<std::string> expression_error_warnings(const std::vector<ScreenerRouteResult>& routes) {
  const bool any = std::any_of(routes.begin(), routes.end(), [](const ScreenerRouteResult& r) {
    return r.reason == EliminationReason::ExpressionError;
  });
  if (!any) return {};
  return {std::string(kExpressionErrorWarning)};
}

void push_unique_warning(std::vector<std::string>& warnings, std::string_view text) {
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) {
    warnings.emplace_back(text);
  }
}

// Highest score first; a result without score counts as 0; equal scores keep their order.
void sort_route_results_by_score(std::vector<ScreenerRouteResult>& routes) {
  std::stable_sort(routes.begin(), routes.end(),
                   [](const ScreenerRouteResult& a, const ScreenerRouteResult& b) {
                     return a.score.value_or(0.0) > b.score.value_or(0.0);
                   });
}

// Moves routes from the end of `matched` to `eliminated` with reason max-exceeded until `limit`
// remain, so the last one removed is appended last.
void trim_matched(ScreenerPhaseResult& phase, std::uint64_t limit) {
  while (phase.matched.size() > limit) {
    ScreenerRouteResult route = std::move(phase.matched.back());
    phase.matched.pop_back();
    route.reason = EliminationReason::MaxExceeded;
    phase.eliminated.push_back(std::move(route));
  }
}

using RouteList = std::vector<const JsonValue*>;

void run_first_match(ScreenerPhaseResult& phase, const RouteList& routes,
                     const zux::EvalHost& host, zux::FunctionHost* functions,
                     StepBudget* budget) {
  for (const JsonValue* route : routes) {
    const ConditionResult result = eval_route_condition(*route, host, functions, budget);
    if (result.matched) {
      phase.matched.push_back(make_route_result(*route));
      break;  // later routes are neither evaluated nor listed
    }
    phase.eliminated.push_back(eliminated_route(
        *route,
        result.errored ? EliminationReason::ExpressionError : EliminationReason::ConditionFalse));
  }
  phase.warnings = expression_error_warnings(phase.eliminated);
}

void run_fan_out(ScreenerPhaseResult& phase, const RouteList& routes, const JsonValue* config,
                 const zux::EvalHost& host, zux::FunctionHost* functions,
                 StepBudget* budget) {
  for (const JsonValue* route : routes) {
    const ConditionResult result = eval_route_condition(*route, host, functions, budget);
    if (result.matched) {
      phase.matched.push_back(make_route_result(*route));
    } else {
      phase.eliminated.push_back(eliminated_route(
          *route,
          result.errored ? EliminationReason::ExpressionError : EliminationReason::ConditionFalse));
    }
  }
  phase.warnings = expression_error_warnings(phase.eliminated);
  if (const auto max_matches = count_member(config, "maxMatches")) {
    trim_matched(phase, *max_matches);
  }
  if (const auto min_matches = count_member(config, "minMatches");
      min_matches && *min_matches > phase.matched.size()) {
    phase.warnings.emplace_back(kBelowMinimumWarning);
  }
}

// A route's `threshold` as a double: any JSON number form; 0 when absent. A threshold that is
// present but no finite number (null, as an infinite float arrives, a text, an object) has no
// value: no score meets it, rather than its route matching as if it were 0.
std::optional<double> threshold_of(const JsonValue& route) {
  const JsonValue* threshold = member(route, "threshold");
  if (!threshold) return 0.0;
  if (threshold->is_int64()) return static_cast<double>(threshold->get_int64());
  if (threshold->is_uint64()) return static_cast<double>(threshold->get_uint64());
  if (threshold->is_double() && std::isfinite(threshold->get_double())) return threshold->get_double();
  return std::nullopt;
}

void run_score_threshold(ScreenerPhaseResult& phase, const RouteList& routes,
                         const JsonValue* config, const zux::EvalHost& host,
                         zux::FunctionHost* functions, StepBudget* budget) {
  const JsonValue* normalize_member =
      config && config->is_object() ? member(*config, "normalize") : nullptr;
  const bool normalize = normalize_member && normalize_member->is_bool() &&
                         normalize_member->get_bool();
  const std::optional<std::uint64_t> top_n = count_member(config, "topN");

  struct ScoredEntry {
    const JsonValue* route;
    std::optional<double> threshold;
    std::optional<double> score;
    bool errored;
  };
  std::vector<ScoredEntry> entries;
  entries.reserve(routes.size());
  for (const JsonValue* route : routes) {
    const std::string_view source = string_member(*route, "score").value_or(kAbsentScore);
    const zux::EvalOutcome outcome =
        evaluate_constraint_expression(source, functions, host, budget);
    ScoredEntry entry{route, threshold_of(*route), std::nullopt, has_error(outcome)};
    if (!entry.errored) {
      if (const zux::Decimal* number = outcome.value.if_number()) {
        entry.score = number->to_double();
      }
    }
    entries.push_back(entry);
  }

  // Scores are divided by the highest one only when it is positive: with no positive score,
  // scaling would set every score to 0 and let a route scoring below its threshold match.
  if (normalize) {
    std::optional<double> largest;
    for (const ScoredEntry& entry : entries) {
      if (entry.score && (!largest || *entry.score > *largest)) largest = entry.score;
    }
    if (largest && *largest > 0.0) {
      for (ScoredEntry& entry : entries) {
        if (entry.score) entry.score = *entry.score / *largest;
      }
    }
  }

  for (const ScoredEntry& entry : entries) {
    if (entry.score) {
      ScreenerRouteResult result = make_route_result(*entry.route);
      result.score = entry.score;
      if (entry.threshold && *entry.score >= *entry.threshold) {
        phase.matched.push_back(std::move(result));
      } else {
        result.reason = EliminationReason::BelowThreshold;
        phase.eliminated.push_back(std::move(result));
      }
    } else {
      phase.eliminated.push_back(eliminated_route(
          *entry.route,
          entry.errored ? EliminationReason::ExpressionError : EliminationReason::NullScore));
    }
  }

  if (phase.matched.size() >= 2) sort_route_results_by_score(phase.matched);
  if (top_n) trim_matched(phase, *top_n);
  phase.warnings = expression_error_warnings(phase.eliminated);
}

ScreenerPhaseResult evaluate_phase(const JsonValue& phase_doc, const zux::EvalHost& host,
                                   zux::FunctionHost* functions, StepBudget* budget) {
  ScreenerPhaseResult phase;
  if (!phase_doc.is_object()) {
    phase.status = PhaseStatus::UnsupportedStrategy;
    return phase;
  }
  phase.id = string_member_or_empty(phase_doc, "id");
  phase.strategy =
      ScreenerStrategy::from_text(string_member(phase_doc, "strategy").value_or(std::string_view{}));

  RouteList routes;
  if (const boost::json::array* elements = routes_of(phase_doc)) {
    routes.reserve(elements->size());
    for (const JsonValue& route : *elements) {
      if (!is_override_route(route)) routes.push_back(&route);
    }
  }

  if (const auto active_when = string_member(phase_doc, "activeWhen")) {
    const ConditionResult active = eval_screener_condition(*active_when, host, functions, budget);
    if (!active.matched) {
      phase.status = PhaseStatus::Skipped;
      if (active.errored) phase.warnings.emplace_back(kExpressionErrorWarning);
      return phase;
    }
  }

  const JsonValue* config = member(phase_doc, "config");
  phase.status = PhaseStatus::Evaluated;
  switch (phase.strategy.kind()) {
    case ScreenerStrategy::Kind::FirstMatch:
      run_first_match(phase, routes, host, functions, budget);
      break;
    case ScreenerStrategy::Kind::FanOut:
      run_fan_out(phase, routes, config, host, functions, budget);
      break;
    case ScreenerStrategy::Kind::ScoreThreshold:
      run_score_threshold(phase, routes, config, host, functions, budget);
      break;
    case ScreenerStrategy::Kind::Other:
      phase.status = PhaseStatus::UnsupportedStrategy;
      break;
  }
  return phase;
}

// Today for the availability window: `now` read as a calendar date, else as an RFC 3339
// date-time taken in its own offset; nothing when absent, empty or unreadable.
std::optional<std::chrono::year_month_day> availability_today(std::optional<std::string_view> now) {
  if (!now || now->empty()) return std::nullopt;
  if (const auto date = read_calendar_date(*now)) return date;
  if (const auto instant = read_rfc3339(*now)) return local_date(*instant);
  return std::nullopt;
}

// Whether a screener with an `availability` member accepts respondents at `now`.
bool is_available(const JsonValue& availability, std::optional<std::string_view> now) {
  const std::optional<std::chrono::year_month_day> today = availability_today(now);
  if (!today) return false;
  if (!availability.is_object()) return true;
  if (const auto from = string_member(availability, "from")) {
    if (const auto first = read_calendar_date(*from); first && *today < *first) return false;
  }
  if (const auto until = string_member(availability, "until")) {
    if (const auto last = read_calendar_date(*until); last && *today > *last) return false;
  }
  return true;
}

ScreenerOutcome unavailable_outcome(std::string url, std::string version, std::string timestamp,
                                    ScreenerInputs inputs) {
  ScreenerOutcome outcome;
  outcome.screener_url = std::move(url);
  outcome.evaluation_version = version;
  outcome.screener_version = std::move(version);
  outcome.timestamp = std::move(timestamp);
  outcome.inputs = std::move(inputs);
  outcome.status = DeterminationStatus::Unavailable;
  return outcome;
}

// The answers as the expressions read them (answer_rows.h), each converted into an expression
// value when an expression first reads it: a Screener's expressions read a few of its answers,
// and converting every one of a million answers up front took more than a second (and half a
// second more to free when the call was interrupted). Every read is then answered by a
// `ContextHost` holding the answers converted so far, as one holding every answer would answer
// it: a read of a field converts that field first, and a read of a path whose field no answer
// gives (which the host answers by gathering the fields stored per row, "g[1].x") converts the
// answers whose keys hold a '[' first. The host's fields only grow, and a field is converted
// once, so a value lent stays valid for the host's life.
class AnswersHost final : public zux::EvalHost {
 public:
  explicit AnswersHost(ScreenerInputs& inputs) : answers_(inputs) {}

  zux::Value resolve_field(zux::PathSegments segments) const override {
    convert_read(segments);
    return fields_.resolve_field(segments);
  }
  zux::Value resolve_field_part(zux::PathSegments segments, std::uint64_t index,
                                std::optional<std::string_view> member) const override {
    convert_read(segments);
    return fields_.resolve_field_part(segments, index, member);
  }
  const zux::Value* lend_field(zux::PathSegments segments) const override {
    convert_read(segments);
    return fields_.lend_field(segments);
  }
  const zux::Value* lend_field_part(zux::PathSegments segments, std::uint64_t index,
                                    std::optional<std::string_view> member) const override {
    convert_read(segments);
    return fields_.lend_field_part(segments, index, member);
  }
  zux::Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                             zux::PathSegments segments) const override {
    return fields_.resolve_context(name, argument, segments);
  }
  bool valid(zux::PathSegments segments) const override { return fields_.valid(segments); }
  bool relevant(zux::PathSegments segments) const override { return fields_.relevant(segments); }
  bool readonly(zux::PathSegments segments) const override { return fields_.readonly(segments); }
  bool required(zux::PathSegments segments) const override { return fields_.required(segments); }
  zux::Value prev() const override { return fields_.prev(); }
  zux::Value next() const override { return fields_.next(); }
  zux::Value parent() const override { return fields_.parent(); }
  std::expected<zux::DateValue, zux::TimezoneContextError> today() const override {
    return fields_.today();
  }
  std::expected<zux::DateValue, zux::TimezoneContextError> now() const override {
    return fields_.now();
  }
  std::optional<std::string> locale() const override { return fields_.locale(); }
  std::optional<std::string> format_pattern(std::string_view style) const override {
    return fields_.format_pattern(style);
  }
  zux::Value runtime_meta(std::string_view key) const override {
    return fields_.runtime_meta(key);
  }

 private:
  // Converts the fields that a read of `segments` may find: the field the path names (the empty
  // name for the empty path), for a longer path also the field of its joined text ("a.b"), and
  // when neither is an answer, every answer that could be gathered.
  void convert_read(zux::PathSegments segments) const {
    if (segments.size() < 2) {
      convert(segments.empty() ? std::string_view() : segments[0]);
      return;
    }
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined.push_back('.');
      joined.append(segments[i]);
    }
    const bool whole = convert(joined);
    const bool first = convert(segments[0]);
    if (whole || first || bracketed_converted_) return;
    bracketed_converted_ = true;
    for (const auto& [key, value] : answers_.bracketed()) convert(key, *value);
  }

  // Converts the answer under `key` unless it was; whether an answer gives `key`.
  bool convert(std::string_view key) const {
    if (fields_.field_map().find(key) != fields_.field_map().end()) return true;
    const boost::json::value* value = answers_.find(key);
    if (!value) return false;
    convert(key, *value);
    return true;
  }

  void convert(std::string_view key, const boost::json::value& value) const {
    if (fields_.field_map().find(key) != fields_.field_map().end()) return;
    // A long text answer is copied in pieces with a poll after each, as the conversions copy
    // one: copied whole, 400 MB kept Ctrl-C waiting a quarter of a second.
    if (const boost::json::string* text = value.if_string();
        text && text->size() > qv::platform::kInterruptPieceBytes) {
      std::string copy;
      copy.reserve(text->size());
      if (!qv::platform::in_pieces(text->size(), [&](std::size_t offset, std::size_t size) {
            copy.append(text->data() + offset, size);
          })) {
        return;  // an interrupted call drops the evaluation
      }
      fields_.set_field(key, zux::Value::string(std::move(copy)));
      return;
    }
    fields_.set_field(key, json_to_zux_untyped(value));
  }

  AnswerFields answers_;
  mutable zux::ContextHost fields_;
  mutable bool bracketed_converted_ = false;
};

}  // namespace

ScreenerOutcome evaluate_screener(const JsonValue& screener, ScreenerInputs inputs,
                                  std::optional<std::string_view> now,
                                  zux::FunctionHost* functions) {
  std::string url = string_member_or_empty(screener, "url");
  std::string version = string_member_or_empty(screener, "version");
  std::string timestamp(now.value_or(std::string_view{}));

  if (const JsonValue* availability = member(screener, "availability");
      availability && !is_available(*availability, now)) {
    return unavailable_outcome(std::move(url), std::move(version), std::move(timestamp),
                               std::move(inputs));
  }

  ScreenerOutcome outcome;
  outcome.screener_url = std::move(url);
  outcome.evaluation_version = version;
  outcome.screener_version = std::move(version);
  outcome.timestamp = std::move(timestamp);

  const AnswersHost host(inputs);
  // An interrupted call drops the outcome: nothing is evaluated.
  if (qv::platform::interrupt_seen()) {
    outcome.inputs = std::move(inputs);
    return outcome;
  }
  // Every expression of the call (override routes, activeWhen, conditions, scores) shares it.
  StepBudget call_budget(zux::kDefaultCallSteps);
  StepBudget* const budget = &call_budget;

  const JsonValue* evaluation = member(screener, "evaluation");
  const boost::json::array* phases =
      evaluation && evaluation->is_array() ? &evaluation->get_array() : nullptr;

  // Override routes are hoisted out of every phase, whatever its activeWhen or strategy.
  std::vector<std::string> override_warnings;
  if (phases) {
    for (const JsonValue& phase_doc : *phases) {
      const boost::json::array* routes = routes_of(phase_doc);
      if (!routes) continue;
      for (const JsonValue& route : *routes) {
        if (!is_override_route(route)) continue;
        const ConditionResult result = eval_route_condition(route, host, functions, budget);
        if (result.errored) push_unique_warning(override_warnings, kExpressionErrorWarning);
        if (budget->spent()) push_unique_warning(override_warnings, zux::kCallStepsSpent);
        if (result.matched) {
          outcome.override_matches.push_back(make_route_result(route));
          if (flag_member(route, "terminal")) outcome.halted = true;
        }
      }
    }
  }

  if (outcome.halted) {
    if (!override_warnings.empty()) {
      ScreenerPhaseResult pseudo;
      pseudo.id = kOverridePhaseId;
      pseudo.status = PhaseStatus::Evaluated;
      pseudo.warnings = std::move(override_warnings);
      outcome.phases.push_back(std::move(pseudo));
    }
  } else {
    if (phases) {
      outcome.phases.reserve(phases->size());
      for (const JsonValue& phase_doc : *phases) {
        const bool spent_before = budget->spent();
        outcome.phases.push_back(evaluate_phase(phase_doc, host, functions, budget));
        if (budget->spent() && !spent_before) {
          push_unique_warning(outcome.phases.back().warnings, zux::kCallStepsSpent);
        }
      }
    }
    if (!outcome.phases.empty()) {
      for (const std::string& warning : override_warnings) {
        push_unique_warning(outcome.phases.front().warnings, warning);
      }
    }
  }

  bool any_declined = false;
  for (std::size_t i = 0; i < inputs.size() && !any_declined; ++i) {
    any_declined = inputs.entry_at(i).state == AnswerState::Declined;
  }
  outcome.status = any_declined ? DeterminationStatus::Partial : DeterminationStatus::Completed;
  outcome.inputs = std::move(inputs);
  outcome.validity = compute_result_validity(screener, now.value_or(std::string_view{}));
  return outcome;
}

}  // namespace quorvane::eval
