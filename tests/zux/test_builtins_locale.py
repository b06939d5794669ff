"""The money, field-state, repeat, instance and locale builtins through eval_zux_detailed:
tables of expressions with their expected value and diagnostics. (Answers that need a host
locale, format patterns, runtime metadata or repeat frames, which eval_zux_detailed does not
take, are tested on the C++ side.)

Values are compared in a plain form: numbers as Decimal, money as ("money", Decimal amount,
currency)."""

from decimal import Decimal

import pytest
from tagged_values import plain

MAX = "79228162514264337593543950335"  # the largest decimal, 2^96 - 1


def M(amount, currency):
    return ("money", Decimal(amount), currency)


@pytest.fixture
def run(native):
    def run(expression, **kw):
        out = native.eval_zux_detailed(expression, **kw)
        return plain(out["value"]), out["diagnostics"]

    return run


def check(run, expression, expected, messages, **kw):
    value, diagnostics = run(expression, **kw)
    assert (value, [d["message"] for d in diagnostics]) == (expected, messages), expression


# --- money -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("money(12.5, ' eur ')", M("12.5", "EUR"), []),
        ("money(100, 'USD')", M("100", "USD"), []),
        ("money(1, 'EURO')", None, ["money: currency must be a three-letter ISO code"]),
        ("money(1, 'U$D')", None, ["money: currency must be a three-letter ISO code"]),
        ("money(null, 'USD')", None, []),
        ("money(1, null)", None, []),
        ("money('1', 'USD')", None, []),
        ("moneyAmount(money(12.5, 'EUR'))", Decimal("12.5"), []),
        ("moneyCurrency(money(12.5, 'eur'))", "EUR", []),
        ("moneyAmount(5)", None, ["moneyAmount: expected money, got number"]),
        ("moneyCurrency('EUR')", None, ["moneyCurrency: expected money, got string"]),
        ("moneyAmount(null)", None, []),
        ("moneyAdd(money(1,'USD'), money(2,'usd'))", M("3", "USD"), []),
        ("moneyAdd(money(0.1,'USD'), money(0.2,'USD'))", M("0.3", "USD"), []),
        ("moneyAdd(money(1,'USD'), money(2,'EUR'))", None, ["moneyAdd: currency mismatch"]),
        ("moneyAdd(money(1,'USD'), null)", None, []),
        ("moneyAdd(1, money(1,'USD'))", None, []),
        ("moneySum([])", None, []),
        ("moneySum([null])", None, []),
        ("moneySum(null)", None, []),
        ("moneySum([money(1,'USD'), null, money(2,'USD')])", M("3", "USD"), []),
        ("moneySum([money(1,'USD'), 5])", None, ["moneySum: non-money element"]),
        ("moneySum([null, 'x', money(1,'USD')])", None, ["moneySum: non-money element"]),
        ("moneySum([money(1,'USD'), money(1,'EUR')])", None, ["moneySum: mixed currencies"]),
        # The walk stops at the first offending element.
        ("moneySum([money(1,'USD'), money(1,'EUR'), 5])", None, ["moneySum: mixed currencies"]),
        ("moneySum(5)", None, ["moneySum: expected array, got number"]),
        ("moneySumWhere([money(100,'USD'), money(200,'USD')], moneyAmount($) > 150)",
         M("200", "USD"), []),
        ("moneySumWhere([money(100,'USD'), money(200,'EUR')], moneyAmount($) > 150)",
         M("200", "EUR"), []),
        ("moneySumWhere([money(1,'USD'), money(2,'EUR')], true)", None,
         ["moneySumWhere: mixed currencies"]),
        # Every predicate runs before the sum looks at the kept elements.
        ("moneySumWhere([money(1,'USD'), 7], $ != 0)", None,
         ["cannot compare money with number", "moneySumWhere: non-money element"]),
        ("moneySumWhere([money(1,'USD')], false)", None, []),
        ("moneySumWhere(null, true)", None, []),
        ("moneySumWhere('x', true)", None, ["moneySumWhere: expected array, got string"]),
        # A sum beyond the decimal range is null with a diagnostic, never an abort.
        (f"moneyAdd(money({MAX}, 'USD'), money(1, 'USD'))", None,
         ["moneyAdd: arithmetic overflow"]),
        (f"moneySum([money({MAX}, 'USD'), money(1, 'USD')])", None,
         ["moneySum: arithmetic overflow"]),
        (f"moneySumWhere([money({MAX}, 'USD'), money(1, 'USD')], true)", None,
         ["moneySumWhere: arithmetic overflow"]),
        (f"moneySum([money({MAX}, 'USD'), money(-1, 'USD')])",
         M("79228162514264337593543950334", "USD"), []),
    ],
)
def test_money(run, expression, expected, messages):
    check(run, expression, expected, messages)


