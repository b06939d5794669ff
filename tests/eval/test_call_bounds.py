"""The bounds of one `evaluate_def` call as a whole: the bytes it keeps and lends to its
expressions (1 GiB) and the steps its expressions and walks share (100,000,000).

Each hostile Definition runs in a child interpreter whose address space is limited to twice the
call's memory bound plus what the interpreter itself takes: it must come back with its result
document, the expressions cut by the spent bytes or steps reporting "budget exceeded", instead of
running out of memory. The timeout only guards against a call that never returns."""

import json
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native

CALL_BYTES = 1 << 30  # the call's memory bound (README, Limits)

CHILD = """
import json, resource, sys
from quorvane import _native
definition, data, limit = json.loads(sys.stdin.read())
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
result = _native.evaluate_def(definition, data)
peak = next(line for line in open("/proc/self/status") if line.startswith("VmPeak"))
print(json.dumps({"result": result, "peak": int(peak.split()[1]) * 1024}))
"""

def run_child(definition, data, limit=0):
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([definition, data, limit]),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def address_limit():
    if sys.platform != "linux":
        pytest.skip("address-space limits and /proc of Linux")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        # AddressSanitizer reserves terabytes of address space for its shadow memory at start-up.
        pytest.skip("no address-space limit under AddressSanitizer")
    # The interpreter with the module loaded and a small call made: its own address space.
    baseline = run_child({"items": [field("a", calculate="1 + 1")]}, {})["peak"]
    return 2 * CALL_BYTES + baseline


def field(key, **props):
    return {"key": key, "type": "field", **props}


def group(key, children, **props):
    return {"key": key, "type": "group", "repeatable": True, "children": children, **props}


def with_check(items, **definition):
    # `h` holds and its constraint is evaluated after the calculations: it reports the spent bytes.
    return {"$quorvane": "1.0.0", "items": [*items, field("h", constraint="$ > 0")], **definition}


def doubling_variables(count):
    return [{"name": "v0", "expression": "'xxxxxxxxxxxxxxxx'"}] + [
        {"name": f"v{i}", "expression": f"@v{i - 1} & @v{i - 1}"} for i in range(1, count)]


GROWS_BY_WALK = [field("a", calculate="$g[*].a")]

HOSTILE = {
    # Each walk nests the arrays of the walk before in every row.
    "rows nest their arrays": (with_check([group("g", GROWS_BY_WALK, minRepeat=10000)]), {}),
    "data rows nest their arrays": (with_check([group("g", GROWS_BY_WALK)]),
                                    {"g": [{"a": i} for i in range(100000)]}),
    "variables double": (with_check([], variables=doubling_variables(40)), {}),
    "a text doubles on every walk": (
        with_check([field("a", calculate="coalesce($a, 'x') & coalesce($a, 'x')")]), {}),
    # The value shares its halves, so it stays small while its JSON copy doubles.
    "an array doubles on every walk": (with_check([field("a", calculate="[$a, $a]")]), {"a": 1}),
    "nested rows nest their arrays": (
        with_check([group("g", [group("h", [field("a", calculate="$g[*].h[*].a")],
                                      minRepeat=100)], minRepeat=100)]), {}),
}


BUDGET_ERRORS = {"Constraint expression error: budget exceeded (steps)",
                 "Constraint expression error: budget exceeded (alloc)"}


@pytest.mark.parametrize("definition, data", HOSTILE.values(), ids=HOSTILE.keys())
def test_a_call_whose_values_grow_without_bound_stops_at_the_call_bound(address_limit, definition,
                                                                       data):
    # The growing values spend the call's bytes, or its steps first (every walk copies, compares
    # and converts them): either bound ends the call, within the address-space limit.
    result = run_child(definition, dict(data, h=1), address_limit)["result"]
    assert result["values"]["h"] == 1
    errors = [(v["path"], v["message"]) for v in result["validations"]
              if v["code"] == "CONSTRAINT_PARSE_ERROR"]
    assert len(errors) == 1 and errors[0][0] == "h" and errors[0][1] in BUDGET_ERRORS


