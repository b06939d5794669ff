// Answers as expressions read them: a form's stored answers carry money in the plain form
// (`{"amount": 12.5, "currency": "EUR"}`), which an expression must read as money, as it reads
// the tagged form (`"$type": "money"`).
//
// Every object, at any depth, with no "$type" and members "amount" and "currency" that read as
// money (a currency code, a number or number text) is money; one that does not read as money
// (`{"amount": "12,50", "currency": "EUR"}`) stays the object it is, untouched. The walks are
// iterative, so any depth is safe; a value without such an object is decoded as it stands,
// without a copy.
//
// Users: Definition and Screener evaluation (quorvane-eval), response migration's field-map
// expressions.
#pragma once

#include <boost/json/value.hpp>

#include "zux/types.h"

namespace quorvane {

// A deep copy in which every object, at any depth, that is money as above gets "$type": "money"
// appended after its members.
boost::json::value tag_money_objects(const boost::json::value& value);

// What `tag_money_objects`, then `zux::json_to_value` give, read in one pass without the copy.
zux::Value json_to_zux_untyped(const boost::json::value& value);

}  // namespace quorvane
