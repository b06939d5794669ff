#include "quorvane/eval/zux_json.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zux/parser.h"

namespace quorvane::eval {

bool is_date_data_type(std::optional<std::string_view> data_type) {
  return data_type && (*data_type == "date" || *data_type == "dateTime");
}

boost::json::value tag_date_string(const boost::json::value& value,
                                   std::optional<std::string_view> data_type) {
  if (!value.is_string() || !is_date_data_type(data_type)) return value;
  boost::json::object tagged;
  tagged.reserve(2);
  tagged.emplace("$type", "date");
  tagged.emplace("value", value.get_string());
  return tagged;
}

boost::json::value tag_money_objects(const boost::json::value& value) {
  // Copied top-down with a work list: each container is created with all its slots before any
  // child is filled, so the slot pointers on the list stay valid.
  boost::json::value result;
  std::vector<std::pair<const boost::json::value*, boost::json::value*>> work;
  work.emplace_back(&value, &result);
  while (!work.empty()) {
    const auto [source, target] = work.back();
    work.pop_back();
    if (const boost::json::array* array = source->if_array()) {
      boost::json::array& copy = target->emplace_array();
      copy.resize(array->size());
      for (std::size_t i = 0; i < array->size(); ++i) work.emplace_back(&(*array)[i], &copy[i]);
    } else if (const boost::json::object* object = source->if_object()) {
      const bool money = !object->contains("$type") && object->contains("amount") &&
                         object->contains("currency");
      boost::json::object& copy = target->emplace_object();
      copy.reserve(object->size() + (money ? 1 : 0));
      for (const boost::json::key_value_pair& member : *object) copy.emplace(member.key(), nullptr);
      if (money) copy.emplace("$type", "money");
      for (const boost::json::key_value_pair& member : *object) {
        work.emplace_back(&member.value(), &copy.at(member.key()));
      }
    } else {
      *target = *source;
    }
  }
  return result;
}

zux::Value json_to_zux_value(const boost::json::value& value,
                             std::optional<std::string_view> data_type) {
  return zux::json_to_value(tag_money_objects(tag_date_string(value, data_type)));
}

zux::Value json_to_zux_untyped(const boost::json::value& value) {
  return zux::json_to_value(tag_money_objects(value));
}

zux::EvalOutcome evaluate_constraint_expression(std::string_view source,
                                                zux::FunctionHost* functions,
                                                const zux::ContextHost& host) {
  std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
  if (!tree) {
    zux::EvalOutcome outcome;
    zux::Diagnostic diagnostic;
    diagnostic.message =
        fmt::format("ZUX parse error in constraint: {}", tree.error().display());
    diagnostic.severity = zux::Severity::Error;
    outcome.diagnostics.push_back(std::move(diagnostic));
    return outcome;
  }
  zux::EvalOptions options;
  options.function_host = functions;
  return zux::evaluate(*tree, host, options);
}

}  // namespace quorvane::eval
