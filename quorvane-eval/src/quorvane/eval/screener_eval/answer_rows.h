// Screener answers as expressions read them: the answers opened as the mapping's and the
// migration's reader opens data (`open_answers`, quorvane/runtime_mapping/path.h), so that a
// member sent by flat path reads as its nested form at any level. `household[0].age` is the
// member `age` of the first row of `household` (value paths count rows from 0, expressions from
// 1), and a row that holds `{"addr.city": "Oslo"}` or `{"inspections[1].result": "fail"}` holds
// `addr.city` and the second inspection's result: `$household[1].age`, `$household[*].age` and
// `$premises[1].inspections[2].result` read the same whether the caller sends the rows whole, by
// their paths, or both mixed. Where a place is sent both inside a container and by its flat path,
// a row's member reads the list's value and a plain group's member the flat path's, whatever the
// order of the answers. A value that is no container gives way to rows sent by path below it.
// Missing rows between indexes are empty rows.
//
// Declined and not-presented answers hide a place and everything below it: the place reads null,
// however the answers were sent (a key `applicant` declined hides `applicant.name` sent by flat
// path as well as a nested `{"name": ...}`; a key `education[0].gpa` declined hides that member
// of a row sent inside the list `education`). `HiddenPlaces` finds the key above an answer.
//
// Bounds: an answer whose key holds a row index of `kMaxRepeatInstances` (10,000) or more, more
// than `kMaxAnswerPathSegments` segments, or a wildcard or bracketed text beside a row index is
// left unread: expressions do not see it (neither as rows nor under its key, whose 0-based index
// would otherwise answer a 1-based reference). The rows that names add beyond the answers sent
// whole pad no more than `kMaxAnswerRowSlots` elements in all; a part past that is left out. The
// record's inputs keep every answer exactly as sent.
//
// Copies: an answer that no other answer's key reaches into and that holds no member named by a
// path is read where it lies; only the answers that are put together with others are opened into
// a value of their own, which lives as long as the `AnswerFields` that found them.
//
// Users: the screener evaluation (`AnswersHost` in strategies.cpp), the inputs' states
// (`collect_screener_inputs` in determination.cpp) and their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/outcome.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {

// Segments of a path-keyed answer's key that are read as rows; longer paths are left unread. Real
// Screeners nest two or three groups (a path of under ten segments); the bound keeps the levels
// that the rows add to an answer's own small.
inline constexpr std::size_t kMaxAnswerPathSegments = 32;

// Array elements that the rows of one evaluation may pad beyond the answers sent whole: the
// instance bound of `evaluate_def`, so that a few keys naming high indexes cannot make a small
// call build millions of rows.
inline constexpr std::size_t kMaxAnswerRowSlots = 250'000;

// The places of the inputs whose state is declined or not-presented: each key read as a path
// (`parse_path`; a key of member names and row indexes only, else it hides its own key alone).
// Built in time linear in those keys' lengths.
class HiddenPlaces {
 public:
  explicit HiddenPlaces(const ScreenerInputs& inputs);

  bool empty() const { return states_.size() == 1; }
  // The state of the nearest hidden key strictly above `key`'s path (`applicant` above
  // `applicant.name` and `applicant.addr.city`, `education[0]` above `education[0].gpa`);
  // nullopt when there is none. Linear in the length of `key`.
  std::optional<AnswerState> state_above(std::string_view key) const;
  // The hidden places of more than one segment, each once.
  const std::vector<PathSegments>& deep_places() const { return deep_; }

 private:
  // The edge from `node` by `segment`, as one key: the node, the segment's kind, its text or index.
  static std::string edge_key(std::uint32_t node, const PathSegment& segment);
  std::optional<std::uint32_t> child(std::uint32_t node, const PathSegment& segment) const;

  std::vector<std::optional<AnswerState>> states_;  // by node; node 0 is the root
  std::unordered_map<std::string, std::uint32_t> edges_;
  std::vector<PathSegments> deep_;
};

// Every item key (first segment) with the value expressions see under it: declined and
// not-presented answers, and whatever lies at or below a hidden place, read null. Made once per
// evaluation, it finds the value of one key when asked, so that a caller converts only the
// answers its expressions read. The values are borrowed: from `inputs` where an answer is read as
// it lies, else from the answers put together, which this object keeps. The values of `inputs`
// that are put together are lent to the opener and back (moved, not copied) while it is made;
// they are all back when it is made, also when making it throws. The inputs must outlive it,
// unchanged. Made in time linear in the size of the answers, plus the padding (at most
// kMaxAnswerRowSlots).
class AnswerFields {
 public:
  explicit AnswerFields(ScreenerInputs& inputs);
  AnswerFields(const AnswerFields&) = delete;
  AnswerFields& operator=(const AnswerFields&) = delete;

  // The value under the item key `key`, or nullptr when no answer gives one.
  const boost::json::value* find(std::string_view key) const;
  // The keys holding a '[' (which only a name that spells no place keeps: "a[*]"), with their
  // values: those a read of a path whose fields are stored per row could gather.
  const std::vector<std::pair<std::string_view, const boost::json::value*>>& bracketed() const {
    return bracketed_;
  }

 private:
  enum class Route : std::uint8_t { Unread, AsItLies, PutTogether };

  const ScreenerInputs& inputs_;
  std::vector<Route> routes_;          // by input position
  std::optional<boost::json::value> opened_;  // an object: the answers put together, by item key
  std::vector<std::pair<std::string_view, const boost::json::value*>> bracketed_;
};

}  // namespace quorvane::eval
