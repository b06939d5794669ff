#include "quorvane/runtime_mapping/path.h"

#include <algorithm>
#include <limits>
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
  max_depth = write_reach(value, budget, max_depth);
  boost::json::value* current = &root;
  // Past the depth cap the walk stops like at any other unwritable step: the containers for the
  // first `max_depth` segments are created, the value is dropped.
  const bool too_deep = segments.size() > max_depth;
  if (too_deep) segments = segments.first(max_depth + 1);
  // A Wildcard or BracketKey among the segments the walk would reach stops it whatever the data
  // holds (every container the walk creates fits the segment after it): dropped before anything
  // is created, so the drop leaves no trace.
  const std::span<const PathSegment> reached = too_deep ? segments.first(max_depth) : segments;
  if (std::any_of(reached.begin(), reached.end(), [](const PathSegment& s) {
        return s.kind == PathSegment::Kind::Wildcard || s.kind == PathSegment::Kind::BracketKey;
      })) {
    return PathWrite::Dropped;
  }
  // Refused for its padding or for the containers it would create before anything is created,
  // so the refusal leaves no trace.
  if (budget.bytes_spent) return PathWrite::Refused;
  const WriteNeeds needs = write_needs(root, reached);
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
  if (too_deep) return PathWrite::Refused;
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
