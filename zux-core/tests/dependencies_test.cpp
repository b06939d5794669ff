/*
 * Tests that parse expression texts and check what collect_dependencies, walk_dependencies and
 * collect_dependency_list record: field paths, context and instance references, and the
 * self-reference and wildcard flags. A helper parses each source and returns an empty record when
 * parsing fails, so a bad source fails its test instead of stopping the run. Several cases build
 * sources with hundreds of thousands of operators, prefixes or list elements to show that long
 * chains and lists are walked. Others pin the JSON key order and TextSet's first-seen order.
 */
#include "zux/dependencies.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "zux/parser.h"

namespace zux {
namespace {

using Set = std::unordered_set<std::string>;

Dependencies collect(const std::string& source) {
  auto tree = parse(source);
  EXPECT_TRUE(tree.has_value()) << source;
  // The empty fallback lets the remaining expectations run and fail visibly after the parse
  // failure has already been reported.
  return tree ? collect_dependencies(*tree) : Dependencies{};
}

TEST(Dependencies, ContextReferenceTextsStartWithTheName) {
  // The evaluation engine recovers variable names from these texts: "@", the name, then "(" or ".".
  const Dependencies d = collect("@rate * 2 + @total.amount + @total('x') + @now() + @instance('p').a.b");
  // Each context reference keeps its whole text, including arguments and member path.
  // @instance('p') also adds "p" to instance_refs.
  EXPECT_EQ(d.context_refs, (Set{"@rate", "@total.amount", "@total('x')", "@now()", "@instance('p').a.b"}));
  EXPECT_EQ(d.instance_refs, Set{"p"});
  EXPECT_TRUE(d.fields.empty());
}

TEST(Dependencies, OuterScopeIsHonouredAndRestored) {
  auto tree = parse("$ + x + $y + (let x = 1 in x)");
  ASSERT_TRUE(tree);
  Dependencies d;
  std::vector<std::string> scope = {"$", "x"};
  // The caller's scope already binds "$" and "x", so only $y becomes a field and $ is not a self
  // reference. The let pushes its own x, and the last check shows the walk popped it again.
  walk_dependencies(*tree, d, scope);
  EXPECT_EQ(d.fields, Set{"y"});
  EXPECT_FALSE(d.has_self_ref);
  EXPECT_EQ(scope, (std::vector<std::string>{"$", "x"}));
}

TEST(Dependencies, PredicateScopeEndsWithItsArgument) {
  // Inside some(...) the predicate's $ is bound, but the $ standing alone after `and` is not,
  // which sets has_self_ref. The bare x is bound by nothing and is recorded as field "x".
  const Dependencies d = collect("some($xs, $ > 0) and $ > 1 and every($ys, x) and x");
  EXPECT_EQ(d.fields, (Set{"xs", "ys", "x"}));
  EXPECT_TRUE(d.has_self_ref);
}

TEST(Dependencies, LongOperatorChainsAreWalkedWithoutRecursion) {
  std::string source = "$a";
  // The 200000 alternating operands collapse to four texts because duplicates count once. ($c).d
  // is recorded as "c.d", and $b[*] sets has_wildcard.
  for (int i = 0; i < 200000; ++i) source += i % 2 == 0 ? " + $b[*]" : " - ($c).d";
  source += " ?? (let t = $e in t)";
  const Dependencies d = collect(source);
  EXPECT_EQ(d.fields, (Set{"a", "b[*]", "c.d", "e"}));
  EXPECT_TRUE(d.has_wildcard);
}

TEST(Dependencies, LongPrefixAndPostfixChains) {
  // 100000 unary minus signs and 100000 ".k" accesses on a call result add no field path; only $a
  // inside the call counts, while the trailing [*] still sets has_wildcard.
  std::string prefix(100000, '-');
  std::string postfix;
  for (int i = 0; i < 100000; ++i) postfix += ".k";
  const Dependencies d = collect(prefix + "f($a)" + postfix + "[*]");
  EXPECT_EQ(d.fields, Set{"a"});
  EXPECT_TRUE(d.has_wildcard);
}

TEST(Dependencies, JsonFormKeepsKeyOrder) {
  const boost::json::object json = dependencies_to_json(collect("$a + $a"));
  std::vector<std::string> keys;
  // boost::json::object keeps insertion order, so iterating its members gives the order the writer
  // used.
  for (const auto& member : json) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fields", "context_refs", "instance_refs", "mip_deps",
                                            "has_self_ref", "has_wildcard", "uses_prev_next"}));
  EXPECT_EQ(json.at("fields"), (boost::json::array{"a"}));
  EXPECT_EQ(json.at("has_self_ref"), false);
}

