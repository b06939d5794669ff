/*
 * Tests the text rewrites that prepare_source applies to an expression, plus two path helpers.
 * prepare_source takes the text, the current item's path, a self-reference flag, repeat groups
 * with counts, and group field paths. Its three rewrites, seen together in all_phases, are these:
 * a lone $ becomes the item's own field, references to enclosing groups are pinned to the current
 * instances, and group field paths gain [*]. split_path_segments and derive_group_field_paths are
 * checked with direct examples.
 */
#include "zux/prepare_host.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zux {
namespace {

struct PrepareCase {
  const char* name;
  std::string expression;
  // The indexed path of the item the expression belongs to. Its last segment names the self
  // reference, and its indexes pin outer groups.
  std::string current_item_path;
  // Enables the $ rewrite. It is off in the pinning and wildcard rows, so only the phase under
  // test acts.
  bool replace_self_ref;
  // Each group listed here is registered in RepeatCounts with count 3. Inner groups are keyed by
  // their indexed path, such as 'orders[1].lines'.
  std::vector<std::string> repeat_groups;
  std::vector<std::string> group_field_paths;
  std::string expected;
};

class PrepareSourceTest : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareSourceTest, Rewrites) {
  const PrepareCase& c = GetParam();
  RepeatCounts counts;
  for (const std::string& group : c.repeat_groups) counts.emplace(group, 3);
  EXPECT_EQ(prepare_source(c.expression, c.current_item_path, c.replace_self_ref, counts,
                           c.group_field_paths),
            c.expected);
}

const std::string kLinePath = "orders[1].lines[0].amount";
// The outer group, and the indexed path of the inner group that holds kLinePath.
const std::vector<std::string> kOrderGroups = {"orders", "orders[1].lines"};
const std::vector<std::string> kLinesAmount = {"lines.amount"};

