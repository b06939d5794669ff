"""Comparable forms of the tagged values that eval_zux_detailed returns: numbers as Decimal,
dates as ("date", text) or ("datetime", text), money as ("money", Decimal amount, currency)."""

from decimal import Decimal


def plain(value):
    if isinstance(value, dict):
        tag = value.get("__zux_type__")
        if tag == "number":
            return Decimal(value["value"])
        if tag in ("date", "datetime"):
            return (tag, value["value"])
        if tag == "money":
            return ("money", Decimal(value["amount"]), value["currency"])
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value
