// The field-state, repeat, instance and locale builtins where the host matters: what they ask it
// (recorded by a host of the test's own), and answers that need a host locale, format patterns,
// runtime metadata or repeat frames. The rest is tested through the Python module
// (tests/zux/test_builtins_locale.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "qv/platform/json.h"
#include "zux/evaluator/builtins/catalog.h"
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
  // The host's locale answer, returned unchanged by locale(); std::nullopt stands for a host
  // without a locale, which the LocaleBuiltins cases use when host_locale is left unset.
  std::optional<std::string> locale_answer;
  // Pattern per style word. The transparent std::less<> lets format_pattern look up a
  // std::string_view without building a std::string. A style with no entry answers std::nullopt.
  std::map<std::string, std::string, std::less<>> patterns;
  // Answers handed back without looking at the arguments. Left default-constructed, they come out
  // of describe as "null", as the next($x) and parent('name') cases show.
  zux::Value prev_answer, next_answer, parent_answer, context_answer, meta_answer;

  // One recorded question. The defaulted == lets EXPECT_EQ compare the whole ordered call list
  // against a case's expectation in one step.
  struct Call {
    std::string operation;
    Texts texts;  // segments, or the arguments of the operation
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Mutable because every EvalHost override is const but still has to append here. The list is
  // never cleared, so each test builds a fresh host.
  mutable std::vector<Call> calls;

  // Records the read and answers null. No expected call list contains resolve_field, so any field
  // read made by a state, repeat or locale builtin would fail the call comparison.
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
  // The comma operator records first and then yields a fixed answer. valid and relevant answer
  // false, while readonly and required answer true, so a case's expected value also shows which
  // host method produced it.
  bool valid(zux::PathSegments s) const override { return record("valid", s), false; }
  bool relevant(zux::PathSegments s) const override { return record("relevant", s), false; }
  bool readonly(zux::PathSegments s) const override { return record("readonly", s), true; }
  bool required(zux::PathSegments s) const override { return record("required", s), true; }
  // The repeat questions carry no segments, so any argument to prev, next or parent is recorded as
  // an empty text list.
  zux::Value prev() const override { return record("prev", {}), prev_answer; }
  zux::Value next() const override { return record("next", {}), next_answer; }
  zux::Value parent() const override { return record("parent", {}), parent_answer; }
  // today and now always fail with not_configured after recording, so date builtins that reach
  // them get an error instead of a date.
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
  // Records the requested style word before looking it up. A missing entry gives std::nullopt, and
  // formatDate then uses its own rendering, as the 'long' case in AskedForTheChosenStyleWord
  // shows.
  std::optional<std::string> format_pattern(std::string_view style) const override {
    calls.push_back({"format_pattern", {std::string(style)}});
    const auto it = patterns.find(style);
    return it == patterns.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Records the key and answers meta_answer whatever the key is.
  zux::Value runtime_meta(std::string_view key) const override {
    calls.push_back({"runtime_meta", {std::string(key)}});
    return meta_answer;
  }

 private:
  // Copies each path segment into a Texts entry. A reference like $ yields an empty list.
  void record(std::string_view operation, zux::PathSegments s) const {
    calls.push_back({std::string(operation), Texts(s.begin(), s.end())});
  }
};

// Dates render as "@" plus their own text. Everything else renders as JSON text, so a string
// result is compared with its quotes, for example "\"fr-CA\"".
std::string describe(const zux::Value& v) {
  if (const zux::DateValue* d = v.if_date()) return std::string("@").append(d->fmt());
  return qv::platform::to_json_text(zux::value_to_json(v));
}

// Keeps the value as text and the diagnostic messages as plain strings, so cases can compare
// messages in order without building Diagnostic objects.
struct Outcome {
  std::string value;
  Messages messages;
  std::vector<zux::Diagnostic> diagnostics;
};

// A source that fails to parse is reported as a non-fatal failure and yields an empty Outcome, so
// the remaining checks in the test still run.
Outcome run(std::string_view source, const zux::EvalHost& host) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return {};
  zux::EvalOutcome outcome = zux::evaluate(*expr, host);
  Outcome r{describe(outcome.value), {}, outcome.diagnostics};
  for (const auto& d : outcome.diagnostics) r.messages.push_back(d.message);
  return r;
}

// Test inputs are written as JSON literals. boost::json::parse throws on malformed text, which
// fails the test.
zux::Value from_json(std::string_view text) { return zux::json_to_value(boost::json::parse(text)); }

struct Case {
  std::string_view source;
  std::string_view value;
  Messages messages;
};

// --- field state, repeat, instance, locale, runtimeMeta --------------------------------------

