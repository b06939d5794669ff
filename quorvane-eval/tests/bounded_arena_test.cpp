// The bounded arena behind one evaluation call's values maps and result document: it bumps
// through blocks up to its cap, serves the heap past it and frees what the heap served; and a
// Definition whose calculation never settles, rewriting a growing string on every walk, holds no
// more than the cap plus what is alive, although it asks for many times that.
#include "quorvane/eval/bounded_arena.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/driver.h"

namespace quorvane::eval {
namespace {

bool aligned(const void* p, std::size_t align) {
  return reinterpret_cast<std::uintptr_t>(p) % align == 0;
}

TEST(BoundedArena, ServesBlocksUpToTheCapThenTheHeapAndFreesOnlyWhatTheHeapServed) {
  constexpr std::size_t kCap = 64 * 1024;
  BoundedArena arena(kCap);
  struct Taken {
    void* p;
    std::size_t n;
    std::size_t align;
  };
  std::vector<Taken> taken;
  // Requests of mixed sizes and alignments, zero bytes among them, until well past the cap.
  const std::size_t sizes[] = {0, 1, 7, 24, 100, 4096, 9000};
  const std::size_t aligns[] = {1, 8, 16, 64};
  for (std::size_t i = 0; arena.requested_bytes() < 4 * kCap; ++i) {
    const std::size_t n = sizes[i % std::size(sizes)];
    const std::size_t align = aligns[i % std::size(aligns)];
    void* p = arena.allocate(n, align);
    ASSERT_TRUE(aligned(p, align)) << n << " " << align;
    if (n > 0) static_cast<unsigned char*>(p)[n - 1] = 1;  // the memory is there (ASan)
    taken.push_back(Taken{p, n, align});
  }
  EXPECT_LE(arena.block_bytes(), kCap);
  EXPECT_GT(arena.block_bytes(), kCap / 2);  // the blocks took most of the cap first
  EXPECT_GT(arena.heap_bytes(), 2 * kCap);   // the rest came from the heap
  // Giving everything back frees every heap request and nothing else (a block pointer handed to
  // the heap would crash or show under the sanitizer).
  for (const Taken& t : taken) arena.deallocate(t.p, t.n, t.align);
  EXPECT_EQ(arena.heap_bytes(), 0u);
  EXPECT_GT(arena.peak_heap_bytes(), 2 * kCap);
}

TEST(BoundedArena, ARequestLargerThanTheNextBlockLeavesTheCurrentBlockOpen) {
  BoundedArena arena(1 << 20);
  char* first = static_cast<char*>(arena.allocate(8, 8));
  void* large = arena.allocate(3 * BoundedArena::kFirstBlock * BoundedArena::kGrowth, 8);
  char* next = static_cast<char*>(arena.allocate(8, 8));
  EXPECT_EQ(next, first + 8);  // still bumping through the first block
  EXPECT_EQ(arena.heap_bytes(), 0u);
  arena.deallocate(large, 3 * BoundedArena::kFirstBlock * BoundedArena::kGrowth, 8);
}

TEST(BoundedArena, RequestsJustLargerThanTheNextBlockKeepTheBlocksFew) {
  // Each such request gets a block of its own; if the next block did not grow with them, the
  // cap would be cut into thousands of blocks and every heap deallocation would scan them all.
  BoundedArena arena(std::size_t{32} << 20);
  for (int i = 0; i < 4000; ++i) (void)arena.allocate(BoundedArena::kFirstBlock + 1, 8);
  EXPECT_LE(arena.block_count(), 16u);
  EXPECT_LE(arena.block_bytes(), std::size_t{32} << 20);
}

TEST(BoundedArena, AZeroCapServesEverythingFromTheHeap) {
  BoundedArena arena(0);
  void* p = arena.allocate(32, 16);
  void* empty = arena.allocate(0, 1);
  EXPECT_EQ(arena.block_bytes(), 0u);
  EXPECT_EQ(arena.heap_bytes(), 32u);
  arena.deallocate(p, 32, 16);
  arena.deallocate(empty, 0, 1);
  EXPECT_EQ(arena.heap_bytes(), 0u);
}

// A tree of nested objects, arrays and long strings (none fits in a string's inline room).
boost::json::value nested_tree(const boost::json::storage_ptr& storage) {
  return boost::json::parse(
      R"({"a": {"b": [1, "a string longer than any inline buffer", {"c": "another long text"}]},
          "d": ["x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x", [[]], {}]})",
      storage);
}

