"""apply_migrations_to_response_data: descriptor lookup, carry-forward by item path, the field
map (preserve and expression), defaults, response paths, write bounds and argument handling."""

import pytest

from exact_json import same
from quorvane import _native

NOW = "2024-05-06T10:00:00"


def migrate(definition, data, from_version="1.0", now_iso=NOW):
    return _native.apply_migrations_to_response_data(definition, data, from_version, now_iso)


def definition(items=(), field_map=None, defaults=None, version="1.0", **descriptor):
    if field_map is not None:
        descriptor["fieldMap"] = field_map
    if defaults is not None:
        descriptor["defaults"] = defaults
    return {"items": list(items), "migrations": {"from": {version: descriptor}}}


def field(key, **extra):
    return {"key": key, "type": "field", **extra}


def group(key, *children, **extra):
    return {"key": key, "type": "group", "children": list(children), **extra}


# ---------------------------------------------------------------------------------------------
# No descriptor: the data comes back unchanged


@pytest.mark.parametrize(
    "defn, data",
    [
        ({"items": [field("a")]}, {"a": 1, "old": 2}),
        ({"migrations": {}}, {"a": 1}),
        ({"migrations": {"from": []}}, {"a": 1}),
        ({"migrations": {"from": {"2.0": {}}}}, {"a": 1}),
        ({"migrations": {"from": {"1.0": "not an object"}}}, {"a": 1}),
        ({"migrations": {"from": {"1.0 ": {}}}}, {"a": 1}),
        ([], {"a": 1}),
        (None, {"a": 1}),
        (definition([field("a")]), ["a", "b"]),
        (definition([field("a")]), "text"),
        (definition([field("a")]), None),
        (definition([field("a")]), 5),
    ],
)
def test_without_a_descriptor_the_data_is_returned(defn, data):
    assert migrate(defn, data) == data


# ---------------------------------------------------------------------------------------------
# Carry-forward


@pytest.mark.parametrize(
    "items, data, expected",
    [
        ([field("a"), field("b")], {"a": 1, "b": None, "old": 5}, {"a": 1, "b": None}),
        # A field's answer is carried whole, whatever it holds.
        ([field("a")], {"a": {}, "b": 1}, {"a": {}}),
        ([group("g", field("f"))], {"g": [{"f": 1}, {"f": 2}], "old": 5},
         {"g": [{"f": 1}, {"f": 2}]}),
        # A row with nothing left to carry stays a row: an empty object at its place.
        ([group("g", field("f"))], {"g": [{"f": 1, "x": 0}, {"x": 0}, {"f": 3}]},
         {"g": [{"f": 1}, {}, {"f": 3}]}),
        ([group("g", field("f"))], {"g": [{"f": 1}, {"x": 0}, {}]}, {"g": [{"f": 1}, {}, {}]}),
        # An array of scalars is one leaf.
        ([field("tags")], {"tags": ["a", "b"]}, {"tags": ["a", "b"]}),
        ([field("tags")], {"tags": []}, {"tags": []}),
        ([field("m")], {"m": [{"x": 1}, 7, [1]]}, {"m": [{"x": 1}, 7, [1]]}),
        # A group's rows are opened: non-object elements next to objects are leaves at their
        # index, and what no item names is dropped.
        ([group("g", field("f"))], {"g": [{"x": 1}, 7, [1]]}, {"g": [{}, 7, [1]]}),
        ([group("a")], {"a": {}}, {}),
        # A data key holding a dot is written back as nested members.
        ([group("a", field("b"))], {"a.b": 1}, {"a": {"b": 1}}),
        ([group("a", group("b", field("c")))], {"a": {"b": {"c": 3, "d": 4}}},
         {"a": {"b": {"c": 3}}}),
        # Items without a string key are skipped with their children.
        ([{"children": [field("x")]}, {"key": 5, "children": [field("y")]}, 7],
         {"x": 1, "y": 2}, {}),
        ([{"key": "k"}], {"k": 1}, {"k": 1}),
    ],
)
def test_carry_forward(items, data, expected):
    assert same(migrate(definition(items, field_map=[]), data), expected)


MONEY = {"amount": 5, "currency": "EUR"}
TAGGED = {"$type": "money", "amount": "1200.50", "currency": "EUR"}
FILE = {"url": "https://files.example/a.pdf", "contentType": "application/pdf", "name": "a.pdf", "size": 10}


