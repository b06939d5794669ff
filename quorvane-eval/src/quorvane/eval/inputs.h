// The inputs of one Definition evaluation, read once before any phase runs: the trigger mode, the
// registry entries field validation consults, the instances, the evaluation context and the
// item-text request. Every later phase borrows the resulting `EvalInputs` read-only.
//
// Context keys are read camelCase first; the snake_case form is looked up only when the camelCase
// key is absent, so a camelCase key holding the wrong kind is not retried as snake_case.
//
// The only failures of a whole evaluation call happen here, in this order: a context that is no
// object ("context must be a dict", a type failure), previousValidations that is no array
// ("previousValidations must be an array") and the first element that does not read as a
// validation result (its message); the last two are value failures. Every other member of any
// JSON kind is skipped or defaulted, never a failure.
//
// The data map keeps the data object's member order, so that every phase that walks it (the
// values map, flattening) is deterministic: where two writers land on one path, the later one in
// document order wins.
//
// Data for a plain group may come as one object (`{"acct": {"holder": "A"}}`) as well as by its
// flat paths (`{"acct.holder": "A"}`); `open_group_objects` reads the first as the second before
// the values map is built, so both give the same evaluation.
//
// Users: the evaluation driver, recalculation, revalidation and field validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/host.h"

namespace quorvane::eval {

class StepBudget;

// Chosen from the whole trigger text, case-sensitively. Demand is never read from a trigger.
enum class TriggerMode : std::uint8_t { Continuous = 0, Submit = 1, Demand = 2, Disabled = 3 };

// "submit" and "disabled" give their modes; any other text and no trigger give Continuous.
TriggerMode read_trigger_mode(const boost::json::value* trigger);

// One registry entry as field validation consults it.
struct LoadedExtension {
  std::string name;
  std::string status = "stable";
  std::optional<std::string> display_name;
  std::optional<std::string> base_type;
  std::optional<std::string> deprecation_notice;
  std::optional<std::string> quorvane_version;
  std::optional<std::string> pattern;
  std::optional<std::uint64_t> max_length;
  std::optional<double> minimum;
  std::optional<double> maximum;
};

struct EvalContext {
  std::optional<std::string> now_iso;
  std::optional<std::vector<ValidationResult>> previous_validations;
  std::optional<std::vector<std::string>> previous_non_relevant;
  std::optional<std::unordered_map<std::string, std::uint64_t>> repeat_counts;
};

// Item texts were requested exactly when this is present; keys map to texts.
using LocaleStrings = std::unordered_map<std::string, std::string>;

// Levels of arrays and objects that a value of a Definition evaluation may hold: the documented
// nesting bound of documents and values. The driver lowers it further to what the calling
// thread's stack holds (qv/platform/stack.h), so that every recursive walk of the values the
// evaluation stores (JSON copies among them) fits in the stack, and by the levels that the
// result document puts around a value.
inline constexpr std::size_t kMaxValueDepth = 5000;

class RowModel;  // rebuild/row_model.h
struct ItemNode;  // rebuild/item_tree.h
class InitialRowReads;  // rebuild/initial_values.h

// Makes what an initial value's expression reads of an expanded tree's rows in `host`, charging
// its work to `budget` (rebuild/initial_values.h).
using MakeInitialRowReads = std::unique_ptr<InitialRowReads> (*)(
    zux::ContextHost& host, const std::vector<ItemNode>& nodes, const RowModel& rows,
    StepBudget* budget);

// The read-only record every phase borrows. The function host is borrowed from the caller; the
// step budget (zux_json.h, the call's steps and bytes) is the one the driver sets up for the
// call, null when a phase runs on its own (each expression then has only its own budgets).
struct EvalInputs {
  std::vector<LoadedExtension> loaded_extensions;
  EvalContext context;
  std::unordered_map<std::string, boost::json::value> instances;
  zux::FunctionHost* function_host = nullptr;
  StepBudget* step_budget = nullptr;
  std::optional<LocaleStrings> locale_strings;
  TriggerMode trigger = TriggerMode::Continuous;
  // Levels of arrays and objects a value of the evaluation may hold (stored_json, zux_json.h);
  // a caller with a lower bound of its own may set it lower.
  std::size_t max_value_depth = kMaxValueDepth;
  // The rows the data sent, by the path of each repeatable group that has a minRepeat or
  // maxRepeat, counted by the driver before any expression writes into created rows: what the
  // row counts are checked against (the context's repeatCounts aside).
  const std::unordered_map<std::string, std::uint64_t>* sent_repeat_counts = nullptr;
  // The paths of the non-repeatable groups whose object the data sent (open_group_objects);
  // null when it sent none.
  const std::unordered_set<std::string>* sent_group_objects = nullptr;
  // How many rows each list of rows the data sent holds (types/values_map.h); null when a phase
  // runs on values that were never sent as lists.
  const SentRowLists* sent_row_lists = nullptr;
  // The rows of every group instance of the expanded item tree, as the expansion gave them
  // (rebuild/row_model.h). Every phase reads it; a phase run on its own (a test) is given one.
  const RowModel* row_model = nullptr;
  // What an initial value's expression reads of the rows once they exist (rebuild/
  // initial_values.h); the driver gives the row binding's. Null: such expressions read no row.
  MakeInitialRowReads initial_row_reads = nullptr;
};

enum class InputFailureKind : std::uint8_t { Type, Value };

// Why the inputs could not be read: the message and how the module raises it.
struct InputFailure {
  std::string message;
  InputFailureKind kind = InputFailureKind::Value;
};

struct ReadInputs {
  boost::json::object data;  // the data object's members in order; empty for a non-object
  EvalInputs inputs;
};

// Reads, in order: data, trigger, registry documents, instances, context; the first failure
// stops the reading. Absent optional inputs are null pointers. The data's copy is made in
// `data_storage` (the evaluation takes it over without another copy when that is the storage it
// works in, driver.h).
std::expected<ReadInputs, InputFailure> read_eval_inputs(
    const boost::json::value& data, const boost::json::value* trigger,
    std::span<const boost::json::value> registry_documents, const boost::json::value* instances,
    const boost::json::value* context, zux::FunctionHost* function_host,
    const boost::json::storage_ptr& data_storage = {});

// The same, taking `data` over: when it lives in `data_storage` its object moves into the result
// without a copy.
std::expected<ReadInputs, InputFailure> read_eval_inputs(
    boost::json::value&& data, const boost::json::value* trigger,
    std::span<const boost::json::value> registry_documents, const boost::json::value* instances,
    const boost::json::value* context, zux::FunctionHost* function_host,
    const boost::json::storage_ptr& data_storage);

// Node-based, so a path's text stays where it is while the set grows; looked up by string_view.
using GroupPathSet =
    std::unordered_set<std::string, zux::TransparentStringHash, std::equal_to<>>;

enum class GroupsAt : std::uint8_t { OutsideRows, InsideRows };

// The key paths of the Definition's non-repeatable groups: outside rows, the top-level ones and
// those reached through non-repeatable groups only; inside rows, those below a repeatable group,
// by their key paths ("kids.doctor"). An item is a group as the item tree reads it: "type"
// "group", or no string "type" and a "children" or "repeatable" member; it repeats when its
// "repeatable" is true. Paths are joined as the tree joins them ("{parent}.{key}", the empty key
// for an item without a string key). Iterative.
GroupPathSet plain_group_paths(const boost::json::value& definition, GroupsAt where);

// The key paths of every group of the Definition, at any depth and inside rows or not, read as
// `plain_group_paths` reads them: the groups whose data may come as a container (a repeatable
// group's list of rows, a plain group's object) rather than by member paths.
struct ContainerGroups {
  GroupPathSet plain;
  GroupPathSet repeating;
};
ContainerGroups container_groups(const boost::json::value& definition);

// The value at the dotted `instance_path` of the named instance, or null when there is none.
const boost::json::value* instance_value_at(
    const std::unordered_map<std::string, boost::json::value>& instances,
    std::string_view instance_name, std::string_view instance_path);

// A repeatable group outside rows pre-populated from an instance list gets that list's rows as
// if the data had sent them, with their values: the list is added to `data` at the group's path
// when the data sends nothing for the group itself (no list, no member path below it), so that
// it is opened, counted and set aside as sent rows are. A value that is no list gives no rows.
void enter_pre_populated_rows(boost::json::object& data, const boost::json::value& definition,
                              const std::unordered_map<std::string, boost::json::value>& instances);

// Walks the members of `sent`, an object sent for the plain group whose path `path` holds,
// depth first in member order, as the two readers of such objects (`open_group_objects`,
// `open_row_group_objects`) open them: a member whose path `known` gives true is passed over (a
// flat path sent beside the object wins); one that `opens` is a nested group's object, handed
// to `open` and walked in turn; any other is handed to `put`. Each is handed over with its path
// in `path`, which holds the group's path again on return. The objects are read in place, so
// they must stay where they are while the walk runs. Iterative.
template <class Known, class Opens, class Open, class Put>
void walk_group_object(const boost::json::object& sent, std::string& path, Known known,
                       Opens opens, Open open, Put put) {
  struct Frame {
    const boost::json::key_value_pair* members;
    std::size_t size;
    std::size_t next;
    std::size_t prefix;  // the length of the object's own path in `path`
  };
  const std::size_t start = path.size();
  std::vector<Frame> stack{{sent.begin(), sent.size(), 0, start}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.size) {
      stack.pop_back();
      continue;
    }
    const boost::json::key_value_pair& member = frame.members[frame.next++];
    path.resize(frame.prefix);
    path.append(1, '.').append(member.key());
    if (known(path)) continue;
    if (opens(path, member.value())) {
      open(path, member.value());
      const boost::json::object& nested = member.value().get_object();
      stack.push_back({nested.begin(), nested.size(), 0, path.size()});
      continue;
    }
    put(path, member.value());
  }
  path.resize(start);
}

