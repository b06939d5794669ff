/*
 * Lints a Theme document against the platform token registry and, when one is supplied, the
 * Definition it targets. check_theme runs its stages in a fixed order and appends findings in that
 * order: token names and values, undeclared platform tokens, registry and theme contrast pairs,
 * `$token.` references, page ids and breakpoints, selector widgets, then Definition pairing. The
 * public helpers parse font weights, plain decimal numbers and CSS lengths. They also resolve a
 * token's effective value by walking the theme's tokens, the registry's derivedFrom links and its
 * defaults, and the contrast checks depend on that resolution. The registry from token_registry()
 * is only read.
 */
#include "quorvane/lint/pass_theme.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <locale.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/css_color.h"
#include "qv/platform/json.h"
#include "qv/platform/unicode.h"
#include "quorvane/lint/pass_theme/token_registry.h"
#include "quorvane/lint/pass_theme/token_refs.h"
#include "quorvane/lint/tree.h"
#include "quorvane/lint/ui_policy.h"

namespace quorvane::lint {
namespace {

namespace json = boost::json;

using qv::platform::array_member;
using qv::platform::object_member;
using qv::platform::string_member;

// Unknown token names that get an extra hint in their W708 message pointing at kBrandToken; known
// names and 'x-' names never reach that check.
constexpr std::array<std::string_view, 6> kBrandAliasNames = {
    "color.accent", "color.brand", "color.highlight", "color.dark.accent", "color.dark.brand", "color.dark.highlight"};
constexpr std::string_view kBrandToken = "color.primary";

// Tried in this order: the first unit that is a suffix decides ("rem" before "em").
constexpr std::array<std::string_view, 13> kLengthUnits = {"px", "rem", "em", "vw", "vh", "%", "ch",
                                                          "ex", "cm", "mm", "in", "pt", "pc"};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A colour written as bare hex digits: valid for the parser, but a token value needs the "#".
bool is_bare_hex_color(std::string_view text) {
  // Only the CSS hex lengths 3, 4, 6 and 8 count. "fff" is bare and gets W700 even though the
  // parser would accept it, while "#fff" fails here on the '#' and is left to the parser.
  if (text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

// WCAG floors: 3.0 for largeText and uiComponent, and 4.5 for normalText and for any other usage
// text.
double usage_floor(std::string_view usage) { return usage == "largeText" || usage == "uiComponent" ? 3.0 : 4.5; }

// Shortest decimal text that reads back to `v`, never in exponent form, without a fraction
// when integral ("-1", "0", "-0.5").
std::string plain_decimal_text(double v) {
  // The fixed form of the largest finite double needs 309 integer digits, and the smallest
  // subnormal needs under 330 characters, so 400 holds any finite value.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

// Callers pass only JSON numbers; integers above 2^53 are rounded to the nearest double.
double json_number_as_double(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

void add(std::vector<LintDiagnostic>& out, LintCode code, std::string path, std::string message) {
  out.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

// ---------------------------------------------------------------------------------------------
// Token values

// W702 for a font weight token; `shown` is the value as the message shows it (a string quoted,
// a number as its JSON text).
void add_bad_font_weight(std::vector<LintDiagnostic>& out, const std::string& path, std::string_view name,
                         std::string_view shown) {
  add(out, LintCode::W702, path,
      fmt::format("Font weight token '{}' has invalid value: {} (expected 100-900 in steps of 100, or "
                  "'normal'/'bold')",
                  name, shown));
}

// Only the registry types color, dimension, fontWeight and number are checked. Other types, and
// values that are neither strings nor numbers, pass unchecked, and a JSON number is checked only
// for fontWeight and number.
void check_token_value(std::string_view name, const json::value& value, std::string_view type,
                       const std::string& path, std::vector<LintDiagnostic>& out) {
  if (value.is_string()) {
    const std::string_view raw = value.get_string();
    // Color, dimension and number texts are trimmed before checking, but messages quote the raw
    // value; the font-weight check trims on its own.
    const std::string_view text = qv::platform::trim_white_space(raw);
    if (type == "color") {
      if (is_bare_hex_color(text) || !qv::platform::parse_css_color(text)) {
        add(out, LintCode::W700, path, fmt::format("Color token '{}' has invalid CSS color value: '{}'", name, raw));
      }
    } else if (type == "dimension") {
      if (!is_valid_dimension(text)) {
        add(out, LintCode::W701, path, fmt::format("Dimension token '{}' has invalid CSS length value: '{}'", name, raw));
      }
    } else if (type == "fontWeight") {
      if (!is_valid_font_weight(raw)) add_bad_font_weight(out, path, name, fmt::format("'{}'", raw));
    } else if (type == "number") {
      // "0", "-1" and "abc" give W703, while "1e400" reads as infinity and passes.
      auto number = parse_float_text(text);
      if (!number || *number <= 0.0) {
        add(out, LintCode::W703, path,
            fmt::format("Number token '{}' must be a unitless positive number, got: '{}'", name, raw));
      }
    }
  } else if (value.is_number()) {
    if (type == "fontWeight") {
      // The number is checked through its JSON text, so 400 and "400" go through the same digit
      // rules.
      const std::string text = qv::platform::json_number_text(value);
      if (!is_valid_font_weight(text)) add_bad_font_weight(out, path, name, text);
    } else if (type == "number") {
      const double v = json_number_as_double(value);
      // -0 counts as non-positive and is shown as "-0".
      if (v <= 0.0) {
        add(out, LintCode::W703, path,
            fmt::format("Number token '{}' must be a positive number, got: {}", name, plain_decimal_text(v)));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Contrast

std::optional<std::array<double, 3>> parse_opaque_color(std::string_view text) {
  auto c = qv::platform::parse_css_color(text);
  if (!c) return std::nullopt;
  // A colour whose alpha is not within float epsilon (about 1.2e-7) of 1 is treated like an
  // unparseable one, so translucent colours are never contrast-checked.
  if (std::abs(c->alpha - 1.0) > static_cast<double>(std::numeric_limits<float>::epsilon())) return std::nullopt;
  // Channels are scaled by 255 here and divided back by 255 in relative_luminance.
  return std::array<double, 3>{c->red * 255.0, c->green * 255.0, c->blue * 255.0};
}

double relative_luminance(const std::array<double, 3>& rgb) {
  return qv::platform::wcag_relative_luminance(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}

// `declared` marks a pair the theme lists itself, and only then does an unresolvable token give
// W714. Colours that do not parse or are translucent end the check silently in both cases.
void check_contrast_pairs(const ContrastPair& pair, const std::string& path, bool declared,
                          const json::object* tokens, std::vector<LintDiagnostic>& out) {
  const auto fg = effective_token_value(tokens, pair.foreground_token);
  const auto bg = effective_token_value(tokens, pair.background_token);
  if (!fg || !bg) {
    if (declared) {
      add(out, LintCode::W714, path,
          fmt::format("Contrast pair '{}' cannot be evaluated because '{}' or '{}' has no effective string color value",
                      pair.id, pair.foreground_token, pair.background_token));
    }
    return;
  }
  const auto fg_rgb = parse_opaque_color(*fg);
  const auto bg_rgb = parse_opaque_color(*bg);
  if (!fg_rgb || !bg_rgb) return;
  const double ratio = qv::platform::wcag_contrast_ratio(relative_luminance(*fg_rgb), relative_luminance(*bg_rgb));
  // The usage sets the WCAG floor (a pair without one is normal text), which minimumRatio can
  // raise but never lower.
  const std::string_view usage = pair.usage.empty() ? std::string_view("normalText") : std::string_view(pair.usage);
  double floor = usage_floor(usage);
  if (pair.minimum_ratio && *pair.minimum_ratio > floor) floor = *pair.minimum_ratio;
  // The epsilon lets a ratio equal to the floor pass. With normalText (4.5), a ratio of 4.49 gives
  // W714; minimumRatio 7 raises the floor to 7, while minimumRatio 2 on largeText leaves it at 3.
  if (ratio + std::numeric_limits<double>::epsilon() < floor) {
    add(out, LintCode::W714, path,
        fmt::format("Contrast pair '{}' resolves '{}' ({}) against '{}' ({}) at {:.2f}:1; {} requires at least {:.2f}:1",
                    pair.id, pair.foreground_token, *fg, pair.background_token, *bg, ratio, usage, floor));
  }
}

// ---------------------------------------------------------------------------------------------
// Widgets

void check_widget_compatibility(const json::value& block, std::string_view data_type, const std::string& path,
                                std::string_view label, std::vector<LintDiagnostic>& out) {
  const json::object* o = block.if_object();
  if (!o) return;
  auto widget = string_member(*o, "widget");
  // Non-object blocks, blocks without a string widget, "none" and 'x-' extension widgets are not
  // checked.
  if (!widget || *widget == "none" || widget->starts_with("x-")) return;
  // Select on multiChoice data is accepted only when widgetConfig.multiple is the boolean true; in
  // either case the general compatibility table is not consulted for it.
  if (*widget == "Select" && data_type == "multiChoice") {
    const json::object* config = object_member(*o, "widgetConfig");
    const json::value* multiple = config ? config->if_contains("multiple") : nullptr;
    if (multiple && multiple->is_bool() && multiple->get_bool()) return;
    add(out, LintCode::W712, path,
        fmt::format("{} widget 'Select' targets multiChoice data but does not set widgetConfig.multiple: true", label));
    return;
  }
  // Authoring and Incompatible both give W712 with different wording; every other result is
  // accepted.
  switch (data_type_compatibility(*widget, data_type)) {
    case DataTypeCompatibility::Authoring:
      add(out, LintCode::W712, path,
          fmt::format("{} widget '{}' is loosely compatible with dataType '{}'", label, *widget, data_type));
      break;
    case DataTypeCompatibility::Incompatible:
      add(out, LintCode::W712, path,
          fmt::format("{} widget '{}' is incompatible with dataType '{}'", label, *widget, data_type));
      break;
    default:
      break;
  }
}

// Calls `visit(i, j, region)` for every object j of the `regions` array of every page object i,
// in document order; other elements are skipped.
template <typename Visit>
void for_each_region(const json::array& pages, Visit&& visit) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const json::object* page = pages[i].if_object();
    const json::array* regions = page ? array_member(*page, "regions") : nullptr;
    if (!regions) continue;
    for (std::size_t j = 0; j < regions->size(); ++j) {
      if (const json::object* region = (*regions)[j].if_object()) visit(i, j, *region);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public helpers

bool is_valid_font_weight(std::string_view text) {
  // Trims, accepts the two keywords, then an optional '+' and ASCII digits only: "+400" and "0400"
  // pass, while "450", "1000", "-100" and "4 00" fail.
  text = qv::platform::trim_white_space(text);
  if (text == "normal" || text == "bold") return true;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > 1000) return false;  // already out of range; stop before overflow
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v >= 100 && v <= 900 && v % 100 == 0;
}

std::optional<double> parse_float_text(std::string_view text) {
  // sign? (digits ("." digits?)? | "." digits) ([eE] sign? digits)?
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // `digits` counts integer and fraction digits together, so "5." and ".5" are accepted, while "."
  // or "+" alone are not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Any trailing text, white space included, rejects the input; the token-value check trims before
  // calling.
  if (i != text.size()) return std::nullopt;
  // The grammar is checked above; strtod in the "C" locale reads the value, correctly rounded,
  // with magnitudes beyond the double range as infinity and those below it as zero.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

bool is_valid_dimension(std::string_view text) {
  // Only a bare "0" is accepted without a unit; "0.0" is not.
  if (text == "0") return true;
  for (std::string_view unit : kLengthUnits) {
    // The first unit that is a suffix decides and returns. "1rem" is read as 1 with rem; "1vmin"
    // matches "in", leaves "1vm" and is rejected without other units being tried. The number may
    // be signed, so "-2px" passes.
    if (!text.ends_with(unit)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.size());
    return !number.empty() && parse_float_text(number).has_value();
  }
  return false;
}

// Follows the token and then each registry derivedFrom link until a name is declared in the theme
// or has a registry default. A derivation is preferred over a default for the same name, and a
// theme value that is not a string ends the search with nullopt instead of falling back. Example:
// when the theme omits A, A derives from B and the theme sets B to "#000", the result is "#000".
std::optional<std::string_view> effective_token_value(const json::object* tokens, std::string_view name) {
  const TokenRegistry& reg = token_registry();
  std::unordered_set<std::string_view> visited;
  std::string_view current = name;
  while (visited.insert(current).second) {
    if (tokens) {
      if (const json::value* v = tokens->if_contains(current)) {
        if (v->is_string()) return std::string_view(v->get_string());
        return std::nullopt;
      }
    }
    if (auto d = reg.token_derived_from.find(current); d != reg.token_derived_from.end()) {
      current = d->second;
      continue;
    }
    if (auto def = reg.token_defaults.find(current); def != reg.token_defaults.end()) return std::string_view(def->second);
    return std::nullopt;
  }
  return std::nullopt;  // a derivedFrom cycle
}

// True when the theme declares the token or any token it derives from, transitively; registry
// defaults do not count.
bool theme_declares_token(const json::object* tokens, std::string_view name) {
  const TokenRegistry& reg = token_registry();
  std::unordered_set<std::string_view> visited;
  std::string_view current = name;
  while (visited.insert(current).second) {
    if (tokens && tokens->contains(current)) return true;
    auto d = reg.token_derived_from.find(current);
    if (d == reg.token_derived_from.end()) return false;
    current = d->second;
  }
  return false;
}

std::vector<LintDiagnostic> check_theme(const boost::json::value& document, const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  const json::object* theme = document.if_object();
  if (!theme) return out;
  const TokenRegistry& reg = token_registry();
  const json::object* tokens = object_member(*theme, "tokens");

  // 1. Token names and values; 2. platform tokens the theme leaves undeclared.
  if (tokens) {
    for (const auto& kv : *tokens) {
      const std::string_view name = kv.key();
      const std::string path = fmt::format("$.tokens.{}", name);
      // Unknown names without the 'x-' prefix get W708, and any name with a registry type also has
      // its value checked below.
      if (!reg.known_tokens.contains(name) && !name.starts_with("x-")) {
        std::string hint;
        for (std::string_view alias : kBrandAliasNames) {
          if (alias == name) {
            hint = fmt::format(
                " — the brand token is '{}', and nothing aliases '{}' onto it, so this value is emitted as a CSS "
                "custom property no stylesheet reads",
                kBrandToken, name);
          }
        }
        add(out, LintCode::W708, path,
            fmt::format("Token '{}' is not a recognized platform token and does not use the 'x-' extension prefix{}",
                        name, hint));
      }
      if (auto type = reg.token_types.find(name); type != reg.token_types.end()) {
        check_token_value(name, kv.value(), type->second, path, out);
      }
    }
  }
  // A theme without a `tokens` object declares no platform token, as an empty one does.
  for (const std::string& name : reg.known_tokens_in_order) {
    // Undeclared platform tokens are reported in the registry's listed order, one W709 each, all
    // at $.tokens.
    if (tokens && tokens->contains(name)) continue;
    add(out, LintCode::W709, "$.tokens",
        fmt::format("Platform token '{}' not declared in theme ({})", name,
                    reg.adapter_default_tokens.contains(name) ? "the adapter's own value will be used"
                                                              : "platform default will be used"));
  }

  // 3. Platform contrast pairs the theme affects.
  for (const ContrastPair& pair : reg.contrast_pairs) {
    // A registry pair is checked only when the theme declares its foreground or background,
    // directly or through derivation. The finding points at the foreground when the theme declares
    // it, otherwise at the background, and passing false keeps unresolvable registry pairs silent.
    const bool fg = theme_declares_token(tokens, pair.foreground_token);
    if (!fg && !theme_declares_token(tokens, pair.background_token)) continue;
    check_contrast_pairs(pair, fmt::format("$.tokens.{}", fg ? pair.foreground_token : pair.background_token), false,
                         tokens, out);
  }

  // 4. The theme's own contrast pairs.
  if (const json::array* pairs = array_member(*theme, "contrastPairs")) {
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      // Entries for which read_contrast_pair yields nothing are skipped.
      if (auto pair = read_contrast_pair((*pairs)[i])) {
        check_contrast_pairs(*pair, fmt::format("$.contrastPairs[{}]", i), true, tokens, out);
      }
    }
  }

  // 5. `$token.` references.
  auto declared = [tokens](std::string_view name) { return tokens && tokens->contains(name); };
  if (const json::value* defaults = theme->if_contains("defaults")) resolve_token_refs(*defaults, "$.defaults", declared, out);
  const json::array* selectors = array_member(*theme, "selectors");
  if (selectors) {
    for (std::size_t i = 0; i < selectors->size(); ++i) {
      const json::object* sel = (*selectors)[i].if_object();
      if (!sel) continue;
      if (const json::value* apply = sel->if_contains("apply"))
        resolve_token_refs(*apply, fmt::format("$.selectors[{}].apply", i), declared, out);
      if (const json::value* props = sel->if_contains("properties"))
        resolve_token_refs(*props, fmt::format("$.selectors[{}].properties", i), declared, out);
    }
  }
  const json::object* items = object_member(*theme, "items");
  if (items) {
    for (const auto& kv : *items) {
      resolve_token_refs(kv.value(), fmt::format("$.items.{}", std::string_view(kv.key())), declared, out);
    }
  }

  // 6. Pages: duplicate ids, then responsive breakpoints.
  const json::array* pages = array_member(*theme, "pages");
  if (pages) {
    // Each repeat of an id after its first occurrence gets E710 at its own index; pages without a
    // string id are ignored.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < pages->size(); ++i) {
      const json::object* page = (*pages)[i].if_object();
      if (!page) continue;
      auto id = string_member(*page, "id");
      if (id && !seen.insert(*id).second) {
        add(out, LintCode::E710, fmt::format("$.pages[{}].id", i), fmt::format("Duplicate page ID: '{}'", *id));
      }
    }
    // With no breakpoints object, every responsive key is reported.
    const json::object* breakpoints = object_member(*theme, "breakpoints");
    for_each_region(*pages, [&](std::size_t i, std::size_t j, const json::object& region) {
      const json::object* responsive = object_member(region, "responsive");
      if (!responsive) return;
      for (const auto& kv : *responsive) {
        if (breakpoints && breakpoints->contains(kv.key())) continue;
        add(out, LintCode::W711, fmt::format("$.pages[{}].regions[{}].responsive.{}", i, j, std::string_view(kv.key())),
            fmt::format("Responsive breakpoint '{}' not declared in theme breakpoints", std::string_view(kv.key())));
      }
    });
  }

  // 7. Selector widgets against their data types.
  if (selectors) {
    for (std::size_t i = 0; i < selectors->size(); ++i) {
      const json::object* sel = (*selectors)[i].if_object();
      if (!sel) continue;
      const json::object* match = object_member(*sel, "match");
      // A selector is checked only when it has a string match.dataType and an apply value; the
      // widget is read from apply.
      auto data_type = match ? string_member(*match, "dataType") : std::nullopt;
      const json::value* apply = sel->if_contains("apply");
      if (!data_type || !apply) continue;
      check_widget_compatibility(*apply, *data_type, fmt::format("$.selectors[{}].apply.widget", i), "Theme selector",
                                 out);
    }
  }

  // 8-10. Pairing with the Definition, when the theme targets one and the caller passed it.
  const json::value* target = theme->if_contains("targetDefinition");
  // A null targetDefinition counts as absent, and without a Definition in the options none of the
  // pairing checks run.
  if (!target || target->is_null() || !options.definition_document) return out;
  const json::value& definition = *options.definition_document;
  const json::object* def_obj = definition.if_object();
  const json::value* def_items_value = def_obj ? def_obj->if_contains("items") : nullptr;
  const json::value no_items;
  // A Definition that is not an object or has no items is read through a null value.
  const json::value& def_items_array = def_items_value ? *def_items_value : no_items;
  // Every item's dotted key path and bare key, and the dataTypes under the same texts.
  const std::unordered_set<std::string> item_keys = collect_item_keys(def_items_array);
  const std::unordered_map<std::string, std::string> item_types = collect_item_data_types(def_items_array);
  if (items) {
    for (const auto& kv : *items) {
      const std::string key(kv.key());
      // Override keys are compared as whole texts against the collected paths and bare keys, so
      // each must match one exactly.
      if (!item_keys.contains(key)) {
        add(out, LintCode::W705, fmt::format("$.items.{}", key),
            fmt::format("Theme item override '{}' does not match any definition item path", key));
      }
      // The widget check runs only when the key names an item whose data type was collected.
      if (auto dt = item_types.find(key); dt != item_types.end()) {
        check_widget_compatibility(kv.value(), dt->second, fmt::format("$.items.{}.widget", key), "Theme item override",
                                   out);
      }
    }
  }
  if (pages) {
    for_each_region(*pages, [&](std::size_t i, std::size_t j, const json::object& region) {
      auto key = string_member(region, "key");
      // Regions without a string key are skipped.
      if (!key || item_keys.contains(std::string(*key))) return;
      add(out, LintCode::W706, fmt::format("$.pages[{}].regions[{}].key", i, j),
          fmt::format("Page region key '{}' does not match any definition item path", *key));
    });
  }
  const json::object* target_obj = target->if_object();
  auto theme_url = target_obj ? string_member(*target_obj, "url") : std::nullopt;
  auto def_url = def_obj ? string_member(*def_obj, "url") : std::nullopt;
  // The URL check runs only when targetDefinition is an object with a string url and the
  // Definition also has a string url.
  if (theme_url && def_url && *theme_url != *def_url) {
    add(out, LintCode::W707, "$.targetDefinition.url",
        fmt::format("Theme targets definition URL '{}' but provided definition has URL '{}'", *theme_url, *def_url));
  }
  return out;
}

}  // namespace quorvane::lint
