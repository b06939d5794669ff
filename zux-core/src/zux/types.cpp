#include "zux/types.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

#include <boost/json.hpp>

#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/unicode.h"

namespace zux {

namespace json = boost::json;

namespace {

using qv::platform::Uint128;

// ---------------------------------------------------------------------------------------------
// Keyed string hashing

using detail::keyed_hash;
using detail::mix;

// One secret key per process, drawn once from the system's random source (reading it costs a
// system call, far too much per map), then spread per map by the map's own address.
std::uint64_t random_seed(const void* owner) {
  static const std::uint64_t process_key = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
  }();
  const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner));
  return mix(process_key ^ where, 0x9e3779b97f4a7c15ULL) | 1;  // never zero: "not drawn yet"
}

// ---------------------------------------------------------------------------------------------
// Literal readers

// An optional "+" then one or more ASCII digits, at most `limit`.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t limit) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  auto v = read_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Year, month and day of "Y-M-D" (exactly three pieces at "-"), unchecked against the calendar.
std::optional<DateValue> read_date_part(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (text.find('-', second + 1) != std::string_view::npos) return std::nullopt;
  const auto year = read_unsigned(text.substr(0, first), std::numeric_limits<std::int32_t>::max());
  const auto month = read_u32(text.substr(first + 1, second - first - 1));
  const auto day = read_u32(text.substr(second + 1));
  if (!year || !month || !day) return std::nullopt;
  DateValue d;
  d.year = static_cast<std::int32_t>(*year);
  d.month = *month;
  d.day = *day;
  return d;
}

