"""Runs code on a thread with a small stack inside a child interpreter: a call that overflows the
stack kills the process, and in a child that shows as its exit status instead of ending the test
session. Shared by the small-stack tests of the layers (importable from every test folder, since
the folder of the suites' root conftest is on the path)."""

import json
import subprocess
import sys

CHILD = r"""
import json, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
namespace = {"__name__": "small_stack_child"}
exec(sys.argv[2], namespace)
kib, args = int(sys.argv[3]), json.loads(sys.argv[4])
out = {}

def target():
    try:
        out["result"] = namespace["run"](*args)
    except BaseException as error:
        out["error"] = [type(error).__name__, str(error)[:2000]]

threading.stack_size(kib * 1024)
thread = threading.Thread(target=target)
thread.start()
thread.join()
print(json.dumps(out))
"""


def run_in_thread(kib, source, *args, paths=(), timeout=300):
    """What `run(*args)` returns (a JSON value), `run` being defined by the Python text `source`
    and called on a thread of `kib` KiB in a new interpreter (`paths` go in front of its module
    path). The test fails when the child ends in any other way: killed by a signal, or `run`
    raising (its exception's type and message are shown)."""
    done = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(list(paths)), source, str(kib), json.dumps(args)],
        capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-2000:]}"
    out = json.loads(done.stdout.splitlines()[-1])
    assert "error" not in out, out["error"]
    return out["result"]
