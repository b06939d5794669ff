// Field validation of the item tree (placeholder until the field validation module lands: it
// validates nothing yet).
//
// Users: revalidation.
#pragma once

#include <vector>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/revalidate/env.h"
#include "zux/host.h"

namespace quorvane::eval {

void validate_field(const RevalidationEnv& env, const ItemNode& node, zux::ContextHost& host,
                    std::vector<ValidationResult>& validations,
                    std::vector<EvalDiagnostic>& diagnostics);

}  // namespace quorvane::eval
