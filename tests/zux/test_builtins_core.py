"""The aggregate, logical, type, string and numeric builtins, through `eval_zux_detailed`, and
the catalog's documented examples through `eval_zux`.

Values come back tagged from `eval_zux_detailed`; `plain` turns them into comparable forms so
that a number never passes for a boolean: numbers as ("number", Decimal), dates as ("date", text)
or ("datetime", text), money as ("money", Decimal, code)."""

from decimal import Decimal

import pytest
from tagged_values import plain


def N(text):
    return ("number", Decimal(str(text)))


def DATE(text):
    return ("date", text)


def DATETIME(text):
    return ("datetime", text)


def money(amount, currency):
    return {"__zux_type__": "money", "amount": str(amount), "currency": currency}


@pytest.fixture(scope="module")
def detailed(native):
    try:
        native.eval_zux_detailed("1")
    except NotImplementedError:
        pytest.skip("eval_zux_detailed is not built yet")

    def run(expression, fields=None):
        out = native.eval_zux_detailed(expression, fields)
        return plain(out["value"], number=N), out["diagnostics"]

    return run


def check(detailed, expression, expected, messages, fields=None):
    value, diagnostics = detailed(expression, fields)
    assert (value, [d["message"] for d in diagnostics]) == (expected, messages), expression


# --- aggregates ------------------------------------------------------------------------------

FIELDS_WITH_MONEY = {"usd": money(1, "USD"), "eur": money(1, "EUR")}


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("sum([])", N(0), []),
        ("sum(['a', true])", N(0), []),
        ("sum([1, null, 2.5])", N("3.5"), []),
        ("sum([0.1, 0.2]) == 0.3", True, []),
        ("sum(null)", None, []),
        ("sum('abc')", None, ["sum: expected array, got string"]),
        ("sum([$usd])", None,
         ["sum: money values are not supported; use moneySum() for currency-safe aggregation"]),
        ("sum([1, 'x', $usd])", None,
         ["sum: money values are not supported; use moneySum() for currency-safe aggregation"]),
        ("avg([$usd, 4])", N(4), []),
        ("avg([])", None, ["avg: no numeric elements"]),
        ("avg(['a', null])", None, ["avg: no numeric elements"]),
        ("avg([1, null, 2])", N("1.5"), []),
        ("avg([1, 2, 2])", N("1.6666666666666666666666666667"), []),
        ("avg(null)", None, []),
        ("count([1, null, 3])", N(2), []),
        ("count([])", N(0), []),
        ("count(null)", None, []),
        ("count('abc')", None, []),
        ("min(5, null, 2)", N(2), []),
        ("max(5, null, 2)", N(5), []),
        ("min(5)", None, ["min: expected array, got number"]),
        ("min([])", None, []),
        ("min([null])", None, []),
        ("min(null, null)", None, []),
        ("min([true])", True, []),
        ("max([[1, 2]])", [N(1), N(2)], []),
        ("min([1, 'a'])", None, ["min: mixed types"]),
        ("max([true, false])", None, ["max: mixed types"]),
        ("min($usd, $usd)", None, ["min: mixed types"]),
        ("min(['b', 'a', 'ab'])", "a", []),
        ("max(['B', 'a'])", "a", []),
        ("max(2, 2.00, 1)", N(2), []),
        ("max(@2024-01-01, @2024-01-01T00:00:00)", DATE("2024-01-01"), []),
        ("min(@2024-01-02, @2024-01-01T23:59:59)", DATETIME("2024-01-01T23:59:59"), []),
        ("every([], $ > 0)", True, []),
        ("some([], $ > 0)", False, []),
        ("every([1, null], $)", False, []),
        ("every([1, 'x', [0]], $)", True, []),
        ("some([0, '', []], $)", False, []),
        ("countWhere([0, 1, 'x', ''], $)", N(2), []),
        ("every(null, $ > 0)", None, []),
        ("some(5, $ > 0)", None, ["some: expected array, got number"]),
        ("countWhere('ab', $)", None, ["countWhere: expected array, got string"]),
        ("sumWhere([5, 12, 30, 'x'], $ != 5)", N(42), ["cannot compare string with number"]),
        ("sumWhere([1, 2], $ > 5)", N(0), []),
        ("avgWhere([5, 12, 30], $ > 10)", N(21), []),
        ("avgWhere([1, 2], $ > 5)", None, []),
        ("avgWhere(null, $ > 5)", None, []),
        ("minWhere([5, 12, 30], $ > 10)", N(12), []),
        ("maxWhere([5, null, 12, 30], $ < 20 or $ == null)", N(12), []),
        ("maxWhere([null], true)", None, []),
        ("minWhere([1, 'a'], true)", None, ["minWhere: mixed types"]),
        ("maxWhere(7, true)", None, ["maxWhere: expected array, got number"]),
        ("some([[1, 2], [3]], some($, $ > 2))", True, []),
        ("let x = 10 in countWhere([5, 12, 30], $ > x)", N(2), []),
    ],
)
def test_aggregates(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages, FIELDS_WITH_MONEY)


