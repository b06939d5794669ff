"""generate_changelog: the diff of two Definitions, its JSON layout in both key styles, and the
order in which the arguments are checked."""

import pytest

from quorvane import _native

SNAKE_TOP = ["$quorvaneChangelog", "definition_url", "from_version", "to_version",
             "semver_impact", "changes"]
CAMEL_TOP = ["$quorvaneChangelog", "definitionUrl", "fromVersion", "toVersion",
             "semverImpact", "changes"]


def changelog(old, new, url="https://example.org/def", wire_style="camel"):
    return _native.generate_changelog(old, new, url, wire_style)


def summary(doc):
    """(type, target, path, impact) of each change, in the returned order."""
    return [(c["type"], c["target"], c["path"], c["impact"]) for c in doc["changes"]]


def test_layout_snake_and_camel():
    old = {"version": "1.0", "items": [{"key": "a", "label": "A"}]}
    new = {"version": "1.1", "items": []}
    snake = _native.generate_changelog(old, new, "urn:def")
    assert list(snake) == SNAKE_TOP
    assert snake["$quorvaneChangelog"] == "1.0"
    assert snake["definition_url"] == "urn:def"
    assert (snake["from_version"], snake["to_version"]) == ("1.0", "1.1")
    assert snake["semver_impact"] == "major"
    removed, version = snake["changes"]
    assert list(removed) == ["change_type", "target", "path", "impact", "key", "before", "after",
                             "migration_hint"]
    assert removed == {"change_type": "removed", "target": "item", "path": "items.a",
                       "impact": "breaking", "key": "a", "before": {"key": "a", "label": "A"},
                       "after": None, "migration_hint": "drop"}
    assert list(version) == ["change_type", "target", "path", "impact", "before", "after"]
    assert version == {"change_type": "modified", "target": "metadata", "path": "version",
                       "impact": "cosmetic", "before": "1.0", "after": "1.1"}

    camel = _native.generate_changelog(old, new, "urn:def", "camel")
    assert list(camel) == CAMEL_TOP
    assert list(camel["changes"][0]) == ["type", "target", "path", "impact", "key", "before",
                                         "after", "migrationHint"]
    assert camel["changes"][0]["migrationHint"] == "drop"
    assert camel["semverImpact"] == "major"


def test_wire_style_none_and_snake_are_the_same():
    old, new = {"title": "a"}, {"title": "b"}
    assert _native.generate_changelog(old, new, "u", None) == \
        _native.generate_changelog(old, new, "u", wire_style="snake") == \
        _native.generate_changelog(old, new, "u")


@pytest.mark.parametrize(
    "old, new, from_version, to_version",
    [
        ({"version": "2.0", "title": "x"}, {"title": "x", "version": "2.0"}, "2.0", "2.0"),
        ([1, 2], "text", "", ""),
        (None, 5, "", ""),
        ({}, {}, "", ""),
    ],
    ids=["identical", "lists_and_text", "null_and_number", "empty"],
)
def test_no_changes(old, new, from_version, to_version):
    doc = changelog(old, new)
    assert doc["changes"] == []
    assert doc["semverImpact"] == "patch"
    assert (doc["fromVersion"], doc["toVersion"]) == (from_version, to_version)


def test_version_that_is_not_text_reads_as_empty():
    doc = changelog({"version": 3}, {"title": "t"})
    assert (doc["fromVersion"], doc["toVersion"]) == ("", "")
    assert ("removed", "metadata", "version", "cosmetic") in summary(doc)


def test_definition_url_is_copied_not_compared():
    doc = changelog({"url": "https://a"}, {"url": "https://a"}, url="whatever")
    assert doc["definitionUrl"] == "whatever"
    assert doc["changes"] == []


def test_ignored_items():
    old = {"items": [{"label": "no key"}, "text", {"key": 5}, [1]]}
    new = {"items": [{"key": None}, 3]}
    assert changelog(old, new)["changes"] == []
    assert changelog({"items": {"a": {"key": "a"}}}, {"items": []})["changes"] == []


