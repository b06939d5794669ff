// Strict reading of JSON text into typed records, for the documents the system embeds (the UI
// policy, the app-graph report) whose readers must refuse a record that names a field twice.
//
// Boost.JSON's parser keeps one member per key (the last value, at the first key's place), so a
// duplicated key is invisible in the parsed value. `parse_json_strict` parses the text and, in a
// second pass over the same text, records every key that occurs more than once in one object,
// per object, by the object's JSON Pointer. Record readers consult that table for the objects
// they read as records; objects read as maps keep the later value, as the parser does.
//
// Used by the linter's embedded-document readers. Nothing here throws except std::bad_alloc.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace qv::platform {

struct StrictJson {
  boost::json::value value;
  // Object pointer ("" for the root) to its keys that occur more than once, each listed once,
  // in the order their second occurrence appears in the text.
  std::map<std::string, std::vector<std::string>, std::less<>> duplicate_keys;
};

// Parses `text` as one JSON value followed only by white space. The error is the parser's
// message followed by " at offset N".
std::expected<StrictJson, std::string> parse_json_strict(std::string_view text);

// Appends "/" and the JSON Pointer escape of `token` ("~" as "~0", "/" as "~1").
void append_pointer_token(std::string& pointer, std::string_view token);

}  // namespace qv::platform
