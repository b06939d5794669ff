"""Hypothesis strategies for fuzzing every module function through Python.

Used by test_fuzz_smoke.py. The same tests become a long campaign when QV_FUZZ_EXAMPLES is set
(run them under the sanitizer build of the module with `make sanitize-module`, see the Makefile).

The inputs mix well-formed and broken forms on purpose: expressions are built from the grammar
of the expression language and then, some of the time, cut, spliced or replaced by random text;
values and documents use the keys the functions read, with values of every type, huge integers,
non-finite floats, unicode, tagged dicts and deep nesting.
"""

from hypothesis import strategies as st

from quorvane import _native

BUILTINS = [record["name"] for record in _native.list_builtin_functions()]

# --- expressions -------------------------------------------------------------------------------

KEYWORDS = ["let", "in", "if", "then", "else", "and", "or", "not", "true", "false", "null"]
NAMES = ["a", "b", "x", "total", "items", "price", "_", "v0", "True", "NULL", "Let", "current",
         "index", "count", "instance", "source", "target", "zip", "street", "addr", "home"]
CONTEXT_NAMES = ["current", "index", "count", "instance", "now", "source", "target", "locale",
                 "x", "total"]
BINARY_OPS = ["+", "-", "*", "/", "%", "&", "==", "=", "!=", "<", ">", "<=", ">=", "and", "or",
              "??"]
PUNCTUATION = ["(", ")", "[", "]", "{", "}", ",", ".", ":", "$", "@", "?", "??", "!", "|", "|>",
               "'", '"', "\\", "/*", "*/", "//", "\n", " in ", " then ", " else ", "let ", "-",
               "*", "1e", "\u00e9", "\u2028", "\U0001f600", "\x00"]

names = st.one_of(st.sampled_from(NAMES), st.from_regex(r"[A-Za-z_][A-Za-z0-9_]{0,6}", fullmatch=True))

number_texts = st.one_of(
    st.integers(min_value=0, max_value=10**40).map(str),
    st.tuples(st.integers(0, 10**12), st.text("0123456789", min_size=1, max_size=35))
    .map(lambda t: f"{t[0]}.{t[1]}"),
    st.sampled_from(["0", "007", "1e", "2e3", "1E+5", "1e400", "1e-400", "1e-7", "5e28", "8e28",
                     "79228162514264337593543950335", "79228162514264337593543950336",
                     "0.0000000000000000000000000001", "1.99999999999999999999999999999"]),
    st.tuples(st.integers(0, 999), st.sampled_from(["e", "E", "e+", "e-"]), st.integers(0, 500))
    .map(lambda t: f"{t[0]}{t[1]}{t[2]}"),
)

ESCAPES = ["\\n", "\\t", "\\r", "\\\\", "\\'", '\\"', "\\u0041", "\\u00e9", "\\uD83D", "\\uDFFF",
           "\\uFFFF", "\\x", "\\u12", "\\u", "\\"]
string_bodies = st.lists(st.one_of(st.text(max_size=6).map(lambda s: s.replace("\\", "")),
                                   st.sampled_from(ESCAPES)), max_size=5).map("".join)
string_literals = st.tuples(st.sampled_from(["'", '"']), string_bodies, st.booleans()).map(
    lambda t: t[0] + t[1].replace(t[0], "") + (t[0] if t[2] else ""))

digits = st.text("0123456789", min_size=2, max_size=2)
date_literals = st.one_of(
    st.tuples(st.text("0123456789", min_size=4, max_size=4), digits, digits).map(
        lambda t: f"@{t[0]}-{t[1]}-{t[2]}"),
    st.tuples(st.text("0123456789", min_size=4, max_size=4), digits, digits,
              st.text("0123456789:+-. Z", max_size=9),
              st.sampled_from(["", "Z", "+05:00", "-0", "+99:99", ".123Z"])).map(
        lambda t: f"@{t[0]}-{t[1]}-{t[2]}T{t[3]}{t[4]}"),
    st.sampled_from(["@2024-01-15", "@2024-02-29", "@2023-02-29", "@0000-01-01", "@9999-12-31",
                     "@2024-01-15T10:30:00Z", "@2024-01-15T23:59:59", "@2024-13-45",
                     "@2024-01-15T10:30 + 1", "@foo", "@2024-1-5"]),
)

