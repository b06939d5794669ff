"""Rows have one owner: how many rows a group has, what a row, a plain group inside a row or an
inner list holds, and which row a reference or a state builtin names, read the same in every
phase (calculations, field validation and its messages, plain and `[*]` shapes, initial values
and defaults), whether the rows came as lists, by flat paths, as row-path objects or mixed.

Each table is one behaviour; a case id that is in PENDING is a known disagreement of today's
build, run as a strict expected failure so that its fix shows up as an unexpected pass (then take
the id out of PENDING)."""

import pytest

from quorvane import _native

from form_items import field as f, form as F, group as G, rows as R

PENDING: set[str] = set()


def table(cases):
    """pytest params from {id: args}, a case in PENDING marked as a strict expected failure."""
    return [pytest.param(*(args if isinstance(args, tuple) else (args,)), id=case_id,
                         marks=[pytest.mark.xfail(reason="rows issue", strict=True)]
                         if case_id in PENDING else [])
            for case_id, args in cases.items()]


def shape(target, constraint, message, **members):
    return {"id": members.pop("id", "s"), "target": target, "constraint": constraint,
            "message": message, **members}


def messages(result, source):
    return sorted((v["path"], v["message"]) for v in result["validations"]
                  if v["source"] == source)


# --- D1: a repeatable group with no children still has rows ----------------------------------

def childless(**props):
    return F([R("r", [], **props),
              f("n", calculate="count($r)"), f("len", calculate="length($r)")],
             shapes=[shape("#", "false", "{{ count($r) }} rows", id="whole")])


D1 = {
    "d1-two-rows-sent": ({}, {"r": [{}, {}]}, 2),
    "d1-three-rows-sent-min-two": ({"minRepeat": 2}, {"r": [{}, {}, {}]}, 3),
    "d1-min-three-left-out": ({"minRepeat": 3}, {}, 3),
    "d1-min-three-sent-empty": ({"minRepeat": 3}, {"r": []}, 3),
    "d1-min-three-one-row-sent": ({"minRepeat": 3}, {"r": [{}]}, 3),
}


@pytest.mark.parametrize("props, data, expected", table(D1))
def test_a_childless_repeat_has_its_rows(props, data, expected):
    result = _native.evaluate_def(childless(**props), data)
    got = {"count": result["values"]["n"], "length": result["values"]["len"],
           "shape message": messages(result, "shape")}
    assert got == {"count": expected, "length": expected,
                   "shape message": [("#", f"{expected} rows")]}


D1_INNER = {
    "d1-inner-min-two-left-out": {"o": [{"k": 1}]},
    "d1-inner-min-two-sent-empty": {"o": [{"k": 1, "e": []}]},
    "d1-inner-min-two-flat": {"o[0].k": 1},
}


@pytest.mark.parametrize("data", table(D1_INNER))
def test_a_childless_repeat_inside_a_row_has_its_rows(data):
    form = F([R("o", [f("k"), f("n", calculate="count(e)"), R("e", [], minRepeat=2)]),
              f("top", calculate="count($o[1].e)")])
    values = _native.evaluate_def(form, data)["values"]
    assert (values["o[0].n"], values["top"]) == (2, 2)


# --- D2: an inner group's bare name reads its rows ---------------------------------------------

INNER_ROWS = F([R("r", [
    f("a", constraint="false", constraintMessage="{{ count(s) }}"),
    f("bare", calculate="count(s)"), f("dollar", calculate="count($s)"),
    f("current", calculate="count(@current.s)"), f("keyed", calculate="count($r.s)"),
    R("s", [f("x")], minRepeat=2)]),
    f("top", calculate="count($r[1].s)")],
    shapes=[shape("r[*].a", "false", "{{ count($r[*].s) }}")])

D2 = {
    "d2-sent-empty": {"r": [{"a": 1, "s": []}]},
    "d2-left-out": {"r": [{"a": 1}]},
    "d2-flat-left-out": {"r[0].a": 1},
    "d2-flat-sent-empty": {"r[0].a": 1, "r[0].s": []},
}


@pytest.mark.parametrize("data", table(D2))
def test_an_inner_groups_name_reads_its_created_rows(data):
    result = _native.evaluate_def(INNER_ROWS, data)
    values = result["values"]
    got = {name: values[f"r[0].{name}"] for name in ("bare", "dollar", "current", "keyed")}
    got["top"] = values["top"]
    # (MIN_REPEAT at r[0].s counts the rows sent, none of them; not compared here.)
    got["messages"] = [m for m in messages(result, "bind") + messages(result, "shape")
                       if m[0] == "r[0].a"]
    assert got == {"bare": 2, "dollar": 2, "current": 2, "keyed": 2, "top": 2,
                   "messages": [("r[0].a", "2"), ("r[0].a", "2")]}


# --- D3: an inner list past the cap reads the cap through every spelling ------------------------

CAP = 10000
PAST_CAP = CAP + 1


