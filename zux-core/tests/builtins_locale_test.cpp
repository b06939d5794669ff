// The money, field-state, repeat, instance and locale builtins: tables of expressions with their
// expected value and diagnostics, against a host that records what it was asked.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "qv/platform/json.h"
#include "zux/evaluator/builtins/locale.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"

namespace {

using Messages = std::vector<std::string>;
using Texts = std::vector<std::string>;

// A host that answers from a few settings and records every question it is asked, so that the
// tests can see the path texts, the call counts and what was never asked.
class RecordingHost final : public zux::EvalHost {
 public:
  std::optional<std::string> locale_answer;
  std::map<std::string, std::string, std::less<>> patterns;
  zux::Value prev_answer, next_answer, parent_answer, context_answer, meta_answer;

  struct Call {
    std::string operation;
    Texts texts;  // segments, or the arguments of the operation
    friend bool operator==(const Call&, const Call&) = default;
  };
  mutable std::vector<Call> calls;

  zux::Value resolve_field(zux::PathSegments s) const override {
    record("resolve_field", s);
    return zux::Value();
  }
  zux::Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                             zux::PathSegments s) const override {
    Texts texts = {std::string(name), argument ? std::string(*argument) : "<none>"};
    texts.insert(texts.end(), s.begin(), s.end());
    calls.push_back({"resolve_context", texts});
    return context_answer;
  }
  bool valid(zux::PathSegments s) const override { return record("valid", s), false; }
  bool relevant(zux::PathSegments s) const override { return record("relevant", s), false; }
  bool readonly(zux::PathSegments s) const override { return record("readonly", s), true; }
  bool required(zux::PathSegments s) const override { return record("required", s), true; }
  zux::Value prev() const override { return record("prev", {}), prev_answer; }
  zux::Value next() const override { return record("next", {}), next_answer; }
  zux::Value parent() const override { return record("parent", {}), parent_answer; }
  std::expected<zux::DateValue, zux::TimezoneContextError> today() const override {
    record("today", {});
    return std::unexpected(zux::TimezoneContextError::not_configured());
  }
  std::expected<zux::DateValue, zux::TimezoneContextError> now() const override {
    record("now", {});
    return std::unexpected(zux::TimezoneContextError::not_configured());
  }
  std::optional<std::string> locale() const override {
    record("locale", {});
    return locale_answer;
  }
  std::optional<std::string> format_pattern(std::string_view style) const override {
    calls.push_back({"format_pattern", {std::string(style)}});
    const auto it = patterns.find(style);
    return it == patterns.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  zux::Value runtime_meta(std::string_view key) const override {
    calls.push_back({"runtime_meta", {std::string(key)}});
    return meta_answer;
  }

 private:
  void record(std::string_view operation, zux::PathSegments s) const {
    calls.push_back({std::string(operation), Texts(s.begin(), s.end())});
  }
};

std::string describe(const zux::Value& v) {
  if (const zux::DateValue* d = v.if_date()) return std::string("@").append(d->fmt());
  return qv::platform::to_json_text(zux::value_to_json(v));
}

struct Outcome {
  std::string value;
  Messages messages;
  std::vector<zux::Diagnostic> diagnostics;
};

Outcome run(std::string_view source, const zux::EvalHost& host) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return {};
  zux::EvalOutcome outcome = zux::evaluate(*expr, host);
  Outcome r{describe(outcome.value), {}, outcome.diagnostics};
  for (const auto& d : outcome.diagnostics) r.messages.push_back(d.message);
  return r;
}

zux::Value from_json(std::string_view text) { return zux::json_to_value(boost::json::parse(text)); }

struct Case {
  std::string_view source;
  std::string_view value;
  Messages messages;
};

// --- money ---------------------------------------------------------------------------------

class Money : public testing::TestWithParam<Case> {};

