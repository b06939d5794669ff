#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/driver.h"
#include "quorvane/lint/driver_view.h"
#include "quorvane/lint/lint_json.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/py_json_view.h"
#include "quorvane/py/pyref.h"
#include "qv/platform/interrupt.h"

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

// Converts every element of a list parameter (absent: nothing) in list order; a failure names the
// parameter and the element. The list may be changed by an element's own conversion, so its
// length is read again at every step and each element is held while it converts.
bool convert_list(const Args& args, std::size_t param, std::vector<boost::json::value>& out) {
  PyObject* list = args.obj(param);
  if (list == nullptr) return true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    Ref item = borrow(PyList_GetItem(list, i));
    if (!item) return false;
    std::optional<boost::json::value> value = py_to_json(item.get());
    if (!value) {
      note_argument(args, param, static_cast<std::size_t>(i));
      return false;
    }
    out.push_back(std::move(*value));
  }
  return true;
}

bool convert_optional(const Args& args, std::size_t param, std::optional<boost::json::value>& out) {
  if (args.obj(param) == nullptr) return true;
  out = argument_to_json(args, param);
  return out.has_value();
}

// The companion documents and flags of the request, converted in parameter order; false with
// the exception of the first that cannot be converted.
bool convert_options(const Args& args, lint::LintOptions& options) {
  options.mode = lint::lint_mode_from_word(args.opt_str(kMode));
  if (!convert_list(args, kRegistryDocuments, options.registry_documents) ||
      !convert_optional(args, kDefinitionDocument, options.definition_document) ||
      !convert_optional(args, kThemeDocument, options.theme_document) ||
      !convert_list(args, kComponentDocuments, options.component_documents) ||
      !convert_list(args, kLocaleDocuments, options.locale_documents) ||
      !convert_list(args, kBundleComponentDocuments, options.bundle_component_documents) ||
      !convert_optional(args, kAppGraphValidationReport, options.app_graph_validation_report) ||
      !convert_optional(args, kPostureDeclaration, options.posture_declaration)) {
    return false;
  }
  options.schema_only = args.flag(kSchemaOnly);
  options.no_zux = args.flag(kNoZux);
  return true;
}

// Whether a schema-only request can read its document in place (into `plain`): the document
// and every companion given are plain JSON (py_json_view.h), so no conversion can fail or run
// Python code that changes the document, and the kind's pass 1 runs on a view (every kind but
// the Component). The kind found is left in `type`.
bool reads_in_place(const Args& args, PlainDocument& plain, std::optional<DocumentType>& type) {
  PyObject* document = args.obj(kDocument);
  if (!args.flag(kSchemaOnly) || document == nullptr || !plain.read(document)) return false;
  for (std::size_t i = kRegistryDocuments; i <= kPostureDeclaration; ++i) {
    PlainDocument companion;
    if (args.obj(i) != nullptr && !companion.read(args.obj(i))) return false;
  }
  type = lint::detect_document_type_in<PlainView>(plain.root());
  return type != DocumentType::Component;
}

}  // namespace

// The typed parameters were checked by the binding; the documents convert here in parameter
// order, so the first one that cannot be converted is the one reported. A schema-only request
// whose documents are plain JSON reads its document in place instead: the same findings,
// without building the document's tree. Findings never raise.
PyObject* lint_document(PyObject*, const Args& args) {
  PlainDocument plain;
  // The caller's objects are read in place, so no Python code may run until the lint is done:
  // the signal handlers wait for the end of this one linear pass (boundary.h).
  std::optional<qv::platform::InterruptScope> in_place;
  in_place.emplace(nullptr, nullptr);
  if (std::optional<DocumentType> type; reads_in_place(args, plain, type)) {
    lint::LintOptions options;
    if (!convert_options(args, options)) return nullptr;
    const boost::json::value output(
        lint::lint_output_to_json(lint::lint_schema_only_in<PlainView>(plain.root(), type, options)));
    in_place.reset();
    return json_to_py(output);
  }
  in_place.reset();
  const std::optional<boost::json::value> document = argument_to_json(args, kDocument);
  if (!document) return nullptr;
  lint::LintOptions options;
  if (!convert_options(args, options)) return nullptr;
  return json_to_py(lint::run_lint_document(*document, options));
}

}  // namespace quorvane::py::fn
