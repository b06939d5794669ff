/*
 * Parses an absolute URL (one with no base URL) into a UrlRecord and writes the record back out
 * through `UrlRecord::href`. `preprocess` first decodes the UTF-8 into code points and strips the
 * text. The scheme then picks the state the parser starts in, and each state reads code points
 * into the username and password, host, port, path segments, query or fragment, percent-encoding
 * each part with its own encode set. Hosts go through `parse_host`: a bracketed IPv6 address,
 * opaque percent-encoding for non-special schemes, or percent-decoding and UTS #46 to ASCII
 * followed by an IPv4 parse when the last label is numeric.
 */
#include "qv/platform/url.h"

#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include "qv/platform/unicode.h"

namespace qv::platform {
namespace {

// Past-the-end marker returned by the `at` lambdas; it lies above U+10FFFF, so no decoded code
// point (at most U+10FFFF or U+FFFD) can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// Precondition: `c` is an ASCII hex digit; 'F' is lowered to 'f' and gives 15.
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// Picks the one- to four-byte form by the code point's range: U+00E9 is below 0x800 and gives C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reserves one byte per code point, which is the exact size when the text is all ASCII.
std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls below 0x20 and everything from 0x7F up are encoded in every set. The sets then differ
// only on printable ASCII: '?' passes in Query but is encoded in Path and Userinfo, and '/' is
// encoded only in Userinfo.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
    case EncodeSet::Path:
    case EncodeSet::Userinfo:
      break;
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '|';
}

// Only printable ASCII outside the set is written as its own byte. Everything else is written as
// %XX per UTF-8 byte in upper-case hex, e.g. U+00E9 gives %C3%A9.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// These schemes read '\' as a slash, require a non-empty host and take the SpecialQuery encode
// set.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL, which a host refuses only in part.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 ---------------------------------------------------------------------------------

// The IPv4 number parser. Values are saturated just above 2^32: anything that large fails the
// range checks of the callers either way, and the saturation keeps long digit runs from
// overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // A "0x" prefix selects hex, and a leading '0' followed by more characters selects octal: "0x"
  // alone gives 0, "010" gives 8, "08" fails on its '8', and "0" alone is decimal 0.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return 0;
  // 2^33 is above every limit `parse_ipv4` checks, and it keeps value * 16 + digit far from
  // overflowing 64 bits.
  constexpr std::uint64_t kSaturated = (std::uint64_t{1} << 33);
  std::uint64_t value = 0;
  for (char ch : input) {
    const char32_t c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Always returns at least one part: "a..b" gives "a", "", "b"; "" gives one empty part; a trailing
// dot gives a trailing empty part.
std::vector<std::string_view> split_on_dot(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// A final empty label (from a trailing dot) is ignored unless it is the only label. The host
// counts as numeric when its last label is all digits or parses as an IPv4 number, e.g. "0x1f";
// "example.com" ends in "com" and is not numeric.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dot(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dot(input);
  // One trailing dot is allowed: "1.2.3.4." reads as four numbers.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last must fit one byte; the last fills all the bytes left.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end as kEof, so look-ahead such as at(p + 1) never leaves the input.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  // A leading "::" counts as a piece: `piece` and `compress` both become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // A ':' at the start of a piece is the second colon of "::" (the first was taken after the
    // previous piece); a second "::" fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth is left at `p` and fails the check below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // Dotted IPv4 tail: the pointer rewinds to the piece's start, two pieces must be left (piece
    // <= 6), and exactly four decimal numbers 0..255 without leading zeros ("01" fails) are packed
    // two per piece.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' after a piece must be followed by more input, so "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces read after the "::" move to the end. For "::1", 1 lands in address[1] with piece 2 and
  // compress 1; the single swap moves it to address[7].
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the zeros of the compressed run.
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      // The piece before the run already wrote its ':', so "1:" plus ":" gives "1::";
      // [1,0,0,0,0,0,0,2] becomes "[1::2]", and a run at the end gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // Lower-case hex without leading zeros.
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- Hosts --------------------------------------------------------------------------------

const icu::IDNA& uts46() {
  // Created once, on the first call, with nontransitional processing and the Bidi and ContextJ
  // checks. A throw leaves the static uninitialized, so the next call tries again.
  static const std::unique_ptr<icu::IDNA> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        status));
    if (U_FAILURE(status) || idna == nullptr) throw std::logic_error("ICU UTS #46 is unavailable");
    return idna;
  }();
  return *instance;
}

// Errors that UTS #46 reports but that the URL Standard's settings turn off: CheckHyphens and
// VerifyDnsLength are false.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An all-ASCII domain is only lower-cased, without a trip through ICU; anything else goes through
// UTS #46 and fails on a call failure or on any error outside kIgnoredIdnaErrors.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string result;
  if (ascii) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  } else {
    // ICU takes int32 lengths.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&result);
    uts46().nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<std::int32_t>(domain.size())),
                             sink, info, status);
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.getErrors() & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, because its last character is '[' itself.
    if (input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Opaque hosts (non-special schemes) are not decoded: forbidden host code points fail, and the
  // rest are C0Control-encoded.
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      percent_encode(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Percent-decode the UTF-8 bytes, then read them back as UTF-8 with replacement.
  const std::string encoded = to_utf8(input);
  std::string bytes;
  bytes.reserve(encoded.size());
  // Only '%' with two hex digits after it is decoded; any other '%' is kept and then fails the
  // forbidden-domain check.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(encoded[i]);
    if (b == '%' && i + 2 < encoded.size() && is_ascii_hex(static_cast<unsigned char>(encoded[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(encoded[i + 2]))) {
      bytes.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(encoded[i + 1])) * 16 +
                                        hex_value(static_cast<unsigned char>(encoded[i + 2]))));
      i += 2;
    } else {
      bytes.push_back(static_cast<char>(b));
    }
  }
  std::string domain;
  domain.reserve(bytes.size());
  // Decoded bytes may be ill-formed, and each maximal ill-formed run becomes one U+FFFD before the
  // IDNA step.
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(domain, next_code_point(bytes, pos));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

