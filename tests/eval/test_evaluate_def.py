"""Definition evaluation through `evaluate_def`: the driver's phases and result document, the
recalculation pass, shapes and revalidation, repeat instances end to end, and the argument and
failure order of the Python function."""

import pytest

from quorvane import _native


def field(key, **props):
    return {"key": key, "type": "field", **props}


def evaluate(items, data=None, trigger=None, context=None, **definition):
    document = {"$quorvane": "1.0.0", "items": items, **definition}
    return _native.evaluate_def(document, data if data is not None else {}, trigger, None, None,
                                context)


def codes(result):
    return [(v["path"], v["code"]) for v in result["validations"]]


# --- the result document and the driver ---------------------------------------------------------


def test_result_members_in_order():
    result = evaluate([field("a")], {"a": 1})
    assert list(result) == ["values", "validations", "diagnostics", "nonRelevant", "variables",
                            "required", "readonly"]
    assert result["values"] == {"a": 1}
    assert result["required"] == {"a": False} and result["readonly"] == {"a": False}


@pytest.mark.parametrize("data", [[1, 2], "text", None, 5])
def test_data_that_is_no_object_counts_as_empty(data):
    assert evaluate([field("a")], data) == evaluate([field("a")], {})


def test_empty_context_equals_no_context():
    items = [field("a", calculate="1 + 1"), field("b", required=True)]
    assert evaluate(items, context={}) == evaluate(items)


@pytest.mark.parametrize("item_text, present", [("yes", False), ({}, True), (5, False),
                                                 ({"localeStrings": {}}, True)])
def test_item_text_request(item_text, present):
    result = evaluate([field("a", label="A")], context={"itemText": item_text})
    assert ("itemText" in result) is present
    if present:
        assert result["itemText"] == {"a": {"label": "A"}}


@pytest.mark.parametrize("trigger", [None, "submit", "disabled"])
def test_variable_cycle_adds_one_result(trigger):
    variables = [{"name": "a", "expression": "@b"}, {"name": "b", "expression": "@a"}]
    result = evaluate([field("x", required=True)], trigger=trigger, variables=variables)
    cycles = [v for v in result["validations"] if v["code"] == "CIRCULAR_DEPENDENCY"]
    assert cycles == [{"path": "", "severity": "error", "constraintKind": "definition",
                       "code": "CIRCULAR_DEPENDENCY",
                       "message": 'Circular variable dependencies: ["a", "b"]',
                       "source": "definition"}]
    assert result["validations"][-1] == cycles[0]


def test_variables_are_evaluated_in_dependency_order():
    variables = [{"name": "a", "expression": "@b + 1"}, {"name": "b", "expression": "$x * 2"}]
    result = evaluate([field("x")], {"x": 3}, variables=variables)
    assert result["variables"] == {"a": 7, "b": 6}


def test_second_pass_change_revalidates_with_its_values():
    # b reads valid($a): pass 0 sees no previous findings (b = 1), pass 1 sees a's failure (b = 0),
    # so validation runs again and b's constraint now fails as well.
    items = [field("a", constraint="$ > 0"),
             field("b", calculate="if valid($a) then 1 else 0", constraint="$ == 1")]
    result = evaluate(items, {"a": -1})
    assert result["values"]["b"] == 0
    assert codes(result) == [("a", "CONSTRAINT_FAILED"), ("b", "CONSTRAINT_FAILED")]
    settled = evaluate(items, {"a": 5})
    assert settled["values"]["b"] == 1 and settled["validations"] == []


@pytest.mark.parametrize("behavior, data, expected", [
    ("empty", {}, {"on": False, "x": None}),
    ("remove", {"x": 4}, {"on": False}),
    ("keep", {"x": 4}, {"on": False, "x": 4}),
])
def test_non_relevant_pruning(behavior, data, expected):
    items = [field("on", dataType="boolean"), field("x", relevant="$on")]
    result = evaluate(items, {"on": False, **data}, nonRelevantBehavior=behavior)
    assert result["values"] == expected
    assert result["nonRelevant"] == ["x"]


def test_non_relevant_calculation_is_still_computed():
    items = [field("x", relevant="false", calculate="1 + 1")]
    assert evaluate(items, nonRelevantBehavior="keep")["values"] == {"x": 2}


def test_arrays_of_plain_values_are_fields_in_shapes():
    shapes = [{"id": "s", "target": "#",
               "constraint": "count($nums) == 2 and count($none) == 0"}]
    result = evaluate([field("nums"), field("none")], {"nums": [1, 2], "none": []},
                      shapes=shapes)
    assert result["validations"] == []


def test_item_behaviour_overrides_the_definition_default():
    items = [field("x", relevant="false", nonRelevantBehavior="keep"),
             field("y", relevant="false")]
    result = evaluate(items, {"x": 1, "y": 2}, nonRelevantBehavior="empty")
    assert result["values"] == {"x": 1, "y": None}


@pytest.mark.parametrize("listed, value, expected", [
    (True, "", 0),
    (True, None, 0),
    (True, 3, 3),
    (False, "", ""),
])
def test_default_on_return_to_relevance(listed, value, expected):
    context = {"previousNonRelevant": ["x"]} if listed else None
    result = evaluate([field("x", default=0)], {"x": value}, context=context)
    assert result["values"]["x"] == expected


# A default is a value like an answer: the field's whitespace mode applies to it before anything
# else, whether it is given as text or by an expression, at the top or in a row, and feeding the
# result back reads the same value.
@pytest.mark.parametrize("mode, default, expected", [
    ("trim", "  a   b  ", "a   b"),
    ("normalize", "  a   b  ", "a b"),
    ("remove", " padded ", "padded"),
    ("remove", "=' pad' & 'ded '", "padded"),
    ("trim", "=' x' & ' '", "x"),
])
def test_a_default_takes_the_fields_whitespace(mode, default, expected):
    items = [field("f", default=default, whitespace=mode),
             {"key": "r", "type": "group", "repeatable": True,
              "children": [field("g", default=default, whitespace=mode)]}]
    context = {"previousNonRelevant": ["f", "r[0].g"]}
    result = evaluate(items, {"r": [{}]}, context=context)
    assert (result["values"]["f"], result["values"]["r[0].g"]) == (expected, expected)
    again = evaluate(items, {"f": result["values"]["f"], "r[0].g": result["values"]["r[0].g"]})
    assert (again["values"]["f"], again["values"]["r[0].g"]) == (expected, expected)


