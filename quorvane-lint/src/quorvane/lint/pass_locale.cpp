/*
 * Lints a Locale document in four steps. build_context indexes the supplied companion documents
 * once: the Definition's items, option sets, option values and shape ids, the Theme's page ids,
 * and the Component node ids and types. check_pairing, check_locale_strings and check_fallback
 * then append to the context's diagnostics in that order. String keys starting with "$" go to the
 * reserved-namespace checks; all other keys are item keys. Grammar checks always run, but each
 * resolution check runs only when its companion document is supplied.
 */
#include "quorvane/lint/pass_locale.h"

#include <array>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorvane/lint/component_tree.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/pass_locale/string_keys.h"
#include "quorvane/lint/path_syntax.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"
#include "quorvane/lint/tree.h"
#include "qv/platform/json.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

using Segments = std::vector<std::string>;

// Lowers ASCII letters only, so locale tags compare without regard to case, e.g. "en-GB" becomes
// "en-gb". Other bytes are left unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using qv::platform::member;
using qv::platform::text_of;

// Segments [from, to) joined with ".".
std::string join_segments(const Segments& s, std::size_t from, std::size_t to) {
  // A `to` past the end is clamped, and from >= to gives "". For example, with s={"a","b","c"},
  // join_segments(s,1,3) is "b.c".
  std::string out;
  for (std::size_t i = from; i < to && i < s.size(); ++i) {
    if (i > from) out.push_back('.');
    out += s[i];
  }
  return out;
}

template <std::size_t N>
bool in_table(std::string_view text, const std::array<std::string_view, N>& table) {
  for (std::string_view entry : table) {
    if (entry == text) return true;
  }
  return false;
}

// What the string checks resolve keys against; built once per run.
struct LocaleLintContext {
  // Collects the findings of all three checks, in order; check_locale_document returns this
  // vector.
  std::vector<LintDiagnostic> diagnostics;
  std::optional<ItemIndex> item_index;
  const json::value* document = nullptr;
  const LintOptions* options = nullptr;
  std::unordered_map<std::string, TextSet> option_sets;
  // Keyed by an item's key path; check_item_key looks items up here by ItemIndexEntry::key_path.
  std::unordered_map<std::string, std::unordered_set<std::string>> item_option_values;
  TextSet shape_ids;
  TextSet page_ids;
  // A union over every supplied Component document, covering the top-level tree and each named
  // component's tree. A $component key therefore resolves against any of them.
  std::unordered_set<std::string> node_ids;
  std::unordered_map<std::string, std::string> node_types;
};

LocaleLintContext build_context(const json::value& document, const LintOptions& options) {
  LocaleLintContext context;
  context.document = &document;
  context.options = &options;
  if (options.definition_document) {
    const json::value& definition = *options.definition_document;
    context.item_index = build_item_index(definition);
    // Duplicate-key findings belong to the Definition's own lint. Without this line they would be
    // reported again against the Locale document.
    context.item_index->diagnostics.clear();
    context.option_sets = collect_option_sets(definition);
    context.item_option_values = collect_item_option_values(definition_items(definition), context.option_sets);
    collect_array_ids(member(definition, "shapes"), context.shape_ids);
  }
  if (options.theme_document) collect_array_ids(member(*options.theme_document, "pages"), context.page_ids);
  for (const json::value& component_document : options.component_documents) {
    const json::object* top = component_document.if_object();
    if (top == nullptr) continue;
    // The top-level tree and each entry of `components` are indexed the same way, into the same
    // shared sets.
    auto index_tree = [&](const json::value& tree) {
      collect_node_ids(tree, "", context.node_ids);
      collect_node_components(tree, "", context.node_types);
    };
    if (const json::value* tree = top->if_contains("tree")) index_tree(*tree);
    if (const json::value* components = top->if_contains("components"); components && components->is_object()) {
      for (const auto& entry : components->get_object()) {
        if (const json::value* tree = member(entry.value(), "tree")) index_tree(*tree);
      }
    }
  }
  return context;
}

void report(LocaleLintContext& context, LintCode code, const std::string& path, std::string message) {
  context.diagnostics.push_back(make_diagnostic(code, path, std::move(message)));
}

