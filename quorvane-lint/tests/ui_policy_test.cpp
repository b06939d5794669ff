/*
 * Checks the UI policy built into the linter and the strict reader that loads a policy from JSON
 * text. The built policy is probed through data_type_compatibility, the input-component table, and
 * the catalog and responsive sections. read_ui_policy is fed small texts to show several
 * behaviours: it takes each record either as an object with named fields or as an array in field
 * order, skips unknown keys, and lets a later map key replace an earlier one. It refuses missing,
 * duplicate or mistyped fields, wrong array lengths and trailing text, each with the exact message
 * shown.
 */
#include "quorvane/lint/ui_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::lint {
namespace {

// One lookup: a component name, a data type and the compatibility the policy should give for that
// pair.
struct CompatCase {
  const char* component;
  const char* data_type;
  DataTypeCompatibility expected;
};

class DataTypeCompatibilityTest : public ::testing::TestWithParam<CompatCase> {};

TEST_P(DataTypeCompatibilityTest, FollowsTheEmbeddedPolicy) {
  const auto& c = GetParam();
  // The streamed names show which row failed.
  EXPECT_EQ(data_type_compatibility(c.component, c.data_type), c.expected)
      << c.component << " / " << c.data_type;
}

// The rows cover all four outcomes: Strict, Authoring, Incompatible, and NoPolicy, the last both
// for a component that is not an input (Stack) and for a name the policy lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataTypeCompatibilityTest,
    ::testing::Values(CompatCase{"TextInput", "uri", DataTypeCompatibility::Strict},
                      CompatCase{"TextInput", "money", DataTypeCompatibility::Authoring},
                      CompatCase{"NumberInput", "money", DataTypeCompatibility::Authoring},
                      CompatCase{"MoneyInput", "money", DataTypeCompatibility::Strict},
                      CompatCase{"Toggle", "date", DataTypeCompatibility::Incompatible},
                      CompatCase{"Stack", "string", DataTypeCompatibility::NoPolicy},
                      CompatCase{"Widget", "string", DataTypeCompatibility::NoPolicy},
                      // names compare exactly
                      CompatCase{"textinput", "string", DataTypeCompatibility::NoPolicy},
                      CompatCase{"TextInput", "String", DataTypeCompatibility::Incompatible}));

TEST(UiPolicyTest, OnlyTheThreeChoiceInputsRequireOptions) {
  const auto& inputs = ui_policy().input_components;
  // There are twelve input components. The loop checks each one's options flag and that the lookup
  // returns the address of the same table entry, not a copy.
  ASSERT_EQ(inputs.size(), 12u);
  for (const auto& [name, policy] : inputs) {
    const bool choice = name == "Select" || name == "CheckboxGroup" || name == "RadioGroup";
    EXPECT_EQ(policy.requires_options, choice) << name;
    EXPECT_EQ(input_component_policy(name), &policy);
  }
  EXPECT_EQ(input_component_policy("Stack"), nullptr);
}

TEST(UiPolicyTest, CatalogAndResponsiveSections) {
  const UiPolicy& p = ui_policy();
  // The catalog keeps its order: Section comes first, ActionButton sits at index 17 and Popover
  // comes last.
  ASSERT_EQ(p.components.size(), 33u);
  EXPECT_EQ(p.components.front().name, "Section");
  EXPECT_EQ(p.components[17].name, "ActionButton");
  EXPECT_EQ(p.components.back().name, "Popover");
  EXPECT_EQ(p.responsive.forbidden_keys,
            (NameSet{"component", "bind", "when", "children", "responsive"}));
  EXPECT_EQ(p.responsive.base_allowed_props.size(), 10u);
  // There is one responsive entry for each of the 33 catalog components.
  EXPECT_EQ(p.responsive.allowed_props_by_component.size(), 33u);
  // Components with an empty entry may override only the base properties.
  for (const char* name : {"ConditionalGroup", "Accordion", "Divider"}) {
    auto it = p.responsive.allowed_props_by_component.find(name);
    ASSERT_NE(it, p.responsive.allowed_props_by_component.end()) << name;
    EXPECT_TRUE(it->second.empty()) << name;
  }
  // A non-empty entry adds properties beyond the base list, such as showCurrency for MoneyInput.
  EXPECT_TRUE(p.responsive.allowed_props_by_component.at("MoneyInput").contains("showCurrency"));
  // Built once: every reader gets the same value.
  EXPECT_EQ(&ui_policy(), &p);
}

