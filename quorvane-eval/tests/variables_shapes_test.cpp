// Variables (ordering, cycles, scopes) and shape composition (outcomes, references, bounds).
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorvane/eval/recalculate/variables.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "qv/platform/decimal.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// Builds numbers through Decimal so that Value::eq compares them the same way as evaluated
// results.
zux::Value num(long long n) { return zux::Value::number(qv::platform::Decimal::from_i64(n)); }

// boost::json::parse throws on malformed JSON, so each fixture text must be valid JSON.
std::vector<VariableDef> vars_of(const char* definition) {
  return read_variables(parse(definition));
}

// Entries without a string name and an expression, and entries that are not objects, are dropped:
// five entries leave two. A non-string scope is read as no scope, so the first entry stays with
// scope unset. A non-array "variables" member, or a document that is not an object, gives no
// variables.
TEST(Variables, ReadingSkipsWhatDoesNotRead) {
  const auto vars = vars_of(R"J({"variables": [
    {"name": "total", "expression": "1", "scope": 3},
    {"name": "a"}, {"name": 1, "expression": "1"}, "x",
    {"name": "b", "expression": "2", "scope": "g"}
  ]})J");
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_FALSE(vars[0].scope);
  EXPECT_EQ(vars[1].scope, "g");
  EXPECT_TRUE(vars_of(R"J({"variables": {}})J").empty());
  EXPECT_TRUE(vars_of("[]").empty());
}

TEST(Variables, OrderingAndCycles) {
  struct Case {
    const char* definition;
    // Each listed name must be present in by_name. Names in a cycle are present but null.
    std::vector<std::pair<std::string, long long>> values;  // by_name; -1 means null
    const char* cycle;                                       // "" for none
  };
  // The cycle message lists names in document order. It also lists a variable that only feeds into
  // a cycle, as "c" does in the third cyclic case.
  const Case cases[] = {
      {R"J({"variables": []})J", {}, ""},
      {R"J({"variables": [{"name": "a", "expression": "@b + 1"}, {"name": "b", "expression": "2"}]})J",
       {{"a", 3}, {"b", 2}}, ""},
      {R"J({"variables": [{"name": "x", "expression": "@x + 1"}]})J", {{"x", -1}},
       R"J(Circular variable dependencies: ["x"])J"},
      {R"J({"variables": [{"name": "a", "expression": "@b"}, {"name": "b", "expression": "@a"}]})J",
       {{"a", -1}, {"b", -1}}, R"J(Circular variable dependencies: ["a", "b"])J"},
      {R"J({"variables": [{"name": "c", "expression": "@a + 1"}, {"name": "a", "expression": "@b"},
                         {"name": "b", "expression": "@a"}]})J",
       {{"c", -1}}, R"J(Circular variable dependencies: ["c", "a", "b"])J"},
      // @total.amount and @total('x') depend on total; a field or instance reference does not
      {R"J({"variables": [{"name": "u", "expression": "@total.amount + count(@total('x'))"},
                         {"name": "v", "expression": "$total + instance('total')"},
                         {"name": "total", "expression": "1"}]})J",
       {{"total", 1}}, ""},
      // a syntax error does not hold up the others and leaves no value
      {R"J({"variables": [{"name": "bad", "expression": "1 +"}, {"name": "ok", "expression": "@bad ?? 4"}]})J",
       {{"ok", 4}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    // Each case gets a fresh host, so no variable leaks between cases.
    zux::ContextHost host;
    const VariableResults results = order_variables(vars_of(c.definition), host, nullptr);
    EXPECT_EQ(results.cycle_error.value_or(""), c.cycle);
    for (const auto& [name, expected] : c.values) {
      ASSERT_TRUE(results.by_name.contains(name)) << name;
      if (expected < 0) {
        EXPECT_TRUE(results.by_name.at(name).is_null()) << name;
      } else {
        EXPECT_TRUE(zux::Value::eq(results.by_name.at(name), num(expected))) << name;
      }
    }
    EXPECT_FALSE(results.by_name.contains("bad"));
    // order_variables returns its values in the results and leaves no variables bound in the host
    // it was given.
    EXPECT_TRUE(host.variables().empty());
  }
}

// Only b and c form the cycle. a, earlier in document order and outside it, still evaluates to 1.
TEST(Variables, CycleStillEvaluatesInDocumentOrder) {
  zux::ContextHost host;
  const VariableResults results = order_variables(
      vars_of(R"J({"variables": [{"name": "a", "expression": "1"}, {"name": "b", "expression": "@a + @c"},
                                {"name": "c", "expression": "@b"}]})J"),
      host, nullptr);
  ASSERT_TRUE(results.cycle_error);
  EXPECT_EQ(*results.cycle_error, R"J(Circular variable dependencies: ["b", "c"])J");
  EXPECT_TRUE(zux::Value::eq(results.by_name.at("a"), num(1)));
}

// by_scope keys are "scope:name", with "#" for definition-wide variables. Inside the "budget"
// scope, $amount resolves to the field budget.amount (7), not to the root amount (100).
TEST(Variables, ScopesAndFieldBinding) {
  zux::ContextHost host;
  host.set_field("budget.amount", num(7));
  host.set_field("amount", num(100));
  const VariableResults results = order_variables(
      vars_of(R"J({"variables": [
        {"name": "rate", "expression": "1"},
        {"name": "rate", "expression": "@rate * 2", "scope": "loan"},
        {"name": "seen", "expression": "$amount", "scope": "budget"},
        {"name": "global", "expression": "@seen"}
      ]})J"),
      host, nullptr);
  EXPECT_TRUE(zux::Value::eq(results.by_scope.at("#:rate"), num(1)));
  EXPECT_TRUE(zux::Value::eq(results.by_scope.at("loan:rate"), num(4)));
  // Read by name (outside every scope), the definition-wide variable stands.
  EXPECT_TRUE(zux::Value::eq(results.by_name.at("rate"), num(1)));
  EXPECT_TRUE(zux::Value::eq(results.by_scope.at("budget:seen"), num(7)));
  // seen is scoped to budget, so the unscoped global reads @seen as null.
  EXPECT_TRUE(results.by_name.at("global").is_null());
  // Evaluating variables writes no fields: amount keeps 100 and no field "seen" appears.
  EXPECT_TRUE(zux::Value::eq(*host.field_value("amount"), num(100)));
  EXPECT_FALSE(host.field_value("seen"));

  // Per the cases, a scope is visible when the path equals it or continues it past a dot. Indexes
  // in the path are ignored, so "budget[1].lines[0].qty" matches budget.lines. The longer scope
  // wins: it gets 3, not 2. "budgetary" does not match "budget". Scopes match from the start of
  // the path, so "other.budget" is visible only under that path. "#" is visible everywhere.
  std::unordered_map<std::string, zux::Value> by_scope = {
      {"#:g", num(1)}, {"budget:v", num(2)}, {"budget.lines:v", num(3)}, {"other.budget:w", num(4)}};
  struct Case {
    const char* path;
    long long v;  // -1: not visible
    bool w;
  };
  const Case cases[] = {{"budget", 2, false},       {"budget.lines", 3, false},
                        {"budget[1].lines[0].qty", 3, false}, {"budgetary", -1, false},
                        {"other.budget", -1, true}, {"other", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto visible = visible_variables(by_scope, c.path);
    EXPECT_TRUE(visible.contains("g"));
    if (c.v < 0) {
      EXPECT_FALSE(visible.contains("v"));
    } else {
      EXPECT_TRUE(zux::Value::eq(visible.at("v"), num(c.v)));
    }
    EXPECT_EQ(visible.contains("w"), c.w);
  }
}

// v0 depends on v1 and so on down to v99999 = 0, so v0 = kCount - 1 = 99999. Resolving this with
// recursion would need a stack about 100000 frames deep.
TEST(Variables, LongChainsOrderWithoutDeepRecursion) {
  // Declared from the consumer to the source, the worst order for the sweeps.
  constexpr int kCount = 100'000;
  std::vector<VariableDef> vars;
  vars.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    vars.push_back(VariableDef{fmt::format("v{}", i),
                               i + 1 < kCount ? fmt::format("@v{} + 1", i + 1) : "0", std::nullopt});
  }
  zux::ContextHost host;
  VariableResults results = order_variables(vars, host, nullptr);
  EXPECT_FALSE(results.cycle_error);
  EXPECT_TRUE(zux::Value::eq(results.by_name.at("v0"), num(kCount - 1)));

  // Pointing the last variable at v0 closes one cycle through all of them. The message then starts
  // from v0 in document order.
  vars.back().expression = "@v0";  // now one cycle through every variable
  results = order_variables(vars, host, nullptr);
  ASSERT_TRUE(results.cycle_error);
  EXPECT_TRUE(results.cycle_error->starts_with("Circular variable dependencies: [\"v0\", \"v1\", "));
}

// ---- shapes ----

struct ShapeFixture {
  // The table is built in the constructor body because it reads the shapes member. The fields yes
  // and no supply boolean constraints.
  explicit ShapeFixture(const char* shapes_json) : shapes(parse(shapes_json)) {
    table = ShapeTable::from_shapes(shapes);
    host.set_field("yes", zux::Value::boolean(true));
    host.set_field("no", zux::Value::boolean(false));
  }
  // Each run builds a new context over the same table, host and log, so diagnostics pile up across
  // runs until cleared. The id must exist, because find's result is dereferenced unchecked.
  ShapeOutcome run(std::string_view id, std::string_view target = "t") {
    CompositionContext context(table, host, log, nullptr);
    return evaluate_shape_composition(context, *table.find(id), target);
  }
  boost::json::value shapes;
  ShapeTable table;
  zux::ContextHost host;
  std::vector<EvalDiagnostic> diagnostics;
  // Members are initialized in declaration order, so diagnostics exists before log binds to it.
  DiagnosticLog log{diagnostics};
};

// An operand string that names a shape refers to it, as "null" does here. Otherwise it is read as
// an expression, like "1 +".
TEST(Shapes, CompositionOutcomes) {
  ShapeFixture f(R"J([
    {"id": "pass", "constraint": "$yes"},
    {"id": "fail", "constraint": "$no"},
    {"id": "null", "constraint": "null"},
    {"id": "and_null", "and": ["pass", "null"]},
    {"id": "or_fail", "or": ["fail", "fail"]},
    {"id": "or_null", "or": ["null", "fail"]},
    {"id": "xone_two", "xone": ["pass", "pass", "null"]},
    {"id": "xone_null", "xone": ["pass", "null"]},
    {"id": "xone_one", "xone": ["pass", "fail", "fail"]},
    {"id": "and_empty", "and": []},
    {"id": "or_empty", "or": []},
    {"id": "xone_empty", "xone": []},
    {"id": "not_null", "not": "null"},
    {"id": "not_unparsable", "not": "1 +"},
    {"id": "both", "constraint": "false", "or": ["pass"]},
    {"id": "truthy", "constraint": "1"},
    {"id": "text", "constraint": "'a'"},
    {"id": "zero", "constraint": "0"},
    {"id": "empty_text", "constraint": "''"},
    {"id": "empty_array", "constraint": "[]"},
    {"id": "inactive", "activeWhen": "false", "constraint": "false"},
    {"id": "active_number", "activeWhen": "1", "constraint": "false"},
    {"id": "wrong_kinds", "and": [1, "pass"], "not": ["fail"], "or": "fail"},
    {"id": "none"}
  ])J");
  // Expected rules: Null spreads through and, or and not. Two passes already fail xone. Empty and
  // passes, while empty or and empty xone fail. A constraint and an or must both hold. Nonzero
  // numbers and non-empty text pass; zero, empty text and empty arrays fail. A false activeWhen
  // makes the shape pass. Members of the wrong kind are ignored.
  const std::pair<const char*, ShapeOutcome> cases[] = {
      {"and_null", ShapeOutcome::Null},      {"or_fail", ShapeOutcome::Fail},
      {"or_null", ShapeOutcome::Null},       {"xone_two", ShapeOutcome::Fail},
      {"xone_null", ShapeOutcome::Null},     {"xone_one", ShapeOutcome::Pass},
      {"and_empty", ShapeOutcome::Pass},     {"or_empty", ShapeOutcome::Fail},
      {"xone_empty", ShapeOutcome::Fail},    {"not_null", ShapeOutcome::Null},
      {"not_unparsable", ShapeOutcome::Error}, {"both", ShapeOutcome::Fail},
      {"truthy", ShapeOutcome::Pass},        {"text", ShapeOutcome::Pass},
      {"zero", ShapeOutcome::Fail},          {"empty_text", ShapeOutcome::Fail},
      {"empty_array", ShapeOutcome::Fail},   {"inactive", ShapeOutcome::Pass},
      {"active_number", ShapeOutcome::Fail}, {"wrong_kinds", ShapeOutcome::Pass},
      {"none", ShapeOutcome::Pass},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(f.run(id), expected);
  }
  // None of these outcomes, not even the unparsable not, records a diagnostic.
  EXPECT_TRUE(f.diagnostics.empty());
}

TEST(Shapes, ErrorsAndDiagnostics) {
  ShapeFixture f(R"J([
    {"id": "a", "constraint": "nope(1)", "and": ["b"]},
    {"id": "b", "constraint": "missing_fn(2)"},
    {"id": "c", "and": ["b", "1 / 0 == 1", "pass_expr_ok"]},
    {"id": "holder", "not": "b"},
    {"id": "pass_expr_ok", "constraint": "true", "target": "elsewhere"}
  ])J");
  // The constraint's Error stops the shape: b is not evaluated.
  EXPECT_EQ(f.run("a"), ShapeOutcome::Error);
  // The constraint's Error stops a, so only one diagnostic is recorded, carrying a's expression
  // and id.
  ASSERT_EQ(f.diagnostics.size(), 1u);
  EXPECT_EQ(f.diagnostics[0].expression, "nope(1)");
  EXPECT_EQ(f.diagnostics[0].shape_id, "a");
  f.diagnostics.clear();
  // An Error operand does not stop the later ones; their diagnostics are recorded.
  EXPECT_EQ(f.run("c", "target.path"), ShapeOutcome::Error);
  // A diagnostic from a referenced shape carries that shape's id but the holder's target path. An
  // inline expression's diagnostic carries the holder's id.
  ASSERT_GE(f.diagnostics.size(), 2u);
  EXPECT_EQ(f.diagnostics[0].shape_id, "b");  // referenced shape: its own id, holder's target
  EXPECT_EQ(f.diagnostics[0].path, "target.path");
  EXPECT_EQ(f.diagnostics[1].expression, "1 / 0 == 1");
  EXPECT_EQ(f.diagnostics[1].shape_id, "c");
  f.diagnostics.clear();
  // not of an Error operand stays Error.
  EXPECT_EQ(f.run("holder"), ShapeOutcome::Error);

  // A referenced shape runs for the holder's target whatever its own says; one switched off by
  // activeWhen passes.
  ShapeFixture g(R"J([
    {"id": "holder", "and": ["other", "off"]},
    {"id": "other", "target": "elsewhere", "constraint": "nope_fn()"},
    {"id": "off", "activeWhen": "false", "constraint": "false"}
  ])J");
  EXPECT_EQ(g.run("holder", "mine"), ShapeOutcome::Error);
  ASSERT_EQ(g.diagnostics.size(), 1u);
  EXPECT_EQ(g.diagnostics[0].path, "mine");
  EXPECT_EQ(g.diagnostics[0].shape_id, "other");
  ShapeFixture h(R"J([{"id": "holder", "and": ["off"]}, {"id": "off", "activeWhen": "false", "constraint": "false"}])J");
  EXPECT_EQ(h.run("holder"), ShapeOutcome::Pass);

  zux::EvalOutcome outcome;
  // Two diagnostics are Error and one is a Warning.
  outcome.diagnostics.push_back({"undefined function: f1", std::nullopt, zux::Severity::Error, std::nullopt, std::nullopt});
  outcome.diagnostics.push_back({"a warning", std::nullopt, zux::Severity::Warning, std::nullopt, std::nullopt});
  outcome.diagnostics.push_back({"undefined function: f2", std::nullopt, zux::Severity::Error, std::nullopt, std::nullopt});
  std::vector<EvalDiagnostic> recorded;
  DiagnosticLog log(recorded);
  auto value = record_expression_diagnostics(outcome, "p", std::nullopt, "f1() + f2()", log);
  ASSERT_FALSE(value);
  // The returned error joins the Error messages that share the "undefined function: " prefix,
  // leaving out the warning. The log receives two entries.
  EXPECT_EQ(value.error(), "undefined function: f1, f2");
  EXPECT_EQ(recorded.size(), 2u);
}