def test_default_keeps_date_text_and_rounds_numbers():
    items = [field("d", dataType="date", default="2024-01-01", relevant="true"),
             field("n", dataType="number", precision=1, default=2.25),
             field("e", default="=1 + 2")]
    result = evaluate(items, context={"previousNonRelevant": ["d", "n", "e"]})
    assert result["values"] == {"d": "2024-01-01", "n": 2.2, "e": 3}


# --- recalculation -------------------------------------------------------------------------------


def test_calculation_reads_a_later_calculation():
    items = [field("a", calculate="$b + 1"), field("b", calculate="$c * 2"), field("c")]
    assert evaluate(items, {"c": 5})["values"] == {"a": 11, "b": 10, "c": 5}


# Each case has a calculation that the first walk evaluates before something it reads changes
# later in the pass: the later walks must see that change, never the value of the first walk.
@pytest.mark.parametrize("items, data, context, variables, expected", [
    # a field state written after the calculation ran (b turns non-relevant)
    ([field("x", calculate="relevant($b)"), field("b", relevant="$c > 0"), field("c")],
     {"c": -1}, None, None, {"c": -1, "x": False}),
    # a default that arrives when its field returns to relevance
    ([field("y", calculate="$x * 2"), field("x", default=5)],
     {}, {"previousNonRelevant": ["x"]}, None, {"x": 5, "y": 10}),
    # a variable that reads a later calculation, ordered again after the first phase
    ([field("y", calculate="@v + 1"), field("z", calculate="$w * 3"), field("w")],
     {"w": 2}, None, [{"name": "v", "expression": "$z"}], {"w": 2, "y": 7, "z": 6}),
    # a row calculation reading a top-level calculation that comes after the group
    ([{"key": "rows", "type": "group", "repeatable": True,
       "children": [field("q"), field("t")]}, field("rate", calculate="2 + 1")],
     {"rows": [{"q": 1}, {"q": 4}]}, None, None,
     {"rows": [{"q": 1}, {"q": 4}], "rows[0].q": 1, "rows[0].t": 3, "rows[1].q": 4,
      "rows[1].t": 12, "rate": 3}),
    # a row calculation reading a member of its row that a later item of the row calculates
    ([{"key": "rows", "type": "group", "repeatable": True,
       "children": [field("t"), field("q", calculate="$base + 1"), field("base")]}],
     {"rows": [{"base": 1}, {"base": 5}]}, None, None,
     {"rows": [{"base": 1}, {"base": 5}], "rows[0].base": 1, "rows[0].t": 4, "rows[0].q": 2,
      "rows[1].base": 5, "rows[1].t": 12, "rows[1].q": 6}),
    # a calculation reading its own field: every walk adds one (1 + 100 + 100 walks)
    ([field("n", calculate="$n + 1")], {"n": 0}, None, None, {"n": 201}),
])
def test_calculation_sees_what_changed_after_it_ran(items, data, context, variables, expected):
    binds = {"rows[*].t": {"calculate": "$rows[*].q * ($rate ?? 2)"}}
    result = evaluate(items, data, context=context, variables=variables or [], binds=binds)
    assert result["values"] == expected


def test_extension_function_runs_in_every_walk():
    # One run per walk: the first walk and one walk per calculation phase, in each of the two
    # passes; an unchanged argument does not make a call to the application's function redundant.
    calls = []
    definition = {"items": [field("x", calculate="stamp(1)")]}
    result = _native.evaluate_def(definition, {},
                                  extension_functions={"stamp": lambda n: calls.append(n) or n})
    assert result["values"]["x"] == 1 and len(calls) == 6


def test_variables_are_ordered_again_after_the_second_phase():
    # d reads @v, which the second ordering changes; u reads d, which only the second phase
    # computes: the third ordering must see it.
    items = [field("c", calculate="$w + 1"), field("d", calculate="@v * 2"), field("w")]
    variables = [{"name": "v", "expression": "$c"}, {"name": "u", "expression": "$d"}]
    result = evaluate(items, {"w": 1}, variables=variables)
    assert result["values"] == {"w": 1, "c": 2, "d": 4}
    assert result["variables"] == {"v": 2, "u": 4}


def test_extension_function_runs_in_every_variable_ordering():
    # Three orderings in each of the two passes, even when nothing the variable reads changed.
    calls = []
    definition = {"items": [field("x")], "variables": [{"name": "s", "expression": "stamp(1)"}]}
    result = _native.evaluate_def(definition, {},
                                  extension_functions={"stamp": lambda n: calls.append(n) or n})
    assert result["variables"] == {"s": 1} and len(calls) == 6


def test_calculated_value_is_stored_in_its_json_form():
    result = evaluate([field("a", calculate="2 + 3")], {"a": 5.0})
    assert result["values"]["a"] == 5 and type(result["values"]["a"]) is int


def test_parsed_texts_kept_between_calls_answer_as_parsed_afresh():
    # Calls share the trees of texts parsed before, up to a bound on the texts kept; a form
    # whose texts pass that bound starts the kept set again, mid-call and on the next call.
    # Each text sums 1 .. k, so a tree shared with the wrong text would give a wrong total.
    count, length = 700, 400
    items = [field("a0")]
    for k in range(1, count):
        text = f"$a0 + {k} - {k} + " + " + ".join(str(i) for i in range(1, k % 60 + 2))
        text += " " * (length - len(text))  # about 280 KB of text in all
        items.append(field(f"a{k}", calculate=text))
    expected = {f"a{k}": sum(range(1, k % 60 + 2)) for k in range(1, count)}
    expected["a0"] = 0
    bad = evaluate([field("x", calculate="1 +")], {"x": 7})  # a text that does not parse
    for _ in range(3):
        assert evaluate(items, {"a0": 0})["values"] == expected
        assert evaluate([field("x", calculate="1 +")], {"x": 7}) == bad
    assert bad["values"] == {"x": 7}


