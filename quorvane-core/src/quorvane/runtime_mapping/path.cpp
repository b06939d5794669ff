#include "quorvane/runtime_mapping/path.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "qv/platform/json.h"
#include "qv/platform/stack.h"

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

// Whether a member name reads as the one Key segment of its own text under either key grammar:
// not empty, without '.' or '['. Every other name is parsed.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name.find_first_of(".[") == std::string_view::npos;
}

bool holds_object(const boost::json::array& array) {
  return std::any_of(array.begin(), array.end(),
                     [](const boost::json::value& v) { return v.is_object(); });
}

// Where a part of the data lies relative to the containers it was sent in: the positions of
// its place's segments that it reaches by continuing a member name that spells several segments
// (a flat path) rather than by entering a container, row indexes and keys apart. Every other
// position of its place, and every one below it, is reached by entering an object's member or a
// list's element. Positions grow along the route, so each list is ascending.
struct Precedence {
  std::vector<std::uint32_t> flat_indexes;
  std::vector<std::uint32_t> flat_keys;

  // Adds the continuation segments of a member name that spells `name` from position `at` on.
  void add_name(std::span<const PathSegment> name, std::size_t at) {
    for (std::size_t i = 1; i < name.size(); ++i) {
      const auto position = static_cast<std::uint32_t>(std::min<std::size_t>(at + i, UINT32_MAX));
      (name[i].kind == PathSegment::Kind::Index ? flat_indexes : flat_keys).push_back(position);
    }
  }
};

// Whether `a`'s value is put in place before `b`'s, so that `b`'s wins where both give a value
// at one place. The deepest position where the two are reached differently decides: at a row
// index, the part that entered the list there wins (a row's member sent in its list and by its
// flat path reads the list's value); failing that, at a key, the part that reached it by its flat
// path wins (a plain group's member sent in the group's object and by its flat path reads the
// flat path's value). A lexicographic order on the lists read from their deepest positions, so
// it is a strict weak order whatever parts are compared; equal parts keep their data order.
bool yields_to(const Precedence& a, const Precedence& b) {
  const auto deeper_first = [](const std::vector<std::uint32_t>& x,
                               const std::vector<std::uint32_t>& y) {
    return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
  };
  if (deeper_first(b.flat_indexes, a.flat_indexes)) return true;
  if (deeper_first(a.flat_indexes, b.flat_indexes)) return false;
  return deeper_first(a.flat_keys, b.flat_keys);
}

// Puts the parts of the answers together into one value, in the order of their precedence (the
// part put last wins where two give a value at one place), while the members of the objects it
// builds come in the order the data first names them: `lay` is called for every place in the
// data's order first, and makes the members on the way to it (up to its first row index) as
// nulls; `finish` removes those that no part filled.
class Assembly {
 public:
  Assembly(boost::json::value& into, std::uint64_t& padding, std::size_t levels,
           const boost::json::value& filler)
      : into_(into), padding_(padding), levels_(levels), filler_(filler) {}

