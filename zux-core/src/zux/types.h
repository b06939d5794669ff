// The values of the ZUX expression language and everything defined once for all their users:
// type names, display text, ISO date text, the date and date-time literal readers, the currency
// code check, deep equality, the insertion-ordered object map, the objects made together as the
// rows of a list (`ObjectRows`, dropped at once), and the two conversions between values and
// JSON (`value_to_json` writes no tags, `json_to_value` reads the `$type` tags).
//
// Invariants: a `Value` is immutable once built. Arrays and objects hold their payload through a
// shared immutable pointer, so copying a value is cheap and behaves exactly like a deep copy
// (nothing can change either copy); so do a text of 1 MiB or more and a copy of a row's text
// (`ObjectRows::text`). A text is read as a `std::string_view` of bytes that live as long as
// the value. A `MoneyValue`'s currency is always three ASCII upper-case
// letters; readers only produce valid calendar dates. Object keys are unique and compared byte
// for byte; objects keep insertion order.
//
// Nothing here reports a message: readers answer with nothing, both JSON conversions always
// produce a value. The walks over nested values (display, equality, JSON conversions, release)
// are iterative, so any depth is safe.
//
// Used by the lexer and parser (literals), the evaluator and builtins, the document services, the
// evaluation engine and the Python conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "qv/platform/decimal.h"
#include "qv/platform/text_hash.h"

namespace zux {

using qv::platform::Decimal;
using qv::platform::DecimalError;
using qv::platform::decimal_from_double;
using qv::platform::parse_decimal;
using qv::platform::parse_decimal_exact;

// The eight kinds, in this order.
enum class ValueKind : std::uint8_t { Null, Boolean, Number, String, Date, Array, Object, Money };

// "null", "boolean", "number", "string", "date", "array", "object", "money".
std::string_view type_name(ValueKind kind) noexcept;

enum class DateKind : std::uint8_t { Date, DateTime };

// A calendar date or date-time: no time zone, no offset, no sub-second part. For kind Date the
// three time fields carry no meaning (never compared, never printed).
struct DateValue {
  DateKind kind = DateKind::Date;
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;

  // The ISO text: year-month-day, and for a date-time "T" hour:minute:second. The year has at
  // least four characters, zero-padded after any sign (42 gives "0042", -5 gives "-005"); the
  // other fields at least two digits. No zone designator.
  std::string fmt() const;

  // Same kind and equal fields (the time fields only for date-times).
  friend bool operator==(const DateValue& a, const DateValue& b) noexcept;
};

// Days in `month` (1 to 12) of `year` in the proleptic Gregorian calendar.
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) noexcept;

// A three-letter currency code, always ASCII upper-case letters (see `parse_currency_code`).
using CurrencyCode = std::array<char, 3>;

// Leading and trailing Unicode White_Space removed, the rest must be exactly three ASCII letters;
// the code is those letters upper-cased. The only way a currency code is made.
std::optional<CurrencyCode> parse_currency_code(std::string_view text);

struct MoneyValue {
  Decimal amount;
  CurrencyCode currency{'X', 'X', 'X'};

  std::string_view currency_str() const noexcept { return {currency.data(), currency.size()}; }
};

class Value;
class ObjectMap;
using ValueVec = std::vector<Value>;

namespace detail {

// The memory shared by the objects that one `ObjectRows` makes (defined in types.cpp).
class RowStore;
// `bytes` (a multiple of 8) from `store`, aligned for any entry; freed only with the store.
void* row_store_allocate(RowStore* store, std::size_t bytes);

// The allocator of an object's entries: the heap, or the memory of a row store, from which
// nothing is freed one by one (the store goes as a whole). Copies of a map always take the heap
// (`select_on_container_copy_construction`), and assignment never hands a store to another map,
// so only the maps made inside a store ever use its memory.
template <class T>
class EntryAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;
  using is_always_equal = std::false_type;

  EntryAllocator() noexcept = default;
  explicit EntryAllocator(RowStore* store) noexcept : store_(store) {}
  template <class U>
  EntryAllocator(const EntryAllocator<U>& other) noexcept  // NOLINT: the standard rebinding
      : store_(other.store()) {}