def test_calculations_that_never_settle_stop():
    items = [field("a", calculate="$b + 1"), field("b", calculate="$a + 1")]
    result = evaluate(items, {"a": 0, "b": 0})
    assert result["values"]["a"] > 100 and result["values"]["b"] > 100


def test_expensive_calculations_that_never_settle_spend_one_bounded_budget():
    # `c` costs tens of millions of steps and changes on every walk, as `a` and `b` do: without a
    # bound shared by the whole call it would run about 400 times. Once the call's steps are
    # spent, later expressions end at once: the constraint of `h`, which holds, then reports the
    # budget, and the call still returns its whole result document.
    heavy = "countWhere($big, countWhere($big, countWhere($big, true) > 0) > 0) * 0 + $a"
    items = [field("big"), field("a", calculate="$b + 1"), field("b", calculate="$a + 1"),
             field("c", calculate=heavy), field("h", constraint="$ > 0")]
    result = evaluate(items, {"big": list(range(280)), "a": 0, "b": 0, "h": 1})
    assert list(result) == ["values", "validations", "diagnostics", "nonRelevant", "variables",
                            "required", "readonly"]
    assert [(v["path"], v["code"], v["message"]) for v in result["validations"]] == [
        ("h", "CONSTRAINT_PARSE_ERROR", "Constraint expression error: budget exceeded (steps)")]
    assert result["values"]["h"] == 1 and result["values"]["big"] == list(range(280))


@pytest.mark.parametrize("expression, expected", [("2.345", 2.34), ("2.355", 2.36), ("2.3", 2.3)])
def test_precision_rounds_half_to_even(expression, expected):
    assert evaluate([field("a", calculate=expression, precision=2)])["values"]["a"] == expected


@pytest.mark.parametrize("currency, default, expected", [
    ("eur", None, "EUR"), (None, None, "USD"), ("EURO", None, "USD"), (None, "gbp", "GBP"),
])
def test_money_calculation_takes_the_item_currency(currency, default, expected):
    props = {"dataType": "money", "calculate": "12.5"}
    if currency:
        props["currency"] = currency
    extra = {"formPresentation": {"defaultCurrency": default}} if default else {}
    result = evaluate([field("m", **props)], **extra)
    assert result["values"]["m"] == {"amount": 12.5, "currency": expected}


def test_flag_maps_hold_every_node_and_the_last_of_a_repeated_path():
    # Two items with one key share a path: the later item's flags stand for it.
    items = [field("a", required=True), field("b", readonly=True), field("a", readonly=True),
             {"key": "g", "type": "group", "children": [field("c", required=True)]}]
    result = evaluate(items, context={"itemText": {}})
    assert result["required"] == {"a": False, "b": False, "g": False, "g.c": True}
    assert result["readonly"] == {"a": True, "b": True, "g": False, "g.c": False}
    # Both maps list the paths in item order, a repeated path at its first position.
    assert list(result["required"]) == list(result["readonly"]) == ["a", "b", "g", "g.c"]
    assert list(result) == ["values", "validations", "diagnostics", "nonRelevant", "variables",
                            "required", "readonly", "itemText"]


# Calls on one form list the same paths every time; consecutive calls on forms whose paths are
# the same, reordered, fewer, more or repeated must each get their own maps, keys in item order.
FLAG_FORMS = {
    "repeated": ([field("a", required=True), field("b", readonly=True), field("a", readonly=True)],
                 [("a", False, True), ("b", False, True)]),
    "reordered": ([field("b", readonly=True), field("a", required=True)],
                  [("b", False, True), ("a", True, False)]),
    "fewer": ([field("a", required=True)], [("a", True, False)]),
    "more": ([field("a"), field("b"), field("c", required=True, readonly=True)],
             [("a", False, False), ("b", False, False), ("c", True, True)]),
    "renamed": ([field("a", required=True), field("x", readonly=True)],
                [("a", True, False), ("x", False, True)]),
}


def test_flag_maps_of_consecutive_calls_on_changing_forms():
    order = ["repeated", "repeated", "reordered", "reordered", "repeated", "fewer", "fewer",
             "more", "repeated", "renamed", "renamed", "more"]
    for name in order:
        items, expected = FLAG_FORMS[name]
        result = evaluate(items)
        assert list(result["required"].items()) == [(p, r) for p, r, _ in expected], name
        assert list(result["readonly"].items()) == [(p, ro) for p, _, ro in expected], name


def test_flag_maps_of_consecutive_calls_on_one_form_with_changing_flags():
    # One form, so one key layout: the flags follow each call's data, and changing a map a call
    # returned changes nothing in the maps of later calls.
    items = [field("n", dataType="number"), field("a", required="$n > 1", readonly="$n > 2"),
             field("b", readonly="$n = 1")]
    for n, required_a, readonly_a, readonly_b in [(0, False, False, False), (0, False, False, False),
                                                  (2, True, False, False), (2, True, False, False),
                                                  (3, True, True, False), (1, False, False, True),
                                                  (1, False, False, True), (0, False, False, False)]:
        result = evaluate(items, {"n": n})
        assert list(result["required"].items()) == [("n", False), ("a", required_a), ("b", False)]
        assert list(result["readonly"].items()) == [("n", False), ("a", readonly_a),
                                                    ("b", readonly_b)]
        result["required"]["a"] = "changed"
        result["readonly"].clear()


