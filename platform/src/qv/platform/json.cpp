#include "qv/platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "qv/platform/interrupt.h"

namespace qv::platform {
namespace json = boost::json;

void append_double_text(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // A zero has the single digit "0" and exponent 0 and lands in the plain branch below.
  const int n = static_cast<int>(digits.size());
  if (negative) out += '-';
  if (exponent >= -6 && exponent < 21) {
    if (exponent >= n - 1) {
      // Integral: all digits, zeros up to the decimal point, then ".0".
      out += digits;
      out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  char ebuf[8];
  auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, exponent);
  out.append(ebuf, eres.ptr);
}

void append_number_text(std::string& out, const json::value& value) {
  char buf[24];
  switch (value.kind()) {
    case json::kind::int64: {
      auto res = std::to_chars(buf, buf + sizeof buf, value.get_int64());
      out.append(buf, res.ptr);
      break;
    }
    case json::kind::uint64: {
      auto res = std::to_chars(buf, buf + sizeof buf, value.get_uint64());
      out.append(buf, res.ptr);
      break;
    }
    case json::kind::double_:
      append_double_text(out, value.get_double());
      break;
    default:
      break;
  }
}

std::string json_number_text(const json::value& value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of characters copied unchanged
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

namespace {

void write_scalar(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case json::kind::string: append_json_string(out, value.get_string()); break;
    default: append_number_text(out, value); break;
  }
}

// One open array or object of the iterative writer, with the position of its next element.
struct WriteFrame {
  const json::value* container;
  std::size_t next;
};

}  // namespace

void write_json(std::string& out, const json::value& value) {
  std::vector<WriteFrame> stack;
  const json::value* pending = &value;
  for (;;) {
    if (pending) {
      if (pending->is_array()) {
        out += '[';
        stack.push_back({pending, 0});
      } else if (pending->is_object()) {
        out += '{';
        stack.push_back({pending, 0});
      } else {
        write_scalar(out, *pending);
      }
      pending = nullptr;
    }
    if (stack.empty()) return;
    WriteFrame& top = stack.back();
    if (const json::array* arr = top.container->if_array()) {
      if (top.next == arr->size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out += ',';
      pending = &(*arr)[top.next++];
    } else {
      const json::object& obj = top.container->get_object();
      if (top.next == obj.size()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out += ',';
      const json::key_value_pair& member = obj.begin()[top.next++];
      append_json_string(out, member.key());
      out += ':';
      pending = &member.value();
    }
  }
}

std::string to_json_text(const json::value& value) {
  std::string out;
  write_json(out, value);
  return out;
}

namespace {

// Compares two values that are not both arrays or both objects.
bool scalar_equal(const json::value& a, const json::value& b) {
  switch (a.kind()) {
    case json::kind::null: return b.is_null();
    case json::kind::bool_: return b.is_bool() && a.get_bool() == b.get_bool();
    case json::kind::string: return b.is_string() && a.get_string() == b.get_string();
    case json::kind::double_: return b.is_double() && a.get_double() == b.get_double();
    case json::kind::int64:
      if (b.is_int64()) return a.get_int64() == b.get_int64();
      if (b.is_uint64()) return a.get_int64() >= 0 && static_cast<std::uint64_t>(a.get_int64()) == b.get_uint64();
      return false;
    case json::kind::uint64:
      if (b.is_uint64()) return a.get_uint64() == b.get_uint64();
      if (b.is_int64()) return b.get_int64() >= 0 && static_cast<std::uint64_t>(b.get_int64()) == a.get_uint64();
      return false;
    default: return false;
  }
}

}  // namespace

bool json_equal(const json::value& a, const json::value& b) {
  std::vector<std::pair<const json::value*, const json::value*>> work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (const json::array* xa = x->if_array()) {
      const json::array* ya = y->if_array();
      if (!ya || xa->size() != ya->size()) return false;
      // An interrupted call drops its results, whatever this answers: the walk stops here.
      if (interrupt_requested(1 + xa->size())) return false;
      for (std::size_t i = 0; i < xa->size(); ++i) work.emplace_back(&(*xa)[i], &(*ya)[i]);
    } else if (const json::object* xo = x->if_object()) {
      const json::object* yo = y->if_object();
      if (!yo || xo->size() != yo->size()) return false;
      if (interrupt_requested(1 + xo->size())) return false;
      // Keys are unique within an object, so equal sizes and every key of x found in y means
      // the key sets are equal.
      for (const json::key_value_pair& member : *xo) {
        const json::value* other = yo->if_contains(member.key());
        if (!other) return false;
        work.emplace_back(&member.value(), other);
      }
    } else if (!scalar_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

json::value copy_json(const json::value& value, json::storage_ptr storage) {
  // An empty container of `from`'s kind, with room for all its members, or a copy of a scalar.
  const auto shell = [&storage](const json::value& from) -> json::value {
    if (const json::array* array = from.if_array()) {
      json::array made(storage);
      made.reserve(array->size());
      return made;
    }
    if (const json::object* object = from.if_object()) {
      json::object made(storage);
      made.reserve(object->size());
      return made;
    }
    // A long text is copied in pieces with a poll between (an interrupted copy keeps a prefix,
    // which the interrupted call drops with the rest).
    if (const json::string* text = from.if_string(); text && text->size() > kInterruptPieceBytes) {
      json::string made(storage);
      made.reserve(text->size());
      in_pieces(text->size(), [&](std::size_t offset, std::size_t size) {
        made.append(json::string_view(text->data() + offset, size));
      });
      return made;
    }
    return json::value(from, storage);
  };
  // The work of one member copied: one value, and its key's and its short text's bytes (a long
  // text polled as it was copied).
  const auto work = [](const json::value& child, std::size_t key_bytes) -> std::uint64_t {
    const json::string* text = child.if_string();
    const std::size_t text_bytes = text && text->size() <= kInterruptPieceBytes ? text->size() : 0;
    return 1 + (key_bytes + text_bytes) / kInterruptBytesPerWork;
  };
  json::value out = shell(value);
  // One frame per container being filled. The targets' room is reserved up front, so the
  // addresses of members already placed stay valid while later ones are added.
  struct Frame {
    const json::value* from;
    json::value* to;
    std::size_t next;
  };
  std::vector<Frame> open;
  if (value.is_structured()) open.push_back({&value, &out, 0});
  while (!open.empty()) {
    Frame& top = open.back();
    const json::value* child = nullptr;
    json::value* placed = nullptr;
    std::size_t key_bytes = 0;
    if (const json::array* array = top.from->if_array()) {
      if (top.next == array->size()) {
        open.pop_back();
        continue;
      }
      child = &(*array)[top.next++];
      json::array& target = top.to->get_array();
      placed = &target.emplace_back(shell(*child));
    } else {
      const json::object& object = top.from->get_object();
      if (top.next == object.size()) {
        open.pop_back();
        continue;
      }
      const json::key_value_pair& member = object.begin()[top.next++];
      child = &member.value();
      key_bytes = member.key().size();
      json::object& target = top.to->get_object();
      placed = &target.emplace(member.key(), shell(*child)).first->value();
    }
    // An interrupted call drops what it copied: the copy stops here.
    if (interrupt_requested(work(*child, key_bytes))) break;
    // `top` may dangle after this push; it is not used again in this round.
    if (child->is_structured()) open.push_back({child, placed, 0});
  }
  return out;
}

std::size_t json_nesting(const json::value& value, std::size_t limit) {
  if (!value.is_structured()) return 0;
  // One frame per open container: the container's members and the next one to look at.
  struct Frame {
    const json::value* values;  // an array's elements, or nullptr for an object
    json::object::const_iterator member;
    std::size_t next;
    std::size_t size;
  };
  std::vector<Frame> open;
  std::size_t deepest = 0;
  const auto enter = [&](const json::value& container) {
    if (const json::array* array = container.if_array()) {
      open.push_back({array->data(), {}, 0, array->size()});
    } else {
      const json::object& object = container.get_object();
      open.push_back({nullptr, object.begin(), 0, object.size()});
    }
    deepest = std::max(deepest, open.size());
  };
  enter(value);
  while (!open.empty() && deepest <= limit) {
    Frame& top = open.back();
    if (top.next == top.size) {
      open.pop_back();
      continue;
    }
    const json::value& child = top.values ? top.values[top.next] : (top.member++)->value();
    ++top.next;
    // `top` is not used after this push, which may move the frames.
    if (child.is_structured()) enter(child);
  }
  return deepest > limit ? limit + 1 : deepest;
}

const json::value* member(const json::value& value, std::string_view key) {
  const json::object* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

const json::object* object_member(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  return v ? v->if_object() : nullptr;
}

const json::array* array_member(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  return v ? v->if_array() : nullptr;
}

const json::array* array_member(const json::value& value, std::string_view key) {
  const json::value* v = member(value, key);
  return v ? v->if_array() : nullptr;
}

std::optional<std::string_view> string_member(const json::object& object, std::string_view key) {
  return text_of(object.if_contains(key));
}

std::optional<std::string_view> string_member(const json::value& value, std::string_view key) {
  return text_of(member(value, key));
}

std::optional<std::string_view> text_of(const json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_string());
}

std::optional<std::uint64_t> non_negative_whole(const json::value& value) {
  if (const std::int64_t* i = value.if_int64()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const std::uint64_t* u = value.if_uint64()) return *u;
  if (const double* d = value.if_double()) {
    // 2^64 is the first double past the range; NaN fails every comparison.
    constexpr double kPastRange = 18446744073709551616.0;
    if (*d >= 0.0 && *d < kPastRange && std::trunc(*d) == *d) {
      return static_cast<std::uint64_t>(*d);
    }
  }
  return std::nullopt;
}

std::string unescape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

namespace {

// Reads a pointer piece as an unsigned 64-bit decimal: optional single "+", then one or more
// ASCII digits (leading zeros allowed), no overflow.
bool read_index(std::string_view piece, std::uint64_t& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

}  // namespace

std::string pointer_to_dollar_path(std::string_view pointer) {
  std::string out = "$";
  if (pointer.empty()) return out;
  std::size_t slash = pointer.find('/');
  while (slash != std::string_view::npos) {
    const std::size_t start = slash + 1;
    slash = pointer.find('/', start);
    std::string_view piece =
        pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::uint64_t index = 0;
    if (read_index(piece, index)) {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, index);
      out += '[';
      out.append(buf, res.ptr);
      out += ']';
    } else {
      out += '.';
      out += piece;
    }
  }
  return out;
}

}  // namespace qv::platform
