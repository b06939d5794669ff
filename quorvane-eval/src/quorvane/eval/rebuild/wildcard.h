// The bind index and the per-instance rewriting of wildcard binds.
//
// `index_binds` keys every bind by its path with "[*]" removed (items[*].total and items.total
// share the key items.total), lists in Definition order. `apply_binds` rewrites, for every node
// inside a repeat instance, the six expression properties taken from a wildcard bind so that each
// `$group[*]` prefix names the node's own instance. Rewritten references carry 1-based indexes
// (the expression language's rule): the bind items[*].total with `$items[*].price` gives the node
// items[1].total the expression `$items[2].price`. Every level of a nested wildcard bind
// (orders[*].lines[*]) is rewritten, outermost first.
//
// Users: the driver and the item tree.
#pragma once

#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {

// An object gives one entry per object-valued member, an array one per element with a string
// "path"; anything else (or absent) an empty index.
BindIndex index_binds(const boost::json::value* binds);

// Rewrites the six properties of every node inside a repeat instance.
void apply_binds(std::vector<ItemNode>& nodes, const BindIndex& index);

// One property of one node (`property` is the bind member name).
void rewrite_wildcard_property(ItemNode& node, const BindIndex& index, std::string_view property,
                               std::optional<std::string>& field);

}  // namespace quorvane::eval
