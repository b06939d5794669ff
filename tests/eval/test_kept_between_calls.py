"""What `evaluate_def` keeps between calls on one thread (the item tree of a form used again, the
repeat index lent to a call) never shows in a result: calls with one form and changing rows, and
calls made from inside another call, answer as a first call would."""

from quorvane import _native

ROWS_FORM = {
    "items": [
        {"key": "x", "type": "field", "dataType": "number", "calculate": "stamp(1)"},
        {"key": "rows", "type": "group", "repeatable": True, "children": [
            {"key": "q", "type": "field", "dataType": "number"},
            {"key": "t", "type": "field", "dataType": "number"}]},
    ],
    "binds": {"rows[*].t": {"calculate": "$rows[*].q * 2"}},
}


def totals(result):
    return [value for path, value in result["values"].items() if path.endswith("].t")]


def rows_of(count):
    return {"rows": [{"q": q} for q in range(1, count + 1)]}


def test_one_form_with_changing_rows():
    functions = {"stamp": lambda n: n}
    for count in [2, 2, 2, 3, 3, 1, 2, 2, 0, 4]:
        result = _native.evaluate_def(ROWS_FORM, rows_of(count), extension_functions=functions)
        assert totals(result) == [2 * q for q in range(1, count + 1)], count


def test_a_call_made_inside_a_call_on_the_same_form():
    # The outer call holds the form's kept tree while its extension function evaluates the same
    # form with other rows; each call answers for its own rows.
    inner_totals = []

    def stamp(n):
        inner = _native.evaluate_def(ROWS_FORM, rows_of(3), extension_functions={"stamp": int})
        inner_totals.append(totals(inner))
        return n

    for _ in range(3):
        _native.evaluate_def(ROWS_FORM, rows_of(2), extension_functions={"stamp": int})
    for _ in range(3):
        outer = _native.evaluate_def(ROWS_FORM, rows_of(2), extension_functions={"stamp": stamp})
        assert totals(outer) == [2, 4]
    assert inner_totals and all(t == [2, 4, 6] for t in inner_totals)