def long_inner(how):
    if how == "list":
        return {"r": [{"a": 1, "s": [{"x": 1}] * PAST_CAP}], "t": [{"x": 1}] * PAST_CAP}
    flat = {f"r[0].s[{i}].x": 1 for i in range(PAST_CAP)}
    if how == "flat":
        return {"r[0].a": 1, **flat, **{f"t[{i}].x": 1 for i in range(PAST_CAP)}}
    half = PAST_CAP // 2
    return {"r": [{"a": 1, "s": [{"x": 1}] * half}],
            **{f"r[0].s[{i}].x": 1 for i in range(half, PAST_CAP)},
            "t": [{"x": 1}] * half, **{f"t[{i}].x": 1 for i in range(half, PAST_CAP)}}


D3 = {"d3-list": "list", "d3-flat": "flat", "d3-mixed": "mixed"}


@pytest.mark.parametrize("how", table(D3))
def test_an_inner_list_past_the_cap_reads_the_cap_everywhere(how):
    form = F([R("r", [f("a", constraint="false", constraintMessage="{{ count(s) }}"),
                      f("bare", calculate="count(s)"),
                      f("current", calculate="count(@current.s)"),
                      R("s", [f("x")])]),
              R("t", [f("x")]),
              f("indexed", calculate="count($r[1].s)"), f("top", calculate="count($t)")])
    result = _native.evaluate_def(form, long_inner(how))
    values = result["values"]
    got = {"bare": values["r[0].bare"], "current": values["r[0].current"],
           "indexed": values["indexed"], "top": values["top"],
           "message": messages(result, "bind")}
    assert got == {"bare": CAP, "current": CAP, "indexed": CAP, "top": CAP,
                   "message": [("r[0].a", str(CAP))]}


# --- D4: a plain group in a row reads its calculated and sent members alike --------------------

GROUP_IN_ROW = F([R("r", [
    G("g", [f("b"), f("d", calculate="$r.g.b * 2")]),
    f("bare", calculate="g.d"), f("keyed", calculate="$r.g.d"),
    f("m", calculate="0", constraint="false", constraintMessage="{{ g.b }}/{{ g.d }}")])],
    shapes=[shape("r[*].m", "false", "{{ $r[*].g.b }}/{{ $r[*].g.d }}")])

D4 = {
    "d4-nested": ({"r": [{"g": {"b": 3}}]}, 3),
    "d4-flat": ({"r[0].g.b": 3}, 3),
    "d4-row-path-object": ({"r[0].g": {"b": 3}}, 3),
    "d4-list-row-and-flat-member": ({"r": [{"m": 0}], "r[0].g.b": 3}, 3),
    "d4-list-row-and-row-path-object": ({"r": [{"m": 0}], "r[0].g": {"b": 3}}, 3),
    # The same member sent in the group's object by its row path and by its flat path: the
    # flat path wins, whichever comes first.
    "d4-row-path-object-then-flat": ({"r[0].g": {"b": 1}, "r[0].g.b": 5}, 5),
    "d4-flat-then-row-path-object": ({"r[0].g.b": 5, "r[0].g": {"b": 1}}, 5),
}


@pytest.mark.parametrize("data, b", table(D4))
def test_a_group_in_a_row_reads_alike_in_every_phase(data, b):
    result = _native.evaluate_def(GROUP_IN_ROW, data)
    values = result["values"]
    got = {"b": values["r[0].g.b"], "d": values["r[0].g.d"], "bare": values["r[0].bare"],
           "keyed": values["r[0].keyed"], "bind message": messages(result, "bind"),
           "shape message": messages(result, "shape")}
    d = 2 * b
    assert got == {"b": b, "d": d, "bare": d, "keyed": d,
                   "bind message": [("r[0].m", f"{b}/{d}")],
                   "shape message": [("r[0].m", f"{b}/{d}")]}


# A plain group in a row: its items read the group's members under their bare keys over the
# row's, and a member calculated before them its new value, in calculations as in constraints
# and their messages (a row without the group's `y` reads the row's).
NAMES_IN_GROUP = F([f("y", dataType="integer"), R("r", [
    f("y", dataType="integer"),
    G("g", [f("x", dataType="integer", calculate="y * 10"),
            f("y", dataType="integer"),
            f("z", dataType="integer", calculate="x + 1",
              constraint="y = 2", constraintMessage="{{x}}/{{y}}")])])])


@pytest.mark.parametrize("data", table({
    "nested": {"y": 100, "r": [{"y": 1, "g": {"y": 2}}, {"y": 3}]},
    "flat": {"y": 100, "r[0].y": 1, "r[0].g.y": 2, "r[1].y": 3},
}))
def test_an_item_of_a_group_in_a_row_reads_the_groups_members_in_every_phase(data):
    result = _native.evaluate_def(NAMES_IN_GROUP, data)
    values = result["values"]
    got = {path: values[path] for path in ("r[0].g.x", "r[0].g.z", "r[1].g.x", "r[1].g.z")}
    assert got == {"r[0].g.x": 20, "r[0].g.z": 21, "r[1].g.x": 30, "r[1].g.z": 31}
    assert messages(result, "bind") == [("r[1].g.z", "30/3")]


