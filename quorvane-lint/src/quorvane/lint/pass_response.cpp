/*
 * Compares each authored signature's signed payload with the Response's top-level members through
 * a fixed table of pins. It emits one finding per mismatching pin per signature, in signature
 * order and then table order.
 */
#include "quorvane/lint/pass_response.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/lint/semantic_helpers.h"

namespace quorvane::lint {
namespace {

using qv::platform::string_member;

// One pin of a signed payload against its top-level counterpart.
struct Pin {
  LintCode code;
  std::string_view pinned;     // member of `signedPayload`
  std::string_view top_level;  // member of the Response
  std::string_view label;      // the top-level name shown in the message
};

// The response id is pinned under a different name (responseId against id), so the table keeps the
// pinned member, the top-level member and the message label apart.
constexpr Pin kPins[] = {
    {LintCode::E900, "responseId", "id", "id"},
    {LintCode::E901, "definitionUrl", "definitionUrl", "definitionUrl"},
    {LintCode::E902, "definitionVersion", "definitionVersion", "definitionVersion"},
};

}  // namespace

std::vector<LintDiagnostic> check_signed_response(const boost::json::value& document, const LintOptions&) {
  std::vector<LintDiagnostic> out;
  const boost::json::object* response = document.if_object();
  if (response == nullptr) return out;
  const boost::json::value* signatures = response->if_contains("authoredSignatures");
  // A missing or non-array authoredSignatures yields nothing. Below, signatures that are not
  // objects, or whose signedPayload is missing or not an object, are skipped.
  if (signatures == nullptr || !signatures->is_array()) return out;
  const boost::json::array& list = signatures->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const boost::json::object* signature = list[i].if_object();
    if (signature == nullptr) continue;
    const boost::json::value* payload_value = signature->if_contains("signedPayload");
    if (payload_value == nullptr || !payload_value->is_object()) continue;
    const boost::json::object& payload = payload_value->get_object();
    const std::string base = fmt::format("$.authoredSignatures[{}].signedPayload", i);
    for (const Pin& pin : kPins) {
      const std::optional<std::string_view> pinned = string_member(payload, pin.pinned);
      const std::optional<std::string_view> top = string_member(*response, pin.top_level);
      // For example, a payload definitionVersion of "2.0" against a top-level "2.1" gives E902 at
      // $.authoredSignatures[i].signedPayload.definitionVersion.
      if (!pinned || !top || *pinned == *top) continue;
      out.push_back(make_diagnostic(
          pin.code, fmt::format("{}.{}", base, pin.pinned),
          fmt::format("authoredSignatures[{}].signedPayload.{} ({}) != top-level {} ({})", i, pin.pinned,
                      quoted_text(*pinned), pin.label, quoted_text(*top))));
    }
  }
  return out;
}

}  // namespace quorvane::lint
