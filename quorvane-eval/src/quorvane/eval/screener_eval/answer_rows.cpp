#include "quorvane/eval/screener_eval/answer_rows.h"

#include <algorithm>
#include <cstdint>

#include <boost/json/object.hpp>

#include "quorvane/eval/types/values_map.h"
#include "quorvane/path_utils.h"
#include "quorvane/runtime_mapping/path.h"

namespace quorvane::eval {

namespace {

namespace json = boost::json;
using Kind = PathSegment::Kind;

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

}  // namespace

json::value read_answers(const ScreenerInputs& inputs) {
  json::object sent;
  sent.reserve(inputs.size());
  for (const auto& [key, entry] : inputs) {
    if (!readable_key(key)) continue;
    sent.insert_or_assign(key, entry.state == AnswerState::Answered ? entry.value : json::value());
  }
  std::uint64_t padding = kMaxAnswerRowSlots;
  // Rows that the paths skip over are empty rows, as `evaluate_def` counts them.
  return open_answers(sent, padding, &parse_path, json::object());
}

}  // namespace quorvane::eval
