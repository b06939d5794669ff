#include "quorvane/runtime_mapping/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "qv/platform/interrupt.h"

namespace quorvane {
namespace {

// The fixtures hold no floating numbers, so Boost's serializer gives the exact compact text and
// compares key order too (boost::json::object equality ignores order).
std::string text_of(const boost::json::value& v) { return boost::json::serialize(v); }

// What `open_answer_members` gives, as "place=value", "place=value refused" or, for a container
// opened, "place opened rows" / "place opened group", each member's text checked against its
// segments.
std::vector<std::string> members_of(const boost::json::value& data, std::uint64_t& padding,
                                    const AnswerGroups& groups) {
  std::vector<std::string> out;
  open_answer_members(data, padding, &parse_path, groups, [&](const AnswerMember& member) {
    EXPECT_EQ(member.path, format_path_segments(member.place));
    if (member.opened != OpenedContainer::None) {
      out.push_back(std::string(member.path) +
                    (member.opened == OpenedContainer::Rows ? " opened rows" : " opened group"));
      return;
    }
    out.push_back(std::string(member.path) + "=" + text_of(*member.value) +
                  (member.refused ? " refused" : "") + (member.superseded ? " superseded" : ""));
  });
  return out;
}

struct GetCase {
  std::string root;
  std::string path;
  std::string expected;
  friend void PrintTo(const GetCase& c, std::ostream* os) { *os << c.root << " '" << c.path << "'"; }
};

class GetAtPathTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetAtPathTest, Value) {
  const GetCase& c = GetParam();
  const boost::json::value root = boost::json::parse(c.root);
  EXPECT_EQ(text_of(get_at_path(root, c.path)), c.expected) << "path: '" << c.path << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetAtPathTest,
    ::testing::Values(GetCase{R"({"a":[1,2]})", "a[1]", "2"},
                      GetCase{R"({"a":[1,2]})", "a[5]", "null"},
                      GetCase{R"({"a":[1,2]})", "a[*]", "[1,2]"},
                      GetCase{R"({"a":[1,2]})", "a[*].x", "[1,2]"},
                      GetCase{R"({"a":[1,2]})", "a.0", "null"},
                      GetCase{R"({"a":[1,2]})", "a[x]", "null"},
                      GetCase{R"({"a":[1,2]})", "", R"({"a":[1,2]})"},
                      GetCase{R"({"a":[1,2]})", "...", R"({"a":[1,2]})"},
                      GetCase{R"({"a":{"b":[{"c":"v"}]}})", "a.b[0].c", R"("v")"},
                      GetCase{R"({"a":{"b":[{"c":"v"}]}})", "a.b[+0].c", R"("v")"},
                      GetCase{R"({"a":{"b":1}})", "a[*]", "null"},
                      GetCase{R"({"a":null})", "a.b", "null"},
                      GetCase{R"({"a":null})", "a", "null"},
                      GetCase{R"({"a":1})", "b.c.d", "null"},
                      GetCase{R"([10,20])", "[1]", "20"},
                      GetCase{R"([10,20])", "a", "null"},
                      GetCase{R"({"0":"k"})", "[0]", "null"},
                      GetCase{R"({"0":"k"})", "0", R"("k")"},
                      GetCase{R"({"x":"k"})", "[x]", "null"},
                      GetCase{R"({"a":[1]})", "a[18446744073709551615]", "null"},
                      GetCase{R"({"é":{"日本":3}})", "é.日本", "3"}));

TEST(GetAtPath, BorrowsFromTheRoot) {
  const boost::json::value root = boost::json::parse(R"({"a":{"b":[7]}})");
  EXPECT_EQ(&get_at_path(root, "a.b"), &root.at("a").at("b"));
  EXPECT_EQ(&get_at_path(root, ""), &root);
  EXPECT_EQ(&get_at_path(root, "a.b[*]"), &root.at("a").at("b"));
}

struct SetCase {
  std::string root;
  std::string path;
  std::string expected;
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.root << " '" << c.path << "'"; }
};

class SetAtPathTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetAtPathTest, Root) {
  const SetCase& c = GetParam();
  boost::json::value root = boost::json::parse(c.root);
  set_at_path(root, c.path, boost::json::value("v"));
  EXPECT_EQ(text_of(root), c.expected) << "path: '" << c.path << "' into " << c.root;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetAtPathTest,
    ::testing::Values(
        SetCase{"{}", "a.b", R"({"a":{"b":"v"}})"},
        SetCase{"{}", "a[2]", R"({"a":[null,null,"v"]})"},
        SetCase{"{}", "a[1].b", R"({"a":[null,{"b":"v"}]})"},
        SetCase{"{}", "a[0][1]", R"({"a":[[null,"v"]]})"},
        SetCase{"{}", "[0]", "{}"},
        SetCase{"{}", "", "{}"},
        SetCase{"{}", "..", "{}"},
        SetCase{R"({"a":null})", "a.b", R"({"a":null})"},
        SetCase{R"({"a":[null]})", "a[0].b", R"({"a":[{"b":"v"}]})"},
        SetCase{R"({"a":[null]})", "a[0][0]", R"({"a":[["v"]]})"},
        SetCase{R"({"a":5})", "a.b", R"({"a":5})"},
        SetCase{"null", "a", "null"},
        SetCase{"null", "[0]", "null"},
        SetCase{"7", "a", "7"},
        // A wildcard or bracketed key stops the write before it creates anything.
        SetCase{"{}", "a[*]", "{}"},
        SetCase{"{}", "a[0][x]", "{}"},
        SetCase{"{}", "a.b[x]", "{}"},
        SetCase{"{}", "a[x].b", "{}"},
        SetCase{"{}", "a[*].b", "{}"},
        SetCase{R"({"a":{"b":1}})", "a.c[x]", R"({"a":{"b":1}})"},
        // A Key on an array and an Index on an object stop the walk.
        SetCase{R"({"a":[]})", "a.b", R"({"a":[]})"},
        SetCase{R"({"a":{}})", "a[0]", R"({"a":{}})"},
        SetCase{R"({"a":{}})", "a[0].b", R"({"a":{}})"},
        // Replacing keeps the key's position; new keys are appended.
        SetCase{R"({"x":1,"a":2,"y":3})", "a", R"({"x":1,"a":"v","y":3})"},
        SetCase{R"({"x":1})", "a", R"({"x":1,"a":"v"})"},
        SetCase{R"({"a":{"c":1},"z":0})", "a.b", R"({"a":{"c":1,"b":"v"},"z":0})"},
        // The last Index replaces whatever the element held.
        SetCase{R"({"a":[1,{"k":2},3]})", "a[1]", R"({"a":[1,"v",3]})"},
        SetCase{R"({"a":[1,2]})", "a[3]", R"({"a":[1,2,null,"v"]})"},
        // An existing non-null element is descended into, not replaced.
        SetCase{R"({"a":[{"k":1}]})", "a[0].b", R"({"a":[{"k":1,"b":"v"}]})"},
        SetCase{R"({"a":[5]})", "a[0].b", R"({"a":[5]})"},
        SetCase{"[]", "[1]", R"([null,"v"])"},
        SetCase{"{}", "é.日本", R"({"é":{"日本":"v"}})"}));

