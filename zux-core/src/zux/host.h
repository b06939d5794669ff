// Evaluation hosts: how an evaluation reads everything outside its own source text.
//
// `EvalHost` is the interface (14 operations): field values by path, `@` context references,
// the four state flags of a field, the neighbours of the current repeat instance, today and now,
// the locale, date-format patterns and runtime metadata. Two hosts implement it:
//   - `FieldMapHost`: a map of field values and a fixed now (`eval_zux`, `eval_zux_with_trace`);
//   - `ContextHost`: fields, named instances, variables, per-path field states, a stack of repeat
//     frames, a locale, format patterns, runtime metadata and a stored now (the evaluation engine,
//     the mapping engine, response migration, `eval_zux_detailed`).
// `FunctionHost` is the interface for extension functions, implemented by the Python module.
//
// Host operations never fail and never change the host: what is missing reads as null (fields,
// instances, variables, members, repeat neighbours) or as its default (valid and relevant true,
// readonly and required false); only `today` and `now` report a missing clock, as an error value.
// Every answer is a fresh copy, except that field values may also be lent (`lend_field`,
// `lend_field_part`, and one element by itself `lend_field_element`: the evaluator copies only
// the part it selects). No host ever reads the wall
// clock: now is given by the caller.
//
// Paths arrive as lists of texts, one per dotted step; a step such as "group[2]" arrives as one
// text. Where a host needs one key it joins the texts with ".".
//
// A `ContextHost` can also tell an owner that reruns an expression whether its answers could
// have changed since an earlier run (`HostReads`, `track_changes`): evaluation is a function of
// the host's answers, the function host and the budgets, so an expression whose every read would
// be answered the same gives the same result again.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "zux/error.h"
#include "zux/types.h"

namespace zux {

using PathSegments = std::span<const std::string_view>;

// A transparent string hash for maps keyed by paths that are looked up by string_view without
// copying the key: the keyed string hash under one fixed key, inlined (no per-map key to draw,
// and no call into the library's out-of-line string hash).
// Deliberately not `noexcept` (it never throws): libstdc++ stores the hash of each key in its
// node only for hashers that may throw, and without the stored hash every lookup hashes the
// keys of the nodes it passes and every erase hashes a neighbour's key again.
struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const {
    return static_cast<std::size_t>(detail::keyed_hash(key, 0x2545f4914f6cdd1dULL));
  }
};

class EvalHost {
 public:
  virtual ~EvalHost() = default;

  virtual Value resolve_field(PathSegments segments) const = 0;
  // What `resolve_field` answers, for a caller that only selects element `index` (1-based) of
  // the answer and then, when given, its member `member`: a host that records reads records the
  // narrower read.
  virtual Value resolve_field_part(PathSegments segments, std::uint64_t /*index*/,
                                   std::optional<std::string_view> /*member*/) const {
    return resolve_field(segments);
  }
  // The value `resolve_field` / `resolve_field_part` would answer with a copy, lent instead: it
  // stays valid and unchanged until the host next changes (an evaluation never changes its
  // host), and the read is recorded exactly as the copying call records it. Null when this host
  // does not lend that answer (it is built on demand, or the host keeps no values it could
  // lend); the caller then asks the copying call, and nothing was recorded. A missing field is
  // lent as a null value.
  virtual const Value* lend_field(PathSegments /*segments*/) const { return nullptr; }
  virtual const Value* lend_field_part(PathSegments segments, std::uint64_t /*index*/,
                                       std::optional<std::string_view> /*member*/) const {
    return lend_field(segments);
  }
  // Element `index` (1-based) of the one-step field `segments`, lent by itself: for a host that
  // holds the elements of a field apart from any array of them (rows kept in step with writes,
  // one at a time), so that reading one element does not make the whole array. Null when this
  // host does not lend the field that way; the caller then reads the field as a whole
  // (`lend_field_part`). A lent null is the element's value: the field has no such element.
  virtual const Value* lend_field_element(PathSegments /*segments*/,
                                          std::uint64_t /*index*/) const {
    return nullptr;
  }
  virtual Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                                PathSegments segments) const = 0;
  virtual bool valid(PathSegments segments) const = 0;
  virtual bool relevant(PathSegments segments) const = 0;
  virtual bool readonly(PathSegments segments) const = 0;
  virtual bool required(PathSegments segments) const = 0;
  virtual Value prev() const = 0;
  virtual Value next() const = 0;
  virtual Value parent() const = 0;
  virtual std::expected<DateValue, TimezoneContextError> today() const = 0;
  virtual std::expected<DateValue, TimezoneContextError> now() const = 0;
  virtual std::optional<std::string> locale() const = 0;
  virtual std::optional<std::string> format_pattern(std::string_view style) const = 0;
  virtual Value runtime_meta(std::string_view key) const = 0;
};

