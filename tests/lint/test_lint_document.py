"""lint_document through the module: arguments, the result document, the driver's exits,
finalisation and the mode rules, and the app-graph report bridge."""
import pytest

from quorvane import _native

DEF = {"$quorvane": "1.0", "items": [{"key": "a", "type": "field", "dataType": "string"}]}

REPORT = {
    "ok": True,
    "summary": {k: 0 for k in ("artifacts", "loadedArtifacts", "schemaFailures", "unvalidatedArtifacts",
                               "graphErrors", "errors", "warnings", "infos", "importedDiagnostics",
                               "unsupportedFeatures", "skippedPhases")},
    "schemaResults": [],
    "evidenceResults": [],
    "diagnostics": [],
    "phases": [{"phase": "schema", "status": "completed"}],
}


def report(ok=True, diagnostics=()):
    return {**REPORT, "ok": ok, "diagnostics": list(diagnostics)}


def report_diagnostic(severity="warning", **extra):
    return {"code": "AG1", "severity": severity, "phase": "cross-artifact",
            "origin": "app-graph-validator", "message": "m", **extra}


def codes(result):
    return [d["code"] for d in result["diagnostics"]]


# --- the result document -------------------------------------------------------------------------


def test_clean_definition_is_valid_with_empty_diagnostics_and_no_report_key():
    result = _native.lint_document(DEF)
    assert list(result) == ["document_type", "valid", "diagnostics"]
    assert result == {"document_type": "definition", "valid": True, "diagnostics": []}


def test_diagnostic_keys_in_order_with_integer_pass_and_registry_texts():
    result = _native.lint_document({"$quorvane": "1.0"})
    (d,) = result["diagnostics"]
    assert list(d) == ["code", "pass", "severity", "path", "message", "suggested_fix", "spec_ref"]
    assert d["code"] == "E101" and d["pass"] == 1 and type(d["pass"]) is int
    assert d["severity"] == "error" and d["path"] == "$"
    assert "items" in d["message"]
    assert d["suggested_fix"] and d["spec_ref"].startswith("specs/")


@pytest.mark.parametrize("document", [[], 5, "x", None, {}, {"quorvane": 1}])
def test_undetectable_document_gives_only_e100(document):
    result = _native.lint_document(document)
    assert result["document_type"] is None and result["valid"] is False
    assert [(d["code"], d["path"], d["message"]) for d in result["diagnostics"]] == [
        ("E100", "$", "Cannot determine document type")]


def test_every_kind_name_is_detected_and_written():
    markers = {"$quorvaneIssuer": "issuer", "$quorvaneTheme": "theme", "$quorvaneMapping": "mapping",
               "$quorvaneZuxFunctions": "zux_functions", "$quorvaneSurface": "surface",
               "$quorvaneValidationMapping": "validation_mapping"}
    for marker, name in markers.items():
        assert _native.lint_document({marker: "1.0"})["document_type"] == name


def test_zux_functions_document_gets_no_schema_findings():
    result = _native.lint_document({"$quorvaneZuxFunctions": 1, "functions": "nonsense"})
    assert result == {"document_type": "zux_functions", "valid": True, "diagnostics": []}


# --- arguments -----------------------------------------------------------------------------------


def test_keyword_arguments_in_documented_order():
    import inspect
    assert list(inspect.signature(_native.lint_document).parameters) == [
        "document", "mode", "registry_documents", "definition_document", "theme_document",
        "component_documents", "locale_documents", "bundle_component_documents",
        "app_graph_validation_report", "posture_declaration", "schema_only", "no_zux"]


@pytest.mark.parametrize("kwargs", [
    {"mode": 5}, {"registry_documents": ({},)}, {"component_documents": {}},
    {"locale_documents": "x"}, {"bundle_component_documents": 1}, {"schema_only": 1},
    {"no_zux": "yes"}])
def test_typed_parameters_raise_type_error_before_conversion(kwargs):
    with pytest.raises(TypeError):
        _native.lint_document({"n": 2**64}, **kwargs)


def test_typed_parameters_are_checked_in_parameter_order():
    with pytest.raises(TypeError, match="mode"):
        _native.lint_document(DEF, mode=1, no_zux=1)


BAD = {"n": 2**64}


@pytest.mark.parametrize("kwargs", [
    {"registry_documents": [{}, BAD]}, {"definition_document": BAD}, {"theme_document": BAD},
    {"component_documents": [BAD]}, {"locale_documents": [{}, {}, BAD]},
    {"bundle_component_documents": [BAD]}, {"app_graph_validation_report": BAD},
    {"posture_declaration": BAD}])
