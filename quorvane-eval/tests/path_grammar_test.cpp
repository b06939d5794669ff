// The grammar of a written item path, rule by rule: for plain keys, rows, wildcards and odd
// texts, what each reader answers. The odd texts are those a caller meets in data sent by a
// user ("h[01].a", an index past 64 bits, a bracket never closed): each reader keeps the answer
// its callers give, and where two readers answer differently the table shows both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"

namespace quorvane::eval {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint64_t kMax = UINT64_MAX;

struct TextCase {
  std::string_view text;
  bool in_row;                                  // lies_in_row
  std::size_t key_end;                          // key_end(text, 0)
  std::size_t open;                             // find_bracket: its "[" (npos: none)
  std::size_t close;                            // and its "]" (npos: never closed)
  std::optional<std::uint64_t> written;         // read_written_index of a closed first bracket
  std::optional<std::uint64_t> digits;          // read_index_digits of it
  bool plain;                                   // is_plain_path_text
  std::vector<std::uint64_t> plain_indexes;     // what read_plain_path reports, when plain
  std::optional<std::pair<std::string, std::uint64_t>> split;  // split_instance_path
};

using Split = std::pair<std::string, std::uint64_t>;

const TextCase kTexts[] = {
    // text, in row, key end, "[", "]", canonical index, any digits, plain, indexes, split
    {"", false, 0, npos, npos, {}, {}, false, {}, {}},
    {"g", false, 1, npos, npos, {}, {}, true, {}, {}},
    {"g.b", false, 1, npos, npos, {}, {}, true, {}, {}},
    {"g[2]", true, 1, 1, 3, 2, 2, true, {2}, Split{"g", 2}},
    {"g[2].h[0].x", true, 1, 1, 3, 2, 2, true, {2, 0}, {}},
    {"g[2].h[10]", true, 1, 1, 3, 2, 2, true, {2, 10}, Split{"g[2].h", 10}},
    {"a[1][2].b", true, 1, 1, 3, 1, 1, true, {1, 2}, {}},
    {"g[*].h[*].x", true, 1, 1, 3, {}, {}, false, {}, {}},
    {"g[*]", true, 1, 1, 3, {}, {}, false, {}, {}},
    {"g..b", false, 1, npos, npos, {}, {}, false, {}, {}},
    {"g.b.", false, 1, npos, npos, {}, {}, false, {}, {}},
    {".g", false, 0, npos, npos, {}, {}, false, {}, {}},
    {"h[0]a", true, 1, 1, 3, 0, 0, false, {}, {}},
    // A leading zero: no canonical index, but digits the parser reads as 1, and so does the
    // split, which falls back to the parser.
    {"h[01].a", true, 1, 1, 4, {}, 1, false, {}, {}},
    {"h[01]", true, 1, 1, 4, {}, 1, false, {}, Split{"h", 1}},
    {"h[]", true, 1, 1, 2, {}, {}, false, {}, {}},
    // Past 64 bits: no index under any reader (the parser keeps it as a bracketed key).
    {"h[18446744073709551616]", true, 1, 1, 22, {}, {}, false, {}, {}},
    // The largest index: past the canonical reader's 18 digits, read by the others.
    {"h[18446744073709551615]", true, 1, 1, 22, {}, kMax, false, {}, Split{"h", kMax}},
    {"h[0", true, 1, 1, npos, {}, {}, false, {}, {}},
    {"h]", false, 1, npos, npos, {}, {}, false, {}, {}},
    {"h[+1]", true, 1, 1, 4, {}, {}, false, {}, Split{"h", 1}},
    {"h[a.b]", true, 1, 1, 5, {}, {}, false, {}, {}},
};

TEST(PathGrammar, EachRuleAnswersAsItsCallersRead) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(lies_in_row(c.text), c.in_row);
    EXPECT_EQ(key_end(c.text, 0), c.key_end);
    const std::optional<Bracket> bracket = find_bracket(c.text);
    EXPECT_EQ(bracket ? bracket->open : npos, c.open);
    EXPECT_EQ(bracket ? bracket->close : npos, c.close);
    if (bracket && bracket->closed()) {
      EXPECT_EQ(read_written_index(bracket->inner(c.text)), c.written);
      EXPECT_EQ(read_index_digits(bracket->inner(c.text)), c.digits);
      const std::optional<IndexStep> step = index_at(c.text, bracket->open);
      EXPECT_EQ(step ? std::optional<std::uint64_t>(step->index) : std::nullopt, c.written);
      if (step) {
        EXPECT_EQ(step->end, bracket->end());
      }
    }
    std::vector<std::uint64_t> indexes;
    const bool plain = read_plain_path(
        c.text, [&](std::size_t, std::uint64_t index, std::size_t) { indexes.push_back(index); });
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(is_plain_path_text(c.text), c.plain);
    if (plain) {
      EXPECT_EQ(indexes, c.plain_indexes);
    }
    EXPECT_EQ(split_instance_path(c.text), c.split);
  }
}

