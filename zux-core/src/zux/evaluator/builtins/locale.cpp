#include "zux/evaluator/builtins/locale.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/ures.h>
#include <unicode/uloc.h>

#include "qv/platform/unicode.h"
#include "zux/evaluator/builtins/dates.h"

namespace zux {
namespace {

// Name tables, one row per language in NameLanguage order.
constexpr std::array<std::array<std::string_view, 12>, 3> kMonths = {{
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"janvier", "f\u00e9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\u00fbt",
     "septembre", "octobre", "novembre", "d\u00e9cembre"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
}};
constexpr std::array<std::array<std::string_view, 12>, 3> kMonthsShort = {{
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"janv.", "f\u00e9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\u00fbt", "sept.", "oct.",
     "nov.", "d\u00e9c."},
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"},
}};
// Weekdays from Sunday (0).
constexpr std::array<std::array<std::string_view, 7>, 3> kWeekdays = {{
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"domingo", "lunes", "martes", "mi\u00e9rcoles", "jueves", "viernes", "s\u00e1bado"},
}};
constexpr std::array<std::array<std::string_view, 7>, 3> kWeekdaysShort = {{
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
    {"dom", "lun", "mar", "mi\u00e9", "jue", "vie", "s\u00e1b"},
}};

// True when ICU holds cardinal plural rules for the locale or one of its parents. ICU itself
// falls back to the root rules (every number "other") when it finds none; this lookup follows
// the same chain through the "plurals" data so that such a locale can use English instead.
bool has_plural_rules(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* plurals = ures_openDirect(nullptr, "plurals", &status);
  UResourceBundle* table = ures_getByKey(plurals, "locales", nullptr, &status);
  bool found = false;
  if (U_SUCCESS(status)) {
    std::array<char, ULOC_FULLNAME_CAPACITY> name{};
    std::string_view base = locale.getBaseName();
    if (base.size() < name.size()) {
      base.copy(name.data(), base.size());
      for (;;) {
        UErrorCode lookup = U_ZERO_ERROR;
        int32_t length = 0;
        ures_getStringByKey(table, name.data(), &length, &lookup);
        if (U_SUCCESS(lookup)) {
          found = true;
          break;
        }
        UErrorCode parent_status = U_ZERO_ERROR;
        const int32_t parent_length = uloc_getParent(name.data(), name.data(),
                                                     static_cast<int32_t>(name.size()),
                                                     &parent_status);
        if (U_FAILURE(parent_status) || parent_length <= 0) break;
      }
    }
  }
  ures_close(table);
  ures_close(plurals);
  return found;
}

}  // namespace

NameLanguage name_language(std::string_view language_code) noexcept {
  if (language_code == "fr") return NameLanguage::French;
  if (language_code == "es") return NameLanguage::Spanish;
  return NameLanguage::English;
}

namespace {

// The locale texts each formatter's tables are written for, lower case: a language alone, or with
// the region whose conventions the table follows. Any other text is formatted with the table of
// its language when there is one (fr-CA as fr), else with English, and gets a warning.
constexpr std::array<std::string_view, 10> kNumberLocales = {
    "en", "en-us", "fr", "fr-fr", "de", "de-de", "es", "es-es", "it", "it-it"};
constexpr std::array<std::string_view, 6> kDateLocales = {"en", "en-us", "fr", "fr-fr", "es", "es-es"};

}  // namespace

FormatLocale resolve_format_locale(const std::optional<std::string>& locale_text,
                                   std::span<const std::string_view> supported) {
  FormatLocale out;
  if (!locale_text || locale_text->empty()) return out;
  // Compared without regard to ASCII case, with "_" read as "-".
  std::string tag = *locale_text;
  for (char& c : tag) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  const std::string_view language = std::string_view(tag).substr(0, tag.find('-'));
  if (std::find(supported.begin(), supported.end(), tag) != supported.end()) {
    out.language = std::string(language);
    return out;
  }
  out.supported = false;
  if (std::find(supported.begin(), supported.end(), language) != supported.end()) {
    out.language = std::string(language);
  }
  return out;
}

std::span<const std::string_view> number_locales() noexcept { return kNumberLocales; }
std::span<const std::string_view> date_locales() noexcept { return kDateLocales; }

