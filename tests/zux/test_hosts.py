"""Evaluation hosts as the Python functions build them: the field-map host of eval_zux and the
full context host of eval_zux_detailed (fields with gathering, instances, variables, states,
now)."""

import pytest


def value(native, expression, **kw):
    return native.eval_zux_detailed(expression, **kw)["value"]


def messages(native, expression, **kw):
    return [d["message"] for d in native.eval_zux_detailed(expression, **kw)["diagnostics"]]


def num(text):
    return {"__zux_type__": "number", "value": text}




@pytest.mark.parametrize(
    "fields, expression, expected",
    [
        # Gathering over repeat instances: numeric order of the bracketed number.
        ({"a[2].b": 20, "a[1].b": 10, "a[10].b": 100}, "$a.b",
         [num("10"), num("20"), num("100")]),
        ({"a.b": 5, "a[1].b": 10}, "$a.b", num("5")),
        ({"a[+3].b": 3, "a[1].b": 1}, "$a.b", [num("1"), num("3")]),
        ({"a[-1].b": 1, "a[].b": 2, "a[x].b": 3, "a[1]].b": 4}, "$a.b", None),
        ({"a[1].b.c": 1, "a[2].b.c": 2}, "$a.b.c", [num("1"), num("2")]),
        ({"g[1].rows[2].x": 1}, "$g.rows.x", None),
        ({"a[1].b": 1, "a[3].b": 3}, "$a.b", [num("1"), num("3")]),
        ({"a[18446744073709551616].b": 1}, "$a.b", None),
        # The first split point that finds anything wins; later ones are not mixed in.
        ({"a.b[1].c": 1, "a[2].b.c": 2, "a[1].b.c": 3}, "$a.b.c", [num("3"), num("2")]),
        ({"a.b[2].c": 1, "a.b[1].c": 2, "a.b.c[1]": 3}, "$a.b.c", [num("2"), num("1")]),
        ({"a[1].b.c.d": 1}, "$a.b.c", None),
        ({"a[1]": 1, "a[1].": 2}, "$a.b", None),
        # Descending a stored value projects over arrays.
        ({"a": [{"b": 1}, 7, {"c": 2}]}, "$a.b", [num("1"), None, None]),
        ({"a": {"x": 1}, "a[1].b": 5}, "$a.b", None),
        ({"a": [{"b": {"c": 1}}, {"b": {"c": 2}}]}, "$a.b.c", [num("1"), num("2")]),
        # A flattened key wins over descending.
        ({"a.b": 1, "a": {"b": 2}}, "$a.b", num("1")),
        # $ alone reads the empty-named field.
        ({"": "whole"}, "$", "whole"),
        ({}, "$", None),
        # Flattened repeat paths by the folded lookup.
        ({"group[2].field": 7}, "$group[2].field", num("7")),
    ],
)
def test_context_host_fields(native, fields, expression, expected):
    assert value(native, expression, fields=fields) == expected


def test_field_map_host_does_not_gather_or_project(native):
    assert native.eval_zux("$a.b", {"a[1].b": 1, "a[2].b": 2}) is None
    assert native.eval_zux("$a.b", {"a": [{"b": 1}]}) is None
    assert native.eval_zux("$", {"": 1}) is None


@pytest.mark.parametrize(
    "kw, expression, expected",
    [
        ({"variables": {"total": 5}}, "@total", num("5")),
        ({"variables": {"obj": {"a": {"b": 1}}}}, "@obj.a.b", num("1")),
        ({"variables": {"rows": [{"a": 1}, {"a": 2}]}}, "@rows.a", [num("1"), num("2")]),
        ({"variables": {"rows": [{"a": 1}, {"a": 2}]}}, "@rows[2].a", num("2")),
        ({"variables": {"rows": [10, 20]}}, "@rows[1]", num("10")),
        ({"variables": {"index": 1, "count": 2, "current": 3, "instance": 4}}, "@index", None),
        ({"variables": {"count": 2}}, "@count", None),
        ({"variables": {"current": 3}}, "@current", None),
        ({"variables": {"instance": 4}}, "@instance", None),
        ({}, "@missing", None),
        ({"instances": {"src": {"a": {"b": 2}}}}, "@instance('src').a.b", num("2")),
        ({"instances": {"src": {"a": {"b": 2}}}}, "@instance('src')", {"a": {"b": num("2")}}),
        ({"instances": {"src": {"a": 1}}}, "@instance('other')", None),
        ({"instances": {"src": {"a": 1}}}, "@instance.a", None),
        ({"instances": {"src": {"a": [5, 6]}}}, "@instance('src').a[2]", num("6")),
    ],
)
def test_context_references(native, kw, expression, expected):
    assert value(native, expression, **kw) == expected


def test_context_references_on_the_field_map_host_are_null(native):
    assert native.eval_zux("@total", None) is None
    assert native.eval_zux("@instance('src').a", None) is None


@pytest.mark.parametrize(
    "now_iso, expected",
    [
        ("2026-05-01T10:30:00", "2026-05-01"),
        ("@2026-05-01T10:30:00", "2026-05-01"),
        ("2024-02-29T10:00:00Z", "2024-02-29"),
    ],
)
def test_now_iso(native, now_iso, expected):
    assert value(native, "today()", now_iso=now_iso) == {"__zux_type__": "date", "value": expected}


def test_unreadable_now_iso_leaves_no_now(native):
    out = native.eval_zux_detailed("today()", now_iso="yesterday")
    assert out["value"] is None
    assert out["diagnostics"][0]["kind"] == {
        "missingTimezoneContext": {"fnName": "today", "reason": "not_configured"}}


@pytest.mark.parametrize(
    "states, expression, expected",
    [
        ({"a": {"valid": False}}, "valid($a)", False),
        ({"a": {"valid": 0}}, "valid($a)", True),
        ({"a": None}, "valid($a)", True),
        ({"a": None}, "required($a)", False),
        ({"a": {"required": True, "readonly": True}}, "required($a)", True),
        ({"a": {"required": True, "readonly": True}}, "readonly($a)", True),
        ({"a": {"relevant": False}}, "relevant($a)", False),
        ({"items[2].qty": {"valid": False}}, "valid($items[2].qty)", False),
        ({}, "relevant($nothing)", True),
    ],
)
def test_mip_states(native, states, expression, expected):
    assert value(native, expression, mip_states=states) is expected
