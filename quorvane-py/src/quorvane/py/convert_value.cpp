#include "quorvane/py/convert_value.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorvane/py/binding.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/pyref.h"
#include "qv/platform/interrupt.h"

namespace quorvane::py {

using zux::Decimal;
using zux::Value;

namespace {

constexpr const char* kToValue = " while converting a Python object to a ZUX value";
constexpr const char* kFromValue = " while converting a ZUX value to a Python object";
void raise_cannot_convert(PyObject* obj) {
  raise_error(PyExc_TypeError,
              fmt::format("cannot convert Python type '{}' to ZUX value", type_name(obj)));
}

void raise_key_not_str(PyObject* key) {
  raise_error(PyExc_TypeError,
              fmt::format("'{}' object is not an instance of '{}'", type_qualname(key), "str"));
}

// After a failed read: an ordinary exception means the object does not pass that test, so it is
// cleared and true returned. MemoryError, RecursionError and exceptions outside Exception
// (KeyboardInterrupt, SystemExit) stay pending and give false.
bool clear_ordinary_error() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError) || PyErr_ExceptionMatches(PyExc_RecursionError) ||
      !PyErr_ExceptionMatches(PyExc_Exception)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

// The outcome of one test of the conversion rules.
enum class Step { Done, NotApplicable, Failed };

// The UTF-8 text of a str. A str that cannot be encoded (a lone surrogate) fails the whole
// conversion with ValueError, as such a text does wherever it comes from (binding.h).
Step utf8(PyObject* s, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(s, &size);
  if (text == nullptr) {
    raise_pending_as_value_error();
    return Step::Failed;
  }
  out = std::string_view(text, static_cast<std::size_t>(size));
  return Step::Done;
}

// The keys that the dict rules consult.
enum class Key { Tag, Value, Amount, Currency };
constexpr const char* kKeyNames[] = {"__zux_type__", "value", "amount", "currency"};

// The entries of one dict under the keys the dict rules consult. A small dict whose keys are all
// exact str is read in one pass over its entries (no Python code runs meanwhile, and an exact str
// key matches exactly when its text does), which spares a key object and a lookup per rule; any
// other dict is looked up key by key, so that keys with their own __eq__ behave as in a lookup.
class RuleKeys {
 public:
  explicit RuleKeys(PyObject* dict) : dict_(dict) {
    if (PyDict_Size(dict) > kScanLimit) return;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_CheckExact(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
      if (!text) {
        PyErr_Clear();  // a key that cannot be encoded: leave it to the lookups
        for (Ref& f : found_) f.reset(nullptr);
        return;
      }
      const std::string_view name(text, static_cast<std::size_t>(size));
      for (std::size_t k = 0; k < std::size(kKeyNames); ++k) {
        if (name == kKeyNames[k]) found_[k] = borrow(value);
      }
    }
    scanned_ = true;
  }

  // True when the dict was read by one pass over exact str keys and holds none of the rule
  // keys: then reading it ran no Python code and nothing else will be read from it.
  bool plain() const {
    if (!scanned_) return false;
    for (const Ref& f : found_) {
      if (f) return false;
    }
    return true;
  }

  // A new reference to the value under `key`, or none. Held by the caller: reading one value can
  // run Python code that removes another from the dict.
  Ref get(Key key) const {
    const auto k = static_cast<std::size_t>(key);
    if (scanned_) return borrow(found_[k].get());
    return borrow(PyDict_GetItemString(dict_, kKeyNames[k]));
  }

 private:
  static constexpr Py_ssize_t kScanLimit = 16;
  PyObject* dict_;
  bool scanned_ = false;
  Ref found_[std::size(kKeyNames)];
};

// The text of the str stored under `key`: Done with `out` set, NotApplicable when the key is
// missing or holds no str, Failed for a str that is not valid Unicode. `holder` keeps the str,
// and so `out`, alive: a later lookup in the same dict can run a key's own __eq__, which may
// remove this entry.
Step dict_str(const RuleKeys& keys, Key key, Ref& holder, std::string_view& out) {
  holder = keys.get(key);
  if (!holder || !PyUnicode_Check(holder.get())) return Step::NotApplicable;
  return utf8(holder.get(), out);
}

class ToValue {
 public:
  std::optional<Value> convert(PyObject* obj);
  // The entries of a dict in order through `insert(key, value, distinct)`, where `distinct` says
  // that the key's text differs from every key before it; false with an exception set. With
  // `rows` (the dict is the map they have open), its short texts are made in their memory.
  template <class Insert>
  bool entries(PyObject* dict, Insert&& insert, zux::ObjectRows* rows = nullptr);

