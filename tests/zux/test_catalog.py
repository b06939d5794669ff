"""The builtin catalog as `list_builtin_functions` returns it."""

import json

import pytest


# --- the catalog ----------------------------------------------------------------------------

CATEGORY_COUNTS = [("aggregate", 12), ("string", 11), ("numeric", 5), ("date", 13),
                   ("logical", 5), ("type", 9), ("money", 6), ("locale", 5), ("mip", 4)]


@pytest.fixture(scope="module")
def catalog(native):
    return native.list_builtin_functions()


def test_catalog_has_74_records_in_group_order(catalog):
    assert len(catalog) == 74
    position = 0
    for category, count in CATEGORY_COUNTS:
        assert [r["category"] for r in catalog[position:position + count]] == [category] * count
        position += count
    assert [(r["name"], r["category"]) for r in catalog[position:]] == [
        ("prev", "repeat"), ("next", "repeat"), ("parent", "repeat"), ("instance", "logical")]
    assert [r["name"] for r in catalog[:5]] == ["sum", "count", "countWhere", "sumWhere", "avgWhere"]
    assert [r["name"] for r in catalog[55:60]] == [
        "money", "moneyAmount", "moneyCurrency", "moneyAdd", "moneySum"]


def test_catalog_calls_return_fresh_objects(native, catalog):
    again = native.list_builtin_functions()
    assert again == catalog
    again[0]["name"] = "changed"
    assert native.list_builtin_functions()[0]["name"] == "sum"


def by_name(catalog, name):
    return next(r for r in catalog if r["name"] == name)


def test_round_record_key_by_key(catalog):
    record = by_name(catalog, "round")
    assert list(record) == ["name", "category", "signature", "parameters", "returns",
                            "description", "nullHandling", "examples"]
    assert record == {
        "name": "round",
        "category": "numeric",
        "signature": "round(value, precision?) -> number",
        "parameters": [
            {"name": "value", "type": "number", "description": "Number to round."},
            {"name": "precision", "type": "number", "description": "Decimal places (default 0).",
             "required": False},
        ],
        "returns": "number",
        "description": "Rounds to the specified number of decimal places using banker's rounding "
                       "(round half to even).",
        "nullHandling": "A null value or precision returns null.",
        "examples": [
            {"expression": "round(3.456, 2)", "result": 3.46},
            {"expression": "round(2.5)", "result": 2, "note": "Banker's rounding: half rounds to even"},
        ],
    }


@pytest.mark.parametrize(
    "name, signature, extra",
    [
        ("substring", "substring(value, start, length?) -> string", {}),
        ("min", "min(...values) -> number", {}),
        ("coalesce", "coalesce(...values) -> any", {}),
        ("format", "format(template, ...args) -> string", {}),
        ("today", "today() -> date", {"deterministic": False}),
        ("now", "now() -> dateTime", {"deterministic": False}),
        ("locale", "locale() -> string", {"deterministic": False}),
        ("runtimeMeta", "runtimeMeta(key) -> any", {"deterministic": False}),
        ("formatDate", "formatDate(value, pattern?, localeTag?) -> string", {"deterministic": True}),
        ("pluralCategory", "pluralCategory(count, localeTag?) -> string", {"deterministic": True}),
        ("countWhere", "countWhere(values, predicate) -> number", {"shortCircuit": True}),
        ("if", "if(condition, thenValue, elseValue) -> any", {"shortCircuit": True}),
        ("time", "time(hours, minutes, seconds) -> time", {}),
        ("hours", "hours(dateTime) -> number", {}),
    ],
)
def test_record_signatures_and_flags(catalog, name, signature, extra):
    record = by_name(catalog, name)
    assert record["signature"] == signature
    for key, value in extra.items():
        assert record[key] is value
    if "deterministic" not in extra:
        assert "deterministic" not in record
    if "shortCircuit" not in extra:
        assert "shortCircuit" not in record


