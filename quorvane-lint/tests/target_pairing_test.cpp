/*
 * Tests how a document's target is paired with a Definition. compatible_versions_includes gives a
 * three-way verdict for a version-range text. check_target_definition_pairing turns a URL mismatch
 * and a range that is not confidently matched into diagnostics labelled per document kind. The
 * JSON getters, collectors and path helpers that feed these checks are tested on small literal
 * documents.
 */
#include "quorvane/lint/target_pairing.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace quorvane::lint {
namespace {

constexpr auto M = ConstraintVerdict::Matches;
constexpr auto N = ConstraintVerdict::NoMatch;
constexpr auto U = ConstraintVerdict::Undecidable;

struct ConstraintCase {
  const char* constraint;
  const char* version;
  ConstraintVerdict expected;
};

class CompatibleVersionsTest : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(CompatibleVersionsTest, Verdict) {
  const auto& c = GetParam();
  EXPECT_EQ(compatible_versions_includes(c.constraint, c.version), c.expected)
      << "'" << c.constraint << "' against '" << c.version << "'";
}

// Space-separated pieces must all hold, and '||' alternatives are tried in order. Tilde fixes
// major and minor, and 'x' or '*' stands for any part. Text the reader cannot parse, such as a
// space after an operator or a hyphen range, is Undecidable, while an empty or blank constraint
// simply does not match. An undecidable alternative decides the result before a later match can,
// but a match found first wins. A prerelease version is compared by its release part.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompatibleVersionsTest,
    ::testing::Values(ConstraintCase{">=1.0.0 <2.0.0", "1.4.2", M}, ConstraintCase{"^1.2.0", "1.4.2", M},
                      ConstraintCase{"^1.5.0", "1.4.2", N}, ConstraintCase{"~1.4.0", "1.4.2", M},
                      ConstraintCase{"~1.3.0", "1.4.2", N}, ConstraintCase{"1.x", "1.4.2", M},
                      ConstraintCase{"1.4.*", "1.4.2", M}, ConstraintCase{"2.x || >=1.4.2", "1.4.2", M},
                      ConstraintCase{"1.4.2", "1.4.2", M}, ConstraintCase{"=1.4.2", "1.4.2", M},
                      ConstraintCase{">1.4.2", "1.4.2", N}, ConstraintCase{"<=1.4.2", "1.4.2", M},
                      ConstraintCase{"<1.4.2", "1.4.2", N},
                      // caret pins only the major version, also for major 0
                      ConstraintCase{"^0.2.3", "0.9.0", M}, ConstraintCase{"^1.2.0", "2.0.0", N},
                      ConstraintCase{">= 1.0.0", "1.4.2", U}, ConstraintCase{"1.0.0 - 2.0.0", "1.4.2", U},
                      ConstraintCase{"garbage || 1.x", "1.4.2", U}, ConstraintCase{"1.x || garbage", "1.4.2", M},
                      ConstraintCase{"1.x", "1.4", U}, ConstraintCase{"1.2.3.x", "1.2.3", U},
                      ConstraintCase{"01.x", "1.4.2", N}, ConstraintCase{"=1.4.2", "1.4.2-rc.1", M},
                      ConstraintCase{">=1.4.2", "1.4.2-rc.1", M}, ConstraintCase{"", "1.4.2", N},
                      ConstraintCase{"  ", "1.4.2", N}, ConstraintCase{"||", "1.4.2", N},
                      ConstraintCase{">=1.x", "1.4.2", N}, ConstraintCase{"1.4.2", "one", U},
                      // an AND group evaluates every piece: a later undecidable piece wins over NoMatch
                      ConstraintCase{">=2.0.0 bogus", "1.4.2", U}, ConstraintCase{"^x", "1.4.2", U}));

// A missing minor or patch defaults to 0, parts may carry '+', a prerelease suffix is ignored, and
// each part must fit in 64 bits.
TEST(ReleaseVersionTest, Parse) {
  EXPECT_EQ(parse_release_version("1.2.3-beta.4"), (ReleaseVersion{1, 2, 3}));
  EXPECT_EQ(parse_release_version("2"), (ReleaseVersion{2, 0, 0}));
  EXPECT_EQ(parse_release_version("+1.+2"), (ReleaseVersion{1, 2, 0}));
  EXPECT_EQ(parse_release_version("18446744073709551615"), (ReleaseVersion{18446744073709551615ull, 0, 0}));
  for (const char* t : {"1.2.3.4", "1..2", "", "1.a", "+", "18446744073709551616", " 1", "-1"}) {
    EXPECT_FALSE(parse_release_version(t)) << t;
  }
}

// Renders each finding as 'code severity pass path message' so whole findings can be compared as
// strings.
std::vector<std::string> texts(const std::vector<LintDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) {
    out.push_back(std::string(lint_code_str(d.code)) + " " + std::string(lint_severity_name(d.severity)) + " " +
                  std::to_string(d.pass) + " " + d.path + " " + d.message);
  }
  return out;
}

