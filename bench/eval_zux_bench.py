"""One-shot expression evaluation: `eval_zux` against two CEL runtimes from PyPI.

Each call parses and evaluates one expression against a 20-field dict, the way an application
calls `eval_zux` once per expression. The same 1,000 distinct expressions (arithmetic,
comparisons, and/or, ternaries, membership, field access and a few builtins) are written once in
ZUX and once in CEL; every engine must give the same result for each before anything is timed.

Peers, installed into the running interpreter's environment by this script when missing:
  - common-expression-language: `cel.evaluate(source, context)`
  - cel-expr-python: `env.compile(source).eval(data=context)` (the environment, with its variable
    declarations, is built once outside the timed loop)

Each round runs every engine over all expressions, the engines in a rotating order, with the
garbage collector off inside the timed region; the figures are medians over the rounds with their
spread (half the interquartile range, relative to the median).

Output: median nanoseconds per call for each engine and the ratios of eval_zux to each peer
(goals: <= 0.3 against common-expression-language, <= 1.0 against cel-expr-python). With
`--baseline DIR` (a folder holding an older build's `quorvane/_native*.so`) that build runs in the
same rounds and the speed-up of this build over it is printed (goal: >= 1.5 against the build
before the conversion work).

Run: .venv/bin/python bench/eval_zux_bench.py [--rounds N] [--baseline DIR]
"""

from __future__ import annotations

import argparse
import gc
import importlib
import importlib.util
import random
import statistics
import subprocess
import sys
import time

from other_build import load_baseline

PEERS = {"cel": "common-expression-language", "cel_expr_python": "cel-expr-python"}


def ensure_peers() -> None:
    missing = [pkg for mod, pkg in PEERS.items() if importlib.util.find_spec(mod) is None]
    if missing:
        print(f"installing peers: {' '.join(missing)}", file=sys.stderr)
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", *missing])
        importlib.invalidate_caches()


def make_fields() -> dict:
    fields = {f"i{n}": 3 * n + 1 for n in range(10)}
    fields.update({f"s{n}": f"v{n}x" for n in range(5)})
    fields.update({"b0": True, "b1": False})
    fields["obj"] = {"x": 7, "y": 11}
    fields["name"] = "Orlani"
    fields["big"] = 1000
    assert len(fields) == 20
    return fields


def make_expressions(count: int, seed: int = 20260320) -> list[tuple[str, str, str]]:
    """(family, ZUX source, CEL source) triples, all distinct."""
    rng = random.Random(seed)

    def i() -> int:
        return rng.randrange(10)

    def k() -> int:
        return rng.randrange(1, 500)

    def s() -> int:
        return rng.randrange(5)

    def arith():
        a, b, x, y = i(), i(), k(), k()
        return f"$i{a} * {x} + $i{b} - {y}", f"i{a} * {x} + i{b} - {y}"

    def modulo():
        a, x, m = i(), k(), rng.randrange(2, 40)
        return f"($i{a} + {x}) % {m}", f"(i{a} + {x}) % {m}"

    def compare():
        a, b, x = i(), i(), k()
        op = rng.choice(["<", ">", "<=", ">=", "==", "!="])
        return f"$i{a} + {x} {op} $i{b} * 3", f"i{a} + {x} {op} i{b} * 3"

    def logic():
        a, b, x, y = i(), i(), k() % 40, k() % 40
        return (f"$i{a} > {x} and $i{b} < {y} or $b1",
                f"i{a} > {x} && i{b} < {y} || b1")

    def ternary():
        a, b, x, y = i(), i(), k() % 40, k()
        return f"$i{a} > {x} ? $i{b} + {y} : {y}", f"i{a} > {x} ? i{b} + {y} : {y}"

    def field_access():
        x, y = k(), k()
        return f"$obj.x * {x} + $obj.y - {y}", f"obj.x * {x} + obj.y - {y}"

    def membership():
        a, x, y = i(), k() % 40, k() % 40
        return f"$i{a} in [1, {x}, {y}, 4]", f"i{a} in [1, {x}, {y}, 4]"

    def strings():
        a, x = s(), k()
        return f"$s{a} == 'v{x % 5}x' or $name == 'N{x}'", f"s{a} == 'v{x % 5}x' || name == 'N{x}'"

    def concat():
        a, x = s(), k()
        return f"$s{a} & '-{x}'", f"s{a} + '-{x}'"

    def builtins():
        a, x = s(), k()
        form = rng.randrange(3)
        if form == 0:
            return f"length($s{a}) + {x}", f"size(s{a}) + {x}"
        if form == 1:
            return f"contains($s{a}, '{x % 5}x')", f"s{a}.contains('{x % 5}x')"
        return f"startsWith($name, 'Or') and $big > {x}", f"name.startsWith('Or') && big > {x}"

    families = [("arith", arith), ("modulo", modulo), ("compare", compare), ("logic", logic),
                ("ternary", ternary), ("field", field_access), ("membership", membership),
                ("strings", strings), ("concat", concat), ("builtins", builtins)]
    seen: set[str] = set()
    out: list[tuple[str, str, str]] = []
    while len(out) < count:
        family, make = families[len(out) % len(families)]
        zux_src, cel_src = make()
        if zux_src in seen:
            continue
        seen.add(zux_src)
        out.append((family, zux_src, cel_src))
    return out


