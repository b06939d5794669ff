"""The Locale pass through lint_document: target pairing (E1400/W1400), string key grammar and
resolution (E1401-E1404, E1407, E1410, E1411), interpolations (E1405, off with no_zux) and the
fallback chain (W1401, E1406). Only pass-9 findings are compared, so the schema's view of the
small fixtures does not blur the cases."""
import pytest

from quorvane import _native

URL = "https://example.org/forms/intake"

DEFINITION = {
    "$quorvane": "1.0",
    "url": URL,
    "version": "1.2.0",
    "items": [
        {"key": "name", "type": "field", "dataType": "string"},
        {"key": "email", "type": "field", "dataType": "string"},
        {"key": "address", "type": "group", "children": [{"key": "city", "type": "field", "dataType": "string"}]},
        {"key": "lineItems", "type": "group", "repeatable": True,
         "children": [{"key": "amount", "type": "field", "dataType": "decimal"}]},
        {"key": "fundingStatus", "type": "field", "dataType": "choice",
         "options": [{"value": "yes"}, {"value": "no"}]},
        {"key": "color", "type": "field", "dataType": "choice", "optionSet": "colors"},
        {"key": "plain", "type": "field", "dataType": "string"},
        {"key": "dup", "type": "field", "dataType": "choice", "options": [{"value": "a"}]},
        {"key": "other", "type": "group", "children": [{"key": "dup", "type": "field", "dataType": "string"}]},
    ],
    "optionSets": {"colors": {"options": [{"value": "red"}, {"value": 1}]}},
    "shapes": [{"id": "totalCheck"}],
}

THEME = {"$quorvaneTheme": "1.0", "pages": [{"id": "intro"}]}

COMPONENT = {
    "$quorvaneComponent": "1.2",
    "tree": {"component": "Stack", "id": "root", "children": [
        {"component": "Heading", "id": "head"},
        {"component": "Tabs", "id": "tabs"},
        {"component": "Summary", "id": "summary"},
    ]},
    "components": {"Custom": {"tree": {"component": "Card", "id": "card"}}},
}


def locale(strings=None, **members):
    document = {"$quorvaneLocale": "1.0", "locale": "en",
                "target": {"kind": "definition", "url": URL}, **members}
    if strings is not None:
        document["strings"] = strings
    return document


def found(document, **kwargs):
    result = _native.lint_document(document, **kwargs)
    return [(d["code"], d["path"], d["message"]) for d in result["diagnostics"] if d["pass"] == 9]


def key_findings(key, value="text", **kwargs):
    return [(code, message) for code, _, message in found(locale({key: value}), **kwargs)]


WITH_ALL = dict(definition_document=DEFINITION, theme_document=THEME, component_documents=[COMPONENT])


# --- reserved namespaces -------------------------------------------------------------------------

@pytest.mark.parametrize("key, expected", [
    ("$form.title", []),
    ("$form.title@formal", []),
    ("$form.description", []),
    ("$form.heading", [("E1401", "Locale $form key must target title or description")]),
    ("$form.title.x", [("E1401", "Locale $form key must target title or description")]),
    ("$page.intro.title", []),
    ("$page.outro.title", [("E1410", 'Locale page key references unknown Theme page id "outro"')]),
    ("$page.intro.heading",
     [("E1401", "Locale $page key must use $page.<pageId>.title or $page.<pageId>.description")]),
    ("$action.submit.label", []),
    ("$action.submit.label@short", [("E1401", "Locale $action key must use $action.<actionId>.label")]),
    ("$ui.select", [("E1401", 'Locale $ui key references unknown ChromeStringKey "select"')]),
    ("$ui.select.placeholder@x",
     [("E1401", 'Locale $ui key references unknown ChromeStringKey "select.placeholder@x"')]),
    ("$", [("E1401", "Locale string key uses unknown reserved namespace $")]),
    ("$.x", [("E1401", "Locale string key uses unknown reserved namespace $")]),
    ("$weird.a", [("E1401", "Locale string key uses unknown reserved namespace $weird")]),
    ("$module.x-maps.widget.label", []),
    ("$module.x-maps.widget", [("E1401", "Locale $module key must use $module.<modId>.<nodeId>.<property>")]),
    ("$module.x-quorvane-surface.shell.noSuchKey@ctx",
     [("E1401", 'Locale Surface shell key references unknown SurfaceStringKey "noSuchKey"')]),
    ("$module.x-quorvane-surface.shell.widgetEmpty@ctx", []),
    ("$shape.totalCheck.message", []),
    ("$shape.totalCheck.message@x", []),
    ("$shape.nope.message", [("E1404", 'Locale shape key references unknown shape id "nope"')]),
    # A long key is quoted by its first 200 characters and "…".
    ("$shape." + "n" * 300 + ".message",
     [("E1404", 'Locale shape key references unknown shape id "' + "n" * 200 + '…"')]),
    ("$shape.totalCheck.text", [("E1401", "Locale $shape key must use $shape.<shapeId>.message")]),
    ("$optionSet.colors.red.label", []),
    ("$optionSet.colors.1.label", []),
    ("$optionSet.colors.blue.label",
     [("E1403", 'Locale optionSet key references unknown option value "blue" in option set "colors"')]),
    ("$optionSet.sizes.s.label", [("E1403", 'Locale optionSet key references unknown option set "sizes"')]),
    ("$optionSet.colors.red.label@x", [("E1401", "Locale $optionSet key must use "
                                        "$optionSet.<setName>.<value>.label, with no @context suffix")]),
    ("$component.head.text", []),
    ("$component.head.text@long", []),
    ("$component.card.subtitle", []),
    ("$component.tabs.tabLabels[0]", []),
    ("$component.tabs.tabLabels[]", [("E1401", "Locale component key targets unsupported localizable property on Tabs")]),
    ("$component.summary.items[2].label", []),
    ("$component.head.title", [("E1401", "Locale component key targets unsupported localizable property on Heading")]),
    ("$component.root.label", [("E1401", "Locale component key targets unsupported localizable property on Stack")]),
    ("$component.ghost.text", [("E1411", 'Locale component key references unknown Component node id "ghost"')]),
    ("$component.head", [("E1401", "Locale $component key must use $component.<nodeId>.<property>")]),
])
def test_reserved_namespace_keys(key, expected):
    assert key_findings(key, **WITH_ALL) == expected