VISITS = F([R("visits", [
    G("vitals", [f("sys"), f("dia", constraint="$ < 80", constraintMessage="dia {{ $ }}")]),
    f("pp", calculate="$visits.vitals.sys - $visits.vitals.dia")])],
    shapes=[shape("visits[*].vitals.dia", "false", "{{ $visits[*].vitals.sys }}/{{ $ }}"),
            shape("visits[*].vitals.sys", "false", "{{ $ }}/{{ $visits[*].vitals.dia }}",
                  id="t")])

D4_VISITS = {
    "d4-visits-flat-member-after-list": {"visits": [{"vitals": {"sys": 120}}],
                                         "visits[0].vitals.dia": 80},
    "d4-visits-flat-member-before-list": {"visits[0].vitals.dia": 80,
                                          "visits": [{"vitals": {"sys": 120}}]},
    "d4-visits-row-path-object-after-list": {"visits": [{"vitals": {"sys": 120}}],
                                             "visits[0].vitals": {"dia": 80}},
    "d4-visits-row-path-object-before-list": {"visits[0].vitals": {"dia": 80},
                                              "visits": [{"vitals": {"sys": 120}}]},
}


@pytest.mark.parametrize("data", table(D4_VISITS))
def test_a_member_sent_beside_the_list_is_read_in_every_phase(data):
    result = _native.evaluate_def(VISITS, data)
    got = {"dia": result["values"].get("visits[0].vitals.dia"),
           "pp": result["values"]["visits[0].pp"],
           "bind message": messages(result, "bind"),
           "shape message": messages(result, "shape")}
    assert got == {"dia": 80, "pp": 40,
                   "bind message": [("visits[0].vitals.dia", "dia 80")],
                   "shape message": [("visits[0].vitals.dia", "120/80"),
                                     ("visits[0].vitals.sys", "120/80")]}


# --- D5: one cap, one order: a group has its rows or says it was cut ---------------------------

GROUP_KEYS = [chr(c) for c in range(ord("z"), ord("a") - 1, -1)]  # z..a, 26 groups


def crowded(how):
    """26 groups of 10,000 rows each: together past the 250,000 rows one call expands."""
    if how == "flat":
        return {f"{k}[{CAP - 1}].x": 1 for k in GROUP_KEYS}
    return {k: [{"x": 1}] * CAP for k in GROUP_KEYS}


D5 = {"d5-one-flat-key-each": "flat", "d5-lists": "list"}


@pytest.mark.parametrize("how", table(D5))
def test_count_at_count_and_instances_agree_on_a_cut(how):
    # Each group's `[*]` shape fails on its last instance only, where `@index` is `@count`; with
    # no `@count` it fails on every instance it runs.
    form = F([R(k, [f("x")]) for k in GROUP_KEYS]
             + [f(f"n{k}", calculate=f"count(${k})") for k in GROUP_KEYS],
             shapes=[shape(f"{k}[*].x", "(@index ?? 0) < (@count ?? 0)",
                           "{{ @index }}/{{ @count }}", id=f"s{k}") for k in GROUP_KEYS])
    result = _native.evaluate_def(form, crowded(how))
    cut = {d["path"] for d in result["diagnostics"]}
    got, expected = {}, {}
    total = 0
    for k in GROUP_KEYS:
        counted = result["values"][f"n{k}"] or 0
        total += counted
        findings = [v["message"] for v in result["validations"] if v.get("shapeId") == f"s{k}"]
        got[k] = (counted, findings, k in cut)
        # Either all its rows, or none of them and a diagnostic at the group.
        expected[k] = ((CAP, [f"{CAP}/{CAP}"], False) if counted == CAP else
                       (counted, [f"{counted}/{counted}"] if counted else [], True))
    assert got == expected
    # 260,000 rows against one budget of 250,000: one group of 10,000 goes, the others stay.
    assert (total, sum(1 for k in GROUP_KEYS if got[k][2])) == (CAP * (len(GROUP_KEYS) - 1), 1)


# --- D6: a shape's `$` on a group is the object its members make -------------------------------

D6_ROWS = {
    "d6-rows-list": {"r": [{"x": 1}]},
    "d6-rows-flat": {"r[0].x": 1},
    "d6-rows-left-out": {},
    "d6-rows-sent-empty": {"r": []},
}


@pytest.mark.parametrize("data", table(D6_ROWS))
def test_a_shape_on_a_repeat_group_reads_every_row(data):
    form = F([R("r", [f("x")], minRepeat=2)],
             shapes=[shape("r", "false", "{{ count($) }} {{ typeOf($) }}")])
    assert messages(_native.evaluate_def(form, data), "shape") == [("r", "2 array")]


GROUPS = F([G("p", [f("b"), f("d", calculate="$p.b * 2")]),
            R("r", [G("g", [f("b"), f("d", calculate="$r.g.b * 2")])])],
           shapes=[shape("p", "false", "{{ $.b }}/{{ $.d }}", id="top"),
                   shape("r[0].g", "false", "{{ $.b }}/{{ $.d }}", id="one"),
                   shape("r[*].g", "false", "{{ $.b }}/{{ $.d }}", id="each")])

