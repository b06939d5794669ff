// Message interpolation and item texts.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/row_text.h"
#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// Each top-level member becomes one context field under its key exactly as written, so a key such
// as "items[1].x" is a single field with that literal name. The input must be a JSON object,
// because `get_object` throws for any other kind.
zux::ContextHost host_with(const char* fields) {
  zux::ContextHost host;
  const boost::json::value parsed = parse(fields);
  for (const auto& member : parsed.get_object()) {
    host.set_field(std::string(member.key()), json_to_zux_untyped(member.value()));
  }
  return host;
}

TEST(Interpolation, Segments) {
  const zux::ContextHost host = host_with(R"J({
    "total": {"$type": "number", "value": "12.50"}, "nothing": null, "flag": true,
    "price": {"amount": "12.50", "currency": "eur"}, "list": [1], "obj": {"a": 1},
    "when": {"$type": "date", "value": "2024-05-01"}, "items[1].x": 1,
    "items": [{"x": "first"}, {"x": "second"}]
  })J");
  struct Case {
    const char* message;
    const char* expected;
  };
  // The expected texts follow a few rules. A segment that fails to parse, calls an unknown
  // function or has no closing braces stays as written. "{{{{" writes a literal "{{". Null and an
  // unknown bare name write nothing. Numbers lose trailing zeros (12.50 gives 12.5, 3.0 gives 3).
  // A price object writes its amount and then its currency in capitals. Lists and objects write
  // nothing, which is why two spaces stand between "EUR" and the date.
  const Case cases[] = {
      {"Total: {{$total}}", "Total: 12.5"},
      {"Total: {{$nothing}}", "Total: "},
      {"Sum: {{1 +}}", "Sum: {{1 +}}"},
      {"{{{{literal}}", "{{literal}}"},
      {"open {{ $total and no close", "open {{ $total and no close"},
      {"{{no_such_fn(1)}}", "{{no_such_fn(1)}}"},
      {"[{{null}}]", "[]"},
      {"[{{null ?? null}}]", "[]"},  // null is written as nothing, whatever the segment reads
      {"[{{ nosuch }}] [{{ null + 1 }}]", "[] []"},
      {"{{$flag}} {{$price}} {{$list}}{{$obj}} {{$when}}", "true 12.5 EUR  2024-05-01"},
      {"{{ 3.0 }}", "3"},
      {"no segments at all", "no segments at all"},
      {"{{$total}}{{$total}}", "12.512.5"},
      {"{{$items.x}}", ""},  // unqualified: null, but it refers to data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Passing null as the first member means no repeat row is entered, so "$items.x" is read
    // unqualified.
    EXPECT_EQ(interpolate_message(c.message, InterpolationContext{nullptr, host, nullptr}),
              c.expected);
  }
  // Inside a repeat instance the segment's group references are qualified (1-based).
  RowText row;
  // The host also holds a literal field "items[1].x" with the value 1. The expected "second" shows
  // the qualified reference reads the items array instead of that field.
  row.enter("items[1].x");
  EXPECT_EQ(interpolate_message("x is {{$items.x}}", InterpolationContext{&row, host, nullptr}),
            "x is second");
}

// An empty Value writes "", a number drops trailing zeros (2.50 gives 2.5) and a dateTime keeps
// its seconds as given.
TEST(Interpolation, ValueTexts) {
  EXPECT_EQ(interpolation_text(zux::Value()), "");
  EXPECT_EQ(interpolation_text(zux::Value::boolean(false)), "false");
  EXPECT_EQ(interpolation_text(json_to_zux_untyped(parse(R"({"$type": "number", "value": "2.50"})"))), "2.5");
  EXPECT_EQ(interpolation_text(zux::Value::string("t")), "t");
  EXPECT_EQ(interpolation_text(json_to_zux_value(parse(R"("2024-05-01T10:20:30")"), "dateTime")),
            "2024-05-01T10:20:30");
}

