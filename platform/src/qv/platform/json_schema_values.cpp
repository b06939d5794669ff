// JSON values as JSON Schema compares, hashes, measures and prints them.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "qv/platform/json_schema_detail.h"
#include "qv/platform/json_view.h"
#include "qv/platform/unicode.h"

namespace qv::platform::schema_detail {

namespace json = boost::json;

namespace {

// Mixed int64/uint64/double comparisons convert to long double, which holds every 64-bit
// integer and every double exactly on the platforms we build for (x86-64 extended precision,
// AArch64 quad precision).
static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact mixed integer/double comparison needs a 64-bit long double mantissa");

// Any kind other than int64 or uint64 is read as a double, so only numbers may be passed in.
long double as_long_double(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return static_cast<long double>(v.get_int64());
    case json::kind::uint64:
      return static_cast<long double>(v.get_uint64());
    default:
      return static_cast<long double>(v.get_double());
  }
}

// The order of arguments matters. mix(mix(t, a), b) and mix(mix(t, b), a) generally differ, which
// lets array hashes depend on item order.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // splitmix64 finaliser over the running state.
  std::uint64_t z = h + 0x9E3779B97F4A7C15ULL + v;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Hashes raw bytes. It is used for string values and object keys, so "a" as a value and "a" as a
// key start from the same byte hash.
std::uint64_t hash_bytes(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

// The tags start at 1, and each JSON kind seeds mix with its own tag. This keeps null, false, 0
// and "" apart.
enum : std::uint64_t { kTagNull = 1, kTagBool, kTagNumber, kTagString, kTagArray, kTagObject };

// For example, int64 5, uint64 5 and double 5.0 all reach magnitude 5 with sign 0, so they mix to
// the same hash.
std::uint64_t hash_number(const json::value& v) {
  // Equal numbers of different kinds must hash alike: integral values hash by sign and
  // magnitude, other doubles by their bits.
  bool negative = false;
  std::uint64_t magnitude = 0;
  switch (v.kind()) {
    case json::kind::int64: {
      const std::int64_t i = v.get_int64();
      negative = i < 0;
      // Negating in unsigned arithmetic keeps INT64_MIN in range: its magnitude becomes 2^63 with
      // no signed overflow.
      magnitude = negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      break;
    }
    case json::kind::uint64:
      magnitude = v.get_uint64();
      break;
    default: {
      const double d = v.get_double();
      // The bounds of ±2^64 keep the cast to uint64 defined. A double such as 1.5 or 1e20 falls to
      // its bit pattern instead. NaN fails the trunc test, and infinities fail the bounds.
      if (std::trunc(d) == d && d > -18446744073709551616.0 && d < 18446744073709551616.0) {
        negative = d < 0;
        magnitude = static_cast<std::uint64_t>(negative ? -d : d);
      } else {
        return mix(kTagNumber, std::bit_cast<std::uint64_t>(d));
      }
    }
  }
  // Both -0.0 and 0 reach magnitude 0 here. Clearing the sign makes them hash alike, as
  // compare_numbers treats them as equal.
  if (magnitude == 0) negative = false;
  return mix(mix(kTagNumber, negative ? 1 : 0), magnitude);
}

std::uint64_t hash_scalar(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return mix(kTagNull, 0);
    case json::kind::bool_:
      return mix(kTagBool, v.get_bool() ? 1 : 0);
    case json::kind::string:
      return mix(kTagString, hash_bytes(v.get_string()));
    default:
      return hash_number(v);
  }
}

// A number's shortest decimal form: coefficient * 10^exponent, trailing zeros moved into the
// exponent. Empty for infinities and NaN.
struct Decimal {
  // This is the absolute value. The sign is dropped because divisibility does not depend on it.
  std::uint64_t coefficient = 0;
  int exponent = 0;
};

std::optional<Decimal> to_decimal(const json::value& v) {
  Decimal d;
  switch (v.kind()) {
    case json::kind::int64: {
      const std::int64_t i = v.get_int64();
      d.coefficient = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      break;
    }
    case json::kind::uint64:
      d.coefficient = v.get_uint64();
      break;
    default: {
      // The sign is dropped here too. Non-finite values have no decimal form and make
      // is_multiple_of return false.
      const double x = std::fabs(v.get_double());
      if (!std::isfinite(x)) return std::nullopt;
      char buf[64];
      // Without a precision, scientific to_chars gives the shortest form that round-trips. For
      // example, 2.5 gives "2.5e+00": coefficient 25, one fraction digit, exponent 0 - 1 = -1.
      // Also, 0.1 gives "1e-01": coefficient 1, exponent -1.
      const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
      // Shortest round-trip form "D.DDDDe+XX": at most 17 significant digits.
      std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
      const std::size_t e = text.find('e');
      int fraction_digits = 0;
      for (std::size_t k = 0; k < e; ++k) {
        if (text[k] == '.') {
          fraction_digits = static_cast<int>(e - k - 1);
          continue;
        }
        d.coefficient = d.coefficient * 10 + static_cast<std::uint64_t>(text[k] - '0');
      }
      int exp10 = 0;
      // from_chars rejects a leading '+', so the '+' is skipped. A '-' is kept and parsed as part
      // of the exponent.
      std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
      d.exponent = exp10 - fraction_digits;
    }
  }
  // Trailing zeros move into the exponent, so 1200 becomes 12e2. A coefficient of 0 is left alone,
  // which keeps the loop from running forever.
  while (d.coefficient != 0 && d.coefficient % 10 == 0) {
    d.coefficient /= 10;
    ++d.exponent;
  }
  return d;
}

}  // namespace

