// The code table against the shipped registry, the registry loader's rules, and enrichment.
#include "quorvane/lint/metadata.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "qv/specs/embedded.h"

namespace quorvane::lint {
namespace {

TEST(LintCodeTable, MatchesTheShippedRegistryRuleByRule) {
  const auto text = qv::specs::find_spec("lint-codes.json");
  ASSERT_TRUE(text);
  const boost::json::value doc = boost::json::parse(*text);
  const boost::json::array& rules = doc.at("rules").as_array();
  // The shipped registry lists its rules in enum order, so rule i describes LintCode i. The table
  // and the registry must change together.
  ASSERT_EQ(rules.size(), kLintCodeCount);
  for (std::size_t i = 0; i < kLintCodeCount; ++i) {
    const boost::json::object& rule = rules[i].as_object();
    const LintCodeInfo& info = kLintCodeTable[i];
    SCOPED_TRACE(std::string(info.text));
    EXPECT_EQ(rule.at("code").as_string(), info.text);
    EXPECT_EQ(rule.at("pass").to_number<int>(), info.pass);
    EXPECT_EQ(rule.at("severity").as_string(), lint_severity_name(info.severity));
    // Every shipped rule must be in the "tested" state and carry a non-empty spec reference and
    // suggested fix. Otherwise the loader below would drop it.
    EXPECT_EQ(rule.at("state").as_string(), "tested");
    EXPECT_FALSE(rule.at("specRef").as_string().empty());
    EXPECT_FALSE(rule.at("suggestedFix").as_string().empty());
    EXPECT_EQ(lint_code_from_str(info.text), static_cast<LintCode>(i));
  }
}

TEST(LintCodeTable, BytesPassesAndSeveritiesThatTheLetterDoesNotTell) {
  // These lines pin enum values and table positions: W300 is 7, W1802 is 146, and index 64 is
  // E1100. Renumbering the codes breaks them.
  EXPECT_EQ(static_cast<int>(LintCode::W300), 7);
  EXPECT_EQ(static_cast<int>(LintCode::W1802), 146);
  EXPECT_EQ(lint_code_str(static_cast<LintCode>(64)), "E1100");
  // The leading letter does not decide severity or pass. E601 and E611 are warnings, and some E6xx
  // codes belong to pass 8.
  EXPECT_EQ(lint_code_info(LintCode::E601).severity, LintSeverity::Warning);
  EXPECT_EQ(lint_code_info(LintCode::E611).severity, LintSeverity::Warning);
  for (LintCode info_code : {LintCode::E602, LintCode::W709, LintCode::W1205, LintCode::W1209}) {
    EXPECT_EQ(lint_code_info(info_code).severity, LintSeverity::Info) << lint_code_str(info_code);
  }
  for (LintCode pass8 : {LintCode::E606, LintCode::E607, LintCode::E610, LintCode::E611, LintCode::E612}) {
    EXPECT_EQ(lint_code_info(pass8).pass, 8) << lint_code_str(pass8);
  }
  EXPECT_EQ(lint_code_info(LintCode::E609).pass, 3);
  EXPECT_EQ(lint_code_info(LintCode::E1802).pass, 9);
}

// Wraps the given rule objects in the top-level `rules` array the loader expects.
std::string registry_text(const std::string& rules) { return R"({"rules": [)" + rules + "]}"; }

struct LoaderCase {
  const char* name;
  std::string rules;
  bool has_entry;
  // Empty when has_entry is false, because nothing is compared then.
  std::string fix;  // expected suggestedFix when present
};

class RegistryLoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(RegistryLoaderTest, EntryForE101) {
  const LoaderCase& c = GetParam();
  const LintCodeRegistry registry = load_lint_code_registry(registry_text(c.rules));
  const auto it = registry.find("E101");
  ASSERT_EQ(it != registry.end(), c.has_entry);
  if (c.has_entry) {
    EXPECT_EQ(it->second.suggested_fix, c.fix);
  }
}

// Only the exact states "tested" and "stable" are kept, and an empty suggestedFix also drops the
// rule. Non-object entries are skipped, and when a code appears twice the later rule replaces the
// earlier one.
INSTANTIATE_TEST_SUITE_P(
    Rules, RegistryLoaderTest,
    ::testing::Values(
        LoaderCase{"tested", R"({"code":"E101","specRef":"s#a","suggestedFix":"f","state":"tested"})", true, "f"},
        LoaderCase{"stable", R"({"code":"E101","specRef":"s#a","suggestedFix":"f","state":"stable"})", true, "f"},
        LoaderCase{"capitalised", R"({"code":"E101","specRef":"s#a","suggestedFix":"f","state":"Stable"})", false, ""},
        LoaderCase{"draft", R"({"code":"E101","specRef":"s#a","suggestedFix":"f","state":"draft"})", false, ""},
        LoaderCase{"empty_fix", R"({"code":"E101","specRef":"s#a","suggestedFix":"","state":"tested"})", false, ""},
        LoaderCase{"non_object_skipped", R"(1, {"code":"E101","specRef":"s","suggestedFix":"f","state":"tested"})", true, "f"},
        LoaderCase{"later_wins",
                   R"({"code":"E101","specRef":"s","suggestedFix":"first","state":"tested"},
                      {"code":"E101","specRef":"s","suggestedFix":"second","state":"tested"})",
                   true, "second"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryLoader, DefectsAreInternalFailuresWithFixedMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "specs/lint-codes.json must be valid JSON"},
      {R"({"rules": {}})", "specs/lint-codes.json must have a top-level `rules` array"},
      {R"({"rules": [{"state": "tested"}]})", "registry rule missing `code`"},
  };
  for (const auto& [text, message] : cases) {
    try {
      load_lint_code_registry(text);
      ADD_FAILURE() << "no failure for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A rule without `code` whose state does not qualify is skipped before the check.
  EXPECT_TRUE(load_lint_code_registry(R"({"rules": [{"state": "draft"}]})").empty());
}

TEST(Enrichment, ReplacesAnExistingPointerAndLeavesUnknownCodesAlone) {
  LintDiagnostic d = LintDiagnostic::error(LintCode::E500, 5, "$.binds[0].calculate", "m");
  d.spec_ref = "old";
  // With the shipped registry, the spec_ref set beforehand is overwritten. Path and message are
  // carried over unchanged.
  const LintDiagnostic enriched = enrich_with_registry(d);
  EXPECT_EQ(enriched.spec_ref, "specs/core/spec.md#362-topological-ordering");
  EXPECT_EQ(enriched.suggested_fix, "break the dependency cycle \u2014 remove one bind's reference to the other");
  EXPECT_EQ(enriched.path, d.path);
  EXPECT_EQ(enriched.message, d.message);

  const LintCodeRegistry empty;
  // The empty registry has no entry for E500, so the diagnostic comes back as it was: spec_ref
  // stays "old" and no fix is added.
  const LintDiagnostic unchanged = enrich_with_registry(d, empty);
  EXPECT_EQ(unchanged.spec_ref, "old");
  EXPECT_FALSE(unchanged.suggested_fix);
}

TEST(Enrichment, MakeTakesPassAndSeverityFromTheTable) {
  // make_diagnostic fills in pass 3 and Info severity from the table, and the spec reference and
  // fix from the shipped registry.
  const LintDiagnostic d = make_diagnostic(LintCode::E602, "$.p", "m");
  EXPECT_EQ(d.severity, LintSeverity::Info);
  EXPECT_EQ(d.pass, 3);
  EXPECT_TRUE(d.spec_ref && d.suggested_fix);
  EXPECT_EQ(d.spec_ref, "specs/core/spec.md#e602-deprecated-extension");
}

}  // namespace
}  // namespace quorvane::lint
