"""The Theme pass through lint_document: token names and values, undeclared platform tokens,
contrast pairs, `$token.` references, pages and breakpoints, widgets against data types, and the
pairing with a Definition."""
import pytest

from quorvane import _native

THEME_CODES = {"W700", "W701", "W702", "W703", "W704", "W705", "W706", "W707", "W708", "W709", "E710", "W711",
               "W712", "W714"}
# For themes without tokens, which draw a W709 for every platform token.
BUT_W709 = THEME_CODES - {"W709"}

COLOR_TOKENS = ["primary", "primaryForeground", "foreground", "background", "border", "card", "muted",
                "mutedForeground", "error", "warning", "success", "info", "ring", "input", "surface"]
# The catalog's tokens in catalog order: each category's tokens, the colour category followed by
# its derived dark-mode names.
CATALOG = ([f"color.{t}" for t in COLOR_TOKENS] + [f"color.dark.{t}" for t in COLOR_TOKENS]
           + ["spacing.xs", "spacing.sm", "spacing.md", "spacing.lg", "spacing.xl", "spacing.field",
              "spacing.section", "radius.sm", "radius.md", "font.family", "font.weight.regular",
              "font.weight.medium", "font.weight.bold", "font.lineHeight.tight", "font.lineHeight.normal",
              "font.lineHeight.loose"])


def lint(theme, **kwargs):
    result = _native.lint_document({"$quorvaneTheme": "1.0", **theme}, **kwargs)
    assert result["document_type"] == "theme"
    return result


def found(theme, codes=THEME_CODES, **kwargs):
    return [(d["code"], d["path"], d["message"]) for d in lint(theme, **kwargs)["diagnostics"] if d["code"] in codes]


def all_tokens(**overrides):
    """Every catalog token declared with a value that passes its checks and its contrast pairs."""
    # Black on white for every pair: the backgrounds and the labels drawn on saturated colours
    # are white, everything else black.
    tokens = {name: "#000000" for name in CATALOG if name.startswith("color.")}
    for name in ("color.background", "color.card", "color.dark.background", "color.dark.card",
                 "color.primaryForeground", "color.dark.primaryForeground"):
        tokens[name] = "#ffffff"
    tokens.update({n: "1rem" for n in CATALOG if n.startswith(("spacing.", "radius."))})
    tokens.update({"font.family": "serif", "font.weight.regular": 400, "font.weight.medium": "500",
                   "font.weight.bold": "bold", "font.lineHeight.tight": 1.2, "font.lineHeight.normal": "1.5",
                   "font.lineHeight.loose": 2})
    tokens.update(overrides)
    return tokens


def wcag_ratio(fg, bg):
    def lum(hex6):
        def ch(c):
            c = int(c, 16) / 255
            return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
        return 0.2126 * ch(hex6[1:3]) + 0.7152 * ch(hex6[3:5]) + 0.0722 * ch(hex6[5:7])
    a, b = lum(fg), lum(bg)
    return (max(a, b) + 0.05) / (min(a, b) + 0.05)


def test_full_theme_that_passes_every_check_is_clean():
    result = lint({"tokens": all_tokens()})
    assert [d for d in result["diagnostics"] if d["code"] in THEME_CODES] == []


# --- token names and values -------------------------------------------------------------------------


def test_token_names_outside_the_catalog_need_the_extension_prefix():
    got = found({"tokens": all_tokens(**{"color.brand": "#000", "x-mine": 1, "foo.bar": "#000"})})
    assert got == [
        ("W708", "$.tokens.color.brand",
         "Token 'color.brand' is not a recognized platform token and does not use the 'x-' extension prefix — "
         "the brand token is 'color.primary', and nothing aliases 'color.brand' onto it, so this value is emitted "
         "as a CSS custom property no stylesheet reads"),
        ("W708", "$.tokens.foo.bar",
         "Token 'foo.bar' is not a recognized platform token and does not use the 'x-' extension prefix"),
    ]