std::string_view month_name(NameLanguage language, std::uint32_t month, bool short_form) noexcept {
  if (month < 1 || month > 12) return "?";
  const auto& table = short_form ? kMonthsShort : kMonths;
  return table[static_cast<std::size_t>(language)][month - 1];
}

std::string_view weekday_name(NameLanguage language, std::uint32_t weekday,
                              bool short_form) noexcept {
  if (weekday > 6) return "?";
  const auto& table = short_form ? kWeekdaysShort : kWeekdays;
  return table[static_cast<std::size_t>(language)][weekday];
}

std::string plural_category(std::string_view locale_text, std::string_view digits) {
  std::string tag(qv::platform::trim_white_space(locale_text));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  icu::Locale locale("en");
  if (!tag.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale parsed = icu::Locale::forLanguageTag(tag, status);
    if (U_SUCCESS(status) && !parsed.isBogus() && has_plural_rules(parsed)) locale = parsed;
  }

  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
  if (U_FAILURE(status) || !rules) return "other";
  // The operand goes to ICU as decimal digits rather than a double, so that ICU derives the
  // plural operands (integer digits, fraction digits and their count) from the exact decimal;
  // the precision is unlimited so that no fraction digit is rounded away on the way.
  const icu::number::FormattedNumber number =
      icu::number::NumberFormatter::withLocale(locale)
          .precision(icu::number::Precision::unlimited())
          .formatDecimal(icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())),
                         status);
  const icu::UnicodeString keyword = rules->select(number, status);
  if (U_FAILURE(status)) return "other";
  std::string out;
  keyword.toUTF8String(out);
  return out;
}

