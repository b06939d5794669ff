#include "quorvane/eval/screener_eval/outcome.h"

#include <array>

namespace quorvane::eval {

namespace {

// Word tables indexed by enumerator; the static_asserts tie each to the last enumerator.
constexpr std::array<std::string_view, 3> kAnswerStateWords{"answered", "declined",
                                                            "not-presented"};
static_assert(kAnswerStateWords.size() == std::size_t(AnswerState::NotPresented) + 1);

constexpr std::array<std::string_view, 3> kPhaseStatusWords{"evaluated", "skipped",
                                                            "unsupported-strategy"};
static_assert(kPhaseStatusWords.size() == std::size_t(PhaseStatus::UnsupportedStrategy) + 1);

constexpr std::array<std::string_view, 5> kEliminationReasonWords{
    "condition-false", "below-threshold", "max-exceeded", "null-score", "expression-error"};
static_assert(kEliminationReasonWords.size() == std::size_t(EliminationReason::ExpressionError) + 1);

constexpr std::array<std::string_view, 4> kDeterminationStatusWords{"completed", "partial",
                                                                    "expired", "unavailable"};
static_assert(kDeterminationStatusWords.size() ==
              std::size_t(DeterminationStatus::Unavailable) + 1);

constexpr std::array<std::string_view, 3> kStrategyWords{"first-match", "fan-out",
                                                         "score-threshold"};
static_assert(kStrategyWords.size() == std::size_t(ScreenerStrategy::Kind::Other));

}  // namespace

std::string_view answer_state_word(AnswerState state) {
  return kAnswerStateWords[std::size_t(state)];
}
std::string_view phase_status_word(PhaseStatus status) {
  return kPhaseStatusWords[std::size_t(status)];
}
std::string_view elimination_reason_word(EliminationReason reason) {
  return kEliminationReasonWords[std::size_t(reason)];
}
std::string_view determination_status_word(DeterminationStatus status) {
  return kDeterminationStatusWords[std::size_t(status)];
}

ScreenerStrategy ScreenerStrategy::from_text(std::string_view text) {
  for (std::size_t i = 0; i < kStrategyWords.size(); ++i) {
    if (text == kStrategyWords[i]) return ScreenerStrategy(static_cast<Kind>(i), {});
  }
  return other(std::string(text));
}

std::string_view ScreenerStrategy::word() const {
  return kind_ == Kind::Other ? std::string_view(text_) : kStrategyWords[std::size_t(kind_)];
}

void ScreenerInputs::insert_or_assign(std::string key, InputEntry entry) {
  if (const auto it = index_.find(key); it != index_.end()) {
    entries_[it->second].second = std::move(entry);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(entry));
}

bool ScreenerInputs::insert(std::string key, InputEntry entry) {
  if (index_.contains(key)) return false;
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(entry));
  return true;
}

const InputEntry* ScreenerInputs::find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace quorvane::eval