  void lay(std::span<const PathSegment> place) {
    boost::json::value* slot = &into_;
    for (std::size_t i = 0; i < place.size() && i < kMaxPathWriteDepth; ++i) {
      if (place[i].kind != PathSegment::Kind::Key) return;
      if (slot->is_null()) *slot = boost::json::object();
      boost::json::object* object = slot->if_object();
      if (!object) return;
      if (boost::json::value* member = object->if_contains(place[i].text)) {
        slot = member;
        continue;
      }
      slot = &object->emplace(place[i].text, nullptr).first->value();
      laid_.emplace_back(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }

  // Puts `value` at `place`: objects and lists on the way are entered (anything else there is
  // replaced), lists are padded with the filler up to the index named, and the value is merged
  // into what the place holds (`merge`). What it would build is checked before anything
  // is made: no more segments than a write follows, its segments and the value's levels within
  // the levels, and the elements it would pad within what the padding has left (taken from it).
  // A value that is no container does not replace the rows or members that parts sent by flat
  // paths below its place put together there: they were not sent inside it. False when nothing
  // was put.
  bool put(std::span<const PathSegment> place, const boost::json::value& value) {
    if (place.size() > kMaxPathWriteDepth || place.size() >= levels_ ||
        qv::platform::json_nesting(value, levels_ - place.size()) > levels_ - place.size()) {
      return false;
    }
    std::uint64_t padding = 0;
    const boost::json::value* current = &into_;  // nullptr once below what exists
    for (const PathSegment& segment : place) {
      if (segment.kind == PathSegment::Kind::Key) {
        const boost::json::object* object = current ? current->if_object() : nullptr;
        current = object ? object->if_contains(segment.text) : nullptr;
      } else if (segment.kind == PathSegment::Kind::Index) {
        const boost::json::array* array = current ? current->if_array() : nullptr;
        const std::uint64_t size = array ? array->size() : 0;
        if (segment.index >= size) {
          const std::uint64_t more = segment.index - size;
          padding = more > UINT64_MAX - padding ? UINT64_MAX : padding + more;
          current = nullptr;
        } else {
          current = &(*array)[static_cast<std::size_t>(segment.index)];
        }
      } else {
        return false;  // a wildcard or bracketed name is no place for a value
      }
    }
    if (padding > padding_) return false;
    std::string text = format_path_segments(place);
    // Rows or members that parts sent by flat paths below this place put together there.
    const bool built_below = current && current->is_structured() && !placed_.contains(text) &&
                             placed_below(text);
    if (built_below && !value.is_structured()) return false;
    // Whether a part was put at this place or around it: what the place holds is then (part of)
    // a value sent whole, which this one replaces where they meet.
    bool covered = false;
    if (!placed_.empty()) {
      // The texts of the place's prefixes are prefixes of its text, cut before each segment.
      std::string_view whole = text;
      std::size_t cut = 0;
      for (std::size_t i = 0; i <= place.size() && !covered; ++i) {
        covered = placed_.contains(whole.substr(0, cut));
        if (i == place.size()) break;
        std::string step;
        if (place[i].kind == PathSegment::Kind::Key && i > 0) step.push_back('.');
        append_segment_text(step, place[i]);
        cut += step.size();
      }
    }
    padding_ -= padding;
    boost::json::value* slot = &into_;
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
        if (index >= array.size()) array.resize(index + 1, filler_);
        slot = &array[index];
      }
    }
    merge(*slot, value, text, covered);
    placed_.insert(std::move(text));
    return true;
  }

  // Removes the members `lay` made that no part filled (still null, or an object left empty),
  // the deepest first.
  void finish() {
    for (auto it = laid_.rbegin(); it != laid_.rend(); ++it) {
      const PathSegments& place = *it;
      boost::json::value* parent = &into_;
      for (std::size_t i = 0; parent && i + 1 < place.size(); ++i) {
        boost::json::object* object = parent->if_object();
        parent = object ? object->if_contains(place[i].text) : nullptr;
      }
      boost::json::object* object = parent ? parent->if_object() : nullptr;
      boost::json::value* member = object ? object->if_contains(place.back().text) : nullptr;
      if (!member || !(member->is_null() || (member->is_object() && member->get_object().empty()))) {
        continue;
      }
      if (placed_.contains(format_path_segments(place))) continue;
      object->erase(place.back().text);
    }
  }