D6_GROUPS = {
    "d6-groups-nested": {"p": {"b": 3}, "r": [{"g": {"b": 3}}]},
    "d6-groups-flat": {"p.b": 3, "r[0].g.b": 3},
    "d6-groups-row-path-object": {"p": {"b": 3}, "r[0].g": {"b": 3}},
    "d6-groups-list-row-and-flat": {"p.b": 3, "r": [{}], "r[0].g.b": 3},
}


@pytest.mark.parametrize("data", table(D6_GROUPS))
def test_a_shape_on_a_plain_group_reads_its_calculated_members(data):
    result = _native.evaluate_def(GROUPS, data)
    assert messages(result, "shape") == [("p", "3/6"), ("r[0].g", "3/6"), ("r[0].g", "3/6")]


# --- D7: a member sent in a container and by its flat path: one rule ---------------------------

PRECEDENCE = F([R("r", [f("a", constraint="false", constraintMessage="{{ $ }}"),
                        f("ra", calculate="$a"),
                        G("g", [f("b", constraint="false", constraintMessage="{{ $ }}")]),
                        f("rb", calculate="$r.g.b")]),
                G("p", [f("c", constraint="false", constraintMessage="{{ $ }}")]),
                f("pc", calculate="$p.c"), f("first", calculate="$r[1].a")],
               shapes=[shape("r[*].a", "false", "{{ $ }}", id="sa"),
                       shape("r[*].g.b", "false", "{{ $ }}", id="sb"),
                       shape("p.c", "false", "{{ $ }}", id="sc")])


def read_member(result, path, calculated):
    values = result["values"]
    found = {source: [v["message"] for v in result["validations"]
                      if v["path"] == path and v["source"] == source]
             for source in ("bind", "shape")}
    return {"value": values.get(path), "calculation": [values[c] for c in calculated],
            **found}


# A row's member: the list's value; a plain group's member (at the top, or in a row by its row
# path object): the flat path's. Each in both key orders.
D7 = {
    "d7-row-list-first": ({"r": [{"a": 1}], "r[0].a": 5}, "r[0].a", ["r[0].ra", "first"], 1),
    "d7-row-flat-first": ({"r[0].a": 5, "r": [{"a": 1}]}, "r[0].a", ["r[0].ra", "first"], 1),
    "d7-group-object-first": ({"p": {"c": 1}, "p.c": 5}, "p.c", ["pc"], 5),
    "d7-group-flat-first": ({"p.c": 5, "p": {"c": 1}}, "p.c", ["pc"], 5),
    "d7-row-group-object-first": ({"r[0].g": {"b": 1}, "r[0].g.b": 5}, "r[0].g.b",
                                  ["r[0].rb"], 5),
    "d7-row-group-flat-first": ({"r[0].g.b": 5, "r[0].g": {"b": 1}}, "r[0].g.b",
                                ["r[0].rb"], 5),
}


@pytest.mark.parametrize("data, path, calculated, expected", table(D7))
def test_a_member_sent_two_ways_reads_by_one_rule(data, path, calculated, expected):
    result = _native.evaluate_def(PRECEDENCE, data)
    assert read_member(result, path, calculated) == {
        "value": expected, "calculation": [expected] * len(calculated),
        "bind": [str(expected)], "shape": [str(expected)]}


# --- D8: an initial value or a default reads rows as a calculation does ------------------------

D8_DATA = {
    "list": {"r": [{"a": 10}, {"a": 20}]},
    "flat": {"r[0].a": 10, "r[1].a": 20},
    "mixed": {"r": [{"a": 10}], "r[1].a": 20},
}
D8_READS = {"first": ("$r[1].a", 10), "second": ("$r[2].a", 20), "zero": ("$r[0].a", None),
            "count": ("count($r)", 2), "column": ("sum($r[*].a)", 30)}
D8 = {f"d8-{member}-{read}-{how}": (member, D8_READS[read][0], D8_DATA[how], D8_READS[read][1])
      for member in ("initialValue", "default") for read in D8_READS for how in D8_DATA}


@pytest.mark.parametrize("member, expression, data, expected", table(D8))
def test_an_initial_value_or_default_reads_rows_as_a_calculation(member, expression, data,
                                                                   expected):
    form = F([R("r", [f("a")]), f("x", **{member: "=" + expression}),
              f("c", calculate=expression)])
    values = _native.evaluate_def(form, data, context={"previousNonRelevant": ["x"]})["values"]
    assert (values.get("x"), values["c"]) == (expected, expected)


D8_IN_ROWS = {f"d8-in-rows-{member}-{how}": (member, data)
              for member in ("initialValue", "default") for how, data in D8_DATA.items()}


@pytest.mark.parametrize("member, data", table(D8_IN_ROWS))
def test_a_row_members_initial_value_reads_rows_as_a_calculation(member, data):
    form = F([R("r", [f("a"), f("n", **{member: "=count($r) * 100 + $r[1].a"}),
                      f("c", calculate="count($r) * 100 + $r[1].a")])])
    values = _native.evaluate_def(
        form, data, context={"previousNonRelevant": ["r[0].n", "r[1].n"]})["values"]
    assert [values.get(f"r[{i}].{k}") for k in ("n", "c") for i in (0, 1)] == [210] * 4


