#include "quorvane/registry_client/name.h"

namespace quorvane {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// name    := "x-" segment { '-' segment }
// segment := [a-z] { [a-z0-9] }
bool is_extension_name(std::string_view name) {
  if (!name.starts_with("x-")) return false;
  std::string_view rest = name.substr(2);
  if (rest.empty()) return false;
  bool segment_start = true;
  for (char c : rest) {
    if (segment_start) {
      if (!is_lower(c)) return false;
      segment_start = false;
    } else if (c == '-') {
      segment_start = true;
    } else if (!is_lower(c) && !is_digit(c)) {
      return false;
    }
  }
  return !segment_start;  // a trailing '-' leaves an empty last segment
}

}  // namespace quorvane
