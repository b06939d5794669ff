#include "quorvane/eval/rebuild/expand_repeats.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quorvane/eval/types/paths.h"
#include "quorvane/path_utils.h"

namespace quorvane::eval {
namespace {

// "{group}[" followed by decimal digits up to the next "]" (or the end): each key of the values
// map gives, for every "[" in it, the group before it and that number. The table holds one more
// than the largest number below kMaxRepeatInstances per group, for the first `kMaxRepeatNesting`
// brackets; a number at or past that limit sizes nothing, and one more than the largest such
// number (saturating) is kept apart, for the group's diagnostic.
// The keys of the lists set aside at entry count as the map's own keys do: a list sent by a row's
// path ("h[1].inc": []) names that row as a member path would.
KeyCountTable key_instance_counts(const ValuesMap& values, const SentRowLists* lists) {
  KeyCountTable table;
  std::unordered_map<std::string, std::uint64_t>& counts = table.below;
  // Consecutive keys mostly name the same group: its slot is looked up again only when the group
  // changes (slots of a node-based map stay where they are).
  std::string_view last_group;
  std::uint64_t* last_slot = nullptr;
  const auto count_key = [&](const std::string_view key) {
    std::size_t levels = 0;
    for (std::optional<Bracket> bracket = find_bracket(key);
         bracket && levels < kMaxRepeatNesting; bracket = find_bracket(key, bracket->open + 1)) {
      ++levels;
      // A bracket never closed reads to the end of the key ("h[5" counts as row 5 of h).
      if (const std::optional<std::uint64_t> n = parse_unsigned_decimal(bracket->inner(key))) {
        const std::uint64_t count =
            *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
        const std::string_view group = key.substr(0, bracket->open);
        if (*n >= kMaxRepeatInstances) {
          std::uint64_t& beyond = table.beyond[std::string(group)];
          if (count > beyond) table.beyond_key[std::string(group)] = std::string(key);
          beyond = std::max(beyond, count);
          continue;
        }
        if (!last_slot || group != last_group) {
          const auto found = counts.try_emplace(std::string(group)).first;
          last_group = found->first;
          last_slot = &found->second;
        }
        *last_slot = std::max(*last_slot, count);
      }
    }
  };
  for (const boost::json::key_value_pair& entry : values) count_key(entry.key());
  if (lists) {
    for (const auto& [key, rows] : *lists) count_key(key);
  }
  return table;
}

// Rewrites the paths of `node`'s descendants from `old_path` to `new_path`.
void repath_descendants(ItemNode& node, const std::string& old_path, const std::string& new_path) {
  const std::string old_prefix = old_path + ".";
  auto repath = [&](std::string& path) {
    if (path == old_path) {
      path = new_path;
    } else if (path.starts_with(old_prefix)) {
      path = new_path + path.substr(old_path.size());
    }
  };
  for_each_node_mut(node.children, [&](ItemNode& descendant) {
    repath(descendant.path);
    if (descendant.parent_path) repath(*descendant.parent_path);
  });
}

std::uint64_t node_own_bytes(const ItemNode& node) {
  return sizeof(ItemNode) + node.key.size() + node.path.size() +
         (node.parent_path ? node.parent_path->size() : 0);
}

// What an instance's copy of a template child and its descendants hold of their own. The
// children of a repeatable group among them are its template, replaced by its instances when
// the expansion reaches it: they are counted then, as its instances.
std::uint64_t own_bytes(const ItemNode& copy) {
  if (copy.children.empty()) return node_own_bytes(copy);
  std::uint64_t bytes = 0;
  std::vector<const ItemNode*> pending{&copy};
  while (!pending.empty()) {
    const ItemNode* node = pending.back();
    pending.pop_back();
    bytes += node_own_bytes(*node);
    if (node->repeatable) continue;
    for (const ItemNode& child : node->children) pending.push_back(&child);
  }
  return bytes;
}

std::size_t subtree_size(const ItemNode& node) {
  std::size_t size = 1;
  for_each_node(node.children, [&](const ItemNode&) { ++size; });
  return size;
}

}  // namespace

GroupCountRead read_group_count(const std::string& path, const ValuesMap& values,
                                KeyCounts& key_counts, const SentRowLists* lists) {
  GroupCountRead read;
  read.path = path;
  if (lists) {
    if (const auto found = lists->find(path); found != lists->end()) {
      read.array = true;
      read.rows = found->second;
    }
  } else if (const boost::json::value* stored = values.if_contains(path);
             stored && stored->is_array()) {
    read.array = true;
    read.rows = stored->get_array().size();
  }
  if (!key_counts) key_counts.emplace(key_instance_counts(values, lists));
  if (const auto found = key_counts->below.find(path); found != key_counts->below.end()) {
    read.counted = true;
    read.count = found->second;
  }
  if (const auto found = key_counts->beyond.find(path); found != key_counts->beyond.end()) {
    read.beyond = found->second;
    read.beyond_key = key_counts->beyond_key[path];
  }
  return read;
}

std::unordered_map<std::string, std::uint64_t> sent_row_counts(
    const std::vector<GroupCountRead>& reads) {
  std::unordered_map<std::string, std::uint64_t> counts;
  counts.reserve(reads.size());
  for (const GroupCountRead& read : reads) counts.try_emplace(read.path, sent_rows(read));
  return counts;
}

bool expansion_reads_hold(const std::vector<GroupCountRead>& reads, const ValuesMap& values,
                          const SentRowLists* lists) {
  KeyCounts key_counts;
  for (const GroupCountRead& read : reads) {
    if (read_group_count(read.path, values, key_counts, lists) != read) return false;
  }
  return true;
}

std::vector<EvalDiagnostic> expand_repeats(std::vector<ItemNode>& nodes, const ValuesMap& values,
                                           RowModel& rows, std::size_t max_nodes,
                                           std::vector<GroupCountRead>* reads,
                                           std::uint64_t* instance_bytes,
                                           const SentRowLists* lists) {
  std::vector<EvalDiagnostic> diagnostics;
  // Counted from the keys only when a group has no array in the map (a scan of every key).
  KeyCounts key_counts;
  std::size_t created = 0;

  auto expand = [&](ItemNode& group) {
    std::uint64_t count = 0;
    std::uint64_t wanted = 0;  // what the data and minRepeat ask for
    // The rows a list sends and those its flat keys name are one count: the larger. A key whose
    // index is at or past the limit sizes nothing (it is only reported).
    const GroupCountRead read = read_group_count(group.path, values, key_counts, lists);
    wanted = sent_rows(read);
    count = std::min(wanted, kMaxRepeatInstances);
    if (reads) reads->push_back(read);
    if (group.min_repeat && *group.min_repeat > count) {
      wanted = std::max(wanted, *group.min_repeat);
      count = std::max(count, std::min(*group.min_repeat, kMaxRepeatInstances));
    }
    // A key's index past the cap counts no instance: the diagnostic names the key itself, unless
    // a list or minRepeat asks for that many rows anyway (the key is then one of those rows').
    const bool stray = read.beyond > wanted;
    std::string message;
    if (wanted > count) {
      message = fmt::format("repeat group {}: {} instances exceed the limit of {}; only {} are "
                            "expanded",
                            group.path, wanted, kMaxRepeatInstances, count);
      if (stray) message += fmt::format("; {} names an instance past it", read.beyond_key);
    } else if (stray) {
      message = fmt::format("repeat group {}: {} names an instance past the limit of {}; only {} "
                            "are expanded",
                            group.path, read.beyond_key, kMaxRepeatInstances, count);
    }
    if (!message.empty()) {
      diagnostics.push_back(EvalDiagnostic{group.path, "", std::move(message), std::nullopt});
    }
    std::vector<ItemNode> templ = std::move(group.children);
    group.children.clear();
    // Every row counts against the node limit, as the nodes its copy of the children make or as
    // one node when the group has none: rows of groups without children are rows all the same
    // (they have group arrays and `[*]` instances), and they are bounded by the same limit.
    std::size_t per_instance = 0;
    for (const ItemNode& child : templ) per_instance += subtree_size(child);
    per_instance = std::max<std::size_t>(per_instance, 1);
    const std::size_t room = created >= max_nodes ? 0 : max_nodes - created;
    const std::uint64_t fit = std::min<std::uint64_t>(count, room / per_instance);
    rows.add_group(group.path, group.parent_path, group.key, fit, templ.empty(), read.array);
    if (fit < count) {
      diagnostics.push_back(EvalDiagnostic{
          group.path, "",
          fmt::format("repeat group {}: {} instances exceed the limit of {} item nodes; only {} "
                      "are expanded",
                      group.path, count, max_nodes, fit),
          std::nullopt});
    }
    created += static_cast<std::size_t>(fit) * per_instance;
    if (templ.empty()) return;
    group.children.reserve(static_cast<std::size_t>(fit) * templ.size());
    // Every copy gets a path and a parent path of its own: the template children's are taken
    // out of them first, so that copying a child does not copy them too.
    std::vector<std::string> template_paths;
    template_paths.reserve(templ.size());
    for (ItemNode& child : templ) {
      template_paths.push_back(std::move(child.path));
      child.path.clear();
      child.parent_path.reset();
    }
    for (std::uint64_t j = 0; j < fit; ++j) {
      const std::string instance_path = row_path(group.path, j);
      // The last instance takes the template children themselves: they are not read again.
      const bool last = j + 1 == fit;
      for (std::size_t c = 0; c < templ.size(); ++c) {
        ItemNode& child = templ[c];
        ItemNode& copy = last ? group.children.emplace_back(std::move(child))
                              : group.children.emplace_back(child);
        std::string new_path = instance_path;
        new_path.append(1, '.').append(copy.key);
        if (!copy.children.empty()) repath_descendants(copy, template_paths[c], new_path);
        copy.path = std::move(new_path);
        copy.parent_path = instance_path;
        if (instance_bytes) *instance_bytes += own_bytes(copy);
      }
    }
  };

  // Pre-order, so that the node limit cuts the later groups in document order; a group's new
  // instances are walked right after it. This is the only order any limit on rows is applied in.
  for_each_node_mut(nodes, [&](ItemNode& node) {
    if (node.repeatable) expand(node);
  });
  return diagnostics;
}

}  // namespace quorvane::eval