def test_flag_maps_of_calls_made_by_finalizers_during_a_call(during_reentrant_collections):
    # Creating dicts can start the garbage collector; a finalizer that evaluates other forms
    # while a call writes its flag maps must leave them intact.
    outer_items, outer_expected = FLAG_FORMS["repeated"]

    def evaluate_another(left):
        items, expected = FLAG_FORMS[["more", "renamed", "fewer"][left % 3]]
        result = evaluate(items)
        return list(result["readonly"].items()) == [(p, ro) for p, _, ro in expected]

    evaluate(outer_items)  # its layout is kept
    result, nested = during_reentrant_collections(lambda: evaluate(outer_items),
                                                  evaluate_another, 30)
    assert nested and all(nested)
    assert list(result["required"].items()) == [(p, r) for p, r, _ in outer_expected]
    assert list(result["readonly"].items()) == [(p, ro) for p, _, ro in outer_expected]


def test_group_state_reaches_descendants():
    items = [{"key": "g", "type": "group", "relevant": "false", "children": [
                 field("x", relevant="true", required=True)]},
             {"key": "r", "type": "group", "readonly": True, "children": [field("y")]}]
    result = evaluate(items)
    assert result["nonRelevant"] == ["g", "g.x"]
    assert result["required"]["g.x"] is False
    assert result["readonly"]["r.y"] is True


@pytest.mark.parametrize("props, readonly", [
    ({"calculate": "1"}, True), ({"calculate": "1", "readonly": "false"}, False),
    ({"readonly": "1 +"}, False), ({}, False),
])
def test_readonly(props, readonly):
    assert evaluate([field("a", **props)])["readonly"]["a"] is readonly


@pytest.mark.parametrize("expression", ["1", "'yes'", "null", "1 +"])
def test_relevance_needs_a_boolean_false(expression):
    assert evaluate([field("a", relevant=expression)])["nonRelevant"] == []


def test_excluded_value_null_hides_the_value_from_expressions():
    items = [field("x", relevant="false", excludedValue="null", nonRelevantBehavior="keep"),
             field("y", calculate="$x ?? 'hidden'")]
    result = evaluate(items, {"x": 4})
    assert result["values"] == {"x": 4, "y": "hidden"}


# A required expression reads what the item's own instance and scope give it, as its relevance
# does: the row's members under their bare names, the variables scoped to the item's group.
ROWS = {"key": "g", "type": "group", "repeatable": True,
        "children": [field("qty", dataType="integer"), field("note", dataType="string")]}


@pytest.mark.parametrize("items, bind, variables, data, required", [
    ([ROWS], {"path": "g[*].note", "required": "$qty > 1"}, [], {"g": [{"qty": 5}, {"qty": 0}]},
     ["g[0].note"]),
    ([ROWS], {"path": "g[*].note", "required": "$qty > @limit"},
     [{"name": "limit", "expression": "1", "scope": "g"}, {"name": "limit", "expression": "100"}],
     {"g": [{"qty": 5}, {"qty": 0}]}, ["g[0].note"]),
    ([{"key": "a", "type": "group", "children": [field("x", required="@lim > 1")]},
      {"key": "b", "type": "group", "children": [field("y", required="@lim > 1")]}], None,
     [{"name": "lim", "expression": "5", "scope": "a"},
      {"name": "lim", "expression": "0", "scope": "b"}, {"name": "lim", "expression": "0"}],
     {}, ["a.x"]),
])
def test_required_reads_its_own_row_and_scope(items, bind, variables, data, required):
    result = evaluate(items, data, binds=[bind] if bind else [], variables=variables)
    assert [path for path, flag in result["required"].items() if flag] == required
    assert codes(result) == [(path, "REQUIRED") for path in required]


# A state that reads a calculation written later in the document, and what follows from it
# (an excluded value, a default on return to relevance), come out as in document order.
@pytest.mark.parametrize("items, binds, data, context, values, non_relevant, readonly", [
    ([field("discount"), field("price"), field("total")],
     [{"path": "discount", "relevant": "$total > 100"},
      {"path": "total", "calculate": "$price * 2"}],
     {"price": 10}, None, {"price": 10, "total": 20}, ["discount"], ["total"]),
    ([field("discount"), field("price"), field("total")],
     [{"path": "discount", "readonly": "$total > 10"},
      {"path": "total", "calculate": "$price * 2"}],
     {"price": 10}, None, {"price": 10, "total": 20}, [], ["discount", "total"]),
    # x leaves relevance once total is known: y must read it as excluded
    ([field("y"), field("x"), field("price"), field("total")],
     [{"path": "x", "relevant": "$total > 100", "excludedValue": "null"},
      {"path": "y", "calculate": "$x ?? 0"}, {"path": "total", "calculate": "$price * 2"}],
     {"price": 10, "x": 3}, None, {"price": 10, "total": 20, "x": 3, "y": 0}, ["x"],
     ["y", "total"]),
    # x returns to relevance once total is known: y reads its value again
    ([field("y"), field("x"), field("price"), field("total")],
     [{"path": "x", "relevant": "($total ?? 0) > 10", "excludedValue": "null"},
      {"path": "y", "calculate": "$x ?? 0"}, {"path": "total", "calculate": "$price * 2"}],
     {"price": 10, "x": 3}, None, {"price": 10, "total": 20, "x": 3, "y": 3}, [],
     ["y", "total"]),
    # x is not relevant after all: it gets no default, and y never sees one
    ([field("y"), field("x", default=7), field("price"), field("total")],
     [{"path": "x", "relevant": "$total > 100"},
      {"path": "y", "calculate": "$x ?? 0"}, {"path": "total", "calculate": "$price * 2"}],
     {"price": 10}, {"previousNonRelevant": ["x"]}, {"price": 10, "total": 20, "y": 0}, ["x"],
     ["y", "total"]),
    # x becomes relevant once total is known: it gets its default, and y reads it
    ([field("y"), field("x", default=7), field("price"), field("total")],
     [{"path": "x", "relevant": "($total ?? 0) > 10"},
      {"path": "y", "calculate": "$x ?? 0"}, {"path": "total", "calculate": "$price * 2"}],
     {"price": 10}, {"previousNonRelevant": ["x"]}, {"price": 10, "total": 20, "x": 7, "y": 7},
     [], ["y", "total"]),
])
@pytest.mark.parametrize("reverse", [False, True])
def test_states_follow_later_calculations(items, binds, data, context, values, non_relevant,
                                          readonly, reverse):
    result = evaluate(items[::-1] if reverse else items, data, context=context,
                      binds=binds[::-1] if reverse else binds, nonRelevantBehavior="keep")
    assert result["values"] == values
    assert result["nonRelevant"] == non_relevant
    assert sorted(path for path, flag in result["readonly"].items() if flag) == sorted(readonly)


