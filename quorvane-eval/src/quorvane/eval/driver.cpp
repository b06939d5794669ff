#include "quorvane/eval/driver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "quorvane/eval/bounded_arena.h"
#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/prepared_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/rebuild/sent_answers.h"
#include "quorvane/eval/recalculate/kept_parses.h"
#include "quorvane/eval/recalculate/pass.h"
#include "quorvane/eval/recalculate/seeding.h"
#include "quorvane/eval/revalidate/revalidate.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/runtime_mapping/path.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/stack.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The levels around the deepest value of the evaluation result document (the validations, one
// result, its context map).
constexpr std::size_t kResultValueLevels = 4;

const boost::json::value* definition_member(const boost::json::value& definition,
                                            std::string_view name) {
  const boost::json::object* object = definition.if_object();
  return object ? object->if_contains(name) : nullptr;
}

// The two passes agree when their values are equal path by path (strict JSON equality: 1 and
// 1.0 differ) and their variables by name (`Value::eq`).
// Both passes start from the same values map and add keys in document order, so their keys
// normally stand in the same order: each entry is first compared with the one at its own
// position, and looked up by key only where the keys differ.
bool passes_agree(const RecalcPassResult& first, const RecalcPassResult& second) {
  if (first.values.size() != second.values.size()) return false;
  const boost::json::key_value_pair* in_order = first.values.begin();
  for (const auto& entry : second.values) {
    const boost::json::value* other = nullptr;
    if (in_order->key() == entry.key()) {
      other = &in_order->value();
    } else {
      other = first.values.if_contains(entry.key());
    }
    ++in_order;
    if (!other || !qv::platform::json_equal(*other, entry.value())) return false;
  }
  if (first.variables.size() != second.variables.size()) return false;
  for (const auto& [name, value] : second.variables) {
    const auto it = first.variables.find(name);
    if (it == first.variables.end() || !zux::Value::eq(it->second, value)) return false;
  }
  return true;
}

ValidationResult circular_dependency_result(std::string message) {
  ValidationResult result;
  result.path = "";
  result.severity = ValidationSeverity::Error;
  result.constraint_kind = ConstraintKind::Definition;
  result.code = FixedCode::CIRCULAR_DEPENDENCY;
  result.message = std::move(message);
  result.source = ValidationSource::Definition;
  return result;
}

// The evaluation behind both forms of `evaluate_read_definition`; with `flags_out` the flags
// are handed out instead of written into the document.
boost::json::value evaluate(const boost::json::value& definition, boost::json::object data,
                            EvalInputs inputs, const boost::json::storage_ptr& result_storage,
                            std::vector<NodeFlags>* flags_out);

// The JSON kind of a row that is no object, as its diagnostic names it.
std::string_view row_kind_word(boost::json::kind kind) {
  switch (kind) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::string:
      return "a text";
    case boost::json::kind::array:
      return "a list";
    case boost::json::kind::object:
      break;
    default:
      return "a number";
  }
  return "an object";
}

