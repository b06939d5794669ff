#include "quorvane/runtime_mapping/path.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/stack.h"
#include "qv/platform/text_hash.h"
#include "zux/types.h"

namespace quorvane {

namespace {

const boost::json::value& shared_null() {
  static const boost::json::value null;
  return null;
}

// Makes `array` long enough to hold element n, or refuses (false) when that would pad more
// nulls than the budget has left.
bool reach_index(boost::json::array& array, std::uint64_t n, PathWriteBudget& budget) {
  if (n < array.size()) return true;
  const std::uint64_t padding = n - array.size();
  if (padding > budget.padding) return false;
  budget.padding -= padding;
  array.resize(static_cast<std::size_t>(n) + 1);  // new elements are null
  return true;
}

boost::json::value new_container(bool next_is_index, boost::json::storage_ptr storage) {
  if (next_is_index) return boost::json::array(std::move(storage));
  return boost::json::object(std::move(storage));
}

// The segments a write of `value` may walk: `max_depth`, or fewer when the budget's levels leave
// less room above the value's own nesting.
std::size_t write_reach(const boost::json::value& value, const PathWriteBudget& budget,
                        std::size_t max_depth) {
  if (budget.levels == std::numeric_limits<std::size_t>::max() || !value.is_structured()) {
    return std::min(max_depth, budget.levels);
  }
  const std::size_t nesting = qv::platform::json_nesting(value, budget.levels);
  return std::min(max_depth, nesting > budget.levels ? 0 : budget.levels - nesting);
}

// The written bytes of a container that a write creates at a segment: the array or object, and
// its entry in the container above (a member with its key, or an element).
std::uint64_t created_bytes(const PathSegment& segment) {
  return kWrittenContainerBytes +
         (segment.kind == PathSegment::Kind::Key ? kWrittenMemberBytes + segment.text.size() : kWrittenElementBytes);
}

// What a write of `segments` would need of the budget, saturating: the nulls it would pad into
// `root` (for every Index segment, the elements it creates before its own in an existing array,
// or all of them in an array the write creates), and the written bytes of the containers it
// would create on its way and of the entry it would add for its value. The walk follows the data
// as the write would and stops where the write would stop.
struct WriteNeeds {
  std::uint64_t padding = 0;
  std::uint64_t created = 0;
};

WriteNeeds write_needs(const boost::json::value& root, std::span<const PathSegment> segments) {
  WriteNeeds needs;
  auto add = [](std::uint64_t& total, std::uint64_t n) {
    total = n > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + n;
  };
  // A container (or, at the last segment, the entry of the value) that the write creates.
  auto create = [&](const PathSegment& segment, bool last) {
    add(needs.created, last ? created_bytes(segment) - kWrittenContainerBytes : created_bytes(segment));
  };
  const boost::json::value* current = &root;  // nullptr: a container the write creates
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (segment.kind == PathSegment::Kind::Key) {
      if (current != nullptr) {
        const boost::json::object* object = current->if_object();
        if (!object) return needs;
        current = object->if_contains(segment.text);
        if (current != nullptr) continue;
      }
      create(segment, last);
    } else if (segment.kind == PathSegment::Kind::Index) {
      if (current == nullptr) {
        add(needs.padding, segment.index);  // a new array
        create(segment, last);
        continue;
      }
      const boost::json::array* array = current->if_array();
      if (!array) return needs;
      if (segment.index >= array->size()) {
        add(needs.padding, segment.index - array->size());
        current = nullptr;
        create(segment, last);
      } else {
        const boost::json::value& element = (*array)[static_cast<std::size_t>(segment.index)];
        current = element.is_null() ? nullptr : &element;
        if (current == nullptr && !last) create(segment, last);
      }
    } else {
      return needs;
    }
  }
  return needs;
}

// One level of a column read; `columns` counts the levels still allowed.
boost::json::value read_column(const boost::json::value& root, std::span<const PathSegment> segments,
                               std::size_t columns) {
  const boost::json::value* current = &root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    if (segment.kind != PathSegment::Kind::Wildcard || i + 1 == segments.size()) {
      current = &get_at_segments(*current, segments.subspan(i, 1));
      if (current->is_null()) return nullptr;
      continue;
    }
    const boost::json::array* rows = current->if_array();
    if (!rows || columns == 0 || !qv::platform::stack_allows_descent()) return nullptr;
    boost::json::array column(rows->storage());
    column.reserve(rows->size());
    for (const boost::json::value& row : *rows) {
      column.push_back(read_column(row, segments.subspan(i + 1), columns - 1));
    }
    return column;
  }
  return *current;
}

}  // namespace

std::size_t column_nesting(std::span<const PathSegment> segments) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].kind == PathSegment::Kind::Wildcard) ++columns;
  }
  return columns;
}

boost::json::value read_at_segments(const boost::json::value& root,
                                    std::span<const PathSegment> segments) {
  const std::size_t columns = column_nesting(segments);
  if (columns == 0) return get_at_segments(root, segments);
  if (columns > kMaxColumnNesting) return nullptr;
  return read_column(root, segments, columns);
}

std::uint64_t written_size(const boost::json::value& value, std::uint64_t limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  const auto add = [&total](std::uint64_t n) { total = n > kMax - total ? kMax : total + n; };
  // Scalars are sized where they are met; containers wait on the list.
  std::vector<const boost::json::value*> pending;
  const auto visit = [&](const boost::json::value& v) {
    switch (v.kind()) {
      case boost::json::kind::null:
      case boost::json::kind::bool_:
        break;
      case boost::json::kind::int64:
      case boost::json::kind::uint64:
      case boost::json::kind::double_:
        add(kWrittenNumberBytes);
        break;
      case boost::json::kind::string:
        add(v.get_string().size());
        break;
      case boost::json::kind::array:
      case boost::json::kind::object:
        add(kWrittenContainerBytes);
        pending.push_back(&v);
        break;
    }
  };
  visit(value);
  while (!pending.empty() && total <= limit) {
    const boost::json::value* current = pending.back();
    pending.pop_back();
    if (const boost::json::array* elements = current->if_array()) {
      for (const boost::json::value& element : *elements) {
        if (total > limit) break;
        add(kWrittenElementBytes);
        visit(element);
      }
    } else {
      for (const auto& member : current->get_object()) {
        if (total > limit) break;
        add(kWrittenMemberBytes + member.key().size());
        visit(member.value());
      }
    }
  }
  return total;
}

bool PathWriteBudget::take_size(std::uint64_t size) {
  if (!fits(size)) {
    bytes_spent = true;
    return false;
  }
  bytes -= size * kWrittenCopies;
  return true;
}

std::optional<std::uint64_t> PathWriteBudget::take(const boost::json::value& value) {
  if (bytes_spent) return std::nullopt;
  const std::uint64_t size = written_size(value, bytes / kWrittenCopies);
  if (!take_size(size)) return std::nullopt;
  return size * kWrittenCopies;
}

PathWriteBudget thread_path_write_budget() {
  PathWriteBudget budget;
  budget.levels = qv::platform::stack_nesting_levels();
  return budget;
}

const boost::json::value& get_at_segments(const boost::json::value& root,
                                          std::span<const PathSegment> segments) {
  const boost::json::value* current = &root;
  for (const PathSegment& segment : segments) {
    switch (segment.kind) {
      case PathSegment::Kind::Key: {
        const boost::json::object* object = current->if_object();
        if (!object) return shared_null();
        const boost::json::value* member = object->if_contains(segment.text);
        if (!member) return shared_null();
        current = member;
        break;
      }
      case PathSegment::Kind::Index: {
        const boost::json::array* array = current->if_array();
        if (!array || segment.index >= array->size()) return shared_null();
        current = &(*array)[static_cast<std::size_t>(segment.index)];
        break;
      }
      case PathSegment::Kind::Wildcard:
        return current->is_array() ? *current : shared_null();
      case PathSegment::Kind::BracketKey:
        return shared_null();
    }
  }
  return *current;
}

const boost::json::value& get_at_path(const boost::json::value& root, std::string_view path) {
  const PathSegments segments = parse_path(path);
  return get_at_segments(root, segments);
}

