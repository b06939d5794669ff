/*
 * Compiles a pattern once into owned PCRE2 code, then runs each search with a fresh match context
 * that carries the three limits and maps PCRE2's return code to Match, NoMatch or Aborted. The
 * cache keeps compile results by source text, so a pattern that repeats within one call is
 * compiled only once.
 */
#include "qv/platform/backtracking_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

namespace qv::platform {

void BacktrackingRegex::CodeDeleter::operator()(void* code) const {
  pcre2_code_free(static_cast<pcre2_code*>(code));
}

std::optional<BacktrackingRegex> BacktrackingRegex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // UTF mode so that "." and classes work on characters; MATCH_INVALID_UTF so that a subject
  // with bad bytes is searched instead of refused.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                                   nullptr);
  if (code == nullptr) return std::nullopt;
  return BacktrackingRegex(code);
}

SearchResult BacktrackingRegex::search(std::string_view subject, const BacktrackingLimits& limits) const {
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  // One offset pair is enough, because only whether a match exists is read, never where it is.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  if (context == nullptr || data == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(context.get(), limits.match_limit);
  pcre2_set_depth_limit(context.get(), limits.depth_limit);
  pcre2_set_heap_limit(context.get(), limits.heap_limit_kib);
  const int rc = pcre2_match(static_cast<const pcre2_code*>(code_.get()),
                             reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             data.get(), context.get());
  // A return of 0 only means the offset vector was too small for every group, and that still
  // counts as a match.
  if (rc >= 0) return SearchResult::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return SearchResult::NoMatch;
  // Limits hit (match, depth, heap), memory refused, or any other runtime error: the search
  // did not finish.
  return SearchResult::Aborted;
}

// A pattern that fails to compile is stored as an empty optional, so it is not compiled again.
// When the map is full, every entry is freed, which is why the pointers returned by earlier calls
// become invalid.
const BacktrackingRegex* BacktrackingRegexCache::get(const std::string& pattern) {
  auto it = entries_.find(pattern);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) entries_.clear();
    it = entries_.emplace(pattern, BacktrackingRegex::compile(pattern)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace qv::platform
