"""Ways of writing one form or one response that must give one answer, checked on generated
Definitions with repeatable groups nested up to three deep and plain groups at the top and inside
rows, with expressions at every site (calculate, relevant, required, readonly, constraint and its
message, initialValue, default, shapes' constraint, activeWhen, context and message, variables
global and scoped to a row):

- rows sent as lists of objects = by their flat paths = any mix of the two, at every depth;
- a row field read as `x`, `$x`, by its full key path, as `$r[*].x` where a `[*]` ties it to the
  row, or as `@current.x`;
- a field at the top = in a plain group = in the one row of a repeat = in a plain group in a row;
- a value calculated = the same value entered, for everything that reads it;
- rows `minRepeat` creates = the same whether the data left the group out or sent `[]`;
- items, binds, shapes and variables in another order;
- a shape's `$` = its target's value in `values` (for a plain group the object of its members,
  for a repeat group its rows);
- `relevant()`, `valid()`, `required()` and `readonly()` on a row field = the states the result
  gives that row's field;
- an initialValue or a default reading rows = a calculation reading them;
- an inner group with `minRepeat` left out = sent `[]` in its row = sent `[]` by its flat path,
  read by its bare key, through `@current` and by its key path.

The number of examples of each generated test is QV_ROW_EXAMPLES (150 by default).

A form is drawn as a plan (levels, fields, expressions with abstract references) and rendered
to a Definition; a variant renders the same plan or data another way."""

import json
import os
import random
import re
from collections import Counter

import pytest
from hypothesis import HealthCheck, Phase, given, settings
from hypothesis import strategies as st

from quorvane import _native

from form_items import field, group, rows

BEHAVIORS = ["remove", "empty", "keep"]
LEVEL_KEYS = ["r", "s", "q"]
FIELD_LETTERS = ["a", "b", "c"]


def evaluate(definition, data, **options):
    return _native.evaluate_def(definition, data, **options)


def field_values(result, field_paths):
    """The values under the flat paths of fields: the members of the data as sent (a list of
    rows, a group's object) stay beside them in the same shape they were sent in."""
    return {path: value for path, value in result["values"].items()
            if re.sub(r"\[\d+\]", "", path) in field_paths}


def summary(result, field_paths, rename=lambda path: path):
    """What two evaluations that must agree are compared on, order left aside: the findings
    (with their context), the non-relevant paths, the states, the variables, the field values and
    the diagnostics; paths renamed by `rename`."""
    return {
        "validations": Counter((rename(v["path"]), v["code"], v["message"],
                                json.dumps(v.get("context"), sort_keys=True))
                               for v in result["validations"]),
        "nonRelevant": sorted(rename(p) for p in result["nonRelevant"]),
        "required": {rename(k): v for k, v in result["required"].items()},
        "readonly": {rename(k): v for k, v in result["readonly"].items()},
        "variables": result["variables"],
        "values": {rename(k): v for k, v in field_values(result, field_paths).items()},
        "diagnostics": sorted(d["message"] for d in result["diagnostics"]),
    }


# --- the plan of a nested form --------------------------------------------------------------------
#
# Level 0 is the top (fields t0, t1, a plain group p with pu); level d >= 1 is the repeat
# LEVEL_KEYS[d-1] inside the one before, with fields a0.., b0.., c0.. and maybe a plain group
# g<d> holding h<d>. A reference is ("field", level, key), ("var", name) or ("top", key).
# Expressions only read what comes before them (top fields, enclosing rows, earlier fields of
# their own row, variables over those), so every order of evaluation settles on one answer.
# Message segments read references as they stand (`{{ x }}`): a null is written as nothing
# whichever way the reference is spelt.


class Level:
    def __init__(self, depth, fields, has_group, min_repeat):
        self.depth = depth
        self.key = LEVEL_KEYS[depth - 1]
        self.path = ".".join(LEVEL_KEYS[:depth])
        self.star = ".".join(k + "[*]" for k in LEVEL_KEYS[:depth])
        self.fields = fields
        self.has_group = has_group
        self.group_key = f"g{depth}"
        self.group_field = f"h{depth}"
        self.min_repeat = min_repeat


@st.composite
def plans(draw, min_repeat=True, max_depth=3):
    depth = draw(st.integers(1, max_depth))
    levels = []
    for d in range(1, depth + 1):
        count = draw(st.integers(1, 3))
        levels.append(Level(d, [f"{FIELD_LETTERS[d - 1]}{i}" for i in range(count)],
                            draw(st.booleans()),
                            draw(st.sampled_from([None, None, 1, 2])) if min_repeat else None))
    sites = {}  # field path -> {member: (template, refs)}
    shapes = []
    top_group = draw(st.booleans())

    def members(readable):
        props = {}
        if readable and draw(st.integers(0, 2)) == 0:
            props["calculate"] = ("({0} ?? 0) + %d" % draw(st.integers(0, 3)),
                                  [draw(st.sampled_from(readable))])
        if readable and draw(st.integers(0, 3)) == 0:
            props["relevant"] = ("({0} ?? 0) > %d" % draw(st.integers(0, 6)),
                                 [draw(st.sampled_from(readable))])
            if draw(st.booleans()):
                props["excludedValue"] = ("null", [])
            if draw(st.integers(0, 2)) == 0:
                props["nonRelevantBehavior"] = (draw(st.sampled_from(BEHAVIORS)), [])
            if draw(st.booleans()):
                props["default"] = ("=({0} ?? 0) + 20", [draw(st.sampled_from(readable))])
        if readable and draw(st.integers(0, 3)) == 0:
            props["required"] = ("({0} ?? 0) < %d" % draw(st.integers(0, 6)),
                                 [draw(st.sampled_from(readable))])
        if readable and draw(st.integers(0, 4)) == 0:
            props["readonly"] = ("({0} ?? 0) == %d" % draw(st.integers(0, 6)),
                                 [draw(st.sampled_from(readable))])
        if draw(st.booleans()):
            if readable and draw(st.booleans()):
                ref = draw(st.sampled_from(readable))
                props["constraint"] = ("$ + ({0} ?? 0) < %d" % draw(st.integers(2, 12)), [ref])
                props["constraintMessage"] = ("{{{{ $ }}}} with {{{{ {0} }}}}", [ref])
            else:
                props["constraint"] = ("$ < %d" % draw(st.integers(1, 9)), [])
                props["constraintMessage"] = ("too big: {{{{ $ }}}}", [])
        if "calculate" not in props and draw(st.integers(0, 4)) == 0:
            props["initialValue"] = (str(draw(st.integers(0, 9))), [])
        return props

    top_refs = []
    for key in ("t0", "t1"):
        sites[key] = members(top_refs + ([("var", "vg")] if key == "t1" else []))
        top_refs.append(("top", "$" + key))
    if top_group:
        sites["p.pu"] = members(list(top_refs))
        top_refs.append(("top", "$p.pu"))
    variables = [{"name": "vg", "scope": None, "expression": ("($t0 ?? 0) + 1", [])}]
    enclosing = list(top_refs) + [("var", "vg")]
    for level in levels:
        own = []
        for index, key in enumerate(level.fields):
            readable = enclosing + own
            sites[f"{level.path}.{key}"] = members(readable)
            own.append(("field", level.depth, key))
            if index == 0:
                variables.append({"name": f"v{level.depth}", "scope": level.path,
                                  "expression": ("({0} ?? 0) * 2",
                                                 [("field", level.depth, key)]),
                                  "level": level.depth})
                own.append(("var", f"v{level.depth}"))
        if level.has_group:
            sites[f"{level.path}.{level.group_key}.{level.group_field}"] = members(
                enclosing + own)
            own.append(("field", level.depth, f"{level.group_key}.{level.group_field}"))
        if draw(st.booleans()):
            target_key = draw(st.sampled_from(level.fields))
            ref = draw(st.sampled_from(enclosing + own))
            shapes.append({
                "id": f"sh{level.depth}", "level": level.depth,
                "target": f"{level.star}.{target_key}",
                "constraint": ("($ ?? 0) + ({0} ?? 0) < %d" % draw(st.integers(2, 14)), [ref]),
                "activeWhen": ("({0} ?? 0) != %d" % draw(st.integers(0, 9)), [ref]),
                "message": ("{{{{ $ }}}} and {{{{ {0} }}}}", [ref]),
                "context": {"seen": ("{0}", [ref])}})
        enclosing = enclosing + own
    if draw(st.booleans()):
        shapes.append({"id": "whole", "level": 0, "target": "#",
                       "constraint": ("(sum($r[*].a0) ?? 0) < %d" % draw(st.integers(0, 20)), []),
                       "message": ("total {{{{ sum($r[*].a0) }}}}", [])})
    if draw(st.booleans()):
        shapes.append({"id": "top", "level": 0, "target": "t0",
                       "constraint": ("$ != @vg", []), "message": ("{{{{ @vg }}}}", []),
                       "context": {"v": ("@vg", [])}})
    behavior = draw(st.sampled_from(BEHAVIORS))
    return {"levels": levels, "sites": sites, "shapes": shapes, "variables": variables,
            "top_group": top_group, "behavior": behavior,
            "placement": {path: draw(st.sampled_from(["item", "bind", "bind*"]))
                          for path in sites}}