@pytest.mark.parametrize(
    "items, data, expected",
    [
        # The issue's case: a money answer of a field that did not change.
        ([field("fee", dataType="money"), field("note", dataType="string")],
         {"fee": MONEY, "note": "x"}, {"fee": MONEY, "note": "x"}),
        ([field("fee")], {"fee": TAGGED}, {"fee": TAGGED}),
        # Attachments: one object, or a list of them.
        ([field("doc", dataType="attachment")], {"doc": FILE}, {"doc": FILE}),
        ([field("docs", dataType="attachment")], {"docs": [FILE, FILE]}, {"docs": [FILE, FILE]}),
        # Money inside rows, nested rows, and a field without a "type" (neither children nor
        # repeatable make it a group).
        ([group("locations", field("revenue"), group("equipment", {"key": "value"}), repeatable=True)],
         {"locations": [{"revenue": MONEY, "equipment": [{"value": TAGGED, "gone": 1}]},
                        {"revenue": None, "equipment": []}]},
         {"locations": [{"revenue": MONEY, "equipment": [{"value": TAGGED}]},
                        {"revenue": None, "equipment": []}]}),
        # Keys inside an answer keep their own names, dots and brackets included.
        ([field("f")], {"f": {"a.b": 1, "c[0]": 2}}, {"f": {"a.b": 1, "c[0]": 2}}),
        # A field that is also opened as a group by another item of the same path is a group.
        ([field("x"), group("x", field("y"))], {"x": {"y": 1, "z": 2}}, {"x": {"y": 1}}),
    ],
)
def test_a_field_answer_is_carried_whole(items, data, expected):
    assert same(migrate(definition(items, field_map=[]), data), expected)


@pytest.mark.parametrize(
    "entries, data, expected",
    [
        # A source that names a part of a field's answer moves that part; the rest of the answer
        # stays, and the part is not duplicated.
        ([{"source": "fee.amount", "target": "net"}], {"fee": MONEY},
         {"fee": {"currency": "EUR"}, "net": 5}),
        ([{"source": "rows[0].fee.amount", "target": "first"}],
         {"rows": [{"fee": MONEY}, {"fee": MONEY}]},
         {"rows": [{"fee": {"currency": "EUR"}}, {"fee": {"currency": "EUR"}}], "first": 5}),
        # A source that names the field moves the whole answer.
        ([{"source": "fee", "target": "charge"}], {"fee": MONEY}, {"charge": MONEY}),
    ],
)
def test_sources_inside_a_field_answer(entries, data, expected):
    items = [field("fee"), field("net"), field("charge"), field("first"),
             group("rows", field("fee"), repeatable=True)]
    assert same(migrate(definition(items, field_map=entries), data), expected)


def test_items_that_are_not_an_array_keep_nothing():
    defn = definition(field_map=[])
    defn["items"] = {"a": field("a")}
    assert migrate(defn, {"a": 1}) == {}


@pytest.mark.parametrize(
    "entry",
    [
        {"source": "old", "target": "new", "transform": "drop"},
        {"source": "old", "target": None},
        {"source": "old"},
        {"source": "old", "target": "new", "transform": "expression"},
        {"source": "old[0]", "target": "x", "transform": "unknown"},
    ],
)
def test_a_field_map_source_is_not_carried_forward(entry):
    # The item path of the source exists in the current definition, yet the leaf is not kept.
    result = migrate(definition([field("old"), field("new"), field("x")], field_map=[entry]),
                     {"old": 1})
    assert result == {}


# ---------------------------------------------------------------------------------------------
# Field map


@pytest.mark.parametrize(
    "entries, data, expected",
    [
        ([{"source": "old", "target": "new"}], {"old": 3}, {"new": 3}),
        ([{"source": "old", "target": "new", "transform": "preserve"}], {"old": [1]}, {"new": [1]}),
        ([{"source": "old", "target": "new", "transform": 5}], {"old": 3}, {"new": 3}),
        ([{"source": "old", "target": "new"}], {}, {}),
        ([{"source": "old", "target": "new"}], {"old": None}, {"new": None}),
        ([{"target": "new"}], {"old": 1}, {}),
        ([{"source": "g[1].f", "target": "second"}], {"g": [{"f": 1}, {"f": 2}]}, {"second": 2}),
        ([{"source": "g", "target": "copy"}], {"g": {"f": 1}}, {"copy": {"f": 1}}),
        ([{"source": "a", "target": "t"}, {"source": "b", "target": "t"}], {"a": 1, "b": 2},
         {"t": 2}),
        # Reads go to the input data, never to the result being built.
        ([{"source": "a", "target": "b"}, {"source": "b", "target": "c"}], {"a": 1}, {"b": 1}),
        ([{"source": "a", "target": "list[2]"}], {"a": 1}, {"list": [None, None, 1]}),
        ([{"source": "a", "target": "x.y[1].z"}], {"a": 1}, {"x": {"y": [None, {"z": 1}]}}),
        ([{"source": "a", "target": "a[x].b"}], {"a": 1}, {"a": {"b": 1}}),
        ([{"source": "a", "target": "a[-1].b"}], {"a": 1}, {"a": {"b": 1}}),
        ([{"source": "a", "target": ""}, {"source": "a", "target": "."}], {"a": 1}, {}),
        ([{"source": "a", "target": "s"}, {"source": "a", "target": "s.t"}], {"a": 1},
         {"s": {"t": 1}}),
        (["not an object", 5, {"source": "a", "target": "b"}], {"a": 1}, {"b": 1}),
    ],
)
def test_field_map(entries, data, expected):
    assert same(migrate(definition(field_map=entries), data), expected)


