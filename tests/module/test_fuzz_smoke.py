"""Bounded fuzz smoke tests: every function family with generated inputs, good and broken.

Each test holds one rule for every input: the call returns a value of the documented shape or
raises one of the documented exceptions; it never crashes, hangs, raises the panic exception or
leaves an error set without one. Set QV_FUZZ_EXAMPLES to run a long campaign (best under the
sanitizer build: `make sanitize-module PYTEST_ARGS=tests/module/test_fuzz_smoke.py`).
"""

import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import fuzz_inputs as fi
from quorvane import _native

EXAMPLES = int(os.environ.get("QV_FUZZ_EXAMPLES", "40"))
# Generated documents can be large; their reprs only matter when an example fails.
pytestmark = pytest.mark.filterwarnings("ignore::hypothesis.errors.HypothesisWarning")

fuzz = settings(max_examples=EXAMPLES, deadline=None, database=None,
                suppress_health_check=list(HealthCheck))

# What a call may raise: ValueError for input that cannot be converted or read, TypeError for
# arguments of the wrong type, RecursionError for values nested past the interpreter's limit.
DOCUMENTED = (ValueError, TypeError, RecursionError)


def outcome(function, *args, allowed=DOCUMENTED, **kwargs):
    """The call's result, or the exception when it is one of `allowed` (anything else fails)."""
    try:
        return function(*args, **kwargs)
    except allowed as error:
        assert str(error) or isinstance(error, RecursionError), f"{type(error).__name__} without text"
        return error


def is_json_like(value):
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            if not all(isinstance(k, str) for k in v):
                return False
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        elif not (v is None or isinstance(v, (bool, int, float, str))):
            return False
    return True


# --- expression text ---------------------------------------------------------------------------


@fuzz
@given(fi.expressions)
def test_expression_text_functions(expression):
    parsed = outcome(_native.parse_zux, expression)
    assert isinstance(parsed, bool) or isinstance(parsed, ValueError)
    if not isinstance(parsed, bool):
        # Only text that cannot be encoded (a lone surrogate) is refused before parsing.
        assert any(0xD800 <= ord(c) <= 0xDFFF for c in expression)
        return
    analysis = outcome(_native.analyze_expression, expression)
    assert isinstance(analysis, dict) and analysis["valid"] is parsed
    for function in (_native.get_dependencies, _native.extract_deps):
        result = outcome(function, expression)
        if parsed:
            assert not isinstance(result, Exception), (function.__name__, result)
            assert is_json_like(result)
        elif isinstance(result, ValueError):
            assert str(result).startswith("parse error: ")


# --- evaluation --------------------------------------------------------------------------------


@fuzz
@given(fi.expressions, fi.field_maps)
def test_eval_zux(expression, fields):
    result = outcome(_native.eval_zux, expression, fields)
    if not isinstance(result, Exception):
        assert is_json_like(result)
    traced = outcome(_native.eval_zux_with_trace, expression, fields)
    if not isinstance(traced, Exception):
        assert is_json_like(traced)
        assert type(traced) is dict and "trace" in traced


@fuzz
@given(fi.expressions, fi.field_maps, fi.field_maps, fi.mip_states, fi.field_maps,
       st.one_of(st.none(), fi.now_texts))
def test_eval_zux_detailed(expression, fields, instances, states, variables, now_iso):
    result = outcome(_native.eval_zux_detailed, expression, fields, instances, states, variables,
                     now_iso)
    if not isinstance(result, Exception):
        assert list(result) == ["value", "diagnostics"]


@fuzz
@given(fi.prepare_options)
def test_prepare_expression(options):
    result = outcome(_native.prepare_expression, options)
    assert isinstance(result, (str, Exception))


@fuzz
@given(fi.expressions, fi.rewrite_maps)
def test_rewrite_zux_for_assembly(expression, rewrite_map):
    result = outcome(_native.rewrite_zux_for_assembly, expression, rewrite_map)
    assert isinstance(result, (str, Exception))


# --- documents ---------------------------------------------------------------------------------


@fuzz
@given(st.one_of(fi.any_values, fi.definitions, fi.registries, fi.screeners, fi.mapping_documents))
def test_detect_type(document):
    result = outcome(_native.detect_type, document)
    assert result is None or isinstance(result, (str, Exception))


@fuzz
@given(st.one_of(fi.mapping_documents, fi.any_values), fi.any_values, fi.directions)
def test_execute_mapping_doc(document, source, direction):
    result = outcome(_native.execute_mapping_doc, document, source, direction)
    if not isinstance(result, Exception):
        assert is_json_like(result)
        assert list(result) == ["direction", "output", "rules_applied", "diagnostics"]


@fuzz
@given(st.one_of(fi.registries, fi.any_values), fi.registry_entries.map(lambda e: e.get("name")),
       fi.constraints, st.sampled_from(fi.STATUSES), st.sampled_from(fi.STATUSES),
       st.text(max_size=40))
def test_registry_functions(registry, name, constraint, from_status, to_status, base_url):
    parsed = outcome(_native.parse_registry, registry)
    assert isinstance(parsed, (dict, Exception))
    if isinstance(name, str):
        found = outcome(_native.find_registry_entry, registry, name, constraint)
        assert found is None or isinstance(found, (dict, Exception))
    assert isinstance(outcome(_native.validate_lifecycle, from_status, to_status), (bool, Exception))
    assert isinstance(outcome(_native.well_known_url, base_url), (str, Exception))


@fuzz
@given(st.one_of(fi.definitions, fi.any_values), st.one_of(fi.definitions, fi.any_values),
       st.text(max_size=10), st.one_of(st.none(), st.sampled_from(["snake", "camel", "Camel", ""])))