@pytest.mark.parametrize("x_relevant, y_relevant, per_pass", [
    # decided by the first walk after the calculations: one walk more
    ("tick() and $total > 100", None, 2),
    # states that never settle (each reads the other's): that walk, then eight more (the README's
    # Limits), the calculations settling again before each
    ("tick() and not relevant($y)", "relevant($x)", 10),
])
def test_item_states_are_evaluated_again_a_bounded_number_of_times(x_relevant, y_relevant,
                                                                  per_pass):
    calls = []
    y = field("y", relevant=y_relevant) if y_relevant else field("y")
    definition = {"items": [field("x", relevant=x_relevant), y, field("price"),
                            field("total", calculate="$price * 2")]}
    _native.evaluate_def(definition, {"price": 10},
                         extension_functions={"tick": lambda: calls.append(1) or True})
    # Both passes run: an extension function may answer differently from one call to the next.
    assert len(calls) == 2 * per_pass


@pytest.mark.parametrize("mode, expected", [("normalize", "a b c"), ("remove", "abc"),
                                            ("trim", "a  \tb c"), ("preserve", " a  \tb c ")])
def test_whitespace(mode, expected):
    result = evaluate([field("t", whitespace=mode), field("u", calculate="$t")],
                      {"t": " a  \tb c "})
    assert result["values"]["t"] == expected and result["values"]["u"] == expected


@pytest.mark.parametrize("severity, valid", [("error", False), ("warning", True)])
def test_valid_reflects_previous_validations(severity, valid):
    # The shape keeps pass 1 in step with pass 0: it fails at path a exactly when v is false.
    previous = [{"path": "a", "severity": severity, "constraintKind": "constraint",
                 "code": "X", "message": "m", "source": "bind"},
                {"path": "", "severity": "error", "constraintKind": "definition",
                 "code": "X", "message": "m", "source": "definition"}]
    items = [field("a"), field("v", calculate="valid($a)"), field("w", calculate="valid($b)")]
    result = evaluate(items, context={"previousValidations": previous},
                      shapes=[{"id": "s", "target": "a", "constraint": "$v"}])
    assert result["values"]["v"] is valid and result["values"]["w"] is True
    assert codes(result) == ([] if valid else [("a", "SHAPE_FAILED")])


def test_item_texts_with_locale_strings():
    items = [field("name", label="Name", hint="{{$name}}!", labels={"short": "N."})]
    strings = {"name.label@fr": "Nom", "name.hint@de": "Hinweis", "name.label": "Nom!"}
    result = evaluate(items, {"name": "Ada"},
                      context={"itemText": {"localeStrings": strings}})
    assert result["itemText"] == {"name": {
        "label": "Nom!", "labels": {"fr": "Nom", "short": "Nom!"}, "hint": "Ada!",
        "hints": {"de": "Hinweis"}}}


# --- shapes and revalidation -----------------------------------------------------------------------


# Shapes read each field as the pass left it, whether the pass kept the data's value, normalised
# it, calculated it afresh or calculated it back to the very text the data had before
# normalisation.
@pytest.mark.parametrize("items, data, constraint, values", [
    ([field("t", whitespace="normalize", calculate="' a '")], {"t": " a "}, "$t = ' a '",
     {"t": " a "}),
    ([field("t", whitespace="normalize")], {"t": " a  b "}, "$t = 'a b'", {"t": "a b"}),
    ([field("a"), field("c", calculate="$a * 2")], {"a": 2, "c": 1}, "$c = 4",
     {"a": 2, "c": 4}),
    ([field("a", calculate="'x'")], {"a": "y"}, "$a = 'x'", {"a": "x"}),
    ([field("a", calculate="null")], {"a": 3}, "$a = null", {"a": None}),
    ([field("a"), field("b")], {"a": 1.5, "b": "s"}, "$a = 1.5 and $b = 's'",
     {"a": 1.5, "b": "s"}),
    ([field("a", dataType="date")], {"a": "2024-01-02"}, "$a = @2024-01-02",
     {"a": "2024-01-02"}),
])
def test_shapes_read_the_values_the_pass_left(items, data, constraint, values):
    result = evaluate(items, data, shapes=[{"id": "s", "target": "#", "constraint": constraint}])
    assert result["values"] == values
    assert result["validations"] == []


def test_disabled_trigger_validates_nothing():
    result = evaluate([field("a", required=True)], trigger="disabled",
                      shapes=[{"id": "s", "target": "#", "constraint": "false"}])
    assert result["validations"] == [] and result["diagnostics"] == []


@pytest.mark.parametrize("trigger, timing, runs", [
    (None, None, True), (None, "continuous", True), (None, "submit", False),
    (None, "demand", False), (None, "Continuous", False), ("submit", None, True),
    ("submit", "submit", True), ("submit", "other", True), ("submit", "demand", False),
    ("Submit", "submit", False), ("demand", "demand", False),
])
def test_shape_timing_gate(trigger, timing, runs):
    shape = {"id": "s", "target": "#", "constraint": "false"}
    if timing:
        shape["timing"] = timing
    result = evaluate([], trigger=trigger, shapes=[shape])
    assert bool(result["validations"]) is runs


def test_failing_shape_with_defaults():
    result = evaluate([field("total")], {"total": 3},
                      shapes=[{"target": "total", "constraint": "$ > 5"}])
    assert result["validations"] == [{
        "path": "total", "severity": "error", "constraintKind": "shape", "code": "SHAPE_FAILED",
        "message": "Shape constraint failed", "source": "shape", "constraint": "$ > 5"}]


