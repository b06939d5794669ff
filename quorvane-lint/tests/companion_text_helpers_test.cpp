// The text helpers of the Locale, Mapping and Ontology passes: Locale key splitting and the
// segment forms, the canonical item path of Mapping requiredness, and compact IRI expansion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/lint/pass_locale.h"
#include "quorvane/lint/pass_mapping.h"
#include "quorvane/lint/pass_ontology.h"

namespace quorvane::lint {
namespace {

// A backslash keeps the next character literally, so a\.b.c splits into "a.b" and "c". A trailing
// lone backslash is dropped, an empty key still yields one empty segment, and a dot at either end
// yields an empty segment.
TEST(LocaleKeyText, SplitsAtDotsWithBackslashEscapes) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {""}},
      {"a.b", {"a", "b"}},
      {"a\\.b.c", {"a.b", "c"}},
      {"a\\\\.b", {"a\\", "b"}},
      {"a.", {"a", ""}},
      {"a\\", {"a"}},
      {".", {"", ""}},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(split_locale_key(key), expected) << key;
}

TEST(LocaleKeyText, SegmentForms) {
  EXPECT_EQ(strip_context_suffix("label@formal@x"), "label");
  EXPECT_EQ(strip_context_suffix("label"), "label");
  // indexed_base accepts only a non-empty base followed by one bracketed run of digits at the end,
  // optionally followed by an @ suffix. Empty, non-digit, leading, inner or repeated brackets all
  // give nullopt.
  const std::pair<std::string, std::optional<std::string>> indexed[] = {
      {"tabLabels[0]", "tabLabels"}, {"tabLabels[12]@ctx", "tabLabels"}, {"tabLabels", std::nullopt},
      {"tabLabels[]", std::nullopt}, {"tabLabels[x]", std::nullopt},     {"[0]", std::nullopt},
      {"a[0]b", std::nullopt},       {"a[1][2]", std::nullopt},
  };
  for (const auto& [segment, expected] : indexed) {
    auto base = indexed_base(segment);
    EXPECT_EQ(base ? std::optional<std::string>(std::string(*base)) : std::nullopt, expected) << segment;
  }
  // Brackets nest, so [[x]y] is removed as one group and the stray closing bracket after b is
  // dropped. An unclosed group swallows the rest of the text.
  EXPECT_EQ(remove_bracket_groups("rows[0].a[[x]y]b]"), "rows.ab");
  EXPECT_EQ(remove_bracket_groups("a[open"), "a");
  // An identifier must start with a letter; a leading digit, a leading underscore or empty text is
  // rejected.
  EXPECT_TRUE(is_bare_identifier("a_1"));
  EXPECT_FALSE(is_bare_identifier("1a"));
  EXPECT_FALSE(is_bare_identifier("_a"));
  EXPECT_FALSE(is_bare_identifier(""));
}

TEST(LocaleKeyText, ClassifiesItemProperties) {
  using Kind = ItemPropertyClass::Kind;
  // A context suffix is tolerated on label but not on rowLabel or options. An options value keeps
  // its dots in `name`. Exactly one code under errors is an ErrorKey, and a property followed by
  // extra segments is not localizable.
  const std::tuple<std::vector<std::string>, Kind, std::string> cases[] = {
      {{"k", "label@x"}, Kind::Localizable, ""},
      {{"k", "rowLabel"}, Kind::Localizable, ""},
      {{"k", "rowLabel@x"}, Kind::NotLocalizable, "rowLabel"},
      {{"k", "options", "v.w", "label"}, Kind::OptionKey, "v.w"},
      {{"k", "options@x", "v", "label"}, Kind::NotLocalizable, "options"},
      {{"k", "errors", "REQUIRED"}, Kind::ErrorKey, ""},
      {{"k", "errors", "A", "B"}, Kind::NotLocalizable, "errors"},
      {{"k", "calculate@x"}, Kind::NonPresentation, "calculate"},
      {{"k", "label", "x"}, Kind::NotLocalizable, "label"},
      {{"k"}, Kind::NotLocalizable, ""},
  };
  for (const auto& [segments, kind, name] : cases) {
    // Index 1 names the property segment that follows the item key "k".
    const ItemPropertyClass c = classify_item_property(segments, 1);
    EXPECT_EQ(c.kind, kind) << segments.back();
    EXPECT_EQ(c.name, name) << segments.back();
  }
}

TEST(MappingText, CanonicalItemPath) {
  // Both [*] and a numeric index are dropped, [name] becomes a dotted segment, and an empty or
  // unclosed bracket is left as written.
  const std::pair<std::string, std::string> cases[] = {
      {"household.members[*].age", "household.members.age"},
      {"household.members[0].age", "household.members.age"},
      {"household.members.age", "household.members.age"},
      {"group[name]", "group.name"},
      {"a[]", "a[]"},
      {"a[1", "a[1"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(canonical_item_path(path), expected) << path;
}

TEST(OntologyText, ExpandsCompactIris) {
  const PrefixMap prefixes = {{"ex", "http://example.org/"}, {"a:b", "urn:ab/"}};
  const std::pair<std::string, std::string> cases[] = {
      {"ex:name", "http://example.org/name"},
      {"other:name", "other:name"},
      {"http://ex:name", "http://ex:name"},
      {"a:b:c", "urn:ab/c"},
      {"ex", "ex"},
      {"ex:", "http://example.org/"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expand_compact_iri(text, prefixes), expected) << text;
  // With no prefixes at all, every text is returned as written.
  EXPECT_EQ(expand_compact_iri("ex:name", {}), "ex:name");
}

}  // namespace
}  // namespace quorvane::lint
