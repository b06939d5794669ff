/*
 * Turns the answer-state, phase-status, elimination-reason, determination-status and strategy
 * enumerations into their record words, each by indexing a word table with the enumerator's value.
 * It also stores `ScreenerInputs`. Each key is appended to the one `keys_` text, and its entry
 * keeps the key's offset and size. `positions_` maps a key's hash to its entry position. Every
 * lookup hashes the key, then lets `positions_` compare against stored keys through `KeyAt`.
 */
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
// Other has no table slot, so the table size equals Other's value (3), and `word()` never indexes
// the table with it.
static_assert(kStrategyWords.size() == std::size_t(ScreenerStrategy::Kind::Other));

}  // namespace

std::string_view answer_state_word(AnswerState state) {
  // The enumerator's value is the index: Declined (1) gives "declined".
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
    // The loop index becomes the Kind, so the table order must match the enumerators: "fan-out" at
    // index 1 gives FanOut.
    if (text == kStrategyWords[i]) return ScreenerStrategy(static_cast<Kind>(i), {});
  }
  return other(std::string(text));
}

std::string_view ScreenerStrategy::word() const {
  return kind_ == Kind::Other ? std::string_view(text_) : kStrategyWords[std::size_t(kind_)];
}

std::size_t ScreenerInputs::append(std::string_view key, std::uint64_t hash, InputEntry entry) {
  // The offset is the key text's length before this key is appended: "a" then "bc" are stored at
  // offsets 0 and 1.
  const std::size_t position = entries_.size();
  entries_.push_back({keys_.size(), key.size(), std::move(entry)});
  keys_.append(key);
  positions_.insert(hash, static_cast<std::uint32_t>(position));
  return position;
}

void ScreenerInputs::insert_or_assign(std::string_view key, InputEntry entry) {
  // The hash is computed once and reused both for the lookup and for indexing a new entry.
  const std::uint64_t hash = positions_.hash(key);
  const std::uint32_t at = positions_.find(key, hash, KeyAt{this});
  if (at != TextPositions::kNone) {
    // A repeated key keeps its first position and key, and takes the newest entry.
    entries_[at].entry = std::move(entry);
    return;
  }
  append(key, hash, std::move(entry));
}

bool ScreenerInputs::insert(std::string_view key, InputEntry entry) {
  const std::uint64_t hash = positions_.hash(key);
  // An existing entry is left untouched, so a second insert of a key never replaces its value or
  // state.
  if (positions_.find(key, hash, KeyAt{this}) != TextPositions::kNone) return false;
  append(key, hash, std::move(entry));
  return true;
}

std::size_t ScreenerInputs::position_of(std::string_view key) const {
  const std::uint32_t at = positions_.find(key, positions_.hash(key), KeyAt{this});
  // This translates the index's own not-found value into the class's kNone.
  return at == TextPositions::kNone ? kNone : at;
}

const InputEntry* ScreenerInputs::find(std::string_view key) const {
  const std::size_t at = position_of(key);
  return at == kNone ? nullptr : &entries_[at].entry;
}

}  // namespace quorvane::eval
