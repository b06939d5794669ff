// Theme pass (pass 6): token names and values, the contrast of the token pairs the theme
// affects, `$token.` references, pages, regions and breakpoints, widgets against data types, and
// the pairing with the Definition the theme targets (`definition_document`).
//
// Called by the lint driver once per run for a Theme document, after schema validation and the
// module and posture checks. Returns its findings in the order it makes them, each enriched from
// the code registry; never fails (members of an unexpected type are skipped). Reads the
// process-wide token catalog and UI policy, both built once on first use.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_theme(const boost::json::value& document, const LintOptions& options);

// Trimmed text that is "normal", "bold", or an unsigned decimal ("+" allowed) in 100..900 that is
// a multiple of 100.
bool is_valid_font_weight(std::string_view text);

// The value of a decimal literal (sign, digits with an optional fraction, at least one digit,
// optional exponent) that makes up the whole text; nothing for any other text.
std::optional<double> parse_float_text(std::string_view text);

// A CSS length token value: exactly "0", or a number followed by the first length unit (in the
// order px, rem, em, vw, vh, %, ch, ex, cm, mm, in, pt, pc) that ends the text.
bool is_valid_dimension(std::string_view text);

// The text a token resolves to: the theme's own string value, else the value of the token it
// derives from, else the catalog default. Nothing for a non-string theme value, an unknown token
// without default, or a derivation cycle. `tokens` may be null (the theme declares none).
std::optional<std::string_view> effective_token_value(const boost::json::object* tokens, std::string_view name);

// Whether the theme declares the token itself or a token it derives from.
bool theme_declares_token(const boost::json::object* tokens, std::string_view name);

}  // namespace quorvane::lint
