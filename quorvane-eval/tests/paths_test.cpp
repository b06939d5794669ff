// The index-free form written into a reused buffer: every kind of path (plain keys, plain
// indexes, brackets that are not plain steps, empty steps, stray brackets) gives what the
// allocating form gives, whatever the buffer held before.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "quorvane/eval/types/paths.h"

namespace quorvane::eval {
namespace {

TEST(IndexFreePathInto, MatchesTheAllocatingFormWithADirtyBuffer) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"a", "a"},
      {"a.b.c", "a.b.c"},
      {"a]b", "a]b"},          // a stray "]" without "[" leaves the path as it is
      {"x]", "x]"},
      {".a", "a"},             // empty steps are dropped
      {"a..b", "a.b"},
      {"a.", "a"},
      {"items[0].total", "items.total"},
      {"g[10].x[3]", "g.x"},
      {"a[*].b[x].c", "a.b.c"},
      {"a[0]b", "a.b"},
      {"a]b[0]", "a]b"},
      {"a[0", "a.[0"},
  };
  std::string buffer = "left over from an earlier, much longer path";
  for (const auto& [path, expected] : cases) {
    index_free_path_into(path, buffer);
    EXPECT_EQ(buffer, expected) << path;
    EXPECT_EQ(index_free_path(path), expected) << path;
  }
}

}  // namespace
}  // namespace quorvane::eval