// A small policy text with one input component, used to probe the strict reader.
std::string policy_text(const std::string& input_entry, const std::string& extra = "") {
  // Any extra text must end in a comma, since it is spliced in just before inputComponents.
  return R"({"components":[{"name":"Stack","category":"layout"}],)" + extra +
         R"("inputComponents":{"Toggle":)" + input_entry +
         R"(},"responsive":{"forbiddenKeys":[],"baseAllowedProps":["style"],"allowedPropsByComponent":{}}})";
}

TEST(ReadUiPolicyTest, AcceptsRecordsAsObjectsOrArraysAndSkipsUnknownKeys) {
  // Object form: the repeated "boolean" collapses into one set member, and the unknown keys note
  // and description are ignored.
  auto a = read_ui_policy(policy_text(
      R"({"strictDataTypes":["boolean","boolean"],"authoringDataTypes":[],"requiresOptions":false,"note":{"x":1}})",
      R"("description":7,)"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->input_components.at("Toggle").strict_data_types, NameSet{"boolean"});
  // Array form: the three elements are read in field order, giving strict types, then authoring
  // types, then requiresOptions.
  auto b = read_ui_policy(policy_text(R"([["boolean"],["string"],true])"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->input_components.at("Toggle").requires_options);
  EXPECT_TRUE(b->input_components.at("Toggle").authoring_data_types.contains("string"));
  // The whole policy given as arrays, in the order components, inputComponents, responsive, with
  // each component given by its name alone.
  auto whole = read_ui_policy(R"([[["Stack"]],{},[[],[],{}]])");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->components[0].name, "Stack");
}

TEST(ReadUiPolicyTest, LaterMapKeyReplacesEarlier) {
  // Duplicate map keys are accepted and the last one wins, unlike duplicate struct fields, which
  // the error cases below refuse.
  auto p = read_ui_policy(
      R"({"components":[],"inputComponents":{"A":[[],[],false],"A":[[],[],true]},)"
      R"("responsive":[[],[],{"X":["a"],"X":["b"]}]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->input_components.at("A").requires_options);
  EXPECT_EQ(p->responsive.allowed_props_by_component.at("X"), NameSet{"b"});
}

struct ReadErrorCase {
  std::string text;
  std::string error;
};

class ReadUiPolicyErrorTest : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadUiPolicyErrorTest, RefusesWithTheReadersMessage) {
  // Each text must fail to read, and its error must match the expected message word for word.
  auto p = read_ui_policy(GetParam().text);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUiPolicyErrorTest,
    ::testing::Values(
        ReadErrorCase{policy_text(R"({"strictDataTypes":[],"authoringDataTypes":[]})"),
                      "missing field `requiresOptions`"},
        ReadErrorCase{policy_text(
                          R"({"strictDataTypes":[],"strictDataTypes":[],"authoringDataTypes":[],"requiresOptions":true})"),
                      "duplicate field `strictDataTypes`"},
        ReadErrorCase{policy_text(R"([[],[]])"),
                      "invalid length 2, expected struct InputComponentPolicy with 3 elements"},
        ReadErrorCase{R"([[],{}])", "invalid length 2, expected struct UiPolicy with 3 elements"},
        ReadErrorCase{R"({"components":[[]],"inputComponents":{},"responsive":[[],[],{}]})",
                      "invalid length 0, expected struct ComponentPolicy with 1 element"},
        ReadErrorCase{R"({"components":[],"inputComponents":{},"responsive":[[],[]]})",
                      "invalid length 2, expected struct ResponsivePolicy with 3 elements"},
        ReadErrorCase{policy_text(R"([[],[],"yes"])"),
                      "invalid type: string \"yes\", expected a boolean"},
        ReadErrorCase{policy_text(R"([["a",1],[],true])"),
                      "invalid type: integer `1`, expected a string"},
        ReadErrorCase{R"({"inputComponents":{},"responsive":[[],[],{}]})", "missing field `components`"}));

TEST(ReadUiPolicyTest, TrailingTextIsRefused) {
  // Non-whitespace text after the value is refused, while trailing spaces, a newline and a tab are
  // accepted.
  auto p = read_ui_policy(R"({"components":[],"inputComponents":{},"responsive":[[],[],{}]} x)");
  EXPECT_FALSE(p);
  auto ok = read_ui_policy("{\"components\":[],\"inputComponents\":{},\"responsive\":[[],[],{}]}\n\t ");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace quorvane::lint
