// The UI policy: which component types exist, which Definition data types each input component
// binds to (strictly, or only loosely while authoring), which inputs need a choice list, and which
// properties a `responsive` override may set. Read once per process from the embedded document
// specs/ui-policy.json and consulted by the per-node component checks and the Theme pass.
//
// The document is read strictly, as a typed record: every field of a record is required, a field
// named twice is refused, unknown keys are skipped, and a record may also be written as an array
// of its field values in order. Maps keep the later of two equal keys. Name sets compare texts
// exactly (byte for byte, case-sensitive).
//
// A policy that does not read is a defect of the build, not a lint finding: `ui_policy` then
// throws std::logic_error, which the module boundary turns into the panic exception.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::lint {

using NameSet = std::set<std::string, std::less<>>;

struct ComponentPolicy {
  std::string name;
};

struct InputComponentPolicy {
  NameSet strict_data_types;     // document key strictDataTypes
  NameSet authoring_data_types;  // document key authoringDataTypes
  bool requires_options = false; // document key requiresOptions
};

struct ResponsivePolicy {
  NameSet forbidden_keys;                                           // forbiddenKeys
  NameSet base_allowed_props;                                       // baseAllowedProps
  std::map<std::string, NameSet, std::less<>> allowed_props_by_component;  // allowedPropsByComponent
};

struct UiPolicy {
  // The component catalog. Kept as read; no check consults it (the component checks have their
  // own fixed list of builtin names).
  std::vector<ComponentPolicy> components;
  std::map<std::string, InputComponentPolicy, std::less<>> input_components;  // inputComponents
  ResponsivePolicy responsive;
};

enum class DataTypeCompatibility { Strict, Authoring, Incompatible, NoPolicy };

// Reads a UI policy document text. The error is the reader's: "missing field `{}`",
// "duplicate field `{}`", "invalid length {}, expected struct UiPolicy with 3 elements" (and
// likewise for the other records), "invalid type: ..., expected ..." or the JSON parser's message.
std::expected<UiPolicy, std::string> read_ui_policy(std::string_view text);

// The process-wide policy, read from the embedded document on the first call.
const UiPolicy& ui_policy();

// The `inputComponents` entry of the component `name`, or nullptr when it is no input component.
const InputComponentPolicy* input_component_policy(std::string_view name);

// How well a widget fits a data type; the Component checks and the Theme pass's widget checks
// both ask this (their "widget compatibility level": Strict, Authoring, Incompatible, NoPolicy).
// NoPolicy when `name` has no `inputComponents` entry; otherwise Strict when `data_type` is in its
// strict set (consulted first), Authoring when in its authoring set, else Incompatible.
DataTypeCompatibility data_type_compatibility(std::string_view name, std::string_view data_type);

}  // namespace quorvane::lint
