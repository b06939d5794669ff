"""Peak memory and time of calls whose inputs share their objects, or whose expressions repeat
one value many times: what each call builds (its copies and its result) against the 1 GiB
bounds of the conversion in and of the result.

Each case runs alone in a fresh interpreter, which reports its peak resident set size
(`resource.getrusage`, in MB) before the call and after it, the call's wall time, and how the call
ended (returned, or the exception's type and text). The inputs are a few kilobytes to a few
dozen megabytes in memory; the peak is what the call added. Cases named "4 GiB" run under that
address-space limit (`RLIMIT_AS`), so a call that copies more than it should ends in MemoryError. With `PYTHONPATH=DIR` pointing at
another build's `quorvane/` the same figures come from that build.

    .venv/bin/python bench/result_memory_bench.py [--rounds N] [--case NAME ...]
"""

import argparse
import json
import statistics
import subprocess
import sys

SHARED = "d = {'k': 'v'}; l = [d] * 1000; L = [l] * 7000\n"
TENS = ("x = '[' + ','.join(['1'] * 1000) + ']'\n"
        "y = '[' + ','.join(['x'] * 100) + ']'\n"
        "text = f'let x = {x} in let y = {y} in [' + ','.join(['y'] * 100) + ']'\n")

SCREENER = ("s = 'x' * 90_000\n"
            "doc = {'$quorvaneScreener': '1.0', 'evaluation': [{'id': 'p', 'strategy': 'first-match',\n"
            "       'routes': [{'condition': 'count($x) > 0', 'target': 't'}]}]}\n")
SCREENER_CALL = "call = lambda: _native.evaluate_screener_document_py(doc, answers)"
OPTIONS = ("s = 'x' * 90_000\n"
           "d = {{'optionSets': {{'o': {{'options': [{{'value': s}}]}}}},\n"
           "     'items': [{{'key': f'f{{i}}', 'optionSet': 'o'}} for i in range({items})]}}\n"
           "call = lambda: _native.resolve_option_sets_on_definition(d)")
LIMIT = "import resource; resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))\n"

CASES = {
    # Ten million numbers from a 2.4 KB expression: past the result bound when tagged.
    "eval_zux_detailed 10M": TENS + "call = lambda: _native.eval_zux_detailed(text, {})",
    "eval_zux 10M": TENS + "call = lambda: _native.eval_zux(text, {})",
    # 64 KB of shared lists that convert to 0.9 GiB by count.
    "coerce_field_value shared": SHARED + "call = lambda: _native.coerce_field_value({}, {}, L)",
    "generate_changelog shared": SHARED + (
        "call = lambda: _native.generate_changelog({'items': [{'key': 'a', 'x': L}]},\n"
        "                                          {'items': []}, 'urn:x')"),
    "resolve_option_sets shared": SHARED + (
        "call = lambda: _native.resolve_option_sets_on_definition({'items': [], 'x': L})"),
    "execute_mapping_doc shared": SHARED + (
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d',\n"
        "       'rules': [{'sourcePath': 'a', 'targetPath': 'b', 'transform': 'preserve'}]}\n"
        "call = lambda: _native.execute_mapping_doc(doc, {'a': L}, 'forward')"),
    # About 91 KB of answers sharing one 90 KB text: 450 MB (50 rows) or 720 MB (80 rows) by the
    # conversion's count, within both 1 GiB bounds; the Screener copies them once for its
    # expressions and moves them into its record. 80 rows run under a 4 GiB address-space limit.
    "screener 50 rows": SCREENER + "answers = {'x': [[s] * 100] * 50}\n" + SCREENER_CALL,
    "screener 80 rows 4 GiB": LIMIT + SCREENER + "answers = {'x': [[s] * 100] * 80}\n" + SCREENER_CALL,
    # One 90 KB option named by many items: 900 MB of copies by the conversion's count for
    # 10,000 items (within the option-set bound), 1.8 GB for 20,000 (refused before copying).
    "option sets 10k items": OPTIONS.format(items=10_000),
    "option sets 20k items 4 GiB": LIMIT + OPTIONS.format(items=20_000),
}

CHILD = r"""
import json, resource, sys, time
from quorvane import _native
exec(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
start = time.perf_counter()
try:
    result = call()
    outcome = "returned"
except Exception as error:
    outcome = f"{type(error).__name__}: {str(error)[:60]}"
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"before": before, "peak": peak, "seconds": seconds, "outcome": outcome}))
"""


def run(setup: str) -> dict:
    done = subprocess.run([sys.executable, "-c", CHILD, setup], capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        return {"before": 0.0, "peak": 0.0, "seconds": 0.0,
                "outcome": f"exit {done.returncode}: {done.stderr.strip()[-60:]}"}
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    args = parser.parse_args()
    print(f"{'case':<30}{'added MB':>10}{'peak MB':>9}{'call s':>8}  outcome")
    for name in args.case or CASES:
        runs = [run(CASES[name]) for _ in range(args.rounds)]
        added = statistics.median(r["peak"] - r["before"] for r in runs)
        peak = statistics.median(r["peak"] for r in runs)
        seconds = statistics.median(r["seconds"] for r in runs)
        print(f"{name:<30}{added:>10.0f}{peak:>9.0f}{seconds:>8.2f}  {runs[-1]['outcome']}",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
