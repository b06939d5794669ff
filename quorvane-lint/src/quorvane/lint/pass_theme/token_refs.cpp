/*
 * Scans Theme strings for "$token." references and reports each name the caller does not declare.
 * `token_reference_names` cuts the names out of one text, and `resolve_token_refs` walks a JSON
 * value with an explicit stack, runs that scan on every string it meets and asks the caller's
 * predicate about each name.
 */
#include "quorvane/lint/pass_theme/token_refs.h"

#include <cstddef>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/unicode.h"

namespace quorvane::lint {
namespace {

constexpr std::string_view kTokenPrefix = "$token.";

// A name stops at any of these characters; '.' is not one of them, so "$token.color.primary)"
// yields "color.primary".
bool ends_token_name(char32_t cp) {
  return qv::platform::is_white_space(cp) || cp == U'"' || cp == U'\'' || cp == U')' || cp == U',' || cp == U';' ||
         cp == U'}';
}

}  // namespace

std::vector<std::string_view> token_reference_names(std::string_view text) {
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(kTokenPrefix, pos);
    if (at == std::string_view::npos) break;
    const std::size_t start = at + kTokenPrefix.size();
    // A prefix at the very end of the text has nothing after it, so the scan ends here.
    if (start >= text.size()) break;
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end;
      // `next_code_point` advances `next` past one code point; decoding into a copy keeps `end`
      // before the terminator.
      if (ends_token_name(qv::platform::next_code_point(text, next))) break;
      end = next;
    }
    if (end > start) names.push_back(text.substr(start, end - start));
    pos = end;
  }
  return names;
}

void resolve_token_refs(const boost::json::value& value, std::string path,
                        const std::function<bool(std::string_view)>& is_declared,
                        std::vector<LintDiagnostic>& out) {
  std::vector<std::pair<const boost::json::value*, std::string>> stack;
  stack.emplace_back(&value, std::move(path));
  while (!stack.empty()) {
    // The pair is moved out before `pop_back`, because popping destroys the element.
    auto [v, p] = std::move(stack.back());
    stack.pop_back();
    if (const boost::json::string* s = v->if_string()) {
      for (std::string_view name : token_reference_names(*s)) {
        if (is_declared(name)) continue;
        out.push_back(make_diagnostic(LintCode::W704, p,
                                      fmt::format("Token reference '$token.{}' not found in declared tokens", name)));
      }
    } else if (const boost::json::array* arr = v->if_array()) {
      // Indexes are pushed from last to first so that element 0 pops first.
      for (std::size_t i = arr->size(); i-- > 0;) stack.emplace_back(&(*arr)[i], fmt::format("{}[{}]", p, i));
    } else if (const boost::json::object* obj = v->if_object()) {
      // Pushed last-first so that members pop in document order.
      for (auto it = obj->end(); it != obj->begin();) {
        --it;
        stack.emplace_back(&it->value(), fmt::format("{}.{}", p, std::string_view(it->key())));
      }
    }
  }
}

}  // namespace quorvane::lint
