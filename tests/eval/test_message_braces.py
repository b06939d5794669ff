"""Double braces in messages, as docs/definition.md describes them: four opening braces in a row
write two, and closing braces outside a segment are plain text."""
import pytest

from quorvane import _native


@pytest.mark.parametrize("message, written", [
    ("{{ $a }} left", "3 left"),
    ("{{{{ x }}", "{{ x }}"),
    ("{{{{ x }}}}", "{{ x }}}}"),
    ("{{{{{{ $a }}", "{{3"),
    ("}} and }}}}", "}} and }}}}"),
    ("{{ 1 + }} stays", "{{ 1 + }} stays"),
    ("open {{ only", "open {{ only"),
])
def test_braces_in_a_constraint_message(message, written):
    form = {"$quorvane": "1.0", "items": [
        {"key": "a", "type": "field", "dataType": "integer", "constraint": "$ < 2",
         "constraintMessage": message}]}
    result = _native.evaluate_def(form, {"a": 3}, "submit")
    assert [v["message"] for v in result["validations"]] == [written]