PathWrite set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                          boost::json::value value, PathWriteBudget& budget, std::size_t max_depth) {
  if (segments.empty()) return PathWrite::Dropped;
  // A Wildcard or BracketKey among the segments stops the walk whatever the data holds (every
  // container the walk creates fits the segment after it): dropped before anything is created,
  // so the drop leaves no trace.
  if (std::any_of(segments.begin(), segments.end(), [](const PathSegment& s) {
        return s.kind == PathSegment::Kind::Wildcard || s.kind == PathSegment::Kind::BracketKey;
      })) {
    return PathWrite::Dropped;
  }
  // Past the depth cap (or the levels left above the value) the write is refused before anything
  // is created: a write that stopped there would leave a chain of empty containers behind.
  if (segments.size() > write_reach(value, budget, max_depth)) return PathWrite::TooDeep;
  boost::json::value* current = &root;
  // Refused for its padding or for the containers it would create before anything is created,
  // so the refusal leaves no trace.
  if (budget.bytes_spent) return PathWrite::Refused;
  const WriteNeeds needs = write_needs(root, segments);
  if (needs.padding > budget.padding || !budget.take_size(needs.created)) return PathWrite::Refused;
  const std::size_t last = segments.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const PathSegment& segment = segments[i];
    const bool next_is_index = segments[i + 1].kind == PathSegment::Kind::Index;
    if (segment.kind == PathSegment::Kind::Key && current->is_object()) {
      boost::json::object& object = current->get_object();
      if (boost::json::value* member = object.if_contains(segment.text)) {
        current = member;  // descend whatever it holds; an existing member is never replaced
      } else {
        current = &object.emplace(segment.text, new_container(next_is_index, object.storage())).first->value();
      }
    } else if (segment.kind == PathSegment::Kind::Index && current->is_array()) {
      boost::json::array& array = current->get_array();
      if (!reach_index(array, segment.index, budget)) return PathWrite::Refused;
      boost::json::value& element = array[static_cast<std::size_t>(segment.index)];
      if (element.is_null()) element = new_container(next_is_index, array.storage());
      current = &element;
    } else {
      return PathWrite::Dropped;
    }
  }
  const PathSegment& segment = segments[last];
  if (segment.kind == PathSegment::Kind::Key && current->is_object()) {
    current->get_object().insert_or_assign(segment.text, std::move(value));
    return PathWrite::Written;
  }
  if (segment.kind == PathSegment::Kind::Index && current->is_array()) {
    boost::json::array& array = current->get_array();
    if (!reach_index(array, segment.index, budget)) return PathWrite::Refused;
    array[static_cast<std::size_t>(segment.index)] = std::move(value);
    return PathWrite::Written;
  }
  return PathWrite::Dropped;
}

PathWrite set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                          boost::json::value value) {
  PathWriteBudget budget;
  return set_at_segments(root, segments, std::move(value), budget);
}

PathWrite set_at_path(boost::json::value& root, std::string_view path, boost::json::value value,
                      PathWriteBudget& budget, std::size_t max_depth) {
  const PathSegments segments = parse_path(path);
  return set_at_segments(root, segments, std::move(value), budget, max_depth);
}

PathWrite set_at_path(boost::json::value& root, std::string_view path, boost::json::value value) {
  PathWriteBudget budget;
  return set_at_path(root, path, std::move(value), budget);
}

}  // namespace quorvane

// ---------------------------------------------------------------------------------------------
// AnswerReader

namespace quorvane {

namespace {

// Objects of at most this many members are scanned rather than indexed.
constexpr std::size_t kScannedMembers = 8;

bool holds_object(const boost::json::array& array) {
  return std::any_of(array.begin(), array.end(),
                     [](const boost::json::value& v) { return v.is_object(); });
}

// Where a part of the data lies relative to the containers it was sent in: the positions of
// its place's segments that it reaches by continuing a member name that spells several segments
// (a flat path) rather than by entering a container, row indexes and keys apart. Every other
// position of its place, and every one below it, is reached by entering an object's member or a
// list's element. Positions grow along the route, so each list is ascending. A view into the
// `Precedences` that hold it.
struct Precedence {
  std::span<const std::uint32_t> flat_indexes;
  std::span<const std::uint32_t> flat_keys;
};

// The precedences of the parts that one reading or opening of answers finds, numbered from 0 (the
// route that enters containers only), in one array of positions: a part's precedence is a number,
// so the parts hold no list of their own and millions of them are dropped with a few blocks, not
// one by one (an interrupted call waited a fifth of a second for that).
class Precedences {
 public:
  static constexpr std::uint32_t kEntered = 0;

  Precedences() { spans_.push_back({0, 0, 0}); }

  Precedence at(std::uint32_t id) const {
    const Span& span = spans_[id];
    const std::uint32_t* first = positions_.data() + span.begin;
    return {{first, span.indexes}, {first + span.indexes, span.keys}};
  }

  // The precedence of `from` continued by a member name that spells `name` from position `at`
  // on: its segments after the first are reached by the flat path. `from` itself for a name of
  // one segment.
  std::uint32_t extend(std::uint32_t from, std::span<const PathSegment> name, std::size_t at) {
    if (name.size() < 2) return from;
    const Span base = spans_[from];
    Span span{positions_.size(), base.indexes, base.keys};
    // The route's own positions first, then the name's of each kind after them: a position of
    // the name lies deeper than every one of the route.
    copy_positions(base.begin, base.indexes);
    add_positions(name, at, true, span.indexes);
    copy_positions(base.begin + base.indexes, base.keys);
    add_positions(name, at, false, span.keys);
    spans_.push_back(span);
    return static_cast<std::uint32_t>(spans_.size() - 1);
  }

 private:
  struct Span {
    std::size_t begin;  // in positions_: `indexes` row positions, then `keys` key positions
    std::uint32_t indexes;
    std::uint32_t keys;
  };

  // Appends the `count` positions from `begin` on (of the array itself, so one by one: a range
  // of a vector inserted into itself is not allowed).
  void copy_positions(std::size_t begin, std::uint32_t count) {
    for (std::size_t i = begin; i < begin + count; ++i) {
      const std::uint32_t position = positions_[i];
      positions_.push_back(position);
    }
  }

  // Appends the positions of the name's segments after the first that are row indexes (`rows`)
  // or keys, counting them.
  void add_positions(std::span<const PathSegment> name, std::size_t at, bool rows,
                     std::uint32_t& count) {
    for (std::size_t i = 1; i < name.size(); ++i) {
      if ((name[i].kind == PathSegment::Kind::Index) != rows) continue;
      positions_.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(at + i, UINT32_MAX)));
      ++count;
    }
  }

  std::vector<std::uint32_t> positions_;
  std::vector<Span> spans_;
};

// Whether the list `x`, read from its deepest position up, comes before `y` so read
// (lexicographically): `y` reaches deeper by a flat path, or as deep and then further up.
bool deeper_first(std::span<const std::uint32_t> x, std::span<const std::uint32_t> y) {
  return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
}

// `deeper_first` over the flat positions of both kinds together (each position is one kind).
bool deeper_first_any(const Precedence& x, const Precedence& y) {
  auto xi = x.flat_indexes.rbegin(), xk = x.flat_keys.rbegin();
  auto yi = y.flat_indexes.rbegin(), yk = y.flat_keys.rbegin();
  // The next deepest position of a list pair, advancing past it; false when both are used up.
  const auto next = [](auto& i, auto end_i, auto& k, auto end_k, std::uint32_t& out) {
    if (i == end_i && k == end_k) return false;
    if (k == end_k || (i != end_i && *i > *k)) {
      out = *i++;
    } else {
      out = *k++;
    }
    return true;
  };
  for (;;) {
    std::uint32_t px = 0, py = 0;
    const bool hx = next(xi, x.flat_indexes.rend(), xk, x.flat_keys.rend(), px);
    const bool hy = next(yi, y.flat_indexes.rend(), yk, y.flat_keys.rend(), py);
    if (!hy) return false;
    if (!hx) return true;
    if (px != py) return px < py;
  }
}

// Whether `a`'s value gives way to `b`'s where both give a value at one place. The place's
// innermost container decides. In a row (the place is a row index or a member of one: `row`),
// the deepest position where the two are reached differently decides: at a row index, the part
// that entered the list there wins (a row's member sent in its list and by its flat path reads
// the list's value); failing that, at a key, the part that reached it by its flat path wins.
// Elsewhere (a plain group's member, or a top-level one) the part reached by a flat path at the
// deepest position wins, whatever kind of segment (a plain group's member sent in the group's
// object and by its flat path reads the flat path's value, in a row too). For one `row` either is
// a lexicographic order on lists read from their deepest positions, so a strict weak order.
bool yields_to(const Precedence& a, const Precedence& b, bool row) {
  if (!row) return deeper_first_any(a, b);
  if (deeper_first(b.flat_indexes, a.flat_indexes)) return true;
  if (deeper_first(a.flat_indexes, b.flat_indexes)) return false;
  return deeper_first(a.flat_keys, b.flat_keys);
}

