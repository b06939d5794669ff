// Values: type names, display and ISO texts, literal readers, currency codes, deep equality,
// ordered objects and the two JSON conversions. Expected values come from the documented
// examples and edge cases of the value model.
#include "zux/types.h"

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "qv/platform/interrupt.h"

namespace zux {
namespace {

namespace json = boost::json;

Value num(std::string_view text) { return Value::number(parse_decimal_exact(text).value()); }
Value str(std::string s) { return Value::string(std::move(s)); }
Value arr(std::initializer_list<Value> items) { return Value::array(ValueVec(items)); }
Value obj(std::initializer_list<std::pair<const char*, Value>> items) {
  ObjectMap m;
  for (const auto& [k, v] : items) object_insert(m, k, v);
  return Value::object(std::move(m));
}
Value money(std::string_view amount, std::string_view code) {
  return Value::money(MoneyValue{parse_decimal_exact(amount).value(),
                                 parse_currency_code(code).value()});
}
DateValue date(std::int32_t y, std::uint32_t m, std::uint32_t d) {
  return DateValue{DateKind::Date, y, m, d, 0, 0, 0};
}
DateValue datetime(std::int32_t y, std::uint32_t m, std::uint32_t d, std::uint32_t hh,
                   std::uint32_t mm, std::uint32_t ss) {
  return DateValue{DateKind::DateTime, y, m, d, hh, mm, ss};
}

TEST(ValueKinds, TypeNames) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value::boolean(true), "boolean"},
      {num("1"), "number"},
      {str("x"), "string"},
      {Value::date(date(2024, 1, 1)), "date"},
      {Value::date(datetime(2024, 1, 1, 1, 2, 3)), "date"},
      {arr({}), "array"},
      {obj({}), "object"},
      {money("1", "USD"), "money"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(v.type_name(), name);
}

TEST(ValueDisplay, Table) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {num("1.50"), "1.5"},
      {num("100"), "100"},
      {num("-0.0"), "0"},
      {num("0.000001"), "0.000001"},
      {num("-12.340"), "-12.34"},
      {str("it's"), "it's"},
      {Value::date(date(2024, 3, 5)), "2024-03-05"},
      {Value::date(datetime(2024, 3, 5, 7, 8, 9)), "2024-03-05T07:08:09"},
      {arr({str("a"), num("1")}), "[a, 1]"},
      {arr({}), "[]"},
      {obj({}), "{}"},
      {obj({{"a", str("x")}, {"b", arr({num("1"), Value()})}}), "{a: x, b: [1, null]}"},
      {arr({arr({arr({})}), obj({{"k", obj({{"z", num("2")}})}})}), "[[[]], {k: {z: 2}}]"},
      {money("12.50", "USD"), "12.5 USD"},
      {money("10.00", "USD"), "10 USD"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt(), text);
}

