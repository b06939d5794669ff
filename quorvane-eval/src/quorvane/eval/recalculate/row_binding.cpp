#include "quorvane/eval/recalculate/row_binding.h"

#include <algorithm>
#include <new>
#include <span>

#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/interrupt.h"

namespace quorvane::eval {

namespace {

// The frames of a path written plainly (`read_plain_path`: "rows[3].qty", "a[1][2].b"), read
// straight from the text into `frames`: there the text before an index is what formatting the
// segments before it gives.
// False (with `frames` left unspecified) for any other path.
bool plain_frames(std::string_view path, std::vector<RowBinding::FrameAt>& frames) {
  frames.clear();
  return read_plain_path(path, [&](std::size_t open, std::uint64_t index, std::size_t end) {
    frames.push_back(RowBinding::FrameAt{path.substr(0, open), index, end});
  });
}

}  // namespace

void RowBinding::find_frames(std::string_view path) {
  wanted_.clear();
  frames_canonical_ = true;
  if (!lies_in_row(path) || plain_frames(path, wanted_)) return;
  // Any other path: its (group path, index) pairs as splitting its segments gives them (a[1].b[2].c
  // gives (a, 1) and (a[1].b, 2)), the texts held here.
  frames_canonical_ = false;
  wanted_.clear();
  wanted_texts_.clear();
  const PathSegments segments = parse_path(path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != PathSegment::Kind::Index) continue;
    wanted_texts_.push_back(
        format_path_segments(std::span<const PathSegment>(segments.data(), i)));
    wanted_.push_back(FrameAt{std::string_view(), segments[i].index, std::string_view::npos});
  }
  // Pointed at once every text is in place (the vector no longer moves them).
  for (std::size_t k = 0; k < wanted_.size(); ++k) wanted_[k].group = wanted_texts_[k];
}


void RowBinding::restore_from(std::size_t first) noexcept {
  // Last bound first: a name bound twice (a row's member, then an inner row's member or its
  // inner group's rows) gets back what it held before the first binding. Through the host's
  // own writes, which keep its change stamps (what a calculation's last run read).
  while (saved_.size() > first) {
    auto& [key, previous] = saved_.back();
    if (previous) {
      // Putting the field back may need memory; this cannot throw, so a failure stops the
      // call as out of memory (its result, which lacks the field, is never given out).
      try {
        host_.set_field(key, std::move(*previous));
      } catch (const std::bad_alloc&) {
        qv::platform::stop_call_out_of_memory();
      }
    } else {
      host_.remove_field(key);
    }
    saved_.pop_back();
  }
  bound_parent_.clear();
}

void RowBinding::put(std::string_view key, const zux::Value& value) {
  saved_.emplace_back(std::string(key), host_.field_value(key));
  host_.set_field(key, value);
}

bool RowBinding::find_row(std::string_view row) {
  // A row of the path bound (a prefix of it ending at one of its indexes) is one of its frames.
  if (frames_canonical_) {
    for (const FrameAt& frame : wanted_) {
      if (frame.row_end == row.size()) {
        row_ = RowAt{frame.group, frame.index, true};
        return true;
      }
    }
  }
  // A row written canonically throughout, though the path bound is not: its last frame.
  if (plain_frames(row, row_frames_) && !row_frames_.empty() &&
      row_frames_.back().row_end == row.size()) {
    row_ = RowAt{row_frames_.back().group, row_frames_.back().index, true};
    return true;
  }
  std::optional<std::pair<std::string, std::uint64_t>> split = split_instance_path(row);
  if (!split) return false;
  split_group_ = std::move(split->first);
  row_ = RowAt{split_group_, split->second, false};
  return true;
}

