// Screener answers keyed by item path, read as the rows they name: `household[0].age` is the
// member `age` of the first row of `household`, as `evaluate_def` reads its data keys (value paths
// count rows from 0, expressions from 1), so that `$household[1].age` and `$household[*].age` read
// the same whether the caller sends `{"household[0].age": 30}` or `{"household": [{"age": 30}]}`.
//
// A path-keyed answer is one whose key, read with the shared path syntax, holds a row index. Its
// first segment names the value it is written into (the root); the rest of the path is written
// into that value, in the answers' order: objects and arrays on the way are entered, anything
// else in the way is replaced, arrays are padded with empty rows up to the index, and the answer
// lands at the end of the path (null when it was declined or not presented). The root starts from
// the answer sent under its own key when that is an answered array or object, so rows sent whole
// and rows sent by path are read together (where both give one place, the later write, the
// path's, wins).
//
// Bounds: a row index of `kMaxRepeatInstances` (10,000) or more, a path of more than
// `kMaxAnswerPathSegments` segments, wildcards or bracketed texts in the path, or padding past
// `kMaxAnswerRowSlots` array elements in all, leave the answer unread: expressions do not see it
// (neither as rows nor under its key, whose 0-based index would otherwise answer a 1-based
// reference). The record's inputs keep every answer exactly as sent; nothing here reads them.
//
// Users: the screener evaluation (`answers_host` in strategies.cpp) and its tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/outcome.h"

namespace quorvane::eval {

// Segments of a path-keyed answer's key that are read as rows; longer paths are left unread. Real
// Screeners nest two or three groups (a path of under ten segments); the bound keeps the levels
// that the rows add to an answer's own small.
inline constexpr std::size_t kMaxAnswerPathSegments = 32;

// Array elements the rows of one evaluation may hold beyond the answers sent whole, padding
// included: the instance bound of `evaluate_def`, so that a few keys naming high indexes cannot
// make a small call build millions of rows.
inline constexpr std::size_t kMaxAnswerRowSlots = 250'000;

struct AnswerRows {
  // Root key to the value expressions see under it, in the order the roots first occur.
  std::vector<std::pair<std::string, boost::json::value>> roots;
  // The keys that expressions do not read as written: every path-keyed answer (read through
  // `roots`, or not at all past the bounds) and every root (replaced by its entry in `roots`).
  // Views into the keys of the inputs passed in.
  std::unordered_set<std::string_view> taken;
};

// The rows of the path-keyed answers among `inputs`; empty when there are none. Linear in the
// size of the keys and the answers they copy, plus the padding (at most kMaxAnswerRowSlots).
AnswerRows read_answer_rows(const ScreenerInputs& inputs);

}  // namespace quorvane::eval
