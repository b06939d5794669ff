#include "qv/platform/decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::platform {

struct DecimalAccess {
  static Decimal make(bool negative, Uint128 coefficient, std::uint32_t scale) noexcept {
    return Decimal(negative, coefficient, scale);
  }
};

namespace {

using Result = std::expected<Decimal, DecimalError>;

constexpr Uint128 kMax = Decimal::kMaxCoefficient;
constexpr std::uint32_t kMaxScale = Decimal::kMaxScale;

Decimal make(bool negative, Uint128 coefficient, std::uint32_t scale) noexcept {
  return DecimalAccess::make(negative, coefficient, scale);
}

constexpr std::array<Uint128, 39> kPow10 = [] {
  std::array<Uint128, 39> table{};
  Uint128 p = 1;
  for (auto& entry : table) {
    entry = p;
    p *= 10;
  }
  return table;
}();

// An unsigned 256-bit integer, just wide enough for exact sums and products of two decimals
// aligned to a common scale (at most 96 + 94 bits for a sum, 192 bits for a product).
struct U256 {
  std::array<std::uint64_t, 4> limb{};  // little-endian

  static U256 from(Uint128 v) noexcept {
    U256 r;
    r.limb[0] = static_cast<std::uint64_t>(v);
    r.limb[1] = static_cast<std::uint64_t>(v >> 64);
    return r;
  }
  bool is_zero() const noexcept { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  bool fits_coefficient() const noexcept {
    return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0;
  }
  Uint128 low128() const noexcept { return (Uint128{limb[1]} << 64) | limb[0]; }
  // this *= m; the caller guarantees no overflow beyond 256 bits.
  void mul_small(std::uint64_t m) noexcept {
    Uint128 carry = 0;
    for (auto& l : limb) {
      Uint128 t = Uint128{l} * m + carry;
      l = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  void mul_pow10(std::uint32_t n) noexcept {
    while (n >= 19) {
      mul_small(static_cast<std::uint64_t>(kPow10[19]));
      n -= 19;
    }
    if (n > 0) mul_small(static_cast<std::uint64_t>(kPow10[n]));
  }
  void add_small(std::uint64_t a) noexcept {
    for (auto& l : limb) {
      std::uint64_t before = l;
      l += a;
      if (l >= before) return;
      a = 1;
    }
  }
  // this /= d, returning the remainder.
  std::uint64_t div_small(std::uint64_t d) noexcept {
    Uint128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      Uint128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }
  friend std::strong_ordering operator<=>(const U256& a, const U256& b) noexcept {
    for (int i = 3; i >= 0; --i) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const U256&, const U256&) noexcept = default;
  static U256 add(const U256& a, const U256& b) noexcept {
    U256 r;
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
      Uint128 t = Uint128{a.limb[i]} + b.limb[i] + carry;
      r.limb[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<unsigned>(t >> 64);
    }
    return r;
  }
  // a - b for a >= b.
  static U256 sub(const U256& a, const U256& b) noexcept {
    U256 r;
    unsigned borrow = 0;
    for (int i = 0; i < 4; ++i) {
      Uint128 t = Uint128{a.limb[i]} - b.limb[i] - borrow;
      r.limb[i] = static_cast<std::uint64_t>(t);
      borrow = static_cast<unsigned>((t >> 64) != 0);
    }
    return r;
  }
  static U256 mul(Uint128 a, Uint128 b) noexcept {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    U256 r;
    Uint128 p00 = Uint128{a0} * b0;
    Uint128 p01 = Uint128{a0} * b1;
    Uint128 p10 = Uint128{a1} * b0;
    Uint128 p11 = Uint128{a1} * b1;
    r.limb[0] = static_cast<std::uint64_t>(p00);
    Uint128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    r.limb[1] = static_cast<std::uint64_t>(mid);
    Uint128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
    r.limb[2] = static_cast<std::uint64_t>(high);
    r.limb[3] = static_cast<std::uint64_t>((high >> 64) + (p11 >> 64));
    return r;
  }
};

// Whether a magnitude truncated to `kept` with the dropped part described by its first dropped
// digit and whether anything non-zero follows it, is to be rounded up (away from zero).
bool rounds_up(RoundingMode mode, bool negative, bool kept_is_odd, unsigned first_dropped,
               bool sticky) noexcept {
  const bool inexact = first_dropped != 0 || sticky;
  switch (mode) {
    case RoundingMode::HalfEven:
      return first_dropped > 5 || (first_dropped == 5 && (sticky || kept_is_odd));
    case RoundingMode::HalfAwayFromZero:
      return first_dropped >= 5;
    case RoundingMode::TowardZero:
      return false;
    case RoundingMode::Floor:
      return negative && inexact;
    case RoundingMode::Ceiling:
      return !negative && inexact;
  }
  return false;
}

// `mag` divided by 10^k and rounded by `mode` (k may be 0).
U256 round_div_pow10(U256 mag, std::uint32_t k, RoundingMode mode, bool negative) noexcept {
  if (k == 0) return mag;
  bool sticky = false;
  std::uint32_t rest = k - 1;
  while (rest > 0) {
    const std::uint32_t step = rest > 19 ? 19 : rest;
    sticky |= mag.div_small(static_cast<std::uint64_t>(kPow10[step])) != 0;
    rest -= step;
  }
  const auto digit = static_cast<unsigned>(mag.div_small(10));
  if (rounds_up(mode, negative, (mag.limb[0] & 1) != 0, digit, sticky)) mag.add_small(1);
  return mag;
}

// The decimal of sign `negative`, magnitude `mag` at `scale`, reduced half-to-even to at most 28
// fractional digits and a 96-bit coefficient; Overflow when even the integer part does not fit.
Result finish(bool negative, const U256& mag, std::uint32_t scale) noexcept {
  if (scale <= kMaxScale && mag.fits_coefficient()) return make(negative, mag.low128(), scale);
  // The fewest digits to drop so that the truncated magnitude fits.
  std::uint32_t k = scale > kMaxScale ? scale - kMaxScale : 0;
  U256 probe = mag;
  for (std::uint32_t i = 0; i < k; ++i) probe.div_small(10);
  while (!probe.fits_coefficient()) {
    probe.div_small(10);
    ++k;
  }
  // Rounding up may carry the coefficient to 2^96; one more digit then always fits.
  for (; k <= scale; ++k) {
    U256 rounded = round_div_pow10(mag, k, RoundingMode::HalfEven, negative);
    if (rounded.fits_coefficient()) return make(negative, rounded.low128(), scale - k);
  }
  return std::unexpected(DecimalError::Overflow);
}

// Appends the decimal digits of `v` to `out`.
void append_digits(std::string& out, Uint128 v) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, end);
}

// The digits of a decimal text, fed one at a time in reading order: integer digits, then
// fractional digits. Shared by the plain and the scientific readings, so that a number written
// with an exponent reads exactly as its positional form does.
struct DigitAccumulator {
  Uint128 coefficient = 0;
  std::uint32_t scale = 0;
  bool integer_overflow = false;  // the integer part needs more than 96 bits
  bool dropping = false;          // a fractional digit did not fit; all later ones are dropped
  unsigned first_dropped = 0;
  bool dropped_nonzero = false;   // a dropped digit is not 0: the value is not kept exactly

