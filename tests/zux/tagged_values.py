"""Comparable forms of the tagged values that eval_zux_detailed returns: numbers as Decimal (or as
what `number` makes of their text), dates as ("date", text) or ("datetime", text), money as
("money", Decimal amount, currency)."""

from decimal import Decimal


def plain(value, number=Decimal):
    if isinstance(value, dict):
        tag = value.get("__zux_type__")
        if tag == "number":
            return number(value["value"])
        if tag in ("date", "datetime"):
            return (tag, value["value"])
        if tag == "money":
            return ("money", Decimal(value["amount"]), value["currency"])
        return {k: plain(v, number) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v, number) for v in value]
    return value
