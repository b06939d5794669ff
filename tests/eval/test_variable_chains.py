"""Calculations and variables settle together in `evaluate_def`: a calculation that reads a
variable fed by another calculation gets the settled value, however many calculation and
variable links the chain has and whatever order the form is written in. The generated forms are
acyclic; the test computes every value and variable itself, in dependency order."""

import json

import pytest
from hypothesis import HealthCheck, given, note, settings
from hypothesis import strategies as st

from quorvane import _native


def number(key):
    return {"key": key, "type": "field", "dataType": "number"}


def evaluate(items, data, variables, binds=()):
    return _native.evaluate_def({"$quorvane": "1.0", "items": items, "variables": variables,
                                 "binds": list(binds)}, data)


def test_a_calculation_reads_a_variable_fed_by_a_calculation_fed_by_a_variable():
    # subtotal b, a tax variable v1, total c, a fee variable v2, grand total d
    result = evaluate([number("a"), number("b"), number("c"), number("d")], {"a": 1},
                      [{"name": "v1", "expression": "$b * 2"},
                       {"name": "v2", "expression": "$c * 2"}],
                      [{"path": "b", "calculate": "$a + 1"}, {"path": "c", "calculate": "@v1 + 1"},
                       {"path": "d", "calculate": "@v2 + 1"}])
    assert result["values"] == {"a": 1, "b": 2, "c": 5, "d": 11}
    assert result["variables"] == {"v1": 4, "v2": 10}


def test_rows_that_exist_only_through_min_repeat_feed_a_variable_chain():
    # A blank form evaluated for its first render: the row's calculation gives the group its
    # only instance, which the count, the variable and the last calculation follow.
    items = [{"key": "m", "type": "group", "repeatable": True, "minRepeat": 1,
              "children": [{**number("q"), "calculate": "1"}]},
             {**number("n"), "calculate": "count($m)"}, {**number("x"), "calculate": "@v"}]
    result = evaluate(items, {}, [{"name": "v", "expression": "$n * 10"}])
    assert (result["values"]["n"], result["variables"]["v"], result["values"]["x"]) == (1, 10, 10)


def test_an_item_scoped_variable_in_a_chain():
    items = [number("a"), {**number("b"), "calculate": "@g1 + 1"},
             {"key": "p", "type": "group", "children": [{**number("c"), "calculate": "@s + 1"}]},
             {**number("d"), "calculate": "@g2 + 1"}]
    variables = [{"name": "g2", "expression": "$p.c * 10"},
                 {"name": "s", "expression": "$b * 2", "scope": "p"},
                 {"name": "g1", "expression": "$a * 3"}]
    result = evaluate(items, {"a": 1}, variables)
    # g1 3, b 4, s 8, p.c 9, g2 90, d 91
    assert result["values"] == {"a": 1, "b": 4, "p.c": 9, "d": 91}
    assert result["variables"] == {"g1": 3, "s": 8, "g2": 90}


@pytest.mark.parametrize("group_first", [False, True])
def test_a_total_over_rows_read_back_by_the_rows(group_first):
    # Row c, the total t over c, row d reading t, the total u over d.
    group = {"key": "g", "type": "group", "repeatable": True,
             "children": [number("r"), {**number("c"), "calculate": "$r + 1"},
                          {**number("d"), "calculate": "$t"}]}
    totals = [{**number("t"), "calculate": "sum($g[*].c)"},
              {**number("u"), "calculate": "sum($g[*].d)"}]
    items = [group] + totals if group_first else totals + [group]
    values = evaluate(items, {"g": [{"r": 1}, {"r": 2}]}, [])["values"]
    assert (values["t"], values["g[0].d"], values["g[1].d"], values["u"]) == (5, 5, 5, 10)


def test_variables_that_never_settle_end_at_the_bound():
    # c and v feed each other through a calculation, not a variable cycle: each settling round
    # moves them on, and the bound on rounds ends the evaluation with the last values.
    items = [{**number("c"), "calculate": "coalesce(@v, 0) + 1"}]
    result = evaluate(items, {}, [{"name": "v", "expression": "$c + 1"}])
    c, v = result["values"]["c"], result["variables"]["v"]
    assert isinstance(c, int) and isinstance(v, int)
    assert v == c + 1
    assert not [r for r in result["validations"] if r["code"] == "CIRCULAR_DEPENDENCY"]
    assert evaluate(items, {}, [{"name": "v", "expression": "$c + 1"}]) == result


# Generated chains. Each node is a calculation (a top-level field, a field of the plain group p
# or a field of every row of the repeat group g) or a variable (global, or scoped to p or g);
# its expression reads nodes made before it, most often the one just before, so chains of
# calculation, variable, calculation, ... run up to the number of nodes deep.

ROWS = 3


