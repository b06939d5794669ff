// Version triples and constraints, which the evaluation engine calls directly, and the name
// index as it grows past its first table. Registry documents, lookup and lifecycle are tested
// through the Python functions (tests/documents/).
#include "quorvane/registry_client/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

struct TripleCase {
  std::string text;
  VersionTriple expected;
  friend void PrintTo(const TripleCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class VersionTripleTest : public ::testing::TestWithParam<TripleCase> {};

TEST_P(VersionTripleTest, Reads) {
  const VersionTriple got = parse_version_triple(GetParam().text);
  const VersionTriple& want = GetParam().expected;
  EXPECT_EQ(got, want) << got.major << "." << got.minor << "." << got.patch;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionTripleTest,
    ::testing::Values(TripleCase{"1.2.3", {1, 2, 3}}, TripleCase{"2", {2, 0, 0}},
                      TripleCase{"1.2.3-beta", {1, 2, 0}}, TripleCase{"rel-1.2.3", {2, 3, 0}},
                      TripleCase{"1..2", {1, 2, 0}}, TripleCase{"+1.02", {1, 2, 0}},
                      TripleCase{"", {0, 0, 0}}, TripleCase{"abc", {0, 0, 0}},
                      TripleCase{"18446744073709551616.1", {1, 0, 0}},
                      TripleCase{"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1}},
                      TripleCase{"1.2.3.4", {1, 2, 3}}, TripleCase{"-1.2", {2, 0, 0}},
                      TripleCase{" 1.2", {2, 0, 0}}, TripleCase{"1.+.3", {1, 3, 0}},
                      TripleCase{"=1.2.3", {2, 3, 0}}, TripleCase{"^1.2", {2, 0, 0}},
                      TripleCase{"1.x", {1, 0, 0}}, TripleCase{"...", {0, 0, 0}}));

TEST(VersionTriple, OrdersLexicographically) {
  EXPECT_LT((VersionTriple{1, 9, 0}), (VersionTriple{1, 10, 0}));
  EXPECT_LT((VersionTriple{1, 99, 99}), (VersionTriple{2, 0, 0}));
  EXPECT_LT((VersionTriple{1, 0, 1}), (VersionTriple{1, 1, 0}));
  EXPECT_EQ(parse_version_triple("1.0"), parse_version_triple("1.0.0"));
}

struct SatisfiesCase {
  std::string version;
  std::string constraint;
  bool expected;
  friend void PrintTo(const SatisfiesCase& c, std::ostream* os) {
    *os << "'" << c.version << "' against '" << c.constraint << "'";
  }
};

class VersionSatisfiesTest : public ::testing::TestWithParam<SatisfiesCase> {};

TEST_P(VersionSatisfiesTest, Holds) {
  EXPECT_EQ(version_satisfies(GetParam().version, GetParam().constraint), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionSatisfiesTest,
    ::testing::Values(
        SatisfiesCase{"1.5", ">=1.0 <2.0", true}, SatisfiesCase{"2.0.0", ">=1.0 <2.0", false},
        SatisfiesCase{"1.0", ">=1.0 <2.0", true}, SatisfiesCase{"0.9.9", ">=1.0 <2.0", false},
        SatisfiesCase{"1.2.0", "1.2", true}, SatisfiesCase{"1.2.1", "1.2", false},
        SatisfiesCase{"1.0.0", ">= 1.0", true}, SatisfiesCase{"1.5.0", ">= 1.0", false},
        SatisfiesCase{"2.3", "=1.2.3", true}, SatisfiesCase{"1.2.3", "=1.2.3", false},
        SatisfiesCase{"2.0.0", "^1.2", true}, SatisfiesCase{"1.2.0", "^1.2", false},
        SatisfiesCase{"2.0.0", "~1.2", true}, SatisfiesCase{"1.0.0", "1.x", true},
        SatisfiesCase{"1.5.0", "1.x", false}, SatisfiesCase{"0.0.0", "*", true},
        SatisfiesCase{"1.0.0", "*", false},
        SatisfiesCase{"0.0.1", ">", true}, SatisfiesCase{"0.0.0", ">", false},
        SatisfiesCase{"0.0.0", "<", false}, SatisfiesCase{"9.9.9", "<", false},
        SatisfiesCase{"0.0.0", ">=", true}, SatisfiesCase{"0.0.0", "<=", true},
        SatisfiesCase{"0.0.1", "<=", false},
        SatisfiesCase{"abc", "0.0.0", true}, SatisfiesCase{"abc", ">0", false},
        SatisfiesCase{"1.2.3", "<=1.2.3", true}, SatisfiesCase{"1.2.4", "<=1.2.3", false},
        SatisfiesCase{"1.2.3", "<1.2.3", false}, SatisfiesCase{"1.2.3", ">1.2.3", false},
        SatisfiesCase{"1.2.4", ">1.2.3", true},
        // ">=" needs two characters: "=>1" and "=<1" are whole versions (1 is skipped: "=>1").
        SatisfiesCase{"0.0.0", "=>1", true}, SatisfiesCase{"1.0.0", "=>1", false},
        // No tokens admits everything.
        SatisfiesCase{"7.7.7", "", true}, SatisfiesCase{"7.7.7", " \t\n ", true},
        // Every token must hold.
        SatisfiesCase{"1.5.0", ">=1.0 <2.0 1.5", true}, SatisfiesCase{"1.5.0", ">=1.0 <2.0 1.6", false},
        SatisfiesCase{"1.5.0", "  >=1.0\t\t<2.0  ", true},
        // Several bounds on one side: the tightest decides, in either order, a strict bound
        // over an inclusive one at the same version.
        SatisfiesCase{"1.0.0", ">=1.0 >1.0", false}, SatisfiesCase{"1.0.0", ">1.0 >=1.0", false},
        SatisfiesCase{"1.0.1", ">1.0 >=1.0", true}, SatisfiesCase{"1.5.0", ">=2.0 >=1.0", false},
        SatisfiesCase{"2.0.0", "<=2.0 <2.0", false}, SatisfiesCase{"2.0.0", "<2.0 <=2.0", false},
        SatisfiesCase{"2.5.0", "<2.0 <=3.0", false}, SatisfiesCase{"1.9.9", "<=3.0 <2.0", true},
        // Equal versions: the same one twice holds; two different ones never do.
        SatisfiesCase{"1.2.0", "1.2 1.2.0", true}, SatisfiesCase{"1.2.0", "1.2 1.3 1.2", false},
        SatisfiesCase{"1.3.0", "1.2 1.3", false}));

// Tokens are separated by the characters of Unicode White_Space, and by nothing else.
TEST(VersionSatisfies, SplitsAtEveryUnicodeWhiteSpace) {
  const char* const kSeparators[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
      "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
      "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  for (const char* separator : kSeparators) {
    const std::string constraint = std::string(">=1.0") + separator + "<2.0";
    EXPECT_TRUE(version_satisfies("1.5.0", constraint)) << "separator U+" << separator;
    EXPECT_FALSE(version_satisfies("2.5.0", constraint)) << "separator U+" << separator;
  }
  // Not White_Space: the information separators, zero-width space and the BOM keep one token,
  // read as ">=" followed by the version "1.0?<2.0" whose pieces "1" and "0?<2" and "0" give 1.0.0.
  for (const char* joiner : {"\x1c", "\x1f", "\u200B", "\uFEFF", "\u180E"}) {
    const std::string constraint = std::string(">=1.0") + joiner + "<2.0";
    EXPECT_TRUE(version_satisfies("9.0.0", constraint)) << "joiner " << joiner;
  }
}

// Names added without a reservation, so the table grows several times; each of the 700 names
// recurs every 700 positions, and its positions come back in document order.
TEST(RegistryNameIndex, GrowsAndKeepsDocumentOrder) {
  std::vector<RegistryEntry> entries(5000);
  RegistryNameIndex index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "x-n" + std::to_string(i % 700);
    index.add(entries, i);
  }
  for (std::size_t n : {0u, 1u, 699u}) {
    std::vector<std::size_t> want;
    for (std::size_t i = n; i < entries.size(); i += 700) want.push_back(i);
    EXPECT_EQ(index.positions(entries, "x-n" + std::to_string(n)), want) << n;
  }
  EXPECT_TRUE(index.positions(entries, "x-n700").empty());
  EXPECT_TRUE(RegistryNameIndex().positions(entries, "x-n0").empty());
}

}  // namespace
}  // namespace quorvane
