"""How soon each long call stops after Ctrl-C, measured from the signal.

Each case runs in a child interpreter that builds its arguments once, times one undisturbed
call, and then makes the call again and again. For each of those calls this process sends a
real SIGINT (`os.kill`, from outside the child) at a chosen fraction of the undisturbed time,
so that the signal lands in every phase of the call (the conversion of the arguments, the work,
the conversion of the result), and the child reports when `KeyboardInterrupt` reached it. The
latency is that moment less the moment the signal was sent (both read from the system's
monotonic clock). It prints, per case, the undisturbed seconds and the median and the largest
latency over the rounds; the goal is at most 0.25 s everywhere.

With `PYTHONPATH=DIR` pointing at another build's `quorvane/` the same figures come from that
build. Cases that read ../shared/testdata/slow-forms/ are left out when it is absent.

    .venv/bin/python bench/interrupt_latency_bench.py [--rounds N] [--case NAME ...]
"""

import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import time

SLOW_FORMS = pathlib.Path(__file__).resolve().parents[1] / ".." / "shared" / "testdata" / "slow-forms"

# Each case: the code that sets `call` in the child. `FORM` is a slow form's path when the case
# names one.
CASES = {
    "eval_zux_detailed": (
        # Four million numbers built from a few thousand: the tagged result is the long part.
        "x = '[' + ','.join(['1'] * 1000) + ']'\n"
        "y = '[' + ','.join(['x'] * 100) + ']'\n"
        "text = f'let x = {x} in let y = {y} in [' + ','.join(['y'] * 40) + ']'\n"
        "call = lambda: _native.eval_zux_detailed(text, {})\n"),
    "eval_zux_with_trace": (
        "text = ' + '.join(f'countWhere($a, $ > {i})' for i in range(80))\n"
        "fields = {'a': list(range(10_000))}\n"
        "call = lambda: _native.eval_zux_with_trace(text, fields)\n"),
    "find_registry_entry": (
        "entries = [{'name': f'x-e{i}', 'category': 'property', 'version': '1.0.0',\n"
        "            'status': 'stable', 'description': 'd'} for i in range(1_000_000)]\n"
        "registry = {'$quorvaneRegistry': '1.0', 'publisher': {'name': 'Acme'},\n"
        "            'published': '2024-05-01', 'entries': entries}\n"
        "call = lambda: _native.find_registry_entry(registry, 'x-e999999', '*')\n"),
    "parse_registry": (
        "entries = [{'name': f'x-e{i}', 'category': 'property', 'version': '1.0.0',\n"
        "            'status': 'stable', 'description': 'd'} for i in range(1_000_000)]\n"
        "registry = {'$quorvaneRegistry': '1.0', 'publisher': {'name': 'Acme'},\n"
        "            'published': '2024-05-01', 'entries': entries}\n"
        "call = lambda: _native.parse_registry(registry)\n"),
    "well_known_url": (
        "text = 'https://example.org/' + 'a' * 400_000_000\n"
        "call = lambda: _native.well_known_url(text)\n"),
    "generate_changelog": (
        "old = {'items': [{'key': f'k{i}', 'type': 'field', 'label': 'a'} for i in range(200_000)]}\n"
        "new = {'items': [{'key': f'k{i}', 'type': 'field', 'label': 'b'} for i in range(200_000)]}\n"
        "call = lambda: _native.generate_changelog(old, new, 'urn:x')\n"),
    "coerce_field_value": (
        "d = {'k': 'v'}; l = [d] * 1000; L = [l] * 5000\n"
        "call = lambda: _native.coerce_field_value({}, {}, L)\n"),
    "resolve_option_sets_on_definition": (
        "d = {'k': 'v'}; l = [d] * 1000; L = [l] * 5000\n"
        "call = lambda: _native.resolve_option_sets_on_definition({'items': [], 'x': L})\n"),
    "execute_mapping_doc": (
        "d = {'k': 'v'}; l = [d] * 1000; L = [l] * 2000\n"
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': [\n"
        "    {'sourcePath': 'a', 'targetPath': 'b', 'transform': 'preserve'}]}\n"
        "call = lambda: _native.execute_mapping_doc(doc, {'a': L}, 'forward')\n"),
    "detect_type": (
        "d = {'k': 'v'}; l = [d] * 1000; L = [l] * 7000\n"
        "call = lambda: _native.detect_type(L)\n"),
    # One long flat list of short texts: no container opens while it is read.
    "detect_type 12M texts": (
        "L = ['a' * 16] * 12_000_000\n"
        "call = lambda: _native.detect_type(L)\n"),
    # A million texts of a thousand characters: a gigabyte of text in a million values.
    "detect_type 1M long texts": (
        "L = ['a' * 1000] * 1_000_000\n"
        "call = lambda: _native.detect_type(L)\n"),
    # One text of 900 MB: no value is counted while it is copied.
    "detect_type 900 MB text": (
        "s = 'a' * 900_000_000\n"
        "call = lambda: _native.detect_type({'s': s})\n"),
    "eval_zux length 900 MB text": (
        "s = 'a' * 900_000_000\n"
        "call = lambda: _native.eval_zux('length($s)', {'s': s})\n"),
    # Long texts coming back: a thousand texts of a megabyte, each made as one str.
    "coerce_field_value long texts": (
        "L = ['a' * 1_000_000] * 1000\n"
        "call = lambda: _native.coerce_field_value({}, {}, L)\n"),
    # What the stable API takes whole: a 900 MB result made into one str, and a text of 450
    # million non-ASCII characters (900 MB of UTF-8) encoded by the interpreter in one call. The
    # interpreter keeps that encoding with the str, so only the undisturbed first call pays for
    # it (its seconds less a later call's are the encoding's); the signalled calls copy it.
    "coerce_field_value 900 MB text back": (
        "s = 'a' * 900_000_000\n"
        "call = lambda: _native.coerce_field_value({}, {}, s)\n"),
    "detect_type 900 MB non-ASCII text": (
        "s = 'é' * 450_000_000\n"
        "call = lambda: _native.detect_type({'s': s})\n"),
    # One option set of a thousand options named by 1,600 items: 4.8 million values copied
    # (the bound is 5 million) and returned.
    "resolve_option_sets large sets": (
        "opts = [{'value': f'v{i}', 'label': f'Option {i}'} for i in range(1000)]\n"
        "items = [{'key': f'f{i}', 'type': 'field', 'optionSet': 's'} for i in range(1600)]\n"
        "d = {'items': items, 'optionSets': {'s': {'options': opts}}}\n"
        "call = lambda: _native.resolve_option_sets_on_definition(d)\n"),
    # Option sets of long texts: few values, a gigabyte of bytes copied.
    "resolve_option_sets long texts": (
        "opts = [{'value': 'v', 'label': 'a' * 100_000} for i in range(10)]\n"
        "items = [{'key': f'f{i}', 'type': 'field', 'optionSet': 's'} for i in range(500)]\n"
        "d = {'items': items, 'optionSets': {'s': {'options': opts}}}\n"
        "call = lambda: _native.resolve_option_sets_on_definition(d)\n"),
    "eval_zux": (
        "text = ' + '.join(f'countWhere($a, $ > {i})' for i in range(2000))\n"
        "fields = {'a': list(range(10_000))}\n"
        "call = lambda: _native.eval_zux(text, fields)\n"),
    # The expression services on long texts and large arguments: the signal lands in the lexing,
    # the parsing, the dependency walks, the case mapping or the building of the result.
    "get_dependencies parenthesised": (
        "text = ' + '.join(['(' * 29 + '$a' + ')' * 29] * 1_000_000)\n"
        "call = lambda: _native.get_dependencies(text)\n"),
    "get_dependencies distinct": (
        "text = ' + '.join(f'$a{i}' for i in range(6_000_000))\n"
        "call = lambda: _native.get_dependencies(text)\n"),
    "parse_zux list of ones": (
        "text = '[' + ','.join(['1'] * 20_000_000) + ']'\n"
        "call = lambda: _native.parse_zux(text)\n"),
    "parse_zux references": (
        "text = ' + '.join(['$a'] * 6_000_000)\n"
        "call = lambda: _native.parse_zux(text)\n"),
    "analyze_expression nested": (
        "text = ' + '.join(f'f($a{i}.b[0].c, g($x.y))' for i in range(1_000_000))\n"
        "call = lambda: _native.analyze_expression(text)\n"),
    "extract_deps references": (
        "text = ' + '.join(f'$a{i}' for i in range(6_000_000))\n"
        "call = lambda: _native.extract_deps(text)\n"),
    "extract_deps list of ones": (
        "text = '[' + ','.join(['1'] * 20_000_000) + ']'\n"
        "call = lambda: _native.extract_deps(text)\n"),
    "eval_zux dicts": (
        "a = [{'x': i, 'y': 'v'} for i in range(2_500_000)]\n"
        "call = lambda: _native.eval_zux('sum($a[*].x) + count($a[*].y)', {'a': a})\n"),
    # The same with a text of 21 characters in each dict: too long to sit in its value, so each
    # is a block of its own, freed one by one (and copied again by `$a[*].y`).
    "eval_zux dicts of texts": (
        "a = [{'x': i, 'y': f'value number {i:08d}'} for i in range(2_500_000)]\n"
        "call = lambda: _native.eval_zux('sum($a[*].x) + count($a[*].y)', {'a': a})\n"),
    "eval_zux lower non-ASCII": (
        "s = '\u00c9' * 100_000_000\n"
        "call = lambda: _native.eval_zux('length(lower($s))', {'s': s})\n"),
    "prepare_expression field paths": (
        "paths = [f'g{i}[0].f' for i in range(3_000_000)]\n"
        "call = lambda: _native.prepare_expression({'expression': 'sum(a.x)', 'fieldPaths': paths})\n"),
    # A million tagged numbers, each a dict of two texts, from a few kilobytes of text.
    "eval_zux_detailed 1M tagged": (
        "x = '[' + ','.join(['1'] * 1000) + ']'\n"
        "text = f'let x = {x} in [' + ','.join(['x'] * 1000) + ']'\n"
        "call = lambda: _native.eval_zux_detailed(text, {})\n"),
    # A million dicts in and out: each comes back holding a tagged number (two million dicts).
    "eval_zux_detailed 1M dicts": (
        "a = [{'k': i} for i in range(1_000_000)]\n"
        "call = lambda: _native.eval_zux_detailed('$a', {'a': a})\n"),
    "evaluate_def form-501808": "FORM",
    "evaluate_def form-401472": "FORM",
    # The linter on Definitions at the sizes it checks in full: 50,000 fields whose binds chain
    # (every pass walks them all), and a thousand expressions of 100 KB each to parse.
    "lint_document 50,000 binds": (
        "n = 50_000\n"
        "doc = {'$quorvane': '1.0.0', 'url': 'https://example.org/f', 'version': '1.0.0',\n"
        "       'items': [{'key': f'f{i}', 'type': 'field', 'dataType': 'number'} for i in range(n)],\n"
        "       'binds': [{'path': f'f{i}', 'calculate': f'$f{i + 1} + 1'} for i in range(n - 1)]}\n"
        "call = lambda: _native.lint_document(doc)\n"),
    "lint_document long expressions": (
        "body = ' + '.join(['$a'] * 20000)\n"
        "doc = {'$quorvane': '1.0.0', 'url': 'https://example.org/f', 'version': '1.0.0',\n"
        "       'items': [{'key': 'a', 'type': 'field', 'dataType': 'number'}],\n"
        "       'binds': [{'path': 'a', 'calculate': f'{body} + {i}'} for i in range(1000)]}\n"
        "call = lambda: _native.lint_document(doc)\n"),
}

