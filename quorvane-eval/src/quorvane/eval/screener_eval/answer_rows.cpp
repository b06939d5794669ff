#include "quorvane/eval/screener_eval/answer_rows.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "quorvane/eval/types/values_map.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {

namespace {

namespace json = boost::json;
using Kind = PathSegment::Kind;

// A root key, then keys and row indexes only, within the bounds of the header.
bool readable_as_rows(const PathSegments& segments) {
  if (segments.size() < 2 || segments.size() > kMaxAnswerPathSegments) return false;
  if (segments.front().kind != Kind::Key) return false;
  return std::all_of(segments.begin() + 1, segments.end(), [](const PathSegment& s) {
    return s.kind == Kind::Key || (s.kind == Kind::Index && s.index < kMaxRepeatInstances);
  });
}

// The array elements that writing along `segments` into `root` adds (the padding and the
// element at each index), without writing anything. `root` may be null: then every level is new.
std::uint64_t slots_needed(const json::value* root, const PathSegments& segments) {
  std::uint64_t needed = 0;
  const json::value* at = root;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    if (segment.kind == Kind::Key) {
      const json::object* object = at ? at->if_object() : nullptr;
      at = object ? object->if_contains(segment.text) : nullptr;
      continue;
    }
    const json::array* array = at ? at->if_array() : nullptr;
    const std::uint64_t size = array ? array->size() : 0;
    if (segment.index >= size) needed += segment.index + 1 - size;
    at = segment.index < size ? &(*array)[segment.index] : nullptr;
  }
  return needed;
}

// Writes `answer` at the end of `segments` (the root segment excluded) inside `root`: objects
// and arrays on the way are entered, anything else is replaced, arrays grow by empty rows.
void write_along(json::value& root, const PathSegments& segments, const json::value& answer) {
  json::value* at = &root;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    if (segment.kind == Kind::Key) {
      if (!at->is_object()) *at = json::object();
      at = &at->get_object()[segment.text];
      continue;
    }
    if (!at->is_array()) *at = json::array();
    json::array& array = at->get_array();
    while (array.size() <= segment.index) array.emplace_back(json::object());
    at = &array[segment.index];
  }
  *at = answer;
}

}  // namespace

AnswerRows read_answer_rows(const ScreenerInputs& inputs) {
  AnswerRows rows;
  std::unordered_map<std::string, std::size_t> root_positions;
  std::uint64_t slots = 0;
  const json::value no_answer;
  for (const auto& [key, entry] : inputs) {
    if (key.find('[') == std::string::npos) continue;  // no bracket, so no row index
    const PathSegments segments = parse_path(key);
    const bool path_keyed = std::any_of(segments.begin(), segments.end(),
                                        [](const PathSegment& s) { return s.kind == Kind::Index; });
    if (!path_keyed) continue;
    rows.taken.insert(key);
    if (!readable_as_rows(segments)) continue;

    const std::string& root_key = segments.front().text;
    const auto known = root_positions.find(root_key);
    // A root met for the first time starts from the rows or object sent under its own key.
    const InputEntry* sent = nullptr;
    if (known == root_positions.end()) {
      const InputEntry* own = inputs.find(root_key);
      if (own && own->state == AnswerState::Answered &&
          (own->value.is_array() || own->value.is_object())) {
        sent = own;
      }
    }
    const json::value* start =
        known != root_positions.end() ? &rows.roots[known->second].second : sent ? &sent->value : nullptr;
    const std::uint64_t needed = slots_needed(start, segments);
    if (needed > kMaxAnswerRowSlots - slots) continue;
    slots += needed;

    std::size_t position = 0;
    if (known != root_positions.end()) {
      position = known->second;
    } else {
      position = rows.roots.size();
      root_positions.emplace(root_key, position);
      rows.roots.emplace_back(root_key, sent ? sent->value : json::value());
    }
    write_along(rows.roots[position].second, segments,
                entry.state == AnswerState::Answered ? entry.value : no_answer);
  }
  // A root's own answer, if any, is read through its rows.
  if (!rows.roots.empty()) {
    for (const auto& [key, entry] : inputs) {
      if (root_positions.contains(key)) rows.taken.insert(key);
    }
  }
  return rows;
}

}  // namespace quorvane::eval
