/*
 * Builds the token registry from catalog JSON. `build_token_registry` hands each category object
 * to `read_category`, which fills the type and default maps and the known-name sets, and then
 * reads `contrastPairs` through `read_contrast_pair`. `token_registry` keeps the embedded
 * catalog's registry in a function-local static. A catalog that is missing or does not parse
 * throws std::logic_error.
 */
#include "quorvane/lint/pass_theme/token_registry.h"

#include <stdexcept>

#include <boost/json.hpp>

#include "qv/specs/embedded.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

constexpr std::string_view kCatalogFile = "platform-tokens.json";

const json::string* string_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(json::string_view(key.data(), key.size()));
  return v ? v->if_string() : nullptr;
}

std::string text(const json::string& s) { return std::string(s.data(), s.size()); }

// The rest of `name` after "{category}.", or none when the name does not begin that way.
std::optional<std::string_view> rest_after_category(std::string_view name, std::string_view category) {
  // The length check ensures `name[category.size()]` exists. With category "color",
  // "color.primary" gives "primary", while "color" or "colors.x" gives none.
  if (name.size() <= category.size() || name.substr(0, category.size()) != category ||
      name[category.size()] != '.') {
    return std::nullopt;
  }
  return name.substr(category.size() + 1);
}

void put(TokenNameMap<std::string>& map, std::string key, std::string value) {
  // insert_or_assign lets a later category or dark variant with the same name replace an earlier
  // entry.
  map.insert_or_assign(std::move(key), std::move(value));
}

void read_category(TokenRegistry& reg, std::string_view category_key, const json::object& category) {
  const json::string* type = string_member(category, "type");
  // A category without a string "type" types its tokens "unknown"; a token's own string "type"
  // takes precedence.
  const std::string category_type = type ? text(*type) : std::string("unknown");
  const json::value* tokens_value = category.if_contains("tokens");
  const json::object* tokens = tokens_value ? tokens_value->if_object() : nullptr;
  // A category with no "tokens" object contributes nothing, dark variants included.
  if (!tokens) return;

  for (const auto& entry : *tokens) {
    std::string name(entry.key());
    const json::object* token = entry.value().if_object();
    const json::string* own_type = token ? string_member(*token, "type") : nullptr;
    // The type and name are registered even when the token entry is not an object; such entries
    // get no default or derivation.
    put(reg.token_types, name, own_type ? text(*own_type) : category_type);
    // insert().second is true only the first time, so the ordered list never holds duplicates.
    if (reg.known_tokens.insert(name).second) reg.known_tokens_in_order.push_back(name);
    if (!token) continue;
    if (const json::string* d = string_member(*token, "default")) put(reg.token_defaults, name, text(*d));
    if (const json::string* from = string_member(*token, "derivedFrom")) {
      put(reg.token_derived_from, name, text(*from));
    }
    const json::value* adapter = token->if_contains("adapterDefault");
    if (adapter && adapter->is_bool() && adapter->get_bool()) reg.adapter_default_tokens.insert(name);
  }

  // Dark variants are read in a second pass so that in `known_tokens_in_order` they follow all of
  // the category's plain tokens.
  const json::string* dark_prefix = string_member(category, "darkPrefix");
  if (!dark_prefix) return;
  const std::string prefix = text(*dark_prefix);
  for (const auto& entry : *tokens) {
    const json::object* token = entry.value().if_object();
    if (!token || !token->contains("dark")) continue;
    // A dark name exists only for keys that begin with "{category}.". With category "color" and
    // darkPrefix "dark", "color.surface" becomes "dark.surface".
    auto rest = rest_after_category(std::string_view(entry.key()), category_key);
    if (!rest) continue;
    std::string dark_name = prefix + "." + std::string(*rest);
    // Dark variants are typed "color" whatever the category's type.
    put(reg.token_types, dark_name, "color");
    if (reg.known_tokens.insert(dark_name).second) reg.known_tokens_in_order.push_back(dark_name);
    // at() cannot throw here because "dark" was checked above. A non-string "dark" still registers
    // the name, but with no default.
    if (const json::string* dark = (*token).at("dark").if_string()) {
      put(reg.token_defaults, dark_name, text(*dark));
    }
    if (const json::string* from = string_member(*token, "derivedFrom")) {
      // A derivation is moved into the dark namespace only when it points into the same category;
      // otherwise the dark token has no derivation.
      if (auto from_rest = rest_after_category(std::string_view(*from), category_key)) {
        put(reg.token_derived_from, dark_name, prefix + "." + std::string(*from_rest));
      }
    }
  }
}

TokenRegistry load_embedded_catalog() {
  auto catalog_text = qv::specs::find_spec(kCatalogFile);
  // A catalog that is not embedded is treated as a defect, just like a parse failure.
  if (!catalog_text) throw std::logic_error("embedded token registry is valid JSON: not embedded");
  json::error_code ec;
  json::value catalog = json::parse(json::string_view(catalog_text->data(), catalog_text->size()), ec);
  if (ec) throw std::logic_error("embedded token registry is valid JSON: " + ec.message());
  return build_token_registry(catalog);
}

}  // namespace

std::optional<ContrastPair> read_contrast_pair(const json::value& value) {
  const json::object* o = value.if_object();
  if (!o) return std::nullopt;
  const json::string* id = string_member(*o, "id");
  const json::string* fg = string_member(*o, "foregroundToken");
  const json::string* bg = string_member(*o, "backgroundToken");
  const json::string* usage = string_member(*o, "usage");
  // A missing usage is allowed and becomes the empty string; the three identifying strings are
  // required.
  if (!id || !fg || !bg) return std::nullopt;
  ContrastPair pair{text(*id), text(*fg), text(*bg), usage ? text(*usage) : std::string(), std::nullopt};
  if (const json::value* ratio = o->if_contains("minimumRatio")) {
    // A non-numeric minimumRatio is ignored, which leaves the ratio empty.
    if (ratio->is_number()) pair.minimum_ratio = ratio->to_number<double>();
  }
  return pair;
}

TokenRegistry build_token_registry(const json::value& catalog) {
  TokenRegistry reg;
  const json::object* root = catalog.if_object();
  // A catalog whose root is not an object gives an empty registry rather than an error.
  if (!root) return reg;
  if (const json::value* categories = root->if_contains("categories")) {
    if (const json::object* cats = categories->if_object()) {
      for (const auto& category : *cats) {
        if (const json::object* c = category.value().if_object()) {
          read_category(reg, std::string_view(category.key()), *c);
        }
      }
    }
  }
  if (const json::value* pairs = root->if_contains("contrastPairs")) {
    if (const json::array* arr = pairs->if_array()) {
      for (const auto& p : *arr) {
        if (auto pair = read_contrast_pair(p)) reg.contrast_pairs.push_back(std::move(*pair));
      }
    }
  }
  return reg;
}

const TokenRegistry& token_registry() {
  // The static is initialised once, and C++ makes this initialisation thread-safe. If the build
  // throws, the static stays uninitialised and the next call tries again.
  static const TokenRegistry registry = load_embedded_catalog();
  return registry;
}

}  // namespace quorvane::lint
