// Boost.JSON's own sources, compiled into this translation unit, ahead of every other include.
// Building a document inserts every member through `object::emplace`, and the duplicate-key
// search under it (a template of the library) is compiled in the library's sources; with them
// here it is inlined into the member loops below instead of being called in the shared library
// for every member, which cuts the time of converting documents of small objects by an eighth
// to a sixth. Included first, the library's other functions keep their exported form and stay
// out of line (inlining those too measured slower). The module's other code links to these
// definitions as well (the export map keeps them local), so one copy of the library serves the
// whole module. The pragmas cover library code only (a diagnostic takes the state at the line
// it points to): once library code is inlined this deep, flow analysis can misread it (GCC 12
// cannot see that a pilfered value's destructor reads none of its storage), and the library's
// sources are not ours to change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#include <boost/json/src.hpp>
#pragma GCC diagnostic pop

#include "quorvane/py/convert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "quorvane/py/binding.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/kept_state.h"
#include "quorvane/py/pyref.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/text_hash.h"

namespace quorvane::py {
namespace json = boost::json;

namespace {

constexpr const char* kToJson = " while converting a Python object to JSON";
constexpr const char* kFromJson = " while converting a JSON value to a Python object";

// The UTF-8 text of exact str keys met before in one conversion, by object: documents repeat the
// same key objects (every item of a list has the same few), and a hit here costs less than
// asking the interpreter again. Direct-mapped with a fixed number of slots, made only once a
// document has shown enough keys to repay them. Each cached key is held by a reference until the
// conversion ends, so a slot's object cannot be freed and its address reused meanwhile; a str
// never changes, so neither does its text.
class KeyTexts {
 public:
  KeyTexts() = default;
  KeyTexts(const KeyTexts&) = delete;
  KeyTexts& operator=(const KeyTexts&) = delete;
  ~KeyTexts() {
    for (Slot& slot : slots_) Py_XDECREF(slot.key);
  }

  // The text of the exact str `key`, or false with an exception set.
  bool get(PyObject* key, std::string_view& text) {
    if (slots_.empty()) {
      if (++uncached_ < kKeysBeforeCaching) return read(key, text);
      slots_.resize(kSlots);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(key);
    Slot& slot = slots_[(address >> 4 ^ address >> 12) & (kSlots - 1)];
    if (slot.key == key) {
      text = slot.text;
      return true;
    }
    if (!read(key, text)) return false;
    Py_INCREF(key);
    Py_XDECREF(slot.key);
    slot = {key, text};
    return true;
  }

 private:
  static bool read(PyObject* key, std::string_view& text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) return false;
    text = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
  }
  static constexpr std::size_t kSlots = 256;  // a power of two
  static constexpr int kKeysBeforeCaching = 32;
  struct Slot {
    PyObject* key = nullptr;  // a strong reference
    std::string_view text;    // the key's UTF-8 cache, alive as long as the key
  };
  std::vector<Slot> slots_;
  int uncached_ = 0;
};

std::string object_not_instance(PyObject* obj, const char* expected) {
  return fmt::format("'{}' object is not an instance of '{}'", type_qualname(obj), expected);
}

// One conversion of `py_to_json`. Failures are recorded by setting a Python exception and
// returning false; `finish` turns the pending exception into the one the caller sees.
class ToJson {
 public:
  bool convert(PyObject* obj, json::value& out);

  // Rewrites the pending exception into the caller's exception: messages of our own are already
  // ValueErrors; an exception the interpreter raised while reading the object becomes a
  // ValueError "<type qualname>: <str>"; nesting beyond the bound (RecursionError) a ValueError
  // with the depth check's message; MemoryError and exceptions that are no Exception pass.
  static void finish();

 private:
  bool fail(std::string_view message) {
    raise_error(PyExc_ValueError, message);
    own_error_ = true;
    return false;
  }
  // A dict that Python code run by the conversion resized under it: the error iterating it in
  // Python raises, passed on as it is.
  [[gnu::noinline]] bool fail_dict_changed_size() {
    raise_error(PyExc_RuntimeError, kDictChangedSize);
    own_error_ = true;
    return false;
  }
  // A failure whose exception the interpreter set.
  bool interpreter_failed() {
    own_error_ = false;
    return false;
  }
  // The rules for everything but the exact built-in types. Kept out of line so that its locals
  // do not sit in the frame of every nesting level of plain documents.
  [[gnu::noinline]] bool convert_other(PyObject* obj, json::value& out);
  bool convert_exact_int(PyObject* obj, json::value& out);
  static void convert_double(double d, json::value& out);
  bool convert_int(PyObject* obj, json::value& out);
  bool convert_str(PyObject* obj, json::value& out);
  bool convert_list(PyObject* obj, json::value& out);
  bool convert_tuple(PyObject* obj, json::value& out);
  bool convert_dict(PyObject* obj, json::object& result);
  bool convert_iterable(PyObject* obj, json::value& out);
  bool convert_sequence(PyObject* obj, json::value& out);
  bool convert_mapping(PyObject* obj, json::value& out);
  bool convert_dataclass(PyObject* obj, PyObject* fields, json::value& out);
  // Whether a `__dataclass_fields__` entry is a field an instance holds (not a ClassVar or
  // InitVar); false with an exception set when the interpreter failed.
  bool declared_field(PyObject* field, bool& declared);
  // Inlined into the loops over entries: with the exact dict taken directly, a document's
  // nesting costs one frame per level.
  [[gnu::always_inline]] bool convert_entry(PyObject* key, PyObject* value, json::object& out);
  [[gnu::noinline]] bool fail_key_not_str(PyObject* key);
  // Sets the entry `key` of `out` to the scalar `v`: a new entry at the end, or the entry of the
  // same key text where there is one (the later value wins, the first position stays).
  template <class Scalar>
  static void put(json::object& out, std::string_view key, Scalar v) {
    const auto [entry, inserted] = out.emplace(key, v);
    if (!inserted) entry->value() = v;
  }
  // The `__dataclass_fields__` attribute as a new reference, or null (no exception) when the
  // object has none. Returns false with an exception set when reading it failed otherwise.
  bool dataclass_fields(PyObject* obj, Ref& fields);
  PyObject* abc(const char* name, Ref& slot);