def test_sum_rejecting_money_carries_its_code(detailed):
    _, diagnostics = detailed("sum([1, $usd])", FIELDS_WITH_MONEY)
    assert diagnostics == [{
        "message": "sum: money values are not supported; use moneySum() for currency-safe "
                   "aggregation",
        "severity": "error",
        "code": "ZUX_SUM_REJECTS_MONEY",
    }]


@pytest.mark.parametrize(
    "expression",
    ["sum([79228162514264337593543950335, 1])", "avg([79228162514264337593543950335, 1])",
     "sumWhere([79228162514264337593543950335, 1], true)",
     "avgWhere([79228162514264337593543950335, 1], true)"],
)
def test_sums_leaving_the_decimal_range_are_null_with_a_diagnostic(detailed, expression):
    name = expression.split("(")[0]
    check(detailed, expression, None, [f"{name}: arithmetic overflow (+)"])


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        # The first decisive element ends the walk: later predicates never run.
        ("every([0, 0], 1 / $ > 0)", False, ["division by zero"]),
        ("some([1, 0], 1 / $ > 0)", True, []),
        ("countWhere([1, 0, 2], 1 / $ > 0)", N(2), ["division by zero"]),
        ("selected(['a', 1], 'a')", True, []),
        ("coalesce(1, 1 / 0)", N(1), []),
        ("coalesce(null, 1 / 0, 2)", N(2), ["division by zero"]),
    ],
)
def test_lazy_evaluation(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages)


# --- logical -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("if(true, 'a', 'b')", "a", []),
        ("if(false, 1, 2)", N(2), []),
        ("if(null, 1, 2)", None, ["if: condition evaluated to null"]),
        ("if(null, 1 / 0, 1 / 0)", None, ["if: condition evaluated to null"]),
        ("if(1, 'a', 'b')", None, ["if: expected boolean, got number"]),
        ("if(true, 1, 1 / 0)", N(1), []),
        ("if(false, 1 / 0, 2)", N(2), []),
        ("coalesce(null, '', 'x')", "", []),
        ("coalesce(null, false)", False, []),
        ("coalesce(null, null)", None, []),
        ("empty(null)", True, []),
        ("empty('')", True, []),
        ("empty([])", True, []),
        ("empty({})", False, []),
        ("empty(0)", False, []),
        ("empty(false)", False, []),
        ("empty(' ')", False, []),
        ("present('')", False, []),
        ("present({})", True, []),
        ("present(0)", True, []),
        ("selected(['a', 'b'], 'b')", True, []),
        ("selected(['a', 'b'], 'c')", False, []),
        ("selected(null, 'a')", False, []),
        ("selected(null, 1 / 0)", False, []),
        ("selected('a', 'a')", None, ["selected: expected array, got string"]),
        ("selected([1, 'a'], 'a')", True, ["cannot compare number with string"]),
        ("selected([1, 2.0], 2)", True, []),
    ],
)
def test_logical(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages)


