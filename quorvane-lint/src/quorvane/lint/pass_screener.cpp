/*
 * Validates a Screener document: bind paths must resolve against the item index, the lifecycle
 * fields (availability dates, result validity, evaluation binding and version) must be well
 * formed, and each evaluation phase needs a unique id, a known strategy and routes carrying the
 * members that strategy requires. check_screener_document runs these checks in a fixed order,
 * starting from the item index's own diagnostics. Unless no_zux is set, it then parses the bind,
 * activeWhen, condition and score expressions and passes the collected records, with the same
 * index, to the dependency-cycle check. Within one phase, the first-match shadowing state is
 * passed through check_route by reference.
 */
#include "quorvane/lint/pass_screener.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "qv/platform/unicode.h"
#include "qv/platform/json.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/path_syntax.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {
namespace {

using qv::platform::member;
using qv::platform::string_member;

void add(std::vector<LintDiagnostic>& out, LintCode code, std::string path, std::string message) {
  out.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

// The loop has no increment of its own, so it ends only because next_code_point moves pos past
// each decoded code point.
bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (qv::platform::is_white_space(qv::platform::next_code_point(text, pos))) return true;
  }
  return false;
}

// A version core part: one or more ASCII digits, no leading zero unless it is "0".
bool is_numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // For example "0" and "10" pass, while "01" and "" fail.
  return part.size() == 1 || part.front() != '0';
}

// A non-array binds member, or a bind whose path is missing or not a string, is skipped without a
// finding.
void check_bind_paths(const boost::json::value& screener, const ItemIndex& index, std::vector<LintDiagnostic>& out) {
  const boost::json::value* binds = member(screener, "binds");
  if (binds == nullptr || !binds->is_array()) return;
  const boost::json::array& list = binds->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::optional<std::string_view> path = string_member(list[i], "path");
    if (!path) continue;
    const std::string at = fmt::format("$.binds[{}].path", i);
    if (auto syntax = validate_path_syntax(*path, PathSyntaxMode::Plain); !syntax) {
      add(out, LintCode::E1500, at, fmt::format("Invalid Screener bind path syntax: {}", syntax.error()));
      // A path that fails syntax gets a single finding, and resolution is not attempted for it.
      continue;
    }
    auto resolved = resolve_item_path(*path, index, false);
    // An error from resolution is reported with its own message, while a successful result holding
    // nullptr means no screener item matches the path.
    if (!resolved) {
      add(out, LintCode::E1500, at, std::move(resolved.error()));
    } else if (*resolved == nullptr) {
      add(out, LintCode::E1500, at,
          fmt::format("Screener bind path {} does not resolve within screener items", quoted_text(*path)));
    }
  }
}

void check_lifecycle(const boost::json::value& screener, std::vector<LintDiagnostic>& out) {
  if (const boost::json::value* availability = member(screener, "availability");
      availability != nullptr && availability->is_object()) {
    const std::optional<std::string_view> from = string_member(*availability, "from");
    const std::optional<std::string_view> until = string_member(*availability, "until");
    // A date that does not parse becomes nullopt here, so the ordering check below runs only when
    // both dates are valid.
    const std::optional<IsoDate> from_date = from ? is_iso_date(*from) : std::nullopt;
    const std::optional<IsoDate> until_date = until ? is_iso_date(*until) : std::nullopt;
    if (from && !from_date) {
      add(out, LintCode::E1505, "$.availability.from",
          "Screener availability.from must be a valid ISO 8601 calendar date");
    }
    if (until && !until_date) {
      add(out, LintCode::E1505, "$.availability.until",
          "Screener availability.until must be a valid ISO 8601 calendar date");
    }
    // Compares year, then month, then day, so from 2024-03-01 against until 2024-02-28 is
    // reported, and equal dates are allowed.
    if (from_date && until_date &&
        std::tie(from_date->year, from_date->month, from_date->day) >
            std::tie(until_date->year, until_date->month, until_date->day)) {
      add(out, LintCode::E1505, "$.availability", "Screener availability.from must not be after availability.until");
    }
  }
  if (const std::optional<std::string_view> validity = string_member(screener, "resultValidity");
      validity && !is_iso_duration(*validity)) {
    add(out, LintCode::E1505, "$.resultValidity",
        "Screener resultValidity must be a non-empty ISO 8601 duration with at least one component");
  }
  if (const std::optional<std::string_view> binding = string_member(screener, "evaluationBinding")) {
    // An invalid binding gets only this finding; the version requirement is checked only for a
    // valid binding.
    if (*binding != "submission" && *binding != "completion") {
      add(out, LintCode::E1505, "$.evaluationBinding", "Screener evaluationBinding must be submission or completion");
    } else if (const std::optional<std::string_view> version = string_member(screener, "version");
               version && !is_semantic_version(*version)) {
      add(out, LintCode::E1505, "$.version", "Screener evaluationBinding requires a semantic version in version");
    } else if (!version) {
      add(out, LintCode::E1505, "$.version",
          "Screener evaluationBinding requires a semantic version in version; without one every record carries an "
          "empty evaluationVersion");
    }
  }
}

