#include "quorvane/eval/screener_eval/answer_rows.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/values_map.h"
#include "quorvane/runtime_mapping/path.h"
#include "qv/platform/interrupt.h"

namespace quorvane::eval {

namespace {

namespace json = boost::json;
using Kind = PathSegment::Kind;

// A key as a path: one Key segment for a plain name, else `parse_path`'s segments.
PathSegments key_segments(std::string_view key) {
  if (is_plain_name(key)) return {PathSegment::key(std::string(key))};
  return parse_path(key);
}

// Whether segments name a place in the answers: a member name first, then member names and row
// indexes only.
bool names_place(const PathSegments& segments) {
  if (segments.empty() || segments.front().kind != Kind::Key) return false;
  return std::all_of(segments.begin(), segments.end(), [](const PathSegment& s) {
    return s.kind == Kind::Key || s.kind == Kind::Index;
  });
}

// Whether an answer's key is read: a key without a row index always is; one with a row index
// only when it is a root key followed by keys and row indexes within the bounds of the header.
bool readable_key(std::string_view key) {
  if (!lies_in_row(key)) return true;  // no bracket, so no row index
  const PathSegments segments = parse_path(key);
  const bool path_keyed = std::any_of(segments.begin(), segments.end(),
                                      [](const PathSegment& s) { return s.kind == Kind::Index; });
  if (!path_keyed) return true;
  if (segments.size() < 2 || segments.size() > kMaxAnswerPathSegments) return false;
  if (segments.front().kind != Kind::Key) return false;
  return std::all_of(segments.begin() + 1, segments.end(), [](const PathSegment& s) {
    return s.kind == Kind::Key || (s.kind == Kind::Index && s.index < kMaxRepeatInstances);
  });
}

// The item key under which the opener puts what an answer's key names: the first segment of a
// key that names a place, else the key itself (the opener reads any other name as a plain key).
std::string first_segment(std::string_view key) {
  if (is_plain_name(key)) return std::string(key);
  PathSegments segments = parse_path(key);
  if (!names_place(segments)) return std::string(key);
  return std::move(segments.front().text);
}

// Sets the place `segments` of `answers` to null where it lies; creates nothing.
void hide_place(json::value& answers, const PathSegments& segments) {
  json::value* current = &answers;
  for (const PathSegment& segment : segments) {
    if (segment.kind == Kind::Key) {
      json::object* object = current->if_object();
      current = object ? object->if_contains(segment.text) : nullptr;
    } else {
      json::array* array = current->if_array();
      current = array && segment.index < array->size() ? &(*array)[segment.index] : nullptr;
    }
    if (!current) return;
  }
  *current = nullptr;
}

// Lends the values of some inputs to an object and gives them back when it goes: moved both
// ways, so the object must have the storage of the values.
class LentValues {
 public:
  explicit LentValues(ScreenerInputs& inputs) : inputs_(inputs) {}
  LentValues(const LentValues&) = delete;
  LentValues& operator=(const LentValues&) = delete;
  ~LentValues() {
    for (const auto& [position, value] : lent_) inputs_.entry_at(position).value = std::move(*value);
  }

  void lend(json::object& into, std::size_t position, std::string_view key) {
    json::value& slot = into.emplace(key, nullptr).first->value();
    slot = std::move(inputs_.entry_at(position).value);
    lent_.emplace_back(position, &slot);
  }

 private:
  ScreenerInputs& inputs_;
  // Slots of the object, which does not move or rehash once every value is lent (it is sized
  // first, and keys are unique).
  std::vector<std::pair<std::size_t, json::value*>> lent_;
};

}  // namespace

HiddenPlaces::HiddenPlaces(const ScreenerInputs& inputs) : states_(1) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // An interrupted call drops the evaluation: the places may stop short.
    if (qv::platform::interrupt_requested()) break;
    const std::string_view key = inputs.key_at(i);
    const InputEntry& entry = inputs.entry_at(i);
    if (entry.state == AnswerState::Answered) continue;
    PathSegments segments = key_segments(key);
    if (!names_place(segments)) continue;  // it hides its own key alone
    std::uint32_t node = 0;
    for (const PathSegment& segment : segments) {
      const auto [edge, added] =
          edges_.try_emplace(edge_key(node, segment), static_cast<std::uint32_t>(states_.size()));
      if (added) states_.emplace_back();
      node = edge->second;
    }
    if (states_[node]) continue;  // the same place named twice
    states_[node] = entry.state;
    if (segments.size() > 1) deep_.push_back(std::move(segments));
  }
}

std::string HiddenPlaces::edge_key(std::uint32_t node, const PathSegment& segment) {
  std::string key(reinterpret_cast<const char*>(&node), sizeof node);
  if (segment.kind == Kind::Key) {
    key.push_back('k');
    key.append(segment.text);
  } else {
    key.push_back('i');
    key.append(reinterpret_cast<const char*>(&segment.index), sizeof segment.index);
  }
  return key;
}

std::optional<std::uint32_t> HiddenPlaces::child(std::uint32_t node,
                                                  const PathSegment& segment) const {
  if (segment.kind != Kind::Key && segment.kind != Kind::Index) return std::nullopt;
  const auto found = edges_.find(edge_key(node, segment));
  if (found == edges_.end()) return std::nullopt;
  return found->second;
}