struct HostCase {
  std::string_view source;
  std::string_view value;
  // Order matters: formatDate's cases expect the locale call before the format_pattern call.
  std::vector<RecordingHost::Call> calls;  // every question the host was asked, in order
  // Defaults to empty, so cases with no diagnostics can leave it out.
  Messages messages = {};
};

class HostQuestions : public testing::TestWithParam<HostCase> {};

// Every case shares one host setup: locale "fr-CA", prev {"qty": 2}, instance answer 1.08 and meta
// "web". next, parent and the pattern table stay empty, so next and parent answer null and
// formatDate uses its own patterns.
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

// A reference splits into segments at the dots, and each segment keeps its bracket suffix as text:
// $a.b[0] gives "a" and "b[0]", $a[1][2] stays one segment, a bare name counts as a reference, and
// $ asks with no segments. valid(1/0) produces no message, which shows the argument is never
// evaluated.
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

// The argument is ignored: prev(1/0) gives no division message and still asks once, and next($x)
// asks no field question.
INSTANTIATE_TEST_SUITE_P(
    Repeat, HostQuestions,
    testing::Values(HostCase{"prev()", R"({"qty":2})", {C{"prev", {}}}},
                    HostCase{"prev(1/0)", R"({"qty":2})", {C{"prev", {}}}},
                    HostCase{"next($x)", "null", {C{"next", {}}}},
                    HostCase{"parent('name')", "null", {C{"parent", {}}}}));

// The path string is split on '.', and empty pieces are kept: 'a..b.' gives a, "", b, "". An empty
// or absent path sends no segments. A null name or path returns null without asking the host,
// while wrong types give a message and also ask nothing.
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
        HostCase{"instance(5)",
                 "null",
                 {},
                 {"instance: first argument must be string, got number"}},
        HostCase{"instance('lookup', [1])",
                 "null",
                 {},
                 {"instance: path argument must be string, got array"}}));

