"""A small-business insurance portal's documents, written from docs/ alone: a Definition with
money and attachment fields, a contact group, locations with nested equipment rows and a claims
list, its Mapping (rows mapped element by element, the claims picked by index) and a migration
from 1.0.0 that renames two fields (one inside the group) and removes another. The mapping and
migration tests run them both ways, with every response sent in each shape the docs allow:
nested, by flat paths, mixed, and with money in its plain form."""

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


def _group(key, *children):
    return {"key": key, "type": "group", "label": key, "children": list(children)}


DEFINITION = {
    "$quorvane": "1.0", "url": "https://forms.example/insurance", "version": "1.1.0", "title": "Policy",
    "items": [
        _field("company", "string"),
        _field("revenue", "money"),
        _field("floorPlan", "attachment"),
        _group("contact", _field("phone", "string"), _field("email", "string")),
        _rows("locations", _field("address", "string"), _field("buildingValue", "money"),
              _rows("equipment", _field("name", "string"), _field("value", "money"),
                    _field("photos", "attachment"))),
        _rows("claims", _field("date", "date"), _field("paid", "money")),
    ],
    "migrations": {"from": {"1.0.0": {"fieldMap": [
        {"source": "turnover", "target": "revenue"},
        {"source": "contact.tel", "target": "contact.phone"},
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
    _keep("contact.phone", "insured.phone"),
    _keep("contact.email", "insured.email"),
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
    "contact": {"phone": "+49 30 555", "email": "ada@bakery.example"},
    "locations": [
        {"address": "Main St 1", "buildingValue": PLAIN_MONEY,
         "equipment": [{"name": "Oven", "value": MONEY, "photos": [PHOTO, PLAN]},
                       {"name": "Mixer", "value": None, "photos": []}]},
        {"address": "Side St 2", "buildingValue": MONEY, "equipment": []},
    ],
    "claims": [{"date": "2025-03-01", "paid": PLAIN_MONEY}],
}

# The same answers recorded under 1.0.0: revenue was "turnover", the contact phone "tel", and a
# fax number was asked.
DATA_1_0_0 = {"turnover": MONEY, "fax": "+49 30 123",
              **{k: v for k, v in DATA.items() if k not in ("revenue", "contact")},
              "contact": {"tel": "+49 30 555", "email": "ada@bakery.example"}}
OLD_ITEMS = [_field("turnover", "money"), _field("fax", "string"),
             _group("contact", _field("tel", "string"), _field("email", "string")),
             *(item for item in DEFINITION["items"] if item["key"] not in ("revenue", "contact"))]


# The shapes a response may be sent in (docs/reference.md, evaluate_def's data).

def flat(items, data, prefix=""):
    """Every answer under its flat path: groups opened member by member and rows row by row
    (`locations[0].equipment[1].name`), each field's answer whole; a list of no rows is sent as
    the empty list at its path."""
    out = {}
    for item in items:
        key = item["key"]
        if key not in data:
            continue
        path, value = prefix + key, data[key]
        if item["type"] == "field":
            out[path] = value
        elif item.get("repeatable"):
            if not value:
                out[path] = value
            for i, row in enumerate(value):
                out.update(flat(item["children"], row, f"{path}[{i}]."))
        else:
            out.update(flat(item["children"], value, path + "."))
    return out


def mixed(items, data):
    """Half the top-level answers flat and half nested; of each list of rows the first row nested
    (less its first member, sent by its flat path beside the list) and the others flat."""
    out = {}
    for n, item in enumerate(items):
        key = item["key"]
        if key not in data:
            continue
        value = data[key]
        if item.get("repeatable") and value:
            first = dict(value[0])
            moved = item["children"][0]["key"]
            out.update(flat(item["children"], {moved: first.pop(moved)}, f"{key}[0]."))
            out[key] = [first]
            for i, row in enumerate(value[1:], start=1):
                out.update(flat(item["children"], row, f"{key}[{i}]."))
        elif n % 2:
            out.update(flat([item], {key: value}))
        else:
            out[key] = value
    return out


def plain_money(value):
    """The same answers with every tagged money as evaluate_def takes and returns it."""
    if isinstance(value, list):
        return [plain_money(v) for v in value]
    if isinstance(value, dict):
        if value.get("$type") == "money":
            return {"amount": value["amount"], "currency": value["currency"]}
        return {k: plain_money(v) for k, v in value.items()}
    return value


# (name, how the response is sent, the answers it comes back as)
SHAPES = [
    ("nested", lambda items, data: data, lambda data: data),
    ("flat", flat, lambda data: data),
    ("mixed", mixed, lambda data: data),
    ("plain money", lambda items, data: plain_money(data), plain_money),
    ("flat, plain money", lambda items, data: flat(items, plain_money(data)), plain_money),
]


# Expressions and conditions over the answers, as a forward-only Mapping: each reads `$name` or
# `$source`, so every shape above must give the values `EXPRESSION_VALUES` computes from the
# nested answers.
EXPRESSIONS = {"$quorvaneMapping": "1.0", "direction": "forward", "rules": [
    {"targetPath": "sites", "transform": "expression", "expression": "count($locations)"},
    {"targetPath": "firstStreet", "transform": "expression", "expression": "$source.locations[1].address"},
    {"targetPath": "machines", "transform": "expression",
     "expression": "count($locations[1].equipment[*].name)"},
    {"targetPath": "phone", "transform": "expression", "expression": "$contact.phone"},
    {"targetPath": "email", "transform": "expression", "expression": "$source.contact.email"},
    {"targetPath": "firstClaim", "transform": "expression", "expression": "$claims[1].date"},
    {"sourcePath": "company", "targetPath": "insured", "transform": "preserve",
     "condition": "count($source.locations) = 2 and present($contact.phone)"},
    {"sourcePath": "company", "targetPath": "never", "transform": "preserve",
     "condition": "count($locations[2].equipment) > 0"},
]}


def expression_values(data):
    """What EXPRESSIONS writes, computed from the nested answers in Python."""
    locations = data["locations"]
    return {"sites": len(locations), "firstStreet": locations[0]["address"],
            "machines": len(locations[0]["equipment"]), "phone": data["contact"]["phone"],
            "email": data["contact"]["email"], "firstClaim": data["claims"][0]["date"],
            "insured": data["company"]}
