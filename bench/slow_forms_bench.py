"""Times the generated `evaluate_def` calls of ../shared/testdata/slow-forms/ (forms of a few
kilobytes that once ran for up to a minute and a half), each alone in a fresh interpreter.

Each file there is one call: c = json.load(open(path)); evaluate_def(c["d"], c["data"], **c["kw"]).
For each it prints the median wall and CPU seconds over the rounds, how the call ended (with its
result only, or with how many "budget exceeded" messages among its diagnostics and validations)
and a digest of the result document, so two builds can be compared (`PYTHONPATH=DIR` pointing at
another build's `quorvane/` runs that build). Goal: every call ends within a few seconds.

    .venv/bin/python bench/slow_forms_bench.py [--rounds N] [--timeout S] [FOLDER]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

FOLDER = pathlib.Path(__file__).resolve().parents[1] / ".." / "shared" / "testdata" / "slow-forms"

CHILD = """
import hashlib, json, resource, sys, time
from quorvane import _native
c = json.load(open(sys.argv[1]))
wall, cpu = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF).ru_utime
result = _native.evaluate_def(c["d"], c["data"], **c["kw"])
wall = time.perf_counter() - wall
cpu = resource.getrusage(resource.RUSAGE_SELF).ru_utime - cpu
messages = [d.get("message", "") for d in result["diagnostics"] + result["validations"]]
digest = hashlib.sha256(json.dumps(result, sort_keys=True).encode()).hexdigest()[:12]
print(json.dumps({"wall": wall, "cpu": cpu, "budget": sum("budget exceeded" in m for m in messages),
                  "digest": digest}))
"""


def run(path: pathlib.Path, timeout: float) -> dict | None:
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise SystemExit(f"{path.name}: {done.stderr[-2000:]}")
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", default=str(FOLDER))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300.0)
    args = parser.parse_args()
    folder = pathlib.Path(args.folder)
    paths = sorted(folder.glob("*.json"))
    if not paths:
        raise SystemExit(f"no forms in {folder} (../shared/testdata/slow-forms is needed)")
    print(f"{'form':<18}{'wall s':>9}{'cpu s':>9}  {'ended':<22}digest")
    worst = 0.0
    for path in paths:
        # The rounds of one form run one after another, each in its own interpreter.
        runs = [run(path, args.timeout) for _ in range(args.rounds)]
        if any(r is None for r in runs):
            print(f"{path.stem:<18}{'>' + str(int(args.timeout)):>9}{'':>9}  timed out")
            worst = float("inf")
            continue
        wall = statistics.median(r["wall"] for r in runs)
        cpu = statistics.median(r["cpu"] for r in runs)
        ended = f"{runs[0]['budget']} budget messages" if runs[0]["budget"] else "result"
        print(f"{path.stem:<18}{wall:>9.2f}{cpu:>9.2f}  {ended:<22}{runs[0]['digest']}")
        worst = max(worst, wall)
    print(f"slowest: {worst:.2f} s (goal: a few seconds)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