def test_ui_key_from_the_chrome_enum_passes():
    assert key_findings("$ui.select.placeholder") == []


@pytest.mark.parametrize("key", ["$page.outro.title", "$shape.nope.message", "$optionSet.sizes.s.label",
                                 "$component.ghost.text"])
def test_reserved_keys_are_not_resolved_without_their_companion(key):
    assert key_findings(key) == []


# --- item keys -----------------------------------------------------------------------------------

NOT_LOCALIZABLE = "Locale key property {} is not a localizable Item property"


@pytest.mark.parametrize("key, expected", [
    ("name.label", []),
    ("name.label@formal", []),
    ("name.hint", []),
    ("name.constraintMessage", []),
    ("name.constraintMessage@x", [("E1401", NOT_LOCALIZABLE.format('"constraintMessage@x"'))]),
    ("name.relevant", [("E1407", 'Locale key targets non-presentation property "relevant"')]),
    ("name.errors", [("E1401", "Locale error key must use <itemKey>.errors.<code>, with one code segment")]),
    ("email.errors.REQUIRED", []),
    ("name.options", [("E1401", "Locale option key must use <itemKey>.options.<value>.label, "
                                "with no @context suffix")]),
    ("name", [("E1401", "Locale item key must use <itemKey>.<property>")]),
    ("name.colour", [("E1401", NOT_LOCALIZABLE.format('"colour"'))]),
    ("address.city.label", [("E1402", 'Locale item key uses dotted template path "address.city"; address the '
                                      'Item by its bare key, e.g. "city.label"')]),
    ("lineItems[0].amount.label", [("E1402", 'Locale item key uses dotted template path "lineItems[0].amount"; '
                                             'address the Item by its bare key, e.g. "amount.label"')]),
    ("lineItems[0].label", [("E1402", 'Locale item key "lineItems[0]" is not a bare Item key; drop repeat '
                                      'indices, e.g. "lineItems"')]),
    ("ghost.label", [("E1402", 'Locale item key references unknown Definition Item key "ghost"')]),
    ("fundingStatus.options.yes.label", []),
    ("fundingStatus.options.maybe.label",
     [("E1403", 'Locale option key references unknown option value "maybe" on item "fundingStatus"')]),
    ("color.options.red.label", []),
    ("color.options.1.label", []),
    ("plain.options.x.label", [("E1403", 'Locale option key references option value "x" on item "plain", '
                                         'but the item has no option values')]),
    ("dup.options.zzz.label", [("E1402", 'Locale item key "dup" matches more than one Definition Item '
                                         '(duplicate key, E200)')]),
    ("a\\.b.label", [("E1402", 'Locale item key "a.b" is not a bare Item key; drop repeat indices, e.g. "a.b"')]),
])
def test_item_keys_against_the_definition(key, expected):
    assert key_findings(key, definition_document=DEFINITION) == expected