// With a host locale of fr-CA, formatNumber and formatDate fall back to 'fr' and say so, while
// pluralCategory(0) answers "one" silently. An explicit locale makes formatNumber and
// pluralCategory skip the host, but formatDate still asks for the locale even when 'es' is given.
// A non-style second argument such as 'es' is taken as the locale, with 'medium' as the style.
INSTANTIATE_TEST_SUITE_P(
    LocaleAndMeta, HostQuestions,
    testing::Values(
        HostCase{"locale()", "\"fr-CA\"", {C{"locale", {}}}},
        HostCase{"runtimeMeta('channel')", "\"web\"", {C{"runtime_meta", {"channel"}}}},
        HostCase{"runtimeMeta(null)", "null", {}},
        HostCase{"runtimeMeta(1)", "null", {}, {"runtimeMeta: key must be a string"}},
        // The value comes first: a null value never reads the locale.
        HostCase{"formatNumber(null)", "null", {}},
        HostCase{"formatNumber(1234.5)",
                 "\"1 234,5\"",
                 {C{"locale", {}}},
                 {"formatNumber: locale 'fr-CA' is not supported; formatted as 'fr'"}},
        HostCase{"formatNumber(1234.5, 'de')", "\"1 234,5\"", {}},
        HostCase{"pluralCategory(1, 'en')", "\"one\"", {}},
        HostCase{"pluralCategory(0)", "\"one\"", {C{"locale", {}}}},
        // formatDate asks the locale and the pattern once each, whatever the arguments.
        HostCase{"formatDate(@2026-05-17)",
                 "\"17 mai 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}},
                 {"formatDate: locale 'fr-CA' is not supported; formatted as 'fr'"}},
        HostCase{"formatDate(@2026-05-17, 'full', 'es')",
                 "\"domingo, 17 de mayo de 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"full"}}}},
        HostCase{"formatDate(@2026-05-17, 'es')",
                 "\"17 may 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}}},
        HostCase{"formatDate(@2026-05-17, 3)",
                 "\"17 mai 2026\"",
                 {C{"locale", {}}, C{"format_pattern", {"medium"}}},
                 {"formatDate: pattern must be short, medium, long, or full",
                  "formatDate: locale 'fr-CA' is not supported; formatted as 'fr'"}}));

// Paths with no set state default to valid and relevant true and readonly and required false. The
// inner frame sits at position 2 of 3, so prev and next give the first and third sibling values,
// and parent gives the outer frame's value. locale and runtimeMeta stay null until set.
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
  // Unset means the host has no locale.
  std::optional<std::string> host_locale = std::nullopt;
};

class LocaleBuiltins : public testing::TestWithParam<LocaleCase> {};

// Only the host locale changes between cases; the call list is not checked here.
TEST_P(LocaleBuiltins, ValueAndMessages) {
  const LocaleCase& c = GetParam();
  RecordingHost host;
  host.locale_answer = c.host_locale;
  const Outcome r = run(c.source, host);
  EXPECT_EQ(r.value, c.value) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

// What only a host locale reaches (the tables with explicit locale arguments are in
// tests/zux/test_builtins_locale.py).
INSTANTIATE_TEST_SUITE_P(
    HostLocale, LocaleBuiltins,
    testing::Values(
        LocaleCase{"pluralCategory(1)", "\"one\"", {}, "fr"},
        LocaleCase{"pluralCategory(0)", "\"other\"", {}, "en-GB"},
        LocaleCase{"pluralCategory(1)", "\"one\"", {}, "xx"},
        LocaleCase{"pluralCategory(1, null)", "null", {}, "en"},
        LocaleCase{"pluralCategory(1, 'ja')", "\"other\"", {}, "en"},
        LocaleCase{"formatNumber(1234.5)",
                   "\"1 234,5\"",
                   {"formatNumber: locale 'fr-CA' is not supported; formatted as 'fr'"},
                   "fr-CA"},
        LocaleCase{"formatNumber(1234.5, null)", "\"1 234,5\"", {}, "fr"},
        LocaleCase{"formatNumber(1234.5, 'en')", "\"1,234.5\"", {}, "fr"},
        LocaleCase{"formatNumber(1234, 5)", "\"1 234\"", {"locale argument must be a string"},
                   "de"},
        LocaleCase{"formatDate('2026-05-17')", "\"17 mai 2026\"", {}, "fr"},
        LocaleCase{"formatDate('2026-05-17', 'Medium')",
                   "\"May 17, 2026\"",
                   {"formatDate: locale 'Medium' is not supported; formatted as 'en'"},
                   "fr"},
        LocaleCase{"formatDate('2026-05-17', null)",
                   "\"17 mai 2026\"",
                   {"formatDate: locale 'fr-CA' is not supported; formatted as 'fr'"},
                   "fr-CA"},
        LocaleCase{"formatDate('2026-05-17', 'short', null)",
                   "\"17/05/26\"",
                   {"formatDate: locale 'es-MX' is not supported; formatted as 'es'"},
                   "es-MX"},
        LocaleCase{"formatDate('2026-05-17', 'short')", "\"17/05/26\"", {}, "FR_fr"},
        LocaleCase{"formatDate('2026-05-17', 'full', 'en')", "\"Sunday, May 17, 2026\"", {}, "es"},
        LocaleCase{"formatDate('2026-05-17', 'long', 5)",
                   "\"17 de mayo de 2026\"",
                   {"locale argument must be a string"},
                   "es"},
        LocaleCase{"formatDate('2026-05-17', 3, 'en')",
                   "\"17 mai 2026\"",
                   {"formatDate: pattern must be short, medium, long, or full"},
                   "fr"}));

// --- host patterns ------------------------------------------------------------------------------

struct PatternCase {
  std::string_view pattern;
  std::string_view locale;
  // The expected text is compared without its JSON quotes, which RendersTokens adds.
  std::string_view expected;  // formatDate(@2026-05-17) rendered with the pattern
};

class HostPattern : public testing::TestWithParam<PatternCase> {};

// Only a "medium" pattern is set, which formatDate uses when no style is given. The locale chooses
// the month and weekday names, and every case must produce no messages.
TEST_P(HostPattern, RendersTokens) {
  const PatternCase& c = GetParam();
  RecordingHost host;
  host.locale_answer = std::string(c.locale);
  host.patterns.emplace("medium", c.pattern);
  const Outcome r = run("formatDate(@2026-05-17)", host);
  EXPECT_EQ(r.value, "\"" + std::string(c.expected) + "\"") << c.pattern;
  EXPECT_TRUE(r.messages.empty());
}

// Token runs: d and M are unpadded, dd and MM are padded, yy gives two year digits and yyyy gives
// four, MMM and MMMM are the short and full month, E to EEE are the short weekday and EEEE is the
// full one. Longer runs split: ddd gives 17 twice, MMMMM gives May then 5, EEEEE gives Sunday then
// Sun, and yyyyy gives 2026 then a literal y. A lone y stays literal, and yyy gives y26. HH is not
// a token.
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

// The host has no locale, so the built-in fallback is English. Only 'short' has a host pattern;
// 'long' finds none and uses the built-in long form.
TEST(HostPattern, AskedForTheChosenStyleWord) {
  RecordingHost host;
  host.patterns.emplace("short", "dd|MM");
  EXPECT_EQ(run("formatDate(@2026-05-17, 'short')", host).value, "\"17|05\"");
  EXPECT_EQ(run("formatDate(@2026-05-17, 'long')", host).value, "\"May 17, 2026\"");
}

// --- the tables on their own ----------------------------------------------------------------

TEST(NameTables, LanguagesAndBounds) {
  // Only exact lowercase "fr" and "es" select their names. Any other text, including "FR" and
  // "fr-CA", falls to English.
  EXPECT_EQ(zux::name_language("fr"), zux::NameLanguage::French);
  EXPECT_EQ(zux::name_language("es"), zux::NameLanguage::Spanish);
  EXPECT_EQ(zux::name_language("FR"), zux::NameLanguage::English);
  EXPECT_EQ(zux::name_language("fr-CA"), zux::NameLanguage::English);
  // Months count from 1, and out-of-range numbers give "?". Weekday 3 is mercredi and 6 is
  // sábado's short form, so weekdays count from Sunday as 0.
  EXPECT_EQ(zux::month_name(zux::NameLanguage::English, 0, false), "?");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::English, 13, true), "?");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::French, 12, true), "d\u00e9c.");
  EXPECT_EQ(zux::month_name(zux::NameLanguage::Spanish, 1, true), "ene");
  EXPECT_EQ(zux::weekday_name(zux::NameLanguage::Spanish, 6, true), "s\u00e1b");
  EXPECT_EQ(zux::weekday_name(zux::NameLanguage::French, 3, false), "mercredi");
  const auto resolved = [](std::optional<std::string> text) {
    const zux::FormatLocale out = zux::resolve_format_locale(text, zux::number_locales());
    return std::pair(out.language, out.supported);
  };
  // A missing or empty tag gives supported English. Case and '_' are normalised and the region is
  // dropped for the language, but support depends on the whole tag: de-DE is supported while de-CH
  // only borrows de. An unknown language like pt falls to unsupported English.
  EXPECT_EQ(resolved(std::nullopt), std::pair(std::string("en"), true));
  EXPECT_EQ(resolved(std::string("")), std::pair(std::string("en"), true));
  EXPECT_EQ(resolved(std::string("de-DE")), std::pair(std::string("de"), true));
  EXPECT_EQ(resolved(std::string("DE_de")), std::pair(std::string("de"), true));
  EXPECT_EQ(resolved(std::string("de-CH")), std::pair(std::string("de"), false));
  EXPECT_EQ(resolved(std::string("pt-BR")), std::pair(std::string("en"), false));
}