TEST(TextSet, KeepsEachTextOnceInFirstSeenOrder) {
  // Through several growths of the table, and past room reserved up front.
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{3000}}) {
    TextSet set;
    set.reserve(reserved);
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 2000; ++i) {
        // 7919 mod 2000 is 1919 and 7919 shares no factor with 2000, so the 2000 remainders are a
        // scrambled permutation of 0..1999. For example, i = 1 gives "a1919". The second round
        // inserts the same texts again and must neither add entries nor reorder them.
        const std::string text = "a" + std::to_string(i * 7919 % 2000);
        if (round == 0) expected.push_back(text);
        set.insert(text);
      }
    }
    // The empty text is an ordinary member and lands last.
    set.insert("");
    expected.emplace_back("");
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), expected);
    EXPECT_TRUE(set.contains("a1999") && set.contains(""));
    // "a2000" is never inserted because remainders stop at 1999, and the bare "a" is only a prefix
    // of members.
    EXPECT_FALSE(set.contains("a2000") || set.contains("a"));
  }
  // A fresh set holds nothing, not even the empty text.
  EXPECT_FALSE(TextSet().contains(""));
}

TEST(Dependencies, ListFormHoldsTheSameTexts) {
  auto tree = parse("$b + $a + $b + valid($c) + @x + instance('p').q");
  ASSERT_TRUE(tree.has_value());
  const DependencyList list = collect_dependency_list(*tree);
  const Dependencies d = collect_dependencies(*tree);
  // The list keeps first-seen order b, a, c; the second $b adds nothing, and valid($c) still
  // contributes c.
  EXPECT_EQ(std::vector<std::string>(list.fields.begin(), list.fields.end()),
            (std::vector<std::string>{"b", "a", "c"}));
  // The unordered record must hold exactly the texts the list holds, kind by kind.
  EXPECT_EQ(Set(list.fields.begin(), list.fields.end()), d.fields);
  EXPECT_EQ(Set(list.mip_deps.begin(), list.mip_deps.end()), d.mip_deps);
  EXPECT_EQ(Set(list.context_refs.begin(), list.context_refs.end()), d.context_refs);
  EXPECT_EQ(Set(list.instance_refs.begin(), list.instance_refs.end()), d.instance_refs);
}

// Lists of children (array elements, call arguments, object values) are walked one child at a
// time, in source order, however long: the list form's first-seen order shows the order, and
// both walks (the room made for references, then the record) count each reference once.
TEST(Dependencies, LongListsAreWalkedInSourceOrder) {
  std::string source = "[";
  std::vector<std::string> expected;
  for (int i = 0; i < 70'000; ++i) {
    const std::string name = "a" + std::to_string(i);
    // Elements cycle through a call argument, an object value and a nested array, each wrapping a
    // distinct field. This gives 70000 names whose source order the list must reproduce.
    source += (i % 3 == 0 ? "f($" : i % 3 == 1 ? "{k: $" : "[$") + name +
              (i % 3 == 0 ? ")" : i % 3 == 1 ? "}" : "]") + ", ";
    expected.push_back(name);
  }
  // countWhere binds $ for its predicate, so has_self_ref stays false while $z is recorded last.
  source += "countWhere($z, $ > 1)]";
  expected.push_back("z");
  auto tree = parse(source);
  ASSERT_TRUE(tree.has_value());
  const DependencyList list = collect_dependency_list(*tree);
  EXPECT_EQ(std::vector<std::string>(list.fields.begin(), list.fields.end()), expected);
  EXPECT_FALSE(list.has_self_ref);
  EXPECT_EQ(collect_dependencies(*tree).fields, Set(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace zux
