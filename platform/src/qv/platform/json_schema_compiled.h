// The compiled form of a JSON Schema: a table of subschema nodes, each a list of keywords in
// evaluation order, referring to other nodes by index. Built by json_schema_compile.cpp, walked
// by json_schema_validate.cpp; nothing outside platform/ includes this header.
//
// Invariants: node indices are valid; keyword values point into documents that `docs` keeps
// alive; `unevaluatedItems`/`unevaluatedProperties` come last in a node's keyword list; no cycle
// of in-place applicators (a loop that never moves into the instance) exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <re2/re2.h>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_detail.h"

namespace qv::platform::schema_detail {

using NodeId = std::uint32_t;

// Bits of the `type` keyword.
enum TypeBit : std::uint8_t {
  kTypeNull = 1,
  kTypeBoolean = 2,
  kTypeObject = 4,
  kTypeArray = 8,
  kTypeNumber = 16,
  kTypeString = 32,
  kTypeInteger = 64,
};

// Property names to nodes. Schemas list a handful of properties, where comparing lengths and
// bytes in a short vector beats hashing every instance key; long lists get a hash index.
class NameTable {
 public:
  void add(std::string name, NodeId node) {
    entries_.emplace_back(std::move(name), node);
    if (entries_.size() > kLinearLimit) {
      index_.clear();
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
  }
  bool empty() const { return entries_.empty(); }
  // The node for `name`, or nullptr.
  const NodeId* find(std::string_view name) const {
    if (entries_.size() > kLinearLimit) {
      const auto it = index_.find(name);
      return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& [key, node] : entries_) {
      if (key.size() == name.size() &&
          std::char_traits<char>::compare(key.data(), name.data(), name.size()) == 0) {
        return &node;
      }
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kLinearLimit = 12;
  std::vector<std::pair<std::string, NodeId>> entries_;
  std::unordered_map<std::string_view, std::size_t>
      index_;  // views into entries_ (stable: built after each add)
};

struct KwType {
  std::uint8_t mask;
};
struct KwEnum {
  std::vector<const boost::json::value*> values;
  const boost::json::value* source;  // the enum array, for messages
};
struct KwConst {
  const boost::json::value* value;
};
struct KwNumberBound {
  enum Which : std::uint8_t { kMinimum, kExclusiveMinimum, kMaximum, kExclusiveMaximum } which;
  const boost::json::value* bound;
};
struct KwMultipleOf {
  const boost::json::value* divisor;
};
struct KwLength {
  bool is_max;
  std::uint64_t limit;
};
struct KwPattern {
  std::shared_ptr<const RE2> re;
  std::string source;
};
struct KwItemCount {
  bool is_max;
  std::uint64_t limit;
};
struct KwUniqueItems {};
struct KwPropertyCount {
  bool is_max;
  std::uint64_t limit;
};
struct KwRequired {
  std::vector<std::string> names;
};
struct KwDependentRequired {
  std::vector<std::pair<std::string, std::vector<std::string>>> dependencies;
};
// $ref and $dynamicRef. A dynamic reference names a list of CompiledSchema::dynamic_targets:
// the nodes of every reachable resource that declares the same $dynamicAnchor; the outermost
// such resource in the dynamic scope wins, else `target`.
struct KwRef {
  NodeId target;
  bool dynamic_keyword;       // spelled $dynamicRef
  std::int32_t dynamic = -1;  // index into CompiledSchema::dynamic_targets, -1: static
};
struct KwAllOf {
  std::vector<NodeId> nodes;
};
struct KwAnyOf {
  std::vector<NodeId> nodes;
};
struct KwOneOf {
  std::vector<NodeId> nodes;
};
struct KwNot {
  NodeId node;
};
struct KwIf {
  NodeId condition;
  std::optional<NodeId> then_node, else_node;
};
struct KwDependentSchemas {
  std::vector<std::pair<std::string, NodeId>> schemas;
};
// prefixItems and items together: items applies after the prefix.
struct KwItems {
  std::vector<NodeId> prefix;
  std::optional<NodeId> rest;
};
struct KwContains {
  NodeId node;
  std::uint64_t min;
  std::optional<std::uint64_t> max;
  bool min_explicit;
};
struct PatternNode {
  std::shared_ptr<const RE2> re;
  std::string source;
  NodeId node;
};
// properties, patternProperties and additionalProperties together: one pass over the members.
struct KwProperties {
  NameTable named;
  std::vector<PatternNode> patterns;
  std::optional<NodeId> additional;
};
struct KwPropertyNames {
  NodeId node;
};
struct KwUnevaluatedItems {
  NodeId node;
};
struct KwUnevaluatedProperties {
  NodeId node;
};

using KeywordData =
    std::variant<KwType, KwEnum, KwConst, KwNumberBound, KwMultipleOf, KwLength, KwPattern, KwItemCount,
                 KwUniqueItems, KwPropertyCount, KwRequired, KwDependentRequired, KwRef, KwAllOf, KwAnyOf,
                 KwOneOf, KwNot, KwIf, KwDependentSchemas, KwItems, KwContains, KwProperties, KwPropertyNames,
                 KwUnevaluatedItems, KwUnevaluatedProperties>;

struct Keyword {
  KeywordData data;
};

struct Node {
  std::vector<Keyword> keywords;
  std::uint32_t resource = 0;  // index into CompiledSchema::resources
  std::int8_t boolean = -1;    // 1: the schema `true`, 0: `false`, -1: an object schema
  bool has_unevaluated = false;
  std::string location;  // "<base URI>#<JSON Pointer>"
};

struct CompiledSchema {
  std::vector<Node> nodes;
  NodeId root = 0;
  std::vector<std::string> resources;  // base URI of each resource, by index
  // Per $dynamicAnchor name used by a dynamic reference: resource -> node of that anchor.
  std::vector<std::unordered_map<std::uint32_t, NodeId>> dynamic_targets;
  SchemaOptions options;
  // Keeps alive every document the nodes point into.
  std::shared_ptr<const IndexedDocument> root_doc;
  std::shared_ptr<const RegistryMaps> registry;
};

// Compiles `schema` against `registry`.
std::expected<std::unique_ptr<CompiledSchema>, SchemaError> compile_schema(
    const boost::json::value& schema, std::shared_ptr<const RegistryMaps> registry,
    const SchemaOptions& options);

}  // namespace qv::platform::schema_detail