def test_messages_that_grow_with_the_rows_stop_at_the_call_bound(address_limit):
    # Every row fails the shape, and each message interpolates a megabyte: 10 GB in all. Once the
    # call's bytes are spent, a segment stays as written and the shape's constraint ends at once.
    definition = {"$quorvane": "1.0.0", "items": [
        field("big"), group("g", [field("a", dataType="integer")])],
        "shapes": [{"id": "s", "target": "g[*].a", "constraint": "$ > 0",
                    "message": "row {{$big}}"}]}
    data = {"big": "x" * 1000000, "g": [{"a": 0}] * 10000}
    result = run_child(definition, data, address_limit)["result"]
    messages = [v["message"] for v in result["validations"]]
    interpolated = messages.count("row " + data["big"])
    assert 0 < interpolated < len(messages)
    assert set(messages[interpolated:]) == {"row {{$big}}"}
    assert {(d["message"], d.get("shapeId")) for d in result["diagnostics"]} == {
        ("budget exceeded (alloc)", "s"),
        ("budget exceeded (call alloc): the values of one call share 1 GiB", None)}
    # The call's own diagnostic names a row of the shape whose message ran out of bytes.
    call = [d for d in result["diagnostics"] if "shapeId" not in d]
    assert call[0]["path"].startswith("g[") and call[0]["path"].endswith("].a")


def test_realistic_large_forms_meet_no_bound():
    wide = [field(f"f{i}", dataType="number", **({"calculate": f"$f{i - 1} + 1"} if i % 3 == 2
                                                  else {})) for i in range(10000)]
    wide.append(group("rows", [field("price", dataType="number"),
                               field("qty", dataType="integer"),
                               field("total", dataType="number", calculate="$price * $qty")],
                      minRepeat=100))
    wide_data = {f"f{i}": i for i in range(10000) if i % 3 != 2}
    wide_data["rows"] = [{"price": i, "qty": 2} for i in range(100)]
    lines = [group("lines", [field("desc", dataType="string"), field("price", dataType="number"),
                             field("qty", dataType="integer"),
                             field("total", dataType="number", calculate="$price * $qty"),
                             field("tag", dataType="string",
                                   calculate="upper($desc) & '-' & string($qty)")]),
             field("grand", dataType="number", calculate="sum($lines[*].total)")]
    lines_data = {"lines": [{"desc": f"item {i}", "price": i % 50, "qty": i % 7}
                            for i in range(10000)]}
    for items, data in [(wide, wide_data), (lines, lines_data)]:
        result = _native.evaluate_def({"$quorvane": "1.0.0", "items": items}, data)
        messages = [d["message"] for d in result["diagnostics"]]
        messages += [v["message"] for v in result["validations"]]
        assert not any("budget exceeded" in m for m in messages)
        values = result["values"]
        if items is wide:
            assert values["f9998"] == 9998 and values["f9999"] == 9999
            assert [values[f"rows[{i}].total"] for i in range(100)] == [2 * i for i in range(100)]
        else:
            totals = [(i % 50) * (i % 7) for i in range(10000)]
            assert [values[f"lines[{i}].total"] for i in range(10000)] == totals
            assert values["lines[9999].tag"] == "ITEM 9999-3"
            assert values["grand"] == sum(totals)