def test_added_item():
    item = {"key": "age", "dataType": "integer", "children": [{"key": "x"}]}
    (change,) = changelog({"items": []}, {"items": [item]})["changes"]
    assert change == {"type": "added", "target": "item", "path": "items.age",
                      "impact": "compatible", "key": "age", "before": None, "after": item}


@pytest.mark.parametrize(
    "before, after, impact",
    [
        ({"label": "A", "help": "h"}, {"label": "B", "help": "i"}, "cosmetic"),
        ({"hint": "a", "description": "d"}, {"hint": "b"}, "cosmetic"),
        ({"label": "A", "dataType": "string"}, {"label": "B", "dataType": "number"}, "breaking"),
        ({"type": "field"}, {"type": "group"}, "breaking"),
        ({"type": "field"}, {}, "breaking"),
        ({}, {"required": True}, "compatible"),
        ({"options": [1]}, {"options": [1, 2]}, "compatible"),
        ({"children": []}, {"children": [{"key": "c"}]}, "compatible"),
        ({"children": [{"key": "f", "dataType": "string"}]},
         {"children": [{"key": "f", "dataType": "number"}]}, "compatible"),
        ({"label": "A", "relevant": "1"}, {"label": "B", "relevant": "2"}, "compatible"),
        ({"x": 1}, {"x": 1.0}, "compatible"),
    ],
    ids=["label_help", "hint_description", "data_type_and_label", "type", "type_dropped",
         "gains_required", "options", "children_added", "nested_data_type", "mixed", "int_vs_float"],
)
def test_modified_item_impact(before, after, impact):
    old = {"items": [{"key": "k", **before}]}
    new = {"items": [{"key": "k", **after}]}
    (change,) = changelog(old, new)["changes"]
    assert (change["type"], change["path"], change["key"], change["impact"]) == \
        ("modified", "items.k", "k", impact)
    assert change["before"] == old["items"][0] and change["after"] == new["items"][0]
    assert "migrationHint" not in change


def test_later_duplicate_item_is_compared():
    old = {"items": [{"key": "a", "dataType": "string"}, {"key": "a", "label": "x"}]}
    new = {"items": [{"key": "a", "label": "y"}]}
    assert summary(changelog(old, new)) == [("modified", "item", "items.a", "cosmetic")]


@pytest.mark.parametrize(
    "required, impact",
    [(True, "breaking"), ("$x > 0", "breaking"), ("true", "breaking"), ("false", "compatible"),
     ("", "compatible"), (False, "compatible"), (1, "compatible"), (None, "compatible"),
     ([True], "compatible"), ({"a": 1}, "compatible")],
)
def test_added_bind_required(required, impact):
    new = {"binds": [{"path": "age", "required": required}]}
    assert summary(changelog({}, new)) == [("added", "bind", "age", impact)]


@pytest.mark.parametrize(
    "before, after, impact",
    [
        ({"required": False}, {"required": True}, "breaking"),
        ({}, {"required": "$a"}, "breaking"),
        ({"required": True}, {}, "compatible"),
        ({"required": "yes"}, {"required": "false"}, "compatible"),
        ({"constraint": "$ > 0"}, {"constraint": "$ > 1"}, "compatible"),
        ({}, {"constraint": "$ > 0"}, "compatible"),
        ({"constraint": "$ > 0"}, {}, "compatible"),
        ({"required": True, "calculate": "1"}, {"required": "x", "calculate": "2"}, "cosmetic"),
        ({"relevant": "a", "readonly": "b"}, {"relevant": "c", "readonly": "d"}, "cosmetic"),
    ],
    ids=["becomes_required", "becomes_required_text", "stops_required", "stops_required_text",
         "constraint_changed", "constraint_added", "constraint_dropped", "calculate_only",
         "other_members"],
)
def test_modified_bind_impact(before, after, impact):
    old = {"binds": [{"path": "p", **before}]}
    new = {"binds": [{"path": "p", **after}]}
    (change,) = changelog(old, new)["changes"]
    assert (change["type"], change["target"], change["path"], change["impact"]) == \
        ("modified", "bind", "p", impact)
    assert "key" not in change