  T* allocate(std::size_t n) {
    if (store_ == nullptr) return std::allocator<T>().allocate(n);
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(row_store_allocate(store_, n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (store_ == nullptr) std::allocator<T>().deallocate(p, n);
  }
  EntryAllocator select_on_container_copy_construction() const noexcept { return {}; }
  RowStore* store() const noexcept { return store_; }

  template <class U>
  friend bool operator==(const EntryAllocator& a, const EntryAllocator<U>& b) noexcept {
    return a.store() == b.store();
  }

 private:
  static_assert(alignof(T) <= 8, "a row store aligns to 8 bytes");
  RowStore* store_ = nullptr;
};

}  // namespace detail

class Value {
 public:
  // Null.
  Value() noexcept {}
  Value(const Value& other) { copy_from(other); }
  // A moved-from value is Null.
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      if (kind_ == other.kind_ && kind_ != ValueKind::String && kind_ != ValueKind::Array &&
          kind_ != ValueKind::Object) {
        take_scalar(other);  // a plain payload over the same plain payload: nothing to release
      } else if (kind_ == other.kind_ && kind_ == ValueKind::Array && array_.use_count() > 1) {
        // An array over an array whose payload has other owners: the old payload outlives the
        // assignment (so `other` stays valid, and no nested release is due here).
        array_ = other.array_;
      } else if (kind_ == other.kind_ && kind_ == ValueKind::Object && object_.use_count() > 1) {
        object_ = other.object_;
      } else {
        // Copied first: `other` may live inside what this value releases.
        Value copy(other);
        Value old(std::move(*this));
        take(copy);
      }
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (!holds_resource() && !other.holds_resource()) {
        // A plain payload over a plain one (or null): nothing to release, nothing to keep alive.
        construct_plain(other);
        kind_ = other.kind_;
        other.kind_ = ValueKind::Null;
        return *this;
      }
      // The old payload is released only after `other` was taken: `other` may live inside it.
      Value old(std::move(*this));
      take(other);
    }
    return *this;
  }
  // Releases nested arrays and objects without recursing once per level, so that dropping a
  // deeply nested value cannot exhaust the stack. Always inline: a value that holds nothing
  // (moved from, a number) is dropped by one test, and a loop over millions of elements must
  // not pay a call for each wherever the compiler's size limits fall.
  [[gnu::always_inline]] ~Value() {
    if (holds_resource()) release_payload();
  }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept {
    Value v;
    v.plain_.boolean = b;
    v.kind_ = ValueKind::Boolean;
    return v;
  }
  static Value number(const Decimal& d) noexcept {
    Value v;
    ::new (static_cast<void*>(&v.plain_.number)) Decimal(d);
    v.kind_ = ValueKind::Number;
    return v;
  }
  // A text of at least `kSharedTextBytes` is held once and shared by every copy of the value
  // (reading a field copies its value): copying it never copies its bytes, however long.
  static constexpr std::size_t kSharedTextBytes = std::size_t{1} << 20;
  static Value string(std::string s) {
    Value v;
    if (s.size() >= kSharedTextBytes) {
      v.make_shared_text(std::move(s));
    } else {
      ::new (static_cast<void*>(&v.string_)) std::string(std::move(s));
    }
    v.kind_ = ValueKind::String;
    return v;
  }
  static Value date(const DateValue& d) noexcept {
    Value v;
    ::new (static_cast<void*>(&v.plain_.date)) DateValue(d);
    v.kind_ = ValueKind::Date;
    return v;
  }
  static Value array(ValueVec elements);
  static Value object(ObjectMap entries);
  static Value money(const MoneyValue& m) noexcept {
    Value v;
    ::new (static_cast<void*>(&v.plain_.money)) MoneyValue(m);
    v.kind_ = ValueKind::Money;
    return v;
  }

  ValueKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == ValueKind::Null; }

  // Checked accessors: nullptr when the value is of another kind.
  const bool* if_boolean() const noexcept {
    return kind_ == ValueKind::Boolean ? &plain_.boolean : nullptr;
  }
  const Decimal* if_number() const noexcept {
    return kind_ == ValueKind::Number ? &plain_.number : nullptr;
  }
  // A text is read as a view: it may lie in the value, in a block of its own, or among the rows
  // of a list (`ObjectRows::text`).
  std::optional<std::string_view> if_string() const noexcept {
    if (kind_ != ValueKind::String) return std::nullopt;
    return text();
  }
  const DateValue* if_date() const noexcept { return kind_ == ValueKind::Date ? &plain_.date : nullptr; }
  const ValueVec* if_array() const noexcept {
    return kind_ == ValueKind::Array ? array_.get() : nullptr;
  }
  const ObjectMap* if_object() const noexcept {
    return kind_ == ValueKind::Object ? object_.get() : nullptr;
  }
  const MoneyValue* if_money() const noexcept {
    return kind_ == ValueKind::Money ? &plain_.money : nullptr;
  }

  // Unchecked accessors: the value must be of that kind.
  bool as_boolean() const noexcept { return plain_.boolean; }
  const Decimal& as_number() const noexcept { return plain_.number; }
  std::string_view as_string() const noexcept { return text(); }
  const DateValue& as_date() const noexcept { return plain_.date; }
  const ValueVec& as_array() const noexcept { return *array_; }
  const ObjectMap& as_object() const noexcept { return *object_; }
  const MoneyValue& as_money() const noexcept { return plain_.money; }

  // The kind's name; both date kinds are "date".
  std::string_view type_name() const noexcept { return zux::type_name(kind()); }

  // The display text: numbers normalised ("1.5", "0"), strings unquoted, dates in ISO form,
  // arrays "[a, 1]", objects "{k: v, ...}" in entry order, money "12.5 USD".
  std::string fmt() const;

  // Deep equality: kinds must match; numbers and money amounts by value; dates by kind and
  // fields; arrays in order; objects by entries in any order.
  static bool eq(const Value& a, const Value& b);
  friend bool operator==(const Value& a, const Value& b) { return eq(a, b); }

  // Identity of representation, stricter than `eq`: same kinds, numbers and money amounts with
  // the same sign, coefficient and scale (1.50 is not identical to 1.5, since it prints
  // differently), objects with the same entries in the same order. Two identical values give
  // the same answer to every operation. Shared arrays and objects compare at once.
  static bool identical(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind()) {
      case ValueKind::Null:
        return true;
      case ValueKind::Boolean:
        return a.as_boolean() == b.as_boolean();
      case ValueKind::Number:
        return a.as_number().identical(b.as_number());
      case ValueKind::String:
        return a.as_string() == b.as_string();
      default:
        return identical_nested(a, b);
    }
  }

  // A copy; values are immutable, so this is as good as a deep copy.
  Value clone() const { return *this; }

 private:
  using ArrayPtr = std::shared_ptr<const ValueVec>;
  using ObjectPtr = std::shared_ptr<const ObjectMap>;
  // Where a String value's bytes lie.
  enum class TextForm : std::uint8_t {
    Own,     // `string_`: the value's own string
    Shared,  // `shared_`: a block that every copy of the value shares
    Row,     // `row_`: bytes in the memory of the rows of a list, held by the row that holds this
  };
  // A text held once: a long one (its string's block), or a copy of a row's text (the rows'
  // memory, kept alive by the copy). `bytes` points at the first byte and owns the block.
  struct SharedText {
    std::shared_ptr<const char> bytes;
    std::size_t size;
  };
  // A row's text: its bytes lie in the store of the row's list, which the row keeps alive. Owns
  // nothing: only the row's map holds such a value, and a copy shares the store (`SharedText`).
  struct RowText {
    const char* bytes;
    std::size_t size;
    detail::RowStore* store;
  };
  // The text of a String value.
  std::string_view text() const noexcept {
    switch (text_form_) {
      case TextForm::Own:
        return string_;
      case TextForm::Shared:
        return {shared_.bytes.get(), shared_.size};
      default:
        return {row_.bytes, row_.size};
    }
  }
  // Holds `s` (of kSharedTextBytes or more) as a shared text; the kind is left to the caller.
  void make_shared_text(std::string s);

  // The payload of a Boolean, Number, Date or Money value (plain data) copied from `other` of
  // the same kind, over this value's own payload of that kind.
  void take_scalar(const Value& other) noexcept { plain_ = other.plain_; }
  // Takes the payload of `other`, which becomes Null; this value holds no payload (it is Null,
  // and being constructed or emptied). Always inlined, as are the copies below: values move at
  // every step of an evaluation, and the call would cost more than the move. The plain kinds are copied here; a text, array or object
  // moves out of line (`take_resource`).
  [[gnu::always_inline]] void take(Value& other) noexcept {
    if (other.holds_resource()) {
      take_resource(other);
      return;
    }
    construct_plain(other);
    kind_ = other.kind_;
    other.kind_ = ValueKind::Null;
  }
  // The same for a text (the string's own move: it may point into its own short-text buffer),
  // an array or an object (its shared pointer moves).
  [[gnu::noinline]] void take_resource(Value& other) noexcept {
    switch (other.kind_) {
      case ValueKind::String:
        switch (other.text_form_) {
          case TextForm::Own:
            ::new (static_cast<void*>(&string_)) std::string(std::move(other.string_));
            other.string_.~basic_string();
            break;
          case TextForm::Shared:
            ::new (static_cast<void*>(&shared_)) SharedText(std::move(other.shared_));
            other.shared_.~SharedText();
            break;
          case TextForm::Row:
            row_ = other.row_;
            break;
        }
        text_form_ = other.text_form_;
        other.text_form_ = TextForm::Own;
        break;
      case ValueKind::Array:
        ::new (static_cast<void*>(&array_)) ArrayPtr(std::move(other.array_));
        other.array_.~ArrayPtr();
        break;
      default:
        ::new (static_cast<void*>(&object_)) ObjectPtr(std::move(other.object_));
        other.object_.~ObjectPtr();
        break;
    }
    kind_ = other.kind_;
    other.kind_ = ValueKind::Null;
  }
  // Whether the payload owns memory: a text, an array or an object.
  bool holds_resource() const noexcept {
    constexpr unsigned kOwning = 1u << static_cast<unsigned>(ValueKind::String) |
                                 1u << static_cast<unsigned>(ValueKind::Array) |
                                 1u << static_cast<unsigned>(ValueKind::Object);
    return (kOwning >> static_cast<unsigned>(kind_) & 1u) != 0;
  }
  // Copies the payload of `other` into this value, which holds none (it is being constructed).
  [[gnu::always_inline]] void copy_from(const Value& other) {
    if (other.holds_resource()) {
      copy_resource(other);
      return;
    }
    construct_plain(other);
    kind_ = other.kind_;
  }
  // Constructs the payload of a Null, Boolean, Number, Date or Money `other` (plain data) in this
  // value, which holds none; the kind is left to the caller. The plain payloads share one
  // trivially copyable union, copied as a whole whichever of them is active (Null has none).
  [[gnu::always_inline]] void construct_plain(const Value& other) noexcept {
    if (other.kind_ == ValueKind::Null) return;
    std::memcpy(static_cast<void*>(&plain_), static_cast<const void*>(&other.plain_), sizeof(Plain));
  }
  // The same for a text, an array or an object. The kind is set only once the payload stands,
  // so a failed text copy leaves Null.
  void copy_resource(const Value& other);
  // Releases a text, array or object payload; the value is left Null.
  void release_payload() noexcept;
  // Drops an array or object payload: its nested containers first, without recursion.
  void release_container() noexcept;
  void release_nested() noexcept;
  static bool identical_nested(const Value& a, const Value& b);
  friend class ObjectRows;
  friend class detail::RowStore;
  // Releases the values of `pending` and everything they alone hold, without recursion: what a
  // release finds on its way goes on the list (see types.cpp). Out of memory for the list, what
  // is left is released by ordinary recursion.
  static void release_all(std::vector<Value>& pending) noexcept;
  // Whether the payload holds memory beyond the value itself: a text that does not fit in
  // place (or is shared), an array or an object.
  bool owns_memory() const noexcept;
  // True for an array or object whose payload has no other owner.
  bool is_unique_container() const noexcept;
  // Releases the children of a uniquely owned container that hold no such container of their
  // own, and moves the other array and object children into `out`.
  // Whether this value's own members include a container that only it holds.
  bool holds_unique_container() const noexcept;
  void take_nested_children(std::vector<Value>& out);

  // The plain payloads: trivially copyable, so one copy of the union carries whichever is active.
  union Plain {
    bool boolean;
    Decimal number;
    DateValue date;
    MoneyValue money;
  };
  static_assert(std::is_trivially_copyable_v<Plain>);

  // The payload selected by `kind_` (none for Null). Arrays and objects are shared immutable
  // payloads: copying a value shares them.
  union {
    Plain plain_;
    std::string string_;  // the String payloads, as `text_form_` says
    SharedText shared_;
    RowText row_;
    ArrayPtr array_;
    ObjectPtr object_;
  };
  ValueKind kind_ = ValueKind::Null;
  TextForm text_form_ = TextForm::Own;  // a String value's payload; Own for every other kind
};

