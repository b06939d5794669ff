// The dependency-cycle pass on large and dense graphs, where the Python suite would be slow.
#include "quorvane/lint/dependencies.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

namespace quorvane::lint {
namespace {

// A record as pass 4 makes it for a bind's calculate.
ExpressionRecord bind(std::string key, std::string source) {
  std::vector<ExpressionRecord> records;
  std::vector<LintDiagnostic> diagnostics;
  check_zux_parse(source, fmt::format("$.binds.{}.calculate", key), key, records, diagnostics);
  EXPECT_TRUE(diagnostics.empty()) << source;
  return std::move(records.at(0));
}

TEST(DependencyCycles, LongChainClosedAtTheEndIsFoundWithoutRecursion) {
  constexpr int kLength = 100'000;
  std::vector<ExpressionRecord> records;
  records.reserve(kLength);
  for (int i = 0; i < kLength; ++i) {
    records.push_back(bind(fmt::format("k{}", i), fmt::format("$k{} + 1", (i + 1) % kLength)));
  }
  const std::vector<LintDiagnostic> found = check_dependency_cycles(records);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, LintCode::E500);
  EXPECT_EQ(found[0].path, "$.binds.k0.calculate");
  EXPECT_TRUE(found[0].message.starts_with("Dependency cycle detected: k0 \u2192 k1 \u2192 k2"));
  EXPECT_TRUE(found[0].message.ends_with("k99999 \u2192 k0"));
}

TEST(DependencyCycles, LongAcyclicChainGivesNothing) {
  std::vector<ExpressionRecord> records;
  for (int i = 0; i < 100'000; ++i) records.push_back(bind(fmt::format("k{}", i), fmt::format("$k{}", i + 1)));
  EXPECT_TRUE(check_dependency_cycles(records).empty());
}

TEST(DependencyCycles, ManyOverlappingCyclesAreCapped) {
  // Every key depends on every other: a complete graph holds far more cycles than it has keys.
  constexpr int kKeys = 60;
  std::vector<ExpressionRecord> records;
  for (int i = 0; i < kKeys; ++i) {
    std::string source = "0";
    for (int j = 0; j < kKeys; ++j) source += fmt::format(" + $n{}", j);
    records.push_back(bind(fmt::format("n{}", i), source));
  }
  const std::vector<LintDiagnostic> found = check_dependency_cycles(records);
  EXPECT_GT(found.size(), 1u);
  EXPECT_LE(found.size(), kMaxReportedCycles);
  std::set<std::string> messages;
  for (const LintDiagnostic& d : found) messages.insert(d.message);
  EXPECT_EQ(messages.size(), found.size()) << "each reported cycle is distinct";
}

TEST(DependencyCycles, ManyShortCyclesStopAtTheCycleCap) {
  std::vector<ExpressionRecord> records;
  for (int i = 0; i < 300; ++i) {
    records.push_back(bind(fmt::format("a{}", i), fmt::format("$b{}", i)));
    records.push_back(bind(fmt::format("b{}", i), fmt::format("$a{}", i)));
  }
  const std::vector<LintDiagnostic> found = check_dependency_cycles(records);
  ASSERT_EQ(found.size(), kMaxReportedCycles);
  EXPECT_EQ(found[0].message, "Dependency cycle detected: a0 \u2192 b0 \u2192 a0");
  EXPECT_EQ(found[0].path, "$.binds.a0.calculate");
}

TEST(DependencyCycles, LongOverlappingCyclesStayLinearInTheGraph) {
  // A chain of 20,000 keys whose last 200 keys each point back to the start: 200 cycles of about
  // 20,000 keys each. Written out in full they would hold 4,000,000 keys.
  constexpr int kLength = 20'000;
  std::vector<ExpressionRecord> records;
  for (int i = 0; i < kLength; ++i) {
    std::string source = fmt::format("$k{}", i + 1);
    if (i >= kLength - 200) source += " + $k0";
    records.push_back(bind(fmt::format("k{}", i), source));
  }
  const std::vector<LintDiagnostic> found = check_dependency_cycles(records);
  ASSERT_FALSE(found.empty());
  std::size_t arrows = 0;
  for (const LintDiagnostic& d : found) {
    for (std::size_t at = d.message.find("\u2192"); at != std::string::npos; at = d.message.find("\u2192", at + 1)) ++arrows;
  }
  EXPECT_LE(arrows, (kCycleKeysPerGraphKey + 1) * kLength + found.size());
  EXPECT_LT(found.size(), kMaxReportedCycles);
}

TEST(DependencyCycles, SameDocumentSameFindings) {
  std::vector<ExpressionRecord> records{bind("a", "$b + $c"), bind("b", "$a"), bind("c", "$a + $b")};
  const auto first = check_dependency_cycles(records);
  for (int i = 0; i < 5; ++i) {
    const auto again = check_dependency_cycles(records);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t j = 0; j < first.size(); ++j) EXPECT_EQ(again[j].message, first[j].message);
  }
}

TEST(DependencyCycles, EmptyKeyKeepsItsArrows) {
  // A bind whose path is empty is its own node; its name is empty in the message, arrows kept.
  std::vector<ExpressionRecord> records{{"$.binds[0].calculate", "", {"x"}},
                                        {"$.binds[1].calculate", "x", {""}}};
  const auto found = check_dependency_cycles(records);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "Dependency cycle detected:  \u2192 x \u2192 ");
}

TEST(DependencyCycles, ChainThroughVariablesAndBindsIsOneCycle) {
  // Variable @v{i} reads the field k{i}, whose bind reads @v{i+1}; the last bind closes the loop.
  constexpr int kLength = 50'000;
  std::vector<ExpressionRecord> records;
  for (int i = 0; i < kLength; ++i) {
    records.push_back(bind(fmt::format("@v{}", i), fmt::format("$k{} + 1", i)));
    records.push_back(bind(fmt::format("k{}", i), fmt::format("@v{} + 1", (i + 1) % kLength)));
  }
  const auto found = check_dependency_cycles(records);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].message.starts_with("Dependency cycle detected: @v0 \u2192 k0 \u2192 @v1 \u2192 k1"));
  EXPECT_TRUE(found[0].message.ends_with("k49999 \u2192 @v0"));
  // Without the closing reference nothing is found; a variable named but never declared is no node.
  records.back() = bind(fmt::format("k{}", kLength - 1), std::string("@undeclared + 1"));
  EXPECT_TRUE(check_dependency_cycles(records).empty());
}

TEST(DependencyName, WildcardsAndIndexesLeaveTheReference) {
  EXPECT_EQ(index_free_reference("group.items[*].amount"), "group.items.amount");
  EXPECT_EQ(index_free_reference("rows[0]"), "rows");
  EXPECT_EQ(index_free_reference("a[12].b[*].c"), "a.b.c");
  EXPECT_EQ(index_free_reference("a[name].b[]"), "a[name].b[]");
  EXPECT_EQ(index_free_reference("a[1"), "a[1");
}

}  // namespace
}  // namespace quorvane::lint
