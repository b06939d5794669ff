/*
 * Tests of the static analysis of zux expressions: arity bounds from the builtin catalog, the
 * static type inferred for literals, operators and calls, the signature table's coverage,
 * dependency extraction, and the full analysis of a very long chain. Each table-driven case
 * streams its name or source into the failing expectation, so a failure names its case.
 */
#include "quorvane/zux_analysis.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A name missing from the catalog fails the expectation but returns default bounds, so the loop
// goes on to the remaining cases instead of stopping.
ArityBounds bounds_of(std::string_view name) {
  const auto index = zux::find_builtin_index(name);
  EXPECT_TRUE(index.has_value()) << name;
  return index ? analysis_arity_bounds(zux::builtin_catalog_entries()[*index]) : ArityBounds{};
}

TEST(ZuxAnalysis, ArityBoundsLeaveVariadicParametersOut) {
  struct Case {
    const char* name;
    std::size_t min;
    bool bounded;
    std::size_t max;
  };
  // The max of an unbounded case is never compared (see the check below), so "format" and
  // "coalesce" list a max that only documents the fixed parameters.
  const Case cases[] = {
      {"round", 1, true, 2}, {"format", 1, false, 2}, {"coalesce", 0, false, 1},
      {"today", 0, true, 0}, {"dateAdd", 3, true, 3}, {"formatDate", 1, true, 3},
  };
  for (const Case& c : cases) {
    const ArityBounds b = bounds_of(c.name);
    EXPECT_EQ(b.min, c.min) << c.name;
    EXPECT_EQ(b.bounded, c.bounded) << c.name;
    if (c.bounded) {
      EXPECT_EQ(b.max, c.max) << c.name;
    }
  }
}

TEST(ZuxAnalysis, InferredTypes) {
  struct Case {
    const char* source;
    StaticType type;
  };
  // Unary minus gives Number and `not`/`!` give Boolean whatever their operand is, parentheses
  // keep the inner type, and binary `+`, lists, names and references stay Unknown.
  const Case cases[] = {
      {"true", StaticType::Boolean},       {"1.5", StaticType::Number},
      {"'x'", StaticType::String},         {"@2024-01-15", StaticType::Date},
      {"@2024-01-15T10:00:00", StaticType::Date}, {"not 1", StaticType::Boolean},
      {"!1", StaticType::Boolean},         {"-'x'", StaticType::Number},
      {"money(1, 'USD')", StaticType::Money}, {"moneyAdd($a, $b)", StaticType::Money},
      {"moneySum($a)", StaticType::Money}, {"moneySumWhere($a, $ > 0)", StaticType::Money},
      {"now()", StaticType::Date},         {"today()", StaticType::Date},
      {"time(1, 2, 3)", StaticType::Date}, {"coalesce(1)", StaticType::Unknown},
      {"myExtension()", StaticType::Unknown}, {"null", StaticType::Unknown},
      {"$a", StaticType::Unknown},         {"a", StaticType::Unknown},
      {"@x", StaticType::Unknown},         {"1 + 1", StaticType::Unknown},
      {"[1]", StaticType::Unknown},        {"(1)", StaticType::Number},
  };
  for (const Case& c : cases) {
    const auto tree = zux::parse(c.source);
    ASSERT_TRUE(tree) << c.source;
    EXPECT_EQ(infer_expression_type(*tree), c.type) << c.source;
  }
}

TEST(ZuxAnalysis, SignatureTableCoversTheCatalog) {
  EXPECT_EQ(builtin_signature_table().size(), zux::kBuiltinCount);
  EXPECT_EQ(builtin_signature_table().at("dateDiff"), zux::TypeCode::Number);
}

TEST(ZuxAnalysis, ExtractDependenciesDropsParseErrors) {
  EXPECT_TRUE(extract_dependencies("$a +").empty());
  // The two `$a[0]` references give one set entry, and each key is written without its leading
  // `$`: `$[1].b` becomes "[1].b".
  EXPECT_EQ(extract_dependencies("$a[0] + $a[0] + $[1].b"),
            (std::unordered_set<std::string>{"a[0]", "[1].b"}));
}

TEST(ZuxAnalysis, LongChainsAreWalkedWithoutRecursion) {
  std::string source = "upper(1)";
  // The loop adds 100,000 `&` links, so a walk that recursed once per link would need that many
  // nested calls.
  for (int i = 0; i < 100000; ++i) source += " & upper($a)";
  const ExpressionAnalysis analysis = analyze_expression(source);
  ASSERT_TRUE(analysis.valid);
  // Only `upper(1)` passes a number, so there is exactly one warning, and all 100,000 `$a`
  // references collapse into the single reference "a".
  EXPECT_EQ(analysis.warnings, std::vector<std::string>{"upper() arg 1 expected string, got number"});
  EXPECT_EQ(std::vector<std::string>(analysis.references.begin(), analysis.references.end()),
            std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorvane
