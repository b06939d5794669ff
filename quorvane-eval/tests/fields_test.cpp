// Field validation through `validate_field`: the findings of each check with their exact codes
// and messages, their order, the host left exactly as found, repeat instances reading their own
// row, registry extension checks and repeat cardinality.
#include "quorvane/eval/revalidate/fields.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/revalidate/env.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/zux_json.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {
namespace {

namespace json = boost::json;

// Builds a field item whose key is the text after the last dot of its path. For example,
// "group.a[1].b" gets key "b" and "name" gets key "name".
ItemNode field(std::string path, std::optional<std::string> data_type = std::nullopt) {
  ItemNode node;
  node.path = path;
  const std::size_t dot = path.rfind('.');
  node.key = dot == std::string::npos ? path : path.substr(dot + 1);
  node.data_type = std::move(data_type);
  return node;
}

// One revalidation environment over a values map, the way revalidation builds it: the repeat
// index from the items and values, the extensions by name; the host holds
// every value (except arrays of objects) as a field and each repeat group's instance array.
struct Fixture {
  // The top-level items validated by run, in this order; children are reached through their group.
  std::vector<ItemNode> items;
  // Flat values keyed by path, for example "items[0].qty", as the driver leaves them after opening
  // sent containers.
  ValuesMap values;
  // Indexed by name in run. A later extension with the same name replaces an earlier one in that
  // map.
  std::vector<LoadedExtension> extensions;
  // Passed to the environment only when with_repeat_counts is set; otherwise the environment gets
  // null.
  std::unordered_map<std::string, std::uint64_t> repeat_counts;
  bool with_repeat_counts = false;
  // The version that extension compatibility ranges are matched against. With "1.0.0", a range of
  // ">=2.0.0" does not match.
  std::string version = "1.0.0";
  // Tests may set fields here before run, to check that validation puts them back.
  zux::ContextHost host;
  std::vector<ValidationResult> validations;
  // Expression diagnostics written through the DiagnosticLog that run creates.
  std::vector<EvalDiagnostic> diagnostics;
  // The rows of the repeat groups the test's items and values stand for, given by the test.
  RowModel rows;
  // The rows the data sent, by group (what the driver counts for MIN_REPEAT and MAX_REPEAT).
  std::unordered_map<std::string, std::uint64_t> sent_rows;

  // Builds the environment, binds the values and group arrays into the host, then validates each
  // top-level item in order. The rows and sent_rows members must already be filled in, because the
  // repeat index and the cardinality counts are read from them.
  void run() {
    RevalidationEnv env{items,
                        values,
                        enumerate_repeat_instances(items, values, rows),
                        ShapeTable(),
                        {},
                        version,
                        with_repeat_counts ? &repeat_counts : nullptr,
                        &sent_rows};
    // Points at the member RowModel, which outlives env because env is local to run.
    env.row_model = &rows;
    env.instance_objects.count_rows_by(&rows);
    // The map stores pointers into the extensions vector, which run does not change while env is
    // in use.
    for (const LoadedExtension& extension : extensions) env.extensions_by_name[extension.name] = &extension;
    for (const auto& entry : values) {
      const json::array* array = entry.value().if_array();
      // A value counts as rows only if it is a non-empty array whose elements are all objects.
      // Rows are not set as a field. For example, [{"qty": 1}] is skipped, while "[]", null and
      // [1, {}] become fields.
      bool rows = array != nullptr && !array->empty();
      if (rows) {
        for (const json::value& element : *array) rows = rows && element.is_object();
      }
      if (!rows) host.set_field(std::string(entry.key()), json_to_zux_value(entry.value(), std::nullopt));
    }
    InstanceObjects objects;
    // The bool named rows is local to the loop above, so this call gets the member RowModel.
    objects.count_rows_by(&rows);
    for (const ItemNode& node : items) {
      if (!node.repeatable) continue;
      // Only top-level repeatable items get their group array bound, at the group's own path. The
      // array comes from the instance objects rather than the raw value.
      if (const auto& array = objects.group_array(env.repeat_index, node.path, values)) {
        host.set_field(node.path, *array);
      }
    }
    DiagnosticLog log(diagnostics);
    for (const ItemNode& node : items) validate_field(env, node, host, validations, log);
  }

  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    // Codes come out in finding order, so comparing with Strings checks the order too.
    for (const ValidationResult& r : validations) out.emplace_back(r.code.text());
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const ValidationResult& r : validations) out.push_back(r.message);
    return out;
  }
};

using Strings = std::vector<std::string>;

