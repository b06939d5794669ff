// The two evaluation hosts and the context readers: repeat frames, context references, states,
// now, gathering, and context_host_from_json with its key rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "zux/evaluator/core.h"
#include "qv/platform/json.h"
#include "zux/host.h"
#include "zux/parser.h"

namespace {

// Renders a Value as compact JSON text, so assertions compare strings such as {"name":"outer"} and
// an array reads [1,2,null].
std::string json(const zux::Value& v) { return qv::platform::to_json_text(zux::value_to_json(v)); }

// boost::json::parse throws on malformed text, so every fixture passed here must be valid JSON.
zux::Value from_json(std::string_view text) { return zux::json_to_value(boost::json::parse(text)); }

// Parses and evaluates one expression against the given host. A parse failure is recorded as a
// non-fatal failure naming the source, and a marker string is returned, so the calling comparison
// fails rather than dereferencing an empty result.
std::string eval(std::string_view source, const zux::EvalHost& host) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return "<parse error>";
  return json(zux::evaluate(*expr, host).value);
}

// Builds an integral numeric Value through Decimal::from_u64; the tests use it for plain numbers
// whose JSON form is the bare digits.
zux::Value num(std::uint64_t n) { return zux::Value::number(zux::Decimal::from_u64(n)); }

// Builds the collection handed to push_repeat_context, in the given order.
std::vector<zux::Value> nums(std::initializer_list<std::uint64_t> ns) {
  std::vector<zux::Value> out;
  for (auto n : ns) out.push_back(num(n));
  return out;
}

// The views point at string literals, which live for the whole program, so the returned path never
// dangles.
std::vector<std::string_view> path(std::initializer_list<std::string_view> segments) {
  return segments;
}

// With no frame pushed, every context reference and both neighbours answer null. The arguments to
// push_repeat_context are current item, index, count and collection. The index is 1-based: index 3
// names collection[2] (20), so prev is collection[1] (11) and next is collection[3] (30).
TEST(ContextHost, RepeatFrames) {
  zux::ContextHost host;
  EXPECT_EQ(eval("@index", host), "null");
  EXPECT_EQ(eval("@count", host), "null");
  EXPECT_EQ(eval("@current", host), "null");
  EXPECT_TRUE(host.prev().is_null());
  EXPECT_TRUE(host.parent().is_null());

  // The frame pushed first becomes the parent of the next one, and parent() answers that frame's
  // current item.
  host.push_repeat_context(from_json(R"({"name": "outer"})"), 1, 1, {});
  host.push_repeat_context(num(20), 3, 4, nums({10, 11, 20, 30, 40}));
  EXPECT_EQ(eval("@index", host), "3");
  EXPECT_EQ(eval("@count", host), "4");
  EXPECT_EQ(eval("@current", host), "20");
  EXPECT_EQ(json(host.prev()), "11");
  EXPECT_EQ(json(host.next()), "30");
  EXPECT_EQ(json(host.parent()), R"({"name":"outer"})");

  // Moving to the next instance in place.
  host.repeat_context()->index = 4;
  // index and current_item are written through the returned pointer; prev and next are worked out
  // from the index on each call. With index 4, prev is collection[2], which is 20.
  host.repeat_context()->current_item = num(30);
  EXPECT_EQ(json(host.prev()), "20");
  // The next instance does not exist past the count, even when the collection holds more.
  EXPECT_TRUE(host.next().is_null());

  // Index 1 would need a previous item at index 0, which does not exist.
  host.repeat_context()->index = 1;
  EXPECT_TRUE(host.prev().is_null());

  // Popping restores the outer frame, whose current item is the object pushed first; it has no
  // parent of its own.
  host.pop_repeat_context();
  EXPECT_EQ(eval("@current.name", host), "\"outer\"");
  EXPECT_TRUE(host.parent().is_null());
  host.pop_repeat_context();
  host.pop_repeat_context();  // nothing left: no effect
  EXPECT_EQ(eval("@index", host), "null");
}

// Index 2 with a one-item collection: prev is collection[0] (1), but next would be collection[2],
// past the collection's end, so it is null even though index 3 is within the count of 5.
TEST(ContextHost, NeighboursBeyondTheCollectionAreNull) {
  zux::ContextHost host;
  host.push_repeat_context(num(1), 2, 5, nums({1}));
  EXPECT_TRUE(host.prev().is_null() == false);
  EXPECT_TRUE(host.next().is_null());
  host.repeat_context()->index = 0;
  EXPECT_TRUE(host.prev().is_null());
}