def cel_declarations(cel_mod, fields: dict) -> dict:
    types = {}
    for name, value in fields.items():
        if isinstance(value, bool):
            types[name] = cel_mod.Type.BOOL
        elif isinstance(value, int):
            types[name] = cel_mod.Type.INT
        elif isinstance(value, str):
            types[name] = cel_mod.Type.STRING
        else:
            types[name] = cel_mod.Type.Map(cel_mod.Type.STRING, cel_mod.Type.INT)
    return types


def interleaved_ns_per_call(engines: dict, rounds: int) -> dict[str, list[float]]:
    """ns per call of each engine, one figure per round; engines rotate their order per round."""
    names = list(engines)
    samples: dict[str, list[float]] = {name: [] for name in names}
    for r in range(rounds):
        gc.collect()
        gc.disable()
        try:
            for k in range(len(names)):
                name = names[(r + k) % len(names)]
                call, items = engines[name]
                start = time.perf_counter_ns()
                for item in items:
                    call(item)
                samples[name].append((time.perf_counter_ns() - start) / len(items))
        finally:
            gc.enable()
    return samples


def spread(samples: list[float]) -> float:
    """Half the interquartile range relative to the median, as a percentage."""
    q = statistics.quantiles(samples, n=4)
    return 50.0 * (q[2] - q[0]) / statistics.median(samples)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--baseline", help="folder holding an older build's quorvane/_native*.so")
    args = parser.parse_args()

    ensure_peers()
    import cel as cel_simple
    from cel_expr_python import cel as cel_expr

    from quorvane import _native

    fields = make_fields()
    expressions = make_expressions(args.count)

    baseline = load_baseline(args.baseline) if args.baseline else None

    env = cel_expr.NewEnv(variables=cel_declarations(cel_expr, fields))

    # Agreement first: every engine gives the same result for every expression.
    disagreements = 0
    for family, zux_src, cel_src in expressions:
        ours = _native.eval_zux(zux_src, fields)
        if baseline is not None and baseline.eval_zux(zux_src, fields) != ours:
            disagreements += 1
            print(f"baseline disagrees [{family}] {zux_src!r}", file=sys.stderr)
            continue
        simple = cel_simple.evaluate(cel_src, fields)
        compiled = env.compile(cel_src).eval(data=fields).plain_value()
        if not (ours == simple == compiled and type(ours) is type(simple)):
            disagreements += 1
            if disagreements <= 10:
                print(f"disagree [{family}] {zux_src!r}: zux={ours!r} cel={simple!r} "
                      f"cel-expr={compiled!r}", file=sys.stderr)
    if disagreements:
        print(f"{disagreements} disagreements; no timing", file=sys.stderr)
        return 1

    zux_pairs = [(z, fields) for _, z, _ in expressions]
    cel_pairs = [(c, fields) for _, _, c in expressions]

    eval_zux = _native.eval_zux
    engines = {
        "eval_zux": (lambda p: eval_zux(p[0], p[1]), zux_pairs),
        "cel.evaluate": (lambda p: cel_simple.evaluate(p[0], p[1]), cel_pairs),
        "cel_expr_python compile+eval": (lambda p: env.compile(p[0]).eval(data=p[1]).plain_value(),
                                         cel_pairs),
    }
    if baseline is not None:
        base_eval = baseline.eval_zux
        engines["eval_zux (baseline build)"] = (lambda p: base_eval(p[0], p[1]), zux_pairs)
    samples = interleaved_ns_per_call(engines, args.rounds)
    median = {name: statistics.median(s) for name, s in samples.items()}

    print(f"expressions: {len(expressions)} distinct, fields: {len(fields)}, rounds: {args.rounds}")
    for name, s in samples.items():
        print(f"{name:32} {median[name]:10.0f} ns/call  (spread {spread(s):.1f}%)")
    zux_ns = median["eval_zux"]
    print(f"ratio vs common-expression-language: {zux_ns / median['cel.evaluate']:.3f} (goal <= 0.3)")
    print(f"ratio vs cel-expr-python:            "
          f"{zux_ns / median['cel_expr_python compile+eval']:.3f} (goal <= 1.0)")
    if baseline is not None:
        print(f"speed-up over the baseline build:    "
              f"{median['eval_zux (baseline build)'] / zux_ns:.2f}x (goal >= 1.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
