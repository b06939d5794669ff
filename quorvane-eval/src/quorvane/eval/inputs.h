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
// The data map keeps the data object's member order, so that every phase that walks it is
// deterministic. Data for a group may come as containers (`{"acct": {"holder": "A"}}`) as well
// as by flat paths (`{"acct.holder": "A"}`); the entry (rebuild/sent_answers.h) reads the first
// as the second before the values map is built, so both give the same evaluation.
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
#include "quorvane/runtime_mapping/path.h"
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
  // The paths of the non-repeatable groups whose object the data sent (rebuild/sent_answers.h);
  // null when it sent none.
  const std::unordered_set<std::string>* sent_group_objects = nullptr;
  // How many rows each list of rows the data sent holds (types/values_map.h); null when a phase
  // runs on values that were never sent as lists.
  const SentRowLists* sent_row_lists = nullptr;
  // The rows of every group instance of the expanded item tree, as the expansion gave them
  // (rebuild/row_model.h). Every phase reads it; a phase run on its own (a test) is given one.
  const RowModel* row_model = nullptr;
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
using GroupPathSet = AnswerGroups::PathSet;

// The key paths of every group of the Definition, at any depth and inside rows or not: the
// groups whose data may come as a container (a repeatable group's list of rows, a plain group's
// object) rather than by member paths. An item is a group as the item tree reads it: "type"
// "group", or no known "type" word and a "children" or "repeatable" member; it repeats when its
// "repeatable" is true. Paths are joined as the tree joins them ("{parent}.{key}", the empty key
// for an item without a string key). Iterative.
// With them, the repeatable groups outside rows that are pre-populated from an instance.
// The groups are handed to the module's opener of answers as they are (`AnswerGroups`), asking
// where each value lay (`where_lay`) only when an answer inside a group's container may come to
// be pruned: some group, or some item inside one, may be not relevant (a `relevant` of its own,
// or a bind with `relevant` whose path is anything but the key of a top-level item that is no
// group and whose key no item inside a group has).
struct ContainerGroups : AnswerGroups {
  struct PrePopulated {
    std::string path;
    std::string instance;
    std::string instance_path;
  };
  std::vector<PrePopulated> pre_populated;
};
ContainerGroups container_groups(const boost::json::value& definition);

// The value at the dotted `instance_path` of the named instance, or null when there is none.
const boost::json::value* instance_value_at(
    const std::unordered_map<std::string, boost::json::value>& instances,
    std::string_view instance_name, std::string_view instance_path);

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
