"""The date, time and duration builtins through eval_zux_detailed: tables of expressions with
their expected value and diagnostics.

Values are compared in a plain form: numbers as Decimal, dates as ("date", text) or
("datetime", text), money as ("money", Decimal amount, currency)."""

from decimal import Decimal

import pytest
from tagged_values import plain

NOW = "2026-03-20T00:00:00"

DATE_ADD_RANGE = "dateAdd: result is outside the supported date range"
INVALID_DURATION = "duration: invalid ISO 8601 duration string"
DURATION_RANGE = "duration: duration exceeds representable range (milliseconds)"
NOMINAL = ('duration: year/month components use nominal lengths (365d, 30d); use '
           'dateAdd("years"|"months", ...) for calendar arithmetic')


def D(text):
    return ("date", text)


def DT(text):
    return ("datetime", text)


def N(text):
    return Decimal(text)


@pytest.fixture
def run(native):
    def run(expression, fields=None, now_iso=NOW):
        out = native.eval_zux_detailed(expression, fields, None, None, None, now_iso)
        return plain(out["value"]), out["diagnostics"]

    return run


def check(run, expression, expected, messages, fields=None):
    value, diagnostics = run(expression, fields)
    assert (value, [d["message"] for d in diagnostics]) == (expected, messages), expression


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("today()", D("2026-03-20"), []),
        ("now()", DT("2026-03-20T00:00:00"), []),
        ("dateDiff(today(), '1990-05-01', 'years')", N("36"), []),
        ("year('2025-07-10')", N("2025"), []),
        ("year(@2025-07-10T08:00:00)", N("2025"), []),
        ("month(@2025-07-10T08:00:00)", N("7"), []),
        ("month(@2025-07-10)", N("7"), []),
        ("day('2025-07-10')", N("10"), []),
        ("day('2025-07-10T08:30:00')", N("10"), []),
        ("year('2025-13-01')", None, ["year: invalid date string"]),
        ("month('2025-02-29')", None, ["month: invalid date string"]),
        ("day(5)", None, ["day: expected date or string, got number"]),
        ("year([1])", None, ["year: expected date or string, got array"]),
        ("year(null)", None, []),
    ],
)
def test_clock_and_date_parts(run, expression, expected, messages):
    check(run, expression, expected, messages)


def test_date_argument_from_a_field(run):
    check(run, "year($d) + month($d)", N("2031"), [],
          {"d": {"__zux_type__": "date", "value": "2025-06-30"}})


@pytest.mark.parametrize("name", ["today", "now"])
def test_missing_clock_names_the_function(run, name):
    value, diagnostics = run(f"{name}()", now_iso=None)
    assert value is None
    assert diagnostics == [{
        "message": f"{name}(): timezone context is required for today()/now() but none was "
                   "configured",
        "severity": "error",
        "kind": {"missingTimezoneContext": {"fnName": name, "reason": "not_configured"}},
    }]


def test_now_is_the_given_instant_and_today_its_date(native):
    out = native.eval_zux_detailed("[now(), today()]", now_iso="2026-05-01T10:30:00Z")
    assert plain(out["value"]) == [DT("2026-05-01T10:30:00"), D("2026-05-01")]


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("hours('14:30:00')", N("14"), []),
        ("minutes('14:30:00')", N("30"), []),
        ("seconds('14:30:07.25')", N("7.25"), []),
        ("seconds('10:05:07.5')", N("7.5"), []),
        ("hours('14:30')", None, ["hours: invalid time string"]),
        ("seconds('1:2:3:4')", None, ["seconds: invalid time string"]),
        ("minutes('')", None, ["minutes: invalid time string"]),
        # A date-time value gives its own fields (today() and a plain date carry no time).
        ("hours(@2025-07-10T14:30:00)", N("14"), []),
        ("minutes(@2025-07-10T14:30:00)", N("30"), []),
        ("seconds(@2025-07-10T14:30:07)", N("7"), []),
        ("hours(@2025-07-10T00:00:00)", N("0"), []),
        ("seconds(dateAdd(@2025-07-10T14:30:07, 1, 'days'))", None, []),
        ("hours(@2025-07-10)", None, []),
        ("minutes(null)", None, []),
        # The ISO text of a date-time is that date-time, as year, month and day read it; the text
        # of a plain date carries no time.
        ("hours('2025-01-15T10:30:00')", N("10"), []),
        ("minutes('2025-07-10T14:30:00')", N("30"), []),
        ("seconds('2025-07-10T14:30:07')", N("7"), []),
        ("seconds('2025-07-10T14:30:07.75')", N("7"), []),
        ("hours('2025-07-10T14:30')", N("14"), []),
        ("hours('2025-07-10T14:30:00Z')", N("14"), []),
        ("hours('2025-07-10')", None, []),
        # Pieces are read untrimmed and without a range check.
        ("hours(' 14:30:00')", None, []),
        ("hours('99:99:99')", N("99"), []),
        ("minutes(5)", None, []),
        ("seconds(null)", None, []),
    ],
)
def test_time_parts(run, expression, expected, messages):
    check(run, expression, expected, messages)