namespace builtins {
namespace {

// --- money ---------------------------------------------------------------------------------

// Adds the amounts of the money elements in order. Nulls are skipped; the first non-money
// element or foreign currency ends the walk with its coded diagnostic. No money at all: null.
// Each element counts its step, and each addition its digit work (core.h), as `sum` does.
Value money_sum(Evaluator& ev, std::string_view name, const std::vector<const Value*>& elements) {
  if (!ev.charge_steps(elements.size() * kAggregateElementSteps)) return Value();
  const MoneyValue* first = nullptr;
  Decimal total;
  for (const Value* element : elements) {
    if (element->is_null()) continue;
    const MoneyValue* m = element->if_money();
    if (!m) {
      ev.push_coded_error("ZUX_MONEY_SUM_NON_MONEY", fmt::format("{}: non-money element", name));
      return Value();
    }
    if (!first) {
      first = m;
      total = m->amount;
      continue;
    }
    if (m->currency != first->currency) {
      ev.push_coded_error("ZUX_MONEY_SUM_MIXED_CURRENCIES",
                          fmt::format("{}: mixed currencies", name));
      return Value();
    }
    const auto sum = total.checked_add(m->amount);
    if (!ev.charge_decimal(DecimalOp::Sum, total, m->amount, sum ? &*sum : nullptr)) return Value();
    if (!sum) {
      ev.push_error(fmt::format("{}: arithmetic overflow", name));
      return Value();
    }
    total = *sum;
  }
  if (!first) return Value();
  return Value::money(MoneyValue{total, first->currency});
}

Value money_part(Evaluator& ev, const CallArgs& args, std::string_view name, bool amount) {
  const Value v = eval_arg(ev, args, 0);
  if (const MoneyValue* m = v.if_money()) {
    return amount ? Value::number(m->amount) : Value::string(std::string(m->currency_str()));
  }
  if (!v.is_null()) ev.type_error(name, "money", v.type_name());
  return Value();
}

// --- field state ---------------------------------------------------------------------------

// The path texts of a field-state argument, read from the expression itself (never evaluated):
// the head name, then one text per name segment, with "[n]" and "[*]" appended to the text
// before them; the current row's member `@current.a` gives "@current" and its names, which a
// host with rows reads as that row's item. Anything but a field reference, a bare name or
// `@current` with members gives no texts.
std::vector<std::string> state_path(const Expr& arg) {
  const std::string_view* head = nullptr;
  RefSegments segments;
  if (const auto* context = arg.as<node::ContextRef>()) {
    if (context->name != "current" || context->called() || context->segments().empty()) return {};
    std::vector<std::string> texts{"@current"};
    for (const std::string_view segment : context->segments()) texts.emplace_back(segment);
    return texts;
  }
  if (const auto* ref = arg.as<node::FieldRef>()) {
    head = ref->name;
    segments = ref->segments;
  } else if (const auto* id = arg.as<node::Identifier>()) {
    head = &id->name;
    segments = id->segments;
  } else {
    return {};
  }
  std::vector<std::string> texts;
  if (head) texts.emplace_back(*head);
  for (const RefSegment& s : segments) {
    switch (s.kind) {
      case RefSegment::Kind::Name:
        texts.emplace_back(s.name);
        break;
      case RefSegment::Kind::Index:
        if (!texts.empty()) texts.back() += fmt::format("[{}]", s.index);
        break;
      case RefSegment::Kind::Wildcard:
        if (!texts.empty()) texts.back() += "[*]";
        break;
    }
  }
  return texts;
}

template <class Ask>
Value field_state(const CallArgs& args, Ask&& ask) {
  const std::vector<std::string> texts = args.empty() ? std::vector<std::string>{}
                                                      : state_path(*args[0]);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  return Value::boolean(ask(PathSegments(views)));
}

// --- locale --------------------------------------------------------------------------------

// The locale argument of formatNumber and formatDate at position i: a string as it is; missing
// or null, the host's locale; any other value, a diagnostic and the host's locale.
std::optional<std::string> locale_arg(Evaluator& ev, const CallArgs& args, std::size_t i) {
  if (i < args.size()) {
    const Value v = eval_arg(ev, args, i);
    if (const auto s = v.if_string()) return std::string(*s);
    if (!v.is_null()) ev.push_error("locale argument must be a string");
  }
  return ev.host().locale();
}

// The integer digits with `separator` before every third digit from the right.
std::string group_digits(std::string_view digits, std::string_view separator) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 * separator.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// --- formatDate ----------------------------------------------------------------------------

enum class DateStyle : std::uint8_t { Short, Medium, Long, Full };

constexpr std::array<std::string_view, 4> kStyleWords = {"short", "medium", "long", "full"};

std::optional<DateStyle> style_of(std::string_view word) {
  for (std::size_t i = 0; i < kStyleWords.size(); ++i) {
    if (word == kStyleWords[i]) return static_cast<DateStyle>(i);
  }
  return std::nullopt;
}

// What a date is rendered from: its calendar fields, weekday and the name language.
struct DateParts {
  std::int32_t year = 0;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t weekday = 0;
  NameLanguage language = NameLanguage::English;
};

// Year modulo 100 in 0-99, also for negative years.
std::uint32_t two_digit_year(std::int32_t year) {
  return static_cast<std::uint32_t>(((year % 100) + 100) % 100);
}

// A host pattern: runs of equal characters, each consumed in part or whole by the token table;
// the rest of a run is read again as a new run. Every other character stands for itself.
std::string render_pattern(std::string_view pattern, const DateParts& p) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    std::size_t used = 1;
    switch (c) {
      case 'd':
        used = run >= 2 ? 2 : 1;
        out += used == 2 ? fmt::format("{:02}", p.day) : fmt::format("{}", p.day);
        break;
      case 'M':
        used = run >= 4 ? 4 : run;
        if (used <= 2) {
          out += used == 2 ? fmt::format("{:02}", p.month) : fmt::format("{}", p.month);
        } else {
          out += month_name(p.language, p.month, used == 3);
        }
        break;
      case 'y':
        if (run == 2) {
          used = 2;
          out += fmt::format("{:02}", two_digit_year(p.year));
        } else if (run >= 4) {
          used = 4;
          out += fmt::format("{}", p.year);
        } else {
          out += 'y';  // "y" and "yyy" are no tokens: one letter is written, the rest re-read
        }
        break;
      case 'E':
        used = run >= 4 ? 4 : run;
        out += weekday_name(p.language, p.weekday, used < 4);
        break;
      default:
        out += c;
        break;
    }
    i += used;
  }
  return out;
}