// One diagnostic for each row that is no object, as the opener recorded it (`rows`): an element
// of a repeatable group's list of rows, or a value sent by a row's own path (kept in `values`).
// Such a row reads as an empty row at its position (types/values_map.h), or as the members that
// paths below it give it. The rows of lists come first, by their groups in item order and then
// by index, then the rows sent by their own paths in the order met; rows of groups the expanded
// tree does not hold are not reported.
void report_rows_not_objects(const std::vector<ItemNode>& nodes,
                             const std::vector<NormalisedData::RowNotObject>& rows,
                             const ValuesMap& values, std::vector<EvalDiagnostic>& diagnostics) {
  if (rows.empty()) return;
  struct NotObject {
    std::string group;
    std::string path;
    std::string_view kind;
  };
  // The repeatable groups of the tree, by their position in item order.
  std::unordered_map<std::string_view, std::size_t> group_order;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.repeatable) group_order.try_emplace(node.path, group_order.size());
  });
  std::vector<std::pair<std::size_t, const NormalisedData::RowNotObject*>> listed;
  std::vector<NotObject> found;
  for (const NormalisedData::RowNotObject& row : rows) {
    const std::string_view group = std::string_view(row.path).substr(0, row.group_size);
    const auto at = group_order.find(group);
    if (at == group_order.end()) continue;
    if (row.in_list) listed.emplace_back(at->second, &row);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, row] : listed) {
    found.push_back({row->path.substr(0, row->group_size), row->path, row_kind_word(row->kind)});
  }
  for (const NormalisedData::RowNotObject& row : rows) {
    if (row.in_list || !group_order.contains(std::string_view(row.path).substr(0, row.group_size))) {
      continue;
    }
    found.push_back({row.path.substr(0, row.group_size), row.path, row_kind_word(row.kind)});
  }
  if (found.empty()) return;
  // The rows that paths below them give members: a key that goes on past the row's "]".
  std::unordered_set<std::string_view> rows_below;
  {
    std::unordered_set<std::string_view> candidates;
    for (const NotObject& row : found) candidates.insert(row.path);
    for (const auto& member : values) {
      const std::string_view key = member.key();
      for (std::optional<Bracket> row = find_bracket(key);
           row && row->close != std::string_view::npos && row->close + 1 < key.size();
           row = find_bracket(key, row->close + 1)) {
        const std::string_view prefix = key.substr(0, row->close + 1);
        if (candidates.contains(prefix)) rows_below.insert(prefix);
      }
    }
  }
  for (NotObject& row : found) {
    std::string message = fmt::format(
        "repeat group {}: row {} is {}, not an object; {}", row.group, row.path, row.kind,
        rows_below.contains(row.path)
            ? "it is ignored and the row is read from the paths below it"
            : "it is read as an empty row");
    diagnostics.push_back(
        EvalDiagnostic{std::move(row.path), "", std::move(message), std::nullopt});
  }
}

