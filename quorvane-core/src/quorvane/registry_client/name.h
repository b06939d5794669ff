// Extension names: every name that a registry publishes must carry the "x-" prefix and be built
// from lower-case ASCII words joined by single hyphens ("x-money", "x-tax-id2"). The check is a
// content rule: registry parsing accepts any name and reports a mismatch as a validation issue.
//
// Used by registry validation (registry_client/registry.h).
#pragma once

#include <string_view>

namespace quorvane {

// True exactly when `name` is "x-" followed by one or more segments separated by single '-',
// each an ASCII lower-case letter followed by any number of ASCII lower-case letters or digits.
// No leading, trailing or doubled hyphen, no upper case, '_', '.' or non-ASCII byte.
bool is_extension_name(std::string_view name);

}  // namespace quorvane
