import pytest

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
    # The interpreter splits the C docstring at its "--" line into the text signature and the rest.
    assert fn.__text_signature__.startswith("(") and fn.__text_signature__.endswith(")")


def test_text_signature_and_description():
    assert _native.eval_zux.__text_signature__ == "(expression, fields)"
    assert _native.eval_zux.__doc__.startswith(
        "Parse and evaluate a ZUX expression with optional field values.")
    assert _native.parse_registry.__text_signature__ == "(registry)"
    assert not _native.parse_registry.__doc__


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
    ],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_list_builtin_functions_refuses_arguments():
    with pytest.raises(TypeError):
        _native.list_builtin_functions(1)


def test_lone_surrogate_str_raises_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        _native.parse_zux("\ud800")