// An insertion-ordered map from text key to value: the entries in insertion order plus a hash
// index (with its own random key) from key to position. Small maps are searched directly; the
// index is built once a map grows past a few entries.
class ObjectMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using Entries = std::vector<Entry, detail::EntryAllocator<Entry>>;
  using const_iterator = Entries::const_iterator;

  ObjectMap() = default;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const Entries& entries() const noexcept { return entries_; }
  // Room for `n` entries, and for a map that will be indexed, the index at that size, so that
  // filling it up to `n` moves nothing and rebuilds no index.
  void reserve(std::size_t n);

  // The value stored under `key`, or nullptr. A small map is searched in place (inlined: most
  // objects are rows of a few members); an indexed one through its index.
  inline const Value* get(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

  // A new key is appended as the last entry; an existing key keeps its position, gets the new
  // value, and the old value is returned.
  std::optional<Value> insert(std::string key, Value value);

  // Appends an entry whose key the caller knows is not in the map yet (the keys of a dict whose
  // keys are all distinct texts), without looking for it first. A key already present would
  // give the map two entries of one key, of which lookups see only one. Takes its arguments as
  // rvalues: filling a map moves each key and value once.
  // A small map with room for the entry keeps no index: appended in the caller.
  void insert_new(std::string&& key, Value&& value) {
    if (slots_.empty() && entries_.size() < kDirectSearchLimit &&
        entries_.size() < entries_.capacity()) {
      entries_.emplace_back(std::move(key), std::move(value));
      return;
    }
    insert_new_indexed(std::move(key), std::move(value));
  }

 private:
  friend class Value;
  friend class ObjectRows;
  friend class detail::RowStore;
  // Maps of more entries than this keep an index.
  static constexpr std::size_t kDirectSearchLimit = 8;

  // An empty map whose entries live in `store` (ObjectRows).
  explicit ObjectMap(detail::RowStore* store) : entries_(detail::EntryAllocator<Entry>(store)) {}

  std::optional<std::size_t> find(std::string_view key) const noexcept;
  const Value* get_indexed(std::string_view key) const noexcept;
  void insert_new_indexed(std::string&& key, Value&& value);
  void rebuild_index(std::size_t slot_count);
  // After an entry was appended: indexes it, first growing or creating the index as needed.
  void index_appended();
  void index_position(std::size_t position) noexcept;

  Entries entries_;
  // Open addressing; 0 is empty, otherwise the entry position plus one. Empty for small maps.
  std::vector<std::uint32_t> slots_;
  std::uint64_t seed_ = 0;
};