// A member read on an array maps over its elements: objects give their member and the bare 3 gives
// null, hence [1,2,null]. Element indices are 1-based, so rows[2] is the second row and rows[4] is
// past the end.
TEST(ContextHost, CurrentDescendsLikeVariables) {
  zux::ContextHost host;
  host.push_repeat_context(from_json(R"({"rows": [{"a": 1}, {"a": 2}, 3]})"), 1, 1, {});
  EXPECT_EQ(eval("@current.rows.a", host), "[1,2,null]");
  EXPECT_EQ(eval("@current.rows[2].a", host), "2");
  EXPECT_EQ(eval("@current.rows[4]", host), "null");
}

// A bare $ falls back to the current repeat item, but once a field with the empty name exists it
// takes precedence. A member read on a string answers null.
TEST(ContextHost, BareDollarPrefersTheEmptyField) {
  zux::ContextHost host;
  EXPECT_EQ(eval("$", host), "null");
  host.push_repeat_context(num(7), 1, 1, nums({7}));
  EXPECT_EQ(eval("$", host), "7");
  host.set_field("", zux::Value::string("whole"));
  EXPECT_EQ(eval("$", host), "\"whole\"");
  EXPECT_EQ(eval("$.x", host), "null");
}

// The four reserved names stay bound to the repeat frame and instance lookup even after
// set_variable stores them, so with no frame they remain null; only a name outside that set
// becomes an @ variable.
TEST(ContextHost, ReservedContextNamesAreNotVariables) {
  zux::ContextHost host;
  for (const char* name : {"index", "count", "current", "instance"}) {
    host.set_variable(name, num(9));
  }
  host.set_variable("other", num(9));
  EXPECT_EQ(eval("@index", host), "null");
  EXPECT_EQ(eval("@count", host), "null");
  EXPECT_EQ(eval("@current", host), "null");
  EXPECT_EQ(eval("@instance", host), "null");
  EXPECT_EQ(eval("@other", host), "9");
}

// An unset path is valid and relevant, and neither readonly nor required. The key "items[2].qty"
// is matched by the path segments joined with dots. The aggregate order, checked below, is valid,
// relevant, readonly, required.
TEST(ContextHost, StatesAndDefaults) {
  zux::ContextHost host;
  EXPECT_TRUE(host.valid(path({"a"})));
  EXPECT_TRUE(host.relevant(path({"a"})));
  EXPECT_FALSE(host.readonly(path({"a"})));
  EXPECT_FALSE(host.required(path({"a"})));
  host.set_mip_state("items[2].qty", zux::MipState{false, false, true, true});
  const auto p = path({"items[2]", "qty"});
  EXPECT_FALSE(host.valid(p));
  EXPECT_FALSE(host.relevant(p));
  EXPECT_TRUE(host.readonly(p));
  EXPECT_TRUE(host.required(p));
  // Storing a default MipState returns the checked answers to those of an unset path.
  host.set_mip_state("items[2].qty", zux::MipState{});
  EXPECT_TRUE(host.valid(p));
  EXPECT_FALSE(host.required(p));
}

// Each flag occupies its own byte, the first flag in the lowest. For example, 0x01010001 has bytes
// 0, 2 and 3 set, which decode to the first, third and fourth flags.
TEST(MipState, WordHoldsOneFlagPerByte) {
  EXPECT_EQ((zux::MipState{true, false, false, false}.word()), 0x00000001u);
  EXPECT_EQ((zux::MipState{false, true, false, false}.word()), 0x00000100u);
  EXPECT_EQ((zux::MipState{false, false, true, false}.word()), 0x00010000u);
  EXPECT_EQ((zux::MipState{false, false, false, true}.word()), 0x01000000u);
  EXPECT_EQ(zux::MipState::from_word(0x01010001u), (zux::MipState{true, false, true, true}));
  EXPECT_EQ(zux::MipState::from_word(zux::MipState{}.word()), zux::MipState{});
}

// With no clock stored, now() holds an error whose conflicting_calendars is empty. today() keeps
// the date part and has the Date kind. A leading '@' is accepted. Text that does not parse
// ("yesterday") clears the clock stored earlier instead of keeping it.
TEST(ContextHost, NowIsStoredOrCleared) {
  zux::ContextHost host;
  EXPECT_FALSE(host.now().has_value());
  EXPECT_FALSE(host.now().error().conflicting_calendars.has_value());
  host.set_now_iso("2026-05-01T10:30:00");
  ASSERT_TRUE(host.now().has_value());
  EXPECT_EQ(host.now()->fmt(), "2026-05-01T10:30:00");
  EXPECT_EQ(host.today()->fmt(), "2026-05-01");
  EXPECT_EQ(host.today()->kind, zux::DateKind::Date);
  host.set_now_iso("@2026-05-01T10:30:00");
  EXPECT_EQ(host.now()->fmt(), "2026-05-01T10:30:00");
  host.set_now_iso("yesterday");
  EXPECT_FALSE(host.now().has_value());
  EXPECT_FALSE(host.today().has_value());
  host.set_now_iso("2026-05-01");  // a date is no date-time literal
  EXPECT_FALSE(host.now().has_value());
}

