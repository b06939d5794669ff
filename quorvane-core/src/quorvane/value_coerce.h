// Inbound value coercion and option-set inlining: the two normalisations applied to what a form
// client submits and to a Definition before it is served.
//
// `coerce_field_value` runs four steps in order on the value it is given (a caller that keeps its
// value passes a copy; one that does not moves it in, and nothing is copied): white space (by the
// bind's `whitespace`), numeric text (for the number data types), money wrapping (for "money")
// and rounding (by the bind's `precision`). A step whose condition does not hold leaves the value
// as it is, so inputs of unexpected shape pass through unchanged. Numbers the steps produce are
// doubles; a produced double that is not finite is null. Rounding never turns a finite number
// into null: when scaling by 10^precision overflows, the number is left as it came.
//
// `resolve_option_sets` copies each named option set into the `options` of the items that name
// it, through `children` at any depth (an explicit work list, no recursion). A copy per naming
// item multiplies: a Definition of a few hundred kilobytes whose thousands of items all name one
// set of thousands of options would expand into gigabytes, and so would one long text named by
// thousands of items. So the copies are counted first, in values and in bytes, and a Definition
// whose inlining would copy more than kMaxInlinedOptionValues JSON values or
// kMaxInlinedOptionBytes bytes is refused with a message, before anything is copied.
//
// A text longer than qv::platform::kInterruptPieceBytes is stripped of its white space, and a
// number text of more than a few kilobytes is read, piece by piece with a poll for an interrupt of
// the call after each (qv/platform/interrupt.h), to the same result as in one piece; an
// interrupted call drops the value, and the steps after the interrupted one are not taken.
//
// Nothing else here fails; only std::bad_alloc is thrown. Used by the Python functions
// `coerce_field_value` and `resolve_option_sets_on_definition`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane {

// Reads a whole text as a double: optional sign, digits with an optional point, an optional
// exponent, or the words for infinity and not-a-number in any letter case. No surrounding white
// space, no digit separators, no hexadecimal. Magnitudes beyond the double range read as
// infinity, those below it as zero. Also used by the mapping engine's "number" coercion.
std::optional<double> parse_double_text(std::string_view text);

// The coerced form of `value` for the field described by `item` (its `dataType`, `currency`),
// `definition` (its `formPresentation.defaultCurrency`) and `bind` (its `whitespace`,
// `precision`). A `bind` that is not an object (null included) means no bind.
boost::json::value coerce_field_value(const boost::json::value& item,
                                      const boost::json::value& definition,
                                      boost::json::value value,
                                      const boost::json::value& bind = nullptr);

// The most JSON values (each scalar, array and object counts one) that the inlining of one
// Definition may copy. Real Definitions copy a few hundred thousand at most.
inline constexpr std::uint64_t kMaxInlinedOptionValues = 5'000'000;

// The most bytes that the inlining of one Definition may copy, counted as the conversion of a
// document from Python counts what it builds (1 GiB, kJsonValueBytes in quorvane/py/boundary.h):
// kInlinedValueBytes a value, plus the length of each text and member name. The values bound
// alone lets a few long texts, named by many items, copy gigabytes.
inline constexpr std::uint64_t kMaxInlinedOptionBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kInlinedValueBytes = 64;

// Stores, in every object of `items` (and of their `children` arrays) whose `optionSet` names a
// member of `option_sets`, that set's options under `options`. The `optionSet` key stays.
// Returns false, changing nothing, when that would copy more than kMaxInlinedOptionValues values
// or kMaxInlinedOptionBytes bytes.
bool resolve_option_sets(boost::json::array& items, const boost::json::object& option_sets);

// `definition` with its option sets inlined into its `items` (pass a copy to keep the original).
// A definition that is not an object, or lacks an object `optionSets` or an array `items`, comes
// back unchanged. Too many copies give the message "option sets would inline more than {}
// values or 1 GiB" with kMaxInlinedOptionValues.
std::expected<boost::json::value, std::string> resolve_option_sets(boost::json::value definition);

}  // namespace quorvane
