// Module definition of quorvane._native: multi-phase initialisation with one execution slot that
// adds PY_API_VERSION, CRATE_VERSION and the 23 functions (each name appended to __all__ first),
// plus the panic exception type. The module keeps no state of its own.
#include <span>

#include "quorvane/py/binding.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/python.h"

namespace quorvane::py {
namespace {

using K = ParamKind;

// Parameter tables, one per function, in parameter order.
constexpr ParamSpec kExprFields[] = {{"expression", K::Str}, {"fields", K::DictOrNone}};
// Six parameters, which the body reads by their positions here; the signature text in kMethods
// shows every one after expression with a default of None.
constexpr ParamSpec kEvalDetailed[] = {{"expression", K::Str},     {"fields", K::DictOrNone},
                                       {"instances", K::DictOrNone}, {"mip_states", K::DictOrNone},
                                       {"variables", K::DictOrNone}, {"now_iso", K::StrOrNone}};
// Shared by parse_zux, get_dependencies, extract_deps and analyze_expression, which each take only
// the source text.
constexpr ParamSpec kExpression[] = {{"expression", K::Str}};
// prepare_expression takes one object of any kind; the expression and its options come inside it,
// not as separate keywords.
constexpr ParamSpec kOptions[] = {{"options", K::Any}};
// rewrite_zux_for_assembly takes the source text first, then the rewrite map of any kind.
constexpr ParamSpec kRewrite[] = {{"expression", K::Str}, {"map", K::Any}};
// detect_type takes one document of any kind. Its docstring notes that a str counts as a JSON
// string value, not as text to parse.
constexpr ParamSpec kDocument[] = {{"document", K::Any}};
// lint_document's twelve parameters, in the positional order callers use. The signature text in
// kMethods must list them in the same order, and it shows all but the first with a default of
// None.
constexpr ParamSpec kLint[] = {{"document", K::Any},
                               {"mode", K::StrOrNone},
                               {"registry_documents", K::ListOrNone},
                               {"definition_document", K::AnyOrNone},
                               {"theme_document", K::AnyOrNone},
                               {"component_documents", K::ListOrNone},
                               {"locale_documents", K::ListOrNone},
                               {"bundle_component_documents", K::ListOrNone},
                               {"app_graph_validation_report", K::AnyOrNone},
                               {"posture_declaration", K::AnyOrNone},
                               {"schema_only", K::BoolOrNone},
                               {"no_zux", K::BoolOrNone}};
// evaluate_def: definition and data come first, and its row in kFunctions gives 2 for them; the
// five that follow may be None.
constexpr ParamSpec kEvaluateDef[] = {{"definition", K::Any},          {"data", K::Any},
                                      {"trigger", K::StrOrNone},        {"registry_documents", K::ListOrNone},
                                      {"instances", K::AnyOrNone},      {"context", K::AnyOrNone},
                                      {"extension_functions", K::DictOrNone}};
// coerce_field_value takes three values of any kind, then bind, which may be None.
constexpr ParamSpec kCoerce[] = {
    {"item", K::Any}, {"definition", K::Any}, {"value", K::Any}, {"bind", K::AnyOrNone}};
// resolve_option_sets_on_definition takes one Definition, of any kind.
constexpr ParamSpec kDefinition[] = {{"definition", K::Any}};
// All four are required, and here from_version and now_iso must both be str. In eval_zux_detailed,
// now_iso may be None instead.
constexpr ParamSpec kMigrations[] = {
    {"definition", K::Any}, {"data", K::Any}, {"from_version", K::Str}, {"now_iso", K::Str}};
// evaluate_screener_document_py: screener and answers come first, then the optional context and
// extension functions.
constexpr ParamSpec kScreener[] = {{"screener", K::Any},
                                   {"answers", K::Any},
                                   {"context", K::AnyOrNone},
                                   {"extension_functions", K::DictOrNone}};
// parse_registry takes one registry object of any kind.
constexpr ParamSpec kRegistry[] = {{"registry", K::Any}};
// find_registry_entry takes the registry, then name and version_constraint as str.
constexpr ParamSpec kFindEntry[] = {
    {"registry", K::Any}, {"name", K::Str}, {"version_constraint", K::Str}};
// The order must match the kFromStatus and kToStatus positions that validate_lifecycle's body
// reads from Args.
constexpr ParamSpec kLifecycle[] = {{"from_status", K::Str}, {"to_status", K::Str}};
// Same name as the kBaseUrl position in well_known_url.cpp, but a different scope: this is the
// table, and that is index 0 into it.
constexpr ParamSpec kBaseUrl[] = {{"base_url", K::Str}};
// generate_changelog: three required, then wire_style, which may be None.
constexpr ParamSpec kChangelog[] = {{"old_def_obj", K::Any},
                                    {"new_def_obj", K::Any},
                                    {"definition_url", K::Str},
                                    {"wire_style", K::StrOrNone}};
// execute_mapping_doc takes two objects of any kind and the direction as str.
constexpr ParamSpec kMapping[] = {{"doc_obj", K::Any}, {"source_obj", K::Any}, {"direction", K::Str}};

// One row per exported function. spec holds the name, the parameter table and a count. In each
// row, the count equals the number of leading parameters that the kMethods signature text shows
// without a default (eval_zux_detailed: 1 of 6). body is the fn:: function that entry<I> calls
// with the bound Args.
struct Function {
  FunctionSpec spec;
  // Null only for list_builtin_functions. Its method record calls entry_list_builtin_functions
  // instead, so entry<7> is never instantiated and this null body is never called.
  fn::Body body;
};

// Registration order is the order of __all__.
constexpr Function kFunctions[] = {
    {{"eval_zux", kExprFields, 2}, fn::eval_zux},
    {{"eval_zux_with_trace", kExprFields, 2}, fn::eval_zux_with_trace},
    {{"eval_zux_detailed", kEvalDetailed, 1}, fn::eval_zux_detailed},
    {{"parse_zux", kExpression, 1}, fn::parse_zux},
    {{"get_dependencies", kExpression, 1}, fn::get_dependencies},
    {{"extract_deps", kExpression, 1}, fn::extract_deps},
    {{"analyze_expression", kExpression, 1}, fn::analyze_expression},
    {{"list_builtin_functions", {}, 0}, nullptr},
    {{"prepare_expression", kOptions, 1}, fn::prepare_expression},
    {{"rewrite_zux_for_assembly", kRewrite, 2}, fn::rewrite_zux_for_assembly},
    {{"detect_type", kDocument, 1}, fn::detect_type},
    {{"lint_document", kLint, 1}, fn::lint_document},
    {{"evaluate_def", kEvaluateDef, 2}, fn::evaluate_def},
    {{"coerce_field_value", kCoerce, 3}, fn::coerce_field_value},
    {{"resolve_option_sets_on_definition", kDefinition, 1}, fn::resolve_option_sets_on_definition},
    {{"apply_migrations_to_response_data", kMigrations, 4}, fn::apply_migrations_to_response_data},
    {{"evaluate_screener_document_py", kScreener, 2}, fn::evaluate_screener_document_py},
    {{"parse_registry", kRegistry, 1}, fn::parse_registry},
    {{"find_registry_entry", kFindEntry, 3}, fn::find_registry_entry},
    {{"validate_lifecycle", kLifecycle, 2}, fn::validate_lifecycle},
    {{"well_known_url", kBaseUrl, 1}, fn::well_known_url},
    {{"generate_changelog", kChangelog, 3}, fn::generate_changelog},
    {{"execute_mapping_doc", kMapping, 3}, fn::execute_mapping_doc},
};
// Counted from the array itself, so both asserts below compare against the rows actually present.
constexpr std::size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);
// Adding or removing a row fails the build until this assert, the method records and their
// entry<I> indexes are changed together.
static_assert(kFunctionCount == 23, "the module exports exactly 23 functions");

template <std::size_t I>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The lambda captures by reference and runs inside guarded (boundary.h) before entry returns, so
  // its captures outlive it.
  return guarded(module, [&]() -> PyObject* {
    // bind_arguments fills this from the positional args and the keyword names. The body then
    // reads it by the positions of its parameter table.
    Args bound;
    // When binding fails, entry returns nullptr and the body never runs.
    if (!bind_arguments(kFunctions[I].spec, args, nargs, kwnames, bound)) return nullptr;
    // The module is passed on as the body's first argument; module_exec makes it each function's
    // self.
    return kFunctions[I].body(module, bound);
  });
}