template <class Put>
void RowBinding::bind_plain_groups(std::string_view row, const Put& put) {
  InstanceObjects& objects = *objects_.objects;
  const ValuesMap& values = *objects_.values;
  const std::vector<std::string>& paths =
      instance_value_paths(*repeat_index_, row_.group, row_.instance);
  if (paths.empty()) return;
  prefix_.assign(row).append(1, '.');
  // The names of the groups ("g" of "r[0].g.h"), borrowed from the recorded paths (held by the
  // repeat index, which outlives the binding), each once.
  plain_groups_.clear();
  const auto note = [&](const std::string& path) {
    if (!path.starts_with(prefix_)) return;
    const std::string_view rest = std::string_view(path).substr(prefix_.size());
    const std::size_t cut = next_step(rest);
    if (cut == std::string_view::npos || rest[cut] != '.') return;
    // A group is bound when some path under it holds a value: one found is enough.
    const std::string_view name = rest.substr(0, cut);
    if (std::find(plain_groups_.begin(), plain_groups_.end(), name) == plain_groups_.end() &&
        values.if_contains(path)) {
      plain_groups_.push_back(name);
    }
  };
  if (row_.canonical) {
    // The row at its canonical path: the paths right under it are found once per row.
    const InstanceObjects::NearPaths& near = objects.near_paths(paths, prefix_);
    for (const std::uint32_t at : near.positions) note(paths[at]);
  } else {
    for (const std::string& path : paths) note(path);
  }
  if (plain_groups_.empty()) return;
  const zux::ObjectMap* members =
      objects.object(*repeat_index_, row_.group, row_.instance, values).if_object();
  if (!members) return;
  for (const std::string_view name : plain_groups_) {
    if (const zux::Value* group = members->get(name)) put(name, *group);
  }
}

void RowBinding::gather_members(std::string_view parent, std::string_view row,
                                const zux::ObjectMap* plain) {
  if (plain != nullptr) {
    // A plain row's object holds exactly its members that have a value, converted.
    for (const auto& [key, member] : *plain) level_.emplace_back(key, member);
    return;
  }
  const std::vector<std::string>& paths =
      instance_value_paths(*repeat_index_, row_.group, row_.instance);
  if (paths.empty()) return;
  const ValuesMap& values = *objects_.values;
  prefix_.assign(parent).append(1, '.');
  const auto note = [&](const std::string& path) {
    if (path.size() <= prefix_.size() || !path.starts_with(prefix_)) return;
    const std::string_view key = std::string_view(path).substr(prefix_.size());
    if (next_step(key) != std::string_view::npos) return;
    if (const boost::json::value* stored = values.if_contains(path)) {
      level_.emplace_back(key, json_to_zux_value(*stored, text_data_type(*repeat_index_, path,
                                                                         *stored)));
    }
  };
  if (row_.canonical) {
    // The row at its canonical path: the paths right under it are found once per row.
    row_prefix_.assign(row).append(1, '.');
    const InstanceObjects::NearPaths& near = objects_.objects->near_paths(paths, row_prefix_);
    for (const std::uint32_t at : near.flat) note(paths[at]);
  } else {
    for (const std::string& path : paths) note(path);
  }
}

void RowBinding::collect_level(std::string_view parent, bool row_known) {
  level_.clear();
  // The row the level lies in: the level itself, or the row around a plain group in it.
  const std::size_t row_end = last_bracket_end(parent);
  const std::string_view row =
      row_end == std::string_view::npos ? std::string_view() : parent.substr(0, row_end);
  const bool in_row = !row.empty() && (row_known || find_row(row));
  const bool at_row = in_row && row.size() == parent.size();
  InstanceObjects& objects = *objects_.objects;
  const ValuesMap& values = *objects_.values;
  // A row whose recorded paths are all plain members ("{row}.{member}"): it has no plain group,
  // and at its canonical path its members are its object's. Found with the row's inner groups
  // (at its canonical path) by one lookup of the row.
  const InstanceObjects::RowParts parts =
      at_row ? objects.row_parts(*repeat_index_, row_.group, row_.instance, values, row_.canonical)
             : InstanceObjects::RowParts{nullptr, {}};
  const zux::ObjectMap* plain = parts.plain;
  if (in_row) gather_members(parent, row, row_.canonical ? plain : nullptr);
  const auto put = [this](std::string_view key, const zux::Value& value) {
    level_.emplace_back(key, value);
  };
  // The inner groups read their rows as the objects' cache holds them now (the cache follows
  // every write to the values).
  if (at_row && row_.canonical) {
    for (const InstanceObjects::InnerGroup& inner : parts.inner) {
      if (const std::optional<zux::Value>& rows =
              objects.inner_array(*repeat_index_, inner, values)) {
        put(inner.key, *rows);
      }
    }
  } else {
    for (const std::string& key : rows_.inner_groups(parent)) {
      group_path_.assign(parent).append(1, '.').append(key);
      if (const std::optional<zux::Value>& rows =
              objects.group_array(*repeat_index_, group_path_, values)) {
        put(key, *rows);
      }
    }
  }
  if (at_row && plain == nullptr) bind_plain_groups(row, put);
  objects.charge(1 + level_.size());
}