// The built-in layouts by style and language.
std::string render_layout(DateStyle style, const DateParts& p) {
  const std::string_view month = month_name(p.language, p.month, false);
  const std::string_view weekday = weekday_name(p.language, p.weekday, false);
  switch (p.language) {
    case NameLanguage::English:
      switch (style) {
        case DateStyle::Short:
          return fmt::format("{}/{}/{:02}", p.month, p.day, two_digit_year(p.year));
        case DateStyle::Medium:
          return fmt::format("{} {}, {}", month_name(p.language, p.month, true), p.day, p.year);
        case DateStyle::Long:
          return fmt::format("{} {}, {}", month, p.day, p.year);
        case DateStyle::Full:
          return fmt::format("{}, {} {}, {}", weekday, month, p.day, p.year);
      }
      break;
    case NameLanguage::French:
      switch (style) {
        case DateStyle::Short:
          return fmt::format("{:02}/{:02}/{:02}", p.day, p.month, two_digit_year(p.year));
        case DateStyle::Medium:
          return fmt::format("{} {} {}", p.day, month_name(p.language, p.month, true), p.year);
        case DateStyle::Long:
          return fmt::format("{} {} {}", p.day, month, p.year);
        case DateStyle::Full:
          return fmt::format("{} {} {} {}", weekday, p.day, month, p.year);
      }
      break;
    case NameLanguage::Spanish:
      switch (style) {
        case DateStyle::Short:
          return fmt::format("{:02}/{:02}/{:02}", p.day, p.month, two_digit_year(p.year));
        case DateStyle::Medium:
          return fmt::format("{} {} {}", p.day, month_name(p.language, p.month, true), p.year);
        case DateStyle::Long:
          return fmt::format("{} de {} de {}", p.day, month, p.year);
        case DateStyle::Full:
          return fmt::format("{}, {} de {} de {}", weekday, p.day, month, p.year);
      }
      break;
  }
  return {};
}

// The date of formatDate's first argument: a date, or a string read as a date literal or a
// date-time literal, as given and then with "@" in front.
std::optional<DateValue> read_date_text(std::string_view s) {
  if (std::optional<DateValue> d = parse_date_literal(s)) return d;
  if (std::optional<DateValue> d = parse_datetime_literal(s)) return d;
  const std::string with_at = fmt::format("@{}", s);
  if (std::optional<DateValue> d = parse_date_literal(with_at)) return d;
  return parse_datetime_literal(with_at);
}

Value charged_string(Evaluator& ev, std::string text) {
  Value v = Value::string(std::move(text));
  return ev.charge_built(v) ? v : Value();
}

// The language a formatter writes in for `locale_text`; a text outside the formatter's supported
// list gets a warning naming it and the language used instead.
std::string format_language(Evaluator& ev, std::string_view name,
                            const std::optional<std::string>& locale_text,
                            std::span<const std::string_view> supported) {
  FormatLocale resolved = resolve_format_locale(locale_text, supported);
  if (!resolved.supported) {
    Diagnostic warning;
    warning.code = std::string(kLocaleUnsupportedCode);
    warning.message = fmt::format("{}: locale '{}' is not supported; formatted as '{}'", name,
                                  qv::platform::message_excerpt(*locale_text), resolved.language);
    warning.severity = Severity::Warning;
    ev.push_diagnostic(std::move(warning));
  }
  return std::move(resolved.language);
}

}  // namespace

// --- money ---------------------------------------------------------------------------------

Value builtin_money(Evaluator& ev, const CallArgs& args) {
  const Value amount = eval_arg(ev, args, 0);
  const Decimal* number = amount.if_number();
  if (!number) return Value();
  const Value currency = eval_arg(ev, args, 1);
  const auto text = currency.if_string();
  if (!text) return Value();
  const std::optional<CurrencyCode> code = parse_currency_code(*text);
  if (!code) {
    ev.push_error("money: currency must be a three-letter ISO code");
    return Value();
  }
  return Value::money(MoneyValue{*number, *code});
}

Value builtin_money_amount(Evaluator& ev, const CallArgs& args) {
  return money_part(ev, args, "moneyAmount", true);
}

Value builtin_money_currency(Evaluator& ev, const CallArgs& args) {
  return money_part(ev, args, "moneyCurrency", false);
}

