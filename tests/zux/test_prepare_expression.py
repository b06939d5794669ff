"""prepare_expression: option reading and the three source-preparation phases."""

import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native

LINE_PATH = "orders[1].lines[0].amount"
ORDER_COUNTS = {"orders": 2, "orders[1].lines": 3}


@pytest.mark.parametrize(
    "options, expected",
    [
        # Self reference.
        ({"expression": "$", "currentItemPath": LINE_PATH, "replaceSelfRef": True}, "$amount"),
        ({"expression": "$ > 0", "currentItemPath": LINE_PATH, "replaceSelfRef": True}, "$amount > 0"),
        ({"expression": "$.x", "currentItemPath": LINE_PATH, "replaceSelfRef": True}, "$amount.x"),
        ({"expression": "$x + a$ + '$'", "currentItemPath": LINE_PATH, "replaceSelfRef": True},
         "$x + a$ + '$'"),
        ({"expression": "$ > 0", "currentItemPath": LINE_PATH, "replaceSelfRef": False}, "$ > 0"),
        ({"expression": "$ > 0", "currentItemPath": LINE_PATH}, "$ > 0"),
        ({"expression": "$ > 0", "replaceSelfRef": True}, "$ > 0"),
        ({"expression": "$", "currentItemPath": "orders[1]", "replaceSelfRef": True}, "$orders"),
        # A flag that is not a boolean counts as false.
        ({"expression": "$", "currentItemPath": LINE_PATH, "replaceSelfRef": 1}, "$"),
        # Instance pinning, counted from 1 in the output.
        ({"expression": "$lines.qty * $orders.rate", "currentItemPath": LINE_PATH,
          "repeatCounts": ORDER_COUNTS}, "qty * orders[2].rate"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH, "repeatCounts": {"orders": 2}},
         "$lines.qty"),
        ({"expression": "'$lines.qty' & $lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": ORDER_COUNTS}, "'$lines.qty' & qty"),
        ({"expression": "$lines.9x", "currentItemPath": LINE_PATH, "repeatCounts": ORDER_COUNTS},
         "$lines.9x"),
        ({"expression": "$lines.qty.total", "currentItemPath": LINE_PATH,
          "repeatCounts": ORDER_COUNTS}, "qty.total"),
        ({"expression": "$b.x", "currentItemPath": "a[0].b[4].c[2].f",
          "repeatCounts": {"a": 1, "a[0].b": 5, "a[0].b[4].c": 3}}, "a[1].b[5].x"),
        # Text with characters outside ASCII before the rewritten references.
        ({"expression": "'héllo wörld' & $lines.qty & '日本' & $orders.rate",
          "currentItemPath": LINE_PATH, "repeatCounts": ORDER_COUNTS},
         "'héllo wörld' & qty & '日本' & orders[2].rate"),
        # Repeat counts: only integers from 0 to 2^32 - 1 make a group.
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders": 2, "orders[1].lines": -1}}, "$lines.qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders": 2, "orders[1].lines": 4294967296}}, "$lines.qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders": 2, "orders[1].lines": 2.0}}, "$lines.qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders": 2, "orders[1].lines": True}}, "$lines.qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders[1].lines": 4294967295}}, "qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": {"orders[1].lines": 0}}, "qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH,
          "repeatCounts": ["orders[1].lines"]}, "$lines.qty"),
        # Group wildcards.
        ({"expression": "sum(lines.amount) + sum($lines.amount)", "fieldPaths": ["lines[3].amount"]},
         "sum($lines[*].amount) + sum($lines[*].amount)"),
        ({"expression": "$lines[*].amount + $lines.amountDue + x.lines.amount + $lines.amount[1]",
          "fieldPaths": ["lines[0].amount"]},
         "$lines[*].amount + $lines.amountDue + x.lines.amount + $lines.amount[1]"),
        ({"expression": "'lines.amount'", "fieldPaths": ["lines[0].amount"]}, "'$lines[*].amount'"),
        ({"expression": "grp[0].sub.name + g.x",
          "fieldPaths": ["g[0].x", "g[1].x", "grp[0].sub[1].name"]},
         "$grp[0].sub[*].name + $g[*].x"),
        ({"expression": "sum(a.x)", "fieldPaths": ["a[0].x", 7, None]}, "sum($a[*].x)"),
        # Field paths: an array wins, an empty one included; otherwise the keys of valuesByPath.
        ({"expression": "sum(a.x)", "fieldPaths": "a[0].x", "valuesByPath": {"a[0].x": 1}},
         "sum($a[*].x)"),
        ({"expression": "sum(a.x)", "fieldPaths": [], "valuesByPath": {"a[0].x": 1}}, "sum(a.x)"),
        ({"expression": "sum(a.x)", "values_by_path": {"a[0].x": None}}, "sum($a[*].x)"),
        ({"expression": "sum(a.x)", "field_paths": ["a[0].x"]}, "sum($a[*].x)"),
        # All three phases in order.
        ({"expression": "$ + sum(lines.amount) + $lines.qty", "currentItemPath": LINE_PATH,
          "replaceSelfRef": True, "repeatCounts": ORDER_COUNTS, "fieldPaths": ["lines[0].amount"]},
         "$amount + sum($lines[*].amount) + qty"),
    ],
)
def test_prepare_expression(options, expected):
    assert _native.prepare_expression(options) == expected