segments = st.one_of(
    names.map(lambda n: "." + n),
    st.integers(0, 40).map(lambda i: f"[{i}]"),
    st.just("[*]"),
    st.sampled_from(["[1.5]", "[-1]", "[2.0]", "[18446744073709551615]", "[18446744073709551616]",
                     "[99999999999999999999999]", "[", "."]),
)
field_refs = st.tuples(st.one_of(st.just(""), names), st.lists(segments, max_size=4)).map(
    lambda t: "$" + t[0] + "".join(t[1]))
context_refs = st.tuples(
    st.sampled_from(CONTEXT_NAMES),
    st.one_of(st.just(""), st.just("()"), string_literals.map(lambda s: f"({s})"),
              st.sampled_from(["('src')", "('a')", "(1)"])),
    st.lists(names.map(lambda n: "." + n), max_size=3),
).map(lambda t: "@" + t[0] + t[1] + "".join(t[2]))

atoms = st.one_of(
    number_texts, string_literals, date_literals, st.sampled_from(["true", "false", "null"]),
    names, field_refs, context_refs,
)


def _compound(child):
    call_names = st.one_of(st.sampled_from(BUILTINS), st.sampled_from(["if", "f", "x-ext"]), names)
    arguments = st.lists(child, max_size=4).map(", ".join)
    return st.one_of(
        st.tuples(st.sampled_from(["not ", "!", "-", "- "]), child).map("".join),
        st.tuples(child, st.sampled_from(BINARY_OPS), child).map(lambda t: f"{t[0]} {t[1]} {t[2]}"),
        child.map(lambda e: f"({e})"),
        st.lists(child, max_size=4).map(lambda es: "[" + ", ".join(es) + "]"),
        st.lists(st.tuples(st.one_of(names, string_literals), child), max_size=4).map(
            lambda es: "{" + ", ".join(f"{k}: {v}" for k, v in es) + "}"),
        st.tuples(call_names, arguments).map(lambda t: f"{t[0]}({t[1]})"),
        st.tuples(child, child, child).map(lambda t: f"{t[0]} ? {t[1]} : {t[2]}"),
        st.tuples(child, child, child).map(lambda t: f"if {t[0]} then {t[1]} else {t[2]}"),
        st.tuples(names, child, child).map(lambda t: f"let {t[0]} = {t[1]} in {t[2]}"),
        st.tuples(child, st.sampled_from([" in ", " not in "]), child).map("".join),
        st.tuples(child, segments).map(lambda t: f"({t[0]}){t[1]}"),
    )


grammar_expressions = st.recursive(atoms, _compound, max_leaves=25)


def _mutate(args):
    text, edits = args
    for position, length, insert in edits:
        if not text:
            text = insert
            continue
        i = position % (len(text) + 1)
        text = text[:i] + insert + text[i + length:]
    return text


mutated_expressions = st.tuples(
    grammar_expressions,
    st.lists(st.tuples(st.integers(0, 10**6), st.integers(0, 4),
                       st.one_of(st.sampled_from(PUNCTUATION), atoms)), min_size=1, max_size=3),
).map(_mutate)

# Long chains that stress the parser's and the evaluator's depth handling.
chain_expressions = st.one_of(
    st.tuples(st.sampled_from(["not ", "!", "-", "(", "[", "f(", "let a = 1 in ",
                               "if true then 1 else "]),
              st.integers(1, 300)).map(lambda t: t[0] * t[1] + "1"),
    st.tuples(st.sampled_from([" + ", " and ", " ?? ", " & ", ".a", "[0]", " == "]),
              st.integers(1, 300)).map(lambda t: "$x" + (t[0] + "$x") * t[1]),
)

expressions = st.one_of(
    grammar_expressions, grammar_expressions, mutated_expressions, chain_expressions,
    st.text(alphabet=st.sampled_from(list("$@.[]()*,:'\"\\0123456789abcxyz_ +-<>=!?&|{}/\n\t")),
            max_size=40),
    st.text(max_size=30),
)

