"""Result validity of a screening: the strict duration grammar and calendar arithmetic.

The oracle is Python's datetime (days and seconds on a fixed-offset date-time) plus month
arithmetic with the day clamped to the month's length; both stay within the years 1 to 9999.
"""

import calendar
import re
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

NOW = "2026-03-31T14:30:00Z"
U32 = 2**32 - 1
U64 = 2**64 - 1


@pytest.fixture
def validity(native):
    def validity(duration, now=NOW):
        doc = {"resultValidity": duration} if duration is not None else {}
        record = native.evaluate_screener_document_py(doc, {}, {"nowIso": now})
        return record.get("validity")

    return validity


@pytest.mark.parametrize(
    "now, duration, valid_until",
    [
        ("2026-03-31T14:30:00Z", "P14D", "2026-04-14T14:30:00+00:00"),
        ("2026-01-31T10:00:00Z", "P1M", "2026-02-28T10:00:00+00:00"),
        ("2028-01-31T10:00:00Z", "P1M", "2028-02-29T10:00:00+00:00"),
        ("2026-03-31T14:30:00.5Z", "PT36H", "2026-04-02T02:30:00.500+00:00"),
        ("2026-03-31T23:00:00-05:00", "P1D", "2026-04-01T23:00:00-05:00"),
        ("2026-03-01T00:00:00Z", "P1W2D", "2026-03-10T00:00:00+00:00"),
        ("2026-03-31T14:30:00+05:30", "P1Y", "2027-03-31T14:30:00+05:30"),
        ("2028-02-29T14:30:00Z", "P1Y", "2029-02-28T14:30:00+00:00"),
        ("2026-03-31T14:30:00Z", "PT0S", "2026-03-31T14:30:00+00:00"),
        ("2026-03-31T14:30:00Z", "P0D", "2026-03-31T14:30:00+00:00"),
        ("2026-03-31t14:30:00.000001-00:00", "P0D", "2026-03-31T14:30:00.000001+00:00"),
        ("2026-03-31 14:30:00.123456789+01:00", "P0D", "2026-03-31T14:30:00.123456789+01:00"),
        ("2026-03-31T14:30:00.120000000Z", "P0D", "2026-03-31T14:30:00.120+00:00"),
        ("2026-03-31T14:30:00.0Z", "P0D", "2026-03-31T14:30:00+00:00"),
        ("2026-01-31T10:00:00Z", "P1M1D", "2026-03-01T10:00:00+00:00"),
        ("9999-12-31T23:59:58+14:00", "PT1S", "9999-12-31T23:59:59+14:00"),
    ],
)
def test_valid_until(validity, now, duration, valid_until):
    assert validity(duration, now) == {"validUntil": valid_until, "resultValidity": duration}


@pytest.mark.parametrize(
    "now, duration",
    [
        (NOW, "P4294967296D"),
        (NOW, "p14d"),
        (NOW, "P14d"),
        (NOW, "P 14D"),
        (NOW, "P1.5D"),
        (NOW, "P"),
        (NOW, "PT"),
        (NOW, "P1DT"),
        (NOW, "P1H"),
        (NOW, "P-1D"),
        (NOW, "-P1D"),
        (NOW, "P1D1D"),
        (NOW, "P2D1Y"),
        (NOW, " P1D"),
        (NOW, "P1D\n"),
        (NOW, "P１D"),  # a non-ASCII digit
        (NOW, 14),
        (NOW, None),
        (NOW, ["P1D"]),
        ("2026-03-31", "P14D"),
        ("2026-03-31T14:30:00", "P14D"),
        ("2026-03-31T14:30Z", "P14D"),
        ("2026-03-31T14:30:00+25:00", "P14D"),
        ("not a time", "P14D"),
        ("", "P14D"),
        ("9999-12-31T23:59:59Z", "PT1S"),
        (NOW, f"P{U32}Y"),
        (NOW, f"P{U32}W"),
        (NOW, f"PT{U64}S"),
        (NOW, f"PT{U64}H{U64}M{U64}S"),
        (NOW, f"PT{U64 + 1}S"),
        (NOW, "PT" + "9" * 400 + "S"),
        (NOW, "PT9223372036854776S"),
    ],
)
def test_no_validity(validity, now, duration):
    assert validity(duration, now) is None


def test_validity_needs_no_availability_and_survives_halting(native):
    doc = {
        "resultValidity": "P1M",
        "evaluation": [{"routes": [{"condition": "true", "override": True, "terminal": True, "target": "x"}]}],
    }
    record = native.evaluate_screener_document_py(doc, {}, {"nowIso": "2026-01-31T10:00:00Z"})
    assert record["overrides"]["halted"] is True
    assert record["validity"] == {"validUntil": "2026-02-28T10:00:00+00:00", "resultValidity": "P1M"}