bool valid_calendar_date(const DateValue& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

void append_padded(std::string& out, std::uint64_t v, std::size_t width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  const auto len = static_cast<std::size_t>(end - buf);
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

// ---------------------------------------------------------------------------------------------
// Numbers in JSON

json::value number_to_json(const Decimal& d, InexactNumbers inexact) {
  if (d.is_integer()) {
    if (const auto i = d.to_i64()) return json::value(*i);
    if (const auto u = d.to_u64()) return json::value(*u);
  }
  if (inexact == InexactNumbers::Double) return json::value(d.to_double());
  // At most 15 significant digits: the nearest double (which `to_double` gives) has those digits
  // as its shortest text, since no two such decimals share a double, so the check below holds.
  if (d.coefficient() < qv::platform::Uint128{1'000'000'000'000'000}) {
    return json::value(d.to_double());
  }
  const double x = d.to_double();
  if (std::isfinite(x)) {
    std::string text;
    qv::platform::append_double_text(text, x);
    const auto back =
        qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Fail);
    if (back && *back == d) return json::value(x);
  }
  return json::value(d.to_string_normalized());
}

// Integers exact, doubles through the double reading; nothing for a double out of range.
std::optional<Decimal> json_number_to_decimal(const json::value& v) {
  if (const auto* i = v.if_int64()) return Decimal::from_i64(*i);
  if (const auto* u = v.if_uint64()) return Decimal::from_u64(*u);
  if (const auto* d = v.if_double()) return decimal_from_double(*d);
  return std::nullopt;
}

// The typed reading of a `$type` object, or nothing when the object is to be read as a plain
// object.
std::optional<Value> read_tagged(const json::object& obj) {
  const auto* tag_value = obj.if_contains("$type");
  if (tag_value == nullptr) return std::nullopt;
  const auto* tag = tag_value->if_string();
  if (tag == nullptr) return std::nullopt;
  if (*tag == "money") {
    const std::optional<MoneyValue> money = money_of_members(obj);
    if (!money) return std::nullopt;
    return Value::money(*money);
  }
  if (*tag == "number") {
    const auto* v = obj.if_contains("value");
    if (v == nullptr) return std::nullopt;
    if (v->is_number()) {
      const auto d = json_number_to_decimal(*v);
      return d ? Value::number(*d) : Value();
    }
    if (const auto* text = v->if_string()) {
      const auto d = read_tagged_decimal(*text);
      return d ? Value::number(*d) : Value();
    }
    return Value();
  }
  if (*tag == "date") {
    const auto* v = obj.if_contains("value");
    if (v == nullptr || !v->is_string()) return Value();
    std::string text = "@";
    text.append(v->get_string());
    if (auto dt = parse_datetime_literal(text)) return Value::date(*dt);
    if (auto d = parse_date_literal(text)) return Value::date(*d);
    return Value();
  }
  return std::nullopt;
}

}  // namespace

std::optional<MoneyValue> money_of_members(const json::object& object) {
  const auto* currency = object.if_contains("currency");
  const auto* amount = object.if_contains("amount");
  if (currency == nullptr || !currency->is_string() || amount == nullptr) return std::nullopt;
  std::optional<Decimal> value;
  if (amount->is_number()) {
    value = json_number_to_decimal(*amount);
  } else if (const auto* text = amount->if_string()) {
    value = read_tagged_decimal(*text);
  }
  if (!value) return std::nullopt;
  const auto code = parse_currency_code(currency->get_string());
  if (!code) return std::nullopt;
  return MoneyValue{*value, *code};
}

// ---------------------------------------------------------------------------------------------
// Names, dates, currency

std::optional<Decimal> read_tagged_decimal(std::string_view text) noexcept {
  const auto d = qv::platform::parse_decimal_scientific(text, qv::platform::ExcessDigits::Fail);
  if (!d) return std::nullopt;
  return *d;
}

std::string_view type_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::Number: return "number";
    case ValueKind::String: return "string";
    case ValueKind::Date: return "date";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
    case ValueKind::Money: return "money";
  }
  return "null";
}

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) noexcept {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

std::string DateValue::fmt() const {
  std::string out;
  out.reserve(19);
  if (year < 0) {
    out.push_back('-');
    append_padded(out, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 3);
  } else {
    append_padded(out, static_cast<std::uint64_t>(year), 4);
  }
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  if (kind == DateKind::DateTime) {
    out.push_back('T');
    append_padded(out, hour, 2);
    out.push_back(':');
    append_padded(out, minute, 2);
    out.push_back(':');
    append_padded(out, second, 2);
  }
  return out;
}

bool operator==(const DateValue& a, const DateValue& b) noexcept {
  if (a.kind != b.kind || a.year != b.year || a.month != b.month || a.day != b.day) return false;
  return a.kind == DateKind::Date ||
         (a.hour == b.hour && a.minute == b.minute && a.second == b.second);
}

std::optional<CurrencyCode> parse_currency_code(std::string_view text) {
  const std::string_view trimmed = qv::platform::trim_white_space(text);
  if (trimmed.size() != 3) return std::nullopt;
  CurrencyCode code;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = trimmed[i];
    if (c >= 'a' && c <= 'z') {
      code[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      code[i] = c;
    } else {
      return std::nullopt;
    }
  }
  return code;
}

std::optional<DateValue> parse_date_literal(std::string_view text) {
  if (text.empty() || text.front() != '@') return std::nullopt;
  auto d = read_date_part(text.substr(1));
  if (!d || !valid_calendar_date(*d)) return std::nullopt;
  d->kind = DateKind::Date;
  return d;
}

std::optional<DateValue> parse_datetime_literal(std::string_view text) {
  if (text.empty() || text.front() != '@') return std::nullopt;
  text.remove_prefix(1);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  text = text.substr(0, 19);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto d = read_date_part(text.substr(0, t));
  if (!d) return std::nullopt;
  const std::string_view time = text.substr(t + 1);
  const std::size_t c1 = time.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const std::size_t c2 = time.find(':', c1 + 1);
  std::optional<std::uint32_t> hour, minute, second;
  hour = read_u32(time.substr(0, c1));
  if (c2 == std::string_view::npos) {
    std::string_view m = time.substr(c1 + 1);
    m = m.substr(0, m.find_first_of("+-"));
    minute = read_u32(m);
    second = 0;
  } else {
    if (time.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
    minute = read_u32(time.substr(c1 + 1, c2 - c1 - 1));
    second = read_u32(time.substr(c2 + 1));
  }
  if (!hour || !minute || !second) return std::nullopt;
  if (!valid_calendar_date(*d) || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  d->kind = DateKind::DateTime;
  d->hour = *hour;
  d->minute = *minute;
  d->second = *second;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Value

// The payloads are made non-const and only handed out as const, so that the last owner may take
// the children out while releasing (see `release_nested`).
Value Value::array(ValueVec elements) {
  Value v;
  ::new (static_cast<void*>(&v.array_)) ArrayPtr(std::make_shared<ValueVec>(std::move(elements)));
  v.kind_ = ValueKind::Array;
  return v;
}

Value Value::object(ObjectMap entries) {
  Value v;
  ::new (static_cast<void*>(&v.object_)) ObjectPtr(std::make_shared<ObjectMap>(std::move(entries)));
  v.kind_ = ValueKind::Object;
  return v;
}

bool Value::is_unique_container() const noexcept {
  if (kind_ == ValueKind::Array) return array_.use_count() == 1;
  if (kind_ == ValueKind::Object) return object_.use_count() == 1;
  return false;
}

bool Value::holds_unique_container() const noexcept {
  if (const ValueVec* elements = if_array()) {
    return std::any_of(elements->begin(), elements->end(),
                       [](const Value& e) { return e.is_unique_container(); });
  }
  if (kind_ != ValueKind::Object) return false;
  return std::any_of(object_->begin(), object_->end(),
                     [](const auto& entry) { return entry.second.is_unique_container(); });
}

void Value::take_nested_children(std::vector<Value>& out) {
  // A child whose own members hold no container of their own is released here, in the one pass
  // over the children (its release recurses no deeper); only the others go to `out`.
  const auto take = [&out](Value& child) {
    // Scalars and texts (most children) are left to the container's own destruction.
    if (child.kind_ != ValueKind::Array && child.kind_ != ValueKind::Object) return;
    if (!child.is_unique_container()) return;
    if (child.holds_unique_container()) {
      out.push_back(std::move(child));
    } else {
      child.release_payload();
    }
  };
  if (kind_ == ValueKind::Array && array_.use_count() == 1) {
    for (Value& e : const_cast<ValueVec&>(*array_)) take(e);
  } else if (kind_ == ValueKind::Object && object_.use_count() == 1) {
    for (auto& entry : const_cast<ObjectMap&>(*object_).entries_) take(entry.second);
  }
}

namespace detail {
// `bytes`, which lie in `store`, with a share of the store's ownership (defined below).
std::shared_ptr<const char> share_row_bytes(RowStore* store, const char* bytes);
}  // namespace detail

void Value::copy_resource(const Value& other) {
  switch (other.kind_) {
    case ValueKind::String:
      switch (other.text_form_) {
        case TextForm::Own:
          ::new (static_cast<void*>(&string_)) std::string(other.string_);
          break;
        case TextForm::Shared:
          ::new (static_cast<void*>(&shared_)) SharedText(other.shared_);
          text_form_ = TextForm::Shared;
          break;
        case TextForm::Row:
          // The copy shares the rows' memory: the bytes stay where they lie.
          ::new (static_cast<void*>(&shared_)) SharedText{
              detail::share_row_bytes(other.row_.store, other.row_.bytes),
              other.row_.size};
          text_form_ = TextForm::Shared;
          break;
      }
      break;
    case ValueKind::Array:
      ::new (static_cast<void*>(&array_)) ArrayPtr(other.array_);
      break;
    case ValueKind::Object:
      ::new (static_cast<void*>(&object_)) ObjectPtr(other.object_);
      break;
    default:
      return;
  }
  kind_ = other.kind_;
}

void Value::release_payload() noexcept {
  if (kind_ == ValueKind::String) {
    if (text_form_ == TextForm::Own) {
      string_.~basic_string();
    } else if (text_form_ == TextForm::Shared) {
      shared_.~SharedText();
    }
    text_form_ = TextForm::Own;
    kind_ = ValueKind::Null;
  } else {
    release_container();
  }
}

void Value::make_shared_text(std::string s) {
  auto block = std::make_shared<const std::string>(std::move(s));
  const char* bytes = block->data();
  const std::size_t size = block->size();
  ::new (static_cast<void*>(&shared_))
      SharedText{std::shared_ptr<const char>(std::move(block), bytes), size};
  text_form_ = TextForm::Shared;
}

void Value::release_container() noexcept {
  // A payload with other owners outlives this value: only the last owner walks its children.
  if (kind_ == ValueKind::Array) {
    if (array_.use_count() == 1) release_nested();
    array_.~ArrayPtr();
  } else {
    if (object_.use_count() == 1) release_nested();
    object_.~ObjectPtr();
  }
  kind_ = ValueKind::Null;
}

namespace {

// The work list of the release of rows (ObjectRows) running on this thread, if any. Rows made
// together are released as a whole when the last of them goes, which may happen while the
// members of other rows are released: the members of those rows then join this list instead of
// being released where they are met, so that at most one such release is on the stack, and a
// value of rows nested in rows to any depth is released without recursion.
thread_local std::vector<Value>* running_release = nullptr;

// Makes `list` the running release's list for the guard's life, unless one is running.
class ReleaseGuard {
 public:
  explicit ReleaseGuard(std::vector<Value>& list) noexcept
      : outermost_(running_release == nullptr) {
    if (outermost_) running_release = &list;
  }
  ReleaseGuard(const ReleaseGuard&) = delete;
  ReleaseGuard& operator=(const ReleaseGuard&) = delete;
  ~ReleaseGuard() {
    if (outermost_) running_release = nullptr;
  }

 private:
  bool outermost_;
};

}  // namespace

void Value::release_all(std::vector<Value>& pending) noexcept {
  try {
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      v.take_nested_children(pending);
    }  // each `v` is released here with no nested container left in it
  } catch (...) {
    // Out of memory for the work list: what is left is released by ordinary recursion.
  }
}

void Value::release_nested() noexcept {
  if (!is_unique_container()) return;
  // One pass over the children releases the shallow ones; the work list (which allocates only
  // when a child is pushed) takes the deeper ones.
  std::vector<Value> pending;
  try {
    take_nested_children(pending);
  } catch (...) {
    return;  // out of memory for the work list: what is left is released by ordinary recursion
  }
  release_all(pending);
}

std::string Value::fmt() const {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  // Writes a scalar, or opens a container and pushes its frame.
  auto emit = [&out, &stack](const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out += "null"; break;
      case ValueKind::Boolean: out += v.as_boolean() ? "true" : "false"; break;
      case ValueKind::Number: out += v.as_number().to_string_normalized(); break;
      case ValueKind::String: out += v.as_string(); break;
      case ValueKind::Date: out += v.as_date().fmt(); break;
      case ValueKind::Array:
        out.push_back('[');
        stack.push_back({&v, 0});
        break;
      case ValueKind::Object:
        out.push_back('{');
        stack.push_back({&v, 0});
        break;
      case ValueKind::Money: {
        const MoneyValue& m = v.as_money();
        out += m.amount.to_string_normalized();
        out.push_back(' ');
        out += m.currency_str();
        break;
      }
    }
  };
  emit(*this);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t i = top.next++;
    if (const ValueVec* elements = top.container->if_array()) {
      if (i == elements->size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (i > 0) out += ", ";
      emit((*elements)[i]);  // may push: `top` is not used afterwards
    } else {
      const ObjectMap& obj = top.container->as_object();
      if (i == obj.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (i > 0) out += ", ";
      const auto& [key, value] = obj.entries()[i];
      out += key;
      out += ": ";
      emit(value);
    }
  }
  return out;
}

namespace {

// `Value::identical` of two values at least one of which is no array or object: 1 or 0; -1 when
// both are arrays or both objects (the caller walks them).
int identical_leaf(const Value& x, const Value& y) {
  if (x.kind() != y.kind()) return 0;
  switch (x.kind()) {
    case ValueKind::Array:
    case ValueKind::Object:
      return -1;
    case ValueKind::Date:
      return x.as_date() == y.as_date() ? 1 : 0;
    case ValueKind::Money: {
      const MoneyValue& mx = x.as_money();
      const MoneyValue& my = y.as_money();
      return mx.currency == my.currency && mx.amount.identical(my.amount) ? 1 : 0;
    }
    default:
      return Value::identical(x, y) ? 1 : 0;  // null, boolean, number, text: no recursion
  }
}

}  // namespace

bool Value::identical_nested(const Value& a, const Value& b) {
  if (const ValueVec* xs = a.if_array(); xs && xs == b.if_array()) return true;
  if (const ObjectMap* xs = a.if_object(); xs && xs == b.if_object()) return true;
  // Dates, money, and containers without a container among their children (most rows and
  // lists) are settled here, without the work list's allocation; the answer is the same.
  switch (identical_leaf(a, b)) {
    case 0: return false;
    case 1: return true;
    default: break;
  }
  if (const ValueVec* xs = a.if_array()) {
    const ValueVec& ys = b.as_array();
    if (xs->size() != ys.size()) return false;
    bool shallow = true;
    for (std::size_t i = 0; shallow && i < xs->size(); ++i) {
      const int same = identical_leaf((*xs)[i], ys[i]);
      if (same == 0) return false;
      shallow = same == 1;
    }
    if (shallow) return true;
  } else {
    const ObjectMap& left = a.as_object();
    const ObjectMap& right = b.as_object();
    if (left.size() != right.size()) return false;
    bool shallow = true;
    for (std::size_t i = 0; shallow && i < left.size(); ++i) {
      const ObjectMap::Entry& ex = left.entries()[i];
      const ObjectMap::Entry& ey = right.entries()[i];
      if (ex.first != ey.first) return false;
      const int same = identical_leaf(ex.second, ey.second);
      if (same == 0) return false;
      shallow = same == 1;
    }
    if (shallow) return true;
  }
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case ValueKind::Null: break;
      case ValueKind::Boolean:
        if (x->as_boolean() != y->as_boolean()) return false;
        break;
      case ValueKind::Number:
        if (!x->as_number().identical(y->as_number())) return false;
        break;
      case ValueKind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case ValueKind::Date:
        if (!(x->as_date() == y->as_date())) return false;
        break;
      case ValueKind::Array: {
        const ValueVec& xs = x->as_array();
        const ValueVec& ys = y->as_array();
        if (&xs == &ys) break;
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = xs.size(); i-- > 0;) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case ValueKind::Object: {
        const ObjectMap& xs = x->as_object();
        const ObjectMap& ys = y->as_object();
        if (&xs == &ys) break;
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = xs.size(); i-- > 0;) {
          const ObjectMap::Entry& ex = xs.entries()[i];
          const ObjectMap::Entry& ey = ys.entries()[i];
          if (ex.first != ey.first) return false;
          pending.emplace_back(&ex.second, &ey.second);
        }
        break;
      }
      case ValueKind::Money: {
        const MoneyValue& mx = x->as_money();
        const MoneyValue& my = y->as_money();
        if (mx.currency != my.currency || !mx.amount.identical(my.amount)) return false;
        break;
      }
    }
  }
  return true;
}

