"""Randomised comparison of the exact decimal type with Python's decimal module.

The C++ operations run in a small test-only driver (built with the C++ tests into build/py);
each case is computed again here with `decimal` under a context wide enough to be exact, and
then reduced by the type's own rules:

- a value holds a coefficient below 2**96 and a scale of 0 to 28;
- sums, differences and products that do not fit keep as many fractional digits as fit,
  rounded half to even; only an integer part that does not fit is an overflow;
- a quotient is exact when it fits, otherwise rounded half to even at the largest scale that
  fits; the remainder is that of truncated division;
- text readings keep the fractional digits that fit and round by the first dropped one (half up),
  or fail for the exact reading unless every dropped digit is a zero;
- a double is rounded once from its exact binary value, half away from zero, to the most
  fractional digits (at most 28) that keep the rounded coefficient below 2**52.
"""

from __future__ import annotations

import decimal
import math
import pathlib
import random
import struct
import subprocess
from decimal import Decimal

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DRIVER = ROOT / "build" / "py" / "platform" / "decimal_driver"
CASES = 100_000
MAX_COEF = 2**96
MAX_SCALE = 28

CTX = decimal.Context(prec=200, Emax=10**6, Emin=-(10**6), rounding=decimal.ROUND_HALF_EVEN)

pytestmark = pytest.mark.skipif(
    not DRIVER.exists(), reason=f"decimal driver not built ({DRIVER}); run `make build`"
)


# --------------------------------------------------------------------------------------------
# Helpers


def coef(d: Decimal) -> int:
    return int("".join(map(str, d.as_tuple().digits)))


def text(d: Decimal) -> str:
    """As-written text of a decimal whose exponent is at most 0 (no exponent form)."""
    assert d.as_tuple().exponent <= 0
    return format(d, "f")


def quantum(scale: int) -> Decimal:
    return Decimal((0, (1,), -scale))


def reduce_to_fit(v: Decimal, rounding=decimal.ROUND_HALF_EVEN) -> str:
    """The type's reduction of an exact result: the largest scale <= 28 (and <= its own) at
    which the rounded coefficient fits 96 bits."""
    scale = -v.as_tuple().exponent
    for s in range(min(scale, MAX_SCALE), -1, -1):
        q = v.quantize(quantum(s), rounding=rounding, context=CTX)
        if coef(q) < MAX_COEF:
            return text(q)
    return "ERR overflow"


def run_driver(lines: list[str]) -> list[str]:
    out = subprocess.run(
        [str(DRIVER)], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True
    ).stdout.split("\n")
    assert out[-1] == ""
    assert len(out) - 1 == len(lines)
    return out[:-1]


def check(lines: list[str], expected: list[str]) -> None:
    got = run_driver(lines)
    bad = [(line, g, e) for line, g, e in zip(lines, got, expected) if g != e]
    assert not bad, f"{len(bad)} mismatches, first ones: {bad[:5]}"


SPECIAL = [
    "0", "-0", "0.00", "-0.0000000000000000000000000000", "1", "-1", "0.5", "-0.5", "2", "3", "7",
    "10", "0.1", "0.0000000000000000000000000001", "-0.0000000000000000000000000001",
    "79228162514264337593543950335", "-79228162514264337593543950335",
    "7.9228162514264337593543950335", "39614081257132168796771975168", "9.5", "0.3333333333333333333333333333",
    "18446744073709551616", "9223372036854775807", "-9223372036854775808", "1.000000000000000000000000000",
]


def random_decimal(rng: random.Random) -> str:
    if rng.random() < 0.05:
        return rng.choice(SPECIAL)
    digits = rng.randint(1, 29)
    c = rng.randrange(10 ** (digits - 1) if digits > 1 else 0, 10**digits)
    if c >= MAX_COEF:
        c = rng.randrange(MAX_COEF)
    scale = rng.randint(0, MAX_SCALE)
    sign = rng.choice((0, 1))
    return text(Decimal((sign, tuple(map(int, str(c))), -scale)))


def operands(seed: int, n: int) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    pairs = []
    for _ in range(n):
        a, b = random_decimal(rng), random_decimal(rng)
        if rng.random() < 0.1:
            # Close magnitudes: cancellation in sums, small quotients.
            b = text(Decimal(a).copy_negate()) if rng.random() < 0.5 else a
        pairs.append((a, b))
    return pairs


# --------------------------------------------------------------------------------------------
# Oracles


def oracle_add(a: Decimal, b: Decimal) -> str:
    return reduce_to_fit(CTX.add(a, b))


def oracle_sub(a: Decimal, b: Decimal) -> str:
    return reduce_to_fit(CTX.subtract(a, b))


