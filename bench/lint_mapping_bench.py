"""lint_document on generated Mapping documents of 1,000 and 20,000 rules with a paired
Definition: the growth of the Mapping pass, whose write-conflict check (E1102) looks up parent
and child targets in a sorted index of the written paths instead of comparing every pair.

Run with `make bench-mapping` (or `.venv/bin/python bench/lint_mapping_bench.py [--rounds N]`).
Rounds of the two sizes are interleaved in one process; the script prints the median time of
each, the time per rule, and the factor between the per-rule times (goal: at most 1.5, i.e.
about linear; comparing all pairs would make it about 20).
"""
from __future__ import annotations

import argparse
import gc
import statistics
import time

from quorvane import _native


def make_definition(groups: int) -> dict:
    items = [{"key": f"g{g}", "type": "group", "children": [
        {"key": f"f{g}_{f}", "type": "field", "dataType": "string"} for f in range(10)]} for g in range(groups)]
    binds = [{"path": f"g{g}.f{g}_0", "required": True} for g in range(groups)]
    return {"$quorvane": "1.0", "url": "https://example.org/forms/bench", "version": "1.0.0",
            "items": items, "binds": binds}


def make_mapping(count: int) -> tuple[dict, dict]:
    """`count` rules over groups of ten fields: each writes its own target below its group's
    section; every hundredth rule writes a whole section, which conflicts with its ten children."""
    groups = max(1, count // 10)
    rules = []
    for r in range(count):
        g, f = divmod(r, 10)
        g %= groups
        rule = {"sourcePath": f"g{g}.f{g}_{f}", "targetPath": f"out.sec{g}.f{f}", "transform": "preserve",
                "projection": {"required": f == 0}}
        if r % 100 == 99:
            rule["targetPath"] = f"out.sec{g}"
        if r % 7 == 0:
            rule.update(transform="expression", expression=f"$g{g}.f{g}_{f} + 1")
        rules.append(rule)
    mapping = {"$quorvaneMapping": "1.0", "direction": "forward", "rules": rules,
               "defaults": {"out.version": "1"}}
    return mapping, make_definition(groups)


def timed(document: dict, definition: dict) -> float:
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter_ns()
        _native.lint_document(document, definition_document=definition)
        return (time.perf_counter_ns() - start) / 1e6
    finally:
        gc.enable()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    sizes = (1_000, 20_000)
    cases = {n: make_mapping(n) for n in sizes}
    for n in sizes:  # warm the validators and check the conflicts are found
        result = _native.lint_document(cases[n][0], definition_document=cases[n][1])
        conflicts = sum(1 for d in result["diagnostics"] if d["code"] == "E1102")
        print(f"{n:>6} rules: {len(result['diagnostics'])} findings, {conflicts} E1102")
    samples = {n: [] for n in sizes}
    for _ in range(args.rounds):
        for n in sizes:
            samples[n].append(timed(*cases[n]))
    medians = {n: statistics.median(samples[n]) for n in sizes}
    for n in sizes:
        print(f"{n:>6} rules: median {medians[n]:9.2f} ms, {medians[n] * 1000 / n:7.2f} us per rule")
    small, large = sizes
    factor = (medians[large] / large) / (medians[small] / small)
    print(f"per-rule factor {large} / {small}: {factor:.2f} (goal: at most 1.5)")


if __name__ == "__main__":
    main()