bool Value::eq(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case ValueKind::Null: break;
      case ValueKind::Boolean:
        if (x->as_boolean() != y->as_boolean()) return false;
        break;
      case ValueKind::Number:
        if (x->as_number() != y->as_number()) return false;
        break;
      case ValueKind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case ValueKind::Date:
        if (!(x->as_date() == y->as_date())) return false;
        break;
      case ValueKind::Array: {
        const ValueVec& xs = x->as_array();
        const ValueVec& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        if (&xs == &ys) break;
        for (std::size_t i = xs.size(); i-- > 0;) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case ValueKind::Object: {
        const ObjectMap& xs = x->as_object();
        const ObjectMap& ys = y->as_object();
        if (xs.size() != ys.size()) return false;
        if (&xs == &ys) break;
        for (const auto& [key, value] : xs) {
          const Value* other = ys.get(key);
          if (other == nullptr) return false;
          pending.emplace_back(&value, other);
        }
        break;
      }
      case ValueKind::Money: {
        const MoneyValue& mx = x->as_money();
        const MoneyValue& my = y->as_money();
        if (mx.currency != my.currency || mx.amount != my.amount) return false;
        break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// ObjectMap

std::optional<std::size_t> ObjectMap::find(std::string_view key) const noexcept {
  if (slots_.empty()) {
    // Lengths and first bytes settle most mismatches; the short keys of most members are
    // compared in place.
    const std::size_t n = key.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::string& k = entries_[i].first;
      if (k.size() != n) continue;
      if (n == 0) return i;
      if (k[0] == key[0] && detail::same_text(k, key)) return i;
    }
    return std::nullopt;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = keyed_hash(key, seed_) & mask;; s = (s + 1) & mask) {
    const std::uint32_t slot = slots_[s];
    if (slot == 0) return std::nullopt;
    if (detail::same_text(entries_[slot - 1].first, key)) return slot - 1;
  }
}

const Value* ObjectMap::get_indexed(std::string_view key) const noexcept {
  const auto i = find(key);
  return i ? &entries_[*i].second : nullptr;
}

void ObjectMap::index_position(std::size_t position) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = keyed_hash(entries_[position].first, seed_) & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = static_cast<std::uint32_t>(position + 1);
}

void ObjectMap::rebuild_index(std::size_t slot_count) {
  if (seed_ == 0) seed_ = random_seed(this);
  slots_.assign(slot_count, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_position(i);
}

namespace {
// The slot count that keeps an index of `n` entries at most half full: a power of two, 32 at least.
std::size_t index_slots_for(std::size_t n) {
  std::size_t slot_count = 32;
  while (slot_count < n * 2) slot_count *= 2;
  return slot_count;
}
}  // namespace

void ObjectMap::reserve(std::size_t n) {
  entries_.reserve(n);
  if (n > kDirectSearchLimit && slots_.size() < index_slots_for(n)) rebuild_index(index_slots_for(n));
}

std::optional<Value> ObjectMap::insert(std::string key, Value value) {
  if (const auto i = find(key)) {
    std::optional<Value> old(std::move(entries_[*i].second));
    entries_[*i].second = std::move(value);
    return old;
  }
  insert_new(std::move(key), std::move(value));
  return std::nullopt;
}

void ObjectMap::insert_new_indexed(std::string&& key, Value&& value) {
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("object has too many entries");
  }
  entries_.emplace_back(std::move(key), std::move(value));
  index_appended();
}

void ObjectMap::index_appended() {
  const std::size_t n = entries_.size();
  if (!slots_.empty()) {
    if (n * 2 > slots_.size()) {
      rebuild_index(slots_.size() * 2);
    } else {
      index_position(n - 1);
    }
  } else if (n > kDirectSearchLimit) {
    rebuild_index(index_slots_for(n));
  }
}

// ---------------------------------------------------------------------------------------------
// ObjectRows

namespace detail {

// Blocks of memory handed out front to back, freed together when the last row that shares them
// goes. The first block is small (most lists of objects are short, and each has a store of its
// own); each next one twice the last, up to a cap. Maps that hold memory of their own are
// listed, to be destroyed first.
class RowStore : public std::enable_shared_from_this<RowStore> {
 public:
  RowStore() = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  // The maps' arrays and objects go to the running release's work list (or to one of the
  // store's own), so that a store released inside another release adds no level of recursion.
  ~RowStore() {
    std::vector<Value> own;
    const ReleaseGuard guard(own);
    std::vector<Value>& pending = *running_release;  // the running release's, or `own`
    if (open_ != nullptr) release(*open_, pending);
    // One pass over the maps, each fetched a few maps ahead: they lie in store order, but each
    // is reached through its pointer.
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (i + kAhead < kept_.size()) {
        const ObjectMap* ahead = kept_[i + kAhead];
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead->entries_.data());
      }
      release(*kept_[i], pending);
    }
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      std::free(blocks_);
      blocks_ = next;
    }
    Value::release_all(own);
  }

  void* allocate(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - 7) throw std::bad_alloc();
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > static_cast<std::size_t>(end_ - cursor_)) add_block(bytes);
    void* out = cursor_;
    cursor_ += bytes;
    return out;
  }

  // The open map, or null: destroyed with the store unless it is closed.
  ObjectMap* open_ = nullptr;
  // The closed maps that hold memory of their own.
  std::vector<ObjectMap*> kept_;

 private:
  struct Block {
    Block* next;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlockBytes = 512;
  static constexpr std::size_t kLargestBlockBytes = std::size_t{8} << 20;

  void add_block(std::size_t bytes) {
    const std::size_t size = std::max(bytes, next_block_);
    if (size > static_cast<std::size_t>(-1) - sizeof(Block)) throw std::bad_alloc();
    void* memory = std::malloc(sizeof(Block) + size);
    if (memory == nullptr) throw std::bad_alloc();
    Block* block = ::new (memory) Block{blocks_, size};
    blocks_ = block;
    cursor_ = reinterpret_cast<std::byte*>(block + 1);
    end_ = cursor_ + size;
    next_block_ = std::min(next_block_ * 2, kLargestBlockBytes);
  }

  // Destroys `map`, its arrays and objects handed to `pending` first (released in place when
  // there is no memory for the list).
  static void release(ObjectMap& map, std::vector<Value>& pending) noexcept {
    try {
      for (ObjectMap::Entry& entry : map.entries_) {
        const ValueKind kind = entry.second.kind();
        if (kind == ValueKind::Array || kind == ValueKind::Object) {
          pending.push_back(std::move(entry.second));
        }
      }
    } catch (...) {
    }
    map.~ObjectMap();
  }

  Block* blocks_ = nullptr;
  std::byte* cursor_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t next_block_ = kFirstBlockBytes;
};

