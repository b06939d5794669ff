/*
 * Tests the theme token registry, which holds tables of known tokens, types, string defaults,
 * derivation links, adapter default tokens and contrast pairs. token_registry() returns one shared
 * instance built from the embedded catalog. build_token_registry reads any catalog leniently:
 * malformed categories, values and pairs are skipped instead of failing the read. It also adds a
 * dark variant for each token that carries its category's prefix.
 */
#include "quorvane/lint/pass_theme/token_registry.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// The counts and sample entries pin the embedded catalog's contents, so any edit to the catalog
// means updating these numbers.
TEST(TokenRegistryTest, EmbeddedCatalogHoldsTheSkinTokens) {
  const TokenRegistry& reg = token_registry();
  EXPECT_EQ(reg.known_tokens.size(), 46u);
  EXPECT_EQ(reg.token_types.size(), 46u);
  EXPECT_EQ(reg.contrast_pairs.size(), 34u);

  EXPECT_EQ(reg.token_types.at("color.primary"), "color");
  EXPECT_EQ(reg.token_defaults.at("color.primary"), "#27594f");
  EXPECT_FALSE(reg.token_derived_from.contains("color.primary"));
  EXPECT_EQ(reg.token_types.at("color.dark.primary"), "color");
  EXPECT_EQ(reg.token_defaults.at("color.dark.primary"), "#8bb8ac");
  // A dark token's derivation points at the dark variant of its light token's source.
  EXPECT_EQ(reg.token_derived_from.at("color.ring"), "color.primary");
  EXPECT_EQ(reg.token_derived_from.at("color.dark.ring"), "color.dark.primary");

  EXPECT_EQ(reg.token_types.at("font.weight.bold"), "fontWeight");
  EXPECT_FALSE(reg.token_defaults.contains("font.weight.bold"));  // a numeric default
  EXPECT_EQ(reg.token_types.at("font.family"), "fontFamily");
  EXPECT_EQ(reg.token_defaults.at("font.family"), R"("Instrument Sans", "Avenir Next", "Segoe UI", sans-serif)");
  EXPECT_EQ(reg.token_types.at("font.lineHeight.loose"), "number");
  EXPECT_EQ(reg.token_types.at("spacing.xs"), "dimension");

  EXPECT_EQ(reg.adapter_default_tokens, (TokenNameSet{"spacing.field", "spacing.section"}));

  const ContrastPair& first = reg.contrast_pairs.front();
  EXPECT_EQ(first.id, "body-text-on-page");
  EXPECT_EQ(first.foreground_token, "color.foreground");
  EXPECT_EQ(first.background_token, "color.background");
  EXPECT_EQ(first.usage, "normalText");
  EXPECT_FALSE(first.minimum_ratio);
  EXPECT_EQ(reg.contrast_pairs[25].id, "dark-primary-label-on-saturated-primary");
  EXPECT_EQ(reg.contrast_pairs[25].background_token, "color.primary");
  EXPECT_EQ(reg.contrast_pairs.back().id, "dark-focus-indicator-on-card");
  EXPECT_EQ(reg.contrast_pairs.back().usage, "uiComponent");
  EXPECT_EQ(&token_registry(), &reg);
}

// The catalog mixes valid entries with badly typed ones to show what is skipped: a non-object
// category, a non-string dark default, a string minimumRatio and pairs without a string id.
TEST(TokenRegistryTest, LenientCatalogReading) {
  auto reg = build_token_registry(json::parse(R"({
    "categories": {
      "misc": {"tokens": {"misc.a": "plain", "misc.b": {"type": "size", "default": 3}}},
      "color": {"type": "color", "darkPrefix": "color.night", "tokens": {
        "color.x": {"dark": 5, "derivedFrom": "color.y"},
        "accent": {"dark": "#000"},
        "color.": {"dark": "#111"}
      }},
      "broken": 4,
      "later": {"type": "override", "tokens": {"misc.a": {}}}
    },
    "contrastPairs": [
      {"id": "a", "foregroundToken": "f", "backgroundToken": "b", "usage": "normalText", "minimumRatio": 4.5},
      {"id": "b", "foregroundToken": "f", "backgroundToken": "b", "usage": "x", "minimumRatio": "7"},
      {"id": "c", "foregroundToken": "f", "backgroundToken": "b", "usage": "x", "minimumRatio": 3},
      {"id": "d", "foregroundToken": "f", "backgroundToken": "b"},
      {"id": 5, "foregroundToken": "f", "backgroundToken": "b", "usage": "x"},
      "e"
    ]})"));
  // A category without type gives "unknown"; a later category replaces an earlier entry.
  EXPECT_EQ(reg.token_types.at("misc.b"), "size");
  EXPECT_EQ(reg.token_types.at("misc.a"), "override");
  EXPECT_FALSE(reg.token_defaults.contains("misc.b"));
  // Dark variants: "accent" lacks the category prefix; "color." has an empty remainder.
  EXPECT_TRUE(reg.known_tokens.contains("color.night.x"));
  EXPECT_FALSE(reg.token_defaults.contains("color.night.x"));
  // derivedFrom is also moved into the dark prefix, even though 'color.night.y' is never declared.
  EXPECT_EQ(reg.token_derived_from.at("color.night.x"), "color.night.y");
  EXPECT_FALSE(reg.known_tokens.contains("color.night.accent"));
  EXPECT_TRUE(reg.known_tokens.contains("accent"));
  // The dark name is the prefix plus whatever follows 'color.', here nothing.
  EXPECT_EQ(reg.token_defaults.at("color.night."), "#111");

  // A pair needs an id and both tokens; without a usage it is read with an empty one (checked
  // as normal text).
  ASSERT_EQ(reg.contrast_pairs.size(), 4u);
  // An integer ratio is read as a number, while a string ratio gives no minimum.
  EXPECT_EQ(reg.contrast_pairs[0].minimum_ratio, 4.5);
  EXPECT_FALSE(reg.contrast_pairs[1].minimum_ratio);
  EXPECT_EQ(reg.contrast_pairs[2].minimum_ratio, 3.0);
  EXPECT_EQ(reg.contrast_pairs[3].id, "d");
  EXPECT_EQ(reg.contrast_pairs[3].usage, "");
}

// A catalog that is not an object gives empty tables instead of an error, and a null pair entry
// reads as no pair.
TEST(TokenRegistryTest, CatalogThatIsNoObjectGivesEmptyTables) {
  auto reg = build_token_registry(json::parse("[1, 2]"));
  EXPECT_TRUE(reg.known_tokens.empty());
  EXPECT_TRUE(reg.contrast_pairs.empty());
  EXPECT_FALSE(read_contrast_pair(json::parse("null")));
}

}  // namespace
}  // namespace quorvane::lint
