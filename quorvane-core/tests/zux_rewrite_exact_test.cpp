/*
 * Tests of rewriting zux expression text and paths when a fragment is placed into a host group. A
 * RewriteMap holds the fragment root key, the host group key, the key prefix and the imported
 * keys, in that order. Path rules rename the root to the host group and prefix imported keys;
 * whole-text rewriting must keep literals, comments and multi-byte characters in place and return
 * text it cannot handle unchanged. The last tests cover the ImportedKeys set and reading a map
 * from JSON, with the values it refuses.
 */
#include "quorvane/zux_rewrite_exact.h"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

RewriteMap example_map() {
  // The root "addr" becomes "home", and the imported keys "street" and "zip" take the prefix "h_".
  return {"addr", "home", "h_", {"street", "zip"}};
}

TEST(QuoteStringLiteral, EscapesOnlyBackslashAndItsOwnQuote) {
  struct Case {
    std::string text;
    char quote;
    std::string expected;
  };
  // A newline and non-ASCII text pass through unescaped, and the empty text gives just the two
  // quote characters.
  const Case cases[] = {
      {"zip", '\'', "'zip'"},
      {"it's", '\'', R"('it\'s')"},
      {"it's", '"', R"("it's")"},
      {R"(say "x")", '"', R"("say \"x\"")"},
      {R"(a\b)", '\'', R"('a\\b')"},
      {"line\nbreak", '\'', "'line\nbreak'"},
      {"", '"', R"("")"},
      {"日本", '\'', "'日本'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_string_literal(c.text, c.quote), c.expected) << c.text;
}

TEST(RewriteRules, FieldPath) {
  const RewriteMap map = example_map();
  struct Case {
    const char* path;
    const char* expected;
  };
  // For example, "addr[0].zip" keeps its index, takes "home" for the root and prefixes the
  // imported key, giving "home[0].h_zip". "other.zip" keeps its non-root first segment and
  // prefixes only "zip".
  const Case cases[] = {
      {"addr.street", "home.h_street"},
      {"addr", "home"},
      {"street", "h_street"},
      {"other.zip", "other.h_zip"},
      {"items[*].zip", "items[*].h_zip"},
      {"addr[0].zip", "home[0].h_zip"},
      {"[0].zip", "[0].zip"},   // the first segment is no key: unchanged
      {"", ""},
      {"a[zip].zip", "a[zip].h_zip"},  // bracketed keys are not prefixed
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_field_path(map, c.path), c.expected) << c.path;

  // With no root key, "addr" counts only as an imported key: alone it is prefixed, yet as the
  // first of two segments it still becomes the host group.
  const RewriteMap no_root{"", "home", "h_", {"addr", "street"}};
  EXPECT_EQ(rewrite_field_path(no_root, "addr.street"), "home.h_street");
  EXPECT_EQ(rewrite_field_path(no_root, "addr"), "h_addr");
}

TEST(RewriteRules, CurrentPathAndNavigationKey) {
  const RewriteMap map = example_map();
  // A current path keeps its root segment. A navigation key comes back prefixed only when it is
  // imported, and is empty otherwise.
  EXPECT_EQ(rewrite_current_path(map, "addr.zip"), "addr.h_zip");  // no root test here
  EXPECT_EQ(rewrite_current_path(map, ""), "");
  EXPECT_EQ(rewrite_navigation_key(map, "zip"), "h_zip");
  EXPECT_EQ(rewrite_navigation_key(map, "addr"), std::nullopt);
}

TEST(RewriteForAssembly, PositionsCountCharactersOfEveryWidth) {
  const RewriteMap map = example_map();
  // One-, two-, three- and four-byte characters before, between and after the references.
  EXPECT_EQ(rewrite_for_assembly("'a' & 'é' & '日' & '😀' & $zip & '😀😀' & prev('street') & @current.zip", map),
            "'a' & 'é' & '日' & '😀' & $h_zip & '😀😀' & prev('h_street') & @current.h_zip");
  // The spaced `$addr . street` comes out as one joined reference, while both comments keep their
  // place and content.
  EXPECT_EQ(rewrite_for_assembly("/* 😀 */$addr . street/* é */+1", map), "/* 😀 */$home.h_street/* é */+1");
}

TEST(RewriteForAssembly, UnchangedWhenItCannotHandleTheText) {
  const RewriteMap map = example_map();
  const std::string invalid_utf8 = "'\xff' & $zip";
  EXPECT_EQ(rewrite_for_assembly(invalid_utf8, map), invalid_utf8);
  EXPECT_EQ(rewrite_for_assembly("$zip +", map), "$zip +");
  EXPECT_EQ(rewrite_for_assembly("", map), "");
}

TEST(RewriteForAssembly, DeeplyNestedAndLongExpressions) {
  const RewriteMap map = example_map();
  std::string nested;
  // Thirty-one levels of parentheses around one reference, and then a chain of 5000 `+` links,
  // each of which must be rewritten.
  for (int i = 0; i < 31; ++i) nested += "(";
  nested += "$zip";
  for (int i = 0; i < 31; ++i) nested += ")";
  std::string expected = nested;
  expected.replace(expected.find("$zip"), 4, "$h_zip");
  EXPECT_EQ(rewrite_for_assembly(nested, map), expected);

  std::string chain = "$zip";
  std::string chain_expected = "$h_zip";
  for (int i = 0; i < 5000; ++i) {
    chain += " + $street";
    chain_expected += " + $h_street";
  }
  EXPECT_EQ(rewrite_for_assembly(chain, map), chain_expected);
}

TEST(ImportedKeys, HoldsEachKeyOnceAcrossGrowth) {
  // The duplicate "zip" is stored once, and the empty text is an ordinary member.
  ImportedKeys keys{"zip", "", "zip"};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.contains(""));
  EXPECT_FALSE(keys.contains("zi"));
  // Past the first table's size, every key inserted so far is still found, once.
  for (int i = 0; i < 1000; ++i) keys.insert("k" + std::to_string(i % 600));
  EXPECT_EQ(keys.size(), 602u);
  for (int i = 0; i < 600; ++i) EXPECT_TRUE(keys.contains("k" + std::to_string(i))) << i;
  EXPECT_FALSE(keys.contains("k600"));
  EXPECT_TRUE(keys.contains("zip"));
  EXPECT_FALSE(ImportedKeys{}.contains("zip"));
}

TEST(ReadRewriteMap, ReadsAndRefuses) {
  const auto read = [](const char* json) { return read_rewrite_map(boost::json::parse(json)); };
  // The entries 1 and null are not strings and are skipped, and the second "zip" is a duplicate,
  // so one key is kept.
  const auto map = read(R"({"fragmentRootKey": "addr", "hostGroupKey": "home", "keyPrefix": "h_",
                           "importedKeys": ["zip", 1, null, "zip"]})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fragment_root_key, "addr");
  EXPECT_EQ(map->host_group_key, "home");
  EXPECT_EQ(map->key_prefix, "h_");
  EXPECT_EQ(map->imported_keys.size(), 1u);
  EXPECT_TRUE(map->imported_keys.contains("zip"));

  EXPECT_EQ(read("[]").error(), "assembly rewrite map must be a JSON object");
  EXPECT_EQ(read("{}").error(), "hostGroupKey is required");
  EXPECT_EQ(read(R"({"hostGroupKey": "h", "importedKeys": "zip"})").error(),
            "importedKeys must be a JSON array of strings");
  // A host key with a dot or spelling null is refused, as is a prefix starting with a digit, and
  // prefix "tr" with key "ue", which together spell true.
  EXPECT_FALSE(read(R"({"hostGroupKey": "h.g", "importedKeys": []})"));
  EXPECT_FALSE(read(R"({"hostGroupKey": "null", "importedKeys": []})"));
  EXPECT_FALSE(read(R"({"hostGroupKey": "h", "keyPrefix": "9", "importedKeys": []})"));
  EXPECT_FALSE(read(R"({"hostGroupKey": "h", "keyPrefix": "tr", "importedKeys": ["ue"]})"));
  // Keys that can never be a name segment are not judged against the prefix.
  EXPECT_TRUE(read(R"({"hostGroupKey": "h", "keyPrefix": "i", "importedKeys": ["n x", "9"]})"));
}

}  // namespace
}  // namespace quorvane