def test_money_sum_codes(run):
    _, non_money = run("moneySum([money(1,'USD'), 5])")
    assert non_money == [{"message": "moneySum: non-money element",
                          "code": "ZUX_MONEY_SUM_NON_MONEY", "severity": "error"}]
    _, mixed = run("moneySumWhere([money(1,'USD'), money(1,'EUR')], true)")
    assert mixed == [{"message": "moneySumWhere: mixed currencies",
                      "code": "ZUX_MONEY_SUM_MIXED_CURRENCIES", "severity": "error"}]


def test_money_from_tagged_fields(run):
    fields = {"a": {"__zux_type__": "money", "amount": "10.50", "currency": "usd"},
              "b": {"__zux_type__": "money", "amount": "0.5", "currency": "USD"}}
    check(run, "moneySum([$a, $b])", M("11", "USD"), [], fields=fields)


# --- field state, repeat, instance --------------------------------------------------------------

STATES = {
    "a.b[0]": {"valid": False, "relevant": False, "readonly": True, "required": True},
    "items[2].qty": {"valid": False},
    "x[*].y": {"readonly": True},
    # The empty path: what every non-reference argument asks for.
    "": {"valid": False, "required": True},
}


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("valid($a.b[0])", False),
        ("relevant($a.b[0])", False),
        ("readonly($a.b[0])", True),
        ("required($a.b[0])", True),
        ("valid($items[2].qty)", False),
        ("readonly($x[*].y)", True),
        ("readonly(x)", False),
        ("valid('x')", False),
        ("required(1 + 1)", True),
        # Paths without a state read the defaults.
        ("valid($a.b[1])", True),
        ("relevant($zz)", True),
        ("readonly($zz)", False),
        ("required($a.b)", False),
    ],
)
def test_field_state(run, expression, expected):
    check(run, expression, expected, [], mip_states=STATES)


def test_field_state_argument_is_never_evaluated(run):
    # Evaluating the argument would report a division by zero.
    check(run, "valid(1/0)", True, [])


@pytest.mark.parametrize("expression", ["prev(1/0)", "next()", "parent($x.y)"])
def test_repeat_neighbours_outside_a_repeat(run, expression):
    check(run, expression, None, [])


INSTANCES = {"lookup": {"rates": {"usd": 1.08}, "": {"": 7}}}


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("instance('lookup', 'rates.usd')", Decimal("1.08"), []),
        ("instance('lookup')", {"rates": {"usd": Decimal("1.08")}, "": {"": Decimal("7")}}, []),
        ("instance('lookup', '')", {"rates": {"usd": Decimal("1.08")}, "": {"": Decimal("7")}},
         []),
        # Empty pieces between dots stay as segments.
        ("instance('lookup', '.')", Decimal("7"), []),
        ("instance('lookup', 'rates.eur')", None, []),
        ("instance('other', 'rates')", None, []),
        ("instance(null, 'a')", None, []),
        ("instance('lookup', null)", None, []),
        ("instance(5)", None, ["instance: first argument must be string, got number"]),
        ("instance('lookup', [1])", None, ["instance: path argument must be string, got array"]),
    ],
)
def test_instance(run, expression, expected, messages):
    check(run, expression, expected, messages, instances=INSTANCES)


# --- locale, runtimeMeta (no host locale in eval_zux_detailed) ------------------------------------


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("locale()", None, []),
        ("runtimeMeta('channel')", None, []),
        ("runtimeMeta(null)", None, []),
        ("runtimeMeta(1)", None, ["runtimeMeta: key must be a string"]),
    ],
)
def test_locale_and_runtime_meta_without_a_host_locale(run, expression, expected, messages):
    check(run, expression, expected, messages)


