#include "qv/platform/text_search.h"

#include <cstring>

namespace qv::platform {

TextSearch::TextSearch(std::string_view needle) : needle_(needle) {
  if (needle_.size() <= kShortNeedle) return;
  // border_[i] is the length of the longest proper prefix of needle[0, i] that is also its
  // suffix: where a partial match of i + 1 bytes resumes after the next byte differs.
  border_.assign(needle_.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = border_[k - 1];
    if (needle_[i] == needle_[k]) ++k;
    border_[i] = k;
  }
}

std::size_t TextSearch::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string_view::npos;
  if (border_.empty()) return text.find(needle_, from);
  const std::size_t m = needle_.size();
  if (text.size() - from < m) return std::string_view::npos;
  std::size_t matched = 0;  // bytes of the needle matched just before position i
  std::size_t i = from;
  while (i < text.size()) {
    if (matched == 0) {
      // Skip ahead to the next byte that can begin a match.
      const void* hit = std::memchr(text.data() + i, needle_[0], text.size() - i);
      if (hit == nullptr) return std::string_view::npos;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (text.size() - i < m) return std::string_view::npos;
    }
    while (matched > 0 && text[i] != needle_[matched]) matched = border_[matched - 1];
    if (text[i] == needle_[matched]) ++matched;
    ++i;
    if (matched == m) return i - m;
  }
  return std::string_view::npos;
}

bool text_contains(std::string_view text, std::string_view needle) {
  return TextSearch(needle).find(text) != std::string_view::npos;
}

}  // namespace qv::platform