def test_once_the_steps_are_spent_row_calculations_keep_what_they_computed():
    # The rows come first, so their calculations run before the totals spend the call's steps;
    # every later walk runs them with the steps spent (passing through the rows without entering
    # them): each keeps what its complete run gave, its relevance falls back to relevant, and the
    # data stays. The totals that fit keep their values; the first that does not, and those after
    # it, never complete a run and read null.
    rows = group("g", [group("h", [field("n"), field("m", calculate="$n + 1"),
                                   field("r", relevant="$n > 1", calculate="$n * 2")])])
    totals = [field(f"c{i}", calculate=f"countWhere($big, countWhere($big, $ > {i}) > 1)")
              for i in range(4)]
    data = {"big": list(range(3000)), "g": [{"h": [{"n": 1}, {"n": 2}]}, {"h": [{"n": 3}]}]}
    rows_at = ["g[0].h[0]", "g[0].h[1]", "g[1].h[0]"]
    cheap = _native.evaluate_def({"$quorvane": "1.0.0", "items": [rows, field("big")]}, data)
    assert [cheap["values"][f"{row}.m"] for row in rows_at] == [2, 3, 4]
    assert cheap["nonRelevant"] == ["g[0].h[0].r"]
    spent = _native.evaluate_def({"$quorvane": "1.0.0", "items": [rows, field("big"), *totals]},
                                 data)
    values = spent["values"]
    assert [values[f"{row}.m"] for row in rows_at] == [2, 3, 4]
    assert [values[f"{row}.r"] for row in rows_at] == [2, 4, 6]
    totals_read = [values[f"c{i}"] for i in range(4)]
    fitted = totals_read.index(None)
    assert 0 < fitted and totals_read == [3000] * fitted + [None] * (4 - fitted)
    assert [d["path"] for d in spent["diagnostics"]] == [f"c{fitted}"]
    assert [values[f"{row}.n"] for row in rows_at] == [1, 2, 3] and values["big"] == data["big"]
    assert spent["nonRelevant"] == []


@pytest.mark.parametrize("size, spent_at", [(40, "c2"), (60, "c1")])
def test_rows_where_nothing_calculates_count_their_steps_as_when_every_walk_entered_them(size,
                                                                                       spent_at):
    # Nothing calculates in the rows of r or of their nested s, but y's relevance follows t, so
    # the state walks write under the rows; the calculation walks pass those rows by. The totals
    # read t, which changes on every walk, so every walk runs them again (a total whose reads
    # all stood would be taken as it was, its steps not counted again). The steps must run out
    # at the item where they ran out when every walk entered every row (measured so); after
    # that, relevance falls back to relevant and the rows keep their data.
    rows = group("r", [field("a"), {"key": "g", "type": "group", "children": [
        group("s", [field("y", relevant="$t > 1", excludedValue="null"), field("z")])]}])
    totals = [field(f"c{i}", calculate=f"countWhere($big, countWhere($big, $ > {i}) > 1)"
                                        " + count($r[*].g.s) + 0 * $t") for i in range(3)]
    definition = {"$quorvane": "1.0.0", "items": [
        field("t", calculate="if $t = null then 5 else $t - 1"), rows, field("big"), *totals]}
    data = {"big": list(range(size * 40)),
            "r": [{"a": i, "g": {"s": [{"y": j, "z": j} for j in range(30)]}} for i in range(20)]}
    result = _native.evaluate_def(definition, data)
    assert [d["path"] for d in result["diagnostics"]] == [spent_at]
    assert result["values"]["r[19].g.s[29].z"] == 29
    assert result["values"]["r[19].g.s[29].y"] == 29 and result["nonRelevant"] == []


def check_messages(result):
    return [v["message"] for v in result["validations"] if v["path"] == "h"]


def test_keyless_items_reading_a_column_per_row_stay_within_the_call_bound(address_limit):
    # Every row's constraint maps the whole column and reports an error for each element it
    # cannot read; the rows come from the data, so the Definition stays tiny. A thousand rows map
    # a million elements, about a third of the call's steps.
    rows = 1000
    definition = {"$quorvane": "1.0", "items": [group("g", [
        {"children": [{"calculate": "1", "constraint": "$g[*].a"}]}])]}
    result = run_child(definition, {"g": [{"a": i} for i in range(rows)]}, address_limit)["result"]
    assert [result["values"][f"g[{i}].."] for i in range(rows)] == [1] * rows
    # The constraint's value is an array of the rows, which holds.
    assert result["validations"] == []


