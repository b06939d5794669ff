"""prepare_expression growth: N group references against N field paths, N = 1,000 to 16,000.

Each size builds an expression of N sums over group fields (`sum(gI.fI)`) and N field paths
(`gI[0].fI`), so every path is rewritten once. Sizes run interleaved, round by round, with the
garbage collector off while timed; prints the median ms per call, µs per reference and the
per-reference growth against N = 1,000 (about 1.0: linear; 16 at N = 16,000 would be quadratic).
The result is checked first against what applying the paths one by one gives.

    .venv/bin/python bench/prepare_expression_bench.py [--rounds R]
"""

import argparse
import gc
import statistics
import time

from quorvane import _native

SIZES = (1000, 2000, 4000, 8000, 16000)


def options(n):
    return {"expression": " + ".join(f"sum(g{i}.f{i})" for i in range(n)),
            "fieldPaths": [f"g{i}[0].f{i}" for i in range(n)]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    rounds = parser.parse_args().rounds
    cases = {n: options(n) for n in SIZES}
    for n, case in cases.items():
        expected = " + ".join(f"sum($g{i}[*].f{i})" for i in range(n))
        assert _native.prepare_expression(case) == expected, n
    times = {n: [] for n in SIZES}
    for _ in range(rounds):
        for n in SIZES:
            gc.disable()
            start = time.perf_counter()
            _native.prepare_expression(cases[n])
            times[n].append(time.perf_counter() - start)
            gc.enable()
    base = statistics.median(times[SIZES[0]]) / SIZES[0]
    print(f"{'N':>7} {'bytes':>9} {'ms/call':>9} {'µs/ref':>8} {'growth':>7}")
    for n in SIZES:
        median = statistics.median(times[n])
        size = len(cases[n]["expression"]) + sum(len(p) for p in cases[n]["fieldPaths"])
        print(f"{n:>7} {size:>9} {median * 1e3:>9.2f} {median / n * 1e6:>8.2f} {median / n / base:>7.2f}")


if __name__ == "__main__":
    main()
