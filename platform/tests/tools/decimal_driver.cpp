// Reads one decimal operation per line on stdin and prints one result line per operation, for
// the randomised comparison with Python's decimal module. Operands are decimal texts read with
// `parse_decimal_exact`; results are as-written texts or "ERR <reason>" / "NONE".
//
//   add|sub|mul|div|rem A B     checked arithmetic
//   round A DIGITS MODE         MODE: he (half even), ha (half away), fl, ce, tz
//   floor A | ceil A
//   cmp A B                     -1, 0 or 1
//   text A                      as-written text, a space, normalised text
//   parse TEXT                  parse_decimal_exact result, " | ", parse_decimal result
//   sciparse TEXT               parse_decimal_scientific with Fail, " | ", with Round
//   fromdouble BITS             decimal_from_double of the double with these 64 bits (decimal)
//   todouble A                  the 64 bits (decimal) of the nearest double
//   toi64 A                     to_i64, or NONE
#include <bit>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/decimal.h"

using qv::platform::Decimal;
using qv::platform::DecimalError;
using qv::platform::RoundingMode;

namespace {

std::string show(const std::expected<Decimal, DecimalError>& r) {
  if (r) return r->to_string();
  switch (r.error()) {
    case DecimalError::Invalid: return "ERR invalid";
    case DecimalError::Overflow: return "ERR overflow";
    case DecimalError::DivisionByZero: return "ERR div0";
  }
  return "ERR ?";
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= line.size()) {
    const std::size_t j = line.find(' ', i);
    const std::size_t end = j == std::string_view::npos ? line.size() : j;
    parts.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

Decimal operand(std::string_view text, bool& ok) {
  auto d = qv::platform::parse_decimal_exact(text);
  if (!d) {
    ok = false;
    return Decimal();
  }
  return *d;
}

std::string run(std::string_view line) {
  const auto p = split(line);
  const std::string_view op = p[0];
  bool ok = true;
  if (op == "parse") {
    const std::string_view text = p.size() > 1 ? line.substr(6) : std::string_view();
    return show(qv::platform::parse_decimal_exact(text)) + " | " +
           show(qv::platform::parse_decimal(text));
  }
  if (op == "sciparse") {
    const std::string_view text = p.size() > 1 ? line.substr(9) : std::string_view();
    return show(qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Fail)) +
           " | " +
           show(qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Round));
  }
  if (op == "fromdouble") {
    std::uint64_t bits = 0;
    std::from_chars(p[1].data(), p[1].data() + p[1].size(), bits);
    const auto d = qv::platform::decimal_from_double(std::bit_cast<double>(bits));
    return d ? d->to_string() : "NONE";
  }
  const Decimal a = operand(p[1], ok);
  if (op == "text") return a.to_string() + " " + a.to_string_normalized();
  if (op == "floor") return a.floor().to_string();
  if (op == "ceil") return a.ceil().to_string();
  if (op == "todouble") return std::to_string(std::bit_cast<std::uint64_t>(a.to_double()));
  if (op == "toi64") {
    const auto v = a.to_i64();
    return v ? std::to_string(*v) : "NONE";
  }
  if (op == "round") {
    std::uint32_t digits = 0;
    std::from_chars(p[2].data(), p[2].data() + p[2].size(), digits);
    RoundingMode mode = RoundingMode::HalfEven;
    if (p[3] == "ha") mode = RoundingMode::HalfAwayFromZero;
    if (p[3] == "fl") mode = RoundingMode::Floor;
    if (p[3] == "ce") mode = RoundingMode::Ceiling;
    if (p[3] == "tz") mode = RoundingMode::TowardZero;
    return a.round(digits, mode).to_string();
  }
  const Decimal b = operand(p[2], ok);
  if (!ok) return "ERR operand";
  if (op == "add") return show(a.checked_add(b));
  if (op == "sub") return show(a.checked_sub(b));
  if (op == "mul") return show(a.checked_mul(b));
  if (op == "div") return show(a.checked_div(b));
  if (op == "rem") return show(a.checked_rem(b));
  if (op == "cmp") {
    const auto c = a <=> b;
    return c < 0 ? "-1" : (c > 0 ? "1" : "0");
  }
  return "ERR unknown";
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    out += run(line);
    out.push_back('\n');
    if (out.size() > (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  return 0;
}
