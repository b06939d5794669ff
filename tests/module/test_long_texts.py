"""The text builtins and the conversions read, search, copy and case-map a text longer than 1 MiB
in pieces (with a check for Ctrl-C between them): the answers are those of the whole text, where
a piece ends inside a multi-byte character, an occurrence straddles two pieces, or a final sigma
sits at a cut. Python's own str methods are the oracle."""

import pytest

from quorvane import _native

PIECE = 1 << 20

# A text of a few pieces: a two-byte character across the first piece's end, an occurrence of
# "needle" across the second's, Greek capitals whose lower-casing reads the letters around them.
LONG = ("a" * (PIECE - 1) + "é" + "b" * (PIECE - 3) + "needle" + "c" * PIECE
        + " ΟΔΟΣ. ΣΑΣ " + "d" * 10)
# A final sigma right after where a piece of 1 MiB would end: cut there, the sigma would lose the
# letter before it and lower-case as a medial one.
SIGMA = "x" * (PIECE - 2) + "ΑΣ " + "Β" * 10 + " ΑΣ" + "y" * PIECE


@pytest.mark.parametrize("expression, expected", [
    ("length($s)", len(LONG)),
    ("contains($s, 'needle')", True),
    ("contains($s, 'needlf')", False),
    ("startsWith($s, $p)", True),
    ("endsWith($s, $q)", True),
    ("endsWith($s, $p)", False),
    ("substring($s, $n)", LONG[PIECE - 5:]),
    ("substring($s, $n, 20)", LONG[PIECE - 5:PIECE + 15]),
    ("replace($s, 'needle', '!')", LONG.replace("needle", "!")),
    ("replace($s, 'é', '')", LONG.replace("é", "")),
    ("trim($t)", LONG),
    ("upper($s)", LONG.upper()),
    ("lower($s)", LONG.lower()),
    ("lower($sigma)", SIGMA.lower()),
    ("upper($sigma)", SIGMA.upper()),
])
def test_builtins_on_texts_longer_than_a_piece(expression, expected):
    fields = {"s": LONG, "p": LONG[:PIECE + 10], "q": LONG[-PIECE - 10:], "n": PIECE - 4,
              "t": "  " + LONG + "\n", "sigma": SIGMA}
    assert _native.eval_zux(expression, fields) == expected


@pytest.mark.parametrize("value", [LONG, [LONG, "short", LONG], {"k": LONG, "l": [SIGMA]}])
def test_long_texts_convert_both_ways_unchanged(value):
    # In as a document and back (copied in pieces), and as an expression value and back.
    assert _native.coerce_field_value({}, {}, value) == value
    assert _native.eval_zux("$v", {"v": value}) == value