// Dropping a tree gives back everything the heap served for it: with a cap that the tree
// overflows, its heap part is freed (the walk is only skipped while nothing came from the
// heap); a tree of another storage is dropped as usual (a leak shows under the sanitizer).
TEST(BoundedArena, DropFreesWhatTheHeapServedAndLeavesAnEmptyTree) {
  struct Case {
    std::size_t cap;
    bool spills;
  };
  for (const Case c : {Case{std::size_t{1} << 20, false}, Case{64, true}, Case{0, true}}) {
    BoundedArena arena(c.cap);
    const boost::json::storage_ptr storage(&arena);
    boost::json::value value = nested_tree(storage);
    boost::json::object object = nested_tree(storage).as_object();
    EXPECT_EQ(arena.never_spilled(), !c.spills) << c.cap;
    arena.drop(value);
    arena.drop(object);
    EXPECT_TRUE(value.is_null()) << c.cap;
    EXPECT_TRUE(object.empty()) << c.cap;
    EXPECT_EQ(arena.heap_bytes(), 0u) << c.cap;
    // Both stay usable in the arena.
    EXPECT_EQ(value.storage().get(), &arena);
    EXPECT_EQ(object.storage().get(), &arena);
    object["k"] = nested_tree(storage);
    value = object;
    EXPECT_EQ(value.at("k").at("d").at(0).as_string(), "x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x");
  }
  BoundedArena arena;
  boost::json::value elsewhere = nested_tree({});
  boost::json::object elsewhere_object = nested_tree({}).as_object();
  arena.drop(elsewhere);
  arena.drop(elsewhere_object);
  EXPECT_TRUE(elsewhere.is_null());
  EXPECT_TRUE(elsewhere_object.empty());
  EXPECT_EQ(arena.requested_bytes(), 0u);
}

// `s` appends a kilobyte to itself on every walk and never settles: each phase walks its
// calculations a hundred times, so the call asks for megabytes of strings (every rewrite is a
// new string), while at most a few of them are alive at once.
constexpr const char* kGrowingString = R"json({
  "$quorvane": "1.0.0", "url": "urn:t", "version": "1",
  "items": [
    {"key": "s", "type": "field", "dataType": "string", "calculate": "$s & $pad"},
    {"key": "pad", "type": "field", "dataType": "string"}
  ]
})json";

TEST(BoundedArena, ANeverSettlingCalculationHoldsTheCapPlusWhatIsAlive) {
  constexpr std::size_t kCap = 256 * 1024;
  BoundedArena arena(kCap);
  const boost::json::storage_ptr storage(&arena);
  boost::json::object data;
  data["s"] = "";
  data["pad"] = std::string(1024, 'x');
  std::size_t final_length = 0;
  {
    const boost::json::value definition = boost::json::parse(kGrowingString);
    std::vector<NodeFlags> flags;
    const boost::json::value result =
        evaluate_read_definition(definition, std::move(data), EvalInputs{}, storage, flags);
    EXPECT_EQ(result.storage().get(), storage.get());  // the document is in the given arena
    final_length = result.at("values").at("s").as_string().size();
    EXPECT_GE(final_length, 100u * 1024);
    // Every rewrite of `s` was asked of the arena: many times the cap.
    EXPECT_GT(arena.requested_bytes(), 20 * kCap);
    EXPECT_LE(arena.block_bytes(), kCap);
    // Alive at once: the last strings of the passes' maps, not the rewrites before them.
    EXPECT_LE(arena.peak_heap_bytes(), 8 * final_length);
  }
  EXPECT_EQ(arena.heap_bytes(), 0u);  // the document gave its heap memory back
}

}  // namespace
}  // namespace quorvane::eval