 private:
  // Puts `value` into `slot` at the place whose text is `text`: objects member by member; lists
  // of objects element by element, and so any list where what the slot holds was put together
  // from parts sent by paths below it (no part was put at the place or around it: not
  // `covered`), so that a list sent whole replaces the elements it gives and keeps the others;
  // any other value replaces what the slot holds. Top-down with a work list, each container's
  // slots made before any of them is filled, so the pointers on the list stay valid.
  void merge(boost::json::value& slot, const boost::json::value& value, const std::string& text,
             bool covered) {
    struct Work {
      boost::json::value* into;
      const boost::json::value* from;
      std::string text;
      bool covered;
    };
    std::vector<Work> work;
    work.push_back({&slot, &value, text, covered});
    while (!work.empty()) {
      Work item = std::move(work.back());
      work.pop_back();
      boost::json::value& into = *item.into;
      const boost::json::value& from = *item.from;
      if (into.is_null()) {
        into = from;
        continue;
      }
      const auto below = [&](const PathSegment& segment) {
        std::string child = item.text;
        if (segment.kind == PathSegment::Kind::Key && !child.empty()) child.push_back('.');
        append_segment_text(child, segment);
        const bool child_covered = item.covered || placed_.contains(child);
        return std::make_pair(std::move(child), child_covered);
      };
      if (const boost::json::object* members = from.if_object()) {
        if (!into.is_object()) into = boost::json::object();
        boost::json::object& object = into.get_object();
        for (const auto& member : *members) {
          if (!object.contains(member.key())) object.emplace(member.key(), nullptr);
        }
        for (const auto& member : *members) {
          auto [child, child_covered] = below(PathSegment::key(std::string(member.key())));
          work.push_back({&object.at(member.key()), &member.value(), std::move(child), child_covered});
        }
      } else if (const boost::json::array* elements = from.if_array();
                 elements && into.is_array() &&
                 (holds_object(*elements) || (!item.covered && placed_below(item.text)))) {
        boost::json::array& array = into.get_array();
        if (array.size() < elements->size()) array.resize(elements->size(), filler_);
        for (std::size_t i = 0; i < elements->size(); ++i) {
          auto [child, child_covered] = below(PathSegment::index_of(i));
          work.push_back({&array[i], &(*elements)[i], std::move(child), child_covered});
        }
      } else {
        into = from;
      }
    }
  }

  // Whether a part was put below the place whose text is `text`.
  bool placed_below(const std::string& text) const {
    for (auto it = placed_.upper_bound(text); it != placed_.end(); ++it) {
      if (text.empty()) return true;
      if (!it->starts_with(text)) return false;
      const char next = (*it)[text.size()];
      if (next == '.' || next == '[') return true;
    }
    return false;
  }

  boost::json::value& into_;
  std::uint64_t& padding_;
  std::size_t levels_;
  const boost::json::value& filler_;
  std::set<std::string, std::less<>> placed_;
  std::vector<PathSegments> laid_;
};

}  // namespace

// A part of the data that lies at (or below) the path read: its value, and the segments of its
// member name that go on below the path (empty for a part at the path itself).
struct AnswerReader::Part {
  const boost::json::value* value = nullptr;
  PathSegments below;
  Precedence precedence;
};

// An object's members whose names are not plain keys, by the text their segments form
// (`format_path_segments`), sorted, each with its position; `plain` when there are none (every
// name is looked up directly). Names that parse to no segment lie at the object's own path and
// are matched with every segment.
struct AnswerReader::ObjectIndex {
  bool plain = true;
  std::vector<std::pair<std::string, std::size_t>> names;
  std::vector<std::size_t> transparent;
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
    const std::size_t at = position++;
    if (is_plain_name(member.key())) continue;
    const PathSegments segments = parse_key_(member.key());
    if (segments.empty()) {
      entry->transparent.push_back(at);
    } else {
      entry->names.emplace_back(format_path_segments(segments), at);
    }
  }
  std::sort(entry->names.begin(), entry->names.end());
  return *entry;
}

const boost::json::value* AnswerReader::find(std::span<const PathSegment> segments,
                                             boost::json::value& owned) {
  return find_in(root_, segments, owned, true);
}