// Growing an array is capped; elements that exist can be written at any index.
// Padding (nulls created without data) is what the budget bounds, not the index: a far index
// that would pad past the budget is refused, while appending or replacing succeeds at any index.
TEST(SetAtPath, PaddingBoundsGrowthNotIndex) {
  struct Case {
    const char* path;
    PathWrite status;
    const char* after;  // nullptr: checked below
  };
  const Case cases[] = {
      {"x[99999999999999]", PathWrite::Refused, "{}"},
      {"x[99999999999999].y", PathWrite::Refused, "{}"},
      {"x[18446744073709551615]", PathWrite::Refused, "{}"},
      {"x[1000001]", PathWrite::Refused, "{}"},
      {"x[*]", PathWrite::Dropped, "{}"},
      {"x[1000000]", PathWrite::Written, nullptr},
  };
  for (const Case& c : cases) {
    boost::json::value root = boost::json::parse("{}");
    EXPECT_EQ(set_at_path(root, c.path, boost::json::value(1)), c.status) << c.path;
    if (c.after) {
      EXPECT_EQ(text_of(root), c.after) << c.path;
    } else {
      const boost::json::array& x = root.at("x").as_array();
      ASSERT_EQ(x.size(), kMaxPathWritePadding + 1);
      EXPECT_EQ(x.back(), boost::json::value(1));
      EXPECT_TRUE(x.front().is_null());
    }
  }
  // One budget for many writes: 150,000 appends pad nothing, then replacing and appending
  // still work past that index with the budget spent.
  PathWriteBudget budget{.padding = 0};
  boost::json::value root = boost::json::object();
  for (std::uint64_t i = 0; i < 150'000; ++i) {
    ASSERT_EQ(set_at_path(root, "x[" + std::to_string(i) + "]", boost::json::value(i), budget),
              PathWrite::Written);
  }
  EXPECT_EQ(set_at_path(root, "x[149999]", boost::json::value(-1), budget), PathWrite::Written);
  EXPECT_EQ(set_at_path(root, "x[150001]", boost::json::value(-1), budget), PathWrite::Refused);
  const boost::json::array& x = root.at("x").as_array();
  ASSERT_EQ(x.size(), 150'000u);
  EXPECT_EQ(x[100'001], boost::json::value(100'001));
  EXPECT_EQ(x.back(), boost::json::value(-1));
}

std::string repeated_keys(std::size_t count) {
  std::string path = "k";
  for (std::size_t i = 1; i < count; ++i) path += ".k";
  return path;
}

// A write follows at most kMaxPathWriteDepth segments; a longer path is refused whole, before
// anything is created.
TEST(SetAtPath, DepthCapBoundsNesting) {
  {
    boost::json::value root = boost::json::object();
    const std::string path = repeated_keys(kMaxPathWriteDepth);
    EXPECT_EQ(set_at_path(root, path, boost::json::value("v")), PathWrite::Written);
    EXPECT_EQ(get_at_path(root, path), boost::json::value("v"));
  }
  for (const std::size_t keys : {kMaxPathWriteDepth + 1, std::size_t{1'000'000}}) {
    boost::json::value root = boost::json::object();
    EXPECT_EQ(set_at_path(root, repeated_keys(keys), boost::json::value("v")), PathWrite::TooDeep);
    EXPECT_EQ(text_of(root), "{}") << keys;
  }
}

// The writes that share a budget pad no more nulls than it holds; appending pads nothing.
TEST(SetAtPath, SharedPaddingBudget) {
  PathWriteBudget budget{.padding = 5};
  boost::json::value root = boost::json::object();
  set_at_path(root, "a[3]", boost::json::value(1), budget);  // pads 3
  EXPECT_EQ(budget.padding, 2u);
  set_at_path(root, "b[3]", boost::json::value(1), budget);  // would pad 3: refused, creates nothing
  set_at_path(root, "a[4]", boost::json::value(2), budget);  // appends
  set_at_path(root, "a[6]", boost::json::value(3), budget);  // pads 1
  set_at_path(root, "c[1][0]", boost::json::value(4), budget);  // pads 1, then appends
  EXPECT_EQ(budget.padding, 0u);
  EXPECT_EQ(text_of(root), R"({"a":[null,null,null,1,2,null,3],"c":[null,[4]]})");
  set_at_path(root, "a[0]", boost::json::value(0), budget);  // existing elements need nothing
  EXPECT_EQ(text_of(root.at("a").at(0)), "0");
}

// The padding of every Index on the way counts before anything is created: nulls appended to an
// existing array, a whole new array, and a null element that a new container replaces.
TEST(SetAtPath, PaddingIsCheckedBeforeAnythingIsCreated) {
  struct Case {
    const char* root;
    const char* path;
    std::uint64_t padding;
    PathWrite status;
    const char* after;
  };
  const Case cases[] = {
      {R"({"a":[1]})", "a[3].b[2]", 3, PathWrite::Refused, R"({"a":[1]})"},
      {R"({"a":[1]})", "a[3].b[2]", 4, PathWrite::Written, R"({"a":[1,null,null,{"b":[null,null,1]}]})"},
      {R"({"a":[null]})", "a[0][5]", 4, PathWrite::Refused, R"({"a":[null]})"},
      {R"({"a":[[1]]})", "a[0][5]", 4, PathWrite::Written, R"({"a":[[1,null,null,null,null,1]]})"},
      {"{}", "n.m[2].k[2]", 3, PathWrite::Refused, "{}"},
      {R"({"s":5})", "s[9]", 0, PathWrite::Dropped, R"({"s":5})"},
  };
  for (const Case& c : cases) {
    boost::json::value root = boost::json::parse(c.root);
    PathWriteBudget budget{.padding = c.padding};
    EXPECT_EQ(set_at_path(root, c.path, boost::json::value(1), budget), c.status) << c.path;
    EXPECT_EQ(text_of(root), c.after) << c.path;
  }
}

// Columns: a wildcard followed by more segments reads every row.
TEST(ReadAtSegments, Columns) {
  const boost::json::value root = boost::json::parse(R"({"r":[{"a":1},{"b":2},3,[4]],"g":[[{"a":5}],[]]})");
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"r[*].a", "[1,null,null,null]"}, {"r[*]", R"([{"a":1},{"b":2},3,[4]])"},
      {"r[*][0]", "[null,null,null,4]"}, {"g[*][*].a", "[[5],[]]"},
      {"r.a[*].b", "null"},            {"r[0].a", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(read_at_segments(root, parse_path(c.path))), c.expected) << c.path;
  }
  EXPECT_EQ(column_nesting(parse_path("a[*].b[*]")), 1u);
  EXPECT_EQ(column_nesting(parse_path("a[*].b[*].c")), 2u);
}

// A caller may allow fewer segments than kMaxPathWriteDepth.
TEST(SetAtPath, CallerDepth) {
  PathWriteBudget budget;
  boost::json::value root = boost::json::object();
  EXPECT_EQ(set_at_path(root, "a.b", boost::json::value(1), budget, 2), PathWrite::Written);
  EXPECT_EQ(set_at_path(root, "c.d.e", boost::json::value(1), budget, 2), PathWrite::TooDeep);
  EXPECT_EQ(set_at_path(root, "f", boost::json::value(1), budget, 0), PathWrite::TooDeep);
  EXPECT_EQ(text_of(root), R"({"a":{"b":1}})");
}