D8_ROW_DATA = {
    "list": {"r": [{"a": 10, "g": {"m": 1}}, {"a": 20, "g": {"m": 2}}]},
    "flat": {"r[0].a": 10, "r[0].g.m": 1, "r[1].a": 20, "r[1].g.m": 2},
    "mixed": {"r": [{"a": 10}, {"g": {"m": 2}}], "r[0].g.m": 1, "r[1].a": 20},
}
# What an item of each row reads, read after the row's earlier items were seeded: its row's
# members, plain and inner groups, the repeat frames and the whole list.
D8_ROW_READS = {
    "member": ("a + 1", [11, 21]),
    "plain-group": ("g.m", [1, 2]),
    "inner-count": ("count(s)", [2, 2]),
    "inner-column": ("sum(s.x)", [10, 10]),
    "index": ("@index", [1, 2]),
    "current": ("@current.a", [10, 20]),
    "prev": ("prev().a", [None, 10]),
    "whole-list": ("$r[2].a", [20, 20]),
}
D8_ROW = {f"d8-row-{member}-{read}-{how}": (member, *D8_ROW_READS[read], D8_ROW_DATA[how])
          for member in ("initialValue", "default") for read in D8_ROW_READS
          for how in D8_ROW_DATA}


@pytest.mark.parametrize("member, expression, expected, data", table(D8_ROW))
def test_a_row_members_initial_value_reads_its_own_row_as_a_calculation(member, expression,
                                                                        expected, data):
    form = F([R("r", [f("a"), G("g", [f("m")]), R("s", [f("x", initialValue=5)], minRepeat=2),
                      f("n", **{member: "=" + expression}), f("c", calculate=expression)])])
    values = _native.evaluate_def(
        form, data, context={"previousNonRelevant": ["r[0].n", "r[1].n"]})["values"]
    assert [values.get(f"r[{i}].n") for i in (0, 1)] == expected
    assert [values.get(f"r[{i}].c") for i in (0, 1)] == expected


# Initial values are stored outside rows first, then row by row in item order: each expression
# reads the rows as the values stored before it left them (an inner row's, a plain group's, an
# outer row's member written after the binding entered deeper rows).
D8_SEEDING = {
    "outer-member-after-inner-rows": (
        [R("r", [R("s", [f("x", initialValue="=@index")], minRepeat=2), f("y", initialValue=4),
                 f("z", initialValue="=y + sum(s.x)")], minRepeat=1)],
        {"r[0].s[0].x": 1, "r[0].s[1].x": 2, "r[0].y": 4, "r[0].z": 7}),
    "plain-group-member": (
        [R("r", [G("g", [f("m", initialValue="=@index * 3")]), f("z", initialValue="=g.m + 1")],
           minRepeat=2)],
        {"r[0].g.m": 3, "r[0].z": 4, "r[1].g.m": 6, "r[1].z": 7}),
    "inner-row-reads-outer-member": (
        [R("r", [f("a", initialValue="=@index * 10"),
                 R("s", [f("x", initialValue="=a + @index")], minRepeat=2)], minRepeat=2)],
        {"r[0].a": 10, "r[0].s[0].x": 11, "r[0].s[1].x": 12,
         "r[1].a": 20, "r[1].s[0].x": 21, "r[1].s[1].x": 22}),
    "next-row-not-seeded-yet": (
        [R("r", [f("a", initialValue="=@index"), f("n", initialValue="=next().a")], minRepeat=2)],
        {"r[0].a": 1, "r[0].n": None, "r[1].a": 2, "r[1].n": None}),
    "outside-rows-before-rows": (
        [R("r", [f("a", initialValue="=@index")], minRepeat=3),
         f("t", initialValue="=sum($r[*].a)")],
        {"t": 0, "r[0].a": 1, "r[1].a": 2, "r[2].a": 3}),
}


@pytest.mark.parametrize("items, expected", table(D8_SEEDING))
def test_initial_values_read_rows_as_seeded_so_far(items, expected):
    assert _native.evaluate_def(F(items), {})["values"] == expected


# --- D9: a plain shape on an unanswered row field reads `$` as null ----------------------------

D9 = {
    "d9-one-row-list": ("w[0].f5", {"w": [{"f1": 1}]}),
    "d9-one-row-flat": ("w[0].f5", {"w[0].f1": 1}),
    "d9-one-row-sent-null": ("w[0].f5", {"w": [{"f1": 1, "f5": None}]}),
    "d9-every-row-list": ("w[*].f5", {"w": [{"f1": 1}]}),
    "d9-every-row-flat": ("w[*].f5", {"w[0].f1": 1}),
}


@pytest.mark.parametrize("target, data", table(D9))
def test_a_shape_on_an_unanswered_row_field_reads_null(target, data):
    form = F([R("w", [f("f1"), f("f5", dataType="date")])],
             shapes=[shape(target, "$ != null", "{{ typeOf($) }}"),
                     shape(target, "dateDiff($, '2026-01-01', 'days') != null", "date", id="d")])
    result = _native.evaluate_def(form, data)
    assert (messages(result, "shape"), result["diagnostics"]) == (
        [("w[0].f5", "date"), ("w[0].f5", "null")], [])


