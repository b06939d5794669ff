"""What `evaluate_def` gives for a form does not depend on the order its items and binds are
written in: generated acyclic forms (calculations, relevance, readonly, required, constraints,
excluded values, defaults on return to relevance, a repeat group with row calculations) are
evaluated in dependency order and in a shuffled order, and must agree."""

import json

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvane import _native

BOUNDS = [0, 2, 5, 20]


@st.composite
def numbers(draw, refs):
    """A number expression over `refs` (field references written before it in dependency
    order), or a constant."""
    if not refs:
        return str(draw(st.integers(0, 9)))
    a, b = draw(st.sampled_from(refs)), draw(st.sampled_from(refs))
    c = draw(st.integers(0, 9))
    return draw(st.sampled_from([
        f"({a} ?? 0) + ({b} ?? 0)", f"({a} ?? 1) * 2", f"if ({a} ?? 0) > {c} then {b} else {c}",
        f"{a} ?? {c}", str(c)]))


@st.composite
def conditions(draw, refs):
    if not refs:
        return draw(st.sampled_from(["true", "false"]))
    a = draw(st.sampled_from(refs))
    c = draw(st.sampled_from(BOUNDS))
    return draw(st.sampled_from([f"{a} > {c}", f"({a} ?? 0) > {c}", f"({a} ?? 0) <= {c}"]))


@st.composite
def properties(draw, refs, data_field):
    """The bind properties of one item; a field without a calculation gets data (and, at the
    top level, sometimes a default)."""
    props = {}
    if not data_field or draw(st.booleans()):
        props["calculate"] = draw(numbers(refs))
    for name in ("relevant", "readonly", "required"):
        if draw(st.integers(0, 2)) == 0:
            props[name] = draw(conditions(refs))
    if draw(st.booleans()):
        props["constraint"] = f"$ <= {draw(st.sampled_from(BOUNDS))}"
    if draw(st.booleans()):
        props["excludedValue"] = "null"
    return props


@st.composite
def forms(draw):
    """(items in dependency order, binds, data, context). Each expression reads only items
    before its own in dependency order, so the form is acyclic whatever order it is written in."""
    count = draw(st.integers(2, 6))
    group_at = draw(st.integers(0, count))
    items, binds, data, listed = [], [], {}, []
    refs = []  # top-level readers' references
    group_refs = None
    for position in range(count + 1):
        if position == group_at:
            row_refs = list(refs)
            children = []
            rows = draw(st.integers(1, 3))
            row_data = [{} for _ in range(rows)]
            for r in range(draw(st.integers(1, 3))):
                key = f"r{r}"
                props = draw(properties(row_refs, data_field=draw(st.booleans())))
                if "calculate" not in props:
                    for row in row_data:
                        row[key] = draw(st.integers(0, 9))
                children.append({"key": key, "type": "field", "dataType": "integer"})
                binds.append({"path": f"g[*].{key}", **props})
                row_refs.append(f"${key}")
            group = {"key": "g", "type": "group", "repeatable": True, "children": children}
            if draw(st.booleans()):
                group["relevant"] = draw(conditions(refs))
            items.append(group)
            data["g"] = row_data
            group_refs = [f"sum($g[*].{child['key']})" for child in children]
            refs = refs + group_refs
            continue
        key = f"f{position}"
        props = draw(properties(refs, data_field=draw(st.booleans())))
        item = {"key": key, "type": "field", "dataType": "integer"}
        if "calculate" not in props:
            value = draw(st.one_of(st.none(), st.just(""), st.integers(0, 30)))
            if value is not None:
                data[key] = value
            if draw(st.booleans()):
                props["default"] = draw(st.integers(0, 30))
                if draw(st.booleans()):
                    listed.append(key)
        # Some properties on the item, the rest in a bind of their own.
        inline = draw(st.booleans())
        if inline:
            item.update(props)
        elif props:
            binds.append({"path": key, **props})
        items.append(item)
        refs = refs + [f"${key}"]
    context = {"previousNonRelevant": listed} if listed else None
    return items, binds, data, context


def comparable(result):
    return {
        "values": result["values"],
        "nonRelevant": sorted(result["nonRelevant"]),
        "required": result["required"],
        "readonly": result["readonly"],
        "validations": sorted(json.dumps(v, sort_keys=True) for v in result["validations"]),
    }


@settings(max_examples=100, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(forms(), st.randoms(use_true_random=False))
def test_results_do_not_depend_on_document_order(form, random):
    items, binds, data, context = form
    shuffled_items = [dict(item) for item in random.sample(items, len(items))]
    for item in shuffled_items:
        if "children" in item:
            item["children"] = random.sample(item["children"], len(item["children"]))
    shuffled_binds = random.sample(binds, len(binds))
    definition = {"$quorvane": "1.0.0", "nonRelevantBehavior": "keep"}
    in_order = _native.evaluate_def({**definition, "items": items, "binds": binds}, data,
                                    context=context)
    shuffled = _native.evaluate_def({**definition, "items": shuffled_items,
                                     "binds": shuffled_binds}, data, context=context)
    assert comparable(shuffled) == comparable(in_order)
