"""Type stubs for quorvane._native."""

from typing import Any, Callable, Mapping, overload

PY_API_VERSION: int
CRATE_VERSION: str

class PanicException(BaseException): ...

def eval_zux(expression: str, fields: dict[str, Any] | None) -> Any: ...
def eval_zux_with_trace(expression: str, fields: dict[str, Any] | None) -> dict[str, Any]: ...
def eval_zux_detailed(
    expression: str,
    fields: dict[str, Any] | None = None,
    instances: dict[str, Any] | None = None,
    mip_states: dict[str, Any] | None = None,
    variables: dict[str, Any] | None = None,
    now_iso: str | None = None,
) -> dict[str, Any]: ...
def parse_zux(expression: str) -> bool: ...
def get_dependencies(expression: str) -> list[str]: ...
def extract_deps(expression: str) -> dict[str, Any]: ...
def analyze_expression(expression: str) -> dict[str, Any]: ...
def list_builtin_functions() -> list[dict[str, Any]]: ...
def prepare_expression(options: Mapping[str, Any]) -> str: ...
def rewrite_zux_for_assembly(expression: str, map: Mapping[str, Any]) -> str: ...
def detect_type(document: Any) -> str | None: ...
def lint_document(
    document: Any,
    mode: str | None = None,
    registry_documents: list[Any] | None = None,
    definition_document: Any | None = None,
    theme_document: Any | None = None,
    component_documents: list[Any] | None = None,
    locale_documents: list[Any] | None = None,
    bundle_component_documents: list[Any] | None = None,
    app_graph_validation_report: Any | None = None,
    posture_declaration: Any | None = None,
    schema_only: bool | None = None,
    no_zux: bool | None = None,
) -> dict[str, Any]: ...
def evaluate_def(
    definition: Any,
    data: Any,
    trigger: str | None = None,
    registry_documents: list[Any] | None = None,
    instances: Any | None = None,
    context: Any | None = None,
    extension_functions: dict[str, Callable[..., Any]] | None = None,
) -> dict[str, Any]: ...
def coerce_field_value(item: Any, definition: Any, value: Any, bind: Any | None = None) -> Any: ...
# A definition that is no dict comes back converted but otherwise unchanged.
@overload
def resolve_option_sets_on_definition(definition: Mapping[str, Any]) -> dict[str, Any]: ...
@overload
def resolve_option_sets_on_definition(definition: Any) -> Any: ...

# Data that is no dict comes back converted but otherwise unchanged.
@overload
def apply_migrations_to_response_data(
    definition: Any, data: Mapping[str, Any], from_version: str, now_iso: str
) -> dict[str, Any]: ...
@overload
def apply_migrations_to_response_data(
    definition: Any, data: Any, from_version: str, now_iso: str
) -> Any: ...
def evaluate_screener_document_py(
    screener: Any,
    answers: Any,
    context: Any | None = None,
    extension_functions: dict[str, Callable[..., Any]] | None = None,
) -> dict[str, Any]: ...
def parse_registry(registry: Any) -> dict[str, Any]: ...
def find_registry_entry(registry: Any, name: str, version_constraint: str) -> dict[str, Any] | None: ...
def validate_lifecycle(from_status: str, to_status: str) -> bool: ...
def well_known_url(base_url: str) -> str: ...
def generate_changelog(
    old_def_obj: Any, new_def_obj: Any, definition_url: str, wire_style: str | None = None
) -> dict[str, Any]: ...
def execute_mapping_doc(doc_obj: Any, source_obj: Any, direction: str) -> dict[str, Any]: ...

__all__ = [
    "PY_API_VERSION",
    "CRATE_VERSION",
    "eval_zux",
    "eval_zux_with_trace",
    "eval_zux_detailed",
    "parse_zux",
    "get_dependencies",
    "extract_deps",
    "analyze_expression",
    "list_builtin_functions",
    "prepare_expression",
    "rewrite_zux_for_assembly",
    "detect_type",
    "lint_document",
    "evaluate_def",
    "coerce_field_value",
    "resolve_option_sets_on_definition",
    "apply_migrations_to_response_data",
    "evaluate_screener_document_py",
    "parse_registry",
    "find_registry_entry",
    "validate_lifecycle",
    "well_known_url",
    "generate_changelog",
    "execute_mapping_doc",
]