// Adds to `data` the flat paths of the members of every data member whose key is the path of a
// non-repeatable group of `definition` (a top-level one or one reached through non-repeatable
// groups, as the item tree reads them) and whose value is an object: `{"acct": {"holder": "A",
// "rows": [...]}}` gains "acct.holder" and "acct.rows", whose rows are then flattened as any
// list of rows is. A member that is itself such a group's object is opened in turn, without an
// entry of its own. Each added path follows the member it came from, in document order; a path
// the data already holds as a member of its own is never replaced (the flat entry wins), and of
// two objects giving one path the first in document order gives it. The opened objects stay as
// they are, and only the Definition's groups are opened, so a field's object value (money, an
// object the field holds) stays whole.
//
// With `taken`, each opened object is moved there (under its member's name, in document order)
// instead of staying in `data`, and `taken_at` gets the position it would have held in `data`
// (the number of entries before it): the evaluation reads only the flat paths, exactly as it
// reads flat data, and puts the objects back into its result where they stood.
//
// Nothing is done, and the Definition is not read, unless some member's value is an object.
// Iterative: the work is one visit of each opened member and one copy of each added value
// (copies as deep as the values themselves, which their conversion already bounded), plus one
// walk of the Definition's top-level items and of the items inside its non-repeatable groups.
// With `opened`, the path of every group whose object was opened (nested ones included) is added
// to it: such a group was answered, whatever its object holds.
void open_group_objects(boost::json::object& data, const boost::json::value& definition,
                        boost::json::object* taken = nullptr,
                        std::vector<std::size_t>* taken_at = nullptr,
                        std::unordered_set<std::string>* opened = nullptr);

// Every entry with a string "name" of every object document whose "entries" is an array, in
// order; duplicates are kept.
std::vector<LoadedExtension> read_loaded_extensions(
    std::span<const boost::json::value> registry_documents);

struct ReadContext {
  EvalContext context;
  std::optional<LocaleStrings> locale_strings;
};

// No context gives every field absent and no item-text request.
std::expected<ReadContext, InputFailure> read_eval_context(const boost::json::value* context);

// "itemText" (or "item_text") must be an object to request item texts; its "localeStrings" (or
// "locale_strings") object gives the string members, anything else an empty map.
std::optional<LocaleStrings> read_item_text_context(const boost::json::object& context);

}  // namespace quorvane::eval