bool RowBinding::move_innermost(std::string_view parent, bool row_known) {
  // What the walk published to the level goes first (it belonged to the row left).
  restore_from(levels_.back().first + levels_.back().own);
  collect_level(parent, row_known);
  const std::size_t first = levels_.back().first;
  bool in_place = saved_.size() - first == level_.size();
  for (std::size_t i = 0; in_place && i < level_.size(); ++i) {
    in_place = saved_[first + i].first == level_[i].first;
  }
  if (!in_place) return false;
  for (auto& [key, value] : level_) host_.set_field(key, std::move(value));
  levels_.back().parent.assign(parent);
  return true;
}

bool RowBinding::move_to_next_row(std::string_view path, std::string_view parent) {
  // Another row of the group of the innermost level bound, itself a row ("r[0].s[2].x" after
  // "r[0].s[1].y"): the outer levels and frames stay, only that level and its frame move. The
  // group's text is the one the last full binding read (canonical then, as `frames_canonical_`
  // says), the new index must be canonical too.
  if (levels_.empty() || !frames_canonical_ || !names_row(parent) ||
      lies_in_row(path, parent.size())) {
    return false;
  }
  const std::string& last = levels_.back().parent;
  const std::size_t open = last_bracket_open(parent);
  if (open == std::string_view::npos || open == 0 || last.size() <= open + 2 ||
      last[open] != '[' || !names_row(last) ||
      lies_in_row(last, open + 1) ||
      std::string_view(last).substr(0, open) != parent.substr(0, open)) {
    return false;
  }
  const std::string_view group = parent.substr(0, open);
  const std::optional<std::uint64_t> index =
      read_written_index(parent.substr(open + 1, parent.size() - open - 2));
  if (!index) return false;
  if (frames_ && (pushed_.empty() || pushed_.back().first != group)) return false;
  // The level moves in place when it binds the same keys, else it is bound again.
  row_ = RowAt{group, *index, true};
  if (!move_innermost(parent, true)) {
    restore_from(levels_.back().first);
    for (const auto& [key, value] : level_) put(key, value);
    levels_.back().own = level_.size();
    levels_.back().parent.assign(parent);
  }
  if (frames_) move_last_frame(*index);
  bound_parent_.assign(parent);
  return true;
}

std::size_t RowBinding::find_levels(std::string_view path) {
  wanted_levels_.clear();
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    const std::string_view parent = path.substr(0, dot);
    for (std::size_t end = next_row_end(parent); end != std::string_view::npos;
         end = next_row_end(parent, end)) {
      wanted_levels_.push_back(parent.substr(0, end));
    }
    // A plain group outside rows is no level: nothing binds bare names there.
    if (last_bracket_end(parent) != std::string_view::npos) wanted_levels_.push_back(parent);
  }
  std::size_t common = 0;
  while (common < levels_.size() && common < wanted_levels_.size() &&
         levels_[common].parent == wanted_levels_[common]) {
    ++common;
  }
  return common;
}

void RowBinding::enter(std::string_view path, Fields fields) {
  text_.enter(path);
  fields_pending_ = fields == Fields::later;
  if (!fields_pending_) bind(path);
}