const boost::json::value* AnswerReader::find_in(const boost::json::value& node,
                                                std::span<const PathSegment> segments,
                                                boost::json::value& owned, bool indexed) {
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
  // matched) or a part found; a node's entries are pushed last first.
  struct Entry {
    const boost::json::value* node;
    std::size_t matched;
    bool part;
    PathSegments below;
    Precedence precedence;
  };
  std::vector<Part> parts;
  std::vector<Entry> pending{{&node, 0, false, {}, {}}};
  std::vector<Entry> children;
  while (!pending.empty()) {
    Entry entry = std::move(pending.back());
    pending.pop_back();
    if (entry.part) {
      parts.push_back({entry.node, std::move(entry.below), std::move(entry.precedence)});
      continue;
    }
    if (entry.matched == segments.size()) {
      parts.push_back({entry.node, {}, std::move(entry.precedence)});
      continue;
    }
    const PathSegment& next = segments[entry.matched];
    children.clear();
    // A member whose name's segments agree with the path's from `matched` on: entered when the
    // name ends within the path, a part below it when the name goes on further.
    const auto consider = [&](const boost::json::key_value_pair& member) {
      if (is_plain_name(member.key())) {
        if (next.kind == PathSegment::Kind::Key && next.text == member.key()) {
          children.push_back({&member.value(), entry.matched + 1, false, {}, entry.precedence});
        }
        return;
      }
      PathSegments name = parse_key_(member.key());
      const std::size_t left = segments.size() - entry.matched;
      const std::size_t common = std::min(name.size(), left);
      for (std::size_t i = 0; i < common; ++i) {
        if (!(name[i] == segments[entry.matched + i])) return;
      }
      Precedence precedence = entry.precedence;
      precedence.add_name(name, entry.matched);
      if (name.size() <= left) {
        children.push_back(
            {&member.value(), entry.matched + name.size(), false, {}, std::move(precedence)});
      } else {
        name.erase(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(left));
        children.push_back(
            {&member.value(), segments.size(), true, std::move(name), std::move(precedence)});
      }
    };
    if (const boost::json::object* object = entry.node->if_object()) {
      if (next.kind != PathSegment::Kind::Key && next.kind != PathSegment::Kind::Index) continue;
      // A small object is scanned; a large one of the root is looked up through its index.
      const ObjectIndex* index =
          indexed && object->size() > kScannedMembers ? &index_of(*object) : nullptr;
      if (!index) {
        for (const auto& member : *object) consider(member);
      } else if (index->plain) {
        if (next.kind == PathSegment::Kind::Key) {
          if (const boost::json::value* member = object->if_contains(next.text)) {
            children.push_back({member, entry.matched + 1, false, {}, entry.precedence});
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
        const auto add_from = [&](const std::string& prefix, bool whole) {
          for (auto it = std::lower_bound(names.begin(), names.end(), std::make_pair(prefix, std::size_t{0}));
               it != names.end() && (whole ? it->first == prefix : it->first.starts_with(prefix)); ++it) {
            positions.push_back(it->second);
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
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (const std::size_t at : positions) consider(object->begin()[at]);
      }
    } else if (const boost::json::array* array = entry.node->if_array()) {
      if (next.kind == PathSegment::Kind::Index && next.index < array->size()) {
        children.push_back({&(*array)[static_cast<std::size_t>(next.index)], entry.matched + 1,
                            false, {}, entry.precedence});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
  }
  if (parts.empty()) return nullptr;
  if (parts.size() == 1 && parts.front().below.empty()) return parts.front().value;
  owned = nullptr;
  Assembly assembly(owned, padding_, levels_, shared_null());
  for (const Part& part : parts) assembly.lay(part.below);
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    return yields_to(a.precedence, b.precedence);
  });
  bool any = false;
  for (const Part& part : parts) any = assembly.put(part.below, *part.value) || any;
  assembly.finish();
  return any ? &owned : nullptr;
}

boost::json::value AnswerReader::read(std::span<const PathSegment> segments) {
  const std::size_t columns = column_nesting(segments);
  if (columns > kMaxColumnNesting) return nullptr;
  return read_column(root_, segments, columns, true);
}

boost::json::value AnswerReader::read_column(const boost::json::value& node,
                                             std::span<const PathSegment> segments,
                                             std::size_t columns, bool indexed) {
  // The stretch of Key and Index segments up to the first other one is found in any shape.
  std::size_t plain = 0;
  while (plain < segments.size() && (segments[plain].kind == PathSegment::Kind::Key ||
                                     segments[plain].kind == PathSegment::Kind::Index)) {
    ++plain;
  }
  boost::json::value owned;
  const boost::json::value* found = find_in(node, segments.first(plain), owned, indexed);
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
    column.push_back(read_column(row, segments.subspan(plain + 1), columns - 1, rows_indexed));
  }
  return column;
}

namespace {

// The segments that the places of the parts (and of the containers entered) found by one
// `open_answers` may hold: this many at the start and this many more per entry walked. Real
// answers use a few segments per entry; only data that nests member names spelling paths
// hundreds of levels deep runs out, and then its deepest parts are left out.
constexpr std::uint64_t kOpenedSegmentsAtStart = std::uint64_t{1} << 16;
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
        if (!is_plain_name(member.key())) nodes[i].open = true;
        if (member.value().is_structured()) nodes.push_back({&member.value(), i, false});
      }
    } else if (const boost::json::array* array = value.if_array()) {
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

}  // namespace

bool names_paths(const boost::json::value& data) {
  std::vector<const boost::json::value*> pending{&data};
  while (!pending.empty()) {
    const boost::json::value* value = pending.back();
    pending.pop_back();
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
  const std::unordered_set<const boost::json::value*> open = containers_to_open(data);
  if (!open.contains(&data)) return data;
  struct Part {
    const boost::json::value* value;
    PathSegments place;
    Precedence precedence;
  };
  struct Frame {
    const boost::json::value* container;
    std::size_t next;
    PathSegments place;
    Precedence precedence;
  };
  // The segments that the parts' places hold together: linear in the entries walked, so that
  // data nesting member names deeply cannot make the places grow with the square of its size.
  std::uint64_t segments_left = kOpenedSegmentsAtStart;
  std::vector<Part> parts;
  // Depth first in the data's order, so that the parts come in that order.
  std::vector<Frame> stack;
  stack.push_back({&data, 0, {}, {}});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const boost::json::value* child = nullptr;
    PathSegments place = top.place;
    Precedence precedence = top.precedence;
    if (const boost::json::object* object = top.container->if_object()) {
      if (top.next == object->size()) {
        stack.pop_back();
        continue;
      }
      const boost::json::key_value_pair& member = object->begin()[top.next++];
      PathSegments name;
      if (!is_plain_name(member.key())) name = parse_key(member.key());
      // A name that spells no place in an object (no segment, a wildcard, a bracketed key, or
      // a row index before any key: "[1]") is a plain key.
      if (name.empty() || name.front().kind != PathSegment::Kind::Key ||
          std::any_of(name.begin(), name.end(), [](const PathSegment& s) {
            return s.kind != PathSegment::Kind::Key && s.kind != PathSegment::Kind::Index;
          })) {
        name.assign(1, PathSegment::key(std::string(member.key())));
      }
      precedence.add_name(name, place.size());
      place.insert(place.end(), name.begin(), name.end());
      child = &member.value();
    } else {
      const boost::json::array& array = top.container->get_array();
      if (top.next == array.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t i = top.next++;
      place.push_back(PathSegment::index_of(i));
      child = &array[i];
    }
    segments_left += kOpenedSegmentsPerEntry;
    if (place.size() > segments_left || place.size() > kMaxPathWriteDepth) continue;
    segments_left -= place.size();
    if (open.contains(child) && (!opens || opens(place))) {
      // `top` is not used after this push, which may move the stack.
      stack.push_back({child, 0, std::move(place), std::move(precedence)});
    } else {
      parts.push_back({child, std::move(place), std::move(precedence)});
    }
  }
  boost::json::value opened = data.is_array() ? boost::json::value(boost::json::array())
                                              : boost::json::value(boost::json::object());
  Assembly assembly(opened, padding, qv::platform::stack_nesting_levels(), filler);
  for (const Part& part : parts) assembly.lay(part.place);
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    return yields_to(a.precedence, b.precedence);
  });
  for (const Part& part : parts) assembly.put(part.place, *part.value);
  assembly.finish();
  return opened;
}

}  // namespace quorvane