# --- oracle ---------------------------------------------------------------------------------------

GRAMMAR = re.compile(
    r"P(?:([0-9]+)Y)?(?:([0-9]+)M)?(?:([0-9]+)W)?(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?",
    re.ASCII,
)


def read_duration(text):
    """The components of a duration in the strict grammar, or None."""
    m = GRAMMAR.fullmatch(text)
    if not m or text.endswith("T") or not any(g is not None for g in m.groups()):
        return None
    parts = [int(g) if g is not None else 0 for g in m.groups()]
    if any(v > U32 for v in parts[:4]) or any(v > U64 for v in parts[4:]):
        return None
    return parts


def expected_valid_until(instant, parts):
    years, months, weeks, days, hours, minutes, seconds = parts
    total_months = years * 12 + months
    if total_months > 2147483647:
        return None
    if total_months:
        index = instant.year * 12 + instant.month - 1 + total_months
        year, month = divmod(index, 12)
        month += 1
        if year > 9999:
            return None
        instant = instant.replace(year=year, month=month, day=min(instant.day, calendar.monthrange(year, month)[1]))
    total_days = weeks * 7 + days
    total_seconds = hours * 3600 + minutes * 60 + seconds
    if total_days > 2147483647 or total_seconds > U64 or total_seconds > 9223372036854775:
        return None
    try:
        instant = instant + timedelta(days=total_days)
        instant = instant + timedelta(seconds=total_seconds)
    except OverflowError:
        return None
    return write_instant(instant)


def write_instant(instant):
    text = f"{instant.year:04d}-{instant.month:02d}-{instant.day:02d}T{instant.hour:02d}:{instant.minute:02d}:{instant.second:02d}"
    if instant.microsecond:
        if instant.microsecond % 1000 == 0:
            text += f".{instant.microsecond // 1000:03d}"
        else:
            text += f".{instant.microsecond:06d}"
    offset = int(instant.utcoffset().total_seconds()) // 60
    sign = "-" if offset < 0 else "+"
    return text + f"{sign}{abs(offset) // 60:02d}:{abs(offset) % 60:02d}"


@st.composite
def instants(draw):
    instant = draw(st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31, 23, 59, 59)))
    precision = draw(st.sampled_from(["s", "ms", "us"]))
    if precision == "s":
        instant = instant.replace(microsecond=0)
    elif precision == "ms":
        instant = instant.replace(microsecond=instant.microsecond // 1000 * 1000)
    offset = draw(st.integers(-1439, 1439))
    instant = instant.replace(tzinfo=timezone(timedelta(minutes=offset)))
    text = instant.isoformat()
    if offset == 0 and draw(st.booleans()):
        text = text[: -len("+00:00")] + "Z"
    return instant, text


component = st.one_of(st.none(), st.integers(0, 40), st.integers(0, U32 + 10), st.integers(0, U64))


@st.composite
def durations(draw):
    parts = [draw(component) for _ in range(7)]
    text = "P" + "".join(f"{v}{d}" for v, d in zip(parts[:4], "YMWD") if v is not None)
    time = "".join(f"{v}{d}" for v, d in zip(parts[4:], "HMS") if v is not None)
    if time or draw(st.booleans()):
        text += "T" + time
    return text


@settings(max_examples=400, deadline=None)
@given(instants(), durations())
def test_valid_until_matches_the_oracle(native, instant_and_text, duration):
    instant, text = instant_and_text
    parts = read_duration(duration)
    expected = expected_valid_until(instant, parts) if parts is not None else None
    record = native.evaluate_screener_document_py({"resultValidity": duration}, {}, {"nowIso": text})
    if expected is None:
        assert "validity" not in record
    else:
        assert record["validity"] == {"validUntil": expected, "resultValidity": duration}


@settings(max_examples=400, deadline=None)
@given(st.text(alphabet="PTYMWDHS0123456789.-+ pt", max_size=24))
def test_duration_grammar_matches_the_oracle(native, duration):
    instant = datetime(2026, 3, 31, 14, 30, tzinfo=timezone.utc)
    parts = read_duration(duration)
    expected = expected_valid_until(instant, parts) if parts is not None else None
    record = native.evaluate_screener_document_py({"resultValidity": duration}, {}, {"nowIso": NOW})
    assert record.get("validity") == (None if expected is None else {"validUntil": expected, "resultValidity": duration})


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=40), st.text(max_size=40))
def test_any_text_is_safe(native, duration, now):
    record = native.evaluate_screener_document_py({"resultValidity": duration, "availability": {}}, {}, {"nowIso": now})
    assert record["status"] in ("completed", "unavailable")