TEST(Interpolation, ManySegmentsAndHugeValuesStayBounded) {
  const zux::ContextHost host = host_with(R"({"x": "ab"})");
  std::string message;
  for (int i = 0; i < 100'000; ++i) message += "{{$x}}";
  // The number of segments is not capped: 100,000 segments of "ab" give 200,000 characters.
  const std::string out = interpolate_message(message, InterpolationContext{nullptr, host, nullptr});
  EXPECT_EQ(out.size(), 200'000u);

  // One segment building a text of 2^21 characters: more than the message may grow by.
  const char* huge = "[{{let a = 'xxxxxxxxxxxxxxxx' in let b = a & a & a & a in let c = b & b & b & b in "
                     "let d = c & c & c & c in let e = d & d & d & d in let f = e & e & e & e in "
                     "let g = f & f & f & f in let h = g & g & g & g in let i = h & h & h & h in "
                     "i & i}}]";
  // The lets grow 16 characters by four per step, reaching 2^20 at i, and "i & i" is 2^21. Since
  // that exceeds the growth limit, the whole message is returned unchanged.
  const std::string bounded = interpolate_message(huge, InterpolationContext{nullptr, host, nullptr});
  EXPECT_EQ(bounded, huge);
  // Half of it fits.
  std::string half = huge;
  // Seven characters "i & i}}" become "i}}", so the segment yields i alone: 2^20 characters plus
  // the surrounding "[" and "]".
  half.replace(half.find("i & i}}"), 7, "i}}");
  EXPECT_EQ(interpolate_message(half, InterpolationContext{nullptr, host, nullptr}).size(),
            (std::size_t{1} << 20) + 2);
}

TEST(ItemText, LabelsAndLocaleVariants) {
  const boost::json::value items = parse(R"J([
    {"key": "name", "label": "Name"},
    {"key": "short", "label": "Short", "labels": {"short": "S."}},
    {"key": "desc", "label": "D", "description": "Value {{$x}}"},
    {"key": "plain"},
    {"key": "items", "repeatable": true, "children": [{"key": "qty", "label": "Qty {{@index}}"}]}
  ])J");
  const auto labels = build_item_label_map(items.get_array(), "$.items", std::nullopt);
  // Keys read "key.property@locale". A key without "@" replaces the base text itself:
  // "short.label" gives the label "Court", and the "short" variant also reads "Court".
  const LocaleStrings strings = {{"name.label@fr", "Nom"},  {"short.label", "Court"},
                                 {"desc.hint@de", "Hinweis"}, {"desc.description@fr", "Valeur"}};
  // Only the locales listed here for a key and property show up in the per-locale maps.
  LocaleOverrideIndex overrides;
  overrides["name"]["label"].insert("fr");
  overrides["desc"]["hint"].insert("de");
  overrides["desc"]["description"].insert("fr");
  ItemTextMap result;
  ItemTextInputs inputs{labels, overrides, strings, result};
  const zux::ContextHost host = host_with(R"({"x": 7})");
  const BindIndex none;
  std::vector<ItemNode> nodes = build_item_tree(items.get_array(), none, std::nullopt, std::nullopt, "$.items");
  // Each node gets a RowText entered at its own path before `resolve_item_text` writes into
  // `into`'s result map.
  const auto resolve = [&](ItemTextInputs& into, const ItemNode& node) {
    RowText row;
    row.enter(node.path);
    resolve_item_text(into, nullptr, node, row, host);
  };
  for (const ItemNode& node : nodes) resolve(inputs, node);

  EXPECT_EQ(result.at("name").label, "Name");
  EXPECT_EQ(result.at("name").labels, (std::map<std::string, std::string>{{"fr", "Nom"}}));
  EXPECT_EQ(result.at("short").label, "Court");
  EXPECT_EQ(result.at("short").labels, (std::map<std::string, std::string>{{"short", "Court"}}));
  // The description runs through interpolation with the host's x = 7.
  EXPECT_EQ(result.at("desc").description, "Value 7");
  EXPECT_EQ(result.at("desc").descriptions, (std::map<std::string, std::string>{{"fr", "Valeur"}}));
  // The "hint@de" string fills only the `hints` map; the item has no base hint, so `hint` stays
  // empty.
  EXPECT_FALSE(result.at("desc").hint);
  EXPECT_EQ(result.at("desc").hints, (std::map<std::string, std::string>{{"de", "Hinweis"}}));
  EXPECT_EQ(result.at("plain").label, "");
  EXPECT_FALSE(result.at("plain").description);
  EXPECT_TRUE(result.at("plain").descriptions.empty());

  // Instance nodes find the template's labels and get one entry each under their own paths.
  ItemNode first = nodes[4].children[0];
  first.path = "items[0].qty";
  ItemNode second = first;
  second.path = "items[1].qty";
  resolve(inputs, first);
  resolve(inputs, second);
  EXPECT_TRUE(result.contains("items[0].qty"));
  EXPECT_TRUE(result.contains("items[1].qty"));
  EXPECT_FALSE(result.contains("unknown"));

  const LocaleStrings only_label = {{"name.label", "Nom"}};
  ItemTextMap second_result;
  const LocaleOverrideIndex no_overrides;
  // With no overrides, "name.label" replaces the base label but adds no per-locale entry.
  ItemTextInputs second_inputs{labels, no_overrides, only_label, second_result};
  resolve(second_inputs, nodes[0]);
  EXPECT_EQ(second_result.at("name").label, "Nom");
  EXPECT_TRUE(second_result.at("name").labels.empty());
}

}  // namespace
}  // namespace quorvane::eval