def level_of(path):
    return sum(1 for part in path.split(".") if part in LEVEL_KEYS)


def star_path(path):
    """r.s.b0 -> r[*].s[*].b0"""
    parts = path.split(".")
    return ".".join(p + "[*]" if p in LEVEL_KEYS else p for p in parts)


def canonical(ref, site):
    """The plain spelling: `$t0` for a top field, the bare key for a field of the row (its own or
    an enclosing one), `$key` for a row field read by its row's variable, and the full key path
    for a field of a plain group in a row (`$r[*].g1.h1` in a shape)."""
    if ref[0] == "top":
        return ref[1]
    if ref[0] == "var":
        return "@" + ref[1]
    _, depth, key = ref
    if "." in key:
        if site[0] == "shape":
            return "$" + ".".join(k + "[*]" for k in LEVEL_KEYS[:depth]) + "." + key
        return "$" + ".".join(LEVEL_KEYS[:depth]) + "." + key
    return ("$" if site[0] == "var" else "") + key


def render(plan, spell=canonical, order=lambda xs: xs):
    """The plan as a Definition; `spell(ref, site)` writes each reference (site is "item",
    "bind", "bind*", "shape" or "var", with the row level it stands in)."""
    levels = plan["levels"]
    binds = []

    def text(template, refs, site):
        return template.format(*[spell(ref, site) for ref in refs])

    def make_field(path):
        props = plan["sites"][path]
        placement = plan["placement"][path]
        written = {}
        for member, (template, refs) in props.items():
            written[member] = text(template, refs, (placement, level_of(path), member))
        # initialValue is a member of the item only, never of a bind.
        initial = ({"initialValue": int(written.pop("initialValue"))}
                   if "initialValue" in written else {})
        if placement == "item":
            return field(path.split(".")[-1], dataType="integer", **written, **initial)
        if written:
            binds.append({"path": star_path(path) if placement == "bind*" else path, **written})
        return field(path.split(".")[-1], dataType="integer", **initial)

    def level_items(depth):
        if depth == 0:
            items = [make_field("t0"), make_field("t1")]
            if plan["top_group"]:
                items.append(group("p", [make_field("p.pu")]))
        else:
            level = levels[depth - 1]
            items = [make_field(f"{level.path}.{k}") for k in level.fields]
            if level.has_group:
                items.append(group(level.group_key, [
                    make_field(f"{level.path}.{level.group_key}.{level.group_field}")]))
        if depth < len(levels):
            inner = levels[depth]
            extra = {"minRepeat": inner.min_repeat} if inner.min_repeat else {}
            items.append(rows(inner.key, order(level_items(depth + 1)), **extra))
        return order(items)

    items = level_items(0)
    shapes = []
    for shape in plan["shapes"]:
        site = ("shape", shape["level"])
        out = {"id": shape["id"], "target": shape["target"]}
        for member in ("constraint", "activeWhen", "message"):
            if member in shape:
                out[member] = text(*shape[member], site)
        if "context" in shape:
            out["context"] = {k: text(*v, site) for k, v in shape["context"].items()}
        shapes.append(out)
    variables = []
    for variable in plan["variables"]:
        out = {"name": variable["name"],
               "expression": text(*variable["expression"], ("var", variable.get("level", 0)))}
        if variable["scope"]:
            out["scope"] = variable["scope"]
        variables.append(out)
    return {"$quorvane": "1.0", "items": items, "binds": order(binds), "shapes": order(shapes),
            "variables": variables, "nonRelevantBehavior": plan["behavior"]}


def field_paths(plan):
    return set(plan["sites"])


# --- response data as a tree of rows, and its ways of being sent ---------------------------------