 private:
  Step read_index(PyObject* obj, Value& out);
  Step read_double(PyObject* obj, Value& out);
  // Everything but the exact list and dict: leaves and the rules for other types. Kept out of
  // line so that its locals do not sit in the frame of every nesting level.
  [[gnu::noinline]] std::optional<Value> convert_other(PyObject* obj);
  std::optional<Value> convert_list(PyObject* list);
  // With `rows`, a dict that is read as an object is made as one of them (an element of the
  // list that `rows` belongs to).
  std::optional<Value> convert_dict(PyObject* dict, zux::ObjectRows* rows = nullptr);
  // Dict rules 1 and 2. Kept out of line: its locals must not sit in the frame of every nesting
  // level while the entries are converted.
  [[gnu::noinline]] Step read_typed(PyObject* dict, Value& out);
  Step read_tag(const RuleKeys& keys, Value& out);
  Step read_money_shape(const RuleKeys& keys, Value& out);
  Step read_amount(PyObject* amount, Decimal& out);

  // Charges and counts a container of `size` members as it is opened and polls for an interrupt
  // when due (ConversionPoll, boundary.h): false, with the conversion error set, past the size
  // bound, or with no exception set once the call is interrupted. A poll may run Python code: it
  // counts as foreign code (the container is read only after it).
  bool opened(Py_ssize_t size) {
    if (!poll_.opened(size)) {
      raise_error(PyExc_TypeError, kConversionTooLarge);
      return false;
    }
    return !poll_.poll_due(foreign_);
  }
  // Counts down the members of one container: every kInterruptPollValues of them, and whenever
  // 1 MiB of text was counted, it polls; true once the call is interrupted.
  bool member_done(std::uint32_t& countdown) {
    if (--countdown != 0) return poll_.poll_due(foreign_);
    countdown = kInterruptPollValues;
    return poll_.poll_now(foreign_);
  }
  // The text of an exact str or a str subclass as a value (charged), or nullopt with an
  // exception set, or with none once the call is interrupted: a text longer than one piece is
  // copied in pieces of kInterruptPieceBytes with a poll after each (the caller holds `obj`).
  std::optional<Value> text_value(PyObject* obj);
  // A member of the map that `rows` has open, converted (a text of up to ObjectRows::kTextBytes
  // is made in the rows' memory).
  std::optional<Value> row_member(PyObject* obj, zux::ObjectRows& rows);
  // Charges a text; false, with the conversion error set, past the size bound.
  bool charge_text(std::size_t bytes) {
    if (poll_.charge_text(bytes)) return true;
    raise_error(PyExc_TypeError, kConversionTooLarge);
    return false;
  }

  int depth_ = 0;
  const int depth_limit_ = conversion_depth_limit();
  // Counts the reads that may have run Python code (objects of other types than the exact
  // built-in ones, lookups in dicts that are not plain, polls for an interrupt). While it stays
  // the same, every dict being read is as it was, and its iteration gives each of its keys once.
  std::uint64_t foreign_ = 0;
  ConversionPoll poll_{kExpressionValueBytes};
};

// Rule 3: an int from -2^63 to 2^64 - 1, or any object accepted as an index.
Step ToValue::read_index(PyObject* obj, Value& out) {
  if (!PyLong_Check(obj) && !PyIndex_Check(obj)) return Step::NotApplicable;
  Ref index(PyNumber_Index(obj));
  if (!index) return clear_ordinary_error() ? Step::NotApplicable : Step::Failed;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return Step::Failed;
  if (overflow > 0) {
    // 2^63 .. 2^64 - 1 are read exactly too; anything larger is read as a double.
    const unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return Step::Failed;
      PyErr_Clear();
      return Step::NotApplicable;
    }
    out = Value::number(Decimal::from_u64(u));
    return Step::Done;
  }
  if (overflow != 0) return Step::NotApplicable;  // too large: read as a double
  out = Value::number(Decimal::from_i64(v));
  return Step::Done;
}

