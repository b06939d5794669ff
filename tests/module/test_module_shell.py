import ast
import importlib
import importlib.metadata
import inspect
import pathlib
import shutil
import subprocess
import sys

import pytest

import quorvane
from quorvane import _native

FUNCTIONS = [
    "eval_zux", "eval_zux_with_trace", "eval_zux_detailed", "parse_zux", "get_dependencies",
    "extract_deps", "analyze_expression", "list_builtin_functions", "prepare_expression",
    "rewrite_zux_for_assembly", "detect_type", "lint_document", "evaluate_def",
    "coerce_field_value", "resolve_option_sets_on_definition", "apply_migrations_to_response_data",
    "evaluate_screener_document_py", "parse_registry", "find_registry_entry", "validate_lifecycle",
    "well_known_url", "generate_changelog", "execute_mapping_doc",
]


def test_attributes_and_all():
    assert _native.PY_API_VERSION == 1 and type(_native.PY_API_VERSION) is int
    assert _native.CRATE_VERSION == "0.2.0"
    assert _native.__all__ == ["PY_API_VERSION", "CRATE_VERSION", *FUNCTIONS]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstring_starts_with_text_signature(name):
    fn = getattr(_native, name)
    assert fn.__name__ == name
    assert fn.__module__ == "quorvane._native" and fn.__self__ is _native
    # The interpreter splits the C docstring at its "--" line into the text signature and the rest.
    assert fn.__text_signature__.startswith("(") and fn.__text_signature__.endswith(")")


# The function table: text signature, then the sentence the description opens with (None for the
# five functions without a description).
TABLE = [
    ("eval_zux(expression, fields)",
     "Parse and evaluate a ZUX expression with optional field values."),
    ("eval_zux_with_trace(expression, fields)",
     "Parse and evaluate a ZUX expression, returning a structured trace of evaluation steps."),
    ("eval_zux_detailed(expression, fields=None, instances=None, mip_states=None, variables=None, "
     "now_iso=None)", "Parse and evaluate a ZUX expression with full Quorvane context."),
    ("parse_zux(expression)", "Parse a ZUX expression and return whether it's valid."),
    ("get_dependencies(expression)", "Extract field dependencies from a ZUX expression."),
    ("extract_deps(expression)", "Extract full dependency info from a ZUX expression."),
    ("analyze_expression(expression)",
     "Analyze a ZUX expression, extracting references, variables, and functions."),
    ("list_builtin_functions()", "Return builtin ZUX function metadata for Python tooling surfaces."),
    ("prepare_expression(options)", "Normalize ZUX source for evaluation"),
    ("rewrite_zux_for_assembly(expression, map)", "Rewrite ZUX using definition-assembly RewriteMap"),
    ("detect_type(document)", "Detect the Quorvane document type from a JSON string."),
    ("lint_document(document, mode=None, registry_documents=None, definition_document=None, "
     "theme_document=None, component_documents=None, locale_documents=None, "
     "bundle_component_documents=None, app_graph_validation_report=None, posture_declaration=None, "
     "schema_only=None, no_zux=None)", "Lint a Quorvane document (7-pass static analysis)."),
    ("evaluate_def(definition, data, trigger=None, registry_documents=None, instances=None, "
     "context=None, extension_functions=None)",
     "Evaluate a Quorvane definition against provided data."),
    ("coerce_field_value(item, definition, value, bind=None)",
     "Coerce an inbound field value (whitespace, numeric strings, money, precision)."),
    ("resolve_option_sets_on_definition(definition)",
     "Inline `optionSet` references from `optionSets` on a definition dict (mutates a copy)."),
    ("apply_migrations_to_response_data(definition, data, from_version, now_iso)",
     "Apply definition `migrations` to flat response field data"),
    ("evaluate_screener_document_py(screener, answers, context=None, extension_functions=None)",
     "Evaluate a standalone Screener Document against respondent inputs."),
    ("parse_registry(registry)", None),
    ("find_registry_entry(registry, name, version_constraint)", None),
    ("validate_lifecycle(from_status, to_status)", None),
    ("well_known_url(base_url)", None),
    ("generate_changelog(old_def_obj, new_def_obj, definition_url, wire_style=None)",
     "Diff two definition versions and produce a structured changelog."),
    ("execute_mapping_doc(doc_obj, source_obj, direction)", None),
]