def oracle_mul(a: Decimal, b: Decimal) -> str:
    return reduce_to_fit(CTX.multiply(a, b))


def oracle_div(a: Decimal, b: Decimal) -> str:
    if b.is_zero():
        return "ERR div0"
    CTX.clear_flags()
    q = CTX.divide(a, b)
    if not CTX.flags[decimal.Inexact]:
        # Exact: the fewest fractional digits at or above the ideal scale (the dividend's scale
        # minus the divisor's, at least 0); Python already picks the exponent closest to ideal.
        scale = max(-q.as_tuple().exponent, 0)
        if scale <= MAX_SCALE:
            r = q.quantize(quantum(scale), context=CTX)
            if coef(r) < MAX_COEF:
                return text(r)
    # Inexact (or exact but too long): 200 digits leave no doubt about ties at 28 digits.
    for s in range(MAX_SCALE, -1, -1):
        r = q.quantize(quantum(s), rounding=decimal.ROUND_HALF_EVEN, context=CTX)
        if coef(r) < MAX_COEF:
            return text(r)
    return "ERR overflow"


def oracle_rem(a: Decimal, b: Decimal) -> str:
    if b.is_zero():
        return "ERR div0"
    return text(CTX.remainder(a, b))


ROUNDING = {
    "he": decimal.ROUND_HALF_EVEN,
    "ha": decimal.ROUND_HALF_UP,  # Python's HALF_UP is half away from zero
    "fl": decimal.ROUND_FLOOR,
    "ce": decimal.ROUND_CEILING,
    "tz": decimal.ROUND_DOWN,
}


def oracle_round(a: Decimal, digits: int, mode: str) -> str:
    if -a.as_tuple().exponent <= digits:
        return text(a)
    return text(a.quantize(quantum(digits), rounding=ROUNDING[mode], context=CTX))


def exact_and_rounded(value: Decimal, nfrac: int) -> str:
    """The two readings the driver prints for a value written with `nfrac` places: exact (the
    places that fit, or overflow when a digit past them is not zero) and rounded half up to the
    places that fit."""
    exact = rounded = "ERR overflow"
    for t in range(min(nfrac, MAX_SCALE), -1, -1):
        q = value.quantize(quantum(t), rounding=decimal.ROUND_HALF_UP, context=CTX)
        if coef(q) < MAX_COEF:
            rounded = text(q)
            if q == value:
                exact = rounded
            break
    return f"{exact} | {rounded}"


def oracle_parse(s: str) -> str:
    body = s
    sign = ""
    if body[:1] in ("+", "-"):
        sign, body = body[0], body[1:]
    if not body or body[0] not in "0123456789.":
        return "ERR invalid | ERR invalid"
    body = body[0] + body[1:].replace("_", "")
    if body.count(".") > 1 or not any(ch.isdigit() for ch in body):
        return "ERR invalid | ERR invalid"
    if any(ch not in "0123456789." for ch in body):
        return "ERR invalid | ERR invalid"
    ipart, _, fpart = body.partition(".")
    if int(ipart or "0") >= MAX_COEF:
        return "ERR overflow | ERR overflow"
    value = Decimal(sign + (ipart or "0") + ("." + fpart if fpart else ""))
    nfrac = len(fpart)
    return exact_and_rounded(value, nfrac)


def oracle_from_double(x: float) -> str:
    if not math.isfinite(x):
        return "NONE"
    negative = math.copysign(1.0, x) < 0
    exact = Decimal(x).copy_abs()  # exact: Python converts a float exactly, copy_abs never rounds
    if int(exact) >= MAX_COEF:
        return "NONE"
    # One rounding, half away from zero, from the exact value to the most places (at most 28)
    # whose rounded coefficient stays below 2**52; an integral value keeps all its digits.
    for s in range(MAX_SCALE, -1, -1):
        c = int(exact.scaleb(s, context=CTX).to_integral_value(decimal.ROUND_HALF_UP, context=CTX))
        if c < 2**52:
            break
    while s > 0 and c % 10 == 0:
        c //= 10
        s -= 1
    return text(Decimal((1 if negative else 0, tuple(map(int, str(c))), -s)))


def double_bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


# --------------------------------------------------------------------------------------------
# Tests

SEEDS = {"add": 1, "sub": 2, "mul": 3, "div": 4, "rem": 5}
BINARY = {
    "add": oracle_add,
    "sub": oracle_sub,
    "mul": oracle_mul,
    "div": oracle_div,
    "rem": oracle_rem,
}


