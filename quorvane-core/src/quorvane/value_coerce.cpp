#include "quorvane/value_coerce.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "quorvane/document_types.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/decimal.h"
#include "qv/platform/unicode.h"
#include "zux/types.h"

namespace quorvane {
namespace json = boost::json;

namespace {

using qv::platform::string_member;

double number_as_double(const json::value& number) {
  if (number.is_int64()) return static_cast<double>(number.get_int64());
  if (number.is_uint64()) return static_cast<double>(number.get_uint64());
  return number.get_double();
}

// The JSON form of a double this module produces: null when it is not finite.
json::value produced_number(double x) {
  if (!std::isfinite(x)) return nullptr;
  return x;
}

// For a decimal text that std::from_chars reported out of range: true when its magnitude is too
// large (it reads as infinity), false when too small (it reads as zero). The text has the
// from_chars decimal syntax and at least one non-zero digit, and its decimal exponent lies far
// from zero, so the sign of (position of the leading digit + exponent) decides.
bool decimal_text_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  // Decimal exponent of the leading non-zero digit, without the explicit exponent.
  long long lead = 0;
  long long integer_digits = 0;  // integer-part digits from the leading non-zero one
  long long fraction_zeros = 0;  // fraction zeros before the leading non-zero digit
  bool seen_nonzero = false;
  bool after_point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (!seen_nonzero) {
      if (c != '0') {
        seen_nonzero = true;
        if (!after_point) integer_digits = 1;
      } else if (after_point) {
        ++fraction_zeros;
      }
    } else if (!after_point) {
      ++integer_digits;
    }
  }
  lead = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  long long exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr long long kSaturation = 1'000'000'000'000'000LL;  // far beyond any text length
    for (; i < text.size(); ++i) {
      if (exponent < kSaturation) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

// Step 2 on a text, in place: empty gives null, a number text a double (null when not finite),
// anything else stays the text it is.
void coerce_numeric_text(json::value& value) {
  const json::string& text = value.get_string();
  if (text.empty()) {
    value = nullptr;
  } else if (std::optional<double> x = parse_double_text(text)) {
    value = produced_number(*x);
  }
}

// 10^p by repeated squaring in double precision; infinity once it exceeds the double range.
double power_of_ten(std::uint32_t p) {
  double result = 1.0;
  double base = 10.0;
  while (p != 0) {
    if (p & 1U) result *= base;
    p >>= 1U;
    if (p != 0) base *= base;
  }
  return result;
}

// The number rounded to p decimal places, half away from zero, as a double. The rounding works
// on the number's decimal value (its shortest decimal text, so 1.005 is 1.005 and rounds to
// 1.01), exactly; a number that the decimal does not hold exactly (beyond about 7.9e28, or with
// more than 28 fractional digits), and any p above 28, take round(x * 10^p) / 10^p in double
// precision instead. A
// finite number whose scaling overflows (or whose 10^p is beyond the double range) is returned
// unchanged: rounding it to p places could not change it, and null would lose it.
json::value round_number(const json::value& number, std::uint32_t p) {
  const double x = number_as_double(number);
  if (!std::isfinite(x)) return nullptr;
  std::optional<qv::platform::Decimal> exact;
  if (p > qv::platform::Decimal::kMaxScale) {
    // More places than the decimal holds: nothing it holds would change.
  } else if (number.is_int64()) {
    exact = qv::platform::Decimal::from_i64(number.get_int64());
  } else if (number.is_uint64()) {
    exact = qv::platform::Decimal::from_u64(number.get_uint64());
  } else {
    // The shortest text that reads back as x, in plain notation (a double needs at most 17
    // significant digits, and its plain text at most about 330 characters). A text with more
    // fractional digits than the decimal holds, or a wider integer part, is not read.
    char text[400];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, x, std::chars_format::fixed);
    if (written.ec == std::errc()) {
      const auto parsed = qv::platform::parse_decimal_exact(
          std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
      if (parsed && parsed->to_double() == x) exact = *parsed;
    }
  }
  if (exact) {
    return exact->round(p, qv::platform::RoundingMode::HalfAwayFromZero).to_double();
  }
  const double scale = power_of_ten(p);
  const double rounded = std::round(x * scale) / scale;
  if (!std::isfinite(rounded)) return number;
  return rounded;
}

// The bind's precision when it is a whole number in [0, 2^32), written `2` or `2.0`.
std::optional<std::uint32_t> bind_precision(const json::value& bind) {
  const json::object* obj = bind.if_object();
  if (!obj) return std::nullopt;
  const json::value* p = obj->if_contains("precision");
  if (!p) return std::nullopt;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32U;
  const std::optional<std::uint64_t> places = qv::platform::non_negative_whole(*p);
  if (places && *places < kLimit) return static_cast<std::uint32_t>(*places);
  return std::nullopt;
}

// The currency of a money value built here, by the rule evaluation applies to calculated money:
// the item's `currency` text, else the Definition's `formPresentation.defaultCurrency` text, read
// as a three-letter code (trimmed, upper case); "USD" when there is none or it does not read.
std::string money_currency(const json::value& item, const json::value& definition) {
  std::optional<std::string_view> text = string_member(item, "currency");
  if (!text) {
    if (const json::object* def = definition.if_object()) {
      if (const json::value* presentation = def->if_contains("formPresentation")) {
        text = string_member(*presentation, "defaultCurrency");
      }
    }
  }
  const std::optional<zux::CurrencyCode> code = text ? zux::parse_currency_code(*text) : std::nullopt;
  return code ? std::string(code->data(), code->size()) : std::string("USD");
}

// The end of the piece of `text` that starts at `from`: at most kInterruptPieceBytes on, moved
// back to the start of a code point (over at most three continuation bytes of valid UTF-8), so
// that the white space steps read each piece as they read the whole.
std::size_t piece_end(std::string_view text, std::size_t from) {
  const std::size_t end = std::min(text.size(), from + qv::platform::kInterruptPieceBytes);
  std::size_t cut = end;
  while (cut < text.size() && cut > from && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return cut > from ? cut : end;
}

// Step 1 on a text longer than one piece, written into `out`: the same text as the step on the
// whole, made piece by piece with a poll after each, so that a text of hundreds of megabytes
// keeps no Ctrl-C waiting. False once the call is interrupted (`out` is then partial).
//   remove:    each piece without its white space.
//   trim:      the span from the first character that is not white space to the end of the last.
//   normalize: each piece's trimmed text normalized, joined by one space where white space lay
//              between them (at a piece's edge or in pieces of nothing else).
bool white_space_in_pieces(std::string_view text, std::string_view mode, json::string& out) {
  const bool trim = mode == "trim";
  const bool remove = mode == "remove";
  std::size_t trim_start = std::string_view::npos;
  std::size_t trim_end = 0;
  bool space_pending = false;  // normalize: white space since the last text written
  if (!trim) out.reserve(text.size());
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = piece_end(text, from);
    const std::string_view piece = text.substr(from, end - from);
    if (remove) {
      out.append(qv::platform::remove_white_space(piece));
    } else {
      const std::string_view inner = qv::platform::trim_white_space(piece);
      const std::size_t inner_start = from + static_cast<std::size_t>(inner.data() - piece.data());
      if (inner.empty()) {
        space_pending = !piece.empty();
      } else if (trim) {
        if (trim_start == std::string_view::npos) trim_start = inner_start;
        trim_end = inner_start + inner.size();
      } else {
        if (!out.empty() && (space_pending || inner_start != from)) out.push_back(' ');
        out.append(qv::platform::normalize_white_space(inner));
        space_pending = inner_start + inner.size() != end;
      }
    }
    from = end;
    if (qv::platform::interrupt_requested(piece.size() / qv::platform::kInterruptBytesPerWork + 1)) return false;
  }
  if (trim && trim_start != std::string_view::npos) {
    const std::string_view kept = text.substr(trim_start, trim_end - trim_start);
    out.reserve(kept.size());
    return qv::platform::in_pieces(kept.size(), [&](std::size_t offset, std::size_t size) {
      out.append(kept.substr(offset, size));
    });
  }
  return true;
}

void coerce_white_space(json::value& value, const json::value& bind) {
  if (!value.is_string()) return;
  const std::optional<std::string_view> mode = string_member(bind, "whitespace");
  if (!mode || (*mode != "trim" && *mode != "remove" && *mode != "normalize")) return;
  const std::string_view text = value.get_string();
  if (text.size() > qv::platform::kInterruptPieceBytes) {
    json::string out(value.storage());
    // An interrupted call drops the value: it is left as it came.
    if (white_space_in_pieces(text, *mode, out)) value = std::move(out);
  } else if (*mode == "trim") {
    value = qv::platform::trim_white_space(text);
  } else if (*mode == "remove") {
    value = qv::platform::remove_white_space(text);
  } else {
    value = qv::platform::normalize_white_space(text);
  }
}

void coerce_money(json::value& value, const json::value& item, const json::value& definition) {
  if (value.is_number()) {
    json::object money;
    money.emplace("amount", produced_number(number_as_double(value)));
    money.emplace("currency", money_currency(item, definition));
    value = std::move(money);
    return;
  }
  json::object* money = value.if_object();
  if (!money) return;
  if (json::value* amount = money->if_contains("amount"); amount && amount->is_string()) {
    coerce_numeric_text(*amount);
  }
  if (json::value* currency = money->if_contains("currency")) {
    // A given code is written as evaluation reads it (" eur " is EUR); any other currency value
    // stays as it came, for validation to report.
    if (const json::string* text = currency->if_string()) {
      if (const auto code = zux::parse_currency_code(*text)) *currency = std::string_view(code->data(), code->size());
    }
  } else {
    money->emplace("currency", money_currency(item, definition));
  }
}

void coerce_precision(json::value& value, std::uint32_t p) {
  if (value.is_number()) {
    value = round_number(value, p);
  } else if (json::object* money = value.if_object()) {
    if (json::value* amount = money->if_contains("amount"); amount && amount->is_number()) {
      *amount = round_number(*amount, p);
    }
  }
}

// A named set's options: an array set itself, an object set's `options` array, or none (an
// empty array is inlined) for any other shape.
const json::array* options_of(const json::value& set) {
  if (const json::array* arr = set.if_array()) return arr;
  if (const json::object* obj = set.if_object()) {
    if (const json::value* options = obj->if_contains("options"); options && options->is_array()) {
      return &options->get_array();
    }
  }
  return nullptr;
}

// What one copy of an options array holds, as the bounds count it: its JSON values (the array
// and everything in it), and the bytes they take by the conversion's count
// (kInlinedValueBytes a value, plus the length of each text and member name).
struct CopySize {
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

CopySize copy_size(const json::array& array) {
  CopySize size{1, kInlinedValueBytes};
  std::vector<const json::value*> pending;
  for (const json::value& element : array) pending.push_back(&element);
  while (!pending.empty()) {
    const json::value* value = pending.back();
    pending.pop_back();
    ++size.values;
    size.bytes = saturating_add(size.bytes, kInlinedValueBytes);
    if (const json::array* inner = value->if_array()) {
      for (const json::value& element : *inner) pending.push_back(&element);
    } else if (const json::object* object = value->if_object()) {
      for (const auto& member : *object) {
        size.bytes = saturating_add(size.bytes, member.key().size());
        pending.push_back(&member.value());
      }
    } else if (const json::string* text = value->if_string()) {
      size.bytes = saturating_add(size.bytes, text->size());
    }
  }
  return size;
}

// The option set that `item` names, or nullptr.
const json::value* named_set(const json::object& item, const json::object& option_sets) {
  const json::value* name = item.if_contains("optionSet");
  if (!name || !name->is_string()) return nullptr;
  return option_sets.if_contains(name->get_string());
}

// Number texts longer than this are read through `short_number_text`, with polls.
constexpr std::size_t kLongNumberText = std::size_t{1} << 12;

// Significant digits kept by `short_number_text`. A double's rounding of a decimal value is
// decided by at most 767 significant digits (the longest exact midpoint between two doubles);
// the digits past them only tell, by whether one of them is not zero, which side of such a
// midpoint the value lies on.
constexpr std::size_t kKeptSignificantDigits = 800;

// Exponents beyond this read as infinity or zero whatever the digits: kept far inside the
// range of the arithmetic below.
constexpr long long kExponentSaturation = 1'000'000'000'000'000LL;

// A long decimal text ([-]digits[.digits][e[+-]digits], at least one digit before the exponent)
// rewritten as a short one of the same value for rounding: "[-]0.<first 800 significant
// digits><1 when a later digit is not zero>e<exponent>", or "[-]0" for zero. The text is read in
// pieces with a poll after each. Nothing when the text is not of that form (the caller then
// reads it as from_chars does: no number, or a word such as "nan(...)"), or when the call was
// interrupted (the call drops its result).
std::optional<std::string> short_number_text(std::string_view text) {
  std::size_t i = 0;
  const bool negative = text.front() == '-';
  if (negative) ++i;
  std::string digits;
  digits.reserve(kKeptSignificantDigits + 1);
  bool sticky = false;           // a dropped significant digit is not zero
  long long point_exponent = 0;  // digits before the point less the leading zeros dropped
  bool any_digit = false;
  bool after_point = false;
  std::size_t next_poll = i + qv::platform::kInterruptPieceBytes;
  const auto poll_due = [&] {
    if (i < next_poll) return false;
    next_poll = i + qv::platform::kInterruptPieceBytes;
    return qv::platform::interrupt_requested(qv::platform::kInterruptPieceBytes /
                                             qv::platform::kInterruptBytesPerWork);
  };
  for (; i < text.size(); ++i) {
    if (poll_due()) return std::nullopt;
    const char c = text[i];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any_digit = true;
    if (digits.empty() && c == '0') {
      if (after_point) --point_exponent;  // a zero between the point and the first significant digit
      continue;
    }
    if (!after_point && point_exponent < kExponentSaturation) ++point_exponent;
    if (digits.size() < kKeptSignificantDigits) {
      digits.push_back(c);
    } else if (c != '0') {
      sticky = true;
    }
  }
  if (!any_digit) return std::nullopt;
  long long exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      if (poll_due()) return std::nullopt;
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      if (exponent < kExponentSaturation) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  std::string out = negative ? "-0" : "0";
  if (digits.empty()) return out;
  if (sticky) digits.push_back('1');
  exponent = std::clamp(exponent + point_exponent, -kExponentSaturation, kExponentSaturation);
  out.push_back('.');
  out.append(digits);
  out.push_back('e');
  out.append(std::to_string(exponent));
  return out;
}

}  // namespace

std::optional<double> parse_double_text(std::string_view text) {
  if (text.size() > kLongNumberText) {
    // A text of millions of digits: read in pieces, then its short form is parsed. Only a
    // text that begins as a decimal does can be one; any other stays on the path below.
    const std::size_t first = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    const char c = text[first];
    if ((c >= '0' && c <= '9') || c == '.') {
      if (text.front() == '+') text.remove_prefix(1);
      std::optional<std::string> short_text = short_number_text(text);
      if (!short_text) return std::nullopt;
      return parse_double_text(*short_text);
    }
  }
  std::string_view body = text;
  bool plus = false;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // from_chars accepts a leading minus; a second sign after the plus is not a number.
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) return std::nullopt;
    plus = true;
  }
  if (body.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const bool negative = !plus && body.front() == '-';
    const double magnitude = decimal_text_overflows(body) ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

json::value coerce_field_value(const json::value& item, const json::value& definition,
                               json::value value, const json::value& bind) {
  json::value result = std::move(value);
  coerce_white_space(result, bind);
  // An interrupted call drops the value: the steps after an interrupted one are not taken.
  if (qv::platform::interrupt_seen()) return result;

  const std::optional<std::string_view> data_type = string_member(item, "dataType");
  if (data_type && (*data_type == "number" || *data_type == "integer" || *data_type == "decimal") &&
      result.is_string()) {
    coerce_numeric_text(result);
  }
  if (data_type && *data_type == "money") coerce_money(result, item, definition);

  if (const std::optional<std::uint32_t> p = bind_precision(bind)) coerce_precision(result, *p);
  return result;
}

bool resolve_option_sets(json::array& items, const json::object& option_sets) {
  // First count what the copies would hold (each set measured once), then copy.
  std::unordered_map<const json::value*, CopySize> set_sizes;
  CopySize total;
  walk_definition_items(items, [&](json::object& item) {
    const json::value* set = named_set(item, option_sets);
    if (!set) return;
    auto [it, inserted] = set_sizes.try_emplace(set, CopySize{1, kInlinedValueBytes});
    if (inserted) {
      if (const json::array* options = options_of(*set)) it->second = copy_size(*options);
    }
    total.values = saturating_add(total.values, it->second.values);
    total.bytes = saturating_add(total.bytes, it->second.bytes);
  });
  if (total.values > kMaxInlinedOptionValues || total.bytes > kMaxInlinedOptionBytes) return false;
  walk_definition_items(items, [&](json::object& item) {
    const json::value* set = named_set(item, option_sets);
    if (!set) return;
    // The value that holds the options array: the set itself, or its `options` member.
    const json::value* options = set->is_array() ? set : nullptr;
    if (const json::object* object = set->if_object(); object && options_of(*set)) {
      options = object->if_contains("options");
    }
    if (!options) {
      item.insert_or_assign("options", json::array(item.storage()));
      return;
    }
    // A polled copy (long texts in pieces), so that inlining a large set many times keeps no
    // Ctrl-C waiting; an interrupted call drops what was copied. Built in the item's own
    // storage: a value made elsewhere would be copied a second time.
    item.insert_or_assign("options", qv::platform::copy_json(*options, item.storage()));
  });
  return true;
}

std::expected<json::value, std::string> resolve_option_sets(json::value definition) {
  json::object* def = definition.if_object();
  if (!def) return definition;
  const json::value* sets = def->if_contains("optionSets");
  json::value* items = def->if_contains("items");
  if (!sets || !sets->is_object() || !items || !items->is_array()) return definition;
  // The items are rewritten in place; the option sets are a separate member and stay as they are.
  if (!resolve_option_sets(items->get_array(), sets->get_object())) {
    return std::unexpected(
        fmt::format("option sets would inline more than {} values or 1 GiB", kMaxInlinedOptionValues));
  }
  return definition;
}

}  // namespace quorvane
