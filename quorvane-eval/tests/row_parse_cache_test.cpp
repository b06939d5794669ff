// Row templates: the tree handed out for an instance is the tree of that instance's own text.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/eval/row_parse_cache.h"
#include "quorvane/eval/types/paths.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The oracle: the instance's text parsed as it stands, printed without spans.
std::string parsed_text(const std::string& text) {
  auto tree = zux::parse(text);
  return tree ? zux::print_expr(*tree) : "<no parse>";
}

TEST(RowTemplates, IndexesOfItemPaths) {
  struct Case {
    const char* path;
    std::optional<std::vector<std::uint64_t>> expected;  // 1-based
  };
  const Case cases[] = {
      {"total", std::vector<std::uint64_t>{}},
      {"rows[0].total", std::vector<std::uint64_t>{1}},
      {"orders[2].lines[0].qty", std::vector<std::uint64_t>{3, 1}},
      {"rows[*].total", std::nullopt},
      {"rows[01].total", std::nullopt},
      {"rows[999999999].total", std::nullopt},
      {"rows[1", std::nullopt},
      {"a[0].b[0].c[0].d[0].e[0].f[0].g[0].h[0].i[0]", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RowIndexes> indexes = row_indexes_of(c.path);
    ASSERT_EQ(indexes.has_value(), c.expected.has_value()) << c.path;
    if (!indexes) continue;
    EXPECT_EQ(std::vector<std::uint64_t>(indexes->values.begin(),
                                         indexes->values.begin() + indexes->count),
              *c.expected)
        << c.path;
  }
}

// Each row of a case is one instance's text and item path, asked in order from one cache. The
// handle of every row, bound again after all rows were asked, must give that row's own tree;
// `templated` says whether the cache stands for the row (else the caller parses the text).
TEST(RowTemplates, EveryInstanceGetsItsOwnTree) {
  struct Row {
    std::string text;
    std::string path;
    bool templated;
  };
  const std::vector<std::vector<Row>> cases = {
      // One template for all rows of a group.
      {{"$rows[1].price * $rows[1].qty", "rows[0].total", true},
       {"$rows[2].price * $rows[2].qty", "rows[1].total", true},
       {"$rows[10].price * $rows[10].qty", "rows[9].total", true}},
      // Nested groups, an outer and an inner index that coincide, and a postfix index.
      {{"$orders[1].lines[1].qty + $orders[1].fee", "orders[0].lines[0].qty", true},
       {"$orders[3].lines[2].qty + $orders[3].fee", "orders[2].lines[1].qty", true},
       {"f($orders[2].lines[2].qty)[2]", "orders[1].lines[1].qty", true},
       {"f($orders[4].lines[7].qty)[4]", "orders[3].lines[6].qty", true}},
      // An index that is not the instance's stays as written.
      {{"$rows[3].qty - $rows[1].qty", "rows[0].qty", true},
       {"$rows[3].qty - $rows[2].qty", "rows[1].qty", true},
       {"$rows[3].qty - $rows[3].qty", "rows[2].qty", true}},
      // The instance's index inside a string or as a number literal: parsed per instance.
      {{"concat(\"[2]\", $rows[2].name)", "rows[1].name", false},
       {"$rows[2].qty in [2]", "rows[1].qty", false},
       {"{\"[2]\": $rows[2].qty}", "rows[1].qty", false}},
      // No index of the instance, a placeholder's digits, a text that does not parse.
      {{"$total + 1", "rows[0].qty", false},
       {"$rows[1].qty + 3987654300", "rows[0].qty", false},
       {"$rows[1].qty +", "rows[0].qty", false}},
  };
  for (const std::vector<Row>& rows : cases) {
    RowTemplates templates;
    std::vector<RowTemplates::Handle> handles;
    for (const Row& row : rows) {
      const std::optional<RowIndexes> indexes = row_indexes_of(row.path);
      ASSERT_TRUE(indexes) << row.path;
      handles.push_back(templates.find(row.text, *indexes));
      EXPECT_EQ(handles.back().tree() != nullptr, row.templated) << row.text;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (const zux::Expr* tree = handles[i].tree()) {
        EXPECT_EQ(zux::print_expr(*tree), parsed_text(rows[i].text)) << rows[i].text;
      }
    }
  }
}

// `find_qualified` stands for rewriting the text for the instance and parsing the result: the
// oracle is `qualify_repeat_refs` followed by the parser.
TEST(RowTemplates, QualifiedTextsGetTheirInstancesTree) {
  struct Row {
    std::string text;
    std::string path;
    bool templated;
  };
  const std::vector<std::vector<Row>> cases = {
      {{"$rows.price * $rows.qty", "rows[0].total", true},
       {"$rows.price * $rows.qty", "rows[1].total", true},
       {"$rows.price * $rows.qty", "rows[41].total", true}},
      {{"$rows[2].price + $rows.qty", "rows[0].total", true},
       {"$rows[2].price + $rows.qty", "rows[1].total", true}},
      {{"$orders.fee + $lines.n", "orders[0].lines[0].n", true},
       {"$orders.fee + $lines.n", "orders[2].lines[1].n", true},
       {"$orders[3].lines[3].n + $lines.n", "orders[2].lines[2].n", true}},
      {{"$f1 + 1", "rows[0].total", true}, {"$f1 + 1", "rows[5].total", true}},
      // Instances asking in turn for several texts and members, another group with the same
      // member, a text that differs beyond its indexes: each gets its own instance's tree.
      {{"$rows.price > 0", "rows[0].price", true},
       {"$rows.price * $rows.qty", "rows[0].total", true},
       {"$rows.price > 0", "rows[1].price", true},
       {"$rows.price * $rows.qty", "rows[1].total", true},
       {"$rows.price * $rows.qty", "lines[1].total", true},
       {"$rows.price * $rows.qty + 1", "rows[2].total", true},
       {"$rows[1].price * $rows.qty", "rows[0].total", true},
       {"$rows[1].price * $rows.qty", "rows[1].total", true},
       {"$rows[1].price * $rows.qty", "rows[2].total", true},
       {"$orders.fee + $lines.n", "orders[0].lines[1].n", true},
       {"$orders.fee + $lines.n", "orders[1].lines[0].n", true},
       {"$orders.fee + $lines.n", "orders[1].lines[0].m", true}},
      // An instance path whose index the templates cannot stand for, and a text holding a
      // placeholder's digits that would otherwise read as the template of the row before:
      // parsed per instance, while the next regular row still finds the template.
      {{"$rows[1].x", "rows[0].t", true},
       {"$rows[3987654300].x", "rows[4].t", false},
       {"$rows[1].x", "rows[01].t", false},
       {"$rows[5].x", "rows[4", false},
       {"$rows[5].x", "rows[4].t", true}},
      // The rewrite also reaches into strings: such texts are parsed per instance.
      {{"concat(\"$rows.qty\", $rows.qty)", "rows[0].qty", false},
       {"length(\"[2]\") + $rows[2].qty", "rows[1].qty", false},
       {"$rows.qty +", "rows[0].qty", false},
       {"$rows.qty", "rows[*].qty", false}},
  };
  for (const std::vector<Row>& rows : cases) {
    RowTemplates templates;
    std::vector<RowTemplates::Handle> handles;
    for (const Row& row : rows) {
      handles.push_back(templates.find_qualified(row.text, row.path));
      EXPECT_EQ(handles.back().tree() != nullptr, row.templated) << row.text << " " << row.path;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (const zux::Expr* tree = handles[i].tree()) {
        EXPECT_EQ(zux::print_expr(*tree),
                  parsed_text(qualify_repeat_refs(rows[i].text, rows[i].path)))
            << rows[i].text << " " << rows[i].path;
      }
    }
  }
}

// More distinct texts than the recent templates held, asked for again instance by instance.
TEST(RowTemplates, ManyMembersInTurnGetTheirInstancesTree) {
  RowTemplates templates;
  for (std::uint64_t row = 0; row < 3; ++row) {
    for (int member = 0; member < 12; ++member) {
      const std::string path = "rows[" + std::to_string(row) + "].m" + std::to_string(member);
      const std::string text = "$rows.m" + std::to_string(member) + " + " + std::to_string(member);
      const zux::Expr* tree = templates.find_qualified(text, path).tree();
      ASSERT_NE(tree, nullptr) << path;
      EXPECT_EQ(zux::print_expr(*tree), parsed_text(qualify_repeat_refs(text, path))) << path;
    }
  }
}

TEST(RowTemplates, PathsEqualButForIndexes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"rows[0].a", "rows[12].a", true},   {"g[1].h[2].x", "g[3].h[0].x", true},
      {"rows[0].a", "rows[0].b", false},   {"rows[0].a", "rowz[0].a", false},
      {"a[1]b", "a[1]", false},            {"a[1", "a[2", false},
      {"total", "total", true},            {"rows[0].a", "rows[0].a.b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_but_indexes(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_but_indexes(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST(RowTemplates, InstancesOfOneExpressionShareOneTemplate) {
  RowTemplates templates;
  for (std::uint64_t row = 0; row < 100; ++row) {
    const std::string path = "rows[" + std::to_string(row) + "].total";
    const std::string one_based = std::to_string(row + 1);
    templates.find("$rows[" + one_based + "].price * $rows[" + one_based + "].qty",
                   *row_indexes_of(path));
  }
  EXPECT_EQ(templates.size(), 1u);
}

}  // namespace
}  // namespace quorvane::eval