# Expected categories are those of the CLDR cardinal rules for each language.
@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("pluralCategory(1, 'en')", "one", []),
        ("pluralCategory(2, 'en')", "other", []),
        ("pluralCategory(0, 'en')", "other", []),
        ("pluralCategory(-1, 'en')", "one", []),
        # The count is the exact decimal: a fraction makes English "other".
        ("pluralCategory(1.7, 'en')", "other", []),
        ("pluralCategory(-1.2, 'en')", "other", []),
        ("pluralCategory(1, ' en_US ')", "one", []),
        ("pluralCategory(1, 'EN')", "one", []),
        ("pluralCategory(0, 'fr')", "one", []),
        ("pluralCategory(2, 'fr-CA')", "other", []),
        ("pluralCategory(1000000, 'fr')", "many", []),
        ("pluralCategory(0, 'ar')", "zero", []),
        ("pluralCategory(2, 'ar')", "two", []),
        ("pluralCategory(3, 'ar')", "few", []),
        ("pluralCategory(11, 'ar')", "many", []),
        ("pluralCategory(100, 'ar')", "other", []),
        ("pluralCategory(21, 'ru')", "one", []),
        ("pluralCategory(22, 'ru')", "few", []),
        ("pluralCategory(25, 'ru')", "many", []),
        ("pluralCategory(3, 'pl_PL')", "few", []),
        # Languages whose rules have only "other" keep them; they are not replaced by English.
        ("pluralCategory(1, 'ja')", "other", []),
        ("pluralCategory(1, 'zh-Hant-TW')", "other", []),
        # No rules for the language, or no readable identifier: English.
        ("pluralCategory(1, 'xx-unknown')", "one", []),
        ("pluralCategory(1, 'zz')", "one", []),
        ("pluralCategory(1, '')", "one", []),
        ("pluralCategory(1, '  ')", "one", []),
        ("pluralCategory(1, 'not a tag!')", "one", []),
        ("pluralCategory(1, 'en--US')", "one", []),
        # The most negative 64-bit count has a magnitude too: 2^63, which ends in 08 (Russian
        # "many"); taking it must not overflow.
        ("pluralCategory(-9223372036854775808, 'ru')", "many", []),
        ("pluralCategory(-9223372036854775808, 'en')", "other", []),
        # A count beyond 64 bits keeps its digits: it ends in 1 (not 11), Russian "one".
        ("pluralCategory(100000000000000000001, 'ru')", "one", []),
        # One argument takes the host's locale; without one the result is null.
        ("pluralCategory(1)", None, []),
        ("pluralCategory(1, null)", None, []),
        ("pluralCategory(null, 'en')", None, []),
        ("pluralCategory('1', 'en')", None, ["pluralCategory: count must be a number"]),
        ("pluralCategory(1, 5)", None, ["pluralCategory: locale must be a string"]),
    ],
)
def test_plural_category(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("formatNumber(1234.5, 'en')", "1,234.5", []),
        ("formatNumber(1234.5, 'fr')", "1 234,5", []),
        ("formatNumber(-1234567.891, 'fr')", "-1 234 567,891", []),
        ("formatNumber(1000, 'de-DE')", "1 000", []),
        ("formatNumber(1234, 'es')", "1 234", []),
        ("formatNumber(1234, 'it')", "1 234", []),
        ("formatNumber(1234, 'pt-BR')", "1,234",
         ["formatNumber: locale 'pt-BR' is not supported; formatted as 'en'"]),
        ("formatNumber(1234, 'FR')", "1 234", []),
        ("formatNumber(1234, 'de_DE')", "1 234", []),
        ("formatNumber(1234, '-de')", "1,234",
         ["formatNumber: locale '-de' is not supported; formatted as 'en'"]),
        ("formatNumber(12.50, 'en')", "12.5", []),
        ("formatNumber(999)", "999", []),
        ("formatNumber(1234)", "1,234", []),
        ("formatNumber(100000, 'en')", "100,000", []),
        ("formatNumber(0.5, 'fr')", "0,5", []),
        ("formatNumber(-0.5, 'en')", "-0.5", []),
        ("formatNumber(-0.0, 'en')", "0", []),
        ("formatNumber(0.000001, 'en')", "0.000001", []),
        ("formatNumber(1234567890123456789012345678, 'en')",
         "1,234,567,890,123,456,789,012,345,678", []),
        ("formatNumber(1, 5)", "1", ["locale argument must be a string"]),
        ("formatNumber(1234, [])", "1,234", ["locale argument must be a string"]),
        ("formatNumber('1', 'en')", None, ["formatNumber: value must be a number"]),
        # A null value is null before the locale is read.
        ("formatNumber(null, 5)", None, []),
    ],
)
def test_format_number(run, expression, expected, messages):
    check(run, expression, expected, messages)