// A budget's levels bound a write's path and value together: the containers of the path (the
// root and one per segment but the last) and the value's own levels. A write that would take
// more is refused whole, as one past the depth cap is.
TEST(SetAtPath, LevelsBoundPathAndValueTogether) {
  struct Case {
    const char* path;
    const char* value;
    PathWrite outcome;
    const char* root;
  };
  const Case cases[] = {
      {"a.b.c.d", "1", PathWrite::Written, R"({"a":{"b":{"c":{"d":1}}}})"},
      {"a.b.c.d.e", "1", PathWrite::TooDeep, "{}"},
      {"a.b", R"({"x":[1]})", PathWrite::Written, R"({"a":{"b":{"x":[1]}}})"},
      {"a.b.c", R"({"x":[1]})", PathWrite::TooDeep, "{}"},
      {"a[0][0]", "[]", PathWrite::Written, R"({"a":[[[]]]})"},
      {"a[0][0][0]", "[]", PathWrite::TooDeep, "{}"},
      {"a", "[[[[]]]]", PathWrite::TooDeep, "{}"},
      {"a", "[[[]]]", PathWrite::Written, R"({"a":[[[]]]})"},
  };
  for (const Case& c : cases) {
    PathWriteBudget budget;
    budget.levels = 4;
    boost::json::value root = boost::json::object();
    EXPECT_EQ(set_at_path(root, c.path, boost::json::parse(c.value), budget), c.outcome) << c.path;
    EXPECT_EQ(text_of(root), c.root) << c.path << " " << c.value;
  }
}

// A thread's budget holds the levels its stack holds, fewer in a smaller stack.
TEST(SetAtPath, ThreadBudgetFollowsTheStack) {
  const PathWriteBudget main_budget = thread_path_write_budget();
  EXPECT_GT(main_budget.levels, kMaxPathWriteDepth);
  EXPECT_EQ(main_budget.padding, kMaxPathWritePadding);
}

TEST(SetAtPath, SegmentsOverloadMatchesText) {
  boost::json::value a = boost::json::parse("{}");
  boost::json::value b = boost::json::parse("{}");
  set_at_path(a, "p[1].q", boost::json::value(true));
  set_at_segments(b, parse_path("p[1].q"), boost::json::value(true));
  EXPECT_EQ(text_of(a), text_of(b));
  EXPECT_EQ(text_of(a), R"({"p":[null,{"q":true}]})");
}

// The answer reader finds a value in whichever shape the data holds it: nested, under a member
// named by several segments, or in parts across both, put together in document order.
TEST(AnswerReader, ReadsEveryShape) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;  // nullptr: nothing lies there
  };
  const Case cases[] = {
      {R"({"g":{"p":1}})", "g.p", "1"},
      {R"({"g.p":1})", "g.p", "1"},
      {R"({"g":{"p":1},"g.p":2})", "g.p", "2"},
      {R"({"g.p":2,"g":{"p":1}})", "g.p", "2"},  // a plain group's flat path wins
      {R"({"g.p":null})", "g.p", "null"},
      {R"({"g.p":1})", "g.q", nullptr},
      {R"({"g.p":1})", "g", R"({"p":1})"},
      {R"({"g.a":1,"g":{"b":2},"g.c.d":3})", "g", R"({"a":1,"c":{"d":3},"b":2})"},
      // Lists are put together element by element; where two give one place, a row's list
      // wins over its path, whatever the order.
      {R"({"r[0].x":2,"r":[{"x":1}]})", "r[0].x", "1"},
      {R"({"r":[{"x":1}],"r[0].x":2})", "r[0].x", "1"},
      {R"({"r":[{"x":1}],"r[1].x":2,"r[0].y":3})", "r", R"([{"y":3,"x":1},{"x":2}])"},
      {R"({"r[2].x":1})", "r", R"([null,null,{"x":1}])"},
      {R"({"t":["a"],"t[1]":"b"})", "t", R"(["a","b"])"},
      {R"({"t[1]":"b","t":["a"]})", "t", R"(["a","b"])"},
      {R"({"r":[{"a.b":1}]})", "r[0].a.b", "1"},
      {R"({"r[0]":{"a":{"b":1}}})", "r[0].a", R"({"b":1})"},
      {R"({"m[0][1]":5})", "m[0]", "[null,5]"},
      // A name that parses to no segment lies at its object's own path; bracketed names and
      // wildcards never match.
      {R"({"g":{"":{"p":1}}})", "g.p", "1"},
      {R"({"g[x]":1,"g[*]":2})", "g", nullptr},
      {R"({"a":1})", "", R"({"a":1})"},
      {R"({"a":[1]})", "a.0", nullptr},
  };
  for (const Case& c : cases) {
    const boost::json::value root = boost::json::parse(c.root);
    std::uint64_t padding = kMaxPathWritePadding;
    AnswerReader reader(root, padding);
    boost::json::value owned;
    const boost::json::value* found = reader.find(parse_path(c.path), owned);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.root << " " << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.root << " " << c.path;
      EXPECT_EQ(text_of(*found), c.expected) << c.root << " " << c.path;
    }
  }
}

