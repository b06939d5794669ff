// The ISO-8601 duration reader behind the builtin `duration`: a duration text to a signed count
// of milliseconds.
//
// Accepted form, after surrounding Unicode white space is removed: an optional "-" (white space
// may follow it), an upper-case "P", then a date part "nY nM nW nD" and optionally "T" and a time
// part "nH nM n[.fff]S", every component optional but in that order, numbers in ASCII digits.
// Years and months have nominal lengths (365 and 30 days); fractional seconds are rounded to the
// millisecond by the fourth fractional digit and further digits are ignored. Every product and
// partial sum is checked against the signed 64-bit range.
//
// The two component patterns are compiled once per process on first use (RE2, linear time) and
// only read afterwards. Nothing here reports a message; the caller words the two failures.
//
// Users: the `duration` builtin (evaluator/builtins/dates).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace zux {

enum class IsoDurationError : std::uint8_t {
  Invalid,     // not a duration of the accepted form (or a component too long to read)
  OutOfRange,  // a product, a partial sum or the negated total leaves the signed 64-bit range
};

// The duration in milliseconds, negative for a "-" duration.
std::expected<std::int64_t, IsoDurationError> parse_iso_duration_ms(std::string_view text);

// True when `text` (as given, untrimmed) names a component of nominal length: a "Y" anywhere, or
// an "M" before the first "T" (anywhere when there is no "T").
bool iso_duration_uses_nominal_lengths(std::string_view text);

}  // namespace zux