void* row_store_allocate(RowStore* store, std::size_t bytes) { return store->allocate(bytes); }

std::shared_ptr<const char> share_row_bytes(RowStore* store, const char* bytes) {
  return std::shared_ptr<const char>(store->shared_from_this(), bytes);
}

}  // namespace detail

namespace {

// Whether a text's characters sit inside the string object itself (no memory of its own).
bool text_in_place(const std::string& text) noexcept {
  const std::less<const void*> before;
  const void* data = text.data();
  return !before(data, &text) && before(data, &text + 1);
}

}  // namespace

bool Value::owns_memory() const noexcept {
  if (kind_ == ValueKind::String) {
    return text_form_ == TextForm::Shared ||
           (text_form_ == TextForm::Own && !text_in_place(string_));
  }
  return holds_resource();
}

ObjectMap& ObjectRows::open(std::size_t n) {
  if (!store_) store_ = std::make_shared<detail::RowStore>();
  detail::RowStore& store = *store_;
  if (store.open_ != nullptr) {
    // The map opened before was never closed: it stays with the store.
    store.kept_.push_back(store.open_);
    store.open_ = nullptr;
  }
  void* memory = store.allocate(sizeof(ObjectMap));
  ObjectMap* map = ::new (memory) ObjectMap(&store);
  store.open_ = map;
  map->reserve(n);
  return *map;
}