def test_table_covers_every_function_in_order():
    assert [signature.split("(")[0] for signature, _ in TABLE] == FUNCTIONS


@pytest.mark.parametrize("signature, opening", TABLE, ids=[s.split("(")[0] for s, _ in TABLE])
def test_text_signature_and_description(signature, opening):
    name, _, params = signature.partition("(")
    fn = getattr(_native, name)
    assert fn.__text_signature__ == "(" + params
    if opening is None:
        # The docstring is the signature, the "--" line and an empty line: nothing remains.
        assert not fn.__doc__
    else:
        assert fn.__doc__.startswith(opening)
        # The description goes on with the Args and Returns sections.
        if params != ")":
            assert "\nArgs:\n" in fn.__doc__
        assert "\nReturns:\n" in fn.__doc__


@pytest.mark.parametrize("signature", [s for s, _ in TABLE], ids=[s.split("(")[0] for s, _ in TABLE])
def test_every_parameter_is_positional_or_keyword(signature):
    name = signature.split("(")[0]
    parameters = inspect.signature(getattr(_native, name)).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)
    # Optional parameters default to None and follow the required ones.
    defaults = [p.default for p in parameters]
    required = [d is inspect.Parameter.empty for d in defaults]
    assert required == sorted(required, reverse=True)
    assert all(d is None for d in defaults if d is not inspect.Parameter.empty)


def test_module_docstring_is_one_line():
    assert _native.__doc__ and "\n" not in _native.__doc__.strip()


def test_package_reexports_the_module():
    # The package exports the module's names and its exception type, which the module keeps out
    # of its own export list.
    assert quorvane.__all__ == [*_native.__all__, "PanicException"]
    assert "PanicException" not in _native.__all__
    star = {}
    exec("from quorvane import *", star)
    assert sorted(star.keys() - {"__builtins__"}) == sorted(quorvane.__all__)
    for name in quorvane.__all__:
        assert star[name] is getattr(quorvane, name) is getattr(_native, name)


def test_a_second_execution_builds_its_own_attributes():
    # A fresh module object gets its own __all__ (not one appended to the first) and functions.
    # Importing sets the package's attribute too: both are put back, so later tests see the
    # module the package's other names came from.
    saved = sys.modules.pop("quorvane._native")
    try:
        again = importlib.import_module("quorvane._native")
        assert again is not saved
        assert again.__all__ == ["PY_API_VERSION", "CRATE_VERSION", *FUNCTIONS]
        assert again.eval_zux is not saved.eval_zux
        assert again.PanicException is not saved.PanicException
        assert again.detect_type({"$quorvaneLocale": 1}) == "locale"
    finally:
        sys.modules["quorvane._native"] = saved
        quorvane._native = saved


class Unit:
    class Inner:
        pass


