// The registry of host extension functions: the Python callables given as `extension_functions`
// to `evaluate_def` and `evaluate_screener_document_py`, offered to expression evaluation as its
// function host.
//
// `build_extension_registry` checks the dict item by item in its order (key a str, no reserved
// word, no builtin name, value callable; the first failure raises) and holds a strong reference to
// each callable for the duration of the module call. `lookup` accepts every registered name with
// no argument-count limit; `call` converts the arguments to Python (untagged), calls the callable
// on the calling thread with the interpreter lock held, and converts the result back. A failure of
// the callable or of a conversion becomes the error text "{type qualname}: {str}", which the
// evaluator records as a diagnostic; no ordinary exception is left pending.
//
// Exceptions that are not `Exception` subclasses (KeyboardInterrupt, SystemExit, the module's
// panic exception, GeneratorExit) are not turned into diagnostics: the first one is kept, every
// later call answers an error without running Python code, and the module function that ran the
// evaluation must call `restore_pending_exception` afterwards and, when it returns true, return
// nullptr so that the exception propagates to its caller.
//
// Users: the bodies of `evaluate_def` and `evaluate_screener_document_py`.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/py/python.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::py {

class ExtensionRegistry final : public zux::FunctionHost {
 public:
  ExtensionRegistry() = default;
  ~ExtensionRegistry() override;
  ExtensionRegistry(ExtensionRegistry&& other) noexcept;
  ExtensionRegistry& operator=(ExtensionRegistry&& other) noexcept;
  // Not copyable: it owns one reference per callable.
  ExtensionRegistry(const ExtensionRegistry&) = delete;
  ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

  std::optional<zux::ExtensionSignature> lookup(std::string_view name) const override;
  std::expected<zux::Value, std::string> call(std::string_view name,
                                              std::span<const zux::Value> args) override;

  // Re-raises an exception kept back from a callable (see above). Returns true when one was
  // restored; the caller then returns nullptr.
  bool restore_pending_exception();

 private:
  friend bool build_extension_registry(PyObject*, std::optional<ExtensionRegistry>&);
  struct Entry {
    std::string name;
    PyObject* callable;  // strong reference
  };
  const Entry* find_extension(std::string_view name) const;
  void release();

  std::vector<Entry> entries_;
  // An exception that must propagate, as fetched: type, value, traceback (strong references).
  PyObject* pending_type_ = nullptr;
  PyObject* pending_value_ = nullptr;
  PyObject* pending_traceback_ = nullptr;
};

// Builds the registry from `extension_functions` (a dict, or nullptr when the argument was None
// or left out: `out` then stays empty and evaluation runs without a function host). Returns false
// with the Python exception set on the first item that fails its checks (a key that is no str
// or a function that is not callable: TypeError; a key that is not valid Unicode or that names a
// reserved word or a builtin: ValueError), noted with the argument `extension_functions`.
bool build_extension_registry(PyObject* extension_functions,
                              std::optional<ExtensionRegistry>& out);

}  // namespace quorvane::py
