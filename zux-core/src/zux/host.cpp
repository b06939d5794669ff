#include "zux/host.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/json.hpp>

namespace zux {
namespace {

std::string join_path(PathSegments segments, std::size_t first = 0,
                      std::size_t last = static_cast<std::size_t>(-1)) {
  last = std::min(last, segments.size());
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '.';
    out += segments[i];
  }
  return out;
}

// What the lending reads lend for a missing field: one read-only null for the process.
const Value& null_value() {
  static const Value kNull;
  return kNull;
}

const Value* find_in(const ValueMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

const Value* find_in(const ObjectMap& map, std::string_view key) { return map.get(key); }

// Descends a value by member names: objects give their member (missing: null), arrays project
// the name over their elements (non-objects and missing members become null), anything else is
// null.
Value descend(const Value& start, PathSegments names) {
  Value current = start;
  for (std::string_view name : names) {
    if (const ObjectMap* object = current.if_object()) {
      const Value* member = object->get(name);
      if (!member) return Value();
      current = *member;
    } else if (const ValueVec* items = current.if_array()) {
      ValueVec projected;
      projected.reserve(items->size());
      for (const Value& element : *items) {
        const ObjectMap* object = element.if_object();
        const Value* member = object ? object->get(name) : nullptr;
        projected.push_back(member ? *member : Value());
      }
      current = Value::array(std::move(projected));
    } else {
      return Value();
    }
  }
  return current;
}

// An optional "+" then one or more ASCII digits, below 2^64.
std::optional<std::uint64_t> read_gather_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fields stored per repeat instance ("group[1].field", "group[2].field") gathered into one array
// for the path group, field; the first split point that finds anything wins. Elements come in
// index order; keys that spell one index differently ("g[1].x", "g[01].x", "g[+1].x") come in
// the byte order of their texts, so the array never depends on the map's iteration order (its
// hash is seeded per run).
//
// A key qualifies for split point j when it is the joined path with "[index]" inserted right
// before the "." that ends segment j. Such a key agrees with the joined path up to that "." and
// has "[" there, so the only split point a key can qualify for is where it first differs from
// the joined path: each key is examined once, and the work stays linear in the path length and
// the key lengths however many segments the path has.
//
// Such a key is the joined path with one bracketed step put in, so it is among the keys that the
// map lists for the joined path with a step cut out (`ValueMap::bracketed`): only those are
// examined, and a path that names nothing costs a lookup instead of a walk over every field
// (repeat scopes bind and unbind names on every row, and a walk reads such paths on every row).
std::optional<Value> gather(const ValueMap& fields, PathSegments segments) {
  const std::string joined = join_path(segments);
  // boundary[j - 1]: the position in `joined` of the "." after segment j, for j = 1 .. n-1.
  std::vector<std::size_t> boundary;
  boundary.reserve(segments.size());
  std::size_t at = 0;
  for (std::size_t j = 0; j + 1 < segments.size(); ++j) {
    at += segments[j].size();
    boundary.push_back(at);
    ++at;
  }
  struct Found {
    std::size_t split;
    std::uint64_t index;
    std::string_view key;
    const Value* value;
  };
  std::vector<Found> found;
  std::size_t best = boundary.size();  // the smallest split index found so far
  for (const ValueMap::value_type* entry : fields.bracketed(joined)) {
    const std::string_view k = entry->first;
    const Value& value = entry->second;
    const std::size_t limit = std::min(k.size(), joined.size());
    std::size_t common = 0;
    while (common < limit && k[common] == joined[common]) ++common;
    if (common >= k.size() || k[common] != '[') continue;
    const auto split = std::lower_bound(boundary.begin(), boundary.end(), common);
    if (split == boundary.end() || *split != common) continue;
    const auto j = static_cast<std::size_t>(split - boundary.begin());
    if (j > best) continue;
    const std::size_t close = k.find(']', common + 1);
    if (close == std::string_view::npos) continue;
    if (k.substr(close + 1) != std::string_view(joined).substr(common)) continue;
    const auto index = read_gather_index(k.substr(common + 1, close - common - 1));
    if (!index) continue;
    best = j;
    found.push_back({j, *index, k, &value});
  }
  if (found.empty()) return std::nullopt;
  std::erase_if(found, [best](const Found& f) { return f.split != best; });
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.index != b.index ? a.index < b.index : a.key < b.key;
  });
  ValueVec values;
  values.reserve(found.size());
  for (const Found& f : found) values.push_back(*f.value);
  return Value::array(std::move(values));
}

