#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/determination.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/extensions.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kScreener,
  kAnswers,
  kContext,
  kExtensionFunctions,
};

}  // namespace

// Parameters: screener, answers, context, extension_functions. The documents convert in that
// order; a context that is no object is ignored. The record is returned as written: its inputs
// and route metadata keep any `$type` objects they arrived with. The converted answers are moved
// into the evaluation, whose record keeps them, so they are not copied again.
PyObject* evaluate_screener_document_py(PyObject*, const Args& args) {
  const std::optional<boost::json::value> screener = argument_to_json(args, kScreener);
  if (!screener) return nullptr;
  std::optional<boost::json::value> answers = argument_to_json(args, kAnswers);
  if (!answers) return nullptr;
  std::optional<boost::json::value> context;
  if (args.present(kContext)) {
    context = argument_to_json(args, kContext);
    if (!context) return nullptr;
  }
  std::optional<ExtensionRegistry> registry;
  if (!build_extension_registry(args.obj(kExtensionFunctions), registry)) return nullptr;

  std::expected<boost::json::object, std::string> record = eval::evaluate_screener_document(
      *screener, std::move(*answers), context ? &*context : nullptr,
      registry ? &*registry : nullptr);
  // An interrupt raised by an extension function propagates instead of the record.
  if (registry && registry->restore_pending_exception()) return nullptr;
  if (!record) return raise_error(PyExc_RuntimeError, record.error());
  return json_to_py(boost::json::value(std::move(*record)));
}

}  // namespace quorvane::py::fn
