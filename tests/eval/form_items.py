"""Builders of Definition items for the evaluation tests: a field, a plain group and a
repeatable group (rows), each with any further members given as keywords, and a Definition of
such items."""


def form(items, **members):
    return {"$quorvane": "1.0", "items": items, **members}


def field(key, **props):
    return {"key": key, "type": "field", **props}


def group(key, children, **props):
    return {"key": key, "type": "group", "children": children, **props}


def rows(key, children, **props):
    return {"key": key, "type": "group", "repeatable": True, "children": children, **props}