// Exactly one property segment must follow `first`, and its "@" suffix is ignored. For example,
// "title@short" matches {"title"}, but "title.x" fails.
bool matches_property_table(const Segments& s, std::size_t first,
                            std::initializer_list<std::string_view> table) {
  if (s.size() != first + 1) return false;
  const std::string_view p = strip_context_suffix(s[first]);
  for (std::string_view entry : table) {
    if (entry == p) return true;
  }
  return false;
}

// indexed_base yields nothing for a segment without an index, so "tabLabels[0]" matches while a
// bare "tabLabels" does not.
bool matches_indexed_property(const Segments& s, std::size_t first, std::string_view name) {
  return s.size() == first + 1 && indexed_base(s[first]) == name;
}

// For example, "items[2].label@short" fits a Summary: an indexed base, then a sub-property whose
// suffix is dropped.
bool matches_indexed_subproperty(const Segments& s, std::size_t first, std::string_view name,
                                 std::string_view sub) {
  return s.size() == first + 2 && indexed_base(s[first]) == name && strip_context_suffix(s[first + 1]) == sub;
}

// Whether the property segments s[first..] are localizable on a node of `component`.
bool component_property_fits(std::string_view component, const Segments& s, std::size_t first) {
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      if (n == component) return true;
    }
    return false;
  };
  if (is({"Text", "Heading", "Alert", "Badge"})) return matches_property_table(s, first, {"text"});
  if (is({"Card"})) return matches_property_table(s, first, {"title", "subtitle"});
  if (is({"Panel", "Collapsible"})) return matches_property_table(s, first, {"title"});
  if (is({"Modal"})) return matches_property_table(s, first, {"title", "triggerLabel"});
  if (is({"Popover"})) return matches_property_table(s, first, {"triggerLabel"});
  if (is({"Section"})) return matches_property_table(s, first, {"title", "description"});
  if (is({"Divider", "ProgressBar"})) return matches_property_table(s, first, {"label"});
  if (is({"ActionButton"})) return matches_property_table(s, first, {"label", "pendingLabel"});
  if (is({"Select", "DatePicker", "MoneyInput", "NumberInput"})) {
    return matches_property_table(s, first, {"placeholder"});
  }
  if (is({"TextInput"})) return matches_property_table(s, first, {"placeholder", "prefix", "suffix"});
  if (is({"ConditionalGroup"})) return matches_property_table(s, first, {"fallback"});
  if (is({"Tabs"})) return matches_indexed_property(s, first, "tabLabels");
  if (is({"Accordion"})) return matches_indexed_property(s, first, "labels");
  if (is({"Summary"})) return matches_indexed_subproperty(s, first, "items", "label");
  if (is({"DataTable"})) return matches_indexed_subproperty(s, first, "columns", "header");
  return false;
}