# A field map reads the old data as the carry-forward does: each answer in any shape the docs
# allow to send it (nested, by flat path, or both), so a renamed answer is never lost for the
# shape it came in.
PHONE = definition([group("g", field("phone2"), field("kept"))],
                   field_map=[{"source": "g.phone", "target": "g.phone2"}])
LINES = definition([group("lines", field("desc"), field("q"), repeatable=True)],
                   field_map=[{"source": "lines[0].text", "target": "lines[0].desc"}])


@pytest.mark.parametrize(
    "defn, data, expected",
    [
        (PHONE, {"g": {"phone": "555", "kept": 1}}, {"g": {"kept": 1, "phone2": "555"}}),
        (PHONE, {"g.phone": "555", "g.kept": 1}, {"g": {"kept": 1, "phone2": "555"}}),
        (PHONE, {"g": {"kept": 1}, "g.phone": "555"}, {"g": {"kept": 1, "phone2": "555"}}),
        (PHONE, {"g.phone": "555", "g": {"kept": 1}}, {"g": {"kept": 1, "phone2": "555"}}),
        (LINES, {"lines": [{"text": "a", "q": 1}]}, {"lines": [{"q": 1, "desc": "a"}]}),
        (LINES, {"lines[0].text": "a", "lines[0].q": 1}, {"lines": [{"q": 1, "desc": "a"}]}),
        (LINES, {"lines": [{"q": 1}], "lines[0].text": "a"}, {"lines": [{"q": 1, "desc": "a"}]}),
        (LINES, {"lines[0]": {"text": "a", "q": 1}}, {"lines": [{"q": 1, "desc": "a"}]}),
        # Sent in both shapes, a plain group's flat path wins, whatever the order, as in the
        # carry-forward.
        (PHONE, {"g": {"phone": "1"}, "g.phone": "2"}, {"g": {"phone2": "2"}}),
        (PHONE, {"g.phone": "2", "g": {"phone": "1"}}, {"g": {"phone2": "2"}}),
    ],
)
def test_field_map_sources_sent_in_any_shape(defn, data, expected):
    assert migrate(defn, data) == expected


@pytest.mark.parametrize(
    "source, data, expected",
    [
        # A group's answers sent by flat paths, and partly nested, are read as one object.
        ("g", {"g.a": 1, "g.b": {"c": 2}}, {"a": 1, "b": {"c": 2}}),
        ("g", {"g": {"a": 1}, "g.b": 2}, {"a": 1, "b": 2}),
        ("g", {"g.b": 2, "g": {"a": 1}}, {"b": 2, "a": 1}),
        # Rows sent by flat paths, and rows partly in the list.
        ("rows", {"rows[1].x": 2, "rows[0].x": 1}, [{"x": 1}, {"x": 2}]),
        ("rows", {"rows": [{"x": 1}], "rows[1].x": 2, "rows[0].y": 3}, [{"x": 1, "y": 3}, {"x": 2}]),
        ("rows[0]", {"rows[0].x": 1}, {"x": 1}),
        # A group inside a row sent flat within the row.
        ("rows[0].addr.city", {"rows": [{"addr.city": "Oslo"}]}, "Oslo"),
        # A field's answer found whole stays as sent, whatever its members are named.
        ("f", {"f": {"a.b": 1}}, {"a.b": 1}),
        # A list sent whole and elements sent by path: where both give one, the list's wins.
        ("tags", {"tags": ["a"], "tags[1]": "b"}, ["a", "b"]),
        ("tags", {"tags[1]": "b", "tags[0]": "z", "tags": ["a"]}, ["a", "b"]),
        ("m", {"m[0]": [1, 2], "m": [[3]]}, [[3]]),
    ],
)
def test_field_map_puts_an_answer_sent_in_parts_together(source, data, expected):
    defn = definition(field_map=[{"source": source, "target": "out"}])
    assert migrate(defn, data) == {"out": expected}


