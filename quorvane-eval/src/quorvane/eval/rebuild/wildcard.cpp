#include "quorvane/eval/rebuild/wildcard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"

namespace quorvane::eval {
namespace {

std::string remove_wildcards(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = find_wildcard(path, pos);
    if (found == std::string_view::npos) break;
    out.append(path.substr(pos, found - pos));
    pos = found + 3;
  }
  out.append(path.substr(pos));
  return out;
}

// `text` with every non-overlapping occurrence of `from`, left to right, replaced by `to`,
// written into `out` (its old content replaced). `from` is not empty.
void replace_all_into(const std::string& text, std::string_view from, std::string_view to,
                      std::string& out) {
  out.clear();
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos);
    out.append(to);
    pos = found + from.size();
  }
  out.append(text, pos);
}

// Appends to `out` the `one_based_path_text` of one dotted piece of a node path. The usual
// piece, a key and one index ("items[3]", digits without a leading zero), is written directly;
// any other form goes through the path parser.
void append_one_based_piece(std::string_view piece, std::string& out) {
  const std::optional<Bracket> bracket = find_bracket(piece);
  if (bracket && bracket->open > 0 && names_row(piece)) {
    const std::size_t open = bracket->open;
    const std::string_view key = piece.substr(0, open);
    const std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
    // A piece holds no ".", and `open` is the first "[": the key is one key unless it holds a
    // "]".
    const bool plain_key = key_end(key, 0) == key.size();
    if (plain_key && read_written_index(digits)) {
      // The piece with its number one higher: the digits are counted up in place (a "9" turns
      // to "0" and carries; carrying past the first digit puts a "1" in front).
      const std::size_t first = out.size() + open + 1;
      out.append(piece);
      std::size_t at = first + digits.size() - 1;
      while (out[at] == '9') {
        out[at] = '0';
        if (at == first) {
          out.insert(first, 1, '1');
          return;
        }
        --at;
      }
      ++out[at];
      return;
    }
  }
  out.append(one_based_path_text(piece));
}

}  // namespace

BindIndex index_binds(const boost::json::value* binds) {
  BindIndex index;
  if (!binds) return index;
  std::size_t order = 0;
  auto add = [&](std::string path, const boost::json::object* bind) {
    std::string key = remove_wildcards(path);
    index[std::move(key)].push_back(BindEntry{std::move(path), bind, order++});
  };
  if (const boost::json::object* object = binds->if_object()) {
    index.reserve(object->size());
    for (const boost::json::key_value_pair& member : *object) {
      if (const boost::json::object* bind = member.value().if_object()) {
        add(std::string(member.key()), bind);
      }
    }
  } else if (const boost::json::array* array = binds->if_array()) {
    index.reserve(array->size());
    for (const boost::json::value& element : *array) {
      if (auto read = read_bind_path(element)) add(std::move(read->first), read->second);
    }
  }
  return index;
}

namespace {

// What one bind property with a single wildcard level does to any node's text: every
// occurrence of `pattern` ("$" + the bind's pieces up to the wildcard one) becomes the same
// prefix with the node's own 1-based piece at `level`. The positions of the pattern in the last
// text rewritten are kept: the instances of one repeat group carry the same text, so the search
// is done once per bind and property rather than once per instance.
struct SingleLevelRewrite {
  const BindEntry* chosen = nullptr;  // the bind giving the property; null: none, or no wildcard
  bool single = false;                // exactly one of its pieces holds "[*]"
  std::size_t level = 0;              // that piece's position
  std::string pattern;
  std::size_t prefix_size = 0;  // the part of `pattern` before the wildcard piece
  bool searched = false;
  // The last text searched (the nodes of one item share it, so a pointer comparison mostly
  // answers), and where the pattern stands in it.
  SharedText text;
  std::vector<std::size_t> found;
};

// Buffers of the rewriting, reused from property to property, and the single-level rewrites by
// bind list and property.
struct RewriteScratch {
  std::string prefix;
  std::string pattern;
  std::string replaced;
  // The last node piece made 1-based, and the result.
  std::string piece;
  std::string one_based_piece;
  bool piece_known = false;
  std::unordered_map<std::uintptr_t, SingleLevelRewrite> single;
  // The bytes of the texts rewritten so far, and the most they may take: a text that would pass
  // it is left as it was, and so is every one after it (`cut`).
  std::uint64_t bytes = 0;
  std::uint64_t max_bytes = ~std::uint64_t{0};
  bool cut = false;

