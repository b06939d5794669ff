"""What building the linter's embedded tables costs: wall time and resident memory of the first
lint calls in a fresh interpreter, which compile the 23 document validators (with the 12
cross-reference resources registered), the 34 component node validators, and read the UI policy
and the token catalog; then the time of the same calls once the tables exist.

Each measurement runs in its own fresh interpreter, `--rounds` times; the script prints medians.
Not part of `make test`:  .venv/bin/python bench/lint_schema_tables_bench.py [--rounds N]
"""

import argparse
import json
import statistics
import subprocess
import sys

PROBE = r"""
import json, time
from quorvane import _native

def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

theme = {"$quorvaneTheme": "1.0"}
component = {"$quorvaneComponent": "1.0", "tree": {"component": "Stack", "children": [
    {"component": "TextInput", "bind": "name"}]}}
out = {}
base = rss_kib()
t = time.perf_counter(); _native.lint_document(theme, schema_only=True); out["documents_ms"] = (time.perf_counter() - t) * 1e3
out["documents_kib"] = rss_kib() - base
base = rss_kib()
t = time.perf_counter(); _native.lint_document(component, schema_only=True); out["nodes_ms"] = (time.perf_counter() - t) * 1e3
out["nodes_kib"] = rss_kib() - base
base = rss_kib()
t = time.perf_counter(); _native.lint_document(component); out["policy_ms"] = (time.perf_counter() - t) * 1e3
out["policy_kib"] = rss_kib() - base
times = []
for _ in range(200):
    t = time.perf_counter(); _native.lint_document(component); times.append((time.perf_counter() - t) * 1e3)
times.sort()
out["warm_call_ms"] = times[len(times) // 2]
print(json.dumps(out))
"""

LABELS = [
    ("documents_ms", "documents_kib", "23 document validators (first schema check)"),
    ("nodes_ms", "nodes_kib", "34 component node validators (first Component document)"),
    ("policy_ms", "policy_kib", "first full Component lint (UI policy and the rest)"),
]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    runs = []
    for _ in range(args.rounds):
        done = subprocess.run([sys.executable, "-c", PROBE], check=True, capture_output=True, text=True)
        runs.append(json.loads(done.stdout))
    for ms, kib, label in LABELS:
        print(f"{label}: median {statistics.median(r[ms] for r in runs):.1f} ms, "
              f"resident memory +{statistics.median(r[kib] for r in runs) / 1024:.1f} MiB")
    print(f"a later Component lint call: median {statistics.median(r['warm_call_ms'] for r in runs):.3f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
