#include "quorvane/response_migration.h"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"

namespace {
namespace json = boost::json;
using quorvane::ResponsePathSegment;

// Segments as text: keys as themselves, indices as "#n".
std::string render(const std::vector<ResponsePathSegment>& segments) {
  std::string out;
  for (const ResponsePathSegment& s : segments) {
    if (!out.empty()) out += ' ';
    if (s.kind == ResponsePathSegment::Kind::Key) {
      out += s.key;
    } else {
      out.push_back('#');
      out += std::to_string(s.index);
    }
  }
  return out;
}

struct PathCase {
  const char* path;
  const char* segments;
};

TEST(ResponsePath, Parse) {
  const PathCase cases[] = {
      {"a.b", "a b"},
      {"rows[2].x", "rows #2 x"},
      {"m[1][0]", "m #1 #0"},
      {"[3]", "#3"},
      {"a[x].b", "a b"},
      {"a[*].b", "a b"},
      {"a[-1].b", "a b"},
      {"a[].b", "a b"},
      {"a[+].b", "a b"},
      {"a[0]b", "a #0"},
      {"a[0]b[1]", "a #0"},
      {"a[b", "a"},
      {"a..b", "a b"},
      {"", ""},
      {".", ""},
      {"a[+07]", "a #7"},
      {"a[18446744073709551615]", "a #18446744073709551615"},
      {"a[18446744073709551616]", "a"},
      {"a[x][2]", "a #2"},
      {"[x]", ""},
      {"a]b", "a]b"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(render(quorvane::parse_response_path(c.path)), c.segments) << c.path;
  }
}

struct WriteCase {
  const char* root;
  const char* path;
  bool written;
  const char* after;
};

TEST(ResponsePath, SetValue) {
  const WriteCase cases[] = {
      {"{}", "list[2]", true, R"({"list":[null,null,7]})"},
      {"{}", "a.b", true, R"({"a":{"b":7}})"},
      {R"({"a":1})", "a.b", true, R"({"a":{"b":7}})"},
      {R"({"a":[null]})", "a[0].b", true, R"({"a":[{"b":7}]})"},
      {R"({"a":[null]})", "a[0][1]", true, R"({"a":[[null,7]]})"},
      {R"({"a":{"x":1}})", "a[1]", true, R"({"a":[null,7]})"},
      {R"({"a":2})", "a", true, R"({"a":7})"},
      // The root is never replaced.
      {R"({"a":1})", "[0]", false, R"({"a":1})"},
      {R"({"a":1})", "[0].b", false, R"({"a":1})"},
      {"[1]", "a", false, "[1]"},
      {"[1]", "[1]", true, "[1,7]"},
      {R"({"a":1})", "", false, R"({"a":1})"},
      // Index caps: nothing changes when refused, not even the containers on the way.
      {"{}", "x.big[100001]", false, "{}"},
      {"{}", "x.big[100000].y", true, nullptr},
      {R"({"x":[1,2]})", "x[100001]", false, R"({"x":[1,2]})"},
  };
  for (const WriteCase& c : cases) {
    json::value root = json::parse(c.root);
    EXPECT_EQ(quorvane::set_response_value(root, c.path, 7), c.written) << c.path;
    if (c.after) {
      EXPECT_EQ(qv::platform::to_json_text(root), c.after) << c.path;
    }
  }
}

TEST(ResponsePath, DepthCap) {
  std::string path = "k";
  for (int i = 1; i < 1001; ++i) path += ".k";
  json::value root = json::object();
  EXPECT_FALSE(quorvane::set_response_value(root, path, 1));
  EXPECT_TRUE(root.get_object().empty());
}

TEST(ResponsePath, Get) {
  const json::value data = json::parse(R"({"a":{"b":[10,{"c":null}]}})");
  EXPECT_EQ(quorvane::get_response_value(data, ""), &data);
  const json::value* c = quorvane::get_response_value(data, "a.b[1].c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_null());
  EXPECT_EQ(quorvane::get_response_value(data, "a.b[2]"), nullptr);
  EXPECT_EQ(quorvane::get_response_value(data, "a.b.c"), nullptr);
  EXPECT_EQ(quorvane::get_response_value(data, "a[0]"), nullptr);
  ASSERT_NE(quorvane::get_response_value(data, "a[x].b[0]"), nullptr);
  EXPECT_EQ(*quorvane::get_response_value(data, "a[x].b[0]"), json::value(10));
}

TEST(ResponsePath, FlattenIsIterativeAndOrdered) {
  const json::value data =
      json::parse(R"({"z":1,"g":[{"f":1},2,[3]],"e":{},"t":["a"],"n":{"m":{"k":null}}})");
  std::vector<std::pair<std::string, json::value>> leaves;
  quorvane::flatten_response_data(data, "", leaves);
  std::string text;
  for (const auto& [path, value] : leaves) {
    text.append(path).append("=").append(qv::platform::to_json_text(value)).append(" ");
  }
  EXPECT_EQ(text, R"(z=1 g[0].f=1 g[1]=2 g[2]=[3] t=["a"] n.m.k=null )");

  // Far deeper than any recursion could go.
  json::value deep = 1;
  for (int i = 0; i < 20000; ++i) {
    json::object wrapper;
    wrapper["k"] = std::move(deep);
    deep = std::move(wrapper);
  }
  leaves.clear();
  quorvane::flatten_response_data(deep, "", leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first.size(), 20000u * 2 - 1);
  // Release level by level.
  while (json::object* o = deep.if_object()) {
    json::value inner = std::move((*o)["k"]);
    deep = std::move(inner);
  }
}

}  // namespace