// A key beginning with "$": the namespace row of its first segment decides the form and what the
// key must resolve to.
void check_reserved_key(LocaleLintContext& context, std::string_view key, const std::string& path) {
  // The "$" is dropped before splitting. split_locale_key always yields at least one segment, so
  // s[0] exists. For example, "$page.home.title" becomes {"page","home","title"}.
  const Segments s = split_locale_key(key.substr(1));
  const std::size_t n = s.size();
  const std::string_view s0 = s[0];
  const LintOptions& options = *context.options;
  auto grammar = [&](std::string_view message) { report(context, LintCode::E1401, path, std::string(message)); };

  if (s0 == "ui") {
    // The two segments after "ui" are joined and looked up as is. No "@" suffix is stripped here,
    // so "$ui.a.b@x" is unknown.
    if (n != 3 || !chrome_string_keys().contains(s[1] + "." + s[2])) {
      report(context, LintCode::E1401, path,
             fmt::format("Locale $ui key references unknown ChromeStringKey {}", quoted_text(join_segments(s, 1, n))));
    }
  } else if (s0 == "form") {
    // A context suffix is allowed, e.g. "$form.title@short".
    const bool ok = n == 2 && (strip_context_suffix(s[1]) == "title" || strip_context_suffix(s[1]) == "description");
    if (!ok) grammar("Locale $form key must target title or description");
  } else if (s0 == "page") {
    const bool ok = n == 3 && (strip_context_suffix(s[2]) == "title" || strip_context_suffix(s[2]) == "description");
    if (!ok) {
      grammar("Locale $page key must use $page.<pageId>.title or $page.<pageId>.description");
    } else if (options.theme_document && !context.page_ids.contains(s[1])) {
      report(context, LintCode::E1410, path,
             fmt::format("Locale page key references unknown Theme page id {}", quoted_text(s[1])));
    }
  } else if (s0 == "shape") {
    if (n != 3 || strip_context_suffix(s[2]) != "message") {
      grammar("Locale $shape key must use $shape.<shapeId>.message");
    } else if (options.definition_document && !context.shape_ids.contains(s[1])) {
      report(context, LintCode::E1404, path,
             fmt::format("Locale shape key references unknown shape id {}", quoted_text(s[1])));
    }
  } else if (s0 == "action") {
    // Compared without stripping, so "label@x" fails. Action ids are never resolved.
    if (n != 3 || s[2] != "label") grammar("Locale $action key must use $action.<actionId>.label");
  } else if (s0 == "module") {
    // Only the Surface shell module's property is checked against a known key set. Any other
    // module needs only four non-empty segments.
    if (n != 4 || s[1].empty() || s[2].empty() || s[3].empty()) {
      grammar("Locale $module key must use $module.<modId>.<nodeId>.<property>");
    } else if (s[1] == "x-quorvane-surface" && s[2] == "shell") {
      const std::string name(strip_context_suffix(s[3]));
      if (!surface_shell_string_keys().contains(name)) {
        report(context, LintCode::E1401, path,
               fmt::format("Locale Surface shell key references unknown SurfaceStringKey {}", quoted_text(name)));
      }
    }
  } else if (s0 == "optionSet") {
    // s[3] is compared raw, so "label@ctx" is rejected, as the message says. The option value s[2]
    // is matched exactly.
    if (n != 4 || s[3] != "label") {
      grammar("Locale $optionSet key must use $optionSet.<setName>.<value>.label, with no @context suffix");
    } else if (options.definition_document) {
      auto set = context.option_sets.find(s[1]);
      if (set == context.option_sets.end()) {
        report(context, LintCode::E1403, path,
               fmt::format("Locale optionSet key references unknown option set {}", quoted_text(s[1])));
      } else if (!set->second.contains(s[2])) {
        report(context, LintCode::E1403, path,
               fmt::format("Locale optionSet key references unknown option value {} in option set {}",
                           quoted_text(s[2]), quoted_text(s[1])));
      }
    }
  } else if (s0 == "component") {
    // The node id must appear in some supplied Component document. Its property is checked only
    // when that node's component type is known. Property segments start at index 2.
    if (n < 3) {
      grammar("Locale $component key must use $component.<nodeId>.<property>");
    } else if (!options.component_documents.empty()) {
      if (!context.node_ids.contains(s[1])) {
        report(context, LintCode::E1411, path,
               fmt::format("Locale component key references unknown Component node id {}", quoted_text(s[1])));
      } else if (auto type = context.node_types.find(s[1]); type != context.node_types.end()) {
        if (!component_property_fits(type->second, s, 2)) {
          report(context, LintCode::E1401, path,
                 fmt::format("Locale component key targets unsupported localizable property on {}", type->second));
        }
      }
    }
  } else {
    // This also catches the key "$" alone: it splits to one empty segment, so the message reads
    // "$".
    report(context, LintCode::E1401, path, fmt::format("Locale string key uses unknown reserved namespace ${}", s0));
  }
}

// Whether one segment can stand in the group path above an item: a bare name (its brackets
// dropped) that names an item (without a Definition: that is not a property word).
bool group_segment_fits(const LocaleLintContext& context, const std::string& segment) {
  const std::string bare = remove_bracket_groups(segment);
  if (!is_bare_identifier(bare)) return false;
  if (context.item_index) return context.item_index->find_key(bare) != nullptr;
  return bare != "errors" && bare != "options";
}