def test_generate_changelog(old, new, url, wire_style):
    result = outcome(_native.generate_changelog, old, new, url, wire_style)
    if not isinstance(result, Exception):
        assert is_json_like(result)


@fuzz
@given(fi.definitions, fi.any_values, fi.any_values, fi.versions, fi.now_texts)
def test_definition_services(definition, item, value, from_version, now_iso):
    items = definition.get("items") if isinstance(definition, dict) else None
    if isinstance(items, list) and items and isinstance(items[0], dict):
        item = items[0]
    binds = definition.get("binds") if isinstance(definition, dict) else None
    bind = binds[0] if isinstance(binds, list) and binds else None
    for result in (
        outcome(_native.coerce_field_value, item, definition, value, bind),
        outcome(_native.resolve_option_sets_on_definition, definition),
        outcome(_native.apply_migrations_to_response_data, definition, value, from_version,
                now_iso),
    ):
        assert isinstance(result, Exception) or is_json_like(result)


@fuzz
@given(st.one_of(fi.screeners, fi.any_values), fi.field_maps, fi.screener_contexts)
def test_evaluate_screener_document(screener, answers, context):
    result = outcome(_native.evaluate_screener_document_py, screener, answers, context,
                     allowed=DOCUMENTED + (RuntimeError,))
    if not isinstance(result, Exception):
        assert is_json_like(result)


# --- extension functions -----------------------------------------------------------------------


class Failure(Exception):
    pass


def _behaviour(kind, payload):
    def extension(*args):
        if kind == "raise":
            raise Failure("boom")
        if kind == "opaque":
            return fi.Opaque()
        if kind == "reenter":
            return _native.eval_zux("1 + 1", None)
        if kind == "args":
            return list(args)
        return payload

    return extension


extension_maps = st.dictionaries(
    st.sampled_from(["myFn", "x_ext", "score", "sum", "if", "let", ""]),
    st.one_of(st.tuples(st.sampled_from(["raise", "opaque", "reenter", "args", "value"]), fi.values)
              .map(lambda t: _behaviour(*t)), st.sampled_from([None, 5, "text"])),
    max_size=3,
)
extension_calls = st.lists(
    st.tuples(st.sampled_from(["myFn", "x_ext", "score"]), st.lists(fi.grammar_expressions,
                                                                    max_size=3)),
    min_size=1, max_size=3,
).map(lambda calls: " and ".join(f"{name}({', '.join(args)}) != 0" for name, args in calls))


@fuzz
@given(extension_calls, extension_maps, fi.field_maps)
def test_screener_extension_functions(condition, extensions, answers):
    screener = {"url": "urn:s", "version": "1", "evaluation": [
        {"id": "p", "strategy": "fan-out", "routes": [{"target": "t", "condition": condition,
                                                       "score": condition}]}]}
    result = outcome(_native.evaluate_screener_document_py, screener, answers,
                     {"nowIso": "2026-03-31T14:30:00Z"}, extensions,
                     allowed=DOCUMENTED + (RuntimeError,))
    if not isinstance(result, Exception):
        assert is_json_like(result)



# --- lint_document ------------------------------------------------------------------------------


LINT_KEYS = ["code", "pass", "severity", "path", "message", "suggested_fix", "spec_ref"]


@fuzz
@given(fi.lint_documents, st.sampled_from([None, "strict", "authoring", "runtime", "Strict"]),
       st.one_of(st.none(), st.lists(fi.registries, max_size=2)),
       st.one_of(st.none(), fi.definitions), st.one_of(st.none(), st.lists(fi.kind_documents, max_size=2)),
       st.one_of(st.none(), fi.app_graph_reports, fi.json_values), st.booleans(), st.booleans())
def test_lint_document(document, mode, registries, definition, components, report, schema_only, no_zux):
    result = outcome(_native.lint_document, document, mode, registries, definition, None, components,
                     components, components, report, None, schema_only, no_zux)
    if isinstance(result, Exception):
        return
    assert list(result)[:3] == ["document_type", "valid", "diagnostics"]
    errors = False
    for d in result["diagnostics"]:
        assert [k for k in LINT_KEYS if k in d] == list(d) and isinstance(d["pass"], int)
        errors = errors or d["severity"] == "error"
    if errors:
        assert result["valid"] is False

# --- definition evaluation ---------------------------------------------------------------------

EVAL_RESULT_KEYS = ["values", "validations", "diagnostics", "nonRelevant", "variables",
                    "required", "readonly"]


def _double(*args):
    return args[0] * 2 if args and isinstance(args[0], (int, float)) else None


@fuzz
@given(st.one_of(fi.eval_definitions, fi.eval_definitions, fi.definitions, fi.any_values),
       fi.eval_data, fi.eval_triggers, fi.eval_contexts,
       st.one_of(st.none(), fi.field_maps),
       st.one_of(st.none(), st.just({"double": _double}), st.just({"sum": _double})))
def test_evaluate_def(definition, data, trigger, context, instances, extensions):
    result = outcome(_native.evaluate_def, definition, data, trigger, None, instances, context,
                     extensions)
    if isinstance(result, Exception):
        return
    assert is_json_like(result)
    assert list(result)[:7] == EVAL_RESULT_KEYS
    assert set(result) <= set(EVAL_RESULT_KEYS) | {"itemText"}
    for record in result["validations"]:
        assert list(record)[:6] == ["path", "severity", "constraintKind", "code", "message",
                                    "source"]
    # What one evaluation writes reads back as its next call's previous validations.
    if isinstance(context, dict) or context is None:
        again = dict(context or {})
        again.pop("previous_validations", None)
        again["previousValidations"] = result["validations"]
        assert not isinstance(outcome(_native.evaluate_def, definition, data, trigger, None,
                                      instances, again, extensions), Exception)
