// ArenaResource: alignment, blocks that never overlap, requests larger than any block, the
// failure of a request that cannot be met, and trees of Boost.JSON values built in it.
#include "quorvane/py/arena.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quorvane::py {
namespace {

struct Request {
  std::size_t size;
  std::size_t align;
};

// Fills each allocation with its own byte and checks them all afterwards: an allocation that
// overlaps another, or runs past its block, shows as a changed byte (or under the sanitizers).
void check_requests(const std::vector<Request>& requests) {
  ArenaResource arena;
  std::vector<std::pair<unsigned char*, Request>> made;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request r = requests[i];
    auto* p = static_cast<unsigned char*>(arena.allocate(r.size, r.align));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % r.align, 0u) << i;
    std::memset(p, static_cast<int>(i & 0xff), r.size);
    made.emplace_back(p, r);
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    for (std::size_t j = 0; j < made[i].second.size; ++j) {
      ASSERT_EQ(made[i].first[j], static_cast<unsigned char>(i & 0xff)) << i << " byte " << j;
    }
  }
}

TEST(ArenaResource, AllocationsAreAlignedAndApart) {
  const std::vector<std::vector<Request>> cases = {
      // many small requests of mixed alignment, across several blocks
      [] {
        std::vector<Request> r;
        for (std::size_t i = 0; i < 3000; ++i) r.push_back({1 + i % 37, std::size_t{1} << (i % 5)});
        return r;
      }(),
      // the first request already larger than the first block, then small ones
      {{ArenaResource::kFirstBlock * 3, 8}, {5, 1}, {16, 16}},
      // a request much larger than the block in hand between small ones
      {{8, 8}, {(std::size_t{1} << 20) + 1, 8}, {8, 8}, {24, 8}},
      // alignment larger than the block header, and requests of zero bytes
      {{0, 1}, {1, 1}, {64, 64}, {0, 8}, {3, 4096}, {7, 1}},
  };
  for (const auto& requests : cases) check_requests(requests);
}

TEST(ArenaResource, RequestThatCannotBeMetThrows) {
  ArenaResource arena;
  EXPECT_THROW(arena.allocate(std::numeric_limits<std::size_t>::max() - 8, 8), std::bad_alloc);
  // The arena still serves after a failed request.
  EXPECT_NE(arena.allocate(16, 8), nullptr);
}

TEST(ArenaResource, HoldsBoostJsonTrees) {
  ArenaResource arena;
  const boost::json::storage_ptr sp(&arena);
  EXPECT_TRUE(sp.is_deallocate_trivial());
  boost::json::value doc = boost::json::parse(
      R"({"a":[1,2.5,"a string longer than the small buffer"],"b":{"c":null}})", sp);
  boost::json::object& obj = doc.as_object();
  for (int i = 0; i < 200; ++i) obj[std::string("key") + std::to_string(i)] = i;
  EXPECT_EQ(obj.size(), 202u);
  EXPECT_EQ(obj.at("key199").as_int64(), 199);
  EXPECT_EQ(obj.at("a").as_array()[2].as_string(), "a string longer than the small buffer");
  EXPECT_TRUE(obj.at("b").as_object().at("c").is_null());
}

}  // namespace
}  // namespace quorvane::py
