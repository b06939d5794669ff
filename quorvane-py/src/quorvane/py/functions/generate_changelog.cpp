#include <cstddef>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "quorvane/changelog.h"
#include "quorvane/json_artifacts.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/unicode.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kOldDefObj,
  kNewDefObj,
  kDefinitionUrl,
  kWireStyle,
};

}  // namespace

// Parameters: old_def_obj, new_def_obj, definition_url, wire_style. The wire style is checked
// before either definition is converted, so a bad style wins over a bad document.
PyObject* generate_changelog(PyObject*, const Args& args) {
  WireStyle style = WireStyle::Snake;
  if (const std::optional<std::string_view> text = args.opt_str(kWireStyle)) {
    const std::optional<WireStyle> parsed = parse_wire_style(*text);
    if (!parsed) {
      return raise_error(PyExc_ValueError,
                         fmt::format("unknown wire_style {}; expected 'snake' or 'camel'",
                                     qv::platform::message_excerpt(*text)));
    }
    style = *parsed;
  }
  const std::optional<boost::json::value> old_def = argument_to_json(args, kOldDefObj);
  if (!old_def) return nullptr;
  const std::optional<boost::json::value> new_def = argument_to_json(args, kNewDefObj);
  if (!new_def) return nullptr;
  // The copies of the elements and the document live in the call's arena: the call holds one
  // copy of each element (it moves into the document), and drops them all at once.
  const boost::json::storage_ptr storage = call_storage();
  Changelog changelog = diff_definitions(*old_def, *new_def, args.str(kDefinitionUrl), storage);
  // An interrupted diff stops short and the call drops its result: nothing more is built.
  if (qv::platform::interrupt_seen()) Py_RETURN_NONE;
  // The changes go once the document holds them, before the result is made: a signal during
  // the result's conversion then waits for nothing of ours but the arena.
  const boost::json::value document = changelog_to_json(std::move(changelog), style, storage);
  return json_to_py(document);
}

}  // namespace quorvane::py::fn