  // Charges and counts a container of `size` members as it is opened and polls for an interrupt
  // when due (ConversionPoll, boundary.h): false, with the conversion error set, past the size
  // bound, or with no exception set once the call is interrupted. A poll may run Python code: it
  // counts as foreign code (the container is read only after it).
  bool opened(Py_ssize_t size) {
    if (!poll_.opened(size)) return fail(kConversionTooLarge);
    return !poll_.poll_due(foreign_);
  }
  // After a text was copied: polls when due; true once the call is interrupted.
  bool text_done() { return poll_.poll_due(foreign_); }
  // Counts down the members of one container: every kInterruptPollValues of them it polls;
  // true once the call is interrupted.
  bool member_done(std::uint32_t& countdown) {
    if (--countdown != 0) return false;
    countdown = kInterruptPollValues;
    return poll_.poll_now(foreign_);
  }
  // Charges a text; false, with the conversion error set, past the size bound.
  bool charge_text(std::size_t bytes) { return poll_.charge_text(bytes) || fail(kConversionTooLarge); }
  // Texts of at least this many bytes poll for an interrupt once copied (when due); shorter ones
  // are left to the polls of their container, every kInterruptPollValues members (at most
  // 16 MiB of such texts between two polls), which keeps the commonest path free of them.
  static constexpr std::size_t kPolledTextBytes = 4096;
  // Sets `out` to a text of at least kPolledTextBytes (already charged) and polls when due; a
  // text longer than one piece is copied in pieces of kInterruptPieceBytes with a poll after each
  // (`copy_long_text`). False once the call is interrupted. The caller holds the str whose UTF-8
  // form `text` views: a poll may run Python code.
  [[gnu::noinline]] bool set_long_text(std::string_view text, json::string& out);
  bool copy_long_text(std::string_view text, json::string& out);
  // The same for the entry `key` of `out` whose value is the str `value` (borrowed from its
  // dict: held here across the polls).
  [[gnu::noinline]] bool put_long_text(json::object& out, std::string_view key, PyObject* value,
                                       std::string_view text);

  int depth_ = 0;
  const int depth_limit_ = conversion_depth_limit();
  bool own_error_ = false;
  // Counts the objects converted by the rules for other types, the only ones that can run
  // Python code (methods of subclasses, `__index__`, mappings, dataclasses), and the polls for
  // an interrupt. While it stays the same, no container being read can have changed size.
  std::uint64_t foreign_ = 0;
  ConversionPoll poll_{kJsonValueBytes};
  KeyTexts key_texts_;
  Ref sequence_abc_;
  Ref mapping_abc_;

 public:
  bool own_error() const { return own_error_; }
};

PyObject* ToJson::abc(const char* name, Ref& slot) {
  if (!slot) {
    Ref module(PyImport_ImportModule("collections.abc"));
    if (!module) return nullptr;
    slot.reset(PyObject_GetAttrString(module.get(), name));
  }
  return slot.get();
}

bool ToJson::convert(PyObject* obj, json::value& out) {
  // The exact built-in types first: none of them can carry `__dataclass_fields__` or be
  // registered with the abstract classes in a way that changes its rule, so each takes its rule
  // without any attribute lookup. Subclasses and other types go through the rules in order.
  if (obj == Py_None) {
    out = nullptr;
    return true;
  }
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  if (PyUnicode_CheckExact(obj)) return convert_str(obj, out);
  if (PyLong_CheckExact(obj)) return convert_exact_int(obj, out);
  if (PyFloat_CheckExact(obj)) {
    convert_double(PyFloat_AsDouble(obj), out);  // cannot fail for an exact float
    return true;
  }
  if (PyDict_CheckExact(obj)) {
    NestingScope scope(depth_, depth_limit_, kToJson);
    if (!scope.ok()) return interpreter_failed();
    return convert_dict(obj, out.emplace_object());
  }
  if (PyList_CheckExact(obj)) {
    NestingScope scope(depth_, depth_limit_, kToJson);
    if (!scope.ok()) return interpreter_failed();
    return convert_list(obj, out);
  }
  if (PyTuple_CheckExact(obj)) {
    NestingScope scope(depth_, depth_limit_, kToJson);
    if (!scope.ok()) return interpreter_failed();
    return convert_tuple(obj, out);
  }
  return convert_other(obj, out);
}

bool ToJson::convert_other(PyObject* obj, json::value& out) {
  ++foreign_;
  if (PyLong_Check(obj)) return convert_int(obj, out);

  NestingScope scope(depth_, depth_limit_, kToJson);
  if (!scope.ok()) return interpreter_failed();

  if (PyList_Check(obj)) return convert_list(obj, out);
  if (PyTuple_Check(obj)) return convert_tuple(obj, out);
  if (PyDict_Check(obj)) {
    Ref fields;
    if (!dataclass_fields(obj, fields)) return interpreter_failed();
    if (fields) return convert_dataclass(obj, fields.get(), out);
    return convert_dict(obj, out.emplace_object());
  }
  if (PyUnicode_Check(obj)) return convert_str(obj, out);
  if (PyBytes_Check(obj)) return fail("invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj)) {
    return fail(fmt::format("unexpected type: {}", object_not_instance(obj, "bytes")));
  }
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) return interpreter_failed();
    convert_double(d, out);
    return true;
  }
  if (PyAnySet_Check(obj)) return convert_iterable(obj, out);

  PyObject* sequence = abc("Sequence", sequence_abc_);
  if (!sequence) return interpreter_failed();
  int is = PyObject_IsInstance(obj, sequence);
  if (is < 0) return interpreter_failed();
  if (is) return convert_sequence(obj, out);

  PyObject* mapping = abc("Mapping", mapping_abc_);
  if (!mapping) return interpreter_failed();
  is = PyObject_IsInstance(obj, mapping);
  if (is < 0) return interpreter_failed();
  Ref fields;
  if (!dataclass_fields(obj, fields)) return interpreter_failed();
  if (fields) return convert_dataclass(obj, fields.get(), out);
  if (is) return convert_mapping(obj, out);

  return fail(fmt::format("unsupported type {}", type_qualname(obj)));
}

void ToJson::convert_double(double d, json::value& out) {
  if (std::isfinite(d)) {
    out = d;
  } else {
    out = nullptr;
  }
}

bool ToJson::convert_exact_int(PyObject* obj, json::value& out) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) return interpreter_failed();
    if (v >= 0) {
      out = static_cast<std::uint64_t>(v);
    } else {
      out = static_cast<std::int64_t>(v);
    }
    return true;
  }
  return convert_int(obj, out);
}

bool ToJson::convert_int(PyObject* obj, json::value& out) {
  // Read through an exact int so that no method of an int subclass runs.
  Ref exact(PyNumber_Index(obj));
  if (!exact) return interpreter_failed();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(exact.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return interpreter_failed();
  if (overflow == 0) {
    if (v >= 0) {
      out = static_cast<std::uint64_t>(v);
    } else {
      out = static_cast<std::int64_t>(v);
    }
    return true;
  }
  if (overflow > 0) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(exact.get());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = static_cast<std::uint64_t>(u);
      return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return interpreter_failed();
    PyErr_Clear();
  }
  // Outside -2^63 .. 2^64 - 1, however far: one message for every such int.
  return fail("JSON number out of range");
}