def test_type_mismatch_of_if_carries_its_kind(detailed):
    _, diagnostics = detailed("if(1, 'a', 'b')")
    assert diagnostics[0]["kind"] == {
        "typeMismatch": {"fnName": "if", "expected": "boolean", "got": "number"}}


# --- type tests and conversions ----------------------------------------------------------------

@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("isNumber(42)", True, []),
        ("isNumber('42')", False, []),
        ("isString('')", True, []),
        ("isString(null)", False, []),
        ("isDate(@2025-07-10)", True, []),
        ("isDate(@2025-07-10T08:00:00)", True, []),
        ("isDate('2025-07-10')", False, []),
        ("isNull(null)", True, []),
        ("isNull('')", False, []),
        ("typeOf($eur)", "money", []),
        ("typeOf(null)", "null", []),
        ("typeOf({a: 1})", "object", []),
        ("typeOf(@2025-07-10T08:00:00)", "date", []),
        ("typeOf([1])", "array", []),
        ("number(' 42 ')", N(42), []),
        ("number('\u00a0-1_000.50\t')", N("-1000.5"), []),
        ("number('12abc')", None, ["number: cannot parse '12abc'"]),
        ("number(' 1e3 ')", None, ["number: cannot parse ' 1e3 '"]),
        ("number('')", None, ["number: cannot parse ''"]),
        ("number(true)", N(1), []),
        ("number(false)", N(0), []),
        ("number(2.50)", N("2.50"), []),
        ("number(null)", None, []),
        ("number([1])", None, ["number: expected number, string, boolean, or null, got array"]),
        ("number($eur)", None, ["number: expected number, string, boolean, or null, got money"]),
        ("string(2.50)", "2.5", []),
        ("string(-0.0)", "0", []),
        ("string(null)", "", []),
        ("string(true)", "true", []),
        ("string(@2025-07-10)", "2025-07-10", []),
        ("string(@2025-07-10T08:30:00)", "2025-07-10T08:30:00", []),
        ("string([1, 'a'])", "[1, a]", []),
        ("string($eur)", "1 EUR", []),
        ("boolean('true')", True, []),
        ("boolean('false')", False, []),
        ("boolean('TRUE')", None, ["boolean: cannot convert 'TRUE'"]),
        ("boolean(0.0)", False, []),
        ("boolean(-3)", True, []),
        ("boolean(null)", False, []),
        ("boolean([])", None, ["boolean: expected boolean, number, string, or null, got array"]),
        ("date('2025-07-10')", DATE("2025-07-10"), []),
        ("date('2025-07-10T08:30:00')", DATETIME("2025-07-10T08:30:00"), []),
        ("date('2025-02-29')", None, ["date: cannot parse '2025-02-29'"]),
        ("date('soon')", None, ["date: cannot parse 'soon'"]),
        ("date(@2024-02-29)", DATE("2024-02-29"), []),
        ("date(null)", None, []),
        ("date(20250710)", None, ["date: expected date or string, got number"]),
    ],
)
def test_types_and_conversions(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages, FIELDS_WITH_MONEY)