std::optional<AnswerState> HiddenPlaces::state_above(std::string_view key) const {
  if (empty()) return std::nullopt;
  if (is_plain_name(key)) return std::nullopt;  // one segment: nothing lies above it
  const PathSegments segments = parse_path(key);
  std::optional<AnswerState> above;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::optional<std::uint32_t> next = child(node, segments[i]);
    if (!next) break;
    node = *next;
    if (states_[node]) above = states_[node];
  }
  return above;
}

AnswerFields::AnswerFields(ScreenerInputs& inputs) : inputs_(inputs) {
  const HiddenPlaces hidden(inputs);
  // Which answers are put together: every one whose key spells several segments, every one whose
  // value holds a member named by a path, and every one whose key is the item key (the first
  // segment) of one of these or of a hidden place of several segments. The others are read where
  // they lie. An answer left unread, or below a hidden place, is not read at all, so that a hidden
  // place reads null rather than the rows or members that keys below it would put there.
  routes_.reserve(inputs.size());
  // The item keys that keys of several segments name: the text before the first '.' or '['
  // (which is the first segment wherever it is not empty; a key that names no place is read
  // under its whole text, which no single-segment key equals).
  std::unordered_set<std::string_view> heads;
  std::vector<std::string> parsed_heads;  // the rare heads that only parsing finds
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string_view key = inputs.key_at(i);
    const InputEntry& entry = inputs.entry_at(i);
    // An interrupted call drops the evaluation: no answer is read.
    if (qv::platform::interrupt_requested(1 + key.size() / qv::platform::kInterruptBytesPerWork)) {
      routes_.assign(inputs.size(), Route::Unread);
      return;
    }
    Route& route = routes_.emplace_back(Route::Unread);
    if (!readable_key(key) || hidden.state_above(key)) continue;
    if (is_plain_name(key)) {
      route = entry.state == AnswerState::Answered && names_paths(entry.value) ? Route::PutTogether
                                                                              : Route::AsItLies;
      continue;
    }
    route = Route::PutTogether;
    const std::string_view head = key.substr(0, next_step(key));
    if (!head.empty()) {
      heads.insert(head);
    } else {
      parsed_heads.push_back(first_segment(key));
    }
  }
  for (const std::string& head : parsed_heads) heads.insert(head);
  for (const PathSegments& place : hidden.deep_places()) heads.insert(place.front().text);
  if (!heads.empty()) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (routes_[i] == Route::AsItLies && heads.contains(inputs.key_at(i))) {
        routes_[i] = Route::PutTogether;
      }
    }
  }

  // The answers lent to the opener go into an object of their own storage: a value moved into
  // a container of another storage is copied.
  json::storage_ptr storage;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const InputEntry& entry = inputs.entry_at(i);
    if (routes_[i] == Route::PutTogether && entry.state == AnswerState::Answered &&
        (entry.value.is_structured() || entry.value.is_string())) {
      storage = entry.value.storage();
      break;
    }
  }
  {
    json::value sent = json::object(storage);
    json::object& members = sent.get_object();
    LentValues lent(inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // An interrupted call drops the evaluation: the rest of the answers are not read.
      if (qv::platform::interrupt_requested()) return;
      if (routes_[i] != Route::PutTogether) continue;
      if (members.empty()) members.reserve(inputs.size() - i);
      if (inputs.entry_at(i).state == AnswerState::Answered) {
        lent.lend(members, i, inputs.key_at(i));
      } else {
        members.emplace(inputs.key_at(i), nullptr);
      }
    }
    if (members.empty()) return;
    std::uint64_t padding = kMaxAnswerRowSlots;
    // Rows that the paths skip over are empty rows, as `evaluate_def` counts them.
    json::value opened = open_answers(sent, padding, &parse_path, json::object());
    // An interrupted call drops the evaluation: the opening may have stopped short.
    if (qv::platform::interrupt_seen() || !opened.is_object()) return;
    opened_.emplace(std::move(opened));  // kept in its own storage, not copied
  }
  for (const PathSegments& place : hidden.deep_places()) hide_place(*opened_, place);
  for (const auto& member : opened_->get_object()) {
    if (qv::platform::interrupt_requested()) return;
    const std::string_view key = member.key();
    if (lies_in_row(key)) bracketed_.emplace_back(key, &member.value());
  }
}

const json::value* AnswerFields::find(std::string_view key) const {
  // Where an answer read as it lies and the answers put together both give a key, the latter
  // is read (they never do: a key read as it lies is no item key of an answer put together).
  if (opened_) {
    if (const json::value* value = opened_->get_object().if_contains(key)) return value;
  }
  const std::size_t at = inputs_.position_of(key);
  if (at == ScreenerInputs::kNone || routes_[at] != Route::AsItLies) return nullptr;
  static const json::value kNull;
  const InputEntry& entry = inputs_.entry_at(at);
  return entry.state == AnswerState::Answered ? &entry.value : &kNull;
}

}  // namespace quorvane::eval
