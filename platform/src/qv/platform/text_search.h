// Substring search in time linear in the text and the needle, whatever their contents.
//
// The library searches (std::string_view::find, std::search, the Boyer-Moore-Horspool searcher)
// compare a needle against every candidate position and can take O(text x needle) steps on
// crafted input: a text of a few megabytes and a needle of a few hundred kilobytes then take
// minutes. `TextSearch` prepares the needle once (Knuth-Morris-Pratt failure links, one word per
// needle byte) and finds each occurrence in one left-to-right pass that never steps back in the
// text; short needles, whose worst case is linear anyway, go to the library search.
//
// Byte-exact, no Unicode awareness: an occurrence of a valid UTF-8 needle in valid UTF-8 text
// always starts at a character boundary. The needle is borrowed and must outlive the searcher.
// Used by the text builtins of the expression language (contains, replace, format) and the
// mapping engine's splitting of texts. `split_text` cuts a text at a short fixed separator: the
// dots of a path (mapping) or a domain (URL check), the colons of a time (date builtins), "||" of
// a version constraint (the linter's target pairing).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qv::platform {

class TextSearch {
 public:
  // Needles up to this many bytes use the library search: at most this many comparisons per
  // text byte.
  static constexpr std::size_t kShortNeedle = 16;

  explicit TextSearch(std::string_view needle);

  // The byte offset of the first occurrence of the needle that starts at or after `from`, or
  // std::string_view::npos. The empty needle occurs at `from` (when `from` <= text.size()).
  // Takes O(text.size() - from + needle.size()) steps, so finding successive non-overlapping
  // occurrences (each search starting after the last hit) is linear in the text as a whole.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

 private:
  std::string_view needle_;
  std::vector<std::size_t> border_;  // border_[i]: longest proper border of needle[0, i]
};

// Whether `needle` occurs in `text`, in linear time.
bool text_contains(std::string_view text, std::string_view needle);

// The pieces of `text` between the non-overlapping occurrences of `separator`, left to right,
// empty pieces included: one more piece than occurrences ("a..b" at "." gives "a", "", "b"; ""
// gives one empty piece). An empty separator gives `text` whole. The pieces view `text`.
std::vector<std::string_view> split_text(std::string_view text, std::string_view separator);

}  // namespace qv::platform
