#include "quorvane/eval/revalidate/row_scope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/zux_json.h"
#include "zux/dependencies.h"
#include "qv/platform/kept_per_thread.h"

namespace quorvane::eval {

RowScopeIndex::Group& RowScopeIndex::group_of(std::string_view parent, bool& added) {
  const std::uint64_t hash = by_parent_.hash(parent);
  const std::uint32_t at = by_parent_.find(parent, hash, parent_at());
  added = at == TextPositions::kNone;
  if (!added) return groups_[at];
  // Counted as holding one entry until the slices are laid out.
  groups_.push_back(Group{parent, groups_.size(), 1});
  by_parent_.insert(hash, static_cast<std::uint32_t>(groups_.size() - 1));
  return groups_.back();
}

// The tables of the last index that ended on this thread, kept for the next build: a build over
// the same keys takes them as they are (the values map of a form evaluated again and again
// mostly has the same keys), and any other build fills them again without asking the allocator
// for anything when the form is like the last one (a table of more than a few thousand entries
// asks it for a large block, which costs far more than filling it). Tables past kKeptRoom
// entries or kKeptText bytes of keys are freed instead; the kept entries hold no bound value.
// A build that runs while another index holds the tables (a call made during a call) finds none
// and allocates its own; of two indexes that end, the later one's tables are kept.
struct RowScopeIndex::Tables {
  std::vector<RowEntry> entries;
  std::vector<std::size_t> slot_of;
  std::vector<Group> groups;
  TextPositions by_parent;
  std::vector<std::size_t> dot_of;
  std::vector<std::size_t> group_of;
  std::vector<std::size_t> sizes;
  std::vector<char> key_text;
  std::vector<std::size_t> key_ends;
  bool binds_empty_key = false;
  bool complete = false;
};

namespace {

constexpr std::size_t kKeptRoom = 1 << 14;
constexpr std::size_t kKeptText = std::size_t{1} << 20;

}  // namespace

void RowScopeIndex::exchange_tables(RowScopeIndex& index, Tables& spare) noexcept {
  using std::swap;
  swap(index.entries_, spare.entries);
  swap(index.slot_of_, spare.slot_of);
  swap(index.groups_, spare.groups);
  swap(index.by_parent_, spare.by_parent);
  swap(index.dot_of_, spare.dot_of);
  swap(index.group_of_, spare.group_of);
  swap(index.sizes_, spare.sizes);
  swap(index.key_text_, spare.key_text);
  swap(index.key_ends_, spare.key_ends);
  swap(index.binds_empty_key_, spare.binds_empty_key);
  swap(index.complete_, spare.complete);
}

std::size_t RowScopeIndex::tables_bytes() const noexcept {
  // The slot array of `by_parent_` grows by doubling once three quarters are used, from 64.
  const std::size_t parent_slots = std::max<std::size_t>(64, 3 * (by_parent_.size() + 1));
  return sizeof(Tables) + entries_.capacity() * sizeof(RowEntry) +
         slot_of_.capacity() * sizeof(std::size_t) + groups_.capacity() * sizeof(Group) +
         parent_slots * 2 * sizeof(std::uint32_t) + dot_of_.capacity() * sizeof(std::size_t) +
         group_of_.capacity() * sizeof(std::size_t) + sizes_.capacity() * sizeof(std::size_t) +
         key_text_.capacity() + key_ends_.capacity() * sizeof(std::size_t);
}

void RowScopeIndex::take_tables(RowScopeIndex& index) {
  using Kept = qv::platform::KeptPerThread<Tables>;
  if (Tables* spare = Kept::find()) {
    exchange_tables(index, *spare);
    *spare = Tables();
    Kept::recharge(sizeof(Tables));
  }
}

RowScopeIndex::~RowScopeIndex() {
  using Kept = qv::platform::KeptPerThread<Tables>;
  if (!Kept::open() || entries_.capacity() > kKeptRoom || slot_of_.capacity() > kKeptRoom ||
      dot_of_.capacity() > kKeptRoom || key_text_.capacity() > kKeptText ||
      slot_of_.capacity() == 0) {
    return;
  }
  Tables* spare = Kept::find();
  if (spare == nullptr) {
    if (!Kept::keep(std::unique_ptr<Tables>(new (std::nothrow) Tables()), sizeof(Tables))) return;
    spare = Kept::find();
  }
  for (const RowEntry& entry : entries_) entry.bound.reset();
  if (!Kept::recharge(tables_bytes())) return;
  // The tables kept before (those of an index that ended earlier) come to this one and end
  // with it: the later index's tables are kept.
  exchange_tables(*this, *spare);
}

bool RowScopeIndex::take_values(const ValuesMap& values) {
  if (!complete_ || key_ends_.size() != values.size()) return false;
  const char* const text = key_text_.data();
  std::size_t start = 0;
  std::size_t position = 0;
  for (const auto& entry : values) {
    const std::string_view key = entry.key();
    const std::size_t at = position++;
    const std::size_t end = key_ends_[at];
    if (!same_text(std::string_view(text + start, end - start), key)) {
      return false;
    }
    start = end;
    if (const std::size_t slot = slot_of_[at]; slot != kNoSlot) entries_[slot].value = &entry.value();
  }
  return true;
}

RowScopeIndex build_row_scope_index(const ValuesMap& values) {
  RowScopeIndex index;
  RowScopeIndex::take_tables(index);
  // The same keys: the same entries, slices and parents; only the values are new.
  if (index.take_values(values)) return index;
  index.complete_ = false;
  index.binds_empty_key_ = false;
  index.entries_.clear();
  index.groups_.clear();
  index.group_of_.clear();
  index.sizes_.clear();
  index.by_parent_ = TextPositions();
  // The keys are copied first, so that every text of the index points into its own copy.
  std::vector<char>& key_text = index.key_text_;
  std::vector<std::size_t>& key_ends = index.key_ends_;
  key_ends.resize(values.size());
  std::size_t text_size = 0;
  std::size_t position = 0;
  for (const auto& entry : values) {
    text_size += entry.key().size();
    key_ends[position++] = text_size;
  }
  key_text.resize(text_size);
  std::size_t start = 0;
  for (const auto& entry : values) {
    const std::string_view key = entry.key();
    if (!key.empty()) std::memcpy(key_text.data() + start, key.data(), key.size());
    start += key.size();
  }
  const auto key_at = [&](std::size_t at) {
    const std::size_t begin = at == 0 ? 0 : key_ends[at - 1];
    return std::string_view(key_text.data() + begin, key_ends[at] - begin);
  };
  // The position of every key's last "." (kNoDot: none), and how many keys have one: that
  // bounds the number of parents, so the tables below are sized once instead of growing.
  constexpr std::size_t kNoDot = std::string_view::npos;
  std::vector<std::size_t>& dot_of = index.dot_of_;
  dot_of.resize(values.size());
  std::size_t dotted = 0;
  for (position = 0; position < values.size(); ++position) {
    const std::size_t dot = key_at(position).rfind('.');
    dot_of[position] = dot;
    if (dot != kNoDot) ++dotted;
  }
  index.groups_.reserve(dotted);
  index.by_parent_.reserve(dotted);
  // First pass: the group of every entry with a "." (keys of one row usually come together, so
  // a key whose parent is the last one's skips the lookup), and the size of each group.
  std::vector<std::size_t>& group_of = index.group_of_;
  group_of.reserve(dotted);
  std::vector<std::size_t>& sizes = index.sizes_;
  sizes.reserve(dotted);
  std::string_view last_parent;
  std::size_t last_group = 0;
  bool have_last = false;
  for (position = 0; position < values.size(); ++position) {
    const std::size_t dot = dot_of[position];
    if (dot == kNoDot) continue;
    const std::string_view parent = key_at(position).substr(0, dot);
    if (!have_last || parent != last_parent) {
      bool added = false;
      const RowScopeIndex::Group& group = index.group_of(parent, added);
      if (added) sizes.push_back(0);
      last_parent = parent;
      last_group = group.first;  // the group number until the slices are laid out
      have_last = true;
    }
    group_of.push_back(last_group);
    ++sizes[last_group];
  }
  // Lay the groups out one after the other in the order they were first met: each group's
  // size becomes its next free slot.
  std::size_t offset = 0;
  for (RowScopeIndex::Group& group : index.groups_) {
    group.count = sizes[group.first];
    const std::size_t number = group.first;
    group.first = offset;
    sizes[number] = offset;
    offset += group.count;
  }
  index.entries_.resize(offset);
  index.slot_of_.assign(values.size(), RowScopeIndex::kNoSlot);
  std::size_t k = 0;
  position = 0;
  for (const auto& entry : values) {
    const std::size_t at = position++;
    const std::size_t dot = dot_of[at];
    if (dot == kNoDot) continue;
    const std::string_view path = key_at(at);
    const std::size_t filled = sizes[group_of[k++]]++;
    index.slot_of_[at] = filled;
    RowEntry& slot = index.entries_[filled];
    slot.key = path.substr(dot + 1);
    if (slot.key.empty()) index.binds_empty_key_ = true;
    slot.plain_key = !slot.key.empty() && slot.key.find('[') == std::string_view::npos;
    slot.path = path;
    slot.value = &entry.value();
  }
  index.complete_ = true;
  return index;
}

ScopeReads ScopeReads::of(const zux::Expr& expr) {
  const zux::Dependencies deps = zux::collect_dependencies(expr);
  ScopeReads reads;
  reads.self = deps.has_self_ref;
  reads.frames = deps.uses_prev_next;
  for (const std::string& ref : deps.context_refs) {
    // "@name", then "(...)" or ".member" or nothing.
    const std::string_view text = std::string_view(ref).substr(1);
    const std::string_view name = text.substr(0, text.find_first_of(".("));
    if (name == "current" || name == "index" || name == "count") reads.frames = true;
  }
  for (const std::string& field : deps.fields) {
    std::string root = field.substr(0, field.find_first_of(".["));
    if (std::find(reads.roots.begin(), reads.roots.end(), root) == reads.roots.end()) {
      reads.roots.push_back(std::move(root));
    }
  }
  return reads;
}


namespace {

std::span<const RowEntry> entries_of(const RowScopeIndex& index, std::string_view path) {
  return row_entries_of(index, path);
}

const zux::Value& bound_value(const RowEntry& entry, const RepeatIndex& repeat_index) {
  return row_entry_value(entry, repeat_index);
}

}  // namespace

zux::Value stored_field_value(const boost::json::value& value, const RepeatIndex& index,
                              std::string_view path) {
  return json_to_zux_value(value, value.is_string() ? data_type_of_path(index, path)
                                                    : std::optional<std::string_view>());
}

const zux::Value& row_entry_value(const RowEntry& entry, const RepeatIndex& repeat_index) {
  if (!entry.bound) entry.bound = stored_field_value(*entry.value, repeat_index, entry.path);
  return *entry.bound;
}

SavedRowScope bind_row_scope(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                             zux::ContextHost& host, std::string_view path) {
  SavedRowScope saved;
  const std::span<const RowEntry> entries = entries_of(index, path);
  if (entries.empty()) return saved;
  saved.reserve(entries.size());
  zux::ValueMap& fields = host.fields();
  for (const RowEntry& entry : entries) {
    const zux::Value& value = bound_value(entry, repeat_index);
    // The field as it was is moved out and the member's value put in its place.
    if (const auto field = fields.find(entry.key); field != fields.end()) {
      saved.emplace_back(entry.key, std::move(field->second));
      field->second = value;
    } else {
      saved.emplace_back(entry.key, std::nullopt);
      fields.emplace(std::string(entry.key), value);
    }
  }
  return saved;
}

bool row_scope_is_bound(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                        const zux::ContextHost& host, std::string_view path) {
  const zux::ValueMap& fields = host.field_map();
  for (const RowEntry& entry : entries_of(index, path)) {
    const auto field = fields.find(entry.key);
    if (field == fields.end() ||
        !zux::Value::identical(field->second, bound_value(entry, repeat_index))) {
      return false;
    }
  }
  return true;
}

void restore_row_scope(zux::ContextHost& host, SavedRowScope saved) {
  zux::ValueMap& fields = host.fields();
  // Last bound first: a name bound twice (a row's member, then its inner group's rows) gets
  // back what it held before the first binding.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    auto& [key, previous] = *it;
    const auto field = fields.find(key);
    if (previous) {
      if (field != fields.end()) {
        field->second = std::move(*previous);
      } else {
        fields.emplace(std::string(key), std::move(*previous));
      }
    } else if (field != fields.end()) {
      fields.erase(field);
    }
  }
}


