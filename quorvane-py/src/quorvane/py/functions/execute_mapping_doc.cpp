#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/normalize.h"
#include "quorvane/runtime_mapping/engine_helpers.h"
#include "quorvane/runtime_mapping/wire_json.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDocObj,
  kSourceObj,
  kDirection,
};

}  // namespace

// Parameters: doc_obj, source_obj, direction (a str, checked by the binding). Both documents are
// converted before the direction word is judged, so a conversion failure wins over a bad word.
PyObject* execute_mapping_doc(PyObject*, const Args& args) {
  const std::optional<boost::json::value> document = argument_to_json(args, kDocObj);
  if (!document) return nullptr;
  const std::optional<boost::json::value> source = argument_to_json(args, kSourceObj);
  if (!source) return nullptr;

  const std::string_view word = args.str(kDirection);
  MappingDirection direction = MappingDirection::Forward;
  if (word == "reverse") {
    direction = MappingDirection::Reverse;
  } else if (word != "forward") {
    return raise_error(PyExc_ValueError,
                       fmt::format("invalid direction: {}, expected 'forward' or 'reverse'", word));
  }

  const std::expected<MappingDocument, std::string> parsed = read_mapping_document(*document);
  if (!parsed) return raise_error(PyExc_ValueError, parsed.error());
  // A one-way document refuses the other direction: the engine reports that as its result's one
  // diagnostic, the caller of this function gets it raised.
  if (const std::optional<std::string_view> refusal =
          mapping_direction_refusal(parsed->direction, direction)) {
    return raise_error(PyExc_ValueError, *refusal);
  }

  MappingResult result = execute_mapping(*parsed, *source, direction);
  // The output is moved into the result document rather than copied, and flattened in place: a
  // mapping that copies large values holds them once, not three times, before the conversion.
  boost::json::value output = std::move(result.output);
  result.output = boost::json::object();
  boost::json::value written = mapping_result_to_json(result);
  written.get_object()["output"] = std::move(output);
  normalize_typed_json_in_place(written);
  return json_to_py(written);
}

}  // namespace quorvane::py::fn
