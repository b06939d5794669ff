#include "quorvane/py/extensions.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "qv/platform/unicode.h"
#include "quorvane/py/binding.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert_value.h"
#include "zux/evaluator/builtins/catalog.h"

namespace quorvane::py {
namespace {

constexpr std::array<std::string_view, 11> kReservedWords = {
    "true", "false", "null", "let", "in", "if", "then", "else", "and", "or", "not"};

bool is_reserved_or_builtin(std::string_view name) {
  for (std::string_view word : kReservedWords) {
    if (word == name) return true;
  }
  return zux::find_builtin_index(name).has_value();
}

// UTF-8 text of a str, or nullopt with the interpreter's exception set.
std::optional<std::string_view> utf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace

ExtensionRegistry::~ExtensionRegistry() { release(); }

ExtensionRegistry::ExtensionRegistry(ExtensionRegistry&& other) noexcept
    : entries_(std::move(other.entries_)),
      pending_type_(std::exchange(other.pending_type_, nullptr)),
      pending_value_(std::exchange(other.pending_value_, nullptr)),
      pending_traceback_(std::exchange(other.pending_traceback_, nullptr)) {
  other.entries_.clear();
}

ExtensionRegistry& ExtensionRegistry::operator=(ExtensionRegistry&& other) noexcept {
  if (this != &other) {
    release();
    entries_ = std::move(other.entries_);
    other.entries_.clear();
    pending_type_ = std::exchange(other.pending_type_, nullptr);
    pending_value_ = std::exchange(other.pending_value_, nullptr);
    pending_traceback_ = std::exchange(other.pending_traceback_, nullptr);
  }
  return *this;
}

void ExtensionRegistry::release() {
  for (Entry& e : entries_) Py_XDECREF(e.callable);
  entries_.clear();
  Py_CLEAR(pending_type_);
  Py_CLEAR(pending_value_);
  Py_CLEAR(pending_traceback_);
}

const ExtensionRegistry::Entry* ExtensionRegistry::find_extension(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::optional<zux::ExtensionSignature> ExtensionRegistry::lookup(std::string_view name) const {
  if (!find_extension(name)) return std::nullopt;
  return zux::ExtensionSignature{0, std::nullopt};
}

std::expected<zux::Value, std::string> ExtensionRegistry::call(std::string_view name,
                                                               std::span<const zux::Value> args) {
  const Entry* entry = find_extension(name);
  if (!entry) {
    return std::unexpected(
        fmt::format("extension '{}' is not registered", qv::platform::message_excerpt(name)));
  }
  if (pending_type_) {
    // An interrupt or exit is on its way out: run no more Python code.
    return std::unexpected(std::string("evaluation interrupted"));
  }

  // Takes the raised exception: kept back when it must propagate, else turned into text.
  const auto failure = [this]() -> std::unexpected<std::string> {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (!value) {
      Py_XDECREF(type);
      Py_XDECREF(traceback);
      return std::unexpected(std::string("unknown: <exception str() failed>"));
    }
    // Decided by the exception's type alone: an instance check may consult `__class__`, which
    // the exception can override to raise, leaving a second exception pending.
    if (!PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(PyExc_Exception))) {
      pending_type_ = type;
      pending_value_ = value;
      pending_traceback_ = traceback;
      return std::unexpected(std::string("evaluation interrupted"));
    }
    std::string text = exception_text(value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return std::unexpected(std::move(text));
  };

  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
  if (!tuple) return failure();
  {
    // The arguments are no part of the call's result: they have a result bound of their own.
    const OwnResultBound own;
    for (std::size_t i = 0; i < args.size(); ++i) {
      PyObject* item = value_to_py(args[i]);
      if (!item) {
        Py_DECREF(tuple);
        // An interrupted conversion sets no exception: the call is on its way out.
        if (!PyErr_Occurred()) return std::unexpected(std::string("evaluation interrupted"));
        return failure();
      }
      PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item);  // steals `item`
    }
  }
  // Keep the callable alive through the call even if the callable drops the last other reference.
  PyObject* callable = entry->callable;
  Py_INCREF(callable);
  PyObject* result = PyObject_CallObject(callable, tuple);
  Py_DECREF(callable);
  Py_DECREF(tuple);
  if (!result) return failure();
  std::optional<zux::Value> value;
  {
    // The result is no argument of the call: it has a conversion bound of its own, and the
    // evaluation charges what it keeps of it.
    const OwnConversionBound own;
    value = py_to_value(result);
  }
  Py_DECREF(result);
  if (!value) return failure();
  return std::move(*value);
}

bool ExtensionRegistry::restore_pending_exception() {
  if (!pending_type_) return false;
  PyErr_Restore(pending_type_, pending_value_, pending_traceback_);  // steals all three
  pending_type_ = pending_value_ = pending_traceback_ = nullptr;
  return true;
}

bool build_extension_registry(PyObject* extension_functions,
                              std::optional<ExtensionRegistry>& out) {
  out.reset();
  if (!extension_functions) return true;
  ExtensionRegistry registry;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // Every failure names the argument as a failed conversion of any other argument does.
  const auto fail = [] {
    note_argument("extension_functions");
    return false;
  };
  while (PyDict_Next(extension_functions, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      raise_error(PyExc_TypeError,
                  fmt::format("'{}' object is not an instance of 'str'", type_qualname(key)));
      return fail();
    }
    const std::optional<std::string_view> name = utf8(key);
    if (!name) {
      raise_pending_as_value_error();
      return fail();
    }
    if (is_reserved_or_builtin(*name)) {
      raise_error(PyExc_ValueError,
                  fmt::format("cannot register extension '{}': conflicts with reserved word or "
                              "built-in function",
                              *name));
      return fail();
    }
    if (!PyCallable_Check(value)) {
      raise_error(PyExc_TypeError, fmt::format("extension function '{}' is not callable",
                                                   qv::platform::message_excerpt(*name)));
      return fail();
    }
    registry.entries_.push_back(ExtensionRegistry::Entry{std::string(*name), nullptr});
    Py_INCREF(value);
    registry.entries_.back().callable = value;
  }
  out.emplace(std::move(registry));
  return true;
}

}  // namespace quorvane::py
