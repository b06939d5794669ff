/*
 * Checks the strict parser: repeated keys are reported per object under that object's JSON
 * Pointer, text that is not exactly one JSON value fails with an offset in the error, and pointer
 * tokens are escaped.
 */
#include "qv/platform/json_strict.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(ParseJsonStrictTest, RecordsDuplicateKeysPerObjectPointer) {
  auto r = parse_json_strict(
      R"({"a": 1, "b": {"x": 1, "x": 2, "y": 0, "x": 3}, "a": 2, "c/~": [{"k": 1, "k": 2}], "d": {"k": 1}})");
  ASSERT_TRUE(r) << r.error();
  // Only the root, /b and the array's first object repeat keys. "d" has a single "k" and gets no
  // entry, and "x" is listed once though it appears three times.
  EXPECT_EQ(r->duplicate_keys.size(), 3u);
  EXPECT_EQ(r->duplicate_keys.at(""), std::vector<std::string>{"a"});
  EXPECT_EQ(r->duplicate_keys.at("/b"), std::vector<std::string>{"x"});
  EXPECT_EQ(r->duplicate_keys.at("/c~1~0/0"), std::vector<std::string>{"k"});
  // The parsed value keeps the later of two equal keys.
  EXPECT_EQ(r->value.at("a"), 2);
  EXPECT_EQ(r->value.at("b").at("x"), 3);
}

TEST(ParseJsonStrictTest, RefusesWhatIsNotOneJsonValue) {
  for (const char* text : {"", "{", "{} x", "[1,]", "{\"a\" 1}"}) {
    auto r = parse_json_strict(text);
    EXPECT_FALSE(r) << text;
    if (!r) {
      EXPECT_NE(r.error().find(" at offset "), std::string::npos) << r.error();
    }
  }
  EXPECT_TRUE(parse_json_strict(" [1, {\"a\": []}] \n"));
}

TEST(AppendPointerTokenTest, Escapes) {
  std::string p = "/a";
  append_pointer_token(p, "b/c~d");
  EXPECT_EQ(p, "/a/b~1c~0d");
}

}  // namespace
}  // namespace qv::platform