// What a function host answers for a name it knows.
struct ExtensionSignature {
  std::uint64_t min_args = 0;
  std::optional<std::uint64_t> max_args;  // absent: no maximum
};

// Extension functions supplied by the embedding application. `call` is only made for names that
// `lookup` accepted, with an argument count inside the signature and no null argument.
class FunctionHost {
 public:
  virtual ~FunctionHost() = default;
  virtual std::optional<ExtensionSignature> lookup(std::string_view name) const = 0;
  // The result, or an error text that the evaluator reports as "{name}: extension function
  // failed: {text}".
  virtual std::expected<Value, std::string> call(std::string_view name,
                                                 std::span<const Value> args) = 0;
};

// What evaluations read from a `ContextHost` while it records (`ContextHost::record_reads`):
// field keys as keyed hashes (two keys sharing one can only make a change look like it touched
// both, never hide one), and the reads that are tracked as a whole.
// At most `kMaxKeys` keys are kept: an expression that reads more (a predicate reading a field
// once per element of a long array) is marked `overflow`, which counts as changed, so recording
// never costs more memory than this however many steps the expression takes.
// The keys of a `HostReads`, in the order first recorded: a block kept at its full size with a
// count of the keys in use, so recording a key is a compare and a store in the reader (every
// field read records one to three), and clearing keeps the room for the next run.
class ReadKeys {
 public:
  const std::uint64_t* begin() const noexcept { return room_.data(); }
  const std::uint64_t* end() const noexcept { return room_.data() + size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint64_t back() const noexcept { return room_[size_ - 1]; }
  void reserve(std::size_t n) {
    if (room_.size() < n) room_.resize(n);
  }
  void clear() noexcept { size_ = 0; }
  void push_back(std::uint64_t key) {
    if (size_ == room_.size()) grow();
    room_[size_++] = key;
  }

 private:
  // Most expressions read a few fields: room for several at once, not one growth per read.
  [[gnu::noinline]] void grow() { room_.resize(room_.empty() ? 8 : room_.size() * 2); }

  std::vector<std::uint64_t> room_;
  std::size_t size_ = 0;
};

struct HostReads {
  static constexpr std::size_t kMaxKeys = 256;

  ReadKeys keys;
  bool context = false;     // repeat frames, named instances
  bool variables = false;   // any variable
  bool states = false;      // any field state
  bool all_fields = false;  // a lookup that scanned every field (gathered repeat values)
  bool overflow = false;    // more keys than kept

  void add(std::uint64_t key) {
    if (!keys.empty() && keys.back() == key) return;
    if (keys.size() >= kMaxKeys) {
      overflow = true;
      return;
    }
    keys.push_back(key);
  }
  void clear() {
    keys.clear();
    context = variables = states = all_fields = overflow = false;
  }
};

// The state of one field. Stored as one 32-bit word: byte 0 valid, 1 relevant, 2 readonly,
// 3 required (each 0 or 1).
struct MipState {
  bool valid = true;
  bool relevant = true;
  bool readonly = false;
  bool required = false;

  std::uint32_t word() const;
  static MipState from_word(std::uint32_t word);
  friend bool operator==(const MipState&, const MipState&) = default;
};

// Field states kept by a host's owner instead of the host's own map (the evaluation pass numbers
// them by item, so writing one costs no key): the state of a path, or none when it has none.
class MipStateSource {
 public:
  virtual ~MipStateSource() = default;
  virtual std::optional<MipState> state_of(std::string_view path) const = 0;
};

// One repeat frame: the instance being evaluated, its 1-based position, the instance count and
// the instances in order. A frame owns its enclosing frame, so the innermost frame holds the
// whole stack.
struct RepeatContext {
  Value current_item;
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::vector<Value> collection;
  std::unique_ptr<RepeatContext> parent;
};

namespace detail {

// The change stamps of watched reads: 64-bit read key to the clock of its last change. Open
// addressing in one block (a watched key is never removed), so watching and checking a key costs
// no node allocation. The keys are keyed hashes already; the slot is taken from their high bits
// after one more multiply, so keys that differ only in low bits spread too. At most half full.
class StampTable {
 public:
  bool empty() const noexcept { return size_ == 0; }
  // The stamp of `key`, or null when it is not watched.
  std::uint64_t* find(std::uint64_t key) noexcept {
    if (size_ == 0) return nullptr;
    for (std::size_t s = slot_of(key);; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.key == key) return key != 0 ? &slot.stamp : zero_watched_ ? &zero_stamp_ : nullptr;
      if (slot.key == 0) return nullptr;
    }
  }
  const std::uint64_t* find(std::uint64_t key) const noexcept {
    return const_cast<StampTable*>(this)->find(key);
  }
  // The stamp of `key`, watched from now on with stamp 0 when it was not.
  std::uint64_t& watch(std::uint64_t key) {
    if ((size_ + 1) * 2 > capacity_) grow();
    for (std::size_t s = slot_of(key);; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.key == key) {
        if (key != 0) return slot.stamp;
        if (!zero_watched_) {
          zero_watched_ = true;
          ++size_;
        }
        return zero_stamp_;
      }
      if (slot.key == 0) {
        slot.key = key;
        ++size_;
        return slot.stamp;
      }
    }
  }