// Rule 4: an object the interpreter converts to a double.
Step ToValue::read_double(PyObject* obj, Value& out) {
  const double d = PyFloat_AsDouble(obj);
  if (d == -1.0 && PyErr_Occurred()) {
    return clear_ordinary_error() ? Step::NotApplicable : Step::Failed;
  }
  const auto decimal = zux::decimal_from_double(d);
  out = decimal ? Value::number(*decimal) : Value();
  return Step::Done;
}

std::optional<Value> ToValue::convert(PyObject* obj) {
  // Lists and dicts recurse through this frame, so it holds nothing else; the exact containers
  // take their rule directly.
  if (PyList_CheckExact(obj)) return convert_list(obj);
  if (PyDict_CheckExact(obj)) return convert_dict(obj);
  return convert_other(obj);
}

std::optional<Value> ToValue::convert_other(PyObject* obj) {
  if (obj == Py_None) return Value();
  if (obj == Py_True || obj == Py_False) return Value::boolean(obj == Py_True);

  // The exact built-in types take their rule directly, without any lookup; an int beyond 64 bits
  // and everything else go through the rules in order.
  if (PyUnicode_CheckExact(obj)) return text_value(obj);
  if (PyLong_CheckExact(obj)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) return std::nullopt;
      return Value::number(Decimal::from_i64(v));
    }
  } else if (PyFloat_CheckExact(obj)) {
    const auto decimal = zux::decimal_from_double(PyFloat_AsDouble(obj));
    return decimal ? Value::number(*decimal) : Value();
  }

  // Here: an exact int beyond 64 bits, or any other type (subclasses of the built-in types too).
  ++foreign_;
  Value out;
  if (!PyLong_CheckExact(obj) && is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return std::nullopt;
    return Value::boolean(truth != 0);
  }
  Step step = read_index(obj, out);
  if (step == Step::Done) return out;
  if (step == Step::Failed) return std::nullopt;
  step = read_double(obj, out);
  if (step == Step::Done) return out;
  if (step == Step::Failed) return std::nullopt;
  if (PyUnicode_Check(obj)) {
    return text_value(obj);
  } else if (PyList_Check(obj)) {
    return convert_list(obj);
  } else if (PyDict_Check(obj)) {
    return convert_dict(obj);
  }
  raise_cannot_convert(obj);
  return std::nullopt;
}

std::optional<Value> ToValue::text_value(PyObject* obj) {
  std::string_view text;
  if (utf8(obj, text) != Step::Done || !charge_text(text.size())) return std::nullopt;
  // A short text is polled for with the member it is (member_done).
  if (text.size() <= qv::platform::kInterruptPieceBytes) return Value::string(std::string(text));
  std::string copy;
  copy.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t size = std::min(qv::platform::kInterruptPieceBytes, text.size() - offset);
    copy.append(text.data() + offset, size);
    offset += size;
    if (poll_.poll_now(foreign_)) return std::nullopt;
  }
  return Value::string(std::move(copy));
}

std::optional<Value> ToValue::row_member(PyObject* obj, zux::ObjectRows& rows) {
  if (!PyUnicode_CheckExact(obj)) return convert(obj);
  std::string_view text;
  if (utf8(obj, text) != Step::Done) return std::nullopt;
  if (text.size() > zux::ObjectRows::kTextBytes) return text_value(obj);
  if (!charge_text(text.size())) return std::nullopt;
  return rows.text(text);
}