@pytest.mark.parametrize(
    "options, expected",
    [
        # The camelCase key is present (with the wrong type), so the snake_case one is not read.
        ({"expression": "$", "currentItemPath": 5, "current_item_path": "a.b", "replaceSelfRef": True}, "$"),
        ({"expression": "$", "current_item_path": "a.b", "replace_self_ref": True}, "$b"),
        ({"expression": "$", "current_item_path": "a.b", "replaceSelfRef": "yes", "replace_self_ref": True},
         "$"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH, "repeatCounts": None,
          "repeat_counts": ORDER_COUNTS}, "$lines.qty"),
        ({"expression": "$lines.qty", "currentItemPath": LINE_PATH, "repeat_counts": ORDER_COUNTS}, "qty"),
        ({"expression": "sum(a.x)", "fieldPaths": None, "field_paths": ["a[0].x"]}, "sum(a.x)"),
    ],
)
def test_camel_case_key_decides(options, expected):
    assert _native.prepare_expression(options) == expected


@pytest.mark.parametrize(
    "options, error, message",
    [
        ([], TypeError, "prepare_expression options must be a dict"),
        ("expression", TypeError, "prepare_expression options must be a dict"),
        (None, TypeError, "prepare_expression options must be a dict"),
        ({}, ValueError, "expression (string) is required"),
        ({"expression": 5}, ValueError, "expression (string) is required"),
        ({"expression": None}, ValueError, "expression (string) is required"),
    ],
)
def test_errors(options, error, message):
    with pytest.raises(error) as info:
        _native.prepare_expression(options)
    assert str(info.value) == message


def test_unconvertible_options_raise_value_error():
    with pytest.raises(ValueError):
        _native.prepare_expression({"expression": "$", "other": object()})


def test_keyword_argument_and_missing_argument():
    assert _native.prepare_expression(options={"expression": "1 + 1"}) == "1 + 1"
    with pytest.raises(TypeError):
        _native.prepare_expression()


def test_long_current_item_path():
    # 200,000 nested instances; the groups named in the repeat counts are found wherever they lie.
    outer = ".".join(["n[0]"] * 199998)
    path = outer + ".a[2].b[7].f"
    options = {"expression": "$a.x + $b.y + $", "currentItemPath": path, "replaceSelfRef": True,
               "repeatCounts": {outer + ".a": 1, outer + ".a[2].b": 1, "n[0].a": 1, "a": 1}}
    assert _native.prepare_expression(options) == ".".join(["n[1]"] * 199998) + ".a[3].x + y + $f"


# What prepare_expression writes is bounded: 64 MiB of UTF-8 (README, Limits).
LIMIT = 64 * 2**20
TOO_LONG = "^the rewritten expression would exceed 64 MiB$"


@pytest.mark.parametrize("name", ["f", "größe"], ids=["ascii", "non-ascii"])
def test_self_references_that_would_write_past_the_bound_are_refused(name):
    # 100 KB in, each of 30,000 "$" written as a 40,000-character name: gigabytes, refused once
    # the bound is written.
    options = {"expression": "+".join(["$"] * 30000), "replaceSelfRef": True,
               "currentItemPath": name * 40000}
    with pytest.raises(ValueError, match=TOO_LONG):
        _native.prepare_expression(options)


