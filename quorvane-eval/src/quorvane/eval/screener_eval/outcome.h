// The outcome of one screener evaluation: answer states, per-route and per-phase results, the
// record status, and the respondent's inputs, with the words the Determination Record writes for
// each enumeration.
//
// Every record here owns all its parts (texts, copied JSON values). Each enumeration is stored in
// one byte; its word table is indexed by the enumerator and checked against the enumeration's
// size at compile time.
//
// `ScreenerInputs` keeps each item key once, in insertion order (answers first, then keys named
// only by the answer states), although the record format leaves that order open. Its keys lie in
// one text and its index is a flat table, so that the inputs of a million answers are dropped as
// a few blocks (their values live in the storage of the answers they came from).
//
// Users: the screener evaluation (strategies), the Determination Record (determination) and
// their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/validity.h"
#include "quorvane/eval/types/path_table.h"
#include "zux/types.h"

namespace quorvane::eval {

enum class AnswerState : std::uint8_t { Answered = 0, Declined = 1, NotPresented = 2 };
enum class PhaseStatus : std::uint8_t { Evaluated = 0, Skipped = 1, UnsupportedStrategy = 2 };
enum class EliminationReason : std::uint8_t {
  ConditionFalse = 0,
  BelowThreshold = 1,
  MaxExceeded = 2,
  NullScore = 3,
  ExpressionError = 4,
};
// Expired belongs to the record format; screener evaluation never produces it.
enum class DeterminationStatus : std::uint8_t {
  Completed = 0,
  Partial = 1,
  Expired = 2,
  Unavailable = 3,
};

// "answered", "declined", "not-presented".
std::string_view answer_state_word(AnswerState state);
// "evaluated", "skipped", "unsupported-strategy".
std::string_view phase_status_word(PhaseStatus status);
// "condition-false", "below-threshold", "max-exceeded", "null-score", "expression-error".
std::string_view elimination_reason_word(EliminationReason reason);
// "completed", "partial", "expired", "unavailable".
std::string_view determination_status_word(DeterminationStatus status);

// A phase strategy: one of the three this system runs, or any other text as written.
class ScreenerStrategy {
 public:
  enum class Kind : std::uint8_t { FirstMatch, FanOut, ScoreThreshold, Other };

  // Exact, case-sensitive comparison with "first-match", "fan-out" and "score-threshold";
  // anything else (the empty text included) is Other holding the text.
  static ScreenerStrategy from_text(std::string_view text);
  static ScreenerStrategy other(std::string text = {}) {
    return ScreenerStrategy(Kind::Other, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The strategy's word, or the held text for Other.
  std::string_view word() const;

  friend bool operator==(const ScreenerStrategy&, const ScreenerStrategy&) = default;

 private:
  ScreenerStrategy(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // Other only
};

// One respondent input: the answer exactly as given, and its state.
struct InputEntry {
  boost::json::value value;
  AnswerState state = AnswerState::Answered;
};

// The inputs by item key (a plain key or an item path such as group[0].field), by position in
// insertion order.
class ScreenerInputs {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Stores the entry, replacing the entry of an equal key in place.
  void insert_or_assign(std::string_view key, InputEntry entry);
  // Stores the entry unless the key is present; true when it was stored.
  bool insert(std::string_view key, InputEntry entry);
  const InputEntry* find(std::string_view key) const;
  // The position of `key`, or kNone.
  std::size_t position_of(std::string_view key) const;
  // The entry at position `i`: its value and state may change, its key not.
  InputEntry& entry_at(std::size_t i) { return entries_[i].entry; }
  const InputEntry& entry_at(std::size_t i) const { return entries_[i].entry; }
  // Valid until the next insertion.
  std::string_view key_at(std::size_t i) const {
    return std::string_view(keys_).substr(entries_[i].offset, entries_[i].size);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::size_t offset;  // of the key in `keys_`
    std::size_t size;
    InputEntry entry;
  };
  struct KeyAt {
    const ScreenerInputs* inputs;
    std::string_view operator()(std::uint32_t i) const { return inputs->key_at(i); }
  };
  // The new entry's position.
  std::size_t append(std::string_view key, std::uint64_t hash, InputEntry entry);

  std::string keys_;
  std::vector<Entry> entries_;
  TextPositions positions_;
};

// One route's outcome.
struct ScreenerRouteResult {
  std::optional<double> score;  // score-threshold routes whose score was a number
  std::string target;
  std::optional<std::string> label;
  std::optional<std::string> message;
  std::optional<boost::json::value> metadata;  // present whenever the route has the member
  std::optional<EliminationReason> reason;     // absent for matched routes
};

// One phase's outcome.
struct ScreenerPhaseResult {
  std::string id;
  std::vector<ScreenerRouteResult> matched;
  std::vector<ScreenerRouteResult> eliminated;
  std::vector<std::string> warnings;
  ScreenerStrategy strategy = ScreenerStrategy::other();
  PhaseStatus status = PhaseStatus::Evaluated;
};

// The whole result of one screener evaluation.
struct ScreenerOutcome {
  std::string record_version = "1.0";
  std::string screener_url;
  std::string screener_version;
  std::string timestamp;
  std::string evaluation_version;
  std::vector<ScreenerRouteResult> override_matches;
  bool halted = false;
  std::vector<ScreenerPhaseResult> phases;
  std::optional<RecordValidity> validity;
  std::optional<boost::json::value> extensions;  // never set by screener evaluation
  ScreenerInputs inputs;
  DeterminationStatus status = DeterminationStatus::Completed;
};

}  // namespace quorvane::eval