bool ToJson::convert_str(PyObject* obj, json::value& out) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) return interpreter_failed();
  if (!charge_text(static_cast<std::size_t>(size))) return false;
  const std::string_view view(text, static_cast<std::size_t>(size));
  if (view.size() >= kPolledTextBytes) return set_long_text(view, out.emplace_string());
  out.emplace_string().assign(view);
  return true;
}

bool ToJson::set_long_text(std::string_view text, json::string& out) {
  if (text.size() > qv::platform::kInterruptPieceBytes) return copy_long_text(text, out);
  out.assign(text);
  return !text_done();
}

bool ToJson::put_long_text(json::object& out, std::string_view key, PyObject* value,
                           std::string_view text) {
  // Held across the polls, which may run Python code that drops it from its dict.
  const Ref held = borrow(value);
  const auto [entry, inserted] = out.emplace(key, json::string_kind);
  return set_long_text(text, inserted ? entry->value().get_string()
                                      : entry->value().emplace_string());
}

bool ToJson::copy_long_text(std::string_view text, json::string& out) {
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t size = std::min(qv::platform::kInterruptPieceBytes, text.size() - offset);
    out.append(json::string_view(text.data() + offset, size));
    offset += size;
    if (poll_.poll_now(foreign_)) return false;
  }
  return true;
}

bool ToJson::convert_list(PyObject* obj, json::value& out) {
  // The array is made at the list's length at once (as nulls) and each element is converted in
  // its place. An element's conversion may run Python code that shrinks the list: read at most
  // the original length and never past the current one, and drop the places left over.
  const Py_ssize_t initial = PyList_Size(obj);
  if (!opened(initial)) return false;
  json::array& arr = out.emplace_array();
  arr.resize(static_cast<std::size_t>(initial));
  Py_ssize_t length = initial;
  Py_ssize_t i = 0;
  std::uint32_t countdown = kInterruptPollValues;
  for (; i < length; ++i) {
    Ref item = borrow(PyList_GetItem(obj, i));
    if (!item) return interpreter_failed();
    const std::uint64_t foreign = foreign_;
    if (!convert(item.get(), arr[static_cast<std::size_t>(i)])) return false;
    if (member_done(countdown)) return false;
    if (foreign_ != foreign) length = std::min(initial, PyList_Size(obj));
  }
  if (i < initial) arr.resize(static_cast<std::size_t>(i));
  return true;
}

bool ToJson::convert_tuple(PyObject* obj, json::value& out) {
  const Py_ssize_t size = PyTuple_Size(obj);
  if (!opened(size)) return false;
  json::array& arr = out.emplace_array();
  arr.resize(static_cast<std::size_t>(size));  // converted in place, as in convert_list
  std::uint32_t countdown = kInterruptPollValues;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GetItem(obj, i);  // borrowed: the tuple is immutable and held
    if (!item) return interpreter_failed();
    if (!convert(item, arr[static_cast<std::size_t>(i)])) return false;
    if (member_done(countdown)) return false;
  }
  return true;
}

inline bool ToJson::convert_entry(PyObject* key, PyObject* value, json::object& out) {
  std::string_view text;
  if (PyUnicode_CheckExact(key)) {
    if (!key_texts_.get(key, text)) return interpreter_failed();
  } else if (PyUnicode_Check(key)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) return interpreter_failed();
    text = std::string_view(utf8, static_cast<std::size_t>(size));
  } else {
    return fail_key_not_str(key);
  }
  if (!charge_text(text.size())) return false;
  // Two str-subclass keys may share one text; the later value wins and the first position stays.
  if (PyUnicode_CheckExact(value)) {
    // The commonest value goes in with its key, its string made in place.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (!utf8) return interpreter_failed();
    if (!charge_text(static_cast<std::size_t>(size))) return false;
    const json::string_view string(utf8, static_cast<std::size_t>(size));
    if (string.size() >= kPolledTextBytes) return put_long_text(out, text, value, string);
    const auto [entry, inserted] = out.emplace(text, string);
    if (!inserted) entry->value() = string;
    return true;
  }
  // Exact ints that fit 64 bits and the singletons run no Python code: each is made in its
  // entry directly, without a placeholder to overwrite.
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) return interpreter_failed();
      if (v >= 0) {
        put(out, text, static_cast<std::uint64_t>(v));
      } else {
        put(out, text, static_cast<std::int64_t>(v));
      }
      return true;
    }
  } else if (PyFloat_CheckExact(value)) {
    const double d = PyFloat_AsDouble(value);  // cannot fail for an exact float
    if (std::isfinite(d)) {
      put(out, text, d);
    } else {
      put(out, text, nullptr);
    }
    return true;
  } else if (value == Py_None) {
    put(out, text, nullptr);
    return true;
  } else if (value == Py_True || value == Py_False) {
    put(out, text, value == Py_True);
    return true;
  }
  // Any other value is held while it is converted: Python code run meanwhile may drop it from
  // its container. (A str is done with before any code can run, and so is the key, whose text
  // is copied here.) The value is converted in place: nothing else is inserted into `out`
  // meanwhile.
  const Ref held = borrow(value);
  if (PyDict_CheckExact(value)) {
    NestingScope scope(depth_, depth_limit_, kToJson);
    if (!scope.ok()) return interpreter_failed();
    const auto [entry, inserted] = out.emplace(text, json::object_kind);
    if (!inserted) entry->value().emplace_object();
    return convert_dict(value, entry->value().get_object());
  }
  return convert(value, out.emplace(text, nullptr).first->value());
}

bool ToJson::fail_key_not_str(PyObject* key) {
  return fail(fmt::format("unexpected type: {}", object_not_instance(key, "str")));
}

// Flattened: every member's insert (and the library code under it) is inlined into this loop.
[[gnu::flatten]] bool ToJson::convert_dict(PyObject* obj, json::object& result) {
  const Py_ssize_t size = PyDict_Size(obj);
  if (!opened(size)) return false;
  result.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  const std::uint64_t foreign_at_start = foreign_;
  Py_ssize_t seen = 0;
  std::uint32_t countdown = kInterruptPollValues;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    // The entry holds what it needs while Python code may run.
    const std::uint64_t foreign = foreign_;
    if (!convert_entry(key, value, result)) return false;
    if (member_done(countdown)) return false;
    // A value's conversion (or a poll's signal handler) can run Python code that adds or removes
    // entries of this dict.
    if (foreign_ != foreign && PyDict_Size(obj) != size) return fail_dict_changed_size();
    // A dict that no Python code has touched has no entry after its last: no call to find out.
    if (++seen == size && foreign_ == foreign_at_start) break;
  }
  return true;
}

