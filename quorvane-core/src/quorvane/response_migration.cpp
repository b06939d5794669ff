#include "quorvane/response_migration.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "quorvane/answer_values.h"
#include "quorvane/document_types.h"
#include "quorvane/path_utils.h"
#include "quorvane/runtime_mapping/path.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "zux/error.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane {

namespace json = boost::json;

namespace {

using Segments = std::vector<ResponsePathSegment>;

// The item paths of a Definition, and the field-map sources (stripped of their indices), as a
// trie over the segments of the path texts (the parts between dots): each item's path is its
// parent's path, "." and its key, so the trie is built from the item tree with one node per
// segment, found by a hash of the parent node and the segment's text. Its size is that of the
// items' keys and the sources' texts, however deeply they nest and however long a key is, where
// the item paths themselves could be quadratically long (and a node per byte would take dozens of
// bytes per byte of a key).
class ItemPathTrie {
 public:
  static constexpr std::uint32_t kRoot = 0;     // the empty text
  static constexpr std::uint32_t kNone = ~0U;   // no item path or source starts with the text

  ItemPathTrie() : flags_(1, 0) {}

  // The node of one part of a path text (its text between dots) after the text of `node`.
  std::uint32_t child(std::uint32_t node, std::string_view part) const {
    if (node == kNone) return kNone;
    const auto found = edges_.find(EdgeView{node, part});
    return found == edges_.end() ? kNone : found->second;
  }
  // The node of the text of `node`, then "." when `dot`, then `key` (whose dots, if any,
  // separate parts of their own). The empty text is the root; any other text is its parts, so
  // "." then a key after the root is an empty part and the key's ("" + "." + "b" is ".b").
  // Without `dot` the text of `node` must be empty (a path's first key).
  std::uint32_t step_key(std::uint32_t node, std::string_view key, bool dot) const {
    return follow_key(node, key, dot, [this](std::uint32_t from, std::string_view part) {
      return child(from, part);
    });
  }
  // `step_key`, making the nodes that are missing.
  std::uint32_t extend_key(std::uint32_t node, std::string_view key, bool dot) {
    return follow_key(node, key, dot, [this](std::uint32_t from, std::string_view part) {
      return extend(from, part);
    });
  }

