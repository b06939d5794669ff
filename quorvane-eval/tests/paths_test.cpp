// The index-free form written into a reused buffer: every kind of path (plain keys, plain
// indexes, brackets that are not plain steps, empty steps, stray brackets) gives what the
// allocating form gives, whatever the buffer held before; and the writer for walks, which
// reuses the form of the part before the last "." from one path to the next, gives the same.
#include <string>
#include <utility>
#include <vector>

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

// Paths in the order of a walk, so that heads repeat, change by their index, change to one that
// is not of the simple form and back, and tails that are not plain keys come between.
TEST(IndexFreePathWriter, GivesWhatTheAllocatingFormGivesInAnyOrder) {
  const std::vector<std::string> paths = {
      "rows[0].price", "rows[0].qty", "rows[1].price", "rows[1].qty",
      "rows[1].sub[0].x", "rows[1].sub[0].y", "rows[1].sub[1].x",
      "rows[2].total", "rows[3]].b", "rows[4.5].c", "rows[5].d", "rows[].e", "rows[6].f",
      "rows[2]", "rows[2].", "rows[2].[3]", "rows[2].a[0]",
      "rows[2].a]", "rows[02].b", "rows[*].c", "rows[x].d",
      "a..b.c", "a..b.d", ".a.b", "a.b", "a.b", "a[0", "a[0.b", "a[0.c",
      "a[0]b.c", "a[0]b.d", "a]b.c", "plain", "", ".", "..", "x.y.z",
      "g[10].x[3].name", "g[10].x[3].label", "g[10].x[4].name",
  };
  IndexFreePathWriter writer;
  std::string out = "left over";
  for (const std::string& path : paths) {
    writer.write(path, out);
    EXPECT_EQ(out, index_free_path(path)) << path;
  }
  // Backwards too, so each head is met after paths of other heads.
  IndexFreePathWriter backwards;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    backwards.write(*it, out);
    EXPECT_EQ(out, index_free_path(*it)) << *it;
  }
}

}  // namespace
}  // namespace quorvane::eval
