#include "quorvane/eval/screener_eval/determination.h"

#include <cmath>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "qv/platform/interrupt.h"
#include "quorvane/eval/screener_eval/answer_rows.h"
#include "quorvane/eval/screener_eval/strategies.h"

namespace quorvane::eval {

namespace {

constexpr std::string_view kRecordMarker = "$quorvaneDetermination";

AnswerState state_of(const boost::json::object* answer_states, std::string_view key) {
  if (!answer_states) return AnswerState::Answered;
  const boost::json::value* word = answer_states->if_contains(key);
  if (!word || !word->is_string()) return AnswerState::Answered;
  return parse_answer_state(word->get_string());
}

// A route object: target, then label, message, score, reason and metadata when present.
std::expected<boost::json::object, std::string> route_to_json(const ScreenerRouteResult& route) {
  boost::json::object out;
  out.reserve(6);
  out.emplace("target", route.target);
  if (route.label) out.emplace("label", *route.label);
  if (route.message) out.emplace("message", *route.message);
  if (route.score) {
    if (!std::isfinite(*route.score)) {
      return std::unexpected(
          fmt::format("serialization: route score {} is not a finite number", *route.score));
    }
    out.emplace("score", *route.score);  // always a JSON floating-point number
  }
  if (route.reason) out.emplace("reason", elimination_reason_word(*route.reason));
  if (route.metadata) out.emplace("metadata", *route.metadata);
  return out;
}

std::expected<boost::json::array, std::string> routes_to_json(
    const std::vector<ScreenerRouteResult>& routes) {
  boost::json::array out;
  out.reserve(routes.size());
  for (const ScreenerRouteResult& route : routes) {
    std::expected<boost::json::object, std::string> object = route_to_json(route);
    if (!object) return std::unexpected(std::move(object.error()));
    out.emplace_back(std::move(*object));
  }
  return out;
}

std::expected<boost::json::object, std::string> phase_to_json(const ScreenerPhaseResult& phase) {
  std::expected<boost::json::array, std::string> matched = routes_to_json(phase.matched);
  if (!matched) return std::unexpected(std::move(matched.error()));
  std::expected<boost::json::array, std::string> eliminated = routes_to_json(phase.eliminated);
  if (!eliminated) return std::unexpected(std::move(eliminated.error()));
  boost::json::array warnings;
  warnings.reserve(phase.warnings.size());
  for (const std::string& warning : phase.warnings) warnings.emplace_back(warning);

  boost::json::object out;
  out.reserve(6);
  out.emplace("id", phase.id);
  out.emplace("status", phase_status_word(phase.status));
  out.emplace("strategy", phase.strategy.word());
  out.emplace("matched", std::move(*matched));
  out.emplace("eliminated", std::move(*eliminated));
  out.emplace("warnings", std::move(warnings));
  return out;
}

// An `answerStates` entry whose word is none of the three (a capitalised "Declined", "skipped",
// a number) leaves its answer answered, and the answer is routed on. The record says so, once per
// key, among the warnings of its first phase, as it carries the warnings of override routes;
// a record without a phase gets the phase "_evaluation" that carries them. An unavailable record
// read no answer and gets none. A key below a declined or not-presented one is not read as
// answered whatever its word, so its word gets no warning.
void add_state_word_warnings(ScreenerOutcome& outcome, const boost::json::object* answer_states) {
  if (!answer_states || outcome.status == DeterminationStatus::Unavailable) return;
  std::vector<std::string> warnings;
  for (const boost::json::key_value_pair& member : *answer_states) {
    if (qv::platform::interrupt_requested()) return;
    const boost::json::value& word = member.value();
    if (const boost::json::string* text = word.if_string();
        text && (*text == "answered" || *text == "declined" || *text == "not-presented")) {
      continue;
    }
    if (const InputEntry* entry = outcome.inputs.find(member.key());
        entry && entry->state != AnswerState::Answered) {
      continue;
    }
    warnings.push_back(fmt::format(
        "answerStates: {} for {} is no state word (\"answered\", \"declined\", "
        "\"not-presented\"): the answer is read as answered",
        qv::platform::to_json_text(word), qv::platform::to_json_text(boost::json::value(member.key()))));
  }
  if (warnings.empty()) return;
  if (outcome.phases.empty()) {
    ScreenerPhaseResult carrier;
    carrier.id = "_evaluation";
    carrier.status = PhaseStatus::Evaluated;
    outcome.phases.push_back(std::move(carrier));
  }
  std::vector<std::string>& phase_warnings = outcome.phases.front().warnings;
  phase_warnings.insert(phase_warnings.end(), warnings.begin(), warnings.end());
}

}  // namespace

AnswerState parse_answer_state(std::string_view text) {
  if (text == "declined") return AnswerState::Declined;
  if (text == "not-presented") return AnswerState::NotPresented;
  return AnswerState::Answered;
}

ScreenerInputs collect_screener_inputs(boost::json::value answers,
                                       const boost::json::object* answer_states) {
  ScreenerInputs inputs;
  if (boost::json::object* answer_map = answers.if_object()) {
    for (boost::json::key_value_pair& answer : *answer_map) {
      // An interrupted call drops the record: the rest of the answers are left out.
      if (qv::platform::interrupt_requested(1 + answer.key().size() / qv::platform::kInterruptBytesPerWork)) break;
      inputs.insert_or_assign(answer.key(),
                              InputEntry{std::move(answer.value()), state_of(answer_states, answer.key())});
    }
  }
  if (answer_states) {
    for (const boost::json::key_value_pair& member : *answer_states) {
      if (qv::platform::interrupt_requested()) break;
      if (inputs.find(member.key())) continue;
      inputs.insert(member.key(), InputEntry{nullptr, state_of(answer_states, member.key())});
    }
    // An answered key below a declined or not-presented one takes the state of the nearest such
    // key above it.
    const HiddenPlaces hidden(inputs);
    if (!hidden.empty()) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (qv::platform::interrupt_requested()) break;
        InputEntry& entry = inputs.entry_at(i);
        if (entry.state != AnswerState::Answered) continue;
        if (const std::optional<AnswerState> above = hidden.state_above(inputs.key_at(i))) {
          entry.state = *above;
        }
      }
    }
  }
  return inputs;
}