# --- Python values ---------------------------------------------------------------------------

INT_EDGES = [0, -1, 2**53, 2**53 + 1, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64 - 1, 2**64,
             10**30, -(10**30)]
FLOAT_EDGES = [0.0, -0.0, float("nan"), float("inf"), float("-inf"), 1e308, -1e308, 5e-324, 1e-7,
               0.1, 1e20, 1e21, 1e29, 79228162514264337593543950335.0]

# Scalars every conversion accepts, and the rarer ones that some refuse (integers beyond 64 bits,
# a lone surrogate that has no UTF-8 form).
json_scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-(2**63), 2**64 - 1),
    st.sampled_from([i for i in INT_EDGES if -(2**63) <= i < 2**64]), st.floats(),
    st.sampled_from(FLOAT_EDGES), st.text(max_size=12),
    st.sampled_from(["", "2024-01-15", "2024-01-15T10:30:00Z", "12.50", "USD", "usd", " eur ",
                     "abc", "1e5", "-0", "\u00e9", "x" * 300]),
)
scalars = st.one_of(json_scalars, json_scalars, json_scalars, json_scalars,
                    st.integers(), st.sampled_from(INT_EDGES + ["\ud800", "a\udfff"]))

TAG_WORDS = ["number", "date", "datetime", "money", "other", "Number"]
TAG_TEXTS = ["2024-02-29", "2024-02-30", "1.50", "abc", "99999999999999999999999999999", "1e3"]


def _tagged(key, payload):
    payload = st.one_of(payload, st.sampled_from(TAG_TEXTS))
    return st.fixed_dictionaries(
        {key: st.one_of(st.sampled_from(TAG_WORDS), payload)},
        optional={"value": payload, "amount": payload,
                  "currency": st.one_of(st.sampled_from(["USD", "usd", " eur ", "EURO", "€€€"]),
                                        payload)})


tagged = st.one_of(_tagged("__zux_type__", scalars), _tagged("$type", scalars))
json_tagged = st.one_of(_tagged("__zux_type__", json_scalars), _tagged("$type", json_scalars))
keys = st.one_of(names, st.text(max_size=8), st.sampled_from(["$type", "__zux_type__", "a.b",
                                                             "a[0]", "[*]", ""]))


def _containers(child):
    return st.one_of(
        st.lists(child, max_size=5),
        st.lists(child, max_size=3).map(tuple),
        st.dictionaries(keys, child, max_size=5),
    )


values = st.recursive(st.one_of(scalars, tagged), _containers, max_leaves=20)
json_values = st.recursive(st.one_of(json_scalars, json_tagged), _containers, max_leaves=12)


class Opaque:
    """An object of a type the conversions do not know."""


odd_values = st.one_of(
    st.just(Opaque()), st.just(b"bytes"), st.just({1, 2}), st.just({1: "a"}), st.just(1j),
    st.just(frozenset()), st.just(range(3)), st.just(object),
)
any_values = st.one_of(values, values, values, odd_values)
field_maps = st.one_of(st.none(), st.dictionaries(keys, any_values, max_size=6))

# --- documents ---------------------------------------------------------------------------------

paths = st.one_of(
    st.lists(st.one_of(names, st.integers(0, 5).map(lambda i: f"[{i}]"), st.just("[*]")),
             min_size=1, max_size=4).map(lambda parts: ".".join(parts).replace(".[", "[")),
    st.sampled_from(["", ".", "a..b", "a[", "a[]", "a[-1]", "a[4294967296]", "a[99999999999]",
                     "[0]", "a.[*].b", "items[*].price"]),
    st.text(max_size=10),
)


def loose(strategy):
    """Mostly `strategy`, now and then any value at all (documents come with wrong types)."""
    return st.integers(0, 19).flatmap(
        lambda pick: strategy if pick < 17 else json_values if pick < 19 else values)


def docs(required=None, optional=None):
    return st.fixed_dictionaries({k: loose(v) for k, v in (required or {}).items()},
                                 optional={k: loose(v) for k, v in (optional or {}).items()})


zux = st.one_of(grammar_expressions, expressions)

