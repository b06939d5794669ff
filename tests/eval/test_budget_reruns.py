"""What the reruns of one `evaluate_def` call keep once its 100,000,000 steps are spent.

A calculation runs again in every walk of the recalculation (the item-state walk, two
calculation phases per pass, two passes), and a variable in every ordering. A rerun whose reads
all stand takes the result it gave without evaluating it again and counts none of its steps
again; one that the spent steps cut keeps the value of its last complete run. So a value that
some complete run computed keeps it, only a value that was never computed reads null, and the
call reports once, at the item where the steps ran out, that they did.

Each heavy expression below takes about 30,000,000 steps (`count` reads the BIG elements once for
each of them: about 1.5 steps per pair, so BIG squared times 1.5), a few hundredths of a second:
three fit in one call, a fourth does not.
"""

import pytest

from quorvane import _native

BIG = 4471
CALL_STEPS_SPENT = ("budget exceeded (call steps): the expressions of one call share "
                    "100,000,000 steps")


def heavy(i):
    # Every element counts, whatever `i` (below BIG): the value is BIG. Each `i` makes its own text.
    return f"countWhere($big, count($big) > {i})"


def field(key, **props):
    return {"key": key, "type": "field", **props}


def heavy_fields(count):
    return [field(f"c{i}", calculate=heavy(i)) for i in range(count)]


def computed(count, of=5, name="c{}"):
    """The first `count` of `of` heavy values computed, the rest never: null."""
    return {name.format(i): BIG if i < count else None for i in range(of)}


CASES = {
    "five heavy calculations: three fit": dict(
        items=heavy_fields(5), values=computed(3), ran_out_at="c3"),
    "three heavy calculations: all fit": dict(
        items=heavy_fields(3), values=computed(3, of=3), ran_out_at=None),
    # d read c3 before c3 ever ran (null, so 1); every rerun after that is cut. f read c0 once c0
    # was computed. e first runs after the steps ran out: it never completes, whatever it reads.
    "a chain around a cut calculation": dict(
        items=[field("d", calculate="coalesce($c3, 0) + 1"), field("c0", calculate=heavy(0)),
               field("f", calculate="$c0 + 1"), *heavy_fields(4)[1:],
               field("e", calculate="coalesce($c3, -1)")],
        values={**computed(3, of=4), "d": 1, "f": BIG + 1, "e": None}, ran_out_at="c3"),
    # A relevance that reads valid() makes the last pass run: its reruns of the calculations,
    # cut where the steps ran out, keep what the first pass computed.
    "the last pass cut where it starts": dict(
        items=[field("r", relevant="valid($big)"), *heavy_fields(3)], values=computed(3, of=3),
        ran_out_at="c0"),
    "heavy calculations in repeat rows": dict(
        items=[{"key": "g", "type": "group", "repeatable": True,
                "children": [field("c", calculate=heavy(0))]}],
        data={"g": [{} for _ in range(5)]}, values=computed(3, name="g[{}].c"),
        ran_out_at="g[3].c"),
    # The first ordering evaluates w before any calculation runs; the later orderings are cut.
    "a variable evaluated before the steps ran out": dict(
        items=heavy_fields(5), variables=[{"name": "w", "expression": "count($big)"}],
        values=computed(3), expected_variables={"w": BIG}, ran_out_at="c3"),
    # Variables are evaluated outside every item: the steps ran out at no item's path.
    "heavy variables: three fit": dict(
        items=[], variables=[{"name": f"v{i}", "expression": heavy(i)} for i in range(5)],
        values={}, expected_variables=computed(3, name="v{}"), ran_out_at=""),
    # e returns to relevance and gets its default before the calculations; settling the states
    # evaluates the default again, with the steps spent.
    "a default evaluated before the steps ran out": dict(
        items=[field("e", default="=count($big)"), *heavy_fields(5)],
        context={"previousNonRelevant": ["e"]}, values={**computed(3), "e": BIG},
        ran_out_at="c3"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_values_a_complete_run_computed_outlast_the_spent_steps(case):
    definition = {"$quorvane": "1.0.0", "items": [field("big"), *case["items"]]}
    if "variables" in case:
        definition["variables"] = case["variables"]
    data = {"big": [1] * BIG, **case.get("data", {})}
    result = _native.evaluate_def(definition, data, context=case.get("context"))
    assert {path: result["values"][path] for path in case["values"]} == case["values"]
    expected_variables = case.get("expected_variables", {})
    assert {name: result["variables"][name] for name in expected_variables} == expected_variables
    ran_out_at = case["ran_out_at"]
    assert result["diagnostics"] == ([] if ran_out_at is None else [
        {"path": ran_out_at, "expression": "", "message": CALL_STEPS_SPENT}])