# Services whose work after the argument conversion walks one long input: a version constraint of
# 50 million tokens (300 MB), rewrites over millions of references and imported keys, a text of
# 500 million digits with its white space removed and read as a number, a million binds changing
# from required to calculated, and a lifecycle status of 400 million characters (refused).
CASES.update({
    "find_registry_entry long constraint": (
        "registry = {'$quorvaneRegistry': '1.0', 'publisher': {'name': 'Acme'},\n"
        "            'published': '2024-05-01', 'entries': [{'name': 'x-a', 'category': 'property',\n"
        "            'version': '1.0.0', 'status': 'stable', 'description': 'd'}]}\n"
        "constraint = '1.0.0 ' * 50_000_000\n"
        "call = lambda: _native.find_registry_entry(registry, 'x-a', constraint)\n"),
    "rewrite_zux_for_assembly imported keys": (
        "text = ' + '.join(f'$k{i}' for i in range(1_000_000))\n"
        "keys = [f'k{i}' for i in range(3_000_000)]\n"
        "m = {'hostGroupKey': 'h', 'importedKeys': keys, 'keyPrefix': 'p_'}\n"
        "call = lambda: _native.rewrite_zux_for_assembly(text, m)\n"),
    "rewrite_zux_for_assembly group paths": (
        "text = ' + '.join(['$addr.zip + street'] * 1_500_000)\n"
        "m = {'fragmentRootKey': 'addr', 'hostGroupKey': 'h', 'importedKeys': ['zip', 'street'],\n"
        "     'keyPrefix': 'p_'}\n"
        "call = lambda: _native.rewrite_zux_for_assembly(text, m)\n"),
    "coerce_field_value 500 M digits": (
        "s = '9' * 500_000_000\n"
        "call = lambda: _native.coerce_field_value({'dataType': 'decimal'}, {}, s,\n"
        "                                          {'whitespace': 'remove'})\n"),
    "generate_changelog 1M binds": (
        "old = {'binds': [{'path': f'f{i}', 'required': True} for i in range(1_000_000)]}\n"
        "new = {'binds': [{'path': f'f{i}', 'calculate': '1'} for i in range(1_000_000)]}\n"
        "call = lambda: _native.generate_changelog(old, new, 'urn:x')\n"),
    # Refused: the ValueError is part of the call (a signal that comes while it is made or
    # dropped ends the call as one during the work does).
    "validate_lifecycle long status": (
        "s = 'a' * 400_000_000\n"
        "def call():\n"
        "    try:\n"
        "        _native.validate_lifecycle(s, 'draft')\n"
        "    except ValueError:\n"
        "        pass\n"),
})