@pytest.mark.parametrize("key, expected", [
    ("ghost.label", []),
    ("fundingStatus.options.maybe.label", []),
    ("address.city.label", [("E1402", 'Locale item key uses dotted template path "address.city"; address the '
                                      'Item by its bare key, e.g. "city.label"')]),
    ("name.options.yes", [("E1401", "Locale option key must use <itemKey>.options.<value>.label, "
                                    "with no @context suffix")]),
])
def test_item_keys_without_a_definition_check_grammar_only(key, expected):
    assert key_findings(key) == expected


def test_key_with_a_dot_is_located_in_bracket_form():
    assert found(locale({"name.relevant": "x", "plain": "y"})) == [
        ("E1401", "$.strings.plain", "Locale item key must use <itemKey>.<property>"),
        ("E1407", '$.strings["name.relevant"]', 'Locale key targets non-presentation property "relevant"'),
    ]


# --- interpolation -------------------------------------------------------------------------------

def test_broken_interpolation_comes_before_the_key_finding_and_no_zux_turns_it_off():
    document = locale({"name.relevant": "Hello {{ name"})
    assert [code for code, _, _ in found(document)] == ["E1405", "E1407"]
    assert found(document)[0][1] == '$.strings["name.relevant"]'
    assert [code for code, _, _ in found(document, no_zux=True)] == ["E1407"]


@pytest.mark.parametrize("value, expected", [
    ("Hello {{ name }}", []),
    ("Hello {{ }}", ["E1405"]),
    ("Hello {{ 1 + }}", ["E1405"]),
    (42, []),
])
def test_interpolation_of_values(value, expected):
    assert [code for code, _ in key_findings("name.label", value)] == expected


# --- pairing -------------------------------------------------------------------------------------

def test_pairing_url_and_versions():
    document = locale(target={"kind": "definition", "url": "https://other", "compatibleVersions": ">=2.0.0"})
    assert found(document, definition_document=DEFINITION) == [
        ("E1400", "$.target.url",
         'Locale target.url ("https://other") does not match paired Definition url ("https://example.org/forms/intake")'),
        ("W1400", "$.target.compatibleVersions",
         'Locale compatibleVersions (">=2.0.0") does not confidently include paired Definition version ("1.2.0")'),
    ]


def test_app_target_is_never_paired():
    document = locale(target={"kind": "app", "url": "https://other"})
    assert found(document, definition_document=DEFINITION) == []


# --- fallback chains -----------------------------------------------------------------------------

def companion(tag, fallback=None, url=URL):
    document = {"$quorvaneLocale": "1.0", "locale": tag, "target": {"kind": "definition", "url": url}}
    if fallback is not None:
        document["fallback"] = fallback
    return document


NOT_SUPPLIED = ("W1401", "$.fallback", 'Locale fallback target "fr" was not supplied in lint context')
CYCLE = ("E1406", "$.fallback", "Locale fallback chain contains a cycle")


@pytest.mark.parametrize("linted, companions, expected", [
    (locale(fallback="fr"), [], [NOT_SUPPLIED]),
    (locale(fallback="FR"), [companion("de")], [NOT_SUPPLIED]),
    (locale(fallback="fr"), [companion("fr", url="https://elsewhere")], [NOT_SUPPLIED]),
    (locale(fallback="fr"), [companion("fr", "en")], [CYCLE]),
    (locale(fallback="fr"), [companion("FR", "EN")], [CYCLE]),
    (locale(fallback="EN"), [], [CYCLE]),
    (locale(fallback="fr"), [companion("fr", "de"), companion("de")], []),
    # A cycle further down the chain is reported although the linted locale is not on it.
    (locale(fallback="fr"), [companion("fr", "de"), companion("de", "fr")], [CYCLE]),
    # A fallback outside the index ends the walk without a finding of its own.
    (locale(fallback="fr"), [companion("fr", "de")], []),
    (locale(), [companion("fr", "en")], []),
])
def test_fallback_chain(linted, companions, expected):
    assert found(linted, locale_documents=companions) == expected


@pytest.mark.parametrize("stale", [companion("en", "de"), companion("en")])
def test_the_linted_locales_own_fallback_decides_over_a_stale_copy(stale):
    # The stale copy of "en" names no fallback (or another one); the linted document's cycle
    # en -> fr -> en is still found, and no W1401 is made up for a fallback it does not have.
    linted = locale(fallback="fr")
    assert found(linted, locale_documents=[stale, companion("fr", "en")]) == [CYCLE]
    assert found(locale(), locale_documents=[companion("en", "xx")]) == []


def test_a_long_fallback_chain_is_walked_without_recursion():
    count = 100_000
    tags = [f"l{i}" for i in range(count)]
    companions = [companion(tags[i], tags[i + 1]) for i in range(count - 1)]
    companions.append(companion(tags[-1], "en"))
    assert found(locale(fallback=tags[0]), locale_documents=companions) == [CYCLE]