def test_instance_paths_that_would_write_past_the_bound_are_refused():
    # An outer group 10,000 levels down: each of 20,000 references to it is pinned to its
    # 50,000-character instance path.
    outer = ".".join(["n[0]"] * 10000)
    options = {"expression": "+".join(["$g.x"] * 20000),
               "currentItemPath": outer + ".g[0].h[0].f",
               "repeatCounts": {outer + ".g": 1, outer + ".g[0].h": 1}}
    with pytest.raises(ValueError, match=TOO_LONG):
        _native.prepare_expression(options)


def test_the_bound_is_on_the_bytes_written():
    name = "f" * (LIMIT - 1)
    options = {"expression": "$", "replaceSelfRef": True, "currentItemPath": name}
    assert _native.prepare_expression(options) == "$" + name
    with pytest.raises(ValueError, match=TOO_LONG):
        _native.prepare_expression(dict(options, currentItemPath=name + "f"))
    # An expression longer than the bound may be given back as long as it is.
    long = "1" + " " * LIMIT
    assert _native.prepare_expression({"expression": long}) == long


# Group wildcards as the rewrite is defined: each group field path in turn, longest first, over
# the whole text as the paths before it left it (pass A, then pass B on its output). An oracle
# for the indexed rewrite, which must give the same text for any paths, however they overlap.
def _ident(c):
    return c.isascii() and (c.isalnum() or c == "_")


def _group_field_paths(field_paths):
    out = []
    for path in field_paths:
        match = re.fullmatch(r"(.*)\[(\d+)\]\.([^\[.\]]+)", path)
        if match and f"{match[1]}.{match[3]}" not in out:
            out.append(f"{match[1]}.{match[3]}")
    return sorted(out, key=lambda g: -len(g.encode()))


def _wildcards(text, g):
    head, _, tail = g.rpartition(".")
    replacement = f"${head}[*].{tail}"

    def ends_cleanly(t, after):
        return after >= len(t) or (not _ident(t[after]) and t[after] != "[")

    a, p = [], 0
    while p < len(text):
        if text.startswith(g, p) and (p == 0 or (not _ident(text[p - 1]) and text[p - 1] not in "$.@")) \
                and ends_cleanly(text, p + len(g)):
            a.append(replacement)
            p += len(g)
        else:
            a.append(text[p])
            p += 1
    text, b, p = "".join(a), [], 0
    while p < len(text):
        if text[p] == "$" and text.startswith(g, p + 1) and ends_cleanly(text, p + 1 + len(g)):
            b.append(replacement)
            p += 1 + len(g)
        else:
            b.append(text[p])
            p += 1
    return "".join(b)


def _prepared(expression, field_paths):
    for g in _group_field_paths(field_paths):
        if g and g in expression:
            expression = _wildcards(expression, g)
    return expression


_PIECES = st.sampled_from(["a", "b", "x", ".", "$", "[", "]", "[*]", "*", " ", "@", "0", "_", "'"])
_PATH_PIECES = st.sampled_from(["a", "b", "x", ".", "$", "*", "]", "[", "[0]", "a[1]", " "])


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(_PIECES, max_size=40).map("".join),
       st.lists(st.tuples(st.lists(_PATH_PIECES, max_size=5).map("".join),
                          st.sampled_from(["a", "b", "x", "ab"])), max_size=6))
def test_group_wildcards_equal_applying_each_path_in_turn(expression, parts):
    field_paths = [f"{group}[0].{name}" for group, name in parts]
    options = {"expression": expression, "fieldPaths": field_paths}
    assert _native.prepare_expression(options) == _prepared(expression, field_paths)


@pytest.mark.parametrize(
    "expression, field_paths, expected",
    [
        # A path that only appears once an earlier one was rewritten ("[*]" and "$" inserted).
        # ("].b" after the "[*]" that "a.b" put in).
        ("a.b", ["a[0].b", "][0].b"], "$a[*$][*].b"),
        ("sum(a.b) + x.a.b", ["a[0].b", "x.a[0].b"], "sum($a[*].b) + $x.a[*].b"),
        # A path with an empty group, after another path rewrote the same place.
        ("g.x + .x", ["g[0].x", "[0].x"], "$g[*]$[*].x + $[*].x"),
        # Thousands of paths, each rewritten once.
        (" + ".join(f"s{i}.v" for i in range(3000)), [f"s{i}[0].v" for i in range(3000)],
         " + ".join(f"$s{i}[*].v" for i in range(3000))),
    ],
)
def test_group_wildcards_cases(expression, field_paths, expected):
    assert _native.prepare_expression({"expression": expression, "fieldPaths": field_paths}) == expected
    assert _prepared(expression, field_paths) == expected