  void integer_digit(unsigned d) noexcept {
    if (integer_overflow) return;
    coefficient = coefficient * 10 + d;
    if (coefficient > kMax) integer_overflow = true;
  }

  void fraction_digit(unsigned d) noexcept {
    if (integer_overflow) return;
    if (dropping) {
      dropped_nonzero = dropped_nonzero || d != 0;
      return;
    }
    const Uint128 next = coefficient * 10 + d;
    if (scale == kMaxScale || next > kMax) {
      dropping = true;
      first_dropped = d;
      dropped_nonzero = d != 0;
      return;
    }
    coefficient = next;
    ++scale;
  }

  // The decimal read; `exact` makes dropped fractional digits other than zeros a failure instead
  // of rounding them away by the first of them (5 to 9 rounds the magnitude up). Dropped zeros
  // change no value, so the exact reading keeps as many of them as fit and drops the rest.
  Result finish(bool negative, bool exact) const noexcept {
    if (integer_overflow) return std::unexpected(DecimalError::Overflow);
    Uint128 c = coefficient;
    std::uint32_t s = scale;
    if (dropping) {
      if (exact && dropped_nonzero) return std::unexpected(DecimalError::Overflow);
      if (first_dropped >= 5) {
        ++c;
        if (c > kMax) {
          // Carried to 2^96: keep one digit fewer, rounded by the digit now dropped.
          if (s == 0) return std::unexpected(DecimalError::Overflow);
          --c;
          const auto digit = static_cast<unsigned>(c % 10);
          c = c / 10 + (digit >= 5 ? 1 : 0);
          --s;
        }
      }
    }
    return make(negative, c, s);
  }
};

// The shape of the part of a text before any exponent: an optional sign, then digits and
// underscores with at most one point, the first character after the sign a digit or the point,
// at least one digit.
struct Mantissa {
  bool negative = false;
  std::size_t begin = 0;            // first character after the sign
  std::size_t integer_digits = 0;   // digits before the point
  std::size_t total_digits = 0;
};

std::optional<Mantissa> read_mantissa(std::string_view text) noexcept {
  Mantissa m;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    m.negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) {
    return std::nullopt;
  }
  m.begin = i;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    ++m.total_digits;
    if (!seen_point) ++m.integer_digits;
  }
  if (m.total_digits == 0) return std::nullopt;
  return m;
}