@pytest.mark.parametrize("op", sorted(BINARY))
def test_binary_operation_matches_python(op):
    pairs = operands(seed=SEEDS[op], n=CASES)
    oracle = BINARY[op]
    lines = [f"{op} {a} {b}" for a, b in pairs]
    check(lines, [oracle(Decimal(a), Decimal(b)) for a, b in pairs])


@pytest.mark.parametrize("mode", ["he", "ha"])
def test_round_matches_python(mode):
    rng = random.Random(7 if mode == "he" else 8)
    cases = [(random_decimal(rng), rng.randint(0, MAX_SCALE)) for _ in range(CASES)]
    lines = [f"round {a} {d} {mode}" for a, d in cases]
    check(lines, [oracle_round(Decimal(a), d, mode) for a, d in cases])


def test_floor_ceil_and_compare_match_python():
    rng = random.Random(11)
    values = [random_decimal(rng) for _ in range(CASES)]
    lines, expected = [], []
    for i, a in enumerate(values):
        d = Decimal(a)
        lines.append(f"floor {a}")
        expected.append(text(d) if -d.as_tuple().exponent == 0 else text(d.to_integral_value(decimal.ROUND_FLOOR)))
        lines.append(f"ceil {a}")
        expected.append(text(d) if -d.as_tuple().exponent == 0 else text(d.to_integral_value(decimal.ROUND_CEILING)))
        b = values[i - 1]
        lines.append(f"cmp {a} {b}")
        c = d.compare(Decimal(b))
        expected.append(str(int(c)))
    check(lines, expected)


def test_text_round_trip_and_conversions_match_python():
    rng = random.Random(13)
    values = [random_decimal(rng) for _ in range(CASES)]
    lines, expected = [], []
    for a in values:
        d = Decimal(a)
        normalised = "0" if d.is_zero() else format(d.normalize(CTX), "f")
        lines.append(f"text {a}")
        expected.append(f"{text(d)} {normalised}")
        lines.append(f"todouble {a}")
        expected.append(str(double_bits(float(d))))
        lines.append(f"toi64 {a}")
        integral = d == d.to_integral_value()
        fits = -(2**63) <= d < 2**63
        expected.append(str(int(d)) if integral and fits else "NONE")
    check(lines, expected)


def random_number_text(rng: random.Random) -> str:
    sign = rng.choice(["", "", "+", "-"])
    ipart = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 1, 2, 5, 15, 28, 29, 30, 35])))
    fpart = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 1, 3, 10, 27, 28, 29, 30, 40])))
    if rng.random() < 0.3:
        fpart = fpart[:20] + "5" + "0" * rng.randint(0, 12) + fpart[20:]
    body = ipart + ("." + fpart if fpart or rng.random() < 0.3 else "")
    if rng.random() < 0.2 and len(body) > 1:
        cut = rng.randrange(1, len(body))
        body = body[:cut] + "_" * rng.randint(1, 2) + body[cut:]
    if rng.random() < 0.03:
        body = rng.choice(["_", "e", "x", ".", " ", "-"]) + body
    if rng.random() < 0.03:
        body = body + rng.choice(["e5", ".", "x", "_", " "])
    return sign + body


def test_text_readings_match_python():
    rng = random.Random(17)
    texts = [random_number_text(rng) for _ in range(CASES)]
    texts = [t for t in texts if t]  # an empty line carries no text
    check([f"parse {t}" for t in texts], [oracle_parse(t) for t in texts])


def oracle_scientific_parse(s: str) -> str:
    """The exact reading of a text with an optional exponent: the number written out without
    it, then read as `oracle_parse` reads a positional text."""
    marks = [i for i, ch in enumerate(s) if ch in "eE"]
    if not marks:
        return oracle_parse(s)
    mantissa, exponent = s[:marks[0]], s[marks[0] + 1:]
    plain = oracle_parse(mantissa)
    digits_of_exponent = exponent[1:] if exponent[:1] in ("+", "-") else exponent
    if plain.startswith("ERR invalid") or not digits_of_exponent.isdigit() or not digits_of_exponent.isascii():
        return "ERR invalid | ERR invalid"
    sign = 1 if mantissa[:1] == "-" else 0
    body = mantissa.lstrip("+-").replace("_", "")
    ipart, _, fpart = body.partition(".")
    digits = tuple(int(ch) for ch in (ipart + fpart)) or (0,)
    shift = max(-10**12, min(int(exponent), 10**12))  # far past the range either way
    value = Decimal((sign, digits, shift - len(fpart)))
    nfrac = max(0, len(fpart) - shift)
    if not value.is_zero() and value.adjusted() >= 29:
        return "ERR overflow | ERR overflow"
    if value.is_zero() or value.adjusted() < -30:
        # Nothing survives at 28 places; zero keeps its sign and the scale it is written with
        # (at most 28: its zeros past them go).
        zero = text(Decimal((sign, (0,), -min(nfrac, MAX_SCALE))))
        return f"{zero if value.is_zero() else 'ERR overflow'} | {zero}"
    if int(value.copy_abs()) >= MAX_COEF:
        return "ERR overflow | ERR overflow"
    value = value.quantize(quantum(nfrac), context=CTX)  # exact: the written scale
    return exact_and_rounded(value, nfrac)