# --- strings -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("length(null)", N(0), []),
        ("length('h\u00e9llo')", N(5), []),
        ("length('\U0001F600')", N(1), []),
        ("length([1, null])", N(2), []),
        ("length(5)", None, ["length: expected string or array, got number"]),
        ("contains(null, 'a')", None, []),
        ("contains('abc', null)", None, []),
        ("contains('abc', '')", True, []),
        ("contains('abc', 'B')", False, []),
        ("startsWith('abc', 5)", None, ["startsWith: expected string, got number"]),
        ("startsWith('hello', 'he')", True, []),
        ("startsWith('hello', '')", True, []),
        ("endsWith('report.pdf', '.pdf')", True, []),
        ("endsWith('pdf', 'x.pdf')", False, []),
        ("endsWith(1, 'a')", None, ["endsWith: expected string, got number"]),
        ("substring('abcdef', 2, 3)", "bcd", []),
        ("substring('abcdef', 4)", "def", []),
        ("substring('abcdef', 0, 2)", "ab", []),
        ("substring('abcdef', -5, 2)", "ab", []),
        ("substring('abc', 2.9)", "bc", []),
        ("substring('abc', 4, 'x')", "", []),
        ("substring('abc', 2, -1)", "", []),
        ("substring('abc', 2, 100)", "bc", []),
        ("substring('h\u00e9llo', 2, 2)", "\u00e9l", []),
        ("substring('abc', 1, null)", None, []),
        ("substring('abc', 1, 'x')", None, ["substring: expected number, got string"]),
        ("substring(null, 1)", None, []),
        ("substring('abc', '1')", None, ["substring: expected number, got string"]),
        # Positions beyond 64 bits saturate: a huge start lies past the text, a huge length runs
        # to its end, a hugely negative start is the first character.
        ("substring('abc', 100000000000000000000000)", "", []),
        ("substring('abc', 100000000000000000000000, 1)", "", []),
        ("substring('abc', 2, 100000000000000000000000)", "bc", []),
        ("substring('abc', -100000000000000000000000, 2)", "ab", []),
        ("substring('abc', 1, -100000000000000000000000)", "", []),
        ("replace('a-b-c', '-', '')", "abc", []),
        ("replace('abc', '', '-')", "-a-b-c-", []),
        ("replace('', '', '-')", "-", []),
        ("replace('h\u00e9', '', '.')", ".h.\u00e9.", []),
        ("replace('aaa', 'aa', 'b')", "ba", []),
        ("replace('a.c', '.', 'b')", "abc", []),
        ("replace(null, 'a', 'b')", None, []),
        ("replace('a', 'a', null)", None, []),
        ("replace('a', 1, 'b')", None, ["replace: expected string, got number"]),
        ("upper('stra\u00dfe')", "STRASSE", []),
        ("upper('hello')", "HELLO", []),
        ("lower('HeLLo')", "hello", []),
        ("lower('\u039f\u0394\u039f\u03a3')", "\u03bf\u03b4\u03bf\u03c2", []),
        ("upper(1)", None, ["upper: expected string, got number"]),
        ("trim(' \u00a0x\t')", "x", []),
        ("trim('\u3000a b\u2028')", "a b", []),
        ("trim(null)", None, []),
        ("format('{0} of {1}', 3, 10)", "3 of 10", []),
        ("format('{0}', null)", "null", []),
        ("format('{0}{0}', 'a')", "aa", []),
        ("format('{1}', 'a')", "{1}", []),
        ("format('{0}', '{1}', 'x')", "x", []),
        ("format('{1}', 'x', '{0}')", "{0}", []),
        # Inserted text forms placeholders with its neighbours too; "{01}" is no placeholder.
        ("format('{{0}}', '1', 'x')", "x", []),
        ("format('{0}1}', '{', 'x')", "x", []),
        ("format('{01}{1}', 'a', 'b')", "{01}b", []),
        ("format('{10}{1}', 'a', 'b')", "{10}b", []),
        ("format('%s and %s', 1)", "1 and %s", []),
        ("format('%s and %s', 1, 2)", "1 and 2", []),
        ("format('%s', '%s', 'x')", "%s", []),
        ("format('{0} %s', 'a')", "a a", []),
        ("format('{0}', 2.50, @2025-07-10)", "2.5", []),
        ("format('{0}|{1}', [1, 'a'], {k: true})", "[1, a]|{k: true}", []),
        ("format(null, 1)", None, []),
        ("format(1, 1)", None, ["format: expected string, got number"]),
    ],
)
def test_strings(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages)