void RowBinding::bind(std::string_view path) {
  std::string_view parent;
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    parent = path.substr(0, dot);
    // A sibling of the path bound last (its key holding no "[", so its frames are the
    // parent's): the binding stands as it is.
    if (!bound_parent_.empty() && bound_parent_ == parent &&
        !lies_in_row(path, dot)) {
      return;
    }
    if (move_to_next_row(path, parent)) return;
  }
  std::size_t common = find_levels(path);
  find_frames(path);
  // The levels below the first that differs go; that one moves in place when the level it
  // moves to binds the same keys in the same order (the rows of one group one after the
  // other): its fields take the new values and keep what they held before.
  if (levels_.size() > common + 1) {
    restore_from(levels_[common + 1].first);
    levels_.resize(common + 1);
  }
  // Whether `level_` holds what the level at `common` binds (collected for moving in place).
  bool collected = false;
  if (levels_.size() == common + 1 && wanted_levels_.size() > common) {
    if (move_innermost(wanted_levels_[common], false)) {
      ++common;
    } else {
      collected = true;
    }
  }
  if (levels_.size() > common) {
    restore_from(levels_[common].first);
    levels_.resize(common);
  }
  for (std::size_t i = common; i < wanted_levels_.size(); ++i) {
    levels_.push_back(Level{std::string(wanted_levels_[i]), saved_.size(), 0});
    // What the level binds reads the values only, never the host's fields: what was collected
    // for moving in place still holds after the old level was put back.
    if (!collected || i != common) collect_level(wanted_levels_[i]);
    for (const auto& [key, value] : level_) put(key, value);
    levels_.back().own = level_.size();
  }
  if (frames_) move_frames();
  // Only a path whose own key holds no "[" has its parent's frames.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && !lies_in_row(path, dot)) {
    bound_parent_.assign(parent);
  } else {
    bound_parent_.clear();
  }
}

void RowBinding::leave(std::string_view path) {
  const std::size_t common = find_levels(path);
  if (common < levels_.size()) {
    restore_from(levels_[common].first);
    levels_.resize(common);
  }
  bound_parent_.clear();
  std::size_t kept = 0;
  if (frames_) {
    find_frames(path);
    while (kept < pushed_.size() && kept < wanted_.size() &&
           pushed_[kept].first == wanted_[kept].group &&
           pushed_[kept].second == wanted_[kept].index) {
      ++kept;
    }
    while (pushed_.size() > kept) {
      host_.pop_repeat_context();
      pushed_.pop_back();
    }
  }
  // The binding now stands as binding `path` would leave it when it kept every level and frame
  // of `path`: the siblings of `path` then need nothing more.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && !lies_in_row(path, dot) &&
      common == wanted_levels_.size() && (!frames_ || kept == wanted_.size())) {
    bound_parent_.assign(path.substr(0, dot));
  }
}

void RowBinding::publish(std::string_view path, const boost::json::value* stored) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || levels_.empty() ||
      levels_.back().parent != path.substr(0, dot)) {
    return;
  }
  const std::string_view key = path.substr(dot + 1);
  if (key.empty() || next_step(key) != std::string_view::npos) return;
  // The value as binding the level reads it: what the values map holds, converted.
  if (stored == nullptr) return;
  const zux::Value value =
      json_to_zux_value(*stored, text_data_type(*repeat_index_, path, *stored));
  for (std::size_t i = levels_.back().first; i < saved_.size(); ++i) {
    if (saved_[i].first == key) {
      host_.set_field(key, value);
      return;
    }
  }
  put(key, value);
}

namespace {

// The index of the row of `group` that `path` lies in ("r[2].a" in "r" gives 2), or none.
std::optional<std::uint64_t> row_holding(std::string_view group, std::string_view path) {
  if (path.size() <= group.size() + 2 || !path.starts_with(group)) return std::nullopt;
  const std::optional<IndexStep> step = index_at(path, group.size());
  if (!step || step->end >= path.size() || (path[step->end] != '.' && path[step->end] != '[')) {
    return std::nullopt;
  }
  return step->index;
}

}  // namespace

