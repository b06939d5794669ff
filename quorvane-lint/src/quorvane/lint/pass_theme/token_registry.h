// The platform token catalog: the design tokens the default visual skin consumes (colours,
// spacing, radii, typography) with their types, defaults, dark-mode variants and derivations, and
// the foreground/background pairs whose contrast matters. Built once per process from the embedded
// catalog specs/platform-tokens.json; the Theme pass looks token names up in it and walks its
// contrast pairs.
//
// Reading is lenient: anything of an unexpected JSON type is skipped, and only a catalog text that
// is not JSON at all is a defect (std::logic_error from `token_registry`, which the module boundary
// turns into the panic exception). The maps and sets are hashed; their iteration order is
// unspecified, and names compare exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane::lint {

struct ContrastPair {
  std::string id;                       // id
  std::string foreground_token;         // foregroundToken
  std::string background_token;         // backgroundToken
  std::string usage;                    // usage: normalText or uiComponent in the catalog; empty
                                        // for a theme's pair that gives none
  std::optional<double> minimum_ratio;  // minimumRatio, when a JSON number
};

// Hashing that accepts string_view lookups without building a std::string.
struct TokenNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TokenNameSet = std::unordered_set<std::string, TokenNameHash, std::equal_to<>>;
template <class V>
using TokenNameMap = std::unordered_map<std::string, V, TokenNameHash, std::equal_to<>>;

struct TokenRegistry {
  std::vector<ContrastPair> contrast_pairs;    // the catalog's readable pairs, in catalog order
  TokenNameMap<std::string> token_types;            // every registered token, derived dark ones included
  TokenNameSet known_tokens;                        // every registered token, derived dark ones included
  // The same names in catalog order (each category's tokens, then its dark variants), so that
  // reports over all platform tokens come in a stable order.
  std::vector<std::string> known_tokens_in_order;
  TokenNameSet adapter_default_tokens;              // tokens whose adapterDefault is true
  TokenNameMap<std::string> token_defaults;         // string defaults (and dark defaults)
  TokenNameMap<std::string> token_derived_from;     // derivedFrom texts (and their dark counterparts)
};

// A contrast pair from a catalog or Theme entry: none unless the value is an object whose id,
// foregroundToken and backgroundToken are strings. usage is kept when it is a string (empty
// otherwise: the pair is normal text), minimumRatio when it is a JSON number (an integer
// converted to the nearest double).
std::optional<ContrastPair> read_contrast_pair(const boost::json::value& value);

// Builds a registry from a parsed catalog; a value that is no object gives an empty registry.
TokenRegistry build_token_registry(const boost::json::value& catalog);

// The process-wide registry, built from the embedded catalog on the first call.
const TokenRegistry& token_registry();

}  // namespace quorvane::lint
