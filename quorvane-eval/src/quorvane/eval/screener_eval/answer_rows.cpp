#include "quorvane/eval/screener_eval/answer_rows.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/eval/types/values_map.h"
#include "quorvane/runtime_mapping/path.h"

namespace quorvane::eval {

namespace {

namespace json = boost::json;
using Kind = PathSegment::Kind;

// Whether a name is one segment as the opener reads it (neither '.' nor '[', not empty).
bool plain_name(std::string_view key) {
  return !key.empty() && key.find_first_of(".[") == std::string_view::npos;
}

// A key as a path: one Key segment for a plain name, else `parse_path`'s segments.
PathSegments key_segments(std::string_view key) {
  if (plain_name(key)) return {PathSegment::key(std::string(key))};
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
  if (key.find('[') == std::string_view::npos) return true;  // no bracket, so no row index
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
  if (plain_name(key)) return std::string(key);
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

HiddenPlaces::HiddenPlaces(const ScreenerInputs& inputs) : nodes_(1) {
  for (const auto& [key, entry] : inputs) {
    if (entry.state == AnswerState::Answered) continue;
    PathSegments segments = key_segments(key);
    if (!names_place(segments)) continue;  // it hides its own key alone
    std::uint32_t node = 0;
    for (const PathSegment& segment : segments) {
      const std::optional<std::uint32_t> next = child(node, segment);
      if (next) {
        node = *next;
        continue;
      }
      const auto created = static_cast<std::uint32_t>(nodes_.size());
      if (segment.kind == Kind::Key) {
        nodes_[node].keys.emplace(segment.text, created);
      } else {
        nodes_[node].indexes.emplace(segment.index, created);
      }
      nodes_.emplace_back();
      node = created;
    }
    if (nodes_[node].state) continue;  // the same place named twice
    nodes_[node].state = entry.state;
    if (segments.size() > 1) deep_.push_back(std::move(segments));
  }
}

std::optional<std::uint32_t> HiddenPlaces::child(std::uint32_t node,
                                                  const PathSegment& segment) const {
  const Node& at = nodes_[node];
  if (segment.kind == Kind::Key) {
    const auto found = at.keys.find(segment.text);
    if (found != at.keys.end()) return found->second;
  } else if (segment.kind == Kind::Index) {
    const auto found = at.indexes.find(segment.index);
    if (found != at.indexes.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<AnswerState> HiddenPlaces::state_above(std::string_view key) const {
  if (empty()) return std::nullopt;
  if (plain_name(key)) return std::nullopt;  // one segment: nothing lies above it
  const PathSegments segments = parse_path(key);
  std::optional<AnswerState> above;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::optional<std::uint32_t> next = child(node, segments[i]);
    if (!next) break;
    node = *next;
    if (nodes_[node].state) above = nodes_[node].state;
  }
  return above;
}

void read_answers(ScreenerInputs& inputs,
                  const std::function<void(std::string_view, const json::value&)>& field) {
  const HiddenPlaces hidden(inputs);
  // Which answers are put together: every one whose key names a place of several segments,
  // every one whose value holds a member named by a path, and every one under the same item key
  // as these or as a hidden place of several segments. The others are read where they lie.
  // An answer left unread, or below a hidden place, has no item key here: it is not read, so
  // that a hidden place reads null rather than the rows or members that keys below it would put
  // there.
  std::vector<std::optional<std::string>> item_keys;
  item_keys.reserve(inputs.size());
  std::unordered_set<std::string> joined;
  for (const auto& [key, entry] : inputs) {
    std::optional<std::string>& item_key = item_keys.emplace_back();
    if (!readable_key(key) || hidden.state_above(key)) continue;
    item_key = first_segment(key);
    if (!plain_name(key) || (entry.state == AnswerState::Answered && names_paths(entry.value))) {
      joined.insert(*item_key);
    }
  }
  for (const PathSegments& place : hidden.deep_places()) joined.insert(place.front().text);

  // The answers lent to the opener go into an object of their own storage: a value moved into
  // a container of another storage is copied.
  json::storage_ptr storage;
  {
    std::size_t at = 0;
    for (const auto& [key, entry] : inputs) {
      const std::optional<std::string>& item_key = item_keys[at++];
      if (item_key && entry.state == AnswerState::Answered && joined.contains(*item_key) &&
          (entry.value.is_structured() || entry.value.is_string())) {
        storage = entry.value.storage();
        break;
      }
    }
  }
  json::value opened;
  {
    json::value sent = json::object(storage);
    json::object& members = sent.get_object();
    members.reserve(inputs.size());
    LentValues lent(inputs);
    std::size_t at = 0;
    for (const auto& [key, entry] : inputs) {
      const std::optional<std::string>& item_key = item_keys[at++];
      if (!item_key) continue;
      const bool answered = entry.state == AnswerState::Answered;
      if (!joined.contains(*item_key)) {
        static const json::value kNull;
        field(key, answered ? entry.value : kNull);
      } else if (answered) {
        lent.lend(members, at - 1, key);
      } else {
        members.emplace(key, nullptr);
      }
    }
    if (members.empty()) return;
    std::uint64_t padding = kMaxAnswerRowSlots;
    // Rows that the paths skip over are empty rows, as `evaluate_def` counts them.
    opened = open_answers(sent, padding, &parse_path, json::object());
  }
  for (const PathSegments& place : hidden.deep_places()) hide_place(opened, place);
  for (auto& member : opened.get_object()) {
    field(member.key(), member.value());
    member.value() = nullptr;  // what `field` made of it is all that is kept
  }
}

}  // namespace quorvane::eval