// Numbers compare by value across kinds, so 1, 1u and 1.0 are equal. All other kinds must match
// exactly.
bool schema_equal(const json::value& a, const json::value& b) {
  // Scalars (the usual `const`/`enum` case) need no walk.
  if (!a.is_structured() || !b.is_structured()) {
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case json::kind::null:
        return true;
      case json::kind::bool_:
        return a.get_bool() == b.get_bool();
      case json::kind::string:
        return a.get_string() == b.get_string();
      default:
        return false;
    }
  }
  // An explicit stack of pairs, so deeply nested instances cost heap memory, not C stack. It
  // returns at the first mismatch found.
  std::vector<std::pair<const json::value*, const json::value*>> stack{{&a, &b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x->is_number() && y->is_number()) {
      if (compare_numbers(*x, *y) != 0) return false;
      continue;
    }
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case json::kind::null:
        break;
      case json::kind::bool_:
        if (x->get_bool() != y->get_bool()) return false;
        break;
      case json::kind::string:
        if (x->get_string() != y->get_string()) return false;
        break;
      case json::kind::array: {
        const json::array& xa = x->get_array();
        const json::array& ya = y->get_array();
        if (xa.size() != ya.size()) return false;
        for (std::size_t i = 0; i < xa.size(); ++i) stack.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case json::kind::object: {
        const json::object& xo = x->get_object();
        const json::object& yo = y->get_object();
        // The sizes are checked first. After that, each of x's members must be found in y by key,
        // and its value is compared.
        if (xo.size() != yo.size()) return false;
        for (const auto& m : xo) {
          const json::value* other = yo.if_contains(m.key());
          if (other == nullptr) return false;
          stack.emplace_back(&m.value(), other);
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// This agrees with schema_equal, so equal values hash alike. Numbers hash by value, arrays hash in
// order, and objects sum their member hashes. That lets uniqueItems bucket items by hash.
std::uint64_t schema_hash(const json::value& root) {
  // Post-order walk with an explicit stack: arrays combine child hashes in order, objects add
  // (key, value) hashes so member order does not matter.
  struct Frame {
    const json::value* v;
    std::size_t next;
    std::uint64_t acc;
  };
  std::vector<Frame> stack;
  std::uint64_t result = 0;
  // parent.next was already advanced past the child before its hash arrives, so next - 1 names the
  // member being delivered.
  auto deliver = [&](std::uint64_t h) {
    if (stack.empty()) {
      result = h;
      return;
    }
    Frame& parent = stack.back();
    if (parent.v->is_array()) {
      parent.acc = mix(parent.acc, h);
    } else {
      const auto& member = *(parent.v->get_object().begin() + (parent.next - 1));
      parent.acc += mix(hash_bytes(member.key()), h);
    }
  };
  if (!root.is_array() && !root.is_object()) return hash_scalar(root);
  stack.push_back({&root, 0, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const json::value* child = nullptr;
    std::size_t size = 0;
    if (f.v->is_array()) {
      const json::array& a = f.v->get_array();
      size = a.size();
      if (f.next < size) child = &a[f.next];
    } else {
      const json::object& o = f.v->get_object();
      size = o.size();
      if (f.next < size) child = &(o.begin() + f.next)->value();
    }
    if (child == nullptr) {
      // The tag and size are combined with the accumulated child hashes, so an array and an
      // object, or containers of different sizes, hash apart.
      const std::uint64_t h = mix(mix(f.v->is_array() ? kTagArray : kTagObject, size), f.acc);
      stack.pop_back();
      deliver(h);
      continue;
    }
    // next is advanced before push_back, because push_back may reallocate the stack and leave f
    // dangling. deliver also relies on next being one past the child.
    ++f.next;
    if (child->is_array() || child->is_object()) {
      stack.push_back({child, 0, 0});
    } else {
      deliver(hash_scalar(*child));
    }
  }
  return result;
}

// Returns -1, 0 or 1. Same-kind integers compare directly. In mixed int64/uint64 pairs a negative
// int64 is always smaller: for example, -1 against uint64 0 gives -1.
int compare_numbers(const json::value& a, const json::value& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  const json::kind ka = a.kind();
  const json::kind kb = b.kind();
  if (ka == json::kind::int64 && kb == json::kind::int64) return three_way(a.get_int64(), b.get_int64());
  if (ka == json::kind::uint64 && kb == json::kind::uint64) return three_way(a.get_uint64(), b.get_uint64());
  if (ka == json::kind::int64 && kb == json::kind::uint64) {
    return a.get_int64() < 0 ? -1 : three_way(static_cast<std::uint64_t>(a.get_int64()), b.get_uint64());
  }
  if (ka == json::kind::uint64 && kb == json::kind::int64) {
    return b.get_int64() < 0 ? 1 : three_way(a.get_uint64(), static_cast<std::uint64_t>(b.get_int64()));
  }
  // Any pair involving a double is widened to long double. The static_assert above makes this
  // exact for all 64-bit integers.
  return three_way(as_long_double(a), as_long_double(b));
}

// A double counts as integral only when it is finite and has no fraction. So 3.0 is integral,
// while 3.5 and infinity are not.
bool is_integral_number(const json::value& v) {
  if (v.is_int64() || v.is_uint64()) return true;
  if (!v.is_double()) return false;
  const double d = v.get_double();
  return std::isfinite(d) && std::trunc(d) == d;
}

bool is_multiple_of(const json::value& x, const json::value& m) {
  const auto dx = to_decimal(x);
  const auto dm = to_decimal(m);
  // A zero or non-finite divisor, or a non-finite x, gives false. A zero x is a multiple of any
  // nonzero divisor.
  if (!dx || !dm || dm->coefficient == 0) return false;
  if (dx->coefficient == 0) return true;
  const std::uint64_t a = dx->coefficient;
  const std::uint64_t b = dm->coefficient;
  if (dx->exponent >= dm->exponent) {
    // b divides a * 10^k: reduce a modulo b, then multiply by ten k times modulo b.
    unsigned __int128 r = a % b;
    for (int k = dx->exponent - dm->exponent; k > 0 && r != 0; --k) r = (r * 10) % b;
    return r == 0;
  }
  // b * 10^k divides a: the divisor grows past a within 20 steps.
  unsigned __int128 d = b;
  for (int k = dm->exponent - dx->exponent; k > 0; --k) {
    d *= 10;
    if (d > a) return false;
  }
  return a % d == 0;
}

void render_string_into(std::string& out, std::string_view s, std::size_t limit) {
  // Cut long text on a code point boundary and mark the cut inside the quotes.
  const std::size_t room = limit > out.size() ? limit - out.size() : 0;
  std::size_t cut = s.size();
  if (cut > room) {
    cut = room;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  }
  append_json_string(out, s.substr(0, cut));
  // append_json_string ends out with the closing quote, so the marker goes just before it. A cut
  // "abcdef" reads "abc...".
  if (cut < s.size()) out.insert(out.size() - 1, "...");
}

std::string render_value(const json::value& v, std::size_t limit) {
  std::string out;
  // Shares render_into with the walk, so schema values and instance values print the same way.
  render_into<JsonTreeView>(out, &v, limit);
  return out;
}

std::string render_string(std::string_view text, std::size_t limit) {
  std::string out;
  render_string_into(out, text, limit);
  return out;
}

}  // namespace qv::platform::schema_detail