// The METH_NOARGS form: the interpreter always passes null as the second argument, and no Args are
// bound because list_builtin_functions takes none.
PyObject* entry_list_builtin_functions(PyObject* module, PyObject*) {
  return guarded(module, [&]() -> PyObject* { return fn::list_builtin_functions(module); });
}

// The interpreter reads a docstring that starts with a signature, then a line holding only --,
// then an empty line, as __text_signature__ and keeps the rest as __doc__. The signature must
// begin with the function's own name.
#define QV_SIGNATURE_DOC(sig, body) sig "\n--\n\n" body

// Not const, because PyCFunction_NewEx takes a non-const PyMethodDef, and static storage keeps
// each record alive as long as its functions. Each fastcall entry is cast through void(*)() to
// PyCFunction, and the flags tell the interpreter its real signature. The records go to
// module_exec, not to the module definition's method list.
PyMethodDef kMethods[] = {
    {"eval_zux", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<0>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("eval_zux(expression, fields)",
                      "Parse and evaluate a ZUX expression with optional field values.\n\n"
                      "Args:\n    expression: ZUX source text.\n"
                      "    fields: dict of field name to value, or None.\n\n"
                      "Returns:\n    The expression's value as a plain Python object.")},
    {"eval_zux_with_trace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<1>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("eval_zux_with_trace(expression, fields)",
                      "Parse and evaluate a ZUX expression, returning a structured trace of "
                      "evaluation steps.\n\n"
                      "Args:\n    expression: ZUX source text.\n"
                      "    fields: dict of field name to value, or None.\n\n"
                      "Returns:\n    dict with value, diagnostics and trace.")},
    {"eval_zux_detailed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<2>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC(
         "eval_zux_detailed(expression, fields=None, instances=None, mip_states=None, "
         "variables=None, now_iso=None)",
         "Parse and evaluate a ZUX expression with full Quorvane context.\n\n"
         "Args:\n    expression: ZUX source text.\n    fields: dict of field values, or None.\n"
         "    instances: dict of named instances, or None.\n"
         "    mip_states: dict of field states (valid, relevant, readonly, required), or None.\n"
         "    variables: dict of variable values, or None.\n"
         "    now_iso: the current instant as ISO 8601 text, or None.\n\n"
         "Returns:\n    dict with the tagged value and the diagnostics.")},
    {"parse_zux", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<3>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("parse_zux(expression)",
                      "Parse a ZUX expression and return whether it's valid.\n\n"
                      "Args:\n    expression: ZUX source text.\n\n"
                      "Returns:\n    True when the expression parses.")},
    {"get_dependencies", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<4>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("get_dependencies(expression)",
                      "Extract field dependencies from a ZUX expression.\n\n"
                      "Args:\n    expression: ZUX source text.\n\n"
                      "Returns:\n    list of referenced field paths (unordered).")},
    {"extract_deps", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<5>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("extract_deps(expression)",
                      "Extract full dependency info from a ZUX expression.\n\n"
                      "Args:\n    expression: ZUX source text.\n\n"
                      "Returns:\n    dict of the dependency lists and flags.")},
    {"analyze_expression", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<6>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("analyze_expression(expression)",
                      "Analyze a ZUX expression, extracting references, variables, and functions.\n\n"
                      "Args:\n    expression: ZUX source text.\n\n"
                      "Returns:\n    dict with valid, errors, warnings, references, variables and "
                      "functions.")},
    {"list_builtin_functions",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry_list_builtin_functions)),
     METH_NOARGS,
     QV_SIGNATURE_DOC("list_builtin_functions()",
                      "Return builtin ZUX function metadata for Python tooling surfaces.\n\n"
                      "Returns:\n    list of catalog records, one per builtin function.")},
    {"prepare_expression", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<8>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("prepare_expression(options)",
                      "Normalize ZUX source for evaluation\n\n"
                      "Args:\n    options: dict with the expression and its preparation options.\n\n"
                      "Returns:\n    The prepared source text.")},
    {"rewrite_zux_for_assembly",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<9>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("rewrite_zux_for_assembly(expression, map)",
                      "Rewrite ZUX using definition-assembly RewriteMap\n\n"
                      "Args:\n    expression: ZUX source text.\n    map: the rewrite map.\n\n"
                      "Returns:\n    The rewritten source text.")},
    {"detect_type", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<10>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("detect_type(document)",
                      "Detect the Quorvane document type from a JSON string.\n\n"
                      "The document is given as Python objects (a dict), never as JSON text:\n"
                      "a str is read as a JSON string value, which has no type.\n\n"
                      "Args:\n    document: the document as Python objects.\n\n"
                      "Returns:\n    The document type's name (from its top-level marker key),\n"
                      "    or None for a value that is no object or carries no marker.")},
    {"lint_document", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<11>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC(
         "lint_document(document, mode=None, registry_documents=None, definition_document=None, "
         "theme_document=None, component_documents=None, locale_documents=None, "
         "bundle_component_documents=None, app_graph_validation_report=None, "
         "posture_declaration=None, schema_only=None, no_zux=None)",
         "Lint a Quorvane document (7-pass static analysis).\n\n"
         "Args:\n    document: the document to lint.\n"
         "    mode: \"strict\", \"authoring\" or runtime (default).\n"
         "    registry_documents: list of registry documents, or None.\n"
         "    definition_document: the Definition a companion document targets, or None.\n"
         "    theme_document: a Theme document, or None.\n"
         "    component_documents: list of Component documents, or None.\n"
         "    locale_documents: list of Locale documents, or None.\n"
         "    bundle_component_documents: list of bundled Component documents, or None.\n"
         "    app_graph_validation_report: an app-graph report to bridge, or None.\n"
         "    posture_declaration: a posture declaration, or None.\n"
         "    schema_only: run schema validation only.\n"
         "    no_zux: skip expression checks.\n\n"
         "Returns:\n    dict with the document type, validity and sorted diagnostics.")},
    {"evaluate_def", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<12>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC(
         "evaluate_def(definition, data, trigger=None, registry_documents=None, instances=None, "
         "context=None, extension_functions=None)",
         "Evaluate a Quorvane definition against provided data.\n\n"
         "Args:\n    definition: the Definition document.\n    data: the response data.\n"
         "    trigger: \"submit\", \"disabled\" or continuous (default).\n"
         "    registry_documents: list of registry documents, or None.\n"
         "    instances: named instances, or None.\n"
         "    context: evaluation context dict, or None; converted as a document first\n"
         "      (ValueError when it cannot be), then TypeError when it is no dict.\n"
         "    extension_functions: dict of name to callable, or None.\n\n"
         "Returns:\n    The evaluation result document as a dict.")},
    {"coerce_field_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<13>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("coerce_field_value(item, definition, value, bind=None)",
                      "Coerce an inbound field value (whitespace, numeric strings, money, "
                      "precision).\n\n"
                      "Args:\n    item: the field item.\n    definition: the Definition.\n"
                      "    value: the inbound value.\n    bind: the field's bind, or None.\n\n"
                      "Returns:\n    The coerced value.")},
    {"resolve_option_sets_on_definition",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<14>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("resolve_option_sets_on_definition(definition)",
                      "Inline `optionSet` references from `optionSets` on a definition dict "
                      "(mutates a copy).\n\n"
                      "Args:\n    definition: the Definition.\n\n"
                      "Returns:\n    A copy of the Definition with option sets inlined.")},
    {"apply_migrations_to_response_data",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<15>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("apply_migrations_to_response_data(definition, data, from_version, now_iso)",
                      "Apply definition `migrations` to flat response field data\n\n"
                      "Args:\n    definition: the Definition with its migrations.\n"
                      "    data: the flat response data.\n"
                      "    from_version: the version the data was recorded against.\n"
                      "    now_iso: the current instant as ISO 8601 text.\n\n"
                      "Returns:\n    The migrated data as a dict.")},
    {"evaluate_screener_document_py",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<16>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("evaluate_screener_document_py(screener, answers, context=None, "
                      "extension_functions=None)",
                      "Evaluate a standalone Screener Document against respondent inputs.\n\n"
                      "Args:\n    screener: the Screener document.\n    answers: the answers.\n"
                      "    context: dict with nowIso and answerStates, or None; converted as a\n"
                      "      document first (ValueError when it cannot be); anything but a dict\n"
                      "      is ignored.\n"
                      "    extension_functions: dict of name to callable, or None.\n\n"
                      "Returns:\n    The Determination Record as a dict.")},
    {"parse_registry", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<17>)),
     METH_FASTCALL | METH_KEYWORDS, QV_SIGNATURE_DOC("parse_registry(registry)", "")},
    {"find_registry_entry", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<18>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("find_registry_entry(registry, name, version_constraint)", "")},
    {"validate_lifecycle", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<19>)),
     METH_FASTCALL | METH_KEYWORDS, QV_SIGNATURE_DOC("validate_lifecycle(from_status, to_status)", "")},
    {"well_known_url", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<20>)),
     METH_FASTCALL | METH_KEYWORDS, QV_SIGNATURE_DOC("well_known_url(base_url)", "")},
    {"generate_changelog", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<21>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("generate_changelog(old_def_obj, new_def_obj, definition_url, wire_style=None)",
                      "Diff two definition versions and produce a structured changelog.\n\n"
                      "Args:\n    old_def_obj: the older Definition.\n"
                      "    new_def_obj: the newer Definition.\n"
                      "    definition_url: the Definition's canonical URL.\n"
                      "    wire_style: \"snake\" or \"camel\" keys, or None.\n\n"
                      "Returns:\n    The changelog document as a dict.")},
    {"execute_mapping_doc", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<22>)),
     METH_FASTCALL | METH_KEYWORDS,
     QV_SIGNATURE_DOC("execute_mapping_doc(doc_obj, source_obj, direction)", "")},
};
// Only the counts are compared. The names in these records and the indexes of entry<I> are not
// checked against kFunctions, so both must be kept in the same order by hand.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == kFunctionCount,
              "one method record per function table entry");

