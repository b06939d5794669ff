// The values map every phase reads and writes, and the bound on the repeat instances its keys
// can make a phase build.
//
// The values map keeps insertion order, so where two writers land on one path the later one in
// document order wins. Once the driver has read the data (`normalise_sent_data`,
// rebuild/initial_values.h) the map holds member paths only: no list of rows and no group's
// object as sent; how many rows each list sent is kept beside it (`SentRowLists`). A key may
// name any instance index (g[999999999999].x); no phase expands,
// assembles or sizes anything for an instance at or beyond `kMaxRepeatInstances`.
//
// Users: every phase of the evaluation (rebuild, recalculation, revalidation) and the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane::eval {

// The path-keyed values map: value path to JSON value, in insertion order.
using ValuesMap = boost::json::object;

// Instance counts and indexes beyond this are not expanded or assembled (the expansion caps
// `minRepeat` and data counts at it, the repeat index ignores instances past it).
inline constexpr std::uint64_t kMaxRepeatInstances = 10'000;
// How many rows each list of rows the data sent holds, by the path of the group instance it was
// sent for ("r", "r[0].s"): the lists themselves are set aside at entry, and the expansion reads
// their lengths here (a row sent as `{}` or as no object has no member path to count it by).
using SentRowLists = std::unordered_map<std::string, std::uint64_t>;

// Bracketed levels of one key that are read as instance levels (by the repeat index and the
// expansion's count of instances from data keys).
inline constexpr std::size_t kMaxRepeatNesting = 64;

}  // namespace quorvane::eval
