// JSON helpers shared by every layer, over Boost.JSON (`boost::json::value` is the JSON currency).
//
// - The system's own JSON text: `write_json` / `to_json_text` give the compact form (members in
//   their order, no blanks, strings escaped as JSON with non-ASCII kept as UTF-8), and
//   `json_number_text` the text of one number. Boost.JSON's serializer is not used for this
//   because it prints doubles as `1E0`.
// - `json_equal`: the system's strict deep equality (1 and 1.0 differ; object order is ignored);
//   `identical_scalar`: the bit-identical test of two scalars.
// - Member accessors for reading documents: each gives nullptr (or no text) when the holder is
//   no object, the member is absent, or it holds another kind of value.
// - JSON Pointer helpers: unescaping one reference token, and the "$"-rooted path text that
//   the linter shows for schema findings.
//
// Every walk over a value is iterative, so arbitrarily deep values cannot exhaust the stack.
// Nothing here throws except std::bad_alloc.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace qv::platform {

// Appends the JSON text of a double: the shortest digits that read back to the same double,
// always with a fraction or an exponent ("400.0", "0.1", "1e21", "1.5e-7", "-0.0"). Plain
// decimal notation is used for magnitudes in [1e-6, 1e21), exponent notation outside it,
// written with a lower-case "e", no "+" and no leading zeros. NaN and the infinities (which
// JSON cannot hold) are written as "null".
void append_double_text(std::string& out, double value);

// Appends the JSON text of a number held by `value` (digits for int64 and uint64, the double
// text above for doubles). Does nothing for a value that is no number.
void append_number_text(std::string& out, const boost::json::value& value);

// The JSON text of a number value (empty for a value that is no number).
std::string json_number_text(const boost::json::value& value);

// Appends `text` as a quoted JSON string: '"' and '\' are escaped with a backslash, control
// characters below U+0020 as \b \f \n \r \t or \u00XX (lower-case hex); everything else,
// non-ASCII UTF-8 included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// Appends the compact JSON text of `value` (no blanks between tokens, members in order).
void write_json(std::string& out, const boost::json::value& value);

// The compact JSON text of `value`.
std::string to_json_text(const boost::json::value& value);

// Strict deep equality: arrays element by element; objects with the same member names holding
// equal values, in any order; numbers equal when both are integers of the same value (int64 and
// uint64 forms compare by value) or both doubles of the same value. An integer never equals a
// double. Polls for an interrupt of the call at each array and object: once the call is
// interrupted (and its results are to be dropped) the answer is false.
bool json_equal(const boost::json::value& a, const boost::json::value& b);

// A deep copy of `value` in `storage`, made without recursion and polling for an interrupt of the
// call (qv/platform/interrupt.h) as it goes, counting each value and the bytes of its texts and
// keys, and copying a text longer than kInterruptPieceBytes in pieces with a poll after each, so
// that copying a large value neither exhausts the stack nor keeps Ctrl-C waiting. An interrupted
// copy stops part way (the caller drops the call's results). Otherwise the same as Boost.JSON's
// copy.
boost::json::value copy_json(const boost::json::value& value, boost::json::storage_ptr storage = {});

// The levels of arrays and objects nested in `value`: 0 for a scalar, 1 for an array or object
// whose members are all scalars (or that has none), one more for each level below. Counting
// stops past `limit`: a value nested deeper gives limit + 1 without the rest being walked.
std::size_t json_nesting(const boost::json::value& value, std::size_t limit);

// Whether two JSON values are the same scalar: same kind and the same bits or bytes, so that
// converting either gives the same value (1 and 1.0 differ, and so do 0.0 and -0.0, unlike under
// `json_equal`). Arrays and objects never count as the same here. Inline: it sits on the paths
// that compare every stored value of an evaluation with the one before.
[[gnu::always_inline]] inline bool identical_scalar(const boost::json::value& a,
                                                    const boost::json::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case boost::json::kind::null:
      return true;
    case boost::json::kind::bool_:
      return a.get_bool() == b.get_bool();
    case boost::json::kind::int64:
      return a.get_int64() == b.get_int64();
    case boost::json::kind::uint64:
      return a.get_uint64() == b.get_uint64();
    case boost::json::kind::double_:
      return std::bit_cast<std::uint64_t>(a.get_double()) ==
             std::bit_cast<std::uint64_t>(b.get_double());
    case boost::json::kind::string:
      return a.get_string() == b.get_string();
    default:
      return false;
  }
}

// The member `key` of `value` when `value` is an object that has it.
const boost::json::value* member(const boost::json::value& value, std::string_view key);

// The member `key` of `object` when it holds an object, an array, or a string.
const boost::json::object* object_member(const boost::json::object& object, std::string_view key);
const boost::json::array* array_member(const boost::json::object& object, std::string_view key);
// The member `key` of `value` when `value` is an object and the member holds an array.
const boost::json::array* array_member(const boost::json::value& value, std::string_view key);
std::optional<std::string_view> string_member(const boost::json::object& object, std::string_view key);

// The member `key` of `value` when `value` is an object and the member holds a string.
std::optional<std::string_view> string_member(const boost::json::value& value, std::string_view key);

// The text of `value` when it is present and a string.
std::optional<std::string_view> text_of(const boost::json::value* value);

// The whole number `value` holds when it is one and not negative: an integer, or a double with
// no fraction below 2^64 (`2.0`, what many JSON writers emit for 2). Anything else, `1.5` and
// `-1` included, gives none.
std::optional<std::uint64_t> non_negative_whole(const boost::json::value& value);

// Decodes one JSON Pointer reference token: "~1" becomes "/", then "~0" becomes "~" (so "~01"
// gives "~1"). Any other "~" is kept as written.
std::string unescape_pointer_token(std::string_view token);

// The "$"-rooted path of a JSON Pointer text, as findings show it: the empty pointer gives "$";
// otherwise the text is split at every "/", the first piece is dropped, and each further piece
// appends "[n]" when it reads as an unsigned 64-bit decimal (at most one leading "+", leading
// zeros allowed; n is written without sign or leading zeros), else "." and the piece exactly as
// written (escapes are not decoded). "/items/0" gives "$.items[0]", "/" gives "$.".
std::string pointer_to_dollar_path(std::string_view pointer);

}  // namespace qv::platform