void RowBinding::written(std::string_view path, const boost::json::value* stored) {
  const std::size_t dot = path.rfind('.');
  const std::string_view parent =
      dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    const std::string& level = levels_[i].parent;
    if (level == parent) {
      if (i + 1 == levels_.size()) {
        publish(path, stored);
      } else {
        // A member of an outer level: bound again, with the levels inside it, by the next bind.
        restore_from(levels_[i].first);
        levels_.resize(i);
      }
      break;
    }
    if (path.size() <= level.size() + 1 || !path.starts_with(level) ||
        path[level.size()] != '.') {
      continue;
    }
    const std::string_view rest = path.substr(level.size() + 1);
    const std::size_t cut = next_step(rest);
    if (cut == std::string_view::npos || cut == 0) continue;
    const std::string_view key = rest.substr(0, cut);
    const bool known = std::any_of(stale_groups_.begin(), stale_groups_.end(),
                                   [&](const StaleGroup& stale) {
                                     return stale.level == level && stale.key == key;
                                   });
    if (!known) stale_groups_.push_back(StaleGroup{level, std::string(key), rest[cut] == '['});
  }
  // Only the innermost frame's rows and the current row of the one around it are read.
  for (std::size_t k = pushed_.size() > 2 ? pushed_.size() - 2 : 0; k < pushed_.size(); ++k) {
    const std::string& group = pushed_[k].first;
    if (const std::optional<std::uint64_t> row = row_holding(group, path)) {
      const bool known = std::any_of(
          stale_rows_.size() > 2 ? stale_rows_.end() - 2 : stale_rows_.begin(), stale_rows_.end(),
          [&](const StaleRow& stale) { return stale.index == *row && stale.group == group; });
      if (!known) stale_rows_.push_back(StaleRow{group, *row});
    }
  }
}

RowBinding::TextReads RowBinding::reads_of(const zux::Expr& tree) {
  TextReads reads;
  const auto name = [&](std::string_view text) {
    if (std::find(reads.names.begin(), reads.names.end(), text) == reads.names.end()) {
      reads.names.emplace_back(text);
    }
  };
  const auto members = [&](std::span<const zux::RefSegment> segments) {
    for (const zux::RefSegment& segment : segments) {
      if (segment.kind == zux::RefSegment::Kind::Name) name(segment.name);
    }
  };
  std::vector<const zux::Expr*> stack{&tree};
  while (!stack.empty()) {
    const zux::Expr& node = *stack.back();
    stack.pop_back();
    if (const auto* ref = node.as<zux::node::FieldRef>()) {
      if (ref->name) {
        name(*ref->name);
      } else {
        reads.frame_rows = true;  // the bare `$`: the current row when no field answers it
      }
      members(ref->segments);
    } else if (const auto* identifier = node.as<zux::node::Identifier>()) {
      name(identifier->name);
      members(identifier->segments);
    } else if (const auto* context = node.as<zux::node::ContextRef>()) {
      if (context->name == "current") reads.frame_rows = true;
      for (const std::string_view segment : context->segments()) name(segment);
    } else if (const auto* call = node.as<zux::node::FunctionCall>()) {
      if (call->name == "prev" || call->name == "next") reads.frame_rows = true;
      if (call->name == "parent") reads.parent_row = true;
    } else if (const auto* postfix = node.as<zux::node::Postfix>()) {
      members(postfix->segments);
    }
    zux::for_each_child(node, [&](const zux::Expr& child) { stack.push_back(&child); });
  }
  return reads;
}