TEST_P(Money, ValueAndMessages) {
  const Case& c = GetParam();
  const RecordingHost host;
  const Outcome r = run(c.source, host);
  EXPECT_EQ(r.value, c.value) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

constexpr std::string_view kMaxMoney = "money(79228162514264337593543950335, 'USD')";

INSTANTIATE_TEST_SUITE_P(
    Table, Money,
    testing::Values(
        Case{"money(12.5, ' eur ')", R"({"amount":12.5,"currency":"EUR"})", {}},
        Case{"money(100, 'USD')", R"({"amount":100,"currency":"USD"})", {}},
        Case{"money(1, 'EURO')", "null", {"money: currency must be a three-letter ISO code"}},
        Case{"money(1, 'U$D')", "null", {"money: currency must be a three-letter ISO code"}},
        Case{"money(null, 'USD')", "null", {}},
        Case{"money(1, null)", "null", {}},
        Case{"money('1', 'USD')", "null", {}},
        Case{"moneyAmount(money(12.5, 'EUR'))", "12.5", {}},
        Case{"moneyCurrency(money(12.5, 'eur'))", "\"EUR\"", {}},
        Case{"moneyAmount(5)", "null", {"moneyAmount: expected money, got number"}},
        Case{"moneyCurrency('EUR')", "null", {"moneyCurrency: expected money, got string"}},
        Case{"moneyAmount(null)", "null", {}},
        Case{"moneyAdd(money(1,'USD'), money(2,'usd'))", R"({"amount":3,"currency":"USD"})", {}},
        Case{"moneyAdd(money(0.1,'USD'), money(0.2,'USD'))",
             R"({"amount":0.3,"currency":"USD"})",
             {}},
        Case{"moneyAdd(money(1,'USD'), money(2,'EUR'))", "null", {"moneyAdd: currency mismatch"}},
        Case{"moneyAdd(money(1,'USD'), null)", "null", {}},
        Case{"moneyAdd(1, money(1,'USD'))", "null", {}},
        Case{"moneySum([])", "null", {}},
        Case{"moneySum([null])", "null", {}},
        Case{"moneySum(null)", "null", {}},
        Case{"moneySum([money(1,'USD'), null, money(2,'USD')])",
             R"({"amount":3,"currency":"USD"})",
             {}},
        Case{"moneySum([money(1,'USD'), 5])", "null", {"moneySum: non-money element"}},
        Case{"moneySum([null, 'x', money(1,'USD')])", "null", {"moneySum: non-money element"}},
        Case{"moneySum([money(1,'USD'), money(1,'EUR')])", "null", {"moneySum: mixed currencies"}},
        // The walk stops at the first offending element.
        Case{"moneySum([money(1,'USD'), money(1,'EUR'), 5])",
             "null",
             {"moneySum: mixed currencies"}},
        Case{"moneySum(5)", "null", {"moneySum: expected array, got number"}},
        Case{"moneySumWhere([money(100,'USD'), money(200,'USD')], moneyAmount($) > 150)",
             R"({"amount":200,"currency":"USD"})",
             {}},
        Case{"moneySumWhere([money(100,'USD'), money(200,'EUR')], moneyAmount($) > 150)",
             R"({"amount":200,"currency":"EUR"})",
             {}},
        Case{"moneySumWhere([money(1,'USD'), money(2,'EUR')], true)",
             "null",
             {"moneySumWhere: mixed currencies"}},
        Case{"moneySumWhere([money(1,'USD'), 7], $ != 0)",
             "null",
             {"cannot compare money with number", "moneySumWhere: non-money element"}},
        Case{"moneySumWhere([money(1,'USD')], false)", "null", {}},
        Case{"moneySumWhere(null, true)", "null", {}},
        Case{"moneySumWhere('x', true)", "null", {"moneySumWhere: expected array, got string"}}));

// A sum beyond the decimal range is null with a diagnostic, never an abort.
INSTANTIATE_TEST_SUITE_P(
    Overflow, Money,
    testing::Values(
        Case{"moneyAdd(money(79228162514264337593543950335, 'USD'), money(1, 'USD'))",
             "null",
             {"moneyAdd: arithmetic overflow"}},
        Case{"moneySum([money(79228162514264337593543950335, 'USD'), money(1, 'USD')])",
             "null",
             {"moneySum: arithmetic overflow"}},
        Case{"moneySumWhere([money(79228162514264337593543950335, 'USD'), money(1, 'USD')], "
             "true)",
             "null",
             {"moneySumWhere: arithmetic overflow"}},
        Case{"moneySum([money(79228162514264337593543950335, 'USD'), money(-1, 'USD')])",
             R"({"amount":"79228162514264337593543950334","currency":"USD"})",
             {}}));

TEST(Money, SumCodes) {
  const RecordingHost host;
  const Outcome non_money = run("moneySum([money(1,'USD'), 5])", host);
  ASSERT_EQ(non_money.diagnostics.size(), 1u);
  EXPECT_EQ(non_money.diagnostics[0].code, "ZUX_MONEY_SUM_NON_MONEY");
  const Outcome mixed = run("moneySumWhere([money(1,'USD'), money(1,'EUR')], true)", host);
  ASSERT_EQ(mixed.diagnostics.size(), 1u);
  EXPECT_EQ(mixed.diagnostics[0].code, "ZUX_MONEY_SUM_MIXED_CURRENCIES");
  const Outcome mismatch = run("moneyAmount(5)", host);
  ASSERT_EQ(mismatch.diagnostics.size(), 1u);
  ASSERT_TRUE(mismatch.diagnostics[0].kind.has_value());
  EXPECT_TRUE(std::holds_alternative<zux::TypeMismatch>(*mismatch.diagnostics[0].kind));
}

// --- field state, repeat, instance, locale, runtimeMeta --------------------------------------

struct HostCase {
  std::string_view source;
  std::string_view value;
  std::vector<RecordingHost::Call> calls;  // every question the host was asked, in order
  Messages messages = {};
};

class HostQuestions : public testing::TestWithParam<HostCase> {};

TEST_P(HostQuestions, AskedExactly) {
  const HostCase& c = GetParam();
  RecordingHost host;
  host.locale_answer = "fr-CA";
  host.prev_answer = from_json(R"({"qty": 2})");
  host.context_answer = from_json("1.08");
  host.meta_answer = zux::Value::string("web");
  const Outcome r = run(c.source, host);
  EXPECT_EQ(r.value, c.value) << c.source;
  EXPECT_EQ(host.calls, c.calls) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

using C = RecordingHost::Call;

INSTANTIATE_TEST_SUITE_P(
    FieldState, HostQuestions,
    testing::Values(
        HostCase{"valid($a.b[0])", "false", {C{"valid", {"a", "b[0]"}}}},
        HostCase{"valid($items[2].qty)", "false", {C{"valid", {"items[2]", "qty"}}}},
        HostCase{"relevant($a[*].b)", "false", {C{"relevant", {"a[*]", "b"}}}},
        HostCase{"readonly($a[1][2])", "true", {C{"readonly", {"a[1][2]"}}}},
        HostCase{"required(total)", "true", {C{"required", {"total"}}}},
        HostCase{"required($)", "true", {C{"required", {}}}},
        // Anything but a reference asks with the empty path and is never evaluated.
        HostCase{"valid('x')", "false", {C{"valid", {}}}},
        HostCase{"valid(1/0)", "false", {C{"valid", {}}}}));

INSTANTIATE_TEST_SUITE_P(
    Repeat, HostQuestions,
    testing::Values(HostCase{"prev()", R"({"qty":2})", {C{"prev", {}}}},
                    HostCase{"prev(1/0)", R"({"qty":2})", {C{"prev", {}}}},
                    HostCase{"next($x)", "null", {C{"next", {}}}},
                    HostCase{"parent('name')", "null", {C{"parent", {}}}}));

INSTANTIATE_TEST_SUITE_P(
    Instance, HostQuestions,
    testing::Values(
        HostCase{"instance('lookup', 'a.b')",
                 "1.08",
                 {C{"resolve_context", {"instance", "lookup", "a", "b"}}}},
        HostCase{"instance('lookup', '')", "1.08", {C{"resolve_context", {"instance", "lookup"}}}},
        HostCase{"instance('lookup')", "1.08", {C{"resolve_context", {"instance", "lookup"}}}},
        HostCase{"instance('lookup', 'a..b.')",
                 "1.08",
                 {C{"resolve_context", {"instance", "lookup", "a", "", "b", ""}}}},
        HostCase{"instance(null, 'a')", "null", {}},
        HostCase{"instance('lookup', null)", "null", {}},
        HostCase{"instance(5)", "null", {}, {"instance: first argument must be string, got number"}},
        HostCase{"instance('lookup', [1])",
                 "null",
                 {},
                 {"instance: path argument must be string, got array"}}));

INSTANTIATE_TEST_SUITE_P(
    LocaleAndMeta, HostQuestions,
    testing::Values(
        HostCase{"locale()", "\"fr-CA\"", {C{"locale", {}}}},
        HostCase{"runtimeMeta('channel')", "\"web\"", {C{"runtime_meta", {"channel"}}}},
        HostCase{"runtimeMeta(null)", "null", {}},
        HostCase{"runtimeMeta(1)", "null", {}, {"runtimeMeta: key must be a string"}},
        // The value comes first: a null value never reads the locale.
        HostCase{"formatNumber(null)", "null", {}},
        HostCase{"formatNumber(1234.5)", "\"1 234,5\"", {C{"locale", {}}}},
        HostCase{"formatNumber(1234.5, 'de')", "\"1 234,5\"", {}},
        HostCase{"pluralCategory(1, 'en')", "\"one\"", {}},
        HostCase{"pluralCategory(0)", "\"one\"", {C{"locale", {}}}},
        // formatDate asks the locale and the pattern once each, whatever the arguments.
        HostCase{"formatDate(@2026-05-17)",
                 "\"17 mai 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}}},
        HostCase{"formatDate(@2026-05-17, 'full', 'es')",
                 "\"domingo, 17 de mayo de 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"full"}}}},
        HostCase{"formatDate(@2026-05-17, 'es')",
                 "\"17 may 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}}},
        HostCase{"formatDate(@2026-05-17, 3)",
                 "\"17 mai 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}},
                 {"formatDate: pattern must be short, medium, long, or full"}}));

TEST(ContextHostAnswers, StateDefaultsRepeatFramesInstances) {
  zux::ContextHost host;
  host.set_mip_state("a.b[0]", zux::MipState{false, true, true, true});
  host.set_instance("lookup", from_json(R"({"rates": {"usd": 1.08}})"));
  host.push_repeat_context(from_json(R"({"name": "Household"})"), 1, 1, {});
  host.push_repeat_context(from_json(R"({"qty": 3})"), 2, 3,
                           {from_json(R"({"qty": 2})"), from_json(R"({"qty": 3})"),
                            from_json(R"({"qty": 4})")});
  EXPECT_EQ(run("valid($a.b[0])", host).value, "false");
  EXPECT_EQ(run("readonly($a.b[0])", host).value, "true");
  EXPECT_EQ(run("valid($x)", host).value, "true");
  EXPECT_EQ(run("relevant($x)", host).value, "true");
  EXPECT_EQ(run("readonly($x)", host).value, "false");
  EXPECT_EQ(run("required($x)", host).value, "false");
  EXPECT_EQ(run("prev()", host).value, R"({"qty":2})");
  EXPECT_EQ(run("next()", host).value, R"({"qty":4})");
  EXPECT_EQ(run("parent()", host).value, R"({"name":"Household"})");
  EXPECT_EQ(run("instance('lookup', 'rates.usd')", host).value, "1.08");
  EXPECT_EQ(run("instance('lookup')", host).value, R"({"rates":{"usd":1.08}})");
  EXPECT_EQ(run("instance('other', 'rates')", host).value, "null");
  EXPECT_EQ(run("locale()", host).value, "null");
  EXPECT_EQ(run("runtimeMeta('channel')", host).value, "null");
  host.set_locale("fr-CA");
  host.set_runtime_meta("channel", zux::Value::string("web"));
  EXPECT_EQ(run("locale()", host).value, "\"fr-CA\"");
  EXPECT_EQ(run("runtimeMeta('channel')", host).value, "\"web\"");
}

// --- pluralCategory, formatNumber, formatDate ---------------------------------------------------

struct LocaleCase {
  std::string_view source;
  std::string_view value;
  Messages messages = {};
  std::optional<std::string> host_locale = std::nullopt;
};

class LocaleBuiltins : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleBuiltins, ValueAndMessages) {
  const LocaleCase& c = GetParam();
  RecordingHost host;
  host.locale_answer = c.host_locale;
  const Outcome r = run(c.source, host);
  EXPECT_EQ(r.value, c.value) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

// Expected categories are those of the CLDR cardinal rules for each language.
INSTANTIATE_TEST_SUITE_P(
    PluralCategory, LocaleBuiltins,
    testing::Values(
        LocaleCase{"pluralCategory(1, 'en')", "\"one\""},
        LocaleCase{"pluralCategory(2, 'en')", "\"other\""},
        LocaleCase{"pluralCategory(0, 'en')", "\"other\""},
        LocaleCase{"pluralCategory(-1, 'en')", "\"one\""},
        LocaleCase{"pluralCategory(1.7, 'en')", "\"one\""},
        LocaleCase{"pluralCategory(-1.2, 'en')", "\"one\""},
        LocaleCase{"pluralCategory(1, ' en_US ')", "\"one\""},
        LocaleCase{"pluralCategory(1, 'EN')", "\"one\""},
        LocaleCase{"pluralCategory(0, 'fr')", "\"one\""},
        LocaleCase{"pluralCategory(2, 'fr-CA')", "\"other\""},
        LocaleCase{"pluralCategory(1000000, 'fr')", "\"many\""},
        LocaleCase{"pluralCategory(0, 'ar')", "\"zero\""},
        LocaleCase{"pluralCategory(2, 'ar')", "\"two\""},
        LocaleCase{"pluralCategory(3, 'ar')", "\"few\""},
        LocaleCase{"pluralCategory(11, 'ar')", "\"many\""},
        LocaleCase{"pluralCategory(100, 'ar')", "\"other\""},
        LocaleCase{"pluralCategory(21, 'ru')", "\"one\""},
        LocaleCase{"pluralCategory(22, 'ru')", "\"few\""},
        LocaleCase{"pluralCategory(25, 'ru')", "\"many\""},
        LocaleCase{"pluralCategory(3, 'pl_PL')", "\"few\""},
        // Languages whose rules have only "other" keep them; they are not replaced by English.
        LocaleCase{"pluralCategory(1, 'ja')", "\"other\""},
        LocaleCase{"pluralCategory(1, 'zh-Hant-TW')", "\"other\""},
        // No rules for the language, or no readable identifier: English.
        LocaleCase{"pluralCategory(1, 'xx-unknown')", "\"one\""},
        LocaleCase{"pluralCategory(1, 'zz')", "\"one\""},
        LocaleCase{"pluralCategory(1, '')", "\"one\""},
        LocaleCase{"pluralCategory(1, '  ')", "\"one\""},
        LocaleCase{"pluralCategory(1, 'not a tag!')", "\"one\""},
        LocaleCase{"pluralCategory(1, 'en--US')", "\"one\""},
        // The most negative 64-bit count has a magnitude too (2^63, ending in 08: Russian
        // "many"); taking it must not overflow.
        LocaleCase{"pluralCategory(-9223372036854775808, 'ru')", "\"many\""},
        LocaleCase{"pluralCategory(-9223372036854775808, 'en')", "\"other\""},
        // A count beyond 64 bits selects as 0.
        LocaleCase{"pluralCategory(100000000000000000001, 'ru')", "\"many\""},
        LocaleCase{"pluralCategory(1)", "\"one\"", {}, "fr"},
        LocaleCase{"pluralCategory(1)", "null"},
        LocaleCase{"pluralCategory(1, null)", "null", {}, "en"},
        LocaleCase{"pluralCategory(null, 'en')", "null"},
        LocaleCase{"pluralCategory('1', 'en')", "null", {"pluralCategory: count must be a number"}},
        LocaleCase{"pluralCategory(1, 5)", "null", {"pluralCategory: locale must be a string"}}));

INSTANTIATE_TEST_SUITE_P(
    FormatNumber, LocaleBuiltins,
    testing::Values(
        LocaleCase{"formatNumber(1234.5, 'en')", "\"1,234.5\""},
        LocaleCase{"formatNumber(1234.5, 'fr')", "\"1 234,5\""},
        LocaleCase{"formatNumber(-1234567.891, 'fr')", "\"-1 234 567,891\""},
        LocaleCase{"formatNumber(1000, 'de-DE')", "\"1 000\""},
        LocaleCase{"formatNumber(1234, 'es')", "\"1 234\""},
        LocaleCase{"formatNumber(1234, 'it')", "\"1 234\""},
        LocaleCase{"formatNumber(1234, 'pt-BR')", "\"1,234\""},
        // Codes are compared exactly and cut at "-" only.
        LocaleCase{"formatNumber(1234, 'FR')", "\"1,234\""},
        LocaleCase{"formatNumber(1234, 'de_DE')", "\"1,234\""},
        LocaleCase{"formatNumber(1234, '-de')", "\"1,234\""},
        LocaleCase{"formatNumber(12.50, 'en')", "\"12.5\""},
        LocaleCase{"formatNumber(999)", "\"999\""},
        LocaleCase{"formatNumber(100000, 'en')", "\"100,000\""},
        LocaleCase{"formatNumber(0.5, 'fr')", "\"0,5\""},
        LocaleCase{"formatNumber(-0.5, 'en')", "\"-0.5\""},
        LocaleCase{"formatNumber(-0.0, 'en')", "\"0\""},
        LocaleCase{"formatNumber(0.000001, 'en')", "\"0.000001\""},
        LocaleCase{"formatNumber(1234567890123456789012345678, 'en')",
                   "\"1,234,567,890,123,456,789,012,345,678\""},
        LocaleCase{"formatNumber(1234.5)", "\"1 234,5\"", {}, "fr-CA"},
        LocaleCase{"formatNumber(1234.5, null)", "\"1 234,5\"", {}, "fr"},
        LocaleCase{"formatNumber(1, 5)", "\"1\"", {"locale argument must be a string"}},
        LocaleCase{"formatNumber(1234, 5)", "\"1 234\"", {"locale argument must be a string"}, "de"},
        LocaleCase{"formatNumber('1', 'en')", "null", {"formatNumber: value must be a number"}},
        LocaleCase{"formatNumber(null, 5)", "null"}));

INSTANTIATE_TEST_SUITE_P(
    FormatDate, LocaleBuiltins,
    testing::Values(
        LocaleCase{"formatDate('2026-05-17', 'medium', 'en')", "\"May 17, 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'medium', 'fr')", "\"17 mai 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'medium', 'es')", "\"17 may 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'short', 'en')", "\"5/17/26\""},
        LocaleCase{"formatDate('2026-05-17', 'long', 'en')", "\"May 17, 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'full', 'en')", "\"Sunday, May 17, 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'short', 'fr')", "\"17/05/26\""},
        LocaleCase{"formatDate('2026-05-17', 'long', 'fr')", "\"17 mai 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'full', 'fr')", "\"dimanche 17 mai 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'short', 'es')", "\"17/05/26\""},
        LocaleCase{"formatDate('2026-05-17', 'long', 'es')", "\"17 de mayo de 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'full', 'es')", "\"domingo, 17 de mayo de 2026\""},
        LocaleCase{"formatDate('2026-02-03', 'medium', 'fr')", "\"3 f\u00e9vr. 2026\""},
        LocaleCase{"formatDate('2026-08-03', 'full', 'fr')", "\"lundi 3 ao\u00fbt 2026\""},
        LocaleCase{"formatDate('2026-09-02', 'medium', 'es')", "\"2 sept 2026\""},
        LocaleCase{"formatDate('2026-05-20', 'full', 'es')",
                   "\"mi\u00e9rcoles, 20 de mayo de 2026\""},
        LocaleCase{"formatDate('2005-02-03', 'short', 'fr')", "\"03/02/05\""},
        LocaleCase{"formatDate('2005-02-03', 'short', 'en')", "\"2/3/05\""},
        LocaleCase{"formatDate(@0042-02-03, 'medium', 'en')", "\"Feb 3, 42\""},
        // A year before 0: the two-digit year is still 0-99.
        LocaleCase{"formatDate(dateAdd(@0001-01-01, -10, 'years'), 'short', 'en')", "\"1/1/91\""},
        LocaleCase{"formatDate(dateAdd(@0001-01-01, -10, 'years'), 'medium', 'en')",
                   "\"Jan 1, -9\""},
        // The time of a dateTime plays no part; strings may carry the "@" or not.
        LocaleCase{"formatDate(@2026-05-17T23:59:00, 'short', 'fr')", "\"17/05/26\""},
        LocaleCase{"formatDate('2026-05-17T10:00:00')", "\"May 17, 2026\""},
        LocaleCase{"formatDate('@2026-05-17')", "\"May 17, 2026\""},
        // A string that is no style word is the locale text; a third argument is then not read.
        LocaleCase{"formatDate('2026-05-17', 'fr')", "\"17 mai 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'fr', 5)", "\"17 mai 2026\""},
        LocaleCase{"formatDate('2026-05-17', 'Medium')", "\"May 17, 2026\"", {}, "fr"},
        LocaleCase{"formatDate('2026-05-17', null, 'es')", "\"17 may 2026\""},
        LocaleCase{"formatDate('2026-05-17', null)", "\"17 mai 2026\"", {}, "fr-CA"},
        LocaleCase{"formatDate('2026-05-17', 'short', null)", "\"17/05/26\"", {}, "es-MX"},
        LocaleCase{"formatDate('2026-05-17')", "\"17 mai 2026\"", {}, "fr"},
        LocaleCase{"formatDate('2026-05-17', 'long', 5)",
                   "\"17 de mayo de 2026\"",
                   {"locale argument must be a string"},
                   "es"},
        LocaleCase{"formatDate('2026-05-17', 3)",
                   "\"May 17, 2026\"",
                   {"formatDate: pattern must be short, medium, long, or full"}},
        LocaleCase{"formatDate('2026-05-17', 3, 'fr')",
                   "\"May 17, 2026\"",
                   {"formatDate: pattern must be short, medium, long, or full"}},
        LocaleCase{"formatDate('17/05/2026')",
                   "null",
                   {"formatDate: invalid date literal '17/05/2026'"}},
        LocaleCase{"formatDate('2026-02-30')", "null", {"formatDate: invalid date literal '2026-02-30'"}},
        LocaleCase{"formatDate(5)", "null", {"formatDate: value must be a date or ISO 8601 string"}},
        LocaleCase{"formatDate(null, 3)", "null"}));

// --- host patterns ------------------------------------------------------------------------------

struct PatternCase {
  std::string_view pattern;
  std::string_view locale;
  std::string_view expected;  // formatDate(@2026-05-17) rendered with the pattern
};

class HostPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(HostPattern, RendersTokens) {
  const PatternCase& c = GetParam();
  RecordingHost host;
  host.locale_answer = std::string(c.locale);
  host.patterns.emplace("medium", c.pattern);
  const Outcome r = run("formatDate(@2026-05-17)", host);
  EXPECT_EQ(r.value, "\"" + std::string(c.expected) + "\"") << c.pattern;
  EXPECT_TRUE(r.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostPattern,
    testing::Values(PatternCase{"EEE dd.MM.yyyy", "en", "Sun 17.05.2026"},
                    PatternCase{"yyy", "en", "y26"},
                    PatternCase{"y", "en", "y"},
                    PatternCase{"yy", "en", "26"},
                    PatternCase{"yyyyy", "en", "2026y"},
                    PatternCase{"d/M/yy", "en", "17/5/26"},
                    PatternCase{"ddd", "en", "1717"},
                    PatternCase{"MMM", "fr", "mai"},
                    PatternCase{"MMMM", "es", "mayo"},
                    PatternCase{"MMMMM", "en", "May5"},
                    PatternCase{"E EE EEE", "fr", "dim. dim. dim."},
                    PatternCase{"EEEE", "es", "domingo"},
                    PatternCase{"EEEEE", "en", "SundaySun"},
                    // No quoting: every other character stands for itself, UTF-8 included.
                    PatternCase{"'le' d \u00e0 HH", "fr", "'le' 17 \u00e0 HH"},
                    PatternCase{"", "en", ""}));

TEST(HostPattern, AskedForTheChosenStyleWord) {
  RecordingHost host;
  host.patterns.emplace("short", "dd|MM");
  EXPECT_EQ(run("formatDate(@2026-05-17, 'short')", host).value, "\"17|05\"");
  EXPECT_EQ(run("formatDate(@2026-05-17, 'long')", host).value, "\"May 17, 2026\"");
}

// --- the tables on their own ----------------------------------------------------------------

TEST(NameTables, LanguagesAndBounds) {
  EXPECT_EQ(zux::name_language("fr"), zux::NameLanguage::French);
  EXPECT_EQ(zux::name_language("es"), zux::NameLanguage::Spanish);
  EXPECT_EQ(zux::name_language("FR"), zux::NameLanguage::English);
  EXPECT_EQ(zux::name_language("fr-CA"), zux::NameLanguage::English);
  EXPECT_EQ(zux::month_name(zux::NameLanguage::English, 0, false), "?");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::English, 13, true), "?");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::French, 12, true), "d\u00e9c.");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::Spanish, 1, true), "ene");
  EXPECT_EQ(zux::weekday_name(zux::NameLanguage::Spanish, 6, true), "s\u00e1b");
  EXPECT_EQ(zux::weekday_name(zux::NameLanguage::French, 3, false), "mercredi");
  EXPECT_EQ(zux::language_code(std::nullopt), "en");
  EXPECT_EQ(zux::language_code(std::string("")), "en");
  EXPECT_EQ(zux::language_code(std::string("de-DE")), "de");
  EXPECT_EQ(zux::language_code(std::string("de_DE")), "de_DE");
}

}  // namespace