// URLs are compared as exact text, so a trailing slash is a mismatch. When either URL is absent
// the URL check is skipped, and the range check likewise needs a version.
TEST(TargetPairingTest, UrlErrorThenVersionWarning) {
  EXPECT_EQ(texts(check_target_definition_pairing("https://x/form/", "https://x/form", "^2.0.0", "1.4.2",
                                                  kResponseActionsPairing)),
            (std::vector<std::string>{
                R"(E1800 error 9 $.targetDefinition.url Response Actions targetDefinition.url ("https://x/form/") does not match paired Definition url ("https://x/form"))",
                R"(W1800 warning 9 $.targetDefinition.compatibleVersions Response Actions compatibleVersions ("^2.0.0") does not confidently include paired Definition version ("1.4.2"))"}));
  // An undecidable constraint warns like an excluding one; an empty one names the empty text.
  EXPECT_EQ(texts(check_target_definition_pairing(std::nullopt, "u", "", "1.4.2", kLocalePairing)),
            (std::vector<std::string>{
                R"(W1400 warning 9 $.target.compatibleVersions Locale compatibleVersions ("") does not confidently include paired Definition version ("1.4.2"))"}));
  EXPECT_EQ(check_target_definition_pairing("u", "u", ">= 1.0.0", "1.4.2", kOntologyPairing).size(), 1u);
  EXPECT_TRUE(check_target_definition_pairing("u", std::nullopt, "1.x", std::nullopt, kExperiencePairing).empty());
  EXPECT_TRUE(check_target_definition_pairing("u", "u", "1.x", "1.4.2", kReferencesPairing).empty());
  for (const auto& d : check_target_definition_pairing("a", "b", "2.x", "1.0.0", kReferencesPairing)) {
    EXPECT_TRUE(d.spec_ref && d.suggested_fix);
  }
}

// Getters accept only strings, and scope must be exactly 'app'. Collectors skip entries of the
// wrong shape. Option values of other types are kept as their text, so 1 becomes "1".
// collect_string_entries keeps each string's original index.
TEST(TargetPairingTest, GettersAndCollectors) {
  const auto doc = boost::json::parse(R"({"scope": "app", "targetDefinition": {"url": "u", "compatibleVersions": 3},
      "actions": [{"id": "a"}, {"id": 2}, "x", {"id": "b"}], "ids": ["p", 1, "q"],
      "required": [{"path": "x", "required": true}, {"path": "y", "required": " true "},
                   {"path": "z", "required": "True"}, {"path": "w", "required": 1}, {"required": true}]})");
  EXPECT_EQ(target_definition_url(doc), "u");
  EXPECT_FALSE(target_definition_compatible_versions(doc));
  EXPECT_FALSE(target_definition_url(boost::json::parse(R"({"targetDefinition": null})")));
  EXPECT_TRUE(is_app_scope(doc));
  EXPECT_FALSE(is_app_scope(boost::json::parse(R"({"scope": "App"})")));
  const auto def = boost::json::parse(R"({"url": "u", "version": 1, "optionSets": {
      "colors": {"options": [{"value": "r"}, {"value": 1}, {"label": "no value"}]}, "sizes": [{"value": true}]}})");
  EXPECT_EQ(definition_url(def), "u");
  EXPECT_FALSE(definition_version(def));

  EXPECT_EQ(collect_id_set(&doc.at("actions")), (TextSet{"a", "b"}));
  EXPECT_TRUE(collect_id_set(nullptr).empty());
  TextSet paths;
  for (const auto& r : doc.at("required").as_array()) insert_required_path(r, paths);
  EXPECT_EQ(paths, (TextSet{"x", "y"}));
  TextSet keys;
  insert_object_keys(doc.as_object(), keys);
  EXPECT_TRUE(keys.contains("targetDefinition"));

  auto sets = collect_option_sets(def);
  EXPECT_EQ(sets.at("colors"), (TextSet{"r", "1"}));
  EXPECT_EQ(sets.at("sizes"), (TextSet{"true"}));
  EXPECT_TRUE(collect_option_sets(boost::json::parse(R"({"optionSets": []})")).empty());

  EXPECT_EQ(collect_string_entries(&doc.at("ids")),
            (std::vector<std::pair<std::size_t, std::string>>{{0, "p"}, {2, "q"}}));
  EXPECT_TRUE(collect_string_entries(&doc.at("scope")).empty());
}

// Stripping counts nested brackets, so 'a[x[y]z]w' loses the whole group, and an unclosed bracket
// drops the rest of the text. Unescaping handles one token per call, so running '~1' before '~0'
// turns '~01' into '~1' and not '/'.
TEST(PathHelpersTest, StripBracketSegmentsAndUnescape) {
  EXPECT_EQ(strip_bracket_segments("group[0].field"), "group.field");
  EXPECT_EQ(strip_bracket_segments("a[*].b[2]"), "a.b");
  EXPECT_EQ(strip_bracket_segments("a[x[y]z]w"), "azw");
  EXPECT_EQ(strip_bracket_segments("a[0"), "a");
  EXPECT_EQ(unescape_pointer_segment(unescape_pointer_segment("a~1b~0c~01", "~1", '/'), "~0", '~'), "a/b~c~1");
  EXPECT_EQ(unescape_pointer_segment("~~1", "~1", '/'), "~/");
}

}  // namespace
}  // namespace quorvane::lint