Value builtin_money_add(Evaluator& ev, const CallArgs& args) {
  const Value a = eval_arg(ev, args, 0);
  const Value b = eval_arg(ev, args, 1);
  const MoneyValue* x = a.if_money();
  const MoneyValue* y = b.if_money();
  if (!x || !y) return Value();
  if (x->currency != y->currency) {
    ev.push_error("moneyAdd: currency mismatch");
    return Value();
  }
  const auto sum = x->amount.checked_add(y->amount);
  if (!ev.charge_decimal(DecimalOp::Sum, x->amount, y->amount, sum ? &*sum : nullptr)) {
    return Value();
  }
  if (!sum) {
    ev.push_error("moneyAdd: arithmetic overflow");
    return Value();
  }
  return Value::money(MoneyValue{*sum, x->currency});
}

Value builtin_money_sum(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "moneySum");
  if (!elements) return Value();
  std::vector<const Value*> all;
  all.reserve(elements->size());
  for (const Value& e : *elements) all.push_back(&e);
  return money_sum(ev, "moneySum", all);
}

Value builtin_money_sum_where(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "moneySumWhere");
  if (!elements) return Value();
  // Every predicate is evaluated before the sum looks at the kept elements.
  std::vector<const Value*> kept;
  for (const Value& e : *elements) {
    if (is_true(eval_predicate(ev, e, *args[1]))) kept.push_back(&e);
  }
  return money_sum(ev, "moneySumWhere", kept);
}

// --- field state, repeat, instance -------------------------------------------------------------

Value builtin_valid(Evaluator& ev, const CallArgs& args) {
  return field_state(args, [&](PathSegments p) { return ev.host().valid(p); });
}

Value builtin_relevant(Evaluator& ev, const CallArgs& args) {
  return field_state(args, [&](PathSegments p) { return ev.host().relevant(p); });
}

Value builtin_readonly(Evaluator& ev, const CallArgs& args) {
  return field_state(args, [&](PathSegments p) { return ev.host().readonly(p); });
}

Value builtin_required(Evaluator& ev, const CallArgs& args) {
  return field_state(args, [&](PathSegments p) { return ev.host().required(p); });
}

// The optional argument of prev, next and parent names a field for later use; it is never
// evaluated.
Value builtin_prev(Evaluator& ev, const CallArgs&) { return ev.host().prev(); }
Value builtin_next(Evaluator& ev, const CallArgs&) { return ev.host().next(); }
Value builtin_parent(Evaluator& ev, const CallArgs&) { return ev.host().parent(); }

Value builtin_instance(Evaluator& ev, const CallArgs& args) {
  const Value name = eval_arg(ev, args, 0);
  if (name.is_null()) return Value();
  const auto name_text = name.if_string();
  if (!name_text) {
    ev.push_error(fmt::format("instance: first argument must be string, got {}", name.type_name()));
    return Value();
  }
  std::vector<std::string_view> segments;
  Value path;
  if (args.size() >= 2) {
    path = eval_arg(ev, args, 1);
    if (path.is_null()) return Value();
    const auto path_text = path.if_string();
    if (!path_text) {
      ev.push_error(
          fmt::format("instance: path argument must be string, got {}", path.type_name()));
      return Value();
    }
    // Split at every "."; empty pieces between dots stay, an empty path has no segments.
    const std::string_view p = *path_text;
    if (!p.empty()) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t dot = p.find('.', start);
        segments.push_back(p.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
    }
  }
  return ev.host().resolve_context("instance", std::string_view(*name_text),
                                   PathSegments(segments));
}

// --- locale ----------------------------------------------------------------------------------

Value builtin_locale(Evaluator& ev, const CallArgs&) {
  std::optional<std::string> locale = ev.host().locale();
  return locale ? Value::string(std::move(*locale)) : Value();
}

Value builtin_runtime_meta(Evaluator& ev, const CallArgs& args) {
  const Value key = eval_arg(ev, args, 0);
  if (key.is_null()) return Value();
  const auto text = key.if_string();
  if (!text) {
    ev.push_error("runtimeMeta: key must be a string");
    return Value();
  }
  return ev.host().runtime_meta(*text);
}

