// Every member of a Definition, of the context and of previous validations may hold any JSON kind:
// the phases built so far skip or default what they cannot read and never fail.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/sent_answers.h"
#include "quorvane/eval/rebuild/wildcard.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/variables.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "seeding.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// A sample of each JSON kind, including its edge values: null, both booleans, a negative, zero, a
// fraction, the largest unsigned 64-bit integer, the empty string, two non-empty strings, empty
// and mixed arrays, and empty and nested objects.
constexpr const char* kKinds[] = {"null", "true", "false", "-1", "0", "2.5", "18446744073709551615",
                                  R"("")", R"("=")", R"("x[0]")", "[]", "[1, {}]", "{}",
                                  R"({"a": [1]})"};

// The item members that get set to each kind in turn, one item per member; each item is keyed by
// the member's own name.
constexpr const char* kMembers[] = {
    "key", "type", "dataType", "currency", "children", "calculate", "constraint",
    "constraintMessage", "relevant", "visible", "required", "readonly", "default", "precision",
    "whitespace", "nonRelevantBehavior", "excludedValue", "initialValue", "repeatable", "minRepeat",
    "maxRepeat", "options", "accept", "extensions", "prePopulate", "label", "labels",
    "description", "hint"};

// For each kind, the test builds items whose members hold that kind, runs the rebuild and
// recalculate phases in pipeline order, and then runs a row-binding walk. It passes when no phase
// fails and the binding leaves the host's field count and repeat context as they were.
TEST(Robustness, EveryItemMemberOfEveryKind) {
  for (const char* kind : kKinds) {
    boost::json::array items;
    for (const char* member : kMembers) {
      boost::json::object item;
      item["key"] = member;
      item[member] = parse(kind);
      item["repeatable"] = true;
      item["children"] = parse(R"([{"key": "c"}])");
      // The member is set a second time after repeatable and children. Without this, the items for
      // "repeatable" and "children" would keep those fixed values instead of the kind under test,
      // and the item for "key" would keep its name.
      item[member] = parse(kind);
      items.push_back(std::move(item));
    }
    // One bare item that is the kind itself rather than an object.
    items.push_back(parse(kind));
    // The bind path points at child "c" of the item keyed "relevant", which is repeatable. A
    // second bind element is the bare kind.
    const boost::json::value binds =
        parse(fmt::format(R"([{{"path": "relevant[*].c", "calculate": {0}, "constraint": {0}}}, {0}])", kind));
    const BindIndex index = index_binds(&binds);
    std::vector<ItemNode> nodes = build_item_tree(items, index, std::nullopt, std::nullopt, "$.items");
    boost::json::object definition;
    definition["items"] = items;
    // Sent data holds three things: a value of the kind under "key", a row array under "minRepeat"
    // (that item is repeatable with child "c"), and an already-flattened member path.
    ValuesMap values =
        normalise_sent_data(
            parse(fmt::format(R"({{"key": {0}, "minRepeat": [{{"c": {0}}}], "children[1].c": {0}}})", kind))
                .get_object(),
            definition)
            .values;
    const std::unordered_map<std::string, boost::json::value> instances = {{"x", parse(kind)}};
    seed_every_item(nodes, values, instances);
    InitialValueScratch scratch;
    apply_every_initial_value(nodes, values, scratch);
    RowModel rows;
    expand_repeats(nodes, values, rows);
    apply_binds(nodes, index);
    const RepeatIndex repeat_index = enumerate_repeat_instances(nodes, values, rows);
    InstanceObjects objects;
    objects.count_rows_by(&rows);
    zux::ContextHost host;
    for (const auto& entry : values) {
      // Arrays the row model owns as group rows are not stored as plain fields.
      if (entry.value().is_array() && rows.rows(entry.key())) continue;
      host.set_field(std::string(entry.key()),
                     stored_field_value(entry.value(), repeat_index, entry.key()));
    }
    // The field count is taken before binding, so the check after the binding's block can prove
    // that every field it touched was put back.
    const std::size_t fields = host.field_map().size();
    {
      // The binding lives in its own block, so releasing it restores the host before the checks
      // below.
      RowBinding binding(repeat_index, rows, host, RowBinding::RowObjects{&objects, &values},
                         true);
      for (const ItemNode& node : nodes) {
        if (!node.repeatable || node.children.empty()) continue;
        for (const ItemNode& child : node.children) {
          binding.enter(child.path);
          if (child.constraint) {
            // Whatever text reached the constraint is wrapped as an interpolation segment, so
            // interpolation also meets every kind.
            interpolate_message("{{" + *child.constraint + "}}",
                                InterpolationContext{&binding.text(), host, nullptr});
          }
        }
        // Each group is left after its children are walked, so the next group starts from the host
        // state outside any row.
        binding.leave(node.path);
      }
    }
    EXPECT_EQ(host.field_map().size(), fields) << kind;
    EXPECT_FALSE(host.repeat_context()) << kind;
    // These last two phases only have to run without failing; their results are not checked.
    collect_required_readonly(nodes);
    build_item_label_map(items, "$.items", std::nullopt);
  }
}

