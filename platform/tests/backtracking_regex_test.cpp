// The PCRE2 wrapper: unanchored search, look-around and back-references, patterns that do not
// compile, and the limits that turn catastrophic backtracking into an aborted search.
#include <string>

#include <gtest/gtest.h>

#include "qv/platform/backtracking_regex.h"

namespace {

using qv::platform::BacktrackingLimits;
using qv::platform::BacktrackingRegex;
using qv::platform::BacktrackingRegexCache;
using qv::platform::SearchResult;

TEST(BacktrackingRegex, SearchesUnanchored) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool match;
  };
  const Case cases[] = {
      {"^[0-9]+$", "12a", false},
      {"^[0-9]+$", "123", true},
      {"[0-9]", "a1b", true},            // found anywhere
      {"(?<=@)example", "a@example", true},   // look-behind
      {"^(?!admin$)", "admin", false},        // negative look-ahead
      {"^(\\w)\\1$", "aa", true},             // back-reference
      {"^(\\w)\\1$", "ab", false},
      {"^.$", "\xC3\xA9", true},              // one character, two bytes
      {"^\\d{3}$", "123", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    const auto re = BacktrackingRegex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->matches(c.subject), c.match) << c.pattern << " on " << c.subject;
  }
}

TEST(BacktrackingRegex, PatternsThatDoNotCompileGiveNothing) {
  for (const char* pattern : {"(", "a)", "[z-a]", "\xFF", "(?<n>a)(?<n>b)"}) {
    EXPECT_FALSE(BacktrackingRegex::compile(pattern)) << pattern;
  }
}

// Nested quantifiers against a near-miss explode exponentially; the match limit stops the search
// and it counts as no match.
TEST(BacktrackingRegex, CatastrophicBacktrackingAborts) {
  const auto re = BacktrackingRegex::compile("^(a+)+$");
  ASSERT_TRUE(re);
  const std::string subject = std::string(30, 'a') + "!";
  EXPECT_EQ(re->search(subject), SearchResult::Aborted);
  EXPECT_FALSE(re->matches(subject));
  EXPECT_EQ(re->search(std::string(30, 'a')), SearchResult::Match);
}

TEST(BacktrackingRegex, DepthAndHeapLimitsAbort) {
  const auto re = BacktrackingRegex::compile("^(?:a|b)*c");
  ASSERT_TRUE(re);
  const std::string subject(10'000, 'a');
  BacktrackingLimits shallow;
  shallow.depth_limit = 100;
  EXPECT_EQ(re->search(subject, shallow), SearchResult::Aborted);
  BacktrackingLimits small_heap;
  small_heap.heap_limit_kib = 1;
  EXPECT_EQ(re->search(subject, small_heap), SearchResult::Aborted);
  EXPECT_EQ(re->search(subject + "c"), SearchResult::Match);
}

TEST(BacktrackingRegex, IllFormedSubjectIsSearched) {
  const auto re = BacktrackingRegex::compile("ok");
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->matches("\xFF ok"));
  EXPECT_FALSE(re->matches("\xFF no"));
}

TEST(BacktrackingRegexCache, KeepsCompiledPatternsAndForgetsWhenFull) {
  BacktrackingRegexCache cache(2);
  const BacktrackingRegex* first = cache.get("^a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.get("^a"), first);
  EXPECT_EQ(cache.get("("), nullptr);
  ASSERT_NE(cache.get("^b"), nullptr);  // a third pattern: the cache starts over
  EXPECT_TRUE(cache.get("^b")->matches("b"));
  EXPECT_TRUE(cache.get("^a")->matches("a"));
}

}  // namespace