  // An item path; a field's value is one answer (a money or attachment object, a list of them),
  // any other item's (a group's) is opened member by member and row by row.
  void mark_item(std::uint32_t node, bool field) { flags_[node] |= field ? kField : kOpened; }
  // A field-map source, already stripped of its indices. The nodes where the text goes on with a
  // "." are marked as holding a source below them.
  void add_source(std::string_view stripped) {
    std::uint32_t node = kRoot;
    if (!stripped.empty()) {
      for (std::size_t start = 0;; ) {
        const std::size_t dot = stripped.find('.', start);
        const std::uint32_t next = extend(
            node, stripped.substr(start, dot == std::string_view::npos ? stripped.npos
                                                                        : dot - start));
        // The text before this dot goes on with one: the root when the text begins with it.
        if (dot != std::string_view::npos) flags_[dot == 0 ? kRoot : next] |= kSourceBelow;
        node = next;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
    }
    flags_[node] |= kSource;
  }

  bool is_source(std::uint32_t node) const { return node != kNone && (flags_[node] & kSource) != 0; }
  bool has_source_below(std::uint32_t node) const {
    return node != kNone && (flags_[node] & kSourceBelow) != 0;
  }
  // Whether the text that led to `node` is an item path and no field-map source.
  bool carries(std::uint32_t node) const {
    return node != kNone && (flags_[node] & (kField | kOpened)) != 0 && !is_source(node);
  }
  // Whether it is the path of a group carried forward: its rows are objects.
  bool is_carried_group(std::uint32_t node) const {
    return node != kNone && (flags_[node] & kOpened) != 0 && !is_source(node);
  }
  // Whether it is the path of a group (of any item that is no field).
  bool is_group(std::uint32_t node) const { return node != kNone && (flags_[node] & kOpened) != 0; }
  // Whether it is the path of an item of any kind.
  bool is_item(std::uint32_t node) const {
    return node != kNone && (flags_[node] & (kField | kOpened)) != 0;
  }
  // Whether it is the path of a field (and of no other item): its value is carried whole.
  bool is_field(std::uint32_t node) const {
    return node != kNone && (flags_[node] & (kField | kOpened)) == kField;
  }

 private:
  static constexpr std::uint8_t kField = 1;
  static constexpr std::uint8_t kOpened = 2;
  static constexpr std::uint8_t kSource = 4;
  static constexpr std::uint8_t kSourceBelow = 8;

  // An edge: the parent node and the segment's text. Looked up by a view of the text.
  struct Edge {
    std::uint32_t parent;
    std::string text;
  };
  struct EdgeView {
    std::uint32_t parent;
    std::string_view text;
  };
  struct EdgeHash {
    using is_transparent = void;
    std::size_t operator()(const EdgeView& e) const noexcept {
      return std::hash<std::string_view>{}(e.text) ^ (std::size_t{e.parent} * 0x9e3779b97f4a7c15ULL);
    }
    std::size_t operator()(const Edge& e) const noexcept {
      return (*this)(EdgeView{e.parent, e.text});
    }
  };
  struct EdgeEqual {
    using is_transparent = void;
    static EdgeView view(const Edge& e) { return EdgeView{e.parent, e.text}; }
    static EdgeView view(const EdgeView& e) { return e; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      const EdgeView x = view(a);
      const EdgeView y = view(b);
      return x.parent == y.parent && x.text == y.text;
    }
  };

  // The parts of `key` followed from `node` by `next(node, part)`, as `step_key` reads them.
  template <class Next>
  static std::uint32_t follow_key(std::uint32_t node, std::string_view key, bool dot,
                                  const Next& next) {
    if (!dot) {
      if (node != kRoot) return kNone;
      if (key.empty()) return kRoot;
    } else if (node == kRoot) {
      node = next(kRoot, std::string_view());
    }
    for (std::size_t start = 0;;) {
      const std::size_t end = key.find('.', start);
      node = next(node, key.substr(start, end == std::string_view::npos ? key.npos : end - start));
      if (end == std::string_view::npos || node == kNone) return node;
      start = end + 1;
    }
  }

  std::uint32_t extend(std::uint32_t node, std::string_view segment) {
    const auto found = edges_.find(EdgeView{node, segment});
    if (found != edges_.end()) return found->second;
    const auto next = static_cast<std::uint32_t>(flags_.size());
    flags_.push_back(0);
    edges_.emplace(Edge{node, std::string(segment)}, next);
    return next;
  }

  std::unordered_map<Edge, std::uint32_t, EdgeHash, EdgeEqual> edges_;
  std::vector<std::uint8_t> flags_;
};

// How a write treats what is already in the data.
enum class WriteMode : std::uint8_t {
  Replace,       // scalars (and nulls) on the way give way to the containers the path needs
  KeepExisting,  // defaults: nothing that is already there is replaced
  FillNull,      // rows: as KeepExisting, except that a null at the path itself is replaced
};

json::value new_container(bool index_next) {
  if (index_next) return json::array();
  return json::object();
}

bool next_is_index(const Segments& segments, std::size_t i) {
  return i + 1 < segments.size() && segments[i + 1].kind == ResponsePathSegment::Kind::Index;
}

// What the write of `segments` into `root` would need, when it can go ahead in `mode`: the nulls
// it would pad into arrays, and the written bytes of the containers it would create (or put in
// place of a scalar) and of the entry it would add for its value. nullopt when it is refused.
// Checked before anything is changed, so that a refused write leaves the data as it was.
struct WriteNeeds {
  std::uint64_t padding = 0;
  std::uint64_t created = 0;
};

std::optional<WriteNeeds> write_needs(const json::value& root, const Segments& segments,
                                      WriteMode mode) {
  if (segments.empty() || segments.size() > kMaxPathWriteDepth) return std::nullopt;
  WriteNeeds needs;
  // Saturating: the caller compares the totals with what its budget has left.
  const auto add = [](std::uint64_t& total, std::uint64_t n) {
    total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
  };
  // A container the write creates at `segment` (or, at the last one, the entry of the value).
  const auto create = [&](const ResponsePathSegment& segment, bool last) {
    add(needs.created, (last ? 0 : kWrittenContainerBytes) +
                           (segment.kind == ResponsePathSegment::Kind::Key
                                ? kWrittenMemberBytes + segment.key.size()
                                : kWrittenElementBytes));
  };
  // A new array (or one that replaces a scalar) is padded up to the index from empty.
  const auto pad_new = [&](const ResponsePathSegment& segment, bool last) {
    if (segment.kind == ResponsePathSegment::Kind::Index) add(needs.padding, segment.index);
    create(segment, last);
  };
  const json::value* current = &root;  // nullptr once the walk is below what exists
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ResponsePathSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    const bool is_index = segment.kind == ResponsePathSegment::Kind::Index;
    if (!current) {
      pad_new(segment, last);
      continue;
    }
    const bool fits = is_index ? current->is_array() : current->is_object();
    if (!fits) {
      // The data as a whole is never replaced; elsewhere only a Replace write may replace.
      if (i == 0 || mode != WriteMode::Replace) return std::nullopt;
      pad_new(segment, last);
      current = nullptr;
      continue;
    }
    if (is_index) {
      const json::array& array = current->get_array();
      if (segment.index >= array.size()) {
        add(needs.padding, segment.index - array.size());
        create(segment, last);
        current = nullptr;
        continue;
      }
      const json::value& element = array[static_cast<std::size_t>(segment.index)];
      if (last) {
        if (mode == WriteMode::KeepExisting || (mode == WriteMode::FillNull && !element.is_null())) {
          return std::nullopt;
        }
        break;
      }
      // A null element on the way is replaced by a container.
      if (element.is_null()) {
        if (mode != WriteMode::Replace) return std::nullopt;
        create(segment, last);
      }
      current = &element;
    } else {
      const json::value* member = current->get_object().if_contains(segment.key);
      if (!member) {
        create(segment, last);
        current = nullptr;
        continue;
      }
      if (last) {
        if (mode == WriteMode::KeepExisting || (mode == WriteMode::FillNull && !member->is_null())) {
          return std::nullopt;
        }
        break;
      }
      current = member;
    }
  }
  return needs;
}

// Carries out a write that `write_needs` accepted. Arrays are padded with nulls, except the
// rows of a group of `groups` (the Definition's items), padded with empty rows: a row that no
// data names is still an object at its place, as `evaluate_def` reads a row.
void write_segments(json::value& root, const Segments& segments, json::value value,
                    const ItemPathTrie* groups) {
  // Whether the array before segment `i` holds a group's rows: its path, stripped of its indices,
  // is a group's.
  const auto rows_of_group = [&](std::size_t i) {
    if (!groups) return false;
    std::uint32_t node = ItemPathTrie::kRoot;
    bool first = true;
    for (std::size_t j = 0; j < i; ++j) {
      if (segments[j].kind != ResponsePathSegment::Kind::Key) continue;
      node = groups->step_key(node, segments[j].key, !first);
      first = false;
    }
    return groups->is_group(node);
  };
  json::value* current = &root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ResponsePathSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (segment.kind == ResponsePathSegment::Kind::Key) {
      if (!current->is_object()) *current = json::object();
      json::object& object = current->get_object();
      if (last) {
        object.insert_or_assign(segment.key, std::move(value));
        return;
      }
      if (json::value* member = object.if_contains(segment.key)) {
        current = member;
      } else {
        current = &object.emplace(segment.key, new_container(next_is_index(segments, i)))
                       .first->value();
      }
    } else {
      if (!current->is_array()) *current = json::array();
      json::array& array = current->get_array();
      const std::size_t n = static_cast<std::size_t>(segment.index);
      if (array.size() < n) {
        static const json::value kEmptyRow = json::object();
        array.resize(n, rows_of_group(i) ? kEmptyRow : json::value());
      }
      if (array.size() == n) array.emplace_back(nullptr);
      json::value& element = array[n];
      if (last) {
        element = std::move(value);
        return;
      }
      if (element.is_null()) element = new_container(next_is_index(segments, i));
      current = &element;
    }
  }
}