# Mapping documents.
TRANSFORMS = ["preserve", "expression", "constant", "concat", "split", "coerce", "valueMap",
              "drop", "flatten", "nest", "Preserve"]
COERCIONS = ["string", "number", "integer", "boolean", "date", "datetime", "money", "array",
             "text"]


def _rule(child_rules):
    return docs(
        {"transform": st.sampled_from(TRANSFORMS)},
        {"sourcePath": paths, "targetPath": paths, "expression": zux,
         "coerce": st.one_of(st.sampled_from(COERCIONS),
                             st.fixed_dictionaries({"from": st.sampled_from(COERCIONS),
                                                    "to": st.sampled_from(COERCIONS)})),
         "valueMap": docs({"forward": st.dictionaries(st.text(max_size=3), json_values, max_size=3)},
                          {"reverse": st.dictionaries(st.text(max_size=3), json_values, max_size=3),
                           "unmapped": st.sampled_from(["error", "drop", "passthrough", "default"]),
                           "default": json_values}),
         "array": docs({}, {"mode": st.sampled_from(["each", "whole", "indexed", "Each"]),
                            "innerRules": child_rules, "separator": st.text(max_size=2)}),
         "condition": zux, "default": json_values, "separator": st.text(max_size=2),
         "reverse": docs({"transform": st.sampled_from(TRANSFORMS)},
                         {"expression": zux, "coerce": st.sampled_from(COERCIONS)}),
         "bidirectional": st.booleans(), "priority": st.integers(-5, 5)},
    )


mapping_rules = st.recursive(st.lists(_rule(st.just([])), max_size=3),
                             lambda inner: st.lists(_rule(inner), max_size=3), max_leaves=6)
mapping_documents = docs(
    {"rules": mapping_rules},
    {"$quorvaneMapping": st.just("1.0"), "direction": st.sampled_from(["forward", "reverse", "both"]),
     "autoMap": st.booleans(), "defaults": st.dictionaries(paths, json_values, max_size=3)},
)
directions = st.one_of(st.sampled_from(["forward", "reverse"]), st.text(max_size=8))

# Registry documents.
CATEGORIES = ["property", "dataType", "function", "constraint", "namespace", "other"]
STATUSES = ["draft", "stable", "deprecated", "retired", "Stable", ""]
versions = st.one_of(
    st.tuples(st.integers(0, 20), st.integers(0, 20), st.integers(0, 20)).map(
        lambda t: ".".join(map(str, t))),
    st.sampled_from(["1.0", "1", "99999999999999999999.0.0", "1.0.0-beta.1", "1.0.0+build", "v1.0.0",
                     "", "1..0", "01.2.3"]),
)
constraints = st.one_of(
    versions, st.sampled_from(["*", "", "^1.2", "~1.2.3", ">=1.0.0 <2.0.0", "1.x", "1.2.*", ">", "^",
                               "<=99999999999999999999.0.0", "=1.0.0", "!=1", "^0.0.1", ">1 <1",
                               "1 || 2", "latest", "x"]),
    st.tuples(st.sampled_from([">=", "<", "^", "~", "=", ">", "<=", ""]), versions).map("".join),
    st.text(max_size=10),
)
language_maps = st.one_of(st.text(max_size=6), st.dictionaries(st.sampled_from(["en", "de", "x"]),
                                                               st.text(max_size=4), max_size=2))
