/*
 * Gives the texts for severities and codes, the diagnostic builders, and the registry built from
 * the embedded specs/lint-codes.json. Loading keeps only rules whose state is "tested" or "stable"
 * and that carry both specRef and suggestedFix. lint_code_registry builds that table once, in a
 * function-local static. enrich_with_registry copies an entry's two texts onto a diagnostic, and
 * make_diagnostic does so for each diagnostic it builds.
 */
#include "quorvane/lint/metadata.h"

#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "qv/specs/embedded.h"

namespace quorvane::lint {

std::string_view lint_severity_name(LintSeverity severity) {
  switch (severity) {
    case LintSeverity::Error: return "error";
    case LintSeverity::Warning: return "warning";
    case LintSeverity::Info: return "info";
  }
  // Reached only by a value outside the three enumerators, such as a byte cast to 3.
  return "error";
}

std::optional<LintCode> lint_code_from_str(std::string_view text) {
  // Row i holds the code whose byte is i, so the index converts straight to the code. The match is
  // exact and case-sensitive, so "e101" gives nullopt.
  for (std::size_t i = 0; i < kLintCodeCount; ++i) {
    if (kLintCodeTable[i].text == text) return static_cast<LintCode>(i);
  }
  return std::nullopt;
}

LintDiagnostic LintDiagnostic::error(LintCode code, std::uint8_t pass, std::string path,
                                     std::string message) {
  // Braced order follows the fields: path, message, suggested_fix, spec_ref, severity, code, pass.
  return {std::move(path), std::move(message), std::nullopt, std::nullopt, LintSeverity::Error,
          code, pass};
}

LintDiagnostic LintDiagnostic::warning(LintCode code, std::uint8_t pass, std::string path,
                                       std::string message) {
  return {std::move(path), std::move(message), std::nullopt, std::nullopt, LintSeverity::Warning,
          code, pass};
}

LintDiagnostic make_diagnostic(LintCode code, std::string path, std::string message) {
  // The table row decides, not the letter: E601 comes out as a pass-3 warning.
  const LintCodeInfo& info = lint_code_info(code);
  return enrich_with_registry(LintDiagnostic{std::move(path), std::move(message), std::nullopt,
                                             std::nullopt, info.severity, code, info.pass});
}

LintCodeRegistry load_lint_code_registry(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  if (ec) throw std::runtime_error("specs/lint-codes.json must be valid JSON");
  const boost::json::object* top = doc.if_object();
  const boost::json::value* rules = top ? top->if_contains("rules") : nullptr;
  if (rules == nullptr || !rules->is_array()) {
    throw std::runtime_error("specs/lint-codes.json must have a top-level `rules` array");
  }
  LintCodeRegistry registry;
  for (const boost::json::value& element : rules->get_array()) {
    const boost::json::object* rule = element.if_object();
    // Non-object rules are skipped. Rules with no state, or any other state, are skipped before
    // `code` is checked, so only a kept rule without `code` throws.
    if (rule == nullptr) continue;
    const boost::json::value* state = rule->if_contains("state");
    if (state == nullptr || !state->is_string()) continue;
    if (state->get_string() != "tested" && state->get_string() != "stable") continue;
    const boost::json::value* code = rule->if_contains("code");
    if (code == nullptr || !code->is_string()) throw std::runtime_error("registry rule missing `code`");
    auto text_of = [&](const char* key) -> std::string {
      const boost::json::value* v = rule->if_contains(key);
      // An absent or non-string field reads as empty, which drops the rule at the next check.
      return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    std::string spec_ref = text_of("specRef");
    std::string suggested_fix = text_of("suggestedFix");
    if (spec_ref.empty() || suggested_fix.empty()) continue;
    // When two kept rules share a code text, the later one wins.
    registry.insert_or_assign(std::string(code->get_string()),
                              LintRegistryEntry{std::move(spec_ref), std::move(suggested_fix)});
  }
  return registry;
}

const LintCodeRegistry& lint_code_registry() {
  // If the lambda throws, the static is left uninitialised and the next call tries again.
  static const LintCodeRegistry registry = [] {
    const std::optional<std::string_view> text = qv::specs::find_spec("lint-codes.json");
    // A spec missing from the embedded set is reported with the same message as invalid JSON.
    if (!text) throw std::runtime_error("specs/lint-codes.json must be valid JSON");
    return load_lint_code_registry(*text);
  }();
  return registry;
}

LintDiagnostic enrich_with_registry(LintDiagnostic diagnostic, const LintCodeRegistry& registry) {
  const auto it = registry.find(std::string(lint_code_str(diagnostic.code)));
  // With no entry, any hint or pointer the diagnostic already has is kept.
  if (it == registry.end()) return diagnostic;
  diagnostic.spec_ref = it->second.spec_ref;
  diagnostic.suggested_fix = it->second.suggested_fix;
  return diagnostic;
}

LintDiagnostic enrich_with_registry(LintDiagnostic diagnostic) {
  return enrich_with_registry(std::move(diagnostic), lint_code_registry());
}

}  // namespace quorvane::lint
