#include "quorvane/lint/semantic_helpers.h"

#include <unordered_set>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "quorvane/path_utils.h"
#include "qv/platform/json.h"
#include "qv/platform/unicode.h"

namespace quorvane::lint {
namespace {

// Messages also escape combining marks, which would otherwise join the quote before them.
bool shows_escaped(char32_t cp) {
  return qv::platform::is_non_printable(cp) ||
         u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // next_code_point moves `pos` past one code point, so `start`..`pos` covers that code point's
    // bytes and the raw branch below can copy them unchanged.
    const char32_t cp = qv::platform::next_code_point(text, pos);
    // Inside the switch, `continue` goes on to the next code point of the while loop and skips the
    // checks below.
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (shows_escaped(cp)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      out += "\\u{fffd}";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out.push_back('"');
}

// A caller's value is quoted cut short (`message_excerpt`): a finding never holds a text the size
// of its input.
std::string quoted_text(std::string_view text) {
  const std::string excerpt = qv::platform::message_excerpt(text);
  std::string out;
  // Quoting never shrinks the excerpt, so this reserve is only a lower bound: the excerpt's bytes
  // plus the two quotes.
  out.reserve(excerpt.size() + 2);
  append_quoted(out, excerpt);
  return out;
}

std::string quoted_optional(const std::optional<std::string>& text) {
  // Example: an absent value gives None, and the text a"b gives Some("a\"b") with the inner quote
  // escaped.
  if (!text) return "None";
  std::string out = "Some(";
  append_quoted(out, qv::platform::message_excerpt(*text));
  out.push_back(')');
  return out;
}

bool is_plain_path_key(std::string_view key) {
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    // Any other byte, including every byte of a multi-byte UTF-8 character, makes the key
    // bracketed.
    if (!ok) return false;
  }
  return true;
}

std::string join_path_key(std::string_view path, std::string_view key) {
  std::string out(path);
  // Example: path "$.items" with key "age" gives "$.items.age", and with key "first name" it gives
  // "$.items["first name"]".
  if (is_plain_path_key(key)) {
    out.push_back('.');
    out.append(key);
  } else {
    out.push_back('[');
    qv::platform::append_json_string(out, key);
    out.push_back(']');
  }
  return out;
}

std::string json_value_text(const boost::json::value& value) {
  if (const boost::json::string* s = value.if_string()) return std::string(*s);
  return qv::platform::to_json_text(value);
}

std::string path_without_indices(std::string_view path) {
  return join_key_segments(parse_path(path));
}

std::string join_rule_path(const std::optional<std::string>& prefix, std::string_view path) {
  // Example: prefix "group" with "age" gives "group.age", while "#/defs/x" stays as it is whether
  // or not a prefix is given.
  if (prefix && (path.empty() || path.front() != '#')) return fmt::format("{}.{}", *prefix, path);
  return std::string(path);
}

std::optional<std::string> group_key_path(const ItemKindEntry& entry) {
  if (!entry.is_group) return std::nullopt;
  return entry.key_path;
}

std::optional<ModuleLockRef> read_module_lock_ref(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const boost::json::value* v = object->if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
  };
  std::optional<std::string> id = text("id");
  std::optional<std::string> version = text("version");
  // Both `id` and `version` must be strings. A missing or non-string `publisher` or `lockHash`
  // only leaves that field empty.
  if (!id || !version) return std::nullopt;
  return ModuleLockRef{std::move(*id), std::move(*version), text("publisher"), text("lockHash")};
}

bool occurrences_collide(std::span<const IdOccurrence> occurrences) {
  // Documents are compared by pointer, not by content, so two equal documents parsed separately
  // still collide. An empty span or a span with one entry gives false.
  const boost::json::value* first = occurrences.empty() ? nullptr : occurrences.front().document;
  for (const IdOccurrence& occurrence : occurrences) {
    if (occurrence.document != first) return true;
  }
  return false;
}

std::optional<std::string> next_name_not_in(std::span<const std::string> names, std::size_t& start,
                                            const boost::json::object* object) {
  while (start < names.size()) {
    // `start` moves past every name examined, skipped ones included, so repeated calls resume
    // after the last name returned. Example: names [a, b, c] from 0, with an object holding a,
    // return b and leave `start` at 2.
    const std::string& name = names[start++];
    if (object == nullptr || !object->contains(name)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> object_name(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  const boost::json::value* name = object->if_contains("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return std::string(name->get_string());
}

std::optional<std::string> required_visible_item_text(
    const std::unordered_map<std::string, ItemCoverageFacts>& items,
    const std::unordered_map<std::string, BindTexts>& binds, std::string_view path,
    const std::optional<std::string>& required) {
  const auto item = items.find(std::string(path));
  if (item == items.end()) return std::nullopt;
  if (!item->second.first || item->second.second) return std::nullopt;
  if (!required || qv::platform::trim_white_space(*required) != "true") return std::nullopt;
  if (!binds.empty()) {
    // Checks every dotted prefix, ending with the full path: for "a.b.c" the binds of "a", "a.b"
    // and "a.b.c". A relevant text of "false" on any of them hides the item.
    std::size_t end = 0;
    while (true) {
      const std::size_t dot = path.find('.', end);
      const std::string prefix(path.substr(0, dot));
      const auto bind = binds.find(prefix);
      if (bind != binds.end() && bind->second.relevant &&
          qv::platform::trim_white_space(*bind->second.relevant) == "false") {
        return std::nullopt;
      }
      // When `find` returns npos, `prefix` was the whole path, so the loop ends after checking it.
      if (dot == std::string_view::npos) break;
      end = dot + 1;
    }
  }
  return item->second.text;
}

}  // namespace quorvane::lint