registry_entries = docs(
    {"name": st.one_of(st.sampled_from(["x-a", "x-acme-email", "x-", "x-A", "a"]),
                       st.text(max_size=8).map(lambda s: "x-" + s)),
     "category": st.sampled_from(CATEGORIES), "version": versions,
     "status": st.sampled_from(STATUSES), "description": st.text(max_size=8)},
    {"baseType": st.sampled_from(["string", "integer", "decimal", "date", "money"]),
     "parameters": st.lists(docs({"name": names, "type": st.sampled_from(["string", "number"])}),
                            max_size=3),
     "returns": st.sampled_from(["string", "number", "boolean"]),
     "constraints": st.dictionaries(st.sampled_from(["pattern", "maxLength", "minimum"]), json_values,
                                    max_size=2),
     "deprecationNotice": st.text(max_size=5), "replacement": st.text(max_size=5),
     "compatibility": docs({}, {"quorvaneVersion": constraints}),
     "members": st.lists(st.text(max_size=5), max_size=3),
     "examples": st.lists(json_values, max_size=2)},
)
registries = docs(
    {"$quorvaneRegistry": st.just("1.0"),
     "publisher": docs({"name": language_maps}, {"url": st.text(max_size=10),
                                                 "contact": st.text(max_size=5)}),
     "published": st.sampled_from(["2024-05-01", "2024-13-01", "yesterday", "2024-05-01T10:00:00Z"]),
     "entries": st.lists(registry_entries, max_size=4)},
)

# Definitions and their parts.
DATA_TYPES = ["string", "text", "integer", "decimal", "number", "boolean", "date", "dateTime",
              "time", "money", "choice", "multiChoice", "uri", "attachment", "Integer"]
options = st.lists(docs({"value": json_values}, {"label": language_maps}), max_size=3)


def _item(children):
    return docs(
        {"key": st.one_of(names, st.text(max_size=4)),
         "type": st.sampled_from(["field", "group", "display", "Field"])},
        {"dataType": st.sampled_from(DATA_TYPES), "label": language_maps, "children": children,
         "options": options, "optionSet": names, "repeatable": st.booleans(),
         "minRepeat": st.integers(-2, 5), "maxRepeat": st.integers(-2, 10**12),
         "precision": st.one_of(st.integers(-5, 40), st.sampled_from([2**63 - 1, -(2**63)])),
         "currency": st.sampled_from(["USD", "usd", "XXXX"]), "initialValue": json_values,
         "hint": st.text(max_size=4), "description": st.text(max_size=4)},
    )


items = st.recursive(st.lists(_item(st.just([])), max_size=3),
                     lambda inner: st.lists(_item(inner), max_size=3), max_leaves=8)
binds = st.lists(docs({"path": paths}, {
    "required": st.one_of(st.booleans(), zux), "relevant": zux, "calculate": zux,
    "constraint": zux, "readonly": st.one_of(st.booleans(), zux), "default": json_values,
    "whitespace": st.sampled_from(["trim", "normalize", "remove", "preserve", "squash"]),
    "precision": st.integers(-5, 40), "constraintMessage": st.text(max_size=4)}), max_size=3)
field_map_entries = st.lists(docs({"source": paths}, {
    "target": st.one_of(paths, st.none()), "transform": st.sampled_from(["preserve", "expression",
                                                                         "drop", "split"]),
    "expression": zux}), max_size=3)
migration_descriptors = docs({}, {"fieldMap": field_map_entries,
                                  "defaults": st.dictionaries(paths, json_values, max_size=3),
                                  "description": st.text(max_size=4)})
definitions = docs(
    {"$quorvane": st.just("1.0"), "items": items},
    {"url": st.text(max_size=8), "version": versions, "title": st.text(max_size=4),
     "binds": binds,
     "shapes": st.lists(docs({"id": names}, {"target": paths, "constraint": zux,
                                              "message": st.text(max_size=4),
                                              "severity": st.sampled_from(["error", "warning"])}),
                        max_size=2),
     "variables": st.lists(docs({"name": names}, {"expression": zux, "scope": paths}), max_size=2),
     "optionSets": st.dictionaries(names, st.one_of(docs({"options": options}), options),
                                   max_size=2),
     "migrations": docs({"from": st.dictionaries(versions, migration_descriptors, max_size=2)}),
     "formPresentation": docs({}, {"defaultCurrency": st.sampled_from(["USD", "usd", "XX", ""])}),
     "nonRelevantBehavior": st.sampled_from(["remove", "empty", "keep"]),
     "instances": st.dictionaries(names, json_values, max_size=2),
     "screener": json_values, "dataSources": json_values},
)