std::span<const RowEntry> rebind_row_scope(const RowScopeIndex& index,
                                           const RepeatIndex& repeat_index,
                                           zux::ContextHost& host, SavedRowScope& saved,
                                           std::string_view path) {
  const std::span<const RowEntry> entries = entries_of(index, path);
  bool same_keys = !entries.empty() && entries.size() == saved.size();
  for (std::size_t i = 0; same_keys && i < saved.size(); ++i) {
    same_keys = saved[i].first == entries[i].key;
  }
  if (!same_keys) {
    restore_row_scope(host, std::move(saved));
    saved = bind_row_scope(index, repeat_index, host, path);
    return entries;
  }
  zux::ValueMap& fields = host.fields();
  for (const RowEntry& entry : entries) {
    const zux::Value& value = bound_value(entry, repeat_index);
    if (const auto field = fields.find(entry.key); field != fields.end()) {
      field->second = value;
    } else {
      fields.emplace(std::string(entry.key), value);
    }
  }
  return entries;
}

void bind_inner_groups(const RowModel& rows, zux::ContextHost& host, std::string_view parent,
                       SavedRowScope& saved) {
  const std::span<const std::string> groups = rows.inner_groups(parent);
  if (groups.empty()) return;
  zux::ValueMap& fields = host.fields();
  std::string group_path;
  for (const std::string& key : groups) {
    group_path.assign(parent).append(1, '.').append(key);
    const auto array = fields.find(std::string_view(group_path));
    if (array == fields.end()) continue;
    zux::Value rows_value = array->second;
    if (const auto field = fields.find(std::string_view(key)); field != fields.end()) {
      saved.emplace_back(key, std::exchange(field->second, std::move(rows_value)));
    } else {
      saved.emplace_back(key, std::nullopt);
      fields.emplace(key, std::move(rows_value));
    }
  }
}

