// The walkers over Component document trees: the per-node checks of the Component pass (pass 7),
// the ActionButton references of a Response Actions lint (E1802, pass 9), the node-by-node schema
// validation (E101, pass 1), and the collectors of node ids, node components, page Sections and
// the Definition keys a page binds.
//
// A component node is a JSON object with a text `component`. The per-node checks and the schema
// validation go on below an object whose `component` is missing or no text (the per-node checks
// report it, E801, unless it is the root, whose component the Component pass checks); the other
// walkers skip it together with its whole subtree, except `collect_page_unit_binds`, which reads
// `bind` and `children` of any object. A value that is no object is skipped by every walker.
// Children are visited in array order after their parent. Members of the wrong JSON type count as absent. Every walk is iterative, so a tree of
// any depth is safe; the walkers only read the documents, append enriched diagnostics to lists the
// caller owns, and never fail.
//
// Used by the lint driver (node schemas), the Component pass (per-node checks, page units), the
// Response Actions pass (ActionButton references) and the Locale pass (node ids and components).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/schema_validation.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {

// The builtin component names, fixed in the linter (the UI policy's catalog is not consulted).
inline constexpr std::array<std::string_view, 33> kBuiltinComponentNames = {
    "Section", "Stack", "Grid", "TextInput", "NumberInput", "DatePicker", "Select",
    "CheckboxGroup", "Toggle", "FileUpload", "Heading", "Text", "Divider", "Card",
    "Collapsible", "ConditionalGroup", "Tabs", "Accordion", "RadioGroup", "MoneyInput",
    "Slider", "Rating", "Signature", "Alert", "Badge", "ProgressBar", "Summary",
    "ValidationSummary", "ActionButton", "DataTable", "Panel", "Modal", "Popover"};

// Layout and container components that should not declare a bind (Accordion may).
inline constexpr std::array<std::string_view, 10> kBindlessComponentNames = {
    "Section", "Stack", "Grid", "Tabs", "Card", "Collapsible", "ConditionalGroup", "Panel",
    "Modal", "Popover"};

bool is_builtin_component(std::string_view name);

// Missing custom-component parameters (E806) reported per tree run at most. Each finding pairs a
// node with a template parameter, so a document can ask for nodes times parameters of them; the
// cap keeps a small hostile document from filling memory, far above what a real tree produces.
inline constexpr std::size_t kMaxMissingParamFindings = 10'000;

// The state of one run of `check_component_tree` over one tree, prepared by the Component pass.
struct ComponentCheckContext {
  std::vector<LintDiagnostic> diagnostics;                     // output, appended to
  std::unordered_set<std::string> custom_component_names;      // keys of the document's `components`
  const boost::json::object* components = nullptr;             // the document's `components`, if any
  std::unordered_set<std::string> bound_keys;                  // every bind met so far
  std::unordered_set<std::string> editable_keys;               // every bind of an input met so far
  // Present only when a Definition is paired: key path and bare key to the field's facts.
  std::optional<std::unordered_map<std::string, FieldFacts>> field_table;
  std::size_t missing_param_findings = 0;  // E806 reported so far (see kMaxMissingParamFindings)
};

// The per-node checks of one node (codes E801, E806, W806, W801, W804, W800, E802, W802, E803,
// E804, W803, in that order), appended to the context with the node's path (W806 at
// "{path}.responsive.{breakpoint}.{property}"). Does nothing for a value that is no node.
void check_component_node(ComponentCheckContext& context, const boost::json::value& node,
                          std::string_view path);

// check_component_node on every node of the tree, depth first, children at
// "{path}.children[{i}]"; below the root, an object without a text `component` is E801 at its
// path ("Component node has no component type", or "Component type must be a text, found {kind}")
// and its children are checked all the same.
void check_component_tree(const boost::json::value& node, std::string_view path,
                          ComponentCheckContext& context);

// E1802 (pass 9) at "{node path}.actionRef" for every ActionButton whose text `actionRef` is not
// in `action_ids`, the reference shown in quoted form.
void check_action_button_refs(const boost::json::value& node, std::string_view path,
                              const std::unordered_set<std::string>& action_ids,
                              std::vector<LintDiagnostic>& diagnostics);

// Validates every node with its component's node validator (the custom-component fallback for a
// name without one): one E101 (pass 1) per failure at the "$" path of `pointer` followed by the
// failure's location. Children are walked at "{pointer}/children/{i}" and validated in their own
// right, also below an object without a text `component` (which has no validator); a node's
// validator sees its children only as an array.
void validate_component_tree_schema(const boost::json::value& node, std::string_view pointer,
                                    const ComponentNodeValidators& validators,
                                    std::vector<LintDiagnostic>& diagnostics);

// Adds the text `id` of every node that has one. `path` is only carried along.
void collect_node_ids(const boost::json::value& node, std::string_view path,
                      std::unordered_set<std::string>& ids);

// Maps the text `id` of every node that has one to its `component`; a later node replaces an
// earlier one with the same id.
void collect_node_components(const boost::json::value& node, std::string_view path,
                             std::unordered_map<std::string, std::string>& components);

// The node itself when it is an object whose `component` is exactly "Section", else nullptr.
const boost::json::value* section_root_node(const boost::json::value& node);

// "{scope}.{bind}" when `scope` is not empty, otherwise `bind`.
std::string scoped_bind_path(std::string_view scope, std::string_view bind);

// What `collect_page_unit_binds` knows of the paired Definition's items.
struct ItemKeyFlags {
  bool is_group = false;
  bool repeatable = false;
};
struct ItemKeyIndex {
  std::unordered_map<std::string, ItemKeyFlags> key_flags;                 // key path -> flags
  std::unordered_map<std::string, std::vector<std::string>> descendants;   // group key path -> item paths below it
};

// Enters into `out`, with `label` unless already present, the key (path without indices) of
// every non-empty bind in the subtree, scoped by the groups bound above it, and of every item
// below a bound group. A bound group scopes its children ("{path}[0]" when repeatable), except
// under a DataTable, whose children stay unscoped.
void collect_page_unit_binds(const boost::json::value& node, std::string_view label,
                             std::string_view scope, const ItemKeyIndex& index,
                             std::map<std::string, std::string>& out);

}  // namespace quorvane::lint