Value ObjectRows::text(std::string_view bytes) {
  // A text short enough to sit in the value itself gains nothing in the store.
  static const std::size_t in_place = std::string().capacity();
  if (bytes.size() <= in_place) return Value::string(std::string(bytes));
  if (!store_) store_ = std::make_shared<detail::RowStore>();
  detail::RowStore& store = *store_;
  char* memory = static_cast<char*>(store.allocate(bytes.size()));
  std::memcpy(memory, bytes.data(), bytes.size());
  Value v;
  v.row_ = Value::RowText{memory, bytes.size(), &store};
  v.text_form_ = Value::TextForm::Row;
  v.kind_ = ValueKind::String;
  return v;
}

Value ObjectRows::close() {
  detail::RowStore& store = *store_;
  ObjectMap* map = store.open_;
  bool owns = map->slots_.capacity() != 0;
  for (const ObjectMap::Entry& entry : map->entries_) {
    if (owns) break;
    owns = !text_in_place(entry.first) || entry.second.owns_memory();
  }
  // Should keeping it fail, the map stays open, and so is destroyed with the store all the same.
  if (owns) store.kept_.push_back(map);
  store.open_ = nullptr;
  Value v;
  // Shares the ownership of the store and points at the map.
  ::new (static_cast<void*>(&v.object_)) Value::ObjectPtr(store_, map);
  v.kind_ = ValueKind::Object;
  return v;
}

// ---------------------------------------------------------------------------------------------
// ValueMap

KeyedStringHash::KeyedStringHash() : seed_(random_seed(this)) {}

ValueMap::ValueMap(std::initializer_list<value_type> entries) : ValueMap() {
  reserve(entries.size());
  for (const value_type& entry : entries) insert(entry);
}

// Delegates to the default constructor, so that a copy failing half-way is destroyed.
ValueMap::ValueMap(const ValueMap& other) : ValueMap() {
  // The same seed, so every stored hash holds as it is: no key is hashed again.
  hasher_ = other.hasher_;
  if (other.size_ == 0) return;
  std::size_t slot_count = 8;
  while (slot_count < other.size_ * 2) slot_count *= 2;
  grow_index(slot_count);
  // One block for all entries, filled in order: nothing to look for, nothing to reuse. An entry
  // counts once its key and value stand, so a copy failing half-way drops only what it made.
  add_block(other.size_);
  Block* block = blocks_.back();
  for (Entry* from = other.first_live(); from != nullptr; from = next_live(from)) {
    Entry* entry = block->entries + block->used;
    std::construct_at(&entry->kv, from->kv);
    entry->hash = from->hash;
    entry->block = block;
    entry->live = true;
    ++block->used;
    ++handed_;
    ++size_;
    place(Slot{entry->hash, entry});
  }
}

void ValueMap::release() noexcept {
  for (Block* block : blocks_) {
    for (std::uint32_t i = 0; i < block->used; ++i) {
      Entry& entry = block->entries[i];
      if (entry.live) std::destroy_at(&entry.kv);
    }
    ::operator delete(static_cast<void*>(block->entries));
    delete block;
  }
  blocks_.clear();
}

void ValueMap::clear() noexcept {
  for (Block* block : blocks_) {
    for (std::uint32_t i = 0; i < block->used; ++i) {
      Entry& entry = block->entries[i];
      if (entry.live) std::destroy_at(&entry.kv);
      entry.live = false;
    }
    block->used = 0;
  }
  free_ = nullptr;
  free_count_ = 0;
  handed_ = 0;
  open_ = 0;
  drop_brackets();
  if (size_ != 0) std::fill(slots_.begin(), slots_.end(), Slot{0, nullptr});
  size_ = 0;
}

void ValueMap::add_block(std::size_t capacity) {
  constexpr std::size_t kMaxBlock = std::size_t{1} << 30;
  if (capacity > kMaxBlock) throw std::bad_alloc();
  blocks_.reserve(blocks_.size() + 1);
  auto block = std::make_unique<Block>(Block{nullptr, nullptr, 0, static_cast<std::uint32_t>(capacity)});
  block->entries = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
  for (std::size_t i = 0; i < capacity; ++i) {
    ::new (static_cast<void*>(block->entries + i)) Entry();
  }
  if (!blocks_.empty()) blocks_.back()->next = block.get();
  blocks_.push_back(block.release());
  capacity_ += capacity;
}