@pytest.mark.parametrize("shape, expected", [
    ({"severity": "fatal"}, ("error", "SHAPE_FAILED")),
    ({"severity": "warning", "code": "REQUIRED"}, ("warning", "REQUIRED")),
    ({"severity": "info", "code": "MY_CODE"}, ("info", "MY_CODE")),
])
def test_shape_severity_and_code(shape, expected):
    shape = {"id": "s", "target": "#", "constraint": "false", **shape}
    (record,) = evaluate([], shapes=[shape])["validations"]
    assert (record["severity"], record["code"]) == expected and record["shapeId"] == "s"


@pytest.mark.parametrize("constraint, results, diagnostics", [
    ("null", 0, 0), ("1 +", 1, 0), ("0", 1, 0), ("'x'", 0, 0), ("nosuch(1)", 1, 1),
])
def test_shape_constraint_outcomes(constraint, results, diagnostics):
    result = evaluate([], shapes=[{"id": "s", "target": "#", "constraint": constraint}])
    assert len(result["validations"]) == results
    assert len(result["diagnostics"]) == diagnostics


def test_shape_on_non_relevant_target_yields_nothing():
    shapes = [{"id": "s", "target": "x", "constraint": "false"},
              {"id": "t", "target": "#", "constraint": "false"}]
    result = evaluate([field("x", relevant="false")], shapes=shapes)
    assert codes(result) == [("#", "SHAPE_FAILED")]


def test_shape_message_and_context():
    shape = {"id": "s", "target": "n", "constraint": "$ < 3", "message": "n is {{$}}",
             "context": {"twice": "$n * 2", "fixed": 7, "broken": "1 +"}}
    (record,) = evaluate([field("n")], {"n": 4}, shapes=[shape])["validations"]
    assert record["message"] == "n is 4"
    assert record["context"] == {"twice": 8, "fixed": 7, "broken": None}


def test_active_when_false_switches_a_shape_off():
    shapes = [{"id": "s", "target": "#", "constraint": "false", "activeWhen": "$on"}]
    assert evaluate([field("on")], {"on": False}, shapes=shapes)["validations"] == []
    assert len(evaluate([field("on")], {"on": 1}, shapes=shapes)["validations"]) == 1


ROWS = {"items": [{"qty": 9, "price": 1}, {"qty": 2, "price": 5}, {"qty": 8, "price": 0}]}
ROW_ITEMS = [{"key": "items", "type": "group", "repeatable": True,
              "children": [field("qty"), field("price")]}]


def test_wildcard_shape_reports_each_failing_instance():
    shape = {"id": "w", "target": "items[*].qty", "constraint": "$items[*].qty < 5"}
    result = evaluate(ROW_ITEMS, ROWS, shapes=[shape])
    # The constraint each finding shows is the text its instance ran: rows counted from 1, as
    # expressions index a group's rows.
    assert [(v["path"], v["constraint"]) for v in result["validations"]] == [
        ("items[0].qty", "$items[1].qty < 5"), ("items[2].qty", "$items[3].qty < 5")]


def test_wildcard_instance_sees_its_row_and_position():
    shape = {"id": "w", "target": "items[*].qty", "constraint": "false",
             "message": "{{$price}}/{{@index}}/{{$}}"}
    result = evaluate(ROW_ITEMS, ROWS, shapes=[shape])
    assert [v["message"] for v in result["validations"]] == ["1/1/9", "5/2/2", "0/3/8"]


NOTED_ROWS = {"items": [{"qty": 9, "note": "x"}, {"qty": 2}, {"qty": 8, "note": "y"}]}
NOTED_ITEMS = [{"key": "items", "type": "group", "repeatable": True,
                "children": [field("qty"), field("note")]}]


@pytest.mark.parametrize("constraint, message, expected", [
    # The middle row has no note: its instance reads none, whatever the rows around it bound.
    ("$note == null", "{{$}}", [("items[0].qty", "9"), ("items[2].qty", "8")]),
    ("$note != null", "[{{string($note)}}]{{$}}", [("items[1].qty", "[]2")]),
    # A constraint that reads no member still gives its message the instance's own row.
    ("$ < 5", "{{string($note)}}/{{@index}}", [("items[0].qty", "x/1"), ("items[2].qty", "y/3")]),
    ("$ > 5", "[{{string($note)}}]", [("items[1].qty", "[]")]),
    ("@index == 2", "{{@count}}", [("items[0].qty", "3"), ("items[2].qty", "3")]),
    ("@current.qty < 5", "{{$}}", [("items[0].qty", "9"), ("items[2].qty", "8")]),
])
def test_wildcard_instance_reads_only_its_own_row(constraint, message, expected):
    shape = {"id": "w", "target": "items[*].qty", "constraint": constraint, "message": message}
    result = evaluate(NOTED_ITEMS, NOTED_ROWS, shapes=[shape])
    assert [(v["path"], v["message"]) for v in result["validations"]] == expected


@pytest.mark.parametrize("message, context, expected", [
    # A plain message needs nothing of the row; a context still reads the failing instance's own.
    ("bad", None, [("items[0].qty", "bad", None), ("items[2].qty", "bad", None)]),
    ("bad", {"n": "$note", "i": "@index"},
     [("items[0].qty", "bad", {"n": "x", "i": 1}), ("items[2].qty", "bad", {"n": "y", "i": 3})]),
    ("{{$note}}", None, [("items[0].qty", "x", None), ("items[2].qty", "y", None)]),
])
def test_failing_wildcard_instance_reports_with_its_own_row(message, context, expected):
    shape = {"id": "w", "target": "items[*].qty", "constraint": "$ < 5", "message": message}
    if context is not None:
        shape["context"] = context
    result = evaluate(NOTED_ITEMS, NOTED_ROWS, shapes=[shape])
    assert [(v["path"], v["message"], v.get("context")) for v in result["validations"]] == expected