def test_built_texts_are_bounded(detailed):
    # Each numbered placeholder doubles the text; formatting stops with a diagnostic instead of
    # allocating without bound.
    values = ", ".join(f"'{{{i + 1}}}{{{i + 1}}}'" for i in range(40))
    check(detailed, f"format('{{0}}', {values}, 'x')", None, ["format: result too long"])
    # Replacement results are bounded by the alloc budget (1 GiB): 40,000 insertions of 40,000
    # bytes are refused before anything is built.
    fields = {"text": "a" * 40000, "with": "b" * 40000}
    check(detailed, "replace($text, '', $with)", None, ["budget exceeded (alloc)"], fields)
    check(detailed, "replace($text, 'a', $with)", None, ["budget exceeded (alloc)"], fields)
    value, _ = detailed("replace($text, 'a', 'bb')", fields)
    assert value == "b" * 80000
    # Below the budget a result may be larger than the inputs' 64 MiB.
    fields = {"text": "a" * 7000, "with": "b" * 10000}
    value, messages = detailed("replace($text, 'a', $with)", fields)
    assert (len(value), set(value), messages) == (70_000_000, {"b"}, [])


# Texts of more than 1 MiB are case-mapped in pieces; a cut may only fall where no context
# crosses it. Python's own full case mapping (final sigma included) is the oracle. The capital
# sigmas and combining marks sit just around the 1 MiB cuts, where a wrong cut would show.
MIB = 1 << 20