void ValueMap::grow_index(std::size_t slot_count) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slot_count, Slot{0, nullptr});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slot_count));
  for (const Slot& slot : old) {
    if (slot.entry != nullptr) place(slot);
  }
}

void ValueMap::place(const Slot& slot) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = home_of(slot.hash);
  while (slots_[s].entry != nullptr) s = (s + 1) & mask;
  slots_[s] = slot;
}

void ValueMap::reserve(std::size_t n) {
  // Past this no block or index could be allocated anyway; the doubling below stays finite.
  constexpr std::size_t kMaxEntries = std::size_t{1} << 30;
  if (n > kMaxEntries) throw std::length_error("ValueMap::reserve: too many entries");
  std::size_t slot_count = slots_.empty() ? 8 : slots_.size();
  while (slot_count < n * 2) slot_count *= 2;
  if (slot_count > slots_.size()) grow_index(slot_count);
  const std::size_t room = capacity_ - handed_ + free_count_;
  if (n > size_ + room) add_block(std::max<std::size_t>(n - size_ - room, 8));
}

ValueMap::Entry* ValueMap::take_place(std::uint64_t hash) {
  if ((size_ + 1) * 2 > slots_.size()) grow_index(slots_.empty() ? 8 : slots_.size() * 2);
  Entry* entry;
  if (free_ != nullptr) {
    entry = free_;
    free_ = entry->next_free;
    --free_count_;
  } else {
    while (open_ < blocks_.size() && blocks_[open_]->used == blocks_[open_]->capacity) ++open_;
    if (open_ == blocks_.size()) add_block(std::max<std::size_t>(capacity_, 8));
    Block* block = blocks_[open_];
    entry = block->entries + block->used;
    entry->block = block;
    entry->live = false;
    ++block->used;
    ++handed_;
  }
  entry->hash = hash;
  return entry;
}

void ValueMap::commit(Entry* entry) noexcept {
  entry->live = true;
  ++size_;
  place(Slot{entry->hash, entry});
  if (BracketIndex* index = brackets(); index && entry->kv.first.find('[') != std::string::npos) {
    try {
      list_bracketed(*index, entry);
    } catch (...) {
      drop_brackets();  // made again when next asked for: dropping it loses nothing
    }
  }
}

ValueMap::Entry* ValueMap::first_live() const noexcept {
  if (size_ == 0) return nullptr;
  for (const Block* block : blocks_) {
    for (std::uint32_t i = 0; i < block->used; ++i) {
      if (block->entries[i].live) return block->entries + i;
    }
  }
  return nullptr;
}

ValueMap::Entry* ValueMap::next_live(const Entry* entry) noexcept {
  const Block* block = entry->block;
  std::size_t i = static_cast<std::size_t>(entry - block->entries) + 1;
  for (;;) {
    for (; i < block->used; ++i) {
      if (block->entries[i].live) return block->entries + i;
    }
    block = block->next;
    if (block == nullptr) return nullptr;
    i = 0;
  }
}

ValueMap::iterator ValueMap::erase(const_iterator it) noexcept {
  Entry* entry = it.entry_;
  Entry* next = next_live(entry);
  erase_entry(entry);
  return iterator(next);
}

void ValueMap::erase_entry(Entry* entry) noexcept {
  if (BracketIndex* index = brackets(); index && entry->kv.first.find('[') != std::string::npos) {
    // Its listings stay until the index is made again: one that outnumbers the live ones would
    // let lookups walk more dead listings than they find.
    ++index->stale;
    if (index->stale > 64 && index->stale * 2 > index->listed) drop_brackets();
  }
  // The entry's slot, then backward-shift deletion: every later slot of the run whose home does
  // not lie after the gap moves into it, so lookups never meet a tombstone.
  const std::size_t mask = slots_.size() - 1;
  std::size_t gap = home_of(entry->hash);
  while (slots_[gap].entry != entry) gap = (gap + 1) & mask;
  for (std::size_t s = (gap + 1) & mask; slots_[s].entry != nullptr; s = (s + 1) & mask) {
    const std::size_t home = home_of(slots_[s].hash);
    // Whether `home` lies in the cyclic range (gap, s]: then the slot must stay.
    const bool stays = gap <= s ? (home > gap && home <= s) : (home > gap || home <= s);
    if (!stays) {
      slots_[gap] = slots_[s];
      gap = s;
    }
  }
  slots_[gap] = Slot{0, nullptr};
  std::destroy_at(&entry->kv);
  --size_;
  abandon(entry);
}

std::size_t ValueMap::erase(std::string_view key) noexcept {
  Entry* entry = find_entry(key, hash_of(key));
  if (entry == nullptr) return 0;
  erase_entry(entry);
  return 1;
}

namespace {

constexpr std::uint64_t kFormModulus = (std::uint64_t{1} << 61) - 1;

std::uint64_t form_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  std::uint64_t r = static_cast<std::uint64_t>(product & kFormModulus) +
                    static_cast<std::uint64_t>(product >> 61);
  if (r >= kFormModulus) r -= kFormModulus;
  return r;
}

std::uint64_t form_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = a + b;
  if (r >= kFormModulus) r -= kFormModulus;
  return r;
}