// Shared reader of the two plain text forms; `exact` selects the failing form.
Result parse_text(std::string_view text, bool exact) noexcept {
  const std::optional<Mantissa> m = read_mantissa(text);
  if (!m) return std::unexpected(DecimalError::Invalid);
  DigitAccumulator digits;
  std::size_t seen = 0;
  for (std::size_t i = m->begin; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') continue;
    const auto d = static_cast<unsigned>(c - '0');
    if (seen++ < m->integer_digits) {
      digits.integer_digit(d);
    } else {
      digits.fraction_digit(d);
    }
  }
  return digits.finish(m->negative, exact);
}

// Far beyond any exponent that leaves a representable non-zero value, small enough that adding a
// text's digit count cannot overflow.
constexpr std::int64_t kExponentCap = 1'000'000'000'000;

// The reading with an optional exponent. The point moves by the exponent; the digits then go
// through the same accumulator as a positional text, with the zeros the move adds. Those zeros
// are fed only while they can change anything: leading fractional zeros until the accumulator
// drops digits (at most 29), trailing integer zeros while the coefficient is not zero (at most
// 30 before it overflows), so a huge exponent costs no more than a small one.
Result parse_scientific_text(std::string_view text, bool exact) noexcept {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return parse_text(text, exact);
  const std::string_view mantissa_text = text.substr(0, e);
  const std::optional<Mantissa> m = read_mantissa(mantissa_text);
  if (!m) return std::unexpected(DecimalError::Invalid);

  std::size_t i = e + 1;
  bool exponent_negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    exponent_negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return std::unexpected(DecimalError::Invalid);
  std::int64_t exponent = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::unexpected(DecimalError::Invalid);
    exponent = std::min(exponent * 10 + (c - '0'), kExponentCap);
  }
  if (exponent_negative) exponent = -exponent;

  // Digits of the mantissa that land before the moved point; negative when the point moves
  // left past the first digit, more than the digits when it moves right past the last.
  const std::int64_t point = static_cast<std::int64_t>(m->integer_digits) + exponent;
  DigitAccumulator digits;
  for (std::int64_t z = point; z < 0 && !digits.dropping; ++z) digits.fraction_digit(0);
  std::int64_t seen = 0;
  for (std::size_t j = m->begin; j < mantissa_text.size(); ++j) {
    const char c = mantissa_text[j];
    if (c < '0' || c > '9') continue;
    const auto d = static_cast<unsigned>(c - '0');
    if (seen++ < point) {
      digits.integer_digit(d);
    } else {
      digits.fraction_digit(d);
    }
  }
  for (std::int64_t z = static_cast<std::int64_t>(m->total_digits); z < point; ++z) {
    if (digits.coefficient == 0 || digits.integer_overflow) break;
    digits.integer_digit(0);
  }
  return digits.finish(m->negative, exact);
}

}  // namespace

std::optional<Decimal> Decimal::from_parts(bool negative, Uint128 coefficient,
                                           std::uint32_t scale) noexcept {
  if (coefficient > kMax || scale > kMaxScale) return std::nullopt;
  return Decimal(negative, coefficient, scale);
}

Decimal Decimal::from_i64(std::int64_t value) noexcept {
  const bool negative = value < 0;
  const Uint128 magnitude =
      negative ? Uint128{0} - static_cast<Uint128>(static_cast<__int128>(value)) : Uint128(value);
  return Decimal(negative, magnitude, 0);
}

Decimal Decimal::from_u64(std::uint64_t value) noexcept { return Decimal(false, value, 0); }

Decimal Decimal::max_value() noexcept { return Decimal(false, kMax, 0); }