def test_panic_exception_is_base_exception():
    assert issubclass(_native.PanicException, BaseException)
    assert not issubclass(_native.PanicException, Exception)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _native.eval_zux("1"),
         "eval_zux() missing 1 required positional argument: 'fields'"),
        (lambda: _native.execute_mapping_doc(),
         "execute_mapping_doc() missing 3 required positional arguments: "
         "'doc_obj', 'source_obj', and 'direction'"),
        (lambda: _native.execute_mapping_doc({}),
         "execute_mapping_doc() missing 2 required positional arguments: "
         "'source_obj' and 'direction'"),
        (lambda: _native.eval_zux("1", None, 3),
         "eval_zux() takes 2 positional arguments but 3 were given"),
        (lambda: _native.eval_zux_detailed(*range(7)),
         "eval_zux_detailed() takes from 1 to 6 positional arguments but 7 were given"),
        (lambda: _native.parse_zux("1", fields=1),
         "parse_zux() got an unexpected keyword argument 'fields'"),
        (lambda: _native.parse_zux("1", expression="2"),
         "parse_zux() got multiple values for argument 'expression'"),
        (lambda: _native.parse_zux(5),
         "argument 'expression': 'int' object is not an instance of 'str'"),
        (lambda: _native.parse_zux(None),
         "argument 'expression': 'None' is not an instance of 'str'"),
        (lambda: _native.lint_document({}, schema_only=1),
         "argument 'schema_only': 'int' object is not an instance of 'bool'"),
        (lambda: _native.evaluate_def({}, {}, registry_documents=()),
         "argument 'registry_documents': 'tuple' object is not an instance of 'list'"),
        (lambda: _native.evaluate_def({}, {}, trigger=5, extension_functions=5),
         "argument 'trigger': 'int' object is not an instance of 'str'"),
        (lambda: _native.evaluate_def(object(), {}, trigger=5),
         "argument 'trigger': 'int' object is not an instance of 'str'"),
        (lambda: _native.evaluate_screener_document_py(1, 2, 3, None, 5),
         "evaluate_screener_document_py() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda: _native.parse_zux("1", "2"),
         "parse_zux() takes 1 positional arguments but 2 were given"),
        (lambda: _native.coerce_field_value(1),
         "coerce_field_value() missing 2 required positional arguments: 'definition' and 'value'"),
        (lambda: _native.coerce_field_value(bind=None),
         "coerce_field_value() missing 3 required positional arguments: "
         "'item', 'definition', and 'value'"),
        (lambda: _native.apply_migrations_to_response_data(),
         "apply_migrations_to_response_data() missing 4 required positional arguments: "
         "'definition', 'data', 'from_version', and 'now_iso'"),
        (lambda: _native.lint_document(),
         "lint_document() missing 1 required positional argument: 'document'"),
        (lambda: _native.eval_zux("1", None, Fields=1),
         "eval_zux() got an unexpected keyword argument 'Fields'"),
        (lambda: _native.eval_zux("1", **{"\udc80x": 1}),
         "eval_zux() got an unexpected keyword argument '\\udc80x'"),
        (lambda: _native.well_known_url(b"https://x"),
         "argument 'base_url': 'bytes' object is not an instance of 'str'"),
        (lambda: _native.eval_zux("1", [("a", 1)]),
         "argument 'fields': 'list' object is not an instance of 'dict'"),
        (lambda: _native.eval_zux_detailed("1", now_iso=5),
         "argument 'now_iso': 'int' object is not an instance of 'str'"),
        (lambda: _native.lint_document({}, registry_documents=({},)),
         "argument 'registry_documents': 'tuple' object is not an instance of 'list'"),
        (lambda: _native.lint_document({}, no_zux="yes"),
         "argument 'no_zux': 'str' object is not an instance of 'bool'"),
        (lambda: _native.lint_document({}, mode=1, schema_only=1),
         "argument 'mode': 'int' object is not an instance of 'str'"),
        (lambda: _native.evaluate_screener_document_py({}, {}, extension_functions=[len]),
         "argument 'extension_functions': 'list' object is not an instance of 'dict'"),
        (lambda: _native.find_registry_entry({}, "x", None),
         "argument 'version_constraint': 'None' is not an instance of 'str'"),
        # The given type is named by its __qualname__.
        (lambda: _native.validate_lifecycle(Unit.Inner(), "draft"),
         "argument 'from_status': 'Unit.Inner' object is not an instance of 'str'"),
    ],
)
def test_argument_binding_errors(call, message):
    # Binding errors come before any conversion or body step, whatever else is wrong.
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((None,), {})])
def test_list_builtin_functions_refuses_arguments(args, kwargs):
    # The interpreter itself refuses them: the function is registered as taking none.
    with pytest.raises(TypeError, match="takes no"):
        _native.list_builtin_functions(*args, **kwargs)