@pytest.mark.parametrize("token, value, message", [
    ("color.border", "ff0000", "Color token 'color.border' has invalid CSS color value: 'ff0000'"),
    ("color.border", " #ff0000 ", None),
    ("color.border", "red", None),
    ("color.border", "rgba(0,0,0,0.5)", None),
    ("color.border", "oklch(70% 0.1 200)", None),
    ("color.border", "bluish", "Color token 'color.border' has invalid CSS color value: 'bluish'"),
    ("color.border", 12, None),  # another JSON kind: no value check
    ("spacing.md", "0", None),
    ("spacing.md", "0px", None),
    ("spacing.md", "1.5rem", None),
    ("spacing.md", "-2em", None),
    ("spacing.md", "50%", None),
    ("spacing.md", "px", "Dimension token 'spacing.md' has invalid CSS length value: 'px'"),
    ("spacing.md", "10", "Dimension token 'spacing.md' has invalid CSS length value: '10'"),
    ("spacing.md", "1.5 rem", "Dimension token 'spacing.md' has invalid CSS length value: '1.5 rem'"),
    ("spacing.md", "1e2px", None),
    ("font.weight.bold", 400, None),
    ("font.weight.bold", 400.0, "Font weight token 'font.weight.bold' has invalid value: 400.0 "
                                "(expected 100-900 in steps of 100, or 'normal'/'bold')"),
    ("font.weight.bold", "450", "Font weight token 'font.weight.bold' has invalid value: '450' "
                                "(expected 100-900 in steps of 100, or 'normal'/'bold')"),
    ("font.weight.bold", "+500", None),
    ("font.weight.bold", " bold ", None),
    ("font.weight.bold", "Bold", "Font weight token 'font.weight.bold' has invalid value: 'Bold' "
                                 "(expected 100-900 in steps of 100, or 'normal'/'bold')"),
    ("font.weight.bold", "1000", "Font weight token 'font.weight.bold' has invalid value: '1000' "
                                 "(expected 100-900 in steps of 100, or 'normal'/'bold')"),
    ("font.lineHeight.tight", "1.5", None),
    ("font.lineHeight.tight", "0", "Number token 'font.lineHeight.tight' must be a unitless positive number, "
                                   "got: '0'"),
    ("font.lineHeight.tight", "1.5em", "Number token 'font.lineHeight.tight' must be a unitless positive number, "
                                       "got: '1.5em'"),
    ("font.lineHeight.tight", 0, "Number token 'font.lineHeight.tight' must be a positive number, got: 0"),
    ("font.lineHeight.tight", -0.5, "Number token 'font.lineHeight.tight' must be a positive number, got: -0.5"),
    ("font.lineHeight.tight", -1, "Number token 'font.lineHeight.tight' must be a positive number, got: -1"),
    ("font.lineHeight.tight", 1e-7, None),
    ("font.family", 12, None),  # fontFamily values are not checked
])
def test_token_value_checks(token, value, message):
    got = found({"tokens": all_tokens(**{token: value})}, THEME_CODES - {"W714"})
    if message is None:
        assert got == []
    else:
        code = {"Color": "W700", "Dimension": "W701", "Font": "W702", "Number": "W703"}[message.split()[0]]
        assert got == [(code, f"$.tokens.{token}", message)]


# --- undeclared platform tokens ---------------------------------------------------------------------


@pytest.mark.parametrize("theme", [{"tokens": {}}, {}], ids=["empty tokens", "no tokens"])
def test_every_undeclared_platform_token_is_reported_in_catalog_order(theme):
    # A theme without `tokens` declares no platform token either: the same findings.
    got = found(theme, {"W709"})
    assert [m.split("'")[1] for _, _, m in got] == CATALOG
    assert {p for _, p, _ in got} == {"$.tokens"}
    by_name = {m.split("'")[1]: m for _, _, m in got}
    assert by_name["spacing.field"] == "Platform token 'spacing.field' not declared in theme (the adapter's own value will be used)"
    assert by_name["color.primary"] == "Platform token 'color.primary' not declared in theme (platform default will be used)"
    (d,) = [d for d in lint(theme)["diagnostics"] if d["message"] == by_name["color.primary"]]
    assert d["severity"] == "info" and d["pass"] == 6


def test_theme_without_tokens_reports_every_reference():
    got = found({"defaults": {"color": "$token.color.primary"}}, BUT_W709)
    assert got == [("W704", "$.defaults.color", "Token reference '$token.color.primary' not found in declared tokens")]


# --- contrast -------------------------------------------------------------------------------------


def test_declaring_only_the_primary_colour_evaluates_the_pairs_it_affects():
    got = found({"tokens": {"color.primary": "#fff"}}, {"W714"})
    pairs = [(p, m.split("'")[1]) for _, p, m in got]
    assert pairs == sorted([
        ("$.tokens.color.primary", "primary-text-on-page"),
        ("$.tokens.color.primary", "primary-text-on-card"),
        ("$.tokens.color.primary", "primary-label-on-primary"),
        ("$.tokens.color.ring", "focus-indicator-on-page"),
        ("$.tokens.color.ring", "focus-indicator-on-card"),
        ("$.tokens.color.primary", "dark-primary-label-on-saturated-primary"),
    ], key=lambda x: x[0])
    ratio = wcag_ratio("#ffffff", "#f6f0e6")
    assert got[0][2] == ("Contrast pair 'primary-text-on-page' resolves 'color.primary' (#fff) against "
                         f"'color.background' (#f6f0e6) at {ratio:.2f}:1; normalText requires at least 4.50:1")