# Every date builtin takes ISO text as the date or date-time it writes: the text gives what the
# literal gives.
@pytest.mark.parametrize("iso", ["2025-01-15T10:30:07", "2025-01-15"])
@pytest.mark.parametrize(
    "call",
    ["year({})", "month({})", "day({})", "hours({})", "minutes({})", "seconds({})", "date({})",
     "dateDiff({}, @2024-12-01, 'days')", "dateDiff(@2026-01-01, {}, 'months')",
     "dateAdd({}, 1, 'months')", "formatDate({}, 'long', 'en')"],
)
def test_iso_text_reads_as_its_date(run, call, iso):
    assert run(call.format(f"'{iso}'")) == run(call.format(f"@{iso}"))


@pytest.mark.parametrize(
    "expression, expected",
    [("hours(now())", 10), ("minutes(now())", 30), ("seconds(now())", 15)],
)
def test_time_parts_of_now(native, expression, expected):
    out = native.eval_zux_detailed(expression, now_iso="2026-05-01T10:30:15Z")
    assert (plain(out["value"]), out["diagnostics"]) == (N(str(expected)), [])


@pytest.mark.parametrize(
    "expression",
    ["hours('14:30:00')", "minutes(@2025-01-01T10:30:00)", "seconds(now())",
     "timeDiff('14:30:00', '13:00:00')", "hours(time(9, 5, 30))"],
)
def test_time_parts_analysis_takes_text_and_date_times(native, expression):
    assert native.analyze_expression(expression)["warnings"] == []


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("time(9, 5, 30)", "09:05:30", []),
        ("time(14, 0, 0)", "14:00:00", []),
        ("time(25, 61, 99)", "25:61:99", []),
        ("time(-1, 0, 0)", "-1:00:00", []),
        ("time(-10, 0, 0)", "-10:00:00", []),
        ("time(9.9, 0, 0)", "09:00:00", []),
        ("time(-9.9, 0, 0)", "-9:00:00", []),
        ("time(null, 0, 0)", None, []),
        ("time(1, '2', 3)", None, []),
        ("time(9223372036854775807, 0, 0)", "9223372036854775807:00:00", []),
        # Amounts beyond 64 bits are refused, never taken as 0.
        ("time(9223372036854775808, 0, 0)", None,
         ["time: hours is outside the 64-bit integer range"]),
        ("time(0, -100000000000000000000, 0)", None,
         ["time: minutes is outside the 64-bit integer range"]),
    ],
)
def test_time(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("timeDiff('14:30:00', '13:00:00')", N("5400"), []),
        ("timeDiff('13:00:00', '14:30:00')", N("-5400"), []),
        ("timeDiff('23:59:59', '00:00:00')", N("86399"), []),
        ("timeDiff('+10:00:00', '09:00:00')", N("3600"), []),
        ("timeDiff('24:00:00', '00:00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff('10:60:00', '00:00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff('10:00', '09:00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff('10:00:00.5', '09:00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff('10:00:00', '-1:00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff('10:00:00', ':00:00')", None, ["timeDiff: invalid time strings"]),
        ("timeDiff(null, '10:00:00')", None, []),
        ("timeDiff('10:00:00', 5)", None, []),
    ],
)
def test_time_diff(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("dateDiff(@2025-07-10, @2025-01-01, 'days')", N("190"), []),
        ("dateDiff(@2025-01-01, @2025-07-10, 'days')", N("-190"), []),
        ("dateDiff(@2025-02-01, @2025-01-31, 'months')", N("1"), []),
        ("dateDiff(@2025-01-01, @2024-12-31, 'years')", N("1"), []),
        ("dateDiff('2025-07-10T23:59:59', '2025-07-10', 'days')", N("0"), []),
        ("dateDiff(@2000-03-01, @1900-03-01, 'days')", N("36525"), []),
        ("dateDiff(@2025-01-01, @2024-01-01, 'Days')", None, ["dateDiff: unknown unit 'Days'"]),
        ("dateDiff(null, @2025-01-01, 'days')", None, []),
        ("dateDiff(@2025-01-01, 'x', 'days')", None, ["dateDiff: invalid date string"]),
        ("dateDiff(@2025-01-01, 7, 'days')", None,
         ["dateDiff: expected date or string, got number"]),
        ("dateDiff(@2025-01-01, @2024-01-01, 5)", None, []),
    ],
)
def test_date_diff(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("dateAdd(@2025-01-31, 1, 'months')", D("2025-02-28"), []),
        ("dateAdd(@2024-01-31, 1, 'months')", D("2024-02-29"), []),
        ("dateAdd(@2025-03-31, -13, 'months')", D("2024-02-29"), []),
        ("dateAdd(@2024-02-29, 1, 'years')", D("2025-02-28"), []),
        ("dateAdd(@2024-02-29, 4, 'years')", D("2028-02-29"), []),
        ("dateAdd(@2025-01-15, 30, 'days')", D("2025-02-14"), []),
        ("dateAdd(@2025-01-15, -15, 'days')", D("2024-12-31"), []),
        ("dateAdd(@2025-01-15T10:00:00, 1, 'days')", D("2025-01-16"), []),
        ("dateAdd(@2025-01-15T10:00:00, 0, 'months')", D("2025-01-15"), []),
        ("dateAdd(@2025-01-15, 1.9, 'days')", D("2025-01-16"), []),
        ("dateAdd(@2025-01-15, -1.9, 'days')", D("2025-01-14"), []),
        ("dateAdd('2025-01-15', 1, 'days')", D("2025-01-16"), []),
        # Floor division of the month count: one month before year 0's January.
        ("dateAdd(@0000-01-31, -1, 'months')", D("-001-12-31"), []),
        ("dateAdd(@0001-01-01, -1, 'days')", D("0000-12-31"), []),
        ("dateAdd(@2025-01-15, 1, 'weeks')", None, ["dateAdd: unknown unit 'weeks'"]),
        ("dateAdd(@2025-01-15, null, 'days')", None, []),
        ("dateAdd(@2025-01-15, '1', 'days')", None, []),
        ("dateAdd(@2025-01-15, 1, null)", None, []),
        ("dateAdd('2025-02-30', 1, 'days')", None, ["dateAdd: invalid date string"]),
        # The first and last years a date holds, and one past them: never a wrapped year.
        ("dateAdd(@2025-01-15, 2147481622, 'years')", D("2147483647-01-15"), []),
        ("dateAdd(@2025-01-15, 2147481623, 'years')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, -2147485673, 'years')", D("-2147483648-01-15"), []),
        ("dateAdd(@2025-01-15, -2147485674, 'years')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, 800000000000, 'days')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, 30000000000, 'months')", None, [DATE_ADD_RANGE]),
        # Day and month sums beyond 64 bits are refused, never wrapped.
        ("dateAdd(@2025-01-15, 9223372036854775807, 'days')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, 9223372036854775807, 'months')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, -9223372036854775808, 'months')", None, [DATE_ADD_RANGE]),
        ("dateAdd(@2025-01-15, 9223372036854775807, 'years')", None, [DATE_ADD_RANGE]),
        # Amounts beyond 64 bits are refused, never taken as 0.
        ("dateAdd(@2025-01-15, 100000000000000000000, 'days')", None,
         ["dateAdd: amount is outside the 64-bit integer range"]),
    ],
)
def test_date_add(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("duration('PT1H')", N("3600000"), []),
        ("duration('P1D')", N("86400000"), []),
        ("duration('-P1W')", N("-604800000"), []),
        ("duration(' P1DT ')", N("86400000"), []),
        ("duration('PT0.0005S')", N("1"), []),
        ("duration('PT0.0004S')", N("0"), []),
        ("duration('PT1.9999S')", N("2000"), []),
        ("duration('PT0.5S')", N("500"), []),
        ("duration('PT0.12345678S')", N("123"), []),
        ("duration('PT1M')", N("60000"), []),
        ("duration('P1DT1M')", N("86460000"), []),
        ("duration('P1M')", N("2592000000"), [NOMINAL]),
        ("duration('P1Y')", N("31536000000"), [NOMINAL]),
        ("duration('-P1M')", N("-2592000000"), [NOMINAL]),
        ("duration('P1Y2M3W4DT5H6M7.008S')", N("38898367008"), [NOMINAL]),
        ("duration('- P1D')", N("-86400000"), []),
        ("duration('P0D')", N("0"), []),
        ("duration('P')", None, [INVALID_DURATION]),
        ("duration('PT')", None, [INVALID_DURATION]),
        ("duration('p1d')", None, [INVALID_DURATION]),
        ("duration('P1.5D')", None, [INVALID_DURATION]),
        ("duration('')", None, [INVALID_DURATION]),
        ("duration('   ')", None, [INVALID_DURATION]),
        ("duration('-')", None, [INVALID_DURATION]),
        ("duration('P1H')", None, [INVALID_DURATION]),
        ("duration('PT1D')", None, [INVALID_DURATION]),
        ("duration('P1D1Y')", None, [INVALID_DURATION]),
        ("duration('PT.5S')", None, [INVALID_DURATION]),
        ("duration('P1DT1HT')", None, [INVALID_DURATION]),
        ("duration('--P1D')", None, [INVALID_DURATION]),
        # No warning for an invalid text, though it holds a "Y".
        ("duration('P1YX')", None, [INVALID_DURATION]),
        ("duration('P999999999999D')", None, [DURATION_RANGE]),
        # The largest total, and one millisecond more.
        ("duration('PT9223372036854775.807S')", N("9223372036854775807"), []),
        ("duration('-PT9223372036854775.807S')", N("-9223372036854775807"), []),
        ("duration('PT9223372036854775.8075S')", None, [DURATION_RANGE]),
        # Each product fits, their sum does not.
        ("duration('P106751991167DT2562047788015H')", None, [DURATION_RANGE]),
        # 38 digits read and overflow the total; 39 are too long to read at all.
        ("duration('P" + "9" * 38 + "D')", None, [DURATION_RANGE]),
        ("duration('P" + "9" * 39 + "D')", None, [INVALID_DURATION]),
        ("duration(5)", None, ["duration: expected string, got number"]),
        ("duration(null)", None, []),
    ],
)
def test_duration(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("\u00a0P1D\u2003", N("86400000")),  # Unicode white space around
        ("-\u3000PT1S", N("-1000")),  # and after the sign
        ("PT\u0661S", None),  # digits are ASCII only
    ],
)
def test_duration_white_space_and_digits(run, text, expected):
    value, diagnostics = run("duration($d)", {"d": text})
    assert value == expected
    messages = [] if expected is not None else [INVALID_DURATION]
    assert [d["message"] for d in diagnostics] == messages


def test_duration_diagnostic_forms(run):
    _, warning = run("duration('P1M')")
    assert warning == [{"message": NOMINAL, "severity": "warning"}]
    _, plain_error = run("duration(5)")
    assert plain_error == [
        {"message": "duration: expected string, got number", "severity": "error"}]