def test_wildcard_self_value_never_carries_over_to_the_next_instance():
    # The middle row has no qty: its `$` is null (string(null) is the empty text), not the
    # value the instance before it saw.
    rows = {"items": [{"qty": 9, "price": 1}, {"price": 5}, {"qty": 8, "price": 0}]}
    shape = {"id": "w", "target": "items[*].qty", "constraint": "false",
             "message": "[{{string($)}}]"}
    result = evaluate(ROW_ITEMS, rows, shapes=[shape])
    assert [v["message"] for v in result["validations"]] == ["[9]", "[]", "[8]"]


def test_shapes_skip_non_relevant_instances_and_targets():
    # Each instance's qty is relevant only where its price is set; a plain target on an instance
    # path and a plain target named like no item are looked up too.
    items = [{"key": "items", "type": "group", "repeatable": True,
              "children": [field("qty", relevant="$price != 0"), field("price")]}]
    shapes = [{"id": "w", "target": "items[*].qty", "constraint": "false"},
              {"id": "p", "target": "items[2].qty", "constraint": "false"},
              {"id": "q", "target": "nowhere", "constraint": "false"}]
    result = evaluate(items, ROWS, shapes=shapes)
    assert codes(result) == [("items[0].qty", "SHAPE_FAILED"), ("items[1].qty", "SHAPE_FAILED"),
                             ("nowhere", "SHAPE_FAILED")]


def test_wildcard_shape_without_constraint_passes():
    shape = {"id": "w", "target": "items[*].qty", "and": ["false"], "xone": []}
    assert evaluate(ROW_ITEMS, ROWS, shapes=[shape])["validations"] == []


@pytest.mark.parametrize("target, expected", [
    ("items[*]", ["items[0]", "items[1]", "items[2]"]),
    ("items[*].note", ["items[0].note", "items[1].note", "items[2].note"]),
])
def test_wildcard_self_value(target, expected):
    shape = {"id": "w", "target": target, "constraint": "false"}
    result = evaluate(ROW_ITEMS, ROWS, shapes=[shape])
    assert [v["path"] for v in result["validations"]] == expected


def test_nested_wildcard_expands_depth_first():
    data = {"a": [{"b": [{"c": 1}, {"c": 2}]}, {"b": [{"c": 3}]}]}
    items = [{"key": "a", "type": "group", "repeatable": True, "children": [
        {"key": "b", "type": "group", "repeatable": True, "children": [field("c")]}]}]
    shape = {"id": "n", "target": "a[*].b[*].c", "constraint": "false",
             "message": "{{@index}}/{{@count}}/{{$}}"}
    result = evaluate(items, data, shapes=[shape])
    assert [v["path"] for v in result["validations"]] == ["a[0].b[0].c", "a[0].b[1].c",
                                                          "a[1].b[0].c"]
    # The innermost frame follows each instance: moved within a[0], pushed anew for a[1].
    assert [v["message"] for v in result["validations"]] == ["1/2/1", "2/2/2", "1/1/3"]


def test_plain_shape_sees_group_arrays():
    shape = {"id": "p", "target": "#", "constraint": "count($items) == 3 and $items[2].qty == 2"}
    assert evaluate(ROW_ITEMS, ROWS, shapes=[shape])["validations"] == []


def test_every_shape_sees_group_arrays():
    # A wildcard shape reads the group's rows as a plain shape does: its own row by the 1-based
    # index its texts are instantiated with, the whole group by its path.
    shapes = [{"id": "plain", "target": "#", "constraint": "count($items) == 3"},
              {"id": "wild", "target": "items[*].qty",
               "constraint": "count($items) == 3 and $items[*].qty == $"}]
    assert evaluate(ROW_ITEMS, ROWS, shapes=shapes)["validations"] == []


def test_duplicate_diagnostics_are_reported_once():
    shapes = [{"id": "s", "target": "#", "constraint": "nosuch(1)"},
              {"id": "s", "target": "#", "constraint": "nosuch(1)"},
              {"id": "t", "target": "#", "constraint": "nosuch(1)"}]
    result = evaluate([], shapes=shapes)
    assert len(result["validations"]) == 3
    assert [d.get("shapeId") for d in result["diagnostics"]] == ["s", "t"]


# --- repeat instances end to end -------------------------------------------------------------------


def test_wildcard_bind_calculates_each_row():
    items = [{"key": "items", "type": "group", "repeatable": True,
              "children": [field("price"), field("qty"), field("total")]}]
    binds = [{"path": "items[*].total", "calculate": "$items[*].price * $items[*].qty"}]
    data = {"items": [{"price": 2, "qty": 3}, {"price": 5, "qty": 7}]}
    values = evaluate(items, data, binds=binds)["values"]
    assert (values["items[0].total"], values["items[1].total"]) == (6, 35)


def test_row_calculation_reads_its_own_row_by_the_group_key():
    items = [{"key": "items", "type": "group", "repeatable": True,
              "children": [field("price"), field("qty"),
                           field("total", calculate="$items.price * $items.qty")]}]
    data = {"items": [{"price": 2, "qty": 3}, {"price": 5, "qty": 7}]}
    values = evaluate(items, data)["values"]
    assert (values["items[0].total"], values["items[1].total"]) == (6, 35)


def test_rows_mixing_their_own_index_with_written_ones():
    # Row texts differ only in their own index; an index written in the expression, or inside a
    # string, stays as written in every row (also where it equals the row's own index).
    items = [{"key": "items", "type": "group", "repeatable": True,
              "children": [field("qty"), field("label")]}]
    binds = [{"path": "items[*].label",
              "calculate": '"[2] " & string($items[*].qty - $items[2].qty)'},
             {"path": "items[*].qty", "constraint": "$items[*].qty != $items[3].qty"}]
    result = evaluate(items, {"items": [{"qty": 3}, {"qty": 7}, {"qty": 5}]}, binds=binds)
    assert [result["values"][f"items[{i}].label"] for i in range(3)] == ["[2] -4", "[2] 0",
                                                                         "[2] -2"]
    assert codes(result) == [("items[2].qty", "CONSTRAINT_FAILED")]