 private:
  // Key 0 marks a free slot, so a table of free slots is all zero bytes (growing clears a block
  // instead of constructing slots one by one). The key 0 itself is kept apart: it meets a free
  // slot (or its own) first.
  struct Slot {
    std::uint64_t key;
    std::uint64_t stamp;
  };
  static_assert(std::is_trivially_copyable_v<Slot>);
  std::size_t slot_of(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  void grow() {
    // A host that watches at all (an evaluation that reruns calculations) watches hundreds of
    // keys: the first table skips the small sizes.
    const std::size_t count = capacity_ == 0 ? 1024 : capacity_ * 2;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const std::size_t old_capacity = capacity_;
    slots_ = std::make_unique<Slot[]>(count);  // value-initialized: every slot free
    capacity_ = count;
    mask_ = count - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(count));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      const Slot& slot = old[i];
      if (slot.key == 0) continue;
      std::size_t s = slot_of(slot.key);
      while (slots_[s].key != 0) s = (s + 1) & mask_;
      slots_[s] = slot;
    }
  }

  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;  // watched keys, the key 0 included
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  bool zero_watched_ = false;
  std::uint64_t zero_stamp_ = 0;
};

}  // namespace detail

// The plain host of `eval_zux`: a field map and a fixed now. Field paths descend objects only.
// The fields are kept as an insertion-ordered map: built once per call and read a few times, it
// costs one block for all entries where a hashed map costs one node per field.
class FieldMapHost final : public EvalHost {
 public:
  FieldMapHost(ObjectMap fields, std::optional<DateValue> now)
      : fields_(std::move(fields)), now_(now) {}
  FieldMapHost(const ValueMap& fields, std::optional<DateValue> now);

  Value resolve_field(PathSegments segments) const override;
  // Lends paths of at most one step (a stored field, or null).
  const Value* lend_field(PathSegments segments) const override;
  Value resolve_context(std::string_view, std::optional<std::string_view>,
                        PathSegments) const override {
    return Value();
  }
  bool valid(PathSegments) const override { return true; }
  bool relevant(PathSegments) const override { return true; }
  bool readonly(PathSegments) const override { return false; }
  bool required(PathSegments) const override { return false; }
  Value prev() const override { return Value(); }
  Value next() const override { return Value(); }
  Value parent() const override { return Value(); }
  std::expected<DateValue, TimezoneContextError> today() const override;
  std::expected<DateValue, TimezoneContextError> now() const override;
  std::optional<std::string> locale() const override { return std::nullopt; }
  std::optional<std::string> format_pattern(std::string_view) const override {
    return std::nullopt;
  }
  Value runtime_meta(std::string_view) const override { return Value(); }

 private:
  ObjectMap fields_;
  std::optional<DateValue> now_;
};

// The instant every `eval_zux` and `eval_zux_with_trace` call sees as now: 2026-03-20T00:00:00.
DateValue fixed_eval_now();

// A `FieldMapHost` over `fields` whose now is `fixed_eval_now()`.
FieldMapHost field_map_host_with_fixed_now(const ValueMap& fields);

// The full host. Filled by its owner through the setters, then lent to evaluations one at a time;
// the owner may change it between evaluations.
class ContextHost final : public EvalHost {
 public:
  ContextHost() = default;  // `ContextHost::new`: empty maps, no frame, no locale, no now