TEST(DateText, Iso) {
  const std::pair<DateValue, const char*> cases[] = {
      {date(5, 1, 2), "0005-01-02"},
      {date(42, 12, 31), "0042-12-31"},
      {date(-5, 1, 1), "-005-01-01"},
      {date(12345, 6, 7), "12345-06-07"},
      {date(-12345, 6, 7), "-12345-06-07"},
      {DateValue{DateKind::Date, 2024, 1, 2, 10, 11, 12}, "2024-01-02"},
      {datetime(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09"},
      {date(std::numeric_limits<std::int32_t>::min(), 1, 1), "-2147483648-01-01"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(d.fmt(), text);
}

struct LiteralCase {
  const char* text;
  std::optional<DateValue> expected;
};

TEST(DateLiteral, Table) {
  const LiteralCase cases[] = {
      {"@2024-02-29", date(2024, 2, 29)},
      {"@2023-02-29", std::nullopt},
      {"@2024-02-30", std::nullopt},
      {"@1900-02-29", std::nullopt},
      {"@2000-02-29", date(2000, 2, 29)},
      {"2024-01-15", std::nullopt},
      {"@+2024-01-15", date(2024, 1, 15)},
      {"@2024-1-5", date(2024, 1, 5)},
      {"@02024-001-05", date(2024, 1, 5)},
      {"@2024-+1-+5", date(2024, 1, 5)},
      {"@-2024-01-15", std::nullopt},
      {"@2024-13-01", std::nullopt},
      {"@2024-00-01", std::nullopt},
      {"@2024-01-00", std::nullopt},
      {"@2024-01-32", std::nullopt},
      {"@2024-01", std::nullopt},
      {"@2024-01-01-01", std::nullopt},
      {"@2024--01", std::nullopt},
      {"@2024-01-", std::nullopt},
      {"@2024-+-01", std::nullopt},
      {"@ 2024-01-01", std::nullopt},
      {"@2024-01-01T00:00:00", std::nullopt},
      {"@2147483647-01-01", date(2147483647, 1, 1)},
      {"@2147483648-01-01", std::nullopt},
      {"@2024-4294967297-01", std::nullopt},
      {"@99999999999999999999999-01-01", std::nullopt},
      {"@", std::nullopt},
      {"", std::nullopt},
      {"@@2024-01-15", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_date_literal(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->kind, DateKind::Date) << c.text;
      EXPECT_EQ(got->fmt(), c.expected->fmt()) << c.text;
    }
  }
}

TEST(DateTimeLiteral, Table) {
  const auto t = datetime(2024, 1, 15, 10, 30, 0);
  const LiteralCase cases[] = {
      {"@2024-01-15T10:30:00Z", t},
      {"@2024-01-15T10:30:00.123Z", t},
      {"@2024-01-15T10:30:00+05:00", t},
      {"@2024-01-15T10:30:00", t},
      {"@2024-01-15T10:30+05:00", t},
      {"@2024-01-15T10:30-05:00", t},
      {"@2024-01-15T10:30", t},
      {"@2024-01-15T10:30:00ZZZ", t},
      {"@2024-01-15T10:30Z", t},
      {"@2024-01-15T10:30:59", datetime(2024, 1, 15, 10, 30, 59)},
      {"@2024-01-15T23:59:59", datetime(2024, 1, 15, 23, 59, 59)},
      {"@2024-01-15T24:00:00", std::nullopt},
      {"@2024-01-15T10:60:00", std::nullopt},
      {"@2024-01-15T10:30:60", std::nullopt},
      {"@2024-01-15", std::nullopt},
      {"@2024-01-15T10", std::nullopt},
      {"@2024-01-15T10:", std::nullopt},
      {"@2024-01-15T10:+05", std::nullopt},
      {"@2024-01-15T10:30:00:00", t},  // cut after 19 characters
      {"@2024-01-15T1:3:0:0", std::nullopt},
      {"@2024-02-30T10:30:00", std::nullopt},
      {"2024-01-15T10:30:00", std::nullopt},
      {"@2024-01-15T10:30:00é", std::nullopt},
      {"@2024-01-15T1é:30", std::nullopt},
      {"@2024-01-15T+1:+3:+0", datetime(2024, 1, 15, 1, 3, 0)},
      // Cut to "+2024-01-15T+10:+30": two pieces, and the minute ends at its "+".
      {"@+2024-01-15T+10:+30:+00", std::nullopt},
      {"@2024-01-15T10:30:0Z", t},
      {"@2024-01-15T10:30:00Zx", t},  // the cut ignores what follows the 19th character
      {"@2024-01-15 10:30:00", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_datetime_literal(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->kind, DateKind::DateTime) << c.text;
      EXPECT_EQ(got->fmt(), c.expected->fmt()) << c.text;
    }
  }
}

TEST(CurrencyCode, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"USD", "USD"},
      {"usd", "USD"},
      {" usd ", "USD"},
      {"\u00a0eUr\t\n", "EUR"},
      {"\u3000gbp\u2029", "GBP"},
      {"US", nullptr},
      {"EURO", nullptr},
      {"U5D", nullptr},
      {"U SD", nullptr},
      {"", nullptr},
      {"ÉUR", nullptr},
      {"\u00c9UR", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    const auto code = parse_currency_code(text);
    if (expected == nullptr) {
      EXPECT_FALSE(code.has_value()) << text;
    } else {
      ASSERT_TRUE(code.has_value()) << text;
      EXPECT_EQ(std::string(code->data(), 3), expected);
    }
  }
}

struct EqCase {
  Value a;
  Value b;
  bool equal;
};

TEST(ValueEquality, Table) {
  const EqCase cases[] = {
      {num("1.0"), num("1"), true},
      {num("-0"), num("0"), true},
      {num("1.50"), num("1.5"), true},
      {str("1"), num("1"), false},
      {Value(), Value(), true},
      {Value(), Value::boolean(false), false},
      {Value::boolean(true), Value::boolean(true), true},
      {str("a"), str("a"), true},
      {str("a"), str("A"), false},
      {obj({{"a", num("1")}, {"b", num("2")}}), obj({{"b", num("2")}, {"a", num("1")}}), true},
      {obj({{"a", num("1")}}), obj({{"a", str("1")}}), false},
      {obj({{"a", num("1")}}), obj({{"a", num("1")}, {"b", num("1")}}), false},
      {obj({{"a", num("1")}}), obj({{"b", num("1")}}), false},
      {arr({num("1"), num("2")}), arr({num("1"), num("2")}), true},
      {arr({num("1"), num("2")}), arr({num("2"), num("1")}), false},
      {arr({num("1")}), arr({num("1"), num("1")}), false},
      {arr({}), arr({}), true},
      {Value::date(date(2024, 1, 15)), Value::date(datetime(2024, 1, 15, 0, 0, 0)), false},
      {Value::date(date(2024, 1, 15)), str("2024-01-15"), false},
      {Value::date(DateValue{DateKind::Date, 2024, 1, 15, 1, 2, 3}),
       Value::date(date(2024, 1, 15)), true},
      {Value::date(datetime(2024, 1, 15, 1, 2, 3)), Value::date(datetime(2024, 1, 15, 1, 2, 4)),
       false},
      {money("1", "USD"), money("1.00", "USD"), true},
      {money("1", "USD"), money("1", "EUR"), false},
      {money("1", "USD"), num("1"), false},
      {arr({obj({{"x", arr({num("1.0")})}})}), arr({obj({{"x", arr({num("1")})}})}), true},
      {arr({obj({{"x", arr({num("1.0")})}})}), arr({obj({{"x", arr({num("2")})}})}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::eq(c.a, c.b), c.equal) << c.a.fmt() << " vs " << c.b.fmt();
    EXPECT_EQ(Value::eq(c.b, c.a), c.equal) << c.b.fmt() << " vs " << c.a.fmt();
  }
}

// Identity of representation: what prints or iterates differently is not identical.
TEST(ValueIdentity, Table) {
  const Value shared = arr({num("1"), num("2")});
  const EqCase cases[] = {
      {num("1.5"), num("1.5"), true},
      {num("1.50"), num("1.5"), false},
      {num("-0"), num("0"), false},
      {str("a"), str("a"), true},
      {Value(), Value(), true},
      {Value(), Value::boolean(false), false},
      {shared, shared, true},
      {arr({num("1"), num("2")}), arr({num("1"), num("2")}), true},
      {arr({num("1.0")}), arr({num("1")}), false},
      {obj({{"a", num("1")}, {"b", num("2")}}), obj({{"a", num("1")}, {"b", num("2")}}), true},
      {obj({{"a", num("1")}, {"b", num("2")}}), obj({{"b", num("2")}, {"a", num("1")}}), false},
      {money("1", "USD"), money("1", "USD"), true},
      {money("1", "USD"), money("1.00", "USD"), false},
      {money("1", "USD"), money("1", "EUR"), false},
      {Value::date(date(2024, 1, 15)), Value::date(date(2024, 1, 15)), true},
      {Value::date(date(2024, 1, 15)), Value::date(datetime(2024, 1, 15, 0, 0, 0)), false},
      // Containers: flat ones, and ones holding containers before or after a difference.
      {arr({Value::date(date(2024, 1, 15)), money("1", "USD"), str("s"), Value()}),
       arr({Value::date(date(2024, 1, 15)), money("1", "USD"), str("s"), Value()}), true},
      {arr({Value::date(date(2024, 1, 15))}), arr({Value::date(date(2024, 1, 16))}), false},
      {arr({money("1", "USD")}), arr({money("1.0", "USD")}), false},
      {arr({num("1")}), arr({num("1"), num("2")}), false},
      {arr({arr({num("1")}), num("2")}), arr({arr({num("1")}), num("2")}), true},
      {arr({num("1"), arr({num("1")})}), arr({num("2"), arr({num("1")})}), false},
      {arr({arr({num("1")}), num("2")}), arr({arr({num("1")}), num("3")}), false},
      {arr({arr({num("1")})}), arr({arr({num("1.0")})}), false},
      {obj({{"a", arr({num("1")})}}), obj({{"b", arr({num("1")})}}), false},
      {obj({{"a", obj({{"b", money("1", "USD")}})}}), obj({{"a", obj({{"b", money("1", "USD")}})}}),
       true},
      {arr({num("1")}), obj({{"a", num("1")}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::identical(c.a, c.b), c.equal) << c.a.fmt() << " vs " << c.b.fmt();
    EXPECT_EQ(Value::identical(c.b, c.a), c.equal) << c.b.fmt() << " vs " << c.a.fmt();
  }
}

std::string key(int i) {
  std::string s(1, 'k');
  s.append(std::to_string(i));
  return s;
}

TEST(ObjectMap, InsertKeepsOrderAndReplacesInPlace) {
  // Enough keys to use the hash index.
  ObjectMap m;
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(object_insert(m, key(i), num(std::to_string(i))));
  }
  const auto old = object_insert(m, "k7", str("seven"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->fmt(), "7");
  EXPECT_EQ(m.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(m.entries()[i].first, key(i));
    const Value* v = m.get(key(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fmt(), i == 7 ? "seven" : std::to_string(i));
  }
  EXPECT_EQ(m.get("k100"), nullptr);
  EXPECT_EQ(m.get(""), nullptr);
  EXPECT_EQ(m.get(std::string_view("k1\0", 3)), nullptr);
  // A copy keeps order and lookups.
  const ObjectMap copy = clone_value_object(m);
  EXPECT_EQ(copy.entries().back().first, "k99");
  EXPECT_EQ(copy.get("k42")->fmt(), "42");
}

// However a map is filled (reserved up front or not, below or beyond the reserved size, entries
// appended as new), every key is found and a later insert of a key replaces it in place.
TEST(ObjectMap, FillModesAgree) {
  struct Case {
    std::size_t reserved;
    bool append_new;
  };
  const Case cases[] = {{0, false}, {0, true}, {100, false}, {100, true}, {20, true}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "reserved " << c.reserved << ", new " << c.append_new);
    ObjectMap m;
    m.reserve(c.reserved);
    for (int i = 0; i < 100; ++i) {
      if (c.append_new) {
        m.insert_new(key(i), num(std::to_string(i)));
      } else {
        EXPECT_FALSE(object_insert(m, key(i), num(std::to_string(i))));
      }
    }
    EXPECT_TRUE(object_insert(m, "k63", str("x")).has_value());
    ASSERT_EQ(m.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(m.entries()[i].first, key(i));
      const Value* v = m.get(key(i));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->fmt(), i == 63 ? "x" : std::to_string(i));
    }
    EXPECT_EQ(m.get("k100"), nullptr);
  }
}

TEST(ObjectMap, SmallMapLookups) {
  ObjectMap m;
  object_insert(m, "b", num("1"));
  object_insert(m, "a", num("2"));
  object_insert(m, "b", num("3"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, "b");
  EXPECT_EQ(m.get("b")->fmt(), "3");
  EXPECT_EQ(m.get("c"), nullptr);
}

// Rows made together (ObjectRows) read, compare and drop as objects made one by one, whatever
// their members hold: memory of their own (long keys and texts, shared texts, nested containers,
// the index of a map of many members) or none. A row kept, or a copy of its map, outlives the
// list in either order of dropping; a row left open (a failed conversion) goes with the others.
// Texts made in the rows' memory (`ObjectRows::text`) read as any text, and a copy taken out of
// a row outlives the list and the row.
TEST(ObjectRows, RowsReadAndDropAsObjectsMadeOneByOne) {
  using Members = std::vector<std::pair<std::string, Value>>;
  Members many;
  for (int i = 0; i < 12; ++i) many.emplace_back("m" + std::to_string(i), num(std::to_string(i)));
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xc3\xa9";
  const Members row_texts = {{"empty", str("")},
                             {"fifteen", str(std::string(15, 'f'))},
                             {"sixteen", str(std::string(16, 's'))},
                             {"accented", str(accented)},
                             {"page", str(std::string(4096, 'p'))},
                             {"long", str(std::string(70000, 'l'))},
                             {"n", num("7")}};
  const struct {
    const char* name;
    Members members;
    bool texts_in_rows = false;  // texts made by `rows.text`
  } cases[] = {
      {"row texts", row_texts, true},
      {"row texts and an index", [&] {
         Members m = many;
         m.emplace_back("t", str(std::string(40, 't')));
         return m;
       }(), true},
      {"plain", {{"x", num("1.50")}, {"y", str("v")}, {"b", Value::boolean(true)}, {"n", Value()}}},
      {"long key", {{std::string(40, 'k'), num("2")}}},
      {"long text", {{"t", str(std::string(100, 't'))}}},
      {"shared text", {{"t", str(std::string(Value::kSharedTextBytes, 's'))}}},
      {"nested", {{"a", arr({num("1"), obj({{"b", str(std::string(30, 'b'))}})})},
                  {"o", obj({{"c", num("3")}})}}},
      {"indexed", many},
      {"money and date", {{"m", money("1.50", "EUR")}, {"d", Value::date(date(2024, 2, 29))}}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    for (const bool list_first : {true, false}) {
      ValueVec ordinary;
      ValueVec made;
      {
        ObjectRows rows;
        for (int r = 0; r < 3; ++r) {
          ObjectMap single;
          ObjectMap& row = rows.open(c.members.size());
          for (const auto& [key, value] : c.members) {
            single.insert_new(std::string(key), Value(value));
            const bool text = c.texts_in_rows && value.kind() == ValueKind::String;
            row.insert_new(std::string(key), text ? rows.text(value.as_string()) : Value(value));
          }
          ordinary.push_back(Value::object(std::move(single)));
          made.push_back(rows.close());
        }
        ObjectMap& left_open = rows.open(c.members.size());
        for (const auto& [key, value] : c.members) left_open.insert(key, value);
      }
      Value list = Value::array(std::move(made));
      const Value expected = Value::array(std::move(ordinary));
      EXPECT_TRUE(Value::identical(list, expected)) << c.name;
      EXPECT_EQ(list.fmt(), expected.fmt()) << c.name;
      for (const auto& [key, value] : c.members) {
        const Value* member = list.as_array()[1].as_object().get(key);
        ASSERT_NE(member, nullptr) << c.name << " " << key;
        EXPECT_TRUE(Value::identical(*member, value)) << c.name << " " << key;
      }
      Value kept = list.as_array()[1];
      const ObjectMap copy = list.as_array()[2].as_object();
      // Each member copied out of a row, a copy of that copy, and one assigned over a text.
      ValueVec members;
      for (const auto& entry : list.as_array()[0].as_object()) {
        Value member = entry.second;
        Value over = str(std::string(30, 'o'));
        over = member;
        members.push_back(Value(member));
        members.push_back(std::move(over));
      }
      if (list_first) {
        list = Value();
        EXPECT_TRUE(Value::identical(kept, expected.as_array()[1])) << c.name;
        kept = Value();
      } else {
        kept = Value();
        EXPECT_TRUE(Value::identical(list, expected)) << c.name;
        list = Value();
      }
      EXPECT_TRUE(Value::identical(Value::object(copy), expected.as_array()[2])) << c.name;
      ASSERT_EQ(members.size(), 2 * c.members.size()) << c.name;
      for (std::size_t i = 0; i < c.members.size(); ++i) {
        for (const Value& member : {members[2 * i], members[2 * i + 1]}) {
          EXPECT_TRUE(Value::identical(member, c.members[i].second)) << c.name << " " << i;
          EXPECT_EQ(member.fmt(), c.members[i].second.fmt()) << c.name << " " << i;
        }
      }
    }
  }
}

// Lists of two rows, the first holding the next list, to a depth far beyond what a recursion
// per level could take: the value and a row kept from its middle drop without recursion, as
// nested arrays do (the release of one store of rows hands its rows' members to the release
// already running).
TEST(ObjectRows, DeepRowsInRowsAreReleasedWithoutRecursion) {
  constexpr int kDepth = 50000;
  json::value root = json::array();
  json::value* cur = &root;
  for (int i = 0; i < kDepth; ++i) {
    json::array& list = cur->as_array();
    list.emplace_back(json::object());
    list.emplace_back(json::object({{"k", i}}));
    cur = &list[0].as_object()["a"];
    *cur = json::array();
  }
  for (const bool keep_middle : {false, true}) {
    Value v = json_to_value(root);
    EXPECT_TRUE(Value::eq(v, v.clone()));
    Value middle;
    if (keep_middle) {
      const Value* at = &v;
      for (int i = 0; i < kDepth / 2; ++i) at = at->as_array()[0].as_object().get("a");
      middle = *at;
    }
    v = Value();
    if (keep_middle) {
      EXPECT_EQ(middle.as_array().size(), 2u);
    }
  }
  // Boost's own destructor recurses; unwind the JSON tree by hand.
  std::vector<json::value> parts;
  parts.push_back(std::move(root));
  while (!parts.empty()) {
    json::value last = std::move(parts.back());
    parts.pop_back();
    if (auto* a = last.if_array()) {
      for (auto& e : *a) parts.push_back(std::move(e));
    } else if (auto* o = last.if_object()) {
      for (auto& member : *o) parts.push_back(std::move(member.value()));
    }
  }
}

// A long text is held once: copies (a field read, an element of an array) share its bytes, and
// moves, assignments and the end of each copy leave the others reading the same text. A short
// text is each value's own.
TEST(ValueText, LongTextsAreSharedByCopies) {
  const std::string long_text(Value::kSharedTextBytes, 'x');
  Value first = Value::string(long_text);
  Value copy = first;
  EXPECT_EQ(copy.as_string().data(), first.as_string().data());
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());
  EXPECT_EQ(moved.as_string().data(), first.as_string().data());
  Value assigned = Value::string("short");
  assigned = first;
  EXPECT_EQ(assigned.if_string()->data(), first.as_string().data());
  assigned = num("1");
  EXPECT_EQ(assigned.kind(), ValueKind::Number);
  first = Value();
  EXPECT_EQ(moved.as_string(), long_text);
  const Value array = Value::array({moved, moved});
  EXPECT_EQ(array.as_array()[1].as_string().data(), moved.as_string().data());
  EXPECT_TRUE(Value::identical(array.as_array()[0], Value::string(long_text)));

  const Value short_text = Value::string(std::string(Value::kSharedTextBytes - 1, 'y'));
  const Value short_copy = short_text;
  EXPECT_NE(short_copy.as_string().data(), short_text.as_string().data());
  EXPECT_EQ(short_copy.as_string(), short_text.as_string());
}

TEST(ValueMap, InsertReplaces) {
  ValueMap m;
  EXPECT_FALSE(value_map_insert(m, "x", num("1")));
  const auto old = value_map_insert(m, "x", num("2"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->fmt(), "1");
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.find(std::string_view("x"))->second.fmt(), "2");
}

// The map against an ordered map as the model: random insertions, replacements and erasures
// over a small key space (so erasures hit long probe runs and erased entries are reused), with
// every key looked up and the whole map iterated after each round.
std::string numbered(char prefix, std::uint64_t n) {
  std::string key(1, prefix);
  key += std::to_string(n);
  return key;
}

TEST(ValueMap, AgreesWithAModelThroughInsertionsAndErasures) {
  ValueMap map;
  std::map<std::string, std::string> model;
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int round = 0; round < 40; ++round) {
    for (int op = 0; op < 50; ++op) {
      const std::string key = numbered('k', next() % 120);
      const std::string text = std::to_string(next() % 1000);
      switch (next() % 4) {
        case 0:
          EXPECT_EQ(map.erase(key), model.erase(key)) << key;
          break;
        case 1: {
          const bool fresh = !model.contains(key);
          EXPECT_EQ(map.try_emplace(key, Value::string(text)).second, fresh) << key;
          model.try_emplace(key, text);
          break;
        }
        default:
          map.insert_or_assign(key, Value::string(text));
          model.insert_or_assign(key, text);
          break;
      }
    }
    ASSERT_EQ(map.size(), model.size());
    for (int k = 0; k < 120; ++k) {
      const std::string key = numbered('k', static_cast<std::uint64_t>(k));
      const auto found = map.find(key);
      const auto expected = model.find(key);
      ASSERT_EQ(found != map.end(), expected != model.end()) << key;
      if (found != map.end()) {
        EXPECT_EQ(found->second.as_string(), expected->second) << key;
      }
    }
    std::map<std::string, std::string> seen;
    for (const auto& [key, value] : map) {
      EXPECT_TRUE(seen.emplace(key, value.as_string()).second) << "visited twice: " << key;
    }
    EXPECT_EQ(seen, model);
  }
}

// Entries never move: a reference taken once stays valid while other keys come and go, the map
// grows, and the map itself is moved and swapped.
TEST(ValueMap, EntriesStayInPlace) {
  ValueMap map;
  Value& kept = map.try_emplace(std::string("kept"), num("7")).first->second;
  for (std::uint64_t i = 0; i < 500; ++i) map.emplace(numbered('a', i), num("1"));
  for (std::uint64_t i = 0; i < 500; i += 2) map.erase(numbered('a', i));
  for (std::uint64_t i = 0; i < 300; ++i) map.emplace(numbered('b', i), num("2"));
  ValueMap moved(std::move(map));
  ValueMap other;
  other.emplace("x", num("3"));
  swap(moved, other);
  ASSERT_EQ(other.size(), 1u + 250u + 300u);
  EXPECT_EQ(&other.find("kept")->second, &kept);
  EXPECT_EQ(kept.fmt(), "7");
  // An iterator taken before a swap walks on after it.
  auto it = other.find("kept");
  swap(moved, other);
  std::size_t walked = 0;
  for (; it != moved.end(); ++it) ++walked;
  EXPECT_GE(walked, 1u);
  EXPECT_LE(walked, moved.size());
}

TEST(ValueMap, CopiesClearsAndEquality) {
  ValueMap map{{"a", num("1")}, {"b", num("2")}, {"c", num("3")}};
  map.erase("b");
  const ValueMap copy = map;
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_TRUE(copy == map);
  map.insert_or_assign("a", num("9"));
  EXPECT_EQ(copy.at("a").fmt(), "1");
  EXPECT_FALSE(copy == map);
  EXPECT_THROW((void)copy.at("b"), std::out_of_range);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.find("a"), map.end());
  map["d"] = num("4");
  // A request no map could hold fails at once and leaves the map as it was.
  EXPECT_THROW(map.reserve(std::numeric_limits<std::size_t>::max()), std::length_error);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("d").fmt(), "4");
  ValueMap assigned;
  assigned = copy;
  assigned = ValueMap(map);
  EXPECT_TRUE(assigned == map);
}

// Every length up to past the in-place compare, equal and differing at each position (the
// loads of short texts overlap; a difference must show wherever it lies).
TEST(SameText, EveryLengthAndPosition) {
  const std::string base = "abcdefghijklmnopqrstu";
  for (std::size_t n = 0; n <= base.size(); ++n) {
    const std::string a = base.substr(0, n);
    EXPECT_TRUE(detail::same_text(a, std::string(a))) << n;
    EXPECT_FALSE(detail::same_text(a, a + "x")) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = '#';
      EXPECT_FALSE(detail::same_text(a, b)) << n << " at " << i;
    }
  }
}

// Copy assignment between arrays and between objects, with the old payload shared or not, and
// from a value that lives inside the payload being replaced.
TEST(ValueAssign, ContainersOverContainers) {
  Value a = arr({num("1")});
  const Value a_kept = a;  // shares a's payload
  a = arr({num("2"), num("3")});
  EXPECT_EQ(a.fmt(), "[2, 3]");
  EXPECT_EQ(a_kept.fmt(), "[1]");

  Value o = obj({{"k", num("1")}});
  const Value o_kept = o;
  o = obj({{"j", str("x")}});
  EXPECT_EQ(o.fmt(), "{j: x}");
  EXPECT_EQ(o_kept.fmt(), "{k: 1}");

  Value shared_outer = arr({arr({num("4")}), num("5")});
  const Value outer_kept = shared_outer;
  shared_outer = shared_outer.as_array()[0];
  EXPECT_EQ(shared_outer.fmt(), "[4]");
  EXPECT_EQ(outer_kept.fmt(), "[[4], 5]");

  Value unique_outer = obj({{"in", obj({{"x", num("6")}})}});
  unique_outer = *unique_outer.as_object().get("in");
  EXPECT_EQ(unique_outer.fmt(), "{x: 6}");

  Value self = arr({num("7")});
  const Value& alias = self;
  self = alias;
  EXPECT_EQ(self.fmt(), "[7]");
}

TEST(ValueClone, CopiesAreIndependentValues) {
  const Value v = obj({{"a", arr({num("1")})}});
  const Value c = v.clone();
  EXPECT_TRUE(Value::eq(v, c));
  EXPECT_FALSE(clone_optional_value(nullptr).has_value());
  EXPECT_TRUE(Value::eq(*clone_optional_value(&v), v));
  EXPECT_EQ(clone_value_vec(v.as_object().get("a")->as_array()).size(), 1u);
}

json::value parse(std::string_view text) { return json::parse(text); }

struct ToJsonCase {
  Value value;
  const char* json_text;  // compared with boost's structural equality; kinds matter
};

TEST(ValueToJson, Table) {
  const ToJsonCase cases[] = {
      {num("9007199254740991"), "9007199254740991"},
      {num("-9007199254740991"), "-9007199254740991"},
      // Every integer within 64 bits is a JSON integer, whether a double holds it or not.
      {num("9007199254740992"), "9007199254740992"},
      {num("9007199254740993"), "9007199254740993"},
      {num("-9223372036854775808"), "-9223372036854775808"},
      {num("18446744073709551615"), "18446744073709551615"},
      {num("18446744073709551615.000"), "18446744073709551615"},
      // Beyond 64 bits the old rule holds: 2^64's double prints as 1.8446744073709552e19.
      {num("18446744073709551616"), "\"18446744073709551616\""},
      {num("-9223372036854775809"), "\"-9223372036854775809\""},
      {num("2.50"), "2.5"},
      {num("5"), "5"},
      {num("5.00"), "5"},
      {num("-0"), "0"},
      {num("0.1"), "0.1"},
      {num("0.1234567890123456789"), "\"0.1234567890123456789\""},
      {num("1000000000000000000000"), "1e21"},
      {num("0.0000001"), "1e-7"},
      {num("0.00000015"), "1.5e-7"},
      {num("79228162514264337593543950335"), "\"79228162514264337593543950335\""},
      {num("0.0000000000000000000000000001"), "1e-28"},
      {num("123456789.123"), "123456789.123"},
      // Either side of 15 significant digits: a double wherever its shortest text reads back
      // as the number.
      {num("0.123456789012345"), "0.123456789012345"},
      {num("12345678901234.5"), "12345678901234.5"},
      {num("0.1234567890123456"), "0.1234567890123456"},
      {num("1.000000000000001"), "1.000000000000001"},
      {num("0.30000000000000004"), "0.30000000000000004"},
      {num("1234567890123456.7"), "\"1234567890123456.7\""},
      {Value(), "null"},
      {Value::boolean(true), "true"},
      {str("x"), "\"x\""},
      {Value::date(datetime(2024, 3, 5, 7, 8, 9)), "\"2024-03-05T07:08:09\""},
      {Value::date(date(2024, 3, 5)), "\"2024-03-05\""},
      {money("12.50", "EUR"), "{\"amount\":12.5,\"currency\":\"EUR\"}"},
      {money("3", "EUR"), "{\"amount\":3,\"currency\":\"EUR\"}"},
      {money("18446744073709551615", "EUR"),
       "{\"amount\":18446744073709551615,\"currency\":\"EUR\"}"},
      {arr({num("1"), str("a"), arr({})}), "[1,\"a\",[]]"},
      {obj({{"z", num("1")}, {"a", obj({{"q", Value()}})}}), "{\"z\":1,\"a\":{\"q\":null}}"},
  };
  for (const auto& c : cases) {
    const json::value got = value_to_json(c.value);
    const json::value want = parse(c.json_text);
    EXPECT_EQ(got.kind(), want.kind()) << c.value.fmt();
    EXPECT_EQ(got, want) << c.value.fmt() << " gave " << json::serialize(got);
  }
}

// Numbers of at most 15 significant digits become the nearest double, whose shortest text is the
// number again (checked with the standard library's strtod and shortest formatting).
TEST(ValueToJson, FifteenDigitNumbersAreDoubles) {
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t width = 1 + next() % 15;
    std::uint64_t limit = 1;
    for (std::uint64_t d = 0; d < width; ++d) limit *= 10;
    const std::uint64_t coefficient = next() % limit;
    const unsigned scale = static_cast<unsigned>(next() % 29);
    std::string digits = std::to_string(coefficient);
    if (digits.size() <= scale) digits = std::string(scale + 1 - digits.size(), '0') + digits;
    const std::size_t point = digits.size() - scale;
    const std::string text =
        scale == 0 ? digits : digits.substr(0, point) + "." + digits.substr(point);
    const json::value got = value_to_json(num(text));
    if (got.is_int64()) continue;  // integers keep their own form
    ASSERT_TRUE(got.is_double()) << text;
    EXPECT_EQ(got.get_double(), std::strtod(text.c_str(), nullptr)) << text;
    char shortest[128];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, got.get_double(),
                                   std::chars_format::fixed)
                         .ptr;
    EXPECT_EQ(num(std::string(shortest, end)).as_number(), num(text).as_number()) << text;
  }
}

