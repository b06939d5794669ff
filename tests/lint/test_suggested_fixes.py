"""The repair hint a diagnostic carries (its code's suggested_fix) speaks of what the message
found: each case draws one message of a code and names the words of the hint that answer it."""
import pytest

from quorvane import _native

SCREENER = {"$quorvaneScreener": "1.0", "url": "urn:s", "version": "1.0.0",
            "evaluation": [{"id": "p", "routes": [{"condition": "true", "target": "outcome:ok"}]}]}
ROUTE = {"condition": "true", "target": "outcome:ok"}


def screener(**members):
    return {**SCREENER, **members}


def phase(**members):
    return {"id": "p", "routes": [ROUTE], **members}


CASES = [
    # E1501: every message is about phases, their ids, strategies or routes; none about a graph.
    ("no phase", screener(evaluation=[]), "E1501", "Screener evaluation must contain at least one phase",
     ["at least one phase"]),
    ("duplicate phase id", screener(evaluation=[phase(), phase()]), "E1501",
     'Duplicate Screener phase id "p"', ["unique id"]),
    ("unknown strategy", screener(evaluation=[phase(strategy="weighted")]), "E1501",
     'Screener strategy "weighted" must be normative or x-prefixed', ["normative or x- strategy"]),
    ("phase without routes", screener(evaluation=[phase(routes=[])]), "E1501",
     "Screener phase must contain at least one route", ["at least one route"]),
    # E1505: dates, durations, the binding word and the version, not a status.
    ("availability date", screener(availability={"from": "2025-02-30"}), "E1505",
     "Screener availability.from must be a valid ISO 8601 calendar date", ["ISO 8601 dates"]),
    ("availability order", screener(availability={"from": "2025-03-01", "until": "2025-02-01"}),
     "E1505", "Screener availability.from must not be after availability.until",
     ["availability.from not after until"]),
    ("result validity", screener(resultValidity="PT"), "E1505",
     "Screener resultValidity must be a non-empty ISO 8601 duration with at least one component",
     ["durations"]),
    ("binding word", screener(evaluationBinding="submit"), "E1505",
     "Screener evaluationBinding must be submission or completion",
     ["submission or completion", "evaluationBinding"]),
    ("binding version", screener(evaluationBinding="submission", version="1.2"), "E1505",
     "Screener evaluationBinding requires a semantic version in version", ["semantic version"]),
    # E1504: the hint names the target forms that pass.
    ("bare route target", screener(evaluation=[phase(routes=[{"condition": "true", "target": "adult"}])]),
     "E1504", "Screener route target must be an absolute/relative URI, url|version reference, or "
     "outcome:name", ["outcome:name", "absolute URI", "url|version"]),
    # E1500: bind paths against the screener's own items.
    ("screener bind path", screener(binds=[{"path": "age", "required": "true"}]), "E1500",
     'Screener bind path "age" does not resolve within screener items', ["screener's own items"]),
    # W711: a breakpoint, not a page region.
    ("responsive breakpoint", {"$quorvaneTheme": "1.0", "breakpoints": {"md": 768},
                               "pages": [{"id": "p", "regions": [{"key": "a", "responsive": {"lg": {}}}]}]},
     "W711", "Responsive breakpoint 'lg' not declared in theme breakpoints", ["breakpoint"]),
    # W703: number tokens.
    ("number token", {"$quorvaneTheme": "1.0", "tokens": {"font.lineHeight.normal": "0"}},
     "W703", "Number token 'font.lineHeight.normal' must be a unitless positive number, got: '0'",
     ["unitless positive number"]),
    # W712: the Select on multiChoice data is mended by its configuration, not by another widget.
    ("select without multiple", {"$quorvaneTheme": "1.0", "selectors": [
        {"match": {"dataType": "multiChoice"}, "apply": {"widget": "Select"}}]}, "W712",
     "Theme selector widget 'Select' targets multiChoice data but does not set "
     "widgetConfig.multiple: true", ["widgetConfig.multiple: true"]),
    # E1401: the key forms, not only namespaces.
    ("item key property", {"$quorvaneLocale": "1.0", "locale": "en", "strings": {"age.colour": "x"}},
     "E1401", 'Locale key property "colour" is not a localizable Item property', ["localizable property"]),
    # E1105: the message offers two ways out.
    ("lossy reverse", {"$quorvaneMapping": "1.0", "direction": "both", "rules": [
        {"sourcePath": "a", "targetPath": "b", "transform": "expression", "expression": "$ + 1",
         "projection": {"targetType": "number"}}]},
     "E1105", 'Bidirectional Mapping rule with lossy transform "expression" requires reverse or '
     "bidirectional=false", ["reverse transform", "bidirectional to false"]),
]


@pytest.mark.parametrize("document, code, message, words",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_hint_answers_the_message(document, code, message, words):
    found = [d for d in _native.lint_document(document)["diagnostics"] if d["code"] == code]
    assert [d["message"] for d in found] == [message]
    for word in words:
        assert word in found[0]["suggested_fix"], (word, found[0]["suggested_fix"])


FORM = {"$quorvane": "1.0", "items": [{"key": "a", "type": "field"}]}
GENERAL_FIX = "fix the expression syntax so that it parses"


@pytest.mark.parametrize("expression, message, hinted", [
    # A condition that starts with a bracket and holds a call with a comma: read as if(...).
    ("if (0) > max(1, 2) then 1 else 2", "unexpected token Then at position 19", True),
    ("if (1 > 0) and max(1, 2) > 1 then 1 else 2", "unexpected token Then at position 29", True),
    # Broken elsewhere too, or only elsewhere: the general fix.
    ("if (0) > max(1, 2) then 1 else", "unexpected token Then at position 19", False),
    ("if (a, b) then c else d", "unexpected token Then at position 10", False),
    ("1 +", "unexpected token Eof", False),
])
def test_e400_of_an_if_read_as_the_call_form_says_how_to_write_it(expression, message, hinted):
    definition = {**FORM, "binds": [{"path": "a", "calculate": expression}]}
    [found] = [d for d in _native.lint_document(definition)["diagnostics"] if d["code"] == "E400"]
    # The message stays the parser's, as parse_zux and eval_zux keep theirs.
    assert found["message"] == f"ZUX parse error: parse error: {message}"
    assert _native.parse_zux(expression) is False
    with pytest.raises(ValueError, match=f"^parse error: {message}$"):
        _native.eval_zux(expression, None)
    if hinted:
        for words in ("if ((0) > max(1, 2)) then 1 else 2", "if 0 > max(1, 2) then 1 else 2"):
            assert words in found["suggested_fix"]
    else:
        assert found["suggested_fix"] == GENERAL_FIX
