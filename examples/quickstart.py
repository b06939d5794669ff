"""Quickstart: call the native core from Python."""

from quorvane import _native

print("quorvane._native", _native.CRATE_VERSION, "API", _native.PY_API_VERSION)

documents = {
    "a Definition": {"$quorvane": "1.0", "items": []},
    "a Theme": {"$quorvaneTheme": "1.0", "tokens": {}},
    "JSON text (a str is not parsed)": '{"$quorvane": "1.0"}',
    "a dict without a marker": {"items": []},
}
for label, document in documents.items():
    print(f"detect_type({label}) -> {_native.detect_type(document)!r}")

try:
    _native.detect_type({"$quorvane": "1.0", "size": 2**64})
except ValueError as error:
    print(f"detect_type(an int beyond 64 bits) raises ValueError: {error}")

print("eval_zux('$price * $qty') ->", _native.eval_zux("$price * $qty", {"price": 2.5, "qty": 4}))

screener = {
    "$quorvaneScreener": "1.0",
    "url": "urn:example:eligibility",
    "version": "1",
    "resultValidity": "P14D",
    "evaluation": [
        {
            "id": "age",
            "strategy": "first-match",
            "routes": [
                {"condition": "$age >= 18", "target": "outcome:adult"},
                {"condition": "true", "target": "outcome:minor"},
            ],
        }
    ],
}
record = _native.evaluate_screener_document_py(screener, {"age": 30}, {"nowIso": "2026-03-31T14:30:00Z"})
print("screener routes to", [route["target"] for route in record["phases"][0]["matched"]],
      "valid until", record["validity"]["validUntil"])

# Data types are the words docs/definition.md lists ("decimal" for numbers, "string" for texts).
definition = {
    "$quorvane": "1.0",
    "items": [{"key": "qty", "type": "field", "dataType": "integer"},
              {"key": "total", "type": "field", "dataType": "decimal"}],
    "binds": [{"path": "total", "calculate": "$qty * 2.5 +"}],
}
lint = _native.lint_document(definition)
print("lint_document: valid =", lint["valid"])
for diagnostic in lint["diagnostics"]:
    print(f"  {diagnostic['code']} at {diagnostic['path']}: {diagnostic['message']}")

# evaluate_def, the module's main job: an order whose lines form a repeat group. Each line's total
# is calculated in its row, the order total sums them, a sign-off field is relevant only for large
# totals, and a line with no quantity fails its constraint.
order = {
    "$quorvane": "1.0",
    "items": [
        {"key": "lines", "type": "group", "repeatable": True, "children": [
            {"key": "price", "type": "field", "dataType": "decimal"},
            {"key": "qty", "type": "field", "dataType": "integer", "constraint": "$ >= 1",
             "constraintMessage": "order at least one (not {{ $ }})"},
            {"key": "lineTotal", "type": "field", "dataType": "decimal"}]},
        {"key": "total", "type": "field", "dataType": "decimal"},
        {"key": "signOff", "type": "field", "dataType": "string", "relevant": "$total > 100"}],
    "binds": [{"path": "lines[*].lineTotal", "calculate": "price * qty"},
              {"path": "total", "calculate": "sum($lines[*].lineTotal)"}],
}
data = {"lines": [{"price": 2.5, "qty": 4}, {"price": 12, "qty": 0}], "signOff": "Ada"}
result = _native.evaluate_def(order, data)
print("evaluate_def: values (the rows as sent stay under 'lines'; every row member has its flat path)")
for path, value in sorted(result["values"].items()):
    print(f"  {path} = {value!r}")
print("evaluate_def: not relevant (so pruned from the values):", result["nonRelevant"])
print("evaluate_def: validations")
for validation in result["validations"]:
    print(f"  {validation['path']} {validation['code']}: {validation['message']}")
large = _native.evaluate_def(order, {"lines": [{"price": 120, "qty": 1}], "signOff": "Ada"})
print("evaluate_def: with a total of", large["values"]["total"], "signOff is relevant and kept:",
      large["nonRelevant"], repr(large["values"]["signOff"]))
