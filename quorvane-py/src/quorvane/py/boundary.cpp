#include "quorvane/py/boundary.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <pthread.h>

namespace quorvane::py {

thread_local CallArena* CallArena::current_ = nullptr;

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

namespace {

// The lowest address of the calling thread's stack, or 0 when it cannot be read. Found once per
// thread (for the main thread the C library reads the process's memory map, too slow for every
// call); a thread's stack never moves.
std::uintptr_t stack_low_end() {
  thread_local const std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
  }();
  return low;
}

}  // namespace

int conversion_depth_limit() {
  int limit = std::min(kMaxConversionDepth, Py_GetRecursionLimit());
  const std::uintptr_t low = stack_low_end();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low != 0 && here > low) {
    const std::uintptr_t levels = (here - low) / kStackBytesPerLevel;
    if (levels < static_cast<std::uintptr_t>(limit)) limit = static_cast<int>(levels);
  }
  return limit;
}

PyObject* raise_panic(PyObject* module, std::string_view message) {
  PyObject* type = module ? PyObject_GetAttrString(module, kPanicAttr) : nullptr;
  if (!type) {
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