# --- D10: a state builtin on a row field reads that row's state --------------------------------

# `a` is relevant, required and readonly only where `show`, and valid below 10: the first row is
# relevant, invalid (50), required and readonly; the second row is none of them and valid.
BUILTINS = ("relevant", "valid", "required", "readonly")
STATES = "[" + ", ".join(b + "({0})" for b in BUILTINS) + "]"
SAID = " ".join("{{{{ " + b + "({0}) }}}}" for b in BUILTINS)
FIRST_ROW = [True, False, True, True]
SECOND_ROW = [False, True, False, False]


def said(states):
    return " ".join("true" if s else "false" for s in states)


def states_form(spelt, where):
    show = f("show", dataType="boolean")
    if where == "constraint":
        show = f("show", dataType="boolean", constraint="false",
                 constraintMessage=SAID.format(spelt))
    row_items = [show, f("a", dataType="integer", relevant="$show", required="$show",
                         readonly="$show", constraint="$ < 10")]
    binds, shapes = [], []
    if where == "item":
        row_items.append(f("st", calculate=STATES.format(spelt)))
    elif where == "bind*":
        row_items.append(f("st"))
        binds = [{"path": "rows[*].st", "calculate": STATES.format(spelt)}]
    elif where == "shape":
        shapes = [shape("rows[*].show", "false", SAID.format(spelt))]
    return F([R("rows", row_items),
              f("one", calculate=STATES.format("$rows[1].a")),
              f("two", calculate=STATES.format("$rows[2].a"))], binds=binds, shapes=shapes)


D10_DATA = {
    "list": {"rows": [{"show": True, "a": 50}, {"show": False, "a": 1}]},
    "flat": {"rows[0].show": True, "rows[0].a": 50, "rows[1].show": False, "rows[1].a": 1},
}
D10_SITES = {
    "item-bare": ("a", "item"), "item-dollar": ("$a", "item"),
    "item-current": ("@current.a", "item"), "item-keyed": ("$rows.a", "item"),
    "bind-star": ("$rows[*].a", "bind*"),
    "constraint-bare": ("a", "constraint"), "constraint-keyed": ("$rows.a", "constraint"),
    "shape-star": ("$rows[*].a", "shape"), "shape-bare": ("a", "shape"),
}
D10 = {f"d10-{site}-{how}": (*D10_SITES[site], D10_DATA[how])
       for site in D10_SITES for how in D10_DATA}


@pytest.mark.parametrize("spelt, where, data", table(D10))
def test_a_state_builtin_reads_the_rows_own_state(spelt, where, data):
    result = _native.evaluate_def(states_form(spelt, where), data)
    values = result["values"]
    # The states the result gives for `a` are the ones the builtins must read.
    assert result["nonRelevant"] == ["rows[1].a"]
    assert (result["required"]["rows[0].a"], result["readonly"]["rows[0].a"]) == (True, True)
    got = {"outside rows": [values["one"], values["two"]]}
    if where in ("item", "bind*"):
        got["rows"] = [values["rows[0].st"], values["rows[1].st"]]
        want = [FIRST_ROW, SECOND_ROW]
    else:
        got["rows"] = [m for path, m in messages(result, "bind" if where == "constraint"
                                                 else "shape") if path.endswith(".show")]
        want = [said(FIRST_ROW), said(SECOND_ROW)]
    assert got == {"outside rows": [FIRST_ROW, SECOND_ROW], "rows": want}


# The same builtins on a field outside any row: the state the result gives, in every phase.
D10_TOP = {f"d10-top-{where}-{'shown' if shown else 'hidden'}": (where, shown)
           for where in ("calculation", "constraint", "shape") for shown in (True, False)}


@pytest.mark.parametrize("where, shown", table(D10_TOP))
def test_a_state_builtin_outside_rows_reads_the_state(where, shown):
    show = f("show", dataType="boolean")
    items = [show, f("a", dataType="integer", relevant="$show", required="$show",
                     readonly="$show", constraint="$ < 10")]
    shapes = []
    if where == "calculation":
        items.append(f("st", calculate=STATES.format("$a")))
    elif where == "constraint":
        items[0] = f("show", dataType="boolean", constraint="false",
                     constraintMessage=SAID.format("$a"))
    else:
        shapes = [shape("show", "false", SAID.format("$a"))]
    result = _native.evaluate_def(F(items, shapes=shapes),
                                  {"show": shown, "a": 50 if shown else 1})
    expected = FIRST_ROW if shown else SECOND_ROW
    if where == "calculation":
        assert result["values"]["st"] == expected
    else:
        assert [v["message"] for v in result["validations"] if v["path"] == "show"] == [
            said(expected)]


# --- E1: an inner group sent as an empty list reads [] in every spelling; left out, null ------

