// Message interpolation and item texts.
//
// `interpolate_message` fills the double-brace segments of a message ("Total: {{$total}}") with
// their values: four opening braces in a row write two, an unterminated "{{" stays as written,
// and a segment that cannot be evaluated stays in the text with its braces. Inside a repeat
// instance the segment's group references are qualified to the instance first.
//
// Bounded work: the output is built once, left to right (no rebuilding of the growing text).
// The evaluator's default step budget is shared by the segments of one message (each gets an
// equal part, at least `kMinSegmentSteps`), each segment keeps the default alloc budget, and the
// values of all segments together may add at most `kMaxInterpolatedBytes` to the text: a segment
// whose value would pass that stays as written. Within a Definition evaluation the text a segment
// adds is also kept on the call's budget (zux_json.h): a segment that does not fit stays as
// written. So 100,000 segments, or one segment producing a huge text, stay bounded in time and
// memory.
//
// `resolve_item_text` computes one node's label, description and hint with their context and
// locale variants from the context's `localeStrings`.
//
// Users: field validation (constraint messages), shapes (shape messages), recalculation (item
// texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/paths.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

class RowText;  // types/row_text.h

inline constexpr std::size_t kMaxInterpolatedBytes = std::size_t{1} << 20;
inline constexpr std::uint64_t kMinSegmentSteps = 256;

struct InterpolationContext {
  // The rows a field's message reads its segments in (the row binding's, at the field's path);
  // null for shape messages, whose segments read as written.
  const RowText* rows = nullptr;
  const zux::ContextHost& host;
  zux::FunctionHost* function_host = nullptr;
  StepBudget* step_budget = nullptr;  // the call's shared steps, drawn on by every segment
};

std::string interpolate_message(std::string_view message, const InterpolationContext& context);

// The text standing for a value in a message (null, arrays and objects give the empty text).
std::string interpolation_text(const zux::Value& value);

// Item part (key) to property ("label", "description", "hint") to the sorted locales that
// `localeStrings` names for it ("name.label@fr").
using LocaleOverrideIndex = std::unordered_map<std::string, std::map<std::string, std::set<std::string>>>;

// What the item-text walk of one pass shares.
struct ItemTextInputs {
  const std::unordered_map<std::string, ItemLabels>& labels;
  const LocaleOverrideIndex& overrides;
  const LocaleStrings& locale_strings;
  ItemTextMap& result;
};

// The text under "{item_key}.{suffix}", or none.
std::optional<std::string> lookup_locale_string(const LocaleStrings& locale_strings,
                                                std::string_view item_key,
                                                std::string_view suffix);

// Inserts the node's item text under its path (nothing when its labels are unknown), its
// segments read in `rows`, the rows the walk entered at the node.
void resolve_item_text(ItemTextInputs& inputs, zux::FunctionHost* function_host,
                       const ItemNode& node, const RowText& rows, const zux::ContextHost& host,
                       StepBudget* budget = nullptr);

// The locale variants of "description" or "hint" for one node.
std::map<std::string, std::string> collect_locale_variants(
    ItemTextInputs& inputs, const std::map<std::string, std::set<std::string>>* overrides,
    std::string_view property, std::string_view item_key,
    const std::optional<std::string>& item_value, const InterpolationContext& context);

// The text of one locale variant, interpolated, or none.
std::optional<std::string> resolve_locale_variant(const LocaleStrings& locale_strings,
                                                  std::string_view property,
                                                  std::string_view locale,
                                                  std::string_view item_key,
                                                  const std::optional<std::string>& item_value,
                                                  const InterpolationContext& context);

}  // namespace quorvane::eval