# The migration, the mapping and the Screener over inputs whose work after the conversion is long:
# each polls in its walks, so the signal is seen within the check interval wherever it lands.
MIGRATION = "{'items': items, 'migrations': {'from': {'1': {'fieldMap': []}}}}"
CASES.update({
    # A thousand groups sharing one key of 100,000 emoji (400 KB), the one group answered.
    "migration shared 100,000-emoji key": (
        "key = '\\U0001F600' * 100_000\n"
        "items = [{'key': key, 'type': 'group', 'children': [{'key': 'x', 'type': 'field'}]}\n"
        "         for _ in range(1000)]\n"
        f"definition = {MIGRATION}\n"
        "call = lambda: _native.apply_migrations_to_response_data(definition, {key: {'x': 1}},\n"
        "                                                         '1', '')\n"),
    # 900,000 rows sent by flat keys ("lines[12].qty"), put together into rows and carried.
    "migration 900,000 flat keys": (
        "items = [{'key': 'lines', 'type': 'group', 'repeatable': True,\n"
        "          'children': [{'key': 'qty', 'type': 'field'}]}]\n"
        f"definition = {MIGRATION}\n"
        "data = {f'lines[{i}].qty': i for i in range(900_000)}\n"
        "call = lambda: _native.apply_migrations_to_response_data(definition, data, '1', '')\n"),
    # 40 fields whose keys are distinct texts of a megabyte, every one answered.
    "migration 40 distinct 1 MB keys": (
        "keys = [chr(ord('a') + i % 26) * (1 << 20) + str(i) for i in range(40)]\n"
        "items = [{'key': key, 'type': 'field'} for key in keys]\n"
        f"definition = {MIGRATION}\n"
        "data = {key: i for i, key in enumerate(keys)}\n"
        "call = lambda: _native.apply_migrations_to_response_data(definition, data, '1', '')\n"),
    # One rule reading the rows that 999,000 flat keys spell.
    "mapping 999,000 flat keys": (
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': [\n"
        "    {'sourcePath': 'lines', 'targetPath': 'out', 'transform': 'preserve'}]}\n"
        "source = {f'lines[{i}].qty': i for i in range(999_000)}\n"
        "call = lambda: _native.execute_mapping_doc(doc, source, 'forward')\n"),
    "mapping 1M preserve rules": (
        "rules = [{'sourcePath': f'a{i}', 'targetPath': f'b{i}', 'transform': 'preserve'}\n"
        "         for i in range(1_000_000)]\n"
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': rules}\n"
        "call = lambda: _native.execute_mapping_doc(doc, {'a0': 1}, 'forward')\n"),
    "mapping each over 1M rows": (
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': [\n"
        "    {'sourcePath': 'rows', 'targetPath': 'out', 'transform': 'preserve',\n"
        "     'array': {'mode': 'each', 'innerRules': [\n"
        "         {'sourcePath': 'q', 'targetPath': 'r', 'transform': 'preserve'}]}}]}\n"
        "rows = [{'q': 1}] * 1_000_000\n"
        "call = lambda: _native.execute_mapping_doc(doc, {'rows': rows}, 'forward')\n"),
    "mapping flatten of 3M texts": (
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': [\n"
        "    {'sourcePath': 'l', 'targetPath': 't', 'transform': 'flatten'}]}\n"
        "texts = ['abcdefgh'] * 3_000_000\n"
        "call = lambda: _native.execute_mapping_doc(doc, {'l': texts}, 'forward')\n"),
    # An expression rule over an answer of 400 million characters: the answers become expression
    # values (the text is copied for the answer and again for `$source`).
    "mapping expression over a 400M-character text": (
        "doc = {'$quorvaneMapping': '1.0', 'definitionRef': 'urn:d', 'rules': [\n"
        "    {'targetPath': 'n', 'transform': 'expression', 'expression': 'length($s)'}]}\n"
        "source = {'s': 'a' * 400_000_000}\n"
        "call = lambda: _native.execute_mapping_doc(doc, source, 'forward')\n"),
    # A million answers, each a list of five small dicts, kept in the record's inputs.
    "screener 1M list answers": (
        "screener = {'$quorvaneScreener': '1.0', 'items': [], 'evaluation': [\n"
        "    {'id': 'p', 'strategy': 'first-match',\n"
        "     'routes': [{'condition': 'true', 'target': 'outcome:x'}]}]}\n"
        "rows = [{'k': 1}] * 5\n"
        "answers = {f'a{i}': rows for i in range(1_000_000)}\n"
        "call = lambda: _native.evaluate_screener_document_py(screener, answers)\n"),
    # One answer of a million dicts that the condition reads: converted into expression values
    # when it is first read.
    "screener reading an answer of 1M dicts": (
        "screener = {'$quorvaneScreener': '1.0', 'items': [], 'evaluation': [\n"
        "    {'id': 'p', 'strategy': 'first-match',\n"
        "     'routes': [{'condition': 'count($rows) > 0', 'target': 'outcome:x'}]}]}\n"
        "answers = {'rows': [{'k': 1}] * 1_000_000}\n"
        "call = lambda: _native.evaluate_screener_document_py(screener, answers)\n"),
    # A record holding a text of 400 million characters, made into one str on the way back.
    "screener 400M-character text": (
        "screener = {'$quorvaneScreener': '1.0', 'items': [], 'evaluation': [\n"
        "    {'id': 'p', 'strategy': 'first-match',\n"
        "     'routes': [{'condition': 'true', 'target': 'outcome:x'}]}]}\n"
        "answers = {'s': 'a' * 400_000_000}\n"
        "call = lambda: _native.evaluate_screener_document_py(screener, answers)\n"),
})

