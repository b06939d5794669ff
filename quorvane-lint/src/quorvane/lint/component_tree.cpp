#include "quorvane/lint/component_tree.h"

namespace quorvane::lint {

void validate_component_tree_schema(const boost::json::value&, std::string_view,
                                    const ComponentNodeValidators&, std::vector<LintDiagnostic>&) {}

}  // namespace quorvane::lint
