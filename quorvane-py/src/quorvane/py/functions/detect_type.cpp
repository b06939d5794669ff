#include "quorvane/document_types.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* detect_type(PyObject*, const Args& args) {
  const std::optional<boost::json::value> document = py_to_json(args.obj(0));
  if (!document) return nullptr;
  const std::optional<DocumentType> type = detect_document_type(*document);
  if (!type) Py_RETURN_NONE;
  const std::string_view name = document_type_name(*type);
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

}  // namespace quorvane::py::fn