bool is_known_strategy(std::string_view strategy) {
  // Any "x-"-prefixed name is accepted as an extension, including "x-" alone.
  return strategy == "first-match" || strategy == "fan-out" || strategy == "score-threshold" ||
         strategy.starts_with("x-");
}

// The cases are tried in order, so "outcome:a|b" is judged only as an outcome target. For example
// "|2" and "a|" fail the url|version rule, "screen" fails the last rule, and "urn:x" and
// "/forms/a" pass.
void check_route_target(std::string_view target, const std::string& route_path, std::vector<LintDiagnostic>& out) {
  const std::string at = route_path + ".target";
  if (qv::platform::trim_white_space(target).empty() || has_white_space(target)) {
    add(out, LintCode::E1504, at,
        "Screener route target must be a non-empty URI, Definition reference, or outcome target without whitespace");
  } else if (target.starts_with("outcome:")) {
    if (target.size() == std::string_view("outcome:").size()) {
      add(out, LintCode::E1504, at, "Screener outcome target must include an outcome name");
    }
  } else if (const std::size_t bar = target.find('|'); bar != std::string_view::npos) {
    if (bar == 0 || bar + 1 == target.size()) {
      add(out, LintCode::E1504, at, "Screener Definition route target must use non-empty url|version");
    }
  } else if (target.find(':') == std::string_view::npos && !target.starts_with("/")) {
    add(out, LintCode::E1504, at,
        "Screener route target must be an absolute/relative URI, url|version reference, or outcome:name");
  }
}

// shadowed carries state from one route to the next within a phase. The caller resets it for each
// phase, and this function only ever sets it.
void check_route(const boost::json::value& route, const std::string& route_path, std::string_view strategy,
                 bool no_zux, bool& shadowed, std::vector<LintDiagnostic>& out) {
  if (const std::optional<std::string_view> target = string_member(route, "target")) {
    check_route_target(*target, route_path, out);
  }
  const std::optional<std::string_view> condition = string_member(route, "condition");
  const bool has_score = string_member(route, "score").has_value();
  const boost::json::value* threshold = member(route, "threshold");
  // A threshold counts only when it is a JSON number, while score must be a string.
  const bool has_threshold = threshold != nullptr && threshold->is_number();
  const boost::json::value* override_member = member(route, "override");
  const bool is_override = override_member != nullptr && override_member->is_bool() && override_member->get_bool();

  if ((strategy == "first-match" || strategy == "fan-out") && !condition) {
    add(out, LintCode::E1502, route_path, fmt::format("Screener {} route must declare condition", strategy));
  }
  // In score-threshold phases an override route needs a condition instead of score and threshold,
  // and an ordinary route needs both score and threshold.
  if (strategy == "score-threshold") {
    if (is_override && !condition) {
      add(out, LintCode::E1502, route_path, "Screener override route must declare condition");
    } else if (!is_override && (!has_score || !has_threshold)) {
      add(out, LintCode::E1503, route_path, "Screener score-threshold route must declare score and threshold");
    }
  } else if (is_override && !condition) {
    add(out, LintCode::E1502, route_path, "Screener override route must declare condition");
  }

  // Message interpolation is checked only when expression checking is enabled.
  if (!no_zux) {
    if (const std::optional<std::string_view> message = string_member(route, "message")) {
      check_interpolation(*message, route_path + ".message", LintCode::E1507, "Screener route message", out);
    }
  }

  // Override routes run before every phase, whatever their place: they are neither shadowed
  // nor shadow the ordinary routes after them.
  if (strategy == "first-match" && !is_override) {
    // Each ordinary route after the first unconditional one is flagged; the unconditional route
    // itself is not, unless an earlier one precedes it.
    if (shadowed) {
      add(out, LintCode::W1500, route_path, "Screener first-match route is shadowed by a prior unconditional route");
    }
    // Only a condition that trims to the literal text "true" counts as unconditional; an
    // equivalent expression such as "1 = 1" does not.
    if (condition && qv::platform::trim_white_space(*condition) == "true") shadowed = true;
  }
}