@st.composite
def trees(draw, plan):
    """Answers for the top fields and rows for every container: a row is a dict of its fields,
    its group's field (under the group key) and its inner rows (under the inner key). Each row
    answers one of its own fields at least, so that flat paths can name it."""
    levels = plan["levels"]
    value = st.one_of(st.integers(0, 9), st.integers(0, 9), st.none())

    def row(depth):
        level = levels[depth - 1]
        out = {}
        keys = draw(st.lists(st.sampled_from(level.fields), min_size=1, unique=True))
        for key in level.fields:
            if key in keys:
                out[key] = draw(st.integers(0, 9)) if key == keys[0] else draw(value)
        if level.has_group and draw(st.booleans()):
            out[level.group_key] = {level.group_field: draw(value)}
        if depth < len(levels):
            out[levels[depth].key] = container(depth + 1)
        return out

    def container(depth):
        return [row(depth) for _ in range(draw(st.integers(0, 3 if depth == 1 else 2)))]

    top = {k: draw(value) for k in ("t0", "t1") if draw(st.booleans())}
    if plan["top_group"] and draw(st.booleans()):
        top["p"] = {"pu": draw(value)}
    top["r"] = container(1)
    return top


def send(seed, plan, tree, how, empty=None):
    """The tree as response data: how is "lists", "flat" or "mixed" (each container, row and
    group drawn one way or the other, from `seed`). An empty container is left out, or sent as
    `[]` where `minRepeat` makes the two alike (`empty` "[]" or "left out" says which, else
    drawn; "[] in row" puts the `[]` in its row's object where the row is sent as one, "[] by
    path" under its flat path)."""
    levels = plan["levels"]
    data = {}
    pick = random.Random(seed)

    def choose(options):
        return options[0] if how == "lists" else options[-1] if how == "flat" else \
            pick.choice(options)

    def put_row(depth, prefix, row, into):
        """Writes a row's members; `into` is the row's object or None when sent flat."""
        level = levels[depth - 1]
        for key in level.fields:
            if key in row:
                if into is not None:
                    into[key] = row[key]
                else:
                    data[f"{prefix}.{key}"] = row[key]
        if level.group_key in row:
            answers = row[level.group_key]
            way = choose(["object", "dotted", "flat object", "flat"])
            if into is not None and way == "object":
                into[level.group_key] = dict(answers)
            elif into is not None and way == "dotted":
                into[f"{level.group_key}.{level.group_field}"] = answers[level.group_field]
            elif way == "flat object":
                data[f"{prefix}.{level.group_key}"] = dict(answers)
            else:
                data[f"{prefix}.{level.group_key}.{level.group_field}"] = answers[
                    level.group_field]
        if depth < len(levels):
            put_container(depth + 1, f"{prefix}.{levels[depth].key}", row[levels[depth].key],
                          into)

    def put_container(depth, path, sent_rows, parent):
        level = levels[depth - 1]
        key = level.key
        if not sent_rows:
            if level.min_repeat and (empty != "left out" if empty else pick.random() < 0.5):
                if empty == "[] in row":
                    in_row = parent is not None
                elif empty == "[] by path":
                    in_row = False
                else:
                    in_row = parent is not None and choose([True, False])
                if in_row:
                    parent[key] = []
                else:
                    data[path] = []
            return
        cut = choose([len(sent_rows), pick.randint(0, len(sent_rows)), 0])
        if cut:
            objects = []
            for index, row in enumerate(sent_rows[:cut]):
                objects.append({})
                put_row(depth, f"{path}[{index}]", row, objects[-1])
            if parent is not None and choose([True, False]):
                parent[key] = objects
            else:
                data[path] = objects
        for index, row in enumerate(sent_rows[cut:], start=cut):
            put_row(depth, f"{path}[{index}]", row, None)

    for key in ("t0", "t1"):
        if key in tree:
            data[key] = tree[key]
    if "p" in tree:
        if choose([True, False]):
            data["p"] = dict(tree["p"])
        else:
            data["p.pu"] = tree["p"]["pu"]
    put_container(1, "r", tree["r"], None)
    return data


def listed_paths(plan, tree):
    """Every field path the tree's rows hold, listed as previously not relevant, so that the
    defaults of those that are relevant and empty apply."""
    paths = ["t0", "t1"] + (["p.pu"] if plan["top_group"] else [])
    levels = plan["levels"]

    def walk(depth, prefix, sent_rows):
        level = levels[depth - 1]
        for index, row in enumerate(sent_rows):
            here = f"{prefix}[{index}]"
            paths.extend(f"{here}.{k}" for k in level.fields)
            if level.has_group:
                paths.append(f"{here}.{level.group_key}.{level.group_field}")
            if depth < len(levels):
                walk(depth + 1, f"{here}.{levels[depth].key}", row[levels[depth].key])

    walk(1, "r", tree["r"])
    return paths


