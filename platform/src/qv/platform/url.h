// The WHATWG URL Standard's basic URL parser, without a base URL and without a state override:
// enough to answer "is this text a valid absolute URL" for URI-typed form fields, and to give the
// parsed record (with its serialisation) so that the parser can be checked component by
// component against the web-platform-tests data.
//
// Hosts of special schemes go through the standard's host parser: percent-decoding, domain to
// ASCII (an all-ASCII domain is only lower-cased; any other goes through ICU's UTS #46
// processing with CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, nontransitional), the forbidden domain code points, IPv4 numbers in
// every radix the standard accepts, and bracketed IPv6 addresses.
//
// Input is UTF-8; an ill-formed sequence reads as U+FFFD, as a browser's string conversion would.
// Work is linear in the input's length and nothing here throws except std::bad_alloc. Used by
// field validation of "uri" values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// One parsed URL. Texts are already percent-encoded as the standard's serialiser writes them.
struct UrlRecord {
  std::string scheme;  // lower-case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host (IPv6 in brackets); "" for an empty host
  std::optional<std::uint16_t> port;  // absent for no port and for the scheme's default port
  bool has_opaque_path = false;
  std::string opaque_path;  // the path of a URL such as mailto:x when `has_opaque_path`
  std::vector<std::string> path;  // the segments of a hierarchical path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The standard's URL serialiser (the `href`).
  std::string href() const;
};

// Parses `input` as an absolute URL (no base URL). Leading and trailing C0 controls and blanks
// are ignored and tabs and newlines anywhere are removed, as the standard says. Absent when the
// parser returns failure.
std::optional<UrlRecord> parse_absolute_url(std::string_view input);

// True when `input` parses as an absolute URL.
bool is_valid_absolute_url(std::string_view input);

}  // namespace qv::platform