Value builtin_plural_category(Evaluator& ev, const CallArgs& args) {
  const Value count = eval_arg(ev, args, 0);
  if (count.is_null()) return Value();
  const Decimal* number = count.if_number();
  if (!number) {
    ev.push_error("pluralCategory: count must be a number");
    return Value();
  }
  std::optional<std::string> locale_text;
  if (args.size() < 2) {
    locale_text = ev.host().locale();
    if (!locale_text) return Value();
  } else {
    const Value tag = eval_arg(ev, args, 1);
    if (tag.is_null()) return Value();
    const auto text = tag.if_string();
    if (!text) {
      ev.push_error("pluralCategory: locale must be a string");
      return Value();
    }
    locale_text = *text;
  }
  // The exact magnitude with its fraction digits (1.5 is "other" in English); trailing
  // fractional zeros are dropped, so a whole count written as 1.0 keeps the category of 1.
  return charged_string(ev, plural_category(*locale_text, number->abs().to_string_normalized()));
}

Value builtin_format_number(Evaluator& ev, const CallArgs& args) {
  const Value value = eval_arg(ev, args, 0);
  if (value.is_null()) return Value();
  const Decimal* number = value.if_number();
  if (!number) {
    ev.push_error("formatNumber: value must be a number");
    return Value();
  }
  const std::string code = format_language(ev, "formatNumber", locale_arg(ev, args, 1),
                                           number_locales());
  const bool spaced = code == "fr" || code == "de" || code == "es" || code == "it";
  const std::string_view group = spaced ? " " : ",";
  const std::string_view point = spaced ? "," : ".";

  const std::string digits = number->abs().to_string_normalized();
  const std::size_t dot = digits.find('.');
  const std::string_view whole = std::string_view(digits).substr(0, dot);
  std::string out = number->is_negative() ? "-" : "";
  out += whole.empty() ? std::string("0") : group_digits(whole, group);
  if (dot != std::string::npos) {
    out += point;
    out += std::string_view(digits).substr(dot + 1);
  }
  return charged_string(ev, std::move(out));
}

Value builtin_format_date(Evaluator& ev, const CallArgs& args) {
  const Value value = eval_arg(ev, args, 0);
  if (value.is_null()) return Value();
  std::optional<DateValue> date;
  if (const DateValue* d = value.if_date()) {
    date = *d;
  } else if (const auto s = value.if_string()) {
    date = read_date_text(*s);
    if (!date) {
      ev.push_error(
          fmt::format("formatDate: invalid date literal '{}'", qv::platform::message_excerpt(*s)));
      return Value();
    }
  } else {
    ev.push_error("formatDate: value must be a date or ISO 8601 string");
    return Value();
  }

  std::optional<std::string> locale_text = ev.host().locale();
  DateStyle style = DateStyle::Medium;
  if (args.size() >= 2) {
    const Value pattern = eval_arg(ev, args, 1);
    const auto word = pattern.if_string();
    if (pattern.is_null() || (word && style_of(*word))) {
      if (word) style = *style_of(*word);
      if (args.size() >= 3) {
        // Null or missing keeps the host's locale, which is already the locale text.
        const Value tag = eval_arg(ev, args, 2);
        if (const auto t = tag.if_string()) {
          locale_text = *t;
        } else if (!tag.is_null()) {
          ev.push_error("locale argument must be a string");
        }
      }
    } else if (word) {
      locale_text = *word;  // a locale in the pattern's place: formatDate(d, 'fr')
    } else {
      ev.push_error("formatDate: pattern must be short, medium, long, or full");
    }
  }

  DateParts parts;
  parts.year = date->year;
  parts.month = date->month;
  parts.day = date->day;
  parts.weekday = weekday_from_days(days_from_civil(date->year, date->month, date->day));
  parts.language = name_language(format_language(ev, "formatDate", locale_text, date_locales()));

  const std::optional<std::string> pattern =
      ev.host().format_pattern(kStyleWords[static_cast<std::size_t>(style)]);
  return charged_string(ev, pattern ? render_pattern(*pattern, parts)
                                    : render_layout(style, parts));
}

}  // namespace builtins
}  // namespace zux
