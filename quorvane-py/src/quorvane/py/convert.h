// Conversions between Python objects and the system's JSON values (boost::json::value).
//
// `py_to_json` follows the module's conversion rules: dicts keep their order, ints must fit
// 64 bits (signed, or unsigned up to 2^64-1), floats that are not finite become null, sets,
// sequences, mappings and dataclass instances are accepted, anything else fails. A failure is
// reported as a Python exception already set, signalled by an empty result: ValueError with the
// converter's message, also for structures nested deeper than `conversion_depth_limit()` of
// boundary.h (the recursion limit, 5000 levels, and what the thread's stack holds), with the
// text "maximum recursion depth exceeded while converting a Python object to JSON". MemoryError
// and exceptions that are no Exception (KeyboardInterrupt, SystemExit) raised by the object's own
// methods propagate as they are. A dict that changes size while it is being converted (a value's own
// methods can do that) fails the conversion as iterating it in Python would: RuntimeError
// "dictionary changed size during iteration". `json_to_py` builds new Python objects and fails when the interpreter
// does (nullptr with its exception set) and for a value nested deeper than `kMaxConversionDepth`
// (5000 levels, whatever the recursion limit): RecursionError "maximum recursion depth exceeded
// while converting a JSON value to a Python object". `normalize_typed_json` flattens `$type`-tagged
// values.
//
// Both walks poll for an interrupt of the call (qv/platform/interrupt.h) about every 4,096
// values, sooner when they hold texts, and a text longer than 1 MiB is copied into the tree in
// pieces with a poll between (ConversionPoll and ResultCharge, boundary.h); an interrupted
// conversion fails with no exception set, and the call's boundary raises the signal handler's
// exception.
//
// Integer forms: a converted int that is not negative is held as uint64, a negative one as int64
// (so code reading documents must accept both forms of an integer).
//
// Storage: the tree that `py_to_json` returns lives in one arena: inside a guarded call the call's
// `CallArena` (boundary.h), so the tree and every copy of it must not outlive the call (copies of
// a Boost.JSON value keep its storage); outside one, a shared arena of its own that the tree's
// storage pointer keeps alive. Building allocates no memory per value and dropping the tree frees
// nothing until the arena goes. Memory freed inside the tree (a value replaced or removed) is
// only reclaimed with the arena; values moved into a tree of other storage are copied there.
// `json_to_py` makes each distinct short key once per result, and keeps short keys from one
// conversion to the next (a bounded table, main interpreter only), so the keys of results that
// repeat (the paths of one form) are not made again.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "quorvane/py/binding.h"
#include "quorvane/py/python.h"

namespace quorvane::py {

// The JSON value of `obj`, or nullopt with a Python exception set.
std::optional<boost::json::value> py_to_json(PyObject* obj);

// The same, with the tree in `storage` (which must outlive it) instead of the call's arena: for
// a caller that keeps the tree in memory of its own without copying it there.
std::optional<boost::json::value> py_to_json(PyObject* obj, boost::json::storage_ptr storage);

// `py_to_json` of parameter `i` of a bound call, in the call's arena or in `storage`; a failure's
// exception also names the parameter (`note_argument`, binding.h).
std::optional<boost::json::value> argument_to_json(const Args& args, std::size_t i);
std::optional<boost::json::value> argument_to_json(const Args& args, std::size_t i,
                                                   boost::json::storage_ptr storage);

// The storage that `py_to_json` builds in: the running call's arena (dropped at once when the
// call returns), or outside a call an arena of its own that the pointer keeps alive. For JSON
// values a call builds and drops, so that dropping a large one takes no time.
boost::json::storage_ptr call_storage();

// A new reference to the Python form of `value`, or nullptr with a Python exception set.
PyObject* json_to_py(const boost::json::value& value);

// A new reference to the str of `text` (UTF-8, a stray byte replaced) for use as a dict key: the
// kept key of an earlier conversion when there is one. nullptr with a Python exception set when
// the interpreter fails.
PyObject* key_to_py(std::string_view text);

// A copy of `value` with `$type`-tagged date, number and money objects replaced by plain values.
boost::json::value normalize_typed_json(const boost::json::value& value);

// The number step of `normalize_typed_json`: a string that reads as an integer or an exact
// decimal (an exponent allowed, as in a tagged number's text) becomes a JSON number when that
// loses nothing (integers from -2^63 to 2^64 - 1 always do); any other value is copied.
boost::json::value normalize_typed_number(const boost::json::value& value);

}  // namespace quorvane::py