@pytest.mark.parametrize("calculate, rows", [("$", 10000), ("[a]", 1000)])
def test_a_row_calculation_that_grows_on_every_walk_ends_at_the_call_bound(address_limit,
                                                                         calculate, rows):
    # Each row's value nests one level deeper on every walk, so every walk copies, compares and
    # converts more of it; the call's steps or bytes run out and the check reports which.
    definition = with_check([group("r", [field("a", calculate=calculate)], minRepeat=rows)])
    result = run_child(definition, {"h": 1}, address_limit)["result"]
    assert result["values"]["h"] == 1
    assert set(check_messages(result)) <= BUDGET_ERRORS and len(check_messages(result)) == 1


# Calculations that read their own row and so grow on every walk, in several shapes: the row
# object, the row's own value wrapped, a text doubled, the column of every row.
GROWING = ["$", "[a]", "{'k': a, 'n': $}", "[a, a]", "coalesce(a, 'ab') & coalesce(a, 'ab')",
           "$g[*].a", "[$g[*].a]", "count($g[*].a) + coalesce(a, 0)"]
# Column reads for the other bind properties.
COLUMN = ["count($g[*].a) > 0", "$g[*].a", "sum($g[*].b) >= 0"]


def result_document_of(form, address_limit):
    """Evaluates a generated (definition, data) in a child under the address-space limit and
    checks that the call returned its whole result document, with the data it was sent."""
    definition, data = form
    result = run_child(definition, dict(data, h=1), address_limit)["result"]
    assert result["values"]["h"] == 1
    assert set(result) >= {"values", "validations", "diagnostics", "nonRelevant", "variables"}
    return result


@st.composite
def hostile_forms(draw):
    calculate = draw(st.sampled_from(GROWING))
    column = draw(st.sampled_from(COLUMN))
    row = {"calculate": calculate}
    if draw(st.booleans()):
        row["key"] = "a"
    # Each other bind property of the row item, or of a sibling, reads the column.
    sibling = {"key": "b", "calculate": column if column.startswith("count") else "1"}
    for prop in draw(st.sets(st.sampled_from(["relevant", "required", "readonly", "constraint",
                                              "default"]))):
        (row if draw(st.booleans()) else sibling)[prop] = ("=" + column if prop == "default"
                                                           else column)
    children = [row, sibling]
    if draw(st.booleans()):
        children = [{"children": children}]  # a group without a key around them
    rows = draw(st.sampled_from([1, 7, 40, 2500]))
    from_data = draw(st.booleans())
    definition = with_check([group("g", children, **({} if from_data else {"minRepeat": rows}))])
    data = {"g": [{"a": i} for i in range(rows)]} if from_data else {}
    return definition, data


