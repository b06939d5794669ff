"""Lifecycle transitions of registry entries and the well-known registry location, through the
module functions validate_lifecycle and well_known_url."""

import pytest

from quorvane import _native

# ---------------------------------------------------------------------------------------------
# validate_lifecycle

STATUSES = ["draft", "stable", "deprecated", "retired"]
# ALLOWED[from][to], rows and columns in STATUSES order.
ALLOWED = [
    [True, True, False, False],
    [False, True, True, False],
    [False, True, True, True],
    [False, False, False, False],
]
TRANSITIONS = [(f, t, ALLOWED[i][j]) for i, f in enumerate(STATUSES) for j, t in enumerate(STATUSES)]
# "active" stands for stable on either side.
TRANSITIONS += [("active", t, ALLOWED[1][j]) for j, t in enumerate(STATUSES)]
TRANSITIONS += [(f, "active", ALLOWED[i][1]) for i, f in enumerate(STATUSES)]
TRANSITIONS += [("active", "active", True)]


@pytest.mark.parametrize("from_status, to_status, allowed", TRANSITIONS)
def test_lifecycle_transitions(from_status, to_status, allowed):
    result = _native.validate_lifecycle(from_status, to_status)
    assert result is allowed


@pytest.mark.parametrize(
    "from_status, to_status, message",
    [
        ("bogus", "stable", "unknown status: bogus"),
        ("gone", "nope", "unknown status: gone"),
        ("stable", "nope", "unknown status: nope"),
        ("Stable", "draft", "unknown status: Stable"),
        ("draft", "ACTIVE", "unknown status: ACTIVE"),
        (" draft", "draft", "unknown status:  draft"),
        ("", "draft", "unknown status: "),
        ("retired", "entwurf é", "unknown status: entwurf é"),
    ],
)
def test_lifecycle_unknown_status(from_status, to_status, message):
    with pytest.raises(ValueError) as err:
        _native.validate_lifecycle(from_status, to_status)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _native.validate_lifecycle(None, "stable"),
         "argument 'from_status': 'None' is not an instance of 'str'"),
        # Both parameters are checked before either word is read.
        (lambda: _native.validate_lifecycle("bogus", 5), "argument 'to_status': 'int' object is not an instance of 'str'"),
        (lambda: _native.validate_lifecycle("draft"),
         "validate_lifecycle() missing 1 required positional argument: 'to_status'"),
    ],
)
def test_lifecycle_argument_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_lifecycle_keywords():
    assert _native.validate_lifecycle(to_status="stable", from_status="draft") is True


# ---------------------------------------------------------------------------------------------
# well_known_url

SUFFIX = "/.well-known/quorvane-extensions.json"


@pytest.mark.parametrize(
    "base, expected",
    [
        ("base/reg//", "base/reg" + SUFFIX),
        ("", SUFFIX),
        ("/", SUFFIX),
        ("///", SUFFIX),
        ("https://acme.example", "https://acme.example" + SUFFIX),
        ("https://acme.example/", "https://acme.example" + SUFFIX),
        ("https://acme.example/reg/", "https://acme.example/reg" + SUFFIX),
        # Nothing but trailing slashes is touched.
        ("/base", "/base" + SUFFIX),
        ("a/ ", "a/ " + SUFFIX),
        ("a\\", "a\\" + SUFFIX),
        ("https://acme.example/?q=1/", "https://acme.example/?q=1" + SUFFIX),
        ("https://bücher.example//", "https://bücher.example" + SUFFIX),
    ],
)
def test_well_known_url(base, expected):
    assert _native.well_known_url(base) == expected


# Bases past 2**26 code points are joined in pieces: the text is the same, whatever the widths
# of its characters and wherever a wider one first comes (an ASCII start, then a 2-byte and a
# 4-byte character further on), and with its trailing slashes cut.
@pytest.mark.parametrize(
    "base",
    [
        "https://acme.example/" + "a" * (2**26 + 5) + "/",
        "https://acme.example/" + "a" * 2**25 + "é" + "b" * 2**25 + "\U0001F600" * 3 + "//",
    ],
    ids=["ascii", "widening"],
)
def test_well_known_url_of_a_long_base(base):
    assert _native.well_known_url(base) == base.rstrip("/") + SUFFIX


@pytest.mark.parametrize("base", [None, b"https://acme.example", 5])
def test_well_known_url_needs_a_str(base):
    with pytest.raises(TypeError):
        _native.well_known_url(base)


def test_well_known_url_keyword():
    assert _native.well_known_url(base_url="x/") == "x" + SUFFIX