// Appends `name` to __all__ (creating it when missing), then sets the attribute. Steals `value`.
int add_exported(PyObject* module, const char* name, PyObject* value) {
  // A null value means its creation failed with an error set; returning -1 passes that error on.
  if (!value) return -1;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // A missing __all__ is not an error here. The AttributeError is cleared and a new empty list
    // is stored, so the first export creates it.
    PyErr_Clear();
    all = PyList_New(0);
    // After a successful set, the module holds its own reference to the list. The one from
    // PyList_New is released below, just like the one GetAttr would have returned.
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      // On this failure path both the list (if any) and the value are released, so the value is
      // stolen on every path.
      Py_XDECREF(all);
      Py_DECREF(value);
      return -1;
    }
  }
  // The name goes into __all__ before the attribute is set, so a failed append leaves no attribute
  // behind.
  PyObject* text = PyUnicode_FromString(name);
  int rc = text ? PyList_Append(all, text) : -1;
  Py_XDECREF(text);
  Py_DECREF(all);
  // The attribute is set only after the append succeeded. Example: for "eval_zux", __all__ gains
  // the str and the module gains the function.
  if (rc == 0) rc = PyObject_SetAttrString(module, name, value);
  // Released on every path: the module keeps its own reference after a successful set, and this
  // drop balances the one taken from the caller.
  Py_DECREF(value);
  return rc;
}

