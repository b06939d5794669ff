/*
 * Ties each conversion's size charge to the current call's totals, decides how an interrupted call
 * ends, bounds conversion depth, and raises Python errors. ConversionPoll and ResultCharge read
 * CallArena::current() when built, so only those made inside a guarded call share its totals.
 * CallInterrupt::check keeps a handler's exception, which finish raises later. Every raise helper
 * returns nullptr.
 */
#include "quorvane/py/boundary.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "qv/platform/stack.h"

namespace quorvane::py {

thread_local CallArena* CallArena::current_ = nullptr;

ConversionPoll::ConversionPoll(std::uint64_t value_bytes) : value_bytes_(value_bytes) {
  CallArena* arena = CallArena::current();
  std::uint64_t* total = arena ? arena->conversion_total() : nullptr;
  // A null total, which an OwnBound sets, sends the charge to own_.
  charged_ = total ? total : &own_;
  add(value_bytes_);  // the converted value itself
  // With the value already charged, the first poll comes 4,096 values' worth later.
  set_next_poll();
}

ResultCharge::ResultCharge() noexcept {
  CallArena* arena = CallArena::current();
  std::uint64_t* total = arena ? arena->result_total() : nullptr;
  charged_ = total ? total : &own_;
  set_next_poll();
}

PyObject* raise_error(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (!text) {
    // Invalid UTF-8 in a message is an internal fault; keep the text readable anyway.
    PyErr_Clear();
    text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) return nullptr;
  }
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

bool CallInterrupt::check(void* self) noexcept {
  // PyErr_CheckSignals returns 0 when no handler raised.
  if (PyErr_Occurred() || PyErr_CheckSignals() == 0) return false;
  static_cast<CallInterrupt*>(self)->pending_ = take_exception();
  return true;
}

PyObject* CallInterrupt::finish(PyObject* result) noexcept {
  // An interrupted call drops its result and any exception it set.
  if (!scope_.interrupted()) return result;
  Py_XDECREF(result);
  PyErr_Clear();
  if (scope_.out_of_memory()) {
    PyErr_NoMemory();
    return nullptr;
  }
  // The kept parts are released, so the interpreter takes ownership of them.
  PyErr_Restore(pending_.type.release(), pending_.value.release(), pending_.traceback.release());
  return nullptr;
}

int conversion_depth_limit() {
  int limit = std::min(kMaxConversionDepth, Py_GetRecursionLimit());
  const std::size_t levels = qv::platform::stack_nesting_levels();
  // With a recursion limit of 1000 and a stack that holds 600 levels, the answer is 600.
  if (levels < static_cast<std::size_t>(limit)) limit = static_cast<int>(levels);
  return limit;
}

PyObject* raise_panic(PyObject* module, std::string_view message) {
  PyObject* type = module ? PyObject_GetAttrString(module, kPanicAttr) : nullptr;
  if (!type) {
    // With no module, or no panic attribute on it, SystemError is raised instead.
    PyErr_Clear();
    return raise_error(PyExc_SystemError, message);
  }
  raise_error(type, message);
  Py_DECREF(type);
  return nullptr;
}

PyObject* raise_panic(std::string_view message) {
  PyObject* module = PyImport_ImportModule("quorvane._native");
  if (!module) PyErr_Clear();
  raise_panic(module, message);
  Py_XDECREF(module);
  return nullptr;
}

PyObject* not_implemented(const char* function) {
  std::string text = std::string(function) + "() is not implemented yet in this build";
  return raise_error(PyExc_NotImplementedError, text);
}

}  // namespace quorvane::py