bool ToJson::convert_iterable(PyObject* obj, json::value& out) {
  json::array& arr = out.emplace_array();
  Ref iter(PyObject_GetIter(obj));
  if (!iter) return interpreter_failed();
  for (;;) {
    Ref item(PyIter_Next(iter.get()));
    if (!item) break;
    // The size is known only at the end: each member is counted as it comes.
    if (!opened(1)) return false;
    if (!convert(item.get(), arr.emplace_back(nullptr))) return false;
  }
  if (PyErr_Occurred()) return interpreter_failed();
  return true;
}

bool ToJson::convert_sequence(PyObject* obj, json::value& out) {
  json::array& arr = out.emplace_array();
  const Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) return interpreter_failed();
  for (Py_ssize_t i = 0; i < size; ++i) {
    // The length is the sequence's own claim (it may stop before it): each member is counted
    // as it is read.
    if (!opened(1)) return false;
    Ref item(PySequence_GetItem(obj, i));
    if (!item) return interpreter_failed();
    if (!convert(item.get(), arr.emplace_back(nullptr))) return false;
  }
  return true;
}

bool ToJson::convert_mapping(PyObject* obj, json::value& out) {
  json::object& result = out.emplace_object();
  // Snapshots of the keys and values, read in step.
  Ref keys(PyMapping_Keys(obj));
  if (!keys) return interpreter_failed();
  Ref values(PyMapping_Values(obj));
  if (!values) return interpreter_failed();
  Ref key_list(PySequence_List(keys.get()));
  if (!key_list) return interpreter_failed();
  Ref value_list(PySequence_List(values.get()));
  if (!value_list) return interpreter_failed();
  const Py_ssize_t count = std::min(PyList_Size(key_list.get()), PyList_Size(value_list.get()));
  if (!opened(count)) return false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!convert_entry(PyList_GetItem(key_list.get(), i), PyList_GetItem(value_list.get(), i),
                       result)) {
      return false;
    }
  }
  return true;
}

bool ToJson::dataclass_fields(PyObject* obj, Ref& fields) {
  // A dataclass itself (the class, not an instance) carries the attribute too, but holds no
  // field values: it is converted as no dataclass, so it takes the rule for other objects.
  if (PyType_Check(obj)) {
    fields.reset(nullptr);
    return true;
  }
  fields.reset(PyObject_GetAttrString(obj, "__dataclass_fields__"));
  if (fields) return true;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  return true;
}

bool ToJson::convert_dataclass(PyObject* obj, PyObject* fields, json::value& out) {
  if (!PyDict_Check(fields)) {
    return fail(fmt::format("unexpected type: {}", object_not_instance(fields, "dict")));
  }
  // The values come from the instance's __dict__; an instance without one (slots=True) gives
  // each declared field as an attribute.
  Ref instance_dict(PyObject_GetAttrString(obj, "__dict__"));
  if (!instance_dict) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return interpreter_failed();
    PyErr_Clear();
  } else if (!PyDict_Check(instance_dict.get())) {
    return fail(fmt::format("unexpected type: {}", object_not_instance(instance_dict.get(), "dict")));
  }
  Ref names(PyDict_Keys(fields));
  if (!names) return interpreter_failed();
  json::object& result = out.emplace_object();
  for (Py_ssize_t i = 0; i < PyList_Size(names.get()); ++i) {
    PyObject* name = PyList_GetItem(names.get(), i);
    Ref field(PyObject_GetItem(fields, name));
    bool declared = true;
    if (!field || !declared_field(field.get(), declared)) return interpreter_failed();
    if (!declared) continue;
    if (!opened(1)) return false;
    // A field missing from the instance's __dict__ raises the interpreter's KeyError; one
    // missing from a dict-less instance its AttributeError.
    Ref value(instance_dict ? PyObject_GetItem(instance_dict.get(), name)
                            : PyObject_GetAttr(obj, name));
    if (!value) return interpreter_failed();
    if (!convert_entry(name, value.get(), result)) return false;
  }
  return true;
}

bool ToJson::declared_field(PyObject* field, bool& declared) {
  declared = true;
  // The dataclass machinery also lists ClassVar and InitVar pseudo-fields, which no instance
  // holds: their `_field_type` marker is named otherwise than "_FIELD".
  Ref marker(PyObject_GetAttrString(field, "_field_type"));
  if (!marker) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  Ref marker_name(PyObject_GetAttrString(marker.get(), "name"));
  if (!marker_name) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  if (PyUnicode_Check(marker_name.get())) {
    const int is_field = PyUnicode_CompareWithASCIIString(marker_name.get(), "_FIELD");
    declared = is_field == 0;
  }
  return true;
}

void ToJson::finish() {
  if (!PyErr_Occurred()) return;
  // A document nested beyond the conversion's bound is a bad document: ValueError, with the
  // message of the depth check.
  // The interpreter's own check may be the one that fires (in a comparison or an attribute read
  // that the conversion of a dataclass or a mapping makes at the limit), with a text of its own:
  // the message is the conversion's whichever check fired.
  if (PyErr_ExceptionMatches(PyExc_RecursionError)) {
    PyErr_Clear();
    raise_error(PyExc_ValueError, std::string("maximum recursion depth exceeded") + kToJson);
    return;
  }
  // Any other Exception becomes ValueError "{type}: {str}"; allocation failure and exceptions
  // that are no Exception pass as they are: Ctrl-C must stop a long conversion.
  raise_pending_as_value_error();
}

}  // namespace

json::storage_ptr call_storage() {
  CallArena* arena = CallArena::current();
  return arena ? json::storage_ptr(&arena->resource())
               : json::make_shared_resource<ArenaResource>();
}

std::optional<json::value> py_to_json(PyObject* obj) {
  // The whole tree lives in one arena: the call's, dropped when the call returns; outside a call,
  // one of its own that the tree keeps alive. No allocation per value.
  return py_to_json(obj, call_storage());
}

std::optional<json::value> py_to_json(PyObject* obj, json::storage_ptr storage) {
  ToJson converter;
  // Everything the conversion builds takes `out`'s storage.
  json::value out(std::move(storage));
  if (converter.convert(obj, out)) return out;
  if (!converter.own_error()) ToJson::finish();
  return std::nullopt;
}

std::optional<json::value> argument_to_json(const Args& args, std::size_t i) {
  std::optional<json::value> out = py_to_json(args.obj(i));
  if (!out) note_argument(args, i);
  return out;
}