def test_flat_paths_past_the_padding_budget_are_left_out():
    # Putting parts together pads lists with nulls from the call's padding budget: a part whose
    # index would pad past it is left out, the others are read.
    defn = definition(field_map=[{"source": "rows", "target": "out"}])
    assert migrate(defn, {"rows[99999999].x": 1, "rows[1].x": 2}) == {"out": [None, {"x": 2}]}


@pytest.mark.parametrize(
    "expression, data, expected",
    [
        # A money answer reads as money in the plain form evaluate_def takes and returns, as in
        # the tagged one.
        ("moneyAmount($) * 100", {"cost": {"amount": 12.5, "currency": "USD"}}, 1250),
        ("moneyAmount($) * 100", {"cost": {"$type": "money", "amount": 12.5, "currency": "USD"}}, 1250),
        ("moneyCurrency($)", {"cost": {"amount": "3.10", "currency": "EUR"}}, "EUR"),
        ("moneyAmount(@source.fee) + moneyAmount($)",
         {"cost": {"amount": 1, "currency": "USD"}, "fee": {"amount": 2, "currency": "USD"}}, 3),
        ("moneyAmount(moneySum($))", {"cost": [{"amount": 1, "currency": "USD"},
                                               {"amount": 4, "currency": "USD"}]}, 5),
        # Only an object with both members is money.
        ("moneyAmount($)", {"cost": {"amount": 12.5}}, None),
        ("$.amount", {"cost": {"amount": 12.5}}, 12.5),
    ],
)
def test_expressions_read_plain_money_as_money(expression, data, expected):
    defn = definition([field("costCents")], field_map=[
        {"source": "cost", "target": "costCents", "transform": "expression", "expression": expression}])
    assert same(migrate(defn, data), {"costCents": expected})


@pytest.mark.parametrize(
    "data",
    [
        {"lines": [{"old": 1}, {"q": 2}, {"old": 3}]},
        {"lines[0].old": 1, "lines[1].q": 2, "lines[2].old": 3},
        {"lines[2].old": 3, "lines[1].q": 2, "lines[0].old": 1},
        {"lines": [{"old": 1}], "lines[1].q": 2, "lines[2]": {"old": 3}},
    ],
)
def test_rows_with_nothing_left_stay_rows_that_evaluation_reads(data):
    # Rows keep their places and stay objects, so the migrated data evaluates without "not an
    # object" notes, and with the rows the old data had.
    defn = definition([group("lines", field("q", dataType="integer"), repeatable=True)], field_map=[])
    migrated = migrate(defn, data)
    assert migrated == {"lines": [{}, {"q": 2}, {}]}
    evaluated = _native.evaluate_def({"$quorvane": "1.0", "items": defn["items"]}, migrated)
    assert evaluated["diagnostics"] == []
    assert evaluated["values"]["lines[1].q"] == 2


SCHOOL = [group("education", field("gpa", dataType="number"),
                group("courses", field("grade"), repeatable=True), repeatable=True),
          field("tags", dataType="string")]


@pytest.mark.parametrize(
    "defn, data, expected, null_rows",
    [
        # A row that the paths skip over is an empty row, beside rows sent whole or by path, at
        # every level.
        (definition(SCHOOL, field_map=[]), {"education": [{"gpa": 1}], "education[2].gpa": 3},
         {"education": [{"gpa": 1}, {}, {"gpa": 3}]}, []),
        (definition(SCHOOL, field_map=[]), {"education[2].gpa": 3}, {"education": [{}, {}, {"gpa": 3}]}, []),
        (definition(SCHOOL, field_map=[]), {"education[1].courses[2].grade": "A"},
         {"education": [{}, {"courses": [{}, {}, {"grade": "A"}]}]}, []),
        (definition(SCHOOL, field_map=[]), {"education": [{"courses[1].grade": "A"}]},
         {"education": [{"courses": [{}, {"grade": "A"}]}]}, []),
        # Data whose names are no clean paths is carried as written: the same rows.
        (definition(SCHOOL, field_map=[]), {"education[2].gpa": 3, "old..note": 1},
         {"education": [{}, {}, {"gpa": 3}]}, []),
        # The field map's and the defaults' writes pad a group's rows the same way.
        (definition(SCHOOL, field_map=[{"source": "g", "target": "education[1].gpa"}],
                    defaults={"education[3].courses[1].grade": "B"}),
         {"g": 2}, {"education": [{}, {"gpa": 2}, {}, {"courses": [{}, {"grade": "B"}]}]}, []),
        # A null row that the data sends stays null, nested or by its path (evaluate_def then
        # notes it).
        (definition(SCHOOL, field_map=[]), {"education": [{"gpa": 1}, None], "education[3].gpa": 3},
         {"education": [{"gpa": 1}, None, {}, {"gpa": 3}]}, ["education[1]"]),
        (definition(SCHOOL, field_map=[]), {"education[1]": None, "education[2].gpa": 3},
         {"education": [{}, None, {"gpa": 3}]}, ["education[1]"]),
        # A field's list is no group's rows: it keeps its null padding.
        (definition(SCHOOL, field_map=[]), {"tags[2]": "x"}, {"tags": [None, None, "x"]}, []),
    ],
)
def test_rows_skipped_over_are_empty_rows(defn, data, expected, null_rows):
    migrated = migrate(defn, data)
    assert migrated == expected
    evaluated = _native.evaluate_def({"$quorvane": "1.0", "items": defn["items"]}, migrated)
    assert [d["path"] for d in evaluated["diagnostics"]] == null_rows


