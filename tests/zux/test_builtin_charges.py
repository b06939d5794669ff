"""Builtins and operators count their work on the evaluation's step budget: the text builtins the
bytes they scan or write, and `matches` the text's bytes times the regex program's size; the
aggregates every element they read; exact-decimal arithmetic the digits it works through; the
builtins whose calls take many steps' time (locale rules, formatting) their fixed work. A short expression that
searches a long text again and again, or matches it against a large program, then ends at the
per-expression budget ("budget exceeded (steps)", value null) after a few seconds at most,
instead of minutes.

Each hostile expression runs in a child interpreter; the tests assert the outcome and the
budget's diagnostic. The timeout only guards against a call that does not end."""

import json
import subprocess
import sys

import pytest

from quorvane import _native

BUDGET = [{"message": "budget exceeded (steps)", "severity": "error"}]

# A 128 KiB text built by fourteen doublings of eight characters: the expression stays small.
LETS = "let s0 = 'abcdefgh' in " + "".join(f"let s{i} = s{i - 1} & s{i - 1} in " for i in range(1, 15))
FORTY = "[" + ",".join(["1"] * 40) + "]"
TWENTY = "[" + ",".join(["1"] * 20) + "]"

CHILD = """
import json, sys
from quorvane import _native
print(json.dumps(_native.eval_zux_detailed(sys.argv[1], {})))
"""


@pytest.mark.parametrize("body", [
    # A program of about 10,000 instructions over 128 KiB, five times.
    "countWhere([1,1,1,1,1,1,1,1,1,1], matches(s14, '(.*){1000}'))",
    # 32,000 searches of the whole text, each run to its end (no match): the reads of the text
    # alone count about 65 million steps, within the budget, while the searches take seconds.
    f"let a = {FORTY} in let b = {TWENTY} in countWhere(b, countWhere(a, countWhere(a, contains(s14, 'hgfedcba'))) > 0)",
    # The same with the other text builtins that read all of it.
    f"let a = {FORTY} in let b = {TWENTY} in countWhere(b, countWhere(a, countWhere(a, length(s14) > 0)) > 0)",
    f"let a = {FORTY} in let b = {TWENTY} in countWhere(b, countWhere(a, countWhere(a, upper(s14) = s14)) > 0)",
    f"let a = {FORTY} in let b = {TWENTY} in countWhere(b, countWhere(a, countWhere(a, substring(s14, 131000) = 'a')) > 0)",
    f"let a = {FORTY} in let b = {TWENTY} in countWhere(b, countWhere(a, countWhere(a, replace(s14, 'x', 'y') = s14)) > 0)",
])
def test_repeated_work_on_a_long_text_ends_at_the_budget(body):
    expression = LETS + body
    assert len(expression) < 1000
    done = subprocess.run([sys.executable, "-c", CHILD, expression], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == {"value": None, "diagnostics": BUDGET}


WIDE = "1.000000000000000000000000001"  # 27 fractional digits: products drop 26 or more

CHILD_WITH_FIELDS = """
import json, sys
from quorvane import _native
expression, fields = json.loads(sys.stdin.read())
print(json.dumps(_native.eval_zux_detailed(expression, fields)))
"""


@pytest.mark.parametrize("expression, fields", [
    # Each product of two 27-place numbers drops 26 digits and rounds: 27 steps besides its
    # three nodes. Four million of them pass the budget, where the nodes alone count 20 million.
    (f"let x = {WIDE} in countWhere($a, countWhere($a, x * x > 0))", {"a": [1] * 2000}),
    # Each power squares and multiplies 27 times, every product counting its digits.
    (f"let x = {WIDE} in countWhere($a, power(x, 9999) > 0)", {"a": [1] * 200000}),
    # Each sum reads its thousand elements: a step each, besides the reference's 500.
    ("let b = $b in countWhere($a, sum(b) > 0)", {"a": [1] * 100000, "b": list(range(1000))}),
    ("let b = $b in countWhere($a, moneyAmount(moneySum(b)) > 0)",
     {"a": [1] * 100000, "b": [{"$type": "money", "amount": "1.25", "currency": "EUR"}] * 1000}),
    # A locale's plural rules are built for every call: 800 steps each.
    ("countWhere($a, countWhere($a, pluralCategory(3, 'ru') = 'few'))", {"a": [1] * 1000}),
])
def test_repeated_arithmetic_and_aggregates_end_at_the_budget(expression, fields):
    # Counted by their nodes alone, each of these would give its count after tens of seconds to
    # minutes; counted by their work, each spends the budget within seconds.
    done = subprocess.run([sys.executable, "-c", CHILD_WITH_FIELDS],
                          input=json.dumps([expression, fields]), capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == {"value": None, "diagnostics": BUDGET}


@pytest.mark.parametrize("expression, data, expected", [
    # Real uses stay far below the budget: a pattern with large Unicode classes over thousands of
    # short texts, and each text builtin once over a long text.
    (r"countWhere($mails, matches($, '^[\\w.+-]+@[\\w-]+\\.[a-z]{2,}$'))",
     {"mails": [f"user{i}@example.org" for i in range(20000)] + ["not a mail"]}, 20000),
    ("matches($s, 'b+c')", {"s": "ab" * 500000 + "c"}, True),
    ("contains($s, 'ba')", {"s": "ab" * 500000}, True),
    ("length(upper($s)) + length(replace($s, 'a', 'x'))", {"s": "ab" * 500000}, 2000000),
    # Aggregates over a million elements, exact arithmetic on wide numbers, locale rules per row.
    ("sum($n) + count($n) + max($n)", {"n": list(range(1000000))},
     499999500000 + 1000000 + 999999),
    (f"countWhere($rows, $ * {WIDE} > 1)", {"rows": list(range(100000))}, 99999),
    ("countWhere($rows, pluralCategory($, 'ru') = 'few')", {"rows": list(range(1000))}, 270),
])
def test_real_work_is_not_refused(expression, data, expected):
    assert _native.eval_zux(expression, data) == expected
