"""`apply_migrations_to_response_data` on items with long keys: the time and the peak memory of
one call, each in a fresh child interpreter (its VmHWM growth over the call), for

  - 100 items whose keys are distinct 1 MB texts (100 MB of keys), 10 of them answered;
  - 10,000 items sharing one key of 25,000 emoji (100 KB), one of them answered.

The migration looks its item paths up by whole key, so both grow with the keys' bytes at a small
constant (goal: a few seconds, and a peak well inside 1 GB besides the arguments themselves).
With `--baseline DIR` (a folder holding an older build's `quorvane/_native*.so`) the same calls
run on that build too, alternating with this one, and the ratios are printed.

    .venv/bin/python bench/migration_long_keys_bench.py [--rounds N] [--baseline DIR]
"""

import argparse
import json
import statistics
import subprocess
import sys

CHILD = """
import glob, importlib.machinery, importlib.util, json, sys, time
if sys.argv[2]:
    so = glob.glob(sys.argv[2] + "/quorvane/_native*.so")[0]
    loader = importlib.machinery.ExtensionFileLoader("_native", so)
    _native = importlib.util.module_from_spec(importlib.util.spec_from_file_location("_native", so, loader=loader))
    loader.exec_module(_native)
else:
    from quorvane import _native
def hwm():
    line = next(l for l in open("/proc/self/status") if l.startswith("VmHWM"))
    return int(line.split()[1]) * 1024
if sys.argv[1] == "distinct":
    keys = [chr(ord("a") + i % 26) * (1 << 20) + str(i) for i in range(100)]
    items = [{"key": key, "type": "field"} for key in keys]
    data = {key: i for i, key in enumerate(keys[:10])}
else:
    key = "\\U0001F600" * 25000
    items = [{"key": key, "type": "group", "children": [{"key": "x", "type": "field"}]}
             for _ in range(10000)]
    data = {key: {"x": 1}}
definition = {"items": items, "migrations": {"from": {"1": {"fieldMap": []}}}}
before = hwm()
start = time.perf_counter()
_native.apply_migrations_to_response_data(definition, data, "1", "")
print(json.dumps({"seconds": time.perf_counter() - start, "peak": hwm() - before}))
"""

SHAPES = {"distinct": "100 items, distinct 1 MB keys", "shared": "10,000 items, one 25,000-emoji key"}


def run(shape: str, baseline: str) -> dict:
    done = subprocess.run([sys.executable, "-c", CHILD, shape, baseline], capture_output=True,
                          text=True, timeout=600, check=True)
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline", help="folder holding an older build's quorvane/_native*.so")
    args = parser.parse_args()
    for shape, label in SHAPES.items():
        ours, theirs = [], []
        for _ in range(args.rounds):
            ours.append(run(shape, ""))
            if args.baseline:
                theirs.append(run(shape, args.baseline))
        seconds = statistics.median(r["seconds"] for r in ours)
        peak = statistics.median(r["peak"] for r in ours)
        print(f"{label:<38} {seconds:7.2f} s  peak {peak / 2**20:8.1f} MiB")
        if theirs:
            base_seconds = statistics.median(r["seconds"] for r in theirs)
            base_peak = statistics.median(r["peak"] for r in theirs)
            print(f"{'  baseline':<38} {base_seconds:7.2f} s  peak {base_peak / 2**20:8.1f} MiB "
                  f"({seconds / base_seconds:.2f}x time, {peak / max(base_peak, 1):.2f}x peak)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