@settings(max_examples=30, derandomize=True, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(hostile_forms())
def test_generated_hostile_forms_return_their_result_document(address_limit, form):
    result = result_document_of(form, address_limit)
    assert set(check_messages(result)) <= BUDGET_ERRORS


# Large members an item declares, each of a size that rows times it would not fit the call's
# memory: repeat instances share them with their item.
BIG = 100_000
LARGE_MEMBERS = {
    "options": lambda: {"dataType": "choice",
                        "options": [{"value": f"v{i}", "label": f"Label number {i}"}
                                    for i in range(3000)]},
    "constraintMessage": lambda: {"constraint": "$ != 'v1'", "constraintMessage": "x" * BIG},
    "calculate": lambda: {"calculate": "1" + " + 1" * (BIG // 4)},
    "default": lambda: {"default": "x" * BIG},
    "initialValue": lambda: {"initialValue": "x" * BIG},
    "relevant": lambda: {"relevant": "true" + " and true" * (BIG // 9)},
    "label": lambda: {"label": "x" * BIG, "hint": "y" * BIG},
}


@st.composite
def large_member_forms(draw):
    names = draw(st.sets(st.sampled_from(sorted(LARGE_MEMBERS)), min_size=1, max_size=3))
    leaf = {"key": "p", "type": "field"}
    for name in sorted(names):
        leaf.update(LARGE_MEMBERS[name]())
    # A wildcard bind gives every row its own rewritten copy of a long expression: that copy is
    # charged to the call's bound.
    binds = []
    if draw(st.booleans()):
        binds = [{"path": "g[*].h[*].p",
                  "readonly": "$g[*].h[*].p = 'v1'" + " or false" * (BIG // 9)}]
    # Nested up to the instance caps (10,000 rows of 25), or one level of 10,000 rows.
    if draw(st.booleans()):
        items = [group("g", [group("h", [leaf], minRepeat=25)], minRepeat=10_000)]
    else:
        items = [group("g", [dict(leaf, key="h")], minRepeat=10_000)]
        binds = [dict(b, path="g[*].h", readonly=b["readonly"].replace("[*].h[*]", "[*].h"))
                 for b in binds]
    return with_check(items, binds=binds), {}


@settings(max_examples=8, derandomize=True, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(large_member_forms())
def test_large_item_members_in_nested_repeats_return_their_result_document(address_limit, form):
    result_document_of(form, address_limit)


# Work that walks do around the expressions, in the shapes that once took a minute from forms of
# a few kilobytes: references that name no field (each gathers by scanning for row keys), nested
# repeats whose rows are entered and assembled on every walk, operators over whole columns. Each
# call must end with its result document, any cut expression reporting a budget.
UNRESOLVED = ["$g.h.a", "$g.h.missing.x", "$missing.a.b", "$g.a.b.c", "$h.a"]
COLUMN_WORK = ["$g[*].h[*].a + $g[*].h[*].a + 1", "1 in $g[*].h[*].a",
               "string($g[*].h[*].a) & string($g[*])", "count($g[*].h[*].a * 2)",
               "$g[*].h[*].a & 'x'"]


@st.composite
def walk_work_forms(draw):
    reads = draw(st.lists(st.sampled_from(UNRESOLVED + COLUMN_WORK), min_size=1, max_size=4))
    expression = " + ".join(f"count([{r}])" for r in reads)
    leaf = {"key": "a", "type": "field", "calculate": draw(st.sampled_from(
        ["coalesce(a, 0) + 1", "[a]", "@index", expression]))}
    sibling = {"key": "b", "type": "field",
               draw(st.sampled_from(["calculate", "relevant", "required", "constraint"])): expression}
    inner = group("h", [leaf, sibling, group("k", [], minRepeat=2)],
                  minRepeat=draw(st.sampled_from([2, 40, 400])))
    outer = group("g", [inner, field("c", calculate=expression)],
                  minRepeat=draw(st.sampled_from([1, 25, 250])))
    definition = with_check([outer, field("t", calculate=expression)])
    if draw(st.booleans()):
        definition["shapes"] = [{"id": "s", "target": "g[*].h[*].a", "constraint": expression,
                                 "message": "{{" + reads[0] + "}}"}]
    data = {}
    if draw(st.booleans()):
        data["g"] = [{"h": [{"a": j} for j in range(30)]} for _ in range(30)]
    kwargs = {}
    if draw(st.booleans()):
        kwargs["instances"] = {"p": draw(st.sampled_from([2**64 - 1, 10**6]))}
    return definition, data, kwargs


CHILD_WITH_KWARGS = CHILD.replace(
    "definition, data, limit = json.loads(sys.stdin.read())",
    "definition, data, limit, kwargs = json.loads(sys.stdin.read())").replace(
    "_native.evaluate_def(definition, data)", "_native.evaluate_def(definition, data, **kwargs)")


@settings(max_examples=12, derandomize=True, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(walk_work_forms())
def test_walk_work_around_expressions_ends_within_the_call_bound(address_limit, form):
    definition, data, kwargs = form
    done = subprocess.run([sys.executable, "-c", CHILD_WITH_KWARGS],
                          input=json.dumps([definition, dict(data, h=1), address_limit, kwargs]),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    result = json.loads(done.stdout)["result"]
    assert result["values"]["h"] == 1
    assert set(result) >= {"values", "validations", "diagnostics", "nonRelevant", "variables"}
    assert set(check_messages(result)) <= BUDGET_ERRORS
