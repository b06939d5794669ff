// Parsed expression texts kept from one evaluation to the next: a process evaluates the same
// forms again and again, and parsing their texts afresh was about a twentieth of a call. Parsing
// is a function of the text alone and a parsed tree is only ever read, so every evaluation may
// share one; each user holds the trees it uses by shared pointer, so starting the kept set again
// never frees a tree in use.
//
// Bounded: texts of at most `kMaxText` bytes, at most `kMaxBytes` of text in all (the trees of
// such texts take some tens of times their bytes); when the next text would pass that, the set
// starts again empty. A mutex guards it: evaluations may run in several threads or interpreters
// at once. Made once and never destroyed, so no tree is freed after the allocator's per-thread
// state has gone at exit.
//
// Users: the recalculation pass (ExpressionCache, pass.h); any phase that parses the texts of a
// Definition once per evaluation may share trees through `parse_kept`.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

class KeptParses {
 public:
  static constexpr std::size_t kMaxText = 512;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 10;

  static KeptParses& instance();

  // Whether `text` is kept, and then its tree (null when it does not parse).
  bool find(std::string_view text, std::shared_ptr<const zux::Expr>& tree);

  // Keeps `tree` (null for a text that does not parse) as the parse of `text`, unless the text
  // is too long to keep.
  void keep(std::string_view text, const std::shared_ptr<const zux::Expr>& tree);

 private:
  KeptParses() = default;

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const zux::Expr>, zux::KeyedStringHash,
                     std::equal_to<>>
      trees_;
  std::size_t bytes_ = 0;
};

// The tree of `text` (null when it does not parse): the kept one, else parsed now and kept (a
// failure only when `parse_failure_is_final`).
std::shared_ptr<const zux::Expr> parse_kept(std::string_view text);

// Stack room with which the parser's descent cannot run short: its reserve and 32 levels of well
// under 2 KiB each, with room to spare.
inline constexpr std::size_t kParseStackRoom = std::size_t{256} << 10;

// Whether a parse that just failed here failed for the text's own sake, so that the failure may
// be remembered: with less than kParseStackRoom of the thread's stack left it may have failed
// for want of stack (qv/platform/stack.h), and the same text may parse where the stack allows;
// once the call was interrupted it may have failed with "interrupted" (zux/parser.h). Such a
// failure is not kept by any cache of parsed texts.
bool parse_failure_is_final();

}  // namespace quorvane::eval
