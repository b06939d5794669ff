/*
 * Fills the double-brace segments of messages with evaluated values, and builds one item node's
 * label, description and hint texts with their locale variants. `interpolate_message` scans a
 * message left to right and hands each segment to `evaluate_segment`, which reads it through the
 * context's rows when they are present, parses it, evaluates it and turns the value into text with
 * `interpolation_text`. The locale helpers look up "{key}.{suffix}" strings, falling back from the
 * locale-specific entry to the plain one and then to the item's own value before interpolating.
 * `resolve_item_text` ties these together for one node and stores the result under the node's
 * path.
 */
#include "quorvane/eval/interpolation.h"

#include <algorithm>
#include <utility>

#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/types/row_text.h"
#include "zux/evaluator/core.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// Counts "{{" occurrences without overlap: the search resumes two past each match, so "{{{" counts
// one and "{{{{" counts two.
std::size_t count_openings(std::string_view message) {
  std::size_t count = 0;
  for (std::size_t pos = message.find("{{"); pos != std::string_view::npos;
       pos = message.find("{{", pos + 2)) {
    ++count;
  }
  return count;
}

// The segment's text on success, none when it stays as written.
std::optional<std::string> evaluate_segment(std::string_view segment,
                                            const InterpolationContext& context,
                                            const zux::EvalOptions& options) {
  // With rows, the segment is evaluated as `rows->of` gives it; without them, exactly as written.
  const std::string source = context.rows ? context.rows->of(segment) : std::string(segment);
  std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
  if (!tree) return std::nullopt;
  const zux::EvalOutcome outcome =
      evaluate_within(*tree, context.host, options, context.step_budget);
  // Only Error diagnostics reject the value; lesser severities still let the value through.
  for (const zux::Diagnostic& diagnostic : outcome.diagnostics) {
    if (diagnostic.severity == zux::Severity::Error) return std::nullopt;
  }
  // Null is written as nothing, however the segment reads it (`{{ b }}`, `{{ $b }}`,
  // `{{ null + 1 }}` alike): only a segment that does not parse or fails stays as written.
  return interpolation_text(outcome.value);
}

}  // namespace

// Every kind other than null, array and object is written by `fmt()`.
std::string interpolation_text(const zux::Value& value) {
  switch (value.kind()) {
    case zux::ValueKind::Null:
    case zux::ValueKind::Array:
    case zux::ValueKind::Object:
      return std::string();
    default:
      return value.fmt();
  }
}

std::string interpolate_message(std::string_view message, const InterpolationContext& context) {
  // A message with no "{{" is copied without building any evaluator options.
  if (message.find("{{") == std::string_view::npos) return std::string(message);
  zux::EvalOptions options;
  options.function_host = context.function_host;
  // Each opening gets an equal share of the default steps, never below kMinSegmentSteps: four
  // openings give each a quarter. Escapes and unterminated openings are counted too, so the split
  // may be finer than the segments actually evaluated.
  options.max_steps = std::max<std::uint64_t>(
      zux::kDefaultMaxSteps / std::max<std::size_t>(1, count_openings(message)), kMinSegmentSteps);
  // Bytes that segment values may still add across the whole message.
  std::size_t budget = kMaxInterpolatedBytes;

  std::string out;
  out.reserve(message.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = message.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(message.substr(pos));
      return out;
    }
    out.append(message.substr(pos, open - pos));
    pos = open + 2;
    // Four braces write two and resume after them: "a{{{{b" becomes "a{{b".
    if (message.substr(pos, 2) == "{{") {
      out.append("{{");
      pos += 2;
      continue;
    }
    const std::size_t close = message.find("}}", pos);
    // An unterminated "{{" is written back, and the scan continues just after it.
    if (close == std::string_view::npos) {
      out.append("{{");
      continue;
    }
    // The text between the braces, whitespace included; it is also what gets written back on
    // failure.
    const std::string_view segment = message.substr(pos, close - pos);
    std::optional<std::string> text = evaluate_segment(segment, context, options);
    // A value is kept only if it fits the remaining byte allowance and, with a step budget,
    // `keep_text` accepts its size. Because of short-circuiting, `keep_text` is not asked about a
    // text that already failed the byte check.
    if (text && text->size() <= budget &&
        (!context.step_budget || context.step_budget->keep_text(text->size()))) {
      budget -= text->size();
      out.append(*text);
    } else {
      out.append("{{");
      out.append(segment);
      out.append("}}");
    }
    // Scanning resumes in the message, not in `out`, so braces inside an inserted value are never
    // evaluated.
    pos = close + 2;
  }
}