TEST(Shapes, DiagnosticLogKeepsEachDistinctDiagnosticOnceWithinTheCallBytes) {
  const auto diagnostic = [](std::string path, std::string message) {
    return EvalDiagnostic{std::move(path), "$g[*].a", std::move(message), std::nullopt};
  };
  std::vector<EvalDiagnostic> list;
  // Room for two diagnostics of these texts: (4 + 7 + 9 + 64) * 8 bytes each.
  StepBudget budget(10, 2 * (4 + 7 + 9 + DiagnosticLog::kDiagnosticBytes) * kKeptCopies);
  // A diagnostic is a duplicate when path, expression, message and shape id all match. Only g[0]
  // and g[1] fit in the bytes. The version with a shape id is distinct, but it no longer fits, and
  // that is what spends the budget.
  DiagnosticLog log(list, &budget);
  log.add(diagnostic("g[0]", "message a"));
  log.add(diagnostic("g[0]", "message a"));
  log.add(diagnostic("g[1]", "message a"));
  log.add(EvalDiagnostic{"g[1]", "$g[*].a", "message a", "shape"});  // another shape id
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].path, "g[1]");
  EXPECT_TRUE(budget.alloc_spent());
  // Once the bytes are spent only the budget messages are still added.
  log.add(diagnostic("g[2]", "budget exceeded (alloc)"));
  log.add(diagnostic("g[2]", "budget exceeded (alloc)"));
  log.add(diagnostic("g[3]", "message b"));
  // Duplicates of the budget message are still dropped, and "message b" is refused, so only one
  // entry is added.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].message, "budget exceeded (alloc)");
}

TEST(Shapes, EvalBoolOnlyBooleansCount) {
  zux::ContextHost host;
  // eval_bool returns the value only when the expression yields a boolean. For a number, a parse
  // failure or an unknown function, it returns the default given as the last argument.
  EXPECT_TRUE(eval_bool("true", host, nullptr, false));
  EXPECT_FALSE(eval_bool("false", host, nullptr, true));
  EXPECT_TRUE(eval_bool("1", host, nullptr, true));
  EXPECT_FALSE(eval_bool("1", host, nullptr, false));
  EXPECT_TRUE(eval_bool("1 +", host, nullptr, true));
  EXPECT_FALSE(eval_bool("nope()", host, nullptr, false));
}

// Kept trees read as the text parsed afresh, also once the cache has started over.
TEST(Shapes, ParsedTextsAreKeptPerText) {
  ShapeTrees trees;
  const zux::Expr* first = trees.get("$ != 7");
  ASSERT_NE(first, nullptr);
  // A repeated text returns the same kept tree pointer.
  EXPECT_EQ(trees.get("$ != 7"), first);
  // A text that fails to parse gives nullptr on every request.
  EXPECT_EQ(trees.get("$ !="), nullptr);
  EXPECT_EQ(trees.get("$ !="), nullptr);
  // 600 distinct texts are enough to make the cache start over. After that, every tree handed out
  // must still print as the text parsed afresh, never as a tree of another text.
  for (int i = 0; i < 600; ++i) {
    const std::string text = fmt::format("$x{} + {}", i, i);
    const zux::Expr* tree = trees.get(text);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(zux::print_expr(*tree), zux::print_expr(*zux::parse(text))) << text;
  }
}

