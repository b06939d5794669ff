/*
 * Checks an Issuer's kind against the presence of parentOrganization, and reports at most one
 * W1600.
 */
#include "quorvane/lint/pass_issuer.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_issuer(const boost::json::value& document, const LintOptions&) {
  std::vector<LintDiagnostic> out;
  // A non-object document, or a kind that is missing or not text, yields no findings. Kinds other
  // than department and individual are never reported.
  const boost::json::object* issuer = document.if_object();
  if (issuer == nullptr) return out;
  const boost::json::value* kind = issuer->if_contains("kind");
  if (kind == nullptr || !kind->is_string()) return out;
  // Only the presence of the member counts: a null parent is still a declared one.
  const bool has_parent = issuer->contains("parentOrganization");
  if (kind->get_string() == "department" && !has_parent) {
    out.push_back(make_diagnostic(LintCode::W1600, "$.parentOrganization",
                                  "Issuer kind department should declare parentOrganization"));
  } else if (kind->get_string() == "individual" && has_parent) {
    out.push_back(make_diagnostic(LintCode::W1600, "$.parentOrganization",
                                  "Issuer kind individual should not declare parentOrganization"));
  }
  return out;
}

}  // namespace quorvane::lint