bool set_segments(json::value& root, const Segments& segments, json::value value, WriteMode mode,
                  PathWriteBudget& budget, const ItemPathTrie* groups = nullptr) {
  // The containers of the path and the value's own levels together stay within the budget's.
  if (budget.levels != std::numeric_limits<std::size_t>::max() &&
      (segments.size() > budget.levels ||
       qv::platform::json_nesting(value, budget.levels - segments.size()) >
           budget.levels - segments.size())) {
    return false;
  }
  const std::optional<WriteNeeds> needs = write_needs(root, segments, mode);
  if (!needs || needs->padding > budget.padding) return false;
  // What the write builds, its value and its containers, is charged to the call's bytes.
  if (budget.bytes_spent) return false;
  const std::uint64_t limit = budget.bytes / kWrittenCopies;
  const std::uint64_t size = written_size(value, limit);
  if (size > limit || !budget.take_size(size + needs->created)) {
    budget.bytes_spent = true;
    return false;
  }
  budget.padding -= needs->padding;
  write_segments(root, segments, std::move(value), groups);
  return true;
}

const json::value* get_segments(const json::value& value, const Segments& segments) {
  const json::value* current = &value;
  for (const ResponsePathSegment& segment : segments) {
    if (segment.kind == ResponsePathSegment::Kind::Key) {
      const json::object* object = current->if_object();
      if (!object) return nullptr;
      current = object->if_contains(segment.key);
      if (!current) return nullptr;
    } else {
      const json::array* array = current->if_array();
      if (!array || segment.index >= array->size()) return nullptr;
      current = &(*array)[static_cast<std::size_t>(segment.index)];
    }
  }
  return current;
}

const json::string* string_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

