// Backtracking regular expressions over PCRE2, for patterns that need look-around or
// back-references (registry constraint patterns of form fields). Linear-time matching is RE2's
// job elsewhere; this wrapper exists because such patterns cannot run there.
//
// Every search runs under three limits, so a hostile pattern or value cannot hang or exhaust
// the process: a match limit (calls of PCRE2's internal match function, the backtracking
// budget), a depth limit (nesting of backtracking points) and a heap limit (the memory PCRE2
// may take for them). A search that hits a limit reports `Aborted`; callers that only ask "did
// it match" count that as no match. Patterns and subjects are UTF-8; a subject with ill-formed
// UTF-8 is searched as the valid pieces between the bad bytes. A pattern that PCRE2 does not
// accept gives no compiled object: the caller decides what that means.
//
// A `BacktrackingRegex` owns its compiled code and is move-only (the code is freed once).
// `BacktrackingRegexCache` keeps the patterns of one call, bounded in number; there is no
// process-wide cache. Nothing here throws except std::bad_alloc. Used by field validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::platform {

struct BacktrackingLimits {
  // Calls of the internal match function per search: the backtracking budget.
  std::uint32_t match_limit = 1'000'000;
  // Nesting depth of backtracking points per search.
  std::uint32_t depth_limit = 100'000;
  // Heap memory for backtracking frames per search, in KiB.
  std::uint32_t heap_limit_kib = 64 * 1024;
};

enum class SearchResult { Match, NoMatch, Aborted };

class BacktrackingRegex {
 public:
  // The compiled pattern, or absent when PCRE2 rejects it (syntax error, ill-formed UTF-8).
  static std::optional<BacktrackingRegex> compile(std::string_view pattern);

  // Searches for the pattern anywhere in `subject` (unanchored; anchors belong in the pattern).
  SearchResult search(std::string_view subject, const BacktrackingLimits& limits = {}) const;

  // True only for a match; an aborted search counts as no match.
  bool matches(std::string_view subject, const BacktrackingLimits& limits = {}) const {
    return search(subject, limits) == SearchResult::Match;
  }

 private:
  struct CodeDeleter {
    void operator()(void* code) const;
  };
  explicit BacktrackingRegex(void* code) : code_(code) {}
  std::unique_ptr<void, CodeDeleter> code_;  // pcre2_code_8*
};

// Compiled patterns by source text, for the duration of one call. Holds at most `capacity`
// patterns; when full it starts over empty, so memory stays bounded whatever the input holds.
class BacktrackingRegexCache {
 public:
  explicit BacktrackingRegexCache(std::size_t capacity = 64) : capacity_(capacity) {}

  // The compiled pattern, or nullptr when it does not compile. The pointer stays valid until the
  // next call of `get`.
  const BacktrackingRegex* get(const std::string& pattern);

 private:
  std::size_t capacity_;
  std::unordered_map<std::string, std::optional<BacktrackingRegex>> entries_;
};

}  // namespace qv::platform
