// The compiled form of a JSON Schema: a table of subschema nodes, each a list of keywords in
// evaluation order, referring to other nodes by index. Built by json_schema_compile.cpp, walked
// by json_schema_validate.cpp; nothing outside platform/ includes this header.
//
// Invariants: node indices are valid; keyword values point into documents that `docs` keeps
// alive; `unevaluatedItems`/`unevaluatedProperties` come last in a node's keyword list; no cycle
// of in-place applicators (a loop that never moves into the instance) exists.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Property names to nodes: an open-addressing table, at most half full, keyed by a hash of a
// name's length and its first and last bytes (a few loads and multiplies per lookup, where a
// general string hash reads every byte). Probes end at the first empty slot, so a lookup costs
// at most the table's size whatever the instance key.
class NameTable {
 public:
  void add(std::string name, NodeId node) {
    entries_.push_back({std::move(name), node});
    std::size_t size = 8;
    while (size < entries_.size() * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = hash(entries_[i].name) & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }
  bool empty() const { return entries_.empty(); }
  // The node for `name`, or nullptr.
  const NodeId* find(std::string_view name) const {
    if (entries_.empty()) return nullptr;
    for (std::size_t slot = hash(name) & mask_;; slot = (slot + 1) & mask_) {
      const std::uint32_t at = slots_[slot];
      if (at == 0) return nullptr;
      const Entry& e = entries_[at - 1];
      if (e.name.size() == name.size() &&
          std::char_traits<char>::compare(e.name.data(), name.data(), name.size()) == 0) {
        return &e.node;
      }
    }
  }

 private:
  struct Entry {
    std::string name;
    NodeId node;
  };
  static std::size_t hash(std::string_view s) {
    const std::size_t n = s.size();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = p[0] | (std::uint64_t{p[n / 2]} << 8) | (std::uint64_t{p[n - 1]} << 16);
    }
    const std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ n;
    return static_cast<std::size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull >> 32);
  }
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 marks an empty slot
  std::size_t mask_ = 0;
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

// The alternatives of KeywordData by index, so the validator dispatches with a switch.
enum class KwKind : std::uint8_t {
  Type, Enum, Const, NumberBound, MultipleOf, Length, Pattern, ItemCount, UniqueItems, PropertyCount,
  Required, DependentRequired, Ref, AllOf, AnyOf, OneOf, Not, If, DependentSchemas, Items, Contains,
  Properties, PropertyNames, UnevaluatedItems, UnevaluatedProperties, Count
};
template <KwKind K>
using KwAt = std::variant_alternative_t<static_cast<std::size_t>(K), KeywordData>;
static_assert(std::variant_size_v<KeywordData> == static_cast<std::size_t>(KwKind::Count));
static_assert(std::is_same_v<KwAt<KwKind::Type>, KwType> && std::is_same_v<KwAt<KwKind::Enum>, KwEnum> &&
              std::is_same_v<KwAt<KwKind::Const>, KwConst> &&
              std::is_same_v<KwAt<KwKind::NumberBound>, KwNumberBound> &&
              std::is_same_v<KwAt<KwKind::MultipleOf>, KwMultipleOf> &&
              std::is_same_v<KwAt<KwKind::Length>, KwLength> && std::is_same_v<KwAt<KwKind::Pattern>, KwPattern> &&
              std::is_same_v<KwAt<KwKind::ItemCount>, KwItemCount> &&
              std::is_same_v<KwAt<KwKind::UniqueItems>, KwUniqueItems> &&
              std::is_same_v<KwAt<KwKind::PropertyCount>, KwPropertyCount> &&
              std::is_same_v<KwAt<KwKind::Required>, KwRequired> &&
              std::is_same_v<KwAt<KwKind::DependentRequired>, KwDependentRequired> &&
              std::is_same_v<KwAt<KwKind::Ref>, KwRef> && std::is_same_v<KwAt<KwKind::AllOf>, KwAllOf> &&
              std::is_same_v<KwAt<KwKind::AnyOf>, KwAnyOf> && std::is_same_v<KwAt<KwKind::OneOf>, KwOneOf> &&
              std::is_same_v<KwAt<KwKind::Not>, KwNot> && std::is_same_v<KwAt<KwKind::If>, KwIf> &&
              std::is_same_v<KwAt<KwKind::DependentSchemas>, KwDependentSchemas> &&
              std::is_same_v<KwAt<KwKind::Items>, KwItems> && std::is_same_v<KwAt<KwKind::Contains>, KwContains> &&
              std::is_same_v<KwAt<KwKind::Properties>, KwProperties> &&
              std::is_same_v<KwAt<KwKind::PropertyNames>, KwPropertyNames> &&
              std::is_same_v<KwAt<KwKind::UnevaluatedItems>, KwUnevaluatedItems> &&
              std::is_same_v<KwAt<KwKind::UnevaluatedProperties>, KwUnevaluatedProperties>);

struct Keyword {
  KeywordData data;
  KwKind kind() const { return static_cast<KwKind>(data.index()); }
};

struct Node {
  std::vector<Keyword> keywords;
  std::uint32_t resource = 0;  // index into CompiledSchema::resources
  std::int8_t boolean = -1;    // 1: the schema `true`, 0: `false`, -1: an object schema
  bool has_unevaluated = false;
  // A node that applies no subschema and checks nothing but `type`, `minLength` and `maxLength`
  // (most property schemas): the validator settles an instance that passes those checks
  // without entering the node. Set by the compiler once the node's keywords are final.
  bool quick = false;
  std::uint8_t quick_types = 0x7F;  // TypeBit mask; every type when the node has no `type`
  std::uint64_t quick_min_length = 0;
  std::uint64_t quick_max_length = UINT64_MAX;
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
