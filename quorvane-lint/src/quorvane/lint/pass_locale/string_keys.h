// The two reserved Locale key sets, read out of the embedded Locale schema (locale/2.0): the
// chrome keys (`ChromeStringKey` values after "$ui.") and the Surface shell keys
// (`SurfaceShellStringKey` values after "$module.x-quorvane-surface.shell."). The Locale pass
// checks `$ui.` and Surface shell keys against them.
//
// Each set is built once per process on first use and read-only afterwards. A Locale schema that
// does not parse or lacks an enum is a defect of the build (std::logic_error with a fixed message,
// which the module boundary turns into the panic exception), never a lint finding.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/json/value.hpp>

namespace quorvane::lint {

struct LocaleKeySets {
  std::unordered_set<std::string> chrome;         // e.g. "wizard.next"
  std::unordered_set<std::string> surface_shell;  // e.g. "widgetEmpty"
};

// Reads both sets from a parsed Locale schema. Throws std::logic_error "Locale schema declares the
// ChromeStringKey enum" (or "... SurfaceShellStringKey enum") when a `$defs` entry's `enum` is no
// array. Elements that are no text, or lack the prefix, are ignored.
LocaleKeySets read_locale_key_sets(const boost::json::value& locale_schema);

const std::unordered_set<std::string>& chrome_string_keys();
const std::unordered_set<std::string>& surface_shell_string_keys();

}  // namespace quorvane::lint