def test_every_parameter_binds_by_keyword():
    assert _native.well_known_url(base_url="https://x/") == "https://x/.well-known/quorvane-extensions.json"
    assert _native.validate_lifecycle(to_status="stable", from_status="draft") is True
    assert _native.detect_type(document={"$quorvaneTheme": 1}) == "theme"
    record = _native.evaluate_screener_document_py(
        extension_functions=None, context=None, answers={}, screener={})
    assert record["status"] == "completed"


class Text(str):
    pass


class Fields(dict):
    pass


class Docs(list):
    pass


def test_subclasses_of_the_parameter_types_are_accepted():
    assert _native.parse_zux(Text("1 + 1")) is True
    assert _native.eval_zux("$a + 1", Fields(a=1)) == 2
    assert _native.eval_zux_detailed(Text("1"), Fields(), Fields(), None, Fields(), Text("2026-01-01"))
    assert isinstance(_native.evaluate_def({}, {}, registry_documents=Docs()), dict)


@pytest.mark.parametrize("optional", ["fields", "instances", "mip_states", "variables", "now_iso"])
def test_none_is_absent_for_optional_parameters(optional):
    assert _native.eval_zux_detailed("1", **{optional: None})["value"] == _native.eval_zux_detailed("1")["value"]


def test_required_any_parameter_passes_none_on():
    # None converts to JSON null: no kind, no error.
    assert _native.detect_type(None) is None
    assert _native.coerce_field_value(None, None, None) is None


# ----- NumPy booleans ----------------------------------------------------------------------------

def test_numpy_bool_is_accepted_for_bool_parameters():
    np = pytest.importorskip("numpy")
    for flags in ({"schema_only": np.True_}, {"no_zux": np.False_},
                  {"schema_only": np.bool_(False), "no_zux": np.bool_(True)}):
        try:
            _native.lint_document({"$quorvane": "1.0"}, **flags)
        except NotImplementedError:
            pass  # the binding accepted the flags; the body is not built yet


@pytest.mark.parametrize("value", ["int64", "float64", "array"])
def test_other_numpy_scalars_are_refused_for_bool_parameters(value):
    np = pytest.importorskip("numpy")
    given = {"int64": np.int64(1), "float64": np.float64(0.0), "array": np.array([True])}[value]
    with pytest.raises(TypeError) as err:
        _native.lint_document({}, schema_only=given)
    assert str(err.value) == (
        f"argument 'schema_only': '{type(given).__qualname__}' object is not an instance of 'bool'")


def test_numpy_bool_is_a_boolean_expression_value():
    np = pytest.importorskip("numpy")
    assert _native.eval_zux("$a and true", {"a": np.True_}) is True
    assert _native.eval_zux("$a", {"a": np.False_}) is False


# ----- the built module --------------------------------------------------------------------------

def test_built_for_the_stable_abi():
    assert pathlib.Path(_native.__file__).name.endswith(".abi3.so")


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _native.__file__], check=True,
                         capture_output=True, text=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__native"]


def test_installed_wheel_is_tagged_abi3():
    try:
        wheel = importlib.metadata.distribution("quorvane").read_text("WHEEL")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quorvane is not installed as a distribution")
    if wheel is None:
        pytest.skip("the distribution has no WHEEL record")
    tags = [line.split(":", 1)[1].strip() for line in wheel.splitlines() if line.startswith("Tag:")]
    assert tags and all(tag.startswith("cp310-abi3-") for tag in tags)


def test_lone_surrogate_str_raises_value_error_naming_the_cause():
    with pytest.raises(ValueError) as info:
        _native.parse_zux("\ud800")
    assert type(info.value) is ValueError
    assert str(info.value).startswith("UnicodeEncodeError: ")