bool Decimal::is_integer() const noexcept {
  return scale_ == 0 || coefficient() % kPow10[scale_] == 0;
}

Result Decimal::checked_add(const Decimal& other) const noexcept {
  const bool neg_a = negative_;
  const bool neg_b = other.negative_;
  const std::uint32_t scale = scale_ > other.scale_ ? scale_ : other.scale_;
  U256 a = U256::from(coefficient());
  U256 b = U256::from(other.coefficient());
  a.mul_pow10(scale - scale_);
  b.mul_pow10(scale - other.scale_);
  if (neg_a == neg_b) return finish(neg_a, U256::add(a, b), scale);
  const auto order = a <=> b;
  if (order == std::strong_ordering::equal) return finish(false, U256{}, scale);
  if (order == std::strong_ordering::greater) return finish(neg_a, U256::sub(a, b), scale);
  return finish(neg_b, U256::sub(b, a), scale);
}

Result Decimal::checked_sub(const Decimal& other) const noexcept {
  return checked_add(other.negated());
}

Result Decimal::checked_mul(const Decimal& other) const noexcept {
  return finish(negative_ != other.negative_, U256::mul(coefficient(), other.coefficient()),
                scale_ + other.scale_);
}

Result Decimal::checked_div(const Decimal& other) const noexcept {
  const Uint128 divisor = other.coefficient();
  if (divisor == 0) return std::unexpected(DecimalError::DivisionByZero);
  const bool negative = negative_ != other.negative_;
  const Uint128 dividend = coefficient();
  // Long division, one decimal digit at a time. The remainder stays below the divisor (< 2^96),
  // so ten times it fits 128 bits, and so does the coefficient times ten plus a digit.
  Uint128 c = dividend / divisor;
  Uint128 r = dividend % divisor;
  int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
  while (scale < 0) {
    const Uint128 r10 = r * 10;
    c = c * 10 + r10 / divisor;
    r = r10 % divisor;
    if (c > kMax) return std::unexpected(DecimalError::Overflow);
    ++scale;
  }
  while (r != 0 && scale < static_cast<int>(kMaxScale)) {
    const Uint128 r10 = r * 10;
    const Uint128 next = c * 10 + r10 / divisor;
    if (next > kMax) break;
    c = next;
    r = r10 % divisor;
    ++scale;
  }
  if (r != 0) {
    const Uint128 twice = r * 2;
    if (twice > divisor || (twice == divisor && (c & 1) != 0)) {
      if (c == kMax) {
        // Carried to 2^96: one digit fewer; the dropped part is non-zero, so a dropped 5 is
        // more than half.
        if (scale == 0) return std::unexpected(DecimalError::Overflow);
        const auto digit = static_cast<unsigned>(c % 10);
        c = c / 10 + (digit >= 5 ? 1 : 0);
        --scale;
      } else {
        ++c;
      }
    }
  }
  return make(negative, c, static_cast<std::uint32_t>(scale));
}

Result Decimal::checked_rem(const Decimal& other) const noexcept {
  const Uint128 b = other.coefficient();
  if (b == 0) return std::unexpected(DecimalError::DivisionByZero);
  const Uint128 a = coefficient();
  // |r| is below both |a| and |b| at the common scale, so it always fits.
  if (scale_ >= other.scale_) {
    // b * 10^(diff) may exceed 128 bits; then it exceeds a and a is the remainder.
    std::uint32_t diff = scale_ - other.scale_;
    Uint128 scaled_b = b;
    bool larger = false;
    for (std::uint32_t i = 0; i < diff; ++i) {
      if (scaled_b > a) {
        larger = true;
        break;
      }
      scaled_b *= 10;
    }
    const Uint128 r = (larger || scaled_b > a) ? a : a % scaled_b;
    return make(negative_, r, scale_);
  }
  // a * 10^(diff) mod b, one factor of ten at a time.
  Uint128 r = a % b;
  for (std::uint32_t i = scale_; i < other.scale_; ++i) r = (r * 10) % b;
  return make(negative_, r, other.scale_);
}

Decimal Decimal::round(std::uint32_t digits, RoundingMode mode) const noexcept {
  if (scale_ <= digits) return *this;
  const U256 rounded = round_div_pow10(U256::from(coefficient()), scale_ - digits, mode, negative_);
  return Decimal(negative_, rounded.low128(), digits);
}

Decimal Decimal::abs() const noexcept { return Decimal(false, coefficient(), scale_); }

