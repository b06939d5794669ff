// Money, field-state, repeat, instance and locale builtins: money, moneyAmount, moneyCurrency,
// moneyAdd, moneySum, moneySumWhere, valid, relevant, readonly, required, prev, next, parent,
// instance, locale, runtimeMeta, pluralCategory, formatNumber, formatDate; and the month and
// weekday name tables by language that formatDate renders with.
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp. All but the money
// builtins answer through the evaluation host; each asks a host operation at most once per call.
//
// The number separators and the date layouts and names are the system's own small tables (English,
// French, Spanish), not locale data; only pluralCategory consults ICU (locale identifiers and the
// CLDR cardinal plural rules, with English where ICU has no rules for the language).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zux/evaluator/builtins/builtins.h"

namespace zux {

// The languages that have their own name tables; every other language code reads English.
enum class NameLanguage : std::uint8_t { English, French, Spanish };

// "fr" and "es" (exactly) select French and Spanish; anything else English.
NameLanguage name_language(std::string_view language_code) noexcept;

// The code of the warning for a locale text that a formatter has no table for.
inline constexpr std::string_view kLocaleUnsupportedCode = "ZUX_LOCALE_UNSUPPORTED";

// How formatNumber and formatDate read a locale text. `supported` lists the texts their tables
// are written for (lower case, "-" separated); a text is compared without regard to ASCII case
// and with "_" read as "-". No text or an empty one is English and supported; a text outside the
// list is unsupported and uses its language's table when the list has its language alone
// ("fr-CA" reads "fr"), else English.
struct FormatLocale {
  std::string language = "en";  // the language code whose table is used
  bool supported = true;
};
FormatLocale resolve_format_locale(const std::optional<std::string>& locale_text,
                                   std::span<const std::string_view> supported);

// The supported lists: formatNumber's (en, fr, de, es, it) and formatDate's (en, fr, es), each
// language alone and with its main region (en-US, fr-FR, ...).
std::span<const std::string_view> number_locales() noexcept;
std::span<const std::string_view> date_locales() noexcept;

// Month 1-12, full or short; "?" for any other month number.
std::string_view month_name(NameLanguage language, std::uint32_t month, bool short_form) noexcept;

// Weekday 0 (Sunday) to 6, full or short; "?" for any other number.
std::string_view weekday_name(NameLanguage language, std::uint32_t weekday,
                              bool short_form) noexcept;

// The CLDR cardinal plural category ("zero", "one", "two", "few", "many" or "other") of the
// non-negative decimal `digits` (plain digits with an optional point, such as "1.5") under the rules of `locale_text` (trimmed, read as a BCP 47 language
// identifier with "-" or "_" separators). An empty or unreadable identifier, or a language ICU has
// no plural rules for, uses the English rules.
std::string plural_category(std::string_view locale_text, std::string_view digits);

}  // namespace zux

namespace zux::builtins {

Value builtin_money(Evaluator& ev, const CallArgs& args);  // money
Value builtin_money_amount(Evaluator& ev, const CallArgs& args);  // moneyAmount
Value builtin_money_currency(Evaluator& ev, const CallArgs& args);  // moneyCurrency
Value builtin_money_add(Evaluator& ev, const CallArgs& args);  // moneyAdd
Value builtin_money_sum(Evaluator& ev, const CallArgs& args);  // moneySum
Value builtin_money_sum_where(Evaluator& ev, const CallArgs& args);  // moneySumWhere
Value builtin_valid(Evaluator& ev, const CallArgs& args);  // valid
Value builtin_relevant(Evaluator& ev, const CallArgs& args);  // relevant
Value builtin_readonly(Evaluator& ev, const CallArgs& args);  // readonly
Value builtin_required(Evaluator& ev, const CallArgs& args);  // required
Value builtin_prev(Evaluator& ev, const CallArgs& args);  // prev
Value builtin_next(Evaluator& ev, const CallArgs& args);  // next
Value builtin_parent(Evaluator& ev, const CallArgs& args);  // parent
Value builtin_instance(Evaluator& ev, const CallArgs& args);  // instance
Value builtin_locale(Evaluator& ev, const CallArgs& args);  // locale
Value builtin_runtime_meta(Evaluator& ev, const CallArgs& args);  // runtimeMeta
Value builtin_plural_category(Evaluator& ev, const CallArgs& args);  // pluralCategory
Value builtin_format_number(Evaluator& ev, const CallArgs& args);  // formatNumber
Value builtin_format_date(Evaluator& ev, const CallArgs& args);  // formatDate

}  // namespace zux::builtins