// The aggregates whose first argument is the list they total or count.
bool is_column_aggregate(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "sum",      "avg",      "count",      "min",      "max",      "moneySum",
      "sumWhere", "avgWhere", "countWhere", "minWhere", "maxWhere", "moneySumWhere"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The reference `$a[*].b[*].c` when `expr` is one with a named step between two wildcards: the
// column of a repeat inside rows, which reads as a list of lists (one list per outer row).
std::optional<std::string> nested_column(const zux::Expr& expr) {
  const auto* ref = expr.as<zux::node::FieldRef>();
  if (!ref || !ref->name) return std::nullopt;
  int wildcards = 0;
  bool named_between = false;
  for (const zux::RefSegment& segment : ref->segments) {
    if (segment.kind == zux::RefSegment::Kind::Wildcard) {
      if (wildcards > 0 && named_between) {
        std::string text = "$" + std::string(*ref->name);
        for (const zux::RefSegment& s : ref->segments) {
          if (s.kind == zux::RefSegment::Kind::Wildcard) {
            text += "[*]";
          } else if (s.kind == zux::RefSegment::Kind::Index) {
            text += fmt::format("[{}]", s.index);
          } else {
            text.append(1, '.').append(s.name);
          }
        }
        return text;
      }
      ++wildcards;
      named_between = false;
    } else if (segment.kind == zux::RefSegment::Kind::Name) {
      named_between = true;
    }
  }
  return std::nullopt;
}

// Only a text with two wildcards can hold such a reference: the others are not parsed here.
bool may_hold_nested_column(std::string_view text) {
  const std::size_t first = text.find("[*]");
  return first != std::string_view::npos && text.find("[*]", first + 3) != std::string_view::npos;
}

// One diagnostic for each total or count taken directly over such a column in `text` (an
// aggregate skips the inner lists, so it would silently give 0 or count the outer rows).
// Iterative over the tree.
void check_nested_columns(std::string_view path, const std::string& text,
                          std::vector<EvalDiagnostic>& diagnostics,
                          std::string_view row = std::string_view()) {
  if (!may_hold_nested_column(text)) return;
  const std::shared_ptr<const zux::Expr> tree = parse_kept(text);
  if (!tree) return;
  std::vector<const zux::Expr*> pending{tree.get()};
  while (!pending.empty()) {
    const zux::Expr& expr = *pending.back();
    pending.pop_back();
    if (const auto* call = expr.as<zux::node::FunctionCall>();
        call && is_column_aggregate(call->name) && !call->arguments.empty()) {
      const std::optional<std::string> column = nested_column(*call->arguments.front());
      // The column of `row` itself ("$h[*].inc[*].amt" with row "h[*]") is read row by row.
      const bool tied = column && !row.empty() && column->starts_with("$" + std::string(row));
      if (column && !tied) {
        diagnostics.push_back(EvalDiagnostic{
            std::string(path), text,
            fmt::format("{0}({1}): a repeat inside rows gives one list per outer row, and {0} does "
                        "not look into lists; total each outer row's own rows in a field of the "
                        "row (a bind on its [*] path), then take {0} of that column",
                        call->name, *column),
            std::nullopt});
      }
    }
    zux::for_each_child(expr, [&](const zux::Expr& child) { pending.push_back(&child); });
  }
}

// `check_nested_columns` over the texts that compute totals: the items' calculations and
// constraints (each distinct text once, at the first item holding it), the variables and the
// shapes' constraints (at the shape's target).
void report_nested_columns(const std::vector<ItemNode>& nodes, const boost::json::value& definition,
                           std::vector<EvalDiagnostic>& diagnostics) {
  std::unordered_set<std::string_view> seen;
  for_each_node(nodes, [&](const ItemNode& node) {
    for (const SharedText* text : {&node.calculate, &node.constraint}) {
      if (*text && may_hold_nested_column(**text) && seen.insert(**text).second) {
        check_nested_columns(node.path, **text, diagnostics);
      }
    }
  });
  const boost::json::object* object = definition.if_object();
  if (!object) return;
  if (const boost::json::value* variables = object->if_contains("variables");
      variables && variables->is_array()) {
    for (const boost::json::value& variable : variables->get_array()) {
      const boost::json::value* expression =
          variable.is_object() ? variable.get_object().if_contains("expression") : nullptr;
      if (expression && expression->is_string()) {
        check_nested_columns("", std::string(expression->get_string()), diagnostics);
      }
    }
  }
  if (const boost::json::value* shapes = object->if_contains("shapes");
      shapes && shapes->is_array()) {
    for (const boost::json::value& shape : shapes->get_array()) {
      const boost::json::object* fields = shape.if_object();
      if (!fields) continue;
      const boost::json::value* constraint = fields->if_contains("constraint");
      const boost::json::value* target = fields->if_contains("target");
      if (constraint && constraint->is_string()) {
        const std::string_view target_text =
            target && target->is_string() ? std::string_view(target->get_string()) : "";
        // A column whose outer wildcard is the target's own row ("$h[*].inc[*].amt" on
        // "h[*].incomes") is read in each instance's row, one list: its total is right.
        const std::size_t star = find_wildcard(target_text);
        const std::string_view row =
            star == std::string_view::npos ? std::string_view() : target_text.substr(0, star + 3);
        check_nested_columns(target_text, std::string(constraint->get_string()), diagnostics, row);
      }
    }
  }
}

}  // namespace

void mark_previous_non_relevant(std::vector<ItemNode>& nodes,
                                const std::vector<std::string>& paths) {
  const std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
  for_each_node_mut(nodes, [&](ItemNode& node) {
    if (listed.contains(node.path)) node.was_relevant = false;
  });
}

boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs) {
  const boost::json::storage_ptr heap = data.storage();
  return evaluate_read_definition(definition, std::move(data), std::move(inputs), heap);
}

boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs,
                                            const boost::json::storage_ptr& result_storage) {
  return evaluate(definition, std::move(data), std::move(inputs), result_storage, nullptr);
}

boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs,
                                            const boost::json::storage_ptr& result_storage,
                                            std::vector<NodeFlags>& flags) {
  return evaluate(definition, std::move(data), std::move(inputs), result_storage, &flags);
}

