"""A text that is not valid Unicode (a str holding a lone surrogate, which has no UTF-8 form) fails
alike wherever it comes from: a str parameter, a document, an expression value, a dict key. Every
function raises ValueError whose message names the cause as the interpreter words it
("UnicodeEncodeError: ...") and whose note names the argument it came from."""

import pytest

from quorvane import _native

BAD = "a\ud800"


def encoding_error(text):
    """The message the rule asks for: the interpreter's own encoding error for `text`."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        return f"UnicodeEncodeError: {error}"
    raise AssertionError("the text encodes")


DEFINITION = {"$quorvane": "1.0.0", "url": "urn:d", "version": "2", "items": [{"key": "a"}]}
SCREENER = {"$quorvaneScreener": "1.0", "url": "urn:s", "version": "1", "evaluation": []}
REGISTRY = {"$quorvaneRegistry": "1.0", "publisher": {"name": "p", "url": "https://p.example"},
            "published": "2026-01-01T00:00:00Z", "entries": []}
MAPPING = {"rules": []}
NOW = "2026-01-01T00:00:00Z"

# (function, positional arguments, keyword arguments, the argument named in the note). Every
# function that takes arguments, each of its text parameters, and its documents and values.
CASES = [
    (_native.eval_zux, [BAD, {}], {}, "expression"),
    (_native.eval_zux, ["$a", {"a": BAD}], {}, "fields"),
    (_native.eval_zux, ["1", {BAD: 1}], {}, "fields"),
    (_native.eval_zux, ["$a", {"a": {"__zux_type__": "money", "amount": BAD, "currency": "USD"}}],
     {}, "fields"),
    (_native.eval_zux_with_trace, [BAD, {}], {}, "expression"),
    (_native.eval_zux_with_trace, ["$a", {"a": [1, BAD]}], {}, "fields"),
    (_native.eval_zux_detailed, [BAD], {}, "expression"),
    (_native.eval_zux_detailed, ["1"], {"fields": {"a": BAD}}, "fields"),
    (_native.eval_zux_detailed, ["1"], {"instances": {"i": {"x": BAD}}}, "instances"),
    (_native.eval_zux_detailed, ["1"], {"instances": {BAD: 1}}, "instances"),
    (_native.eval_zux_detailed, ["1"], {"mip_states": {BAD: {}}}, "mip_states"),
    (_native.eval_zux_detailed, ["1"], {"variables": {"v": BAD}}, "variables"),
    (_native.eval_zux_detailed, ["1"], {"now_iso": BAD}, "now_iso"),
    (_native.parse_zux, [BAD], {}, "expression"),
    (_native.get_dependencies, [BAD], {}, "expression"),
    (_native.extract_deps, [BAD], {}, "expression"),
    (_native.analyze_expression, [BAD], {}, "expression"),
    (_native.prepare_expression, [{"expression": BAD}], {}, "options"),
    (_native.rewrite_zux_for_assembly, [BAD, {}], {}, "expression"),
    (_native.rewrite_zux_for_assembly, ["$a", {"hostGroupKey": BAD}], {}, "map"),
    (_native.detect_type, [{"$quorvane": BAD}], {}, "document"),
    (_native.lint_document, [{BAD: 1}], {}, "document"),
    (_native.lint_document, [DEFINITION], {"mode": BAD}, "mode"),
    (_native.lint_document, [DEFINITION], {"definition_document": {"x": BAD}},
     "definition_document"),
    (_native.evaluate_def, [{"items": [{"key": BAD}]}, {}], {}, "definition"),
    (_native.evaluate_def, [DEFINITION, {"a": BAD}], {}, "data"),
    (_native.evaluate_def, [DEFINITION, {}], {"trigger": BAD}, "trigger"),
    (_native.evaluate_def, [DEFINITION, {}], {"instances": {"i": BAD}}, "instances"),
    (_native.evaluate_def, [DEFINITION, {}], {"context": {"nowIso": BAD}}, "context"),
    (_native.evaluate_def, [DEFINITION, {}], {"extension_functions": {BAD: len}},
     "extension_functions"),
    (_native.coerce_field_value, [{"key": BAD}, DEFINITION, 1], {}, "item"),
    (_native.coerce_field_value, [{"key": "a"}, {"x": BAD}, 1], {}, "definition"),
    (_native.coerce_field_value, [{"key": "a"}, DEFINITION, BAD], {}, "value"),
    (_native.coerce_field_value, [{"key": "a"}, DEFINITION, 1], {"bind": {"whitespace": BAD}},
     "bind"),
    (_native.resolve_option_sets_on_definition, [{"optionSets": {BAD: []}}], {}, "definition"),
    (_native.apply_migrations_to_response_data, [{"x": BAD}, {}, "1", NOW], {}, "definition"),
    (_native.apply_migrations_to_response_data, [DEFINITION, {"a": BAD}, "1", NOW], {}, "data"),
    (_native.apply_migrations_to_response_data, [DEFINITION, {}, BAD, NOW], {}, "from_version"),
    (_native.apply_migrations_to_response_data, [DEFINITION, {}, "1", BAD], {}, "now_iso"),
    (_native.evaluate_screener_document_py, [{"url": BAD}, {}], {}, "screener"),
    (_native.evaluate_screener_document_py, [SCREENER, {"q": BAD}], {}, "answers"),
    (_native.evaluate_screener_document_py, [SCREENER, {}], {"context": {"nowIso": BAD}},
     "context"),
    (_native.evaluate_screener_document_py, [SCREENER, {}],
     {"extension_functions": {BAD: len}}, "extension_functions"),
    (_native.parse_registry, [{"publisher": BAD}], {}, "registry"),
    (_native.find_registry_entry, [{"x": BAD}, "x-a", "*"], {}, "registry"),
    (_native.find_registry_entry, [REGISTRY, BAD, "*"], {}, "name"),
    (_native.find_registry_entry, [REGISTRY, "x-a", BAD], {}, "version_constraint"),
    (_native.validate_lifecycle, [BAD, "stable"], {}, "from_status"),
    (_native.validate_lifecycle, ["draft", BAD], {}, "to_status"),
    (_native.well_known_url, [BAD], {}, "base_url"),
    (_native.generate_changelog, [{"x": BAD}, DEFINITION, "urn:d"], {}, "old_def_obj"),
    (_native.generate_changelog, [DEFINITION, {"x": BAD}, "urn:d"], {}, "new_def_obj"),
    (_native.generate_changelog, [DEFINITION, DEFINITION, BAD], {}, "definition_url"),
    (_native.generate_changelog, [DEFINITION, DEFINITION, "urn:d"], {"wire_style": BAD},
     "wire_style"),
    (_native.execute_mapping_doc, [{"rules": [], "x": BAD}, {}, "forward"], {}, "doc_obj"),
    (_native.execute_mapping_doc, [MAPPING, [BAD], "forward"], {}, "source_obj"),
    (_native.execute_mapping_doc, [MAPPING, {}, BAD], {}, "direction"),
]


@pytest.mark.parametrize(("function", "args", "kwargs", "argument"), CASES,
                         ids=[f"{c[0].__name__}-{c[3]}-{i}" for i, c in enumerate(CASES)])
def test_a_text_that_is_not_valid_unicode_raises_value_error(function, args, kwargs, argument):
    with pytest.raises(ValueError) as info:
        function(*args, **kwargs)
    # ValueError itself: not the interpreter's UnicodeEncodeError, nor a TypeError that blames
    # the type of a value that is a str.
    assert type(info.value) is ValueError
    assert str(info.value) == encoding_error(BAD)
    assert f"while converting argument '{argument}'" in getattr(info.value, "__notes__", [])


def test_a_list_argument_names_its_element():
    with pytest.raises(ValueError) as info:
        _native.lint_document(DEFINITION, registry_documents=[REGISTRY, {"x": BAD}])
    assert type(info.value) is ValueError
    assert str(info.value) == encoding_error(BAD)
    assert info.value.__notes__ == ["while converting argument 'registry_documents', element 1"]


def test_an_extension_result_that_is_not_valid_unicode_names_the_cause():
    # An extension function's result is converted inside the evaluation: its failure becomes the
    # evaluation's diagnostic, which names the cause as the rule words it.
    definition = {"items": [{"key": "a", "dataType": "string"}],
                  "shapes": [{"id": "s", "target": "a", "constraint": "f(1) = 'x'",
                              "message": "m"}]}
    result = _native.evaluate_def(definition, {"a": "y"}, "submit",
                                  extension_functions={"f": lambda _: BAD})
    assert [d["message"] for d in result["diagnostics"]] == [
        f"f: extension function failed: ValueError: {encoding_error(BAD)}"]


# Python keeps '\ud800\udc00' as two lone surrogates, not as one pair: it has no UTF-8 form either.
@pytest.mark.parametrize("text", ["\udfff", "\ud83d", "x\udc80y", "\ud800\udc00"])
def test_every_lone_surrogate_is_refused(text):
    for call in (lambda: _native.parse_zux(text), lambda: _native.eval_zux("$a", {"a": text})):
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is ValueError
        assert str(info.value) == encoding_error(text)


def test_text_outside_the_basic_plane_is_valid():
    assert _native.eval_zux("$a", {"a": "x\U0001F600y"}) == "x\U0001F600y"
    assert _native.parse_zux("'\U0001F600'") is True