// A reference back to a shape already in progress counts as Pass at that point.
TEST(Shapes, ReferenceCyclesPassWhereTheyClose) {
  ShapeFixture f(R"J([
    {"id": "A", "and": ["B"], "constraint": "true"},
    {"id": "B", "and": ["A"], "constraint": "false"},
    {"id": "C", "and": ["D"]},
    {"id": "D", "or": ["C"]},
    {"id": "self", "not": "self"}
  ])J");
  // From B, the reference back to B closes as Pass, A's own true constraint holds, A passes, and B
  // fails on false.
  EXPECT_EQ(f.run("A"), ShapeOutcome::Fail);  // B sees A pass, fails on its own constraint
  EXPECT_EQ(f.run("B"), ShapeOutcome::Fail);
  // D's or over C closes as Pass, so D passes and C passes.
  EXPECT_EQ(f.run("C"), ShapeOutcome::Pass);
  EXPECT_EQ(f.run("self"), ShapeOutcome::Fail);  // not of the closing Pass
}

// The same shape can give different results depending on which shapes are in progress, so reused
// results must respect that.
TEST(Shapes, MemoKeepsCycleDependenceApart) {
  // From top: B is evaluated with C in progress (passes through it) and again without.
  ShapeFixture f(R"J([
    {"id": "top", "and": ["C", "B"]},
    {"id": "B", "and": ["C"], "constraint": "false"},
    {"id": "C", "and": ["B"]}
  ])J");
  // C -> B -> C closes (Pass), B fails on its constraint, so C fails; then B alone -> C -> B
  // closes, C passes, B fails on its constraint. Either way top fails.
  EXPECT_EQ(f.run("top"), ShapeOutcome::Fail);
  ShapeFixture g(R"J([
    {"id": "top", "xone": ["C", "B"]},
    {"id": "B", "or": ["C"], "constraint": "true"},
    {"id": "C", "and": ["B"], "constraint": "$no"}
  ])J");
  // C fails on its own constraint whatever B gives; B under C: and(C closes -> Pass) = Pass;
  // B from top: or(C) where C fails -> Fail, so xone(Fail, Fail) = Fail. A memo keyed by id only
  // would reuse B's Pass from inside C and give xone(Fail, Pass) = Pass.
  EXPECT_EQ(g.run("top"), ShapeOutcome::Fail);
}

// Each shape references the next one twice. Only reusing the first result keeps the run linear.
// The last constraint, 1 < 0, fails, and the failure carries all the way up to s0.
TEST(Shapes, DoubledReferenceChainsAreLinearAndDeepChainsBounded) {
  boost::json::array shapes;
  constexpr int kShapes = 40;
  for (int i = 0; i < kShapes; ++i) {
    boost::json::object shape;
    shape["id"] = fmt::format("s{}", i);
    if (i + 1 < kShapes) {
      const std::string next = fmt::format("s{}", i + 1);
      shape["and"] = boost::json::array{boost::json::value(next), boost::json::value(next)};
    } else {
      shape["constraint"] = "1 < 0";
    }
    shapes.push_back(std::move(shape));
  }
  // The fixture starts empty. The table is then rebuilt from the moved-in shapes, because the
  // constructor's table was built from the empty array.
  ShapeFixture f("[]");
  f.shapes = std::move(shapes);
  f.table = ShapeTable::from_shapes(f.shapes);
  EXPECT_EQ(f.run("s0"), ShapeOutcome::Fail);  // 2^39 evaluations without the memo

  // A chain of 100000 references passes kMaxShapeReferenceDepth. It must end in Error with exactly
  // one diagnostic, not exhaust the stack.
  boost::json::array chain;
  constexpr int kChain = 100'000;
  for (int i = 0; i < kChain; ++i) {
    boost::json::object shape;
    shape["id"] = fmt::format("c{}", i);
    if (i + 1 < kChain) shape["and"] = boost::json::array{boost::json::value(fmt::format("c{}", i + 1))};
    chain.push_back(std::move(shape));
  }
  ShapeFixture deep("[]");
  deep.shapes = std::move(chain);
  deep.table = ShapeTable::from_shapes(deep.shapes);
  EXPECT_EQ(deep.run("c0"), ShapeOutcome::Error);
  ASSERT_EQ(deep.diagnostics.size(), 1u);
  EXPECT_EQ(deep.diagnostics[0].message,
            fmt::format("shape references nest deeper than {}", kMaxShapeReferenceDepth));
}

}  // namespace
}  // namespace quorvane::eval