# Screeners.
STRATEGIES = ["first-match", "fan-out", "score-threshold", "ranked", "x-custom", ""]
routes = st.lists(docs({"target": st.text(max_size=4)}, {
    "condition": zux, "score": zux, "threshold": st.one_of(st.integers(-(2**63), 2**63 - 1), st.floats()),
    "override": st.booleans(), "terminal": st.booleans(), "label": st.text(max_size=3),
    "message": st.text(max_size=3), "metadata": st.dictionaries(names, json_values, max_size=2)}),
    max_size=4)
phases = st.lists(docs({"id": names, "strategy": st.sampled_from(STRATEGIES), "routes": routes}, {
    "activeWhen": zux,
    "config": docs({}, {"topN": st.integers(-3, 2**64 - 1), "normalize": st.booleans(),
                        "minMatches": st.integers(-3, 10), "maxMatches": st.integers(-3, 2**64 - 1),
                        "threshold": st.one_of(st.integers(-(2**63), 2**63 - 1), st.floats())})}), max_size=3)
screeners = docs(
    {"$quorvaneScreener": st.just("1.0"), "url": st.text(max_size=6), "version": versions,
     "evaluation": phases},
    {"items": items, "binds": binds,
     "resultValidity": docs({}, {"validUntil": st.text(max_size=10), "duration": st.text(max_size=8)}),
     "availability": docs({}, {"from": st.text(max_size=10), "until": st.text(max_size=10)}),
     "overrides": routes},
)
NOW_TEXTS = ["2026-03-31T14:30:00Z", "2024-02-29T00:00:00", "2024-13-01T00:00:00", "", "now",
             "2024-01-01", "+002024-01-01T00:00:00Z", "2024-01-01T00:00:00.123456789+05:00"]
now_texts = st.one_of(st.sampled_from(NOW_TEXTS), st.text(max_size=12))
screener_contexts = st.one_of(st.none(), docs({}, {
    "nowIso": now_texts, "answerStates": st.dictionaries(names, json_values, max_size=3),
    "locale": st.text(max_size=5), "now_iso": now_texts}), values)

# Expression-function options.
prepare_options = st.integers(0, 4).flatmap(lambda pick: any_values if pick == 4 else docs({"expression": zux}, {
        "currentItemPath": paths, "current_item_path": paths,
        "replaceSelfRef": st.booleans(), "replace_self_ref": st.booleans(),
        "repeatCounts": st.dictionaries(paths, st.one_of(st.integers(), st.sampled_from(INT_EDGES)),
                                        max_size=3),
        "fieldPaths": st.lists(paths, max_size=4),
        "valuesByPath": st.dictionaries(paths, json_values, max_size=3)}))
rewrite_maps = st.integers(0, 4).flatmap(lambda pick: any_values if pick == 4 else docs({"hostGroupKey": names}, {"fragmentRootKey": names, "keyPrefix": st.text(max_size=4),
                                   "importedKeys": st.lists(names, max_size=4)}))
mip_states = st.one_of(st.none(), st.dictionaries(paths, st.one_of(
    docs({}, {"valid": st.booleans(), "relevant": st.booleans(), "readonly": st.booleans(),
              "required": st.booleans()}), values), max_size=3))

# Lint documents: every kind by its marker key, with members of the names the passes read and
# values of every shape; the Definitions, Screeners, Mappings and registries above among them.
MARKERS = ["$quorvane", "$quorvaneIssuer", "$quorvaneTheme", "$quorvaneComponent",
           "$quorvaneRegistry", "$quorvaneLocale", "$quorvaneReferences", "$quorvaneOntology",
           "$quorvaneMapping", "$quorvaneValidationMapping", "$quorvaneResponseActions",
           "$quorvaneExperience", "$quorvaneResponse", "$quorvaneIntakeHandoff",
           "$quorvaneValidationReport", "$quorvaneValidationResult", "$quorvaneDataSources",
           "$quorvaneOutcomeVerificationCase", "$quorvaneOutcomeVerificationReport",
           "$quorvaneChangelog", "$quorvaneZuxFunctions", "$quorvaneScreener",
           "$quorvaneDetermination", "$quorvaneSurface"]
LINT_MEMBERS = ["items", "binds", "shapes", "tree", "components", "tokens", "pages", "strings",
                "rules", "concepts", "references", "actions", "routes", "entries", "modules",
                "targetDefinition", "url", "version", "id", "kind", "evaluation", "changes"]
