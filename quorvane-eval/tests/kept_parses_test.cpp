// Kept parses: one tree per text across evaluations, bounded text lengths, failures kept too.
#include <string>

#include <gtest/gtest.h>

#include "quorvane/eval/recalculate/kept_parses.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

TEST(KeptParses, SharesOneTreePerTextAndRemembersFailures) {
  const std::string text = "$kept_parses_a + 1";
  const auto first = parse_kept(text);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(parse_kept(text), first);  // the kept tree, not a new parse
  EXPECT_EQ(zux::print_expr(*first), zux::print_expr(*zux::parse(text)));

  const std::string broken = "$kept_parses_b +";
  EXPECT_EQ(parse_kept(broken), nullptr);
  std::shared_ptr<const zux::Expr> tree;
  ASSERT_TRUE(KeptParses::instance().find(broken, tree));
  EXPECT_EQ(tree, nullptr);
}

TEST(KeptParses, LongTextsAreParsedButNotKept) {
  std::string text = "$kept_parses_long";
  while (text.size() <= KeptParses::kMaxText) text += " + 1";
  const auto first = parse_kept(text);
  ASSERT_NE(first, nullptr);
  std::shared_ptr<const zux::Expr> tree;
  EXPECT_FALSE(KeptParses::instance().find(text, tree));
  const auto second = parse_kept(text);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(zux::print_expr(*second), zux::print_expr(*first));
}

}  // namespace
}  // namespace quorvane::eval
