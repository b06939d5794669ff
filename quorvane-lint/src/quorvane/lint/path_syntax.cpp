/*
 * Checks and reads the dotted/bracket paths of companion documents, plus small format tests.
 * `validate_path_syntax` decodes code points one at a time and gathers key text in `pending`. It
 * emits a key at each '.', at '[' and at the end, and a bracket segment for each "[...]".
 * `parse_reference_path` adds the root "#". `resolve_item_path` rebuilds the dotted text key by
 * key and looks each prefix up in the item index. `check_interpolation` hands each "{{ }}" body to
 * the ZUX parser. The remaining functions are independent string tests.
 */
#include "quorvane/lint/path_syntax.h"

#include <fmt/format.h>

#include "quorvane/path_utils.h"
#include "qv/platform/unicode.h"
#include "zux/parser.h"

namespace quorvane::lint {

namespace {

// Each character is decoded as a code point, so any Unicode White_Space counts, not only ASCII
// spaces.
bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (qv::platform::is_white_space(qv::platform::next_code_point(text, pos))) return true;
  }
  return false;
}

// fmt::runtime is needed because the format is not a compile-time constant; each caller's format
// has one {} for the whole path.
std::string whole(std::string_view format, std::string_view path) {
  return fmt::format(fmt::runtime(format), path);
}

}  // namespace

std::expected<LintPath, std::string> validate_path_syntax(std::string_view path, PathSyntaxMode mode) {
  if (path.empty()) return std::unexpected(std::string("path must not be empty"));
  // Rejecting leading, trailing and doubled dots up front ("a..b", ".a", "a.") means a '.' in the
  // loop never ends an empty key component.
  if (path.front() == '.' || path.back() == '.' || path.find("..") != std::string_view::npos) {
    return std::unexpected(whole("invalid dotted path syntax: '{}'", path));
  }
  LintPath segments;
  std::string pending;
  // True at the start and after every '.', so "[0]" and "a.[0]" are rejected while "a[0][1]" is
  // accepted, since a ']' clears it.
  bool component_start = true;
  std::optional<std::string> error;

  // Checks and pushes the pending key; false (with `error` set) for an attribute segment
  // outside an XML path.
  auto push_key = [&]() -> bool {
    // Only called when `pending` is non-empty, so front() is valid.
    if (mode != PathSyntaxMode::Xml && pending.front() == '@') {
      error = fmt::format("attribute segment '{}' is only valid for XML targets", pending);
      return false;
    }
    segments.push_back(LintPathSegment::key(std::move(pending)));
    pending.clear();
    return true;
  };

  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t start = pos;
    const char32_t cp = qv::platform::next_code_point(path, pos);
    if (cp == U'.') {
      // After a bracket, `pending` is empty, so "a[0].b" only resets the component start here.
      if (!pending.empty() && !push_key()) return std::unexpected(std::move(*error));
      component_start = true;
    } else if (qv::platform::is_white_space(cp)) {
      return std::unexpected(whole("path segment contains whitespace: '{}'", path));
    } else if (cp == U'[') {
      if (!pending.empty()) {
        if (!push_key()) return std::unexpected(std::move(*error));
      } else if (component_start) {
        return std::unexpected(whole("bracket segment cannot start a path component: '{}'", path));
      }
      // The search starts past '[' and ends at the first ']'. So "a[b[c]]" has content "b[c" and
      // then fails on the stray ']' as an unmatched bracket.
      const std::size_t close = path.find(']', pos);
      if (close == std::string_view::npos) {
        return std::unexpected(whole("unclosed bracket in path: '{}'", path));
      }
      const std::string_view content = path.substr(pos, close - pos);
      if (content.empty()) return std::unexpected(whole("empty bracket segment in path: '{}'", path));
      // Order matters: "*", "+" and "-" are matched before the numeric test. Only content that is
      // neither those nor an index is checked for white space.
      if (content == "*") {
        segments.push_back(LintPathSegment::wildcard());
      } else if (content == "+" || content == "-") {
        segments.push_back(LintPathSegment::bracket_key(std::string(content)));
      } else if (auto n = parse_unsigned_decimal(content)) {
        segments.push_back(LintPathSegment::index_of(*n));
      } else if (has_white_space(content)) {
        return std::unexpected(whole("bracket segment contains whitespace: '{}'", path));
      } else {
        segments.push_back(LintPathSegment::bracket_key(std::string(content)));
      }
      pos = close + 1;
      component_start = false;
    } else if (cp == U']') {
      return std::unexpected(whole("unmatched closing bracket in path: '{}'", path));
    } else {
      // The raw UTF-8 bytes of the code point are appended, so keys keep their exact spelling.
      pending.append(path.substr(start, pos - start));
      component_start = false;
    }
  }
  // A path ending in ']' leaves `pending` empty, so only a trailing key is flushed here.
  if (!pending.empty() && !push_key()) return std::unexpected(std::move(*error));
  return segments;
}