// The evaluation context of the field map's expressions: the whole input data, as the carry-forward
// reads it (opened: members sent by flat paths where their nested form lies, a member sent twice
// read by the one rule), as the variable "source" and now_iso as now; each expression gets its
// source value as the field named by the empty text. This is the host that reading {"fields":
// {"": value}, "variables": {"source": data}, "nowIso": now} would give, built once for all
// entries, except that plain money answers are read as money (quorvane/answer_values.h).
class MigrationExpressions {
 public:
  MigrationExpressions(const json::value& data, std::string_view now_iso, zux::CallSteps& steps)
      : steps_(steps) {
    host_.set_now_iso(now_iso);
    host_.set_variable("source", json_to_zux_untyped(data));
  }

  // The value of `source_text` with `value` as `$`; null when the text does not parse or the
  // evaluation calls a function that is not known. Numbers come out as `eval_zux` gives them: an
  // integer within 64 bits exactly, any other number as its nearest double.
  json::value evaluate(std::string_view source_text, const json::value& value) {
    const std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(source_text);
    if (!parsed) return nullptr;
    host_.set_field(std::string(), json_to_zux_untyped(value));
    const zux::EvalOutcome outcome = zux::evaluate(*parsed, host_, {}, steps_);
    if (!zux::undefined_function_names(outcome.diagnostics).empty()) return nullptr;
    return zux::value_to_json(outcome.value, zux::InexactNumbers::Double);
  }

 private:
  zux::ContextHost host_;
  zux::CallSteps& steps_;
};


// Whether an item holds one answer: its "type" is "field", or, without a "type" text, it has
// neither "children" nor "repeatable" (which make it a group).
bool is_field_item(const json::object& item) {
  if (const json::string* type = string_member(item, "type")) return *type == "field";
  return !item.contains("children") && !item.contains("repeatable");
}

// The work of reading an item's key, for the polls of the walks over the items.
std::uint64_t key_bytes(const json::object& item) {
  const json::string* key = string_member(item, "key");
  return key ? key->size() / qv::platform::kInterruptBytesPerWork : 0;
}

// The trie of every item path under `items`, with the same paths as `collect_item_paths`: a
// key alone when the parent path is empty, else the parent path, "." and the key.
void add_item_paths(const json::array& items, ItemPathTrie& trie) {
  // The context of an items array is the trie node of its parent's path.
  const auto visit = [&](const json::object& item,
                         std::uint32_t parent) -> std::optional<std::uint32_t> {
    // An interrupted call drops the trie: no item below is entered. A key is hashed whole.
    if (qv::platform::interrupt_requested(1 + item.size() + key_bytes(item))) return std::nullopt;
    const json::string* key = string_member(item, "key");
    if (!key) return std::nullopt;
    const std::uint32_t node = trie.extend_key(parent, *key, parent != ItemPathTrie::kRoot);
    trie.mark_item(node, is_field_item(item));
    return node;
  };
  walk_definition_items(items, ItemPathTrie::kRoot, visit);
}

// Where `strip_path_indices` of a growing path text stands: the trie node of the text it has
// produced so far, and whether it is inside brackets. A walk's text grows by a member name after a
// "." or a row index (`next_child`), so the node stands at the end of a segment between calls.
struct StripState {
  std::uint32_t node = ItemPathTrie::kRoot;
  bool inside = false;
};

// `rows` (when given) receives the offset in `more` of every "]" that closes a row index of a
// group carried forward. A segment's text is read whole (a name's parts between dots, brackets
// left out: "a[0]b" is "ab") and looked up once.
StripState strip_onward(const ItemPathTrie& trie, StripState state, std::string_view more,
                        std::vector<std::size_t>* rows = nullptr) {
  // The part being read (the text after the last dot, brackets left out) and the node of the text
  // before it; `reading` is false while the text ends where `state.node` stands (no part begun).
  std::uint32_t parent = state.node;
  std::string part;
  bool reading = false;
  const auto resolve = [&] {
    if (reading) state.node = trie.child(parent, part);
  };
  for (std::size_t at = 0; at < more.size(); ++at) {
    const char c = more[at];
    if (c == '[') {
      resolve();
      state.inside = true;
    } else if (c == ']') {
      if (rows && state.inside && trie.is_carried_group(state.node)) rows->push_back(at);
      state.inside = false;
    } else if (!state.inside) {
      if (c == '.') {
        resolve();
        // After the empty text (the root) a dot ends an empty part.
        parent = state.node == ItemPathTrie::kRoot && !reading ? trie.child(ItemPathTrie::kRoot, {})
                                                               : state.node;
        if (parent == ItemPathTrie::kNone) {
          state.node = ItemPathTrie::kNone;
          return state;  // nothing can follow a dead end
        }
        part.clear();
        reading = true;
      } else {
        if (!reading) {
          // A name goes on from the empty text only (a walk puts a dot before every other).
          if (state.node != ItemPathTrie::kRoot) {
            state.node = ItemPathTrie::kNone;
            return state;
          }
          parent = ItemPathTrie::kRoot;
          reading = true;
        }
        part.push_back(c);
      }
    }
  }
  resolve();
  return state;
}

