"""Times the generated `evaluate_def` calls of ../shared/testdata/slow-forms/ (forms of a few
kilobytes that once ran for up to a minute and a half), each alone in a fresh interpreter.

Each file there is one call: c = json.load(open(path)); evaluate_def(c["d"], c["data"], **c["kw"]).
For each it prints the median wall and CPU seconds over the rounds, how the call ended (with its
result only, or with how many "budget exceeded" messages among its diagnostics and validations)
and a digest of the result document, so two builds can be compared (`PYTHONPATH=DIR` pointing at
another build's `quorvane/` runs that build). `--baseline DIR` (a folder holding an older build's
`quorvane/_native*.so`) runs that build too, round for round alternating with this one, and
prints its figures, whether its result has the same digest, and the ratio of the medians.
Goal: every call ends within a few seconds.

    .venv/bin/python bench/slow_forms_bench.py [--rounds N] [--timeout S] [--baseline DIR] [FOLDER]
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
if len(sys.argv) > 2:
    import glob, importlib.machinery, importlib.util
    so = (glob.glob(sys.argv[2] + "/quorvane/_native*.so") or glob.glob(sys.argv[2] + "/_native*.so"))[0]
    loader = importlib.machinery.ExtensionFileLoader("_native", so)
    _native = importlib.util.module_from_spec(importlib.util.spec_from_file_location("_native", so, loader=loader))
    loader.exec_module(_native)
else:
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


def run(path: pathlib.Path, timeout: float, baseline: str | None = None) -> dict | None:
    command = [sys.executable, "-c", CHILD, str(path)] + ([baseline] if baseline else [])
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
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
    parser.add_argument("--baseline", help="folder holding an older build's quorvane/_native*.so")
    args = parser.parse_args()
    folder = pathlib.Path(args.folder)
    paths = sorted(folder.glob("*.json"))
    if not paths:
        raise SystemExit(f"no forms in {folder} (../shared/testdata/slow-forms is needed)")
    print(f"{'form':<18}{'wall s':>9}{'cpu s':>9}  {'ended':<22}digest")
    worst = 0.0
    for path in paths:
        # The rounds of one form run one after another, each in its own interpreter; with a
        # baseline, its run follows this build's in every round.
        runs, base_runs = [], []
        for _ in range(args.rounds):
            runs.append(run(path, args.timeout))
            if args.baseline:
                base_runs.append(run(path, args.timeout, args.baseline))
        if any(r is None for r in runs + base_runs):
            print(f"{path.stem:<18}{'>' + str(int(args.timeout)):>9}{'':>9}  timed out")
            worst = float("inf")
            continue
        wall = statistics.median(r["wall"] for r in runs)
        cpu = statistics.median(r["cpu"] for r in runs)
        ended = f"{runs[0]['budget']} budget messages" if runs[0]["budget"] else "result"
        print(f"{path.stem:<18}{wall:>9.2f}{cpu:>9.2f}  {ended:<22}{runs[0]['digest']}")
        worst = max(worst, wall)
        if base_runs:
            base_wall = statistics.median(r["wall"] for r in base_runs)
            base_cpu = statistics.median(r["cpu"] for r in base_runs)
            same = "same result" if base_runs[0]["digest"] == runs[0]["digest"] else \
                f"other result {base_runs[0]['digest']}"
            print(f"{'  baseline':<18}{base_wall:>9.2f}{base_cpu:>9.2f}  {same:<22} "
                  f"wall {wall / base_wall:.2f}x, cpu {cpu / base_cpu:.2f}x")
    print(f"slowest: {worst:.2f} s (goal: a few seconds)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