TEST(PathGrammar, StepsRowsAndWildcards) {
  struct Case {
    std::string_view text;
    std::size_t from;
    std::size_t next_step;      // next_step(text, from)
    std::size_t next_row_end;   // next_row_end(text, from)
    std::size_t wildcard;       // find_wildcard(text, from)
    bool in_row_from;           // lies_in_row(text, from)
  };
  const Case cases[] = {
      {"r[0].s[1].x", 0, 1, 4, npos, true},
      {"r[0].s[1].x", 5, 6, 9, npos, true},
      {"r[0].s[1].x", 9, 9, npos, npos, false},
      {"r[0].s[1].x", 11, npos, npos, npos, false},  // from the end
      {"r[*].x", 0, 1, 4, 1, true},
      {"r[*].x", 2, 4, 4, npos, false},
      {"a]b.c", 0, 3, npos, npos, false},  // a stray "]" belongs to the key
      {"", 0, npos, npos, npos, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
    EXPECT_EQ(next_step(c.text, c.from), c.next_step);
    EXPECT_EQ(next_row_end(c.text, c.from), c.next_row_end);
    EXPECT_EQ(find_wildcard(c.text, c.from), c.wildcard);
    EXPECT_EQ(lies_in_row(c.text, c.from), c.in_row_from);
  }
  EXPECT_TRUE(is_wildcard("*"));
  EXPECT_FALSE(is_wildcard("**"));
  EXPECT_FALSE(is_wildcard(""));
}

TEST(PathGrammar, RowsFromTheInnermostOut) {
  // last_row_end walked as the state builtins walk the rows around an item path.
  const std::pair<std::string_view, std::vector<std::size_t>> cases[] = {
      {"r[0].s[1]", {9, 4}},
      {"r[0].s[1].x", {9, 4}},
      {"r[0]", {4}},
      {"h[0]a", {}},           // "]" followed by a key ends no row
      {"g.b", {}},
      {"", {}},
      {"a[1][2].b", {7}},      // "]" followed by "[" ends no row of its own
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::size_t> ends;
    for (std::size_t end = last_row_end(text); end != npos; end = last_row_end(text, end - 1)) {
      ends.push_back(end);
    }
    EXPECT_EQ(ends, expected) << text;
  }
  EXPECT_EQ(last_bracket_open("a[0].b[3]"), 6u);
  EXPECT_EQ(last_bracket_open("a[0].b"), npos);
  EXPECT_EQ(last_bracket_open("a]"), npos);
  EXPECT_EQ(last_bracket_end("r[0].g"), 4u);
  EXPECT_EQ(last_bracket_end("r.g"), npos);
}

}  // namespace
// A path names a row itself when it ends with a bracket step; a key ending in "]" reads so too,
// as every caller read it before the rule had a name.
TEST(PathGrammar, NamesARowWhenItEndsWithABracket) {
  const std::pair<std::string_view, bool> cases[] = {
      {"r[0]", true}, {"r[0].s[2]", true}, {"r[*]", true}, {"r[0].x", false},
      {"r", false},   {"", false},         {"h]", true},
  };
  for (const auto& [text, row] : cases) EXPECT_EQ(names_row(text), row) << text;
}

}  // namespace quorvane::eval