// A response path (or a member name) as path segments, for the answer reader: its Key and
// Index segments, as the migration's grammar reads them.
PathSegments response_path_segments(std::string_view path) {
  PathSegments segments;
  for (ResponsePathSegment& segment : parse_response_path(path)) {
    segments.push_back(segment.kind == ResponsePathSegment::Kind::Key
                           ? PathSegment::key(std::move(segment.key))
                           : PathSegment::index_of(segment.index));
  }
  return segments;
}

// Whether a name holds none of the characters that path texts give a meaning.
bool plain_key(std::string_view key) {
  return !key.empty() && key.find_first_of(".[]") == std::string_view::npos;
}

// Whether a member name reads as the path it spells: a plain name, or plain keys with row
// indexes after them, written back exactly ("g.phone", "lines[0].qty").
bool clean_name(std::string_view name) {
  if (plain_key(name)) return true;
  const PathSegments segments = response_path_segments(name);
  if (segments.empty() || segments.front().kind != PathSegment::Kind::Key) return false;
  for (const PathSegment& segment : segments) {
    if (segment.kind == PathSegment::Kind::Key && !plain_key(segment.text)) return false;
  }
  return format_path_segments(segments) == name;
}

// Whether the data may be opened before the carry-forward walks it: every item key is a plain
// name, every member name of the data a clean one, and a name that spells several segments goes
// through groups only (`{"a.b": 1}` where `a` is a field names no part of its answer that the
// carry-forward would read). Otherwise the carry-forward reads the data by the text of its paths
// alone, as it is written.
bool opens_cleanly(const json::value* items, const json::value& data, const ItemPathTrie& trie) {
  bool clean = true;
  if (items && items->is_array()) {
    walk_definition_items(items->get_array(), [&](const json::object& item) {
      // An interrupted call drops the answers: the rest of the items are not read.
      if (!clean || qv::platform::interrupt_requested(1 + item.size() + key_bytes(item))) {
        clean = false;
        return;
      }
      const json::string* key = string_member(item, "key");
      if (key && !plain_key(*key)) clean = false;
    });
  }
  // Each container with the trie node of its path stripped of its indices.
  std::vector<std::pair<const json::value*, std::uint32_t>> pending{{&data, ItemPathTrie::kRoot}};
  const auto step_key = [&trie](std::uint32_t node, std::string_view key) {
    return trie.step_key(node, key, node != ItemPathTrie::kRoot);
  };
  while (clean && !pending.empty()) {
    const auto [value, node] = pending.back();
    pending.pop_back();
    if (const json::object* object = value->if_object()) {
      for (const auto& member : *object) {
        // An interrupted call drops the answers: what this answers no longer matters.
        if (qv::platform::interrupt_requested(
                1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) {
          return false;
        }
        if (!clean_name(member.key())) return false;
        std::uint32_t at = node;
        if (plain_key(member.key())) {
          at = step_key(at, member.key());
        } else {
          const PathSegments segments = response_path_segments(member.key());
          for (std::size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].kind != PathSegment::Kind::Key) continue;
            // Every key the name passes on its way must be the root or a group, or no item's
            // path at all (nothing there is carried).
            if (at != ItemPathTrie::kRoot && trie.is_item(at) && !trie.is_group(at)) return false;
            at = step_key(at, segments[i].text);
          }
        }
        if (member.value().is_structured()) pending.emplace_back(&member.value(), at);
      }
    } else if (const json::array* array = value->if_array()) {
      if (qv::platform::interrupt_requested(1 + array->size())) return false;
      for (const json::value& element : *array) {
        if (element.is_structured()) pending.emplace_back(&element, node);
      }
    }
  }
  return clean;
}

bool holds_object(const json::array& array) {
  return std::any_of(array.begin(), array.end(), [](const json::value& v) { return v.is_object(); });
}

// The next member or element of the container a walk's frame `top` holds (its `container`,
// `next` and `path_size`), with `path` made its path ("a.b", "a[2]"); null once every one was
// given.
template <class Frame>
const json::value* next_child(Frame& top, std::string& path) {
  path.resize(top.path_size);
  if (const json::object* object = top.container->if_object()) {
    if (top.next == object->size()) return nullptr;
    const json::key_value_pair& member = object->begin()[top.next++];
    if (!path.empty()) path.push_back('.');
    path.append(member.key());
    return &member.value();
  }
  const json::array& array = top.container->get_array();
  if (top.next == array.size()) return nullptr;
  const std::size_t i = top.next++;
  path.push_back('[');
  path.append(std::to_string(i));
  path.push_back(']');
  return &array[i];
}