def random_scientific_text(rng: random.Random) -> str:
    exponent = rng.choice(["e", "E"]) + rng.choice(["", "+", "-"])
    exponent += str(rng.choice([0, 1, 2, 5, 10, 19, 20, 27, 28, 29, 30, 31, 40, 400,
                                rng.randint(0, 60), 10**25]))
    if rng.random() < 0.03:
        exponent = rng.choice(["e", "E+", "e-", "e1.5", "e_1", "e1_0", "ee1", "e 1", "e1x"])
    return random_number_text(rng) + exponent


def test_scientific_readings_match_python():
    rng = random.Random(23)
    texts = [random_scientific_text(rng) for _ in range(CASES)]
    check([f"sciparse {t}" for t in texts], [oracle_scientific_parse(t) for t in texts])


def random_double(rng: random.Random) -> float:
    kind = rng.random()
    if kind < 0.3:
        return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    if kind < 0.6:
        return rng.uniform(-1, 1) * 10 ** rng.randint(-32, 30)
    if kind < 0.9:
        digits = rng.randint(1, 17)
        return float(f"{rng.randrange(10**digits)}e{rng.randint(-30, 12)}") * rng.choice((1, -1))
    return rng.choice(
        [0.0, -0.0, 0.1, 0.30000000000000004, 1e-7, 5.0, 1e20, 1e29, 2.0**96, 2.0**96 - 2.0**43,
         math.inf, -math.inf, math.nan, 5e-324, 1e-28, 1.5e-28, 2.0**52, 2.0**53 + 2]
    )


def test_from_double_matches_python():
    rng = random.Random(19)
    values = [random_double(rng) for _ in range(CASES)]
    check([f"fromdouble {double_bits(x)}" for x in values], [oracle_from_double(x) for x in values])


# Doubles whose digits stress the dropping of digits beyond a double's precision: runs of 4s
# that decide a carry only at their end, carries that reach 2^52 and cost one more digit, every
# length of integer part, and integral values with a fractional exponent.
FROM_DOUBLE_EDGES = [
    1.4444444444444444, 0.4444444444444444, 0.44444444444444446, 4.444444444444445,
    0.14444444444444446, 144444.44444444444, 0.45035996273704955, 0.4503599627370496,
    4503599627370495.5, 4503599627370496.5, 2.0**52 - 0.5, 2.0**52 + 0.5, 2.0**53 - 1, 0.5**52,
    7.922816251426433, 7.922816251426434, 79228162514264.33, 9.999999999999998, 0.9999999999999999,
    123456789012345.67, 1234567890123456.8, 3.0, 1e15 + 0.25, 99.99999999999999, 1e-28, 4.9e-29,
    5e-29, 5.000000000000001e-29,
    # A binary value just past a short decimal, where rounding twice (to 28 places, then down
    # to the kept ones) moved the last kept digit.
    4221.43525, 4395.926199, 0.43525000000000004,
]


def test_from_double_edges_match_python():
    values = FROM_DOUBLE_EDGES + [-x for x in FROM_DOUBLE_EDGES]
    check([f"fromdouble {double_bits(x)}" for x in values], [oracle_from_double(x) for x in values])


def test_from_double_binary_fractions_match_python():
    # Doubles with few binary fraction digits are exact short decimals (1.25, 6.5, 0.375):
    # numerators of every size over powers of two, around the 2^52 coefficient bound as well.
    rng = random.Random(23)
    values = [0.5, 0.25, 0.375, 1.25, 6.5, 2.0**-22, 3 * 2.0**-22, 2.0**-23, 5**22 / 2.0**22,
              (2**52 - 1) / 2.0**10, 2**52 / 2.0**10, 4503599627370495 / 2.0**22]
    for _ in range(20000):
        numerator = rng.randrange(1, 2 ** rng.randint(1, 53))
        values.append(rng.choice((1, -1)) * numerator / 2.0 ** rng.randint(1, 80))
    check([f"fromdouble {double_bits(x)}" for x in values], [oracle_from_double(x) for x in values])