def test_empty_rows_take_the_padding_budget_as_nulls_do():
    defn = definition(SCHOOL, field_map=[])
    rows = migrate(defn, {"education[1000000].gpa": 1})["education"]
    assert len(rows) == 1_000_001 and rows[0] == rows[-2] == {} and rows[-1] == {"gpa": 1}
    assert migrate(defn, {"education[1000001].gpa": 1, "tags": "t"}) == {"tags": "t"}


def test_a_field_map_write_replaces_a_carried_forward_value():
    defn = definition([field("a"), field("b")], field_map=[{"source": "b2", "target": "a"}])
    assert migrate(defn, {"a": 1, "b": 2, "b2": 9}) == {"a": 9, "b": 2}


def test_non_array_field_map_means_no_entries():
    assert migrate(definition([field("a")], field_map={"source": "a"}), {"a": 1}) == {"a": 1}


@pytest.mark.parametrize(
    "expression, source, data, expected",
    [
        ("$ * 2", "n", {"n": 3}, 6),
        ("$ * 2", "n", {"n": 1.5}, 3),
        ("@source.total", "n", {"n": 3, "total": 10}, 10),
        ("@source.total", None, {"total": [1, 2]}, [1, 2]),
        ("$ = null", "missing", {"n": 3}, True),
        ("$ = null", None, {"n": 3}, True),
        ("$n", "n", {"n": 3}, None),
        ("$ & '!'", "s", {"s": "hi"}, "hi!"),
        ("$ * 'x'", "n", {"n": 3}, None),
        ("1 +", "n", {"n": 3}, None),
        ("undefinedFn(1)", "n", {"n": 3}, None),
        ("undefinedFn(1) ?? 5", "n", {"n": 3}, None),
        ("$ + 1", "m", {"m": {"$type": "number", "value": "2.5"}}, 3.5),
        ("null", "n", {"n": 3}, None),
    ],
)
def test_expression_entries(expression, source, data, expected):
    entry = {"target": "out", "transform": "expression", "expression": expression}
    if source is not None:
        entry["source"] = source
    assert same(migrate(definition(field_map=[entry]), data), {"out": expected})


@pytest.mark.parametrize(
    "expression, now_iso, expected",
    [
        ("today()", "2024-05-06T10:00:00", "2024-05-06"),
        ("now()", "2024-05-06T10:00:00Z", "2024-05-06T10:00:00"),
        # A text that is no date-time leaves no clock: the value is null, and unlike an unknown
        # function a surrounding coalesce absorbs it.
        ("today()", "not a date", None),
        ("today() ?? 'no clock'", "not a date", "no clock"),
    ],
)
def test_now_comes_from_now_iso(expression, now_iso, expected):
    entry = {"target": "out", "transform": "expression", "expression": expression}
    assert migrate(definition(field_map=[entry]), {}, now_iso=now_iso) == {"out": expected}


@pytest.mark.parametrize(
    "entry",
    [
        {"source": "n", "target": "out", "transform": "expression"},
        {"source": "n", "target": "out", "transform": "expression", "expression": 5},
        {"source": "n", "target": 5, "transform": "expression", "expression": "1"},
        {"source": "n", "transform": "expression", "expression": "1"},
    ],
)
def test_expression_entries_that_write_nothing(entry):
    assert migrate(definition(field_map=[entry]), {"n": 3}) == {}


# ---------------------------------------------------------------------------------------------
# Defaults