@pytest.mark.parametrize(
    "expression, expected, messages",
    [
        ("formatDate('2026-05-17', 'medium', 'en')", "May 17, 2026", []),
        ("formatDate('2026-05-17', 'medium', 'fr')", "17 mai 2026", []),
        ("formatDate('2026-05-17', 'medium', 'es')", "17 may 2026", []),
        ("formatDate('2026-05-17', 'short', 'en')", "5/17/26", []),
        ("formatDate('2026-05-17', 'long', 'en')", "May 17, 2026", []),
        ("formatDate('2026-05-17', 'full', 'en')", "Sunday, May 17, 2026", []),
        ("formatDate('2026-05-17', 'short', 'fr')", "17/05/26", []),
        ("formatDate('2026-05-17', 'long', 'fr')", "17 mai 2026", []),
        ("formatDate('2026-05-17', 'full', 'fr')", "dimanche 17 mai 2026", []),
        ("formatDate('2026-05-17', 'short', 'es')", "17/05/26", []),
        ("formatDate('2026-05-17', 'long', 'es')", "17 de mayo de 2026", []),
        ("formatDate('2026-05-17', 'full', 'es')", "domingo, 17 de mayo de 2026", []),
        ("formatDate('2026-05-17', 'full', 'fr-CA')", "dimanche 17 mai 2026",
         ["formatDate: locale 'fr-CA' is not supported; formatted as 'fr'"]),
        ("formatDate('2026-05-17', 'full', 'de')", "Sunday, May 17, 2026",
         ["formatDate: locale 'de' is not supported; formatted as 'en'"]),
        ("formatDate('2026-02-03', 'medium', 'fr')", "3 f\u00e9vr. 2026", []),
        ("formatDate('2026-08-03', 'full', 'fr')", "lundi 3 ao\u00fbt 2026", []),
        ("formatDate('2026-09-02', 'medium', 'es')", "2 sept 2026", []),
        ("formatDate('2026-05-20', 'full', 'es')", "mi\u00e9rcoles, 20 de mayo de 2026", []),
        ("formatDate('2026-05-23', 'full', 'es')", "s\u00e1bado, 23 de mayo de 2026", []),
        ("formatDate('2005-02-03', 'short', 'fr')", "03/02/05", []),
        ("formatDate('2005-02-03', 'short', 'en')", "2/3/05", []),
        ("formatDate(@0042-02-03, 'medium', 'en')", "Feb 3, 42", []),
        # A year before 0: the two-digit year is still 0-99, the year keeps its sign.
        ("formatDate(dateAdd(@0001-01-01, -10, 'years'), 'short', 'en')", "1/1/91", []),
        ("formatDate(dateAdd(@0001-01-01, -10, 'years'), 'medium', 'en')", "Jan 1, -9", []),
        # The time of a dateTime plays no part; strings may carry the "@" or not.
        ("formatDate(@2026-05-17T23:59:00, 'short', 'fr')", "17/05/26", []),
        ("formatDate('2026-05-17T10:00:00')", "May 17, 2026", []),
        ("formatDate('@2026-05-17')", "May 17, 2026", []),
        # A string that is no style word is the locale text; a third argument is then not read.
        ("formatDate('2026-05-17', 'fr')", "17 mai 2026", []),
        ("formatDate('2026-05-17', 'fr', 5)", "17 mai 2026", []),
        ("formatDate('2026-05-17', 'Medium')", "May 17, 2026",
         ["formatDate: locale 'Medium' is not supported; formatted as 'en'"]),
        ("formatDate('2026-05-17', null, 'es')", "17 may 2026", []),
        ("formatDate('2026-05-17', 'long', 5)", "May 17, 2026",
         ["locale argument must be a string"]),
        ("formatDate('2026-05-17', 3)", "May 17, 2026",
         ["formatDate: pattern must be short, medium, long, or full"]),
        ("formatDate('2026-05-17', 3, 'fr')", "May 17, 2026",
         ["formatDate: pattern must be short, medium, long, or full"]),
        ("formatDate('17/05/2026')", None, ["formatDate: invalid date literal '17/05/2026'"]),
        ("formatDate('2026-02-30')", None, ["formatDate: invalid date literal '2026-02-30'"]),
        ("formatDate(5)", None, ["formatDate: value must be a date or ISO 8601 string"]),
        ("formatDate(null, 3)", None, []),
    ],
)
def test_format_date(run, expression, expected, messages):
    check(run, expression, expected, messages)