// The key "a.b.c" answers 5, although descending from "a" would give 1, so the joined key is found
// first. "a.b" has no key of its own and descends into "a". This host does not map over arrays
// ("a.arr.x") and does not gather indexed keys ("g[1].x"). Its states, locale and patterns all
// keep their defaults.
TEST(FieldMapHost, FixedNowAndPlainLookups) {
  zux::ValueMap fields;
  fields.emplace("a", from_json(R"({"b": {"c": 1}, "arr": [{"x": 1}]})"));
  fields.emplace("a.b.c", num(5));
  fields.emplace("g[1].x", num(1));
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now(std::move(fields));
  EXPECT_EQ(host.now()->fmt(), "2026-03-20T00:00:00");
  EXPECT_EQ(host.now()->kind, zux::DateKind::DateTime);
  EXPECT_EQ(host.today()->fmt(), "2026-03-20");
  EXPECT_EQ(json(host.resolve_field(path({"a", "b", "c"}))), "5");
  EXPECT_EQ(json(host.resolve_field(path({"a", "b"}))), R"({"c":1})");
  EXPECT_EQ(json(host.resolve_field(path({"a", "arr", "x"}))), "null");
  EXPECT_EQ(json(host.resolve_field(path({"g", "x"}))), "null");
  EXPECT_EQ(json(host.resolve_field({})), "null");
  EXPECT_EQ(json(host.resolve_context("index", std::nullopt, {})), "null");
  EXPECT_TRUE(host.valid(path({"a"})));
  EXPECT_FALSE(host.required(path({"a"})));
  EXPECT_FALSE(host.locale().has_value());
  EXPECT_FALSE(host.format_pattern("medium").has_value());
  // Built with no clock, so there is no date from which today() could be derived.
  const zux::FieldMapHost clockless(zux::ValueMap{}, std::nullopt);
  EXPECT_FALSE(clockless.today().has_value());
}

// With no field "a", the path a.b gathers every field "a[n].b" in numeric index order: 1, 2, 10
// gives [10,20,100], where byte order would have put 10 before 2. "a[x].b" has no numeric index
// and "a[3].bc" names another member, so both are left out.
TEST(ContextHost, GatheringSortsNumerically) {
  zux::ContextHost host;
  host.set_field("a[2].b", num(20));
  host.set_field("a[1].b", num(10));
  host.set_field("a[10].b", num(100));
  host.set_field("a[x].b", num(0));
  host.set_field("a[3].bc", num(0));
  EXPECT_EQ(json(host.resolve_field(path({"a", "b"}))), "[10,20,100]");
  // One index spelt three ways: the keys' byte order decides, whatever order the map holds them in.
  for (int round = 0; round < 8; ++round) {
    // k = (i + round) % 4 rotates the insertion order. Round 0 inserts keys 0,1,2,3 and round 1
    // inserts 1,2,3,0; rounds 4 to 7 repeat the first four orders.
    zux::ContextHost spelt;
    const std::string keys[] = {"g[1].x", "g[01].x", "g[+1].x", "g[0].x"};
    for (int i = 0; i < 4; ++i) {
      const int k = (i + round) % 4;
      spelt.set_field(keys[k], num(k));
    }
    // Index 0 sorts first. The three spellings of 1 then follow in byte order, '+' before '0'
    // before '1', so the values are "g[0].x"=3, "g[+1].x"=2, "g[01].x"=1 and "g[1].x"=0.
    EXPECT_EQ(json(spelt.resolve_field(path({"g", "x"}))), "[3,2,1,0]");
  }
  // A path whose first segment is a field is final, null included.
  host.set_field("a", from_json(R"({"x": 1})"));
  // The object stored under "a" has no member b, and the gathered a[n].b values are no longer
  // consulted.
  EXPECT_EQ(json(host.resolve_field(path({"a", "b"}))), "null");
}

// A second set_field replaces the first value. remove_field hands back the removed value, and on a
// name already gone it returns an empty optional.
TEST(ContextHost, FieldAccessForTheEngine) {
  zux::ContextHost host;
  host.set_field("x", num(1));
  host.set_field("x", num(2));
  ASSERT_TRUE(host.field_value("x").has_value());
  EXPECT_EQ(json(*host.field_value("x")), "2");
  EXPECT_EQ(json(*host.remove_field("x")), "2");
  EXPECT_FALSE(host.field_value("x").has_value());
  EXPECT_FALSE(host.remove_field("x").has_value());
  // variables() exposes the variable map for direct insertion, and @v reads straight from it.
  host.variables().emplace("v", num(3));
  EXPECT_EQ(eval("@v", host), "3");
}

