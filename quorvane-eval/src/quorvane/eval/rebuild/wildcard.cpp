#include "quorvane/eval/rebuild/wildcard.h"

#include <cstdint>
#include <string>
#include <utility>

#include "quorvane/eval/types/paths.h"
#include "qv/platform/text_search.h"

namespace quorvane::eval {
namespace {

std::string remove_wildcards(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = path.find("[*]", pos);
    if (found == std::string_view::npos) break;
    out.append(path.substr(pos, found - pos));
    pos = found + 3;
  }
  out.append(path.substr(pos));
  return out;
}

// Every non-overlapping occurrence of `from`, left to right, replaced by `to`.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos);
    out.append(to);
    pos = found + from.size();
  }
  out.append(text, pos);
  return out;
}

// `one_based_path_text` of one dotted piece of a node path. The usual piece, a key and one
// index ("items[3]", digits without a leading zero), is written directly; any other form goes
// through the path parser.
std::string one_based_piece(std::string_view piece) {
  const std::size_t open = piece.find('[');
  if (open != std::string_view::npos && open > 0 && piece.back() == ']') {
    const std::string_view key = piece.substr(0, open);
    const std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
    const bool plain_key = key.find_first_of("[]") == std::string_view::npos;
    const bool plain_digits =
        !digits.empty() && digits.size() <= 18 && (digits.size() == 1 || digits[0] != '0') &&
        digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (plain_key && plain_digits) {
      std::uint64_t n = 0;
      for (const char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      std::string out;
      out.reserve(piece.size() + 2);
      out.append(key).append(1, '[').append(std::to_string(n + 1)).append(1, ']');
      return out;
    }
  }
  return one_based_path_text(piece);
}

}  // namespace

BindIndex index_binds(const boost::json::value* binds) {
  BindIndex index;
  if (!binds) return index;
  auto add = [&](std::string path, const boost::json::object* bind) {
    std::string key = remove_wildcards(path);
    index[std::move(key)].push_back(BindEntry{std::move(path), bind});
  };
  if (const boost::json::object* object = binds->if_object()) {
    for (const boost::json::key_value_pair& member : *object) {
      if (const boost::json::object* bind = member.value().if_object()) {
        add(std::string(member.key()), bind);
      }
    }
  } else if (const boost::json::array* array = binds->if_array()) {
    for (const boost::json::value& element : *array) {
      if (auto read = read_bind_path(element)) add(std::move(read->first), read->second);
    }
  }
  return index;
}

namespace {

// `rewrite_wildcard_property` with the binds of the node's index-free path already looked up.
void rewrite_wildcard_property_at(ItemNode& node, const std::vector<BindEntry>& entries,
                                  std::string_view property, std::optional<std::string>& field) {
  // Without the property on the node there is nothing to rewrite, whichever bind has it.
  if (!field) return;
  const BindEntry* chosen = nullptr;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->bind->contains(property)) {
      chosen = &*it;
      break;
    }
  }
  if (!chosen || chosen->path.find("[*]") == std::string::npos) return;

  const std::vector<std::string_view> bind_pieces = qv::platform::split_text(chosen->path, ".");
  const std::vector<std::string_view> node_pieces = qv::platform::split_text(node.path, ".");
  const std::size_t shared = std::min(bind_pieces.size(), node_pieces.size());
  // The references as rewritten so far: wildcard levels already carry the node's 1-based index,
  // so a deeper level's pattern is formed from the rewritten outer prefix.
  std::string rewritten_prefix = "$";
  std::string text = *field;
  for (std::size_t i = 0; i < shared; ++i) {
    const std::string separator = i == 0 ? "" : ".";
    if (bind_pieces[i].find("[*]") != std::string_view::npos) {
      const std::string pattern = rewritten_prefix + separator + std::string(bind_pieces[i]);
      const std::string instance = one_based_piece(node_pieces[i]);
      const std::string replacement = rewritten_prefix + separator + instance;
      text = replace_all(text, pattern, replacement);
      rewritten_prefix = replacement;
    } else {
      rewritten_prefix += separator + std::string(bind_pieces[i]);
    }
  }
  field = std::move(text);
}

}  // namespace

void rewrite_wildcard_property(ItemNode& node, const BindIndex& index, std::string_view property,
                               std::optional<std::string>& field) {
  rewrite_wildcard_property_at(node, bind_index_lookup(index, index_free_path(node.path)),
                               property, field);
}

void apply_binds(std::vector<ItemNode>& nodes, const BindIndex& index) {
  if (index.empty()) return;
  for_each_node_mut(nodes, [&](ItemNode& node) {
    // Only nodes inside a repeat instance have a path that differs from its index-free form.
    if (is_plainly_index_free(node.path)) return;
    const std::string free = index_free_path(node.path);
    if (node.path == free) return;
    const std::vector<BindEntry>& entries = bind_index_lookup(index, free);
    if (entries.empty()) return;
    rewrite_wildcard_property_at(node, entries, "calculate", node.calculate);
    rewrite_wildcard_property_at(node, entries, "constraint", node.constraint);
    rewrite_wildcard_property_at(node, entries, "relevant", node.relevant_expr);
    rewrite_wildcard_property_at(node, entries, "required", node.required_expr);
    rewrite_wildcard_property_at(node, entries, "readonly", node.readonly_expr);
    rewrite_wildcard_property_at(node, entries, "default", node.default_expr);
  });
}

}  // namespace quorvane::eval
