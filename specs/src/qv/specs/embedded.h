// The specification documents compiled into the module (schemas, lint code registry, UI policy,
// token catalog). The build embeds every specs/*.json file byte for byte; lookups are by file
// name (for example "lint-codes.json"). The data is static and read-only for the process lifetime.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qv::specs {

struct EmbeddedSpec {
  std::string_view name;  // file name inside specs/
  std::string_view text;  // the document's UTF-8 JSON text
};

// Every embedded document, sorted by file name.
std::span<const EmbeddedSpec> all_specs();

// The text of the document named `name`, or nullopt when no such file was embedded.
std::optional<std::string_view> find_spec(std::string_view name);

}  // namespace qv::specs