component_nodes = st.recursive(
    docs({"component": st.sampled_from(["Stack", "TextInput", "Select", "Card", "Custom", ""])},
         {"bind": names, "id": names, "actionRef": st.text(max_size=4)}),
    lambda inner: docs({"component": st.sampled_from(["Stack", "Grid"])}, {"children": st.lists(inner, max_size=3)}),
    max_leaves=6)
kind_documents = st.tuples(
    st.sampled_from(MARKERS),
    st.dictionaries(st.sampled_from(LINT_MEMBERS), st.one_of(json_values, items, binds, component_nodes),
                    max_size=5),
).map(lambda t: {t[0]: "1.0", **t[1]})
app_graph_diagnostics = docs(
    {"code": st.text(max_size=3), "severity": st.sampled_from(["error", "warning", "info", "ERROR"]),
     "phase": st.sampled_from(["schema", "cross-artifact", "nope"]),
     "origin": st.sampled_from(["app-graph-validator", "x-mine", "mine"]), "message": st.text(max_size=3)},
    {"primarySource": json_values, "relatedSources": st.lists(json_values, max_size=2), "details": json_values})
app_graph_reports = docs(
    {"ok": st.booleans(), "diagnostics": st.lists(app_graph_diagnostics, max_size=3)},
    {"summary": json_values, "schemaResults": st.just([]), "evidenceResults": st.just([]),
     "phases": st.just([])})
lint_documents = st.one_of(kind_documents, definitions, screeners, mapping_documents, registries,
                           any_values)

# Definition evaluation: items that carry their own bind properties, binds and shapes with every
# member the engine reads, repeat groups with data rows, and evaluation contexts.
EVAL_KEYS = ["a", "b", "total", "items", "qty", "price", "rows", "x"]
eval_keys = st.one_of(st.sampled_from(EVAL_KEYS), names)
eval_exprs = st.one_of(
    zux,
    st.sampled_from(["$a + 1", "$items.qty * $items.price", "$items[*].qty", "sum($items[*].qty)",
                     "$ > 0", "valid('a')", "relevant('b')", "@v + 1", "@w", "$rows.x",
                     "prev()", "count($items)", "=today()", "{{$a}}", "$items[1].qty < 5"]))
eval_flags = st.one_of(st.booleans(), eval_exprs)


def _eval_item(children):
    return docs(
        {"key": eval_keys},
        {"type": st.sampled_from(["field", "group", "display"]), "dataType": st.sampled_from(DATA_TYPES),
         "children": children, "repeatable": st.booleans(), "minRepeat": st.integers(-1, 4),
         "maxRepeat": st.integers(-1, 4), "calculate": eval_exprs, "relevant": eval_flags,
         "visible": eval_flags, "required": eval_flags, "readonly": eval_flags,
         "constraint": eval_exprs, "constraintMessage": st.text(max_size=12), "default": json_values,
         "initialValue": st.one_of(json_values, eval_exprs.map(lambda e: "=" + e)),
         "precision": st.integers(-1, 30), "currency": st.sampled_from(["USD", "eur", "EURO"]),
         "whitespace": st.sampled_from(["trim", "normalize", "remove", "preserve"]),
         "nonRelevantBehavior": st.sampled_from(["remove", "empty", "keep", "Keep"]),
         "excludedValue": st.sampled_from(["null", "keep", "preserve"]),
         "options": options, "extensions": st.dictionaries(st.sampled_from(["x-a", "x-b"]),
                                                            json_values, max_size=2),
         "prePopulate": docs({}, {"instance": names, "path": paths}),
         "label": st.text(max_size=6), "labels": st.dictionaries(names, st.text(max_size=4),
                                                                max_size=2),
         "hint": st.text(max_size=6), "description": st.text(max_size=6)},
    )


eval_items = st.recursive(st.lists(_eval_item(st.just([])), max_size=3),
                          lambda inner: st.lists(_eval_item(inner), max_size=3), max_leaves=8)
