#include <expected>
#include <optional>
#include <span>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/driver.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/extensions.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/normalize.h"

namespace quorvane::py::fn {

// Parameters: definition, data, trigger, registry_documents, instances, context,
// extension_functions. The binding layer has already checked the types of trigger,
// registry_documents and extension_functions. Then, the first failure ending the call: the
// documents convert in parameter order (the registry documents element by element); the inputs
// are read (a context that is no object is a TypeError, a malformed previous validation a
// ValueError); only then is the extension registry built, so its TypeErrors and ValueErrors come
// last.
PyObject* evaluate_def(PyObject*, const Args& args) {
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
      context ? &*context : nullptr, nullptr);
  if (!read) {
    return raise_error(read.error().kind == eval::InputFailureKind::Type ? PyExc_TypeError
                                                                          : PyExc_ValueError,
                       read.error().message);
  }

  std::optional<ExtensionRegistry> registry;
  if (!build_extension_registry(args.obj(6), registry)) return nullptr;
  read->inputs.function_host = registry ? &*registry : nullptr;

  // The result document lives in the call's arena: it is converted to Python objects and
  // dropped before the call returns, without a walk to free it.
  CallArena* arena = CallArena::current();
  const boost::json::storage_ptr result_storage =
      arena ? boost::json::storage_ptr(&arena->resource()) : read->data.storage();
  boost::json::value document = eval::evaluate_read_definition(
      *definition, std::move(read->data), std::move(read->inputs), result_storage);
  // An interrupt raised by an extension function propagates instead of the result.
  if (registry && registry->restore_pending_exception()) return nullptr;
  normalize_typed_json_in_place(document);
  return json_to_py(document);
}

}  // namespace quorvane::py::fn
