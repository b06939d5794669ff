#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "qv/platform/interrupt.h"
#include "zux/prepare_host.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kOptions,
};

// An option under its camelCase key, or under its snake_case key only when the first is absent.
const boost::json::value* option(const boost::json::object& options, std::string_view camel,
                                 std::string_view snake) {
  if (const boost::json::value* value = options.if_contains(camel)) return value;
  return options.if_contains(snake);
}

// Members whose value is an integer from 0 to 2^32 - 1; every other member is skipped.
zux::RepeatCounts read_repeat_counts(const boost::json::value* value) {
  zux::RepeatCounts counts;
  if (value == nullptr || !value->is_object()) return counts;
  constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;
  for (const auto& member : value->get_object()) {
    std::optional<std::uint64_t> count;
    if (member.value().is_int64() && member.value().get_int64() >= 0) {
      count = static_cast<std::uint64_t>(member.value().get_int64());
    } else if (member.value().is_uint64()) {
      count = member.value().get_uint64();
    }
    if (count && *count <= kMaxCount) {
      counts.insert_or_assign(std::string(member.key()), static_cast<std::uint32_t>(*count));
    }
  }
  return counts;
}

// The string elements of `fieldPaths` when it is an array, else the keys of `valuesByPath`.
std::vector<std::string> read_field_paths(const boost::json::object& options) {
  std::vector<std::string> paths;
  if (const auto* list = option(options, "fieldPaths", "field_paths"); list != nullptr && list->is_array()) {
    for (const auto& element : list->get_array()) {
      if (qv::platform::interrupt_requested()) break;  // the call's result is dropped
      if (element.is_string()) paths.emplace_back(element.get_string());
    }
    return paths;
  }
  if (const auto* values = option(options, "valuesByPath", "values_by_path");
      values != nullptr && values->is_object()) {
    for (const auto& member : values->get_object()) {
      if (qv::platform::interrupt_requested()) break;  // the call's result is dropped
      paths.emplace_back(member.key());
    }
  }
  return paths;
}

}  // namespace

PyObject* prepare_expression(PyObject*, const Args& args) {
  const std::optional<boost::json::value> json = argument_to_json(args, kOptions);
  if (!json) return nullptr;
  const boost::json::object* options = json->if_object();
  if (options == nullptr) return raise_error(PyExc_TypeError, "prepare_expression options must be a dict");
  const boost::json::value* expression = options->if_contains("expression");
  if (expression == nullptr || !expression->is_string()) {
    return raise_error(PyExc_ValueError, "expression (string) is required");
  }

  const auto* path = option(*options, "currentItemPath", "current_item_path");
  const std::string_view current_item_path =
      path != nullptr && path->is_string() ? std::string_view(path->get_string()) : std::string_view();
  const auto* flag = option(*options, "replaceSelfRef", "replace_self_ref");
  const bool replace_self_ref = flag != nullptr && flag->is_bool() && flag->get_bool();
  const zux::RepeatCounts repeat_counts =
      read_repeat_counts(option(*options, "repeatCounts", "repeat_counts"));
  const std::vector<std::string> group_field_paths = zux::derive_group_field_paths(read_field_paths(*options));

  const std::optional<std::string> prepared =
      zux::prepare_source(expression->get_string(), current_item_path, replace_self_ref,
                          repeat_counts, group_field_paths);
  // An interrupted call drops its result: no text of the whole expression is made for it.
  if (qv::platform::interrupt_seen()) Py_RETURN_NONE;
  if (!prepared) return raise_error(PyExc_ValueError, zux::kRewrittenSourceTooLong);
  return PyUnicode_FromStringAndSize(prepared->data(), static_cast<Py_ssize_t>(prepared->size()));
}

}  // namespace quorvane::py::fn