def test_nested_group_reads_its_own_line():
    items = [{"key": "orders", "type": "group", "repeatable": True, "children": [
        {"key": "lines", "type": "group", "repeatable": True,
         "children": [field("n"), field("double")]}]}]
    binds = [{"path": "orders[*].lines[*].double", "calculate": "$orders[*].lines[*].n * 2"}]
    data = {"orders": [{"lines": [{"n": 1}, {"n": 2}]}, {"lines": [{"n": 3}]}]}
    values = evaluate(items, data, binds=binds)["values"]
    assert [values[p] for p in ("orders[0].lines[0].double", "orders[0].lines[1].double",
                                "orders[1].lines[0].double")] == [2, 4, 6]


# --- the Python function ---------------------------------------------------------------------------


class Unconvertible:
    pass


@pytest.mark.parametrize("call, error, message", [
    # Conversions run in parameter order; the first failure is raised.
    (lambda: _native.evaluate_def({"n": 2**64}, Unconvertible()), ValueError,
     "JSON number out of range"),
    (lambda: _native.evaluate_def({}, {"n": 2**64}, instances=Unconvertible()), ValueError,
     "JSON number out of range"),
    (lambda: _native.evaluate_def({}, {}, instances=Unconvertible(), context=[1]), ValueError,
     "unsupported type Unconvertible"),
    (lambda: _native.evaluate_def({}, {}, context={"n": 2**64}, extension_functions={"sum": 1}),
     ValueError, "JSON number out of range"),
    # The context is read before the extension registry is built.
    (lambda: _native.evaluate_def({}, {}, context=[1], extension_functions={"sum": len}),
     TypeError, "context must be a dict"),
    (lambda: _native.evaluate_def({}, {}, context={"previousValidations": None},
                                  extension_functions={"sum": len}),
     ValueError, "previousValidations must be an array"),
    (lambda: _native.evaluate_def({}, {}, context={"previousValidations": [{"severity": "x"}]}),
     ValueError, "validation result missing string field 'constraintKind' or 'constraint_kind'"),
    (lambda: _native.evaluate_def({}, {}, context={}, extension_functions={"sum": len}),
     ValueError, "cannot register extension 'sum': conflicts with reserved word or built-in "
                 "function"),
    (lambda: _native.evaluate_def({}, {}, extension_functions={"rate": 5}), TypeError,
     "extension function 'rate' is not callable"),
])
def test_failure_order(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_registry_documents_convert_before_context():
    with pytest.raises(ValueError):
        _native.evaluate_def({}, {}, registry_documents=[{}, Unconvertible()], context=[1])


def test_extension_function_reaches_a_calculation():
    result = _native.evaluate_def({"items": [field("x", calculate="double(21)")]}, {},
                                  extension_functions={"double": lambda n: n * 2})
    assert result["values"]["x"] == 42


def test_typed_values_are_flattened():
    items = [field("d", dataType="date"), field("m", dataType="money", calculate="1.5")]
    result = evaluate(items, {"d": "2024-05-01"})
    assert result["values"] == {"d": "2024-05-01", "m": {"amount": 1.5, "currency": "USD"}}


@pytest.mark.parametrize("items, binds", [
    ([{"key": "items", "type": "group", "repeatable": True,
       "children": [field("qty"), field("price")]}],
     [{"path": "items[*].qty", "constraint": "$items[*].qty < 5"}]),
    ([{"key": "items", "type": "group", "repeatable": True,
       "children": [field("qty", constraint="$items.qty < 5"), field("price")]}], None),
    ([{"key": "items", "type": "group", "repeatable": True,
       "children": [field("qty", constraint="$ < 5 and $qty < 5"), field("price")]}], None),
])
def test_row_constraint_reports_its_own_instance(items, binds):
    extra = {"binds": binds} if binds else {}
    result = evaluate(items, {"items": [{"qty": 2, "price": 1}, {"qty": 9, "price": 1}]}, **extra)
    assert codes(result) == [("items[1].qty", "CONSTRAINT_FAILED")]


def test_repeat_cap_is_reported_and_bounded():
    items = [{"key": "g", "type": "group", "repeatable": True, "children": [field("x")]}]
    result = evaluate(items, {"g[999999999999].x": 1})
    assert [d["message"] for d in result["diagnostics"]] == [
        "repeat group g: g[999999999999].x names an instance past the limit of 10000; "
        "only 0 are expanded"]


def test_deeply_nested_items():
    item = field("leaf", calculate="1 + 1")
    for level in range(300):
        item = {"key": f"g{level}", "type": "group", "children": [item]}
    result = evaluate([item])
    assert len(result["required"]) == 301
    assert [v for k, v in result["values"].items() if k.endswith(".leaf")] == [2]


def test_instance_context_in_row_calculations():
    # prev() sees the running total just calculated in the row before; @index is 1-based.
    items = [{"key": "rows", "type": "group", "repeatable": True, "children": [
        field("n"), field("running", calculate="$n + (prev().running ?? 0)"),
        field("pos", calculate="@index * 10 + @count")]}]
    values = evaluate(items, {"rows": [{"n": 1}, {"n": 2}, {"n": 3}]})["values"]
    assert [values[f"rows[{i}].running"] for i in range(3)] == [1, 3, 6]
    assert [values[f"rows[{i}].pos"] for i in range(3)] == [13, 23, 33]


def test_outer_row_reads_its_nested_rows_after_their_calculations():
    items = [{"key": "o", "type": "group", "repeatable": True, "children": [
        {"key": "l", "type": "group", "repeatable": True,
         "children": [field("n"), field("d", calculate="$n * 2")]},
        field("sum", calculate="sum($l[*].d)")]}]
    values = evaluate(items, {"o": [{"l": [{"n": 1}, {"n": 2}]}, {"l": [{"n": 5}]}]})["values"]
    assert (values["o[0].sum"], values["o[1].sum"]) == (6, 10)