eval_binds = st.lists(docs({"path": st.one_of(paths, st.sampled_from(
    ["items[*].total", "items[*].qty", "rows[*].x", "a", "items.qty"]))}, {
    "required": eval_flags, "relevant": eval_flags, "calculate": eval_exprs,
    "constraint": eval_exprs, "readonly": eval_flags, "default": json_values,
    "whitespace": st.sampled_from(["trim", "normalize", "remove"]),
    "precision": st.integers(-1, 30), "constraintMessage": st.text(max_size=8),
    "excludedValue": st.sampled_from(["null", "keep"])}), max_size=3)
operands = st.lists(st.one_of(names, eval_exprs, json_values), max_size=3)
eval_shapes = st.lists(docs({"id": names}, {
    "target": st.one_of(paths, st.sampled_from(["#", "items[*].qty", "items[*]", "a",
                                                "items[*].lines[*].x"])),
    "constraint": eval_exprs, "message": st.one_of(st.text(max_size=8), eval_exprs.map(
        lambda e: "v={{" + e + "}}")),
    "severity": st.sampled_from(["error", "warning", "info", "fatal"]),
    "code": st.sampled_from(["REQUIRED", "SHAPE_FAILED", "X"]),
    "activeWhen": eval_exprs, "timing": st.sampled_from(["continuous", "submit", "demand", "x"]),
    "and": operands, "or": operands, "xone": operands, "not": st.one_of(names, eval_exprs),
    "context": st.dictionaries(names, st.one_of(eval_exprs, json_values), max_size=2)}),
    max_size=3)
eval_variables = st.lists(docs({"name": st.sampled_from(["v", "w", "x"]), "expression": eval_exprs},
                               {"scope": st.one_of(st.just("#"), paths)}), max_size=3)
eval_definitions = docs(
    {"$quorvane": st.sampled_from(["1.0", "1.0.0", "2.0.0"]), "items": eval_items},
    {"binds": st.one_of(eval_binds, st.dictionaries(paths, docs({}, {"calculate": eval_exprs,
                                                                     "relevant": eval_flags}),
                                                    max_size=2)),
     "shapes": eval_shapes, "variables": eval_variables,
     "formPresentation": docs({}, {"defaultCurrency": st.sampled_from(["USD", "eur", "XX"])}),
     "nonRelevantBehavior": st.sampled_from(["remove", "empty", "keep"])},
)
eval_rows = st.lists(st.dictionaries(eval_keys, st.one_of(json_values, st.integers(-5, 9)),
                                     max_size=3), max_size=4)
eval_data = st.one_of(
    st.dictionaries(st.one_of(eval_keys, paths), st.one_of(json_values, eval_rows), max_size=5),
    st.fixed_dictionaries({}, optional={"items": eval_rows, "rows": eval_rows, "a": json_values,
                                        "g[999999999999].x": st.just(1)}),
    any_values)
validation_records = st.lists(docs(
    {"path": paths, "severity": st.sampled_from(["error", "warning", "info", "Error"]),
     "constraintKind": st.sampled_from(["required", "constraint", "shape", "x"]),
     "code": st.text(max_size=6), "message": st.text(max_size=6),
     "source": st.sampled_from(["bind", "shape", "external", "rule"])},
    {"constraint": json_values, "shapeId": json_values, "context": json_values}), max_size=2)
eval_contexts = st.one_of(st.none(), docs({}, {
    "nowIso": now_texts, "previousValidations": validation_records,
    "previousNonRelevant": st.lists(st.one_of(eval_keys, paths, json_values), max_size=3),
    "repeatCounts": st.dictionaries(st.one_of(eval_keys, paths), st.integers(-2, 10**12),
                                    max_size=2),
    "itemText": st.one_of(docs({}, {"localeStrings": st.dictionaries(
        st.sampled_from(["a.label@fr", "a.label", "qty.hint@de", "x.description@en", "label@fr"]),
        st.one_of(st.text(max_size=6), st.just("{{$a}}")), max_size=3)}), json_values),
    "now_iso": now_texts}), any_values)
eval_triggers = st.one_of(st.none(), st.sampled_from(["submit", "disabled", "continuous",
                                                      "Submit", "demand"]))