std::expected<DateValue, TimezoneContextError> today_from(const std::optional<DateValue>& now) {
  if (!now) return std::unexpected(TimezoneContextError::not_configured());
  DateValue day;
  day.kind = DateKind::Date;
  day.year = now->year;
  day.month = now->month;
  day.day = now->day;
  return day;
}

std::expected<DateValue, TimezoneContextError> now_from(const std::optional<DateValue>& now) {
  if (!now) return std::unexpected(TimezoneContextError::not_configured());
  return *now;
}

// A JSON number written as a non-negative integer that fits 64 bits.
std::optional<std::uint64_t> json_count(const boost::json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// The first of the two keys that is present (camelCase first), or nullptr.
const boost::json::value* either_key(const boost::json::object& object, std::string_view camel,
                                     std::string_view snake) {
  if (const boost::json::value* v = object.if_contains(camel)) return v;
  return object.if_contains(snake);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::uint32_t MipState::word() const {
  return static_cast<std::uint32_t>(valid) | static_cast<std::uint32_t>(relevant) << 8 |
         static_cast<std::uint32_t>(readonly) << 16 | static_cast<std::uint32_t>(required) << 24;
}

MipState MipState::from_word(std::uint32_t word) {
  return MipState{(word & 0xff) != 0, ((word >> 8) & 0xff) != 0, ((word >> 16) & 0xff) != 0,
                  ((word >> 24) & 0xff) != 0};
}

DateValue fixed_eval_now() {
  DateValue now;
  now.kind = DateKind::DateTime;
  now.year = 2026;
  now.month = 3;
  now.day = 20;
  return now;
}

FieldMapHost::FieldMapHost(const ValueMap& fields, std::optional<DateValue> now) : now_(now) {
  fields_.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    fields_.insert_new(std::string(key), Value(value));  // the keys are distinct
  }
}

FieldMapHost field_map_host_with_fixed_now(const ValueMap& fields) {
  return FieldMapHost(fields, fixed_eval_now());
}

Value FieldMapHost::resolve_field(PathSegments segments) const {
  if (segments.empty()) return Value();
  if (segments.size() == 1) {
    const Value* v = find_in(fields_, segments[0]);
    return v ? *v : Value();
  }
  if (const Value* v = find_in(fields_, join_path(segments))) return *v;
  const Value* current = find_in(fields_, segments[0]);
  for (std::size_t i = 1; current && i < segments.size(); ++i) {
    const ObjectMap* object = current->if_object();
    current = object ? object->get(segments[i]) : nullptr;
  }
  return current ? *current : Value();
}

const Value* FieldMapHost::lend_field(PathSegments segments) const {
  if (segments.size() > 1) return nullptr;
  if (segments.empty()) return &null_value();
  const Value* v = find_in(fields_, segments[0]);
  return v ? v : &null_value();
}

std::expected<DateValue, TimezoneContextError> FieldMapHost::today() const {
  return today_from(now_);
}

std::expected<DateValue, TimezoneContextError> FieldMapHost::now() const {
  return now_from(now_);
}

// ---------------------------------------------------------------------------------------------

void ContextHost::set_field(std::string_view name, Value value) {
  // One hash serves the lookup and the change stamps while the map hashes under the host's key.
  const bool own_seed = fields_.hash_seed() == stamp_seed_;
  const std::uint64_t key = field_key(name);
  const auto it = own_seed ? fields_.find(name, key) : fields_.find(name);
  if (it != fields_.end()) {
    if (tracking_ && !Value::identical(it->second, value)) {
      // Only two arrays of one length are compared element by element.
      if (it->second.kind() == ValueKind::Array && value.kind() == ValueKind::Array) {
        stamp_change(key, it->second, value);
      } else {
        stamp_field_key(key);
      }
    }
    it->second = std::move(value);
  } else {
    if (tracking_) stamp_field_key(key);
    if (own_seed) {
      fields_.try_emplace_hashed(key, std::string(name), std::move(value));
    } else {
      fields_.emplace(std::string(name), std::move(value));
    }
  }
}

void ContextHost::set_instance(std::string name, Value value) {
  note_context_changed();
  value_map_insert(instances_, std::move(name), std::move(value));
}

void ContextHost::set_variable(std::string name, Value value) {
  if (tracking_) variables_stamp_ = ++clock_;
  value_map_insert(variables_, std::move(name), std::move(value));
}

void ContextHost::set_mip_state(std::string_view path, MipState state) {
  if (auto it = mip_states_.find(path); it != mip_states_.end()) {
    if (tracking_ && !(it->second == state)) states_stamp_ = ++clock_;
    it->second = state;
  } else {
    if (tracking_) states_stamp_ = ++clock_;
    mip_states_.emplace(std::string(path), state);
  }
}

void ContextHost::stamp_change(std::uint64_t key, const Value& old, const Value& now) {
  const ValueVec* before = old.if_array();
  const ValueVec* after = now.if_array();
  if (!before || !after || before->size() != after->size()) {
    stamp_field_key(key);
    return;
  }
  any_field_stamp_ = ++clock_;
  if (stamps_.empty()) return;
  stamp_key(key);
  for (std::size_t i = 0; i < before->size(); ++i) {
    const Value& x = (*before)[i];
    const Value& y = (*after)[i];
    const ObjectMap* xs = x.if_object();
    const ObjectMap* ys = y.if_object();
    if (!xs || !ys) {
      if (Value::identical(x, y)) continue;
      const std::uint64_t element = element_key(key, i + 1);
      stamp_key(element);
      stamp_key(element_kind_key(element));
      continue;
    }
    if (xs == ys) continue;  // one shared payload
    // Two objects: the members are compared one by one, and the element as a whole differs
    // unless every member stands identical at its own position and no member was added (two
    // objects are identical exactly when that holds). A member is looked for at its own position
    // first: rows of one shape (a member appended at most) pair up without lookups; anything
    // else is matched by name.
    const std::uint64_t element = element_key(key, i + 1);
    const auto& before_members = xs->entries();
    const auto& after_members = ys->entries();
    bool same = before_members.size() == after_members.size();
    for (std::size_t m = 0; m < before_members.size(); ++m) {
      const auto& [member, value] = before_members[m];
      const bool in_place =
          m < after_members.size() && detail::same_text(after_members[m].first, member);
      const Value* other = in_place ? &after_members[m].second : ys->get(member);
      if (!other || !Value::identical(value, *other)) {
        stamp_key(member_key(element, member));
        same = false;
      } else if (!in_place) {
        same = false;
      }
    }
    for (std::size_t m = 0; m < after_members.size(); ++m) {
      const std::string& member = after_members[m].first;
      const bool kept =
          m < before_members.size() && detail::same_text(before_members[m].first, member);
      if (!kept && !xs->contains(member)) stamp_key(member_key(element, member));
    }
    if (!same) stamp_key(element);
  }
}

bool ContextHost::changed_since(const HostReads& reads, std::uint64_t clock) const {
  if (reads.overflow || reset_stamp_ > clock) return true;
  if (reads.all_fields && any_field_stamp_ > clock) return true;
  if (reads.context && context_stamp_ > clock) return true;
  if (reads.variables && variables_stamp_ > clock) return true;
  if (reads.states && states_stamp_ > clock) return true;
  for (const std::uint64_t key : reads.keys) {
    const std::uint64_t* stamp = stamps_.find(key);
    if (stamp == nullptr || *stamp > clock) return true;
  }
  return false;
}

void ContextHost::watch(const HostReads& reads) {
  for (const std::uint64_t key : reads.keys) stamps_.watch(key);
}

std::uint64_t ContextHost::watch_field(std::string_view name) {
  return stamps_.watch(field_key(name));
}

std::uint64_t ContextHost::field_stamp(std::string_view name) const {
  const std::uint64_t* stamp = stamps_.find(field_key(name));
  return stamp == nullptr ? 0 : *stamp;
}

void ContextHost::mark_field_changed(std::string_view name) {
  if (tracking_) stamp_field(name);
}

void ContextHost::set_now_iso(std::string_view text) {
  note_changed();
  if (text.starts_with('@')) {
    now_ = parse_datetime_literal(text);
  } else {
    std::string with_at = "@";
    with_at += text;
    now_ = parse_datetime_literal(with_at);
  }
}

void ContextHost::set_runtime_meta(std::string key, Value value) {
  note_changed();
  value_map_insert(runtime_meta_, std::move(key), std::move(value));
}

void ContextHost::set_format_pattern(std::string style, std::string pattern) {
  note_changed();
  format_patterns_.insert_or_assign(std::move(style), std::move(pattern));
}

void ContextHost::push_repeat_context(Value current_item, std::uint64_t index,
                                      std::uint64_t count, std::vector<Value> collection) {
  note_context_changed();
  auto frame = std::make_unique<RepeatContext>();
  frame->current_item = std::move(current_item);
  frame->index = index;
  frame->count = count;
  frame->collection = std::move(collection);
  frame->parent = std::move(repeat_);
  repeat_ = std::move(frame);
}

void ContextHost::pop_repeat_context() {
  note_context_changed();
  if (repeat_) repeat_ = std::move(repeat_->parent);
}

std::optional<Value> ContextHost::field_value(std::string_view name) const {
  if (const Value* v = find_in(fields_, name)) return *v;
  return std::nullopt;
}

std::optional<Value> ContextHost::remove_field(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  if (tracking_) stamp_field(name);
  Value v = std::move(it->second);
  fields_.erase(it);
  return v;
}

Value ContextHost::resolve_field(PathSegments segments) const {
  if (segments.empty()) {
    const std::uint64_t key = field_key("");
    if (reads_) {
      reads_->add(key);
      reads_->context = true;
    }
    if (const Value* v = find_field("", key)) return *v;
    if (repeat_) return repeat_->current_item;
    return Value();
  }
  if (segments.size() == 1) {
    const std::uint64_t key = field_key(segments[0]);
    if (reads_) reads_->add(key);
    const Value* v = find_field(segments[0], key);
    return v ? *v : Value();
  }
  const std::string joined = join_path(segments);
  const std::uint64_t joined_key = field_key(joined);
  if (reads_) reads_->add(joined_key);
  if (const Value* v = find_field(joined, joined_key)) return *v;
  const std::uint64_t first_key = field_key(segments[0]);
  if (reads_) reads_->add(first_key);
  if (const Value* first = find_field(segments[0], first_key)) {
    return descend(*first, segments.subspan(1));
  }
  if (reads_) reads_->all_fields = true;
  if (std::optional<Value> gathered = gather(fields_, segments)) return std::move(*gathered);
  return Value();
}

const Value* ContextHost::lend_field(PathSegments segments) const {
  if (segments.size() > 1) return nullptr;
  if (segments.empty()) {
    const std::uint64_t key = field_key("");
    if (reads_) {
      reads_->add(key);
      reads_->context = true;
    }
    if (const Value* v = find_field("", key)) return v;
    if (repeat_) return &repeat_->current_item;
    return &null_value();
  }
  const std::uint64_t key = field_key(segments[0]);
  if (reads_) reads_->add(key);
  const Value* v = find_field(segments[0], key);
  return v ? v : &null_value();
}

const Value* ContextHost::lend_field_part(PathSegments segments, std::uint64_t index,
                                          std::optional<std::string_view> member) const {
  if (segments.size() != 1) return nullptr;
  // Recorded as `resolve_field_part` records: with no record kept, the read of the whole field.
  const std::uint64_t key = field_key(segments[0]);
  if (reads_) record_part_read(key, index, member);
  const Value* v = find_field(segments[0], key);
  return v ? v : &null_value();
}

Value ContextHost::resolve_field_part(PathSegments segments, std::uint64_t index,
                                      std::optional<std::string_view> member) const {
  if (!reads_ || segments.size() != 1) return resolve_field(segments);
  // The answer is the field's value as a whole; only the parts the caller selects are recorded.
  const std::uint64_t key = field_key(segments[0]);
  record_part_read(key, index, member);
  const Value* v = find_field(segments[0], key);
  return v ? *v : Value();
}

Value ContextHost::resolve_context(std::string_view name, std::optional<std::string_view> argument,
                                   PathSegments segments) const {
  if (reads_) {
    if (name == "index" || name == "count" || name == "instance" || name == "current") {
      reads_->context = true;
    } else {
      reads_->variables = true;
    }
  }
  if (name == "index") {
    return repeat_ ? Value::number(Decimal::from_u64(repeat_->index)) : Value();
  }
  if (name == "count") {
    return repeat_ ? Value::number(Decimal::from_u64(repeat_->count)) : Value();
  }
  if (name == "instance") {
    if (!argument) return Value();
    const Value* v = find_in(instances_, *argument);
    return v ? descend(*v, segments) : Value();
  }
  if (name == "current") return repeat_ ? descend(repeat_->current_item, segments) : Value();
  const Value* v = find_in(variables_, name);
  return v ? descend(*v, segments) : Value();
}

std::optional<MipState> ContextHost::mip_state(PathSegments segments) const {
  const std::string joined = segments.size() == 1 ? std::string() : join_path(segments);
  const std::string_view path = segments.size() == 1 ? segments[0] : std::string_view(joined);
  if (reads_) reads_->states = true;
  if (state_source_) return state_source_->state_of(path);
  auto it = mip_states_.find(path);
  if (it == mip_states_.end()) return std::nullopt;
  return it->second;
}

bool ContextHost::valid(PathSegments segments) const {
  const auto s = mip_state(segments);
  return s ? s->valid : true;
}

bool ContextHost::relevant(PathSegments segments) const {
  const auto s = mip_state(segments);
  return s ? s->relevant : true;
}

bool ContextHost::readonly(PathSegments segments) const {
  const auto s = mip_state(segments);
  return s ? s->readonly : false;
}

bool ContextHost::required(PathSegments segments) const {
  const auto s = mip_state(segments);
  return s ? s->required : false;
}

Value ContextHost::prev() const {
  if (reads_) reads_->context = true;
  if (!repeat_ || repeat_->index < 2) return Value();
  const std::uint64_t at = repeat_->index - 2;
  return at < repeat_->collection.size() ? repeat_->collection[at] : Value();
}

Value ContextHost::next() const {
  if (reads_) reads_->context = true;
  if (!repeat_ || repeat_->index >= repeat_->count) return Value();
  const std::uint64_t at = repeat_->index;
  return at < repeat_->collection.size() ? repeat_->collection[at] : Value();
}

Value ContextHost::parent() const {
  if (reads_) reads_->context = true;
  if (!repeat_ || !repeat_->parent) return Value();
  return repeat_->parent->current_item;
}

std::expected<DateValue, TimezoneContextError> ContextHost::today() const {
  return today_from(now_);
}

std::expected<DateValue, TimezoneContextError> ContextHost::now() const {
  return now_from(now_);
}

std::optional<std::string> ContextHost::format_pattern(std::string_view style) const {
  auto it = format_patterns_.find(std::string(style));
  if (it == format_patterns_.end()) return std::nullopt;
  return it->second;
}

Value ContextHost::runtime_meta(std::string_view key) const {
  const Value* v = find_in(runtime_meta_, key);
  return v ? *v : Value();
}

// ---------------------------------------------------------------------------------------------

void repeat_context_from_json(ContextHost& host, const boost::json::value& value,
                              std::size_t depth) {
  if (depth > kMaxRepeatContextDepth || !value.is_object()) return;
  const boost::json::object& frame = value.get_object();
  if (const boost::json::value* parent = frame.if_contains("parent")) {
    repeat_context_from_json(host, *parent, depth + 1);
  }
  const boost::json::value* current = frame.if_contains("current");
  Value item = current ? json_to_value(*current) : Value();
  const std::uint64_t index = json_count(frame.if_contains("index")).value_or(1);
  const std::uint64_t count = json_count(frame.if_contains("count")).value_or(0);
  std::vector<Value> collection;
  if (const boost::json::value* c = frame.if_contains("collection"); c && c->is_array()) {
    collection.reserve(c->get_array().size());
    for (const boost::json::value& element : c->get_array()) {
      collection.push_back(json_to_value(element));
    }
  }
  host.push_repeat_context(std::move(item), index, count, std::move(collection));
}

ContextHost context_host_from_json(const boost::json::value& context) {
  ContextHost host;
  const boost::json::object* object = context.if_object();
  if (!object) return host;

  if (const boost::json::value* now = either_key(*object, "nowIso", "now_iso")) {
    if (now->is_string()) host.set_now_iso(std::string_view(now->get_string()));
  }
  if (const boost::json::value* fields = object->if_contains("fields"); fields && fields->is_object()) {
    for (const auto& member : fields->get_object()) {
      host.set_field(std::string(member.key()), json_to_value(member.value()));
    }
  }
  if (const boost::json::value* vars = object->if_contains("variables"); vars && vars->is_object()) {
    for (const auto& member : vars->get_object()) {
      host.set_variable(std::string(member.key()), json_to_value(member.value()));
    }
  }
  if (const boost::json::value* states = either_key(*object, "mipStates", "mip_states");
      states && states->is_object()) {
    for (const auto& member : states->get_object()) {
      const boost::json::object* entry = member.value().if_object();
      if (!entry) continue;
      const auto flag = [entry](std::string_view key, bool fallback) {
        const boost::json::value* v = entry->if_contains(key);
        return v && v->is_bool() ? v->get_bool() : fallback;
      };
      host.set_mip_state(std::string(member.key()),
                         MipState{flag("valid", true), flag("relevant", true),
                                  flag("readonly", false), flag("required", false)});
    }
  }
  if (const boost::json::value* repeat = either_key(*object, "repeatContext", "repeat_context")) {
    repeat_context_from_json(host, *repeat, 0);
  }
  if (const boost::json::value* instances = object->if_contains("instances");
      instances && instances->is_object()) {
    for (const auto& member : instances->get_object()) {
      host.set_instance(std::string(member.key()), json_to_value(member.value()));
    }
  }
  if (const boost::json::value* locale = object->if_contains("locale"); locale && locale->is_string()) {
    host.set_locale(std::string(locale->get_string()));
  }
  if (const boost::json::value* meta = object->if_contains("meta"); meta && meta->is_object()) {
    for (const auto& member : meta->get_object()) {
      host.set_runtime_meta(std::string(member.key()), json_to_value(member.value()));
    }
  }
  return host;
}

}  // namespace zux