@pytest.mark.parametrize(
    "items, data, defaults, expected",
    [
        ([field("a")], {}, {"a": 1, "b.c": [2]}, {"a": 1, "b": {"c": [2]}}),
        ([field("a")], {"a": 5}, {"a": 1}, {"a": 5}),
        ([field("a")], {"a": None}, {"a": 1}, {"a": None}),
        ([field("a")], {"a": False}, {"a": 1}, {"a": False}),
        ([group("g", field("f"))], {"g": [{"f": 1}]}, {"g[0].f": 9, "g[1].f": 2},
         {"g": [{"f": 1}, {"f": 2}]}),
        ([field("tags")], {"tags": ["x"]}, {"tags[2]": "z"}, {"tags": ["x", None, "z"]}),
        # A default never replaces a value already there, not even one on its way.
        ([field("a")], {"a": 5}, {"a.b": 1}, {"a": 5}),
        ([field("a")], {"a": None}, {"a.b": 1}, {"a": None}),
        ([field("a")], {"a": "s"}, {"a[0]": 1}, {"a": "s"}),
        ([group("a", field("b"))], {"a": {"b": 1}}, {"a[0]": 1}, {"a": {"b": 1}}),
        ([group("g", field("f"))], {"g": [7, {"f": 1}]}, {"g[0].f": 2}, {"g": [7, {"f": 1}]}),
        ([field("m")], {"m": [{"x": 1}, None]}, {"m[1].f": 2, "m[0].y": 3},
         {"m": [{"x": 1, "y": 3}, None]}),
        ([group("g", field("f"))], {"g": [{"x": 1}, None]}, {"g[1].f": 2, "g[0].f": 3},
         {"g": [{"f": 3}, None]}),
        # The data as a whole is never replaced.
        ([field("a")], {"a": 1}, {"[0]": 9}, {"a": 1}),
        ([field("a")], {"a": 1}, {"": 9, ".": 9}, {"a": 1}),
    ],
)
def test_defaults(items, data, defaults, expected):
    assert same(migrate(definition(items, field_map=[], defaults=defaults), data), expected)


def test_defaults_follow_the_field_map():
    defn = definition(field_map=[{"source": "x", "target": "a"}], defaults={"a": 1, "b": 2})
    assert migrate(defn, {"x": 7}) == {"a": 7, "b": 2}
    assert migrate(definition(field_map=[], defaults=[["a", 1]]), {}) == {}


# ---------------------------------------------------------------------------------------------
# Writes that would replace the data or exceed the bounds are refused


def test_a_target_starting_with_an_index_is_refused_and_the_data_kept():
    defn = definition([field("a")], field_map=[
        {"source": "x", "target": "[0]"},
        {"source": "x", "target": "[1].b", "transform": "expression", "expression": "$"},
        {"source": "x", "target": "c"},
    ])
    assert migrate(defn, {"a": 1, "x": 2}) == {"a": 1, "c": 2}


@pytest.mark.parametrize(
    "target, expected",
    [
        ("big[99999999999]", {"keep": 1}),
        ("big[18446744073709551615]", {"keep": 1}),
        ("big[1000001]", {"keep": 1}),
        ("deep[5].big[999999].x", {"keep": 1}),
    ],
)
def test_writes_that_pad_past_the_budget_are_refused(target, expected):
    defn = definition(field_map=[{"source": "v", "target": target}, {"source": "k", "target": "keep"}])
    assert migrate(defn, {"v": 1, "k": 1}) == expected


def test_one_write_may_pad_the_whole_budget():
    defn = definition(field_map=[{"source": "v", "target": "big[1000000]"}])
    result = migrate(defn, {"v": 1})
    assert len(result["big"]) == 1000001
    assert result["big"][-1] == 1


def test_the_writes_of_one_call_share_a_padding_budget():
    # The writes of one call pad 1,000,000 nulls together: two targets padding 400,000 each fit,
    # later ones are refused; writing at the end of an array or over an element pads nothing.
    field_map = [{"source": "v", "target": f"t{i}[400000]"} for i in range(4)]
    field_map += [{"source": "v", "target": "u[0]"}, {"source": "v", "target": "t0[5]"},
                  {"source": "v", "target": "t1[400001]"}]
    defn = definition(field_map=field_map, defaults={"d[300000]": 1, "e": 2})
    result = migrate(defn, {"v": 1})
    assert sorted(result) == ["e", "t0", "t1", "u"]
    assert [len(result["t0"]), len(result["t1"])] == [400001, 400002]
    assert result["u"] == [1] and result["t0"][5] == 1 and result["t1"][-1] == 1


def test_large_repeat_groups_migrate_intact():
    # Carrying forward appends each instance after the last: no padding, whatever the count.
    count = 150_000
    data = {"g": [{"f": i} for i in range(count)]}
    result = migrate(definition([group("g", field("f"))], field_map=[]), data)
    assert result == data