bool has_row_levels(const RowModel& rows, std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view parent = path.substr(0, dot);
  if (!rows.inner_groups(parent).empty()) return true;
  // A row around the parent: a "]." inside it.
  return parent.find("].") != std::string_view::npos;
}

SavedRowScope bind_row_levels(const RowScopeIndex& index, const RepeatIndex& repeat_index,
                              const RowModel& rows, zux::ContextHost& host,
                              std::string_view path) {
  SavedRowScope saved;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return saved;
  const std::string_view parent = path.substr(0, dot);
  // Every row around the parent ("r[0]" and "r[0].s[1]" around "r[0].s[1].g"), outer first:
  // "r[0]." names a member of the row "r[0]".
  for (std::size_t close = parent.find("]."); close != std::string_view::npos;
       close = parent.find("].", close + 1)) {
    const std::string_view row = parent.substr(0, close + 1);
    SavedRowScope level = bind_row_scope(index, repeat_index, host, parent.substr(0, close + 2));
    for (auto& entry : level) saved.push_back(std::move(entry));
    bind_inner_groups(rows, host, row, saved);
  }
  SavedRowScope own = bind_row_scope(index, repeat_index, host, path);
  for (auto& entry : own) saved.push_back(std::move(entry));
  bind_inner_groups(rows, host, parent, saved);
  return saved;
}

}  // namespace quorvane::eval
