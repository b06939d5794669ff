// Unit tests of qv::platform::TextSearch: every occurrence that the library search finds, at
// every start position, on short and long needles with many partial matches; and the hostile
// shape (a long run of one byte against a long needle that differs only at its end) that makes
// the library search quadratic.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "qv/platform/text_search.h"

namespace {

using qv::platform::TextSearch;

// Every occurrence, overlapping ones included, found from every start position, agrees with
// std::string_view::find (the oracle: slow on hostile input, right on all input).
void expect_same_as_library(std::string_view text, std::string_view needle) {
  const TextSearch searcher(needle);
  for (std::size_t from = 0; from <= text.size() + 1; ++from) {
    ASSERT_EQ(searcher.find(text, from), text.find(needle, from))
        << "text " << text << " needle " << needle << " from " << from;
  }
}

TEST(TextSearch, AgreesWithTheLibrarySearch) {
  struct Case {
    std::string text;
    std::string needle;
  };
  const std::string periodic(40, 'a');
  const Case cases[] = {
      {"", ""},
      {"abc", ""},
      {"", "abcdefghijklmnopqrstuvwxyz"},
      {"hello world", "world"},
      {periodic, std::string(17, 'a')},
      {periodic + "b" + periodic, std::string(20, 'a') + "b"},
      {"abababababababababababababababababab", "abababababababababa"},
      {"abababababababababababababababababac", "ababababababababababac"},
      {"aabaabaabaabaabaabaabaaab aabaabaabaabaabaaab", "aabaabaabaabaabaaab"},
      {"xyzxyzxyzxyzxyzxyzxyzxyz", "zxyzxyzxyzxyzxyzx"},
      {"no match in this text at all, none", "this text is not in there"},
      {"the needle at the very end: 0123456789abcdefXYZ", "0123456789abcdefXYZ"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x"},
  };
  for (const Case& c : cases) expect_same_as_library(c.text, c.needle);
}

TEST(TextSearch, AgreesOnRandomTextsOverASmallAlphabet) {
  std::mt19937 rng(24);
  std::uniform_int_distribution<int> letter(0, 1);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  for (int round = 0; round < 300; ++round) {
    std::string text(length(rng) + 40, 'a');
    for (char& c : text) c = static_cast<char>('a' + letter(rng));
    std::string needle(length(rng), 'a');
    for (char& c : needle) c = static_cast<char>('a' + letter(rng));
    expect_same_as_library(text, needle);
    // A needle cut from the text itself always occurs.
    const std::size_t at = length(rng) % text.size();
    expect_same_as_library(text, text.substr(at, 20));
  }
}

TEST(TextSearch, HostileShapeIsFoundOrMissedInOnePass) {
  // 4 MiB of 'a' against a 256 KiB needle of 'a' ending in 'b': the library search compares
  // ~256 Ki bytes at each of ~4 Mi positions.
  const std::string text(std::size_t{4} << 20, 'a');
  const std::string needle = std::string((std::size_t{256} << 10) - 1, 'a') + "b";
  EXPECT_EQ(TextSearch(needle).find(text), std::string_view::npos);
  const std::string with_hit = text + "b";
  EXPECT_EQ(TextSearch(needle).find(with_hit), with_hit.size() - needle.size());
  EXPECT_TRUE(qv::platform::text_contains(with_hit, needle));
}

}  // namespace
