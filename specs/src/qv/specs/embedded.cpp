/*
 * Finds embedded documents by name with a binary search, which relies on the table being sorted by
 * name, as all_specs promises.
 */
#include "qv/specs/embedded.h"

#include <algorithm>

namespace qv::specs {

extern const EmbeddedSpec kEmbeddedSpecs[];
extern const std::size_t kEmbeddedSpecCount;

std::span<const EmbeddedSpec> all_specs() { return {kEmbeddedSpecs, kEmbeddedSpecCount}; }

std::optional<std::string_view> find_spec(std::string_view name) {
  auto specs = all_specs();
  // The first entry not below `name`; it counts only if its name is exactly `name`.
  auto it = std::lower_bound(specs.begin(), specs.end(), name,
                             [](const EmbeddedSpec& s, std::string_view n) { return s.name < n; });
  if (it == specs.end() || it->name != name) return std::nullopt;
  return it->text;
}

}  // namespace qv::specs
