"""What one evaluation step costs, builtin by builtin and operator by operator: the time an
expression takes to spend its whole step budget (100,000,000 steps) while it repeats one
operation, divided by the budget.

Each case repeats its operation inside three nested predicates over a let-bound array of a
thousand elements (a billion repetitions, far more than the budget pays for), so the expression
stays a few hundred bytes and ends with "budget exceeded (steps)" (besides the warnings its
operation may give). A case that ends otherwise is marked: its figure is then no step cost. The README promises about 2 to 45 ns a step (several
seconds at most for one expression), and so tens of seconds at most for a call that spends its
ten budgets (`execute_mapping_doc`, `apply_migrations_to_response_data`,
`evaluate_screener_document_py`); the last lines time such a mapping call: ten rules, each an
expression that spends its budget.

Each case runs alone in a fresh interpreter (so one case's memory does not slow the next),
--rounds times, and the median is printed with the slowest case. With `PYTHONPATH=DIR` pointing
at another build's `quorvane/` the same figures come from that build.

    .venv/bin/python bench/step_costs_bench.py [--rounds N] [--only SUBSTRING]
"""

import argparse
import json
import statistics
import subprocess
import sys

STEPS = 100_000_000  # the per-expression budget (README, Limits)

ONES = "[" + ",".join(["1"] * 1000) + "]"
WIDE = "1.000000000000000000000000001"        # 27 fractional digits
WIDE_HALF = "1.5000000000000000000000000015"  # a coefficient of 29 digits, scale 28


def repeat(body: str, lets: str = "") -> str:
    """`body` evaluated a billion times: far past the step budget."""
    return (f"let a = {ONES} in {lets}"
            f"countWhere(a, countWhere(a, countWhere(a, {body})))")


# name -> (expression, fields): the operation repeated, and the data it reads.
CASES = {
    # Node walking alone: the cheapest and the commonest steps.
    "nested predicates": (repeat("$ > 0"), {}),
    "arithmetic, short numbers": (repeat("$ * 3 + 2 > 0"), {}),
    # Exact-decimal arithmetic whose results drop fractional digits to fit 96 bits.
    "multiply, 28 digits": (repeat(f"x * x > 0", f"let x = {WIDE} in "), {}),
    "add, 28 digits": (repeat("x + y > 0", f"let x = {WIDE_HALF} in let y = 12345.{'7' * 24} in "), {}),
    "divide, 28 digits": (repeat("x / y > 0", f"let x = {WIDE} in let y = 3 in "), {}),
    "divide by a wide divisor": (repeat("x / y > 0", f"let x = 7 in let y = {WIDE_HALF} in "), {}),
    "modulo, scales apart": (repeat("x % y >= 0", f"let x = 79228162514264337593543950335 in let y = 0.{'0' * 27}7 in "), {}),
    "compare, scales apart": (repeat("x > y", f"let x = {WIDE} in let y = 7 in "), {}),
    "power, 28 digits": (repeat(f"power(x, 9999) > 0", f"let x = {WIDE} in "), {}),
    "round, 28 digits": (repeat(f"round(x, 1) > 0", f"let x = {WIDE} in "), {}),
    # Aggregates over a column read again and again.
    "sum of wide numbers (issue case)": (
        f"let b = $source.b * {WIDE} in countWhere($source.a, countWhere($source.a, sum(b) > 0) > 0)",
        {"source": {"a": list(range(200)), "b": [1.5] * 10000}}),
    "sum of short numbers": (repeat("sum(b) > 0", "let b = $b in "), {"b": list(range(10000))}),
    "avg": (repeat("avg(b) > 0", "let b = $b in "), {"b": list(range(10000))}),
    "min": (repeat("min(b) >= 0", "let b = $b in "), {"b": list(range(10000))}),
    "max of texts": (repeat("max(b) != ''", "let b = $b in "), {"b": [f"text {i}" for i in range(10000)]}),
    "count": (repeat("count(b) > 0", "let b = $b in "), {"b": list(range(10000))}),
    "selected": (repeat("selected(b, -1)", "let b = $b in "), {"b": list(range(10000))}),
    "membership": (repeat("-1 in b", "let b = $b in "), {"b": list(range(10000))}),
    "equality of arrays": (repeat("b = c", "let b = $b in let c = $b in "), {"b": list(range(10000))}),
    "equality of objects": (repeat("b = c", "let b = $o in let c = $o in "),
                            {"o": {f"k{i}": i for i in range(10000)}}),
    "moneySum": (repeat("moneyAmount(moneySum(b)) > 0", "let b = $b in "),
                 {"b": [{"$type": "money", "amount": "1.25", "currency": "EUR"}] * 10000}),
    "sum of wide money": (repeat("moneyAmount(moneySum(b)) > 0", "let b = $b in "),
                          {"b": [{"$type": "money", "amount": WIDE_HALF, "currency": "EUR"}] * 10000}),
    # Builtins whose work is text or a library call.
    "number of a long text": (repeat("number(s) > 0", "let s = $s in "), {"s": "1." + "0" * 100000}),
    "string of a wide number": (repeat(f"string(x) != ''", f"let x = {WIDE} in "), {}),
    "formatNumber": (repeat("formatNumber(1234.5, 'de') != ''"), {}),
    "formatNumber, wide": (repeat(f"formatNumber(x, 'de') != ''", f"let x = {WIDE} in "), {}),
    "formatDate": (repeat("formatDate(@2025-01-15, 'long', 'fr') != ''"), {}),
    "pluralCategory": (repeat("pluralCategory(3, 'ru') != ''"), {}),
    "locale": (repeat("locale() != null"), {}),
    "dateAdd": (repeat("dateAdd(@2025-01-15, 3, 'months') != null"), {}),
    "dateDiff": (repeat("dateDiff(@2025-01-15, @2020-03-01, 'days') > 0"), {}),
    "duration": (repeat("duration('P1Y2M3DT4H5M6S') != null"), {}),
    "time": (repeat("time(10, 30, 0) != null"), {}),
    "year of text": (repeat("year('2025-01-15T10:30:00') > 0"), {}),
    "typeOf": (repeat("typeOf($) != ''"), {}),
}