// An unset pattern is an empty optional, while unset runtime meta is a null Value.
TEST(ContextHost, FormatPatternsAndRuntimeMeta) {
  zux::ContextHost host;
  EXPECT_FALSE(host.format_pattern("medium").has_value());
  host.set_format_pattern("medium", "dd.MM.yyyy");
  EXPECT_EQ(host.format_pattern("medium"), std::optional<std::string>("dd.MM.yyyy"));
  EXPECT_TRUE(host.runtime_meta("k").is_null());
  host.set_runtime_meta("k", zux::Value::string("v"));
  EXPECT_EQ(json(host.runtime_meta("k")), "\"v\"");
}

// --- context_host_from_json ---------------------------------------------------------------

zux::ContextHost from_context(std::string_view text) {
  // Builds a ContextHost from parsed JSON text; these tests cover the camelCase and snake_case
  // spellings of its keys.
  return zux::context_host_from_json(boost::json::parse(text));
}

TEST(ContextFromJson, ReadsEveryKey) {
  const zux::ContextHost host = from_context(R"({
    "nowIso": "2024-02-29T10:00:00Z",
    "fields": {"a": 1, "m": {"$type": "money", "amount": "1.50", "currency": "eur"}},
    "variables": {"v": [1, 2]},
    "mipStates": {"a": {"valid": false, "required": true, "readonly": 1}, "b": 5},
    "repeatContext": {"current": {"q": 1}, "index": 2, "count": 3, "collection": [{"q": 0}, {"q": 1}, {"q": 2}]},
    "instances": {"src": {"k": "v"}},
    "locale": "fr-CA",
    "meta": {"channel": "web"}
  })");
  // The trailing Z of the input does not appear in the formatted clock.
  EXPECT_EQ(host.now()->fmt(), "2024-02-29T10:00:00");
  EXPECT_EQ(eval("$a", host), "1");
  // The tagged money object decodes to a number amount ("1.50" becomes 1.5) and an upper-cased
  // currency.
  EXPECT_EQ(eval("$m", host), R"({"amount":1.5,"currency":"EUR"})");
  EXPECT_EQ(eval("@v", host), "[1,2]");
  EXPECT_FALSE(host.valid(path({"a"})));
  EXPECT_TRUE(host.required(path({"a"})));
  EXPECT_FALSE(host.readonly(path({"a"})));  // 1 is not a JSON boolean
  EXPECT_TRUE(host.relevant(path({"a"})));
  // "b" maps to 5, which is not an object, so it is skipped and b keeps its defaults.
  EXPECT_TRUE(host.valid(path({"b"})));
  EXPECT_EQ(eval("@index", host), "2");
  EXPECT_EQ(eval("@current.q", host), "1");
  // With index 2, the neighbours are collection[0] and collection[2], following the same 1-based
  // rule as pushed frames.
  EXPECT_EQ(json(host.prev()), R"({"q":0})");
  EXPECT_EQ(json(host.next()), R"({"q":2})");
  EXPECT_EQ(eval("@instance('src').k", host), "\"v\"");
  EXPECT_EQ(host.locale(), std::optional<std::string>("fr-CA"));
  EXPECT_EQ(json(host.runtime_meta("channel")), "\"web\"");
}

// The camelCase key decides whenever it is present, even when its value has the wrong kind. The
// snake_case key is used only when the camelCase one is absent.
TEST(ContextFromJson, CamelCaseKeyDecidesWhenPresent) {
  // nowIso present but not a string: ignored, and now_iso is then not consulted.
  EXPECT_FALSE(from_context(R"({"nowIso": 5, "now_iso": "2024-01-01T00:00:00"})").now());
  EXPECT_TRUE(from_context(R"({"now_iso": "2024-01-01T00:00:00"})").now());
  // mipStates present but not an object suppresses mip_states.
  const auto suppressed = from_context(R"({"mipStates": 1, "mip_states": {"a": {"valid": false}}})");
  EXPECT_TRUE(suppressed.valid(path({"a"})));
  const auto snake = from_context(R"({"mip_states": {"a": {"valid": false}}})");
  EXPECT_FALSE(snake.valid(path({"a"})));
  const auto repeat = from_context(R"({"repeat_context": {"index": 4, "count": 5}})");
  EXPECT_EQ(eval("@index", repeat), "4");
}

// Every key of the wrong kind is skipped without error. A top-level array yields a host with
// nothing set.
TEST(ContextFromJson, WrongKindsAreSkipped) {
  const zux::ContextHost host = from_context(
      R"({"fields": [1], "variables": "x", "instances": 3, "locale": 5, "meta": [], "repeatContext": 7})");
  EXPECT_EQ(eval("$a", host), "null");
  EXPECT_FALSE(host.locale().has_value());
  EXPECT_EQ(host.repeat_context(), nullptr);
  EXPECT_EQ(from_context("[1, 2]").repeat_context(), nullptr);
}

