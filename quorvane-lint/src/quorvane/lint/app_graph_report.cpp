/*
 * Reads, checks and writes the app-graph validation report. The schema validator is compiled from
 * an embedded spec inside a function-local static, so compilation happens on first use and a
 * defective spec throws there. parse_app_graph_report walks a report into the plain structs and
 * stops at the first problem, returning it as text such as "missing field `ok`" or "invalid type:
 * ..., expected ...". app_graph_report_to_json writes the structs back and drops optional members
 * that are absent.
 */
#include "quorvane/lint/app_graph_report.h"

#include <stdexcept>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "qv/specs/embedded.h"

namespace quorvane::lint {
namespace {

constexpr const char* kReportSchemaFile = "app-graph-validation-report.schema.json";

// These are the kind names used in this reader's invalid-type messages; signed and unsigned
// integers share one name. The final return is reached only for a kind outside the enumeration.
std::string_view json_kind_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: return "floating point";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const boost::json::value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_kind_name(v), expected);
}

// A missing key and a non-string value give different errors. A JSON null counts as a non-string
// here, unlike in optional_value.
std::expected<std::string, std::string> required_text(const boost::json::object& object,
                                                      std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return std::string(v->get_string());
}

// Absent and null both become nullopt, so a null member is never written back by
// app_graph_report_to_json.
std::optional<boost::json::value> optional_value(const boost::json::object& object,
                                                 std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace

const qv::platform::SchemaValidator& app_graph_report_validator() {
  // The lambda runs once under C++ static-initialization rules. If it throws, the static stays
  // uninitialized and the next call tries again.
  static const qv::platform::SchemaValidator validator = [] {
    const std::optional<std::string_view> text = qv::specs::find_spec(kReportSchemaFile);
    if (!text) throw std::runtime_error("embedded app-graph schema is valid JSON: missing");
    boost::system::error_code ec;
    const boost::json::value schema = boost::json::parse(*text, ec);
    if (ec) throw std::runtime_error("embedded app-graph schema is valid JSON: " + ec.message());
    auto compiled = qv::platform::SchemaValidator::compile(schema);
    if (!compiled) {
      throw std::runtime_error("embedded app-graph schema compiles: " + compiled.error().message);
    }
    return std::move(*compiled);
  }();
  return validator;
}

std::expected<AppGraphValidationReportJson, std::string> parse_app_graph_report(
    const boost::json::value& report) {
  const boost::json::object* top = report.if_object();
  // Checks run in order: `ok`, then `diagnostics`, then each element's members. The first failure
  // ends the parse, so a report with several faults names only the earliest.
  if (top == nullptr) return std::unexpected(invalid_type(report, "struct AppGraphValidationReportJson"));
  AppGraphValidationReportJson out;
  const boost::json::value* ok = top->if_contains("ok");
  if (ok == nullptr) return std::unexpected("missing field `ok`");
  if (!ok->is_bool()) return std::unexpected(invalid_type(*ok, "a boolean"));
  out.ok = ok->get_bool();
  const boost::json::value* diagnostics = top->if_contains("diagnostics");
  if (diagnostics == nullptr) return std::unexpected("missing field `diagnostics`");
  if (!diagnostics->is_array()) return std::unexpected(invalid_type(*diagnostics, "a sequence"));
  for (const boost::json::value& element : diagnostics->get_array()) {
    const boost::json::object* d = element.if_object();
    if (d == nullptr) return std::unexpected(invalid_type(element, "struct AppGraphDiagnosticJson"));
    AppGraphDiagnosticJson diagnostic;
    // The five required text members are read in this order through one helper, each pointer
    // aiming into the diagnostic being filled. The first member that is missing or no string
    // aborts the whole report.
    for (auto [key, field] : {std::pair{"code", &diagnostic.code},
                              std::pair{"severity", &diagnostic.severity},
                              std::pair{"phase", &diagnostic.phase},
                              std::pair{"origin", &diagnostic.origin},
                              std::pair{"message", &diagnostic.message}}) {
      auto text = required_text(*d, key);
      if (!text) return std::unexpected(std::move(text.error()));
      *field = std::move(*text);
    }
    diagnostic.primary_source = optional_value(*d, "primarySource");
    // relatedSources may be absent, which leaves the vector empty, but if present it must be an
    // array, so a null is rejected here unlike for the two optional members. Its elements are
    // copied without further checks.
    if (const boost::json::value* related = d->if_contains("relatedSources")) {
      if (!related->is_array()) return std::unexpected(invalid_type(*related, "a sequence"));
      diagnostic.related_sources.assign(related->get_array().begin(), related->get_array().end());
    }
    diagnostic.details = optional_value(*d, "details");
    out.diagnostics.push_back(std::move(diagnostic));
  }
  return out;
}

boost::json::object app_graph_report_to_json(const AppGraphValidationReportJson& report) {
  boost::json::object out;
  // Required members are always written. relatedSources is written only when non-empty, so an
  // explicit empty array in a read report does not come back out.
  out.emplace("ok", report.ok);
  boost::json::array diagnostics;
  diagnostics.reserve(report.diagnostics.size());
  for (const AppGraphDiagnosticJson& d : report.diagnostics) {
    boost::json::object o;
    o.emplace("code", d.code);
    o.emplace("severity", d.severity);
    o.emplace("phase", d.phase);
    o.emplace("origin", d.origin);
    o.emplace("message", d.message);
    if (d.primary_source) o.emplace("primarySource", *d.primary_source);
    if (!d.related_sources.empty()) {
      o.emplace("relatedSources", boost::json::array(d.related_sources.begin(), d.related_sources.end()));
    }
    if (d.details) o.emplace("details", *d.details);
    diagnostics.emplace_back(std::move(o));
  }
  out.emplace("diagnostics", std::move(diagnostics));
  return out;
}

}  // namespace quorvane::lint