// Objects made one after another as the elements of one array (the rows of a list): their maps
// and entries are carved from blocks of memory that they all share, and each object value made
// here shares the ownership of the whole. Dropping a list of a million rows then costs a count
// per row and a few frees, in place of two frees per row, which at that size took longer than
// Ctrl-C may wait (an interrupted call drops what it converted). A row that holds no memory of
// its own (keys and texts short enough to sit in place, plain values, no index) is not visited
// when the store goes; the others have their members released as any value is (iteratively).
//
// A row's texts may lie in that memory too (`text`): dropping the rows then frees none of them
// one by one, and a copy of such a text (`$rows[*].name`) shares the memory instead of
// allocating.
//
// A row is made in two steps: `open` gives an empty map to fill (through `reserve`, `insert` and
// `insert_new` only; never moved or swapped out, as it lives in the store), and `close` makes its
// value. One map is open at a time; one left open (its conversion failed) goes with the store.
// The values made stay valid after the builder is gone. Used by the conversions into values.
class ObjectRows {
 public:
  ObjectRows() = default;
  ObjectRows(const ObjectRows&) = delete;
  ObjectRows& operator=(const ObjectRows&) = delete;
  ObjectRows(ObjectRows&&) noexcept = default;
  ObjectRows& operator=(ObjectRows&&) noexcept = default;

