#include <cstddef>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/zux_rewrite_exact.h"
#include "qv/platform/interrupt.h"
#include "zux/prepare_host.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
  kMap,
};

}  // namespace

PyObject* rewrite_zux_for_assembly(PyObject*, const Args& args) {
  const std::optional<boost::json::value> json = argument_to_json(args, kMap);
  if (!json) return nullptr;
  const auto map = read_rewrite_map(*json);
  // An interrupted call drops its result: a map read in part is not used.
  if (qv::platform::interrupt_seen()) Py_RETURN_NONE;
  if (!map) return raise_error(PyExc_ValueError, map.error());
  const std::optional<std::string> rewritten = rewrite_for_assembly(args.str(kExpression), *map);
  // An interrupted call drops its result: no text is made for it.
  if (qv::platform::interrupt_seen()) Py_RETURN_NONE;
  if (!rewritten) return raise_error(PyExc_ValueError, zux::kRewrittenSourceTooLong);
  return PyUnicode_FromStringAndSize(rewritten->data(), static_cast<Py_ssize_t>(rewritten->size()));
}

}  // namespace quorvane::py::fn
