/*
 * Binds the arguments of a CPython vectorcall to a FunctionSpec and converts each one by its
 * declared kind, using helpers that read type names and exception text without leaving an error
 * pending. bind_arguments first checks the positional count. It then places positional values and
 * keyword values by parameter name into one slot per parameter, reports missing required
 * parameters, and checks each filled slot against its ParamKind, storing text views, object
 * pointers and flags in Args. Wrong shapes raise TypeError with messages worded like the
 * interpreter's. A str that cannot be encoded becomes a ValueError through
 * raise_pending_as_value_error, and note_argument then tags it with the argument's name.
 */
#include "quorvane/py/binding.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "qv/platform/unicode.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/pyref.h"

namespace quorvane::py {
namespace {


// Gives empty text when the attribute is missing, is not a str or cannot be encoded as UTF-8, and
// clears any error, so callers can compare the result without checking for a pending exception.
std::string attr_text(PyObject* obj, const char* name) {
  Ref value(PyObject_GetAttrString(obj, name));
  if (!value.get()) {
    PyErr_Clear();
    return {};
  }
  if (!PyUnicode_Check(value.get())) return {};
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (!text) {
    PyErr_Clear();
    return {};
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// The UTF-8 text of a str whose code points cannot all be encoded, with those escaped.
std::string escaped_text(PyObject* str) {
  Ref bytes(PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace"));
  if (!bytes.get()) {
    PyErr_Clear();
    return "?";
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return "?";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

void raise_type_error(const std::string& text) { PyErr_SetString(PyExc_TypeError, text.c_str()); }

// None gets its own wording: "argument 'x': 'None' is not an instance of 'str'", against "'int'
// object is not an instance of 'str'" for other values.
void raise_kind_error(const char* param, PyObject* given, const char* expected) {
  if (given == Py_None) {
    raise_type_error(fmt::format("argument '{}': 'None' is not an instance of '{}'", param, expected));
  } else {
    raise_type_error(fmt::format("argument '{}': '{}' object is not an instance of '{}'", param,
                                 type_qualname(given), expected));
  }
}

// Joins the names the way the interpreter lists them: two give 'a' and 'b'; three give 'a', 'b',
// and 'c', because only the last gap gets ", and ".
std::string join_missing(const std::string* names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (count == 2) out += " and ";
      else if (i + 1 == count) out += ", and ";
      else out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

// A NumPy boolean scalar, recognised by its type's module and name so that NumPy is never imported.
bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  // The module is read from the type object; attr_text yields empty text on any failure, so such
  // types are simply not NumPy booleans.
  if (attr_text(type, "__module__") != "numpy") return false;
  std::string name = attr_text(type, "__name__");
  return name == "bool_" || name == "bool";
}

std::string type_qualname(PyObject* obj) {
  std::string name = attr_text(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__");
  // Falls back to "unknown" when __qualname__ cannot be read as text.
  return name.empty() ? std::string("unknown") : name;
}

std::string exception_message(PyObject* value) {
  // A null value or a failing str() yields the placeholder, and the error from str() is cleared.
  Ref str(value ? PyObject_Str(value) : nullptr);
  const char* utf8 = nullptr;
  Py_ssize_t size = 0;
  if (str) utf8 = PyUnicode_AsUTF8AndSize(str.get(), &size);
  if (!utf8) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string exception_text(PyObject* value) {
  // Builds "TypeName: message", for example "ValueError: bad input".
  std::string text = value ? type_qualname(value) : std::string("unknown");
  text += ": ";
  text += exception_message(value);
  return text;
}

std::string type_name(PyObject* obj) {
  // Uses __name__, so nested classes appear without their enclosing names, unlike type_qualname.
  std::string name = attr_text(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__");
  return name.empty() ? std::string("unknown") : name;
}

namespace {

// Adds `note` to the exception's notes: `add_note` where the interpreter has it (3.11 and
// later); on 3.10, which has none, the list `__notes__` that 3.11 keeps, made or extended
// directly, so the note is there for whoever reads it. A failure to note is no failure of the
// call: the original exception stands.
void add_exception_note(PyObject* exception, const std::string& note) {
  Ref added(PyObject_CallMethod(exception, "add_note", "s", note.c_str()));
  if (added) return;
  // Only an AttributeError means add_note does not exist; any other failure of add_note is dropped
  // and no note is made.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return;
  }
  PyErr_Clear();
  Ref text(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
  if (!text) {
    PyErr_Clear();
    return;
  }
  // A missing __notes__ is replaced by a new empty list set on the exception, which the note is
  // then appended to.
  Ref notes(PyObject_GetAttrString(exception, "__notes__"));
  if (!notes) {
    PyErr_Clear();
    notes.reset(PyList_New(0));
    if (!notes || PyObject_SetAttrString(exception, "__notes__", notes.get()) < 0) {
      PyErr_Clear();
      return;
    }
  }
  // As `add_note` does, only a list is extended; anything else put there is left alone.
  if (PyList_Check(notes.get()) && PyList_Append(notes.get(), text.get()) < 0) PyErr_Clear();
}

}  // namespace

PyObject* note_argument(const Args& args, std::size_t i, std::optional<std::size_t> element) {
  return note_argument(args.name(i), element);
}

// Only a pending ValueError or TypeError gets a note; any other error, or none, passes through
// untouched. The function always returns nullptr, so a caller can return its result directly.
PyObject* note_argument(const char* name, std::optional<std::size_t> element) {
  if (!PyErr_Occurred() ||
      (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError))) {
    return nullptr;
  }
  // The exception is taken out before add_note runs, because Python calls must not run with an
  // error set, and it is restored afterwards with its original traceback.
  TakenException taken = take_exception();
  const std::string note =
      element ? fmt::format("while converting argument '{}', element {}", name, *element)
              : fmt::format("while converting argument '{}'", name);
  if (taken.value) add_exception_note(taken.value.get(), note);
  PyErr_Restore(taken.type.release(), taken.value.release(), taken.traceback.release());
  return nullptr;
}

PyObject* raise_pending_as_value_error() {
  // MemoryError and exceptions outside Exception, such as KeyboardInterrupt, are left pending as
  // they are; everything else is replaced by a ValueError carrying its "Type: message" text.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_MemoryError) ||
      !PyErr_ExceptionMatches(PyExc_Exception)) {
    return nullptr;
  }
  const TakenException taken = take_exception();
  return raise_error(PyExc_ValueError, exception_text(taken.value.get()));
}

bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Args& out) {
  out.spec_ = &spec;
  const std::size_t nparams = spec.params.size();
  const std::size_t npos = static_cast<std::size_t>(nargs);
  // Agrees with the count, as in "f() takes 2 positional arguments but 3 were given".
  const char* was = npos == 1 ? "was" : "were";
  if (npos > nparams) {
    // With no optional parameters the exact count is reported; otherwise a range, such as "from 1
    // to 3".
    if (spec.required == nparams) {
      raise_type_error(fmt::format("{}() takes {} positional arguments but {} {} given", spec.name,
                                   nparams, npos, was));
    } else {
      raise_type_error(fmt::format("{}() takes from {} to {} positional arguments but {} {} given",
                                   spec.name, spec.required, nparams, npos, was));
    }
    return false;
  }
  // One slot per parameter, null until a positional or keyword value fills it; npos is already at
  // most nparams here.
  std::array<PyObject*, kMaxParams> given{};
  for (std::size_t i = 0; i < npos; ++i) given[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (!key) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (!text) {
      // A name with a lone surrogate (f(**{"\udc80": 1})) names no parameter; report it as the
      // interpreter does, with the unencodable code points escaped.
      PyErr_Clear();
      raise_type_error(fmt::format("{}() got an unexpected keyword argument '{}'", spec.name,
                                   qv::platform::message_excerpt(escaped_text(key))));
      return false;
    }
    std::string_view name(text, static_cast<std::size_t>(size));
    std::size_t index = nparams;
    // A linear search by exact name; the first parameter that matches takes the keyword.
    for (std::size_t i = 0; i < nparams; ++i) {
      if (name == spec.params[i].name) {
        index = i;
        break;
      }
    }
    if (index == nparams) {
      raise_type_error(fmt::format("{}() got an unexpected keyword argument '{}'", spec.name,
                                   qv::platform::message_excerpt(name)));
      return false;
    }
    // The slot was already filled by a positional value or an earlier keyword.
    if (given[index] != nullptr) {
      raise_type_error(fmt::format("{}() got multiple values for argument '{}'", spec.name, name));
      return false;
    }
    // In the vectorcall array, keyword values follow the positional ones, in kwnames order.
    given[index] = args[nargs + k];
  }

  std::string missing[kMaxParams];
  std::size_t nmissing = 0;
  // Only the first spec.required parameters are required, so required parameters come first in the
  // spec. The message says "positional" even when they could be passed by keyword, as the
  // interpreter does.
  for (std::size_t i = 0; i < spec.required; ++i) {
    if (given[i] == nullptr) missing[nmissing++] = spec.params[i].name;
  }
  if (nmissing > 0) {
    raise_type_error(fmt::format("{}() missing {} required positional {}: {}", spec.name, nmissing,
                                 nmissing == 1 ? "argument" : "arguments",
                                 join_missing(missing, nmissing)));
    return false;
  }

  for (std::size_t i = 0; i < nparams; ++i) {
    const ParamSpec& param = spec.params[i];
    PyObject* obj = given[i];
    switch (param.kind) {
      case ParamKind::Str:
      case ParamKind::StrOrNone: {
        // An absent parameter, or None for StrOrNone, leaves the slot unset. None for Str fails
        // the str check below.
        if (obj == nullptr || (obj == Py_None && param.kind == ParamKind::StrOrNone)) break;
        if (!PyUnicode_Check(obj)) {
          raise_kind_error(param.name, obj, "str");
          return false;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        // Encoding fails for a str with lone surrogates. That error becomes a ValueError tagged
        // with the argument's name.
        if (!text) {
          raise_pending_as_value_error();
          note_argument(out, i);
          return false;
        }
        // The view points into the UTF-8 buffer that CPython caches on the str object, so it is
        // valid for as long as the argument object is.
        out.strs_[i] = std::string_view(text, static_cast<std::size_t>(size));
        out.objs_[i] = obj;
        break;
      }
      case ParamKind::DictOrNone:
        if (obj == nullptr || obj == Py_None) break;
        if (!PyDict_Check(obj)) {
          raise_kind_error(param.name, obj, "dict");
          return false;
        }
        out.objs_[i] = obj;
        break;
      case ParamKind::ListOrNone:
        if (obj == nullptr || obj == Py_None) break;
        if (!PyList_Check(obj)) {
          raise_kind_error(param.name, obj, "list");
          return false;
        }
        out.objs_[i] = obj;
        break;
      case ParamKind::BoolOrNone:
        if (obj == nullptr || obj == Py_None) break;
        // Only the two bool singletons pass directly; an int such as 1 is refused, and a NumPy
        // bool is converted through its truth value.
        if (obj == Py_True || obj == Py_False) {
          out.flags_[i] = obj == Py_True;
        } else if (is_numpy_bool(obj)) {
          int truth = PyObject_IsTrue(obj);
          // A failing truth test leaves its own error pending for the caller.
          if (truth < 0) return false;
          out.flags_[i] = truth == 1;
        } else {
          raise_kind_error(param.name, obj, "bool");
          return false;
        }
        out.objs_[i] = obj;
        break;
      case ParamKind::Any:
        // Any stores the slot even when the parameter was not given, in which case it holds
        // nullptr.
        out.objs_[i] = obj;
        break;
      case ParamKind::AnyOrNone:
        if (obj == nullptr || obj == Py_None) break;
        out.objs_[i] = obj;
        break;
    }
  }
  return true;
}

}  // namespace quorvane::py
