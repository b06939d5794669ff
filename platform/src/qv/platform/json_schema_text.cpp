// URI references and ECMA-262 pattern translation for the JSON Schema validator.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "qv/platform/json_schema_detail.h"

namespace qv::platform::schema_detail {

// ---- URI references -------------------------------------------------------------------------

UriParts split_uri(std::string_view uri) {
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?   (RFC 3986 appendix B)
  UriParts p;
  // The scheme is the text before the first ':' when that ':' precedes any '/', '?' or '#' and is
  // not the first character. So "urn:x" has the scheme "urn" and "a/b:c" has none.
  std::size_t pos = 0;
  const std::size_t colon = uri.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && uri[colon] == ':') {
    p.scheme = uri.substr(0, colon);
    p.has_scheme = true;
    pos = colon + 1;
  }
  // A "//" right after the scheme, or at the start, opens an authority that runs to the next '/',
  // '?', '#' or the end.
  if (uri.substr(pos, 2) == "//") {
    const std::size_t start = pos + 2;
    const std::size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
    p.authority = uri.substr(start, end - start);
    p.has_authority = true;
    pos = end;
  }
  const std::size_t path_end = std::min(uri.find_first_of("?#", pos), uri.size());
  p.path = uri.substr(pos, path_end - pos);
  pos = path_end;
  if (pos < uri.size() && uri[pos] == '?') {
    const std::size_t end = std::min(uri.find('#', pos), uri.size());
    p.query = uri.substr(pos + 1, end - pos - 1);
    p.has_query = true;
    pos = end;
  }
  // Everything after the first '#' that follows the path and query is the fragment, later '#'
  // characters included.
  if (pos < uri.size() && uri[pos] == '#') {
    p.fragment = uri.substr(pos + 1);
    p.has_fragment = true;
  }
  return p;
}