// The hash of a text from its polynomial value and its length.
std::uint64_t form_finish(std::uint64_t polynomial, std::size_t length) noexcept {
  std::uint64_t h = polynomial ^ (static_cast<std::uint64_t>(length) * 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The base of the map whose seed is `seed`: a residue in [256, modulus).
std::uint64_t form_base(std::uint64_t seed) noexcept {
  return 256 + (seed ^ (seed >> 29)) % (kFormModulus - 256);
}

}  // namespace

std::uint64_t ValueMap::form_hash(std::string_view form) const noexcept {
  const std::uint64_t base = form_base(hasher_.seed());
  std::uint64_t h = 0;
  for (const char c : form) h = form_add(form_mul(h, base), static_cast<unsigned char>(c) + 1u);
  return form_finish(h, form.size());
}

void ValueMap::list_bracketed(BracketIndex& index, Entry* entry) const {
  const std::string_view key = entry->kv.first;
  const std::size_t n = key.size();
  const std::uint64_t base = form_base(hasher_.seed());
  // prefix[i]: the polynomial value of key[0, i); power[i]: base^i.
  std::vector<std::uint64_t> prefix(n + 1);
  std::vector<std::uint64_t> power(n + 1);
  power[0] = 1;
  for (std::size_t i = 0; i < n; ++i) {
    prefix[i + 1] = form_add(form_mul(prefix[i], base), static_cast<unsigned char>(key[i]) + 1u);
    power[i + 1] = form_mul(power[i], base);
  }
  // From the back: the first "]" after each position.
  std::size_t close = std::string_view::npos;
  std::vector<std::pair<std::size_t, std::size_t>> steps;  // "[" and its "]"
  for (std::size_t i = n; i-- > 0;) {
    if (key[i] == '[' && close != std::string_view::npos) steps.emplace_back(i, close);
    if (key[i] == ']') close = i;
  }
  for (const auto& [open, shut] : steps) {
    // key[0, open) followed by key[shut + 1, n).
    const std::size_t tail = n - shut - 1;
    const std::uint64_t tail_value =
        (prefix[n] + kFormModulus - form_mul(prefix[shut + 1], power[tail])) % kFormModulus;
    const std::uint64_t value = form_add(form_mul(prefix[open], power[tail]), tail_value);
    index.by_form[form_finish(value, open + tail)].push_back(entry);
    ++index.listed;
  }
}

std::vector<const ValueMap::value_type*> ValueMap::bracketed(std::string_view form) const {
  std::vector<const value_type*> out;
  if (size_ == 0) return out;
  BracketIndex* index = brackets();
  if (!index) {
    // A map holding an entry has a block.
    blocks_.front()->brackets = std::make_unique<BracketIndex>();
    index = blocks_.front()->brackets.get();
    try {
      for (Entry* entry = first_live(); entry != nullptr; entry = next_live(entry)) {
        if (entry->kv.first.find('[') != std::string::npos) list_bracketed(*index, entry);
      }
    } catch (...) {
      drop_brackets();
      throw;
    }
  }
  const auto found = index->by_form.find(form_hash(form));
  if (found == index->by_form.end()) return out;
  // Listings of erased keys are passed over; an entry reused by another key may be listed twice.
  std::vector<const Entry*> entries;
  entries.reserve(found->second.size());
  for (const Entry* entry : found->second) {
    if (entry->live) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), std::less<>());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  out.reserve(entries.size());
  for (const Entry* entry : entries) out.push_back(&entry->kv);
  return out;
}

Value& ValueMap::at(std::string_view key) {
  Entry* entry = find_entry(key, hash_of(key));
  if (entry == nullptr) throw std::out_of_range("ValueMap::at: no such key");
  return entry->kv.second;
}

const Value& ValueMap::at(std::string_view key) const {
  Entry* entry = find_entry(key, hash_of(key));
  if (entry == nullptr) throw std::out_of_range("ValueMap::at: no such key");
  return entry->kv.second;
}

bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end() || !(other->second == value)) return false;
  }
  return true;
}

std::optional<Value> value_map_insert(ValueMap& map, std::string key, Value value) {
  auto it = map.find(std::string_view(key));
  if (it != map.end()) {
    std::optional<Value> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }
  map.emplace(std::move(key), std::move(value));
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// JSON conversions. Both walk post-order with an explicit stack: a container's converted
// children collect on a result stack and are assembled when its last child is done.

namespace {

// Values written between two polls for an interrupt.
constexpr std::uint64_t kInterruptPollValues = 4096;

// Whether `value` is a scalar taken without the walk's two work lists (the common case), written
// to `out` when it is.
bool plain_scalar_json(const Value& value, InexactNumbers inexact, json::value& out) {
  switch (value.kind()) {
    case ValueKind::Null: out = nullptr; return true;
    case ValueKind::Boolean: out = value.as_boolean(); return true;
    case ValueKind::Number: out = number_to_json(value.as_number(), inexact); return true;
    case ValueKind::String: out = json::string_view(value.as_string()); return true;
    default: return false;
  }
}

}  // namespace

json::value value_to_json(const Value& value, InexactNumbers inexact) {
  json::value out;
  if (plain_scalar_json(value, inexact, out)) return out;
  std::optional<json::value> json =
      value_to_json_within(value, static_cast<std::size_t>(-1), inexact);
  return json ? std::move(*json) : json::value();
}

std::optional<json::value> value_to_json_within(const Value& value, std::size_t max_depth,
                                                InexactNumbers inexact) {
  if (json::value out; plain_scalar_json(value, inexact, out)) return out;
  struct Frame {
    const Value* container;
    std::size_t next;
    std::size_t first_result;
  };
  std::vector<Frame> stack;
  std::vector<json::value> results;
  // Whether one more level fits below the open containers (money is an object of its own).
  auto fits = [&stack, max_depth] { return stack.size() < max_depth; };
  auto visit = [&stack, &results, inexact](const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: results.emplace_back(nullptr); break;
      case ValueKind::Boolean: results.emplace_back(v.as_boolean()); break;
      case ValueKind::Number: results.push_back(number_to_json(v.as_number(), inexact)); break;
      case ValueKind::String: results.emplace_back(json::string_view(v.as_string())); break;
      case ValueKind::Date: results.emplace_back(json::string_view(v.as_date().fmt())); break;
      case ValueKind::Array:
      case ValueKind::Object: stack.push_back({&v, 0, results.size()}); break;
      case ValueKind::Money: {
        const MoneyValue& m = v.as_money();
        json::object obj;
        obj.reserve(2);
        obj.emplace("amount", number_to_json(m.amount, inexact));
        obj.emplace("currency", json::string_view(m.currency_str().data(), 3));
        results.emplace_back(std::move(obj));
        break;
      }
    }
  };
  const auto nested = [](const Value& v) {
    const ValueKind kind = v.kind();
    return kind == ValueKind::Array || kind == ValueKind::Object || kind == ValueKind::Money;
  };
  if (nested(value) && !fits()) return std::nullopt;
  visit(value);
  // Values visited since the last poll for an interrupt (interrupt.h): a value shared many times
  // over can stand for a tree far larger than itself, all of which is written out here.
  std::uint64_t visited = 0;
  while (!stack.empty()) {
    if (++visited == kInterruptPollValues) {
      visited = 0;
      if (qv::platform::interrupt_requested(kInterruptPollValues)) return json::value();
    }
    Frame& top = stack.back();
    if (const ValueVec* elements = top.container->if_array()) {
      if (top.next < elements->size()) {
        const Value& element = (*elements)[top.next++];
        if (nested(element) && !fits()) return std::nullopt;
        visit(element);
        continue;
      }
      json::array arr;
      arr.reserve(elements->size());
      for (std::size_t i = top.first_result; i < results.size(); ++i) {
        arr.push_back(std::move(results[i]));
      }
      results.resize(top.first_result);
      stack.pop_back();
      results.emplace_back(std::move(arr));
    } else {
      const ObjectMap& entries = top.container->as_object();
      if (top.next < entries.size()) {
        const Value& member = entries.entries()[top.next++].second;
        if (nested(member) && !fits()) return std::nullopt;
        visit(member);
        continue;
      }
      json::object obj;
      obj.reserve(entries.size());
      std::size_t i = top.first_result;
      for (const auto& [key, unused] : entries) obj.emplace(key, std::move(results[i++]));
      results.resize(top.first_result);
      stack.pop_back();
      results.emplace_back(std::move(obj));
    }
  }
  return std::move(results.back());
}