void check_item_key(LocaleLintContext& context, std::string_view key, const std::string& path) {
  // Fewer than two segments means there is no property to target, as with an empty key.
  const Segments s = split_locale_key(key);
  const std::size_t n = s.size();
  if (n < 2) {
    report(context, LintCode::E1401, path, "Locale item key must use <itemKey>.<property>");
    return;
  }
  // The class of everything after the first segment decides, further down, whether the key names a
  // localizable property.
  const ItemPropertyClass c = classify_item_property(s, 1);

  // A key written with the group path before the item ("address.city.label").
  if (c.kind == ItemPropertyClass::Kind::NotLocalizable && n >= 3) {
    // Reading i needs every segment s1 .. si to fit, so the first segment that does not ends the
    // search; each segment is examined once.
    for (std::size_t i = 1; i + 2 <= n; ++i) {
      // Trace for "address.city.label": c is NotLocalizable because "city" is not a property. At
      // i=1, "city" fits as a group segment, and classify(s,2) on {"label"} is Localizable. The
      // key is then reported with "address.city" and the suggestion "city.label". The bound i+2<=n
      // keeps at least one property segment after s[i].
      if (!group_segment_fits(context, s[i])) break;
      if (classify_item_property(s, i + 1).kind == ItemPropertyClass::Kind::NotLocalizable) continue;
      report(context, LintCode::E1402, path,
             fmt::format("Locale item key uses dotted template path {}; address the Item by its bare key, e.g. {}",
                         quoted_text(join_segments(s, 0, i + 1)),
                         quoted_text(remove_bracket_groups(s[i]) + "." + join_segments(s, i + 1, n))));
      return;
    }
  }

  const ItemIndexEntry* item = nullptr;
  // A non-bare first segment is reported even without a Definition; e.g. "items[0]" gets the
  // suggestion "items". In each failing case `item` stays null, so option values are not checked.
  if (!is_bare_identifier(s[0])) {
    report(context, LintCode::E1402, path,
           fmt::format("Locale item key {} is not a bare Item key; drop repeat indices, e.g. {}", quoted_text(s[0]),
                       quoted_text(remove_bracket_groups(s[0]))));
  } else if (context.item_index) {
    const ItemIndexEntry* entry = context.item_index->find_key(s[0]);
    if (entry == nullptr) {
      report(context, LintCode::E1402, path,
             fmt::format("Locale item key references unknown Definition Item key {}", quoted_text(s[0])));
    } else if (entry->key_shared) {
      report(context, LintCode::E1402, path,
             fmt::format("Locale item key {} matches more than one Definition Item (duplicate key, E200)",
                         quoted_text(s[0])));
    } else {
      item = entry;
    }
  }

  // Localizable and ErrorKey keys need nothing more; the error code itself is not checked.
  switch (c.kind) {
    case ItemPropertyClass::Kind::Localizable:
    case ItemPropertyClass::Kind::ErrorKey:
      break;
    case ItemPropertyClass::Kind::OptionKey:
      if (item != nullptr) {
        // An item that is known but has no entry in the option-value map gets its own message,
        // separate from an unknown value.
        auto values = context.item_option_values.find(std::string(item->key_path));
        if (values == context.item_option_values.end()) {
          report(context, LintCode::E1403, path,
                 fmt::format("Locale option key references option value {} on item {}, but the item has no option values",
                             quoted_text(c.name), quoted_text(s[0])));
        } else if (!values->second.contains(c.name)) {
          report(context, LintCode::E1403, path,
                 fmt::format("Locale option key references unknown option value {} on item {}", quoted_text(c.name),
                             quoted_text(s[0])));
        }
      }
      break;
    case ItemPropertyClass::Kind::NonPresentation:
      report(context, LintCode::E1407, path,
             fmt::format("Locale key targets non-presentation property {}", quoted_text(c.name)));
      break;
    case ItemPropertyClass::Kind::NotLocalizable:
      // These two names mark a malformed errors or options key. For example,
      // "q.options.yes.label@ctx" fails the raw "label" test in classify_item_property and falls
      // through to this branch.
      if (c.name == "errors") {
        report(context, LintCode::E1401, path, "Locale error key must use <itemKey>.errors.<code>, with one code segment");
      } else if (c.name == "options") {
        report(context, LintCode::E1401, path,
               "Locale option key must use <itemKey>.options.<value>.label, with no @context suffix");
      } else {
        report(context, LintCode::E1401, path,
               fmt::format("Locale key property {} is not a localizable Item property",
                           quoted_text(join_segments(s, 1, n))));
      }
      break;
  }
}

