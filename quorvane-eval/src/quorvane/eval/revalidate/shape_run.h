// Shape running: runs one shape of a Definition on the host that revalidation prepared, a plain
// shape once at its target and a wildcard shape ("[*]" in its target) once per instance, and
// appends a validation result for each failing run. How a shape's own members combine is shape
// composition (shapes.h); this module puts the host in place around it: the target's row scope
// and `$`, a wildcard instance's repeat frames, and what a failing result reports.
//
// Invariants: every shape leaves the host as it found it (row scope, `$` and repeat frames are
// restored). A wildcard instance binds its row scope and repeat frames only when its texts can
// read them or it fails (its message and context may read them). A wildcard target expands to at
// most `kMaxRepeatInstances` instances per level and `kMaxExpandedNodes` paths in all, iteratively.
//
// Users: revalidation (revalidate.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/revalidate/env.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "quorvane/eval/types/path_grammar.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

// Item path to the first node with that path in pre-order: what `find_item_by_path` answers,
// looked up in constant time for the paths shapes ask about. Those are the plain targets, known
// before the shapes run, and wildcard instance paths, which all hold a "[". So only the nodes
// whose path holds a "[" (repeat instances) or is one of the plain targets are kept (`wanted`),
// in one flat table of (hash, node) slots probed linearly and at most half full.
//
// Shapes ask only whether the node found is non-relevant. When no wanted node is, every answer
// is "no" whichever node is found, so the run keeps no nodes at all and the table answers
// without hashing the path (`find` gives null, which shapes read the same way).
class NodesByPath {
 public:
  // The plain targets, with a sketch of their lengths and last bytes: a path the sketch does
  // not hold is no target, found without hashing it.
  class Targets {
   public:
    void insert(std::string_view target) {
      sketch_[mark(target)] = true;
      texts_.insert(target);
    }
    bool contains(std::string_view path) const {
      return sketch_[mark(path)] && texts_.contains(path);
    }

   private:
    static std::size_t mark(std::string_view text) {
      const std::size_t last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
      return (text.size() * 131 + last) % kMarks;
    }
    static constexpr std::size_t kMarks = 1024;
    std::array<bool, kMarks> sketch_{};
    // A text hash libstdc++ treats as cheap, so a lookup hashes once even in a small set.
    std::unordered_set<std::string_view, zux::TransparentStringHash, std::equal_to<>> texts_;
  };

  static bool wanted(const ItemNode& node, const Targets& plain_targets) {
    return lies_in_row(node.path) || plain_targets.contains(node.path);
  }

  // `nodes` in pre-order: of two with the same path the first is kept.
  explicit NodesByPath(const std::vector<const ItemNode*>& nodes) {
    if (nodes.empty()) return;
    std::size_t size = 8;
    while (size < 2 * nodes.size()) size *= 2;
    slots_.assign(size, Slot{0, nullptr});
    mask_ = size - 1;
    for (const ItemNode* node : nodes) {
      const std::size_t hash = zux::TransparentStringHash{}(node->path);
      for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.node == nullptr) {
          slot = Slot{hash, node};
          break;
        }
        if (slot.hash == hash && slot.node->path == node->path) break;
      }
    }
  }

  // `path` holds a "[" or is one of the plain targets the walk was given.
  const ItemNode* find(std::string_view path) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = zux::TransparentStringHash{}(path);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.node == nullptr) return nullptr;
      if (slot.hash == hash && slot.node->path == path) return slot.node;
    }
  }

 private:
  struct Slot {
    std::size_t hash;
    const ItemNode* node;  // null: empty
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

struct ShapeRun {
  const RevalidationEnv& env;
  const NodesByPath& nodes;
  zux::ContextHost& host;
  std::vector<ValidationResult>& validations;
  DiagnosticLog& diagnostics;
  ShapeTrees trees;
};

// Runs `shape` (the shape's target member is `target`, "" when it has none) and appends what
// fails to `run.validations`, what its expressions report to `run.diagnostics`.
void evaluate_shape(ShapeRun& run, const boost::json::value& shape, std::string_view target);

// What `$` reads on the non-repeatable group `group` (a shape's target, a constraint on the
// group): the object its members make, however the data was sent, with the rows of the
// repeatable groups below as the row model gives them. Counted to the call's steps as a stored
// value converted.
zux::Value group_members_value(const ItemNode& group, const RevalidationEnv& env);

}  // namespace quorvane::eval
