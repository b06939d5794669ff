#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/pyref.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDocument,
  kMode,
  kRegistryDocuments,
  kDefinitionDocument,
  kThemeDocument,
  kComponentDocuments,
  kLocaleDocuments,
  kBundleComponentDocuments,
  kAppGraphValidationReport,
  kPostureDeclaration,
  kSchemaOnly,
  kNoZux,
};

// Converts every element of a list parameter (absent: nothing) in list order. The list may be
// changed by an element's own conversion, so its length is read again at every step and each
// element is held while it converts.
bool convert_list(PyObject* list, std::vector<boost::json::value>& out) {
  if (list == nullptr) return true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    Ref item = borrow(PyList_GetItem(list, i));
    if (!item) return false;
    std::optional<boost::json::value> value = py_to_json(item.get());
    if (!value) return false;
    out.push_back(std::move(*value));
  }
  return true;
}

bool convert_optional(PyObject* obj, std::optional<boost::json::value>& out) {
  if (obj == nullptr) return true;
  out = py_to_json(obj);
  return out.has_value();
}

}  // namespace

// The typed parameters were checked by the binding; the documents convert here in parameter
// order, so the first one that cannot be converted is the one reported. Findings never raise.
PyObject* lint_document(PyObject*, const Args& args) {
  const std::optional<boost::json::value> document = py_to_json(args.obj(kDocument));
  if (!document) return nullptr;
  lint::LintOptions options;
  options.mode = lint::lint_mode_from_word(args.opt_str(kMode));
  if (!convert_list(args.obj(kRegistryDocuments), options.registry_documents) ||
      !convert_optional(args.obj(kDefinitionDocument), options.definition_document) ||
      !convert_optional(args.obj(kThemeDocument), options.theme_document) ||
      !convert_list(args.obj(kComponentDocuments), options.component_documents) ||
      !convert_list(args.obj(kLocaleDocuments), options.locale_documents) ||
      !convert_list(args.obj(kBundleComponentDocuments), options.bundle_component_documents) ||
      !convert_optional(args.obj(kAppGraphValidationReport), options.app_graph_validation_report) ||
      !convert_optional(args.obj(kPostureDeclaration), options.posture_declaration)) {
    return nullptr;
  }
  options.schema_only = args.flag(kSchemaOnly);
  options.no_zux = args.flag(kNoZux);
  return json_to_py(lint::run_lint_document(*document, options));
}

}  // namespace quorvane::py::fn