@pytest.mark.parametrize("text", [
    "\u00c9" * (MIB // 2 + 5) + "\u039f\u03a3 \u03a3\u039f" + "\u00e9" * MIB,
    "\u0391" * (MIB // 2 - 1) + "\u03a3" + "\u0301" * 40 + "\u03a3" + "\u0391" * (MIB // 2),
    "\u0391" * (MIB // 2) + "\u03a3\u03a3" + "\u0430" * MIB + "\u03a3",
    "\u0130" * (MIB // 2 + 1) + "\u00df" * MIB,
    "\u03a3" * (MIB + 9),
])
@pytest.mark.parametrize("function", ["lower", "upper"])
def test_long_non_ascii_texts_map_as_a_whole(native, text, function):
    expected = text.lower() if function == "lower" else text.upper()
    assert native.eval_zux(f"{function}($s)", {"s": text}) == expected


def test_format_rewrites_are_bounded(detailed):
    # Doubling placeholders build a text of tens of megabytes, then every further placeholder
    # would rewrite all of it: refused with a diagnostic instead of rewriting it hundreds of times.
    doubling = [f"'{{{i + 1}}}{{{i + 1}}}'" for i in range(22)] + ["'{99}'"]
    later = "".join(f"{{{i}}}" for i in range(23, 223))
    values = ", ".join(doubling + ["'x'"] * 200)
    check(detailed, f"format('{{0}}{later}', {values})", None, ["format: result too long"])


# --- matches -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "value, pattern, expected",
    [
        ("abc", "b", True),
        ("abc", "^b", False),
        ("abc", "c$", True),
        ("abc123", "[0-9]+", True),
        # Shorthand classes are Unicode-aware, outside and inside brackets.
        ("\u0663", r"^\d$", True),          # ARABIC-INDIC DIGIT THREE
        ("\u0663", r"^[\d]$", True),
        ("\u0663", r"^\D$", False),
        ("\u0663", r"^[^\d]$", False),
        ("x", r"^[\D]$", True),
        ("\u00bd", r"^\d$", False),         # VULGAR FRACTION ONE HALF is no decimal digit
        ("\u3000", r"^\s$", True),          # IDEOGRAPHIC SPACE
        ("\u00a0", r"^[\s]$", True),
        ("\u2028", r"^\S$", False),
        ("a\u3000b", r"^\S[\S]\S$", False),
        ("\u00e9", r"^\w$", True),
        ("\u00e9t\u00e9", r"^[\w]+$", True),
        ("\u0416", r"^\w$", True),          # CYRILLIC CAPITAL LETTER ZHE
        ("e\u0301", r"^\w+$", True),        # combining acute accent is a mark
        ("_", r"^\w$", True),
        ("\u200d", r"^\w$", True),          # ZERO WIDTH JOINER (Join_Control)
        ("-", r"^\w$", False),
        ("\u00e9", r"^\W$", False),
        ("-", r"^[\W]$", True),
        # A dash after an expanded class stays a literal dash, as before expansion.
        ("\u0663-", r"^[\d-]+$", True),
        ("\u0663-x", r"^[\d-x]+$", True),
        ("w", r"^[\d-x]+$", False),
        ("\u0663a", r"^[a\dz]+$", True),
        # Escaped backslashes and quoted text are no shorthand.
        ("\\d", r"^\\d$", True),
        ("\u0663", r"^\\d$", False),
        ("a\\db", r"\Q\d\E", True),
        ("3", r"\Q\d\E", False),
        ("[:x", r"^[[:alpha:]:\[]+$", True),
        ("\u00e9", r"^\pL$", True),
        ("\u00e9", r"^[\p{Lu}\p{Ll}]$", True),
        ("ABC", r"(?i)^abc$", True),
    ],
)
def test_matches(detailed, value, pattern, expected):
    value, diagnostics = detailed("matches($v, $p)", {"v": value, "p": pattern})
    assert (value, diagnostics) == (expected, [])


@pytest.mark.parametrize(
    "pattern",
    ["(", "(?=a)", "(?!a)", "(?<=a)b", "(a)\\1", "[a-\\d]", "a{1001}",
     # Past the compiled-program limit.
     "(?:\\pL){200}", "\\w{400}",
     # Past the pattern-length limit once each shorthand is spelled out as Unicode ranges.
     pytest.param("\\w" * 20000, id="20000 words"),
     pytest.param("[\\w\\W]" * 100, id="100 any-character classes")],
)
def test_matches_rejects_patterns_with_the_engine_error(detailed, pattern):
    value, diagnostics = detailed("matches('abc', $p)", {"p": pattern})
    assert value is None
    assert len(diagnostics) == 1
    # A pattern of more than 200 characters is quoted by its first 200 and "…".
    quoted = pattern if len(pattern) <= 200 else pattern[:200] + "\u2026"
    prefix = f"matches: invalid regex pattern '{quoted}': "
    message = diagnostics[0]["message"]
    assert message.startswith(prefix) and len(message) > len(prefix)
    # The engine's text speaks of the pattern as written, never of its Unicode expansion.
    assert "\\x{" not in message


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("matches(null, '(')", None, []),
        ("matches('a', null)", None, []),
        ("matches(1, 'a')", None, ["matches: expected string, got number"]),
        ("matches('a', 1)", None, ["matches: expected string, got number"]),
        # More distinct patterns in one evaluation than it keeps compiled.
        ("countWhere(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', "
         "'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 'A', 'B', 'C', 'D', 'E', 'F', 'G', "
         "'H', 'I', 'J', 'K', 'L'], matches($, '^' & $ & '$') and matches($ & '!', '^' & $ & '!$') "
         "and not matches(upper($) & 'x', '^' & $ & 'x$'))",
         N(26), []),
        ("countWhere(['a1', 'b', 'c2'], matches($, '\\\\d'))", N(2), []),
        ("countWhere(['ab', 'a(', 'b'], matches('ab', $))", N(2),
         ["matches: invalid regex pattern 'a(': missing ): a("]),
    ],
)
def test_matches_arguments_and_repeated_use(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages)


# --- numeric -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("round(2.5)", N(2), []),
        ("round(3.5)", N(4), []),
        ("round(-2.5)", N(-2), []),
        ("round(3.456, 2)", N("3.46"), []),
        ("round(3.445, 2)", N("3.44"), []),
        ("round(3.7, -1)", N(4), []),
        ("round(3.7, 0.9)", N(4), []),
        ("round(3.75, 1.9)", N("3.8"), []),
        ("round(3.7, null)", None, []),
        ("round(null, 2)", None, []),
        ("round('1')", None, ["round: expected number, got string"]),
        ("round(3.7, '1')", None, ["round: expected number, got string"]),
        ("string(round(-0.4))", "0", []),
        # A precision at or above the value's scale leaves it unchanged, however large.
        ("round(1.25, 2)", N("1.25"), []),
        ("round(1.25, 3)", N("1.25"), []),
        ("round(1.25, 29)", N("1.25"), []),
        ("round(1.25, 2147483647)", N("1.25"), []),
        ("round(1.25, 2147483647.9)", N("1.25"), []),
        ("round(1.75, 2147483648)", N("1.75"), []),
        ("round(1.25, 100000000000000000000000)", N("1.25"), []),
        ("round(1.25, -100000000000000000000000)", N(1), []),
        ("round(0.1234567890123456789012345678, 27)", N("0.123456789012345678901234568"), []),
        ("floor(-2.3)", N(-3), []),
        ("floor(2.7)", N(2), []),
        ("floor(5)", N(5), []),
        ("ceil(-2.7)", N(-2), []),
        ("ceil(2.1)", N(3), []),
        ("string(ceil(-0.5))", "0", []),
        ("abs(-0)", N(0), []),
        ("string(abs(-0.0))", "0", []),
        ("abs(-5.5)", N("5.5"), []),
        ("floor('1')", None, ["floor: expected number, got string"]),
        ("ceil(true)", None, ["ceil: expected number, got boolean"]),
        ("abs(null)", None, []),
        ("power(2, 10)", N(1024), []),
        ("power(2, 2.5)", N(4), []),
        ("power(0, 0)", N(1), []),
        ("power(1.5, 3)", N("3.375"), []),
        ("power(-2, 3)", N(-8), []),
        ("power(2, 96)", None, ["power: overflow"]),
        ("power(2, 95)", N(2 ** 95), []),
        ("power(2, 10001)", None, ["power: exponent too large"]),
        ("power(1, 10000)", N(1), []),
        ("power(10, 29)", None, ["power: overflow"]),
        ("power(2, -1)", N("0.5"), []),
        ("power(4, -0.5)", N("0.5"), []),
        ("power(0, -1)", None, ["power: overflow"]),
        ("power(-8, -0.5)", None, ["power: overflow"]),
        # Exponents beyond 64 bits take the double-precision path.
        ("power(2, 100000000000000000000000)", None, ["power: overflow"]),
        ("power(1, 100000000000000000000000)", N(1), []),
        ("power(0.5, 100000000000000000000000)", N(0), []),
        ("power(null, 2)", None, []),
        ("power(2, null)", None, []),
        ("power('2', 2)", None, ["power: expected number, got string"]),
    ],
)
def test_numeric(detailed, expression, expected, messages):
    check(detailed, expression, expected, messages)