bool RowBinding::refresh(const TextReads& reads) {
  InstanceObjects& objects = *objects_.objects;
  const ValuesMap& values = *objects_.values;
  bool bound = true;
  for (std::size_t s = 0; s < stale_groups_.size();) {
    const StaleGroup& stale = stale_groups_[s];
    std::size_t i = 0;
    while (i < levels_.size() && levels_[i].parent != stale.level) ++i;
    // A level gone since the write was bound anew, or will be.
    if (i == levels_.size()) {
      stale_groups_.erase(stale_groups_.begin() + static_cast<std::ptrdiff_t>(s));
      continue;
    }
    if (std::find(reads.names.begin(), reads.names.end(), stale.key) == reads.names.end()) {
      ++s;
      continue;
    }
    std::optional<zux::Value> now;
    if (stale.rows) {
      group_path_.assign(stale.level).append(1, '.').append(stale.key);
      if (const std::optional<zux::Value>& rows = objects.group_array(*repeat_index_, group_path_,
                                                                      values)) {
        now = *rows;
      }
    } else if (find_row(stale.level)) {
      if (const zux::ObjectMap* members =
              objects.object(*repeat_index_, row_.group, row_.instance, values).if_object()) {
        if (const zux::Value* group = members->get(stale.key)) now = *group;
      }
    }
    const std::size_t first = levels_[i].first;
    const std::size_t end = first + levels_[i].own;
    std::size_t at = first;
    while (at < end && saved_[at].first != stale.key) ++at;
    if (now && at < end) {
      host_.set_field(stale.key, std::move(*now));
    } else if (now) {
      // The group had no value when the level was bound: the level is bound again.
      restore_from(first);
      levels_.resize(i);
      bound = false;
    }
    stale_groups_.erase(stale_groups_.begin() + static_cast<std::ptrdiff_t>(s));
  }
  const bool rows_read = reads.frame_rows;
  const bool parent_read = reads.parent_row;
  if (!stale_rows_.empty() && frames_ && (rows_read || parent_read)) {
    // The innermost frame's rows when `text` reads them, the current row of the frame around it
    // when it reads that; a row not refreshed stays noted while its frame is current on it (a
    // row a frame left took its object as it moved).
    std::size_t kept = 0;
    for (const StaleRow& stale : stale_rows_) {
      bool done = false;
      bool current = false;
      zux::RepeatContext* frame = host_.repeat_context();
      for (std::size_t k = pushed_.size(), depth = 0; k-- > 0 && frame && depth < 2;
           frame = frame->parent.get(), ++depth) {
        if (stale.group != pushed_[k].first || stale.index >= frame->collection.size()) continue;
        current = stale.index == pushed_[k].second;
        if (depth == 0 ? !rows_read : !(parent_read && current)) break;
        zux::Value& slot = frame->collection[static_cast<std::size_t>(stale.index)];
        slot = objects.object(*repeat_index_, stale.group, stale.index, values);
        if (current) frame->current_item = slot;
        done = true;
        break;
      }
      if (!done && current) stale_rows_[kept++] = stale;
    }
    stale_rows_.resize(kept);
  }
  return bound;
}

void RowBinding::release() noexcept {
  restore_from(0);
  levels_.clear();
  stale_groups_.clear();
  stale_rows_.clear();
  while (!pushed_.empty()) {
    host_.pop_repeat_context();
    pushed_.pop_back();
  }
}

void RowBinding::move_frame(zux::RepeatContext& frame, std::pair<std::string, std::uint64_t>& at,
                            std::uint64_t index) {
  if (at.second == index || index >= frame.collection.size()) return;
  // The row left takes its object as the cache holds it now: a write under it since the frame
  // copied the rows dropped that copy's object (the same one otherwise).
  if (const std::uint64_t left = at.second; left < frame.collection.size()) {
    zux::Value& slot = frame.collection[static_cast<std::size_t>(left)];
    const zux::Value& now =
        objects_.objects->row_left(*repeat_index_, at.first, left, *objects_.values);
    const zux::ObjectMap* shared = now.if_object();
    if (!shared || shared != slot.if_object()) slot = now;
  }
  frame.current_item = frame.collection[static_cast<std::size_t>(index)];
  frame.index = index + 1;
  at.second = index;
}

void RowBinding::move_last_frame(std::uint64_t index) {
  if (zux::RepeatContext* frame = host_.repeat_context()) move_frame(*frame, pushed_.back(), index);
}