std::optional<Value> ToValue::convert_list(PyObject* list) {
  NestingScope scope(depth_, depth_limit_, kToValue);
  if (!scope.ok()) return std::nullopt;
  zux::ValueVec elements;
  // An element's conversion may run Python code that shrinks the list: read at most the
  // original length and never past the current one.
  const Py_ssize_t initial = PyList_Size(list);
  if (!opened(initial)) return std::nullopt;
  elements.reserve(static_cast<std::size_t>(initial));
  // The dict elements are made together, so that dropping a long list of them is quick (an
  // interrupted call drops what it converted).
  zux::ObjectRows rows;
  std::uint32_t countdown = kInterruptPollValues;
  for (Py_ssize_t i = 0; i < std::min(initial, PyList_Size(list)); ++i) {
    Ref item = borrow(PyList_GetItem(list, i));
    if (!item) return std::nullopt;
    auto v = PyDict_CheckExact(item.get()) ? convert_dict(item.get(), &rows) : convert(item.get());
    if (!v) return std::nullopt;
    elements.push_back(std::move(*v));
    if (member_done(countdown)) return std::nullopt;
  }
  return Value::array(std::move(elements));
}

template <class Insert>
bool ToValue::entries(PyObject* dict, Insert&& insert, zux::ObjectRows* rows) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  const std::uint64_t foreign_at_start = foreign_;
  bool distinct = true;
  std::uint32_t countdown = kInterruptPollValues;
  for (;;) {
    // A value's conversion can run Python code (__index__, __float__) that adds or removes
    // entries of this dict: the conversion fails with RuntimeError, as for documents (for an
    // extension function's result, that becomes the call's diagnostic as its own errors do).
    if (PyDict_Size(dict) != size) {
      raise_error(PyExc_RuntimeError, kDictChangedSize);
      return false;
    }
    if (!PyDict_Next(dict, &pos, &key, &value)) return true;
    Ref key_ref = borrow(key);
    Ref value_ref = borrow(value);
    if (!PyUnicode_Check(key)) {
      raise_key_not_str(key);
      return false;
    }
    std::string_view name;
    if (utf8(key, name) != Step::Done || !charge_text(name.size())) return false;
    // Exact str keys of one dict are distinct texts; a str-subclass key may repeat the text of
    // any key, so from the first one on every key is looked up before it goes in. So is every
    // key once Python code may have changed the dict: its iteration may then repeat a key.
    distinct = distinct && PyUnicode_CheckExact(key) && foreign_ == foreign_at_start;
    std::string owned(name);
    auto converted = rows ? row_member(value_ref.get(), *rows) : convert(value_ref.get());
    if (!converted) return false;
    insert(std::move(owned), std::move(*converted), distinct);
    // A poll's signal handler may change the dict: the size check above sees it.
    if (member_done(countdown)) return false;
  }
}

std::optional<Value> ToValue::convert_dict(PyObject* dict, zux::ObjectRows* rows) {
  NestingScope scope(depth_, depth_limit_, kToValue);
  if (!scope.ok()) return std::nullopt;
  Value out;
  const Step step = read_typed(dict, out);
  if (step == Step::Done) return out;
  if (step == Step::Failed) return std::nullopt;
  const Py_ssize_t size = PyDict_Size(dict);
  if (!opened(size)) return std::nullopt;
  zux::ObjectMap single;
  zux::ObjectMap& map = rows ? rows->open(static_cast<std::size_t>(size)) : single;
  if (!rows) map.reserve(static_cast<std::size_t>(size));
  const bool ok = entries(dict, [&map](std::string&& key, Value&& value, bool distinct) {
    if (distinct) {
      map.insert_new(std::move(key), std::move(value));
    } else {
      zux::object_insert(map, std::move(key), std::move(value));
    }
  }, rows);
  if (!ok) return std::nullopt;
  return rows ? rows->close() : Value::object(std::move(single));
}

Step ToValue::read_typed(PyObject* dict, Value& out) {
  const RuleKeys keys(dict);
  if (!keys.plain()) ++foreign_;
  const Step step = read_tag(keys, out);
  if (step != Step::NotApplicable) return step;
  return read_money_shape(keys, out);
}