namespace {

// Where a call's values maps live: in a bounded arena, the caller's when the result storage is
// one (the result document is then written there without copying the map), else `own` (the
// call's, declared ahead of every map so that it outlives them; the result map is then copied
// into the result storage). A monotonic arena would keep every value that a calculation
// rewrites (up to a hundred walks per phase when it never settles).
boost::json::storage_ptr values_storage(std::optional<BoundedArena>& own,
                                        const boost::json::storage_ptr& result_storage) {
  if (dynamic_cast<BoundedArena*>(result_storage.get())) return result_storage;
  return boost::json::storage_ptr(&own.emplace());
}

// One call's state, shared by its steps and built in this order: the call's own arena comes
// before every map it holds, so that the maps go first. Every map is made in `storage`, so that
// moving one in takes its contents (a map of another storage would be copied).
struct Call {
  Call(const boost::json::value& definition, EvalInputs&& given,
       const boost::json::storage_ptr& result_storage)
      : definition(definition),
        inputs(std::move(given)),
        result_storage(result_storage),
        storage(values_storage(own_memory, result_storage)),
        values(storage) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const boost::json::value& definition;
  EvalInputs inputs;
  const boost::json::storage_ptr& result_storage;
  StepBudget call_budget;               // the call's steps, unless the caller lends its own
  std::size_t inputs_bound_levels = 0;  // the caller's bound on a value's levels
  std::size_t stack_levels = 0;         // what this thread's stack holds
  std::optional<BoundedArena> own_memory;
  boost::json::storage_ptr storage;  // where the values maps live
  std::optional<NormalisedData> sent;
  ValuesMap values;
  PreparedItemTree tree;
  // The paths at which seeding wrote a number as exact text, for the data type checks.
  std::vector<std::string> seeded_number_texts;
  std::vector<EvalDiagnostic> diagnostics;  // the entry's, in the order the result gives them
};

// The answers entered: the data opened into member paths, the item tree expanded by the rows
// sent, the values seeded, and the entry's diagnostics. False when the call was interrupted.
bool enter(Call& call, boost::json::object data) {
  EvalInputs& inputs = call.inputs;
  if (!inputs.step_budget) inputs.step_budget = &call.call_budget;
  // What a stored value may hold: the caller's bound and what this thread's stack holds, less
  // the levels that the result document puts around a value.
  call.inputs_bound_levels = inputs.max_value_depth;
  call.stack_levels = qv::platform::stack_nesting_levels();
  const std::size_t depth = std::min(call.inputs_bound_levels, call.stack_levels);
  inputs.max_value_depth = depth > kResultValueLevels ? depth - kResultValueLevels : 0;
  // The data becomes member paths once, here: lists of rows and groups' objects are opened
  // into their members' paths and set aside until the result is assembled. No phase reads a
  // container as sent, so nested, flat and mixed data evaluate alike (a host field holding an
  // object would answer `$h.m[1].s` by indexing into it).
  NormalisedData& sent = call.sent.emplace(normalise_sent_data(
      boost::json::object(std::move(data), call.storage), call.definition, inputs.instances));
  call.values = std::move(sent.values);
  if (!sent.sent_groups.empty()) inputs.sent_group_objects = &sent.sent_groups;
  if (!sent.row_lists.empty()) inputs.sent_row_lists = &sent.row_lists;

  // The item tree, bound and expanded by the rows sent (or the tree this thread kept from its
  // last call with the same inputs: see kept_tree.h), then the values seeded: pre-populations
  // and initial values, whose expressions enter rows as calculations do.
  call.tree = expand_item_tree(call.definition, call.values, inputs);
  call.seeded_number_texts = seed_values(call.tree, call.values, inputs);
  // An interrupted call (qv/platform/interrupt.h) is discarded by its caller: nothing more to do
  // (the tree is not kept: it goes with the call).
  if (qv::platform::interrupt_requested_now()) return false;
  std::vector<ItemNode>& nodes = call.tree.nodes;
  // Row counts are checked against the rows the data sent, counted before rows were seeded.
  if (!call.tree.sent_repeat_counts.empty()) {
    inputs.sent_repeat_counts = &call.tree.sent_repeat_counts;
  }
  // The rows every phase reads, as the expansion gave them (lent with the tree until it is
  // given back, after the last phase).
  inputs.row_model = &call.tree.rows;
  call.diagnostics = std::move(call.tree.diagnostics);
  report_rows_not_objects(nodes, sent.rows_not_objects, call.values, call.diagnostics);
  if (!sent.left_out.empty()) {
    std::string message = fmt::format(
        "data at {} and every answer nested as deep are not read: the member paths of one "
        "call's data hold at most {} segments each, and {} together besides 16 per member",
        sent.left_out, kMaxPathWriteDepth, kOpenedSegmentsAtStartOfCall);
    call.diagnostics.push_back(
        EvalDiagnostic{std::move(sent.left_out), "", std::move(message), std::nullopt});
  }
  report_nested_columns(nodes, call.definition, call.diagnostics);
  if (inputs.context.previous_non_relevant) {
    mark_previous_non_relevant(nodes, *inputs.context.previous_non_relevant);
  }
  return true;
}

// What the passes settled on: the final values, variables and findings.
struct Settled {
  ValuesMap values;
  std::unordered_map<std::string, zux::Value> variables;
  // The non-relevant row fields excluded as null, with the values they held.
  std::unordered_map<std::string, boost::json::value> excluded;
  RevalidationResults checked;
  std::optional<ItemTextMap> item_texts;
  // The variables the thread's stack refused, each with its expression.
  std::vector<std::pair<std::string, std::string>> refused_variables;
};

// The passes of one call, kept in place while they are read: a pass result is constructed
// where it lies and never assigned (assigning would copy its values map out of the arena and
// leave its instance objects pointing into the copy's source).
struct Passes {
  ExpressionCache expressions;
  std::optional<RecalcPassResult> first;
  std::optional<RecalcPassResult> second;
  // The last pass may read the repeat index the passes started from.
  bool second_keeps_index = false;
};

// The paths at which the evaluation wrote a number as exact text, for the data type checks:
// the initial values' and the pass's whose values are validated.
const std::unordered_set<std::string>* number_texts(const Call& call,
                                                    std::unordered_set<std::string>& pass_texts) {
  pass_texts.insert(call.seeded_number_texts.begin(), call.seeded_number_texts.end());
  return pass_texts.empty() ? nullptr : &pass_texts;
}

// The first pass and its validation, which decides valid() for the last pass. False when the
// call was interrupted.
bool run_first_pass(Call& call, Passes& passes, RevalidationResults& checked) {
  std::vector<ItemNode>& nodes = call.tree.nodes;
  const EvalInputs& inputs = call.inputs;
  const std::vector<ValidationResult>* previous =
      inputs.context.previous_validations ? &*inputs.context.previous_validations : nullptr;
  ExpressionCache& expressions = passes.expressions;
  // The repeat index the passes start from, lent here rather than by the first pass (which
  // would lend it for the same keys and nodes): the kept tree's generation spares checking the
  // thread's kept index against the nodes again.
  expressions.start_index =
      lend_repeat_index(nodes, call.values, call.tree.rows, call.tree.generation);
  if (qv::platform::interrupt_requested_now()) return false;
  // The first pass works on a copy of the starting map; the last one takes the map itself.
  RecalcPassResult& first = passes.first.emplace(recalculate_pass(
      nodes, ValuesMap(call.values, call.storage), call.definition, previous, inputs, 0,
      expressions));
  // An interrupted call (qv/platform/interrupt.h) is discarded by its caller: nothing more to do.
  if (qv::platform::interrupt_requested_now()) return false;
  const RepeatIndex* start_index =
      expressions.start_index && repeat_index_holds_for(*expressions.start_index,
                                                        call.tree.rows, call.values, first.values)
          ? expressions.start_index.get()
          : nullptr;
  // The starting fields the first pass converted are still held for the last pass; with the
  // starting index they spare revalidation converting the values that did not change.
  // When the first pass read no field state and no item texts are asked for, the last pass is
  // not run (see `settle_passes`), so revalidation need not hand those fields back as they were.
  const bool last_pass_unlikely = first.read_no_state && !inputs.locale_strings;
  std::optional<ConvertedFields> converted;
  if (start_index && expressions.start_fields) {
    converted.emplace(ConvertedFields{call.values, *expressions.start_fields,
                                      expressions.start_rewritten, !last_pass_unlikely});
  }
  checked = revalidate_definition(nodes, first.values, first.variables, call.definition, inputs,
                                  start_index, &first.objects,
                                  converted ? &*converted : nullptr,
                                  number_texts(call, first.number_texts), &first.row_variables,
                                  &first.scoped_values, previous);
  converted.reset();
  return !qv::platform::interrupt_requested_now();
}

// The passes settled: the first pass and its validation; the last pass, when the first read
// anything that validation may change; the final values validated (again, when a constraint
// read field states). Empty when the call was interrupted.
std::optional<Settled> settle_passes(Call& call, Passes& passes) {
  std::vector<ItemNode>& nodes = call.tree.nodes;
  const EvalInputs& inputs = call.inputs;
  Settled settled{ValuesMap(call.storage), {}, {}, {}, {}, {}};
  RevalidationResults& checked = settled.checked;
  if (!run_first_pass(call, passes, checked)) return std::nullopt;
  RecalcPassResult& first = *passes.first;
  ExpressionCache& expressions = passes.expressions;
  // The last pass starts from the same values, item tree and inputs as the first; only the
  // validations behind valid() differ, and it resolves the item texts. When the first pass read
  // no field state and consulted no extension function, and no item texts are asked for, the
  // last pass would evaluate the same expressions with the same answers, each run repeating the
  // first pass's (and a run that the spent steps cut keeping what that one gave): it would give
  // what the first gave. It is not run, and costs nothing: the first pass's results are taken as
  // they are, as a calculation's standing run is, and the budget pays for work done.
  const bool repeat_first = first.read_no_state && !inputs.locale_strings;
  if (!repeat_first) {
    // The last pass takes the starting values map itself, and the starting fields that
    // revalidation handed back.
    const std::size_t start_size = call.values.size();
    passes.second.emplace(recalculate_pass(nodes, std::move(call.values), call.definition,
                                           &checked.validations, inputs, 1, expressions));
    passes.second_keeps_index =
        expressions.start_index &&
        repeat_index_holds_for_grown(*expressions.start_index, call.tree.rows, start_size,
                                     passes.second->values);
    settled.item_texts = std::move(passes.second->item_texts);
  }
  if (qv::platform::interrupt_requested_now()) return std::nullopt;
  const bool first_is_final = repeat_first || passes_agree(first, *passes.second);
  RecalcPassResult& final_pass = first_is_final ? first : *passes.second;
  settled.values = std::move(final_pass.values);
  settled.variables = std::move(final_pass.variables);
  settled.excluded = std::move(final_pass.excluded);
  settled.refused_variables = final_pass.refused_variables;
  if (!first_is_final) {
    std::vector<ValidationResult> read = checked.validations;
    checked = revalidate_definition(
        nodes, settled.values, settled.variables, call.definition, inputs,
        passes.second_keeps_index ? &*expressions.start_index : nullptr, &final_pass.objects,
        nullptr, number_texts(call, final_pass.number_texts), &final_pass.row_variables,
        &final_pass.scoped_values, &read);
  }
  // A constraint, message or shape that asked for a field state read valid() by the results the
  // final pass read, which are not the findings it stands beside when those changed: it is
  // validated once more, reading them.
  if (checked.read_states && !qv::platform::interrupt_requested_now()) {
    const std::vector<ValidationResult> read = checked.validations;
    checked = revalidate_definition(nodes, settled.values, settled.variables, call.definition,
                                    inputs, nullptr, nullptr, nullptr,
                                    number_texts(call, final_pass.number_texts),
                                    &final_pass.row_variables, &final_pass.scoped_values, &read);
  }
  if (qv::platform::interrupt_requested_now()) return std::nullopt;
  if (first.cycle_error) {
    checked.validations.push_back(circular_dependency_result(std::move(*first.cycle_error)));
  }
  return settled;
}

// What the result reads of the items' states, in one walk: the non-relevant paths, how each
// non-relevant item other than a display item leaves its value, and the number of nodes.
struct ItemStates {
  std::vector<std::string> non_relevant;
  std::vector<std::pair<std::string_view, NonRelevantBehavior>> behaviors;
  std::size_t node_count = 0;
};

ItemStates read_item_states(const Call& call) {
  const boost::json::value* behavior = definition_member(call.definition, "nonRelevantBehavior");
  const NonRelevantBehavior default_behavior = read_non_relevant_behavior(
      behavior && behavior->is_string() ? std::string_view(behavior->get_string()) : "remove");
  ItemStates states;
  for_each_node(call.tree.nodes, [&](const ItemNode& node) {
    ++states.node_count;
    if (node.relevant) return;
    states.non_relevant.push_back(node.path);
    if (node.item_type != "display") {
      states.behaviors.emplace_back(node.path,
                                    node.non_relevant_behavior.value_or(default_behavior));
    }
  });
  return states;
}

// The result's values: a row field that expressions read as null while it was excluded holds
// its own value again (for "keep"; "remove" and "empty" prune it after); the containers as sent
// join the values they were read from, each where it stood among the member paths (the values
// map starts with those, in order; a path that the evaluation wrote itself keeps what it
// wrote); each non-relevant item's answer is removed or emptied, in the values and in the
// containers that hold it as sent.
void assemble_values(Call& call, Settled& settled, const ItemStates& states) {
  ValuesMap& values = settled.values;
  for (auto& [path, original] : settled.excluded) {
    if (boost::json::value* stored = values.if_contains(path); stored && stored->is_null()) {
      *stored = std::move(original);
    }
  }
  NormalisedData& sent = *call.sent;
  std::vector<bool> joined_entries(sent.set_aside.size(), false);
  if (!sent.set_aside.empty()) {
    ValuesMap joined(call.storage);
    joined.reserve(values.size() + sent.set_aside.size());
    std::size_t next = 0;
    const auto join_at = [&](std::size_t position) {
      for (; next < sent.set_aside.size() && sent.set_aside_at[next] <= position; ++next) {
        auto& member = sent.set_aside.begin()[next];
        if (!values.contains(member.key())) {
          joined.emplace(member.key(), std::move(member.value()));
          joined_entries[next] = true;
        }
      }
    };
    std::size_t position = 0;
    for (auto& entry : values) {
      join_at(position++);
      joined.emplace(entry.key(), std::move(entry.value()));
    }
    join_at(std::numeric_limits<std::size_t>::max());
    values = std::move(joined);
  }
  for (const auto& [path, mode] : states.behaviors) {
    switch (mode) {
      case NonRelevantBehavior::remove:
        values.erase(path);
        break;
      case NonRelevantBehavior::empty:
        values[path] = nullptr;
        break;
      case NonRelevantBehavior::keep:
        break;
    }
  }
  if (!sent.set_aside.empty()) prune_as_sent(values, sent, joined_entries, states.behaviors);
}

// The result's variables. A variable the thread's stack refuses, to parse, to evaluate or to
// hold its value, is left out with one diagnostic (added to `settled.refused_variables`),
// whatever earlier calls of the thread parsed: a value nesting deeper than the stack allows
// (where the stack, not the documented bound, sets the levels a value may hold) is refused as
// its expression would be.
std::unordered_map<std::string, boost::json::value> result_variables(const Call& call,
                                                                     Settled& settled) {
  const bool stack_bounds_values = call.stack_levels < call.inputs_bound_levels;
  std::unordered_map<std::string, boost::json::value> variables;
  variables.reserve(settled.variables.size());
  for (const auto& [name, value] : settled.variables) {
    zux::Value held = value;
    const bool had = !held.is_null();
    boost::json::value json = stored_json(held, call.inputs.max_value_depth);
    if (had && json.is_null() && stack_bounds_values) {
      std::string expression;
      for (const VariableDef& def : read_variables(call.definition)) {
        if (def.name == name) expression = def.expression;
      }
      settled.refused_variables.emplace_back(name, std::move(expression));
      continue;
    }
    variables.emplace(name, std::move(json));
  }
  return variables;
}

// Each node's required and readonly flags, handed to the caller node by node.
void hand_out_flags(Call& call, std::size_t node_count, std::vector<NodeFlags>& flags_out) {
  flags_out.reserve(flags_out.size() + node_count);
  if (call.tree.keeps_nodes()) {
    for_each_node(call.tree.nodes, [&](const ItemNode& node) {
      NodeFlags& flag = flags_out.emplace_back();
      flag.path.assign(node.path);
      flag.required = node.required;
      flag.readonly = node.readonly;
    });
  } else {
    // The tree is not read again: its paths are moved out.
    for_each_node_mut(call.tree.nodes, [&](ItemNode& node) {
      flags_out.push_back(NodeFlags{std::move(node.path), node.required, node.readonly});
    });
  }
}

// The result's diagnostics: the entry's, the refused variables', the validation's, and once,
// where the call's steps or bytes ran out (spent outside any expression too).
std::vector<EvalDiagnostic> result_diagnostics(Call& call, Settled& settled) {
  std::vector<EvalDiagnostic> diagnostics = std::move(call.diagnostics);
  for (const auto& [name, expression] : settled.refused_variables) {
    diagnostics.push_back(EvalDiagnostic{
        std::string(), expression,
        fmt::format("variable {}: its expression is nested too deeply for this thread's stack; "
                    "it is left out of the variables",
                    name),
        std::nullopt});
  }
  std::vector<EvalDiagnostic>& checked = settled.checked.diagnostics;
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(checked.begin()),
                     std::make_move_iterator(checked.end()));
  StepBudget& budget = *call.inputs.step_budget;
  budget.note_ran_out();
  if (budget.ran_out()) {
    diagnostics.push_back(EvalDiagnostic{
        budget.ran_out_at(), std::string(),
        std::string(budget.ran_out_of_steps() ? kCallStepsSpentText : kCallAllocSpentText),
        std::nullopt});
  }
  return diagnostics;
}

