"""The type stubs in _native.pyi stay true to the module: every function with its parameters and
defaults as the module reports them, and result annotations that hold for real calls."""
import ast
import inspect
import pathlib

import pytest

from quorvane import _native

STUB = pathlib.Path(_native.__file__).with_name("_native.pyi")


def stub_tree():
    if not STUB.exists():
        pytest.skip("the stub file is not installed beside the module")
    return ast.parse(STUB.read_text())


def stub_functions():
    """Name -> list of FunctionDef (overloads give several)."""
    functions = {}
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            functions.setdefault(node.name, []).append(node)
    return functions


def test_stub_declares_exactly_the_module_functions():
    assert sorted(stub_functions()) == sorted(_native.__all__[2:])


def test_stub_export_list_is_a_literal_equal_to_the_module_one():
    # A type checker reads __all__ only from a literal list: an annotation without a value reads
    # as an empty export list, and `from quorvane import eval_zux` would not type-check.
    (assign,) = [node for node in stub_tree().body
                 if isinstance(node, ast.Assign) and ast.unparse(node.targets[0]) == "__all__"]
    assert ast.literal_eval(assign.value) == list(_native.__all__)


def test_stub_declares_the_attributes_and_the_panic_exception():
    tree = stub_tree()
    annotated = {node.target.id: ast.unparse(node.annotation)
                 for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert annotated == {"PY_API_VERSION": "int", "CRATE_VERSION": "str"}
    (panic,) = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    assert panic.name == "PanicException" and [ast.unparse(b) for b in panic.bases] == ["BaseException"]


@pytest.mark.parametrize("name", _native.__all__[2:])
def test_stub_parameters_match_the_module(name):
    runtime = inspect.signature(getattr(_native, name)).parameters
    for node in stub_functions()[name]:
        args = node.args
        assert not args.posonlyargs and not args.kwonlyargs and not args.vararg and not args.kwarg
        assert [a.arg for a in args.args] == list(runtime)
        defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
        for param, default in zip(runtime.values(), defaults):
            if param.default is inspect.Parameter.empty:
                assert default is None, f"{name}: {param.name} is required"
            else:
                assert isinstance(default, ast.Constant) and default.value is None


# One real call per function, checked against the stub's result annotation (the last overload's,
# which covers every argument).
CALLS = {
    "eval_zux": lambda n: n.eval_zux("1 + 1", None),
    "eval_zux_with_trace": lambda n: n.eval_zux_with_trace("1", None),
    "eval_zux_detailed": lambda n: n.eval_zux_detailed("1"),
    "parse_zux": lambda n: n.parse_zux("1 +"),
    "get_dependencies": lambda n: n.get_dependencies("$a + $b"),
    "extract_deps": lambda n: n.extract_deps("$a"),
    "analyze_expression": lambda n: n.analyze_expression("$a"),
    "list_builtin_functions": lambda n: n.list_builtin_functions(),
    "prepare_expression": lambda n: n.prepare_expression({"expression": "$a"}),
    "rewrite_zux_for_assembly": lambda n: n.rewrite_zux_for_assembly(
        "$a", {"fragmentRootKey": "g", "hostGroupKey": "h", "importedKeys": ["a"]}),
    "detect_type": lambda n: n.detect_type({}),
    "lint_document": lambda n: n.lint_document({"$quorvane": "1.0"}),
    "evaluate_def": lambda n: n.evaluate_def({"$quorvane": "1.0", "items": []}, {}),
    "coerce_field_value": lambda n: n.coerce_field_value({}, {}, " x "),
    "resolve_option_sets_on_definition": lambda n: n.resolve_option_sets_on_definition({}),
    "apply_migrations_to_response_data": lambda n: n.apply_migrations_to_response_data(
        {}, {"a": 1}, "1", "2026-01-01T00:00:00Z"),
    "evaluate_screener_document_py": lambda n: n.evaluate_screener_document_py({}, {}),
    "parse_registry": lambda n: n.parse_registry(
        {"publisher": {"name": "p", "url": "https://p"}, "published": "2026-01-01T00:00:00Z",
         "entries": []}),
    "find_registry_entry": lambda n: n.find_registry_entry(
        {"publisher": {"name": "p", "url": "https://p"}, "published": "2026-01-01T00:00:00Z",
         "entries": []}, "x-a", "*"),
    "validate_lifecycle": lambda n: n.validate_lifecycle("draft", "stable"),
    "well_known_url": lambda n: n.well_known_url("https://x"),
    "generate_changelog": lambda n: n.generate_changelog({}, {}, "https://d"),
    "execute_mapping_doc": lambda n: n.execute_mapping_doc({"rules": []}, {}, "forward"),
}

ANNOTATION_TYPES = {
    "Any": object,
    "bool": bool,
    "str": str,
    "str | None": (str, type(None)),
    "list[str]": list,
    "list[dict[str, Any]]": list,
    "dict[str, Any]": dict,
    "dict[str, Any] | None": (dict, type(None)),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_stub_result_annotation_holds(native, name):
    annotation = ast.unparse(stub_functions()[name][-1].returns)
    try:
        result = CALLS[name](native)
    except NotImplementedError:
        pytest.skip(f"{name} is not built yet")
    assert isinstance(result, ANNOTATION_TYPES[annotation]), (name, annotation, result)
    if annotation.startswith("list["):
        inner = annotation[len("list["):-1]
        assert all(isinstance(item, ANNOTATION_TYPES[inner]) for item in result)


@pytest.mark.parametrize("name", ["resolve_option_sets_on_definition",
                                  "apply_migrations_to_response_data"])
def test_overloads_give_a_dict_for_a_mapping(name):
    first = stub_functions()[name][0]
    assert ast.unparse(first.returns) == "dict[str, Any]"
    assert any(ast.unparse(a.annotation) == "Mapping[str, Any]" for a in first.args.args)
