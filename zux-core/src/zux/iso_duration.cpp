#include "zux/iso_duration.h"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

#include <re2/re2.h>

#include "qv/platform/unicode.h"

namespace zux {
namespace {

__extension__ using Int128 = __int128;

constexpr std::int64_t kMsPerYear = 31'536'000'000;  // 365 days
constexpr std::int64_t kMsPerMonth = 2'592'000'000;  // 30 days
constexpr std::int64_t kMsPerWeek = 604'800'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerSecond = 1'000;

// Both patterns are anchored; `[0-9]` spells out the ASCII digits the reader accepts.
const RE2& date_part_re() {
  static const RE2 re("^(?:([0-9]+)Y)?(?:([0-9]+)M)?(?:([0-9]+)W)?(?:([0-9]+)D)?$");
  return re;
}

const RE2& time_part_re() {
  static const RE2 re("^(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)(?:\\.([0-9]+))?S)?$");
  return re;
}

constexpr std::size_t kMaxGroups = 4;
using Groups = std::array<std::string_view, kMaxGroups>;

// Matches the whole of `text`; absent groups are left empty (every present group has a digit).
bool match_groups(const RE2& re, std::string_view text, Groups& out) {
  std::array<re2::StringPiece, kMaxGroups + 1> pieces;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH,
                pieces.data(), static_cast<int>(pieces.size()))) {
    return false;
  }
  for (std::size_t i = 0; i < kMaxGroups; ++i) {
    out[i] = pieces[i + 1].data() ? std::string_view(pieces[i + 1].data(), pieces[i + 1].size())
                                  : std::string_view();
  }
  return true;
}

// ASCII digits as a signed 128-bit integer; nothing when they do not fit.
std::optional<Int128> read_int128(std::string_view digits) {
  constexpr Int128 kMax = static_cast<Int128>((~static_cast<unsigned __int128>(0)) >> 1);
  Int128 value = 0;
  for (const char c : digits) {
    const int d = c - '0';
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Adds count * unit_ms to `total`, checking the product and the sum against the 64-bit range.
// `count` and `unit_ms` are never negative.
bool accumulate(std::int64_t& total, Int128 count, std::int64_t unit_ms) {
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (count > kMax) return false;
  const Int128 product = count * unit_ms;  // below 2^63 * 2^35: no 128-bit overflow
  if (product > kMax) return false;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(total, static_cast<std::int64_t>(product), &sum)) return false;
  total = sum;
  return true;
}

// The milliseconds of the fractional-second digits: the first three digits (missing ones are
// zeros), plus one when a fourth digit is 5 or more.
std::int64_t fraction_ms(std::string_view digits) {
  std::int64_t ms = 0;
  for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  if (digits.size() > 3 && digits[3] >= '5') ++ms;
  return ms;
}

}  // namespace

std::expected<std::int64_t, IsoDurationError> parse_iso_duration_ms(std::string_view text) {
  const auto invalid = std::unexpected(IsoDurationError::Invalid);
  const auto out_of_range = std::unexpected(IsoDurationError::OutOfRange);

  std::string_view t = qv::platform::trim_white_space(text);
  if (t.empty()) return invalid;
  const bool negative = t.front() == '-';
  if (negative) t = qv::platform::trim_white_space(t.substr(1));  // the end is already trimmed
  if (t.empty() || t.front() != 'P') return invalid;
  t.remove_prefix(1);
  if (t.empty()) return invalid;

  std::string_view date_part = t;
  std::string_view time_part;
  const std::size_t tpos = t.find('T');
  if (tpos != std::string_view::npos) {
    date_part = t.substr(0, tpos);
    time_part = t.substr(tpos + 1);
    if (date_part.empty() && time_part.empty()) return invalid;
  }

  Groups date_groups;
  Groups time_groups;
  if (!match_groups(date_part_re(), date_part, date_groups)) return invalid;
  if (!match_groups(time_part_re(), time_part, time_groups)) return invalid;

  // Every group is read before any arithmetic: a component too long to read makes the whole
  // text invalid, even when an earlier component already left the range.
  std::array<Int128, 7> counts{};
  const std::array<std::string_view, 7> digits = {date_groups[0], date_groups[1], date_groups[2],
                                                  date_groups[3], time_groups[0], time_groups[1],
                                                  time_groups[2]};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i].empty()) continue;
    const std::optional<Int128> n = read_int128(digits[i]);
    if (!n) return invalid;
    counts[i] = *n;
  }

  static constexpr std::array<std::int64_t, 7> kUnits = {
      kMsPerYear, kMsPerMonth, kMsPerWeek, kMsPerDay, kMsPerHour, kMsPerMinute, kMsPerSecond};
  std::int64_t total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (!accumulate(total, counts[i], kUnits[i])) return out_of_range;
  }
  if (!time_groups[3].empty() && !accumulate(total, fraction_ms(time_groups[3]), 1)) {
    return out_of_range;
  }
  // The total is never negative, so its negation always fits.
  return negative ? -total : total;
}

bool iso_duration_uses_nominal_lengths(std::string_view text) {
  if (text.find('Y') != std::string_view::npos) return true;
  const std::size_t tpos = text.find('T');
  return text.substr(0, tpos).find('M') != std::string_view::npos;
}

}  // namespace zux
