// The value grammars of field validation: whether a field's JSON value is acceptable for its
// `dataType`, and the number text used in registry-constraint messages.
//
// Only the dataTypes of the acceptance table are tested, compared case-sensitively; any other
// text (other letter case included) gets no test. The caller never passes null, the empty string
// or the empty array (field validation skips those before the type check), but every JSON kind
// under every dataType gives an answer here, never a failure.
//
// The text grammars are exact: "date" is YYYY-MM-DD (ASCII digits, an existing proleptic
// Gregorian date, year 0000 to 9999); "time" is HH:MM or HH:MM:SS (hours 00-23, minutes 00-59,
// seconds 00-60, 60 being a leap second); "dateTime" is an RFC 3339 date-time or one of the
// local forms YYYY-MM-DDTHH:MM:SS[.fraction], YYYY-MM-DDTHH:MM, YYYY-MM-DDTHH:MMZ and
// YYYY-MM-DDTHH:MM+HH:MM; "uri" is the URL Standard's absolute URL (qv/platform/url.h).
//
// Users: field validation (fields.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane::eval {

// True when `value` is acceptable for `data_type`; none when `data_type` is not one the table
// names (no test). `options` serves "choice" and "multiChoice", `accept` serves "attachment".
std::optional<bool> data_type_accepts(std::string_view data_type, const boost::json::value& value,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& accept);

// The grammars on their own, for the callers and tests that need one.
bool is_calendar_date_text(std::string_view text);
bool is_time_of_day_text(std::string_view text);
bool is_date_time_text(std::string_view text);
// A non-empty text of the characters 0-9, "-" and "." that reads as a decimal number
// ("1.50", "-3", ".5", "7."); exponents, signs other than a leading "-" and separators fail.
bool is_money_amount_text(std::string_view text);

// A double as registry-constraint messages show it: the shortest decimal that reads back as the
// same double, without exponent, and without a fractional part when integral (5, 2.5, 0.0001).
std::string bound_text(double value);

}  // namespace quorvane::eval
