/*
 * Converts the one document argument to JSON, detects its document type and returns that type's
 * name as a str, or None when no type is detected.
 */
#include <cstddef>

#include "quorvane/document_types.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDocument,
};

}  // namespace

PyObject* detect_type(PyObject*, const Args& args) {
  const std::optional<boost::json::value> document = argument_to_json(args, kDocument);
  // A failed conversion has already set the Python exception, so returning nullptr passes it on to
  // the caller.
  if (!document) return nullptr;
  const std::optional<DocumentType> type = detect_document_type(*document);
  if (!type) Py_RETURN_NONE;
  const std::string_view name = document_type_name(*type);
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

}  // namespace quorvane::py::fn