TEST(ValueToJson, ObjectOrderAndMoneyMemberOrder) {
  const json::value j = value_to_json(obj({{"z", num("1")}, {"a", money("12.50", "EUR")}}));
  const auto& o = j.as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key(), "z");
  const auto& m = o.at("a").as_object();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->key(), "amount");
  EXPECT_TRUE(m.begin()->value().is_double());
  EXPECT_EQ(m.begin()->value().as_double(), 12.5);
  EXPECT_EQ((m.begin() + 1)->key(), "currency");
}

TEST(ValueToJson, ThirdAndSumOfTenths) {
  const Decimal third = Decimal::from_i64(1).checked_div(Decimal::from_i64(3)).value();
  const json::value j = value_to_json(Value::number(third));
  ASSERT_TRUE(j.is_string());
  EXPECT_EQ(j.as_string(), std::string_view("0.3333333333333333333333333333"));
  const Decimal sum = parse_decimal_exact("0.1")->checked_add(*parse_decimal_exact("0.2")).value();
  const json::value k = value_to_json(Value::number(sum));
  ASSERT_TRUE(k.is_double());
  EXPECT_EQ(k.as_double(), 0.3);
}

struct FromJsonCase {
  const char* json_text;
  Value expected;
};

TEST(JsonToValue, Table) {
  const FromJsonCase cases[] = {
      {"null", Value()},
      {"true", Value::boolean(true)},
      {"\"x\"", str("x")},
      {"18446744073709551615", num("18446744073709551615")},
      {"-9223372036854775808", num("-9223372036854775808")},
      {"1e30", Value()},
      {"0.30000000000000004", num("0.3")},
      {"[1, [2.5, null]]", arr({num("1"), arr({num("2.5"), Value()})})},
      {R"({"$type":"money","amount":"12.50","currency":" usd "})", money("12.50", "USD")},
      {R"({"$type":"money","amount":12.5,"currency":"eur"})", money("12.5", "EUR")},
      {R"({"$type":"money","amount":7,"currency":"EUR","x":1})", money("7", "EUR")},
      {R"({"$type":"money","amount":"1_0","currency":"EUR"})", money("10", "EUR")},
      {R"({"$type":"number","value":true})", Value()},
      {R"({"$type":"number","value":"abc"})", Value()},
      {R"({"$type":"number","value":"1_000"})", num("1000")},
      {R"({"$type":"number","value":"2.50"})", num("2.50")},
      {R"({"$type":"number","value":3})", num("3")},
      {R"({"$type":"number","value":1e30})", Value()},
      {R"({"$type":"number","value":null})", Value()},
      {R"({"$type":"number","value":"0.00000000000000000000000000001"})", Value()},
      {R"({"$type":"date","value":"2024-02-29"})", Value::date(date(2024, 2, 29))},
      {R"({"$type":"date","value":"2023-02-29"})", Value()},
      {R"({"$type":"date","value":"2024-01-15T10:30:00Z"})",
       Value::date(datetime(2024, 1, 15, 10, 30, 0))},
      {R"({"$type":"date","value":"@2024-01-15"})", Value()},
      {R"({"$type":"date","value":5})", Value()},
      {R"({"$type":"date"})", Value()},
      {R"([{"$type":"number","value":"1"}])", arr({num("1")})},
      {R"({"a":{"b":{"$type":"number","value":"7"}}})", obj({{"a", obj({{"b", num("7")}})}})},
  };
  for (const auto& c : cases) {
    const Value got = json_to_value(parse(c.json_text));
    EXPECT_EQ(got.kind(), c.expected.kind()) << c.json_text;
    EXPECT_TRUE(Value::eq(got, c.expected)) << c.json_text << " gave " << got.fmt();
  }
}

