"""rewrite_zux_for_assembly: token-exact rewrite of references for Definition assembly."""

import pytest

from quorvane import _native

MAP = {"fragmentRootKey": "addr", "hostGroupKey": "home", "keyPrefix": "h_",
       "importedKeys": ["street", "zip"]}
NO_ROOT_MAP = {"hostGroupKey": "home", "keyPrefix": "h_", "importedKeys": ["addr", "street"]}


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("$addr.street", "$home.h_street"),
        ("$street & ' ' & $zip", "$h_street & ' ' & $h_zip"),
        ("$other.zip", "$other.h_zip"),
        ("sum($items[*].zip)", "sum($items[*].h_zip)"),
        ("@current.zip > 0", "@current.h_zip > 0"),
        ("let z = $zip in z", "let z = $h_zip in z"),
        ("$addr", "$home"),
        ("$addr[0].zip", "$home[0].h_zip"),
        # Not rewritten: no root, other context names, object keys.
        ("$", "$"),
        ("$[0]", "$[0]"),
        ("$.zip", "$.zip"),
        ("@index + @count", "@index + @count"),
        ("@instance('x').street", "@instance('x').street"),
        ("@zip.street", "@zip.street"),
        ("{zip: 1, 'street': 2}", "{zip: 1, 'street': 2}"),
        ("@current.", "@current."),
        # The whole reference span is replaced; everything outside it keeps its bytes.
        ("$street[0]", "$h_street[0]"),
        ("$street[ 0 ]", "$h_street[0]"),
        ("$street[007]", "$h_street[7]"),
        ("$zip+007", "$h_zip+007"),
        ("$zip /* note */ + 1.50 // end", "$h_zip /* note */ + 1.50 // end"),
        ("$other . x", "$other . x"),
        ("$other . zip", "$other.h_zip"),
        ("@current . zip . x", "@current . h_zip.x"),
        ("@current.zip[0]", "@current.h_zip[0]"),
        # Navigation calls: a lone string literal argument, parentheses allowed.
        ("prev('zip')", "prev('h_zip')"),
        ('next("zip")', 'next("h_zip")'),
        ("parent('street', 1)", "parent('h_street', 1)"),
        ("prev('other')", "prev('other')"),
        ("prev('zip' & 'x')", "prev('zip' & 'x')"),
        ("prev(('zip'))", "prev(('h_zip'))"),
        ("prev(zip)", "prev(h_zip)"),
        ("sum('zip')", "sum('zip')"),
        (r"prev('\u007aip')", "prev('h_zip')"),
        # if ... then ... else and the call if(...).
        ("if $zip then 1 else 2", "if $h_zip then 1 else 2"),
        ("if($zip, 1, 2)", "if($h_zip, 1, 2)"),
        ("if ($zip) then $street else 0", "if ($h_zip) then $h_street else 0"),
        ("$zip ? $street : @current.zip", "$h_zip ? $h_street : @current.h_zip"),
        ("$zip in [$street] and not ($zip not in {a: $street})",
         "$h_zip in [$h_street] and not ($h_zip not in {a: $h_street})"),
        ("-$zip * 2 % 3 ?? $street <= 1 or @2024-01-15 = null",
         "-$h_zip * 2 % 3 ?? $h_street <= 1 or @2024-01-15 = null"),
        ("let a = (1 in [$zip]) in a", "let a = (1 in [$h_zip]) in a"),
        # Text outside ASCII before the rewritten references: positions are characters.
        ("'日本語' & $zip & 'é' & prev('street') & \"ü\" & @current.zip",
         "'日本語' & $h_zip & 'é' & prev('h_street') & \"ü\" & @current.h_zip"),
        ("/* ∑ ü */ $addr.street", "/* ∑ ü */ $home.h_street"),
        # A navigation key keeps its own quote after text outside ASCII.
        ("'日本語😀' & next(\"zip\") & prev('street')", "'日本語😀' & next(\"h_zip\") & prev('h_street')"),
        # Expressions that do not parse come back unchanged.
        ("$a +", "$a +"),
        ("$zip +", "$zip +"),
        ("'é' $zip", "'é' $zip"),
        ("", ""),
    ],
)
def test_rewrite(expression, expected):
    assert _native.rewrite_zux_for_assembly(expression, MAP) == expected