def test_an_unconvertible_companion_raises_value_error(kwargs):
    with pytest.raises(ValueError, match="out of range"):
        _native.lint_document(DEF, **kwargs)


def test_the_document_converts_before_the_companions():
    with pytest.raises(ValueError) as error:
        _native.lint_document({"x": object()}, registry_documents=[BAD])
    assert "out of range" not in str(error.value)


def test_none_means_absent_for_every_optional_parameter():
    result = _native.lint_document(DEF, None, None, None, None, None, None, None, None, None, None, None)
    assert result["valid"] is True


# --- modes and finalisation ----------------------------------------------------------------------


W300_DEF = {"$quorvane": "1.0", "optionSets": {"colors": ["red"]},
            "items": [{"key": "a", "dataType": "boolean", "optionSet": "colors"}]}


@pytest.mark.parametrize("mode,expected", [
    ("authoring", []), ("runtime", ["W300"]), ("strict", ["W300"]), ("Authoring", ["W300"]),
    ("authoring ", ["W300"]), (None, ["W300"]), ("", ["W300"])])
def test_authoring_mode_drops_w300_and_other_words_are_runtime(mode, expected):
    result = _native.lint_document(W300_DEF, mode=mode)
    assert codes(result) == expected
    assert result["valid"] is True


def test_sorting_by_pass_severity_then_path_bytes():
    document = {"$quorvane": "1.0", "optionSets": {},
                "items": [{"key": f"k{i}", "dataType": "boolean", "optionSet": "s"} for i in range(11)],
                "binds": [{"path": "nope"}]}
    result = _native.lint_document(document)
    got = [(d["pass"], d["severity"], d["path"]) for d in result["diagnostics"]]
    assert got == sorted(got, key=lambda t: (t[0], ["error", "warning", "info"].index(t[1]),
                                             t[2].encode()))
    paths = [d["path"] for d in result["diagnostics"] if d["code"] == "E302"]
    assert paths[:3] == ["$.items[0].optionSet", "$.items[10].optionSet", "$.items[1].optionSet"]


def test_strict_mode_sorts_the_raised_findings_among_the_errors():
    # W801 (a layout with a bind) stays a warning; W803 and W804 (two inputs on one field) become
    # errors and come before it, as every error of a pass comes before its warnings.
    document = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "bind": "a", "children": [
        {"component": "TextInput", "bind": "s"}, {"component": "TextInput", "bind": "s"}]}}
    runtime = [(d["code"], d["severity"]) for d in _native.lint_document(document)["diagnostics"]]
    strict = [(d["code"], d["severity"]) for d in _native.lint_document(document, mode="strict")["diagnostics"]]
    assert runtime[0] == ("W801", "warning")
    assert strict[-1] == ("W801", "warning")
    assert sorted(c for c, _ in strict[:-1]) == sorted(c for c, _ in runtime[1:])
    assert {s for _, s in strict[:-1]} == {"error"}


# --- the driver's exits --------------------------------------------------------------------------


DUPLICATES = {"$quorvane": "1.0", "items": [{"key": "a"}, {"key": "a"}],
              "binds": [{"path": "missing", "calculate": "1 +"}]}


def test_stop_rule_after_item_index_errors():
    result = _native.lint_document(DUPLICATES)
    assert codes(result) == ["E200", "E201"]
    assert result["valid"] is False


def test_schema_only_stops_after_schema_validation():
    result = _native.lint_document({**DUPLICATES, "items": "nope"}, schema_only=True)
    assert codes(result) == ["E101"]
    assert _native.lint_document(DUPLICATES, schema_only=True)["diagnostics"] == []


def test_schema_errors_do_not_stop_the_definition_road():
    document = {"$quorvane": 3, "items": [{"key": "a"}], "binds": [{"path": "b"}]}
    assert codes(_native.lint_document(document)) == ["E101", "E300"]


def test_no_zux_skips_expression_passes_but_not_references():
    document = {"$quorvane": "1.0", "items": [{"key": "a"}],
                "binds": [{"path": "b", "calculate": "1 +"}]}
    assert codes(_native.lint_document(document)) == ["E300", "E400"]
    assert codes(_native.lint_document(document, no_zux=True)) == ["E300"]
    assert codes(_native.lint_document(document, no_zux=False)) == ["E300", "E400"]


# --- the app-graph report bridge -----------------------------------------------------------------


