// The bodies of the module's 23 functions. Each receives the module and its bound arguments
// (indices follow the parameter order of the function table in module.cpp) and returns a new
// reference, or nullptr with a Python exception set. `list_builtin_functions` takes no arguments.
#pragma once

#include "quorvane/py/binding.h"

namespace quorvane::py::fn {

using Body = PyObject* (*)(PyObject* module, const Args& args);

PyObject* eval_zux(PyObject* module, const Args& args);
PyObject* eval_zux_with_trace(PyObject* module, const Args& args);
PyObject* eval_zux_detailed(PyObject* module, const Args& args);
PyObject* parse_zux(PyObject* module, const Args& args);
PyObject* get_dependencies(PyObject* module, const Args& args);
PyObject* extract_deps(PyObject* module, const Args& args);
PyObject* analyze_expression(PyObject* module, const Args& args);
PyObject* list_builtin_functions(PyObject* module);
PyObject* prepare_expression(PyObject* module, const Args& args);
PyObject* rewrite_zux_for_assembly(PyObject* module, const Args& args);
PyObject* detect_type(PyObject* module, const Args& args);
PyObject* lint_document(PyObject* module, const Args& args);
PyObject* evaluate_def(PyObject* module, const Args& args);
PyObject* coerce_field_value(PyObject* module, const Args& args);
PyObject* resolve_option_sets_on_definition(PyObject* module, const Args& args);
PyObject* apply_migrations_to_response_data(PyObject* module, const Args& args);
PyObject* evaluate_screener_document_py(PyObject* module, const Args& args);
PyObject* parse_registry(PyObject* module, const Args& args);
PyObject* find_registry_entry(PyObject* module, const Args& args);
PyObject* validate_lifecycle(PyObject* module, const Args& args);
PyObject* well_known_url(PyObject* module, const Args& args);
PyObject* generate_changelog(PyObject* module, const Args& args);
PyObject* execute_mapping_doc(PyObject* module, const Args& args);

}  // namespace quorvane::py::fn
