// The data of an evaluation as every phase reads it: the answers opened once, at entry, into the
// paths of their members by the module's one opener of answers (`open_answer_members`,
// quorvane/runtime_mapping/path.h), which mappings, migrations and the Screener read through
// too, so that a member sent twice (in a container and by a flat path) reads by one rule
// whatever the key order.
//
// Only the Definition's groups are opened: a repeatable group's list into its rows, a row and a
// plain group's object into their members, at any depth and however they were sent (nested, by
// flat paths, or mixed). A field's answer, an object or a list of objects among them, is one
// value and is never opened. Each opened container is set aside as sent for the result
// document, and the lists' lengths and the plain groups answered are kept beside the members:
// the row model counts rows from them, and the rows met that are no objects are recorded for
// their diagnostics. No phase reads a container again; the result puts them back, and prunes the
// answers of items that are not relevant from them by the opener's record of where each value lay
// (`SentPlaces`, `prune_as_sent`), never by reading their member names again.
//
// Users: the driver (once per call), the C++ tests that prepare values maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/kind.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

// Where the values of the data lay as sent, as the opener gave them (`AnswerMember::steps`: a
// value's position in each container from the data's root), for pruning the containers the
// result shows. Flat pools: one string of paths and one array of steps for all.
struct SentPlaces {
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  // Every value and opened container below the data's own members (superseded ones too): its
  // path and its steps.
  struct Member {
    Span path;
    Span steps;
  };
  std::string paths;
  std::vector<std::uint32_t> steps;
  std::vector<Member> members;
  // Where the container of each entry of `NormalisedData::set_aside` lay.
  std::vector<Span> shown;
  // A group's object sent at a path where another is shown, whose members the shown one lacked
  // were copied into it: where it lay, the entry of `set_aside` it went into, and the members
  // copied (their positions in it, with their names, by which they are found in the shown one).
  struct Merged {
    Span steps;
    std::size_t shown = 0;
    std::vector<std::pair<std::uint32_t, std::string>> copied;
  };
  std::vector<Merged> merged;

  std::span<const std::uint32_t> steps_of(Span span) const {
    return std::span<const std::uint32_t>(steps.data() + span.at, span.size);
  }
  Span add_steps(std::span<const std::uint32_t> more) {
    const Span span{steps.size(), more.size()};
    for (const std::uint32_t step : more) steps.push_back(step);  // a few: no range insert
    return span;
  }
};

// The data as every phase reads it, made once when the evaluation starts.
struct NormalisedData {
  // Member paths only: every list of rows and every group's object (outside rows, inside rows,
  // or sent by a row's path as `"r[0].g": {...}`) is opened into the paths of its members.
  ValuesMap values;
  // Those containers as sent, in the order met (one per path, the first sent), read by the
  // result document, which puts each back where it stood.
  ValuesMap set_aside;
  // For each entry of `set_aside`, how many entries of `values` stood before it.
  std::vector<std::size_t> set_aside_at;
  // How many rows each list held, by the path of the group instance it was sent for (the larger
  // when two were sent for one); a list sent empty is here with 0 rows.
  SentRowLists row_lists;
  // The plain groups whose object was sent (answered, whatever the object holds).
  std::unordered_set<std::string> sent_groups;
  // The rows the opener met that are no object, in the order met, for their diagnostics: an
  // element of a list of rows (a row without members, which the list counts), or a value sent
  // by the row's own path (`"h[1]": 7`), which stays in `values` at the row's path (it gives the
  // group that row, as an element of a list of rows does).
  struct RowNotObject {
    std::string path;        // the row's, "h[0]"
    std::size_t group_size;  // the length of its group's path, "h"
    std::uint64_t index;     // the row's index in its group
    boost::json::kind kind;  // what was sent for it
    bool in_list;            // an element of a list of rows (else sent by its own path)
  };
  std::vector<RowNotObject> rows_not_objects;
  // The place of the first answer left out because the data nests deeper than the opener's
  // bounds (runtime_mapping/path.h); empty when every answer was read.
  std::string left_out;
  // Where every value below the data's own members and every container set aside lay as sent.
  SentPlaces places;
};

// Reads `data` into `NormalisedData` by the Definition's groups (`container_groups`). Where a
// member is sent both inside a container and by its own path, the member's innermost container
// decides, whatever the data's key order: a row's member takes the value of the list of rows; a
// plain group's member (outside rows or inside one) takes its flat path's value. Every key is
// read the opener's way, whatever else the data holds (`"g..b"` and `"g.b."` name `g.b`,
// `"h[0]a"` names `h[0].a`, `"h[01].a"` names `h[1].a`). Iterative; the work is linear in the
// data.
//
// A repeatable group outside rows pre-populated from one of `instances` by a list gets that
// list's rows as if the data had sent them, when the data sends nothing for the group itself (no
// list, no member path below it): they are opened, counted and set aside as sent rows are. A
// value that is no list gives no rows.
NormalisedData normalise_sent_data(
    boost::json::object&& data, const boost::json::value& definition,
    const std::unordered_map<std::string, boost::json::value>& instances = {});

// Takes the answers at `pruned` (item paths, each with how its item leaves its value: `remove`
// or `empty`) out of the containers set aside as sent, where the result shows them in `values`:
// removed from an object, or made null in it or in a list (a row is never removed: the rows
// keep their indexes). `joined` says, for each entry of `sent.set_aside`, whether the result
// holds it at its path (a path the evaluation wrote keeps what it wrote). Each value is found by
// where the opener met it (`sent.places`), whatever spelling its names had; the values are taken
// last first, so that a removal never moves one still to be taken.
void prune_as_sent(ValuesMap& values, const NormalisedData& sent,
                   const std::vector<bool>& joined,
                   std::span<const std::pair<std::string_view, NonRelevantBehavior>> pruned);

}  // namespace quorvane::eval