std::optional<std::string> lookup_locale_string(const LocaleStrings& locale_strings,
                                                std::string_view item_key,
                                                std::string_view suffix) {
  // Builds, for example, "name" and "label@fr" into "name.label@fr".
  std::string key;
  key.reserve(item_key.size() + 1 + suffix.size());
  key.append(item_key);
  key.push_back('.');
  key.append(suffix);
  const auto found = locale_strings.find(key);
  if (found == locale_strings.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> resolve_locale_variant(const LocaleStrings& locale_strings,
                                                  std::string_view property,
                                                  std::string_view locale,
                                                  std::string_view item_key,
                                                  const std::optional<std::string>& item_value,
                                                  const InterpolationContext& context) {
  // Fallback order for "hint" in "fr": "name.hint@fr", then "name.hint", then the item's own
  // value; if none exists, there is no variant.
  std::optional<std::string> text =
      lookup_locale_string(locale_strings, item_key, std::string(property) + "@" + std::string(locale));
  if (!text) text = lookup_locale_string(locale_strings, item_key, property);
  if (!text) text = item_value;
  if (!text) return std::nullopt;
  return interpolate_message(*text, context);
}

std::map<std::string, std::string> collect_locale_variants(
    ItemTextInputs& inputs, const std::map<std::string, std::set<std::string>>* overrides,
    std::string_view property, std::string_view item_key,
    const std::optional<std::string>& item_value, const InterpolationContext& context) {
  std::map<std::string, std::string> out;
  // With no overrides for the node, or none for this property, no variants are produced.
  if (!overrides) return out;
  const auto locales = overrides->find(std::string(property));
  if (locales == overrides->end()) return out;
  for (const std::string& locale : locales->second) {
    if (std::optional<std::string> text = resolve_locale_variant(
            inputs.locale_strings, property, locale, item_key, item_value, context)) {
      out.emplace(locale, std::move(*text));
    }
  }
  return out;
}

void resolve_item_text(ItemTextInputs& inputs, zux::FunctionHost* function_host,
                       const ItemNode& node, const RowText& rows, const zux::ContextHost& host,
                       StepBudget* budget) {
  // Labels are keyed by the index-free path, so every instance of a repeat shares one entry.
  const auto labels_entry = inputs.labels.find(index_free_path(node.path));
  if (labels_entry == inputs.labels.end()) return;
  const ItemLabels& labels = labels_entry->second;
  const auto override_entry = inputs.overrides.find(node.key);
  const std::map<std::string, std::set<std::string>>* overrides =
      override_entry == inputs.overrides.end() ? nullptr : &override_entry->second;
  const InterpolationContext context{&rows, host, function_host, budget};
  const LocaleStrings& strings = inputs.locale_strings;

  ResolvedItemText text;
  std::set<std::string> names;
  // The set merges and sorts the item's own label names with the locales overridden for "label",
  // so each name is resolved once.
  for (const auto& [name, label] : labels.labels) names.insert(name);
  if (overrides) {
    if (const auto label_locales = overrides->find("label"); label_locales != overrides->end()) {
      names.insert(label_locales->second.begin(), label_locales->second.end());
    }
  }
  for (const std::string& name : names) {
    // Every name always gets an entry: label@name, then the plain label string, then the item's
    // label of that name, then its default label, else the empty text.
    std::optional<std::string> chosen = lookup_locale_string(strings, node.key, "label@" + name);
    if (!chosen) chosen = lookup_locale_string(strings, node.key, "label");
    if (!chosen) {
      if (const auto own = labels.labels.find(name); own != labels.labels.end()) chosen = own->second;
    }
    if (!chosen) chosen = labels.label;
    text.labels.emplace(name, interpolate_message(chosen.value_or(""), context));
  }

  // The default label is always set, empty when nothing supplies one; description and hint are set
  // only when some text exists.
  std::optional<std::string> label = lookup_locale_string(strings, node.key, "label");
  if (!label) label = labels.label;
  text.label = interpolate_message(label.value_or(""), context);

  text.descriptions =
      collect_locale_variants(inputs, overrides, "description", node.key, labels.description, context);
  std::optional<std::string> description = lookup_locale_string(strings, node.key, "description");
  if (!description) description = labels.description;
  if (description) text.description = interpolate_message(*description, context);

  text.hints = collect_locale_variants(inputs, overrides, "hint", node.key, labels.hint, context);
  std::optional<std::string> hint = lookup_locale_string(strings, node.key, "hint");
  if (!hint) hint = labels.hint;
  if (hint) text.hint = interpolate_message(*hint, context);

  // A second call for the same path replaces the earlier text.
  inputs.result.insert_or_assign(node.path, std::move(text));
}

}  // namespace quorvane::eval