@pytest.mark.parametrize("pair, tokens, expected", [
    # minimumRatio raises the floor...
    ({"usage": "normalText", "minimumRatio": 7}, {"x-fg": "#000000", "x-bg": "#888888"}, "7.00"),
    # ...but never lowers it.
    ({"usage": "normalText", "minimumRatio": 2}, {"x-fg": "#777777", "x-bg": "#ffffff"}, "4.50"),
    ({"usage": "largeText"}, {"x-fg": "#777777", "x-bg": "#ffffff"}, None),
    ({"usage": "uiComponent"}, {"x-fg": "#777777", "x-bg": "#ffffff"}, None),
    ({"usage": "caption"}, {"x-fg": "#777777", "x-bg": "#ffffff"}, "4.50"),
    ({"usage": "normalText"}, {"x-fg": "rgba(0,0,0,0.5)", "x-bg": "#ffffff"}, None),  # translucent: not evaluated
    ({"usage": "normalText"}, {"x-fg": "not a colour", "x-bg": "#ffffff"}, None),
    # A pair without a usage is held to the normal-text floor, raised by minimumRatio.
    ({}, {"x-fg": "#777777", "x-bg": "#ffffff"}, "4.50"),
    ({}, {"x-fg": "#000000", "x-bg": "#ffffff"}, None),
    ({"minimumRatio": 7}, {"x-fg": "#000000", "x-bg": "#888888"}, "7.00"),
    ({"minimumRatio": 7}, {"x-fg": "#eeeeee", "x-bg": "#ffffff"}, "7.00"),
])
def test_theme_contrast_pairs(pair, tokens, expected):
    theme = {"tokens": all_tokens(**tokens),
             "contrastPairs": [{"id": "p", "foregroundToken": "x-fg", "backgroundToken": "x-bg", **pair}]}
    got = found(theme, {"W714"})
    if expected is None:
        assert got == []
    else:
        ratio = wcag_ratio(tokens["x-fg"], tokens["x-bg"])
        assert got == [("W714", "$.contrastPairs[0]",
                        f"Contrast pair 'p' resolves 'x-fg' ({tokens['x-fg']}) against 'x-bg' ({tokens['x-bg']}) at "
                        f"{ratio:.2f}:1; {pair.get('usage', 'normalText')} requires at least {expected}:1")]


def test_declared_pair_without_effective_colour_cannot_be_evaluated():
    theme = {"tokens": all_tokens(**{"x-num": 5}), "contrastPairs": [
        {"id": "a", "foregroundToken": "color.primary", "backgroundToken": "nowhere", "usage": "normalText"},
        {"id": "b", "foregroundToken": "x-num", "backgroundToken": "color.card", "usage": "normalText"},
        {"id": "c", "foregroundToken": "x", "usage": "normalText"},  # incomplete: skipped
    ]}
    assert found(theme, {"W714"}) == [
        ("W714", "$.contrastPairs[0]",
         "Contrast pair 'a' cannot be evaluated because 'color.primary' or 'nowhere' has no effective string "
         "color value"),
        ("W714", "$.contrastPairs[1]",
         "Contrast pair 'b' cannot be evaluated because 'x-num' or 'color.card' has no effective string color value"),
    ]


def test_undeclared_catalog_tokens_fall_back_to_their_defaults_in_theme_pairs():
    # color.foreground (#20241f) on color.background (#f6f0e6) by catalog defaults: readable.
    theme = {"tokens": {"x-a": "#000"}, "contrastPairs": [
        {"id": "d", "foregroundToken": "color.foreground", "backgroundToken": "color.background",
         "usage": "normalText"}]}
    assert found(theme, {"W714"}) == []


# --- token references -------------------------------------------------------------------------------


def test_token_references_in_defaults_selectors_and_items():
    theme = {
        "tokens": all_tokens(),
        "defaults": {"style": {"border": "1px solid $token.color.border, $token.color.nope"}},
        "selectors": [{"match": {"type": "field"}, "apply": {"cssClass": ["$token.x-missing)"]},
                       "properties": {"a": "$token."}}, "skip"],
        "items": {"a": {"style": {"gap": "calc($token.spacing.md;$token.spacing.huge}"}}},
    }
    assert found(theme, {"W704"}) == [
        ("W704", "$.defaults.style.border", "Token reference '$token.color.nope' not found in declared tokens"),
        ("W704", "$.items.a.style.gap", "Token reference '$token.spacing.huge' not found in declared tokens"),
        ("W704", "$.selectors[0].apply.cssClass[0]", "Token reference '$token.x-missing' not found in declared tokens"),
    ]