std::expected<boost::json::object, std::string> determination_record_to_json(
    ScreenerOutcome outcome) {
  // The record holds its inputs in the storage of the answers they came from: a value moved into
  // a container of another storage is copied, and the answers may be most of the call's memory.
  boost::json::storage_ptr storage;
  for (std::size_t i = 0; i < outcome.inputs.size(); ++i) {
    const boost::json::value& value = outcome.inputs.entry_at(i).value;
    if (value.is_structured() || value.is_string()) {
      storage = value.storage();
      break;
    }
  }
  boost::json::object record(storage);
  record.reserve(10);
  record.emplace(kRecordMarker, outcome.record_version);

  boost::json::object screener;
  screener.reserve(2);
  screener.emplace("url", outcome.screener_url);
  screener.emplace("version", outcome.screener_version);
  record.emplace("screener", std::move(screener));

  record.emplace("timestamp", outcome.timestamp);
  record.emplace("evaluationVersion", outcome.evaluation_version);
  record.emplace("status", determination_status_word(outcome.status));

  std::expected<boost::json::array, std::string> overrides_matched =
      routes_to_json(outcome.override_matches);
  if (!overrides_matched) return std::unexpected(std::move(overrides_matched.error()));
  boost::json::object overrides;
  overrides.reserve(2);
  overrides.emplace("matched", std::move(*overrides_matched));
  overrides.emplace("halted", outcome.halted);
  record.emplace("overrides", std::move(overrides));

  boost::json::array phases;
  phases.reserve(outcome.phases.size());
  for (const ScreenerPhaseResult& phase : outcome.phases) {
    std::expected<boost::json::object, std::string> object = phase_to_json(phase);
    if (!object) return std::unexpected(std::move(object.error()));
    phases.emplace_back(std::move(*object));
  }
  record.emplace("phases", std::move(phases));

  boost::json::object inputs(storage);
  inputs.reserve(outcome.inputs.size());
  for (std::size_t i = 0; i < outcome.inputs.size(); ++i) {
    // An interrupted call drops the record: the rest of the inputs are left out.
    if (qv::platform::interrupt_requested()) break;
    InputEntry& entry = outcome.inputs.entry_at(i);
    boost::json::object input(storage);
    input.reserve(2);
    input.emplace("value", std::move(entry.value));
    input.emplace("state", answer_state_word(entry.state));
    inputs.emplace(outcome.inputs.key_at(i), std::move(input));
  }
  record.emplace("inputs", std::move(inputs));

  if (outcome.validity) {
    boost::json::object validity;
    validity.reserve(2);
    validity.emplace("validUntil", outcome.validity->valid_until);
    validity.emplace("resultValidity", outcome.validity->result_validity);
    record.emplace("validity", std::move(validity));
  }
  if (outcome.extensions) record.emplace("extensions", std::move(*outcome.extensions));
  return record;
}

std::expected<boost::json::object, std::string> evaluate_screener_document(
    const boost::json::value& screener, boost::json::value answers,
    const boost::json::value* context, zux::FunctionHost* functions) {
  const boost::json::object* answer_states = nullptr;
  std::optional<std::string_view> now;
  if (const boost::json::object* ctx = context ? context->if_object() : nullptr) {
    if (const boost::json::value* states = ctx->if_contains("answerStates")) {
      answer_states = states->if_object();
    }
    if (const boost::json::value* now_iso = ctx->if_contains("nowIso");
        now_iso && now_iso->is_string()) {
      now = std::string_view(now_iso->get_string());
    }
  }
  ScreenerOutcome outcome = evaluate_screener(
      screener, collect_screener_inputs(std::move(answers), answer_states), now, functions);
  add_state_word_warnings(outcome, answer_states);
  return determination_record_to_json(std::move(outcome));
}

}  // namespace quorvane::eval