// One repeat-frame JSON text paired with the expected @index and @count results as JSON text.
struct RepeatCase {
  std::string_view frame;
  std::string_view index;
  std::string_view count;
};

class RepeatNumbers : public testing::TestWithParam<RepeatCase> {};

// A bad index falls back to 1 and a bad count to 0. Only JSON integers are taken: -1, 2.5, 2.0,
// 1e1, a string and a bool all fall back, while the largest unsigned 64-bit integer is kept whole.
TEST_P(RepeatNumbers, NonIntegerIndexAndCountFallBack) {
  zux::ContextHost host;
  zux::repeat_context_from_json(host, boost::json::parse(GetParam().frame));
  EXPECT_EQ(eval("@index", host), GetParam().index);
  EXPECT_EQ(eval("@count", host), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatNumbers,
    testing::Values(RepeatCase{R"({"index": -1, "count": 2})", "1", "2"},
                    RepeatCase{R"({"index": 2.5})", "1", "0"},
                    RepeatCase{R"({"index": 2.0, "count": 1e1})", "1", "0"},
                    RepeatCase{R"({"index": "2", "count": true})", "1", "0"},
                    RepeatCase{R"({"index": 18446744073709551615, "count": 3})",
                               "18446744073709551615", "3"},
                    RepeatCase{R"({})", "1", "0"}));

TEST(ContextFromJson, RepeatNestingIsCappedAt33Frames) {
  // Builds 40 nested frames whose current items run from 0 (deepest parent) to 39 (outermost
  // object).
  boost::json::value frame = boost::json::object{{"current", 0}};
  for (int level = 1; level < 40; ++level) {
    frame = boost::json::object{{"current", level}, {"parent", frame}};
  }
  // The outermost object is the innermost frame (current 39); its first 32 ancestors follow.
  zux::ContextHost host;
  zux::repeat_context_from_json(host, frame);
  std::size_t frames = 0;
  // parent is a smart pointer whose get() gives the next frame up; the chain ends at a null
  // parent.
  for (const zux::RepeatContext* f = host.repeat_context(); f; f = f->parent.get()) ++frames;
  EXPECT_EQ(frames, 33u);
  EXPECT_EQ(json(host.repeat_context()->current_item), "39");
  const zux::RepeatContext* last = host.repeat_context();
  while (last->parent) last = last->parent.get();
  // 33 frames run from 39 down to 39 - 32 = 7; frames 6 to 0 are dropped.
  EXPECT_EQ(json(last->current_item), "7");
}

// Tagged values are decoded in both the current item and the collection: the date becomes its text
// and the number "1.50" becomes 1.5.
TEST(ContextFromJson, TaggedValuesInRepeatFrames) {
  zux::ContextHost host;
  zux::repeat_context_from_json(
      host, boost::json::parse(R"({"current": {"$type": "date", "value": "2024-01-02"}, "collection": [{"$type": "number", "value": "1.50"}]})"));
  EXPECT_EQ(eval("@current", host), "\"2024-01-02\"");
  EXPECT_EQ(json(host.repeat_context()->collection[0]), "1.5");
}

}  // namespace

// Change tracking: a recorded read reports a change exactly when what it read was changed after
// the clock taken before it; identical writes are no change, and an unwatched read always is.
struct TrackingCase {
  // Printed with a failing expectation, so the case can be identified.
  const char* name;
  // The expression whose reads are recorded.
  const char* source;
  // The write applied after the reads are watched.
  void (*change)(zux::ContextHost&);
  // The answer changed_since must give.
  bool changed;
};

class Tracking : public ::testing::TestWithParam<TrackingCase> {};