// --- Paths --------------------------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Also matches "%2E", since the comparison ignores ASCII case.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
// above the drive.
void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and blanks go; tabs and newlines anywhere go.
std::u32string preprocess(std::string_view input) {
  // Decoding first makes each ill-formed byte run one U+FFFD, and the strip below works on code
  // points.
  std::u32string cps;
  cps.reserve(input.size());
  for (std::size_t pos = 0; pos < input.size();) cps.push_back(next_code_point(input, pos));
  std::size_t begin = 0, end = cps.size();
  while (begin < end && cps[begin] <= 0x20) ++begin;
  while (end > begin && cps[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = cps[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

enum class State {
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

std::optional<UrlRecord> parse_absolute_url(std::string_view text) {
  const std::u32string input = preprocess(text);
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : kEof; };

  UrlRecord url;
  // Scheme start and scheme: without a base URL, anything but a scheme followed by ":" fails.
  if (n == 0 || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t p = 0;
  while (p < n && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' ||
                   input[p] == '-' || input[p] == '.')) {
    url.scheme.push_back(static_cast<char>(ascii_lower(input[p])));
    ++p;
  }
  if (at(p) != ':') return std::nullopt;
  const bool special = is_special_scheme(url.scheme);
  State state;
  if (url.scheme == "file") {
    state = State::File;
  } else if (special) {
    state = State::SpecialAuthoritySlashes;
  } else if (at(p + 1) == '/') {
    state = State::PathOrAuthority;
    ++p;
  } else {
    url.has_opaque_path = true;
    state = State::OpaquePath;
  }
  ++p;  // past the ":" (or the "/" of path-or-authority)

  // Holds userinfo, host or port code points until their end is known.
  std::u32string buffer;  // raw code points for the authority and host states
  std::string segment;    // the percent-encoded path segment being built
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // '\' counts as a slash only for special schemes.
  auto is_slash = [&](char32_t c) { return c == '/' || (special && c == '\\'); };
  auto ends_authority = [&](char32_t c) { return c == kEof || c == '?' || c == '#' || is_slash(c); };

  // `p` is the pointer; a state that "decreases the pointer" sets `reconsume`.
  for (;;) {
    const char32_t c = at(p);
    bool reconsume = false;
    switch (state) {
      case State::SpecialAuthoritySlashes:
        // Consumes the first slash here and the second through the advance at the end of the loop;
        // further slashes or backslashes are skipped by the next state.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          reconsume = true;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          reconsume = true;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          reconsume = true;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // A later '@' means the earlier one belonged to the userinfo: "a@b@host" gives the
          // username "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ':' separates username from password; later colons are encoded into
            // the password.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= buffer.size();
          buffer.clear();
          state = State::Host;
          reconsume = true;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (ends_authority(c)) {
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
          reconsume = true;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        // Any non-digit other than an authority end fails ("h:8x").
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long digit run fails before it can overflow.
              if (port > 65535) return std::nullopt;
            }
            const auto fallback = default_port(url.scheme);
            if (fallback && *fallback == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          reconsume = true;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        // A file URL always has a host, empty unless one is read.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          reconsume = true;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          reconsume = true;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          reconsume = true;
          const std::string raw = to_utf8(buffer);
          if (is_windows_drive_letter(raw)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            segment = raw;
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // The host "localhost" becomes the empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        // Special schemes consume one leading slash or backslash; a non-special path that is empty
        // at the end stays empty.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') reconsume = true;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') reconsume = true;
        }
        break;
      case State::Path:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (is_double_dot(segment)) {
            shorten_path(url);
            if (!is_slash(c)) url.path.emplace_back();
          } else if (is_single_dot(segment) && !is_slash(c)) {
            url.path.emplace_back();
          } else if (!is_single_dot(segment)) {
            // The first segment of a file path normalizes a drive letter, so "C|" becomes "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
            url.path.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          percent_encode(segment, c, EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          const char32_t next = at(p + 1);
          // A space is kept as it is, except one right before '?' or '#': "mailto:a ?x" gives the
          // opaque path "a%20".
          url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode(url.opaque_path, c, EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe in queries.
          percent_encode(*url.query, c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;
      case State::Fragment:
        if (c != kEof) percent_encode(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    if (reconsume) continue;  // the same code point again, in the new state
    // Every state sees kEof exactly once (plus any reconsumes) before the loop ends, which lets
    // states close their open segment or host.
    if (p >= n) break;
    ++p;
  }
  return url;
}

bool is_valid_absolute_url(std::string_view input) { return parse_absolute_url(input).has_value(); }

std::string UrlRecord::href() const {
  std::string out = scheme;
  out.push_back(':');
  // Userinfo, host and port are written only when a host exists, even an empty one.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& s : path) {
      out.push_back('/');
      out += s;
    }
  }
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

}  // namespace qv::platform