  // A new empty map with room for `n` entries, open until `close`.
  ObjectMap& open(std::size_t n);
  // A text whose bytes are copied into the rows' memory, to be a member of a map these rows
  // make and of nothing else: the value owns nothing, so it must not outlive the map (a copy of
  // it shares the memory and keeps it alive). Dropping it, or the rows, frees nothing one by one.
  Value text(std::string_view bytes);
  // The longest text the conversions make with `text`: a longer one is a block of its own (few
  // enough, for the bytes they take, to be freed one by one).
  static constexpr std::size_t kTextBytes = 4096;
  // The object value of the map opened last, which must be open.
  Value close();

 private:
  std::shared_ptr<detail::RowStore> store_;
};

// `map.insert(key, value)`: the insert rule of objects.
inline std::optional<Value> object_insert(ObjectMap& map, std::string key, Value value) {
  return map.insert(std::move(key), std::move(value));
}

namespace detail {

// The keyed string hash and its parts live in the platform layer, shared with the conversion's
// key cache.
using qv::platform::keyed_hash;
using qv::platform::load4;
using qv::platform::load8;
using qv::platform::mix;

// Byte equality of two texts; those of up to 16 bytes (most keys and paths) with a few loads in
// place of a library call.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    return load8(x) == load8(y) && load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace detail

inline const Value* ObjectMap::get(std::string_view key) const noexcept {
  if (!slots_.empty()) return get_indexed(key);
  for (const Entry& entry : entries_) {
    if (detail::same_text(entry.first, key)) return &entry.second;
  }
  return nullptr;
}

// A string hash with a random key drawn when the hasher is made, so every map hashes differently
// and no input can be prepared to collide. The call is deliberately not `noexcept` (it never
// throws): libstdc++ then keeps each key's hash in its node, so a lookup compares stored hashes
// instead of hashing every key it passes, and an erase or rehash never hashes a key again.
class KeyedStringHash {
 public:
  using is_transparent = void;
  KeyedStringHash();
  std::size_t operator()(std::string_view key) const {
    return static_cast<std::size_t>(detail::keyed_hash(key, seed_));
  }
  // The key this hasher was drawn with: `keyed_hash(text, seed())` is its hash of `text`.
  std::uint64_t seed() const noexcept { return seed_; }