  // Names and paths are copied only when new to the map: rewrites reuse the stored key.
  void set_field(std::string_view name, Value value);
  void set_instance(std::string name, Value value);
  void set_variable(std::string name, Value value);
  void set_mip_state(std::string_view path, MipState state);
  // Room for `count` field states, for an owner about to set that many.
  void reserve_mip_states(std::size_t count) { mip_states_.reserve(count); }
  // While set (borrowed), field states are read from `source` instead of the host's own map;
  // its owner reports every change through `note_states_changed`.
  void set_mip_state_source(const MipStateSource* source) {
    note_changed();
    state_source_ = source;
  }
  void note_states_changed() {
    if (tracking_) states_stamp_ = ++clock_;
  }
  // "@" is put in front unless present; the text is read as a date-time literal. A text that
  // does not read leaves the host with no now.
  void set_now_iso(std::string_view text);
  void set_locale(std::optional<std::string> locale) {
    note_changed();
    locale_ = std::move(locale);
  }
  void set_runtime_meta(std::string key, Value value);
  void set_format_pattern(std::string style, std::string pattern);

  void push_repeat_context(Value current_item, std::uint64_t index, std::uint64_t count,
                           std::vector<Value> collection);
  void pop_repeat_context();
  // The innermost frame, for in-place changes between evaluations, or nullptr.
  RepeatContext* repeat_context() {
    note_context_changed();
    return repeat_.get();
  }
  const RepeatContext* repeat_context() const { return repeat_.get(); }

  // Direct access for the evaluation engine. The mutable map accessors count as changing what
  // they give access to (every field, every variable) for change tracking.
  std::optional<Value> field_value(std::string_view name) const;
  std::optional<Value> remove_field(std::string_view name);
  ValueMap& fields() {
    if (tracking_) reset_stamp_ = ++clock_;
    return fields_;
  }
  ValueMap& variables() {
    if (tracking_) variables_stamp_ = ++clock_;
    return variables_;
  }
  const ValueMap& field_map() const { return fields_; }
  const ValueMap& variable_map() const { return variables_; }

  // Change tracking, off until the first call: from then on every change that can alter an
  // answer (a field or field state set to a value not identical to the one it held, a removed
  // field, a variable, a repeat frame, any other setter) advances `change_clock`. Fields are
  // stamped one by one once watched (`watch`); field states, variables and repeat frames as a
  // whole. `changed_since` answers whether anything in `reads`, watched before any later change,
  // changed after `clock`; it never answers false for a read whose answer could differ.
  void track_changes() { tracking_ = true; }
  std::uint64_t change_clock() const { return clock_; }
  bool changed_since(const HostReads& reads, std::uint64_t clock) const;
  // Stamps every field key of `reads` from now on.
  void watch(const HostReads& reads);
  // Stamps field `name` from now on; gives the clock of its last change since it was first
  // watched (0 before any).
  std::uint64_t watch_field(std::string_view name);
  std::uint64_t field_stamp(std::string_view name) const;
  // The key under which reads of field `name` are recorded in `HostReads::keys`: the keyed
  // string hash under this host's own key (equal keys only merge two fields' stamps; the key
  // keeps the stamp table's slots out of an input's reach). The host's key is the random key of
  // the field map it was made with, fixed for the host's life: while that map (or a copy of it)
  // holds the fields, the read key is also the map's hash of the name, so a read hashes once.
  std::uint64_t field_key(std::string_view name) const {
    return detail::keyed_hash(name, stamp_seed_);
  }
  // A change of field `name` made by the owner through other means (the JSON value it mirrors).
  void mark_field_changed(std::string_view name);
  // While set, every read adds to `reads` (borrowed; null stops recording).
  void record_reads(HostReads* reads) const { reads_ = reads; }
  const std::optional<DateValue>& stored_now() const { return now_; }

