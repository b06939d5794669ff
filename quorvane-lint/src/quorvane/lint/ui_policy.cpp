/*
 * Reads the embedded UI policy document into a typed UiPolicy and answers widget and data-type
 * questions from it. read_ui_policy parses the text strictly, which also yields a table of keys
 * repeated within one object, keyed by that object's JSON Pointer. A Reader then walks the value
 * top-down: the root record first, then the components sequence, the inputComponents map and the
 * responsive record. Each step stops at the first error and returns it as text. Every child value
 * is paired with a pointer extended from its parent's, so a record can look itself up in the
 * duplicate table. ui_policy reads the embedded copy once into a function-local static, and the
 * lookup functions below consult only that copy.
 */
#include "quorvane/lint/ui_policy.h"

#include <array>
#include <span>
#include <stdexcept>

#include <boost/json.hpp>

#include "qv/platform/json.h"
#include "qv/platform/json_strict.h"
#include "qv/specs/embedded.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

// Name under which qv::specs::find_spec looks up the embedded document.
constexpr std::string_view kPolicyFile = "ui-policy.json";

using Duplicates = std::map<std::string, std::vector<std::string>, std::less<>>;
using Error = std::string;

// How a value of the wrong type is named in a type error.
std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
    case json::kind::uint64: return "integer `" + qv::platform::json_number_text(v) + "`";
    case json::kind::double_: return "floating point `" + qv::platform::json_number_text(v) + "`";
    case json::kind::string: {
      std::string out = "string ";
      qv::platform::append_json_string(out, v.get_string());
      return out;
    }
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  // Every boost::json kind is handled by the switch, so this return is reached only for a kind
  // value outside those enumerators.
  return "value";
}

// For example, a `true` found where a sequence belongs gives "invalid type: boolean `true`,
// expected a sequence".
Error invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// One record position being read: the value and its JSON Pointer (for the duplicate table).
struct Node {
  // Borrowed from the parsed document, so a Node must not outlive the value that read_ui_policy
  // parsed.
  const json::value& value;
  // Empty at the root; each level appends one token through append_pointer_token, the same form
  // the duplicate table is keyed by.
  std::string pointer;
};

// Holds no state but a reference to the duplicate table. Each reading method returns either the
// typed value or the first error met, and the callers pass that error up unchanged.
class Reader {
 public:
  explicit Reader(const Duplicates& duplicates) : duplicates_(duplicates) {}

  // The field values of a record, in the declared order. `name` is the record's type name, used
  // in the error texts ("struct UiPolicy with 3 elements").
  std::expected<std::vector<Node>, Error> record(const Node& node, std::string_view name,
                                                 std::span<const std::string_view> fields) const {
    // Built before either form is tried, because both the length error and the type error quote
    // it; three fields named UiPolicy give "struct UiPolicy with 3 elements", one field gives
    // "element".
    const std::string expectation = "struct " + std::string(name) + " with " +
                                    std::to_string(fields.size()) +
                                    (fields.size() == 1 ? " element" : " elements");
    std::vector<Node> out;
    // Array form: values are taken by position and the length must match exactly, so a two-element
    // array for UiPolicy fails with "invalid length 2, expected struct UiPolicy with 3 elements".
    if (const auto* arr = node.value.if_array()) {
      if (arr->size() != fields.size()) {
        return std::unexpected("invalid length " + std::to_string(arr->size()) + ", expected " +
                               expectation);
      }
      for (std::size_t i = 0; i < arr->size(); ++i) {
        std::string p = node.pointer;
        qv::platform::append_pointer_token(p, std::to_string(i));
        out.push_back({(*arr)[i], std::move(p)});
      }
      return out;
    }
    const auto* obj = node.value.if_object();
    if (!obj) return std::unexpected(invalid_type(node.value, "struct " + std::string(name)));
    // A repeated key is refused only when it is one of this record's declared fields; repeats of
    // unknown keys pass. This check runs before the missing-field check, so a duplicate error
    // takes precedence.
    if (auto it = duplicates_.find(node.pointer); it != duplicates_.end()) {
      for (const auto& key : it->second) {
        for (auto f : fields) {
          if (f == key) return std::unexpected("duplicate field `" + key + "`");
        }
      }
    }
    // Only declared fields are looked up, so unknown keys are skipped. When several fields are
    // absent, the first one in declared order is the one reported.
    for (auto f : fields) {
      const json::value* v = obj->if_contains(json::string_view(f.data(), f.size()));
      if (!v) return std::unexpected("missing field `" + std::string(f) + "`");
      std::string p = node.pointer;
      qv::platform::append_pointer_token(p, f);
      out.push_back({*v, std::move(p)});
    }
    return out;
  }

