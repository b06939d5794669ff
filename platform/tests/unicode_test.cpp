#include "qv/platform/unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace qp = qv::platform;

namespace {

TEST(Unicode, WhiteSpaceProperty) {
  // The White_Space property list of the Unicode Character Database (PropList.txt).
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                             0x3000};
  for (char32_t cp : spaces) EXPECT_TRUE(qp::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  const char32_t others[] = {'a', 0x00, 0x1F, 0x180E, 0x200B, 0x200D, 0xFEFF, 0x2060, 0x10FFFF};
  for (char32_t cp : others) EXPECT_FALSE(qp::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(Unicode, Trim) {
  const TextCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},          // NBSP, ideographic space, LS
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no space
      {"\xC2\x85y", "y"},                                  // NEL
      {"a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(qp::trim_white_space(c.input), c.expected) << c.input;
}

TEST(Unicode, RemoveAndNormalizeWhiteSpace) {
  EXPECT_EQ(qp::remove_white_space(" a \t b\xC2\xA0" "c "), "abc");
  EXPECT_EQ(qp::normalize_white_space("  a \t\n b\xE2\x80\x83\xE2\x80\x83" "c  "), "a b c");
  EXPECT_EQ(qp::normalize_white_space(" \t "), "");
}

TEST(Unicode, CaseMapping) {
  const TextCase upper[] = {
      {"abc", "ABC"},
      {"stra\xC3\x9F" "e", "STRASSE"},                        // ß -> SS
      {"\xEF\xAC\x81", "FI"},                                 // ﬁ ligature
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},             // été
      {"i", "I"},                                             // root locale, no Turkish dotted I
      {"", ""},
  };
  for (const auto& c : upper) EXPECT_EQ(qp::to_upper(c.input), c.expected) << c.input;
  const TextCase lower[] = {
      {"ABC", "abc"},
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},               // ΟΣ -> ος (final sigma)
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},               // ΣΟ -> σο
      {"\xC4\xB0", "i\xCC\x87"},                              // İ -> i + combining dot
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : lower) EXPECT_EQ(qp::to_lower(c.input), c.expected) << c.input;
}

TEST(Unicode, CodePointPositions) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(qp::code_point_count(text), 5u);
  EXPECT_EQ(qp::code_point_count(""), 0u);
  const std::size_t offsets[] = {0, 1, 3, 6, 10, 11};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(qp::byte_offset_of(text, i), offsets[i]) << i;
    EXPECT_EQ(qp::code_point_index_of(text, offsets[i]), i) << i;
  }
  EXPECT_EQ(qp::byte_offset_of(text, 99), text.size());
  EXPECT_EQ(qp::code_point_index_of(text, 99), 5u);
  EXPECT_EQ(qp::code_point_index_of(text, 2), 2u);  // inside é: é has started
}

TEST(Unicode, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xEF\xBF\xBD", true},           // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC3", false},                  // truncated
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80", false},                  // lone continuation
      {"a\xFF" "b", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(qp::is_valid_utf8(text), valid);
}

TEST(Unicode, IllFormedInputIsCountedSafely) {
  // Each maximal ill-formed subsequence is one code point: E2 82 (truncated €), then 'x'.
  EXPECT_EQ(qp::code_point_count("\xE2\x82x"), 2u);
  EXPECT_EQ(qp::code_point_count("\xF0\x9F\x98"), 1u);
  EXPECT_EQ(qp::code_point_count("\xFF\xFE"), 2u);
  std::size_t pos = 0;
  EXPECT_EQ(qp::next_code_point("\xC3", pos), U'\xFFFD');
  EXPECT_EQ(pos, 1u);
}

TEST(Unicode, MessageExcerpt) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string a200(200, 'a');
  std::string e200;  // 200 code points of two bytes each (U+00E9)
  for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
  std::string euro200;  // 200 code points of three bytes each (U+20AC)
  for (int i = 0; i < 200; ++i) euro200 += "\xE2\x82\xAC";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"draft", "draft"},
      {a200, a200},                                   // exactly at the bound: unchanged
      {a200 + "b", a200 + ellipsis},                  // one past it
      {std::string(1'000'000, 'a'), a200 + ellipsis},
      {e200, e200},                                   // 400 bytes, 200 code points
      {e200 + "x", e200 + ellipsis},
      {"x" + euro200, "x" + euro200.substr(0, 199 * 3) + ellipsis},  // cut between code points
      {std::string(199, 'a') + "\xF0\x9F\x98\x80" + "z",            // a 4-byte code point kept whole
       std::string(199, 'a') + "\xF0\x9F\x98\x80" + ellipsis},
      {std::string(199, 'a') + "\xFF\xFE", std::string(199, 'a') + "\xFF" + ellipsis},  // ill-formed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::message_excerpt(c.input), c.expected) << c.input.substr(0, 40);
  }
}

}  // namespace
