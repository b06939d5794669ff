/*
 * Records, for each repeat group instance, its row count and which repeatable group keys lie
 * directly inside each row or group, and answers queries from that record. Each `add_group` call
 * either adds a path or merges into the entry already held for it, so each query reads one count
 * per path. `rows_exist` and `instances` walk the brackets of a path and ask `rows` about each
 * group prefix. `inner_groups` finds a parent through a hashed flat index over `inner_`.
 */
#include "quorvane/eval/rebuild/row_model.h"

#include <algorithm>
#include <utility>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {

void RowModel::add_group(std::string_view path, const std::optional<std::string>& parent,
                         std::string_view key, std::uint64_t rows, bool childless,
                         bool sent_list) {
  if (parent && (childless || (sent_list && rows == 0))) {
    pathless_inner_ = true;
    // The row it lies in holds it ("r[0].s[1].c" lies in "r[0].s[1]"). A group sent as an empty
    // list is held below every row and group instance around it too ("r", "r[0]", "r[0].s"),
    // whose objects give it its `[]` at every depth; a group without children keeps its rows
    // in its own row's object.
    const bool sent_empty = sent_list && rows == 0;
    std::size_t last_row = std::string_view::npos;
    for (std::size_t end = next_row_end(path); end != std::string_view::npos;
         end = next_row_end(path, end)) {
      last_row = end;
      if (!sent_empty) continue;
      const std::string_view row = path.substr(0, end);
      pathless_rows_above_.emplace(row);
      // Both the row and the group instance before its bracket are held. For "r[0].s[1].c" this
      // adds "r[0]" and "r", then "r[0].s[1]" and "r[0].s".
      pathless_rows_above_.emplace(row.substr(0, last_bracket_open(row)));
    }
    if (last_row != std::string_view::npos) pathless_rows_above_.emplace(path.substr(0, last_row));
  }
  const auto [found, added] = at_.try_emplace(std::string(path), groups_.size());
  // A path seen again keeps its first position and merges into it: the larger row count, sent if
  // either call was, and childless only if both were.
  if (added) {
    groups_.push_back(Group{std::string(path), rows, sent_list, childless});
  } else {
    Group& held = groups_[found->second];
    held.rows = std::max(held.rows, rows);
    held.sent_list = held.sent_list || sent_list;
    held.childless = held.childless && childless;
  }
  if (!parent) return;
  const auto parent_at = [this](std::uint32_t at) -> std::string_view { return inner_[at].parent; };
  const std::uint64_t hash = inner_at_.hash(*parent);
  std::uint32_t at = inner_at_.find(*parent, hash, parent_at);
  if (at == TextPositions::kNone) {
    at = static_cast<std::uint32_t>(inner_.size());
    inner_.push_back(Inner{*parent, {}});
    inner_at_.insert(hash, at);
  }
  // Keys are appended in call order, which gives `inner_groups` its item order.
  inner_[at].keys.emplace_back(key);
}

std::optional<std::uint64_t> RowModel::rows(std::string_view group) const {
  const auto found = at_.find(group);
  if (found == at_.end()) return std::nullopt;
  return groups_[found->second].rows;
}

bool RowModel::reads_empty_list(std::string_view group) const {
  const auto found = at_.find(group);
  return found != at_.end() && groups_[found->second].sent_list;
}

std::optional<std::uint64_t> RowModel::pathless_rows(std::string_view group) const {
  const auto found = at_.find(group);
  if (found == at_.end()) return std::nullopt;
  const Group& held = groups_[found->second];
  // A childless group gives its rows unless it has none and was not sent. A group with children
  // gives 0 only when it was sent as a list and has no rows.
  if (held.childless ? held.rows == 0 && !held.sent_list : held.rows > 0 || !held.sent_list) {
    return std::nullopt;
  }
  return held.rows;
}

bool RowModel::rows_exist(std::string_view path) const {
  for (std::optional<Bracket> bracket = find_bracket(path); bracket;
       bracket = find_bracket(path, bracket->open + 1)) {
    if (!bracket->closed()) return true;
    const std::optional<std::uint64_t> index = parse_unsigned_decimal(bracket->inner(path));
    // An index that is not decimal, such as "*", is not judged.
    if (!index) continue;
    const std::optional<std::uint64_t> count = rows(path.substr(0, bracket->open));
    // For "r[2].x" with r at 2 rows, 2 >= 2, so the row does not exist.
    if (count && *index >= *count) return false;
  }
  return true;
}

std::vector<std::string> RowModel::instances(std::string_view target, std::size_t limit) const {
  std::vector<std::string> out;
  // Depth first with an explicit stack of candidates (the last pushed is expanded first), so
  // the instances come in row order whatever the nesting.
  std::vector<std::string> pending{std::string(target)};
  while (!pending.empty() && out.size() < limit) {
    std::string candidate = std::move(pending.back());
    pending.pop_back();
    const std::size_t star = find_wildcard(candidate);
    if (star == std::string::npos) {
      out.push_back(std::move(candidate));
      continue;
    }
    const std::optional<std::uint64_t> count = rows(std::string_view(candidate).substr(0, star));
    // A "[*]" after a prefix the model does not hold drops the candidate.
    if (!count) continue;
    // The +3 skips the "[*]" itself.
    const std::string_view rest = std::string_view(candidate).substr(star + 3);
    // Rows are pushed from the last down, so row 0 is popped first. With r at 2 rows, "r[*].x"
    // yields "r[0].x" and then "r[1].x".
    for (std::uint64_t k = *count; k-- > 0;) {
      std::string next = candidate.substr(0, star);
      next.append("[").append(std::to_string(k)).append("]").append(rest);
      pending.push_back(std::move(next));
    }
  }
  return out;
}

std::span<const std::string> RowModel::inner_groups(std::string_view parent) const {
  // An empty model answers without hashing the parent.
  if (inner_.empty()) return {};
  const auto parent_at = [this](std::uint32_t at) -> std::string_view { return inner_[at].parent; };
  const std::uint32_t at = inner_at_.find(parent, inner_at_.hash(parent), parent_at);
  if (at == TextPositions::kNone) return {};
  return inner_[at].keys;
}

}  // namespace quorvane::eval