// A Key or Index segment of a part's place whose text lies elsewhere (in the arena of the reading
// that found the part), so that the parts hold nothing of their own to free.
struct SegmentRef {
  bool is_index;
  std::uint64_t index;    // an Index segment's
  std::string_view text;  // a Key segment's
};

// The parts of the answers by place: one node per place that a part lies at or on the way to
// one, each knowing its segment, its parent and its children in the order they were first met.
// Conflicts are resolved place by place, top down (`resolve_places`, `resolve_and_split`), so
// that the rule applied at a place is the rule of that place; no order of all the parts is ever
// needed. Nodes live in the arena, which never moves them, and are found by number. Everything the
// tree holds is in one arena, in a few flat arrays (parts, precedences, the index of children),
// or borrowed from the data: dropping a tree of millions of places frees a few blocks.
class PartTree {
 public:
  struct Part {
    const boost::json::value* value;
    std::uint32_t node;
    std::uint32_t precedence;
    std::uint32_t order;  // the data order of the part sent; its pieces keep it
    bool refused;         // a container that was not opened
    bool alive;
  };

  // `root_is_index` and `before_root_is_index` say whether the last segment of the root's own
  // place, and the one before it, are row indexes: the root is the place a reader's parts lie at
  // or below, so the rule for places near it depends on the path read.
  // `precedences` hold those that the parts added later refer to.
  PartTree(bool root_is_index, bool before_root_is_index, Precedences precedences = {})
      : precedences_(std::move(precedences)), before_root_is_index_(before_root_is_index) {
    new_node().is_index = root_is_index;
  }
  PartTree(const PartTree&) = delete;
  PartTree& operator=(const PartTree&) = delete;

  static constexpr std::uint32_t kRoot = 0;
  // The walk need not write the places' text: the tree's parts are resolved before any is read.
  static constexpr bool kTakesText = false;

  // The node of a Key (`text`) or Index (`index`) segment below `parent`, made when new (its
  // text copied into the arena).
  std::uint32_t child(std::uint32_t parent, bool is_index, std::uint64_t index, std::string_view text) {
    if (is_index) {
      text = {};
    } else {
      index = 0;
    }
    const auto tag = static_cast<std::uint32_t>(child_hash(parent, is_index, index, text));
    const std::size_t mask = child_slots_.size() - 1;
    std::size_t i = tag & mask;
    for (;; i = (i + 1) & mask) {
      const ChildSlot slot = child_slots_[i];
      if (slot.node == 0) break;
      const Node& node = *nodes_[slot.node];
      if (slot.tag == tag && node.parent == parent && node.is_index == is_index &&
          node.index == index && node.text == text) {
        return slot.node;
      }
    }
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    Node& node = new_node();
    if (!text.empty()) {
      char* copy = static_cast<char*>(memory_.allocate(text.size(), 1));
      std::memcpy(copy, text.data(), text.size());
      node.text = std::string_view(copy, text.size());
    }
    node.index = index;
    node.parent = parent;
    node.depth = nodes_[parent]->depth + 1;
    node.is_index = is_index;
    nodes_[parent]->children.push_back(id);
    child_slots_[i] = {tag, id};
    // At most half full: a run of slots stays short.
    if (nodes_.size() * 2 > child_slots_.size()) grow_child_slots();
    return id;
  }
  std::uint32_t child(std::uint32_t parent, const PathSegment& segment) {
    return child(parent, segment.kind == PathSegment::Kind::Index, segment.index, segment.text);
  }
  std::uint32_t child(std::uint32_t parent, const SegmentRef& segment) {
    return child(parent, segment.is_index, segment.index, segment.text);
  }

  // The precedence of `from` continued by a member name (Precedences::extend).
  std::uint32_t extend_precedence(std::uint32_t from, std::span<const PathSegment> name,
                                  std::size_t at) {
    return precedences_.extend(from, name, at);
  }

  // A part as the data sent it, in data order (at `place`, which the node spells too).
  void add(const boost::json::value* value, std::uint32_t node, std::uint32_t precedence,
           bool refused, std::span<const PathSegment> /*place*/ = {},
           const std::string& /*text*/ = {}, std::span<const std::uint32_t> steps = {}) {
    if (keep_steps_) {
      part_steps_.push_back({steps_.size(), steps.size()});
      for (const std::uint32_t step : steps) steps_.push_back(step);
    }
    nodes_[node]->parts.push_back(static_cast<std::uint32_t>(parts_.size()));
    parts_.push_back({value, node, precedence, static_cast<std::uint32_t>(parts_.size()), refused, true});
    for (std::uint32_t up = node; up != kRoot;) {
      up = nodes_[up]->parent;
      if (nodes_[up]->below) break;
      nodes_[up]->below = true;
    }
  }

  const std::vector<Part>& parts() const { return parts_; }
  // Each part added from now on keeps the steps it was added with (`steps_of`).
  void keep_steps() { keep_steps_ = true; }
  std::span<const std::uint32_t> steps_of(std::size_t part) const {
    const auto [at, size] = part_steps_[part];
    return std::span<const std::uint32_t>(steps_.data() + at, size);
  }
  std::size_t depth(std::uint32_t node) const { return nodes_[node]->depth; }

  PathSegments place(std::uint32_t node) const {
    PathSegments segments(nodes_[node]->depth);
    for (std::uint32_t at = node; at != kRoot; at = nodes_[at]->parent) {
      segments[nodes_[at]->depth - 1] = segment_of(*nodes_[at]);
    }
    return segments;
  }