// The carry-forward: every value of `data` whose path, stripped of its indices, is an item path
// and no field-map source, written into `result` at its own path. A field's value is one answer
// and is carried whole, whatever it holds (a money or attachment object, a list of them): only
// where field-map sources name parts of it is it opened, and the parts that no source names are
// carried. A group's value is opened member by member and row by row; what lies below it and is
// no item path is dropped, and so is a field's value that another item's path opens as a group.
// One walk with one path buffer; a subtree whose stripped path already leads out of the trie
// holds nothing to carry and is skipped. Rows of a group that the data skips over are empty rows
// (`{}`), a null row the data sends stays null: where `data` is the answers opened, whose gap rows
// are nulls, `sent_null(path)` tells a null row the data sent from one that it skipped.
void carry_forward(const json::value& data, const ItemPathTrie& trie, json::value& result,
                   PathWriteBudget& budget,
                   const std::function<bool(const std::string&)>& sent_null = {}) {
  struct Frame {
    const json::value* container;  // an object, or an array
    std::size_t next = 0;
    std::size_t path_size = 0;     // the container's path is path[0, path_size)
    StripState state;
    bool in_field = false;         // inside a field's value that sources name parts of
  };
  std::string path;
  std::vector<Frame> stack{{&data, 0, 0, {}, false}};
  std::vector<std::size_t> rows;
  // Past the bytes of the call's writes the walk stops: the caller refuses the result.
  while (!stack.empty() && !budget.bytes_spent) {
    Frame& top = stack.back();
    const json::value* child = next_child(top, path);
    if (!child) {
      stack.pop_back();
      continue;
    }
    // An interrupted call drops the result: the walk stops here. The step reads the member's
    // name whole, and a write copies the value (its bytes are counted where it is charged).
    if (qv::platform::interrupt_requested(
            1 + (path.size() - top.path_size) / qv::platform::kInterruptBytesPerWork)) {
      return;
    }
    const bool in_field = top.in_field;
    const std::string_view more = std::string_view(path).substr(top.path_size);
    rows.clear();
    const StripState state = strip_onward(trie, top.state, more, in_field ? nullptr : &rows);
    // A row that the path goes below (or that holds an object) stays an object in the result,
    // even when nothing of it is carried, so that the rows keep their places.
    for (const std::size_t close : rows) {
      if (close + 1 < more.size() || child->is_object()) {
        set_segments(result, parse_response_path(std::string_view(path).substr(0, top.path_size + close + 1)),
                     json::object(), WriteMode::FillNull, budget, &trie);
      }
    }
    const bool structured = child->is_object() || child->is_array();
    if (in_field || (trie.is_field(state.node) && !trie.is_source(state.node))) {
      // Part of a field's value, or a field's whole value: carried whole unless sources name
      // parts of it, and then opened as far as they reach.
      if (trie.is_source(state.node) && in_field) continue;
      if (structured && trie.has_source_below(state.node)) {
        // `top` is not used after this push, which may move the stack.
        stack.push_back({child, 0, path.size(), state, true});
      } else if (!path.empty()) {
        set_segments(result, parse_response_path(path), *child, WriteMode::Replace, budget, &trie);
      }
      continue;
    }
    if (state.node == ItemPathTrie::kNone) continue;
    const bool container =
        child->is_object() || (child->is_array() && holds_object(child->get_array()));
    if (container) {
      stack.push_back({child, 0, path.size(), state, false});
    } else if (!path.empty() && trie.carries(state.node)) {
      // A null row of a group: an empty row unless the data sent it null.
      const bool gap_row = child->is_null() && sent_null && !rows.empty() &&
                           rows.back() + 1 == more.size() && !sent_null(path);
      set_segments(result, parse_response_path(path), gap_row ? json::value(json::object()) : *child,
                   WriteMode::Replace, budget, &trie);
    }
  }
}

// The paths of the nulls in `data` that stand where a row is (their path ends with a row index:
// `lines[1]`, `"lines[1]": null`, `a.lines[0].parts[2]`), each spelt as its member names and
// indexes give it. One iterative walk with one path buffer.
std::unordered_set<std::string> null_row_paths(const json::value& data) {
  struct Frame {
    const json::value* container;
    std::size_t next = 0;
    std::size_t path_size = 0;
  };
  std::unordered_set<std::string> rows;
  std::string path;
  std::vector<Frame> stack{{&data, 0, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const json::value* child = next_child(top, path);
    if (!child) {
      stack.pop_back();
      continue;
    }
    // An interrupted call drops the result: what this finds no longer matters.
    if (qv::platform::interrupt_requested(
            1 + (path.size() - top.path_size) / qv::platform::kInterruptBytesPerWork)) {
      break;
    }
    if (child->is_null()) {
      if (path.ends_with(']')) rows.insert(path);
    } else if (child->is_structured()) {
      stack.push_back({child, 0, path.size()});  // `top` is not used after this push
    }
  }
  return rows;
}

}  // namespace

