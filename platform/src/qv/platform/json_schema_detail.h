// Internals of the JSON Schema validator (json_schema.h), shared by its source files, its unit
// tests and the document views of the validator's walk (json_view.h, json_schema_walk.h).
//
// - URI references: RFC 3986 splitting and resolution, enough for `$id`/`$ref` (http(s), file,
//   urn and relative forms). No normalisation beyond dot-segment removal.
// - JSON values as JSON Schema sees them: numbers compare by mathematical value (1 == 1.0),
//   objects by members regardless of order; equality and hashing walk iteratively.
// - ECMA-262 pattern text to RE2 syntax.
// - The document index: every subschema of a registered or compiled document with its base URI,
//   `$schema` dialect and JSON Pointer, plus the document's resources (`$id`) and anchors.
//   An IndexedDocument is immutable once built and shared by every compilation that uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "qv/platform/json_schema.h"

namespace qv::platform::schema_detail {

// ---- URI references -------------------------------------------------------------------------

struct UriParts {
  std::string_view scheme, authority, path, query, fragment;
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

// Splits a URI reference into its five components (RFC 3986 appendix B); never fails.
UriParts split_uri(std::string_view uri);
// Resolves `ref` against `base` (RFC 3986 section 5.2), keeping `ref`'s fragment.
std::string resolve_uri(std::string_view base, std::string_view ref);
// `uri` without its fragment (and without the '#').
std::string_view strip_fragment(std::string_view uri);
// Decodes %XX escapes; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);
// Appends `token` to `pointer` as one JSON Pointer reference token ('~' -> "~0", '/' -> "~1").
void append_pointer_token(std::string& pointer, std::string_view token);

// ---- JSON values ----------------------------------------------------------------------------

// JSON Schema equality: numbers by value across int64/uint64/double (unlike the system's strict
// json_equal, 1 equals 1.0 here), arrays elementwise, objects by member sets. Iterative, so
// instance depth does not matter.
bool schema_equal(const boost::json::value& a, const boost::json::value& b);
// A hash consistent with schema_equal (equal values hash alike). Iterative.
std::uint64_t schema_hash(const boost::json::value& v);
// Three-way comparison of two numeric values by mathematical value (-1, 0, 1).
int compare_numbers(const boost::json::value& a, const boost::json::value& b);
// Whether the number `x` is an integer multiple of the positive number `m`, judged on the
// shortest decimal forms of both (so 0.0075 is a multiple of 0.0001 and 19.99 of 0.01).
bool is_multiple_of(const boost::json::value& x, const boost::json::value& m);
// Whether a numeric value has no fractional part (1.0 is an integer).
bool is_integral_number(const boost::json::value& v);
// Compact JSON text of `v` for messages (numbers and strings as the system writes them), cut
// after about `limit` bytes with "...".
inline constexpr std::size_t kRenderLimit = 80;
std::string render_value(const boost::json::value& v, std::size_t limit = kRenderLimit);
// The cut for the value list of an `enum` failure: long enough for a list of words a format
// defines (a Definition's data types, a registry's categories) to be shown whole.
inline constexpr std::size_t kEnumRenderLimit = 240;
// A JSON string literal of `text`, cut after about `limit` bytes with "...".
std::string render_string(std::string_view text, std::size_t limit = kRenderLimit);
// Appends render_string(text, limit) for a message of which `out` already holds the start (the
// cut counts what `out` holds).
void render_string_into(std::string& out, std::string_view text, std::size_t limit);

// ---- Regular expressions --------------------------------------------------------------------

// Rewrites an ECMA-262 pattern into RE2 syntax with ECMA meanings for `.`, `\s`, `\S`, `\uXXXX`,
// `\u{...}`, `\cX` and named groups. Look-around and back-references have no RE2 form: those
// give an error text.
std::expected<std::string, std::string> ecma_to_re2(std::string_view pattern);

// ---- Document index -------------------------------------------------------------------------

// Where a subschema sits: its resource's base URI, the `$schema` in force ("" when none was
// declared) and its JSON Pointer from the resource root.
struct SubschemaInfo {
  std::string base;
  std::string dialect;
  std::string pointer;
};

struct AnchorTarget {
  const boost::json::value* schema = nullptr;
  bool dynamic = false;  // declared with $dynamicAnchor
};

struct IndexedDocument {
  boost::json::value root;
  // Absolute URI (no fragment) of each resource: the root (by retrieval URI and by `$id`) and
  // every embedded `$id`.
  std::unordered_map<std::string, const boost::json::value*> resources;
  // "<resource URI>#<name>" for each `$anchor` and `$dynamicAnchor`.
  std::unordered_map<std::string, AnchorTarget> anchors;
  // Resource URI -> its `$dynamicAnchor`s (name, subschema), in document order.
  std::unordered_map<std::string, std::vector<std::pair<std::string, const boost::json::value*>>>
      dynamic_anchors;
  // Every subschema reachable through the applicator keywords and `$defs`.
  std::unordered_map<const boost::json::value*, SubschemaInfo> subschemas;
};

// Indexes `document`, whose retrieval URI is `uri` ("" for a schema compiled directly).
std::expected<std::shared_ptr<IndexedDocument>, SchemaError> index_document(boost::json::value document,
                                                                            std::string_view uri);

// A resource or anchor found by URI, with the document that holds it.
struct Located {
  const IndexedDocument* doc = nullptr;
  const boost::json::value* schema = nullptr;
  bool dynamic = false;
};

// The contents of a SchemaRegistry: its documents and the merged URI and anchor tables.
struct RegistryMaps {
  std::vector<std::shared_ptr<const IndexedDocument>> docs;
  std::unordered_map<std::string, Located> resources;
  std::unordered_map<std::string, Located> anchors;
};

// Adds `doc`'s resources and anchors to `maps`; on a clash leaves `maps` unchanged.
std::expected<void, SchemaError> merge_document(RegistryMaps& maps,
                                                std::shared_ptr<const IndexedDocument> doc);

// The registry contents every SchemaRegistry starts from: the draft 2020-12 meta-schemas.
const std::shared_ptr<const RegistryMaps>& builtin_registry_maps();

// The embedded meta-schema texts (generated from platform/metaschemas/).
struct EmbeddedMetaschema {
  std::string_view name;
  std::string_view text;
};
extern const EmbeddedMetaschema kEmbeddedMetaschemas[];
extern const std::size_t kEmbeddedMetaschemaCount;

}  // namespace qv::platform::schema_detail