// A large object is looked up through its index, with the same answers as a small one scanned;
// a value found in one place is borrowed from the data.
TEST(AnswerReader, LargeObjectsAndBorrowedValues) {
  boost::json::object object;
  for (int i = 0; i < 40; ++i) object["k" + std::to_string(i)] = i;
  object["g.p"] = 1;
  object["g"] = boost::json::object{{"q", 2}};
  object["h"] = boost::json::object{{"x", 3}};
  const boost::json::value root = object;
  std::uint64_t padding = kMaxPathWritePadding;
  AnswerReader reader(root, padding);
  boost::json::value owned;
  EXPECT_EQ(text_of(*reader.find(parse_path("g"), owned)), R"({"p":1,"q":2})");
  EXPECT_EQ(text_of(*reader.find(parse_path("k39"), owned)), "39");
  EXPECT_EQ(reader.find(parse_path("h.x"), owned), &root.at("h").at("x"));
  EXPECT_EQ(reader.find(parse_path("k40"), owned), nullptr);
  EXPECT_EQ(text_of(reader.read(parse_path("g.p"))), "1");
}

// Columns read every row in any shape; a trailing wildcard reads the whole list.
TEST(AnswerReader, Columns) {
  const boost::json::value root =
      boost::json::parse(R"({"r[0].a":1,"r":[{"a":9},{"b.c":2},{"b":{"c":3}}],"r[1].a":2})");
  std::uint64_t padding = kMaxPathWritePadding;
  AnswerReader reader(root, padding);
  // "r[0].a" comes before the list, whose row 0 then wins.
  EXPECT_EQ(text_of(reader.read(parse_path("r[*].a"))), "[9,2,null]");
  EXPECT_EQ(text_of(reader.read(parse_path("r[*].b.c"))), "[null,2,3]");
  EXPECT_EQ(text_of(reader.read(parse_path("r[*]"))), R"([{"a":9},{"a":2,"b.c":2},{"b":{"c":3}}])");
  EXPECT_EQ(text_of(reader.read(parse_path("r[x]"))), "null");
  EXPECT_EQ(text_of(reader.read(parse_path("q"))), "null");
}

// Thousands of rows sent by flat paths in no order, among names of other lists that sort before
// and after theirs: the object's index of names, the places the path names and the rows are
// sorted in runs merged pass by pass, and the rows come back in index order with every member,
// as a handful do.
TEST(AnswerReader, ManyRowsByFlatPathsInAnyOrder) {
  constexpr int kRows = 3000;
  boost::json::object object;
  for (int n = 0; n < kRows; ++n) {
    const std::string i = std::to_string((n * 1237) % kRows);  // 1237 is prime to 3000
    object["q[" + i + "].x"] = "before";
    object["r[" + i + "].x"] = (n * 1237) % kRows;
    if (n % 7 == 0) object["r[" + i + "].y.z"] = -((n * 1237) % kRows);
    object["rr[" + i + "].x"] = "after";
  }
  const boost::json::value root = object;
  std::uint64_t padding = kMaxPathWritePadding;
  AnswerReader reader(root, padding);
  boost::json::value owned;
  const boost::json::value x = reader.read(parse_path("r[*].x"));
  ASSERT_TRUE(x.is_array());
  ASSERT_EQ(x.get_array().size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(x.get_array()[i], boost::json::value(i)) << i;
  const boost::json::value z = reader.read(parse_path("r[*].y.z"));
  ASSERT_EQ(z.get_array().size(), static_cast<std::size_t>(kRows));
  for (int n = 0; n < kRows; ++n) {
    const int i = (n * 1237) % kRows;
    ASSERT_EQ(z.get_array()[i], n % 7 == 0 ? boost::json::value(-i) : boost::json::value()) << i;
  }
  const boost::json::value* row = reader.find(parse_path("r[2999]"), owned);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(text_of(*row), R"({"x":2999})");
}

// Putting parts together pads from the shared budget and builds within the depth bound: a part
// past either is left out whole, and the budget keeps what it had.
TEST(AnswerReader, BoundsLeaveAPartOut) {
  std::string deep = "d";
  for (std::size_t i = 0; i <= kMaxPathWriteDepth; ++i) deep += ".d";  // 1,001 below "d"
  boost::json::object object;
  object["r[5].x"] = 1;
  object["r[1].x"] = 2;
  object[deep] = 3;
  const boost::json::value root = object;
  std::uint64_t padding = 2;
  AnswerReader reader(root, padding);
  boost::json::value owned;
  EXPECT_EQ(text_of(*reader.find(parse_path("r"), owned)), R"([null,{"x":2}])");
  EXPECT_EQ(padding, 1u);
  EXPECT_EQ(reader.find(parse_path("d"), owned), nullptr);
}

// An opening cut short by an interrupt gives no copy of the data but an empty container of its
// kind, which a caller walking it as it would walk the data can read.
TEST(OpenAnswers, AnInterruptedOpeningGivesAnEmptyContainer) {
  const qv::platform::InterruptScope scope([](void*) { return true; }, nullptr);
  ASSERT_TRUE(qv::platform::interrupt_requested_now());
  const struct {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"({"r[0].x":1,"r[1].x":2})", "{}"},
      {R"({"a":1})", "{}"},
      {R"([{"g.x":1}])", "[]"},
      {"5", "null"},
  };
  for (const auto& c : cases) {
    std::uint64_t padding = kMaxPathWritePadding;
    EXPECT_EQ(text_of(open_answers(boost::json::parse(c.data), padding)), c.expected) << c.data;
  }
}