# --- the catalog's examples ----------------------------------------------------------------

# Families built apart from this file's; their examples are checked once they are built.
OTHER_FAMILIES = {"date", "money", "locale", "mip", "repeat"}
# Examples that need context only a full evaluation host holds (a locale, runtime metadata,
# repeat frames); the Python expression functions cannot supply it.
NEEDS_HOST_CONTEXT = {"prev", "parent"}
FIXED_NOW = "2026-03-20T00:00:00"

EXAMPLE_FIELDS = {
    "items": [{"amount": 500}, {"amount": 700}, {"amount": 300}],
    "current": 3,
    "total": 10,
    "name": "Orlani",
    "age": 30,
    "preferredName": None,
    "firstName": "Orlani",
    "birthDate": {"__zux_type__": "date", "value": "1990-01-15"},
    "email": "orlani@example.org",
    "spouseName": None,
}
EXAMPLE_INSTANCES = {"lookup": {"rates": {"usd": 1.08}}}
EXAMPLE_MIP_STATES = {"spouseName": {"relevant": False}, "email": {"required": True}}


def catalog_examples():
    from quorvane import _native

    records = _native.list_builtin_functions()
    categories = {r["name"]: r["category"] for r in records}
    for record in records:
        for example in record["examples"]:
            yield pytest.param(record, example, categories, id=example["expression"])


