// The bind index and the per-instance rewriting of wildcard binds.
//
// `index_binds` keys every bind by its path with "[*]" removed (items[*].total and items.total
// share the key items.total), lists in Definition order. `apply_binds` rewrites, for every node
// inside a repeat instance, the six expression properties taken from a wildcard bind so that each
// `$group[*]` prefix names the node's own instance. Rewritten references carry 1-based indexes
// (the expression language's rule): the bind items[*].total with `$items[*].price` gives the node
// items[1].total the expression `$items[2].price`. Every level of a nested wildcard bind
// (orders[*].lines[*]) is rewritten, outermost first. A node whose text a rewrite changes gets a
// text of its own; the others keep sharing their item's.
//
// Users: the driver and the item tree.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {

// An object gives one entry per object-valued member, an array one per element with a string
// "path"; anything else (or absent) an empty index.
BindIndex index_binds(const boost::json::value* binds);

// What `apply_binds` gave the nodes: the bytes of the texts it rewrote (each such node holds a
// text of its own; the others share their item's), and whether it stopped short of `max_bytes`.
struct BindRewrites {
  std::uint64_t bytes = 0;
  bool cut = false;
};

// Rewrites the six properties of every node inside a repeat instance. The rewritten texts take
// at most `max_bytes` together: once the next one would pass it, that one and every later one
// are left as the item has them, and the result says it was cut.
BindRewrites apply_binds(std::vector<ItemNode>& nodes, const BindIndex& index,
                         std::uint64_t max_bytes = ~std::uint64_t{0});

// One property of one node (`property` is the bind member name).
void rewrite_wildcard_property(ItemNode& node, const BindIndex& index, std::string_view property,
                               SharedText& field);

}  // namespace quorvane::eval