std::optional<json::value> argument_to_json(const Args& args, std::size_t i,
                                            json::storage_ptr storage) {
  std::optional<json::value> out = py_to_json(args.obj(i), std::move(storage));
  if (!out) note_argument(args, i);
  return out;
}

// ---------------------------------------------------------------------------------------------
// json_to_py

namespace {

// A new reference to the Python form of a value that is neither an array nor an object.
PyObject* scalar_to_py(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      Py_INCREF(Py_None);
      return Py_None;
    case json::kind::bool_:
      return PyBool_FromLong(value.get_bool() ? 1 : 0);
    case json::kind::int64:
      return PyLong_FromLongLong(value.get_int64());
    case json::kind::uint64: {
      return PyLong_FromUnsignedLongLong(value.get_uint64());
    }
    case json::kind::double_:
      return PyFloat_FromDouble(value.get_double());
    case json::kind::string: {
      const json::string& s = value.get_string();
      // The system's strings are valid UTF-8; "replace" keeps a stray byte from failing a call.
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    }
    default:
      return nullptr;
  }
}

// An empty list of the array's size, or an empty dict.
PyObject* new_container(const json::value& value) {
  if (const json::array* arr = value.if_array()) return PyList_New(static_cast<Py_ssize_t>(arr->size()));
  return PyDict_New();
}

// Python keys by text in an open-addressed table of slots (hash, text, key) that doubles while
// it is at most half full: the one table behind the keys kept between conversions and the keys
// made during one. A slot's text views memory that lives as long as the slot (the key's own
// UTF-8 form, or the value being converted); its key is a strong reference that the owner drops.
struct KeySlots {
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view text;
    PyObject* key = nullptr;  // null marks a free slot
  };
  std::vector<Slot> slots;
  std::size_t used = 0;

  // The key of `text` (borrowed), or nullptr.
  PyObject* find(std::uint64_t h, std::string_view text) const {
    if (used == 0) return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask; slots[i].key; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.hash == h && slot.text == text) return slot.key;
    }
    return nullptr;
  }
  // Whether one more key would pass half the slots (a table of `first` slots when empty).
  bool needs_growth() const { return 2 * (used + 1) > slots.size(); }
  // Places `key` (its reference taken over) for a text not in the table, growing the table to
  // `first` slots, or twice its slots, when it needs to.
  void insert(std::uint64_t h, std::string_view text, PyObject* key, std::size_t first) {
    if (needs_growth()) grow(first);
    const std::size_t mask = slots.size() - 1;
    std::size_t i = h & mask;
    while (slots[i].key) i = (i + 1) & mask;
    slots[i] = {h, text, key};
    ++used;
  }

 private:
  void grow(std::size_t first) {
    std::vector<Slot> old(slots.empty() ? first : slots.size() * 2);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.key) continue;
      std::size_t i = slot.hash & mask;
      while (slots[i].key) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }
};

// Python keys kept from one conversion to the next, by text: a process converts the results of
// the same forms again and again (every call on a form returns the same paths as keys), and a
// kept key costs neither decoding nor Python's hash of a new str (a str keeps its hash once
// computed). Open addressing in a table that doubles while at most half full, up to a fixed
// number of slots; once full, new keys are left to the per-conversion cache. Nothing is ever
// evicted: the table holds at most `kMaxSlots / 2` keys of at most 64 bytes (a few MB at most).
// Slots are placed by the keyed short-text hash under a key drawn once per process, so no input
// can be prepared to crowd one run of slots.
// Kept as `KeptBetweenCalls` keeps state (main interpreter only, with the GIL held, dropped
// unread at exit); nothing in a lookup or insert runs Python code.
class KeptKeys {
 public:
  // The table, or nullptr when this interpreter may not use it.
  static KeptKeys* for_current_interpreter() { return KeptBetweenCalls<KeptKeys>::get(false); }

  std::uint64_t hash(std::string_view text) const { return qv::platform::keyed_hash(text, seed_); }

  // The kept str of `text` (borrowed), or nullptr.
  PyObject* find(std::uint64_t h, std::string_view text) const { return table_.find(h, text); }

  bool full() const { return 2 * (table_.used + 1) > kMaxSlots; }

  // Keeps `key` (a new reference is taken) under `text` when its UTF-8 form is exactly `text`
  // (a text with a stray byte decodes to something else and is not kept) and it is not kept
  // yet. Gives false when it was not kept; a failure to read its UTF-8 form clears the error.
  bool keep(std::uint64_t h, std::string_view text, PyObject* key) {
    if (full() || find(h, text) != nullptr) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return false;
    }
    if (static_cast<std::size_t>(size) != text.size() ||
        std::memcmp(utf8, text.data(), text.size()) != 0) {
      return false;
    }
    Py_INCREF(key);
    // The text lives in the str, which the slot holds.
    table_.insert(h, std::string_view(utf8, text.size()), key, kFirstSlots);
    return true;
  }

  static constexpr std::size_t kMaxSlots = 1u << 15;  // a power of two
  static constexpr std::size_t kMaxKeyBytes = 64;     // longer keys are not kept

 private:
  KeptKeys() {
    std::random_device device;
    seed_ = (std::uint64_t{device()} << 32) | device();
  }

  friend class KeptBetweenCalls<KeptKeys>;
  // At exit: the interpreter and every kept key are gone; the slots are dropped unread.
  void forget_unread() {
    table_ = KeySlots{};
  }

  static constexpr std::size_t kFirstSlots = 1024;  // a power of two
  KeySlots table_;
  std::uint64_t seed_ = 0;
};

