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
// Users: field validation (fields.cpp); revalidation (revalidate.cpp), for the numbers the
// evaluation wrote as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane::eval {

namespace detail {
// A number without a fractional part (an integer kind, or a finite double equal to its
// truncation).
bool is_json_integer(const boost::json::value& value);
// `data_type_accepts` for the types it does not tell apart inline.
std::optional<bool> other_data_type_accepts(std::string_view data_type,
                                            const boost::json::value& value,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& accept);
}  // namespace detail

// True when `value` is acceptable for `data_type`; none when `data_type` is not one the table
// names (no test). `options` serves "choice" and "multiChoice", `accept` serves "attachment".
// The common types are told apart inline, by their length before any text is compared.
inline std::optional<bool> data_type_accepts(std::string_view data_type,
                                             const boost::json::value& value,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& accept) {
  switch (data_type.size()) {
    case 4:
      if (data_type == "text") return value.is_string();
      break;
    case 6:
      if (data_type == "number") return value.is_number();
      if (data_type == "string") return value.is_string();
      break;
    case 7:
      if (data_type == "integer") return detail::is_json_integer(value);
      if (data_type == "decimal") return value.is_number();
      if (data_type == "boolean") return value.is_bool();
      break;
    default:
      break;
  }
  return detail::other_data_type_accepts(data_type, value, options, accept);
}

// Whether `text`, a number the evaluation itself wrote (a calculated, default or initial value),
// is acceptable for `data_type` as the number it stands for. A number that no double holds
// exactly is written as the JSON text of its exact digits; for such a text "number" and
// "decimal" give true, "integer" true when it has no fractional part. None for any other
// dataType and for any text that is not how a number is written (the text "3", say: 3 is
// written as a JSON number), so what the caller sends keeps the table's rule.
std::optional<bool> written_number_accepts(std::string_view data_type, std::string_view text);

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