// The required check treats null, the empty string, whitespace-only text and an empty array as
// empty. It treats false, 0, an empty object and text with any non-space character as filled.
TEST(ValidateField, RequiredCountsBlankTextAndEmptyArraysAsEmpty) {
  struct Case {
    const char* value;
    bool finding;
  };
  const Case cases[] = {{R"("")", true},  {R"("  \t ")", true}, {"[]", true},  {"null", true},
                        {"false", false}, {"0", false},         {"{}", false}, {R"(" x ")", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Fixture f;
    f.items.push_back(field("name"));
    f.items.back().required = true;
    f.values["name"] = json::parse(c.value);
    f.run();
    if (!c.finding) {
      EXPECT_TRUE(f.validations.empty());
      continue;
    }
    ASSERT_EQ(f.validations.size(), 1u);
    const ValidationResult& r = f.validations[0];
    EXPECT_EQ(r.path, "name");
    // A REQUIRED finding is an error with constraint kind Required, source Bind and no constraint
    // text.
    EXPECT_EQ(r.code, ValidationCode(FixedCode::REQUIRED));
    EXPECT_EQ(r.message, "Required");
    EXPECT_EQ(r.severity, ValidationSeverity::Error);
    EXPECT_EQ(r.constraint_kind, ConstraintKind::Required);
    EXPECT_EQ(r.source, ValidationSource::Bind);
    EXPECT_FALSE(r.constraint.has_value());
  }
}

TEST(ValidateField, AFieldReadsItsOwnEntryOnlyNeverAContainerAsSent) {
  // The driver opens every container the data sends into member paths before validation: an
  // entry holding a container is not walked into, so "group.a[1].b" is answered only by its own
  // entry.
  Fixture f;
  // "missing" has no entry at all, so it is reported as REQUIRED.
  f.items.push_back(field("missing"));
  f.items.back().required = true;
  // The "group" object holds a[1].b = "x", but this item has no entry of its own under
  // "group.a[1].b", so it is still reported as REQUIRED.
  f.items.push_back(field("group.a[1].b", "integer"));
  f.items.back().required = true;
  // Its own entry "y" is what gets checked (giving TYPE_MISMATCH), not the 1 inside the "group"
  // object.
  f.items.push_back(field("group.a[0].b", "integer"));
  f.values["group"] = json::parse(R"({"a": [{"b": 1}, {"b": "x"}]})");
  f.values["group.a[0].b"] = "y";
  f.run();
  EXPECT_EQ(f.codes(), (Strings{"REQUIRED", "REQUIRED", "TYPE_MISMATCH"}));
  EXPECT_EQ(f.validations[1].path, "group.a[1].b");
  EXPECT_EQ(f.validations[2].path, "group.a[0].b");
  EXPECT_EQ(f.validations[2].message, "Invalid integer");
}

TEST(ValidateField, BlankTextIsRequiredAndMistypedButEmptyTextSkipsTypeAndConstraint) {
  Fixture f;
  // Whitespace text is empty for required but is still tested against its dataType, so "   " gives
  // two findings.
  f.items.push_back(field("blank", "integer"));
  f.items.back().required = true;
  // This item is not required and its value is the empty string, so neither the integer test nor
  // "$ > 0" produces a finding.
  f.items.push_back(field("empty", "integer"));
  f.items.back().constraint = "$ > 0";
  f.values["blank"] = "   ";
  f.values["empty"] = "";
  f.run();
  EXPECT_EQ(f.codes(), (Strings{"REQUIRED", "TYPE_MISMATCH"}));
  EXPECT_EQ(f.messages(), (Strings{"Required", "Invalid integer"}));
  EXPECT_EQ(f.validations[1].constraint_kind, ConstraintKind::Type);
}

TEST(ValidateField, UnknownDataTypeGetsNoTest) {
  Fixture f;
  // "Integer" with a capital letter is not a known dataType, so "x" passes untested. The text "3"
  // still fails "number", because only JSON numbers pass.
  f.items.push_back(field("a", "Integer"));
  f.items.push_back(field("b", "number"));
  f.values["a"] = "x";
  f.values["b"] = "3";
  f.run();
  EXPECT_EQ(f.messages(), (Strings{"Invalid number"}));
}

TEST(ValidateField, ConstraintOutcomes) {
  struct Case {
    const char* constraint;
    const char* value;
    // Null means the item has no constraintMessage.
    std::optional<std::string> message;  // the constraint message, when the item has one
    // Null means the case expects no finding.
    std::optional<std::string> expected; // the finding's message, none for no finding
  };
  // The cases show how a constraint result decides. A true result, null, or a non-empty string
  // passes. False, the empty string, 0 and an empty array fail. A failure without a message reads
  // "Constraint failed: " followed by the constraint text. A message has its {{$}} segments filled
  // in, while a segment that does not parse is kept verbatim.
  const Case cases[] = {
      {"$ > 0", "5", std::nullopt, std::nullopt},
      {"$ > 0", "0", std::nullopt, "Constraint failed: $ > 0"},
      {"$ > 0", "0", "Must be positive, not {{$}}", "Must be positive, not 0"},
      {"$ > 0", "0", "Broken {{1 +}} segment", "Broken {{1 +}} segment"},
      {"null", "1", std::nullopt, std::nullopt},
      {"''", "1", std::nullopt, "Constraint failed: ''"},
      {"0", "1", std::nullopt, "Constraint failed: 0"},
      {"[]", "1", std::nullopt, "Constraint failed: []"},
      {"'x'", "1", std::nullopt, std::nullopt},
      {"$age >= 18", "17", std::nullopt, "Constraint failed: $age >= 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint);
    Fixture f;
    // The key "age" is also a host field, so "$age" reads the same value as "$".
    f.items.push_back(field("age", "integer"));
    f.items.back().constraint = c.constraint;
    f.items.back().constraint_message = c.message;
    f.values["age"] = json::parse(c.value);
    f.run();
    // Even the unparseable message segment yields no diagnostic.
    EXPECT_TRUE(f.diagnostics.empty());
    if (!c.expected) {
      EXPECT_TRUE(f.validations.empty());
      continue;
    }
    ASSERT_EQ(f.validations.size(), 1u);
    const ValidationResult& r = f.validations[0];
    EXPECT_EQ(r.code, ValidationCode(FixedCode::CONSTRAINT_FAILED));
    EXPECT_EQ(r.message, *c.expected);
    EXPECT_EQ(r.constraint, c.constraint);
    EXPECT_EQ(r.constraint_kind, ConstraintKind::Constraint);
    EXPECT_EQ(r.source, ValidationSource::Bind);
  }
}

TEST(ValidateField, TypeMismatchDoesNotStopTheConstraint) {
  Fixture f;
  f.items.push_back(field("n", "integer"));
  f.items.back().constraint = "$ > 5";
  // 2.5 fails the integer test, and the constraint is still evaluated: 2.5 > 5 is false, so both
  // findings appear, type first.
  f.values["n"] = 2.5;
  f.run();
  EXPECT_EQ(f.codes(), (Strings{"TYPE_MISMATCH", "CONSTRAINT_FAILED"}));
}

TEST(ValidateField, UnusableConstraints) {
  Fixture f;
  f.items.push_back(field("a"));
  f.items.back().constraint = "$ > (";
  f.items.push_back(field("b"));
  // The unknown function is reported even though the expression ends with "and false".
  f.items.back().constraint = "nosuch($) and false";
  f.values["a"] = 1;
  f.values["b"] = 1;
  f.run();
  ASSERT_EQ(f.validations.size(), 2u);
  EXPECT_EQ(f.codes(), (Strings{"CONSTRAINT_PARSE_ERROR", "CONSTRAINT_PARSE_ERROR"}));
  EXPECT_TRUE(f.validations[0].message.starts_with("Constraint expression error: parse error: "))
      << f.validations[0].message;
  // Something must follow the prefix: the parser's own error text.
  EXPECT_GT(f.validations[0].message.size(), std::string("Constraint expression error: parse error: ").size());
  EXPECT_EQ(f.validations[0].constraint, "$ > (");
  EXPECT_EQ(f.validations[1].message, "Constraint expression error: undefined function: nosuch");
  EXPECT_EQ(f.validations[1].constraint, "nosuch($) and false");
  // The evaluator's error for the unknown function is an expression diagnostic of the item.
  ASSERT_FALSE(f.diagnostics.empty());
  EXPECT_EQ(f.diagnostics[0].path, "b");
  EXPECT_EQ(f.diagnostics[0].expression, "nosuch($) and false");
  EXPECT_FALSE(f.diagnostics[0].shape_id.has_value());
}

// A constraint that would run for hours stops at the evaluator's default budget: it is unusable,
// not passing, and the walk goes on with the next item.
TEST(ValidateField, ConstraintOutOfBudgetIsAnErrorAndTheWalkGoesOn) {
  // The nested countWhere calls over 2000 elements would take about 2000 × 2000 × 2000 = 8 billion
  // steps, far beyond the evaluator's default step budget.
  Fixture f;
  json::array big;
  for (int i = 0; i < 2000; ++i) big.push_back(i);
  f.values["big"] = big;
  f.items.push_back(field("hostile"));
  f.items.back().constraint = "countWhere($big, countWhere($big, countWhere($big, true) > 0) > 0) > 0";
  f.items.push_back(field("next"));
  f.items.back().required = true;
  f.values["hostile"] = 1;
  f.run();
  ASSERT_EQ(f.validations.size(), 2u);
  EXPECT_EQ(f.validations[0].code, ValidationCode(FixedCode::CONSTRAINT_PARSE_ERROR));
  EXPECT_EQ(f.validations[0].message, "Constraint expression error: budget exceeded (steps)");
  // The next item is still validated after the budget error.
  EXPECT_EQ(f.validations[1].code, ValidationCode(FixedCode::REQUIRED));
  ASSERT_FALSE(f.diagnostics.empty());
  EXPECT_EQ(f.diagnostics.back().message, "budget exceeded (steps)");
}

TEST(ValidateField, HostFieldsAreRestoredExactly) {
  Fixture f;
  f.items.push_back(field("items[0].qty", "integer"));
  // This passes only if, during the constraint, "$" is 3, "$qty" is 3 and "$price" is the row's 2.
  f.items.back().constraint = "$ = $qty and $price = 2";
  f.values["items[0].qty"] = 3;
  f.values["items[0].price"] = 2;
  // One row of group "items" makes items[0].qty a row member, so its sibling keys are bound for
  // the constraint.
  f.rows.add_group("items", std::nullopt, "items", 1);
  // Bound before: the self field and one row key; absent before: the other row key.
  f.host.set_field("", zux::Value::string("outer self"));
  f.host.set_field("price", zux::Value::string("outer price"));
  f.run();
  // No finding means the row's price of 2 shadowed "outer price" during evaluation.
  EXPECT_TRUE(f.validations.empty());
  EXPECT_EQ(f.host.field_value(""), zux::Value::string("outer self"));
  EXPECT_EQ(f.host.field_value("price"), zux::Value::string("outer price"));
  // qty was bound only for the constraint and is removed again afterwards.
  EXPECT_FALSE(f.host.field_value("qty").has_value());

  Fixture g;
  g.items.push_back(field("total"));
  g.items.back().constraint = "$ > 0";
  g.values["total"] = 0;
  g.run();
  EXPECT_EQ(g.codes(), (Strings{"CONSTRAINT_FAILED"}));
  // With no outer self field, none is left behind after the constraint has read "$".
  EXPECT_FALSE(g.host.field_value("").has_value());
}

// Inside instance items[1], group references and bare keys read that instance's row.
TEST(ValidateField, RepeatInstanceReadsItsOwnRow) {
  Fixture f;
  ItemNode group = field("items");
  group.repeatable = true;
  for (int i = 0; i < 2; ++i) {
    ItemNode qty = field("items[" + std::to_string(i) + "].qty", "integer");
    qty.parent_path = "items";
    // "$items.price" is expected to read the current instance's price. In row 1 that is 0, so this
    // fails for items[1].qty but not for items[0].qty, where the price is 5.
    qty.constraint = "$items.price > 0";
    group.children.push_back(qty);
    ItemNode price = field("items[" + std::to_string(i) + "].price", "number");
    price.parent_path = "items";
    // Row 0 passes (5 > 0 and 1 < 5). Row 1 fails, since its price is 0 and its qty is 9.
    price.constraint = "$price > 0 and $qty < 5";
    group.children.push_back(price);
  }
  f.items.push_back(group);
  f.rows.add_group("items", std::nullopt, "items", 2);
  // The row array is not set as a field by run; the group array from the instance objects is bound
  // at "items" instead.
  f.values["items"] = json::parse(R"([{"qty": 1, "price": 5}, {"qty": 9, "price": 0}])");
  f.values["items[0].qty"] = 1;
  f.values["items[0].price"] = 5;
  f.values["items[1].qty"] = 9;
  f.values["items[1].price"] = 0;
  f.run();
  ASSERT_EQ(f.validations.size(), 2u);
  EXPECT_EQ(f.validations[0].path, "items[1].qty");
  EXPECT_EQ(f.validations[0].message, "Constraint failed: $items.price > 0");
  EXPECT_EQ(f.validations[0].constraint, "$items.price > 0");
  EXPECT_EQ(f.validations[1].path, "items[1].price");
  EXPECT_TRUE(f.diagnostics.empty());
}

TEST(ValidateField, NonRelevantGroupYieldsNothingBelowIt) {
  Fixture f;
  ItemNode group = field("contact");
  // The group is both required and non-relevant, and so is its child, yet neither is reported. The
  // sibling "other" still is.
  group.relevant = false;
  group.required = true;
  ItemNode child = field("contact.email");
  child.required = true;
  group.children.push_back(child);
  f.items.push_back(group);
  f.items.push_back(field("other"));
  f.items.back().required = true;
  f.run();
  EXPECT_EQ(f.validations.size(), 1u);
  EXPECT_EQ(f.validations[0].path, "other");
}

TEST(ValidateField, GroupFindingsComeBeforeChildren) {
  Fixture f;
  ItemNode group = field("items");
  group.repeatable = true;
  group.min_repeat = 2;
  ItemNode child = field("items[0].qty");
  child.parent_path = "items";
  child.required = true;
  group.children.push_back(child);
  f.items.push_back(group);
  f.values["items"] = json::parse(R"([{"note": "x"}])");
  f.values["items[0].note"] = "x";
  // The row model says 2 rows, but MIN_REPEAT counts the 1 row in sent_rows, so the minimum of 2
  // is missed.
  f.rows.add_group("items", std::nullopt, "items", 2);
  f.sent_rows["items"] = 1;
  f.run();
  // The group's cardinality finding comes before its child's REQUIRED.
  EXPECT_EQ(f.codes(), (Strings{"MIN_REPEAT", "REQUIRED"}));
  EXPECT_EQ(f.validations[0].message, "Minimum 2 entries required");
  EXPECT_EQ(f.validations[0].constraint_kind, ConstraintKind::Cardinality);
  EXPECT_EQ(f.validations[1].path, "items[0].qty");
}

TEST(ValidateField, RepeatCardinality) {
  struct Case {
    const char* data;
    std::optional<std::uint64_t> sent;   // the rows the driver counted as sent
    std::optional<std::uint64_t> given;  // repeatCounts for the group
    Strings messages;
  };
  // A given repeatCounts entry replaces the sent count. For example, sent 1 with given 2 passes,
  // and sent 2 with given 3 exceeds the maximum of 2. Given 3 over null data reports only the
  // maximum. With no sent count and no given count the count is 0, so the minimum fails even
  // though the data holds two rows.
  const Case cases[] = {
      {R"([{"a": 1}])", 1, std::nullopt, {"Minimum 2 entries required"}},
      {R"([{"a": 1}])", 1, 2, {}},
      {R"([{"a": 1}, {"a": 2}])", 2, std::nullopt, {}},
      {R"([{"a": 1}, {"a": 2}])", 2, 3, {"Maximum 2 entries allowed"}},
      {"null", 0, 3, {"Maximum 2 entries allowed"}},
      // No count given: no rows were sent.
      {R"([{"a": 1}, {"a": 2}])", std::nullopt, std::nullopt, {"Minimum 2 entries required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Fixture f;
    ItemNode group = field("items");
    group.repeatable = true;
    group.min_repeat = 2;
    group.max_repeat = 2;
    f.items.push_back(group);
    // A sent count is recorded only when the case gives one.
    if (c.sent) f.sent_rows["items"] = *c.sent;
    f.values["items"] = json::parse(c.data);
    if (c.given) {
      f.with_repeat_counts = true;
      f.repeat_counts["items"] = *c.given;
      // An entry for another group must not affect "items".
      f.repeat_counts["unrelated"] = 0;
    }
    f.run();
    EXPECT_EQ(f.messages(), c.messages);
  }
}

// Only the name is set; every other member keeps its default. The LaterRegistryEntry test shows
// that such an entry produces no finding.
LoadedExtension extension(std::string name) {
  LoadedExtension e;
  e.name = std::move(name);
  return e;
}

TEST(ValidateField, ExtensionStatusAndVersion) {
  struct Case {
    const char* status;
    std::optional<std::string> notice;
    std::optional<std::string> version;
    Strings codes;
    Strings messages;
  };
  // Status is matched case-sensitively, so "Deprecated" is ignored. A deprecation notice replaces
  // the default message. The range is matched against Fixture's version 1.0.0, so ">=2.0.0"
  // mismatches while ">=1.0.0 <2.0.0" holds. A retired status and a mismatch are both reported,
  // status first.
  const Case cases[] = {
      {"stable", std::nullopt, std::nullopt, {}, {}},
      {"deprecated", std::nullopt, std::nullopt, {"EXTENSION_DEPRECATED"}, {"Extension 'x-tax' is deprecated"}},
      {"deprecated", "Use x-tax2 instead.", std::nullopt, {"EXTENSION_DEPRECATED"}, {"Use x-tax2 instead."}},
      {"Deprecated", std::nullopt, std::nullopt, {}, {}},
      {"retired", std::nullopt, std::nullopt, {"EXTENSION_RETIRED"}, {"Extension 'x-tax' is retired"}},
      {"stable", std::nullopt, ">=2.0.0", {"EXTENSION_COMPATIBILITY_MISMATCH"},
       {"Extension 'x-tax' requires quorvane version >=2.0.0"}},
      {"stable", std::nullopt, ">=1.0.0 <2.0.0", {}, {}},
      {"retired", std::nullopt, ">=2.0.0", {"EXTENSION_RETIRED", "EXTENSION_COMPATIBILITY_MISMATCH"},
       {"Extension 'x-tax' is retired", "Extension 'x-tax' requires quorvane version >=2.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.version.value_or(""));
    Fixture f;
    f.items.push_back(field("tax"));
    f.items.back().extensions = {"x-tax"};
    f.values["tax"] = "";  // blank: only status and version are checked
    LoadedExtension e = extension("x-tax");
    e.status = c.status;
    e.deprecation_notice = c.notice;
    e.quorvane_version = c.version;
    f.extensions.push_back(e);
    f.run();
    EXPECT_EQ(f.codes(), c.codes);
    EXPECT_EQ(f.messages(), c.messages);
    // Extension findings have source External, constraint kind Constraint and no constraint text.
    for (const ValidationResult& r : f.validations) {
      EXPECT_EQ(r.source, ValidationSource::External);
      EXPECT_EQ(r.constraint_kind, ConstraintKind::Constraint);
      EXPECT_FALSE(r.constraint.has_value());
    }
    // Deprecation alone is Info. Any other first finding is a Warning.
    if (c.codes.size() == 1 && c.codes[0] == "EXTENSION_DEPRECATED") {
      EXPECT_EQ(f.validations[0].severity, ValidationSeverity::Info);
    } else if (!c.codes.empty()) {
      EXPECT_EQ(f.validations[0].severity, ValidationSeverity::Warning);
    }
  }
}

TEST(ValidateField, UnresolvedExtensionIsTheOnlyFinding) {
  Fixture f;
  f.items.push_back(field("tax"));
  f.items.back().extensions = {"x-missing", "x-known"};
  f.values["tax"] = "anything";
  LoadedExtension known = extension("x-known");
  known.pattern = "^[0-9]+$";
  f.extensions.push_back(known);
  f.run();
  // "x-missing" is an Error, and "x-known" is still checked after it: "anything" fails its
  // pattern. With no display name, the message uses the extension's name.
  EXPECT_EQ(f.codes(), (Strings{"UNRESOLVED_EXTENSION", "PATTERN_MISMATCH"}));
  EXPECT_EQ(f.validations[0].message,
            "Unresolved extension 'x-missing': no matching registry entry loaded");
  EXPECT_EQ(f.validations[0].severity, ValidationSeverity::Error);
  EXPECT_EQ(f.validations[1].message, "Must be a valid x-known");
}

TEST(ValidateField, RegistryConstraints) {
  struct Case {
    const char* value;
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> max_length;
    std::optional<double> minimum;
    std::optional<double> maximum;
    Strings messages;
  };
  // The cases show four things. A pattern matches anywhere unless anchored, so "[0-9]" finds the 1
  // in "a1b". A pattern that does not compile checks nothing. The nested-repetition pattern still
  // reports a mismatch. Lookaheads are accepted.
  const Case cases[] = {
      {R"("12a")", "^[0-9]+$", std::nullopt, std::nullopt, std::nullopt, {"Must be a valid Tax id"}},
      {R"("a1b")", "[0-9]", std::nullopt, std::nullopt, std::nullopt, {}},
      {R"("a1b")", "(unbalanced", std::nullopt, std::nullopt, std::nullopt, {}},
      {R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")", "^(a+)+$", std::nullopt, std::nullopt, std::nullopt,
       {"Must be a valid Tax id"}},
      {R"("ab12")", "^(?=.*[0-9])(?!.*z)", std::nullopt, std::nullopt, std::nullopt, {}},
      {R"("h\u00e9\u00e9")", std::nullopt, 3, std::nullopt, std::nullopt, {}},
      {R"("abcd")", std::nullopt, 3, std::nullopt, std::nullopt, {"Tax id must be at most 3 characters"}},
      {"4", std::nullopt, 3, 5.0, std::nullopt, {"Tax id must be at least 5"}},
      {R"("4")", std::nullopt, std::nullopt, 5.0, std::nullopt, {}},
      {"3", std::nullopt, std::nullopt, std::nullopt, 2.5, {"Tax id must be at most 2.5"}},
      {"0.00005", std::nullopt, std::nullopt, 0.0001, std::nullopt, {"Tax id must be at least 0.0001"}},
      {"18446744073709551615", std::nullopt, std::nullopt, -3.0, 1e19, {"Tax id must be at most 10000000000000000000"}},
      {"[]", "^x$", 0, 5.0, std::nullopt, {}},
      {R"({"a": 1})", "^x$", 0, 5.0, 1.0, {}},
      {R"("abcd")", "^[0-9]+$", 3, std::nullopt, std::nullopt,
       {"Must be a valid Tax id", "Tax id must be at most 3 characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Fixture f;
    f.items.push_back(field("tax"));
    f.items.back().extensions = {"x-tax"};
    f.values["tax"] = json::parse(c.value);
    LoadedExtension e = extension("x-tax");
    e.display_name = "Tax id";
    e.pattern = c.pattern;
    e.max_length = c.max_length;
    e.minimum = c.minimum;
    e.maximum = c.maximum;
    f.extensions.push_back(e);
    f.run();
    EXPECT_EQ(f.messages(), c.messages);
  }
}

TEST(ValidateField, LaterRegistryEntryOfTheSameNameWins) {
  Fixture f;
  f.items.push_back(field("tax"));
  f.items.back().extensions = {"x-tax"};
  f.values["tax"] = 1;
  f.extensions.push_back(extension("x-tax"));
  // The first entry is retired; the second, with default status, replaces it by name, so no
  // finding is made.
  f.extensions.back().status = "retired";
  f.extensions.push_back(extension("x-tax"));
  f.run();
  EXPECT_TRUE(f.validations.empty());
}

}  // namespace
}  // namespace quorvane::eval

namespace quorvane::eval {
namespace {

// A row binding binds the members of every row around the path's parent and of the parent
// itself (no other prefix), typed by their dataType, and each row's plain groups as the objects
// their members make; a plain group outside rows, a list the form does not
// declare and a key ending in "." bind nothing; releasing puts every touched field back.
TEST(RowBinding, BindsTheRowsAroundThePathAndRestoresExactly) {
  // Each value is flat. "g.a" is a plain group outside any row, and "notes[0]" belongs to a list
  // that no group declares.
  ValuesMap values;
  values["items[0].qty"] = 1;
  values["items[0].price"] = 2;
  values["items[0].due"] = "2024-05-01";
  values["items[0].sub.x"] = 3;
  values["items[0].notes[0]"] = 5;
  values["g.a"] = 7;
  values["total"] = 4;
  std::vector<ItemNode> items;
  // The only declared item is "due", typed date, so its bound value is read as a date.
  ItemNode due = field("items[0].due", "date");
  items.push_back(due);
  RowModel rows;
  rows.add_group("items", std::nullopt, "items", 1);
  const RepeatIndex repeat_index = enumerate_repeat_instances(items, values, rows);
  InstanceObjects objects;
  objects.count_rows_by(&rows);

  struct Case {
    const char* path;
    std::vector<std::string> bound;
  };
  // The cases work as follows. A row member binds every key of its row, with "sub" bound as an
  // object. Under "items[0].sub", x is added from the parent. A parent that is neither a row nor a
  // plain group in a row ("items[0].sub.x") binds only the row. "total", the plain group "g"
  // outside rows, and the missing row 1 bind nothing.
  const Case cases[] = {
      {"items[0].qty", {"qty", "price", "due", "sub"}},
      {"items[0].sub.y", {"qty", "price", "due", "sub", "x"}},
      {"total", {}},
      {"g.b", {}},
      {"items[1].qty", {}},
      {"items[0].sub.x.deeper", {"qty", "price", "due", "sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The host holds every value at its path, as revalidation puts them.
    zux::ContextHost host;
    for (const auto& entry : values) {
      host.set_field(std::string(entry.key()),
                     stored_field_value(entry.value(), repeat_index, entry.key()));
    }
    // "price" is already a field, so binding it shadows it without growing the field count, and
    // release must give back "outer".
    host.set_field("price", zux::Value::string("outer"));
    const std::size_t before = host.field_map().size();
    {
      RowBinding binding(repeat_index, rows, host, RowBinding::RowObjects{&objects, &values});
      binding.enter(c.path);
      EXPECT_EQ(binding.binds_fields(), !c.bound.empty());
      std::size_t fields = before;
      for (const std::string& key : c.bound) {
        EXPECT_TRUE(host.field_value(key).has_value()) << key;
        if (key != "price") ++fields;
      }
      EXPECT_EQ(host.field_map().size(), fields);
      if (!c.bound.empty()) {
        EXPECT_EQ(host.field_value("qty"), json_to_zux_value(1, std::nullopt));
        // A date-typed member is read as a date, as the expression would see its own value.
        EXPECT_EQ(host.field_value("due"), json_to_zux_value("2024-05-01", "date"));
        // The plain group reads as its object.
        zux::ObjectMap sub;
        sub.insert("x", json_to_zux_value(3, std::nullopt));
        EXPECT_EQ(host.field_value("sub"), zux::Value::object(std::move(sub)));
      }
    }
    EXPECT_EQ(host.field_value("price"), zux::Value::string("outer"));
    // After release the count matches, so every key that was added has been removed.
    EXPECT_EQ(host.field_map().size(), before);
    for (const char* key : {"qty", "due", "x", "sub", "a", "notes[0]", "notes"}) {
      EXPECT_FALSE(host.field_value(key).has_value()) << key;
    }
  }
}

// Moving one binding along a walk of paths (rows of one group, rows of an inner group, a plain
// group in a row, paths outside rows, back again) leaves the host, fields and repeat frames, at
// every step as a fresh binding of the path would, and releasing puts back every field and frame
// as they were before the walk.
TEST(RowBinding, MovingAlongAWalkMatchesAFreshBinding) {
  ValuesMap values;
  for (int row = 0; row < 3; ++row) {
    const std::string prefix = "items[" + std::to_string(row) + "].";
    values[prefix + "qty"] = row;
    values[prefix + "price"] = row * 10;
    values[prefix + "g.b"] = row + 100;
    for (int inner = 0; inner < 2; ++inner) {
      values[prefix + "s[" + std::to_string(inner) + "].qty"] = row * 10 + inner;
    }
  }
  // Row 3 has only a price and no inner rows. This checks that a walk moving from a row with other
  // keys leaves no stale members behind.
  values["items[3].price"] = 7;  // same parent shape, other keys
  values["notes[0].qty"] = "n";
  values["total"] = 4;
  RowModel rows;
  rows.add_group("items", std::nullopt, "items", 4);
  for (int row = 0; row < 4; ++row) {
    const std::string at = "items[" + std::to_string(row) + "]";
    // Each row gets an inner group "s" under it: two rows each for items[0] to items[2], and none
    // for items[3].
    rows.add_group(at + ".s", at, "s", row < 3 ? 2 : 0);
  }
  rows.add_group("notes", std::nullopt, "notes", 1);
  // No items are given, so the repeat index comes from the values and the row model alone.
  const RepeatIndex repeat_index = enumerate_repeat_instances({}, values, rows);
  InstanceObjects objects;
  objects.count_rows_by(&rows);
  const RowBinding::RowObjects from{&objects, &values};
  // The walk moves between rows of one group, into and out of inner rows, into a plain group, out
  // to a top-level field, into an undeclared list, and back into rows.
  const char* const walk[] = {"items[0].qty",      "items[1].qty",     "items[2].price",
                              "items[2].s[1].qty", "items[2].s[0].qty", "items[1].s[0].qty",
                              "items[1].g.b",      "total",             "items[1].qty",
                              "items[3].price",    "notes[0].qty",      "items[2].qty",
                              "items[0].s[1].qty"};

  // Lists the repeat frames from innermost to outermost by following parent links, as pairs of
  // current item and index.
  const auto frames_of = [](const zux::ContextHost& host) {
    std::vector<std::pair<zux::Value, std::uint64_t>> out;
    for (const zux::RepeatContext* frame = host.repeat_context(); frame;
         frame = frame->parent.get()) {
      out.emplace_back(frame->current_item, frame->index);
    }
    return out;
  };
  // The host holds every value at its path and each inner group's rows at the group's path, as
  // revalidation binds them.
  const auto prepare = [&values](zux::ContextHost& host) {
    for (const auto& entry : values) {
      host.set_field(std::string(entry.key()), json_to_zux_value(entry.value(), std::nullopt));
    }
    // Outer values for qty, total and s, so that shadowing and restoring can be seen. Each
    // items[r].s also holds a one-element marker array.
    for (const char* key : {"qty", "total", "s"}) host.set_field(key, zux::Value::string("outer"));
    for (int row = 0; row < 3; ++row) {
      host.set_field("items[" + std::to_string(row) + "].s",
                     zux::Value::array({zux::Value::string(std::to_string(row))}));
    }
  };
  zux::ContextHost moved;
  prepare(moved);
  {
    // One binding is kept for the whole walk. At each step it is compared with a fresh binding of
    // the same path on an identically prepared host.
    RowBinding moving(repeat_index, rows, moved, from, true);
    for (const char* path : walk) {
      SCOPED_TRACE(path);
      moving.enter(path);
      zux::ContextHost fresh;
      prepare(fresh);
      RowBinding once(repeat_index, rows, fresh, from, true);
      once.enter(path);
      EXPECT_EQ(moved.field_map().size(), fresh.field_map().size());
      for (const auto& [key, value] : fresh.field_map()) {
        const std::optional<zux::Value> other = moved.field_value(key);
        ASSERT_TRUE(other.has_value()) << key;
        // The values must be identical, not just equal.
        EXPECT_TRUE(zux::Value::identical(*other, value)) << key;
      }
      const auto moved_frames = frames_of(moved);
      const auto fresh_frames = frames_of(fresh);
      ASSERT_EQ(moved_frames.size(), fresh_frames.size());
      for (std::size_t i = 0; i < fresh_frames.size(); ++i) {
        // Frame count, indices and current items must all agree at every depth.
        EXPECT_EQ(moved_frames[i].second, fresh_frames[i].second);
        EXPECT_TRUE(zux::Value::identical(moved_frames[i].first, fresh_frames[i].first));
      }
    }
  }
  // A freshly prepared host is the reference for the state before the walk, since moved was
  // prepared the same way.
  zux::ContextHost before;
  prepare(before);
  EXPECT_EQ(moved.field_map().size(), before.field_map().size());
  for (const auto& [key, value] : before.field_map()) {
    EXPECT_EQ(moved.field_value(key), value) << key;
  }
  EXPECT_EQ(moved.repeat_context(), nullptr);
}

// What an expression can read of a row binding, from its tree alone: the first names of its
// field references (which the bound keys are compared with), the repeat frames and `$`.
TEST(RowScope, ScopeReadsTellWhichBindingsAnExpressionCanSee) {
  struct Case {
    const char* expression;
    std::vector<std::string> roots;
    bool frames;
    bool self;
  };
  // Only the first name of a field reference is a root, so "$price.amount" gives "price" and
  // "$items[1].qty" gives "items". "@grand" adds no root. "@current", "@index", "@count" and
  // prev() read the frames, and a bare "$" reads self.
  const Case cases[] = {
      {"$ >= 0", {}, false, true},
      {"$qty > 1", {"qty"}, false, false},
      {"$price.amount > 1", {"price"}, false, false},
      {"valid($price)", {"price"}, false, false},
      {"$items[1].qty < 50 and sum($items[*].price) > 0", {"items"}, false, false},
      {"$total + @grand", {"total"}, false, false},
      {"@current.qty > 0", {}, true, false},
      {"@index > 1 or @count > 1", {}, true, false},
      {"prev() == null", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // Every case is a valid expression, so a parse failure fails the test before ScopeReads is
    // consulted.
    const std::expected<zux::Expr, zux::ParseError> tree = zux::parse(c.expression);
    ASSERT_TRUE(tree.has_value());
    const ScopeReads reads = ScopeReads::of(*tree);
    EXPECT_EQ(reads.roots, c.roots);
    EXPECT_EQ(reads.frames, c.frames);
    EXPECT_EQ(reads.self, c.self);
  }
}

}  // namespace
}  // namespace quorvane::eval
