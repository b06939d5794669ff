#include <fmt/format.h>

#include "quorvane/py/binding.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/convert_value.h"
#include "quorvane/py/eval_result.h"
#include "quorvane/py/parse_helpers.h"
#include "quorvane/py/functions.h"
#include "zux/error.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
  kFields,
  kInstances,
  kMipStates,
  kVariables,
  kNowIso,
};

// Calls `handle(name, value)` for each item of a dict in its order, after checking that the key
// is a str. Key and value are held for the duration of the handler, so conversions that run
// Python code cannot free them under us; a handler whose Python code changes the dict's size ends
// the call with RuntimeError, as iterating the dict in Python would.
template <class Handle>
bool each_item(PyObject* dict, Handle&& handle) {
  const Py_ssize_t initial = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    if (PyDict_Size(dict) != initial) {
      raise_error(PyExc_RuntimeError, kDictChangedSize);
      return false;
    }
    if (!PyDict_Next(dict, &pos, &key, &value)) break;
    if (!PyUnicode_Check(key)) {
      raise_error(PyExc_TypeError,
                  fmt::format("'{}' object is not an instance of 'str'", type_qualname(key)));
      return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (!data) return raise_pending_as_value_error() != nullptr;
    Py_INCREF(key);
    Py_INCREF(value);
    const bool ok = handle(std::string(data, static_cast<std::size_t>(size)), value);
    Py_DECREF(key);
    Py_DECREF(value);
    if (!ok) return false;
  }
  return true;
}

// Each (name, value) of a dict converted with py_to_value and handed to `set`.
template <class Set>
bool convert_items(PyObject* dict, Set&& set) {
  return each_item(dict, [&](std::string name, PyObject* value) {
    std::optional<zux::Value> converted = py_to_value(value);
    if (!converted) return false;
    set(std::move(name), std::move(*converted));
    return true;
  });
}

// A flag of a state entry: only a bool (or a NumPy boolean scalar) counts. False with the
// exception set when reading a NumPy scalar raised something other than an ordinary Exception
// (an interrupt must propagate); an ordinary failure reads as "not a bool".
bool state_flag(PyObject* entry, const char* key, bool fallback, bool& out) {
  out = fallback;
  PyObject* v = PyDict_GetItemString(entry, key);  // borrowed; never raises
  if (!v) return true;
  if (PyBool_Check(v)) {
    out = v == Py_True;
    return true;
  }
  Py_INCREF(v);  // the type checks below may run Python code that drops the entry
  bool ok = true;
  if (is_numpy_bool(v)) {
    const int truth = PyObject_IsTrue(v);
    if (truth >= 0) {
      out = truth == 1;
    } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
      PyErr_Clear();
    } else {
      ok = false;
    }
  }
  Py_DECREF(v);
  return ok;
}

}  // namespace

// Evaluates against a full context host built from the arguments; returns the tagged value and
// the diagnostics.
PyObject* eval_zux_detailed(PyObject*, const Args& args) {
  std::optional<zux::Expr> expr = parse_or_value_error(args.str(kExpression));
  if (!expr) return nullptr;

  zux::ContextHost host;
  if (args.present(kFields) &&
      !convert_items(args.obj(kFields), [&](std::string name, zux::Value v) {
        host.set_field(std::move(name), std::move(v));
      })) {
    return note_argument(args, kFields);
  }
  if (args.present(kInstances) &&
      !convert_items(args.obj(kInstances), [&](std::string name, zux::Value v) {
        host.set_instance(std::move(name), std::move(v));
      })) {
    return note_argument(args, kInstances);
  }
  if (args.present(kMipStates) &&
      !each_item(args.obj(kMipStates), [&](std::string path, PyObject* entry) {
        zux::MipState state;
        if (PyDict_Check(entry) &&
            !(state_flag(entry, "valid", true, state.valid) &&
              state_flag(entry, "relevant", true, state.relevant) &&
              state_flag(entry, "readonly", false, state.readonly) &&
              state_flag(entry, "required", false, state.required))) {
          return false;
        }
        host.set_mip_state(std::move(path), state);
        return true;
      })) {
    return note_argument(args, kMipStates);
  }
  if (args.present(kVariables) &&
      !convert_items(args.obj(kVariables), [&](std::string name, zux::Value v) {
        host.set_variable(std::move(name), std::move(v));
      })) {
    return note_argument(args, kVariables);
  }
  if (std::optional<std::string_view> now = args.opt_str(kNowIso)) host.set_now_iso(*now);

  const zux::EvalOutcome outcome = zux::evaluate(*expr, host);

  return eval_result_dict(value_to_tagged_py(outcome.value), outcome.diagnostics);
}

}  // namespace quorvane::py::fn
