// Bind rewriting over many instances in one pass: instances sharing a bind and a text, a text
// that differs between instances of the same bind (and back again), a wildcard below a plain
// step, a lookalike group name, a property the node lacks, and a node path too short to reach
// the wildcard step. Each instance must get its own 1-based index, whatever came before it,
// also where counting one up carries into another digit.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/wildcard.h"

namespace quorvane::eval {
namespace {

TEST(ApplyBinds, EachInstanceGetsItsOwnIndexAcrossSharedAndChangingTexts) {
  const boost::json::value binds = boost::json::parse(R"({
    "g[*].t": {"calculate": "$g[*].p * $g[*].q"},
    "s.g[*].t": {"constraint": "$s.g[*].p > 0 and $g[*].p"},
    "a.b[*]": {"calculate": "$a.b[*] + 1"}
  })");
  const BindIndex index = index_binds(&binds);
  struct Case {
    const char* path;
    std::optional<std::string> calculate;
    std::optional<std::string> constraint;
    std::optional<std::string> expected_calculate;
    std::optional<std::string> expected_constraint;
  };
  const std::string shared = "$g[*].p * $g[*].q";
  const std::vector<Case> cases = {
      {"g[0].t", shared, std::nullopt, "$g[1].p * $g[1].q", std::nullopt},
      {"g[4].t", shared, std::nullopt, "$g[5].p * $g[5].q", std::nullopt},
      // Another text under the same bind; "$gg[*]" is another group.
      {"g[5].t", "$g[*].p + $gg[*].p", std::nullopt, "$g[6].p + $gg[*].p", std::nullopt},
      {"g[6].t", shared, std::nullopt, "$g[7].p * $g[7].q", std::nullopt},
      // Indexes whose next number carries into more digits, or only into the tens.
      {"g[9].t", shared, std::nullopt, "$g[10].p * $g[10].q", std::nullopt},
      {"g[99].t", shared, std::nullopt, "$g[100].p * $g[100].q", std::nullopt},
      {"g[109].t", shared, std::nullopt, "$g[110].p * $g[110].q", std::nullopt},
      {"g[999999999999999999].t", shared, std::nullopt,
       "$g[1000000000000000000].p * $g[1000000000000000000].q", std::nullopt},
      {"g[2].t", "1 + 1", std::nullopt, "1 + 1", std::nullopt},
      // The bind's text stays on the node only where the node has the property.
      {"g[1].t", std::nullopt, "$g[*].p", std::nullopt, "$g[*].p"},
      {"s.g[2].t", std::nullopt, "$s.g[*].p > 0 and $g[*].p", std::nullopt,
       "$s.g[3].p > 0 and $g[*].p"},
      {"s.g[10].t", std::nullopt, "$s.g[*].p > 0 and $g[*].p", std::nullopt,
       "$s.g[11].p > 0 and $g[*].p"},
      // "a[0]b" has the index-free path a.b but a single step: the walk ends before the
      // wildcard step of a.b[*].
      {"a[0]b", "$a.b[*] + 1", std::nullopt, "$a.b[*] + 1", std::nullopt},
      {"a.b[3]", "$a.b[*] + 1", std::nullopt, "$a.b[4] + 1", std::nullopt},
  };
  std::vector<ItemNode> nodes;
  for (const Case& c : cases) {
    ItemNode& node = nodes.emplace_back();
    node.path = c.path;
    node.calculate = c.calculate;
    node.constraint = c.constraint;
  }
  apply_binds(nodes, index);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(nodes[i].calculate, cases[i].expected_calculate);
    EXPECT_EQ(nodes[i].constraint, cases[i].expected_constraint);
  }
}

// Instances share what their item declares; a text the rewrite changes becomes the node's own,
// and the rewritten texts stop at the byte bound given, leaving the rest as the item has them.
TEST(ApplyBinds, RewrittenTextsAreTheNodesOwnAndStopAtTheByteBound) {
  const boost::json::value binds = boost::json::parse(R"({
    "g[*].t": {"calculate": "$g[*].p + 1", "relevant": "true"}
  })");
  const BindIndex index = index_binds(&binds);
  ItemNode templ;
  templ.calculate = "$g[*].p + 1";
  templ.relevant_expr = "true";
  templ.options = std::vector<std::string>{"a", "b"};
  std::vector<ItemNode> nodes;
  for (int i = 0; i < 4; ++i) {
    ItemNode& node = nodes.emplace_back(templ);
    node.path = "g[" + std::to_string(i) + "].t";
  }
  const std::size_t text = std::string("$g[1].p + 1").size();
  const BindRewrites rewrites = apply_binds(nodes, index, 2 * text + 1);
  EXPECT_EQ(rewrites.bytes, 2 * text);
  EXPECT_TRUE(rewrites.cut);
  EXPECT_EQ(nodes[0].calculate, std::string("$g[1].p + 1"));
  EXPECT_EQ(nodes[1].calculate, std::string("$g[2].p + 1"));
  // Past the bound: left as the item has them (the call's bound is then spent).
  EXPECT_TRUE(nodes[2].calculate.same_as(templ.calculate));
  EXPECT_TRUE(nodes[3].calculate.same_as(templ.calculate));
  for (const ItemNode& node : nodes) {
    EXPECT_TRUE(node.relevant_expr.same_as(templ.relevant_expr));  // no wildcard: unchanged
    EXPECT_EQ(&node.options.get(), &templ.options.get());
  }
  const BindRewrites unbounded = apply_binds(nodes, index);
  EXPECT_FALSE(unbounded.cut);
  EXPECT_EQ(nodes[3].calculate, std::string("$g[4].p + 1"));
}

}  // namespace
}  // namespace quorvane::eval