  // An empty array gives an empty set. Repeated names collapse into one entry, and the first
  // non-string element ends the read.
  std::expected<NameSet, Error> name_set(const Node& node) const {
    const auto* arr = node.value.if_array();
    if (!arr) return std::unexpected(invalid_type(node.value, "a sequence"));
    NameSet out;
    for (const auto& e : *arr) {
      const auto* s = e.if_string();
      if (!s) return std::unexpected(invalid_type(e, "a string"));
      out.emplace(s->data(), s->size());
    }
    return out;
  }

  // Only a JSON boolean is accepted; numbers such as 0 or 1 produce a type error.
  std::expected<bool, Error> boolean(const Node& node) const {
    if (!node.value.is_bool()) return std::unexpected(invalid_type(node.value, "a boolean"));
    return node.value.get_bool();
  }

  // A JSON object read as a map: the parser already kept the later of two equal keys.
  template <class Value, class ReadValue>
  std::expected<std::map<std::string, Value, std::less<>>, Error> map(const Node& node,
                                                                       ReadValue read_value) const {
    // The element reader's error is returned as it stands, without the key it came from, and the
    // values are read in the object's own member order.
    const auto* obj = node.value.if_object();
    if (!obj) return std::unexpected(invalid_type(node.value, "a map"));
    std::map<std::string, Value, std::less<>> out;
    for (const auto& member : *obj) {
      std::string p = node.pointer;
      qv::platform::append_pointer_token(p, member.key());
      auto v = read_value(Node{member.value(), std::move(p)});
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::string(member.key()), std::move(*v));
    }
    return out;
  }

  // The indexes into `f` follow the order of kFields: 0 strictDataTypes, 1 authoringDataTypes, 2
  // requiresOptions. Every field is read before any assignment, so nothing partial is returned.
  std::expected<InputComponentPolicy, Error> input_component(const Node& node) const {
    static constexpr std::array<std::string_view, 3> kFields{"strictDataTypes", "authoringDataTypes",
                                                             "requiresOptions"};
    auto f = record(node, "InputComponentPolicy", kFields);
    if (!f) return std::unexpected(std::move(f.error()));
    InputComponentPolicy out;
    auto strict = name_set((*f)[0]);
    if (!strict) return std::unexpected(std::move(strict.error()));
    auto authoring = name_set((*f)[1]);
    if (!authoring) return std::unexpected(std::move(authoring.error()));
    auto requires_options = boolean((*f)[2]);
    if (!requires_options) return std::unexpected(std::move(requires_options.error()));
    out.strict_data_types = std::move(*strict);
    out.authoring_data_types = std::move(*authoring);
    out.requires_options = *requires_options;
    return out;
  }

  std::expected<ResponsivePolicy, Error> responsive(const Node& node) const {
    static constexpr std::array<std::string_view, 3> kFields{"forbiddenKeys", "baseAllowedProps",
                                                             "allowedPropsByComponent"};
    auto f = record(node, "ResponsivePolicy", kFields);
    if (!f) return std::unexpected(std::move(f.error()));
    ResponsivePolicy out;
    auto forbidden = name_set((*f)[0]);
    if (!forbidden) return std::unexpected(std::move(forbidden.error()));
    auto base = name_set((*f)[1]);
    if (!base) return std::unexpected(std::move(base.error()));
    // Each component name maps to its own name set, read with the same rules as the two sets
    // above.
    auto by_component = map<NameSet>((*f)[2], [this](const Node& n) { return name_set(n); });
    if (!by_component) return std::unexpected(std::move(by_component.error()));
    out.forbidden_keys = std::move(*forbidden);
    out.base_allowed_props = std::move(*base);
    out.allowed_props_by_component = std::move(*by_component);
    return out;
  }

  // With a single field, the array form of this record is a one-element array holding the name.
  std::expected<ComponentPolicy, Error> component(const Node& node) const {
    static constexpr std::array<std::string_view, 1> kFields{"name"};
    auto f = record(node, "ComponentPolicy", kFields);
    if (!f) return std::unexpected(std::move(f.error()));
    const auto* s = (*f)[0].value.if_string();
    if (!s) return std::unexpected(invalid_type((*f)[0].value, "a string"));
    return ComponentPolicy{std::string(*s)};
  }

  // The root record. Its errors are reported in field order: components first, then
  // inputComponents, then responsive.
  std::expected<UiPolicy, Error> policy(const Node& root) const {
    static constexpr std::array<std::string_view, 3> kFields{"components", "inputComponents",
                                                             "responsive"};
    auto f = record(root, "UiPolicy", kFields);
    if (!f) return std::unexpected(std::move(f.error()));
    UiPolicy out;
    const Node& components = (*f)[0];
    const auto* arr = components.value.if_array();
    // Unlike inputComponents, the catalog must be a sequence. Each entry's pointer ends in its
    // index, and the entries keep the document's order.
    if (!arr) return std::unexpected(invalid_type(components.value, "a sequence"));
    for (std::size_t i = 0; i < arr->size(); ++i) {
      std::string p = components.pointer;
      qv::platform::append_pointer_token(p, std::to_string(i));
      auto c = component(Node{(*arr)[i], std::move(p)});
      if (!c) return std::unexpected(std::move(c.error()));
      out.components.push_back(std::move(*c));
    }
    auto inputs = map<InputComponentPolicy>((*f)[1], [this](const Node& n) { return input_component(n); });
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    out.input_components = std::move(*inputs);
    auto resp = responsive((*f)[2]);
    if (!resp) return std::unexpected(std::move(resp.error()));
    out.responsive = std::move(*resp);
    return out;
  }

 private:
  const Duplicates& duplicates_;
};