  // Where parts lie at one place, one of them is kept, by the rule of the place (`yields_to`),
  // the later in data order where neither yields. Parts at different places are all kept.
  void resolve_places() {
    for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
      // An interrupted call drops the parts: the resolving stops here.
      if (qv::platform::interrupt_requested(1 + nodes_[n]->parts.size())) return;
      if (nodes_[n]->parts.size() > 1) keep_winner(n);
    }
  }

  // Resolves the parts so that they lie at places none of which is at or below another, to be
  // put together as one value. Top down, place by place: where parts lie below a place, a part
  // at it that is an object or a list is opened into its members or rows (their names read as
  // plain keys), and one that is not gives way; where several parts lie at a place and none
  // below, objects are opened, and so are lists that each hold an object (rows put together row
  // by row), else one of them is kept (`keep_winner`). A place that parts give both members and
  // rows keeps the members. Every container is opened at most once, into its own members, so the
  // work is linear in the data. Containers are not opened past `max_depth` segments.
  void resolve_and_split(std::size_t max_depth) {
    std::vector<std::uint32_t> pending{kRoot};
    std::vector<std::uint32_t> here;
    while (!pending.empty()) {
      const std::uint32_t n = pending.back();
      pending.pop_back();
      // An interrupted call drops the parts: the resolving stops here.
      if (qv::platform::interrupt_requested(1 + nodes_[n]->parts.size() + nodes_[n]->children.size())) {
        return;
      }
      here.clear();
      for (const std::uint32_t p : nodes_[n]->parts) {
        if (parts_[p].alive) here.push_back(p);
      }
      if (!here.empty()) {
        const bool room = nodes_[n]->depth < max_depth;
        if (nodes_[n]->below) {
          for (const std::uint32_t p : here) {
            if (room && parts_[p].value->is_structured()) {
              open(p);
            } else {
              parts_[p].alive = false;
            }
          }
        } else if (here.size() == 1) {
          continue;
        } else {
          const auto is_object = [&](std::uint32_t p) { return parts_[p].value->is_object(); };
          const auto is_rows = [&](std::uint32_t p) {
            const boost::json::array* rows = parts_[p].value->if_array();
            return rows && holds_object(*rows);
          };
          if (room && (std::all_of(here.begin(), here.end(), is_object) ||
                       std::all_of(here.begin(), here.end(), is_rows))) {
            for (const std::uint32_t p : here) open(p);
          } else {
            keep_winner(n);
            continue;
          }
        }
      }
      const auto& children = nodes_[n]->children;
      const bool keys = std::any_of(children.begin(), children.end(),
                                    [&](std::uint32_t c) { return !nodes_[c]->is_index; });
      for (const std::uint32_t c : children) {
        if (keys && nodes_[c]->is_index) {
          nodes_[c]->dropped = true;
        } else {
          pending.push_back(c);
        }
      }
    }
  }

  // Puts the parts that `resolve_and_split` kept together into `into` (null at first): each part
  // copied at its place, objects made on the way with their members in the order the data first
  // names them, lists padded with `filler` up to the indexes named, an empty object or list where
  // a container was opened and nothing of it was put. A part that would pad more elements than
  // `padding` has left, or nest deeper than a write may or than `levels`, is left out. False when
  // nothing was put.
  bool assemble(boost::json::value& into, std::uint64_t& padding, std::size_t levels,
                const boost::json::value& filler) {
    struct Frame {
      std::uint32_t node;
      std::vector<std::uint32_t> children;
      std::size_t next;
      bool put;
    };
    if (const Part* part = kept_at(kRoot)) return put_at(into, {}, *part->value, padding, levels, filler);
    bool any = false;
    PathSegments place;
    std::vector<Frame> stack;
    stack.push_back({kRoot, {}, 0, false});
    enter(stack.back());
    while (!stack.empty()) {
      // An interrupted call drops what was put together: the putting stops here.
      if (qv::platform::interrupt_requested()) return any;
      Frame& top = stack.back();
      if (top.next == std::numeric_limits<std::size_t>::max() || top.next == top.children.size()) {
        const bool opened_empty = top.next != std::numeric_limits<std::size_t>::max() && !top.put &&
                                  nodes_[top.node]->shell != 0;
        bool put = top.put;
        if (opened_empty) {
          static const boost::json::value empty_object = boost::json::object();
          static const boost::json::value empty_array = boost::json::array();
          put = put_at(into, place, (nodes_[top.node]->shell & kShellObject) ? empty_object : empty_array,
                       padding, levels, filler);
        }
        any = any || put;
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().put = stack.back().put || put;
          place.pop_back();
        }
        continue;
      }
      const std::uint32_t c = top.children[top.next++];
      place.push_back(segment_of(*nodes_[c]));
      stack.push_back({c, {}, 0, false});
      Frame& frame = stack.back();
      if (const Part* part = kept_at(c)) {
        frame.put = put_at(into, place, *part->value, padding, levels, filler);
        frame.next = std::numeric_limits<std::size_t>::max();
      } else {
        enter(frame);
      }
    }
    return any;
  }

  // Leaves out the parts whose places would make lists longer than `padding` allows, as putting
  // them together would (`assemble`): visiting the places as it does, members in the order first
  // met and rows by index, a part takes from `padding` the elements that its row indexes name
  // beyond those of the lists' rows already counted, and is left out when that is more than is
  // left. The parts must not lie at the places of a list's rows by any other route than this tree.
  void leave_out_padding(std::uint64_t& padding) {
    std::vector<std::uint64_t> rows(nodes_.size(), 0);  // the rows counted per list place
    struct Frame {
      std::uint32_t node;
      std::vector<std::uint32_t> children;
      std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({kRoot, {}, 0});
    enter(stack.back());
    while (!stack.empty()) {
      // An interrupted call drops the parts: the counting stops here.
      if (qv::platform::interrupt_requested()) return;
      Frame& top = stack.back();
      if (top.next == top.children.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t c = top.children[top.next++];
      for (const std::uint32_t p : nodes_[c]->parts) {
        if (!parts_[p].alive) continue;
        std::uint64_t needed = 0;
        for (std::uint32_t at = c; at != kRoot; at = nodes_[at]->parent) {
          if (!nodes_[at]->is_index) continue;
          const std::uint64_t have = rows[nodes_[at]->parent];
          const std::uint64_t index = nodes_[at]->index;
          if (index > have) needed = index - have > UINT64_MAX - needed ? UINT64_MAX : needed + (index - have);
        }
        if (needed > padding) {
          parts_[p].alive = false;
          continue;
        }
        padding -= needed;
        for (std::uint32_t at = c; at != kRoot; at = nodes_[at]->parent) {
          if (!nodes_[at]->is_index) continue;
          std::uint64_t& have = rows[nodes_[at]->parent];
          have = std::max(have, nodes_[at]->index + 1);
        }
      }
      stack.push_back({c, {}, 0});
      enter(stack.back());
    }
  }

  // The part kept at the root when it is the only one: what a reader returns without a copy.
  const Part* only_at_root() const { return kept_at(kRoot); }

 private:
  static constexpr std::uint8_t kShellObject = 1;
  static constexpr std::uint8_t kShellArray = 2;

  // Owns nothing outside the arena: nodes are never destroyed one by one.
  struct Node {
    explicit Node(std::pmr::memory_resource* memory) : children(memory), parts(memory) {}
    std::string_view text;    // a Key segment's, in the arena
    std::uint64_t index = 0;  // an Index segment's
    std::uint32_t parent = 0;
    std::uint32_t depth = 0;
    bool is_index = false;
    bool below = false;    // a part that the data sent lies below this place
    bool dropped = false;  // rows at a place that parts also give members
    std::uint8_t shell = 0;  // the kinds of container opened here
    std::pmr::vector<std::uint32_t> children;
    std::pmr::vector<std::uint32_t> parts;
  };

  // A slot of the index of children: the low bits of the child's hash (which place it, so that
  // growing hashes nothing again) and its node; node 0, the root, is no child: an empty slot.
  struct ChildSlot {
    std::uint32_t tag = 0;
    std::uint32_t node = 0;
  };

  // The hash of a child's key: its parent and its segment. Keyed per tree, since the texts come
  // from the data.
  std::uint64_t child_hash(std::uint32_t parent, bool is_index, std::uint64_t index,
                           std::string_view text) const {
    const std::uint64_t segment =
        is_index ? qv::platform::mix(index ^ hash_.seed(), 0x9e3779b97f4a7c15ULL) : hash_(text);
    return qv::platform::mix(segment ^ ((std::uint64_t{parent} << 1) | std::uint64_t{is_index}),
                             hash_.seed() ^ 0xe7037ed1a0b428dbULL);
  }

  // A node made in the arena, numbered next.
  Node& new_node() {
    Node* node = std::pmr::polymorphic_allocator<>(&memory_).new_object<Node>(&memory_);
    nodes_.push_back(node);
    return *node;
  }

  void grow_child_slots() {
    std::pmr::vector<ChildSlot> old(child_slots_.size() * 2, &memory_);
    old.swap(child_slots_);
    const std::size_t mask = child_slots_.size() - 1;
    for (const ChildSlot slot : old) {
      if (slot.node == 0) continue;
      std::size_t i = slot.tag & mask;
      while (child_slots_[i].node != 0) i = (i + 1) & mask;
      child_slots_[i] = slot;
    }
  }

  static PathSegment segment_of(const Node& node) {
    return node.is_index ? PathSegment::index_of(node.index) : PathSegment::key(std::string(node.text));
  }

  // Whether the rule of a row decides at node `n`: its place is a row index or a member of one.
  bool in_row(std::uint32_t n) const {
    if (nodes_[n]->is_index) return true;
    return n == kRoot ? before_root_is_index_ : nodes_[nodes_[n]->parent]->is_index;
  }

  void keep_winner(std::uint32_t n) {
    const bool row = in_row(n);
    const Part* best = nullptr;
    for (const std::uint32_t p : nodes_[n]->parts) {
      Part& part = parts_[p];
      if (!part.alive) continue;
      if (best == nullptr) {
        best = &part;
        continue;
      }
      const Precedence a = precedences_.at(best->precedence);
      const Precedence b = precedences_.at(part.precedence);
      const bool wins = yields_to(a, b, row) || (!yields_to(b, a, row) && part.order > best->order);
      if (wins) {
        parts_[static_cast<std::size_t>(best - parts_.data())].alive = false;
        best = &part;
      } else {
        part.alive = false;
      }
    }
  }

  // Opens part `p`, a container, into its members (keys as sent) or rows, at the nodes below its own.
  void open(std::uint32_t p) {
    parts_[p].alive = false;
    const Part part = parts_[p];
    Node& node = *nodes_[part.node];
    node.shell |= part.value->is_object() ? kShellObject : kShellArray;
    const auto add_piece = [&](const boost::json::value& value, bool is_index, std::uint64_t index,
                               std::string_view key) {
      const std::uint32_t c = child(part.node, is_index, index, key);
      nodes_[c]->parts.push_back(static_cast<std::uint32_t>(parts_.size()));
      parts_.push_back({&value, c, part.precedence, part.order, value.is_structured(), true});
    };
    if (const boost::json::object* object = part.value->if_object()) {
      for (const auto& member : *object) {
        // An interrupted call drops the parts: the opening stops here.
        if (qv::platform::interrupt_requested(
                1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) {
          return;
        }
        add_piece(member.value(), false, 0, member.key());
      }
    } else {
      const boost::json::array& array = part.value->get_array();
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (qv::platform::interrupt_requested()) return;
        add_piece(array[i], true, i, {});
      }
    }
  }

  const Part* kept_at(std::uint32_t n) const {
    for (const std::uint32_t p : nodes_[n]->parts) {
      if (parts_[p].alive) return &parts_[p];
    }
    return nullptr;
  }

  // The children of a frame's node to visit: members in the order first met, rows by index.
  // Rows only (distinct indexes, a total order) are sorted with polls, as a list of a million
  // rows is; an interrupted sort leaves them in some order, for the caller's next poll to drop.
  void enter(auto& frame) const {
    bool rows_only = true;
    for (const std::uint32_t c : nodes_[frame.node]->children) {
      if (nodes_[c]->dropped) continue;
      frame.children.push_back(c);
      rows_only = rows_only && nodes_[c]->is_index;
    }
    if (!frame.children.empty() && nodes_[frame.children.front()]->is_index) {
      const auto by_index = [&](std::uint32_t a, std::uint32_t b) {
        return nodes_[a]->index < nodes_[b]->index;
      };
      if (rows_only) {
        qv::platform::sort_polled(frame.children, by_index);
      } else {
        std::sort(frame.children.begin(), frame.children.end(), by_index);
      }
    }
  }

  // Puts `value` at `place` in `into`, making the objects and lists on the way (anything else
  // there is replaced) and padding lists with the filler; refused, leaving everything as it was,
  // past the depth bounds or when it would pad more than `padding` has left (taken from it).
  static bool put_at(boost::json::value& into, std::span<const PathSegment> place,
                     const boost::json::value& value, std::uint64_t& padding, std::size_t levels,
                     const boost::json::value& filler) {
    if (place.size() > kMaxPathWriteDepth || place.size() >= levels ||
        qv::platform::json_nesting(value, levels - place.size()) > levels - place.size()) {
      return false;
    }
    std::uint64_t needed = 0;
    const boost::json::value* current = &into;  // nullptr once below what exists
    for (const PathSegment& segment : place) {
      if (segment.kind == PathSegment::Kind::Key) {
        const boost::json::object* object = current ? current->if_object() : nullptr;
        current = object ? object->if_contains(segment.text) : nullptr;
      } else {
        const boost::json::array* array = current ? current->if_array() : nullptr;
        const std::uint64_t size = array ? array->size() : 0;
        if (segment.index >= size) {
          const std::uint64_t more = segment.index - size;
          needed = more > UINT64_MAX - needed ? UINT64_MAX : needed + more;
          current = nullptr;
        } else {
          current = &(*array)[static_cast<std::size_t>(segment.index)];
        }
      }
    }
    if (needed > padding) return false;
    padding -= needed;
    boost::json::value* slot = &into;
    for (const PathSegment& segment : place) {
      if (segment.kind == PathSegment::Kind::Key) {
        if (!slot->is_object()) *slot = boost::json::object();
        boost::json::object& object = slot->get_object();
        boost::json::value* member = object.if_contains(segment.text);
        slot = member ? member : &object.emplace(segment.text, nullptr).first->value();
      } else {
        if (!slot->is_array()) *slot = boost::json::array();
        boost::json::array& array = slot->get_array();
        const auto index = static_cast<std::size_t>(segment.index);
        if (index >= array.size()) array.resize(index + 1, filler);
        slot = &array[index];
      }
    }
    *slot = value;
    return true;
  }

  // The nodes, their lists and their texts live in one arena, released at once with the tree: a
  // tree of millions of places, freed node by node, took most of a second (and kept an
  // interrupted call waiting as long). Declared first: it outlives what it holds. The nodes are
  // made in the arena and never destroyed: they own nothing outside it, and visiting each of
  // millions of them to destroy it took a quarter of a second.
  std::pmr::monotonic_buffer_resource memory_;
  // The nodes by number, each made in the arena.
  std::pmr::vector<Node*> nodes_{&memory_};
  // The children by key, open addressed (a power of two in size, at most half full); growing
  // moves 8 bytes per node, where a node-based table of millions of children visited each
  // node again and kept an interrupted call waiting a fifth of a second.
  std::pmr::vector<ChildSlot> child_slots_{16, &memory_};
  zux::KeyedStringHash hash_;
  Precedences precedences_;
  std::vector<Part> parts_;
  // With `keep_steps_`, each part's steps (where it starts in `steps_`, and how many).
  bool keep_steps_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> part_steps_;
  std::vector<std::uint32_t> steps_;
  bool before_root_is_index_;
};

}  // namespace

