// Seeding for the tests that build an item tree by hand: every item's pre-population, then every
// item's initial value, each at the item's own path, over the tree as given (before expansion).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/seeding.h"

namespace quorvane::eval {

inline void seed_every_item(const std::vector<ItemNode>& nodes, ValuesMap& values,
                            const std::unordered_map<std::string, boost::json::value>& instances) {
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.pre_populate_instance && node.pre_populate_path) {
      seed_item_value(node.path, *node.pre_populate_instance, *node.pre_populate_path, values,
                      instances);
    }
  });
}

inline void apply_every_initial_value(const std::vector<ItemNode>& nodes, ValuesMap& values,
                                      InitialValueScratch& scratch) {
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.initial_value) {
      apply_initial_value(node.path, *node.initial_value, values, nullptr, scratch);
    }
  });
}

}  // namespace quorvane::eval