// The module's one execution slot, run by the interpreter after it creates the module object.
// Returning -1 with an error set makes the import fail.
int module_exec(PyObject* module) {
  // Guards the PyModule_* calls below, and reports any other object in the interpreter's usual
  // TypeError wording.
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'",
                 type_qualname(module).c_str(), "module");
    return -1;
  }
  // These calls set the order of __all__: the two constants first, then the functions in kMethods
  // order. Each value is a new reference handed straight to add_exported, which also handles a
  // null one.
  if (add_exported(module, "PY_API_VERSION", PyLong_FromLong(1)) < 0) return -1;
  if (add_exported(module, "CRATE_VERSION", PyUnicode_FromString("0.2.0")) < 0) return -1;
  // Each function carries the module's name as its __module__, as the interpreter's own modules'
  // functions do (help(), inspect and pickling read it).
  PyObject* module_name = PyModule_GetNameObject(module);
  // Held for the whole loop and released on each exit path, so every function's __module__ is this
  // one str.
  if (!module_name) return -1;
  for (PyMethodDef& def : kMethods) {
    // With the module as self, entry<I> receives it as `module`; the third argument becomes
    // __module__. The function keeps a pointer to its record in kMethods.
    PyObject* function = PyCFunction_NewEx(&def, module, module_name);
    if (!function) {
      Py_DECREF(module_name);
      return -1;
    }
    // The name is read back from the function, so __all__ and the attribute follow the name in the
    // method record, not the one in kFunctions.
    PyObject* name = PyObject_GetAttrString(function, "__name__");
    // The UTF-8 buffer belongs to `name`, so `name` is released only after add_exported has used
    // `text`.
    const char* text = name ? PyUnicode_AsUTF8AndSize(name, nullptr) : nullptr;
    // When the name cannot be read, add_exported is not called, so the function it would have
    // stolen is released here; the comma expression then yields -1.
    int rc = text ? add_exported(module, text, function) : (Py_DECREF(function), -1);
    Py_XDECREF(name);
    // A failure stops the loop. Functions already added stay on the module, but the failed exec
    // makes the import fail.
    if (rc < 0) {
      Py_DECREF(module_name);
      return -1;
    }
  }
  Py_DECREF(module_name);
  // Derived from BaseException, so Python handlers for Exception do not catch it. The dotted name
  // sets its __module__ to quorvane._native and its class name to PanicException.
  PyObject* panic = PyErr_NewExceptionWithDoc(
      "quorvane._native.PanicException",
      "An internal invariant of the native core was broken (never raised for bad input).",
      PyExc_BaseException, nullptr);
  if (!panic) return -1;
  // Stored under kPanicAttr from boundary.h and not listed in __all__. Once `panic` is released
  // below, the module's attribute is the reference that keeps the type.
  int rc = PyObject_SetAttrString(module, kPanicAttr, panic);
  Py_DECREF(panic);
  return rc;
}

// The list ends with the zero slot where the interpreter stops reading. With no Py_mod_create
// slot, the interpreter creates the module object itself.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// m_size 0 asks for no per-module state memory. m_methods is null because module_exec adds the
// functions itself, with __module__ and __all__. traverse, clear and free are null as there is no
// state to visit.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native implementation of the Quorvane form platform's processing: expressions, evaluation, "
    "linting, mapping and document services.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quorvane::py

// The interpreter finds the initialiser by the name PyInit_ plus the module's last name component,
// _native. extern "C" keeps that name unmangled, and default visibility keeps it exported when
// other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  // Returns the definition, not a module. The interpreter then creates the module and runs the
  // exec slot from kSlots.
  return PyModuleDef_Init(&quorvane::py::kModule);
}