# Bare field names are rewritten as `$name` is, in their own form; a name that an enclosing
# `let` binds is the bound value in the let's body (bare or as `$name`) and is left alone there,
# while the let's own value and everything outside its body still read the field.
@pytest.mark.parametrize(
    "expression, expected",
    [
        ("zip + $zip", "h_zip + $h_zip"),
        ("zip + street", "h_zip + h_street"),
        ("addr.street", "home.h_street"),
        ("addr[0].zip", "home[0].h_zip"),
        ("items[*].zip + other.zip", "items[*].h_zip + other.h_zip"),
        ("zip . x", "h_zip.x"),
        ("upper(street) & zip", "upper(h_street) & h_zip"),
        ("{zip: zip}", "{zip: h_zip}"),
        ("other", "other"),
        ("let zip = 1 in $zip", "let zip = 1 in $zip"),
        ("let zip = 1 in zip + $zip.x", "let zip = 1 in zip + $zip.x"),
        ("let zip = $zip in zip", "let zip = $h_zip in zip"),
        ("let zip = zip in zip", "let zip = h_zip in zip"),
        ("(let zip = 1 in zip) + zip", "(let zip = 1 in zip) + h_zip"),
        ("let a = 1 in let zip = a in zip + street", "let a = 1 in let zip = a in zip + h_street"),
        ("let zip = 1 in (let street = zip in street) + street",
         "let zip = 1 in (let street = zip in street) + h_street"),
        ("let addr = 1 in $addr.street", "let addr = 1 in $addr.street"),
        ("let x = 1 in x + zip", "let x = 1 in x + h_zip"),
    ],
)
def test_rewrite_bare_names_and_let_scopes(expression, expected):
    assert _native.rewrite_zux_for_assembly(expression, MAP) == expected


def test_rewritten_let_keeps_its_value(native):
    # Before and after assembly the let's body reads the bound value, not the field.
    fields = {"zip": 5, "h_zip": 5}
    for expression in ["let zip = 1 in $zip", "let zip = 1 in zip"]:
        rewritten = _native.rewrite_zux_for_assembly(expression, MAP)
        assert native.eval_zux(expression, {"zip": 5}) == native.eval_zux(rewritten, fields) == 1
    assert native.eval_zux(_native.rewrite_zux_for_assembly("zip + $zip", MAP), {"h_zip": 2}) == 4


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("$addr.street", "$home.h_street"),
        ("$addr", "$h_addr"),
        ("$street.addr", "$home.h_addr"),
        ("$other.addr", "$other.h_addr"),
    ],
)
def test_rewrite_without_fragment_root(expression, expected):
    assert _native.rewrite_zux_for_assembly(expression, NO_ROOT_MAP) == expected


@pytest.mark.parametrize(
    "expression, expected",
    [
        # "!" is walked like `not`.
        ("!$zip", "!$h_zip"),
        ("!($zip = 1) and !!$street", "!($h_zip = 1) and !!$h_street"),
        ("abs(-!$zip)", "abs(-!$h_zip)"),
        # Inside brackets, braces and call arguments `in` is a membership test again, as in the parser.
        ("let x = [$zip in $street] in x", "let x = [$h_zip in $h_street] in x"),
        ("let x = {k: $zip in [1]} in x", "let x = {k: $h_zip in [1]} in x"),
        ("let x = f($zip in [1]) in x + $street", "let x = f($h_zip in [1]) in x + $h_street"),
        # A context reference called without an argument, as the parser reads it.
        ("@now() + $zip", "@now() + $h_zip"),
        ("@current().zip", "@current().h_zip"),
        # The call if(...) is told from if ... then ... else as the parser tells it.
        ("[if($zip, 1, 2), if $street then 1 else 2]", "[if($h_zip, 1, 2), if $h_street then 1 else 2]"),
    ],
)
def test_rewrite_of_every_parsable_form(expression, expected):
    assert _native.rewrite_zux_for_assembly(expression, MAP) == expected


@pytest.mark.parametrize(
    "expression, keys, expected",
    [
        # The new value holds the literal's own quote: a backslash goes before it.
        (r"prev('it\'s')", ["it's"], r"prev('h_it\'s')"),
        (r'prev("say\"x")', ['say"x'], r'prev("h_say\"x")'),
        # The other quote character and backslashes.
        ('prev("it\'s")', ["it's"], 'prev("h_it\'s")'),
        (r"prev('a\\b')", ["a\\b"], r"prev('h_a\\b')"),
        ("prev('a\nb')", ["a\nb"], "prev('h_a\nb')"),
    ],
)
def test_navigation_literal_quoting(expression, keys, expected):
    mapping = {"hostGroupKey": "home", "keyPrefix": "h_", "importedKeys": keys}
    assert _native.rewrite_zux_for_assembly(expression, mapping) == expected


@pytest.mark.parametrize(
    "mapping, expression, expected",
    [
        ({"hostGroupKey": "h", "importedKeys": [1, "zip", None]}, "$zip.a", "$h.a"),
        ({"hostGroupKey": "h", "keyPrefix": "p_", "importedKeys": [1, "zip", None, {}]}, "$zip", "$p_zip"),
        ({"hostGroupKey": "h", "keyPrefix": 7, "importedKeys": ["zip"]}, "$zip", "$zip"),
        ({"fragmentRootKey": 5, "hostGroupKey": "h", "importedKeys": ["zip"]}, "$zip.a", "$h.a"),
        ({"hostGroupKey": "h", "importedKeys": []}, "$zip", "$zip"),
        # A map that changes nothing gives the identical text.
        ({"fragmentRootKey": "r", "hostGroupKey": "r", "importedKeys": ["zip"]}, "$r.zip", "$r.zip"),
    ],
)
def test_map_reading(mapping, expression, expected):
    assert _native.rewrite_zux_for_assembly(expression, mapping) == expected


