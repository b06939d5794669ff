#include "quorvane/py/py_json_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "quorvane/py/arena.h"
#include "quorvane/py/boundary.h"
#include "qv/platform/stack.h"

namespace quorvane::py {
namespace {

namespace json = boost::json;

// Nesting levels kept short of the conversion's bound: the bound depends on the stack room left
// where it is read, which differs a little between this walk and the conversion, so a document
// this close to it takes the conversion road, which decides.
constexpr int kDepthMargin = 2;
constexpr std::size_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// The PlainKey of each exact str key met before in one read, by object: documents repeat the
// same key objects (every item of a list has the same few), and a hit costs less than asking
// the interpreter. Direct-mapped; a miss makes a new PlainKey in the arena. No reference is
// taken: the document holds every key, and nothing can change it while it is read.
class KeyCache {
 public:
  explicit KeyCache(ArenaResource& arena) : arena_(arena) {}

  // The key's PlainKey, or nullptr when it has no UTF-8 form (a lone surrogate; no exception
  // left set).
  const PlainKey* get(PyObject* key) {
    const auto address = reinterpret_cast<std::uintptr_t>(key);
    Slot& slot = slots_[(address >> 4 ^ address >> 12) & (kSlots - 1)];
    if (slot.object == key) return slot.key;
    const char* text = nullptr;
    std::uint32_t size = 0;
    if (!utf8(key, text, size)) return nullptr;
    const std::string_view name(text, size);
    slot.key = new (arena_.allocate(sizeof(PlainKey), alignof(PlainKey)))
        PlainKey{name, qv::platform::schema_detail::NameKey::of(name)};
    slot.object = key;
    return slot.key;
  }

  static bool utf8(PyObject* s, const char*& text, std::uint32_t& size) {
    Py_ssize_t n = 0;
    text = PyUnicode_AsUTF8AndSize(s, &n);
    if (text == nullptr) {
      PyErr_Clear();
      return false;
    }
    if (static_cast<std::size_t>(n) > kMaxCount) return false;
    size = static_cast<std::uint32_t>(n);
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 512;  // a power of two
  struct Slot {
    PyObject* object = nullptr;
    const PlainKey* key = nullptr;
  };
  ArenaResource& arena_;
  Slot slots_[kSlots];
};

class Reader {
 public:
  explicit Reader(ArenaResource& arena) : arena_(arena), keys_(arena) {}

  [[gnu::always_inline]] bool value(PyObject* o, PlainNode& out) {
    if (Py_TYPE(o) == &PyUnicode_Type) return text(o, out);
    return other(o, out);
  }

  // Strings, the commonest value, are read inline in the loops over elements; everything else
  // comes here, so the loops keep a small frame.
  [[gnu::always_inline]] static bool text(PyObject* o, PlainNode& out) {
    out.kind = json::kind::string;
    return KeyCache::utf8(o, out.text, out.size);
  }

  [[gnu::noinline]] bool other(PyObject* o, PlainNode& out) {
    const PyTypeObject* type = Py_TYPE(o);
    if (type == &PyDict_Type) return dict(o, out);
    if (type == &PyList_Type) return list(o, out);
    if (type == &PyLong_Type) return integer(o, out);
    if (type == &PyFloat_Type) {
      const double d = PyFloat_AsDouble(o);  // cannot fail for an exact float
      if (std::isfinite(d)) {
        out.kind = json::kind::double_;
        out.number = d;
      } else {
        out.kind = json::kind::null;
      }
      return true;
    }
    if (o == Py_None) {
      out.kind = json::kind::null;
      return true;
    }
    if (type == &PyBool_Type) {
      out.kind = json::kind::bool_;
      out.boolean = o == Py_True;
      return true;
    }
    return false;
  }

  // The deepest nesting entered (dicts and lists, the root counted).
  int max_depth() const { return max_depth_; }

  // Whether the conversion's own nesting guard lets it enter `max_depth_` levels here. The
  // interpreter's recursion check fails past a fixed count, so entering the deepest level is
  // all the conversion could ever be refused; entering it here once answers for every branch.
  bool interpreter_allows_depth() const {
    int entered = 0;
    bool ok = true;
    for (; entered < max_depth_; ++entered) {
      if (Py_EnterRecursiveCall(" while converting a Python object to JSON") != 0) {
        PyErr_Clear();
        ok = false;
        break;
      }
    }
    for (int i = 0; i < entered; ++i) Py_LeaveRecursiveCall();
    return ok;
  }

