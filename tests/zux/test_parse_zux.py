"""parse_zux: True when an expression parses, False when lexing or parsing fails; never raises."""

import pytest

VALID = [
    # literals and lexical forms
    "null", "true", "1.50", "2e3", "1e-400", "0.111111111111111111111111111151",
    "'it' + 's'", "\"a\\u0041\"", "'\\n\\r\\t\\\\\\'\\\"'", "'line\nbreak'",
    "@2024-01-15", "@2024-13-45", "@2024-01-15T10:30:00Z", "@2024-01-15T10:30:00+05:00",
    "a /* comment */ + b", "/* /* */ 1", "1 // trailing comment",
    "a\u00a0+\u3000b", "'\u00e9' + 1",
    # precedence and operators
    "a and b or c", "not a and b", "-2 * 3", "a ?? b + c", "x in [1] == true",
    "a or b ? c : d", "a ? b : c ? d : e", "x not in y", "not x in y", "a = b", "a != b",
    "a <= b", "'a' & 'b'", "!a", "- -a", "a % b / c * d",
    # let and if
    "let x = a in b", "let x = a in [1, 2] in x", "let x = (a in [1, 2]) in x",
    "let x = [a in b] in x", "let x = (if a then 1 else 2) in x",
    "if(a, b, c)", "if (a) then b else c", "if a then b else c", "if(a) + 1",
    "if a then 1 else if b then 2 else 3", "f(if a then 1 else 2)",
    # collections and references
    "[]", "{}", "{a: 1, 'b': 2,}", "[1, [2, 3]]", "$", "$a[*].b", "$a[2.0]", "$.a[0]",
    "$a[18446744073709551615]", "@instance('src').a.b", "@now()", "@current[0]", "f(x)[0].a",
    "(x)[*]", "sum($items[*].price) * 2",
]

INVALID = [
    # lexical errors
    "\u00e9 + 1", "1e", "1e+", "1e400", "123456789012345678901234567890", "'\\uD83D'", "'\\x'",
    "'\\u12G4'", "'abc", "'a\\", "a || b", "a |> b", "#", "/* unclosed", "/*/",
    # syntax errors
    "@2024-01-15T10:30 + 1",  # the literal swallows " + ", leaving a literal then a number
    "12abc",  # a number then a name
    "", "   ", "// nothing", "1 +", "a b", "a == b == c", "a < b < c", "{a: 1, a: 2}", "{1: 2}",
    "{true: 1}", "[1, 2,]", "f(1,)", "$a[-1]", "$a[1.5]", "(x)[1.5]", "$a[18446744073709551616]",
    "@instance(1)", "@", "a.", "a[", "(1", "f(1", "if a, b", "1 + if a then b else c",
    "let x = if a then 1 else 2 in x", "let x = a not in b in x", "if", "if a then b",
    "if (a, b) then c else d", "not in x", "a in b in c", "let x = 1", "a ? b", "$let",
]


@pytest.mark.parametrize("source", VALID)
def test_valid_expressions_parse(native, source):
    assert native.parse_zux(source) is True


@pytest.mark.parametrize("source", INVALID)
def test_invalid_expressions_do_not_parse(native, source):
    assert native.parse_zux(source) is False


def nested(open_, inner, close, levels):
    return open_ * levels + inner + close * levels


@pytest.mark.parametrize(
    "open_, inner, close",
    [
        ("let x = 1 in ", "x", ""),
        ("if a then 1 else ", "2", ""),
        ("a ? 1 : ", "2", ""),
        ("(", "1", ")"),
        ("[", "1", "]"),
        ("f(", "1", ")"),
        ("{k: ", "1", "}"),
    ],
)
def test_nesting_limit_is_thirty_one_levels(native, open_, inner, close):
    assert native.parse_zux(nested(open_, inner, close, 31)) is True
    assert native.parse_zux(nested(open_, inner, close, 32)) is False


def test_keyword_argument(native):
    assert native.parse_zux(expression="1 + 1") is True


@pytest.mark.parametrize("bad", [None, 1, b"1"])
def test_expression_must_be_str(native, bad):
    with pytest.raises(TypeError):
        native.parse_zux(bad)


# Long chains: built by loops and released iteratively, so none of these may crash the interpreter.
@pytest.mark.parametrize(
    "source",
    [
        pytest.param("+".join(["1"] * 1_000_000), id="million_term_sum"),
        pytest.param(" and ".join(["x"] * 1_000_000), id="million_term_and"),
        pytest.param(" ?? ".join(["$a"] * 1_000_000), id="million_term_coalesce"),
        pytest.param("-" * 100_000 + "1", id="deep_negation"),
        pytest.param("not " * 100_000 + "x", id="deep_not"),
        pytest.param("!-" * 100_000 + "$x", id="deep_mixed_prefix"),
        pytest.param("a" + ".b[1]" * 500_000, id="long_postfix_chain"),
        pytest.param("$a" + ".b[*]" * 500_000, id="long_field_ref"),
        pytest.param("f(" + ", ".join(["1"] * 500_000) + ")", id="many_arguments"),
        pytest.param("[" + ", ".join(["{a: 1}"] * 200_000) + "]", id="many_elements"),
    ],
)
def test_long_chains_parse(native, source):
    assert native.parse_zux(source) is True


@pytest.mark.parametrize(
    "source",
    [
        pytest.param("+".join(["1"] * 1_000_000) + " +", id="million_terms_then_error"),
        pytest.param("-" * 100_000, id="deep_negation_without_operand"),
        pytest.param("a" + ".b" * 500_000 + ".", id="postfix_chain_then_error"),
    ],
)
def test_long_chains_that_fail(native, source):
    assert native.parse_zux(source) is False


# The if-then-else look-ahead scans ahead from every "if" that starts an expression; these inputs
# hold many such "if"s over long token runs, which a look-ahead that rescans per "if" would make
# quadratic. They must simply parse.
@pytest.mark.parametrize(
    "source, expected",
    [
        pytest.param("[" + ", ".join(["if(a) + 1"] * 100_000) + "]", True, id="many_if_calls"),
        pytest.param("[" + ", ".join(["if a then 1 else 2"] * 100_000) + "]", True,
                     id="many_if_then_else"),
        pytest.param("f(" + ", ".join(["if(a, b)"] * 100_000) + ")", True, id="if_call_arguments"),
        pytest.param("if(" + "(" * 30 + "x" + ")" * 30 + ") + " + "+".join(["1"] * 500_000), True,
                     id="if_call_before_long_tail"),
        pytest.param("[" + ", ".join(["if [" + "1, " * 50 + "1] then 1 else 2"] * 20_000) + "]",
                     True, id="if_with_bracketed_conditions"),
        pytest.param("if " + "(" * 31 + "x" * 1 + " " + "x " * 200_000, False,
                     id="unclosed_groups_after_if"),
    ],
)
def test_if_look_ahead_on_large_inputs(native, source, expected):
    assert native.parse_zux(source) is expected