// Both failure paths throw std::logic_error with the same prefix, one naming absence and the other
// quoting the reader's error.
UiPolicy load_embedded_policy() {
  auto text = qv::specs::find_spec(kPolicyFile);
  if (!text) throw std::logic_error("specs/ui-policy.json must be valid UI policy JSON: not embedded");
  auto policy = read_ui_policy(*text);
  if (!policy) {
    throw std::logic_error("specs/ui-policy.json must be valid UI policy JSON: " + policy.error());
  }
  return std::move(*policy);
}

}  // namespace

// A parser failure returns the parser's own message unchanged. Otherwise the read starts at the
// root with an empty pointer, while `parsed` still owns both the value and the duplicate table
// that the Reader borrows.
std::expected<UiPolicy, std::string> read_ui_policy(std::string_view text) {
  auto parsed = qv::platform::parse_json_strict(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Reader reader(parsed->duplicate_keys);
  return reader.policy(Node{parsed->value, std::string()});
}

const UiPolicy& ui_policy() {
  // Initialised on the first call only. If loading throws, the static stays uninitialised and the
  // next call tries again, as the language specifies for a local static.
  static const UiPolicy policy = load_embedded_policy();
  return policy;
}

// The returned pointer refers into the static policy, so it stays valid for the rest of the
// process.
const InputComponentPolicy* input_component_policy(std::string_view name) {
  const auto& inputs = ui_policy().input_components;
  auto it = inputs.find(name);
  return it == inputs.end() ? nullptr : &it->second;
}

DataTypeCompatibility data_type_compatibility(std::string_view name, std::string_view data_type) {
  const InputComponentPolicy* policy = input_component_policy(name);
  if (!policy) return DataTypeCompatibility::NoPolicy;
  // The strict set is checked first, so a type listed in both sets counts as Strict rather than
  // Authoring.
  if (policy->strict_data_types.contains(data_type)) return DataTypeCompatibility::Strict;
  if (policy->authoring_data_types.contains(data_type)) return DataTypeCompatibility::Authoring;
  return DataTypeCompatibility::Incompatible;
}

}  // namespace quorvane::lint