void check_phases(const boost::json::value& screener, bool no_zux, std::vector<LintDiagnostic>& out) {
  const boost::json::value* evaluation = member(screener, "evaluation");
  // A non-array evaluation is skipped here, but an empty array is reported and ends the phase
  // checks.
  if (evaluation == nullptr || !evaluation->is_array()) return;
  const boost::json::array& phases = evaluation->get_array();
  if (phases.empty()) {
    add(out, LintCode::E1501, "$.evaluation", "Screener evaluation must contain at least one phase");
    return;
  }
  // The set holds views into the document, so the document must outlive this loop; a duplicate is
  // reported at its second and each later occurrence.
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const boost::json::value& phase = phases[i];
    const std::string phase_path = fmt::format("$.evaluation[{}]", i);
    if (const std::optional<std::string_view> id = string_member(phase, "id"); id && !ids.insert(*id).second) {
      add(out, LintCode::E1501, phase_path + ".id", fmt::format("Duplicate Screener phase id {}", quoted_text(*id)));
    }
    // A phase without a string strategy is treated as first-match, so its routes need conditions
    // and are checked for shadowing.
    const std::string_view strategy = string_member(phase, "strategy").value_or("first-match");
    if (!is_known_strategy(strategy)) {
      add(out, LintCode::E1501, phase_path + ".strategy",
          fmt::format("Screener strategy {} must be normative or x-prefixed", quoted_text(strategy)));
    }
    const boost::json::value* routes = member(phase, "routes");
    // A phase without a routes array is passed over, but an empty routes array is reported.
    if (routes == nullptr || !routes->is_array()) continue;
    const boost::json::array& list = routes->get_array();
    if (list.empty()) {
      add(out, LintCode::E1501, phase_path + ".routes", "Screener phase must contain at least one route");
      continue;
    }
    bool shadowed = false;
    for (std::size_t j = 0; j < list.size(); ++j) {
      check_route(list[j], fmt::format("{}.routes[{}]", phase_path, j), strategy, no_zux, shadowed, out);
    }
  }
}

}  // namespace

// Splits off the build part at the first '+', then the pre-release part at the first '-' of what
// remains. What is left must be exactly three numeric identifiers separated by dots. For
// "1.2.3-rc.1+build.5" that gives build "build.5", pre-release "rc.1" and core "1.2.3". A hyphen
// inside the pre-release, as in "1.0.0-alpha-1", stays in the pre-release part.
bool is_semantic_version(std::string_view text) {
  std::string_view rest = text;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (build.empty() || !is_version_string(build)) return false;
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (pre.empty() || !is_version_string(pre)) return false;
    rest = rest.substr(0, dash);
  }
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = rest.find('.');
    const bool last = part == 2;
    if (last != (dot == std::string_view::npos)) return false;
    if (!is_numeric_identifier(rest.substr(0, dot))) return false;
    if (!last) rest = rest.substr(dot + 1);
  }
  return true;
}

// Records are collected in document order: binds first, then each phase's activeWhen, followed by
// the condition and score of each of its routes. Phases and routes that are not objects are
// skipped.
std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_screener_expressions(
    const boost::json::value& screener) {
  std::vector<LintDiagnostic> diagnostics;
  std::vector<ExpressionRecord> records;
  if (!screener.is_object()) return {std::move(diagnostics), std::move(records)};
  check_bind_expressions(member(screener, "binds"), "$", diagnostics, records);
  auto parse_text = [&](const boost::json::value& owner, std::string_view key, std::string path) {
    if (const std::optional<std::string_view> source = string_member(owner, key)) {
      check_zux_parse(*source, std::move(path), std::nullopt, records, diagnostics);
    }
  };
  if (const boost::json::value* evaluation = member(screener, "evaluation");
      evaluation != nullptr && evaluation->is_array()) {
    const boost::json::array& phases = evaluation->get_array();
    for (std::size_t i = 0; i < phases.size(); ++i) {
      if (!phases[i].is_object()) continue;
      parse_text(phases[i], "activeWhen", fmt::format("$.evaluation[{}].activeWhen", i));
      const boost::json::value* routes = member(phases[i], "routes");
      if (routes == nullptr || !routes->is_array()) continue;
      const boost::json::array& list = routes->get_array();
      for (std::size_t j = 0; j < list.size(); ++j) {
        if (!list[j].is_object()) continue;
        parse_text(list[j], "condition", fmt::format("$.evaluation[{}].routes[{}].condition", i, j));
        parse_text(list[j], "score", fmt::format("$.evaluation[{}].routes[{}].score", i, j));
      }
    }
  }
  return {std::move(diagnostics), std::move(records)};
}

std::vector<LintDiagnostic> check_screener_document(const boost::json::value& document, const LintOptions& options) {
  // The item index is built even for a non-object document, so that its diagnostics are still
  // returned.
  ItemIndex index = build_item_index(document);
  std::vector<LintDiagnostic> out = std::move(index.diagnostics);
  if (!document.is_object()) return out;
  check_bind_paths(document, index, out);
  check_lifecycle(document, out);
  check_phases(document, options.no_zux, out);
  // With no_zux set, neither expression parsing nor the dependency-cycle check runs.
  if (!options.no_zux) {
    auto [expression_diagnostics, records] = check_screener_expressions(document);
    append_diagnostics(out, std::move(expression_diagnostics));
    // The cycle check uses the records gathered above together with the same index that resolved
    // the bind paths.
    append_diagnostics(out, check_dependency_cycles(records, &index));
  }
  return out;
}

}  // namespace quorvane::lint
