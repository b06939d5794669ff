// The flat path tables of the repeat index and the recalculation pass, checked against a
// standard map as the oracle: every lookup after every recording, across growth, for keys that
// are empty, long, or differ in one byte.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/eval/types/path_table.h"

namespace quorvane::eval {
namespace {

// Sizes must agree, then each probe is looked up both ways: a probe the oracle lacks must give
// `end()` and `contains` false, a present one an entry holding that same key and the oracle's
// type.
void expect_same(const PathTypes& table, const std::map<std::string, std::string>& oracle,
                 const std::vector<std::string>& probes) {
  EXPECT_EQ(table.size(), oracle.size());
  for (const std::string& probe : probes) {
    const auto expected = oracle.find(probe);
    const PathTypes::Entry* found = table.find(probe);
    if (expected == oracle.end()) {
      EXPECT_EQ(found, table.end()) << probe;
      EXPECT_FALSE(table.contains(probe)) << probe;
    } else {
      ASSERT_NE(found, table.end()) << probe;
      EXPECT_EQ(found->first, probe);
      EXPECT_EQ(found->second, expected->second) << probe;
    }
  }
}

// The table is compared with the oracle after every recording, so a type that is replaced or
// recorded again is checked at the step where it happens. The oracle's `operator[]` keeps the last
// type given for a path.
TEST(PathTypes, AnswersAsAMapOfTheLastRecording) {
  const std::string long_key(40, 'x');
  const std::vector<std::pair<std::string, std::string>> recordings = {
      {"rows[0].price", "number"},
      {"rows.price", "number"},
      {"", "string"},
      {"rows[0].price", "integer"},  // a later recording replaces the type
      {long_key, "date"},
      {long_key + "y", "money"},
      {"rows[1].price", "number"},
      {"rows[0].pricf", "boolean"},  // one byte apart
      {"", "string"},                // the same type again changes nothing
      {"a.b.c.d.e.f.g.h.i.j.k.l.m.n", "a dataType longer than a short string"},
  };
  // The prefixes "rows" and "rows[0]" and a key one byte past `long_key` are never recorded, so
  // each must miss.
  std::vector<std::string> probes = {"rows", "rows[0]", "rows[2].price", long_key + "z", "x"};
  for (const auto& [path, type] : recordings) probes.push_back(path);

  PathTypes table;
  std::map<std::string, std::string> oracle;
  for (const auto& [path, type] : recordings) {
    table.record(path, type);
    oracle[path] = type;
    expect_same(table, oracle, probes);
  }
}

TEST(PathTypes, GrowsWithoutLosingAKey) {
  // A reserve of 0 or 10 leaves the table to grow many times over 3000 keys; 5000 reserves more
  // room than the keys need.
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
    SCOPED_TRACE(reserved);
    PathTypes table;
    table.reserve(reserved);
    std::map<std::string, std::string> oracle;
    std::vector<std::string> probes;
    for (int i = 0; i < 3000; ++i) {
      // For example, i = 1234 gives "g[234].m1". Each i gives a different path, so all 3000 are
      // distinct and the final size must be 3000.
      const std::string path = "g[" + std::to_string(i % 1000) + "].m" + std::to_string(i / 1000);
      const std::string type = i % 3 == 0 ? "number" : "string";
      table.record(path, type);
      oracle[path] = type;
      probes.push_back(path);
      // Suffixed probes are never recorded and must all miss among the grown table's keys.
      probes.push_back(path + ".absent");
    }
    expect_same(table, oracle, probes);
  }
}

TEST(PathTypes, EqualMeansTheSamePathsAndTypesInAnyOrder) {
  const auto build = [](std::vector<std::pair<const char*, const char*>> recordings) {
    PathTypes table;
    for (const auto& [path, type] : recordings) table.record(path, type);
    return table;
  };
  const PathTypes base = build({{"a", "number"}, {"b[0].c", "string"}, {"b.c", "string"}});
  EXPECT_TRUE(base == build({{"b.c", "string"}, {"a", "number"}, {"b[0].c", "string"}}));
  // "a" first recorded as "date", then replaced by "number", equals base: only the last type of
  // each path counts, not the order.
  EXPECT_TRUE(base ==
              build({{"a", "date"}, {"b[0].c", "string"}, {"b.c", "string"}, {"a", "number"}}));
  // Tables are unequal when they differ by one type, lack a key, or hold one extra key.
  EXPECT_FALSE(base == build({{"a", "number"}, {"b[0].c", "string"}, {"b.c", "integer"}}));
  EXPECT_FALSE(base == build({{"a", "number"}, {"b[0].c", "string"}}));
  EXPECT_FALSE(base ==
               build({{"a", "number"}, {"b[0].c", "string"}, {"b.c", "string"}, {"d", "x"}}));
}

// The plain scan answers as the library's find_first_of, for every start position.
TEST(FindAnyOf, AnswersAsFindFirstOf) {
  const std::vector<std::string> texts = {"", "a", "rows[3].price", "a.b", "[", "]", "x[]y.z",
                                          "no separators at all", "..", "a[0][1].b[2]"};
  const std::vector<std::string> sets = {".[", "[]", "[].", "x", ""};
  for (const std::string& text : texts) {
    for (const std::string& set : sets) {
      // `from` runs one past the end, where `find_first_of` answers npos, as it does for the empty
      // set.
      for (std::size_t from = 0; from <= text.size() + 1; ++from) {
        EXPECT_EQ(find_any_of(text, set, from), std::string_view(text).find_first_of(set, from))
            << text << " / " << set << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::eval