def test_parameter_keys(catalog):
    substring = by_name(catalog, "substring")["parameters"]
    assert substring[2]["required"] is False
    assert "required" not in substring[0] and "variadic" not in substring[0]
    assert by_name(catalog, "min")["parameters"][0]["variadic"] is True
    assert "required" not in by_name(catalog, "min")["parameters"][0]
    for name in ("dateDiff", "dateAdd"):
        unit = by_name(catalog, name)["parameters"][2]
        assert unit["name"] == "unit" and unit["enum"] == ["days", "months", "years"]
    for record in catalog:
        for param in record["parameters"]:
            assert list(param)[:2] == ["name", "type"]
            assert "description" in param
            if "enum" in param:
                assert record["name"] in ("dateDiff", "dateAdd")


def test_quoted_catalog_texts(catalog):
    total = by_name(catalog, "sum")
    assert total["description"] == ("Sums all numeric elements in the array. Money values are "
                                    "rejected; use moneySum() for currency-safe aggregation.")
    assert total["nullHandling"] == ("Null elements are skipped. Arrays containing money emit "
                                     "ZUX_SUM_REJECTS_MONEY and return null.")
    assert total["parameters"][0]["description"] == "Array of numbers."
    assert total["examples"] == [
        {"expression": "sum($items[*].amount)", "result": 1500},
        {"expression": "sum([10, null, 20])", "result": 30},
        {"expression": "sum([])", "result": 0},
    ]
    fmt = by_name(catalog, "format")["examples"]
    assert {"expression": "format('{0} of {1}', $current, $total)", "result": "3 of 10"} in fmt
    assert {"expression": "format('Hello, {0}!', $name)", "result": "Hello, Orlani!"} in fmt
    assert {"expression": "coalesce($preferredName, $firstName, 'Unknown')", "result": "Orlani"} in \
        by_name(catalog, "coalesce")["examples"]
    if_record = by_name(catalog, "if")
    assert if_record["returnDescription"] == "Type matches whichever branch is selected."
    assert if_record["nullHandling"] == "Null condition is an evaluation error."
    assert by_name(catalog, "typeOf")["returnDescription"] == (
        "One of: 'string', 'number', 'boolean', 'date', 'money', 'array', 'object', 'null' "
        "(a date and a date-time are both 'date').")
    assert by_name(catalog, "dateAdd")["returnDescription"] == (
        "A date (ISO 8601 YYYY-MM-DD); the time of a date-time is dropped.")
    for name in ("countWhere", "sumWhere", "avgWhere", "minWhere", "maxWhere", "every", "some"):
        assert by_name(catalog, name)["parameters"][1]["description"] == (
            "ZUX expression evaluated per element with '$' rebound to the current element.")
    assert by_name(catalog, "moneySumWhere")["parameters"][1]["description"] == (
        "ZUX expression evaluated per element with '$' rebound to the current money value.")
    for name in ("min", "max"):
        notes = [e.get("note") for e in by_name(catalog, name)["examples"]]
        assert "Variadic scalar form" in notes
    assert "Year boundaries, not completed years" in [
        e.get("note") for e in by_name(catalog, "dateDiff")["examples"]]
    assert "0 is not empty" in [e.get("note") for e in by_name(catalog, "empty")["examples"]]


def test_return_descriptions_and_examples(catalog):
    assert {r["name"] for r in catalog if "returnDescription" in r} == {
        "dateAdd", "timeDiff", "if", "typeOf", "money"}
    assert sum(len(r["examples"]) for r in catalog) == 140
    assert sum(1 for r in catalog for e in r["examples"] if "note" in e) == 13
    assert all("sinceVersion" not in r for r in catalog)
    assert all("nullHandling" in r for r in catalog)
    for record in catalog:
        assert 1 <= len(record["examples"]) <= 5
        for example in record["examples"]:
            assert list(example)[:2] == ["expression", "result"]
            json.dumps(example["result"])


def test_record_key_order(catalog):
    order = ["name", "category", "signature", "parameters", "returns", "returnDescription",
             "description", "nullHandling", "sinceVersion", "deterministic", "shortCircuit",
             "examples"]
    for record in catalog:
        keys = list(record)
        assert keys == [k for k in order if k in record]


def test_every_example_parses(native, catalog):
    for record in catalog:
        for example in record["examples"]:
            assert native.parse_zux(example["expression"]), example["expression"]
