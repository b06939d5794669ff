#include "quorvane/eval/types/paths.h"

#include <vector>

#include "quorvane/path_utils.h"

namespace quorvane::eval {
namespace {

bool is_identifier_start(char c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// One indexed group of an item path: the group's key and the path up to and including the index.
struct RepeatRefPair {
  std::string group_key;
  std::string indexed_prefix;
};

// Rewrites every "$<group>.<identifier>" of `text` to "$<replacement>.<identifier>".
std::string apply_pair(std::string_view text, const RepeatRefPair& pair,
                       std::string_view replacement) {
  const std::string needle = "$" + pair.group_key + ".";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(needle, pos);
    if (found == std::string_view::npos) break;
    const std::size_t after = found + needle.size();
    if (after >= text.size()) break;
    if (!is_identifier_start(text[after])) {
      out.append(text.substr(pos, after - pos));
      pos = after;
      continue;
    }
    std::size_t end = after;
    while (end < text.size() && is_identifier_char(text[end])) ++end;
    out.append(text.substr(pos, found - pos));
    out.push_back('$');
    out.append(replacement);
    out.push_back('.');
    out.append(text.substr(after, end - after));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

namespace {

// The index-free form of a path made of non-empty keys joined by ".", each key followed by any
// number of closed brackets ("[2]", "[*]", "[x]") whose text holds no ".", "[" or "]": the keys
// joined by "." with every bracket left out, which is what parsing the path and joining its key
// segments gives. None for any other path.
std::optional<std::string> simple_index_free_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < path.size() && path[i] != '.' && path[i] != '[' && path[i] != ']') ++i;
    if (i == start) return std::nullopt;
    out.append(path.substr(start, i - start));
    while (i < path.size() && path[i] == '[') {
      const std::size_t close = path.find_first_of("[].", i + 1);
      if (close == std::string_view::npos || path[close] != ']' || close == i + 1) {
        return std::nullopt;
      }
      i = close + 1;
    }
    if (i == path.size()) return out;
    if (path[i] != '.') return std::nullopt;
    out.push_back('.');
    ++i;
  }
}

}  // namespace

bool is_plainly_index_free(std::string_view path) {
  return path.find('[') == std::string_view::npos && !path.starts_with('.') &&
         !path.ends_with('.') && path.find("..") == std::string_view::npos;
}

std::string index_free_path(std::string_view path) {
  // Without brackets and without empty segments a path is already its own index-free form.
  if (is_plainly_index_free(path)) return std::string(path);
  if (std::optional<std::string> simple = simple_index_free_path(path)) return std::move(*simple);
  return join_key_segments(parse_path(path));
}

std::optional<std::pair<std::string, std::uint64_t>> split_instance_path(std::string_view path) {
  PathSegments segments = parse_path(path);
  if (segments.empty() || segments.back().kind != PathSegment::Kind::Index) return std::nullopt;
  const std::uint64_t index = segments.back().index;
  segments.pop_back();
  return std::pair<std::string, std::uint64_t>(format_path_segments(segments), index);
}

std::string one_based_path_text(std::string_view path) {
  const PathSegments segments = parse_path(path);
  std::string out;
  out.reserve(path.size() + 4);
  bool first = true;
  for (const PathSegment& segment : segments) {
    switch (segment.kind) {
      case PathSegment::Kind::Key:
        if (!first) out.push_back('.');
        out.append(segment.text);
        break;
      case PathSegment::Kind::Wildcard:
        out.append("[*]");
        break;
      case PathSegment::Kind::Index:
        // An index of 2^64 - 1 shows as 2^64: written in decimal by hand, never wrapping.
        out.push_back('[');
        if (segment.index == UINT64_MAX) {
          out.append("18446744073709551616");
        } else {
          out.append(std::to_string(segment.index + 1));
        }
        out.push_back(']');
        break;
      case PathSegment::Kind::BracketKey:
        out.push_back('[');
        out.append(segment.text);
        out.push_back(']');
        break;
    }
    first = false;
  }
  return out;
}

std::string qualify_repeat_refs(std::string_view text, std::string_view item_path) {
  // Only an index segment qualifies anything, and only a "[" opens one.
  if (item_path.find('[') == std::string_view::npos) return std::string(text);
  const PathSegments segments = parse_path(item_path);
  std::vector<RepeatRefPair> pairs;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].kind != PathSegment::Kind::Index) continue;
    if (segments[i - 1].kind != PathSegment::Kind::Key) continue;
    pairs.push_back({segments[i - 1].text,
                     format_path_segments(std::span<const PathSegment>(segments.data(), i + 1))});
  }
  std::string working(text);
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
    working = apply_pair(working, *pair, one_based_path_text(pair->indexed_prefix));
  }
  return working;
}

}  // namespace quorvane::eval