namespace {

// A text value copied from JSON. A long one is copied in pieces with a poll for an interrupt after
// each, as the other conversions copy one (an interrupted copy keeps a prefix, which the
// interrupted call drops with the rest): copied whole, 400 MB kept Ctrl-C waiting a quarter of a
// second.
Value text_value(const json::string& text) {
  if (text.size() <= qv::platform::kInterruptPieceBytes) return Value::string(std::string(text));
  std::string copy;
  copy.reserve(text.size());
  qv::platform::in_pieces(text.size(), [&](std::size_t offset, std::size_t size) {
    copy.append(text.data() + offset, size);
  });
  return Value::string(std::move(copy));
}

}  // namespace

Value json_to_value(const json::value& root, PlainMoney plain_money) {
  // Scalars, the common case, without the walk's two work lists.
  switch (root.kind()) {
    case json::kind::null: return Value();
    case json::kind::bool_: return Value::boolean(root.get_bool());
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: {
      const auto d = json_number_to_decimal(root);
      return d ? Value::number(*d) : Value();
    }
    case json::kind::string: return text_value(root.get_string());
    default: break;
  }
  struct Frame {
    const json::value* container;  // an array, or an object read as a plain object
    std::size_t next;
    std::size_t first_result;
    ObjectRows rows;  // an array's: its plain object elements
  };
  std::vector<Frame> stack;
  std::vector<Value> results;
  // Work since the last poll for an interrupt: one per value, and a short text's bytes (a long
  // one polls as it is copied).
  std::uint64_t work = 0;
  auto visit = [&stack, &results, &work, plain_money](const json::value& v) {
    ++work;
    switch (v.kind()) {
      case json::kind::null: results.emplace_back(); break;
      case json::kind::bool_: results.push_back(Value::boolean(v.get_bool())); break;
      case json::kind::int64:
      case json::kind::uint64:
      case json::kind::double_: {
        const auto d = json_number_to_decimal(v);
        results.push_back(d ? Value::number(*d) : Value());
        break;
      }
      case json::kind::string: {
        const json::string& text = v.get_string();
        if (text.size() <= qv::platform::kInterruptPieceBytes) {
          work += text.size() / qv::platform::kInterruptBytesPerWork;
        }
        // A member of a plain object in a list lies in the memory of the list's rows, as the
        // object will (see below).
        const std::size_t depth = stack.size();
        ObjectRows* rows = depth >= 2 && text.size() <= ObjectRows::kTextBytes &&
                                   stack[depth - 1].container->is_object() &&
                                   stack[depth - 2].container->is_array()
                               ? &stack[depth - 2].rows
                               : nullptr;
        results.push_back(rows ? rows->text(text) : text_value(text));
        break;
      }
      case json::kind::array: stack.push_back({&v, 0, results.size(), {}}); break;
      case json::kind::object: {
        const json::object& object = v.get_object();
        if (auto tagged = read_tagged(object)) {
          results.push_back(std::move(*tagged));
          break;
        }
        if (plain_money == PlainMoney::Money && !object.contains("$type")) {
          if (const std::optional<MoneyValue> money = money_of_members(object)) {
            results.push_back(Value::money(*money));
            break;
          }
        }
        stack.push_back({&v, 0, results.size(), {}});
        break;
      }
    }
  };
  visit(root);
  while (!stack.empty()) {
    // An interrupted call drops the value: the walk ends with null.
    if (work >= kInterruptPollValues) {
      if (qv::platform::interrupt_requested(work)) return Value();
      work = 0;
    }
    Frame& top = stack.back();
    if (const json::array* elements = top.container->if_array()) {
      if (top.next < elements->size()) {
        visit((*elements)[top.next++]);
        continue;
      }
      ValueVec out(std::make_move_iterator(results.begin() + static_cast<std::ptrdiff_t>(top.first_result)),
                   std::make_move_iterator(results.end()));
      results.resize(top.first_result);
      stack.pop_back();
      results.push_back(Value::array(std::move(out)));
    } else {
      const json::object& members = top.container->get_object();
      if (top.next < members.size()) {
        visit((members.begin() + static_cast<std::ptrdiff_t>(top.next++))->value());
        continue;
      }
      const std::size_t first = top.first_result;
      stack.pop_back();
      // The objects of one array are made together (ObjectRows), so that dropping a long list
      // of them is quick.
      ObjectRows* rows = !stack.empty() && stack.back().container->is_array() ? &stack.back().rows
                                                                              : nullptr;
      ObjectMap single;
      ObjectMap& out = rows ? rows->open(members.size()) : single;
      if (!rows) out.reserve(members.size());
      std::size_t i = first;
      // A JSON object's keys are distinct: each goes in without a search first.
      for (const auto& member : members) {
        out.insert_new(std::string(member.key()), std::move(results[i++]));
      }
      results.resize(first);
      results.push_back(rows ? rows->close() : Value::object(std::move(single)));
    }
  }
  return std::move(results.back());
}

}  // namespace zux
