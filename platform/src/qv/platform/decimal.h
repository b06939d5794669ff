// Exact decimal numbers: a sign, an unsigned 96-bit coefficient and a scale of 0 to 28 fractional
// digits; the value is the coefficient divided by 10 to the power of the scale.
//
// Invariants: the coefficient is below 2^96 and the scale is at most 28, whatever operation built
// the value. The scale a number was written with is kept (1.50 has scale 2) and shows in the
// as-written text, but never matters for equality or ordering. Zero may carry a negative sign; it
// equals zero and its normalised text is "0".
//
// Nothing here throws: readings answer with an error value or with nothing, checked arithmetic
// answers with a `DecimalError`. Results that need more digits than the type holds are reduced to
// fewer fractional digits (round-half-to-even) before anything is called an overflow; an overflow
// is a result the type cannot hold even as an integer.
//
// Used by the expression language (numbers and money amounts), the JSON and Python conversions and
// every layer that reads or prints numbers exactly.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

__extension__ using Uint128 = unsigned __int128;

enum class DecimalError : std::uint8_t {
  Invalid,         // the text is not a decimal number
  Overflow,        // the result does not fit, even with fewer fractional digits
  DivisionByZero,  // the divisor of a division or remainder is zero
};

enum class RoundingMode : std::uint8_t {
  HalfEven,          // to nearest, ties to the even neighbour
  HalfAwayFromZero,  // to nearest, ties away from zero
  TowardZero,        // truncation
  Floor,             // toward negative infinity
  Ceiling,           // toward positive infinity
};

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  static constexpr Uint128 kMaxCoefficient = (Uint128{1} << 96) - 1;

  // Positive zero with scale 0.
  constexpr Decimal() noexcept = default;

  // The decimal with these parts, or nothing when the coefficient exceeds 96 bits or the scale 28.
  static std::optional<Decimal> from_parts(bool negative, Uint128 coefficient,
                                           std::uint32_t scale) noexcept;
  static Decimal from_i64(std::int64_t value) noexcept;
  static Decimal from_u64(std::uint64_t value) noexcept;
  // The largest value, 2^96 - 1 (its negation is the smallest).
  static Decimal max_value() noexcept;

  // The sign flag: true for negative values and for negative zero.
  bool is_sign_negative() const noexcept { return negative_; }
  // True for values below zero (negative zero is not).
  bool is_negative() const noexcept { return negative_ && !is_zero(); }
  bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
  // True when the fractional part is zero, whatever the scale (3.00 is an integer).
  bool is_integer() const noexcept;
  std::uint32_t scale() const noexcept { return scale_; }
  Uint128 coefficient() const noexcept { return (Uint128{hi_} << 64) | lo_; }

  // Checked arithmetic. Sums and differences take the larger scale of the operands, products the
  // sum of the scales; a result that needs more than 28 fractional digits, or a coefficient wider
  // than 96 bits, loses fractional digits (round-half-to-even) until it fits. Only a result whose
  // integer part does not fit is an overflow. The sign of a zero result follows the usual decimal
  // rules: negative for a sum of two negative zeros, and for products and quotients of operands
  // of different signs.
  std::expected<Decimal, DecimalError> checked_add(const Decimal& other) const noexcept;
  std::expected<Decimal, DecimalError> checked_sub(const Decimal& other) const noexcept;
  std::expected<Decimal, DecimalError> checked_mul(const Decimal& other) const noexcept;
  // The quotient: exact when it can be held (with no more fractional digits than it needs, and at
  // least the dividend's scale minus the divisor's), otherwise rounded half-to-even to as many
  // fractional digits as fit (at most 28). A zero divisor gives DivisionByZero (also for 0 / 0),
  // a quotient whose integer part does not fit gives Overflow.
  std::expected<Decimal, DecimalError> checked_div(const Decimal& other) const noexcept;
  // The remainder of truncated division: the sign is the dividend's (-7 % 3 is -1), the scale the
  // larger of the two. Always exact; a zero divisor gives DivisionByZero.
  std::expected<Decimal, DecimalError> checked_rem(const Decimal& other) const noexcept;

  // The value rounded to `digits` fractional digits by `mode`. A value whose scale is not above
  // `digits` is returned unchanged. The sign flag is kept (-0.4 rounds to negative zero).
  Decimal round(std::uint32_t digits, RoundingMode mode) const noexcept;
  // Integral results with scale 0; a value of scale 0 is returned unchanged.
  Decimal floor() const noexcept { return round(0, RoundingMode::Floor); }
  Decimal ceil() const noexcept { return round(0, RoundingMode::Ceiling); }
  Decimal trunc() const noexcept { return round(0, RoundingMode::TowardZero); }
  // The value with its sign flag cleared / flipped.
  Decimal abs() const noexcept;
  Decimal negated() const noexcept;
  // The same value with trailing fractional zeros removed; zero becomes positive zero of scale 0.
  Decimal normalized() const noexcept;

  // Integer conversions. The `to_` forms succeed only for integral values in range; the
  // `trunc_to_` forms first drop the fractional part (toward zero), then check the range.
  std::optional<std::int64_t> to_i64() const noexcept;
  std::optional<std::uint64_t> to_u64() const noexcept;
  std::optional<std::int64_t> trunc_to_i64() const noexcept;
  std::optional<std::uint64_t> trunc_to_u64() const noexcept;

  // The nearest double (ties to even); negative zero gives -0.0.
  double to_double() const noexcept;

  // The text at the value's own scale, never with an exponent: 2.50 gives "2.50", negative zero
  // of scale 1 gives "-0.0".
  std::string to_string() const;
  // Trailing fractional zeros (and a point left bare) removed, zero of either sign "0", no
  // exponent: 1.50 gives "1.5", -0.0 gives "0", one millionth gives "0.000001".
  std::string to_string_normalized() const;

  // Numeric equality and order: 1.50 == 1.5 and -0 == 0.
  friend bool operator==(const Decimal& a, const Decimal& b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
  // Same sign flag, coefficient and scale.
  bool identical(const Decimal& other) const noexcept {
    return lo_ == other.lo_ && hi_ == other.hi_ && scale_ == other.scale_ &&
           negative_ == other.negative_;
  }

 private:
  Decimal(bool negative, Uint128 coefficient, std::uint32_t scale) noexcept
      : lo_(static_cast<std::uint64_t>(coefficient)),
        hi_(static_cast<std::uint32_t>(coefficient >> 64)),
        scale_(static_cast<std::uint8_t>(scale)),
        negative_(negative) {}
  friend struct DecimalAccess;

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

// Text readings. Both accept an optional "+" or "-", then ASCII digits with at most one decimal
// point and at least one digit ("5." and ".5" read, "." does not); the first character after the
// sign must be a digit or the point, and underscores after it are skipped ("1_000" is 1000). No
// exponent, no white space. A text that does not match gives Invalid; an integer part wider than
// 96 bits gives Overflow.
//
// `parse_decimal_exact` fails with Overflow when the text's value needs more fractional digits
// than the decimal can hold (beyond 28, or beyond what keeps the coefficient within 96 bits).
// Trailing fractional zeros are never needed: as many of them are kept as fit, the rest dropped
// ("1000000000.00000000000000000000" is 1000000000.0000000000000000000, scale 19).
std::expected<Decimal, DecimalError> parse_decimal_exact(std::string_view text) noexcept;
// `parse_decimal` instead keeps as many fractional digits as fit and rounds the rest away by the
// first dropped digit (5 to 9 rounds the magnitude up).
std::expected<Decimal, DecimalError> parse_decimal(std::string_view text) noexcept;

// What a reading does with fractional digits beyond those the decimal holds.
enum class ExcessDigits : std::uint8_t {
  Fail,   // the reading fails with Overflow unless they are all zeros, as `parse_decimal_exact`
  Round,  // they are rounded away by the first of them, as by `parse_decimal`
};

// Scientific notation, read exactly (never through a double): the text of the readings above,
// then optionally "e" or "E", an optional "+" or "-" and one or more ASCII digits (no
// underscores there). The value is the number with its point moved by the exponent, and reads
// exactly as that positional text would: 2e3 is 2000, 1.50e1 is 15.0 (the scale is what is left
// of the written fraction), 15e-1 is 1.5, 1e-29 has 29 fractional digits and so fails with
// `Fail` and rounds to zero (scale 28) with `Round`, while 100e-30 is 1e-28 with both (its
// trailing zeros go). An integer part beyond 96 bits (1e29) is
// Overflow, however the exponent is written; a zero mantissa is zero whatever its exponent.
// Without an exponent it is `parse_decimal_exact` (`Fail`) or `parse_decimal` (`Round`). Linear
// in the length of the text: a huge exponent costs no more than a small one.
std::expected<Decimal, DecimalError> parse_decimal_scientific(std::string_view text,
                                                             ExcessDigits excess) noexcept;

// The decimal of a double: its exact binary value rounded once, half away from zero, to the most
// fractional digits (at most 28) that keep the rounded coefficient below 2^52, then trailing
// fractional zeros removed. So 0.1 gives 0.1, 0.30000000000000004 gives 0.3 and 4221.43525
// (4221.43525000000045... in binary) gives 4221.43525; an integral double keeps every digit. NaN,
// the infinities and values whose integer part exceeds 96 bits give nothing; a zero keeps its
// sign.
std::optional<Decimal> decimal_from_double(double value) noexcept;

}  // namespace qv::platform
