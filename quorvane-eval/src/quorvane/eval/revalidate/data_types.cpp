/*
 * Checks whether a value fits a declared data type: text forms of calendar dates, times of day and
 * date-times (RFC 3339 plus local forms), money amounts, written numbers, absolute URLs, choices
 * and attachments. The text checks are built from small position-based readers (digits, HH:MM,
 * HH:MM:SS, a fraction, a numeric offset), each bounds-checked before it indexes, then combined
 * per form. `detail::other_data_type_accepts` dispatches the JSON-valued types, while `bound_text`
 * turns a double into fixed-notation text. Functions returning an optional give none when the data
 * type is not theirs.
 */
#include "quorvane/eval/revalidate/data_types.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "qv/platform/decimal.h"
#include "qv/platform/url.h"
#include "zux/types.h"

namespace quorvane::eval {
namespace {

namespace json = boost::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` ASCII digits at `pos` into `out`; false when any is no digit.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // Checked before any indexing, so a short text fails instead of reading past its end; `out` may
  // hold a partial value when false is returned.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Precondition: month in 1..12, since it indexes `kDays`; `date_prefix` ensures this by testing
  // the month range before calling.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// YYYY-MM-DD at the start of `text` (10 bytes), an existing date.
bool date_prefix(std::string_view text) {
  int year = 0, month = 0, day = 0;
  // The length test comes first so that reading bytes 4 and 7 stays in range.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) ||
      !read_digits(text, 8, 2, day)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// HH:MM at `pos` (5 bytes).
bool hour_minute_at(std::string_view text, std::size_t pos) {
  int hour = 0, minute = 0;
  if (pos + 5 > text.size() || text[pos + 2] != ':') return false;
  // Digits alone cannot be negative, so only the upper bounds need checking.
  return read_digits(text, pos, 2, hour) && read_digits(text, pos + 3, 2, minute) && hour <= 23 &&
         minute <= 59;
}

// HH:MM:SS at `pos` (8 bytes); 60 seconds is a leap second.
bool hour_minute_second_at(std::string_view text, std::size_t pos) {
  int second = 0;
  if (!hour_minute_at(text, pos) || pos + 8 > text.size() || text[pos + 5] != ':') return false;
  return read_digits(text, pos + 6, 2, second) && second <= 60;
}

// One or more digits after a "." at `pos`; gives the position after them, or none.
std::optional<std::size_t> fraction_at(std::string_view text, std::size_t pos) {
  // No "." means no fraction, and the same position comes back; a "." with no digit after it (as
  // in "12:00:00.") fails.
  if (pos >= text.size() || text[pos] != '.') return pos;
  std::size_t end = pos + 1;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == pos + 1) return std::nullopt;
  return end;
}

// "+HH:MM" or "-HH:MM" filling the rest of `text` from `pos`.
bool numeric_offset_rest(std::string_view text, std::size_t pos) {
  // The offset must end the text exactly: at position 19 it needs a size of 25, so anything
  // trailing fails.
  if (text.size() != pos + 6 || (text[pos] != '+' && text[pos] != '-')) return false;
  return hour_minute_at(text, pos + 1);
}

bool is_rfc3339_date_time(std::string_view text) {
  // Accepts "T", "t" or a space between date and time; the time must carry seconds.
  if (!date_prefix(text) || text.size() < 19) return false;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  if (!hour_minute_second_at(text, 11)) return false;
  const auto end = fraction_at(text, 19);
  if (!end) return false;
  // "Z" or "z" counts only as the final byte; when the fraction reaches the end, the offset check
  // fails because no six bytes remain.
  if (*end == text.size() - 1 && (text[*end] == 'Z' || text[*end] == 'z')) return true;
  return numeric_offset_rest(text, *end);
}

// The local forms, each with "T" between date and time.
bool is_local_date_time(std::string_view text) {
  // Only an uppercase "T" is accepted here, unlike the RFC 3339 form.
  if (!date_prefix(text) || text.size() < 16 || text[10] != 'T' || !hour_minute_at(text, 11)) {
    return false;
  }
  if (text.size() == 16) return true;                      // YYYY-MM-DDTHH:MM
  if (text.size() == 17 && text[16] == 'Z') return true;   // YYYY-MM-DDTHH:MMZ
  if (numeric_offset_rest(text, 16)) return true;          // YYYY-MM-DDTHH:MM+HH:MM
  if (!hour_minute_second_at(text, 11)) return false;      // YYYY-MM-DDTHH:MM:SS[.f]
  const auto end = fraction_at(text, 19);
  // After seconds, neither "Z" nor an offset is allowed; an optional fraction must reach the end.
  return end && *end == text.size();
}


bool contains(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// The amount may be a JSON number or text in the money form; the currency must be exactly three
// ASCII uppercase letters.
bool money_accepts(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr) return false;
  const json::value* amount = object->if_contains("amount");
  const json::value* currency = object->if_contains("currency");
  if (amount == nullptr || currency == nullptr) return false;
  const bool amount_ok =
      amount->is_number() || (amount->is_string() && is_money_amount_text(amount->get_string()));
  if (!amount_ok || !currency->is_string()) return false;
  const json::string& code = currency->get_string();
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// An entry "type/*" accepts every content type beginning with "type/"; any other entry must be
// equal.
bool accept_entry_matches(std::string_view entry, std::string_view content_type) {
  if (entry.size() > 1 && entry.ends_with("/*")) {
    return content_type.starts_with(entry.substr(0, entry.size() - 1));
  }
  return entry == content_type;
}

bool attachment_accepts(const json::value& value, const std::vector<std::string>& accept) {
  const json::object* object = value.if_object();
  if (object == nullptr) return false;
  const json::value* content_type = object->if_contains("contentType");
  if (content_type == nullptr || !content_type->is_string()) return false;
  const std::string_view type = content_type->get_string();
  // With no accept list, any non-empty content type passes.
  if (accept.empty()) return !type.empty();
  for (const std::string& entry : accept) {
    if (accept_entry_matches(entry, type)) return true;
  }
  return false;
}

}  // namespace

// Gives none for a data type other than integer, number or decimal, and for text that is not
// exactly how the number would be written; otherwise true, except that an integer type rejects a
// fractional number.
std::optional<bool> written_number_accepts(std::string_view data_type, std::string_view text) {
  const bool integer = data_type == "integer";
  if (!integer && data_type != "number" && data_type != "decimal") return std::nullopt;
  const auto number = qv::platform::parse_decimal_exact(text);
  if (!number) return std::nullopt;
  // Only the exact text that writing the number gives (no double reads back as it).
  const json::value written = zux::value_to_json(zux::Value::number(*number));
  // Comparing against the written form rejects texts that read as a number but are spelled
  // differently from how it would be written back.
  if (!written.is_string() || written.get_string() != text) return std::nullopt;
  return !integer || number->is_integer();
}

// Exactly ten bytes, so nothing may follow the date.
bool is_calendar_date_text(std::string_view text) { return text.size() == 10 && date_prefix(text); }

bool is_time_of_day_text(std::string_view text) {
  // Only HH:MM or HH:MM:SS; no fraction or offset.
  if (text.size() == 5) return hour_minute_at(text, 0);
  if (text.size() == 8) return hour_minute_second_at(text, 0);
  return false;
}

bool is_date_time_text(std::string_view text) {
  return is_rfc3339_date_time(text) || is_local_date_time(text);
}

bool is_money_amount_text(std::string_view text) {
  // [-] digits [. digits*]  or  [-] . digits
  std::size_t pos = 0;
  // Examples: "-.5" and "5." pass (one digit each), while "-", "." and "" fail because no digit
  // was seen.
  if (pos < text.size() && text[pos] == '-') ++pos;
  std::size_t digits = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    ++pos;
    ++digits;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) {
      ++pos;
      ++digits;
    }
  }
  return digits > 0 && pos == text.size();
}

namespace detail {

bool is_json_integer(const json::value& value) {
  // Whole-valued doubles count (2.0 does), while NaN and infinities do not.
  if (value.is_int64() || value.is_uint64()) return true;
  if (!value.is_double()) return false;
  const double d = value.get_double();
  return std::isfinite(d) && std::trunc(d) == d;
}

std::optional<bool> other_data_type_accepts(std::string_view data_type, const json::value& value,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& accept) {
  // Types not listed here give none; each text type fails for a non-string value.
  if (data_type == "date") return value.is_string() && is_calendar_date_text(value.get_string());
  if (data_type == "time") return value.is_string() && is_time_of_day_text(value.get_string());
  if (data_type == "dateTime") return value.is_string() && is_date_time_text(value.get_string());
  if (data_type == "uri") {
    return value.is_string() && qv::platform::is_valid_absolute_url(value.get_string());
  }
  if (data_type == "money") return money_accepts(value);
  if (data_type == "choice") {
    // An empty options list accepts any string.
    return value.is_string() && (options.empty() || contains(options, value.get_string()));
  }
  if (data_type == "multiChoice") {
    // An empty array passes, and every element is held to the same rule as a single choice.
    const json::array* array = value.if_array();
    if (array == nullptr) return false;
    for (const json::value& element : *array) {
      if (!element.is_string()) return false;
      if (!options.empty() && !contains(options, element.get_string())) return false;
    }
    return true;
  }
  if (data_type == "attachment") return attachment_accepts(value, accept);
  return std::nullopt;
}

}  // namespace detail

std::string bound_text(double value) {
  // Fixed notation with no precision given is the shortest text that reads back the same.
  char buffer[512];
  // A conversion error, such as the buffer being too small, gives empty text.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return std::string();
  return std::string(buffer, end);
}

}  // namespace quorvane::eval
