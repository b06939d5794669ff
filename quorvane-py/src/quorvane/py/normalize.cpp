// The `$type` flattening of JSON results (`normalize_typed_json`, its in-place form, and
// `normalize_typed_number`). Kept apart from the Python conversions because it touches no Python
// object: the module's C++ unit tests exercise it directly.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "qv/platform/decimal.h"
#include "qv/platform/interrupt.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/normalize.h"

namespace quorvane::py {
namespace json = boost::json;

namespace {

// An optional "+" or "-" followed by one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> read_plain_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned: the negative range reaches one further than the positive.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(n);
  return n == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(n);
}

// A JSON integer in the system's form: unsigned when not negative.
json::value integer_value(std::int64_t n) {
  if (n >= 0) return json::value(static_cast<std::uint64_t>(n));
  return json::value(n);
}

// The flattened form of a `$type`-tagged object, built in `sp`, or nullopt when `obj` is no
// tagged object that flattens to something other than its members normalised one by one.
std::optional<json::value> flatten_tag(const json::object& obj, const json::storage_ptr& sp) {
  const json::value* tag = obj.if_contains("$type");
  if (!tag || !tag->is_string()) return std::nullopt;
  const json::string& name = tag->get_string();
  if (name == "date" || name == "datetime") {
    if (const json::value* v = obj.if_contains("value")) return json::value(*v, sp);
    return std::nullopt;
  }
  if (name == "number") {
    if (const json::value* v = obj.if_contains("value")) {
      return json::value(normalize_typed_number(*v), sp);
    }
    return std::nullopt;
  }
  if (name == "money") {
    json::object money(sp);
    money.reserve(3);
    money.emplace("$type", "money");
    if (const json::value* amount = obj.if_contains("amount")) {
      money.emplace("amount", normalize_typed_number(*amount));
    }
    if (const json::value* currency = obj.if_contains("currency")) money.emplace("currency", *currency);
    return json::value(std::move(money));
  }
  return std::nullopt;
}

// Replaces `value` by its flattened form when it is a tagged object; otherwise adds it to
// `pending` when it is a container whose members must be walked.
void visit(json::value& value, std::vector<json::value*>& pending) {
  if (json::object* obj = value.if_object()) {
    if (std::optional<json::value> flat = flatten_tag(*obj, value.storage())) {
      value = std::move(*flat);
      return;
    }
    if (!obj->empty()) pending.push_back(&value);
  } else if (json::array* arr = value.if_array()) {
    if (!arr->empty()) pending.push_back(&value);
  }
}

}  // namespace

json::value normalize_typed_number(const json::value& value) {
  const json::string* string = value.if_string();
  if (!string) return value;
  const std::string_view text(string->data(), string->size());
  if (std::optional<std::int64_t> n = read_plain_integer(text)) return integer_value(*n);
  // Read as a tagged number is read on the way in: exactly, an exponent allowed.
  if (const auto decimal =
          qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Fail)) {
    if (decimal->is_integer()) {
      if (std::optional<std::int64_t> n = decimal->to_i64()) return integer_value(*n);
      if (std::optional<std::uint64_t> n = decimal->to_u64()) return json::value(*n);
    }
    // A double is taken only when it holds exactly the value the text gave.
    const double d = decimal->to_double();
    if (std::isfinite(d)) {
      const std::optional<qv::platform::Decimal> back = qv::platform::decimal_from_double(d);
      if (back && *back == *decimal) return json::value(d);
    }
  }
  return value;
}

void normalize_typed_json_in_place(json::value& value) {
  // Each container is walked once its own tag was looked at, and only its containers are
  // visited (scalars need nothing). Replacing a member never moves its container's other
  // members, and a container is replaced only before it is listed, so the listed pointers stay
  // valid; each tagged object is flattened from its own members alone, so the order of the walk
  // changes nothing.
  std::vector<json::value*> pending;
  visit(value, pending);
  while (!pending.empty()) {
    json::value* container = pending.back();
    pending.pop_back();
    // An interrupted call drops the value: the walk stops where it is.
    if (qv::platform::interrupt_requested(1 + (container->is_array()
                                                   ? container->get_array().size()
                                                   : container->get_object().size()))) {
      return;
    }
    if (json::array* arr = container->if_array()) {
      for (json::value& element : *arr) {
        if (element.is_structured()) visit(element, pending);
      }
    } else {
      for (json::key_value_pair& member : container->get_object()) {
        if (member.value().is_structured()) visit(member.value(), pending);
      }
    }
  }
}

json::value normalize_typed_json(const json::value& value) {
  json::value result = value;
  normalize_typed_json_in_place(result);
  return result;
}

}  // namespace quorvane::py