// Tracking is switched on after the fixture writes. The clock is taken before recording starts,
// and recording is switched off before watch registers the reads, so the change step runs
// unrecorded. changed_since then compares the watched stamps with that clock.
TEST_P(Tracking, ChangedSinceTheRun) {
  const TrackingCase& c = GetParam();
  zux::ContextHost host;
  host.set_field("a", num(1));
  host.set_field("b", num(2));
  host.set_variable("v", num(3));
  host.set_field("g", from_json(R"([{"x": 1}, {"x": 2}])"));
  host.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"x": 2, "y": 2}])"));
  // 200 elements, enough for a countWhere over it to record more reads than HostReads keeps.
  host.set_field("big", zux::Value::array(std::vector<zux::Value>(200, num(1))));
  host.track_changes();
  zux::HostReads reads;
  const std::uint64_t clock = host.change_clock();
  host.record_reads(&reads);
  eval(c.source, host);
  host.record_reads(nullptr);
  host.watch(reads);
  c.change(host);
  EXPECT_EQ(host.changed_since(reads, clock), c.changed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Host, Tracking,
    ::testing::Values(
        TrackingCase{"other field", "$a + 1", [](zux::ContextHost& h) { h.set_field("b", num(9)); },
                     false},
        TrackingCase{"read field", "$a + 1", [](zux::ContextHost& h) { h.set_field("a", num(9)); },
                     true},
        TrackingCase{"identical write", "$a + 1",
                     [](zux::ContextHost& h) { h.set_field("a", num(1)); }, false},
        TrackingCase{"same number, other scale", "$a + 1",
                     [](zux::ContextHost& h) {
                       // "1.0" equals 1 in value but not in scale, and the write still counts as a
                       // change, so numbers are compared by representation here.
                       h.set_field("a", zux::Value::number(*zux::parse_decimal("1.0")));
                     },
                     true},
        TrackingCase{"removed", "$a + 1", [](zux::ContextHost& h) { h.remove_field("a"); }, true},
        TrackingCase{"missing field set", "$c ?? 0",
                     [](zux::ContextHost& h) { h.set_field("c", num(1)); }, true},
        TrackingCase{"nested path", "$a.x ?? 0",
                     [](zux::ContextHost& h) { h.set_field("a", from_json(R"({"x": 1})")); },
                     true},
        TrackingCase{"variable", "@v", [](zux::ContextHost& h) { h.set_variable("v", num(4)); },
                     true},
        TrackingCase{"state", "relevant($a)",
                     [](zux::ContextHost& h) { h.set_mip_state("a", zux::MipState{}); }, true},
        TrackingCase{"state, fields only read", "$a",
                     [](zux::ContextHost& h) { h.set_mip_state("a", zux::MipState{}); }, false},
        TrackingCase{"repeat frame", "@index ?? 0",
                     [](zux::ContextHost& h) { h.push_repeat_context(num(1), 1, 1, {}); }, true},
        // An element read records the element (and member) it selects, not the whole array.
        TrackingCase{"other element", "$g[2].x",
                     [](zux::ContextHost& h) {
                       // Only the first element changes; $g[2].x read the second.
                       h.set_field("g", from_json(R"([{"x": 9}, {"x": 2}])"));
                     },
                     false},
        TrackingCase{"other member added", "$g[2].x",
                     [](zux::ContextHost& h) {
                       // y is added to the read element, but only its x was read.
                       h.set_field("g", from_json(R"([{"x": 1}, {"x": 2, "y": 1}])"));
                     },
                     false},
        TrackingCase{"read member", "$g[2].x",
                     [](zux::ContextHost& h) {
                       // The read member's value goes from 2 to 3.
                       h.set_field("g", from_json(R"([{"x": 1}, {"x": 3}])"));
                     },
                     true},
        TrackingCase{"read member added", "$g[2].z ?? 0",
                     [](zux::ContextHost& h) {
                       h.set_field("g", from_json(R"([{"x": 1}, {"x": 2, "z": 1}])"));
                     },
                     true},
        // Rows of one shape are compared member by member, others by name.
        TrackingCase{"same names, other member", "$h[2].x",
                     [](zux::ContextHost& h) {
                       // The rows keep the x, y shape and only y changes, while x was read.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"x": 2, "y": 5}])"));
                     },
                     false},
        TrackingCase{"same names, read member", "$h[2].y",
                     [](zux::ContextHost& h) {
                       // The same write as the case above, but the member read is now y.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"x": 2, "y": 5}])"));
                     },
                     true},
        TrackingCase{"members reordered", "$h[2].x",
                     [](zux::ContextHost& h) {
                       // x keeps its value; only the member order of the element differs.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"y": 2, "x": 2}])"));
                     },
                     false},
        // A whole object element read changes with any member, its order included; a row
        // rebuilt with the same members in the same order does not.
        TrackingCase{"whole element, members reordered", "$h[2]",
                     [](zux::ContextHost& h) {
                       // The same reorder as above, but the whole element was read, so the order
                       // counts.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"y": 2, "x": 2}])"));
                     },
                     true},
        TrackingCase{"whole element, member changed", "$h[2]",
                     [](zux::ContextHost& h) {
                       // The whole second element was read, and its y goes from 2 to 3.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"x": 2, "y": 3}])"));
                     },
                     true},
        TrackingCase{"whole element rebuilt alike", "$h[2]",
                     [](zux::ContextHost& h) {
                       // Only the first row differs; the read second row is rebuilt with the same
                       // members in the same order.
                       h.set_field("h", from_json(R"([{"x": 9, "y": 1}, {"x": 2, "y": 2}])"));
                     },
                     false},
        TrackingCase{"members renamed", "$h[2].y ?? 0",
                     [](zux::ContextHost& h) {
                       // y is renamed to z, so the read of y now finds nothing.
                       h.set_field("h", from_json(R"([{"x": 1, "y": 1}, {"x": 2, "z": 2}])"));
                     },
                     true},
        TrackingCase{"array length", "$g[2].x",
                     [](zux::ContextHost& h) { h.set_field("g", from_json(R"([{"x": 1}])")); },
                     true},
        TrackingCase{"element kind", "$g[2].x",
                     [](zux::ContextHost& h) { h.set_field("g", from_json(R"([{"x": 1}, 2])")); },
                     true},
        TrackingCase{"whole element", "$g[2]",
                     [](zux::ContextHost& h) {
                       // Reading $g[2] whole means the added member y counts.
                       h.set_field("g", from_json(R"([{"x": 1}, {"x": 2, "y": 1}])"));
                     },
                     true},
        TrackingCase{"whole array", "count($g)",
                     [](zux::ContextHost& h) {
                       // count($g) reads the whole array, so a change to any element counts.
                       h.set_field("g", from_json(R"([{"x": 9}, {"x": 2}])"));
                     },
                     true},
        // Past the keys kept, a run counts as changed even when nothing changed.
        TrackingCase{"more reads than kept", "countWhere($big, $a > 0 and $b > 0)",
                     [](zux::ContextHost&) {}, true},
        TrackingCase{"as many reads as kept", "countWhere($g, $a > 0 and $b > 0)",
                     [](zux::ContextHost&) {}, false},
        TrackingCase{"whole map handed out", "$a",
                     [](zux::ContextHost& h) { h.fields().clear(); }, true}),
    [](const ::testing::TestParamInfo<TrackingCase>& info) { return std::to_string(info.index); });