// Keeps the frames whose group paths match, moves kept frames to the new indexes, pops the rest
// and pushes new ones.
void RowBinding::move_frames() {
  std::size_t common = 0;
  while (common < pushed_.size() && common < wanted_.size() &&
         pushed_[common].first == wanted_[common].group) {
    ++common;
  }
  while (pushed_.size() > common) {
    host_.pop_repeat_context();
    pushed_.pop_back();
  }
  // Kept frames, innermost first: the innermost host frame belongs to the last pushed pair.
  zux::RepeatContext* frame = host_.repeat_context();
  for (std::size_t k = common; k-- > 0 && frame;) {
    move_frame(*frame, pushed_[k], wanted_[k].index);
    frame = frame->parent.get();
  }
  for (std::size_t k = common; k < wanted_.size(); ++k) {
    const std::optional<zux::Value>& array =
        objects_.objects->group_array(*repeat_index_, wanted_[k].group, *objects_.values);
    std::vector<zux::Value> rows = array ? array->as_array() : std::vector<zux::Value>();
    if (wanted_[k].index >= rows.size()) break;
    zux::Value current = rows[static_cast<std::size_t>(wanted_[k].index)];
    const std::uint64_t count = rows.size();
    host_.push_repeat_context(std::move(current), wanted_[k].index + 1, count, std::move(rows));
    pushed_.emplace_back(std::string(wanted_[k].group), wanted_[k].index);
  }
}

}  // namespace quorvane::eval

namespace quorvane::eval {

GroupsInStep::Reads GroupsInStep::reads_of(const zux::Expr& tree) const {
  Reads reads;
  // Each group at most once in `whole`, by its position in `groups_`.
  std::vector<bool> whole(groups_.size(), false);
  const auto note = [&](std::string_view root, std::span<const zux::RefSegment> segments) {
    // The key path the reference names before its first index or wildcard: what a host is asked
    // for as one field ("contact.lines" of `$contact.lines[2].x`).
    std::string path(root);
    std::size_t names = 0;
    while (names < segments.size() && segments[names].kind == zux::RefSegment::Kind::Name) {
      path.append(1, '.').append(segments[names++].name);
    }
    const bool one_row = names == 0 && !segments.empty() &&
                         segments.front().kind == zux::RefSegment::Kind::Index;
    const auto under = [](std::string_view inner, std::string_view outer) {
      return inner.size() > outer.size() && inner.starts_with(outer) &&
             inner[outer.size()] == '.';
    };
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      const std::string& group = groups_[i];
      if (group != path && !under(group, path) && !under(path, group)) continue;
      reads.any = true;
      // A root that is the group itself, followed by an index, is lent one row at a time.
      if (one_row && group == path) continue;
      if (!whole[i]) {
        whole[i] = true;
        reads.whole.push_back(i);
      }
    }
  };
  std::vector<const zux::Expr*> stack{&tree};
  while (!stack.empty()) {
    const zux::Expr& node = *stack.back();
    stack.pop_back();
    if (const auto* ref = node.as<zux::node::FieldRef>(); ref && ref->name) {
      note(*ref->name, ref->segments);
    } else if (const auto* name = node.as<zux::node::Identifier>()) {
      note(name->name, name->segments);
    }
    zux::for_each_child(node, [&](const zux::Expr& child) { stack.push_back(&child); });
  }
  return reads;
}

void GroupsInStep::bind_whole(const Reads& reads) {
  for (const std::size_t i : reads.whole) {
    objects_.objects->bind_group_arrays(*index_, *objects_.values, groups_.subspan(i, 1), base_);
  }
}

const zux::Value* GroupsInStep::lend_field_element(zux::PathSegments segments,
                                                   std::uint64_t index) const {
  if (!index_ || segments.size() != 1) return nullptr;
  const std::string_view group = segments.front();
  // A group with no rows reads as its array reads: what the host holds at its path.
  const std::optional<std::uint64_t> count = rows_.rows(group);
  if (!count || *count == 0) return nullptr;
  if (index == 0 || index > *count) return &null_;
  return &objects_.objects->object(*index_, group, index - 1, *objects_.values);
}

}  // namespace quorvane::eval
