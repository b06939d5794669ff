#include "quorvane/lint/pass_determination.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "qv/platform/unicode.h"
#include "quorvane/lint/path_syntax.h"

namespace quorvane::lint {
namespace {

using qv::platform::member;
using qv::platform::string_member;

bool is_blank(std::string_view t) { return qv::platform::trim_white_space(t).empty(); }

bool is_non_empty_array(const boost::json::value* v) {
  return v != nullptr && v->is_array() && !v->get_array().empty();
}

// The phase that screener evaluation writes when a terminal override halted the pipeline and
// another override's condition failed: id "_evaluation", no matched and no eliminated routes; it
// only carries the override warnings, so it is no evaluated phase.
bool is_override_warning_phase(const boost::json::value& phase) {
  if (string_member(phase, "id") != std::optional<std::string_view>("_evaluation")) return false;
  return !is_non_empty_array(member(phase, "matched")) && !is_non_empty_array(member(phase, "eliminated"));
}

// Whether `phases` holds a phase that evaluation ran: an element other than the override warning
// phase.
bool has_evaluated_phase(const boost::json::value* phases) {
  if (!is_non_empty_array(phases)) return false;
  const boost::json::array& elements = phases->get_array();
  return std::any_of(elements.begin(), elements.end(),
                     [](const boost::json::value& phase) { return !is_override_warning_phase(phase); });
}

// "YYYY-MM-DD" then "T" and at least one more character; the time itself is the writer's.
bool begins_with_date_time(std::string_view value) {
  const std::size_t t = value.find('T');
  if (t == std::string_view::npos || t + 1 >= value.size()) return false;
  return is_iso_date(value.substr(0, t)).has_value();
}

}  // namespace

std::vector<LintDiagnostic> check_determination_record(const boost::json::value& document, const LintOptions&) {
  std::vector<LintDiagnostic> out;
  if (!document.is_object()) return out;
  const std::optional<std::string_view> status = string_member(document, "status");
  const boost::json::value* overrides = member(document, "overrides");
  const boost::json::value* halted_member = overrides ? member(*overrides, "halted") : nullptr;
  const bool halted = halted_member != nullptr && halted_member->is_bool() && halted_member->get_bool();
  const boost::json::value* phases = member(document, "phases");
  const bool phases_present = is_non_empty_array(phases);
  const bool unavailable = status == "unavailable";

  if (halted && has_evaluated_phase(phases)) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.phases",
                                  "Determination Record has overrides.halted=true but phases is not empty"));
  }
  if (unavailable) {
    if (phases_present) {
      out.push_back(make_diagnostic(LintCode::E1506, "$.phases",
                                    "Unavailable Determination Record must not contain evaluated phases"));
    }
    const boost::json::value* matched = overrides ? member(*overrides, "matched") : nullptr;
    if (halted || is_non_empty_array(matched)) {
      out.push_back(make_diagnostic(LintCode::E1506, "$.overrides",
                                    "Unavailable Determination Record must not contain matched or halted overrides"));
    }
  } else if (!halted && (phases == nullptr || !phases->is_array())) {
    // An empty list is what evaluation writes for a Screener without phases.
    out.push_back(make_diagnostic(
        LintCode::E1506, "$.phases",
        "Available Determination Record must contain evaluated phases unless overrides halted evaluation"));
  }

  const boost::json::value* screener = member(document, "screener");
  const std::optional<std::string_view> screener_version = screener ? string_member(*screener, "version") : std::nullopt;
  const std::optional<std::string_view> evaluation_version = string_member(document, "evaluationVersion");
  // Both blank is a Screener without a version (evaluation writes both as empty texts); only one
  // of them blank means the two disagree.
  if (screener_version && evaluation_version && is_blank(*screener_version) != is_blank(*evaluation_version)) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.evaluationVersion",
                                  "Determination Record screener.version and evaluationVersion must be non-empty"));
  }

  const boost::json::value* validity = member(document, "validity");
  if (unavailable && validity != nullptr) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.validity",
                                  "Unavailable Determination Record must not include validity metadata"));
  }
  if (status == "expired" && validity == nullptr) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.validity",
                                  "Expired Determination Record must include validity metadata"));
    return out;
  }
  if (validity == nullptr || !validity->is_object()) return out;
  const std::optional<std::string_view> valid_until = string_member(*validity, "validUntil");
  const std::optional<std::string_view> result_validity = string_member(*validity, "resultValidity");
  if (!valid_until || is_blank(*valid_until) || !result_validity || is_blank(*result_validity)) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.validity",
                                  "Determination Record validity must include non-empty validUntil and resultValidity"));
  }
  if (valid_until && !begins_with_date_time(*valid_until)) {
    out.push_back(make_diagnostic(LintCode::E1506, "$.validity.validUntil",
                                  "Determination Record validUntil must begin with a valid ISO 8601 date-time"));
  }
  if (result_validity && !is_iso_duration(*result_validity)) {
    out.push_back(make_diagnostic(
        LintCode::E1506, "$.validity.resultValidity",
        "Determination Record resultValidity must be a non-empty ISO 8601 duration with at least one component"));
  }
  return out;
}

}  // namespace quorvane::lint