// A field map of another seed put in through `fields()` (as a map lent for a run is) answers and
// records reads exactly as the host's own map does, and hands them back unchanged.
TEST(ContextHost, ReadsOfALentFieldMapAreTrackedLikeItsOwn) {
  // The host's own "a" is 7. The lent map has a=1 and an empty-named field of 5, so $a + $ + 1
  // gives 1 + 5 + 1 = 7 from the lent map.
  zux::ContextHost host;
  host.set_field("a", num(7));
  host.track_changes();
  zux::ValueMap lent;
  lent.emplace("a", num(1));
  lent.emplace("b", num(2));
  lent.emplace("", num(5));
  // fields() returns a reference to the host's map, so the swap puts the lent map in place and
  // keeps the host's own map in lent.
  std::swap(lent, host.fields());
  // Two rounds check that watching and stamps keep working on the same lent map after earlier
  // writes.
  for (int round = 0; round < 2; ++round) {
    zux::HostReads reads;
    const std::uint64_t clock = host.change_clock();
    host.record_reads(&reads);
    EXPECT_EQ(eval("$a + $ + 1", host), "7");
    host.record_reads(nullptr);
    host.watch(reads);
    host.set_field("b", num(9));
    EXPECT_FALSE(host.changed_since(reads, clock)) << round;
    // c was never read, so adding it is no change to these reads.
    host.set_field("c", num(3));
    EXPECT_FALSE(host.changed_since(reads, clock)) << round;
    host.set_field("a", num(1));  // identical
    EXPECT_FALSE(host.changed_since(reads, clock)) << round;
    host.set_field("a", num(4));
    EXPECT_TRUE(host.changed_since(reads, clock)) << round;
    // Restores a=1 so the second round starts from the same values.
    host.set_field("a", num(1));
  }
  // Swapping back returns the host's own map, which never saw b, c or the writes to a.
  std::swap(lent, host.fields());
  EXPECT_EQ(eval("$a", host), "7");
  EXPECT_EQ(eval("$c ?? 0", host), "0");
  // The lent map now holds a, b, the empty name and c.
  EXPECT_EQ(lent.size(), 4u);
  EXPECT_EQ(eval("$c", zux::FieldMapHost(lent, std::nullopt)), "3");
}

// The lending reads answer what the copying reads answer and record exactly the same reads: a
// calculation whose reads were recorded through a lent value must see the same changes.
struct LendCase {
  // Path segments, where only single-segment paths are lent.
  std::vector<std::string_view> segments;
  std::uint64_t index;  // 0: a whole-field read
  // Optional member name selected within the indexed element.
  std::optional<std::string_view> member;
};

class Lending : public ::testing::TestWithParam<LendCase> {};

