// Argument binding shared by the module's functions that take parameters.
//
// Every parameter is positional-or-keyword. `bind_arguments` fills the parameters from the
// fast-call vector and the keyword names, reports the binding errors with the interpreter's own
// TypeError texts, then checks each typed parameter in parameter order. On failure it returns
// false with a Python exception set, and nothing has been converted or cached. A str parameter
// whose text is not valid Unicode fails as `raise_pending_as_value_error` says, noted with the
// parameter's name.
//
// `Args` borrows: its objects are the caller's references and its string views point into the
// str objects' UTF-8 buffers, so it must not outlive the call that bound it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "quorvane/py/python.h"

namespace quorvane::py {

enum class ParamKind {
  Str,         // a str (or subclass) whose text is valid Unicode; None is refused
  StrOrNone,   // as Str; None or left out is absent
  DictOrNone,  // a dict (or subclass); None or left out is absent
  ListOrNone,  // a list (or subclass), never a tuple; None or left out is absent
  BoolOrNone,  // True/False or a NumPy bool scalar; None or left out is absent (false)
  Any,         // any object; a required one passes None on
  AnyOrNone,   // any object; None or left out is absent
};

struct ParamSpec {
  const char* name;
  ParamKind kind;
};

struct FunctionSpec {
  const char* name;                 // the function's name, as in "eval_zux"
  std::span<const ParamSpec> params;
  std::size_t required;             // leading parameters that must be supplied
};

inline constexpr std::size_t kMaxParams = 12;

class Args {
 public:
  // The bound object, or nullptr when the parameter is absent (left out, or None where None
  // means absent). A required Any parameter given None yields Py_None.
  PyObject* obj(std::size_t i) const { return objs_[i]; }
  bool present(std::size_t i) const { return objs_[i] != nullptr; }
  // UTF-8 text of a Str parameter, or of a present StrOrNone parameter.
  std::string_view str(std::size_t i) const { return *strs_[i]; }
  std::optional<std::string_view> opt_str(std::size_t i) const { return strs_[i]; }
  // The truth value of a BoolOrNone parameter; absent counts as false.
  bool flag(std::size_t i) const { return flags_[i]; }
  // The parameter's name, as the function table gives it.
  const char* name(std::size_t i) const { return spec_->params[i].name; }

 private:
  friend bool bind_arguments(const FunctionSpec&, PyObject* const*, Py_ssize_t, PyObject*, Args&);
  const FunctionSpec* spec_ = nullptr;
  std::array<PyObject*, kMaxParams> objs_{};
  std::array<std::optional<std::string_view>, kMaxParams> strs_{};
  std::array<bool, kMaxParams> flags_{};
};

bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Args& out);

// Names the parameter a failed conversion came from: a pending ValueError or TypeError gets the
// note "while converting argument '{name}'" (", element {i}" added for one element of a list
// parameter converted on its own), which a traceback shows under the message; the message
// itself stays the converter's. Any other exception, or none, is left as it is. On Python 3.10,
// which has no `add_note`, the note is put in `__notes__` directly, as 3.11 keeps it (3.10's
// tracebacks do not show it). Returns nullptr, for `return note_argument(...)`.
PyObject* note_argument(const Args& args, std::size_t i,
                        std::optional<std::size_t> element = std::nullopt);
// The same note for a parameter named by `name` alone.
PyObject* note_argument(const char* name, std::optional<std::size_t> element = std::nullopt);

// Turns the pending exception into ValueError "{type}: {str}", the form in which a document's
// conversion reports what failed while it read the document. A str that cannot be encoded as
// UTF-8 (one holding a lone surrogate, such as '\ud800') fails so wherever it comes from (a str
// parameter, a document, an expression value, a dict key): ValueError "UnicodeEncodeError:
// 'utf-8' codec can't encode character ...". MemoryError and exceptions that are no Exception
// (KeyboardInterrupt) pass as they are. Returns nullptr.
PyObject* raise_pending_as_value_error();

// The `__qualname__` of an object's type ("unknown" when it cannot be read).
std::string type_qualname(PyObject* obj);

// str() of an exception instance, or "<exception str() failed>" (with the failure cleared) when
// there is none or str() fails.
std::string exception_message(PyObject* value);

// "{qualname}: {str}" of an exception instance; "unknown" stands for the type when there is none.
std::string exception_text(PyObject* value);

// The `__name__` of an object's type ("unknown" when it cannot be read).
std::string type_name(PyObject* obj);

// True for a NumPy boolean scalar, recognised by its type's module and name (NumPy is never
// imported).
bool is_numpy_bool(PyObject* obj);

}  // namespace quorvane::py
