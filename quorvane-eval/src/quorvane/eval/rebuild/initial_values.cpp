/*
 * Seeds the values map before the first recalculation. seed_item_value copies a named instance's
 * value into an absent or null path. apply_initial_value stores an item's initial value, either
 * literally or, for text starting with '=', as the result of evaluating the rest. Expressions
 * share one lazily built host kept in the scratch: its first use loads every value, and each later
 * write is queued in `dirty` so the next expression sees it without reloading the map. When
 * `row_reads` is set, it binds the rows for each expression and is told of every write.
 * collect_required_readonly gathers each node's required and readonly flags by path.
 */
#include "quorvane/eval/rebuild/initial_values.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The host an initial value's expression at `path` runs in: every value of the map under its
// path, and, once the rows exist (`scratch.nodes`), what the expression reads of the rows
// (`InitialRowReads`).
const zux::EvalHost& initial_value_host(const ValuesMap& values, InitialValueScratch& scratch,
                                     std::string_view path, std::string_view text,
                                     const zux::Expr& tree) {
  // The first use copies the whole map, so any paths already queued are cleared as loaded.
  if (!scratch.host) {
    scratch.host.emplace();
    if (scratch.now_iso) scratch.host->set_now_iso(*scratch.now_iso);
    for (const boost::json::key_value_pair& entry : values) {
      scratch.host->set_field(std::string(entry.key()), json_to_zux_untyped(entry.value()));
    }
    scratch.dirty.clear();
  } else {
    // Only paths written since the last expression are reloaded; a queued path no longer in the
    // map keeps its old field in the host.
    for (const std::string& written : scratch.dirty) {
      if (const boost::json::value* stored = values.if_contains(written)) {
        scratch.host->set_field(written, json_to_zux_untyped(*stored));
      }
    }
    scratch.dirty.clear();
  }
  if (scratch.row_reads) return scratch.row_reads->enter(*scratch.host, values, path, text, tree);
  return *scratch.host;
}

}  // namespace

void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances) {
  // A stored null counts as empty here, unlike in apply_initial_value, which skips any present
  // path, null included.
  if (const boost::json::value* stored = values.if_contains(path); stored && !stored->is_null()) {
    return;
  }
  const boost::json::value* current = instance_value_at(instances, instance_name, instance_path);
  if (!current) return;
  // A null instance value writes nothing, so the path stays absent.
  if (!current->is_null()) values[path] = *current;
}

void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget) {
  if (values.contains(path)) return;
  const boost::json::string* text = initial.if_string();
  // Only a non-empty string whose first character is '=' is an expression; an empty string or any
  // other value is stored as written.
  if (text && !text->empty() && (*text)[0] == '=') {
    // In a row, the expression reads its rows as a calculation there does: `$lines.qty` is the
    // row's own member (the 1-based rewrite), `$lines[*].qty` the column.
    const std::string source = path.find('[') != std::string_view::npos
                                   ? qualify_repeat_refs(text->subview(1), path)
                                   : std::string(text->subview(1));
    std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
    // An expression that does not parse leaves the path absent and queues nothing.
    if (!tree) return;
    zux::EvalOptions options;
    options.function_host = function_host;
    const zux::EvalHost& host = initial_value_host(values, scratch, path, source, *tree);
    zux::EvalOutcome outcome = evaluate_within(*tree, host, options, budget);
    zux::Value kept = kept_value(std::move(outcome.value), budget);
    boost::json::value& stored = values[path];
    stored = stored_json(kept, scratch.max_value_depth);
    // A number result that stored_json kept as a JSON string is listed in number_texts under its
    // path.
    if (stored.is_string() && kept.if_number()) scratch.number_texts.emplace_back(path);
  } else {
    values[path] = initial;
  }
  // Without a host nothing is queued, because the host's first build reads the whole map anyway.
  if (scratch.host) scratch.dirty.emplace_back(path);
  if (scratch.row_reads) scratch.row_reads->written(values, path);
}

RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage) {
  RequiredReadonly out{boost::json::object(storage), boost::json::object(storage)};
  std::size_t count = 0;
  // Nodes are counted first so each object is reserved once; where two nodes share a path,
  // insert_or_assign leaves the later node's flag at the first one's position.
  for_each_node(nodes, [&](const ItemNode&) { ++count; });
  out.required.reserve(count);
  out.readonly.reserve(count);
  for_each_node(nodes, [&](const ItemNode& node) {
    out.required.insert_or_assign(node.path, node.required);
    out.readonly.insert_or_assign(node.path, node.readonly);
  });
  return out;
}

}  // namespace quorvane::eval