// The answers opened as one value: every name that spells a path opened at every level, one
// precedence where a place is sent twice (a row's list over its path, a plain group's path over
// its object), whatever the order; rows padded with the filler; containers the caller refuses
// left as sent.
TEST(OpenAnswers, OneValueWithOnePrecedence) {
  struct Case {
    const char* data;
    const char* opened;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[1]}})", R"({"a":1,"b":{"c":[1]}})"},
      {R"({"g.p":1,"r[1].x":2})", R"({"g":{"p":1},"r":[null,{"x":2}]})"},
      {R"({"r":[{"addr.city":"O"},{"s[1].t":1}]})", R"({"r":[{"addr":{"city":"O"}},{"s":[null,{"t":1}]}]})"},
      {R"({"g":{"p":1},"g.p":2})", R"({"g":{"p":2}})"},
      {R"({"g.p":2,"g":{"p":1}})", R"({"g":{"p":2}})"},
      {R"({"r":[{"x":1}],"r[0].x":2})", R"({"r":[{"x":1}]})"},
      {R"({"r[0].x":2,"r":[{"x":1}]})", R"({"r":[{"x":1}]})"},
      {R"({"g":{"r":[{"x":1}]},"g.r[0].x":2})", R"({"g":{"r":[{"x":1}]}})"},
      {R"({"r":null,"r[0].x":1})", R"({"r":[{"x":1}]})"},
      {R"({"t":["a"],"t[2]":"c"})", R"({"t":["a",null,"c"]})"},
      {R"({"[1]":1,"a[x]":2,"":3})", R"({"[1]":1,"a[x]":2,"":3})"},
  };
  for (const Case& c : cases) {
    std::uint64_t padding = kMaxPathWritePadding;
    EXPECT_EQ(text_of(open_answers(boost::json::parse(c.data), padding)), c.opened) << c.data;
  }
  std::uint64_t padding = 10;
  EXPECT_EQ(text_of(open_answers(boost::json::parse(R"({"r[2].x":1,"q[20]":1})"), padding,
                                 &parse_path, boost::json::object())),
            R"({"r":[{},{},{"x":1}]})");
  EXPECT_EQ(padding, 8u);
  padding = kMaxPathWritePadding;
  const auto only_g = [](std::span<const PathSegment> place) {
    return place.size() == 1 && place[0].text == "g";
  };
  EXPECT_EQ(text_of(open_answers(boost::json::parse(R"({"g":{"a.b":1},"f":{"a.b":1}})"), padding,
                                 &parse_path, nullptr, only_g)),
            R"({"g":{"a":{"b":1}},"f":{"a.b":1}})");
}


// A member sent both inside a container and by a flat path reads by one rule in every reader,
// whatever the order of the keys: the member's innermost container decides (a row's member the
// list's value, a plain group's member, in a row too, the flat path's), at every level.
struct SentTwice {
  const char* data;
  const char* leaf;
  const char* expected;
};

const SentTwice kSentTwice[] = {
    {R"({"lines":[{"qty":1}],"lines[0].qty":7})", "lines[0].qty", "1"},
    {R"({"lines":[{"qty":1}],"lines[0]":{"qty":7}})", "lines[0].qty", "1"},
    {R"({"g":{"x":1},"g.x":2})", "g.x", "2"},
    {R"({"lines":[{"addr":{"city":"A"}}],"lines[0].addr.city":"B"})", "lines[0].addr.city", R"("B")"},
    {R"({"lines":[{"addr":{"city":"A"}}],"lines[0].addr":{"city":"C"}})", "lines[0].addr.city", R"("C")"},
    {R"({"r":[{"s":[{"b":"LIST"}],"s[0].b":"FLAT"}]})", "r[0].s[0].b", R"("LIST")"},
    {R"({"g":{"h":{"a":"OBJ"},"h.a":"FLAT"}})", "g.h.a", R"("FLAT")"},
    // One row sent twice: its own member reads the list's, its group's member the path's.
    {R"({"lines":[{"qty":1,"addr":{"city":"A"}}],"lines[0]":{"qty":7,"addr":{"city":"B"}}})",
     "lines[0].qty", "1"},
    {R"({"lines":[{"qty":1,"addr":{"city":"A"}}],"lines[0]":{"qty":7,"addr":{"city":"B"}}})",
     "lines[0].addr.city", R"("B")"},
    // Deeper: a group's rows inside a row, and a group in a group in a row.
    {R"({"r":[{"g":{"h":[{"x":1}]}}],"r[0].g.h[0].x":2})", "r[0].g.h[0].x", "1"},
    {R"({"r":[{"g":{"h":{"x":1}}}],"r[0].g":{"h":{"x":2}}})", "r[0].g.h.x", "2"},
    {R"({"g":{"rows":[{"x":1}]},"g.rows[0].x":2})", "g.rows[0].x", "1"},
    {R"({"r":[{"s[0].x":1}],"r[0].s":[{"x":2}]})", "r[0].s[0].x", "2"},
    // Members that do not conflict are put together.
    {R"({"lines":[{"qty":1}],"lines[0].note":"n"})", "lines[0].qty", "1"},
    {R"({"lines":[{"qty":1}],"lines[0].note":"n"})", "lines[0].note", R"("n")"},
};

