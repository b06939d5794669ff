// Screener answers as expressions read them: the answers opened as the mapping's and the
// migration's reader opens data (`open_answers`, quorvane/runtime_mapping/path.h), so that a
// member sent by flat path reads as its nested form at any level. `household[0].age` is the
// member `age` of the first row of `household` (value paths count rows from 0, expressions from
// 1), and a row that holds `{"addr.city": "Oslo"}` or `{"inspections[1].result": "fail"}` holds
// `addr.city` and the second inspection's result: `$household[1].age`, `$household[*].age` and
// `$premises[1].inspections[2].result` read the same whether the caller sends the rows whole, by
// their paths, or both mixed. Where a place is sent both inside a container and by its flat path,
// a row's member reads the list's value and a plain group's member the flat path's, whatever the
// order of the answers. A declined or not-presented answer is null there; a value that is no
// container gives way to rows sent by path below it. Missing rows between indexes are empty rows.
//
// Bounds: an answer whose key holds a row index of `kMaxRepeatInstances` (10,000) or more, more
// than `kMaxAnswerPathSegments` segments, or a wildcard or bracketed text beside a row index is
// left unread: expressions do not see it (neither as rows nor under its key, whose 0-based index
// would otherwise answer a 1-based reference). The rows that names add beyond the answers sent
// whole pad no more than `kMaxAnswerRowSlots` elements in all; a part past that is left out. The
// record's inputs keep every answer exactly as sent; nothing here reads them.
//
// Users: the screener evaluation (`answers_host` in strategies.cpp) and its tests.
#pragma once

#include <cstddef>

#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/outcome.h"

namespace quorvane::eval {

// Segments of a path-keyed answer's key that are read as rows; longer paths are left unread. Real
// Screeners nest two or three groups (a path of under ten segments); the bound keeps the levels
// that the rows add to an answer's own small.
inline constexpr std::size_t kMaxAnswerPathSegments = 32;

// Array elements that the rows of one evaluation may pad beyond the answers sent whole: the
// instance bound of `evaluate_def`, so that a few keys naming high indexes cannot make a small
// call build millions of rows.
inline constexpr std::size_t kMaxAnswerRowSlots = 250'000;

// The answers as one object, from item key (first segment) to the value expressions see under
// it. Linear in the size of the answers, plus the padding (at most kMaxAnswerRowSlots).
boost::json::value read_answers(const ScreenerInputs& inputs);

}  // namespace quorvane::eval
