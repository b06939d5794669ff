"""Growth of the Theme and Component passes with the size of the form.

For each size N (500 to 5,000 bound nodes) it builds a Definition with N fields, a Component
document whose tree holds N bound inputs spread over Section pages, and a full Theme (every
platform token, an item override and a page region for every field, selectors), then times
`lint_document` on the Theme (paired with the Definition) and on the Component document (paired
with the Definition and the Theme). Sizes are interleaved round by round in one process, the
garbage collector is off inside the timed calls, and each figure is the median over the rounds.

It prints the median milliseconds per call, the microseconds per node, and the growth ratio of the
per-node cost against the smallest size: about 1.0 means linear growth, 10.0 at 5,000 nodes would
mean quadratic. Not run by `make test`.

    .venv/bin/python bench/lint_theme_component_bench.py [--rounds R]
"""
import argparse
import gc
import statistics
import time

from quorvane import _native

SIZES = (500, 1000, 2000, 5000)
PAGE_SIZE = 50

COLOR_TOKENS = ["primary", "primaryForeground", "foreground", "background", "border", "card", "muted",
                "mutedForeground", "error", "warning", "success", "info", "ring", "input", "surface"]


def full_tokens():
    tokens = {f"color.{t}": "#000000" for t in COLOR_TOKENS}
    tokens.update({f"color.dark.{t}": "#000000" for t in COLOR_TOKENS})
    for name in ("color.background", "color.card", "color.dark.background", "color.dark.card",
                 "color.primaryForeground", "color.dark.primaryForeground"):
        tokens[name] = "#ffffff"
    for name in ("spacing.xs", "spacing.sm", "spacing.md", "spacing.lg", "spacing.xl", "spacing.field",
                 "spacing.section", "radius.sm", "radius.md"):
        tokens[name] = "1rem"
    tokens.update({"font.family": "serif", "font.weight.regular": 400, "font.weight.medium": 500,
                   "font.weight.bold": 700, "font.lineHeight.tight": 1.2, "font.lineHeight.normal": 1.5,
                   "font.lineHeight.loose": 1.8})
    return tokens


def documents(n):
    keys = [f"f{i}" for i in range(n)]
    definition = {"$quorvane": "1.0", "url": "https://example.com/bench", "version": "1.0.0",
                  "items": [{"key": k, "type": "field", "dataType": "string"} for k in keys]}
    pages = [keys[i:i + PAGE_SIZE] for i in range(0, n, PAGE_SIZE)]
    tree = {"component": "Stack", "children": [
        {"component": "Section", "id": f"p{j}",
         "children": [{"component": "TextInput", "bind": k, "id": f"n-{k}"} for k in page]}
        for j, page in enumerate(pages)]}
    component = {"$quorvaneComponent": "1.0", "tree": tree, "breakpoints": {"md": 768}}
    theme = {
        "$quorvaneTheme": "1.0",
        "targetDefinition": {"url": "https://example.com/bench"},
        "tokens": full_tokens(),
        "breakpoints": {"md": 768},
        "defaults": {"style": {"color": "$token.color.foreground", "gap": "$token.spacing.md"}},
        "selectors": [{"match": {"dataType": "string"}, "apply": {"widget": "TextInput",
                                                                   "style": {"padding": "$token.spacing.sm"}}}],
        "items": {k: {"widget": "TextInput", "style": {"border": "1px solid $token.color.border"}} for k in keys},
        "pages": [{"id": f"p{j}", "regions": [{"key": k, "responsive": {"md": {"span": 6}}} for k in page]}
                  for j, page in enumerate(pages)],
    }
    return definition, component, theme


def timed(fn):
    gc.disable()
    try:
        start = time.perf_counter_ns()
        fn()
        return time.perf_counter_ns() - start
    finally:
        gc.enable()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    docs = {n: documents(n) for n in SIZES}
    # Both passes must do their whole work: check the findings are what the documents imply.
    for n, (definition, component, theme) in docs.items():
        t = _native.lint_document(theme, definition_document=definition)
        c = _native.lint_document(component, definition_document=definition, theme_document=theme)
        assert t["document_type"] == "theme" and c["document_type"] == "component"
        assert [d["code"] for d in c["diagnostics"] if d["code"] == "W805"] == ["W805"], "page precedence ran"

    samples = {(kind, n): [] for kind in ("theme", "component") for n in SIZES}
    for _ in range(args.rounds):
        for n in SIZES:
            definition, component, theme = docs[n]
            samples[("theme", n)].append(timed(lambda: _native.lint_document(theme, definition_document=definition)))
            samples[("component", n)].append(timed(lambda: _native.lint_document(
                component, definition_document=definition, theme_document=theme)))

    print(f"{'pass':<10}{'nodes':>7}{'median ms':>12}{'us/node':>10}{'growth':>9}")
    for kind in ("theme", "component"):
        base = None
        for n in SIZES:
            ms = statistics.median(samples[(kind, n)]) / 1e6
            per_node = ms * 1000 / n
            base = base or per_node
            print(f"{kind:<10}{n:>7}{ms:>12.2f}{per_node:>10.2f}{per_node / base:>9.2f}")


if __name__ == "__main__":
    main()
