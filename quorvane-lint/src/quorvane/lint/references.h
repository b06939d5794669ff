// Pass 3 of a Definition: bind paths and shape targets must name items of the Definition (with
// indexes or wildcards only after repeatable groups; binds, which evaluation finds by their path
// without "[*]", never with an index; shape targets inside a repeatable group with "[*]" or an
// index after it, W303), shape ids and the variables of one name and scope must be unique
// (W306, W305), variable scopes must name items (W304), repeat bounds must admit some row count
// (E303), option-set references must name declared option sets with a compatible dataType, and
// enabled extensions must be known to the registry documents of the request (and neither
// retired nor deprecated).
//
// Used by the driver's Definition road, after the item index (`build_item_index`, tree.h) has
// been built and only when no error of pass 2 or later was recorded. Findings are made in
// document order: binds, shapes, shape ids, variables, repeat bounds, option sets; then
// extensions.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {

// At most one finding for one reference: "{label} references unknown item: {reference}" or
// "{label} uses wildcard on non-repeatable group: {key path}" (for an index, "{label} uses index
// [{n}] on non-repeatable group: {key path}"), with `code`, pass 3, at `path`.
std::optional<LintDiagnostic> check_target_refs(std::string_view reference, std::string_view path,
                                                std::string_view label, LintCode code,
                                                const ItemIndex& index);

// E300 for array-form binds (W301 for the same findings in object form, and for bind paths with
// an index, which evaluation never applies), E301 for shape targets other than "#" (W303 for
// targets into rows without "[*]"), W302 for composition members of shapes on "[*]" targets
// (never evaluated there), W306, W304, W305 and E303 as above, E302/W300 for option sets (over
// the items of `index`, which must be the index of `definition`).
std::vector<LintDiagnostic> check_definition_references(const boost::json::value& definition,
                                                        const ItemIndex& index);

// The extension map of the registry documents' entries (later entries replace earlier ones).
LintExtensionMap build_extension_map(std::span<const boost::json::value> registry_documents);

// E600/E601/E602 against the registry documents, or E600 for every enabled extension without any.
std::vector<LintDiagnostic> check_extensions(const boost::json::value& definition,
                                             std::span<const boost::json::value> registry_documents);
// The same over the items of the Definition's index, which the driver has already built.
std::vector<LintDiagnostic> check_extensions(const ItemIndex& index,
                                             std::span<const boost::json::value> registry_documents);

}  // namespace quorvane::lint
