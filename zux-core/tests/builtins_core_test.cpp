// The aggregate, logical, type, string and numeric builtins where the Python functions cannot
// reach: the rewriting of user patterns, the per-evaluation pattern cache, the trace of the `if`
// builtin, and every catalog example evaluated against a full host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"
#include "zux/evaluator/builtins/catalog.h"
#include "zux/evaluator/builtins/regex.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"

namespace {

using zux::builtins::compile_user_pattern;
using zux::builtins::RegexCache;
using zux::builtins::translate_unicode_classes;

// --- pattern rewriting ----------------------------------------------------------------------

struct KeptCase {
  std::string_view pattern;
};

class PatternsWithoutShorthand : public testing::TestWithParam<KeptCase> {};

// Patterns whose shorthand letters are no shorthand (escaped backslash, quoted text, a range end
// RE2 rejects) or that have none come through unchanged.
TEST_P(PatternsWithoutShorthand, AreKeptAsWritten) {
  EXPECT_EQ(translate_unicode_classes(GetParam().pattern).value(), GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(Table, PatternsWithoutShorthand,
                         testing::Values(KeptCase{"abc"}, KeptCase{R"(\\d)"}, KeptCase{R"(\Q\d\s\w\E)"},
                                         KeptCase{R"(\Q\d)"}, KeptCase{R"(\pL\p{Greek}[\pN])"},
                                         KeptCase{"[[:alpha:]]"}, KeptCase{R"(a\)"},
                                         KeptCase{R"(\x{64}\x41)"}, KeptCase{"[]a]"},
                                         KeptCase{"[^]a]"}));

TEST(PatternRewriting, ShorthandBecomesExplicitRanges) {
  const std::string digit = translate_unicode_classes(R"(\d)").value();
  EXPECT_TRUE(digit.starts_with(R"([\x{30}-\x{39}\x{660}-\x{669})")) << digit;
  EXPECT_TRUE(digit.ends_with("]"));
  // Negated outside a class: the negated class of the same ranges.
  const std::string ranges = digit.substr(1, digit.size() - 2);
  EXPECT_EQ(translate_unicode_classes(R"(\D)").value(),
            std::string("[^").append(ranges).append("]"));
  // Inside a class: the bare ranges (the complement's for the negated letters).
  EXPECT_EQ(translate_unicode_classes(R"([\d])").value(), digit);
  const std::string not_digit = translate_unicode_classes(R"([\D])").value();
  EXPECT_TRUE(not_digit.starts_with(R"([\x{0}-\x{2F}\x{3A}-\x{65F})")) << not_digit;
  EXPECT_EQ(not_digit.find(R"(\x{D800})"), std::string::npos) << "no surrogates";
  // A dash after an expansion is written escaped; a range end stays a shorthand.
  EXPECT_EQ(translate_unicode_classes(R"([\d-])").value(),
            std::string("[").append(ranges).append(R"(\-])"));
  EXPECT_EQ(translate_unicode_classes(R"([a-\d])").value(), R"([a-\d])");
  EXPECT_EQ(translate_unicode_classes(R"([\d-\d])").value(),
            std::string("[").append(ranges).append(R"(\-)").append(ranges).append("]"));
}

TEST(PatternRewriting, CompileErrorsNameThePatternAsWritten) {
  const auto compiled = compile_user_pattern(R"(\d()");
  ASSERT_FALSE(compiled->re);
  EXPECT_EQ(compiled->error, R"(missing ): \d()");
  const auto too_large = compile_user_pattern(R"(\w{400})");
  ASSERT_FALSE(too_large->re);
  EXPECT_EQ(too_large->error, "pattern too large - compile failed");
  EXPECT_TRUE(compile_user_pattern(R"(^[\w.+-]+@[\w-]+\.[\w.]+$)")->re);
}

// The translation stops at its length limit instead of spelling out every shorthand: a few hundred
// kilobytes of `\w` would otherwise grow into gigabytes of ranges.
TEST(PatternRewriting, TranslationStopsAtItsLengthLimit) {
  const std::size_t word = translate_unicode_classes(R"(\w)").value().size();
  const std::size_t limit = 3 * word;
  EXPECT_TRUE(translate_unicode_classes(R"(\w\w)", limit).has_value());
  EXPECT_FALSE(translate_unicode_classes(R"(\w\w\w\w)", limit).has_value());
  EXPECT_FALSE(translate_unicode_classes(R"([\w\w\w\w])", limit).has_value());
  EXPECT_FALSE(translate_unicode_classes(std::string(limit + 1, 'a'), limit).has_value());
  EXPECT_EQ(translate_unicode_classes(std::string(limit, 'a'), limit).value().size(), limit);

  std::string many_words;
  for (int i = 0; i < 20000; ++i) many_words += R"(\w)";
  const auto refused = compile_user_pattern(many_words);
  EXPECT_FALSE(refused->re);
  EXPECT_EQ(refused->error, "pattern too large - compile failed");
  EXPECT_FALSE(compile_user_pattern(std::string(zux::builtins::kMaxPatternBytes + 1, 'a'))->re);
  // A syntax error of the text as written is still named when the translation is refused.
  EXPECT_EQ(compile_user_pattern(many_words + "(")->error, "missing ): " + many_words + "(");
}

TEST(RegexCache, KeepsEachPatternOnceUpToItsBound) {
  RegexCache cache;
  const auto first = cache.get("a+");
  EXPECT_EQ(cache.get("a+"), first);
  EXPECT_EQ(cache.get("("), cache.get("("));  // failures are kept too
  for (std::size_t i = 2; i < zux::builtins::kMaxCachedPatterns; ++i) {
    cache.get(fmt::format("x{}", i));
  }
  // Full: a new pattern is compiled per call and not kept; the kept ones stay.
  EXPECT_NE(cache.get("overflow"), cache.get("overflow"));
  EXPECT_TRUE(cache.get("overflow")->re);
  EXPECT_EQ(cache.get("a+"), first);
}

// --- evaluation helpers ---------------------------------------------------------------------

struct Outcome {
  zux::Value value;
  std::vector<std::string> messages;
};

Outcome run(std::string_view source, const zux::EvalHost& host,
            const zux::EvalOptions& options = {}) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return {};
  zux::EvalOutcome outcome = zux::evaluate(*expr, host, options);
  Outcome r;
  r.value = outcome.value;
  for (const auto& d : outcome.diagnostics) r.messages.push_back(d.message);
  return r;
}

std::string json(const zux::Value& v) { return qv::platform::to_json_text(zux::value_to_json(v)); }

TEST(IfBuiltin, RecordsTheBranchTakenAndEvaluatesOnlyThatBranch) {
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now({});
  std::vector<zux::TraceStep> sink;
  zux::EvalOptions options;
  options.trace_sink = &sink;
  const Outcome r = run("if(false, 1 / 0, 2)", host, options);
  EXPECT_EQ(json(r.value), "2");
  EXPECT_TRUE(r.messages.empty());
  std::vector<std::string> steps;
  for (const auto& step : sink) {
    steps.push_back(qv::platform::to_json_text(zux::trace_step_to_json(step)));
  }
  EXPECT_EQ(steps, std::vector<std::string>{
                       R"json({"kind":"IfBranch","condition_value":false,"branch_taken":"else"})json"});

  sink.clear();
  EXPECT_EQ(run("if(null, 1, 2)", host, options).messages,
            std::vector<std::string>{"if: condition evaluated to null"});
  EXPECT_TRUE(sink.empty());
}

// --- the catalog's examples against a full host ---------------------------------------------

zux::Value from_json(std::string_view text) { return zux::json_to_value(boost::json::parse(text)); }

// The setting the examples are written for: the fields they read, the fixed now, field states,
// an instance, and a repeat frame (the last of two instances) inside a parent frame. Like every
// host the module's functions build, it has no locale and no runtime metadata.
const zux::ContextHost& example_host() {
  static const zux::ContextHost host = [] {
    zux::ContextHost h;
    const auto fields = boost::json::parse(R"json({
      "items": [{"amount": 500}, {"amount": 700}, {"amount": 300}],
      "current": 3, "total": 10, "name": "Orlani", "age": 30, "preferredName": null,
      "firstName": "Orlani", "birthDate": {"$type": "date", "value": "1990-01-15"},
      "email": "orlani@example.org", "spouseName": null})json");
    for (const auto& [key, value] : fields.as_object()) {
      h.set_field(std::string(key), zux::json_to_value(value));
    }
    h.set_now_iso("2026-03-20T00:00:00");
    zux::MipState spouse;
    spouse.relevant = false;
    h.set_mip_state("spouseName", spouse);
    zux::MipState email;
    email.required = true;
    h.set_mip_state("email", email);
    h.set_instance("lookup", from_json(R"({"rates": {"usd": 1.08}})"));
    const zux::Value household = from_json(R"({"name": "Household"})");
    h.push_repeat_context(household, 1, 1, {household});
    const zux::Value first = from_json(R"({"qty": 2})");
    const zux::Value last = from_json(R"({"qty": 5})");
    h.push_repeat_context(last, 2, 2, {first, last});
    return h;
  }();
  return host;
}

struct ExampleCase {
  std::string_view builtin;
  const zux::BuiltinExample* example;
};

std::vector<ExampleCase> all_examples() {
  std::vector<ExampleCase> out;
  for (const zux::BuiltinMeta& meta : zux::builtin_catalog_entries()) {
    for (const zux::BuiltinExample& ex : meta.examples) out.push_back({meta.name, &ex});
  }
  return out;
}

class CatalogExample : public testing::TestWithParam<ExampleCase> {};

TEST_P(CatalogExample, GivesItsDocumentedResult) {
  const ExampleCase& c = GetParam();
  const Outcome r = run(c.example->expression, example_host());
  const zux::Value expected = from_json(c.example->result);
  const boost::json::value expected_json = zux::value_to_json(expected);
  EXPECT_EQ(zux::value_to_json(r.value), expected_json)
      << c.example->expression << " gave " << json(r.value);
}

INSTANTIATE_TEST_SUITE_P(Catalog, CatalogExample, testing::ValuesIn(all_examples()),
                         [](const testing::TestParamInfo<ExampleCase>& info) {
                           return std::string(info.param.builtin) + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
