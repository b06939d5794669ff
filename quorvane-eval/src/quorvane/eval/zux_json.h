// Evaluation value glue: how stored JSON enters expression evaluation, and the one-off evaluation
// of an expression text with a parse failure turned into a diagnostic.
//
// `json_to_zux_value` tags a date-typed string as a `$type` "date" object, tags every
// money-shaped object (an "amount" and a "currency" but no "$type") as "money", and decodes the
// result with `zux::json_to_value`. `json_to_zux_untyped` is the same without a dataType (screener
// answers, instances, assembled repeat instances).
//
// Nothing here fails: conversions always give a value, and an expression that does not parse
// gives Null with one error diagnostic. The JSON walks are iterative, so any depth is safe.
//
// Users: the Definition evaluation phases and the screener evaluation.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

// True only for the dataTypes "date" and "dateTime" (whole text, case-sensitive).
bool is_date_data_type(std::optional<std::string_view> data_type);

// A string under a date dataType becomes {"$type": "date", "value": <the string>}; every other
// value is copied unchanged.
boost::json::value tag_date_string(const boost::json::value& value,
                                   std::optional<std::string_view> data_type);

// A deep copy in which every object, at any depth, that has members "amount" and "currency"
// (whatever their values) and no "$type" gets "$type": "money" appended after its members.
boost::json::value tag_money_objects(const boost::json::value& value);

// `tag_date_string`, then `tag_money_objects`, then `zux::json_to_value`.
zux::Value json_to_zux_value(const boost::json::value& value,
                             std::optional<std::string_view> data_type);

// `tag_money_objects`, then `zux::json_to_value`.
zux::Value json_to_zux_untyped(const boost::json::value& value);

// Parses `source` and evaluates it against `host` with `functions` (may be null), no trace,
// unlimited budgets and no deadline. A parse failure gives Null and the single error diagnostic
// "ZUX parse error in constraint: parse error: {message}" (no code, span or kind).
zux::EvalOutcome evaluate_constraint_expression(std::string_view source,
                                                zux::FunctionHost* functions,
                                                const zux::ContextHost& host);

}  // namespace quorvane::eval
