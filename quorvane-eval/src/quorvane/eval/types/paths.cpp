#include "quorvane/eval/types/paths.h"

#include <cstring>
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
// segments gives. Writes that form into `out` and answers true; answers false for any other path
// (`out` then holds a partial result).
bool simple_index_free_path(std::string_view path, std::string& out) {
  // The form is never longer than the path: written straight into a buffer of that size, which
  // is cut to what was written.
  out.resize(path.size());
  char* const base = out.data();
  char* w = base;
  const char* p = path.data();
  const char* const end = p + path.size();
  bool simple = false;
  while (true) {
    const char* const start = p;
    while (p != end && *p != '.' && *p != '[' && *p != ']') *w++ = *p++;
    if (p == start) break;
    bool brackets = true;
    while (p != end && *p == '[') {
      const char* close = p + 1;
      while (close != end && *close != '[' && *close != ']' && *close != '.') ++close;
      if (close == end || *close != ']' || close == p + 1) {
        brackets = false;
        break;
      }
      p = close + 1;
    }
    if (!brackets) break;
    if (p == end) {
      simple = true;
      break;
    }
    if (*p != '.') break;
    *w++ = '.';
    ++p;
  }
  out.resize(static_cast<std::size_t>(w - base));
  return simple;
}

}  // namespace

bool is_plainly_index_free(std::string_view path) {
  return !lies_in_row(path) && !path.starts_with('.') &&
         !path.ends_with('.') && path.find("..") == std::string_view::npos;
}

std::string index_free_path(std::string_view path) {
  // Without brackets and without empty segments a path is already its own index-free form.
  if (is_plainly_index_free(path)) return std::string(path);
  std::string out;
  out.reserve(path.size());
  if (simple_index_free_path(path, out)) return out;
  return join_key_segments(parse_path(path));
}

void index_free_path_into(std::string_view path, std::string& out) {
  // The simple form first: it covers plain paths too (one scan instead of two), and where it
  // does not apply the answer is what it was, the path itself or the parser's.
  if (simple_index_free_path(path, out)) return;
  if (is_plainly_index_free(path)) {
    out.assign(path);
  } else {
    out = join_key_segments(parse_path(path));
  }
}

bool IndexFreePathWriter::same_form_as_last_head(std::string_view head) const {
  // "{stem}[{n}]" after "{stem}[{m}]" (the next instance of one group), the last head being of
  // the simple form: a closed bracket whose text holds no ".", "[" or "]" after the same stem
  // leaves the simple form and what it gives as they were.
  if (head.size() < 3 || head.back() != ']' || head_.empty() || head_.back() != ']') return false;
  const std::size_t open = last_bracket_open(head);
  if (open == std::string_view::npos || open + 2 >= head.size() || open >= head_.size() ||
      head_[open] != '[' || std::memcmp(head.data(), head_.data(), open) != 0 ||
      lies_in_row(head_, open + 1)) {
    return false;
  }
  for (std::size_t i = open + 1; i + 1 < head.size(); ++i) {
    if (head[i] == '.' || head[i] == ']') return false;
  }
  return true;
}

void IndexFreePathWriter::write(std::string_view path, std::string& out) {
  // A path "{head}.{tail}" whose tail is one plain key (no bracket, no dot) and whose head is of
  // the simple form (see simple_index_free_path) is of the simple form too, and its form is the
  // head's form, ".", then the tail. Any other path is written as index_free_path_into writes it.
  // One backward scan finds the last "." and checks the tail on the way.
  std::size_t dot = path.size();
  while (dot > 0) {
    const char c = path[dot - 1];
    if (c == '.' || c == '[' || c == ']') break;
    --dot;
  }
  if (dot == 0 || dot == path.size() || path[dot - 1] != '.') {
    index_free_path_into(path, out);
    return;
  }
  const std::size_t head_size = dot - 1;
  if (!has_head_ || head_size != head_.size() ||
      std::memcmp(path.data(), head_.data(), head_size) != 0) {
    const std::string_view head = path.substr(0, head_size);
    if (!(head_simple_ && same_form_as_last_head(head))) {
      head_simple_ = simple_index_free_path(head, head_free_);
    }
    head_.assign(head);
    has_head_ = true;
  }
  if (!head_simple_) {
    index_free_path_into(path, out);
    return;
  }
  const std::size_t tail_size = path.size() - dot;
  out.resize(head_free_.size() + 1 + tail_size);
  char* w = out.data();
  std::memcpy(w, head_free_.data(), head_free_.size());
  w += head_free_.size();
  *w++ = '.';
  std::memcpy(w, path.data() + dot, tail_size);
}