# --- pages and breakpoints --------------------------------------------------------------------------


def test_duplicate_page_ids_and_undeclared_responsive_breakpoints():
    theme = {
        "breakpoints": {"md": 768},
        "pages": [
            {"id": "p", "regions": [{"key": "a", "responsive": {"md": {}, "xl": {}}}]},
            {"id": "p", "regions": ["x", {"key": "b", "responsive": {"sm": {}}}]},
            {"id": "p"},
            {"id": "q"},
            "junk",
        ],
    }
    assert found(theme, BUT_W709) == [
        ("E710", "$.pages[1].id", "Duplicate page ID: 'p'"),
        ("E710", "$.pages[2].id", "Duplicate page ID: 'p'"),
        ("W711", "$.pages[0].regions[0].responsive.xl", "Responsive breakpoint 'xl' not declared in theme breakpoints"),
        ("W711", "$.pages[1].regions[1].responsive.sm", "Responsive breakpoint 'sm' not declared in theme breakpoints"),
    ]


# --- widgets ----------------------------------------------------------------------------------------


def test_selector_widgets_against_their_data_types():
    def sel(data_type, widget, **config):
        apply = {"widget": widget}
        if config:
            apply["widgetConfig"] = config
        return {"match": {"dataType": data_type}, "apply": apply}

    theme = {"selectors": [
        sel("multiChoice", "Select"),
        sel("multiChoice", "Select", multiple=True),
        sel("integer", "TextInput"),
        sel("date", "Toggle"),
        sel("string", "TextInput"),
        sel("date", "x-calendar"),
        sel("date", "none"),
        sel("date", "Heading"),
        {"match": {"type": "field"}, "apply": {"widget": "Toggle"}},
    ]}
    assert found(theme, BUT_W709) == [
        ("W712", "$.selectors[0].apply.widget",
         "Theme selector widget 'Select' targets multiChoice data but does not set widgetConfig.multiple: true"),
        ("W712", "$.selectors[2].apply.widget", "Theme selector widget 'TextInput' is loosely compatible with dataType 'integer'"),
        ("W712", "$.selectors[3].apply.widget", "Theme selector widget 'Toggle' is incompatible with dataType 'date'"),
    ]


# --- pairing with a Definition ----------------------------------------------------------------------

DEFINITION = {
    "$quorvane": "1.0", "url": "https://example.com/forms/intake",
    "items": [
        {"key": "household", "type": "group", "children": [
            {"key": "income", "type": "field", "dataType": "decimal"}]},
        {"key": "consent", "type": "field", "dataType": "boolean"},
        {"type": "field", "key": 5, "children": [{"key": "hidden", "type": "field"}]},
    ],
}


def test_item_overrides_regions_and_url_against_the_paired_definition():
    theme = {
        "targetDefinition": {"url": "https://example.com/forms/other"},
        "items": {"income": {"widget": "Toggle"}, "household.income": {"widget": "NumberInput"},
                  "consent": {"widget": "Toggle"}, "hidden": {}, "ghost": {}},
        "pages": [{"id": "p1", "regions": [{"key": "household"}, {"key": "nope"}, {"key": 3}]}],
    }
    assert found(theme, BUT_W709, definition_document=DEFINITION) == [
        ("W705", "$.items.ghost", "Theme item override 'ghost' does not match any definition item path"),
        ("W705", "$.items.hidden", "Theme item override 'hidden' does not match any definition item path"),
        ("W712", "$.items.income.widget", "Theme item override widget 'Toggle' is incompatible with dataType 'decimal'"),
        ("W706", "$.pages[0].regions[1].key", "Page region key 'nope' does not match any definition item path"),
        ("W707", "$.targetDefinition.url",
         "Theme targets definition URL 'https://example.com/forms/other' but provided definition has URL "
         "'https://example.com/forms/intake'"),
    ]


@pytest.mark.parametrize("target", [None, "absent"])
def test_no_pairing_without_a_non_null_target_definition(target):
    theme = {"items": {"ghost": {}}, "pages": [{"id": "p", "regions": [{"key": "nope"}]}]}
    if target != "absent":
        theme["targetDefinition"] = target
    assert found(theme, {"W705", "W706", "W707"}, definition_document=DEFINITION) == []


def test_pairing_needs_the_definition_document():
    theme = {"targetDefinition": {"url": "u"}, "items": {"ghost": {}}}
    assert found(theme, {"W705"}) == []
    # A definition_document that is no object is no Definition: one W102 says so, and the
    # checks against a Definition are skipped.
    assert [(c, p) for c, p, _ in found(theme, {"W705", "W102"}, definition_document=[1])] == [("W102", "$")]