def test_removed_bind_is_breaking_without_hint():
    (change,) = changelog({"binds": [{"path": "p"}]}, {"binds": []})["changes"]
    assert (change["type"], change["impact"], change["before"], change["after"]) == \
        ("removed", "breaking", {"path": "p"}, None)
    assert "migrationHint" not in change


def test_binds_as_object_keyed_by_path():
    old = {"binds": {"a": {"required": True}, "b": "true", "c": 1}}
    new = {"binds": {"a": {"required": False}, "b": "other", "d": "true"}}
    assert summary(changelog(old, new)) == [
        ("modified", "bind", "a", "compatible"),
        ("modified", "bind", "b", "cosmetic"),
        ("removed", "bind", "c", "breaking"),
        ("added", "bind", "d", "compatible"),
    ]


def test_array_bind_listed_twice_is_merged():
    old = {"binds": [{"required": "1", "path": "p"}, {"path": "p", "calculate": "2"},
                     {"path": 3}, "x"]}
    new = {"binds": {"p": {"path": "p", "required": "1", "calculate": "2"}}}
    assert changelog(old, new)["changes"] == []
    # The merged bind starts with `path`; later members overwrite in place or are appended.
    (change,) = changelog({}, {"binds": [{"required": True, "path": "p"},
                                         {"path": "p", "x": 1, "required": False}]})["changes"]
    assert list(change["after"].items()) == [("path", "p"), ("required", False), ("x", 1)]
    assert change["impact"] == "compatible"


def test_shapes():
    old = {"shapes": [{"id": "s1", "message": "a"}, {"id": "gone"}, {"message": "no id"}]}
    new = {"shapes": [{"id": "s1", "message": "b"}, {"id": "new"}, {"id": 7}]}
    assert summary(changelog(old, new)) == [
        ("removed", "shape", "shapes.gone", "compatible"),
        ("added", "shape", "shapes.new", "compatible"),
        ("modified", "shape", "shapes.s1", "cosmetic"),
    ]


def test_option_sets_and_data_sources():
    old = {"optionSets": {"a": [1], "b": [2]}, "dataSources": {"d": {}, "e": {}}}
    new = {"optionSets": {"a": [1, 3], "c": []}, "dataSources": {"d": {"x": 1}, "f": {}}}
    assert summary(changelog(old, new)) == [
        ("modified", "optionSet", "optionSets.a", "compatible"),
        ("removed", "optionSet", "optionSets.b", "breaking"),
        ("added", "optionSet", "optionSets.c", "compatible"),
        ("modified", "dataSource", "dataSources.d", "compatible"),
        ("removed", "dataSource", "dataSources.e", "breaking"),
        ("added", "dataSource", "dataSources.f", "compatible"),
    ]
    as_arrays = changelog({"optionSets": [[1]], "dataSources": [1]},
                          {"optionSets": [[2]], "dataSources": [2]})
    assert as_arrays["changes"] == []


@pytest.mark.parametrize(
    "old, new, expected",
    [
        ({}, {"screener": None}, ("added", "compatible", None, None)),
        ({"screener": {"a": 1}}, {}, ("removed", "breaking", {"a": 1}, None)),
        ({"screener": {"a": 1}}, {"screener": {"a": 2}}, ("modified", "compatible", {"a": 1},
                                                          {"a": 2})),
    ],
    ids=["absent_to_null", "present_to_absent", "changed"],
)
def test_screener(old, new, expected):
    (change,) = changelog(old, new)["changes"]
    assert (change["type"], change["impact"], change["before"], change["after"]) == expected
    assert (change["target"], change["path"]) == ("screener", "screener")