// `value` with the members of every object, at every level, in the opposite order.
boost::json::value reversed(const boost::json::value& value) {
  if (const boost::json::object* object = value.if_object()) {
    boost::json::object out;
    for (auto it = object->end(); it != object->begin();) {
      --it;
      out.emplace(it->key(), reversed(it->value()));
    }
    return out;
  }
  if (const boost::json::array* array = value.if_array()) {
    boost::json::array out;
    for (const boost::json::value& element : *array) out.push_back(reversed(element));
    return out;
  }
  return value;
}

TEST(SentTwice, EveryReaderEveryOrder) {
  for (const SentTwice& c : kSentTwice) {
    const boost::json::value given = boost::json::parse(c.data);
    for (const boost::json::value& data : {given, reversed(given)}) {
      const std::string label = text_of(data) + " " + c.leaf;
      const PathSegments leaf = parse_path(c.leaf);
      std::uint64_t padding = kMaxPathWritePadding;
      const boost::json::value opened = open_answers(data, padding);
      EXPECT_EQ(text_of(get_at_segments(opened, leaf)), c.expected) << "open_answers " << label;

      AnswerReader reader(data, padding);
      EXPECT_EQ(text_of(reader.read(leaf)), c.expected) << "read " << label;
      // Read whole from the top, where the top-level member is sent twice, the value holds the
      // same member (a value found in one part stays as sent).
      if (data.as_object().size() > 1) {
        const boost::json::value top = reader.read(std::span(leaf).first(1));
        EXPECT_EQ(text_of(get_at_segments(top, std::span(leaf).subspan(1))), c.expected)
            << "read top " << label;
      }
      // A column read reads each row by the same rule.
      if (leaf.size() > 2 && leaf[1].kind == PathSegment::Kind::Index) {
        PathSegments column = leaf;
        column[1] = PathSegment::wildcard();
        EXPECT_EQ(text_of(reader.read(column)), "[" + std::string(c.expected) + "]")
            << "column " << label;
      }

      // Every group the cases name, "r.g.h" both as rows and as a group's object.
      AnswerGroups all;
      all.repeating = {"lines", "r", "r.s", "r.g.h", "g.rows"};
      all.plain = {"g", "g.h", "lines.addr", "r.g", "r.g.h"};
      std::vector<std::string> at_leaf;
      open_answer_members(data, padding, &parse_path, all, [&](const AnswerMember& member) {
        if (member.opened != OpenedContainer::None || member.superseded) return;
        if (std::equal(member.place.begin(), member.place.end(), leaf.begin(), leaf.end())) {
          at_leaf.push_back(text_of(*member.value));
        }
      });
      EXPECT_EQ(at_leaf, std::vector<std::string>{c.expected}) << "members " << label;
    }
  }
}

