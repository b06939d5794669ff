#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/bounded_arena.h"
#include "quorvane/eval/driver.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/extensions.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/normalize.h"
#include "quorvane/py/pyref.h"

namespace quorvane::py::fn {
namespace {

// Fills the result's "required" and "readonly" dicts (converted empty) from the nodes' flags, in
// order: a path met again keeps its first position and takes the later flag, as the document's
// maps would have it. Each path becomes one str shared by both dicts. False with an exception set
// when the interpreter fails.
bool write_flag_dicts(PyObject* result, const std::vector<eval::NodeFlags>& flags) {
  PyObject* required = PyDict_GetItemString(result, "required");  // borrowed
  PyObject* readonly = PyDict_GetItemString(result, "readonly");  // borrowed
  if (!required || !readonly) {
    PyErr_SetString(PyExc_RuntimeError, "evaluation result without required or readonly map");
    return false;
  }
  for (const eval::NodeFlags& node : flags) {
    // The system's strings are valid UTF-8; "replace" keeps a stray byte from failing a call.
    const Ref key(
        PyUnicode_DecodeUTF8(node.path.data(), static_cast<Py_ssize_t>(node.path.size()), "replace"));
    if (!key) return false;
    if (PyDict_SetItem(required, key.get(), node.required ? Py_True : Py_False) < 0) return false;
    if (PyDict_SetItem(readonly, key.get(), node.readonly ? Py_True : Py_False) < 0) return false;
  }
  return true;
}

}  // namespace

// Parameters: definition, data, trigger, registry_documents, instances, context,
// extension_functions. The binding layer has already checked the types of trigger,
// registry_documents and extension_functions. Then, the first failure ending the call: the
// documents convert in parameter order (the registry documents element by element); the inputs
// are read (a context that is no object is a TypeError, a malformed previous validation a
// ValueError); only then is the extension registry built, so its TypeErrors and ValueErrors come
// last.
PyObject* evaluate_def(PyObject*, const Args& args) {
  // The data's copy, the evaluation's values maps and the result document live in one bounded
  // arena (declared first: everything built in it goes before it does). Not the call's
  // monotonic arena: calculations that never settle rewrite values on every walk.
  eval::BoundedArena memory;
  const boost::json::storage_ptr work(&memory);
  const std::optional<boost::json::value> definition = py_to_json(args.obj(0));
  if (!definition) return nullptr;
  const std::optional<boost::json::value> data = py_to_json(args.obj(1));
  if (!data) return nullptr;
  std::optional<boost::json::value> trigger;
  if (const std::optional<std::string_view> word = args.opt_str(2)) {
    trigger.emplace(boost::json::string(*word));
  }
  // Converting the list converts its elements in order and stops at the first failure.
  std::optional<boost::json::value> registry_documents;
  if (args.present(3)) {
    registry_documents = py_to_json(args.obj(3));
    if (!registry_documents) return nullptr;
  }
  std::optional<boost::json::value> instances;
  if (args.present(4)) {
    instances = py_to_json(args.obj(4));
    if (!instances) return nullptr;
  }
  std::optional<boost::json::value> context;
  if (args.present(5)) {
    context = py_to_json(args.obj(5));
    if (!context) return nullptr;
  }

  std::span<const boost::json::value> documents;
  if (registry_documents) {
    if (const boost::json::array* list = registry_documents->if_array()) {
      documents = std::span<const boost::json::value>(list->data(), list->size());
    }
  }
  std::expected<eval::ReadInputs, eval::InputFailure> read = eval::read_eval_inputs(
      *data, trigger ? &*trigger : nullptr, documents, instances ? &*instances : nullptr,
      context ? &*context : nullptr, nullptr, work);
  if (!read) {
    return raise_error(read.error().kind == eval::InputFailureKind::Type ? PyExc_TypeError
                                                                          : PyExc_ValueError,
                       read.error().message);
  }

  std::optional<ExtensionRegistry> registry;
  if (!build_extension_registry(args.obj(6), registry)) return nullptr;
  read->inputs.function_host = registry ? &*registry : nullptr;

  std::vector<eval::NodeFlags> flags;
  boost::json::value document = eval::evaluate_read_definition(
      *definition, std::move(read->data), std::move(read->inputs), work, flags);
  // An interrupt raised by an extension function propagates instead of the result.
  if (registry && registry->restore_pending_exception()) return nullptr;
  normalize_typed_json_in_place(document);
  Ref result(json_to_py(document));
  memory.drop(document);
  if (!result || !write_flag_dicts(result.get(), flags)) return nullptr;
  return result.release();
}

}  // namespace quorvane::py::fn
