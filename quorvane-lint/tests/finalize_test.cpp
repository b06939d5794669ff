// Finalisation: the order of diagnostics, the mode rules and the verdict, including cases the
// companion passes will produce (pass-7 warnings promoted in strict mode) before those passes exist.
#include "quorvane/lint/finalize.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::lint {
namespace {

// make_diagnostic takes the pass and severity from the code table, so only the code, path and
// message vary here.
LintDiagnostic diag(LintCode code, std::string path, std::string message = "m") {
  return make_diagnostic(code, std::move(path), std::move(message));
}

// E602 is an info code in pass 3, so within that pass it sorts after errors and after the W300
// warning. Paths compare byte by byte: "$.Z" comes before "$.a" because 'Z' is 0x5A and 'a' is
// 0x61. Likewise "$.items[10]" comes before "$.items[2]" because '1' is less than '2', even though
// 10 is the larger number.
TEST(SortDiagnostics, PassSeverityThenPathBytes) {
  std::vector<LintDiagnostic> list{diag(LintCode::W300, "$.a"), diag(LintCode::E302, "$.items[2]"),
                                   diag(LintCode::E302, "$.items[10]"), diag(LintCode::E101, "$.z"),
                                   diag(LintCode::E302, "$.a.b"), diag(LintCode::E302, "$.a"),
                                   diag(LintCode::E302, "$.Z"), diag(LintCode::E602, "$.0")};
  sort_diagnostics(list);
  std::vector<std::string> got;
  for (const LintDiagnostic& d : list) got.push_back(std::string(lint_code_str(d.code)) + " " + d.path);
  EXPECT_EQ(got, (std::vector<std::string>{"E101 $.z", "E302 $.Z", "E302 $.a", "E302 $.a.b",
                                           "E302 $.items[10]", "E302 $.items[2]", "W300 $.a",
                                           "E602 $.0"}));
}

TEST(SortDiagnostics, NonAsciiPathsCompareAsUnsignedBytes) {
  // The first byte 0xC3 is above 'z' (0x7A) only when read as unsigned. As a signed char it would
  // be negative and sort first.
  std::vector<LintDiagnostic> list{diag(LintCode::E300, "$.\xc3\xa9"), diag(LintCode::E300, "$.z")};
  sort_diagnostics(list);
  EXPECT_EQ(list[0].path, "$.z");
}

TEST(SortDiagnostics, EqualKeysKeepAppendOrderInLongLists) {
  std::vector<LintDiagnostic> list;
  // The 40 entries share a code and a path. Only a stable sort keeps their messages in the order
  // 0..39 once E101 has moved to the front.
  for (int i = 0; i < 40; ++i) list.push_back(diag(LintCode::E400, "$.same", std::to_string(i)));
  list.insert(list.begin() + 20, diag(LintCode::E101, "$"));
  sort_diagnostics(list);
  EXPECT_EQ(list[0].code, LintCode::E101);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(list[i + 1].message, std::to_string(i));
}

TEST(Finalize, StrictRaisedFindingsSortAmongTheErrorsOfTheirPass) {
  // Strict mode turns W800 into an error with a spec_ref, so it sorts among the errors by path
  // ahead of E800. W801 stays a warning, and that is enough to leave the result invalid only
  // because of the errors.
  LintOutput out = finalize_lint_result(
      DocumentType::Component, {diag(LintCode::W801, "$.0"), diag(LintCode::W800, "$.a"), diag(LintCode::E800, "$.b")},
      LintMode::Strict, std::nullopt);
  ASSERT_EQ(out.diagnostics.size(), 3u);
  EXPECT_EQ(out.diagnostics[0].code, LintCode::W800);  // raised: an error, and "$.a" < "$.b"
  EXPECT_EQ(out.diagnostics[0].severity, LintSeverity::Error);
  EXPECT_TRUE(out.diagnostics[0].spec_ref);
  EXPECT_EQ(out.diagnostics[1].code, LintCode::E800);
  EXPECT_EQ(out.diagnostics[2].severity, LintSeverity::Warning);  // W801 is never promoted
  EXPECT_FALSE(out.valid);
}

TEST(Finalize, ModeListsForEachMode) {
  const std::vector<LintCode> warnings{LintCode::W300, LintCode::W802, LintCode::W1101, LintCode::W803,
                                       LintCode::W804, LintCode::W800};
  auto run = [&](LintMode mode) {
    std::vector<LintDiagnostic> list;
    // Each path is made from its code's name, so every diagnostic has its own path and the sort
    // order is predictable.
    for (LintCode c : warnings) list.push_back(diag(c, "$." + std::string(lint_code_str(c))));
    return finalize_lint_result(DocumentType::Definition, std::move(list), mode, std::nullopt);
  };
  const LintOutput runtime = run(LintMode::Runtime);
  EXPECT_EQ(runtime.diagnostics.size(), 6u);
  EXPECT_TRUE(runtime.valid);
  const LintOutput authoring = run(LintMode::Authoring);
  std::vector<std::string> left;
  for (const LintDiagnostic& d : authoring.diagnostics) left.emplace_back(lint_code_str(d.code));
  // Authoring drops W300, W802 and W1101. The three codes left are warnings, so the result stays
  // valid.
  EXPECT_EQ(left, (std::vector<std::string>{"W800", "W803", "W804"}));
  EXPECT_TRUE(authoring.valid);
  const LintOutput strict = run(LintMode::Strict);
  for (const LintDiagnostic& d : strict.diagnostics) {
    // Strict promotes these four codes. W300 and W1101 remain warnings.
    const bool promoted = d.code == LintCode::W800 || d.code == LintCode::W802 ||
                          d.code == LintCode::W803 || d.code == LintCode::W804;
    EXPECT_EQ(d.severity, promoted ? LintSeverity::Error : LintSeverity::Warning) << lint_code_str(d.code);
  }
  EXPECT_FALSE(strict.valid);
}

TEST(Finalize, AuthoringWithOnlyRemovableFindingsIsEmpty) {
  const LintOutput out = finalize_lint_result(
      DocumentType::Mapping, {diag(LintCode::W1101, "$.a"), diag(LintCode::W300, "$.b")},
      LintMode::Authoring, std::nullopt);
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_TRUE(out.valid);
}

// The second field is the severity text that the verdict checks; the other fields are
// placeholders.
AppGraphValidationReportJson report(bool ok, std::vector<std::string> severities) {
  AppGraphValidationReportJson r;
  r.ok = ok;
  for (std::string& s : severities) r.diagnostics.push_back({"c", std::move(s), "schema", "o", "m", {}, {}, {}});
  return r;
}

TEST(Finalize, ReportVerdictComparesTheSeverityTextExactly) {
  struct Case {
    bool ok;
    std::vector<std::string> severities;
    bool valid;
  };
  // Only ok = false or a severity spelled exactly "error" makes the result invalid. "ERROR" and
  // "Error" do not count. In every case the report is attached to the output.
  const Case cases[] = {{true, {}, true},           {false, {}, false},
                        {true, {"warning"}, true},  {true, {"ERROR", "Error"}, true},
                        {true, {"info", "error"}, false}};
  for (const Case& c : cases) {
    const LintOutput out = finalize_lint_result(DocumentType::Definition, {}, LintMode::Runtime, report(c.ok, c.severities));
    EXPECT_EQ(out.valid, c.valid);
    EXPECT_TRUE(out.app_graph_report);
  }
  // An info-level finding such as E602 does not by itself make the result invalid.
  const LintOutput info_only = finalize_lint_result(DocumentType::Definition, {diag(LintCode::E602, "$.x")},
                                                    LintMode::Runtime, std::nullopt);
  EXPECT_TRUE(info_only.valid);
}

}  // namespace
}  // namespace quorvane::lint

namespace quorvane::lint {
namespace {

TEST(LintMode, OnlyTheExactWordsSelectAMode) {
  // Only the exact lowercase words select strict or authoring. Case changes, a trailing space, the
  // empty string and no word at all fall back to Runtime.
  const std::pair<std::optional<std::string_view>, LintMode> cases[] = {
      {"strict", LintMode::Strict},     {"authoring", LintMode::Authoring},
      {"Strict", LintMode::Runtime},    {"STRICT", LintMode::Runtime},
      {"strict ", LintMode::Runtime},   {"runtime", LintMode::Runtime},
      {"", LintMode::Runtime},          {std::nullopt, LintMode::Runtime}};
  for (const auto& [word, mode] : cases) EXPECT_EQ(lint_mode_from_word(word), mode) << word.value_or("(none)");
}

}  // namespace
}  // namespace quorvane::lint