std::expected<LintPath, std::string> parse_reference_path(std::string_view path, bool allow_root) {
  // Without `allow_root`, "#" goes to the syntax check and is read as an ordinary key.
  if (allow_root && path == "#") return LintPath{LintPathSegment::root()};
  return validate_path_syntax(path, PathSyntaxMode::Plain);
}

std::expected<const ItemIndexEntry*, std::string> resolve_item_path(std::string_view path,
                                                                    const ItemIndex& index,
                                                                    bool allow_root) {
  auto segments = parse_reference_path(path, allow_root);
  if (!segments) return std::unexpected(std::move(segments.error()));
  // A successful nullptr stands for the root; callers tell it apart from "no item" by the text.
  if (segments->size() == 1 && segments->front().kind == LintPathSegment::Kind::Root) {
    return static_cast<const ItemIndexEntry*>(nullptr);
  }
  std::string accumulated;
  const ItemIndexEntry* current = nullptr;
  for (const LintPathSegment& segment : *segments) {
    switch (segment.kind) {
      case LintPathSegment::Kind::Key:
      case LintPathSegment::Kind::BracketKey: {
        // Index segments add nothing to the lookup text. So "group[0].name" looks up "group" and
        // then "group.name".
        if (!accumulated.empty()) accumulated += '.';
        accumulated += segment.text;
        current = index.find_path(accumulated);
        // An unknown prefix ends the resolution with nullptr, not an error, and the rest of the
        // path is not checked.
        if (current == nullptr) return static_cast<const ItemIndexEntry*>(nullptr);
        break;
      }
      case LintPathSegment::Kind::Index:
      case LintPathSegment::Kind::Wildcard:
        // `current` is the item from the last key, so in "a[0][1]" both indexes need "a" to be
        // repeatable.
        if (!current || !current->repeatable) {
          return std::unexpected(fmt::format("path uses an index or wildcard on non-repeatable item: {}", path));
        }
        break;
      case LintPathSegment::Kind::Root: break;
    }
  }
  return current;
}

