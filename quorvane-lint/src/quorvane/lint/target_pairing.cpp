#include "quorvane/lint/target_pairing.h"

#include "quorvane/path_utils.h"
#include "qv/platform/unicode.h"

namespace quorvane::lint {

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Splits at runs of White_Space; the pieces are non-empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool blank = qv::platform::is_white_space(qv::platform::next_code_point(text, pos));
    if (blank) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

bool is_wildcard_part(std::string_view part) { return part == "*" || part == "X" || part == "x"; }

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  const std::string_view release = text.substr(0, text.find('-'));
  const auto parts = split(release, ".");
  if (parts.size() > 3) return std::nullopt;
  std::uint64_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_unsigned_decimal(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

ConstraintVerdict version_matches_constraint(std::string_view comparator, std::string_view version) {
  if (comparator.find_first_of("xX*") != std::string_view::npos) {
    const auto version_parts = split(version, ".");
    if (version_parts.size() < 3) return ConstraintVerdict::Undecidable;
    const auto parts = split(comparator, ".");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      while (!part.empty() && part.front() == '=') part.remove_prefix(1);
      if (i >= version_parts.size()) return ConstraintVerdict::Undecidable;
      if (is_wildcard_part(part)) return ConstraintVerdict::Matches;
      if (part != version_parts[i]) return ConstraintVerdict::NoMatch;
    }
    return ConstraintVerdict::Matches;
  }
  enum class Op { Ge, Le, Gt, Lt, Eq } op = Op::Eq;
  std::string_view rest = comparator;
  if (rest.starts_with(">=")) {
    op = Op::Ge;
    rest.remove_prefix(2);
  } else if (rest.starts_with("<=")) {
    op = Op::Le;
    rest.remove_prefix(2);
  } else if (rest.starts_with('>')) {
    op = Op::Gt;
    rest.remove_prefix(1);
  } else if (rest.starts_with('<')) {
    op = Op::Lt;
    rest.remove_prefix(1);
  } else if (rest.starts_with('=')) {
    rest.remove_prefix(1);
  }
  const auto v = parse_release_version(version);
  if (!v) return ConstraintVerdict::Undecidable;
  const auto c = parse_release_version(rest);
  if (!c) return ConstraintVerdict::Undecidable;
  bool ok = false;
  switch (op) {
    case Op::Ge: ok = *v >= *c; break;
    case Op::Le: ok = *v <= *c; break;
    case Op::Gt: ok = *v > *c; break;
    case Op::Lt: ok = *v < *c; break;
    case Op::Eq: ok = *v == *c; break;
  }
  return ok ? ConstraintVerdict::Matches : ConstraintVerdict::NoMatch;
}

ConstraintVerdict compatible_versions_includes(std::string_view constraint, std::string_view version) {
  for (std::string_view raw : split(constraint, "||")) {
    const std::string_view alternative = qv::platform::trim_white_space(raw);
    if (alternative.empty()) continue;
    bool matched = false;
    if (alternative.find(' ') != std::string_view::npos) {
      matched = true;
      for (std::string_view piece : split_white_space(alternative)) {
        const ConstraintVerdict verdict = version_matches_constraint(piece, version);
        if (verdict == ConstraintVerdict::Undecidable) return ConstraintVerdict::Undecidable;
        matched = matched && verdict == ConstraintVerdict::Matches;
      }
    } else if (alternative.front() == '^' || alternative.front() == '~') {
      const auto base = parse_release_version(alternative.substr(1));
      if (!base) return ConstraintVerdict::Undecidable;
      const auto v = parse_release_version(version);
      if (!v) return ConstraintVerdict::Undecidable;
      if (alternative.front() == '^') {
        matched = v->major == base->major &&
                  std::pair(v->minor, v->patch) >= std::pair(base->minor, base->patch);
      } else {
        matched = v->major == base->major && v->minor == base->minor && v->patch >= base->patch;
      }
    } else {
      const ConstraintVerdict verdict = version_matches_constraint(alternative, version);
      if (verdict == ConstraintVerdict::Undecidable) return ConstraintVerdict::Undecidable;
      matched = verdict == ConstraintVerdict::Matches;
    }
    if (matched) return ConstraintVerdict::Matches;
  }
  return ConstraintVerdict::NoMatch;
}

std::string strip_bracket_segments(std::string_view path) { return strip_path_indices(path); }

std::string unescape_pointer_segment(std::string_view text, std::string_view escape, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!escape.empty() && text.substr(pos, escape.size()) == escape) {
      out += replacement;
      pos += escape.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

}  // namespace quorvane::lint