TEST(Robustness, VariablesShapesContextAndPreviousValidationsOfEveryKind) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    // There are three variables: one that is the bare kind, one whose every member holds the kind,
    // and one usable variable whose only odd member is its scope. The shapes likewise have a bare
    // kind and one shape whose composition members all hold it.
    const boost::json::value definition = parse(fmt::format(
        R"({{"variables": [{0}, {{"name": {0}, "expression": {0}, "scope": {0}}},
                           {{"name": "v", "expression": "1", "scope": {0}}}],
            "shapes": [{0}, {{"id": "s", "constraint": {0}, "and": {0}, "or": [{0}], "not": {0},
                             "xone": {0}, "activeWhen": {0}}}]}})",
        kind));
    zux::ContextHost host;
    order_variables(read_variables(definition), host, nullptr);
    const ShapeTable table = ShapeTable::from_shapes(definition.at("shapes"));
    std::vector<EvalDiagnostic> diagnostics;
    DiagnosticLog log(diagnostics);
    for (const boost::json::value& shape : definition.at("shapes").get_array()) {
      // Each shape gets a fresh composition context, but all of them share the table, the host and
      // the log.
      CompositionContext context(table, host, log, nullptr);
      evaluate_shape_composition(context, shape, "t");
    }

    const std::string context_text = fmt::format(
        R"({{"nowIso": {0}, "previousNonRelevant": {0}, "repeatCounts": {0}, "itemText": {0},
            "item_text": {{"localeStrings": {0}}}}})",
        kind);
    const boost::json::value context = parse(context_text);
    // Context members of any kind must be read without error.
    EXPECT_TRUE(read_eval_context(&context));
    const boost::json::value previous = parse(fmt::format(R"({{"previousValidations": {0}}})", kind));
    auto read = read_eval_context(&previous);
    // A previousValidations of any kind may be rejected, but a rejection must carry a message.
    if (!read) {
      EXPECT_FALSE(read.error().message.empty());
    }
    const boost::json::value element = parse(fmt::format(
        R"({{"previousValidations": [{{"path": "p", "severity": "info", "constraintKind": "type",
            "code": {0}, "message": "m", "source": "bind", "constraint": {0}, "shapeId": {0}}}]}})",
        kind));
    read = read_eval_context(&element);
    // With code, constraint and shapeId holding the kind, the element is accepted exactly when the
    // kind is a string. Its JSON text then starts with a quote, as in the empty-string sample.
    EXPECT_EQ(read.has_value(), std::string_view(kind).starts_with("\"")) << kind;
    // The registries are a bare kind and one whose entries hold the kind: both as a whole entry
    // and in an entry's metadata, constraints and compatibility.
    const std::vector<boost::json::value> registries = {parse(kind),
                                                        parse(fmt::format(R"({{"entries": [{0}, {{"name": "x", "metadata": {0}, "constraints": {0}, "compatibility": {0}}}]}})", kind))};
    read_loaded_extensions(registries);
  }
}

}  // namespace
}  // namespace quorvane::eval
