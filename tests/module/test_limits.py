"""The numbers of the README's Limits table hold exactly at their edges: the last case the table
allows is allowed and the first one past it gets what the table says. (The conversion bound's
edge is in test_convert.py, beside the conversion's other bounds.)"""
import pytest

from quorvane import _native

NESTING_ERROR = "expression nesting exceeds maximum depth of 32"

NESTINGS = {
    "parentheses": lambda k: "(" * k + "1" + ")" * k,
    "brackets": lambda k: "[" * k + "1" + "]" * k,
    "calls": lambda k: "abs(" * k + "1" + ")" * k,
    "let": lambda k: "".join(f"let x{i} = 1 in " for i in range(k)) + "1",
    "if then else": lambda k: "if true then 1 else " * k + "2",
    "conditional": lambda k: "true ? 1 : " * k + "2",
}


@pytest.mark.parametrize("form", NESTINGS)
def test_source_nesting_allows_31_levels_and_refuses_the_32nd(form):
    assert _native.parse_zux(NESTINGS[form](31)) is True
    assert _native.parse_zux(NESTINGS[form](32)) is False
    with pytest.raises(ValueError) as info:
        _native.eval_zux(NESTINGS[form](32), {})
    assert NESTING_ERROR in str(info.value)


def shape_chain(references):
    """s0 refers to s1, ..., s{references - 1} to s{references}, which fails: `references`
    references deep from s0."""
    shapes = [{"id": f"s{i}", "target": "#", "and": [f"s{i + 1}"], "message": f"m{i}"}
              for i in range(references)]
    shapes.append({"id": f"s{references}", "target": "#", "constraint": "false",
                   "message": f"m{references}"})
    return {"$quorvane": "1.0", "items": [{"key": "a", "type": "field"}], "shapes": shapes}


@pytest.mark.parametrize("references", [256, 257])
def test_shape_references_nest_256_deep(references):
    result = _native.evaluate_def(shape_chain(references), {}, "submit")
    too_deep = [d for d in result["diagnostics"]
                if d["message"] == "shape references nest deeper than 256"]
    failed = {v["shapeId"] for v in result["validations"]}
    # Every shape fails through its chain down to the failing last one; s0's chain past the bound
    # fails as Error with one diagnostic, at the shape its 257th reference would have entered.
    assert failed == {f"s{i}" for i in range(references + 1)}
    if references == 256:
        assert too_deep == []
    else:
        assert [d["shapeId"] for d in too_deep] == ["s257"]
