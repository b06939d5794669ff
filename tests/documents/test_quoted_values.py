"""Messages that quote a caller's value: a value of at most 200 characters (code points) is quoted
as it is; a longer one by its first 200 characters and "…", so that refusing a value of megabytes
never builds a message of its size. Each message of the table is checked with each value."""

import pytest

from quorvane import _native


def registry(**fields):
    entry = {"name": "x-a", "category": "property", "version": "1.0.0", "status": "stable",
             "description": "d"}
    entry.update(fields)
    return {"$quorvaneRegistry": "1.0", "publisher": {"name": "Acme"},
            "published": "2024-05-01", "entries": [entry]}


def raised(call, kind=ValueError):
    with pytest.raises(kind) as err:
        call()
    return str(err.value)


def zux_message(expression, value):
    return _native.eval_zux_detailed(expression, {"v": value})["diagnostics"][0]["message"]


# (name, the message the call gives for a value, the message with "{}" where the value is quoted).
# None of the values below is a status, a category, a ZUX name, an identifier, an extension name
# or a wire style, so every call refuses each of them.
MESSAGES = [
    ("validate_lifecycle from",
     lambda v: raised(lambda: _native.validate_lifecycle(v, "draft")), "unknown status: {}"),
    ("validate_lifecycle to",
     lambda v: raised(lambda: _native.validate_lifecycle("stable", v)), "unknown status: {}"),
    ("rewrite hostGroupKey",
     lambda v: raised(lambda: _native.rewrite_zux_for_assembly(
         "$a", {"hostGroupKey": v, "importedKeys": []})),
     "hostGroupKey '{}' is not a ZUX name (a letter or '_', then letters, digits or '_', "
     "not a keyword)"),
    ("rewrite keyPrefix",
     lambda v: raised(lambda: _native.rewrite_zux_for_assembly(
         "$a", {"hostGroupKey": "h", "keyPrefix": v, "importedKeys": ["a"]})),
     "keyPrefix '{}' cannot begin a ZUX name (a letter or '_', then letters, digits or '_')"),
    ("registry status",
     lambda v: raised(lambda: _native.parse_registry(registry(status=v))),
     "entry[0]: unknown status: {}"),
    ("registry category",
     lambda v: raised(lambda: _native.find_registry_entry(registry(category=v), "x-a", "")),
     "entry[0]: unknown category: {}"),
    ("registry name issue",
     lambda v: "\n".join(_native.parse_registry(registry(name=v))["validation_issues"]),
     "entry[0]: name '{}' does not match x-prefixed pattern"),
    ("evaluate_def extension",
     lambda v: "\n".join(r["message"] for r in _native.evaluate_def(
         {"$quorvane": "1.0", "items": [{"key": "a", "type": "field", "dataType": "string",
                                         "extensions": {v: True}}]}, {"a": "x"})["validations"]),
     "Unresolved extension '{}': no matching registry entry loaded"),
    ("changelog wire_style",
     lambda v: raised(lambda: _native.generate_changelog({}, {}, "urn:x", v)),
     "unknown wire_style {}; expected 'snake' or 'camel'"),
    ("zux number", lambda v: zux_message("number($v)", v), "number: cannot parse '{}'"),
    ("zux boolean", lambda v: zux_message("boolean($v)", v), "boolean: cannot convert '{}'"),
    ("zux date", lambda v: zux_message("date($v)", v), "date: cannot parse '{}'"),
    ("zux formatDate", lambda v: zux_message('formatDate($v, "yyyy")', v),
     "formatDate: invalid date literal '{}'"),
    ("zux dateDiff", lambda v: zux_message("dateDiff(@2024-01-01, @2024-02-01, $v)", v),
     "dateDiff: unknown unit '{}'"),
    ("analyze allowed value",
     lambda v: _native.analyze_expression(f'dateDiff(@2024-01-01, @2024-01-02, "{v}")')
     ["warnings"][0],
     "dateDiff() arg 3 value '{}' not in allowed values [days, months, years]"),
    ("keyword argument", lambda v: raised(lambda: _native.eval_zux("1", {}, **{v: 1}), TypeError),
     "eval_zux() got an unexpected keyword argument '{}'"),
]

# (value, how the messages quote it)
VALUES = [
    ("no such", "no such"),
    ("-" + "a" * 199, "-" + "a" * 199),                   # 200 characters: as it is
    ("-" + "a" * 200, "-" + "a" * 199 + "…"),             # 201: cut after the 200th
    ("-" * 1_000_000, "-" * 200 + "…"),
    ("é" * 200, "é" * 200),                               # 400 bytes, 200 characters
    ("é" * 300, "é" * 200 + "…"),
    ("-" + "😀" * 250, "-" + "😀" * 199 + "…"),            # four bytes each, never split
    ("日本" * 150, "日本" * 100 + "…"),
]


@pytest.mark.parametrize("value, quoted", VALUES,
                         ids=["short", "200", "201", "1M", "200 two-byte", "300 two-byte",
                              "four-byte", "three-byte"])
@pytest.mark.parametrize("name, message, template", MESSAGES, ids=[m[0] for m in MESSAGES])
def test_a_message_quotes_a_callers_value_by_its_first_200_characters(name, message, template,
                                                                      value, quoted):
    assert message(value) == template.format(quoted)


# An expression's own long token is quoted the same way when the expression is refused.
@pytest.mark.parametrize("expression, message", [
    ("1" * 1000 + "e+", "parse error: invalid number '" + "1" * 200 + "…' at position 0"),
    ('{"' + "n" * 1000 + '": 1, "' + "n" * 1000 + '": 2}',
     "parse error: duplicate key '" + "n" * 200 + "…' in object literal"),
], ids=["number", "object key"])
def test_an_expression_quotes_its_long_tokens_by_their_first_200_characters(expression, message):
    assert raised(lambda: _native.eval_zux(expression, {})) == message