# QV_ROW_EXAMPLES sets the number of generated examples of each test (a longer run before a
# change to the rows lands: QV_ROW_EXAMPLES=1500).
EXAMPLES = int(os.environ.get("QV_ROW_EXAMPLES", "150"))
SETTINGS = settings(max_examples=EXAMPLES, derandomize=True, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def drawn_form(data):
    """A plan, its rows, a seed for sending them, the context listing every field as previously
    not relevant, and the field paths to compare."""
    plan = data.draw(plans())
    tree = data.draw(trees(plan))
    seed = data.draw(st.integers(0, 2**16))
    return plan, tree, seed, {"previousNonRelevant": listed_paths(plan, tree)}, field_paths(plan)


# --- rows as lists = flat paths = mixed -----------------------------------------------------------

@SETTINGS
@given(st.data())
def test_rows_sent_as_lists_flat_or_mixed_read_alike(data):
    plan, tree, seed, context, fields = drawn_form(data)
    definition = render(plan)
    results = {how: summary(evaluate(definition, send(seed, plan, tree, how),
                                     context=context), fields)
               for how in ("lists", "flat", "mixed")}
    assert results["flat"] == results["lists"]
    assert results["mixed"] == results["lists"]


# --- one row field, every spelling ----------------------------------------------------------------

def spellings(ref, site):
    """Every spelling of `ref` that reads the current row's (or an enclosing row's) field at
    `site`."""
    if ref[0] != "field":
        return [canonical(ref, site)]
    kind, level = site[:2]
    _, depth, key = ref
    path = ".".join(LEVEL_KEYS[:depth])
    star = ".".join(k + "[*]" for k in LEVEL_KEYS[:depth])
    own_row = depth == level
    if "." in key:
        # A field of the row's plain group: by its full key path (or `[*]` path), never by the
        # group's object.
        written = [f"${star}.{key}"] if kind in ("shape", "bind*") else []
        if kind != "shape":
            written.append(f"${path}.{key}")
    elif kind == "shape":
        written = [key, f"${star}.{key}"]
    elif kind == "var":
        written = [key, f"${key}", f"${path}.{key}"]
    else:
        written = [key, f"${key}", f"${path}.{key}"]
        if kind == "bind*":
            written.append(f"${star}.{key}")
    if own_row and kind != "var":
        written.append(f"@current.{key}")
    return written


# Every spelling at every site, on one form three rows deep: x in the innermost row reads its
# own row's c, the enclosing row's b and the outermost row's a.
DEEP_SITES = {
    "calculate": ("{0} + {1} * 10 + {2} * 100", 0),
    "relevant": ("{0} != 9", 0),
    "required": ("{1} == 2", 0),
    "readonly": ("{2} == 1", 0),
    "constraint": ("$ < {0} + {1} + {2}", 0),
    "constraintMessage": ("{{{{ {0} }}}}-{{{{ {1} }}}}-{{{{ {2} }}}}", 0),
}
DEEP_REFS = [("field", 3, "c"), ("field", 2, "b"), ("field", 1, "a")]
DEEP_DATA = {"r": [{"a": a, "s": [{"b": b, "q": [{"c": c} for c in (1, 2)]} for b in (1, 2)]}
                   for a in (1, 2)]}


def deep_form(placement, which):
    """The deep form with the members of x written on the item or in a bind (with or without
    `[*]`), each reference spelt the `which`-th way its site allows (wrapping round)."""
    def spelt(template, site):
        return template.format(*[(options := spellings(ref, site))[which % len(options)]
                                 for ref in DEEP_REFS])

    members = {m: spelt(t, (placement, 3, m)) for m, (t, _) in DEEP_SITES.items()}
    shape = {"id": "deep", "target": "r[*].s[*].q[*].x",
             **{m: spelt(t, ("shape", 3)) for m, t in (
                 ("constraint", "$ != {0} + {1} * 10 + {2} * 100"),
                 ("activeWhen", "{0} != 3"),
                 ("message", "{{{{ {0} }}}}/{{{{ {1} }}}}/{{{{ {2} }}}}"))},
             "context": {"row": spelt("[{0}, {1}, {2}]", ("shape", 3))}}
    x = field("x", **members) if placement == "item" else field("x")
    binds = [] if placement == "item" else [
        {"path": "r[*].s[*].q[*].x" if placement == "bind*" else "r.s.q.x", **members}]
    items = [rows("r", [field("a"), rows("s", [field("b"), rows("q", [field("c"), x])])])]
    return {"$quorvane": "1.0", "items": items, "binds": binds, "shapes": [shape]}


@pytest.mark.parametrize("which", range(5))
@pytest.mark.parametrize("placement", ["item", "bind", "bind*"])
def test_each_spelling_of_a_row_field_reads_its_own_rows(placement, which):
    result = evaluate(deep_form(placement, which), DEEP_DATA)
    values = result["values"]
    # Each x holds its own c + 10 b + 100 a, whatever the spelling.
    assert sorted(v for k, v in values.items() if k.endswith(".x")) == sorted(
        c + 10 * b + 100 * a for a in (1, 2) for b in (1, 2) for c in (1, 2))
    assert summary(result, {"r.a", "r.s.b", "r.s.q.c", "r.s.q.x"}) == summary(
        evaluate(deep_form("item", 0), DEEP_DATA), {"r.a", "r.s.b", "r.s.q.c", "r.s.q.x"})


@SETTINGS
@given(st.data())
def test_a_row_field_reads_alike_however_spelt(data):
    plan, tree, seed, context, fields = drawn_form(data)
    sent = send(seed, plan, tree, "mixed")
    plain = summary(evaluate(render(plan), sent, context=context), fields)

    def spell(ref, site):
        return data.draw(st.sampled_from(spellings(ref, site)))

    spelt = summary(evaluate(render(plan, spell), sent, context=context), fields)
    # The result's `variables` evaluates a row's variable outside any row, where a bare name
    # reads nothing and a key path the column (definition.md): compare the unscoped ones there.
    for result in (plain, spelt):
        result["variables"] = {k: v for k, v in result["variables"].items() if k == "vg"}
    assert spelt == plain


# --- a field at the top, in a plain group, in a row, in a plain group in a row -------------------

PLACES = {
    # where: (path prefix, shape target prefix, field reference, shape reference, variable
    # scope); the variable scoped to the fields' holder reads f0 by its short name `$f0`.
    "top": ("", "", "${}", "${}", None),
    "group": ("g.", "g.", "$g.{}", "$g.{}", "g"),
    "row": ("r[0].", "r[*].", "{}", "$r[*].{}", "r"),
    "group in row": ("r[0].g.", "r[*].g.", "$r.g.{}", "$r[*].g.{}", "r.g"),
}


@st.composite
def flat_plans(draw):
    """Fields f0.. with expressions at every site, each reading one earlier field (or the
    variable over f0), as ("{0} template", [earlier key]); shapes on some of them; data."""
    fields, shapes, data, keys = {}, [], {}, []
    for position in range(draw(st.integers(2, 5))):
        key = f"f{position}"
        readable = keys + (["@w"] if keys else [])
        props = {}

        def pick():
            return draw(st.sampled_from(readable))

        if readable and draw(st.integers(0, 2)) == 0:
            props["calculate"] = ("({0} ?? 0) + %d" % draw(st.integers(0, 3)), [pick()])
        if readable and draw(st.integers(0, 2)) == 0:
            props["relevant"] = ("({0} ?? 0) > %d" % draw(st.integers(0, 6)), [pick()])
            if draw(st.booleans()):
                props["excludedValue"] = ("null", [])
            if draw(st.booleans()):
                props["default"] = ("=({0} ?? 0) + 20", [pick()])
        if readable and draw(st.integers(0, 2)) == 0:
            props["required"] = ("({0} ?? 0) < %d" % draw(st.integers(0, 6)), [pick()])
        if readable and draw(st.integers(0, 3)) == 0:
            props["readonly"] = ("({0} ?? 0) == %d" % draw(st.integers(0, 6)), [pick()])
        if draw(st.booleans()):
            ref = pick() if readable else None
            props["constraint"] = ("$ + ({0} ?? 0) < %d" % draw(st.integers(2, 12)),
                                   [ref] if ref else ["0"])
            props["constraintMessage"] = ("{{{{ $ }}}} next to {{{{ {0} }}}}",
                                          [ref] if ref else ["0"])
        if "calculate" not in props and draw(st.integers(0, 4)) == 0:
            props["initialValue"] = draw(st.integers(0, 9))
        fields[key] = props
        if readable and draw(st.integers(0, 2)) == 0:
            ref = pick()
            shapes.append({"id": f"s{position}", "target": key,
                           "constraint": ("($ ?? 0) + ({0} ?? 0) < %d" % draw(st.integers(2, 14)),
                                          [ref]),
                           "activeWhen": ("({0} ?? 0) != %d" % draw(st.integers(0, 9)), [ref]),
                           "message": ("{{{{ $ }}}} and {{{{ {0} }}}}", [ref]),
                           "context": {"seen": ("{0}", [ref])}})
        if "calculate" not in props and draw(st.integers(0, 3)) > 0:
            data[key] = draw(st.one_of(st.integers(0, 9), st.none()))
        keys.append(key)
    return {"fields": fields, "shapes": shapes, "data": data,
            "behavior": draw(st.sampled_from(BEHAVIORS))}


def placed(plan, where):
    """The flat plan as a Definition and data with its fields at `where`, and the path prefix."""
    prefix, target_prefix, field_ref, shape_ref, scope = PLACES[where]

    def text(template, refs, ref_form):
        return template.format(*[ref if ref.startswith("@") or ref == "0"
                                 else ref_form.format(ref) for ref in refs])

    items = []
    for key, props in plan["fields"].items():
        written = {m: (v if m == "initialValue" else text(*v, field_ref))
                   for m, v in props.items()}
        items.append(field(key, dataType="integer", **written))
    shapes = []
    for shape in plan["shapes"]:
        shapes.append({"id": shape["id"], "target": target_prefix + shape["target"],
                       **{m: text(*shape[m], shape_ref)
                          for m in ("constraint", "activeWhen", "message")},
                       "context": {k: text(*v, shape_ref) for k, v in shape["context"].items()}})
    variable = {"name": "w", "expression": "($f0 ?? 0) + 1",
                **({"scope": scope} if scope else {})}
    data = dict(plan["data"])
    if where == "group":
        items, data = [group("g", items)], {"g": data}
    elif where == "row":
        items, data = [rows("r", items)], {"r": [data]}
    elif where == "group in row":
        items, data = [rows("r", [group("g", items)])], {"r": [{"g": data}]}
    definition = {"$quorvane": "1.0", "items": items, "shapes": shapes, "variables": [variable],
                  "nonRelevantBehavior": plan["behavior"]}
    context = {"previousNonRelevant": [prefix + key for key in plan["fields"]]}
    return evaluate(definition, data, context=context), prefix


@SETTINGS
@given(flat_plans())
def test_a_field_reads_alike_wherever_it_stands(plan):
    fields = set(plan["fields"])
    top, _ = placed(plan, "top")
    expected = summary(top, fields)
    for where in ("group", "row", "group in row"):
        result, prefix = placed(plan, where)

        def back(path):
            return path[len(prefix):] if path.startswith(prefix) else "outside " + path

        moved = summary(result, {prefix.replace("[0]", "") + k for k in fields}, back)
        for flags in ("required", "readonly"):
            moved[flags] = {k: v for k, v in moved[flags].items() if not k.startswith("outside")}
        if where != "group":
            # Outside any row, a row's variable reads no row: only the group's value is the
            # top's.
            moved["variables"] = expected["variables"]
        assert moved == expected, where


# --- a value calculated = the same value entered ------------------------------------------------

def rows_at(plan, tree, depth):
    """Every row of the tree at `depth` (1 for the rows of r)."""
    found = list(tree["r"])
    for inner in plan["levels"][1:depth]:
        found = [row for outer in found for row in outer[inner.key]]
    return found


@SETTINGS
@given(st.data())
def test_a_calculated_value_reads_as_the_same_value_entered(data):
    # No minRepeat: a created row has no answer to enter, while a calculation fills it.
    plan = data.draw(plans(min_repeat=False))
    tree = data.draw(trees(plan))
    seed = data.draw(st.integers(0, 2**16))
    free = [path for path, props in plan["sites"].items()
            if "calculate" not in props and "initialValue" not in props]
    if not free:
        return
    chosen = data.draw(st.sampled_from(free))
    value = data.draw(st.integers(0, 9))
    # A calculated field is readonly unless readonly says otherwise: say so for both.
    plan["sites"][chosen] = {**plan["sites"][chosen], "readonly": ("false", [])}
    parts, depth = chosen.split("."), level_of(chosen)
    how = data.draw(st.sampled_from(["lists", "flat", "mixed"]))

    def answered(entered):
        copy = json.loads(json.dumps(tree))
        if depth == 0:
            holders, key = [copy], parts[0]
        else:
            holders, key = rows_at(plan, copy, depth), parts[depth]
        for holder in holders:
            holder.pop(key, None)
            if entered:
                holder[key] = {parts[-1]: value} if len(parts) > depth + 1 else value
        return copy

    entered, left = answered(True), answered(False)
    if depth and not all(set(row) & set(plan["levels"][depth - 1].fields)
                         for row in rows_at(plan, left, depth)):
        # A row left without answers of its own is named by no flat path.
        how = "lists"
    context = {"previousNonRelevant": listed_paths(plan, entered)}
    fields = field_paths(plan)
    typed = summary(evaluate(render(plan), send(seed, plan, entered, how), context=context),
                    fields)
    plan["sites"][chosen] = {**plan["sites"][chosen], "calculate": (str(value), [])}
    computed = summary(evaluate(render(plan), send(seed, plan, left, how), context=context),
                       fields)
    assert computed == typed


# --- rows minRepeat creates: group left out = sent as [] ------------------------------------------

@SETTINGS
@given(st.data())
def test_rows_created_by_min_repeat_read_alike_left_out_or_sent_empty(data):
    plan = data.draw(plans())
    for level in plan["levels"]:
        level.min_repeat = level.min_repeat or 1
    tree = data.draw(trees(plan))
    definition = render(plan)
    how = data.draw(st.sampled_from(["lists", "flat", "mixed"]))
    context = {"previousNonRelevant": listed_paths(plan, tree)}
    fields = field_paths(plan)
    seed = data.draw(st.integers(0, 2**16))
    left_out, sent_empty = (summary(evaluate(definition, send(seed, plan, tree, how, empty),
                                             context=context), fields)
                            for empty in ("left out", "[]"))
    assert sent_empty == left_out


# --- items, binds, shapes and variables in another order ------------------------------------------

@SETTINGS
@given(st.data())
def test_the_order_of_items_binds_shapes_and_variables_changes_nothing(data):
    plan, tree, seed, context, fields = drawn_form(data)
    sent = send(seed, plan, tree, "mixed")
    written = summary(evaluate(render(plan), sent, context=context), fields)

    def shuffle(xs):
        return data.draw(st.permutations(xs))

    definition = render(plan, order=shuffle)
    definition["variables"] = shuffle(definition["variables"])
    assert summary(evaluate(definition, sent, context=context), fields) == written


# --- what the rows hold, read by shapes, state builtins, initial values and inner groups --------
#
# Each check below adds readers to a drawn form and compares what they read with the result the
# same evaluation gives. A check today's build does not pass is named in PENDING and runs as a
# strict expected failure: take its name out once it passes.

PENDING: set[str] = set()


def generated(test):
    """SETTINGS; a test named in PENDING is a strict expected failure that stops at its first
    failing example (shrinking an expected failure only costs time)."""
    if test.__name__ not in PENDING:
        return SETTINGS(test)
    first_failure = settings(SETTINGS, phases=[Phase.explicit, Phase.reuse, Phase.generate])
    return pytest.mark.xfail(reason="rows issue", strict=True)(first_failure(test))


def differences(summary, expected):
    """Of two summaries, each entry that differs, as (got, expected), by part."""
    found = {}
    for part in expected:
        got, want = summary[part], expected[part]
        if isinstance(want, dict) and isinstance(got, dict):
            diff = {k: (got.get(k, "absent"), want.get(k, "absent"))
                    for k in set(got) | set(want) if got.get(k, "absent") != want.get(k, "absent")}
        else:
            diff = (got, want) if got != want else None
        if diff:
            found[part] = diff
    return found


def level_children(definition, depth):
    """The children list of the repeat at `depth` (the items for depth 0)."""
    items = definition["items"]
    for key in LEVEL_KEYS[:depth]:
        items = next(item for item in items if item["key"] == key)["children"]
    return items


def row_paths(plan, tree, depth):
    """The path of every row at `depth`, those `minRepeat` creates included, with its sent row
    (or None for a created row)."""
    found = [("", tree)]
    for level in plan["levels"][:depth]:
        inner = []
        for prefix, row in found:
            sent = (row or {}).get(level.key) or []
            count = max(len(sent), level.min_repeat or 0)
            base = f"{prefix}.{level.key}" if prefix else level.key
            inner.extend((f"{base}[{i}]", sent[i] if i < len(sent) else None)
                         for i in range(count))
        found = inner
    return found


def group_star(path):
    """r.s -> r[*].s: the target of a repeat group's value in each row around it."""
    return star_path(path)[:-len("[*]")]


@generated
@given(st.data())
def test_a_shapes_dollar_is_the_targets_value(data):
    plan, tree, seed, context, fields = drawn_form(data)
    definition = render(plan)
    groups = (["p"] if plan["top_group"] else []) + [
        f"{level.path}.{level.group_key}" for level in plan["levels"] if level.has_group]
    targets = {f"dollar{i}": path for i, path in enumerate(sorted(fields) + groups)}
    definition["shapes"] += [{"id": sid, "target": star_path(path), "constraint": "false",
                              "message": "m", "context": {"v": "$"}}
                             for sid, path in targets.items()]
    counted = {f"rows{level.depth}": level for level in plan["levels"]}
    definition["shapes"] += [{"id": sid, "target": group_star(level.path), "constraint": "false",
                              "message": "m", "context": {"n": "length($ ?? [])"}}
                             for sid, level in counted.items()]
    result = evaluate(definition, send(seed, plan, tree, "mixed"), context=context)
    values, excluded = result["values"], set(result["nonRelevant"])
    read, expected = {}, {}
    for finding in result["validations"]:
        sid, path = finding.get("shapeId"), finding["path"]
        if sid in targets:
            seen = finding["context"]["v"]
            if targets[sid] in fields:
                read[path], expected[path] = seen, values.get(path)
            else:
                # A group: the object of its members; a member without a value or not relevant
                # is left aside on both sides.
                seen = seen if isinstance(seen, dict) else {"not an object": seen}
                members = set(seen) | {p[len(path) + 1:] for p in values
                                       if p.startswith(path + ".")}
                read[path] = {k: v for k, v in seen.items()
                              if v is not None and f"{path}.{k}" not in excluded}
                expected[path] = {k: values.get(f"{path}.{k}") for k in members
                                  if values.get(f"{path}.{k}") is not None
                                  and f"{path}.{k}" not in excluded and "." not in k}
        elif sid in counted:
            level = counted[sid]
            read[path] = finding["context"]["n"]
            expected[path] = sum(1 for p, _ in row_paths(plan, tree, level.depth)
                                 if p.startswith(path + "["))
    assert read == expected
    # Every relevant field that holds a value was checked.
    assert {p for p, v in values.items() if re.sub(r"\[\d+\]", "", p) in fields
            and p not in excluded} <= set(read)


@generated
@given(st.data())
def test_state_builtins_read_the_states_of_each_row(data):
    plan, tree, seed, context, fields = drawn_form(data)
    definition = render(plan)
    builtins = ("relevant", "valid", "required", "readonly")

    def states(refs):
        return "[" + ", ".join("[" + ", ".join(f"{b}({ref})" for b in builtins) + "]"
                               for ref in refs) + "]"

    read_at = {}  # path of each reading field (without indexes) -> the paths it reads
    for level in plan["levels"]:
        refs = list(level.fields)
        keys = list(level.fields)
        if level.has_group:
            refs.append(f"${level.path}.{level.group_key}.{level.group_field}")
            keys.append(f"{level.group_key}.{level.group_field}")
        level_children(definition, level.depth).append(field("st", calculate=states(refs)))
        read_at[f"{level.path}.st"] = keys
    top = ["t0", "t1"] + (["p.pu"] if plan["top_group"] else [])
    first = plan["levels"][0]
    definition["items"].append(field("st", calculate=states(
        [f"${k}" for k in top] + [f"$r[1].{k}" for k in first.fields])))
    result = evaluate(definition, send(seed, plan, tree, "mixed"), context=context)
    values, excluded = result["values"], set(result["nonRelevant"])
    # valid() reads a field as invalid when an error finding (a bind's or a shape's) names it.
    failed = {v["path"] for v in result["validations"] if v["severity"] == "error"}

    def state(path):
        return [path not in excluded, path not in failed,
                result["required"].get(path, False), result["readonly"].get(path, False)]

    read, expected = {}, {}
    for level in plan["levels"]:
        for prefix, _ in row_paths(plan, tree, level.depth):
            read[prefix] = values.get(f"{prefix}.st")
            expected[prefix] = [state(f"{prefix}.{k}") for k in read_at[f"{level.path}.st"]]
    read["top"] = values["st"]
    rows_sent = row_paths(plan, tree, 1)
    expected["top"] = [state(k) for k in top] + [
        state(f"r[0].{k}") if rows_sent else [True, True, False, False] for k in first.fields]
    assert read == expected


@generated
@given(st.data())
def test_an_initial_value_or_default_reads_rows_as_a_calculation(data):
    plan, tree, seed, context, fields = drawn_form(data)
    definition = render(plan)

    def entered(level):
        """Fields of the level that hold what was sent: nothing calculates, sets or excludes
        them."""
        return [k for k in level.fields
                if not set(plan["sites"][f"{level.path}.{k}"]) & {
                    "calculate", "relevant", "initialValue"}]

    first = plan["levels"][0]
    reads = ["count($r)"] + [e for k in entered(first)[:1]
                             for e in (f"$r[1].{k}", f"$r[2].{k}", f"$r[0].{k}",
                                       f"sum($r[*].{k})")]
    if len(plan["levels"]) > 1:
        inner = plan["levels"][1]
        reads += [f"count($r[1].{inner.key})"] + [f"$r[1].{inner.key}[1].{k}"
                                                  for k in entered(inner)[:1]]
    previous = list(context["previousNonRelevant"])
    for i, expression in enumerate(reads):
        definition["items"] += [field(f"iv{i}", initialValue="=" + expression),
                                field(f"df{i}", default="=" + expression),
                                field(f"cv{i}", calculate=expression)]
        previous.append(f"df{i}")
    # A row's item reads the whole list, its row by bare names and frames, and its inner rows.
    row_reads = reads[:2] + ["@index"] + [e for k in entered(first)[:1]
                                          for e in (k, f"{k} + 1", f"@current.{k}",
                                                    f"$r.{k}")]
    if len(plan["levels"]) > 1:
        row_reads.append(f"count({plan['levels'][1].key})")
    for i, expression in enumerate(row_reads):
        level_children(definition, 1).extend([
            field(f"riv{i}", initialValue="=" + expression),
            field(f"rdf{i}", default="=" + expression), field(f"rcv{i}", calculate=expression)])
    rows_at_one = [prefix for prefix, _ in row_paths(plan, tree, 1)]
    previous += [f"{prefix}.rdf{i}" for prefix in rows_at_one for i in range(len(row_reads))]
    how = data.draw(st.sampled_from(["lists", "flat", "mixed"]))
    values = evaluate(definition, send(seed, plan, tree, how),
                      context={"previousNonRelevant": previous})["values"]
    read = {}
    for i, expression in enumerate(reads):
        read[expression] = {"initialValue": values.get(f"iv{i}"),
                            "default": values.get(f"df{i}")}
    for prefix in rows_at_one:
        for i, expression in enumerate(row_reads):
            read[f"{prefix}: {expression}"] = {"initialValue": values.get(f"{prefix}.riv{i}"),
                                               "default": values.get(f"{prefix}.rdf{i}")}
    expected = {e: {"initialValue": values[f"cv{i}"], "default": values[f"cv{i}"]}
                for i, e in enumerate(reads)}
    for prefix in rows_at_one:
        for i, expression in enumerate(row_reads):
            calculated = values[f"{prefix}.rcv{i}"]
            expected[f"{prefix}: {expression}"] = {"initialValue": calculated,
                                                   "default": calculated}
    assert read == expected


@generated
@given(st.data())
def test_inner_groups_sent_empty_left_out_or_by_path_read_alike(data):
    plan = data.draw(plans())
    for level in plan["levels"]:
        level.min_repeat = level.min_repeat or 1
    tree = data.draw(trees(plan))
    definition = render(plan)
    readers = set()
    # Each row reads its inner group's rows by the inner key, through @current and by its key
    # path, in calculations and in a constraint message; the top reads the first row's.
    for level, inner in zip(plan["levels"], plan["levels"][1:]):
        key = inner.key
        level_children(definition, level.depth).extend([
            field("nb", calculate=f"count({key})"),
            field("nc", calculate=f"count(@current.{key})"),
            field("nk", calculate=f"count(${level.path}.{key})"),
            field("nm", calculate="0", constraint="false",
                  constraintMessage=f"{{{{ count({key}) }}}}")])
        readers |= {f"{level.path}.{k}" for k in ("nb", "nc", "nk", "nm")}
    definition["items"] += [field("top", calculate="count($r)")]
    readers.add("top")
    if len(plan["levels"]) > 1:
        definition["items"].append(field("inner", calculate=f"count($r[1].{LEVEL_KEYS[1]})"))
        readers.add("inner")
    how = data.draw(st.sampled_from(["lists", "mixed"]))
    context = {"previousNonRelevant": listed_paths(plan, tree)}
    fields = field_paths(plan) | readers
    seed = data.draw(st.integers(0, 2**16))
    results = {empty: summary(evaluate(definition, send(seed, plan, tree, how, empty),
                                       context=context), fields)
               for empty in ("left out", "[] in row", "[] by path")}
    assert differences(results["[] in row"], results["left out"]) == {}
    assert differences(results["[] by path"], results["left out"]) == {}
    # And every spelling counts the rows there are, minRepeat's included.
    values, read, expected = results["left out"]["values"], {}, {}
    for level, inner in zip(plan["levels"], plan["levels"][1:]):
        inner_rows = [path for path, _ in row_paths(plan, tree, inner.depth)]
        for prefix, _ in row_paths(plan, tree, level.depth):
            read[prefix] = [values.get(f"{prefix}.{k}") for k in ("nb", "nc", "nk")]
            expected[prefix] = [sum(1 for p in inner_rows
                                    if p.startswith(f"{prefix}.{inner.key}["))] * 3
    assert read == expected


# --- a field's list of objects, and a pre-populated group ---------------------------------------

ANSWER_OBJECTS = st.lists(st.dictionaries(st.sampled_from(["name", "age", "x"]),
                                          st.integers(0, 9) | st.text("ab", max_size=2),
                                          max_size=3), min_size=1, max_size=4)


@generated
@given(st.data())
def test_a_fields_list_of_objects_is_one_value_wherever_it_stands(data):
    answer = data.draw(ANSWER_OBJECTS)
    where = data.draw(st.sampled_from(["top", "group", "row"]))
    n = len(answer)
    ref = {"top": "$pets", "group": "$g.pets", "row": "pets"}[where]
    items = [field("pets"), field("n", calculate=f"count({ref})"),
             field("k", constraint=f"count({ref}) = {n}", constraintMessage="k")]
    holder = {"top": items, "group": [group("g", items)], "row": [rows("r", items)]}[where]
    prefix = {"top": "", "group": "g.", "row": "r[0]."}[where]
    sent = {"pets": answer, "k": 1}
    data_sent = {"top": sent, "group": {"g": sent}, "row": {"r": [sent]}}[where]
    definition = {"$quorvane": "1.0", "items": holder,
                  "shapes": [{"id": "s", "target": f"{prefix}pets", "constraint": f"count($) = {n}",
                              "message": "s"}]}
    result = evaluate(definition, data_sent)
    values = result["values"]
    assert values[f"{prefix}pets"] == answer
    assert not [p for p in values if p.startswith(f"{prefix}pets[")]
    assert values[f"{prefix}n"] == n
    assert result["validations"] == []


@generated
@given(st.data())
def test_a_pre_populated_group_has_its_instance_rows_whatever_else_is_sent(data):
    instance_rows = data.draw(st.lists(st.fixed_dictionaries({"a": st.integers(0, 99)}),
                                       min_size=1, max_size=4))
    other = data.draw(st.sampled_from([None, [], [{"b": 1}], "flat"]))
    sent = {} if other is None else {"s[0].b": 2} if other == "flat" else {"s": other}
    definition = {"$quorvane": "1.0", "items": [
        rows("r", [field("a")], prePopulate={"instance": "src", "path": "rows"}),
        rows("s", [field("b")]), field("n", calculate="count($r)"),
        field("col", calculate="$r[*].a")]}
    values = evaluate(definition, sent, instances={"src": {"rows": instance_rows}})["values"]
    assert (values["n"], values["col"]) == (len(instance_rows), [r["a"] for r in instance_rows])
    assert [values[f"r[{i}].a"] for i in range(len(instance_rows))] == [r["a"] for r in instance_rows]


# --- required on groups, and one expression in every place it may stand -------------------------

def group_instances(plan, tree):
    """Each repeatable group instance (`r`, `r[0].s`, ...) with the rows the data sent it, and
    each plain group instance (`p`, `r[0].g1`) with whether the data answers it whatever the
    spelling (True, False) or only when its object is sent (None: its member is sent null)."""
    repeat = {"r": len(tree["r"])}
    plain = {}
    if plan["top_group"]:
        pu = tree.get("p", {}).get("pu", "absent")
        plain["p"] = None if pu is None else pu != "absent"
    for depth, level in enumerate(plan["levels"], start=1):
        for prefix, row in row_paths(plan, tree, depth):
            if level.has_group:
                member = (row or {}).get(level.group_key, {}).get(level.group_field, "absent")
                plain[f"{prefix}.{level.group_key}"] = (None if member is None
                                                        else member != "absent")
            if depth < len(plan["levels"]):
                inner = plan["levels"][depth].key
                repeat[f"{prefix}.{inner}"] = len((row or {}).get(inner) or [])
    return repeat, plain


def group_items(items):
    """Every group item of a Definition's items, at any depth."""
    for item in items:
        if item.get("type") == "group":
            yield item
            yield from group_items(item["children"])


@generated
@given(st.data())
def test_required_groups_are_answered_by_their_rows_and_members_however_sent(data):
    plan, tree, seed, context, fields = drawn_form(data)
    # The plain groups' members hold what was sent (a value written under a group answers it).
    for path in plan["sites"]:
        if path == "p.pu" or re.search(r"\.g\d\.h\d$", path):
            plan["sites"][path] = {}
    definition = render(plan)
    for item in group_items(definition["items"]):
        item["required"] = True
    repeat, plain = group_instances(plan, tree)
    for how in ("lists", "flat", "mixed"):
        result = evaluate(definition, send(seed, plan, tree, how), context=context)
        required = {v["path"] for v in result["validations"] if v["code"] == "REQUIRED"}
        assert {p for p in repeat if p in required} == {p for p, n in repeat.items() if n == 0}
        assert {p for p, answered in plain.items() if answered is not None and p in required} \
            == {p for p, answered in plain.items() if answered is False}


def row_expressions(plan, depth):
    """What an item in a row at `depth` reads of its rows, in spellings that read alike in every
    place an expression may stand: a field of its own row and of each enclosing one (bare,
    through @current), its inner group's rows (bare, through @current, its column), the top
    group's rows."""
    level = plan["levels"][depth - 1]
    own = level.fields[0]
    reads = [own, f"@current.{own}", f"{own} + 1", "count($r)"]
    reads += [outer.fields[0] for outer in plan["levels"][:depth - 1]]
    if depth < len(plan["levels"]):
        inner = plan["levels"][depth]
        reads += [f"count({inner.key})", f"count(@current.{inner.key})",
                  f"{inner.key}[*].{inner.fields[0]}", f"sum({inner.key}[*].{inner.fields[0]})"]
    return reads


def keyed_expressions(plan, depth):
    """The same reads by key path (`$r.s.b0`), which a shape reads as the column over every row
    and every other place as the row's own."""
    level = plan["levels"][depth - 1]
    reads = [f"${level.path}.{level.fields[0]}"]
    if depth < len(plan["levels"]):
        inner = plan["levels"][depth]
        reads += [f"count(${level.path}.{inner.key})",
                  f"sum(${level.path}.{inner.key}[*].{inner.fields[0]})"]
    return reads


@generated
@given(st.data())
def test_an_expression_in_a_row_reads_alike_as_calculation_message_shape_and_initial_value(data):
    plan = data.draw(plans())
    # Nothing calculates, seeds, hides or excludes the fields: every place reads what was sent.
    plan["sites"] = {path: {} for path in plan["sites"]}
    plan["shapes"] = []
    tree = data.draw(trees(plan))
    seed = data.draw(st.integers(0, 2**16))
    definition = render(plan)
    previous = []
    readers = {}
    for depth, level in enumerate(plan["levels"], start=1):
        in_shapes = row_expressions(plan, depth)
        texts = in_shapes + keyed_expressions(plan, depth)
        children = level_children(definition, depth)
        for i, text in enumerate(texts):
            shown = "string(" + text + ")"
            children += [
                field(f"xc{i}", calculate=shown),
                field(f"xi{i}", initialValue="=" + shown),
                field(f"xd{i}", default="=" + shown),
                field(f"xm{i}", calculate="0", constraint="false",
                      constraintMessage="{{" + shown + "}}")]
            if i < len(in_shapes):
                definition["shapes"].append({
                    "id": f"s{depth}_{i}", "target": f"{level.star}.xm{i}",
                    "constraint": "false", "message": "{{" + shown + "}}"})
        for prefix, _ in row_paths(plan, tree, depth):
            previous += [f"{prefix}.xd{i}" for i in range(len(texts))]
        readers[depth] = texts
    how = data.draw(st.sampled_from(["lists", "flat", "mixed"]))
    result = evaluate(definition, send(seed, plan, tree, how),
                      context={"previousNonRelevant": previous})
    values = result["values"]
    messages = {}
    for v in result["validations"]:
        messages.setdefault(v["path"], []).append((v["source"], v["message"]))
    shape_targets = {path for path, found in messages.items()
                     if any(source == "shape" for source, _ in found)}
    read, expected = {}, {}
    for depth, texts in readers.items():
        for prefix, _ in row_paths(plan, tree, depth):
            for i, text in enumerate(texts):
                calculated = values[f"{prefix}.xc{i}"]
                found = dict(messages.get(f"{prefix}.xm{i}", []))
                read[f"{prefix}: {text}"] = [values.get(f"{prefix}.xi{i}"),
                                             values.get(f"{prefix}.xd{i}"),
                                             found.get("bind"), found.get("shape")]
                shaped = calculated if f"{prefix}.xm{i}" in shape_targets else None
                expected[f"{prefix}: {text}"] = [calculated] * 3 + [shaped]
    assert read == expected