// The texts of the rows of a list lie in the rows' memory from 16 bytes up to
// ObjectRows::kTextBytes: a copy shares their bytes (a shorter text sits in its value, a longer
// one is a block of its own, and copies copy both) and outlives the list; texts elsewhere are
// values of their own. All read alike.
TEST(JsonToValue, TextsOfRowsAreSharedByTheirCopies) {
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xc3\xa9";
  const struct {
    std::string text;
    bool shared_in_a_row;
  } cases[] = {
      {"", false},
      {std::string(15, 'a'), false},
      {std::string(16, 'b'), true},
      {accented, true},
      {std::string(ObjectRows::kTextBytes, 'c'), true},
      {std::string(ObjectRows::kTextBytes + 1, 'd'), false},
  };
  for (const auto& c : cases) {
    // A row of a list, a row's plain object member, an element of a list, an object's member.
    const json::value doc = {{"rows", json::array({json::object({{"t", c.text}, {"n", 1}}),
                                                    json::object({{"o", {{"t", c.text}}}})})},
                             {"list", json::array({c.text})},
                             {"t", c.text}};
    Value v = json_to_value(doc);
    const ObjectMap& top = v.as_object();
    const Value& in_row = *top.get("rows")->as_array()[0].as_object().get("t");
    const Value* elsewhere[] = {
        top.get("rows")->as_array()[1].as_object().get("o")->as_object().get("t"),
        &top.get("list")->as_array()[0], top.get("t")};
    Value copy = in_row;
    EXPECT_EQ(copy.as_string().data() == in_row.as_string().data(), c.shared_in_a_row)
        << c.text.size();
    for (const Value* other : elsewhere) {
      EXPECT_TRUE(Value::identical(*other, in_row)) << c.text.size();
      EXPECT_NE(Value(*other).as_string().data(), other->as_string().data()) << c.text.size();
    }
    v = Value();
    EXPECT_TRUE(Value::identical(copy, Value::string(c.text))) << c.text.size();
  }
}