  // Gives `field` the rewritten text `text` (taken), when it fits.
  void store(SharedText& field, std::string& text) {
    if (cut || text.size() > max_bytes - bytes) {
      cut = true;
      return;
    }
    bytes += text.size();
    field = std::move(text);
  }
};

// The last bind of `entries` that has `property`, or null.
const BindEntry* chosen_bind(const std::vector<BindEntry>& entries, std::string_view property) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->bind->contains(property)) return &*it;
  }
  return nullptr;
}

SingleLevelRewrite read_single_level(const BindEntry* chosen) {
  SingleLevelRewrite out;
  out.chosen = chosen;
  if (!chosen) return out;
  const std::string_view path = chosen->path;
  std::size_t wildcards = 0;
  std::size_t at = 0;
  for (std::size_t level = 0;; ++level) {
    const std::size_t end = std::min(path.find('.', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (has_wildcard(piece)) {
      ++wildcards;
      out.level = level;
      out.prefix_size = 1 + at;  // "$" and every piece before this one with its "."
    }
    if (end == path.size()) break;
    at = end + 1;
  }
  out.single = wildcards == 1;
  if (out.single) {
    const std::size_t end = std::min(path.find('.', out.prefix_size - 1), path.size());
    out.pattern.assign(1, '$').append(path.substr(0, end));
  }
  return out;
}

// `rewrite_wildcard_property` with the binds of the node's index-free path already looked up.
void rewrite_wildcard_property_at(ItemNode& node, const std::vector<BindEntry>& entries,
                                  std::string_view property, SharedText& field,
                                  RewriteScratch& scratch) {
  // Without the property on the node there is nothing to rewrite, whichever bind has it.
  if (!field || scratch.cut) return;
  const BindEntry* chosen = chosen_bind(entries, property);
  if (!chosen || !has_wildcard(chosen->path)) return;

  // The bind path and the node path are walked piece by piece ("."-separated) side by side, as
  // far as both have pieces. The references as rewritten so far: wildcard levels already carry
  // the node's 1-based index, so a deeper level's pattern is formed from the rewritten outer
  // prefix.
  const std::string_view bind_path = chosen->path;
  const std::string_view node_path = node.path;
  std::string& rewritten_prefix = scratch.prefix;
  std::string& pattern = scratch.pattern;
  rewritten_prefix.assign(1, '$');
  // The node's own copy, given to it only when a rewrite changed it (the text is shared).
  std::string text;
  bool changed = false;
  const auto current = [&]() -> const std::string& { return changed ? text : *field; };
  std::size_t bind_at = 0;
  std::size_t node_at = 0;
  for (bool first = true;; first = false) {
    const std::size_t bind_end = std::min(bind_path.find('.', bind_at), bind_path.size());
    const std::size_t node_end = std::min(node_path.find('.', node_at), node_path.size());
    const std::string_view bind_piece = bind_path.substr(bind_at, bind_end - bind_at);
    if (!first) rewritten_prefix += '.';
    if (has_wildcard(bind_piece)) {
      pattern.assign(rewritten_prefix).append(bind_piece);
      append_one_based_piece(node_path.substr(node_at, node_end - node_at), rewritten_prefix);
      if (current().find(pattern) != std::string::npos) {
        replace_all_into(current(), pattern, rewritten_prefix, scratch.replaced);
        text.swap(scratch.replaced);
        changed = true;
      }
    } else {
      rewritten_prefix.append(bind_piece);
    }
    if (bind_end == bind_path.size() || node_end == node_path.size()) break;
    bind_at = bind_end + 1;
    node_at = node_end + 1;
  }
  if (changed) scratch.store(field, text);
}

// `rewrite_wildcard_property_at` for a bind path with a single wildcard piece, by way of the
// memo `rule`: the same text, since the levels after the wildcard one only extend the prefix.
void rewrite_single_level(ItemNode& node, SingleLevelRewrite& rule, SharedText& field,
                          RewriteScratch& scratch) {
  const std::string& text = *field;
  // The node's piece at the wildcard level; a node path with fewer pieces ends the walk first.
  const std::string_view node_path = node.path;
  std::size_t node_at = 0;
  for (std::size_t level = 0; level < rule.level; ++level) {
    const std::size_t dot = node_path.find('.', node_at);
    if (dot == std::string_view::npos) return;
    node_at = dot + 1;
  }
  const std::size_t node_end = std::min(node_path.find('.', node_at), node_path.size());
  if (!rule.searched || (!rule.text.same_as(field) && *rule.text != text)) {
    rule.found.clear();
    for (std::size_t pos = text.find(rule.pattern); pos != std::string::npos;
         pos = text.find(rule.pattern, pos + rule.pattern.size())) {
      rule.found.push_back(pos);
    }
    rule.searched = true;
  }
  // Held, so that the next node's text is mostly recognised by its address.
  rule.text = field;
  if (rule.found.empty()) return;
  // The node's piece 1-based, kept for the next node with the same piece (the items of one
  // instance share it).
  const std::string_view piece = node_path.substr(node_at, node_end - node_at);
  if (!scratch.piece_known || scratch.piece != piece) {
    scratch.piece.assign(piece);
    scratch.one_based_piece.clear();
    append_one_based_piece(piece, scratch.one_based_piece);
    scratch.piece_known = true;
  }
  // Every occurrence becomes the pattern's prefix and that piece; the new text is written in
  // one go at its final size.
  const std::string_view prefix(rule.pattern.data(), rule.prefix_size);
  const std::string_view one_based = scratch.one_based_piece;
  const std::size_t count = rule.found.size();
  const std::size_t size =
      text.size() - count * rule.pattern.size() + count * (prefix.size() + one_based.size());
  std::string& out = scratch.replaced;
  out.resize_and_overwrite(size, [&](char* w, std::size_t) {
    std::size_t pos = 0;
    for (const std::size_t found : rule.found) {
      std::memcpy(w, text.data() + pos, found - pos);
      w += found - pos;
      std::memcpy(w, prefix.data(), prefix.size());
      w += prefix.size();
      std::memcpy(w, one_based.data(), one_based.size());
      w += one_based.size();
      pos = found + rule.pattern.size();
    }
    std::memcpy(w, text.data() + pos, text.size() - pos);
    return size;
  });
  scratch.store(field, out);
}

// `rewrite_wildcard_property_at` with the bind chosen and a single wildcard level served from
// the memo; `slot` numbers the property.
void rewrite_property(ItemNode& node, const std::vector<BindEntry>& entries,
                      std::string_view property, std::size_t slot,
                      SharedText& field, RewriteScratch& scratch) {
  if (!field || scratch.cut) return;
  const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(&entries) * 8 + slot;
  auto it = scratch.single.find(key);
  if (it == scratch.single.end()) {
    it = scratch.single.emplace(key, read_single_level(chosen_bind(entries, property))).first;
  }
  SingleLevelRewrite& rule = it->second;
  if (!rule.chosen) return;
  if (rule.single) {
    rewrite_single_level(node, rule, field, scratch);
  } else {
    rewrite_wildcard_property_at(node, entries, property, field, scratch);
  }
}

}  // namespace

void rewrite_wildcard_property(ItemNode& node, const BindIndex& index, std::string_view property,
                               SharedText& field) {
  RewriteScratch scratch;
  rewrite_wildcard_property_at(node, bind_index_lookup(index, index_free_path(node.path)),
                               property, field, scratch);
}

BindRewrites apply_binds(std::vector<ItemNode>& nodes, const BindIndex& index,
                         std::uint64_t max_bytes) {
  if (index.empty()) return {};
  std::string free;  // one buffer for every node's index-free path
  IndexFreePathWriter free_writer;
  RewriteScratch scratch;
  scratch.max_bytes = max_bytes;
  // The bind lists of the last index-free paths looked up: the items of one instance after
  // another ask for the same few paths again and again (a text comparison instead of a hash).
  struct RecentLookup {
    std::string free;
    const std::vector<BindEntry>* entries = nullptr;
  };
  constexpr std::size_t kRecent = 4;
  std::array<RecentLookup, kRecent> recent;
  std::size_t recent_count = 0;
  std::size_t recent_next = 0;
  const auto entries_of = [&](const std::string& free) -> const std::vector<BindEntry>& {
    for (std::size_t i = 0; i < recent_count; ++i) {
      if (recent[i].free == free) return *recent[i].entries;
    }
    RecentLookup& slot = recent[recent_count < kRecent ? recent_count++ : recent_next++ % kRecent];
    slot.free.assign(free);
    slot.entries = &bind_index_lookup(index, free);
    return *slot.entries;
  };
  std::vector<BindEntry> merged;  // the binds of a node also named by its bare key
  for_each_node_mut(nodes, [&](ItemNode& node) {
    // Only the six properties are rewritten: a node with none of them is left as it is.
    if (!node.calculate && !node.constraint && !node.relevant_expr && !node.required_expr &&
        !node.readonly_expr && !node.default_expr && !node.constraint_message) {
      return;
    }
    // Only nodes inside a repeat instance have a path that differs from its index-free form.
    if (is_plainly_index_free(node.path)) return;
    free_writer.write(node.path, free);
    if (node.path == free) return;
    const std::vector<BindEntry>& entries = entries_of(free);
    if (entries.empty()) return;
    // Binds that name the node by its bare key take their place among those of its path, in
    // Definition order (item_tree.cpp): the property's last bind decides whether it is tied to
    // the row. Rare, so such a node is rewritten without the memo.
    const std::vector<BindEntry>* list = &entries;
    if (node.bare_key_binds) {
      const std::vector<BindEntry>& bare = bind_index_lookup(index, node.key);
      merged.clear();
      std::merge(entries.begin(), entries.end(), bare.begin(), bare.end(),
                 std::back_inserter(merged),
                 [](const BindEntry& a, const BindEntry& b) { return a.order < b.order; });
      list = &merged;
    }
    const auto rewrite = [&](std::string_view property, std::size_t slot, SharedText& field) {
      if (list == &entries) {
        rewrite_property(node, entries, property, slot, field, scratch);
      } else {
        rewrite_wildcard_property_at(node, *list, property, field, scratch);
      }
    };
    rewrite("calculate", 0, node.calculate);
    const SharedText written = node.constraint;
    rewrite("constraint", 1, node.constraint);
    if (!node.constraint.same_as(written)) node.constraint_as_written = written;
    rewrite("relevant", 2, node.relevant_expr);
    rewrite("required", 3, node.required_expr);
    rewrite("readonly", 4, node.readonly_expr);
    rewrite("default", 5, node.default_expr);
    // A wildcard bind's message reads its row in its "{{ }}" segments as its constraint does:
    // they are instantiated when the message is written (the text around them stays as it is).
    if (node.constraint_message) {
      const BindEntry* chosen = chosen_bind(*list, "constraintMessage");
      node.message_in_row =
          chosen && has_wildcard(std::string_view(chosen->path));
    }
  });
  return BindRewrites{scratch.bytes, scratch.cut};
}

}  // namespace quorvane::eval