namespace {

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Consumes the input front to back, moving one segment at a time into out, so "/a/b/../c/./d"
  // becomes "/a/c/d".
  std::string out;
  while (!in.empty()) {
    // Leading "../" and "./" of a relative path are dropped, so "../x" becomes "x".
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // "/.." removes the last segment already written, together with its slash; on an empty out
      // it removes nothing.
      const std::size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Copies one segment, with its leading '/' if it has one, up to the next '/'.
      const std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const std::size_t len = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace

std::string resolve_uri(std::string_view base, std::string_view ref) {
  const UriParts r = split_uri(ref);
  const UriParts b = split_uri(base);
  std::string scheme, authority, path, query;
  bool has_scheme = false, has_authority = false, has_query = false;
  if (r.has_scheme) {
    scheme = r.scheme;
    has_scheme = true;
    authority = r.authority;
    has_authority = r.has_authority;
    path = remove_dot_segments(r.path);
    query = r.query;
    has_query = r.has_query;
  } else {
    if (r.has_authority) {
      authority = r.authority;
      has_authority = true;
      path = remove_dot_segments(r.path);
      query = r.query;
      has_query = r.has_query;
    } else {
      // An empty reference path, as in "#foo" or "?q", keeps the base path, and keeps the base
      // query unless the reference has its own.
      if (r.path.empty()) {
        path = b.path;
        if (r.has_query) {
          query = r.query;
          has_query = true;
        } else {
          query = b.query;
          has_query = b.has_query;
        }
      } else {
        if (r.path.front() == '/') {
          path = remove_dot_segments(r.path);
        } else {
          std::string merged;
          if (b.has_authority && b.path.empty()) {
            merged = "/";
          } else {
            const std::size_t slash = b.path.rfind('/');
            if (slash != std::string_view::npos) merged = b.path.substr(0, slash + 1);
          }
          merged.append(r.path);
          // A relative base path (a schema without an absolute `$id`) keeps leading "../".
          path = (b.has_scheme || b.has_authority || merged.starts_with('/')) ? remove_dot_segments(merged)
                                                                              : merged;
        }
        query = r.query;
        has_query = r.has_query;
      }
      authority = b.authority;
      has_authority = b.has_authority;
    }
    scheme = b.scheme;
    has_scheme = b.has_scheme;
  }
  std::string out;
  // Reassembled as scheme ":" "//" authority path "?" query "#" fragment, each part only where
  // present.
  if (has_scheme) out.append(scheme).push_back(':');
  if (has_authority) out.append("//").append(authority);
  out.append(path);
  if (has_query) out.append("?").append(query);
  if (r.has_fragment) out.append("#").append(r.fragment);
  return out;
}

std::string_view strip_fragment(std::string_view uri) {
  const std::size_t hash = uri.find('#');
  return hash == std::string_view::npos ? uri : uri.substr(0, hash);
}

// A '%' followed by two hex digits of either case becomes one byte, so "a%2Fb" gives "a/b". "%G1",
// or a '%' with fewer than two characters after it, is copied unchanged.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Each character is examined once, so "a/b~" gives "/a~1b~0", and a "~1" already in the token
// becomes "~01" with no double escaping.
void append_pointer_token(std::string& pointer, std::string_view token) {
  pointer.push_back('/');
  for (char c : token) {
    if (c == '~') {
      pointer.append("~0");
    } else if (c == '/') {
      pointer.append("~1");
    } else {
      pointer.push_back(c);
    }
  }
}

// ---- ECMA-262 patterns ----------------------------------------------------------------------

namespace {

// ECMA-262 WhiteSpace and LineTerminator code points, as RE2 class contents.
constexpr std::string_view kEcmaSpace =
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";
// What `.` matches in ECMA-262 without the s flag: anything but a line terminator.
constexpr std::string_view kEcmaDot = "[^\\n\\r\\x{2028}\\x{2029}]";

// ECMA-262 Unicode property names RE2 knows only by their short form.
constexpr std::pair<std::string_view, std::string_view> kCategoryAliases[] = {
    {"Letter", "L"},
    {"Uppercase_Letter", "Lu"},
    {"Lowercase_Letter", "Ll"},
    {"Titlecase_Letter", "Lt"},
    {"Modifier_Letter", "Lm"},
    {"Other_Letter", "Lo"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Nonspacing_Mark", "Mn"},
    {"Spacing_Mark", "Mc"},
    {"Enclosing_Mark", "Me"},
    {"Number", "N"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Letter_Number", "Nl"},
    {"Other_Number", "No"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Connector_Punctuation", "Pc"},
    {"Dash_Punctuation", "Pd"},
    {"Open_Punctuation", "Ps"},
    {"Close_Punctuation", "Pe"},
    {"Initial_Punctuation", "Pi"},
    {"Final_Punctuation", "Pf"},
    {"Other_Punctuation", "Po"},
    {"Symbol", "S"},
    {"Math_Symbol", "Sm"},
    {"Currency_Symbol", "Sc"},
    {"Modifier_Symbol", "Sk"},
    {"Other_Symbol", "So"},
    {"Separator", "Z"},
    {"Space_Separator", "Zs"},
    {"Line_Separator", "Zl"},
    {"Paragraph_Separator", "Zp"},
    {"Other", "C"},
    {"Control", "Cc"},
    {"cntrl", "Cc"},
    {"Format", "Cf"},
    {"Surrogate", "Cs"},
    {"Private_Use", "Co"},
    {"Unassigned", "Cn"},
};

// The RE2 spelling of the ECMA-262 property expression inside \p{...}: a general category by
// long or short name (optionally as gc=/General_Category=), or a script (sc=/Script=/scx=/
// Script_Extensions=, the last two approximated by the script itself).
std::string re2_property(std::string_view name) {
  // Only the text after '=' is used, so "gc=Lu" gives "Lu", "Script=Greek" gives "Greek" and
  // "General_Category=Letter" gives "L". Names not in the table pass through unchanged for RE2 to
  // accept or reject.
  const std::size_t eq = name.find('=');
  if (eq != std::string_view::npos) name = name.substr(eq + 1);
  for (const auto& [alias, short_name] : kCategoryAliases) {
    if (alias == name) return std::string(short_name);
  }
  return std::string(name);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `n` hex digits at `pos`.
bool read_hex(std::string_view p, std::size_t pos, std::size_t n, std::uint32_t& out) {
  // Fails when fewer than n characters remain or one of them is not a hex digit; out may hold a
  // partial value then.
  if (pos + n > p.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int d = hex_digit(p[pos + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

}  // namespace

// Copies the pattern character by character, rewriting escapes, '.', character classes and group
// openers. The first construct with no RE2 form comes back as an error text instead of a pattern.
// in_class records whether the scan is inside [...], which changes how \s, \S, digit escapes, '['
// and ']' are handled.
std::expected<std::string, std::string> ecma_to_re2(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  bool class_negated = false;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected(std::string("pattern ends with a lone backslash"));
      const char e = p[i + 1];
      switch (e) {
        // \s expands to the ECMA whitespace set. Inside a class the set is spliced in bare so it
        // joins that class; outside it is wrapped in its own [...].
        case 's':
          if (in_class) {
            out.append(kEcmaSpace);
          } else {
            out.append("[").append(kEcmaSpace).append("]");
          }
          i += 2;
          continue;
        case 'S':
          // A negated set cannot be spliced into another class's contents, so [\S] is refused.
          if (in_class) {
            return std::unexpected(std::string("\\S inside a character class is not supported"));
          }
          out.append("[^").append(kEcmaSpace).append("]");
          i += 2;
          continue;
        case 'u': {
          std::uint32_t cp = 0;
          std::size_t used = 0;
          if (i + 2 < p.size() && p[i + 2] == '{') {
            const std::size_t close = p.find('}', i + 3);
            if (close == std::string_view::npos || close == i + 3 || close - (i + 3) > 6) {
              return std::unexpected(std::string("malformed \\u{...} escape"));
            }
            if (!read_hex(p, i + 3, close - (i + 3), cp) || cp > 0x10FFFF) {
              return std::unexpected(std::string("malformed \\u{...} escape"));
            }
            used = close + 1 - i;
          } else {
            if (!read_hex(p, i + 2, 4, cp)) return std::unexpected(std::string("malformed \\u escape"));
            used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t lo = 0;
              if (i + 12 <= p.size() && p.substr(i + 6, 2) == "\\u" && read_hex(p, i + 8, 4, lo) &&
                  lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                used = 12;
              }
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            return std::unexpected(std::string("a lone surrogate escape cannot match UTF-8 text"));
          }
          // Emitted in RE2's \x{...} form, so 0xE9 becomes "\x{E9}".
          out.append(fmt::format("\\x{{{:X}}}", cp));
          i += used;
          continue;
        }
        case 'c': {
          if (i + 2 < p.size() &&
              ((p[i + 2] >= 'a' && p[i + 2] <= 'z') || (p[i + 2] >= 'A' && p[i + 2] <= 'Z'))) {
            // The letter's code modulo 32 gives the control character: "\cJ" is 74 % 32 = 10,
            // emitted as "\x{A}".
            out.append(fmt::format("\\x{{{:X}}}", static_cast<unsigned>(p[i + 2]) % 32));
            i += 3;
            continue;
          }
          return std::unexpected(std::string("malformed \\c escape"));
        }
        case '0':
          // "\0" alone is NUL, while "\01" would be an octal escape and is refused.
          if (i + 2 < p.size() && p[i + 2] >= '0' && p[i + 2] <= '9') {
            return std::unexpected(std::string("octal escapes are not supported"));
          }
          out.append("\\x00");
          i += 2;
          continue;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          // Inside a class, \1 reads as octal; outside one, it is a back-reference. Neither has an
          // RE2 form.
          if (in_class) return std::unexpected(std::string("octal escapes are not supported"));
          return std::unexpected(std::string("back-references are not supported"));
        case 'k':
          return std::unexpected(std::string("named back-references are not supported"));
        case 'p':
        case 'P': {
          if (i + 2 < p.size() && p[i + 2] == '{') {
            const std::size_t close = p.find('}', i + 3);
            if (close == std::string_view::npos)
              return std::unexpected(std::string("malformed \\p{...} escape"));
            out.push_back('\\');
            out.push_back(e);
            // The name inside the braces is mapped through re2_property, so "\p{Letter}" becomes
            // "\p{L}". A form without braces, like "\pL", is copied as is.
            out.append("{").append(re2_property(p.substr(i + 3, close - i - 3))).append("}");
            i = close + 1;
            continue;
          }
          out.push_back('\\');
          out.push_back(e);
          i += 2;
          continue;
        }
        case '/':
          // ECMA allows "\/" as a literal slash; it is written bare.
          out.push_back('/');
          i += 2;
          continue;
        case '-':
          // Kept escaped so that a '-' inside a class stays a literal and does not form a range.
          out.append("\\-");
          i += 2;
          continue;
        default:
          // Other escapes, such as \d, \w, \b, \n or \., are copied unchanged and take RE2's
          // meaning.
          out.push_back('\\');
          out.push_back(e);
          i += 2;
          continue;
      }
    }
    if (in_class) {
      // Inside a class only ']' and '[' need handling here; escapes were dealt with above.
      if (c == ']') {
        in_class = false;
        out.push_back(']');
      } else if (c == '[') {
        // '[' is a literal inside an ECMA class; escaping it keeps RE2 from reading "[:" as the
        // start of a named class.
        out.append("\\[");
      } else {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    switch (c) {
      case '[':
        // ECMA's "[^]" matches any character, line terminators included. "[]" matches nothing and
        // is written as a class that excludes every code point.
        if (p.substr(i, 3) == "[^]") {
          out.append("(?s:.)");
          i += 3;
          continue;
        }
        if (p.substr(i, 2) == "[]") {
          out.append("[^\\x00-\\x{10FFFF}]");
          i += 2;
          continue;
        }
        in_class = true;
        out.push_back('[');
        ++i;
        // A leading '^' is copied together with the '[' so it is not taken as a class member.
        class_negated = i < p.size() && p[i] == '^';
        if (class_negated) {
          out.push_back('^');
          ++i;
        }
        continue;
      case '.':
        out.append(kEcmaDot);
        ++i;
        continue;
      case '(':
        // Look-behind is tested before named groups because "(?<=" and "(?<!" also begin with
        // "(?<".
        if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!") {
          return std::unexpected(std::string("look-ahead assertions are not supported"));
        }
        if (p.substr(i, 4) == "(?<=" || p.substr(i, 4) == "(?<!") {
          return std::unexpected(std::string("look-behind assertions are not supported"));
        }
        if (p.substr(i, 3) == "(?<") {
          // Named groups "(?<name>" take RE2's "(?P<name>" spelling.
          out.append("(?P<");
          i += 3;
          continue;
        }
        out.push_back('(');
        ++i;
        continue;
      default:
        out.push_back(c);
        ++i;
        continue;
    }
  }
  // A '[' still open at the end of the pattern is an error.
  if (in_class) return std::unexpected(std::string("unterminated character class"));
  return out;
}

}  // namespace qv::platform::schema_detail