// Each case runs twice, first without recording and then with it. Both times the lending read must
// give the same JSON as the copying read. When recording, it must also give identical key lists
// and context and all_fields flags. Paths of more than one segment are never lent and record
// nothing.
TEST_P(Lending, AnswersAndRecordsLikeTheCopyingReads) {
  const LendCase& c = GetParam();
  zux::ContextHost host;
  host.set_field("rows", from_json(R"([{"price": 1.5, "qty": 2}, {"price": 3, "qty": 4}])"));
  host.set_field("total", num(7));
  host.set_field("", num(9));
  for (const bool recording : {false, true}) {
    zux::HostReads copied;
    zux::HostReads lent_reads;
    if (recording) host.record_reads(&copied);
    const zux::Value answer = c.index == 0 ? host.resolve_field(c.segments)
                                           : host.resolve_field_part(c.segments, c.index, c.member);
    // Recording switches to a fresh HostReads, so the two reads' keys are kept apart for
    // comparison.
    if (recording) host.record_reads(&lent_reads);
    const zux::Value* lent = c.index == 0 ? host.lend_field(c.segments)
                                          : host.lend_field_part(c.segments, c.index, c.member);
    host.record_reads(nullptr);
    if (c.segments.size() > 1) {
      // Longer paths build their answer: not lent, and nothing recorded.
      EXPECT_EQ(lent, nullptr);
      EXPECT_TRUE(lent_reads.keys.empty());
      continue;
    }
    // A single-segment path is lent even for "missing" or for index 9 of the two-row array; the
    // value pointed at must match the copying answer.
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(json(*lent), json(answer));
    EXPECT_EQ(std::vector<std::uint64_t>(lent_reads.keys.begin(), lent_reads.keys.end()),
              std::vector<std::uint64_t>(copied.keys.begin(), copied.keys.end()));
    EXPECT_EQ(lent_reads.context, copied.context);
    EXPECT_EQ(lent_reads.all_fields, copied.all_fields);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Lending,
    ::testing::Values(LendCase{{}, 0, std::nullopt}, LendCase{{"total"}, 0, std::nullopt},
                      LendCase{{"missing"}, 0, std::nullopt}, LendCase{{"rows"}, 2, "price"},
                      LendCase{{"rows"}, 1, std::nullopt}, LendCase{{"rows"}, 9, "qty"},
                      LendCase{{"missing"}, 1, "qty"}, LendCase{{"rows", "price"}, 0, std::nullopt},
                      LendCase{{"rows", "price"}, 1, "qty"}));

namespace {

// The stamp table keeps every watched key apart through its growth, also keys that differ only
// in their low bits (a field's key and its shape key) and the key 0; unwatched keys stay absent.
TEST(StampTable, WatchedKeysKeepTheirOwnStamps) {
  // watch returns a reference to the key's stamp, which starts at 0. Each key gets stamp i + 1, so
  // every stamp is nonzero and distinct. The added keys vary in their high bits and repeat low
  // three bits: k = 9 gives 9 << 40 ^ 1. 305 keys force the table to grow while stamps must
  // survive.
  zux::detail::StampTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find(0), nullptr);
  std::vector<std::uint64_t> keys{0, 1, 5, 7, ~std::uint64_t{0}};
  for (std::uint64_t k = 1; k <= 300; ++k) keys.push_back(k << 40 ^ (k & 7));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint64_t& stamp = table.watch(keys[i]);
    EXPECT_EQ(stamp, 0u);
    stamp = i + 1;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t* stamp = table.find(keys[i]);
    ASSERT_NE(stamp, nullptr) << keys[i];
    EXPECT_EQ(*stamp, i + 1);
    EXPECT_EQ(table.watch(keys[i]), i + 1);  // watching again keeps the stamp
  }
  // 3 << 40 differs from the watched key 3 << 40 ^ 3 only in its low bits; 2 and 6 sit between
  // watched small keys.
  for (const std::uint64_t absent : {std::uint64_t{2}, std::uint64_t{3} << 40, std::uint64_t{6}}) {
    EXPECT_EQ(table.find(absent), nullptr) << absent;
  }
  // The key 0 alone, and the key 0 unwatched among others (it meets a free slot first).
  zux::detail::StampTable zero_only;
  // With 0 as the only key watched, the table is not empty, and 1 must not be reported as present.
  zero_only.watch(0) = 9;
  EXPECT_FALSE(zero_only.empty());
  EXPECT_EQ(zero_only.find(1), nullptr);
  ASSERT_NE(zero_only.find(0), nullptr);
  EXPECT_EQ(*zero_only.find(0), 9u);
  zux::detail::StampTable no_zero;
  no_zero.watch(1) = 4;
  EXPECT_EQ(no_zero.find(0), nullptr);
  // 0 was never watched here, so watching it now yields a fresh stamp of 0 rather than one taken
  // from an empty slot.
  EXPECT_EQ(no_zero.watch(0), 0u);
}

}  // namespace
