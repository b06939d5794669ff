#include <cstddef>
#include <optional>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/response_migration.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDefinition,
  kData,
  kFromVersion,
  kNowIso,
};

}  // namespace

// Parameters: definition, data, from_version, now_iso. The binding has already checked the two
// str parameters, so they win over a document that fails to convert; the definition converts
// before the data.
PyObject* apply_migrations_to_response_data(PyObject*, const Args& args) {
  const std::optional<boost::json::value> definition = argument_to_json(args, kDefinition);
  if (!definition) return nullptr;
  const std::optional<boost::json::value> data = argument_to_json(args, kData);
  if (!data) return nullptr;
  // The field map's expressions share one step budget, and the writes one bound on what they
  // build; a migration that spent either is refused rather than returned with values silently
  // nulled or left out.
  zux::CallSteps steps;
  PathWriteBudget writes;
  const boost::json::value migrated = migrate_response_data(
      *definition, *data, args.str(kFromVersion), args.str(kNowIso), &steps, &writes);
  if (steps.spent()) return raise_error(PyExc_ValueError, zux::kCallStepsSpent);
  if (writes.bytes_spent) return raise_error(PyExc_ValueError, kCallWritesSpent);
  return json_to_py(migrated);
}

}  // namespace quorvane::py::fn