// Member by member: a container is opened exactly where the groups make it a list of rows, a row
// or a group's object, at any level (each list and group's object listed as it is met), flat
// names read in every opened container; refused containers stay whole; an opened empty list is
// listed as itself; a scalar where rows are expected is listed beside the rows; places past the
// padding are left out. The values come in the data's order, each where the value kept was sent;
// a value at a place where another is kept is given too, superseded.
TEST(OpenAnswerMembers, OpensTheGroupsGiven) {
  struct Case {
    const char* data;
    std::uint64_t padding;
    std::vector<std::string> listed;  // "place=value" or "place=value refused"
    std::uint64_t padding_left;
  };
  // The groups of a Definition: "g", "g.h", the rows of "r" and "r[i].a" inside them.
  AnswerGroups groups;
  groups.repeating = {"r"};
  groups.plain = {"g", "g.h", "r.a"};
  groups.where_lay = true;
  const Case cases[] = {
      {R"({"pets":[{"name":"Rex"}],"f":{"a.b":1},"g":{"a.b":1,"h":{"x":1}},"g.h.x":2})",
       kMaxPathWritePadding,
       {"g opened group", "g.h opened group", R"(pets=[{"name":"Rex"}] refused)",
        R"(f={"a.b":1} refused)", "g.a.b=1", "g.h.x=1 superseded", "g.h.x=2"},
       kMaxPathWritePadding},
      {R"({"r":[{"a":{"x":1},"v":[1,2]}],"r[0].a.x":2,"r[0].v":[3]})", kMaxPathWritePadding,
       {"r opened rows", "r[0].a opened group", "r[0].a.x=1 superseded", "r[0].v=[1,2] refused",
        "r[0].a.x=2", "r[0].v=[3] refused superseded"},
       kMaxPathWritePadding},
      {R"({"r":[],"g":{}})", kMaxPathWritePadding,
       {"r opened rows", "r=[]", "g opened group", "g={}"}, kMaxPathWritePadding},
      {R"({"r":5,"r[0].x":1})", kMaxPathWritePadding, {"r=5", "r[0].x=1"}, kMaxPathWritePadding},
      {R"({"r[5].x":1,"r[1].x":2})", 2, {"r[1].x=2"}, 1},
      {R"({"r":[{"x":1}],"r[3].x":2})", 2, {"r opened rows", "r[0].x=1", "r[3].x=2"}, 0},
  };
  for (const Case& c : cases) {
    const boost::json::value data = boost::json::parse(c.data);
    std::uint64_t padding = c.padding;
    EXPECT_EQ(members_of(data, padding, groups), c.listed) << c.data;
    EXPECT_EQ(padding, c.padding_left) << c.data;
  }
  std::uint64_t padding = kMaxPathWritePadding;
  EXPECT_TRUE(members_of(boost::json::parse("5"), padding, groups).empty());

  // Data whose names are all plain is listed as data with one flat name more lists it (the flat
  // name read through the routes' tree, the rest member by member): the same members in the
  // same order, refused and empty containers alike.
  const char* plain[] = {
      R"({"pets":[{"name":"Rex"}],"g":{"h":{"x":1},"y":2},"r":[{"a":{"x":1},"v":[1]},{}],"z":null})",
      R"({"r":[],"g":{},"f":{"k":{"l":[1,{"m":2}]}}})",
      R"({"r":[1,{"a":{}},[2]],"g":{"h":{}}})",
  };
  const auto listed = [&](const boost::json::value& data) {
    std::uint64_t left = kMaxPathWritePadding;
    return members_of(data, left, groups);
  };
  // The containers opened are the same too, each given before the members below it (data that
  // names a path is walked whole before its members are given).
  const auto split = [](const std::vector<std::string>& all) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;  // members, opened
    for (const std::string& entry : all) {
      (entry.find(" opened ") == std::string::npos ? out.first : out.second).push_back(entry);
    }
    return out;
  };
  for (const char* text : plain) {
    const boost::json::value data = boost::json::parse(text);
    boost::json::value with_flat = data;
    with_flat.as_object()["q.w"] = 1;
    auto expected = split(listed(data));
    expected.first.push_back("q.w=1");
    EXPECT_EQ(split(listed(with_flat)), expected) << text;
  }
}

// Where each value and opened container lay as sent: its position in each container from the
// data's root, one step per container (a name spelling several segments is one step), in both
// of the opener's ways (data that names paths, and data that does not). Asked for no places, it
// gives no steps and no superseded value.
TEST(OpenAnswerMembers, GivesWhereEachValueLay) {
  AnswerGroups groups;
  groups.repeating = {"r", "r.s"};
  groups.plain = {"g", "g.a"};
  groups.where_lay = true;
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"x":1,"g":{"y":2,"a":{"z":3}}})",
       {"x 0", "g opened 1", "g.y 1.0", "g.a opened 1.1", "g.a.z 1.1.0"}},
      {R"({"r":[{"q":1},{"s":[{"m":2}]}]})",
       {"r opened 0", "r[0].q 0.0.0", "r[1].s opened 0.1.0", "r[1].s[0].m 0.1.0.0.0"}},
      {R"({"g":{"a.z":1,"y":2},"g.y":3})",
       {"g opened 0", "g.a.z 0.0", "g.y 0.1 superseded", "g.y 1"}},
      {R"({"r[1].q":1,"r":[{"q":2}]})", {"r opened 1", "r[1].q 0", "r[0].q 1.0.0"}},
  };
  for (const auto& [text, expected] : cases) {
    const boost::json::value data = boost::json::parse(text);
    std::uint64_t padding = kMaxPathWritePadding;
    std::vector<std::string> lay;
    open_answer_members(data, padding, &parse_path, groups, [&](const AnswerMember& member) {
      std::string line = std::string(member.path) +
                         (member.opened != OpenedContainer::None ? " opened " : " ");
      for (std::size_t i = 0; i < member.steps.size(); ++i) {
        line += (i > 0 ? "." : "") + std::to_string(member.steps[i]);
      }
      lay.push_back(line + (member.superseded ? " superseded" : ""));
    });
    EXPECT_EQ(lay, expected) << text;
    AnswerGroups unasked = groups;
    unasked.where_lay = false;
    open_answer_members(data, padding, &parse_path, unasked, [&](const AnswerMember& member) {
      EXPECT_TRUE(member.steps.empty() && !member.superseded) << text << " " << member.path;
    });
  }
}

}  // namespace
}  // namespace quorvane