CHILD = r"""
import json, sys, time
from quorvane import _native
case, setup, form = sys.argv[1], sys.argv[2], sys.argv[3]
if form:
    c = json.load(open(form))
    call = lambda: _native.evaluate_def(c["d"], c["data"], **c["kw"])
else:
    exec(setup)
start = time.monotonic()
result = None
try:
    result = call()
except Exception as error:  # a bound reached ends the call too: its length is what counts
    pass
whole = time.monotonic() - start
del result  # dropping the result (millions of objects for some cases) is no part of the call
print(json.dumps({"whole": whole}), flush=True)
for line in sys.stdin:
    if line.strip() == "done":
        break
    print("go", flush=True)
    at = None
    try:
        try:
            call()
            outcome = "returned"
        except KeyboardInterrupt:
            at = time.monotonic()
            outcome = "KeyboardInterrupt"
        except Exception as error:
            outcome = type(error).__name__
        if at is None:
            # The call ended before the signal came: wait for it, so that the next round
            # starts clean.
            while True:
                time.sleep(1)
    except KeyboardInterrupt:
        pass
    print(json.dumps({"outcome": outcome, "at": at}), flush=True)
"""


def measure(name: str, rounds: int) -> dict | None:
    setup = CASES[name]
    form = ""
    if setup == "FORM":
        path = SLOW_FORMS / (name.split()[-1] + ".json")
        if not path.exists():
            return None
        form = str(path)
    child = subprocess.Popen([sys.executable, "-c", CHILD, name, setup, form], text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    whole = json.loads(child.stdout.readline())["whole"]
    latencies = []
    outcomes = set()
    # The fractions of the undisturbed call at which the signal lands, spread over its phases.
    fractions = [0.9 * (i + 0.5) / rounds for i in range(rounds)]
    for fraction in fractions:
        child.stdin.write("next\n")
        child.stdin.flush()
        assert child.stdout.readline().strip() == "go"
        started = time.monotonic()
        time.sleep(max(0.0, started + whole * fraction - time.monotonic()))
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        out = json.loads(child.stdout.readline())
        outcomes.add(out["outcome"])
        if out["outcome"] == "KeyboardInterrupt" and out["at"] is not None:
            latencies.append(out["at"] - sent)
    child.stdin.write("done\n")
    child.stdin.close()
    child.wait()
    return {"whole": whole, "latencies": latencies, "outcomes": sorted(outcomes)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    args = parser.parse_args()
    print(f"{'case':<36}{'call s':>8}{'median s':>10}{'max s':>8}  outcomes")
    worst = 0.0
    for name in args.case or CASES:
        result = measure(name, args.rounds)
        if result is None:
            print(f"{name:<36}  skipped: ../shared/testdata/slow-forms is absent")
            continue
        lat = result["latencies"]
        median = statistics.median(lat) if lat else float("nan")
        top = max(lat) if lat else float("nan")
        worst = max(worst, top if lat else 0.0)
        print(f"{name:<36}{result['whole']:>8.2f}{median:>10.3f}{top:>8.3f}  "
              f"{','.join(result['outcomes'])}", flush=True)
    print(f"largest latency: {worst:.3f} s (goal: at most 0.25 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