// A lone $ becomes $ plus the item path's last segment without its index: $amount here, and
// $orders for 'orders[1]'. A $ next to a name character, or inside single or double quotes, is
// left alone; a \' does not close a quote. An empty item path or a false flag leaves the text
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    SelfReference, PrepareSourceTest,
    ::testing::Values(
        PrepareCase{"alone", "$", kLinePath, true, {}, {}, "$amount"},
        PrepareCase{"compared", "$ > 0", kLinePath, true, {}, {}, "$amount > 0"},
        PrepareCase{"with_member", "$.x", kLinePath, true, {}, {}, "$amount.x"},
        PrepareCase{"named_reference_stays", "$x", kLinePath, true, {}, {}, "$x"},
        PrepareCase{"after_identifier_stays", "a$", kLinePath, true, {}, {}, "a$"},
        PrepareCase{"quoted_stays", "'$'", kLinePath, true, {}, {}, "'$'"},
        PrepareCase{"double_quoted_stays", "\"$\" & $", kLinePath, true, {}, {}, "\"$\" & $amount"},
        PrepareCase{"escaped_quote_keeps_literal_open", R"('it\'s $' & $)", kLinePath, true, {}, {},
                    R"('it\'s $' & $amount)"},
        PrepareCase{"switched_off", "$ > 0", kLinePath, false, {}, {}, "$ > 0"},
        PrepareCase{"empty_item_path", "$ > 0", "", true, {}, {}, "$ > 0"},
        PrepareCase{"instance_path_names_group", "$", "orders[1]", true, {}, {}, "$orders"},
        PrepareCase{"non_ascii_name", "$ + 1", "größe", true, {}, {}, "$größe + 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// $g.name is rewritten only when g's indexed path is a registered group holding the item. The
// innermost such group drops to the bare field ($lines.qty becomes qty). Outer groups gain their
// path with each index plus one. In a[0].b[4].c[2].f, for example, $b.x becomes a[1].b[5].x.
// Quoted text is left alone.
INSTANTIATE_TEST_SUITE_P(
    InstancePinning, PrepareSourceTest,
    ::testing::Values(
        PrepareCase{"example", "$lines.qty * $orders.rate", kLinePath, false, kOrderGroups, {},
                    "qty * orders[2].rate"},
        PrepareCase{"inner_group_not_a_key", "$lines.qty", kLinePath, false, {"orders"}, {}, "$lines.qty"},
        PrepareCase{"no_repeat_counts", "$lines.qty", kLinePath, false, {}, {}, "$lines.qty"},
        PrepareCase{"inside_literal_stays", "'$lines.qty' & $lines.qty", kLinePath, false, kOrderGroups, {},
                    "'$lines.qty' & qty"},
        PrepareCase{"digit_is_no_identifier_start", "$lines.9x", kLinePath, false, kOrderGroups, {},
                    "$lines.9x"},
        PrepareCase{"rest_of_path_kept", "$lines.qty.total", kLinePath, false, kOrderGroups, {}, "qty.total"},
        PrepareCase{"index_after_field_kept", "$orders.tags[2]", kLinePath, false, kOrderGroups, {},
                    "orders[2].tags[2]"},
        PrepareCase{"group_at_end_of_text", "$lines", kLinePath, false, kOrderGroups, {}, "$lines"},
        PrepareCase{"group_then_dot_at_end", "$lines.", kLinePath, false, kOrderGroups, {}, "$lines."},
        PrepareCase{"longer_group_name_is_not_a_prefix_match", "$linesX.qty", kLinePath, false,
                    kOrderGroups, {}, "$linesX.qty"},
        PrepareCase{"nested_outer_groups", "$b.x + $a.z + $c.y", "a[0].b[4].c[2].f", false,
                    {"a", "a[0].b", "a[0].b[4].c"}, {}, "a[1].b[5].x + a[1].z + y"},
        PrepareCase{"non_ascii_text_before_reference", "'é' & $lines.qty", kLinePath, false, kOrderGroups,
                    {}, "'é' & qty"},
        // An index written with digits of another script matches the segment pattern and reads as 0.
        PrepareCase{"non_ascii_digits_read_as_zero", "$orders.rate", "orders[\u0663].lines[0].x", false,
                    {"orders", "orders[0].lines"}, {}, "orders[1].rate"},
        PrepareCase{"largest_index_renumbers_exactly", "$a.z", "a[18446744073709551615].b[0].x", false,
                    {"a", "a[18446744073709551615].b"}, {}, "a[18446744073709551616].z"},
        PrepareCase{"index_above_64_bits_reads_as_zero", "$a.z", "a[18446744073709551616].b[0].x", false,
                    {"a", "a[0].b"}, {}, "a[1].z"}),
    [](const auto& info) { return std::string(info.param.name); });

// A group field path, bare or after $, becomes $group[*].member, even inside quotes. It is left
// alone after '.' or '@', or before further name characters or '['. Paths apply in list order:
// once 'a.b.c' becomes '$a.b[*].c', 'b.c' no longer matches.
INSTANTIATE_TEST_SUITE_P(
    GroupWildcards, PrepareSourceTest,
    ::testing::Values(
        PrepareCase{"bare_path", "sum(lines.amount)", "", false, {}, kLinesAmount, "sum($lines[*].amount)"},
        PrepareCase{"dollar_path", "sum($lines.amount)", "", false, {}, kLinesAmount, "sum($lines[*].amount)"},
        PrepareCase{"already_wildcard", "$lines[*].amount", "", false, {}, kLinesAmount, "$lines[*].amount"},
        PrepareCase{"longer_name", "$lines.amountDue", "", false, {}, kLinesAmount, "$lines.amountDue"},
        PrepareCase{"member_of_other_path", "x.lines.amount", "", false, {}, kLinesAmount, "x.lines.amount"},
        PrepareCase{"indexed", "$lines.amount[1]", "", false, {}, kLinesAmount, "$lines.amount[1]"},
        PrepareCase{"inside_literal", "'lines.amount'", "", false, {}, kLinesAmount, "'$lines[*].amount'"},
        PrepareCase{"whole_text", "lines.amount", "", false, {}, kLinesAmount, "$lines[*].amount"},
        PrepareCase{"after_context_sign", "@lines.amount", "", false, {}, kLinesAmount, "@lines.amount"},
        PrepareCase{"name_without_dot", "x + 1", "", false, {}, {"x"}, "$x[*] + 1"},
        PrepareCase{"applied_in_order", "a.b.c", "", false, {}, {"a.b.c", "b.c"}, "$a.b[*].c"},
        PrepareCase{"all_phases", "$ + sum(lines.amount) + $lines.qty", kLinePath, true, kOrderGroups,
                    kLinesAmount, "$amount + sum($lines[*].amount) + qty"}),
    [](const auto& info) { return std::string(info.param.name); });

// Splits on dots and keeps an index with its name. A second bracket becomes a segment holding only
// its content, and an empty path gives no segments.
TEST(SplitPathSegments, Examples) {
  EXPECT_EQ(split_path_segments("orders[1].lines[0].amount"),
            (std::vector<std::string>{"orders[1]", "lines[0]", "amount"}));
  EXPECT_EQ(split_path_segments("a[1][2]"), (std::vector<std::string>{"a[1]", "2"}));
  EXPECT_TRUE(split_path_segments("").empty());
  EXPECT_EQ(split_path_segments("[x].y"), (std::vector<std::string>{"x", "y"}));
}

// Drops only the index right before the final plain name, keeping earlier ones. Duplicates are
// merged and longer results come first, so 'long.name' precedes 's.x'.
TEST(DeriveGroupFieldPaths, Examples) {
  using V = std::vector<std::string>;
  EXPECT_EQ(derive_group_field_paths(V{"lines[3].amount"}), V{"lines.amount"});
  EXPECT_EQ(derive_group_field_paths(V{"orders[0].lines[2].qty"}), V{"orders[0].lines.qty"});
  EXPECT_EQ(derive_group_field_paths(V{"a[0].x", "a[1].x"}), V{"a.x"});
  EXPECT_EQ(derive_group_field_paths(V{"s[0].x", "long[0].name"}), (V{"long.name", "s.x"}));
  EXPECT_EQ(derive_group_field_paths(V{"g[0].x", "g[1].x", "grp[0].sub[1].name"}),
            (V{"grp[0].sub.name", "g.x"}));
  // Equal lengths keep the order of first occurrence.
  EXPECT_EQ(derive_group_field_paths(V{"b[0].y", "a[0].x", "b[1].y"}), (V{"b.y", "a.x"}));
  // No index directly before a plain last name: skipped.
  EXPECT_TRUE(derive_group_field_paths(V{"a.b", "a[0]", "a[0].b[1]", "a[0].b.c", ""}).empty());
}

}  // namespace
}  // namespace zux
