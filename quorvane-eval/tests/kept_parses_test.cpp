// Kept parses: one tree per text across evaluations, bounded text lengths, failures kept too.
#include <string>

#include <gtest/gtest.h>

#include "quorvane/eval/recalculate/kept_parses.h"
#include "qv/platform/interrupt.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

TEST(KeptParses, SharesOneTreePerTextAndRemembersFailures) {
  const std::string text = "$kept_parses_a + 1";
  // A successful parse is stored, so the same text returns the same `shared_ptr`.
  const auto first = parse_kept(text);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(parse_kept(text), first);  // the kept tree, not a new parse
  EXPECT_EQ(zux::print_expr(*first), zux::print_expr(*zux::parse(text)));

  const std::string broken = "$kept_parses_b +";
  // A syntax failure is stored too: `find` reports the text as present with a null tree.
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
  // An unstored text is parsed again on each call: a new tree that prints the same.
  EXPECT_NE(second, first);
  EXPECT_EQ(zux::print_expr(*second), zux::print_expr(*first));
}

TEST(KeptParses, AParseThatAnInterruptEndedIsNotKept) {
  const std::string text = "$kept_parses_interrupted + 1";
  {
    // The callback always requests an interrupt, so the parse fails with "interrupted".
    qv::platform::InterruptScope scope([](void*) { return true; }, nullptr);
    ASSERT_TRUE(qv::platform::interrupt_requested_now());
    const auto parsed = zux::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "interrupted");
    // Unlike a syntax failure, this null result is not stored, so leaving the scope lets the text
    // parse normally.
    EXPECT_EQ(parse_kept(text), nullptr);
  }
  // The next call parses the text afresh.
  const auto tree = parse_kept(text);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(zux::print_expr(*tree), zux::print_expr(*zux::parse(text)));
}

}  // namespace
}  // namespace quorvane::eval