  Value resolve_field(PathSegments segments) const override;
  Value resolve_field_part(PathSegments segments, std::uint64_t index,
                           std::optional<std::string_view> member) const override;
  // Lend paths of at most one step: a stored field, the current repeat instance for the empty
  // path, or null. Longer paths are joined, descended or gathered into new values: not lent.
  const Value* lend_field(PathSegments segments) const override;
  const Value* lend_field_part(PathSegments segments, std::uint64_t index,
                               std::optional<std::string_view> member) const override;
  Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                        PathSegments segments) const override;
  bool valid(PathSegments segments) const override;
  bool relevant(PathSegments segments) const override;
  bool readonly(PathSegments segments) const override;
  bool required(PathSegments segments) const override;
  Value prev() const override;
  Value next() const override;
  Value parent() const override;
  std::expected<DateValue, TimezoneContextError> today() const override;
  std::expected<DateValue, TimezoneContextError> now() const override;
  std::optional<std::string> locale() const override { return locale_; }
  std::optional<std::string> format_pattern(std::string_view style) const override;
  Value runtime_meta(std::string_view key) const override;

 private:
  std::optional<MipState> mip_state(PathSegments segments) const;
  // The field `name` whose read key (`field_key(name)`) is `key`: the map's own lookup with that
  // hash when the map hashes under the host's key, else one that hashes the name itself (a map
  // of another seed was put in through `fields()`).
  const Value* find_field(std::string_view name, std::uint64_t key) const {
    const auto it = fields_.hash_seed() == stamp_seed_ ? fields_.find(name, key) : fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
  }
  // Stamp keys below a field's: its shape (kind and array length) for readers of one element,
  // one element of an array (1-based), the kind of that element, and one member of it.
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }
  // Records, in the read record kept, a read of element `index` of the field whose key is `key`
  // (and of its `member`), with the field's shape: what `resolve_field_part` answers depends on.
  void record_part_read(std::uint64_t key, std::uint64_t index,
                        std::optional<std::string_view> member) const {
    const std::uint64_t element = element_key(key, index);
    reads_->add(shape_key(key));
    if (member) {
      reads_->add(element_kind_key(element));
      reads_->add(member_key(element, *member));
    } else {
      reads_->add(element);
    }
  }
  static std::uint64_t shape_key(std::uint64_t field) { return field ^ 0x5; }
  static std::uint64_t element_key(std::uint64_t field, std::uint64_t index) {
    return mix(field + index * 0x9e3779b97f4a7c15ULL);
  }
  static std::uint64_t element_kind_key(std::uint64_t element) { return element ^ 0x7; }
  std::uint64_t member_key(std::uint64_t element, std::string_view member) const {
    return mix(element ^ field_key(member));
  }
  void stamp_key(std::uint64_t key) {
    if (std::uint64_t* stamp = stamps_.find(key)) *stamp = clock_;
  }
  // Field `name` changed as a whole (set anew, removed, rewritten by its owner).
  void stamp_field(std::string_view name) { stamp_field_key(field_key(name)); }
  // The same for the field whose read key is `key`.
  void stamp_field_key(std::uint64_t key) {
    any_field_stamp_ = ++clock_;
    if (stamps_.empty()) return;
    stamp_key(key);
    stamp_key(shape_key(key));
  }
  // The field whose read key is `key` changed from `old` to the value `now`, not identical to
  // it: an array of the same length stamps only the elements, and the members of object
  // elements, that differ.
  void stamp_change(std::uint64_t key, const Value& old, const Value& now);
  void note_changed() {
    if (tracking_) reset_stamp_ = ++clock_;
  }
  void note_context_changed() {
    if (tracking_) context_stamp_ = ++clock_;
  }

  std::unique_ptr<RepeatContext> repeat_;
  std::optional<std::string> locale_;
  ValueMap fields_;
  ValueMap instances_;
  std::unordered_map<std::string, MipState, TransparentStringHash, std::equal_to<>> mip_states_;
  ValueMap variables_;
  std::unordered_map<std::string, std::string> format_patterns_;
  ValueMap runtime_meta_;
  std::optional<DateValue> now_;

  bool tracking_ = false;
  std::uint64_t clock_ = 0;
  std::uint64_t reset_stamp_ = 0;  // a change of anything
  std::uint64_t any_field_stamp_ = 0;
  std::uint64_t context_stamp_ = 0;
  std::uint64_t variables_stamp_ = 0;
  std::uint64_t states_stamp_ = 0;
  detail::StampTable stamps_;  // watched reads, by read key
  std::uint64_t stamp_seed_ = fields_.hash_seed();  // after `fields_`, made first
  mutable HostReads* reads_ = nullptr;
  const MipStateSource* state_source_ = nullptr;
};

// Deepest `parent` nesting read by `repeat_context_from_json`: depths 0 to 32, at most 33 frames.
inline constexpr std::size_t kMaxRepeatContextDepth = 32;

// Pushes the frames described by a repeat-context JSON object (enclosing frames first); callers
// start with depth 0. Anything that is not an object, or nested deeper, is ignored.
void repeat_context_from_json(ContextHost& host, const boost::json::value& value,
                              std::size_t depth = 0);

// A host filled from a context object: nowIso/now_iso, fields, variables, mipStates/mip_states,
// repeatContext/repeat_context, instances, locale, meta. Keys of the wrong kind are skipped.
ContextHost context_host_from_json(const boost::json::value& context);

}  // namespace zux