bool interrupt_always(void*) { return true; }

// A call interrupted while it converts stops converting: a long text is copied in pieces with a
// poll after each, and the walk over many values polls as it goes (the call drops what it got).
// Outside a call nothing is polled, and both convert whole.
TEST(JsonToValue, AnInterruptedCallStopsCopyingAndWalking) {
  const std::size_t long_text = 8 * qv::platform::kInterruptPieceBytes;
  const json::value text = json::string(long_text, 'a');
  const json::value many = json::array(100'000, json::value(1));
  {
    const qv::platform::InterruptScope scope(&interrupt_always, nullptr);
    ASSERT_TRUE(qv::platform::interrupt_requested_now());  // the call has seen the interrupt
    EXPECT_EQ(json_to_value(text).as_string().size(), qv::platform::kInterruptPieceBytes);
    EXPECT_TRUE(json_to_value(many).is_null());
  }
  EXPECT_EQ(json_to_value(text).as_string().size(), long_text);
  EXPECT_EQ(json_to_value(many).as_array().size(), 100'000u);
}

TEST(JsonToValue, KeepsTheScaleOfExactNumbers) {
  EXPECT_EQ(json_to_value(parse(R"({"$type":"number","value":"2.50"})")).as_number().to_string(),
            "2.50");
  EXPECT_EQ(
      json_to_value(parse(R"({"$type":"money","amount":"12.50","currency":"USD"})"))
          .as_money()
          .amount.to_string(),
      "12.50");
}

// Objects that a tag does not decide stay plain objects with every member, in input order.
TEST(JsonToValue, UndecidedTagsArePlainObjects) {
  const char* cases[] = {
      R"({"$type":"money","amount":"12.50","currency":"US"})",
      R"({"$type":"money","currency":"USD"})",
      R"({"$type":"money","amount":"x","currency":"USD"})",
      R"({"$type":"money","amount":true,"currency":"USD"})",
      R"({"$type":"money","amount":1e30,"currency":"USD"})",
      R"({"$type":"money","amount":1,"currency":5})",
      R"({"$type":"number"})",
      R"({"$type":"datetime","value":"2024-01-01T00:00:00"})",
      R"({"$type":"Money","amount":"1","currency":"USD"})",
      R"({"$type":5,"value":"1"})",
  };
  for (const char* text : cases) {
    const json::value j = parse(text);
    const Value v = json_to_value(j);
    ASSERT_EQ(v.kind(), ValueKind::Object) << text;
    const ObjectMap& m = v.as_object();
    ASSERT_EQ(m.size(), j.as_object().size()) << text;
    std::size_t i = 0;
    for (const auto& member : j.as_object()) {
      EXPECT_EQ(m.entries()[i++].first, member.key()) << text;
    }
    EXPECT_NE(m.get("$type"), nullptr) << text;
  }
  const Value v = json_to_value(parse(R"({"$type":"money","amount":"12.50","currency":"US"})"));
  EXPECT_EQ(v.fmt(), "{$type: money, amount: 12.50, currency: US}");
}

TEST(JsonConversions, DeepNestingIsSafe) {
  constexpr int kDepth = 200000;
  json::value root = json::array();
  json::value* cur = &root;
  // Built by hand: Boost's parser limits depth, but documents may come from elsewhere.
  for (int i = 0; i < kDepth; ++i) {
    cur->as_array().emplace_back(json::array());
    cur = &cur->as_array().back();
  }
  const Value v = json_to_value(root);
  EXPECT_TRUE(Value::eq(v, v.clone()));
  const json::value back = value_to_json(v);
  EXPECT_TRUE(back.is_array());
  EXPECT_EQ(v.fmt().size(), 2u * (kDepth + 1));
  // Boost's own destructor recurses; unwind the JSON trees by hand.
  for (json::value* tree : {&root, const_cast<json::value*>(&back)}) {
    std::vector<json::value> parts;
    parts.push_back(std::move(*tree));
    while (!parts.empty()) {
      json::value last = std::move(parts.back());
      parts.pop_back();
      if (auto* a = last.if_array()) {
        for (auto& e : *a) parts.push_back(std::move(e));
      }
    }
  }
}

}  // namespace
}  // namespace zux
