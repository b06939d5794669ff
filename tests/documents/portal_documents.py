"""A small-business insurance portal's documents, written from docs/ alone: a Definition with
money and attachment fields, locations with nested equipment rows and a claims list, its Mapping
(rows mapped element by element, the claims picked by index) and a migration from 1.0.0 that
renames one field and removes another. The mapping and migration tests run them both ways."""

MONEY = {"$type": "money", "amount": 1200.5, "currency": "EUR"}
PLAIN_MONEY = {"amount": 300, "currency": "EUR"}
PLAN = {"url": "https://files.example/plan.pdf", "name": "plan.pdf", "contentType": "application/pdf",
        "size": 2048}
PHOTO = {"url": "https://files.example/oven.jpg", "name": "oven.jpg", "contentType": "image/jpeg",
         "size": 512}


def _field(key, data_type):
    return {"key": key, "type": "field", "dataType": data_type, "label": key}


def _rows(key, *children):
    return {"key": key, "type": "group", "repeatable": True, "label": key, "children": list(children)}


DEFINITION = {
    "$quorvane": "1.0", "url": "https://forms.example/insurance", "version": "1.1.0", "title": "Policy",
    "items": [
        _field("company", "string"),
        _field("revenue", "money"),
        _field("floorPlan", "attachment"),
        _rows("locations", _field("address", "string"), _field("buildingValue", "money"),
              _rows("equipment", _field("name", "string"), _field("value", "money"),
                    _field("photos", "attachment"))),
        _rows("claims", _field("date", "date"), _field("paid", "money")),
    ],
    "migrations": {"from": {"1.0.0": {"fieldMap": [
        {"source": "turnover", "target": "revenue"},
        {"source": "fax", "target": None, "transform": "drop"},
    ]}}},
}


def _keep(source, target, **extra):
    return {"sourcePath": source, "targetPath": target, "transform": "preserve", **extra}


def _pick(index, source, target):
    return {"index": index, **_keep(source, target)}


MAPPING = {"$quorvaneMapping": "1.0", "direction": "both", "rules": [
    _keep("company", "insured.name"),
    _keep("revenue", "insured.revenue"),
    _keep("floorPlan", "documents.floorPlan"),
    _keep("locations", "sites", array={"mode": "each", "innerRules": [
        _keep("address", "street"),
        _keep("buildingValue", "sums.building"),
        _keep("equipment", "assets", array={"mode": "each", "innerRules": [
            _keep("name", "label"), _keep("value", "insuredValue"), _keep("photos", "images")]})]}),
    _keep("claims", "lossHistory", array={"mode": "indexed", "innerRules": [
        _pick(0, "date", "latest.date"), _pick(0, "paid", "latest.paid"),
        _pick(1, "date", "previous.date"), _pick(1, "paid", "previous.paid")]}),
]}

# Data of the current version: one claim where the mapping picks up to two.
DATA = {
    "company": "Ada Bakery", "revenue": MONEY, "floorPlan": PLAN,
    "locations": [
        {"address": "Main St 1", "buildingValue": PLAIN_MONEY,
         "equipment": [{"name": "Oven", "value": MONEY, "photos": [PHOTO, PLAN]},
                       {"name": "Mixer", "value": None, "photos": []}]},
        {"address": "Side St 2", "buildingValue": MONEY, "equipment": []},
    ],
    "claims": [{"date": "2025-03-01", "paid": PLAIN_MONEY}],
}

# The same answers recorded under 1.0.0: revenue was "turnover", and a fax number was asked.
DATA_1_0_0 = {"turnover": MONEY, "fax": "+49 30 123", **{k: v for k, v in DATA.items() if k != "revenue"}}
