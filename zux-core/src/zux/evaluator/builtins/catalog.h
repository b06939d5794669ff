// The builtin function catalog: one entry per builtin of the expression language (74 in all),
// with its name, category, parameters, return type, documentation, examples and flags.
//
// The catalog is the single source of truth for builtin names, parameter lists and argument
// counts: the dispatcher checks arity against it, static analysis reads parameter and return
// types from it, `list_builtin_functions` writes it out as JSON, and the extension registry
// refuses extension names that equal a catalog name.
//
// Invariants: the entries are static data, built once per process on first use (function-local
// static, so the construction is guarded) and never changed afterwards; texts are views of string
// literals. Entry order is the catalog order (ten groups: aggregate, string, numeric, date,
// logical, type, money, locale, mip, then prev/next/parent/instance) and is part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zux {

// Parameter and return type codes, in code order.
enum class TypeCode : std::uint8_t {
  String,
  Number,
  Boolean,
  Date,
  DateTime,
  Time,
  Money,
  Array,
  Any,
  Null,
};

// The JSON name of a type code: "string", "number", ..., "null".
std::string_view type_code_name(TypeCode code);

struct ParamMeta {
  std::string_view name;
  TypeCode type = TypeCode::Any;
  bool required = true;
  bool variadic = false;  // absorbs all remaining arguments; only ever the last parameter
  std::optional<std::string_view> description;
  std::vector<std::string_view> allowed_values;  // empty when the parameter has no value list
};

struct BuiltinExample {
  std::string_view expression;  // ZUX source
  std::string_view result;      // the expected result as JSON text
  std::optional<std::string_view> note;
};

struct BuiltinMeta {
  std::string_view name;
  std::string_view category;
  std::vector<ParamMeta> params;
  TypeCode returns = TypeCode::Any;
  std::string_view description;
  std::optional<std::string_view> return_description;
  std::optional<std::string_view> null_handling;
  std::vector<BuiltinExample> examples;
  std::string_view since_version = "1.0";
  bool deterministic = true;
  bool locale_dependent = false;
  bool short_circuit = false;
  bool host_context = false;  // catalog data only; nothing reads it
};

inline constexpr std::size_t kBuiltinCount = 74;
inline constexpr std::size_t kBuiltinExampleCount = 140;

// Argument-count bounds as the dispatcher applies them: `min` counts the required parameters up
// to and including the first variadic one; `max` is absent (unbounded) when a parameter is
// variadic.
struct ArityBounds {
  std::size_t min = 0;
  std::optional<std::size_t> max;
};
ArityBounds arity_bounds(const BuiltinMeta& meta);

// A freshly built catalog, entries in catalog order. Callers want `builtin_catalog_entries`.
std::vector<BuiltinMeta> builtin_catalog();

// The process-wide catalog, built on first use and read-only afterwards.
const std::vector<BuiltinMeta>& builtin_catalog_entries();

// Position of the first catalog entry with exactly this name, or nullopt.
std::optional<std::size_t> find_builtin_index(std::string_view name);

// The same lookup for the dispatcher: the entry's `arity_bounds` (valid for the process's life)
// with its position in `index`, or null (and `index` untouched) when no entry has the name.
const ArityBounds* find_builtin_bounds(std::string_view name, std::size_t& index);

// The example as {"expression", "result" (parsed), "note"?}, or nullopt when its result text is
// not valid JSON.
std::optional<boost::json::object> builtin_example_to_json(const BuiltinExample& example);

// The JSON record of one entry, keys in the documented order.
boost::json::object builtin_meta_to_json(const BuiltinMeta& meta);

// The records of every entry, in catalog order (what `list_builtin_functions` returns).
boost::json::array builtin_catalog_json();

}  // namespace zux