// `strings` must be an object. A non-text value skips the interpolation check, but its key is
// still checked.
void check_locale_strings(LocaleLintContext& context) {
  const json::value* strings = member(*context.document, "strings");
  if (strings == nullptr || !strings->is_object()) return;
  for (const auto& entry : strings->get_object()) {
    const std::string_view key = entry.key();
    const std::string path = join_path_key("$.strings", key);
    if (!context.options->no_zux && entry.value().is_string()) {
      check_interpolation(entry.value().get_string(), path, LintCode::E1405, "Locale string", context.diagnostics);
    }
    if (!key.empty() && key.front() == '$') {
      check_reserved_key(context, key, path);
    } else {
      check_item_key(context, key, path);
    }
  }
}

// Runs only when target.kind is exactly "definition" and a Definition is supplied.
void check_pairing(LocaleLintContext& context) {
  const json::value* target = member(*context.document, "target");
  if (target == nullptr || !target->is_object() || !context.options->definition_document) return;
  if (text_of(member(*target, "kind")) != std::optional<std::string_view>("definition")) return;
  const json::value& definition = *context.options->definition_document;
  append_diagnostics(context.diagnostics,
                     check_target_definition_pairing(text_of(member(*target, "url")), definition_url(definition),
                                                     text_of(member(*target, "compatibleVersions")),
                                                     definition_version(definition), kLocalePairing));
}

// Keeps the current key's kind and url; only the locale changes, lowered like the indexed locales.
LocaleKey fallback_key(const LocaleKey& key, std::string_view tag) { return {key.kind, key.url, ascii_lower(tag)}; }

void check_fallback(LocaleLintContext& context) {
  const std::optional<LocaleKey> key = locale_key(*context.document);
  if (!key) return;
  // The companions first and the linted document last: its own `fallback` decides for its key,
  // whatever a stale copy of it among the companions says.
  FallbackIndex index;
  for (const json::value& companion : context.options->locale_documents) index_locale_fallback(companion, index);
  index_locale_fallback(*context.document, index);

  const std::optional<std::string>& fallback = index.at(*key);
  // W1401 means no supplied document carries the fallback locale for the same kind and url.
  if (fallback && !index.contains(fallback_key(*key, *fallback))) {
    report(context, LintCode::W1401, "$.fallback",
           fmt::format("Locale fallback target {} was not supplied in lint context", quoted_text(*fallback)));
  }
  // Runs whether or not W1401 fired. A locale whose fallback is itself counts as a cycle: "en"
  // enters the path, resolves to "en" again, and fails the second insert.
  if (walk_locale_fallback(*key, index)) {
    report(context, LintCode::E1406, "$.fallback", "Locale fallback chain contains a cycle");
  }
}

}  // namespace