 private:
  // Within 64 bits: signed, or unsigned up to 2^64-1 (the conversion's rule).
  static bool integer(PyObject* o, PlainNode& out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (v >= 0) {
        out.kind = json::kind::uint64;
        out.uint64 = static_cast<std::uint64_t>(v);
      } else {
        out.kind = json::kind::int64;
        out.int64 = v;
      }
      return true;
    }
    if (overflow < 0) return false;
    const unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    out.kind = json::kind::uint64;
    out.uint64 = u;
    return true;
  }

  // One more level of nesting, as the conversion counts it (dicts and lists).
  bool enter() {
    if (depth_ >= limit_) return false;
    ++depth_;
    if (depth_ > max_depth_) max_depth_ = depth_;
    return true;
  }

  bool dict(PyObject* o, PlainNode& out) {
    if (!enter()) return false;
    const Py_ssize_t size = PyDict_Size(o);
    if (static_cast<std::size_t>(size) > kMaxCount) return false;
    auto* members = static_cast<PlainMember*>(arena_.allocate(sizeof(PlainMember) * static_cast<std::size_t>(size),
                                                              alignof(PlainMember)));
    out.kind = json::kind::object;
    out.size = static_cast<std::uint32_t>(size);
    out.members = members;
    Py_ssize_t pos = 0, i = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    // An exact dict whose values run no code has exactly `size` entries throughout.
    while (i < size && PyDict_Next(o, &pos, &key, &item)) {
      if (Py_TYPE(key) != &PyUnicode_Type) return false;
      PlainMember* m = new (&members[i++]) PlainMember{keys_.get(key), PlainNode()};
      if (m->key == nullptr || !value(item, m->value)) return false;
    }
    --depth_;
    return i == size;
  }

  bool list(PyObject* o, PlainNode& out) {
    if (!enter()) return false;
    const Py_ssize_t size = PyList_Size(o);
    if (static_cast<std::size_t>(size) > kMaxCount) return false;
    auto* items = static_cast<PlainNode*>(arena_.allocate(sizeof(PlainNode) * static_cast<std::size_t>(size),
                                                          alignof(PlainNode)));
    out.kind = json::kind::array;
    out.size = static_cast<std::uint32_t>(size);
    out.items = items;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PlainNode* node = new (&items[i]) PlainNode();
      if (!value(PyList_GetItem(o, i), *node)) return false;
    }
    --depth_;
    return true;
  }

  ArenaResource& arena_;  // a final class: its allocation is called directly
  KeyCache keys_;
  int depth_ = 0;
  int max_depth_ = 0;
  const int limit_ = conversion_depth_limit() - kDepthMargin;
};

}  // namespace

bool PlainDocument::read(PyObject* document) {
  // The nodes live in the call's arena; outside a guarded call there is none to hold them.
  CallArena* call = CallArena::current();
  if (call == nullptr) return false;
  const auto reader = std::make_unique<Reader>(call->resource());
  if (!reader->value(document, root_) || !reader->interpreter_allows_depth()) return false;
  root_.nesting = static_cast<std::uint16_t>(std::min(reader->max_depth(), int{UINT16_MAX}));
  return true;
}

json::value plain_to_json(const PlainNode& node) {
  // Nesting is bounded by the read; the stack is checked too, as this can start deep in a walk.
  if (!qv::platform::stack_allows_descent()) {
    throw std::runtime_error("document nested too deep for the stack while it was compared");
  }
  switch (node.kind) {
    case json::kind::bool_:
      return json::value(node.boolean);
    case json::kind::int64:
      return json::value(node.int64);
    case json::kind::uint64:
      return json::value(node.uint64);
    case json::kind::double_:
      return json::value(node.number);
    case json::kind::string:
      return json::value(json::string_view(node.text, node.size));
    case json::kind::array: {
      json::array out;
      out.reserve(node.size);
      for (std::uint32_t i = 0; i < node.size; ++i) out.push_back(plain_to_json(node.items[i]));
      return json::value(std::move(out));
    }
    case json::kind::object: {
      // Keys are distinct: a dict's str keys with a UTF-8 form never share a text.
      json::object out;
      out.reserve(node.size);
      for (std::uint32_t i = 0; i < node.size; ++i) {
        const PlainMember& m = node.members[i];
        out.emplace(m.key->text, plain_to_json(m.value));
      }
      return json::value(std::move(out));
    }
    case json::kind::null:
      break;
  }
  return json::value(nullptr);
}

}  // namespace quorvane::py