// Python keys already made during one conversion, by text: documents repeat their keys (every
// item of a list has the same few; a result's path-keyed maps, `values`, `required` and
// `readonly`, share one set of paths), so most keys are one lookup and a reference count
// instead of a new str; the dicts they go into also reuse the key's cached hash. An
// open-addressed table that doubles while it is at most half full, up to a fixed number of
// slots: it holds every distinct key of a result up to that size (a result's maps are each
// larger than a small fixed table, so a table that evicts would lose every key before its next
// use); past it, new keys are made without being kept. Its memory is bounded by the cap and by
// the result's own size. Long keys are not kept. The table is made only once a result has shown
// enough keys to repay it (small results skip the cache). Keys kept between conversions
// (`KeptKeys`) are looked up first; while that table has room, new keys go there instead.
class KeyCache {
 public:
  KeyCache() : kept_(KeptKeys::for_current_interpreter()) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (KeySlots::Slot& slot : table_.slots) Py_XDECREF(slot.key);
  }

  // A new reference to the str of `text`, or nullptr with an exception set.
  PyObject* get(std::string_view text) {
    if (text.size() > kMaxKeyBytes) return decode(text);
    if (kept_ != nullptr) {
      const std::uint64_t kept_hash = kept_->hash(text);
      if (PyObject* key = kept_->find(kept_hash, text)) {
        Py_INCREF(key);
        return key;
      }
      if (!kept_->full()) {
        PyObject* key = decode(text);
        if (key) kept_->keep(kept_hash, text, key);
        return key;
      }
    }
    if (table_.slots.empty() && ++uncached_ < kKeysBeforeCaching) return decode(text);
    const std::uint64_t h = hash(text);
    if (PyObject* key = table_.find(h, text)) {
      Py_INCREF(key);
      return key;
    }
    if (table_.needs_growth() && table_.slots.size() >= kMaxSlots) {
      return decode(text);  // full: made, not kept
    }
    PyObject* key = decode(text);
    if (!key) return nullptr;
    Py_INCREF(key);
    // The text points into the value being converted, alive for the whole call.
    table_.insert(h, text, key, kFirstSlots);
    return key;
  }

 private:
  static PyObject* decode(std::string_view text) {
    // The system's strings are valid UTF-8; "replace" keeps a stray byte from failing a call.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  }
  // The platform's short-text hash under a fixed key (the cache lives for one conversion and
  // only saves work: a poor spread costs time, never a wrong key).
  static std::uint64_t hash(std::string_view text) {
    return qv::platform::keyed_hash(text, 0x6a09e667f3bcc909ULL);
  }
  static constexpr std::size_t kFirstSlots = 256;     // a power of two
  static constexpr std::size_t kMaxSlots = 1u << 17;  // a power of two: 4 MB of slots at most
  static constexpr std::size_t kMaxKeyBytes = 64;
  static constexpr int kKeysBeforeCaching = 32;
  KeySlots table_;
  int uncached_ = 0;
  KeptKeys* kept_;  // the keys kept between conversions, when this interpreter may use them
};

// The key layouts of large objects kept between conversions: the result of a call on a form has
// the same large maps every time (`values` holds every field path), and a copy of a dict that
// already holds those keys is a table of the right size with every key in place, so the values
// are then set in place instead of growing the table key by key. A layout is one object's keys
// in order, as a dict of those keys (values None) and the keys' texts (viewing the keys' own
// UTF-8 form, alive with the dict). An object uses a layout only when its keys are exactly the
// layout's keys, text by text, in order. A few layouts are kept, each in the slot its size and
// first and last keys select; a large object without one leaves its layout there once the
// conversion is done. A layout also keeps the scalar values its last object held (`Layout::
// filled`): results of one form mostly repeat their values, and members whose value is the kept
// one are then not converted or written at all. Kept as `KeptBetweenCalls` keeps state; at most
// `kSlots` layouts of at most `kMaxMembers` keys each, `kMaxKeptKeys` in all, each key at most
// `kMaxKeyBytes` long and each kept text value at most `kMaxKeptText`, so what is held between
// calls stays small (a few MB at most).
class DictLayouts {
 public:
  static constexpr std::size_t kMinMembers = 64;
  static constexpr std::size_t kMaxMembers = 1u << 15;
  static constexpr std::size_t kMaxKeptKeys = 1u << 16;
  static constexpr std::size_t kMaxKeyBytes = 64;

  // A scalar member value as last converted into a layout's `filled` dict: its JSON kind and
  // bits (a text in `text`). Kind `kNotKept` marks a member that is always converted anew
  // (arrays and objects, which are mutable in Python, and texts longer than kMaxKeptText).
  struct KeptScalar {
    static constexpr std::uint8_t kNotKept = 0xff;
    std::uint8_t kind = kNotKept;
    std::uint64_t bits = 0;
    std::string text;
  };

  struct Layout {
    Ref dict{nullptr};
    std::vector<PyObject*> keys;        // borrowed from `dict`, in order
    std::vector<std::string_view> texts;  // each key's UTF-8 form
    // The dict last converted on this layout with its scalar values in place (members not kept
    // hold None), and those values: a later object on this layout starts from a copy of it and
    // sets only the members whose value differs. Null when there is none (or it was given up).
    Ref filled{nullptr};
    std::vector<KeptScalar> scalars;  // one per key while `filled` is set or being made
    bool in_use = false;   // an object of the running conversion owns the kept values
    bool changed = false;  // that object's values differ from the kept ones
  };

  // Texts longer than this are not kept as scalar values.
  static constexpr std::size_t kMaxKeptText = 64;

  // Whether `value` (a scalar) is the one `kept` records.
  static bool same_scalar(const KeptScalar& kept, const json::value& value) {
    if (kept.kind != static_cast<std::uint8_t>(value.kind())) return false;
    switch (value.kind()) {
      case json::kind::null:
        return true;
      case json::kind::bool_:
        return kept.bits == (value.get_bool() ? 1u : 0u);
      case json::kind::int64:
        return kept.bits == static_cast<std::uint64_t>(value.get_int64());
      case json::kind::uint64:
        return kept.bits == value.get_uint64();
      case json::kind::double_:
        return kept.bits == std::bit_cast<std::uint64_t>(value.get_double());
      case json::kind::string: {
        const json::string& text = value.get_string();
        return std::string_view(text.data(), text.size()) == kept.text;
      }
      default:
        return false;
    }
  }

  // Records `value` (any kind) in `kept`.
  static void keep_scalar(KeptScalar& kept, const json::value& value) {
    kept.kind = static_cast<std::uint8_t>(value.kind());
    kept.bits = 0;
    kept.text.clear();
    switch (value.kind()) {
      case json::kind::null:
        break;
      case json::kind::bool_:
        kept.bits = value.get_bool() ? 1u : 0u;
        break;
      case json::kind::int64:
        kept.bits = static_cast<std::uint64_t>(value.get_int64());
        break;
      case json::kind::uint64:
        kept.bits = value.get_uint64();
        break;
      case json::kind::double_:
        kept.bits = std::bit_cast<std::uint64_t>(value.get_double());
        break;
      case json::kind::string: {
        const json::string& text = value.get_string();
        if (text.size() > kMaxKeptText) {
          kept.kind = KeptScalar::kNotKept;
        } else {
          kept.text.assign(text.data(), text.size());
        }
        break;
      }
      default:
        kept.kind = KeptScalar::kNotKept;
        break;
    }
  }