def test_migrations():
    assert changelog({"migrations": {"a": 1}}, {"migrations": {"a": 2}})["changes"] == []
    assert changelog({"migrations": {"a": 1}}, {"migrations": []})["changes"] == []
    assert summary(changelog({"migrations": [{"v": 1}, {"v": 2}, {"v": 3}]},
                             {"migrations": [{"v": 0}]})) == [
        ("modified", "migration", "migrations[0]", "cosmetic"),
        ("removed", "migration", "migrations[1]", "compatible"),
        ("removed", "migration", "migrations[2]", "compatible"),
    ]
    grown = changelog({"migrations": []}, {"migrations": list(range(11))})
    paths = [c["path"] for c in grown["changes"]]
    assert paths.index("migrations[10]") < paths.index("migrations[2]")
    assert paths[:3] == ["migrations[0]", "migrations[10]", "migrations[1]"]
    assert {c["impact"] for c in grown["changes"]} == {"compatible"}


def test_metadata():
    (change,) = changelog({"version": "1"}, {"version": "2"})["changes"]
    assert (change["type"], change["target"], change["path"], change["impact"]) == \
        ("modified", "metadata", "version", "cosmetic")
    (change,) = changelog({"title": "Old"}, {})["changes"]
    assert (change["type"], change["impact"], change["before"], change["after"]) == \
        ("removed", "cosmetic", "Old", None)
    names = ["title", "url", "version", "$quorvane", "description", "formPresentation"]
    old = {name: "a" for name in names}
    new = {name: "b" for name in names}
    assert [c["path"] for c in changelog(old, new)["changes"]] == \
        ["$quorvane", "description", "formPresentation", "title", "url", "version"]
    # Other top-level members are not compared.
    assert changelog({"name": "a", "variables": [1]}, {"name": "b", "variables": [2]})[
        "changes"] == []


def test_change_order():
    old = {"title": "t", "binds": [{"path": "a"}], "items": [{"key": "z"}],
           "shapes": [{"id": "s"}], "screener": {}}
    new = {"binds": [{"path": "a", "x": 1}], "items": [{"key": "Z"}, {"key": "a"}],
           "optionSets": {"o": []}, "migrations": [1]}
    assert [(c["target"], c["path"]) for c in changelog(old, new)["changes"]] == [
        ("item", "items.Z"), ("item", "items.a"), ("item", "items.z"),
        ("bind", "a"),
        ("shape", "shapes.s"),
        ("optionSet", "optionSets.o"),
        ("screener", "screener"),
        ("migration", "migrations[0]"),
        ("metadata", "title"),
    ]


def test_paths_sort_byte_by_byte():
    new = {"items": [{"key": "é"}, {"key": "ab"}, {"key": "a"}, {"key": "B"}]}
    assert [c["path"] for c in changelog({}, new)["changes"]] == \
        ["items.B", "items.a", "items.ab", "items.é"]


def test_many_changes_sort_by_target_then_path_bytes():
    # Enough changes for the sort to merge runs of many lengths: items and binds in a shuffled
    # order, removed, added and modified ones mixed, keys whose bytes and whose characters order
    # differently; Python's sort of the UTF-8 bytes is the oracle.
    import random
    rng = random.Random(7)
    keys = [f"{rng.choice(['a', 'B', 'é', 'z', '_'])}{rng.randrange(10**6)}" for _ in range(3000)]
    keys = list(dict.fromkeys(keys))
    rng.shuffle(keys)
    old = {"items": [{"key": k, "label": "x"} for k in keys[:2000]],
           "binds": [{"path": k, "required": True} for k in keys[1000:2500]]}
    new = {"items": [{"key": k, "label": "y"} for k in keys[1000:]],
           "binds": [{"path": k} for k in reversed(keys[:1500])]}
    changes = changelog(old, new)["changes"]
    expected = sorted(((c["target"] == "bind", c["path"].encode()) for c in changes))
    assert [(c["target"] == "bind", c["path"].encode()) for c in changes] == expected
    assert len(changes) == len(keys) + 2500


