#include "quorvane/path_utils.h"

#include <charconv>
#include <limits>

namespace quorvane {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;  // value * 10 + digit would wrap
    value = value * 10 + digit;
  }
  return value;
}

namespace {

PathSegment bracket_segment(std::string_view inner) {
  if (inner == "*") return PathSegment::wildcard();
  if (auto n = parse_unsigned_decimal(inner)) return PathSegment::index_of(*n);
  return PathSegment::bracket_key(std::string(inner));
}

}  // namespace

// path     := { '.' | bracket | char }
// bracket  := '[' text-without-']' ']'      (only when some ']' follows the '[')
// A pending key collects ordinary characters and is flushed by '.', by a closed '[' and at the end.
PathSegments parse_path(std::string_view path) {
  PathSegments out;
  if (path.empty()) return out;
  // A '[' at position i is closed exactly when some ']' lies after it, so one look at the last
  // ']' decides it; the closing ']' itself is then the first one after i.
  const std::size_t last_close = path.rfind(']');
  std::size_t key_start = 0;  // the pending key is path[key_start, i)
  auto flush = [&](std::size_t end) {
    if (end > key_start) out.push_back(PathSegment::key(std::string(path.substr(key_start, end - key_start))));
  };
  std::size_t i = 0;
  while (i < path.size()) {
    const char c = path[i];
    if (c == '.') {
      flush(i);
      key_start = ++i;
    } else if (c == '[' && last_close != std::string_view::npos && i < last_close) {
      flush(i);
      const std::size_t close = path.find(']', i + 1);
      out.push_back(bracket_segment(path.substr(i + 1, close - i - 1)));
      i = close + 1;
      key_start = i;
    } else {
      // Ordinary character, ']' and an unclosed '[' included. An unclosed '[' first ends the
      // pending key, then starts the next one with itself.
      if (c == '[') {
        flush(i);
        key_start = i;
      }
      ++i;
    }
  }
  flush(path.size());
  return out;
}

void append_segment_text(std::string& out, const PathSegment& segment) {
  switch (segment.kind) {
    case PathSegment::Kind::Key:
      out += segment.text;
      return;
    case PathSegment::Kind::Wildcard:
      out += "[*]";
      return;
    case PathSegment::Kind::Index: {
      char digits[24];
      digits[0] = '[';
      char* end = std::to_chars(digits + 1, digits + sizeof digits - 1, segment.index).ptr;
      *end++ = ']';
      out.append(digits, static_cast<std::size_t>(end - digits));
      return;
    }
    case PathSegment::Kind::BracketKey:
      out += '[';
      out += segment.text;
      out += ']';
      return;
  }
}

std::string format_path_segments(std::span<const PathSegment> segments) {
  std::string out;
  bool first = true;
  for (const PathSegment& segment : segments) {
    if (segment.kind == PathSegment::Kind::Key && !first) out += '.';
    append_segment_text(out, segment);
    first = false;
  }
  return out;
}

std::string join_key_segments(std::span<const PathSegment> segments) {
  std::string out;
  bool first = true;
  for (const PathSegment& segment : segments) {
    if (segment.kind != PathSegment::Kind::Key) continue;
    if (!first) out += '.';
    out += segment.text;
    first = false;
  }
  return out;
}

std::string strip_path_indices(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool inside = false;
  for (char c : path) {
    if (c == '[') {
      inside = true;
    } else if (c == ']') {
      inside = false;
    } else if (!inside) {
      out += c;
    }
  }
  return out;
}

std::string normalize_bracket_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '[') {
      out += '[';
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace quorvane