// The result document, from what the passes settled on: item states, flags, values (joined
// and pruned), variables and diagnostics. The item tree goes back to the thread here.
boost::json::value assemble_result(Call& call, Settled& settled,
                                   std::vector<NodeFlags>* flags_out) {
  ItemStates states = read_item_states(call);
  // The flag maps are built where the result document is written, unless the caller takes the
  // flags node by node.
  RequiredReadonly flags =
      flags_out ? RequiredReadonly{boost::json::object(call.result_storage),
                                   boost::json::object(call.result_storage)}
                : collect_required_readonly(call.tree.nodes, call.result_storage);
  assemble_values(call, settled, states);
  std::unordered_map<std::string, boost::json::value> variables =
      result_variables(call, settled);
  if (flags_out) hand_out_flags(call, states.node_count, *flags_out);
  give_back_item_tree(call.tree);
  call.inputs.row_model = nullptr;  // went back with the tree
  std::vector<EvalDiagnostic> diagnostics = result_diagnostics(call, settled);
  // Built by moving every member in: a JSON object keeps its own storage only when it is
  // move-constructed (assigning one of another storage would copy it).
  EvaluationResult result{.validations = std::move(settled.checked.validations),
                          .diagnostics = std::move(diagnostics),
                          .non_relevant = std::move(states.non_relevant),
                          .values = std::move(settled.values),
                          .variables = std::move(variables),
                          .required = std::move(flags.required),
                          .readonly = std::move(flags.readonly),
                          .item_text = std::move(settled.item_texts)};
  return boost::json::value(write_evaluation_result(std::move(result), call.result_storage));
}