 private:
  std::uint64_t seed_;
};

// Hashed map from name to value (field maps, `let` scopes, host maps), with the interface of the
// standard unordered map that its users need. Its iteration order is unspecified; nothing may
// depend on it.
//
// Flat where a node-based map allocates per entry: the entries live in a few blocks (each as
// large as all before it), found through one open-addressed index of (stored hash, entry) slots
// probed linearly and at most half full. Inserting costs no allocation once the blocks have room,
// copying costs one block for all entries, and dropping frees the blocks, not every entry.
//
// Invariants: an entry never moves while the map holds it, so a pointer or reference to an
// entry (or its value) stays valid across insertions and erasures of other entries, across
// growing, and across moves and swaps of the whole map (the blocks move with it); iterators stay
// valid likewise. An erased entry's place is reused by a later insertion. The hash is keyed per
// map (`KeyedStringHash`), so no input can be prepared to crowd a run of slots; each key is
// hashed once, when it goes in. A copy has the same keys, values and seed, compacted.
class ValueMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<const std::string, Value>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;

 private:
  struct Block;
  struct BracketIndex;
  struct Entry {
    union {
      value_type kv;      // while `live`
      Entry* next_free;   // while erased: the next erased entry
    };
    std::uint64_t hash;
    Block* block;
    bool live;
    Entry() noexcept {}
    ~Entry() {}
  };
  // The blocks are chained, so an iterator steps from block to block without the map (it stays
  // valid when the map is moved or swapped, as the entries do).
  struct Block {
    Entry* entries;
    Block* next;
    std::uint32_t used;  // entries handed out (live or erased)
    std::uint32_t capacity;
    // In the first block only: the index `bracketed` reads, kept with the entries it lists (so
    // it moves with them, and the map itself is no larger for it).
    std::unique_ptr<BracketIndex> brackets = nullptr;
  };
  struct Slot {
    std::uint64_t hash;
    Entry* entry;  // null: empty
  };