def test_valid_report_is_bridged_with_its_diagnostics_in_camel_case():
    d = report_diagnostic(primarySource={"artifactSlot": "s"}, relatedSources=[{"source": "x"}],
                          details={"k": 1})
    result = _native.lint_document(DEF, app_graph_validation_report=report(diagnostics=[d]))
    assert list(result) == ["document_type", "valid", "diagnostics", "app_graph_report"]
    assert result["valid"] is True
    bridged = result["app_graph_report"]
    assert list(bridged) == ["ok", "diagnostics"]
    assert list(bridged["diagnostics"][0]) == ["code", "severity", "phase", "origin", "message",
                                               "primarySource", "relatedSources", "details"]


def test_optional_report_keys_are_left_out_when_absent_or_empty():
    d = report_diagnostic(relatedSources=[])
    result = _native.lint_document(DEF, app_graph_validation_report=report(diagnostics=[d]))
    assert list(result["app_graph_report"]["diagnostics"][0]) == [
        "code", "severity", "phase", "origin", "message"]
    empty = _native.lint_document(DEF, app_graph_validation_report=report())
    assert empty["app_graph_report"] == {"ok": True, "diagnostics": []}


@pytest.mark.parametrize("ok,severity,valid", [
    (True, "warning", True), (True, "info", True), (False, "warning", False),
    (True, "error", False)])
def test_report_takes_part_in_the_verdict(ok, severity, valid):
    result = _native.lint_document(
        DEF, app_graph_validation_report=report(ok, [report_diagnostic(severity)]))
    assert result["valid"] is valid
    assert result["diagnostics"] == []


def test_report_failing_its_schema_gives_one_e101_and_no_bridge():
    broken = dict(REPORT)
    del broken["summary"]
    broken["ok"] = "yes"
    result = _native.lint_document(DEF, app_graph_validation_report=broken)
    assert "app_graph_report" not in result and result["valid"] is False
    (d,) = result["diagnostics"]
    assert (d["code"], d["path"]) == ("E101", "$.appGraphValidationReport")
    prefix = "AppGraph validation report failed schema validation: "
    assert d["message"].startswith(prefix)
    assert len(d["message"][len(prefix):].split("; ")) == 2 and "summary" in d["message"]


@pytest.mark.parametrize("origin,accepted", [("x-custom-check", True), ("custom-check", False)])
def test_report_origin_must_be_known_or_x_prefixed(origin, accepted):
    d = report_diagnostic(origin=origin)
    result = _native.lint_document(DEF, app_graph_validation_report=report(diagnostics=[d]))
    assert ("app_graph_report" in result) is accepted


def test_report_reaches_the_undetected_kind_exit_and_the_stop_rule_exit():
    result = _native.lint_document([], app_graph_validation_report=report(False))
    assert result["app_graph_report"] == {"ok": False, "diagnostics": []}
    stopped = _native.lint_document(DUPLICATES, app_graph_validation_report=report())
    assert codes(stopped) == ["E200", "E201"]
    assert stopped["app_graph_report"] == {"ok": True, "diagnostics": []}


def test_every_diagnostic_carries_the_registry_texts():
    document = {"$quorvane": 1, "optionSets": {},
                "items": [{"key": "a", "dataType": "boolean", "optionSet": "s",
                           "extensions": {"x-r": True, "x-d": True, "x-u": True}}],
                "binds": [{"path": "b", "calculate": "1 +"}, {"path": "a", "calculate": "$a"}],
                "shapes": [{"id": "s", "target": "zz", "message": "m", "constraint": "true"}]}
    registries = [{"entries": [{"name": "x-r", "status": "retired"}, {"name": "x-d", "status": "deprecated"}]}]
    result = _native.lint_document(document, registry_documents=registries,
                                   app_graph_validation_report={"ok": True})
    assert sorted(set(codes(result))) == ["E101", "E300", "E301", "E302", "E400", "E500", "E600",
                                          "E601", "E602", "W300"]
    for d in result["diagnostics"]:
        assert d["suggested_fix"] and d["spec_ref"].startswith("specs/") and "#" in d["spec_ref"], d


def test_component_trees_are_replaced_by_placeholders_for_the_document_schema():
    # The document schema sees a Stack placeholder for the tree and for every template's tree
    # that is an object; what lies inside the real trees is left to the node validators. A tree
    # that is missing stays missing, and the schema reports it.
    document = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "children": [{"component": 5}]},
                "components": {"Card": {"params": [], "tree": {"component": "Card", "x-n": 1}}, "Odd": 5}}
    result = _native.lint_document(document, schema_only=True)
    assert not [d for d in result["diagnostics"] if "tree" in d["path"] or "tree" in d["message"]]
    del document["components"]["Card"]["tree"]
    del document["tree"]
    result = _native.lint_document(document, schema_only=True)
    assert [(d["code"], d["path"]) for d in result["diagnostics"] if "tree" in d["message"]] == [
        ("E101", "$"), ("E101", "$.components.Card")]