// Dict rule 1: a str `__zux_type__` of "date", "datetime", "money" or "number".
Step ToValue::read_tag(const RuleKeys& keys, Value& out) {
  Ref tag_ref;
  std::string_view tag;
  Step step = dict_str(keys, Key::Tag, tag_ref, tag);
  if (step != Step::Done) return step;
  if (tag == "date" || tag == "datetime") {
    Ref text_ref;
    std::string_view text;
    step = dict_str(keys, Key::Value, text_ref, text);
    if (step != Step::Done) return step;
    std::string literal = "@";
    literal.append(text);
    if (auto d = zux::parse_datetime_literal(literal)) {
      out = Value::date(*d);
      return Step::Done;
    }
    if (auto d = zux::parse_date_literal(literal)) {
      out = Value::date(*d);
      return Step::Done;
    }
    return Step::NotApplicable;
  }
  if (tag == "money") {
    // A missing or non-str amount reads as "0".
    std::string_view amount = "0";
    std::string_view currency;
    const Ref amount_obj = keys.get(Key::Amount);
    if (amount_obj && PyUnicode_Check(amount_obj.get()) &&
        utf8(amount_obj.get(), amount) == Step::Failed) {
      return Step::Failed;
    }
    Ref currency_ref;
    if (dict_str(keys, Key::Currency, currency_ref, currency) == Step::Failed) return Step::Failed;
    const auto value = zux::read_tagged_decimal(amount);
    const auto code = zux::parse_currency_code(currency);
    out = value && code ? Value::money(zux::MoneyValue{*value, *code}) : Value();
    return Step::Done;
  }
  if (tag == "number") {
    Ref text_ref;
    std::string_view text;
    step = dict_str(keys, Key::Value, text_ref, text);
    if (step != Step::Done) return step;
    const auto value = zux::read_tagged_decimal(text);
    out = value ? Value::number(*value) : Value();
    return Step::Done;
  }
  return Step::NotApplicable;
}

// The amount of the money shape: an int from -2^63 to 2^64 - 1 exactly, else a double-convertible
// object through the decimal's reading of a double, else a str read as a tagged number text.
Step ToValue::read_amount(PyObject* amount, Decimal& out) {
  if (PyLong_Check(amount)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(amount, &overflow);
    if (v == -1 && PyErr_Occurred()) return Step::Failed;
    if (overflow == 0) {
      out = Decimal::from_i64(v);
      return Step::Done;
    }
    if (overflow > 0) {
      // 2^63 .. 2^64 - 1 are exact too, as for a plain int; only larger ones go through a double.
      const unsigned long long u = PyLong_AsUnsignedLongLong(amount);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return Step::Failed;
        PyErr_Clear();
      } else {
        out = Decimal::from_u64(u);
        return Step::Done;
      }
    }
  }
  const double d = PyFloat_AsDouble(amount);
  if (d == -1.0 && PyErr_Occurred()) {
    if (!clear_ordinary_error()) return Step::Failed;
  } else {
    const auto decimal = zux::decimal_from_double(d);
    if (!decimal) return Step::NotApplicable;
    out = *decimal;
    return Step::Done;
  }
  if (!PyUnicode_Check(amount)) return Step::NotApplicable;
  std::string_view text;
  const Step step = utf8(amount, text);
  if (step != Step::Done) return step;
  const auto decimal = zux::read_tagged_decimal(text);
  if (!decimal) return Step::NotApplicable;
  out = *decimal;
  return Step::Done;
}

// Dict rule 2: `currency` a str and `amount` present, both readable.
Step ToValue::read_money_shape(const RuleKeys& keys, Value& out) {
  // Held: reading the amount may run the object's own methods.
  Ref currency = keys.get(Key::Currency);
  Ref amount = keys.get(Key::Amount);
  if (!currency || !PyUnicode_Check(currency.get()) || !amount) return Step::NotApplicable;
  Decimal value;
  const Step step = read_amount(amount.get(), value);
  if (step != Step::Done) return step;
  std::string_view text;
  if (const Step s = utf8(currency.get(), text); s != Step::Done) return s;
  const auto code = zux::parse_currency_code(text);
  if (!code) return Step::NotApplicable;
  out = Value::money(zux::MoneyValue{value, *code});
  return Step::Done;
}

// ---------------------------------------------------------------------------------------------
// Value to Python

PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* number_to_py(const Decimal& d) {
  if (const auto i = d.to_i64()) return PyLong_FromLongLong(*i);
  if (const auto u = d.to_u64()) return PyLong_FromUnsignedLongLong(*u);
  return PyFloat_FromDouble(d.to_double());
}