// --- the catalog's examples -----------------------------------------------------------------

// Every documented example of the builtins built here gives its documented result against one
// host holding what the examples read: fields, a field state, an instance, the fixed now, and a
// repeat frame at its last instance inside a parent frame. Like every host the module's
// functions build, it has no locale and no runtime metadata.
TEST(CatalogExamples, DateMoneyLocaleStateRepeatInstance) {
  // The fixed now makes today() and now() examples repeatable. The inner frame is at position 2 of
  // 2, so next() has no sibling and its examples must expect that.
  zux::ContextHost host;
  host.set_now_iso("2026-03-20T00:00:00");
  host.set_field("birthDate", from_json(R"({"$type": "date", "value": "1990-01-15"})"));
  host.set_field("email", zux::Value::string("orlani@example.org"));
  host.set_mip_state("spouseName", zux::MipState{true, false, false, false});
  host.set_mip_state("email", zux::MipState{true, true, false, true});
  host.set_instance("lookup", from_json(R"({"rates": {"usd": 1.08}})"));
  host.push_repeat_context(from_json(R"({"name": "Household"})"), 1, 1, {});
  host.push_repeat_context(from_json(R"({"qty": 5})"), 2, 2,
                           {from_json(R"({"qty": 2})"), from_json(R"({"qty": 5})")});

  const std::vector<std::string_view> categories = {"date", "money", "locale", "mip", "repeat"};
  std::size_t builtins = 0;
  for (const zux::BuiltinMeta& entry : zux::builtin_catalog_entries()) {
    // instance is catalogued under "logical", so it is picked by name rather than by category.
    const bool ours = entry.name == "instance" ||
                      std::find(categories.begin(), categories.end(), entry.category) !=
                          categories.end();
    if (!ours) continue;
    ++builtins;
    EXPECT_FALSE(entry.examples.empty()) << entry.name;
    for (const zux::BuiltinExample& example : entry.examples) {
      auto expr = zux::parse(example.expression);
      ASSERT_TRUE(expr.has_value()) << example.expression;
      const zux::EvalOutcome out = zux::evaluate(*expr, host);
      // Both sides pass through JSON serialization, so a documented result written as 2 or 2.0
      // compares by what the JSON library prints rather than by its source spelling.
      EXPECT_EQ(qv::platform::to_json_text(zux::value_to_json(out.value)),
                qv::platform::to_json_text(boost::json::parse(example.result)))
          << example.expression;
    }
  }
  // The count catches a builtin moved into or out of these categories without its examples being
  // checked here.
  EXPECT_EQ(builtins, 32u);  // the 13 date builtins and the 19 of money, locale, state, repeat
}

}  // namespace