class Chain:
    def __init__(self, data):
        self.data = data
        self.items_top, self.items_p, self.items_g = [], [], []
        self.binds, self.variables = [], []
        # Readable terms: (text, the readers that may read it, value for a row index)
        self.terms = [("$a", ANYWHERE, lambda r: data["a"])]
        self.expected_values, self.expected_variables = {}, {}


# Readers: calculations at the top level, in p and in g's rows; variables global and scoped.
READERS = {"top", "p", "g", "var", "var_p", "var_g"}
ANYWHERE = frozenset(READERS)
# An aggregate over g's rows: inside a row a reference into g names that row only.
OUTSIDE_ROWS = frozenset(READERS - {"g"})
# A row's own members by their bare keys.
IN_ROWS = frozenset({"g"})
# Variables scoped to p or g: the items in that scope and the variables of that scope.
SCOPED = {"p": frozenset({"p", "var_p"}), "g": frozenset({"g", "var_g"})}


@st.composite
def expressions(draw, terms, reader):
    readable = [t for t in terms if reader in t[1]]
    # The newest readable term most of the time, so that chains grow deep.
    first = readable[-1] if draw(st.integers(0, 3)) else draw(st.sampled_from(readable))
    second = draw(st.sampled_from(readable))
    k = draw(st.integers(0, 5))
    shape = draw(st.sampled_from(["add", "double", "sum", "diff"]))
    text = {"add": f"{first[0]} + {k}", "double": f"{first[0]} * 2",
            "sum": f"{first[0]} + {second[0]}", "diff": f"{first[0]} - {second[0]} + {k}"}[shape]
    f, s = first[2], second[2]
    value = {"add": lambda r: f(r) + k, "double": lambda r: f(r) * 2,
             "sum": lambda r: f(r) + s(r), "diff": lambda r: f(r) - s(r) + k}[shape]
    return text, value


@st.composite
def chains(draw):
    data = {"a": draw(st.integers(0, 9)),
            "g": [{"r": draw(st.integers(0, 9))} for _ in range(ROWS)]}
    chain = Chain(data)
    chain.terms.append(("$r", IN_ROWS, lambda r: data["g"][r]["r"]))
    chain.terms.append(("sum($g[*].r)", OUTSIDE_ROWS,
                        lambda r: sum(row["r"] for row in data["g"])))
    for n in range(draw(st.integers(2, 7))):
        reader = draw(st.sampled_from(sorted(READERS)))
        text, value = draw(expressions(chain.terms, reader))
        if reader in ("top", "p", "g"):
            key = f"c{n}"
            item = number(key)
            path = {"top": key, "p": f"p.{key}", "g": f"g[*].{key}"}[reader]
            if draw(st.booleans()):
                item["calculate"] = text
            else:
                chain.binds.append({"path": path, "calculate": text})
            {"top": chain.items_top, "p": chain.items_p, "g": chain.items_g}[reader].append(item)
            if reader == "g":
                rows = [value(r) for r in range(ROWS)]
                for r in range(ROWS):
                    chain.expected_values[f"g[{r}].{key}"] = rows[r]
                chain.terms.append((f"${key}", IN_ROWS, lambda r, rows=rows: rows[r]))
                chain.terms.append((f"sum($g[*].{key})", OUTSIDE_ROWS,
                                    lambda r, t=sum(rows): t))
            else:
                v = value(0)
                chain.expected_values[path] = v
                chain.terms.append((f"${path}", ANYWHERE, lambda r, v=v: v))
        else:
            name = f"v{n}"
            scope = {"var": None, "var_p": "p", "var_g": "g"}[reader]
            v = value(0)
            record = {"name": name, "expression": text}
            if scope:
                record["scope"] = scope
            chain.variables.append(record)
            chain.expected_variables[name] = v
            chain.terms.append((f"@{name}", SCOPED[scope] if scope else ANYWHERE,
                                lambda r, v=v: v))
    return chain


@settings(max_examples=60, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(chains(), st.randoms(use_true_random=False))
def test_chains_of_calculations_and_variables_settle(chain, random):
    items_p = random.sample(chain.items_p, len(chain.items_p))
    items_g = [number("r")] + chain.items_g
    items = random.sample(chain.items_top, len(chain.items_top)) + [
        {"key": "p", "type": "group", "children": items_p},
        {"key": "g", "type": "group", "repeatable": True,
         "children": random.sample(items_g, len(items_g))}]
    items = random.sample(items, len(items))
    definition = {"$quorvane": "1.0", "items": items,
                  "variables": random.sample(chain.variables, len(chain.variables)),
                  "binds": random.sample(chain.binds, len(chain.binds))}
    note(json.dumps(definition))
    result = _native.evaluate_def(definition, chain.data)
    got = {path: result["values"].get(path) for path in chain.expected_values}
    assert got == chain.expected_values
    assert result["variables"] == chain.expected_variables