@pytest.mark.parametrize(
    "mapping, message",
    [
        ([], "assembly rewrite map must be a JSON object"),
        ("map", "assembly rewrite map must be a JSON object"),
        (None, "assembly rewrite map must be a JSON object"),
        ({}, "hostGroupKey is required"),
        ({"importedKeys": ["zip"]}, "hostGroupKey is required"),
        ({"hostGroupKey": 5, "importedKeys": ["zip"]}, "hostGroupKey is required"),
        ({"hostGroupKey": "h"}, "importedKeys must be a JSON array of strings"),
        ({"hostGroupKey": "h", "importedKeys": "zip"}, "importedKeys must be a JSON array of strings"),
        ({"hostGroupKey": "h", "importedKeys": {"zip": 1}}, "importedKeys must be a JSON array of strings"),
    ],
)
def test_map_errors(mapping, message):
    with pytest.raises(ValueError) as info:
        _native.rewrite_zux_for_assembly("$zip", mapping)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "mapping",
    [
        # A host group key that is no ZUX name would break the expression or name another path.
        {"hostGroupKey": "", "importedKeys": ["zip"]},
        {"hostGroupKey": "home group", "importedKeys": ["zip"]},
        {"hostGroupKey": "a.b", "importedKeys": ["zip"]},
        {"hostGroupKey": "a[0]", "importedKeys": ["zip"]},
        {"hostGroupKey": "1st", "importedKeys": ["zip"]},
        {"hostGroupKey": "if", "importedKeys": ["zip"]},
        {"hostGroupKey": "größe", "importedKeys": ["zip"]},
        # A prefix that is not made of identifier characters, or starts with a digit.
        {"hostGroupKey": "h", "keyPrefix": "h-", "importedKeys": ["zip"]},
        {"hostGroupKey": "h", "keyPrefix": "h.", "importedKeys": ["zip"]},
        {"hostGroupKey": "h", "keyPrefix": "1", "importedKeys": ["zip"]},
        {"hostGroupKey": "h", "keyPrefix": "[0]", "importedKeys": ["zip"]},
        # A prefix that turns an imported name into a keyword.
        {"hostGroupKey": "h", "keyPrefix": "le", "importedKeys": ["t"]},
        {"hostGroupKey": "h", "keyPrefix": "i", "importedKeys": ["zip", "n"]},
    ],
)
def test_maps_that_would_break_expressions_are_refused(mapping):
    with pytest.raises(ValueError):
        _native.rewrite_zux_for_assembly("$zip", mapping)


def test_unconvertible_map_raises_value_error():
    with pytest.raises(ValueError):
        _native.rewrite_zux_for_assembly("$zip", {"hostGroupKey": "h", "importedKeys": [object()]})


def test_arguments_by_keyword_and_type():
    assert _native.rewrite_zux_for_assembly(expression="$zip", map=MAP) == "$h_zip"
    with pytest.raises(TypeError, match="expression"):
        _native.rewrite_zux_for_assembly(5, MAP)
    with pytest.raises(TypeError):
        _native.rewrite_zux_for_assembly("$zip")


def test_many_references_among_non_ascii_text():
    # Every one of many edits lands on its own characters, with text of every width between.
    pieces = ["$zip", "'é'", "$street", "'日本'", "prev('zip')", "@current.zip", "$other", "'😀'"]
    expression = " & ".join(pieces * 5000)
    rewritten = {"$zip": "$h_zip", "$street": "$h_street", "prev('zip')": "prev('h_zip')",
                 "@current.zip": "@current.h_zip"}
    expected = " & ".join([rewritten.get(p, p) for p in pieces] * 5000)
    assert _native.rewrite_zux_for_assembly(expression, MAP) == expected


# What the rewrite writes is bounded: 64 MiB of UTF-8 (README, Limits).
LIMIT = 64 * 2**20
TOO_LONG = "^the rewritten expression would exceed 64 MiB$"


@pytest.mark.parametrize("expression, mapping", [
    # A long host group key written at each of 20,000 references: 800 MB.
    (" + ".join(["$addr.zip"] * 20000), {**MAP, "hostGroupKey": "h" * 40000}),
    # A long prefix written before each imported key.
    (" + ".join(["$zip"] * 20000), {**MAP, "keyPrefix": "p" * 40000}),
    # The same through navigation arguments.
    (" & ".join(["prev('zip')"] * 20000), {**MAP, "keyPrefix": "p" * 40000}),
], ids=["host group key", "prefix", "navigation"])
def test_rewrites_that_would_write_past_the_bound_are_refused(expression, mapping):
    with pytest.raises(ValueError, match=TOO_LONG):
        _native.rewrite_zux_for_assembly(expression, mapping)


def test_the_rewrite_bound_is_on_the_bytes_written():
    key = "h" * (LIMIT - 1)
    assert _native.rewrite_zux_for_assembly("$addr", {**MAP, "hostGroupKey": key}) == "$" + key
    with pytest.raises(ValueError, match=TOO_LONG):
        _native.rewrite_zux_for_assembly("$addr", {**MAP, "hostGroupKey": key + "h"})