  // Makes `layout.filled` a copy of `dict`, just converted on the layout with `layout.scalars`
  // recorded, with the members not kept set to None. Nothing is kept when the interpreter fails
  // (its error is cleared: keeping only saves work).
  static void keep_filled(Layout& layout, PyObject* dict) {
    layout.filled = Ref();
    Ref copy(PyDict_Copy(dict));
    if (!copy) {
      PyErr_Clear();
      return;
    }
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      if (layout.scalars[i].kind != KeptScalar::kNotKept) continue;
      if (PyDict_SetItem(copy.get(), layout.keys[i], Py_None) < 0) {
        PyErr_Clear();
        return;
      }
    }
    layout.filled = std::move(copy);
  }

  // Held while a conversion uses the layouts: a nested conversion goes without them.
  using Use = KeptBetweenCalls<DictLayouts>::Use;

  // The layouts, or nullptr when this interpreter may not use them or a conversion uses them.
  static DictLayouts* for_current_interpreter() { return KeptBetweenCalls<DictLayouts>::get(true); }

  static bool eligible(const json::object& object) {
    return object.size() >= kMinMembers && object.size() <= kMaxMembers;
  }

  // The layout of exactly `object`'s keys, or nullptr.
  Layout* match(const json::object& object) {
    Layout& layout = slots_[slot_of(object)];
    if (!layout.dict || layout.texts.size() != object.size()) return nullptr;
    const json::key_value_pair* member = object.begin();
    for (const std::string_view text : layout.texts) {
      const json::string_view key = member->key();
      if (key.size() != text.size() || std::memcmp(key.data(), text.data(), text.size()) != 0) {
        return nullptr;
      }
      ++member;
    }
    return &layout;
  }

  // Takes the layout of `filled`, the dict just made from `object`. Nothing is kept when the
  // interpreter fails (its error is cleared: keeping a layout only saves work) or a key's text
  // differs from its JSON key (a stray byte was replaced).
  void remember(const json::object& object, PyObject* filled) {
    Layout& layout = slots_[slot_of(object)];
    kept_keys_ -= layout.keys.size();
    layout = Layout{};
    if (kept_keys_ + object.size() > kMaxKeptKeys) return;
    for (const json::key_value_pair& member : object) {
      if (member.key().size() > kMaxKeyBytes) return;
    }
    Layout made;
    made.dict.reset(PyDict_Copy(filled));
    if (!made.dict) {
      PyErr_Clear();
      return;
    }
    made.keys.reserve(object.size());
    made.texts.reserve(object.size());
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    const json::key_value_pair* member = object.begin();
    while (PyDict_Next(made.dict.get(), &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
      if (utf8 == nullptr) {
        PyErr_Clear();
        return;
      }
      const std::string_view text(utf8, static_cast<std::size_t>(size));
      if (member == object.end() || std::string_view(member->key()) != text) return;
      made.keys.push_back(key);
      made.texts.push_back(text);
      ++member;
    }
    if (member != object.end()) return;
    // The values of the call that made it are not held: every value becomes None.
    for (PyObject* k : made.keys) {
      if (PyDict_SetItem(made.dict.get(), k, Py_None) < 0) {
        PyErr_Clear();
        return;
      }
    }
    kept_keys_ += made.keys.size();
    layout = std::move(made);
  }

 private:
  static constexpr std::size_t kSlots = 8;  // a power of two

  static std::size_t slot_of(const json::object& object) {
    const json::string_view first = object.begin()->key();
    const json::string_view last = (object.end() - 1)->key();
    const std::uint64_t h =
        qv::platform::keyed_hash(std::string_view(first.data(), first.size()), object.size()) ^
        qv::platform::keyed_hash(std::string_view(last.data(), last.size()), 0x3c6ef372fe94f82bULL);
    return static_cast<std::size_t>(h) & (kSlots - 1);
  }

  friend class KeptBetweenCalls<DictLayouts>;
  // At exit: the interpreter and every dict held are gone; they are dropped unread.
  void forget_unread() {
    for (Layout& layout : slots_) {
      (void)layout.dict.release();
      (void)layout.filled.release();
      layout = Layout{};
    }
    kept_keys_ = 0;
  }

  std::array<Layout, kSlots> slots_;
  std::size_t kept_keys_ = 0;  // keys of every kept layout
};

struct PyFrame {
  const json::value* source;  // an array or an object
  PyObject* target;           // borrowed: owned by its parent (or by the root reference)
  std::size_t next;
  DictLayouts::Layout* layout = nullptr;  // the keys of `source`, when kept
  // This object owns the layout's kept values (`FilledUses`).
  bool owner = false;
  // `target` is a copy of the layout's filled dict: a scalar member whose value is the kept one
  // is already in place.
  bool prefilled = false;
};

// The objects of one conversion that own a layout's kept values (at most one object per layout):
// once the conversion is done their dicts become the layouts' filled dicts. A conversion that
// fails leaves those layouts without kept values (their values were being rewritten).
class FilledUses {
 public:
  FilledUses() = default;
  FilledUses(const FilledUses&) = delete;
  FilledUses& operator=(const FilledUses&) = delete;
  ~FilledUses() {
    for (const auto& [layout, dict] : uses_) {
      layout->in_use = false;
      if (!done_) {
        layout->filled = Ref();
        layout->scalars.clear();
      }
    }
  }
  void add(DictLayouts::Layout* layout, PyObject* dict) {
    uses_.reserve(4);
    uses_.emplace_back(layout, dict);
    layout->in_use = true;
    layout->changed = false;
  }
  // The conversion succeeded: every used layout whose values changed keeps a copy of its
  // object's dict (the result owns the dict itself).
  void finish() {
    for (const auto& [layout, dict] : uses_) {
      if (layout->changed || !layout->filled) DictLayouts::keep_filled(*layout, dict);
    }
    done_ = true;
  }

 private:
  std::vector<std::pair<DictLayouts::Layout*, PyObject*>> uses_;
  bool done_ = false;
};

// A new empty list of the array's size; for an object, a copy of its kept layout (`layout` set;
// `prefilled` when the copy is of its filled dict) or a new empty dict. A large object without a
// layout is noted in `unkept`.
PyObject* open_container(const json::value& value, DictLayouts* layouts,
                         DictLayouts::Layout*& layout, bool& owner, bool& prefilled,
                         std::vector<std::pair<const json::object*, PyObject*>>& unkept,
                         FilledUses& filled_uses) {
  layout = nullptr;
  owner = false;
  prefilled = false;
  const json::object* object = value.if_object();
  if (object == nullptr || layouts == nullptr || !DictLayouts::eligible(*object)) {
    return new_container(value);
  }
  layout = layouts->match(*object);
  if (!layout) {
    PyObject* dict = PyDict_New();
    if (dict) unkept.emplace_back(object, dict);
    return dict;
  }
  // The first object of the conversion on a layout uses and then renews its kept values.
  if (layout->in_use) return PyDict_Copy(layout->dict.get());
  prefilled = layout->filled.get() != nullptr && layout->scalars.size() == layout->keys.size();
  PyObject* dict = PyDict_Copy(prefilled ? layout->filled.get() : layout->dict.get());
  if (!dict) return nullptr;
  if (!prefilled) {
    layout->filled = Ref();
    layout->scalars.assign(layout->keys.size(), DictLayouts::KeptScalar{});
  }
  filled_uses.add(layout, dict);
  owner = true;
  return dict;
}

}  // namespace

