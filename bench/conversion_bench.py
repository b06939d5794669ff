"""Conversion between Python objects and native documents, against orjson.

Every function of the module converts its Python arguments to native values and its result back,
so this cost is paid on every call. Seven documents (a realistic form document of about 1 MB, a
wide flat dict, a deep narrow one, a number-heavy and a string-heavy one, and 6,000 records of
eight members each, once with float prices and dimensions and once with integers) go through:

  - Python to native: `detect_type(doc)` (the conversion, then a look at a few top-level keys)
    against `orjson.dumps(doc)` (the same walk over the same objects, writing JSON bytes);
  - a round trip: `resolve_option_sets_on_definition(doc)` (the conversion, an untouched document
    handed back, the conversion to new Python objects) against `orjson.loads(orjson.dumps(doc))`.

Both sides get the same objects and must give the same answer before anything is timed (the round
trips must equal the input). Within each round the calls are interleaved (ours, peer, ours, peer
... in alternating order), the garbage collector is off inside the timed region and run between
rounds; each figure is the median over the rounds, divided by the number of values (every dict,
list, key and scalar) of the document.

Goals: Python to native at most 1.5x `orjson.dumps`; the round trip at most 1.5x orjson's.

orjson is installed into the running interpreter's environment by this script when missing
(never by `make test`).

Run: .venv/bin/python bench/conversion_bench.py [--rounds N]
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

GOAL_TO_NATIVE = 1.5
GOAL_ROUND_TRIP = 1.5


def ensure_orjson() -> None:
    if importlib.util.find_spec("orjson") is None:
        print("installing peer: orjson", file=sys.stderr)
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "orjson"])
        importlib.invalidate_caches()


# ----- documents ---------------------------------------------------------------------------------

WORDS = ("applicant name address street city postal code country phone email date birth income "
         "employer household member benefit amount monthly annual status review notes consent "
         "signature résumé Größe 名前 données").split()


def realistic(rng: random.Random) -> dict:
    """A form definition with its items, option lists, binds and a batch of responses."""
    def words(n: int) -> str:
        return " ".join(rng.choice(WORDS) for _ in range(n))

    def item(i: int, depth: int) -> dict:
        kind = rng.choice(["field", "field", "field", "group", "display"]) if depth < 3 else "field"
        out = {"key": f"item_{depth}_{i}", "type": kind, "label": words(rng.randrange(2, 7)).title()}
        if rng.random() < 0.4:
            out["hint"] = words(rng.randrange(5, 15))
        if kind == "field":
            data_type = rng.choice(["string", "integer", "decimal", "boolean", "date", "choice"])
            out["dataType"] = data_type
            out["required"] = rng.random() < 0.5
            if data_type == "choice":
                out["options"] = [{"value": f"opt{j}", "label": words(2)} for j in range(rng.randrange(2, 8))]
            if data_type in ("integer", "decimal"):
                out["constraints"] = {"min": 0, "max": rng.randrange(10, 100000),
                                      "step": rng.choice([1, 0.5, 0.01])}
        elif kind == "group":
            out["repeatable"] = rng.random() < 0.3
            out["children"] = [item(j, depth + 1) for j in range(rng.randrange(2, 6))]
        return out

    items = [item(i, 0) for i in range(800)]
    binds = [{"path": f"item_0_{i}", "calculate": f"$item_0_{i + 1} * {rng.randrange(1, 9)}",
              "relevant": f"$item_0_{i + 2} != null"} for i in range(150)]
    responses = []
    for r in range(2000):
        data = {f"item_0_{i}": rng.choice([rng.randrange(-10**6, 10**6), round(rng.uniform(-1e4, 1e4), 2),
                                           words(rng.randrange(1, 5)), rng.random() < 0.5, None])
                for i in range(rng.randrange(8, 20))}
        responses.append({"id": f"resp-{r:05d}", "status": rng.choice(["draft", "submitted", "amended"]),
                          "authored": f"2026-0{rng.randrange(1, 10)}-1{rng.randrange(0, 10)}T10:00:00Z",
                          "data": data})
    return {"$quorvane": "1.0", "url": "https://forms.example.org/benefits", "version": "3.2.1",
            "title": "Household benefit application", "items": items, "binds": binds,
            "responses": responses}


def wide_flat(rng: random.Random) -> dict:
    return {f"field_{i:05d}": rng.choice([i, -i, i * 0.25, f"value {i}", True, None]) for i in range(20_000)}


def deep_narrow(_rng: random.Random) -> dict:
    # orjson refuses nesting beyond 255 levels.
    doc: dict = {"leaf": [1, 2.5, "x"]}
    for level in range(250):
        doc = {"level": level, "name": f"n{level}", "child": doc}
    return {"chains": [doc] * 40}


def number_heavy(rng: random.Random) -> dict:
    ints = [rng.randrange(-2**62, 2**62) for _ in range(30_000)]
    small = [rng.randrange(0, 1000) for _ in range(30_000)]
    floats = [rng.uniform(-1e6, 1e6) for _ in range(30_000)]
    prices = [round(rng.uniform(0, 1000), 2) for _ in range(30_000)]
    return {"ints": ints, "small": small, "floats": floats, "prices": prices}


def string_heavy(rng: random.Random) -> dict:
    def text() -> str:
        return " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 25)))
    return {"rows": [{"title": text(), "body": text() * 3, "tag": rng.choice(WORDS)} for _ in range(4_000)]}


def record_like(rng: random.Random, floats: bool) -> dict:
    """6,000 records of eight members: an id, a name, a price, a quantity, three tags, a flag, a
    null and a nested `dims` object; the price and the dimensions are floats, or integers."""
    def amount() -> float | int:
        return round(rng.uniform(0, 1000), 2) if floats else rng.randrange(0, 100_000)

    return {"items": [{"id": i, "name": f"item {i:05d}", "price": amount(),
                       "quantity": rng.randrange(0, 500),
                       "tags": [rng.choice(WORDS) for _ in range(3)],
                       "active": rng.random() < 0.5, "discontinued": None,
                       "dims": {"w": amount(), "h": amount(), "d": amount()}}
                      for i in range(6_000)]}


DOCUMENTS = [("realistic", realistic), ("wide flat", wide_flat), ("deep narrow", deep_narrow),
             ("number-heavy", number_heavy), ("string-heavy", string_heavy),
             ("records float", lambda rng: record_like(rng, True)),
             ("records int", lambda rng: record_like(rng, False))]


def count_values(obj) -> int:
    """Every dict, list, key and scalar of the document."""
    stack, count = [obj], 0
    while stack:
        top = stack.pop()
        count += 1
        if isinstance(top, dict):
            count += len(top)
            stack.extend(top.values())
        elif isinstance(top, list):
            stack.extend(top)
    return count


# ----- timing ------------------------------------------------------------------------------------

def time_pair(ours, peer, rounds: int, repeats: int) -> tuple[list[float], list[float]]:
    """Seconds per call of each side, one figure per round, the sides interleaved."""
    ours_s, peer_s = [], []
    for r in range(rounds):
        gc.collect()
        gc.disable()
        try:
            a = b = 0
            order = (ours, peer) if r % 2 == 0 else (peer, ours)
            for _ in range(repeats):
                for side in order:
                    start = time.perf_counter_ns()
                    side()
                    elapsed = time.perf_counter_ns() - start
                    if side is ours:
                        a += elapsed
                    else:
                        b += elapsed
        finally:
            gc.enable()
        ours_s.append(a / repeats / 1e9)
        peer_s.append(b / repeats / 1e9)
    return ours_s, peer_s


def spread(samples: list[float]) -> float:
    """Half the interquartile range relative to the median, as a percentage."""
    q = statistics.quantiles(samples, n=4)
    return 50.0 * (q[2] - q[0]) / statistics.median(samples)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()

    ensure_orjson()
    import orjson

    from quorvane import _native

    rng = random.Random(20261212)
    docs = [(name, make(rng)) for name, make in DOCUMENTS]

    # Same answer first: the round trips give back the document, detect_type reads it.
    for name, doc in docs:
        assert _native.resolve_option_sets_on_definition(doc) == doc, name
        assert orjson.loads(orjson.dumps(doc)) == doc, name
        _native.detect_type(doc)

    print(f"rounds: {args.rounds}; ns per value (median), spread = half the interquartile range")
    print(f"{'document':14} {'values':>8} {'MB':>5} | {'to native':>9} {'dumps':>7} {'ratio':>6} "
          f"| {'round trip':>10} {'orjson':>7} {'ratio':>6}")
    worst_to, worst_rt = 0.0, 0.0
    for name, doc in docs:
        values = count_values(doc)
        size_mb = len(orjson.dumps(doc)) / 1e6
        repeats = max(1, int(200_000 / values))
        to_ours, to_peer = time_pair(lambda: _native.detect_type(doc), lambda: orjson.dumps(doc),
                                     args.rounds, repeats)
        rt_ours, rt_peer = time_pair(lambda: _native.resolve_option_sets_on_definition(doc),
                                     lambda: orjson.loads(orjson.dumps(doc)), args.rounds, repeats)
        med = {k: statistics.median(v) / values * 1e9
               for k, v in (("to", to_ours), ("dumps", to_peer), ("rt", rt_ours), ("orjson", rt_peer))}
        ratio_to = med["to"] / med["dumps"]
        ratio_rt = med["rt"] / med["orjson"]
        worst_to, worst_rt = max(worst_to, ratio_to), max(worst_rt, ratio_rt)
        print(f"{name:14} {values:8d} {size_mb:5.2f} | {med['to']:9.1f} {med['dumps']:7.1f} {ratio_to:6.2f} "
              f"| {med['rt']:10.1f} {med['orjson']:7.1f} {ratio_rt:6.2f}"
              f"   (spread {spread(to_ours):.0f}%/{spread(to_peer):.0f}%, "
              f"{spread(rt_ours):.0f}%/{spread(rt_peer):.0f}%)")
    print(f"goal: Python to native <= {GOAL_TO_NATIVE}x orjson.dumps; worst ratio {worst_to:.2f} "
          f"({'met' if worst_to <= GOAL_TO_NATIVE else 'not met'})")
    print(f"goal: round trip <= {GOAL_ROUND_TRIP}x orjson.loads(orjson.dumps(...)); worst ratio "
          f"{worst_rt:.2f} ({'met' if worst_rt <= GOAL_ROUND_TRIP else 'not met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