CHILD = """
import json, resource, sys, time
from quorvane import _native
expression, fields = json.loads(sys.stdin.read())
cpu = resource.getrusage(resource.RUSAGE_SELF).ru_utime
result = _native.eval_zux_detailed(expression, fields)
cpu = resource.getrusage(resource.RUSAGE_SELF).ru_utime - cpu
spent = result["value"] is None and {"message": "budget exceeded (steps)", "severity": "error"} in result["diagnostics"]
print(json.dumps({"cpu": cpu, "spent": spent}))
"""

# Ten mapping rules, each an expression that spends its own budget: the call's ten budgets.
MAPPING_CHILD = """
import json, resource, sys
from quorvane import _native
rule = ("let b = $source.b * %s in "
        "countWhere($source.a, countWhere($source.a, sum(b) > 0) > 0)")
doc = {"rules": [{"targetPath": f"x{i}", "transform": "expression", "expression": rule}
                 for i in range(10)]}
source = {"a": list(range(200)), "b": [1.5] * 10000}
cpu = resource.getrusage(resource.RUSAGE_SELF).ru_utime
result = _native.execute_mapping_doc(doc, source, "forward")
cpu = resource.getrusage(resource.RUSAGE_SELF).ru_utime - cpu
print(json.dumps({"cpu": cpu, "diagnostics": len(result["diagnostics"])}))
""" % WIDE


def run(code: str, payload: str) -> dict:
    done = subprocess.run([sys.executable, "-c", code], input=payload, capture_output=True,
                          text=True, timeout=900)
    if done.returncode != 0:
        raise SystemExit(done.stderr[-2000:])
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", default="")
    parser.add_argument("--no-mapping", action="store_true")
    args = parser.parse_args()
    print(f"{'case':<36}{'cpu s':>8}{'ns/step':>9}  ended")
    worst = (0.0, "")
    for name, (expression, fields) in CASES.items():
        if args.only not in name:
            continue
        runs = [run(CHILD, json.dumps([expression, fields])) for _ in range(args.rounds)]
        cpu = statistics.median(r["cpu"] for r in runs)
        spent = all(r["spent"] for r in runs)
        per_step = cpu * 1e9 / STEPS
        print(f"{name:<36}{cpu:>8.2f}{per_step:>9.1f}  {'budget' if spent else 'RESULT (no step cost)'}")
        if spent:
            worst = max(worst, (per_step, name))
    print(f"dearest step: {worst[0]:.1f} ns ({worst[1]}); goal: at most about 45 ns")
    if not args.no_mapping and not args.only:
        mapping = [run(MAPPING_CHILD, "") for _ in range(args.rounds)]
        cpu = statistics.median(r["cpu"] for r in mapping)
        print(f"execute_mapping_doc, ten rules that spend their budgets: {cpu:.2f} s CPU "
              f"(goal: tens of seconds at most)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