Decimal Decimal::negated() const noexcept { return Decimal(!negative_, coefficient(), scale_); }

Decimal Decimal::normalized() const noexcept {
  Uint128 c = coefficient();
  if (c == 0) return Decimal();
  std::uint32_t s = scale_;
  while (s > 0 && c % 10 == 0) {
    c /= 10;
    --s;
  }
  return Decimal(negative_, c, s);
}

std::optional<std::int64_t> Decimal::to_i64() const noexcept {
  if (!is_integer()) return std::nullopt;
  return trunc_to_i64();
}

std::optional<std::uint64_t> Decimal::to_u64() const noexcept {
  if (!is_integer()) return std::nullopt;
  return trunc_to_u64();
}

std::optional<std::int64_t> Decimal::trunc_to_i64() const noexcept {
  const Uint128 whole = coefficient() / kPow10[scale_];
  constexpr Uint128 kLimit = Uint128{1} << 63;
  if (is_negative()) {
    if (whole > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(Uint128{0} - whole);
  }
  if (whole >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::uint64_t> Decimal::trunc_to_u64() const noexcept {
  const Uint128 whole = coefficient() / kPow10[scale_];
  if (whole == 0) return 0;
  if (is_negative() || whole > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(whole);
}

double Decimal::to_double() const noexcept {
  const Uint128 c = coefficient();
  double magnitude;
  if (c < (Uint128{1} << 53) && scale_ <= 22) {
    // Both operands are exact doubles, so one correctly rounded division gives the nearest.
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    magnitude = static_cast<double>(static_cast<std::uint64_t>(c)) / kExact[scale_];
  } else {
    const std::string text = abs().to_string();
    magnitude = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), magnitude);
  }
  return negative_ ? -magnitude : magnitude;
}

std::string Decimal::to_string() const {
  std::string digits;
  append_digits(digits, coefficient());
  if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
  std::string out;
  out.reserve(digits.size() + 2);
  if (negative_) out.push_back('-');
  if (scale_ == 0) {
    out += digits;
  } else {
    out.append(digits, 0, digits.size() - scale_);
    out.push_back('.');
    out.append(digits, digits.size() - scale_, std::string::npos);
  }
  return out;
}

std::string Decimal::to_string_normalized() const { return normalized().to_string(); }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  const int sign_a = a.is_zero() ? 0 : (a.negative_ ? -1 : 1);
  const int sign_b = b.is_zero() ? 0 : (b.negative_ ? -1 : 1);
  if (sign_a != sign_b) return sign_a <=> sign_b;
  if (sign_a == 0) return std::strong_ordering::equal;
  const std::uint32_t scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  U256 ma = U256::from(a.coefficient());
  U256 mb = U256::from(b.coefficient());
  ma.mul_pow10(scale - a.scale_);
  mb.mul_pow10(scale - b.scale_);
  const auto magnitude_order = ma <=> mb;
  return sign_a > 0 ? magnitude_order : 0 <=> magnitude_order;
}

std::expected<Decimal, DecimalError> parse_decimal_exact(std::string_view text) noexcept {
  return parse_text(text, true);
}

std::expected<Decimal, DecimalError> parse_decimal(std::string_view text) noexcept {
  return parse_text(text, false);
}

std::expected<Decimal, DecimalError> parse_decimal_scientific(std::string_view text,
                                                             ExcessDigits excess) noexcept {
  return parse_scientific_text(text, excess == ExcessDigits::Fail);
}

namespace {

// The 192-bit product of a 64-bit and a 128-bit factor, as three little-endian limbs.
std::array<std::uint64_t, 3> mul_64_128(std::uint64_t a, Uint128 b) noexcept {
  const Uint128 low = Uint128{a} * static_cast<std::uint64_t>(b);
  const Uint128 high = Uint128{a} * static_cast<std::uint64_t>(b >> 64) + (low >> 64);
  return {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high),
          static_cast<std::uint64_t>(high >> 64)};
}

// floor(v / 2^shift) for 0 < shift < 192; the caller guarantees that the result fits 128 bits.
Uint128 shift_right_192(const std::array<std::uint64_t, 3>& v, int shift) noexcept {
  const int word = shift / 64;
  const int bit = shift % 64;
  std::uint64_t out[2] = {0, 0};
  for (int i = 0; i < 2 && word + i < 3; ++i) {
    out[i] = v[word + i] >> bit;
    if (bit != 0 && word + i + 1 < 3) out[i] |= v[word + i + 1] << (64 - bit);
  }
  return (Uint128{out[1]} << 64) | out[0];
}

}  // namespace