std::vector<ResponsePathSegment> parse_response_path(std::string_view path) {
  Segments segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::size_t open = part.find('[');
    if (open == std::string_view::npos) {
      segments.push_back(ResponsePathSegment::key_of(std::string(part)));
      continue;
    }
    if (open > 0) segments.push_back(ResponsePathSegment::key_of(std::string(part.substr(0, open))));
    std::size_t at = open;  // at a '['
    while (true) {
      const std::size_t close = part.find(']', at + 1);
      if (close == std::string_view::npos) break;
      if (const std::optional<std::uint64_t> n =
              parse_unsigned_decimal(part.substr(at + 1, close - at - 1))) {
        segments.push_back(ResponsePathSegment::index_of(*n));
      }
      at = close + 1;
      if (at >= part.size() || part[at] != '[') break;
    }
  }
  return segments;
}

const json::value* get_response_value(const json::value& value, std::string_view path) {
  return get_segments(value, parse_response_path(path));
}

bool set_response_value(json::value& root, std::string_view path, json::value value,
                        PathWriteBudget& budget) {
  return set_segments(root, parse_response_path(path), std::move(value), WriteMode::Replace, budget);
}

bool set_response_value(json::value& root, std::string_view path, json::value value) {
  PathWriteBudget budget;
  return set_response_value(root, path, std::move(value), budget);
}

void collect_item_paths(const json::array& items, std::string_view parent_path,
                        std::unordered_set<std::string>& paths) {
  // The context of an items array is its parent's path.
  const auto visit = [&](const json::object& item,
                         const std::string& parent) -> std::optional<std::string> {
    const json::string* key = string_member(item, "key");
    if (!key) return std::nullopt;
    std::string path = parent.empty() ? std::string(*key) : parent + "." + std::string(*key);
    paths.insert(path);
    return path;
  };
  walk_definition_items(items, std::string(parent_path), visit);
}

void flatten_response_data(const json::value& value, std::string_view prefix,
                           std::vector<std::pair<std::string, json::value>>& leaves) {
  // Pending values, last first: children are pushed in reverse so that leaves come out in
  // document order.
  std::vector<std::pair<const json::value*, std::string>> pending;
  pending.emplace_back(&value, std::string(prefix));
  while (!pending.empty()) {
    auto [current, path] = std::move(pending.back());
    pending.pop_back();
    if (const json::object* object = current->if_object()) {
      for (auto it = object->end(); it != object->begin();) {
        --it;
        std::string child = path.empty() ? std::string(it->key()) : path + "." + std::string(it->key());
        pending.emplace_back(&it->value(), std::move(child));
      }
      continue;
    }
    if (const json::array* array = current->if_array()) {
      bool has_object = false;
      for (const json::value& element : *array) has_object = has_object || element.is_object();
      if (has_object) {
        for (std::size_t i = array->size(); i-- > 0;) {
          pending.emplace_back(&(*array)[i], path + "[" + std::to_string(i) + "]");
        }
        continue;
      }
    }
    if (!path.empty()) leaves.emplace_back(std::move(path), *current);
  }
}