def same_json(actual, expected):
    """Equality of JSON values by value, where a boolean is never a number."""
    if isinstance(expected, bool) or isinstance(actual, bool):
        return type(actual) is type(expected) and actual == expected
    if isinstance(expected, (int, float)):
        return (isinstance(actual, (int, float, Decimal))
                and Decimal(str(actual)) == Decimal(str(expected)))
    if isinstance(expected, list):
        return (isinstance(actual, list) and len(actual) == len(expected)
                and all(same_json(a, e) for a, e in zip(actual, expected)))
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and actual.keys() == expected.keys()
                and all(same_json(actual[k], expected[k]) for k in expected))
    return actual == expected


def untag(value):
    """`eval_zux_detailed`'s tagged value in the plain form `eval_zux` gives."""
    if isinstance(value, dict):
        tag = value.get("__zux_type__")
        if tag == "number":
            return Decimal(value["value"])
        if tag in ("date", "datetime"):
            return value["value"]
        if tag == "money":
            return {"amount": Decimal(value["amount"]), "currency": value["currency"]}
        return {k: untag(v) for k, v in value.items()}
    if isinstance(value, list):
        return [untag(v) for v in value]
    return value


@pytest.mark.parametrize("record, example, categories", list(catalog_examples()))
def test_catalog_example(native, record, example, categories):
    """Every documented example gives its documented result (field references read the
    example fields above; field states and instances go through `eval_zux_detailed`)."""
    name = record["name"]
    expression = example["expression"]
    if name in NEEDS_HOST_CONTEXT:
        pytest.skip(f"{name}: its example needs a host locale, runtime metadata or repeat frames")
    try:
        detailed = native.eval_zux_detailed(expression, EXAMPLE_FIELDS, EXAMPLE_INSTANCES,
                                            EXAMPLE_MIP_STATES, None, FIXED_NOW)
        if record["category"] == "mip" or name == "instance":
            value = untag(detailed["value"])
        else:
            value = native.eval_zux(expression, EXAMPLE_FIELDS)
    except NotImplementedError as e:
        pytest.skip(str(e))
    for d in detailed["diagnostics"]:
        message = d["message"]
        if message.startswith("internal: builtin '"):
            missing = message.split("'")[1]
            if categories.get(missing) in OTHER_FAMILIES or missing == "instance":
                pytest.skip(f"{missing}: not built yet")
    assert same_json(value, example["result"]), (expression, value, example["result"])


def test_text_search_is_linear_on_hostile_texts(native):
    # A 4 MiB text of one letter and a 256 KiB needle of the same letter ending in another: a
    # search that compares the needle at every position does a trillion comparisons.
    expression = (
        f"let t = '{'a' * 1024}' in " + "let t = t & t in " * 12
        + f"let n = '{'a' * 1024}' in " + "let n = n & n in " * 8
        + "let n = n & 'b' in "
        + "[contains(t, n), contains(t & 'b', n), length(replace(t, n, 'x')), "
        + "length(replace(t & 'b', n, 'x')), length(format(t & '{0}' & t, n))]"
    )
    text = "a" * (4 << 20)
    needle = "a" * (256 << 10) + "b"
    expected = [needle in text, needle in text + "b", len(text.replace(needle, "x")),
                len((text + "b").replace(needle, "x")), len(text + needle + text)]
    assert expected == [False, True, 4 << 20, (4 << 20) - (256 << 10) + 1, (8 << 20) + len(needle)]
    assert native.eval_zux(expression, None) == expected