// Sets dict[key] = value, taking ownership of `value`; false with an exception set. The key is
// the kept str of its text (key_to_py), as the keys of converted documents are.
bool set_item(PyObject* dict, std::string_view key, PyObject* value) {
  Ref owned(value);
  if (!owned) return false;
  const Ref k(key_to_py(key));
  return k && PyDict_SetItem(dict, k.get(), owned.get()) == 0;
}

// The conversion of an expression value to Python. Every value it builds (a tagged value's dict
// and each of its members too) is charged to the call's result bound with its text and keys, and
// polls for an interrupt (ResultCharge, boundary.h): a value whose shared arrays stand for more
// than the bound fails with TypeError `kResultTooLarge` once its count passes it, and an
// interrupted conversion fails with no exception set.
class ToPy {
 public:
  explicit ToPy(bool tagged) : tagged_(tagged) {}
  PyObject* convert(const Value& v);

 private:
  bool count(std::uint64_t text_bytes);
  PyObject* tag_str(std::string_view tag);
  PyObject* tag_dict(std::string_view tag, std::string_view key, std::string_view text);
  PyObject* money(const zux::MoneyValue& m);
  PyObject* array(const zux::ValueVec& elements);
  PyObject* object(const zux::ObjectMap& entries);

  bool tagged_;
  // The tag texts' str objects, made at first use and shared by every tagged value of the
  // conversion: a str is immutable, so the result reads the same, and a million tagged numbers
  // make (and, once dropped, free) a million objects fewer.
  struct KeptTag {
    std::string_view text;
    Ref str;
  };
  KeptTag tags_[4] = {{"number", Ref()}, {"date", Ref()}, {"datetime", Ref()}, {"money", Ref()}};
  int depth_ = 0;
  const int depth_limit_ = conversion_depth_limit();
  ResultCharge charge_;
};

constexpr std::string_view kTagKey = "__zux_type__";

// Charges one value about to be built with `text_bytes` of text and keys; false with TypeError
// set past the bound, or with nothing set once the call is interrupted.
bool ToPy::count(std::uint64_t text_bytes) {
  if (!charge_.charge(text_bytes)) {
    raise_error(PyExc_TypeError, kResultTooLarge);
    return false;
  }
  return !charge_.interrupted();
}

// A new reference to the str of `tag`, one of the tags kept in `tags_`.
PyObject* ToPy::tag_str(std::string_view tag) {
  for (KeptTag& kept : tags_) {
    if (kept.text != tag) continue;
    if (!kept.str) kept.str.reset(new_str(tag));
    if (!kept.str) return nullptr;
    Py_INCREF(kept.str.get());
    return kept.str.get();
  }
  return new_str(tag);
}

PyObject* ToPy::tag_dict(std::string_view tag, std::string_view key, std::string_view text) {
  // The dict was charged as the value; its two members are charged here.
  if (!count(kTagKey.size() + tag.size()) || !count(key.size() + text.size())) {
    return nullptr;
  }
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), kTagKey, tag_str(tag)) ||
      !set_item(dict.get(), key, new_str(text))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* ToPy::money(const zux::MoneyValue& m) {
  const auto currency = m.currency_str();
  if (!count(std::string_view("currency").size() + currency.size())) return nullptr;
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  if (tagged_) {
    const std::string amount = m.amount.to_string();
    if (!count(kTagKey.size() + std::string_view("money").size()) ||
        !count(std::string_view("amount").size() + amount.size()) ||
        !set_item(dict.get(), kTagKey, tag_str("money")) ||
        !set_item(dict.get(), "amount", new_str(amount))) {
      return nullptr;
    }
  } else if (!count(std::string_view("amount").size()) ||
             !set_item(dict.get(), "amount", number_to_py(m.amount))) {
    return nullptr;
  }
  if (!set_item(dict.get(), "currency", new_str(currency))) return nullptr;
  return dict.release();
}