// A backslash takes the next character literally, so "a\.b" is the single segment "a.b", and a
// trailing lone backslash is dropped. "" yields {""}, and "a..b" has an empty middle segment.
std::vector<std::string> split_locale_key(std::string_view key) {
  std::vector<std::string> segments(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '\\') {
      if (i + 1 < key.size()) segments.back().push_back(key[++i]);
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  return segments;
}

// With no "@", find returns npos and the whole segment is kept. For example, "label@short" becomes
// "label".
std::string_view strip_context_suffix(std::string_view segment) {
  return segment.substr(0, segment.find('@'));
}

// Needs a non-empty name, a non-empty run of digits in brackets, and "]" at the end.
// "tabLabels[3]@x" yields "tabLabels"; "[3]", "x[]" and "x[a]" yield nothing.
std::optional<std::string_view> indexed_base(std::string_view segment) {
  const std::string_view stripped = strip_context_suffix(segment);
  const std::size_t open = stripped.find('[');
  if (open == std::string_view::npos || open == 0 || stripped.back() != ']') return std::nullopt;
  const std::string_view digits = stripped.substr(open + 1, stripped.size() - open - 2);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return stripped.substr(0, open);
}

// The first character must be an ASCII letter and the rest letters, digits or underscores, so "_x"
// and "2a" are rejected.
bool is_bare_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Nested groups are dropped as a whole, e.g. "a[b[c]]d" becomes "ad". A stray "]" is ignored, and
// an unclosed "[" drops the rest: "a[b" becomes "a".
std::string remove_bracket_groups(std::string_view text) {
  std::string out;
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// Examples: {"label@short"} is Localizable; {"requiredMessage@x"} is NotLocalizable, named
// "requiredMessage"; {"options","yes","label"} is OptionKey "yes"; {"errors","E1"} is ErrorKey;
// {"required"} is NonPresentation. "options" and "errors" are matched raw, so a suffix on them
// never qualifies.
ItemPropertyClass classify_item_property(const std::vector<std::string>& segments, std::size_t first) {
  using Kind = ItemPropertyClass::Kind;
  const std::size_t n = segments.size() > first ? segments.size() - first : 0;
  if (n == 0) return {Kind::NotLocalizable, {}};
  const std::string& s1 = segments[first];
  const std::string_view p = strip_context_suffix(s1);
  static constexpr std::array<std::string_view, 3> kAlways = {"label", "description", "hint"};
  static constexpr std::array<std::string_view, 6> kWithoutSuffix = {"constraintMessage", "requiredMessage", "rowLabel",
                                                                     "addLabel", "removeLabel", "helpLabel"};
  static constexpr std::array<std::string_view, 11> kNonPresentation = {
      "type", "dataType", "required", "readonly", "relevant", "calculate", "constraint", "default", "value", "bind", "path"};
  if (n == 1) {
    if (in_table(p, kAlways)) return {Kind::Localizable, {}};
    if (in_table(p, kWithoutSuffix) && s1.find('@') == std::string::npos) return {Kind::Localizable, {}};
  } else if (n == 3) {
    if (s1 == "options" && segments[first + 2] == "label") return {Kind::OptionKey, segments[first + 1]};
  } else if (n == 2) {
    if (s1 == "errors") return {Kind::ErrorKey, {}};
  }
  if (in_table(p, kNonPresentation)) return {Kind::NonPresentation, std::string(p)};
  return {Kind::NotLocalizable, std::string(p)};
}

// All three texts are required. kind and url are kept as written, while the locale is lowered so
// tags match without regard to case.
std::optional<LocaleKey> locale_key(const json::value& document) {
  const json::value* target = member(document, "target");
  if (target == nullptr || !target->is_object()) return std::nullopt;
  auto kind = text_of(member(*target, "kind"));
  auto url = text_of(member(*target, "url"));
  auto locale = text_of(member(document, "locale"));
  if (!kind || !url || !locale) return std::nullopt;
  return LocaleKey{std::string(*kind), std::string(*url), ascii_lower(*locale)};
}

// Hashes each of the three fields and folds them in a fixed order, so equal keys always hash
// alike.
std::size_t LocaleKeyHash::operator()(const LocaleKey& key) const noexcept {
  const std::hash<std::string_view> h;
  std::size_t seed = h(key.kind);
  seed ^= h(key.url) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= h(key.locale) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

// An absent or non-text fallback is stored as no fallback. A later call for the same key replaces
// the entry, which is why check_fallback indexes the linted document last.
void index_locale_fallback(const json::value& document, FallbackIndex& index) {
  std::optional<LocaleKey> key = locale_key(document);
  if (!key) return;
  std::optional<std::string> fallback;
  if (auto tag = text_of(member(document, "fallback"))) fallback = ascii_lower(*tag);
  index.insert_or_assign(std::move(*key), std::move(fallback));
}

bool walk_locale_fallback(const LocaleKey& start, const FallbackIndex& index) {
  // Every locale has at most one fallback, so the walk from `start` is a single chain: it meets a
  // cycle exactly when it comes back to a locale already on it.
  std::unordered_set<LocaleKey, LocaleKeyHash> on_path;
  LocaleKey current = start;
  while (true) {
    if (!on_path.insert(current).second) return true;
    auto entry = index.find(current);
    // A locale with no entry or no fallback ends the chain without a cycle.
    if (entry == index.end() || !entry->second) return false;
    LocaleKey next = fallback_key(current, *entry->second);
    // A fallback whose document was not supplied also ends the chain; W1401 reports that case
    // separately.
    if (!index.contains(next)) return false;
    current = std::move(next);
  }
}

// Findings come back in step order: pairing, then strings, then fallback.
std::vector<LintDiagnostic> check_locale_document(const json::value& document, const LintOptions& options) {
  LocaleLintContext context = build_context(document, options);
  check_pairing(context);
  check_locale_strings(context);
  check_fallback(context);
  return std::move(context.diagnostics);
}

}  // namespace quorvane::lint
