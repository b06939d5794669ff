// Small RAII helpers shared by the module's conversions and bindings.
//
// `Ref` owns one new reference (or none) and releases it on scope exit; it is movable, never
// copyable, so ownership is always explicit. `borrow` turns a borrowed reference into an owned one.
// `take_exception` takes the pending exception out of the interpreter, normalized, as owned parts.
// `NestingScope` wraps Py_EnterRecursiveCall/Py_LeaveRecursiveCall around one level of a recursive
// conversion and also counts the conversion's own nesting against a limit read once per call
// (newer interpreters no longer count C code against the recursion limit, and a thread's stack may
// be small): beyond either, RecursionError is set and ok() is false.
// `CollectorPaused` holds the cyclic garbage collector off while a conversion builds a result.
#pragma once

#include "quorvane/py/python.h"

namespace quorvane::py {

class Ref {
 public:
  explicit Ref(PyObject* p = nullptr) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(PyObject* p) {
    PyObject* old = p_;
    p_ = p;
    Py_XDECREF(old);
  }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  PyObject* p_;
};

// A new reference to a borrowed one (or none).
inline Ref borrow(PyObject* p) {
  Py_XINCREF(p);
  return Ref(p);
}

// The pending exception, taken from the interpreter (which then has none) and normalized: `value`
// is the exception instance. All parts are empty when none was pending.
struct TakenException {
  Ref type;
  Ref value;
  Ref traceback;
};

inline TakenException take_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  return TakenException{Ref(type), Ref(value), Ref(traceback)};
}

class NestingScope {
 public:
  // `where` completes the RecursionError text, as " while converting a Python object to JSON".
  NestingScope(int& depth, int limit, const char* where) : depth_(depth) {
    if (depth_ >= limit) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
      return;
    }
    if (Py_EnterRecursiveCall(where) != 0) return;
    ++depth_;
    entered_ = true;
  }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
  ~NestingScope() {
    if (entered_) {
      --depth_;
      Py_LeaveRecursiveCall();
    }
  }
  bool ok() const { return entered_; }

 private:
  int& depth_;
  bool entered_ = false;
};

// Holds the interpreter's cyclic garbage collector off for its lifetime, and turns it back on
// at the end only if it was on. A conversion builds its result out of new dicts and lists that
// cannot form a cycle; left on, the collector would walk them again and again while they are
// built (a full collection over millions of them takes a tenth of a second, and an interrupt
// waits for it) and could run finalizers of unrelated objects midway. The objects still count
// towards the next collection, which runs once the call is back in Python code.
class CollectorPaused {
 public:
  CollectorPaused() : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPaused(const CollectorPaused&) = delete;
  CollectorPaused& operator=(const CollectorPaused&) = delete;
  ~CollectorPaused() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

}  // namespace quorvane::py
