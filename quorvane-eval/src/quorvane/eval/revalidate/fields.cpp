#include "quorvane/eval/revalidate/fields.h"

namespace quorvane::eval {

void validate_field(const RevalidationEnv&, const ItemNode&, zux::ContextHost&,
                    std::vector<ValidationResult>&, std::vector<EvalDiagnostic>&) {}

}  // namespace quorvane::eval
