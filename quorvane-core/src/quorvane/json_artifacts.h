// JSON forms of document-service results. The changelog is written in one of two key styles:
// snake_case (the default of the Python function) or camelCase; the two differ only in five
// keys. Members come in a fixed order, optional texts only when set, `before` and `after` always
// (null when absent). Writing the changes polls for an interrupt of the call; an interrupted
// call's document stops short and is dropped by its caller.
//
// Used by the Python function `generate_changelog`.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "quorvane/changelog.h"

namespace quorvane {

enum class WireStyle { Snake, Camel };

// "snake" or "camel", compared exactly; any other text gives nullopt.
std::optional<WireStyle> parse_wire_style(std::string_view text);

// The changelog document, in `storage`. The changes' elements are moved into it, not copied,
// when they live in the same storage (a caller that keeps its changelog passes a copy). Never
// fails; throws only std::bad_alloc.
boost::json::object changelog_to_json(Changelog changelog, WireStyle style,
                                      boost::json::storage_ptr storage = {});

}  // namespace quorvane