boost::json::value evaluate(const boost::json::value& definition, boost::json::object data,
                            EvalInputs inputs, const boost::json::storage_ptr& result_storage,
                            std::vector<NodeFlags>* flags_out) {
  Call call(definition, std::move(inputs), result_storage);
  // An interrupted call (qv/platform/interrupt.h) is discarded by its caller: nothing more to do.
  if (!enter(call, std::move(data))) return boost::json::value();
  Passes passes;
  std::optional<Settled> settled = settle_passes(call, passes);
  if (!settled) return boost::json::value();
  boost::json::value document = assemble_result(call, *settled, flags_out);
  // The maps the result did not take are dropped by the arena that holds them (without a walk
  // while it never spilled to the heap).
  auto& arena = static_cast<BoundedArena&>(*call.storage);
  arena.drop(call.values);
  if (passes.first) arena.drop(passes.first->values);
  if (passes.second) arena.drop(passes.second->values);
  return document;
}

}  // namespace

std::expected<boost::json::value, InputFailure> evaluate_definition(
    const boost::json::value& definition, const boost::json::value& data,
    const boost::json::value* trigger, std::span<const boost::json::value> registry_documents,
    const boost::json::value* instances, const boost::json::value* context,
    zux::FunctionHost* function_host) {
  std::expected<ReadInputs, InputFailure> read =
      read_eval_inputs(data, trigger, registry_documents, instances, context, function_host);
  if (!read) return std::unexpected(std::move(read.error()));
  return evaluate_read_definition(definition, std::move(read->data), std::move(read->inputs));
}

}  // namespace quorvane::eval
