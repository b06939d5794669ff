"""extract_deps: what an expression reads, without evaluating it. The lists are unordered."""

import pytest

from quorvane import _native

KEYS = ["fields", "context_refs", "instance_refs", "mip_deps", "has_self_ref", "has_wildcard",
        "uses_prev_next"]


def deps(expression):
    result = _native.extract_deps(expression)
    assert list(result) == KEYS
    for key in KEYS[:4]:
        assert isinstance(result[key], list)
        assert len(result[key]) == len(set(result[key])), f"{key} holds duplicates"
    for key in KEYS[4:]:
        assert isinstance(result[key], bool)
    return {**{key: set(result[key]) for key in KEYS[:4]}, **{key: result[key] for key in KEYS[4:]}}


def expect(fields=(), context_refs=(), instance_refs=(), mip_deps=(), self_ref=False, wildcard=False,
           prev_next=False):
    return {"fields": set(fields), "context_refs": set(context_refs), "instance_refs": set(instance_refs),
            "mip_deps": set(mip_deps), "has_self_ref": self_ref, "has_wildcard": wildcard,
            "uses_prev_next": prev_next}


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("$a.b[2].c + $d", expect(fields={"a.b[2].c", "d"})),
        ("sum($items[*].amount)", expect(fields={"items[*].amount"}, wildcard=True)),
        ("countWhere($items, $ > 0)", expect(fields={"items"})),
        ("$ > 0", expect(self_ref=True)),
        ("$.x + $[0]", expect(self_ref=True)),
        ("let t = $a in t + $b", expect(fields={"a", "b"})),
        ("prev() + $x", expect(fields={"x"}, prev_next=True)),
        ("prev($y)", expect(prev_next=True)),
        ("next('x') + parent($z)", expect(prev_next=True)),
        ("valid($a.b)", expect(fields={"a.b"}, mip_deps={"a.b"})),
        ("valid('a.b')", expect()),
        # A postfix access (x.y) is no reference argument: the state builtins ask for nothing there.
        ("relevant(x.y) and readonly($q[*]) or required($r) or valid(t)",
         expect(fields={"x.y", "q[*]", "r", "t"}, mip_deps={"q[*]", "r", "t"}, wildcard=True)),
        ("let t = 1 in valid(t)", expect(mip_deps={"t"})),
        ("valid($[0])", expect(mip_deps={"[0]"}, self_ref=True)),
        ("required($a + $b)", expect(fields={"a", "b"})),
        ("@instance('prior').total", expect(context_refs={"@instance('prior').total"}, instance_refs={"prior"})),
        ("instance('prior', 'total')", expect(instance_refs={"prior"})),
        ("@current.amount", expect(context_refs={"@current.amount"})),
        ("@now() + @total + @x.y.z", expect(context_refs={"@now()", "@total", "@x.y.z"})),
        ("@instance()", expect(context_refs={"@instance()"})),
        ("x[*].a", expect(fields={"x[*].a"}, wildcard=True)),
        ("total", expect(fields={"total"})),
        ("let x = $items in x[0]", expect(fields={"items"})),
        ("($)[0]", expect(self_ref=True)),
        ("($a.b)[2].c", expect(fields={"a.b[2].c"})),
        ("f($a)[*].b", expect(fields={"a"}, wildcard=True)),
        ("$a + $a + a", expect(fields={"a"})),
        # The per-element predicate binds "$" only in its second argument.
        ("every($ > 1, $ > 2)", expect(self_ref=True)),
        ("sumWhere($items, $.amount, $extra)", expect(fields={"items"})),
        ("some($xs, let y = $ in y > $limit)", expect(fields={"xs", "limit"})),
        # A let name shadows a field only inside its body.
        ("(let t = 1 in t) + t", expect(fields={"t"})),
        ("let t = t in t", expect(fields={"t"})),
        ("[$a, {k: $b}] ?? (if $c then $d else $e)", expect(fields={"a", "b", "c", "d", "e"})),
        ("$a in $b and not ($c not in [$d])", expect(fields={"a", "b", "c", "d"})),
        ("1 + 'x' & @2024-01-15", expect()),
    ],
)
def test_extract_deps(expression, expected):
    assert deps(expression) == expected


def test_parse_failure_raises_value_error():
    with pytest.raises(ValueError) as info:
        _native.extract_deps("1 +")
    assert str(info.value) == "parse error: unexpected token Eof"


def test_expression_must_be_str():
    with pytest.raises(TypeError, match="expression"):
        _native.extract_deps(5)


def test_long_operator_chain_does_not_exhaust_the_stack():
    expression = " + ".join(["$a"] * 20000 + ["$b"])
    try:
        result = deps(expression)
    except ValueError as error:  # a parser may refuse very long chains; it must not crash
        assert str(error).startswith("parse error: ")
    else:
        assert result == expect(fields={"a", "b"})