std::optional<std::pair<std::string, std::uint64_t>> split_instance_path(std::string_view path) {
  // A row's path written plainly (the common case: every path the expansion makes) splits at
  // its last "[" without a parse.
  if (const std::size_t open = last_bracket_open(path);
      open != std::string_view::npos && open > 0) {
    const std::optional<std::uint64_t> index =
        read_written_index(path.substr(open + 1, path.size() - open - 2));
    const std::string_view group = path.substr(0, open);
    if (index && is_plain_path_text(group)) {
      return std::pair<std::string, std::uint64_t>(std::string(group), *index);
    }
  }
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
  if (!lies_in_row(item_path)) return std::string(text);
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
    const std::string replacement = one_based_path_text(pair->indexed_prefix);
    working = apply_pair(working, *pair, replacement);
    // The group named by its full key path (`$order.items.qty` for the group order.items) is
    // tied to the instance as its own key is; `$order.items[*].qty` keeps its column meaning.
    std::string key_path = index_free_path(pair->indexed_prefix);
    if (key_path != pair->group_key) {
      working = apply_pair(working, RepeatRefPair{std::move(key_path), {}}, replacement);
    }
  }
  return working;
}

std::string instantiate_wildcard_expression(std::string_view expression, std::string_view prefix,
                                            std::uint64_t index) {
  std::string needle = "$";
  needle.append(prefix).append("[*]");
  std::string replacement = "$";
  replacement.append(prefix).append("[").append(std::to_string(index)).append("]");
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = expression.find(needle, from);
    if (at == std::string_view::npos) break;
    out.append(expression.substr(from, at - from));
    out += replacement;
    from = at + needle.size();
  }
  out.append(expression.substr(from));
  return out;
}

namespace {

// The index levels of an item path: for each "[n]" the path before it with every earlier index
// written "[*]", and n; outermost first.
std::vector<std::pair<std::string, std::uint64_t>> instance_levels(std::string_view instance) {
  std::vector<std::pair<std::string, std::uint64_t>> levels;
  std::string prefix;
  std::size_t from = 0;
  for (std::optional<Bracket> bracket = find_bracket(instance); bracket && bracket->closed();
       bracket = find_bracket(instance, from)) {
    prefix.append(instance.substr(from, bracket->open - from));
    // The parser's reading of the digits ("+1" and "01" are 1), as the expansion's own paths
    // never differ under it.
    const std::optional<std::uint64_t> index = parse_unsigned_decimal(bracket->inner(instance));
    if (index) {
      levels.emplace_back(prefix, *index);
      prefix.append("[*]");
    } else {
      prefix.append(instance.substr(bracket->open, bracket->end() - bracket->open));
    }
    from = bracket->end();
  }
  return levels;
}

}  // namespace

std::string instantiate_instance_levels(std::string_view expression, std::string_view instance) {
  std::string out(expression);
  if (expression.find("[*]") == std::string_view::npos) return out;
  const auto levels = instance_levels(instance);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    out = instantiate_wildcard_expression(out, it->first, it->second + 1);
  }
  return out;
}

std::string instantiate_instance_message(std::string_view message, std::string_view instance) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = message.find("{{", from);
    if (open == std::string_view::npos) break;
    if (message.substr(open + 2, 2) == "{{") {
      out.append(message.substr(from, open + 4 - from));
      from = open + 4;
      continue;
    }
    const std::size_t close = message.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(message.substr(from, open + 2 - from));
    out.append(
        instantiate_instance_levels(message.substr(open + 2, close - open - 2), instance));
    from = close;
  }
  out.append(message.substr(from));
  return out;
}

}  // namespace quorvane::eval