def inner_rows():
    return F([R("h", [R("inc", [f("amt", dataType="decimal")]),
                      f("own", calculate="inc"), f("all", calculate="$h[*].inc"),
                      f("key", calculate="$h.inc"), f("col", calculate="$h[*].inc[*].amt"),
                      f("cur", calculate="@current.inc"),
                      f("tot", calculate="sum($h[*].inc[*].amt)"),
                      f("m", constraint="false", constraintMessage="{{ count(inc) }}")])],
             shapes=[shape("h[*].m", "false", "{{ count(inc) }} {{ count($h[2].inc) }}",
                           id="rowshape")])


E1_SENT = {
    "e1-list": {"h": [{"inc": [{"amt": 2}], "m": 1}, {"inc": [], "m": 1}]},
    "e1-flat": {"h[0].inc": [{"amt": 2}], "h[0].m": 1, "h[1].inc": [], "h[1].m": 1},
    "e1-mixed": {"h": [{"inc": [{"amt": 2}], "m": 1}, {"m": 1}], "h[1].inc": []},
}


@pytest.mark.parametrize("data", table(E1_SENT))
def test_an_inner_group_sent_empty_reads_an_empty_list_everywhere(data):
    result = _native.evaluate_def(inner_rows(), data)
    values = result["values"]
    assert [values[f"h[1].{k}"] for k in ("own", "key", "cur")] == [[], [], []]
    assert values["h[1].all"] == [[{"amt": 2}], []]
    assert values["h[1].col"] == [[2], []]
    assert values["h[1].tot"] == 0 or values["h[1].tot"] == values["h[0].tot"]
    assert ("h[1].m", "0") in messages(result, "bind")
    assert ("h[1].m", "0 0") in messages(result, "shape")


def test_an_inner_group_left_out_with_no_rows_reads_null():
    result = _native.evaluate_def(inner_rows(), {"h": [{"inc": [{"amt": 2}]}, {"m": 1}]})
    values = result["values"]
    assert [values[f"h[1].{k}"] for k in ("own", "key", "cur")] == [None, None, None]
    assert values["h[1].all"] == [[{"amt": 2}], None]
    assert messages(result, "shape") == [("h[0].m", "1 "), ("h[1].m", " ")]


def test_a_flat_empty_list_names_its_row():
    # One past the highest index a flat name gives counts the rows, a list's name included.
    values = _native.evaluate_def(F([R("h", [R("inc", [f("amt")])]),
                                     f("n", calculate="count($h)")]),
                                  {"h[0].inc": [{"amt": 1}], "h[2].inc": []})["values"]
    assert values["n"] == 3


# --- E2: an initial value or default in a row reads its row as a calculation there does ------

E2 = {f"e2-{member}-{read}": (member, expression, expected)
      for member in ("initialValue", "default")
      for read, (expression, expected) in {
          "own-row": ("$items.qty * 10", [30, 70, 110]),
          "column": ("sum($items[*].qty)", [21, 21, 21]),
          "indexed": ("$items[2].qty", [7, 7, 7]),
          "bare": ("qty * 10", [30, 70, 110])}.items()}


@pytest.mark.parametrize("member, expression, expected", table(E2))
def test_an_initial_value_in_a_row_reads_the_rows_as_a_calculation(member, expression, expected):
    form = F([R("items", [f("qty", dataType="integer"), f("t", **{member: "=" + expression}),
                          f("c", calculate=expression)])])
    paths = [f"items[{i}].t" for i in range(3)]
    values = _native.evaluate_def(form, {"items": [{"qty": 3}, {"qty": 7}, {"qty": 11}]},
                                  context={"previousNonRelevant": paths})["values"]
    assert [values.get(p) for p in paths] == expected
    assert [values[f"items[{i}].c"] for i in range(3)] == expected


def test_an_initial_value_reads_the_rows_seeded_before_it():
    # Row 2 reads row 1's own initial value through the group, as stored before it.
    form = F([R("r", [f("a", initialValue="=@index * 5"), f("b", initialValue="=$r.a + 1"),
                      f("p", initialValue="=$r[1].a")], minRepeat=2)])
    values = _native.evaluate_def(form, {})["values"]
    assert [values[f"r[{i}].{k}"] for i in (0, 1) for k in "abp"] == [5, 6, 5, 10, 11, 5]


# --- E3: a variable scoped to a plain group in a row reads as one outside rows does ----------

def scoped_in_row(scope):
    return F([f("x", dataType="integer"),
              R("r", [G("g", [f("x", dataType="integer"), f("c", calculate="@v"),
                              f("m", constraint="false", constraintMessage="{{ @v }}")])]),
              G("g", [f("x", dataType="integer"), f("c", calculate="@v"),
                      f("m", constraint="false", constraintMessage="{{ @v }}")])],
             variables=[{"name": "v", "scope": scope, "expression": "$x"}])


