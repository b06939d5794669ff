/*
 * Keeps parsed expression trees by their text in one process-wide table, so repeated evaluations
 * share a parse. `parse_kept` tries `find`, parses on a miss, and passes the result to `keep`. A
 * failed parse is kept as a null tree only when `parse_failure_is_final` holds.
 */
#include "quorvane/eval/recalculate/kept_parses.h"

#include <expected>
#include <utility>

#include "qv/platform/interrupt.h"
#include "qv/platform/stack.h"

namespace quorvane::eval {

KeptParses& KeptParses::instance() {
  static KeptParses* const kept = new KeptParses();
  return *kept;
}

bool KeptParses::find(std::string_view text, std::shared_ptr<const zux::Expr>& tree) {
  if (text.size() > kMaxText) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = trees_.find(text);
  if (it == trees_.end()) return false;
  tree = it->second;
  return true;
}

void KeptParses::keep(std::string_view text, const std::shared_ptr<const zux::Expr>& tree) {
  if (text.size() > kMaxText) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // For example, with 262,000 bytes kept, a 200-byte text would pass 262,144, so the table starts
  // again empty and holds just this text.
  if (bytes_ + text.size() > kMaxBytes) {
    trees_.clear();
    bytes_ = 0;
  }
  // A text already present keeps its first tree, and the byte count does not grow.
  if (trees_.try_emplace(std::string(text), tree).second) bytes_ += text.size();
}

std::shared_ptr<const zux::Expr> parse_kept(std::string_view text) {
  KeptParses& kept = KeptParses::instance();
  std::shared_ptr<const zux::Expr> tree;
  if (kept.find(text, tree)) return tree;
  std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(text);
  if (parsed) tree = std::make_shared<const zux::Expr>(std::move(*parsed));
  if (parsed || parse_failure_is_final()) kept.keep(text, tree);
  return tree;
}

bool parse_failure_is_final() {
  return qv::platform::stack_allows_descent(kParseStackRoom) && !qv::platform::interrupt_seen();
}

}  // namespace quorvane::eval
