// Schema validation of component trees node by node: each node that is an object with a text
// `component` is validated with its component's own validator (the custom-component fallback for
// a name without one), failures becoming E101 (pass 1) at the "$" path of `pointer` followed by
// the failure's location; then its `children` are walked at "{pointer}/children/{i}".
//
// Called by the lint driver for a Component document's `tree` ("/tree") and for the `tree` of each
// of its `components` ("/components/{name}/tree"). Until the component tree checks are written
// the body validates nothing, so component trees draw no node-level schema findings.
#pragma once

#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/schema_validation.h"

namespace quorvane::lint {

void validate_component_tree_schema(const boost::json::value& node, std::string_view pointer,
                                    const ComponentNodeValidators& validators,
                                    std::vector<LintDiagnostic>& diagnostics);

}  // namespace quorvane::lint
