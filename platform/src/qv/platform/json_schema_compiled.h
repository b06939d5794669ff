// The compiled form of a JSON Schema: a table of subschema nodes, each a list of keywords in
// evaluation order, referring to other nodes by index. Built by json_schema_compile.cpp, walked
// by the validator's walk (json_schema_walk.h), which callers outside platform/ instantiate for
// their own document views; nothing else outside platform/ includes this header.
//
// Invariants: node indices are valid; keyword values point into documents that `docs` keeps
// alive; `unevaluatedItems`/`unevaluatedProperties` come last in a node's keyword list; no cycle
// of in-place applicators (a loop that never moves into the instance) exists; a node's `quick`
// and `ref_only` summaries are set once, after compilation, and agree with its keywords.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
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

#include "qv/platform/json_name_key.h"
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

// Property names to nodes: an open-addressing table of NameKeys, built once by `seal` after
// the last `add`. For up to kPerfectLimit names a multiplier is searched that gives every name
// its own slot (schemas list a few dozen properties), so a lookup is one hash, one slot and one
// comparison; larger tables, or names no multiplier separates, use linear probing in a table
// at most half full, which ends at the first empty slot. Building takes time linear in the
// number of names (the search is bounded by kPerfectLimit).
class NameTable {
 public:
  void add(std::string name, NodeId node) { entries_.push_back({NameKey::of(name), std::move(name), node}); }
  // Builds the slots; call once every name is added (before that, lookups find nothing).
  void seal() {
    unsigned bits = 3;
    while ((std::size_t{1} << bits) < entries_.size() * 2) ++bits;
    if (entries_.size() <= kPerfectLimit) {
      for (unsigned extra = 0; extra < 4; ++extra) {
        for (std::uint64_t seed = 0; seed < 64; ++seed) {
          if (place(bits + extra, 0x9E3779B97F4A7C15ull + seed * 0x632BE59BD9B4E019ull, true)) return;
        }
      }
    }
    place(bits, 0x9E3779B97F4A7C15ull, false);
  }
  bool empty() const { return entries_.empty(); }
  // The node for `name`, or nullptr.
  const NodeId* find(std::string_view name) const { return find(name, NameKey::of(name)); }
  // Same, with `key` made from `name` beforehand.
  const NodeId* find(std::string_view name, const NameKey& key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key.same_words(key) &&
          (key.size <= 16 ||
           std::char_traits<char>::compare(entries_[slot.entry].name.data(), name.data(), key.size) == 0)) {
        return &slot.node;
      }
      if (perfect_ || slot.entry == kEmpty) return nullptr;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Entry {
    NameKey key;
    std::string name;
    NodeId node;
  };
  // A slot repeats its entry's key and node, so a lookup reads one slot; an empty slot's key
  // has a size no name has.
  struct Slot {
    NameKey key{0, 0, SIZE_MAX};
    NodeId node = 0;
    std::uint32_t entry = kEmpty;
  };
  std::size_t home(const NameKey& k) const {
    const std::uint64_t mixed = k.head ^ (k.tail * 0xC2B2AE3D27D4EB4Full) ^ k.size;
    return static_cast<std::size_t>((mixed * multiplier_) >> shift_);
  }
  static constexpr std::size_t kPerfectLimit = 128;
  // Places every entry in a table of 2^bits slots: `exact` fails at the first entry whose home
  // slot is taken; otherwise entries probe onward from their home slot.
  bool place(unsigned bits, std::uint64_t multiplier, bool exact) {
    multiplier_ = multiplier | 1;
    shift_ = 64 - bits;
    mask_ = (std::size_t{1} << bits) - 1;
    perfect_ = exact;
    slots_.assign(mask_ + 1, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = home(entries_[i].key);
      while (slots_[at].entry != kEmpty) {
        if (exact) return false;
        at = (at + 1) & mask_;
      }
      slots_[at] = {entries_[i].key, entries_[i].node, static_cast<std::uint32_t>(i)};
    }
    return true;
  }
  std::vector<Entry> entries_;
  // An empty table has two empty slots (any hash under `shift_` 63 lands on one), so lookups
  // need no emptiness test.
  std::vector<Slot> slots_ = {Slot{}, Slot{}};
  std::uint64_t multiplier_ = 1;
  unsigned shift_ = 63;
  std::size_t mask_ = 1;
  bool perfect_ = false;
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
// A pattern that is "^" followed by literal characters only (the extension-member convention
// "^x-") matches exactly the texts that begin with those characters; `prefix` then holds them
// and the validator tests it without the regular expression.
struct KwPattern {
  std::shared_ptr<const RE2> re;
  std::string source;
  std::optional<std::string> prefix;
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
  std::vector<NameKey> keys;  // of `names`, in the same order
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
  std::vector<NameKey> keys;  // of the property names of `schemas`, in the same order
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
  std::optional<std::string> prefix;  // as in KwPattern
  NodeId node;
};
// properties, patternProperties and additionalProperties together: one pass over the members.
struct KwProperties {
  NameTable named;
  std::vector<PatternNode> patterns;
  std::optional<NodeId> additional;
  bool prefix_patterns_only = true;  // every pattern has a literal prefix (or there is none)
  bool named_skip_patterns = true;   // no pattern matches a name of `named`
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
  // A node that applies no subschema and checks nothing but `type`, `minLength`, `maxLength`
  // and an `enum` of texts (most property schemas, and word lists such as a data type): the
  // validator settles an instance that passes those checks without entering the node. Set by
  // the compiler once the node's keywords are final.
  bool quick = false;
  std::uint8_t quick_types = 0x7F;  // TypeBit mask; every type when the node has no `type`
  bool quick_lengths = false;       // has `minLength` or `maxLength`
  bool quick_has_words = false;     // has an `enum` whose values are all texts: `quick_words`
  std::uint64_t quick_min_length = 0;
  std::uint64_t quick_max_length = UINT64_MAX;
  std::vector<std::string_view> quick_words;  // views into the schema document, kept alive
  // A node whose only keyword is a `$ref` with a fixed target (`{"$ref": "#/$defs/Item"}`): the
  // validator accounts for it and goes on to `ref_target` without applying it as a keyword.
  bool ref_only = false;
  NodeId ref_target = 0;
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