 public:
  template <bool Const>
  class basic_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ValueMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    basic_iterator() = default;
    // An iterator converts to a const iterator.
    template <bool C = Const, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other)  // NOLINT: the standard conversion
        : entry_(other.entry_) {}

    reference operator*() const { return entry_->kv; }
    pointer operator->() const { return &entry_->kv; }
    basic_iterator& operator++() {
      entry_ = next_live(entry_);
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
      return a.entry_ == b.entry_;
    }

   private:
    friend class ValueMap;
    friend class basic_iterator<!Const>;
    explicit basic_iterator(Entry* entry) : entry_(entry) {}
    Entry* entry_ = nullptr;  // null: the end
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  ValueMap() = default;
  ValueMap(std::initializer_list<value_type> entries);
  ValueMap(const ValueMap& other);
  ValueMap(ValueMap&& other) noexcept { swap(other); }
  ValueMap& operator=(const ValueMap& other) {
    if (this != &other) {
      ValueMap copy(other);
      swap(copy);
    }
    return *this;
  }
  ValueMap& operator=(ValueMap&& other) noexcept {
    if (this != &other) {
      ValueMap gone(std::move(*this));
      swap(other);
    }
    return *this;
  }
  ~ValueMap() { release(); }

  void swap(ValueMap& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(slots_, other.slots_);
    std::swap(free_, other.free_);
    std::swap(free_count_, other.free_count_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(handed_, other.handed_);
    std::swap(open_, other.open_);
    std::swap(shift_, other.shift_);
    std::swap(hasher_, other.hasher_);
  }
  friend void swap(ValueMap& a, ValueMap& b) noexcept { a.swap(b); }

  iterator begin() noexcept { return iterator(first_live()); }
  iterator end() noexcept { return iterator(nullptr); }
  const_iterator begin() const noexcept { return const_iterator(first_live()); }
  const_iterator end() const noexcept { return const_iterator(nullptr); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Room for `n` entries: inserting up to that many allocates nothing more.
  void reserve(std::size_t n);
  // Drops every entry; the blocks and the index are kept for reuse.
  void clear() noexcept;

  iterator find(std::string_view key) noexcept {
    return iterator(find_entry(key, hash_of(key)));
  }
  const_iterator find(std::string_view key) const noexcept {
    return const_iterator(find_entry(key, hash_of(key)));
  }
  bool contains(std::string_view key) const noexcept { return find_entry(key, hash_of(key)); }

  // The map's own hash of `key` (the keyed string hash under `hash_seed()`), and lookups given
  // it: a caller that needs the same hash for its own purposes hashes the key once. `hash` must
  // be `hash(key)` of this map (or of a map with the same seed).
  std::uint64_t hash(std::string_view key) const noexcept { return hash_of(key); }
  std::uint64_t hash_seed() const noexcept { return hasher_.seed(); }
  iterator find(std::string_view key, std::uint64_t hash) noexcept {
    return iterator(find_entry(key, hash));
  }
  const_iterator find(std::string_view key, std::uint64_t hash) const noexcept {
    return const_iterator(find_entry(key, hash));
  }
  std::size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Inserts the key with a value made of `args` unless the key is present; the iterator is to
  // the key's entry, the flag tells whether it was inserted. The key is anything a
  // `std::string` is made from and that views as text.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::uint64_t hash = hash_of(std::string_view(key));
    return try_emplace_hashed(hash, std::forward<K>(key), std::forward<Args>(args)...);
  }
  // `try_emplace` given the key's hash (`hash(key)`).
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace_hashed(std::uint64_t hash, K&& key, Args&&... args) {
    const std::string_view text(key);
    if (Entry* found = find_entry(text, hash)) return {iterator(found), false};
    Entry* entry = take_place(hash);
    try {
      std::construct_at(&entry->kv, std::piecewise_construct,
                        std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      abandon(entry);
      throw;
    }
    commit(entry);
    return {iterator(entry), true};
  }
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return try_emplace(entry.first, entry.second);
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(entry.first, std::move(entry.second));
  }
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [it, inserted] = try_emplace(std::forward<K>(key));
    it->second = std::forward<V>(value);
    return {it, inserted};
  }

  // Erases the entry `it` points to; gives the iterator to the entry after it.
  iterator erase(const_iterator it) noexcept;
  iterator erase(iterator it) noexcept { return erase(const_iterator(it)); }
  // Erases the key's entry, if any (without looking for the entry after it).
  std::size_t erase(std::string_view key) noexcept;

  // The entries whose key, with one bracketed step cut out ("[" up to the first "]" after it),
  // reads `form`: "g[2].a" for the form "g.a", "g[1].h[2].x" for "g.h[2].x" and for "g[1].h.x".
  // Each entry at most once, in no particular order; possibly others besides (two texts whose
  // hashes meet), so the caller checks each key. Costs the entries it gives, not the map: the
  // first call indexes every key that holds a "[" (in time linear in their length), and from
  // then on every insertion and erasure keeps that index current (an erased key's listings are
  // dropped lazily; once they outnumber the others the index is dropped and made again at the
  // next call). For lookups that would otherwise scan every key (repeat values gathered by a
  // path that names no field).
  std::vector<const value_type*> bracketed(std::string_view form) const;

  // Equal keys with equal values (`Value::eq`), in any order.
  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::uint64_t hash_of(std::string_view key) const noexcept {
    return static_cast<std::uint64_t>(hasher_(key));
  }
  std::size_t home_of(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  Entry* find_entry(std::string_view key, std::uint64_t hash) const noexcept {
    if (size_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = home_of(hash);; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.entry == nullptr) return nullptr;
      if (slot.hash == hash && detail::same_text(slot.entry->kv.first, key)) return slot.entry;
    }
  }
  // An entry for a new key of `hash` (an erased one first), with room in the index for it;
  // nothing lives in it yet. Once its key and value stand, `commit` indexes it; when making them
  // fails, `abandon` keeps it for the next insertion.
  Entry* take_place(std::uint64_t hash);
  void commit(Entry* entry) noexcept;
  void abandon(Entry* entry) noexcept {
    entry->live = false;
    entry->next_free = free_;
    free_ = entry;
    ++free_count_;
  }
  Entry* first_live() const noexcept;
  static Entry* next_live(const Entry* entry) noexcept;
  void grow_index(std::size_t slot_count);
  void place(const Slot& slot) noexcept;
  void add_block(std::size_t capacity);
  void release() noexcept;
  // Erases `entry` (live) without looking for the entry after it.
  void erase_entry(Entry* entry) noexcept;

  // The index `bracketed` reads: by the hash of each form a key gives (one per "[" followed by
  // a "]"), the entries listed under it. `stale` counts the listings of keys erased since they
  // were listed (their entries may be dead or hold another key by now).
  struct BracketIndex {
    std::unordered_map<std::uint64_t, std::vector<Entry*>> by_form;
    std::size_t listed = 0;
    std::size_t stale = 0;
  };
  // Lists `entry`'s key under each of its forms in `index`.
  void list_bracketed(BracketIndex& index, Entry* entry) const;
  // The index of the first block, or null (none made, or no block).
  BracketIndex* brackets() const noexcept {
    return blocks_.empty() ? nullptr : blocks_.front()->brackets.get();
  }
  void drop_brackets() const noexcept {
    if (!blocks_.empty()) blocks_.front()->brackets.reset();
  }
  // The hash `bracketed` files `form` under: a polynomial hash modulo 2^61 - 1 whose base comes
  // from the map's seed, so the form of a key with a step cut out is hashed in constant time
  // from the key's prefix hashes.
  std::uint64_t form_hash(std::string_view form) const noexcept;

  std::vector<Block*> blocks_;  // owned, in order
  std::vector<Slot> slots_;   // a power of two in size, or empty
  Entry* free_ = nullptr;     // the erased entries, reused first
  std::size_t free_count_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // entries the blocks hold
  std::size_t handed_ = 0;    // entries handed out of the blocks (live or erased)
  std::size_t open_ = 0;      // the first block with entries not handed out yet
  unsigned shift_ = 64;       // 64 - log2(slot count)
  KeyedStringHash hasher_;
};