def test_huge_indices_in_data_keys_and_defaults_are_refused():
    defn = definition([field("x")], field_map=[], defaults={"y[99999999999]": 1, "z": 2})
    assert migrate(defn, {"x[99999999999]": 1, "x[1]": 5}) == {"x": [None, 5], "z": 2}


def test_overlong_paths_are_refused():
    long_target = ".".join(["k"] * 1001)
    ok_target = ".".join(["k"] * 1000)
    defn = definition(field_map=[{"source": "v", "target": long_target}, {"source": "v", "target": "w"}])
    assert migrate(defn, {"v": 1}) == {"w": 1}
    result = migrate(definition(field_map=[{"source": "v", "target": ok_target}]), {"v": 1})
    depth = 0
    while isinstance(result, dict):
        result = result["k"]
        depth += 1
    assert (depth, result) == (1000, 1)


# ---------------------------------------------------------------------------------------------
# Response paths, through reads (field-map sources) and writes (targets)


@pytest.mark.parametrize(
    "source, found",
    [
        ("a.b", "ab"),
        ("rows[1].x", "r1"),
        ("m[1][0]", "m10"),
        ("a[x].b", "ab"),
        ("a[*].b", "ab"),
        ("a..b", "ab"),
        ("rows[+1].x", "r1"),
        ("rows[01].x", "r1"),
        ("rows[1]x", {"x": "r1"}),
        ("rows[1]x.y", None),
        ("rows[1", [{"x": "r0"}, {"x": "r1"}]),
        ("rows[5].x", None),
        ("a.b.c", None),
        ("", None),
    ],
)
def test_response_path_reads(source, found):
    data = {"a": {"b": "ab"}, "rows": [{"x": "r0"}, {"x": "r1"}], "m": [[0], ["m10"]], "": "root"}
    result = migrate(definition(field_map=[{"source": source, "target": "out"}]), data)
    if source == "":
        # The empty path reads the data itself.
        assert result == {"out": data}
    elif found is None:
        assert result == {}
    else:
        assert result == {"out": found}


def test_tagged_values_are_copied_as_they_are():
    tagged = {"$type": "money", "amount": "1.50", "currency": "EUR"}
    defn = definition(field_map=[{"source": "price", "target": "cost"}])
    assert migrate(defn, {"price": tagged}) == {"cost": {"$type": "money", "amount": "1.50",
                                                         "currency": "EUR"}}


# ---------------------------------------------------------------------------------------------
# Arguments


def test_argument_checks_come_before_conversions():
    with pytest.raises(TypeError) as raised:
        _native.apply_migrations_to_response_data({}, {}, "1.0", None)
    assert str(raised.value) == "argument 'now_iso': 'None' is not an instance of 'str'"
    with pytest.raises(TypeError, match="from_version"):
        _native.apply_migrations_to_response_data(object(), {}, 1, NOW)
    with pytest.raises(TypeError, match="now_iso"):
        _native.apply_migrations_to_response_data(object(), object(), "1.0", 5)
    with pytest.raises(TypeError):
        _native.apply_migrations_to_response_data({}, {}, "1.0")


def test_conversion_failures_in_order():
    with pytest.raises(ValueError,
                       match="^unsupported type object\nwhile converting argument 'definition'$"):
        _native.apply_migrations_to_response_data(object(), {1: 2}, "1.0", NOW)
    with pytest.raises(ValueError, match="^unexpected type: 'int' object is not an instance of"):
        _native.apply_migrations_to_response_data({}, {1: 2}, "1.0", NOW)


def test_keywords_and_untouched_inputs():
    defn = definition([field("a")], field_map=[{"source": "b", "target": "c"}], defaults={"d": []})
    data = {"a": [1], "b": {"x": 1}}
    result = _native.apply_migrations_to_response_data(
        now_iso=NOW, from_version="1.0", data=data, definition=defn)
    assert result == {"a": [1], "c": {"x": 1}, "d": []}
    result["c"]["x"] = 2
    result["d"].append(1)
    assert data == {"a": [1], "b": {"x": 1}}
    assert defn["migrations"]["from"]["1.0"]["defaults"] == {"d": []}


# ---------------------------------------------------------------------------------------------
# The linter and the migration agree


def _portal_shapes():
    from portal_documents import SHAPES
    return [pytest.param(send, answers, id=name) for name, send, answers in SHAPES]