std::optional<Decimal> decimal_from_double(double value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  const bool negative = std::signbit(value);
  if (value == 0.0) return make(negative, 0, 0);

  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent;  // |value| = mantissa * 2^exponent
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }

  if (exponent >= 0) {
    if (std::bit_width(mantissa) + exponent > 96) return std::nullopt;
    return make(negative, Uint128{mantissa} << exponent, 0);
  }

  // |value| = mantissa / 2^shift. Below 2^-150 every digit that can be kept is zero.
  const int shift = -exponent;
  if (shift > 150) return make(negative, 0, 0);
  const std::uint64_t integer = shift >= 64 ? 0 : mantissa >> shift;
  if (shift < 64 && (mantissa & ((std::uint64_t{1} << shift) - 1)) == 0) {
    // An integral value below 2^53: every fractional digit is zero, so the steps below would
    // only add zeros and take them away again.
    return make(negative, integer, 0);
  }

  // A value with few binary fraction digits is an exact decimal: mantissa / 2^shift with the
  // odd part m and f binary digits left is m * 5^f / 10^f. When that coefficient is below 2^52,
  // the steps below keep every digit of it, round nothing and strip only zeros, so it is the
  // answer; m * 5^f has no factor 10, so it is already without trailing zeros.
  {
    const int zeros = std::countr_zero(mantissa);
    const int f = shift - zeros;
    if (f <= 22) {
      static constexpr std::array<std::uint64_t, 23> kPow5 = [] {
        std::array<std::uint64_t, 23> table{};
        std::uint64_t p = 1;
        for (std::size_t i = 0; i < table.size(); ++i) {
          table[i] = p;
          p *= 5;
        }
        return table;
      }();
      const Uint128 exact = Uint128{mantissa >> zeros} * kPow5[static_cast<std::size_t>(f)];
      if (exact < (Uint128{1} << 52)) {
        return make(negative, exact, static_cast<std::uint32_t>(f));
      }
    }
  }

  // Round once, from the exact binary value, to the most fractional digits (at most 28) that keep
  // the rounded coefficient below 2^52, half away from zero. Rounding in stages (to 28 places
  // first, then digit by digit) would round twice and could move the last kept digit:
  // 4221.43525 is 4221.43525000000045..., which must stay 4221.43525.
  //
  // The value lies in [2^(e2 - 1), 2^e2), and e2 <= 52 since it is not integral. With k0 the
  // largest k where 10^k <= 2^(52 - e2), value * 10^k0 < 2^52, while value * 10^(k0 + 2) >=
  // 5 * 2^52; the rounding can carry a coefficient just below 2^52 up to it, which costs one
  // more digit. So the scale is k0 + 1, k0 or k0 - 1 (never below 0: a non-integral value is
  // below 2^52, and rounded to an integer it is at most 2^52, which is kept).
  constexpr Uint128 kTwo52 = Uint128{1} << 52;
  const int e2 = std::bit_width(mantissa) - shift;
  // floor((52 - e2) * log10(2)), exact for 52 - e2 from 0 to 399 (here at most 149).
  const int k0 = ((52 - e2) * 78913) >> 18;
  int scale = std::min(k0 + 1, static_cast<int>(kMaxScale));
  // |value| * 10^scale rounded half away from zero; the product is below 2^53 * 10^28 < 2^147.
  auto rounded_at = [&](int s) {
    const auto product = mul_64_128(mantissa, kPow10[static_cast<std::size_t>(s)]);
    const Uint128 kept = shift_right_192(product, shift);
    const int half = shift - 1;
    const bool up = (product[static_cast<std::size_t>(half / 64)] >> (half % 64)) & 1;
    return kept + (up ? 1 : 0);
  };
  Uint128 c = rounded_at(scale);
  while (c >= kTwo52 && scale > 0) c = rounded_at(--scale);

  // Trailing fractional zeros go; the coefficient is at most 2^52, so dividing by ten is a
  // multiplication instead of a call.
  auto narrow = static_cast<std::uint64_t>(c);
  while (scale > 0 && narrow % 10 == 0) {
    narrow /= 10;
    --scale;
  }
  return make(negative, narrow, static_cast<std::uint32_t>(scale));
}

}  // namespace qv::platform