PyObject* key_to_py(std::string_view text) {
  const auto decode = [text] {
    // The system's strings are valid UTF-8; "replace" keeps a stray byte from failing a call.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  };
  KeptKeys* kept = text.size() <= KeptKeys::kMaxKeyBytes ? KeptKeys::for_current_interpreter()
                                                          : nullptr;
  if (kept == nullptr) return decode();
  const std::uint64_t h = kept->hash(text);
  if (PyObject* key = kept->find(h, text)) {
    Py_INCREF(key);
    return key;
  }
  PyObject* key = decode();
  if (key) kept->keep(h, text, key);
  return key;
}

namespace {

// The text bytes of a value that its conversion charges (a string's length; nothing else).
std::uint64_t text_bytes(const json::value& value) {
  const json::string* text = value.if_string();
  return text ? text->size() : 0;
}

PyObject* raise_result_too_large() { return raise_error(PyExc_ValueError, kResultTooLarge); }

}  // namespace

PyObject* json_to_py(const json::value& value) {
  // Every value the conversion builds, its text and its key are charged to the call's result
  // bound (ResultCharge) as it is reached.
  ResultCharge charge;
  if (!charge.charge(text_bytes(value))) return raise_result_too_large();
  if (!value.is_array() && !value.is_object()) return scalar_to_py(value);
  const CollectorPaused paused;
  DictLayouts* layouts = DictLayouts::for_current_interpreter();
  const DictLayouts::Use use(layouts);
  // Large objects converted without a layout, whose layouts are kept once the conversion is
  // done (a layout in use must not be replaced meanwhile). The dicts are owned by the result.
  std::vector<std::pair<const json::object*, PyObject*>> unkept;
  FilledUses filled_uses;
  DictLayouts::Layout* root_layout = nullptr;
  bool root_owner = false;
  bool root_prefilled = false;
  Ref root(open_container(value, layouts, root_layout, root_owner, root_prefilled, unkept,
                          filled_uses));
  if (!root) return nullptr;
  KeyCache keys;
  // Iterative, so that no depth of value can exhaust the stack; a result nested deeper than the
  // conversions' own bound is refused all the same.
  constexpr std::size_t depth_limit = kMaxConversionDepth;
  std::vector<PyFrame> stack;
  stack.push_back({&value, root.get(), 0, root_layout, root_owner, root_prefilled});
  while (!stack.empty()) {
    // An interrupted call ends here with no exception set: its boundary raises the handler's.
    if (charge.interrupted()) return nullptr;
    PyFrame& top = stack.back();
    const json::value* child = nullptr;
    const json::string_view* key = nullptr;
    json::string_view key_storage;
    if (const json::array* arr = top.source->if_array()) {
      if (top.next == arr->size()) {
        stack.pop_back();
        continue;
      }
      child = &(*arr)[top.next];
    } else {
      const json::object& obj = top.source->get_object();
      if (top.next == obj.size()) {
        stack.pop_back();
        continue;
      }
      const json::key_value_pair& member = obj.begin()[top.next];
      key_storage = member.key();
      key = &key_storage;
      child = &member.value();
    }
    const std::size_t index = top.next++;
    if (!charge.charge(text_bytes(*child) + (key ? key->size() : 0))) {
      return raise_result_too_large();
    }
    PyObject* target = top.target;
    DictLayouts::Layout* target_layout = top.layout;
    const bool container = child->is_array() || child->is_object();
    // An object that owns its layout's kept values: a scalar equal to the kept one is already in
    // its dict; any other member is recorded, and the layout's filled dict is renewed once the
    // conversion is done.
    if (key != nullptr && top.owner) {
      DictLayouts::KeptScalar& kept = target_layout->scalars[index];
      if (container) {
        if (kept.kind != DictLayouts::KeptScalar::kNotKept) {
          kept = DictLayouts::KeptScalar{};
          target_layout->changed = true;
        }
      } else if (top.prefilled && DictLayouts::same_scalar(kept, *child)) {
        continue;
      } else {
        // A long text stays unkept: its member holds None in the kept dict either way.
        const bool was_kept = kept.kind != DictLayouts::KeptScalar::kNotKept;
        DictLayouts::keep_scalar(kept, *child);
        if (was_kept || kept.kind != DictLayouts::KeptScalar::kNotKept) {
          target_layout->changed = true;
        }
      }
    }
    DictLayouts::Layout* child_layout = nullptr;
    bool child_owner = false;
    bool child_prefilled = false;
    PyObject* item = nullptr;
    if (container && stack.size() >= depth_limit) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kFromJson);
      return nullptr;
    }
    if (container) {
      item = open_container(*child, layouts, child_layout, child_owner, child_prefilled, unkept,
                            filled_uses);
    } else if (child->is_bool() || child->is_null()) {
      // Most members of a result are flags (`required`, `readonly`): no call for those.
      item = child->is_null() ? Py_None : child->get_bool() ? Py_True : Py_False;
      Py_INCREF(item);
    } else {
      item = scalar_to_py(*child);
    }
    if (!item) return nullptr;
    if (key) {
      Ref item_ref(item);
      if (target_layout) {
        // The copied layout holds this key at this position: its value is set in place.
        if (PyDict_SetItem(target, target_layout->keys[index], item) < 0) return nullptr;
      } else {
        Ref py_key(keys.get(std::string_view(key->data(), key->size())));
        if (!py_key) return nullptr;
        if (PyDict_SetItem(target, py_key.get(), item) < 0) return nullptr;
      }
    } else if (PyList_SetItem(target, static_cast<Py_ssize_t>(index), item) < 0) {  // steals item
      return nullptr;
    }
    // `top` may dangle after this push; it is not used again in this round.
    if (container) stack.push_back({child, item, 0, child_layout, child_owner, child_prefilled});
  }
  // The kept values are renewed before any layout is replaced by a new one.
  filled_uses.finish();
  for (const auto& [object, dict] : unkept) layouts->remember(*object, dict);
  return root.release();
}

}  // namespace quorvane::py