@pytest.mark.parametrize("send, answers", _portal_shapes())
def test_a_migration_of_a_definition_lint_calls_valid_loses_nothing(send, answers):
    # Money, attachments, a group, rows of rows: every answer of an item that still exists comes
    # over whole, nested, whichever shape the old response was sent in (nested, flat paths,
    # mixed, plain money); the renamed fields move, the removed one is dropped, nothing else is
    # lost.
    from portal_documents import DATA, DATA_1_0_0, DEFINITION, OLD_ITEMS

    lint = _native.lint_document(DEFINITION)
    assert lint["valid"], lint["diagnostics"]
    migrated = migrate(DEFINITION, send(OLD_ITEMS, DATA_1_0_0), "1.0.0")
    assert migrated == answers(DATA)
    # Data of the current version itself comes through unchanged.
    assert migrate(DEFINITION, send(DEFINITION["items"], DATA), "1.0.0") == answers(DATA)


# One precedence for an answer sent both inside a container and by its flat path, in the
# carry-forward and in field-map sources alike: a row's member reads its list's value, a plain
# group's member its flat path's, whatever the order of the keys.
CARRIED = definition([group("g", field("phone")),
                      group("lines", field("qty"), group("addr", field("city")), repeatable=True)])


@pytest.mark.parametrize("data, expected, leaf, value", [
    ({"g": {"phone": "1"}, "g.phone": "2"}, {"g": {"phone": "2"}}, "g.phone", "2"),
    ({"lines": [{"qty": 1}], "lines[0].qty": 7}, {"lines": [{"qty": 1}]}, "lines[0].qty", 1),
    ({"lines": [{"addr": {"city": "A"}, "addr.city": "B"}]}, {"lines": [{"addr": {"city": "B"}}]},
     "lines[0].addr.city", "B"),
    ({"lines": [{"qty": 1}], "lines[1].qty": 7}, {"lines": [{"qty": 1}, {"qty": 7}]}, "lines[1].qty", 7),
])
@pytest.mark.parametrize("order", ["as written", "reversed"])
def test_the_carry_forward_reads_an_answer_sent_twice_by_one_rule(data, expected, leaf, value, order):
    if order == "reversed":
        data = {k: ([dict(reversed(list(r.items()))) for r in v] if isinstance(v, list) else v)
                for k, v in reversed(list(data.items()))}
    assert migrate(CARRIED, data) == expected
    assert migrate(definition(field_map=[{"source": leaf, "target": "v"}]), data) == {"v": value}


# ---------------------------------------------------------------------------------------------
# `@source` is the old data read as `$` and the carry-forward read it, however it was sent

SOURCE_CASES = [
    # data, the source path `$` reads, what `@source` reads at that path
    ({"applicant": {"name": "Old"}}, "applicant.name", "Old"),
    ({"applicant.name": "Ada"}, "applicant.name", "Ada"),
    ({"applicant": {}, "applicant.name": "Ada"}, "applicant.name", "Ada"),
    ({"applicant": {"name": "Old"}, "applicant.name": "Ada"}, "applicant.name", "Ada"),
    ({"applicant.name": "Ada", "applicant": {"name": "Old"}}, "applicant.name", "Ada"),
    ({"household[0].age": 3, "household[1].age": 4}, "household[1].age", 4),
    ({"household": [{"age": 3}], "household[2].age": 5}, "household[2].age", 5),
    ({"household": [{"age": 3}], "household[0].age": 9}, "household[0].age", 3),
    ({"household[0].age": 9, "household": [{"age": 3}]}, "household[0].age", 3),
    ({"former.score": 7}, "former.score", 7),
]


@pytest.mark.parametrize("data, path, expected", SOURCE_CASES,
                         ids=["nested", "flat", "mixed", "twice", "twice-reversed", "rows-flat",
                              "gap-row", "row-twice", "row-twice-reversed", "key-not-in-form"])
def test_source_reads_the_old_data_as_dollar_and_the_carry_forward_read_it(data, path, expected):
    segments = path.replace("[", ".").replace("]", "").split(".")
    at_source = "@source" + "".join(f"[{int(s) + 1}]" if s.isdigit() else f".{s}"
                                    for s in segments)
    form = definition(
        [group("applicant", field("name")), group("household", field("age"), repeatable=True)],
        field_map=[{"source": path, "target": "by_dollar", "transform": "expression",
                    "expression": "$"},
                   {"target": "by_source", "transform": "expression", "expression": at_source},
                   {"target": "rows", "transform": "expression",
                    "expression": "@source.household"},
                   {"source": "household", "target": "rows_by_dollar", "transform": "expression",
                    "expression": "$"}])
    result = migrate(form, data)
    assert result["by_dollar"] == result["by_source"] == expected
    assert result["rows"] == result["rows_by_dollar"]
    # The carry-forward reads the same rows (a row no path names is an empty row there).
    carried = result.get("household")
    if carried is not None:
        assert [row or {} for row in result["rows"]] == carried