@pytest.mark.parametrize(
    "old, new, level",
    [
        ({"title": "a"}, {"title": "b"}, "patch"),
        ({"title": "a"}, {"title": "b", "items": [{"key": "k"}]}, "minor"),
        ({"title": "a", "items": [{"key": "k"}]}, {"title": "b", "items": [{"key": "l"}]},
         "major"),
    ],
)
def test_semver_impact(old, new, level):
    assert changelog(old, new)["semverImpact"] == level


def test_keys_present_per_change():
    old = {"items": [{"key": "a"}], "binds": [{"path": "b"}], "title": "t"}
    new = {"items": [{"key": "a", "label": "x"}], "shapes": [{"id": "s"}]}
    for change in changelog(old, new)["changes"]:
        assert "description" not in change
        assert "before" in change and "after" in change
        assert ("key" in change) == (change["target"] == "item")


def test_inputs_are_not_changed():
    old = {"binds": [{"path": "p", "required": True}, {"path": "p", "x": 1}], "items": []}
    new = {"items": [{"key": "a"}]}
    snapshot = (repr(old), repr(new))
    doc = changelog(old, new)
    assert (repr(old), repr(new)) == snapshot
    doc["changes"][0]["after"]["key"] = "mutated"
    assert new["items"][0]["key"] == "a"


class Unsupported:
    pass


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.generate_changelog({}, {}),
         TypeError, "generate_changelog() missing 1 required positional argument: 'definition_url'"),
        (lambda: _native.generate_changelog({}, {}, "u", "snake", 1),
         TypeError, "generate_changelog() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda: _native.generate_changelog({}, {}, "u", style="camel"),
         TypeError, "generate_changelog() got an unexpected keyword argument 'style'"),
        (lambda: _native.generate_changelog({}, {}, b"u"),
         TypeError, "argument 'definition_url': 'bytes' object is not an instance of 'str'"),
        (lambda: _native.generate_changelog({}, {}, None),
         TypeError, "argument 'definition_url': 'None' is not an instance of 'str'"),
        # definition_url is checked before wire_style.
        (lambda: _native.generate_changelog(object(), {}, 5, 5),
         TypeError, "argument 'definition_url': 'int' object is not an instance of 'str'"),
        (lambda: _native.generate_changelog({}, {}, "u", 1),
         TypeError, "argument 'wire_style': 'int' object is not an instance of 'str'"),
        (lambda: _native.generate_changelog({}, {}, "u", "Camel"),
         ValueError, "unknown wire_style Camel; expected 'snake' or 'camel'"),
        (lambda: _native.generate_changelog({}, {}, "u", ""),
         ValueError, "unknown wire_style ; expected 'snake' or 'camel'"),
        # The wire style is checked before either document is converted.
        (lambda: _native.generate_changelog(object(), Unsupported(), "u", "CAMEL"),
         ValueError, "unknown wire_style CAMEL; expected 'snake' or 'camel'"),
        # The old definition is converted first.
        (lambda: _native.generate_changelog(object(), Unsupported(), "u"),
         ValueError, "unsupported type object"),
        (lambda: _native.generate_changelog({}, {"a": [Unsupported()]}, "u", "camel"),
         ValueError, "unsupported type Unsupported"),
        (lambda: _native.generate_changelog({1: "a"}, {}, "u"),
         ValueError, "unexpected type: 'int' object is not an instance of 'str'"),
    ],
    ids=["missing", "surplus", "unknown_keyword", "url_bytes", "url_none", "url_before_style",
         "style_type", "style_case", "style_empty", "style_before_conversion", "old_first",
         "new_fails", "dict_key"],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message