void check_interpolation(std::string_view text, std::string_view path, LintCode code,
                         std::string_view label, std::vector<LintDiagnostic>& diagnostics) {
  auto report = [&](std::string message) {
    // Every finding is an error of pass 9, enriched before it is stored.
    diagnostics.push_back(
        enrich_with_registry(LintDiagnostic::error(code, 9, std::string(path), std::move(message))));
  };
  std::size_t pos = 0;
  // At least two characters must remain, since "{{" is the shortest thing worth matching.
  while (pos + 2 <= text.size()) {
    if (text[pos] == '\\') {
      // A backslash before "{{" skips all three characters, so "\{{x}}" is not checked; any other
      // backslash skips only itself.
      pos += text.substr(pos + 1, 2) == "{{" ? 3 : 1;
      continue;
    }
    if (text.substr(pos, 2) != "{{") {
      ++pos;
      continue;
    }
    // The first "}}" closes the segment; braces inside the expression are not counted.
    const std::size_t close = text.find("}}", pos + 2);
    if (close == std::string_view::npos) {
      // Returning here means no later segment of the text is reported.
      report(fmt::format("{} interpolation is missing a closing '}}' delimiter", label));
      return;
    }
    // The body is trimmed, so "{{  }}" counts as empty.
    const std::string_view inner = qv::platform::trim_white_space(text.substr(pos + 2, close - pos - 2));
    if (inner.empty()) {
      report(fmt::format("{} interpolation must contain a ZUX expression", label));
    } else if (auto parsed = zux::parse(inner); !parsed) {
      report(fmt::format("{} interpolation ZUX parse error: {}", label, parsed.error().display()));
    }
    pos = close + 2;
  }
}

std::string path_segment_text(const LintPathSegment& segment) {
  switch (segment.kind) {
    case LintPathSegment::Kind::Root: return "#";
    case LintPathSegment::Kind::Key:
    case LintPathSegment::Kind::BracketKey: return segment.text;
    case LintPathSegment::Kind::Wildcard: return "[*]";
    case LintPathSegment::Kind::Index: return fmt::format("[{}]", segment.index);
  }
  // Reached only by an enum value outside the declared kinds.
  return {};
}

std::vector<std::string> segment_texts(const LintPath& segments) {
  std::vector<std::string> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back(path_segment_text(s));
  return out;
}

bool looks_dynamic(std::string_view text) {
  const std::string_view t = qv::platform::trim_white_space(text);
  if (t.empty()) return false;
  if (t.find("{{") != std::string_view::npos) return true;
  // This test runs on the trimmed text, so " $x" counts as dynamic.
  return t.front() == '$' || t.front() == '=' || t.front() == '@';
}

std::optional<std::uint32_t> parse_u32_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    // Signs and any other non-digit reject the whole text.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit keeps `value` at or below 2^32-1 before the next multiply, so the
    // 64-bit accumulator cannot overflow on long runs.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<IsoDate> is_iso_date(std::string_view text) {
  // The fixed dash positions plus the digit-only parts reject forms like "+202-01-01" or
  // "2024-1-01".
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = parse_u32_digits(text.substr(0, 4));
  auto month = parse_u32_digits(text.substr(5, 2));
  auto day = parse_u32_digits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: "1900-02-29" is rejected and "2000-02-29" accepted.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const std::uint32_t last = *month == 2 && leap ? 29 : kDays[*month - 1];
  if (*day < 1 || *day > last) return std::nullopt;
  return IsoDate{*year, static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
}

bool is_iso_duration(std::string_view text) {
  // A lone "P" is rejected by the length check.
  if (text.size() < 2 || text.front() != 'P') return false;
  bool in_time = false;
  bool time_component = false;
  std::size_t i = 1;
  while (i < text.size()) {
    if (text[i] == 'T') {
      if (in_time) return false;
      in_time = true;
      ++i;
      continue;
    }
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An empty digit run fails, so a designator without a number ("PD", "PTH") is rejected, as is
    // a run over 32 bits.
    if (!parse_u32_digits(text.substr(digits_start, i - digits_start))) return false;
    // Digits that run to the end without a designator ("P5") are rejected.
    if (i == text.size()) return false;
    const std::string_view designators = in_time ? "HMS" : "YMWD";
    // The designator set depends on the side of 'T', so "P1M" is months and "PT1M" minutes.
    if (designators.find(text[i]) == std::string_view::npos) return false;
    ++i;
    time_component = time_component || in_time;
  }
  // A 'T' with no time component after it fails: "P1DT" and "PT" are rejected.
  return !in_time || time_component;
}

bool is_version_string(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Any empty part fails: "", ".1", "1." and "1..2".
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace quorvane::lint