json::value migrate_response_data(const json::value& definition, const json::value& data,
                                  std::string_view from_version, std::string_view now_iso,
                                  zux::CallSteps* steps, PathWriteBudget* writes) {
  const json::object* descriptor = nullptr;
  if (const json::object* def = definition.if_object()) {
    const json::value* migrations = def->if_contains("migrations");
    const json::value* from = migrations && migrations->is_object()
                                  ? migrations->get_object().if_contains("from")
                                  : nullptr;
    const json::value* entry = from && from->is_object() ? from->get_object().if_contains(from_version)
                                                         : nullptr;
    if (entry) descriptor = entry->if_object();
  }
  if (!descriptor || !data.is_object()) return data;

  const json::array* field_map = nullptr;
  if (const json::value* map = descriptor->if_contains("fieldMap")) field_map = map->if_array();
  const json::object* defaults = nullptr;
  if (const json::value* d = descriptor->if_contains("defaults")) defaults = d->if_object();

  ItemPathTrie trie;
  if (const json::value* items = definition.get_object().if_contains("items");
      items && items->is_array()) {
    add_item_paths(items->get_array(), trie);
  }
  if (field_map) {
    for (const json::value& entry : *field_map) {
      const json::object* object = entry.if_object();
      if (!object) continue;
      if (const json::string* source = string_member(*object, "source")) {
        // An interrupted call drops the result: the trie may stop short.
        if (qv::platform::interrupt_requested(1 + source->size() /
                                                      qv::platform::kInterruptBytesPerWork)) {
          break;
        }
        trie.add_source(strip_path_indices(*source));
      }
    }
  }
  // An interrupted call's result is dropped by its caller: nothing more is done.
  if (qv::platform::interrupt_seen()) return nullptr;

  json::value result = json::object();
  PathWriteBudget own_budget;
  PathWriteBudget& budget = writes ? *writes : own_budget;
  // The carry-forward walks the answers opened (runtime_mapping/path.h): members sent by flat
  // paths are put where their nested form lies, and a place sent both ways reads as the rules
  // read it (a row's member: its list's value; a plain group's member: its flat path's). Data or
  // items whose names are no clean paths are walked as written (`opens_cleanly`).
  // Only the data and its groups' objects and rows are opened: a field's answer stays as sent,
  // whatever its members are named.
  const auto opens = [&trie](std::span<const PathSegment> place) {
    std::uint32_t node = ItemPathTrie::kRoot;
    bool first = true;
    for (const PathSegment& segment : place) {
      if (segment.kind != PathSegment::Kind::Key) continue;
      node = trie.step_key(node, segment.text, !first);
      first = false;
    }
    // A place that is no item's path is opened too: nothing there is carried, and the field
    // map's expressions read it as `$` reads it.
    return node == ItemPathTrie::kRoot || trie.is_group(node) || !trie.is_item(node);
  };
  const json::value* items = definition.get_object().if_contains("items");
  // The data as the carry-forward reads it, which the field map's expressions read as `@source`.
  json::value opened_data;
  const json::value* read_data = &data;
  if (opens_cleanly(items, data, trie)) {
    // The opened answers pad the rows that flat paths skip over with nulls, as they pad any list;
    // the rows that the data itself sends as null are found by their paths, spelt as the
    // carry-forward spells the opened answers' (the names are clean: `opens_cleanly`).
    std::optional<std::unordered_set<std::string>> null_rows;
    const auto sent_null = [&](const std::string& path) {
      if (!null_rows) null_rows = null_row_paths(data);
      return null_rows->contains(path);
    };
    // Data without such names opens as it is: every null row in it was sent.
    opened_data = open_answers(data, budget.padding, &response_path_segments, nullptr, opens);
    read_data = &opened_data;
    carry_forward(opened_data, trie, result, budget,
                  names_paths(data) ? sent_null : std::function<bool(const std::string&)>());
  } else if (!qv::platform::interrupt_seen()) {
    carry_forward(data, trie, result, budget);
  }
  if (qv::platform::interrupt_seen()) return nullptr;
  // The carry-forward copies leaves of the data at their own paths, no deeper than the data
  // itself; the field map and the defaults write at paths of their own, so what they build may
  // nest no deeper than the thread's stack holds.
  budget.levels = thread_path_write_budget().levels;

  if (field_map) {
    std::optional<MigrationExpressions> expressions;
    zux::CallSteps own_steps;
    // The sources are read as the carry-forward reads the data: nested, by flat paths or both.
    AnswerReader reader(data, budget.padding, &response_path_segments);
    json::value assembled;
    for (const json::value& entry : *field_map) {
      // An interrupted call drops the result: no later entry is mapped.
      if (budget.bytes_spent || qv::platform::interrupt_requested()) break;
      const json::object* object = entry.if_object();
      if (!object) continue;
      const json::string* target = string_member(*object, "target");
      if (!target) continue;
      const json::string* source = string_member(*object, "source");
      const json::string* transform = string_member(*object, "transform");
      if (!transform || *transform == "preserve") {
        if (!source) continue;
        if (const json::value* found = reader.find(response_path_segments(*source), assembled)) {
          set_segments(result, parse_response_path(*target), *found, WriteMode::Replace, budget,
                       &trie);
        }
      } else if (*transform == "expression") {
        const json::string* expression = string_member(*object, "expression");
        if (!expression) continue;
        const json::value* found =
            source ? reader.find(response_path_segments(*source), assembled) : nullptr;
        if (!expressions) expressions.emplace(*read_data, now_iso, steps ? *steps : own_steps);
        set_segments(result, parse_response_path(*target),
                     expressions->evaluate(*expression, found ? *found : json::value()),
                     WriteMode::Replace, budget, &trie);
      }
    }
  }

  if (defaults) {
    for (const auto& member : *defaults) {
      if (budget.bytes_spent ||
          qv::platform::interrupt_requested(
              1 + member.key().size() / qv::platform::kInterruptBytesPerWork)) {
        break;
      }
      const Segments segments = parse_response_path(member.key());
      if (get_segments(result, segments)) continue;
      set_segments(result, segments, member.value(), WriteMode::KeepExisting, budget, &trie);
    }
  }
  return result;
}

}  // namespace quorvane