// Inserts or replaces; returns the previous value of the key, if any.
std::optional<Value> value_map_insert(ValueMap& map, std::string key, Value value);

// Copies (values are immutable: copies share nothing that can change).
inline Value clone_value(const Value& v) { return v; }
inline ValueVec clone_value_vec(const ValueVec& v) { return v; }
inline ObjectMap clone_value_object(const ObjectMap& m) { return m; }
inline std::optional<Value> clone_optional_value(const Value* v) {
  return v ? std::optional<Value>(*v) : std::nullopt;
}

// "@" then year-month-day: three pieces at "-", the year a non-negative signed 32-bit integer and
// month and day unsigned 32-bit integers, each an optional "+" then ASCII digits (any number of
// them). Nothing unless the date exists in the calendar.
std::optional<DateValue> parse_date_literal(std::string_view text);

// "@" then a date-time: all ASCII; trailing "Z"s removed; only the first 19 characters read
// (sub-second digits and offsets are ignored, never applied); date and time split at the first
// "T"; the time is hour:minute (the minute cut at its first "+" or "-") or hour:minute:second.
std::optional<DateValue> parse_datetime_literal(std::string_view text);

// How `value_to_json` writes a number that is neither an integer within 64 bits nor held
// exactly by a double (a double holds it when its shortest text reads back as the same decimal).
enum class InexactNumbers : std::uint8_t {
  Text,    // its normalised decimal text, a JSON string: exact, but no number (evaluation results)
  Double,  // the nearest double: a number, as every plain Python result gives it (mapping and
           // migration expressions)
};

// The number of a tagged text (a "number" tag's `value`, a "money" tag's `amount`, the `amount`
// text of a money-shaped object): read exactly, an exponent allowed ("1e3", "2.5E-8"); nothing
// when the text is no decimal or needs more than the decimal holds (an integer part beyond 96
// bits, more than 28 fractional digits), so that no tag ever stands for a rounded value.
// Trailing fractional zeros need nothing: those that do not fit are dropped
// ("79228162514264337593543950335.0" is 2^96 - 1).
std::optional<Decimal> read_tagged_decimal(std::string_view text) noexcept;

// JSON of a value, no tags: integers from -2^63 to 2^64 - 1 as JSON integers (exact, whatever
// their size), other numbers as the double when it reads back as the same decimal, else as
// `inexact` says; dates as their ISO text; money as {"amount", "currency"}. Never fails.
boost::json::value value_to_json(const Value& value,
                                 InexactNumbers inexact = InexactNumbers::Text);

// The same for a value that may hold at most `max_depth` levels of arrays and objects (money
// counts as an object): nothing when it holds more, found before anything past that level is
// built. A call interrupted meanwhile (qv/platform/interrupt.h) ends the walk with null.
std::optional<boost::json::value> value_to_json_within(
    const Value& value, std::size_t max_depth, InexactNumbers inexact = InexactNumbers::Text);

// How `json_to_value` reads an object with no "$type" whose "amount" and "currency" members
// make money (`money_of_members`): as the object it is, or as that money (what tagging such
// objects "money" before reading them gives, without the copy).
enum class PlainMoney : std::uint8_t { Object, Money };

// The value of a JSON value, reading `$type` "money", "number" and "date" objects at every depth.
// Never fails. Polls for an interrupt of the call every few thousand values and every mebibyte
// of a long text: an interrupted call's walk ends with null, for the caller to drop. The plain
// objects of an array are made together (`ObjectRows`), so that a long list of them drops at once.
Value json_to_value(const boost::json::value& json, PlainMoney plain_money = PlainMoney::Object);

// The money that the "amount" and "currency" members of `object` stand for, as a "money" tag
// reads them: a currency text naming a currency and an amount that is a number or a number text
// (`read_tagged_decimal`); nothing otherwise, whatever else the object holds.
std::optional<MoneyValue> money_of_members(const boost::json::object& object);

}  // namespace zux