// A part of the data that lies at (or below) the path read: its value, the segments of its
// member name that go on below the path (none for a part at the path itself; they lie in the
// arena of the reading that found the part), and its precedence among that reading's.
struct AnswerReader::Part {
  const boost::json::value* value = nullptr;
  const SegmentRef* below = nullptr;
  std::size_t below_size = 0;
  std::uint32_t precedence = Precedences::kEntered;
};

// An object's members whose names are not plain keys, by the text their segments form
// (`format_path_segments`), sorted, each with its position; `plain` when there are none (every
// name is looked up directly). Names that parse to no segment lie at the object's own path and
// are matched with every segment. The texts lie one after another in one string, so that an
// index of a million names is dropped as a few blocks.
struct AnswerReader::ObjectIndex {
  struct Name {
    std::size_t offset;  // in `texts`
    std::size_t size;
    std::size_t position;
  };
  bool plain = true;
  std::string texts;
  std::vector<Name> names;
  std::vector<std::size_t> transparent;

  std::string_view text(const Name& name) const { return {texts.data() + name.offset, name.size}; }
};

AnswerReader::AnswerReader(const boost::json::value& root, std::uint64_t& padding,
                           KeyParser parse_key)
    : root_(root),
      padding_(padding),
      parse_key_(parse_key),
      levels_(qv::platform::stack_nesting_levels()) {}

AnswerReader::~AnswerReader() = default;

const AnswerReader::ObjectIndex& AnswerReader::index_of(const boost::json::object& object) {
  std::unique_ptr<ObjectIndex>& entry = indexes_[&object];
  if (entry) return *entry;
  entry = std::make_unique<ObjectIndex>();
  // An object of plain names only is read by direct lookups.
  if (std::all_of(object.begin(), object.end(),
                  [](const auto& member) { return is_plain_name(member.key()); })) {
    return *entry;
  }
  entry->plain = false;
  std::size_t position = 0;
  for (const auto& member : object) {
    // An interrupted call drops the reader: the index may stop short.
    if (qv::platform::interrupt_requested(
            1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) {
      break;
    }
    const std::size_t at = position++;
    if (is_plain_name(member.key())) continue;
    const PathSegments segments = parse_key_(member.key());
    if (segments.empty()) {
      entry->transparent.push_back(at);
      continue;
    }
    // The text `format_path_segments` writes, appended in place.
    const std::size_t offset = entry->texts.size();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0 && segments[i].kind == PathSegment::Kind::Key) entry->texts.push_back('.');
      append_segment_text(entry->texts, segments[i]);
    }
    entry->names.push_back({offset, entry->texts.size() - offset, at});
  }
  const ObjectIndex& index = *entry;
  const auto by_text = [&index](const ObjectIndex::Name& a, const ObjectIndex::Name& b) {
    const std::string_view x = index.text(a), y = index.text(b);
    return x < y || (x == y && a.position < b.position);
  };
  qv::platform::sort_polled(entry->names, by_text);
  return *entry;
}

const boost::json::value* AnswerReader::find(std::span<const PathSegment> segments,
                                             boost::json::value& owned) {
  return find_in(root_, segments, owned, true, false);
}

