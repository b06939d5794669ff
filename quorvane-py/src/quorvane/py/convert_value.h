// Conversions between Python objects and ZUX expression values (`zux::Value`).
//
// `py_to_value` reads None, bools (NumPy's boolean scalars too, recognised without importing
// NumPy), ints that fit 64 bits and anything the interpreter accepts as an index, anything the
// interpreter turns into a double (through the decimal's reading of a double: 0.1 is exactly 0.1,
// values beyond the decimal's range are Null), str, list and dict. Dicts carrying a str
// `__zux_type__` of "date", "datetime", "number" or "money" are read as typed values, and a dict
// shaped like money (`currency` a str, `amount` present) as Money when both parts read. Anything
// else is a TypeError "cannot convert Python type '{}' to ZUX value". A str anywhere in the
// value (a dict key too) that is not valid Unicode is a ValueError "UnicodeEncodeError: ..."
// (`raise_pending_as_value_error`, binding.h).
//
// `value_to_py` gives plain Python data (numbers as int when integral and within 64 bits, else
// float; dates as ISO text; money as {"amount", "currency"}); `value_to_tagged_py` writes the
// `__zux_type__` tags instead, with numbers and amounts as text at their own scale.
//
// Failures are Python exceptions already set, signalled by an empty result or nullptr. Nested
// lists and dicts are entered with Py_EnterRecursiveCall and the bound of
// `conversion_depth_limit()` (boundary.h), so deep or self-containing input fails instead of
// exhausting the stack: `py_to_value` and `fields_dict_to_map` raise TypeError "maximum
// recursion depth exceeded while converting a Python object to a ZUX value", the conversions
// back RecursionError. No partial result survives a failure. Used by the expression functions and the host extension functions.
#pragma once

#include <optional>

#include "quorvane/py/python.h"
#include "zux/types.h"

namespace quorvane::py {

// The value of `obj`, or nullopt with a Python exception set (TypeError for what cannot be
// converted and for nesting beyond the limits; ValueError for a text that is not valid Unicode;
// the interpreter's own exception when one of the object's methods fails otherwise).
std::optional<zux::Value> py_to_value(PyObject* obj);

// A new reference to the untagged Python form of `value`, or nullptr with an exception set.
PyObject* value_to_py(const zux::Value& value);

// A new reference to the tagged Python form of `value`, or nullptr with an exception set.
PyObject* value_to_tagged_py(const zux::Value& value);

// The map of name to value of a dict's entries (keys must be str), or nullopt with the first
// failure set as a Python exception.
std::optional<zux::ValueMap> fields_dict_to_map(PyObject* dict);

// The same entries in the dict's order, as the fields of a one-shot evaluation read them: the
// entries sit in one block instead of one heap node each, which is most of the cost of turning a
// small dict into fields.
std::optional<zux::ObjectMap> fields_dict_to_object(PyObject* dict);

}  // namespace quorvane::py