E3 = {
    "e3-row-unanswered": ("r.g", {"x": 5, "r": [{"g": {"m": 1}}]}, "r[0].g", 5),
    "e3-row-answered": ("r.g", {"x": 5, "r": [{"g": {"x": 7, "m": 1}}]}, "r[0].g", 7),
    "e3-row-flat-answered": ("r.g", {"x": 5, "r[0].g.x": 7, "r[0].g.m": 1}, "r[0].g", 7),
    "e3-outside-unanswered": ("g", {"x": 5, "g": {"m": 1}}, "g", 5),
    "e3-outside-answered": ("g", {"x": 5, "g": {"x": 7, "m": 1}}, "g", 7),
}


@pytest.mark.parametrize("scope, data, group, expected", table(E3))
def test_a_group_scoped_variable_reads_alike_in_and_outside_rows(scope, data, group, expected):
    result = _native.evaluate_def(scoped_in_row(scope), data)
    assert result["values"][f"{group}.c"] == expected
    assert (f"{group}.m", str(expected)) in messages(result, "bind")


# --- E4: a field's answer that is a list of objects stays one value ---------------------------

E4 = {
    "e4-top": ({"pets": [{"name": "Rex"}], "k": 1}, "pets", "k", "n"),
    "e4-in-group": ({"g": {"pets": [{"name": "Rex"}], "k": 1}}, "g.pets", "g.k", "g.n"),
    "e4-in-row": ({"r": [{"pets": [{"name": "Rex"}], "k": 1}]}, "r[0].pets", "r[0].k", "r[0].n"),
}


@pytest.mark.parametrize("data, pets, k, n", table(E4))
def test_a_fields_list_of_objects_is_one_value(data, pets, k, n):
    def items(ref):
        return [f("pets"), f("n", calculate=f"count({ref})"),
                f("k", constraint=f"count({ref}) = 1", constraintMessage="bad")]
    form = F([*items("$pets"), G("g", items("$g.pets")), R("r", items("pets"))],
             shapes=[shape(pets, "count($) = 1", "shape bad", id="whole")])
    result = _native.evaluate_def(form, data)
    values = result["values"]
    assert values[pets] == [{"name": "Rex"}]
    assert not [p for p in values if p.startswith(pets + "[")]
    assert values[n] == 1
    assert result["validations"] == []


# --- E5: a pre-populated repeatable group gets its rows with their values --------------------

E5 = {
    "e5-nothing-sent": ({}, 2, [1, 2]),
    "e5-another-group-sent": ({"s": []}, 2, [1, 2]),
    "e5-another-group-rows": ({"s": [{"b": 1}]}, 2, [1, 2]),
    "e5-sent-empty": ({"r": []}, 0, []),
    "e5-sent-flat": ({"r[0].a": 9}, 1, [9]),
    "e5-sent-list": ({"r": [{"a": 4}]}, 1, [4]),
}


@pytest.mark.parametrize("data, count, column", table(E5))
def test_a_pre_populated_group_enters_its_instance_rows(data, count, column):
    form = F([R("r", [f("a")], prePopulate={"instance": "src", "path": "rows"}),
              R("s", [f("b")]), f("n", calculate="count($r)"), f("col", calculate="$r[*].a"),
              f("second", calculate="$r[2].a")])
    result = _native.evaluate_def(form, data, instances={"src": {"rows": [{"a": 1}, {"a": 2}]}})
    values = result["values"]
    assert (values["n"], values["col"]) == (count, column)
    assert values["second"] == (column[1] if count > 1 else None)


# --- A row's constraint reads the names its rows bind, and only those ---------------------------

# The constraint of `q` in each row of `r`: what it reads is the row's member where the row binds
# that name (a declared member, or one the data sends in the row), else the top-level field. A
# constraint that reads neither (the group by its path, a name no row binds) runs without binding
# the row, and one that reads such a name after it must not see an earlier row's members.
ROW_CONSTRAINTS = {
    "group-by-path": ([f("q")], "$r[*].q < 50", {"r": [{"q": 10}, {"q": 60}]}, ["r[1].q"]),
    "top-level-name": ([f("q")], "$ < $limit", {"limit": 5, "r": [{"q": 1}, {"q": 9}]},
                       ["r[1].q"]),
    "declared-member": ([f("q"), f("limit")], "$ < $limit",
                        {"limit": 100, "r": [{"q": 5, "limit": 3}, {"q": 5, "limit": 10}]},
                        ["r[0].q"]),
    "member-sent-not-declared": ([f("q")], "$x > 6",
                                 {"x": 5, "r": [{"q": 1, "x": 7}, {"q": 2}]}, ["r[1].q"]),
    "unbound-between-bound": ([f("q"), f("w")], "$x > 6",
                              {"x": 5, "r": [{"q": 1, "x": 7, "w": 1}, {"q": 2, "w": 2}]},
                              ["r[1].q"]),
}


@pytest.mark.parametrize("children, constraint, data, failing", table(ROW_CONSTRAINTS))
def test_a_row_constraint_reads_the_names_its_rows_bind(children, constraint, data, failing):
    binds = {"r[*].q": {"constraint": constraint, "constraintMessage": "bad"},
             "r[*].w": {"constraint": "$r[*].w < 50"}}
    result = _native.evaluate_def(F([R("r", children), f("limit"), f("x")], binds=binds), data)
    assert sorted(v["path"] for v in result["validations"]) == failing