PyObject* ToPy::array(const zux::ValueVec& elements) {
  NestingScope scope(depth_, depth_limit_, kFromValue);
  if (!scope.ok()) return nullptr;
  Ref list(PyList_New(static_cast<Py_ssize_t>(elements.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    PyObject* item = convert(elements[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
  }
  return list.release();
}

PyObject* ToPy::object(const zux::ObjectMap& entries) {
  NestingScope scope(depth_, depth_limit_, kFromValue);
  if (!scope.ok()) return nullptr;
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : entries) {
    // The member's key; the value charges itself.
    if (!charge_.charge_key(key.size())) {
      raise_error(PyExc_TypeError, kResultTooLarge);
      return nullptr;
    }
    Ref k(new_str(key));
    if (!k) return nullptr;
    Ref v(convert(value));
    if (!v) return nullptr;
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* ToPy::convert(const Value& v) {
  switch (v.kind()) {
    case zux::ValueKind::Null:
      if (!count(0)) return nullptr;
      Py_INCREF(Py_None);
      return Py_None;
    case zux::ValueKind::Boolean:
      if (!count(0)) return nullptr;
      return PyBool_FromLong(v.as_boolean() ? 1 : 0);
    case zux::ValueKind::Number:
      if (!count(0)) return nullptr;
      if (tagged_) return tag_dict("number", "value", v.as_number().to_string());
      return number_to_py(v.as_number());
    case zux::ValueKind::String:
      if (!count(v.as_string().size())) return nullptr;
      return new_str(v.as_string());
    case zux::ValueKind::Date: {
      const zux::DateValue& d = v.as_date();
      const std::string text = d.fmt();
      if (!count(tagged_ ? 0 : text.size())) return nullptr;
      if (!tagged_) return new_str(text);
      return tag_dict(d.kind == zux::DateKind::DateTime ? "datetime" : "date", "value", text);
    }
    case zux::ValueKind::Array:
      if (!count(0)) return nullptr;
      return array(v.as_array());
    case zux::ValueKind::Object:
      if (!count(0)) return nullptr;
      return object(v.as_object());
    case zux::ValueKind::Money:
      if (!count(0)) return nullptr;
      return money(v.as_money());
  }
  return raise_error(PyExc_SystemError, "unknown value kind");
}

// Nesting beyond the bound is a value that cannot be converted: the RecursionError of the depth
// check becomes a TypeError with the same message.
void recursion_to_type_error() {
  if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_RecursionError)) return;
  const TakenException taken = take_exception();
  raise_error(PyExc_TypeError, exception_message(taken.value.get()));
}

}  // namespace

std::optional<Value> py_to_value(PyObject* obj) {
  std::optional<Value> out = ToValue().convert(obj);
  if (!out) recursion_to_type_error();
  return out;
}

PyObject* value_to_py(const Value& value) {
  const CollectorPaused paused;
  return ToPy(false).convert(value);
}

PyObject* value_to_tagged_py(const Value& value) {
  const CollectorPaused paused;
  return ToPy(true).convert(value);
}

namespace {

// The entries of a fields dict into a new `Map` through `insert(map, key, value, distinct)`, which
// must let a later entry of the same text (str-subclass keys) replace the value.
template <class Map, class Insert>
std::optional<Map> fields_dict_to(PyObject* dict, Insert insert) {
  if (!PyDict_Check(dict)) {
    raise_cannot_convert(dict);
    return std::nullopt;
  }
  Map map;
  map.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  ToValue converter;
  const bool ok = converter.entries(
      dict, [&map, &insert](std::string&& key, Value&& value, bool distinct) {
        insert(map, std::move(key), std::move(value), distinct);
      });
  if (!ok) {
    recursion_to_type_error();
    return std::nullopt;
  }
  return map;
}

}  // namespace

std::optional<zux::ValueMap> fields_dict_to_map(PyObject* dict) {
  return fields_dict_to<zux::ValueMap>(
      dict, [](zux::ValueMap& map, std::string&& key, Value&& value, bool) {
        // One hash of the key.
        map.insert_or_assign(std::move(key), std::move(value));
      });
}

std::optional<zux::ObjectMap> fields_dict_to_object(PyObject* dict) {
  return fields_dict_to<zux::ObjectMap>(
      dict, [](zux::ObjectMap& map, std::string&& key, Value&& value, bool distinct) {
        if (distinct) {
          map.insert_new(std::move(key), std::move(value));
        } else {
          map.insert(std::move(key), std::move(value));
        }
      });
}

}  // namespace quorvane::py