const boost::json::value* AnswerReader::find_in(const boost::json::value& node,
                                                std::span<const PathSegment> segments,
                                                boost::json::value& owned, bool indexed,
                                                bool node_is_row) {
  // Most data holds no member named by more than one segment: while every object on the way
  // has plain names only, the path leads to one place at most, and no list needs to be kept.
  {
    const boost::json::value* current = &node;
    bool plain = true;
    for (std::size_t i = 0; i < segments.size() && current && plain; ++i) {
      const PathSegment& segment = segments[i];
      if (const boost::json::object* object = current->if_object()) {
        plain = indexed && object->size() > kScannedMembers
                    ? index_of(*object).plain
                    : std::all_of(object->begin(), object->end(),
                                  [](const auto& member) { return is_plain_name(member.key()); });
        if (!plain) break;
        current = segment.kind == PathSegment::Kind::Key ? object->if_contains(segment.text) : nullptr;
      } else if (const boost::json::array* array = current->if_array();
                 array && segment.kind == PathSegment::Kind::Index && segment.index < array->size()) {
        current = &(*array)[static_cast<std::size_t>(segment.index)];
      } else {
        current = nullptr;
      }
    }
    if (plain) return current;
  }
  // Depth first in document order: an entry is a place to look at (with the segments it has
  // matched) or a part found; a node's entries are pushed last first. The entries and parts hold
  // nothing of their own: the segments below the path lie in `memory` and the precedences in
  // `precedences`, so that what a reading of a million parts found is dropped as a few blocks
  // (an interrupted call waited a fifth of a second for millions of small lists before).
  struct Entry {
    const boost::json::value* node;
    std::size_t matched;
    bool part;
    const SegmentRef* below;
    std::size_t below_size;
    std::uint32_t precedence;
  };
  std::pmr::monotonic_buffer_resource memory;
  Precedences precedences;
  std::vector<Part> parts;
  std::vector<Entry> pending{{&node, 0, false, nullptr, 0, Precedences::kEntered}};
  std::vector<Entry> children;
  // The segments of a name that go on below the path, copied into `memory`; nullptr when one of
  // them is a wildcard or bracketed key: such a name is no place for a value.
  const auto keep_below = [&memory](std::span<const PathSegment> rest) -> const SegmentRef* {
    if (std::any_of(rest.begin(), rest.end(), [](const PathSegment& segment) {
          return segment.kind != PathSegment::Kind::Key && segment.kind != PathSegment::Kind::Index;
        })) {
      return nullptr;
    }
    std::pmr::polymorphic_allocator<> allocator(&memory);
    SegmentRef* out = allocator.allocate_object<SegmentRef>(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const PathSegment& segment = rest[i];
      std::string_view text;
      if (!segment.text.empty()) {
        char* copy = allocator.allocate_object<char>(segment.text.size());
        std::memcpy(copy, segment.text.data(), segment.text.size());
        text = std::string_view(copy, segment.text.size());
      }
      ::new (static_cast<void*>(out + i))
          SegmentRef{segment.kind == PathSegment::Kind::Index, segment.index, text};
    }
    return out;
  };
  while (!pending.empty()) {
    // An interrupted call drops what it read: nothing more is looked at.
    if (qv::platform::interrupt_requested()) return nullptr;
    const Entry entry = pending.back();
    pending.pop_back();
    if (entry.part) {
      parts.push_back({entry.node, entry.below, entry.below_size, entry.precedence});
      continue;
    }
    if (entry.matched == segments.size()) {
      parts.push_back({entry.node, nullptr, 0, entry.precedence});
      continue;
    }
    const PathSegment& next = segments[entry.matched];
    children.clear();
    // A member whose name's segments agree with the path's from `matched` on: entered when the
    // name ends within the path, a part below it when the name goes on further.
    const auto consider = [&](const boost::json::key_value_pair& member) {
      if (is_plain_name(member.key())) {
        if (next.kind == PathSegment::Kind::Key && next.text == member.key()) {
          children.push_back({&member.value(), entry.matched + 1, false, nullptr, 0, entry.precedence});
        }
        return;
      }
      const PathSegments name = parse_key_(member.key());
      const std::size_t left = segments.size() - entry.matched;
      const std::size_t common = std::min(name.size(), left);
      for (std::size_t i = 0; i < common; ++i) {
        if (!(name[i] == segments[entry.matched + i])) return;
      }
      if (name.size() <= left) {
        children.push_back({&member.value(), entry.matched + name.size(), false, nullptr, 0,
                            precedences.extend(entry.precedence, name, entry.matched)});
        return;
      }
      const std::span<const PathSegment> rest = std::span<const PathSegment>(name).subspan(left);
      if (const SegmentRef* below = keep_below(rest)) {
        children.push_back({&member.value(), segments.size(), true, below, rest.size(),
                            precedences.extend(entry.precedence, name, entry.matched)});
      }
    };
    if (const boost::json::object* object = entry.node->if_object()) {
      if (next.kind != PathSegment::Kind::Key && next.kind != PathSegment::Kind::Index) continue;
      // A small object is scanned; a large one of the root is looked up through its index.
      const ObjectIndex* index =
          indexed && object->size() > kScannedMembers ? &index_of(*object) : nullptr;
      // An index made while the call was interrupted may stop short or be out of order.
      if (qv::platform::interrupt_seen()) return nullptr;
      if (!index) {
        for (const auto& member : *object) consider(member);
      } else if (index->plain) {
        if (next.kind == PathSegment::Kind::Key) {
          if (const boost::json::value* member = object->if_contains(next.text)) {
            children.push_back({member, entry.matched + 1, false, nullptr, 0, entry.precedence});
          }
        }
      } else {
        // The names that could match, in member order: the plain name of the next segment, the
        // names whose text is that of the path's next segments (one, two, ... all of them), the
        // names whose text goes on below all of them, and the names without segments.
        std::vector<std::size_t> positions = index->transparent;
        if (next.kind == PathSegment::Kind::Key) {
          if (const auto found = object->find(next.text); found != object->end()) {
            positions.push_back(static_cast<std::size_t>(found - object->begin()));
          }
        }
        const auto& names = index->names;
        const auto add_from = [&](std::string_view prefix, bool whole) {
          auto it = std::lower_bound(names.begin(), names.end(), prefix,
                                     [&](const ObjectIndex::Name& name, std::string_view text) {
                                       return index->text(name) < text;
                                     });
          for (; it != names.end(); ++it) {
            const std::string_view text = index->text(*it);
            if (whole ? text != prefix : !text.starts_with(prefix)) break;
            positions.push_back(it->position);
          }
        };
        std::string text;
        for (std::size_t i = entry.matched; i < segments.size(); ++i) {
          if (i != entry.matched && segments[i].kind == PathSegment::Kind::Key) text.push_back('.');
          append_segment_text(text, segments[i]);
          add_from(text, true);
        }
        add_from(text + ".", false);
        add_from(text + "[", false);
        qv::platform::sort_polled(positions, std::less<std::size_t>());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (const std::size_t at : positions) {
          if (qv::platform::interrupt_requested()) return nullptr;
          consider(object->begin()[at]);
        }
      }
    } else if (const boost::json::array* array = entry.node->if_array()) {
      if (next.kind == PathSegment::Kind::Index && next.index < array->size()) {
        children.push_back({&(*array)[static_cast<std::size_t>(next.index)], entry.matched + 1,
                            false, nullptr, 0, entry.precedence});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  if (parts.empty()) return nullptr;
  if (parts.size() == 1 && parts.front().below_size == 0) return parts.front().value;
  // The rule of a place depends on its innermost container: the path read, and the row the
  // node is, tell it for the places near the path.
  const std::size_t n = segments.size();
  const auto is_index = [&](std::size_t i) { return segments[i].kind == PathSegment::Kind::Index; };
  PartTree tree(n > 0 ? is_index(n - 1) : node_is_row,
                n > 1 ? is_index(n - 2) : (n == 1 && node_is_row), std::move(precedences));
  for (const Part& part : parts) {
    if (qv::platform::interrupt_requested(1 + part.below_size)) return nullptr;
    std::uint32_t at = PartTree::kRoot;
    for (std::size_t i = 0; i < part.below_size; ++i) at = tree.child(at, part.below[i]);
    tree.add(part.value, at, part.precedence, part.value->is_structured());
  }
  tree.resolve_and_split(kMaxPathWriteDepth);
  if (qv::platform::interrupt_seen()) return nullptr;
  if (const PartTree::Part* only = tree.only_at_root()) return only->value;
  owned = nullptr;
  return tree.assemble(owned, padding_, levels_, shared_null()) ? &owned : nullptr;
}

boost::json::value AnswerReader::read(std::span<const PathSegment> segments) {
  const std::size_t columns = column_nesting(segments);
  if (columns > kMaxColumnNesting) return nullptr;
  return read_column(root_, segments, columns, true, false);
}

boost::json::value AnswerReader::read_column(const boost::json::value& node,
                                             std::span<const PathSegment> segments,
                                             std::size_t columns, bool indexed,
                                             bool node_is_row) {
  // The stretch of Key and Index segments up to the first other one is found in any shape.
  std::size_t plain = 0;
  while (plain < segments.size() && (segments[plain].kind == PathSegment::Kind::Key ||
                                     segments[plain].kind == PathSegment::Kind::Index)) {
    ++plain;
  }
  boost::json::value owned;
  const boost::json::value* found = find_in(node, segments.first(plain), owned, indexed, node_is_row);
  if (!found) return nullptr;
  if (plain == segments.size()) return found == &owned ? std::move(owned) : qv::platform::copy_json(*found);
  const PathSegment& stop = segments[plain];
  const boost::json::array* rows = found->if_array();
  if (stop.kind == PathSegment::Kind::BracketKey || !rows) return nullptr;
  if (plain + 1 == segments.size()) return found == &owned ? std::move(owned) : qv::platform::copy_json(*found);
  if (columns == 0 || !qv::platform::stack_allows_descent()) return nullptr;
  // Rows put together for this read are not the root's: they are read without the index, whose
  // entries name the root's objects.
  const bool rows_indexed = indexed && found != &owned;
  boost::json::array column(rows->storage());
  column.reserve(rows->size());
  for (const boost::json::value& row : *rows) {
    if (qv::platform::interrupt_requested()) return nullptr;
    column.push_back(read_column(row, segments.subspan(plain + 1), columns - 1, rows_indexed, true));
  }
  return column;
}

namespace {

// The segments that the places of the parts (and of the containers entered) found by one
// opening of answers may hold (path.h): this many at the start and this many more per entry
// walked. Real answers use a few segments per entry.
constexpr std::uint64_t kOpenedSegmentsAtStart = kOpenedSegmentsAtStartOfCall;
constexpr std::uint64_t kOpenedSegmentsPerEntry = 16;

// The containers of `data` that hold a member name spelling several segments, themselves or
// anywhere inside: the ones that opening changes. Iterative, linear in the containers.
std::unordered_set<const boost::json::value*> containers_to_open(const boost::json::value& data) {
  struct Node {
    const boost::json::value* value;
    std::size_t parent;
    bool open;
  };
  std::vector<Node> nodes{{&data, 0, false}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const boost::json::value& value = *nodes[i].value;
    if (const boost::json::object* object = value.if_object()) {
      for (const auto& member : *object) {
        // An interrupted call drops the opened answers: the search stops here.
        if (qv::platform::interrupt_requested(
                1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) {
          return {};
        }
        if (!is_plain_name(member.key())) nodes[i].open = true;
        if (member.value().is_structured()) nodes.push_back({&member.value(), i, false});
      }
    } else if (const boost::json::array* array = value.if_array()) {
      if (qv::platform::interrupt_requested(1 + array->size())) return {};
      for (const boost::json::value& element : *array) {
        if (element.is_structured()) nodes.push_back({&element, i, false});
      }
    }
  }
  std::unordered_set<const boost::json::value*> open;
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (!nodes[i].open) continue;
    open.insert(nodes[i].value);
    if (i > 0) nodes[nodes[i].parent].open = true;
  }
  return open;
}

// Walks `data` depth first in its order, opening into its members or rows every container below
// it that `opens_here(place, value)` allows (and `data` itself), reading member names with
// `parse_key`, and adds every other value to `tree` as a part at its place (an opened container
// that holds nothing too, with `report_empty`). The places' segments are bounded as
// `kOpenedSegmentsAtStart` says and by kMaxPathWriteDepth: a value past them is left out. Returns
// whether some member name spelt several segments (else no two parts share a place). A `Tree`
// whose `kTakesText` is set is also given each part's place as text (`format_path_segments`),
// written as the walk goes down rather than once per part. `left_out`, when given and empty, is
// set to the place of the first value left out.
template <class OpensHere, class Tree>
bool walk_answers(const boost::json::value& data, AnswerReader::KeyParser parse_key,
                  const OpensHere& opens_here, bool report_empty, Tree& tree,
                  std::string* left_out = nullptr) {
  struct Frame {
    const boost::json::value* container;
    std::size_t next;
    std::uint32_t node;
    std::size_t depth;  // the length of the container's place
    std::size_t text_size;  // the length of its text, when the tree takes text
    std::uint32_t precedence;
  };
  // The segments that the places of the entries walked hold together: linear in the entries, so
  // that data nesting member names deeply cannot make the work grow with the square of its size.
  std::uint64_t segments_left = kOpenedSegmentsAtStart;
  bool flat = false;
  // The place walked is the first `size` segments of `place`; the segments past it are kept so
  // that the next place reuses their text buffers rather than building segments afresh.
  PathSegments place;
  std::size_t size = 0;
  const auto next_segment = [&]() -> PathSegment& {
    if (size == place.size()) place.emplace_back();
    return place[size++];
  };
  PathSegments name;
  std::string text;
  // The position of the value walked in each container from `data`: one per frame, each frame's
  // entry set when it moves to its next member (so the frames below hold their current one).
  std::vector<std::uint32_t> steps;
  std::vector<Frame> stack;
  stack.push_back({&data, 0, PartTree::kRoot, 0, 0, 0});
  while (!stack.empty()) {
    // An interrupted call drops the parts: the walk stops here.
    if (qv::platform::interrupt_requested()) break;
    Frame& top = stack.back();
    const boost::json::value* child = nullptr;
    const std::size_t depth = top.depth;
    std::uint32_t node = top.node;
    std::uint32_t precedence = top.precedence;
    size = depth;
    if constexpr (Tree::kTakesText) text.resize(top.text_size);
    name.clear();
    // A plain member name is its own one segment, and so is a row's index: only other names
    // are parsed, into `name`.
    std::string_view plain_key;
    std::optional<std::size_t> row;
    if (steps.size() != stack.size()) steps.resize(stack.size());
    steps.back() = static_cast<std::uint32_t>(top.next);
    if (const boost::json::object* object = top.container->if_object()) {
      if (top.next == object->size()) {
        stack.pop_back();
        continue;
      }
      const boost::json::key_value_pair& member = object->begin()[top.next++];
      child = &member.value();
      // A long name is read whole, below: its bytes count as work.
      qv::platform::interrupt_requested(member.key().size() / qv::platform::kInterruptBytesPerWork);
      if (is_plain_name(member.key())) {
        plain_key = member.key();
      } else {
        name = parse_key(member.key());
        // A name that spells no place in an object (no segment, a wildcard, a bracketed key, or
        // a row index before any key: "[1]") is a plain key.
        if (name.empty() || name.front().kind != PathSegment::Kind::Key ||
            std::any_of(name.begin(), name.end(), [](const PathSegment& s) {
              return s.kind != PathSegment::Kind::Key && s.kind != PathSegment::Kind::Index;
            })) {
          name.clear();
          plain_key = member.key();
        }
      }
    } else {
      const boost::json::array& array = top.container->get_array();
      if (top.next == array.size()) {
        stack.pop_back();
        continue;
      }
      row = top.next++;
      child = &array[*row];
    }
    const std::size_t added = name.empty() ? 1 : name.size();
    segments_left += kOpenedSegmentsPerEntry;
    if (depth + added > segments_left || depth + added > kMaxPathWriteDepth) {
      if (left_out != nullptr && left_out->empty()) {
        PathSegments cut(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(depth));
        if (row) {
          cut.push_back(PathSegment::index_of(*row));
        } else if (name.empty()) {
          cut.push_back(PathSegment::key(std::string(plain_key)));
        } else {
          cut.insert(cut.end(), name.begin(), name.end());
        }
        *left_out = format_path_segments(cut);
      }
      continue;
    }
    segments_left -= depth + added;
    if (added > 1) {
      flat = true;
      precedence = tree.extend_precedence(precedence, name, depth);
    }
    if (row) {
      PathSegment& segment = next_segment();
      segment.kind = PathSegment::Kind::Index;
      segment.text.clear();
      segment.index = *row;
    } else if (name.empty()) {
      PathSegment& segment = next_segment();
      segment.kind = PathSegment::Kind::Key;
      segment.text.assign(plain_key);
      segment.index = 0;
    } else {
      for (const PathSegment& segment : name) next_segment() = segment;
    }
    for (std::size_t i = depth; i < size; ++i) {
      node = tree.child(node, place[i]);
      if constexpr (Tree::kTakesText) {
        if (place[i].kind == PathSegment::Kind::Key && i > 0) text += '.';
        append_segment_text(text, place[i]);
      }
    }
    const std::span<const PathSegment> here(place.data(), size);
    const bool container = child->is_structured();
    if (container && opens_here(here, *child, steps)) {
      const bool empty = child->is_object() ? child->get_object().empty() : child->get_array().empty();
      if (empty && report_empty) {
        tree.add(child, node, precedence, false, here, text, steps);
      } else {
        // `top` is not used after this push, which may move the stack.
        stack.push_back({child, 0, node, size, text.size(), precedence});
      }
    } else {
      tree.add(child, node, precedence, container, here, text, steps);
    }
  }
  return flat;
}

// What `walk_answers` gives over data that names no path (every member name plain): each part at
// a place of its own, so the parts are the members as the walk meets them, handed to the visitor
// at once, with nothing to resolve and no tree to build.
class MemberSink {
 public:
  static constexpr bool kTakesText = true;
  MemberSink(const AnswerVisitor& each, bool where_lay) : each_(each), where_lay_(where_lay) {}
  std::uint32_t child(std::uint32_t, const PathSegment&) { return 0; }
  std::uint32_t extend_precedence(std::uint32_t, std::span<const PathSegment>, std::size_t) {
    return 0;
  }
  void add(const boost::json::value* value, std::uint32_t, std::uint32_t, bool refused,
           std::span<const PathSegment> place, const std::string& text,
           std::span<const std::uint32_t> steps) {
    each_(AnswerMember{place, text, value, refused, OpenedContainer::None,
                       where_lay_ ? steps : std::span<const std::uint32_t>()});
  }

 private:
  const AnswerVisitor& each_;
  bool where_lay_;
};

}  // namespace

bool is_plain_name(std::string_view name) {
  // A loop over the name rather than `find_first_of`, which searches the two characters again
  // for each of the name's: this runs for every member of the answers.
  if (name.empty()) return false;
  for (const char c : name) {
    if (c == '.' || c == '[') return false;
  }
  return true;
}

bool names_paths(const boost::json::value& data) {
  std::vector<const boost::json::value*> pending{&data};
  while (!pending.empty()) {
    const boost::json::value* value = pending.back();
    pending.pop_back();
    // An interrupted call drops the answers: what it answers no longer matters.
    if (qv::platform::interrupt_requested(1 + (value->is_object() ? value->get_object().size()
                                                                  : value->is_array()
                                                                        ? value->get_array().size()
                                                                        : 0))) {
      return false;
    }
    if (const boost::json::object* object = value->if_object()) {
      for (const auto& member : *object) {
        if (!is_plain_name(member.key())) return true;
        if (member.value().is_structured()) pending.push_back(&member.value());
      }
    } else if (const boost::json::array* array = value->if_array()) {
      for (const boost::json::value& element : *array) {
        if (element.is_structured()) pending.push_back(&element);
      }
    }
  }
  return false;
}

boost::json::value open_answers(const boost::json::value& data, std::uint64_t& padding,
                                AnswerReader::KeyParser parse_key, const boost::json::value& filler,
                                const std::function<bool(std::span<const PathSegment>)>& opens) {
  // An interrupted call drops the opened answers: none is made, not even a copy. Its callers
  // walk what they get as they would walk the data, so they get a container of the data's kind.
  const auto dropped = [&data]() -> boost::json::value {
    if (data.is_array()) return boost::json::array();
    if (data.is_object()) return boost::json::object();
    return nullptr;
  };
  const std::unordered_set<const boost::json::value*> open = containers_to_open(data);
  if (qv::platform::interrupt_seen()) return dropped();
  if (!open.contains(&data)) return data;
  PartTree tree(false, false);
  walk_answers(
      data, parse_key,
      [&](std::span<const PathSegment> place, const boost::json::value& value,
          std::span<const std::uint32_t> /*steps*/) {
        return open.contains(&value) && (!opens || opens(place));
      },
      false, tree);
  tree.resolve_and_split(kMaxPathWriteDepth);
  if (qv::platform::interrupt_seen()) return dropped();
  boost::json::value opened = data.is_array() ? boost::json::value(boost::json::array())
                                              : boost::json::value(boost::json::object());
  tree.assemble(opened, padding, qv::platform::stack_nesting_levels(), filler);
  return opened;
}

namespace {

// What a container at `place` is to `groups`: a repeatable group's list (Rows), a row of one
// (reported as None here, opened all the same: see `opens_row`), a plain group's object, or none
// of them (a field's answer, or data the form does not describe). `key_path` is scratch.
enum class PlaceKind : std::uint8_t { None, Rows, Row, Group };

PlaceKind container_at(const AnswerGroups& groups, std::span<const PathSegment> place,
                       const boost::json::value& value, std::string& key_path) {
  // Every row index must follow a repeatable group's key, and the last segment says which kind
  // of container the place holds.
  key_path.clear();
  for (std::size_t i = 0; i < place.size(); ++i) {
    const PathSegment& segment = place[i];
    if (segment.kind == PathSegment::Kind::Index) {
      if (i == 0 || place[i - 1].kind != PathSegment::Kind::Key ||
          !groups.repeating.contains(key_path)) {
        return PlaceKind::None;
      }
      continue;
    }
    if (segment.kind != PathSegment::Kind::Key) return PlaceKind::None;
    if (!key_path.empty()) key_path.push_back('.');
    key_path.append(segment.text);
  }
  if (place.empty()) return PlaceKind::None;
  if (place.back().kind == PathSegment::Kind::Index) {
    return value.is_object() ? PlaceKind::Row : PlaceKind::None;
  }
  if (value.is_array()) {
    return groups.repeating.contains(key_path) ? PlaceKind::Rows : PlaceKind::None;
  }
  if (value.is_object()) {
    return groups.plain.contains(key_path) ? PlaceKind::Group : PlaceKind::None;
  }
  return PlaceKind::None;
}

}  // namespace

void open_answer_members(const boost::json::value& data, std::uint64_t& padding,
                         AnswerReader::KeyParser parse_key, const AnswerGroups& groups,
                         const AnswerVisitor& each, std::string* left_out) {
  if (!data.is_structured()) return;
  std::string key_path;
  std::string text;
  std::vector<bool> superseded;  // by part, after the places were resolved
  const auto opens_here = [&](std::span<const PathSegment> place, const boost::json::value& value,
                              std::span<const std::uint32_t> steps) {
    const PlaceKind kind = container_at(groups, place, value, key_path);
    if (kind == PlaceKind::None) return false;
    if (kind == PlaceKind::Row) return true;
    text = format_path_segments(place);
    each(AnswerMember{place, text, &value, false,
                      kind == PlaceKind::Rows ? OpenedContainer::Rows : OpenedContainer::Group,
                      groups.where_lay ? steps : std::span<const std::uint32_t>()});
    return true;
  };
  if (!names_paths(data)) {
    MemberSink sink(each, groups.where_lay);
    walk_answers(data, parse_key, opens_here, true, sink, left_out);
    return;
  }
  PartTree tree(false, false);
  if (groups.where_lay) tree.keep_steps();
  const bool flat = walk_answers(data, parse_key, opens_here, true, tree, left_out);
  if (flat) {
    tree.resolve_places();
    if (groups.where_lay) {
      // Parts left out from now on are past the padding, not superseded.
      superseded.reserve(tree.parts().size());
      for (const PartTree::Part& part : tree.parts()) superseded.push_back(!part.alive);
    }
    tree.leave_out_padding(padding);
  }
  for (std::size_t p = 0; p < tree.parts().size(); ++p) {
    // An interrupted call drops the members: the rest are not given.
    if (qv::platform::interrupt_requested()) return;
    const PartTree::Part& part = tree.parts()[p];
    const bool lost = !superseded.empty() && superseded[p];
    if (!part.alive && !lost) continue;
    const PathSegments place = tree.place(part.node);
    const std::string path = format_path_segments(place);
    each(AnswerMember{place, path, part.value, part.refused, OpenedContainer::None,
                      groups.where_lay ? tree.steps_of(p) : std::span<const std::uint32_t>(),
                      lost});
  }
}

}  // namespace quorvane