# Fractional counts under each language's CLDR cardinal rules: the fraction digits decide (v > 0
# is never English "one"; French "one" is i = 0 or 1 whatever the fraction; Czech "many" is any
# fraction); trailing fractional zeros are not written, so 1.0 and 2.00 count as whole.
@pytest.mark.parametrize(
    "count, tag, expected",
    [
        ("1.5", "en", "other"), ("0.5", "en", "other"), ("1.0", "en", "one"), ("1.01", "en", "other"),
        ("1.5", "fr", "one"), ("0.5", "fr", "one"), ("2.5", "fr", "other"),
        ("1.5", "de", "other"), ("1.0", "de", "one"),
        ("1.5", "es", "other"), ("1.5", "it", "other"),
        ("1.5", "cs", "many"), ("2", "cs", "few"), ("2.5", "cs", "many"),
        ("1.5", "ru", "other"), ("21", "ru", "one"), ("21.5", "ru", "other"),
        ("2.00", "ar", "two"), ("2.5", "ar", "other"), ("-1.5", "en", "other"),
    ],
)
def test_plural_category_of_fractional_counts(run, count, tag, expected):
    check(run, f"pluralCategory({count}, '{tag}')", expected, [])


# Locale codes in every spelling: case and "_" do not matter for a supported code; any other code
# is formatted with its language's table when there is one, else English, with a warning naming it.
@pytest.mark.parametrize(
    "tag, number, date, used",
    [
        ("en", "1,234.5", "5/17/26", None),
        ("EN-us", "1,234.5", "5/17/26", None),
        ("en_US", "1,234.5", "5/17/26", None),
        ("fr", "1 234,5", "17/05/26", None),
        ("FR", "1 234,5", "17/05/26", None),
        ("Fr_fR", "1 234,5", "17/05/26", None),
        ("es-ES", "1 234,5", "17/05/26", None),
        ("ES", "1 234,5", "17/05/26", None),
        ("en-GB", "1,234.5", "5/17/26", ("en", "en")),
        ("fr-CA", "1 234,5", "17/05/26", ("fr", "fr")),
        ("pt-BR", "1,234.5", "5/17/26", ("en", "en")),
        ("de_DE", "1 234,5", "5/17/26", (None, "en")),
        ("IT", "1 234,5", "5/17/26", (None, "en")),
        ("xx", "1,234.5", "5/17/26", ("en", "en")),
    ],
)
def test_locale_codes_in_every_spelling(run, tag, number, date, used):
    for name, expression, expected, fallback in [
        ("formatNumber", f"formatNumber(1234.5, '{tag}')", number, used and used[0]),
        ("formatDate", f"formatDate('2026-05-17', 'short', '{tag}')", date, used and used[1]),
    ]:
        value, diagnostics = run(expression)
        assert value == expected, expression
        if fallback is None:
            assert diagnostics == [], expression
        else:
            assert diagnostics == [{
                "message": f"{name}: locale '{tag}' is not supported; formatted as '{fallback}'",
                "code": "ZUX_LOCALE_UNSUPPORTED", "severity": "warning"}], expression


def test_format_date_reads_date_fields(run):
    fields = {"d": {"__zux_type__": "date", "value": "2026-05-17"}}
    check(run, "formatDate($d, 'full', 'es')", "domingo, 17 de mayo de 2026", [], fields=fields)
