#include "quorvane/lint/pass_mapping.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv/platform/unicode.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"
#include "quorvane/lint/tree.h"
#include "quorvane/runtime_mapping/wire_json.h"
#include "quorvane/zux_analysis.h"
#include "zux/evaluator/builtins/catalog.h"
#include "zux/parser.h"
#include "qv/platform/json.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

using qv::platform::member;
using qv::platform::text_of;

// One target the document writes: a defaults member or a rule's targetPath.
struct TargetWrite {
  std::string path;      // normalized: segment texts joined with "."; an inner rule's as written
  std::string location;  // the diagnostic path of the write
  bool from_rule = false;
  // What writes are compared by: the scope (the output object the write lands in: 0 for the
  // document's output, one per array rule for the objects its inner rules build) and the path
  // inside it, so that inner rules meet only the writes of their own element.
  std::string key;
  std::size_t scope = 0;
};

// The scope key of a write: the scope's number, a separator that no path holds, the path.
std::string write_key(std::size_t scope, std::string_view path) {
  return fmt::format("{}\x1f{}", scope, path);
}

// Where the writes of an array rule's inner rules land: the output object its "each" elements or
// its "indexed" picks make, below the rule's own target; inner rules of any other mode never run.
struct WriteScope {
  std::size_t id = 0;
  bool runs = true;
};

// One scope's place: its enclosing scope and the array rule's normalized target there, "[*]"
// after it for "each" elements. Kept per scope rather than as whole prefixes, so that deeply
// nested inner rules cost memory in proportion to the document, not to its depth times its size.
struct ScopePlace {
  std::size_t parent = 0;
  std::string target;
  bool each = false;
  bool indexed = false;  // the objects an "indexed" array's picks make
};

enum class TransformClass : std::uint8_t { Static, Hinted, NonStatic, Omitted };

// What a `required` member says: true and the text "true" require, false, the text "false" and
// any other JSON value do not, any other text is an expression.
enum class Requiredness : std::uint8_t { Optional, Required, Dynamic };

Requiredness requiredness_of(const json::value& required) {
  if (required.is_bool()) return required.get_bool() ? Requiredness::Required : Requiredness::Optional;
  const json::string* text = required.if_string();
  if (text == nullptr) return Requiredness::Optional;
  const std::string_view trimmed = qv::platform::trim_white_space(std::string_view(*text));
  if (trimmed == "true") return Requiredness::Required;
  if (trimmed == "false") return Requiredness::Optional;
  return Requiredness::Dynamic;
}

// The requiredness table of the paired Definition: its items' own `required`, then every bind's
// (array form by `path`, object form by member name) in document order.
void collect_requiredness(const json::value& definition, const ItemIndex& items,
                          std::unordered_map<std::string, Requiredness>& out) {
  for (const ItemIndexEntry& entry : items.entries()) {
    if (const json::value* required = member(*entry.item, "required")) {
      out.insert_or_assign(canonical_item_path(entry.key_path), requiredness_of(*required));
    }
  }
  const json::value* binds = member(definition, "binds");
  if (binds == nullptr) return;
  if (const json::array* list = binds->if_array()) {
    for (const json::value& bind : *list) {
      auto path = text_of(member(bind, "path"));
      const json::value* required = member(bind, "required");
      if (path && required) out.insert_or_assign(canonical_item_path(*path), requiredness_of(*required));
    }
  } else if (const json::object* object = binds->if_object()) {
    for (const auto& entry : *object) {
      if (!entry.value().is_object()) continue;
      if (const json::value* required = entry.value().get_object().if_contains("required")) {
        out.insert_or_assign(canonical_item_path(entry.key()), requiredness_of(*required));
      }
    }
  }
}

struct RequirednessVerdict {
  // Dynamic: a source's `required` is an expression, whose value only evaluation knows.
  enum class Kind : std::uint8_t { NotChecked, NotStatic, Mixed, Derived, Dynamic };
  Kind kind = Kind::NotChecked;
  bool required = false;  // Derived
};

struct MappingLintContext {
  std::string format;
  std::vector<LintDiagnostic> diagnostics;
  std::vector<TargetWrite> writes;
  // The writes of the reverse run (the source paths of the rules that run backwards), in the same
  // form; only in documents that run in reverse.
  std::vector<TargetWrite> reverse_writes;
  std::optional<ItemIndex> item_index;
  const json::value* document = nullptr;
  std::vector<ScopePlace> scopes = {ScopePlace{}};  // indexed by scope; 0 is the document's output
  // The requiredness of each Definition item the item or its binds state, by the
  // canonical_item_path of the item (so indexed and wildcard spellings meet), as evaluation
  // merges it: a bind's `required` replaces the item's own, a later bind an earlier one. Items
  // absent here are optional.
  std::unordered_map<std::string, Requiredness> requiredness;
};

void report(MappingLintContext& context, LintCode code, std::string path, std::string message) {
  context.diagnostics.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

std::string normalized_target(const LintPath& segments) { return fmt::format("{}", fmt::join(segment_texts(segments), ".")); }

bool has_projection_hint(const json::value& rule) {
  const json::value* projection = member(rule, "projection");
  if (projection == nullptr || !projection->is_object()) return false;
  return projection->get_object().contains("targetType") || projection->get_object().contains("targetEnum");
}

// The kinds of JSON value a type word (a Definition dataType, or a coerce's `from`) stands for.
enum class ValueFamily : std::uint8_t { Text, Number, Integer, Boolean, Array, Object, Unknown };

ValueFamily value_family(std::string_view type) {
  if (type == "string" || type == "text" || type == "choice" || type == "date" || type == "dateTime" ||
      type == "datetime" || type == "time" || type == "uri") {
    return ValueFamily::Text;
  }
  if (type == "integer") return ValueFamily::Integer;
  if (type == "decimal" || type == "number") return ValueFamily::Number;
  if (type == "boolean") return ValueFamily::Boolean;
  if (type == "multiChoice" || type == "array") return ValueFamily::Array;
  if (type == "money" || type == "attachment") return ValueFamily::Object;
  return ValueFamily::Unknown;
}

// Whether a "coerce" rule gives back in reverse what its source held. Without a `reverse` the
// reverse run applies the same coercion to the target's value and writes the result at the
// source: the source's value survives only when the coercion leaves values of its kind as they
// are (a number coerced to "string" comes back as its text). The source's kind is the coerce's
// own `from`, else that of the Definition item the rule reads, else unknown (no verdict).
bool is_lossy_coerce(const json::value* coerce, ValueFamily item_family) {
  if (coerce == nullptr) return false;
  auto from = coerce->is_object() ? text_of(member(*coerce, "from")) : std::nullopt;
  auto to = coerce->is_string() ? std::optional<std::string_view>(coerce->get_string()) : text_of(member(*coerce, "to"));
  if (!to) return false;
  if (from && ((*from == "money" && *to == "number") || (*from == "datetime" && *to == "date"))) return true;
  const ValueFamily family = from ? value_family(*from) : item_family;
  if (family == ValueFamily::Unknown) return false;
  if (*to == "string" || *to == "date" || *to == "datetime") return family != ValueFamily::Text;
  if (*to == "number") return family != ValueFamily::Number && family != ValueFamily::Integer;
  if (*to == "integer") return family != ValueFamily::Integer;
  if (*to == "boolean") return family != ValueFamily::Boolean;
  if (*to == "array") return family != ValueFamily::Array;
  return false;
}

bool emits(const json::value& rule) {
  const json::value* projection = member(rule, "projection");
  const json::value* emit = projection ? member(*projection, "emit") : nullptr;
  return !(emit && emit->is_bool() && !emit->get_bool());
}

TransformClass classify_transform(const json::value& rule, std::string_view transform, bool emitting) {
  if (!emitting || transform == "drop") return TransformClass::Omitted;
  if (has_projection_hint(rule)) return TransformClass::Hinted;
  if (transform == "preserve" || transform == "valueMap") return TransformClass::Static;
  if (transform == "coerce" && rule.get_object().contains("coerce")) return TransformClass::Static;
  return TransformClass::NonStatic;
}

// Whether one enum element fits the projection's target type.
bool enum_element_fits(std::string_view type, const json::value& element) {
  if (type == "string" || type == "date" || type == "datetime" || type == "money") return element.is_string();
  if (type == "number") return element.is_number();
  if (type == "integer") return element.is_int64() || element.is_uint64();
  if (type == "boolean") return element.is_bool();
  if (type == "array") return element.is_array();
  if (type == "object") return element.is_object();
  return true;
}

// Resolves a Mapping source path against the Definition as resolve_item_path does, and a path
// that reaches into the object a money or attachment field holds (a money answer's "amount", an
// attachment's "url") as that field: the run reads and writes such parts as parts of the answer.
// A path into any other field's value still names no item: that value has no members.
std::expected<const ItemIndexEntry*, std::string> resolve_source_item(std::string_view path, const ItemIndex& index) {
  auto resolved = resolve_item_path(path, index, false);
  if (!resolved || *resolved != nullptr) return resolved;
  // The path names no item: walk it again to the first key no item has, and look at the item
  // before it (resolve_item_path stops at the same key).
  auto segments = parse_reference_path(path, false);
  const ItemIndexEntry* none = nullptr;
  if (!segments) return none;
  std::string accumulated;
  const ItemIndexEntry* current = nullptr;
  for (const LintPathSegment& segment : *segments) {
    if (segment.kind != LintPathSegment::Kind::Key && segment.kind != LintPathSegment::Kind::BracketKey) continue;
    if (!accumulated.empty()) accumulated += '.';
    accumulated += segment.text;
    const ItemIndexEntry* next = index.find_path(accumulated);
    if (next != nullptr) {
      current = next;
      continue;
    }
    if (current == nullptr) return none;
    const bool is_field = text_of(member(*current->item, "type")) == std::optional<std::string_view>("field");
    const auto data_type = text_of(member(*current->item, "dataType"));
    const bool holds_object = data_type && (*data_type == "money" || *data_type == "attachment");
    return is_field && holds_object ? current : none;
  }
  return none;
}

// `conditional`: the rule's `condition` decides whether it writes (not so for an "indexed" array's
// inner rule, whose condition the run never reads).
RequirednessVerdict derive_requiredness(const MappingLintContext& context, const json::value& rule,
                                        std::string_view transform, const std::optional<std::string>& scope,
                                        bool conditional) {
  using Kind = RequirednessVerdict::Kind;
  if (!context.item_index) return {Kind::NotChecked};
  if (conditional && text_of(member(rule, "condition"))) return {Kind::NotStatic};
  if (classify_transform(rule, transform, true) == TransformClass::NonStatic) return {Kind::NotStatic};
  std::vector<std::string> sources;
  if (auto source = text_of(member(rule, "sourcePath"))) sources.push_back(join_rule_path(scope, *source));
  if (const json::value* projection = member(rule, "projection")) {
    if (const json::value* paths = member(*projection, "sourcePaths"); paths && paths->is_array()) {
      for (const json::value& p : paths->get_array()) {
        if (p.is_string()) sources.push_back(join_rule_path(scope, p.get_string()));
      }
    }
  }
  if (sources.empty()) return {Kind::NotChecked};
  std::size_t required = 0;
  std::vector<std::string_view> items;
  for (const std::string& source : sources) {
    auto resolved = resolve_source_item(source, *context.item_index);
    if (!resolved || *resolved == nullptr) return {Kind::NotChecked};
    items.push_back((*resolved)->key_path);
  }
  for (const std::string_view item : items) {
    const auto found = context.requiredness.find(std::string(item));
    if (found == context.requiredness.end()) continue;
    if (found->second == Requiredness::Dynamic) return {Kind::Dynamic};
    if (found->second == Requiredness::Required) ++required;
  }
  if (required == 0) return {Kind::Derived, false};
  if (required == sources.size()) return {Kind::Derived, true};
  return {Kind::Mixed};
}

// Resolves a rule's source path against the Definition; reports the error or the miss at `at`.
void resolve_source(MappingLintContext& context, std::string_view source, const std::optional<std::string>& scope,
                    LintCode code, const std::string& at, std::string_view miss_template) {
  auto resolved = resolve_source_item(join_rule_path(scope, source), *context.item_index);
  if (!resolved) {
    report(context, code, at, std::move(resolved.error()));
  } else if (*resolved == nullptr) {
    report(context, code, at, fmt::format(fmt::runtime(miss_template), quoted_text(source)));
  }
}

void check_mapping_rules(MappingLintContext& context, const json::value& rule, const std::string& rule_path,
                         const std::optional<std::string>& scope);

// The rules of one `rules` or `innerRules` array. Inner rules are walked with an explicit stack
// instead of recursion, so a document nested deeply cannot exhaust the C++ stack.
struct PendingRule {
  const json::value* rule;
  std::string path;
  std::optional<std::string> scope;
  WriteScope writes;
  std::size_t depth = 0;  // 0 for a rule of `rules`, one more per `innerRules` level
};

// Object keys of a value map name booleans and numbers by their text: a key matches a number when it is the number's JSON text ("1", "1.5", "2.0"), so only a key that
// reads back as itself names one.
bool names_boolean_or_number(std::string_view key) {
  if (key == "true" || key == "false") return true;
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
  boost::system::error_code error;
  const json::value parsed = json::parse(key, error);
  return !error && parsed.is_number() && qv::platform::json_number_text(parsed) == key;
}

// W1106: a target the run never writes a value at. A bracketed key segment takes no write; a
// path ending in [*] takes only an array, written whole in place of the wildcard. A wildcard
// inside the path names a column and is written row by row.
void check_unwritable_target(MappingLintContext& context, const LintPath& segments, std::string_view target,
                             const std::string& at) {
  const bool bracketed = std::any_of(segments.begin(), segments.end(), [](const LintPathSegment& segment) {
    return segment.kind == LintPathSegment::Kind::BracketKey;
  });
  if (bracketed) {
    report(context, LintCode::W1106, at,
           fmt::format("Mapping target {} has a bracketed key segment, where the run writes no value",
                       quoted_text(target)));
  } else if (segments.back().kind == LintPathSegment::Kind::Wildcard) {
    report(context, LintCode::W1106, at,
           fmt::format("Mapping target {} ends in [*]: the run writes only an array there (as a whole) and "
                       "drops any other value",
                       quoted_text(target)));
  }
}

bool is_usable_index(const json::value* index) {
  return index != nullptr && (index->is_uint64() || (index->is_int64() && index->get_int64() >= 0));
}

// Whether an "indexed" inner rule's source path names its element itself: digits alone or
// before the first ".".
bool source_names_element(std::optional<std::string_view> source) {
  if (!source) return false;
  const std::string_view head = source->substr(0, source->find('.'));
  return !head.empty() && std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The members of a rule that an "indexed" array's inner rule has to no effect: the run writes
// each pick as it is, forward and in reverse, and reads of the inner rule only its paths and
// index (a `transform` other than "preserve" counts: every rule must have one).
constexpr std::string_view kIndexedInnerDeadMembers[] = {
    "transform", "expression", "valueMap", "condition", "priority",      "coerce",
    "separator", "default",    "reverse",  "bidirectional", "reversePriority"};

void check_rule_body(MappingLintContext& context, const json::value& rule, const std::string& P,
                     const std::optional<std::string>& scope, const WriteScope& write_scope,
                     std::size_t depth, std::vector<PendingRule>& inner) {
  const json::object& object = rule.get_object();
  // An "indexed" array's inner rule moves its pick as it is: the checks below read it as a rule
  // that preserves its value, unconditionally, and W1109 names each member it has to no effect.
  const bool indexed_inner = write_scope.id != 0 && context.scopes[write_scope.id].indexed;
  const std::string transform(indexed_inner ? "preserve"
                                            : text_of(object.if_contains("transform")).value_or("preserve"));
  const bool emitting = emits(rule);
  const json::value* projection_value = object.if_contains("projection");
  const json::object* projection = projection_value ? projection_value->if_object() : nullptr;

  // 1. Source path.
  if (auto source = text_of(object.if_contains("sourcePath"))) {
    if (auto syntax = validate_path_syntax(*source, PathSyntaxMode::Plain); !syntax) {
      report(context, LintCode::E1100, P + ".sourcePath", fmt::format("Invalid source path syntax: {}", syntax.error()));
    } else if (context.item_index) {
      resolve_source(context, *source, scope, scope ? LintCode::E1111 : LintCode::E1110, P + ".sourcePath",
                     "Mapping sourcePath {} does not resolve against the paired Definition");
    }
  }
  // 2. Target path, as written in the rule's scope.
  std::optional<std::string> normalized;
  if (auto target = text_of(object.if_contains("targetPath"))) {
    auto segments = validate_target_path(*target, context.format);
    if (!segments) {
      report(context, LintCode::E1100, P + ".targetPath",
             fmt::format("Invalid target path for {} target schema: {}", context.format, segments.error()));
    } else {
      normalized = normalized_target(*segments);
      check_unwritable_target(context, *segments, *target, P + ".targetPath");
      if (write_scope.runs) {
        context.writes.push_back(
            {*normalized, P + ".targetPath", true, write_key(write_scope.id, *normalized), write_scope.id});
      }
    }
  }
  if (indexed_inner) {
    for (const std::string_view name : kIndexedInnerDeadMembers) {
      const json::value* value = object.if_contains(name);
      // A rule needs a transform: "preserve" says what the run does with the pick.
      if (value == nullptr || (name == "transform" && text_of(value) == std::optional<std::string_view>("preserve"))) {
        continue;
      }
      report(context, LintCode::W1109, fmt::format("{}.{}", P, name),
             fmt::format("Inner rule of an indexed array has {}, which has no effect: the run moves what the "
                         "rule's index and sourcePath pick as it is, forward and in reverse",
                         name));
    }
  }
  // 3. Expressions.
  auto check_expression = [&](const json::value* text, const std::string& at) {
    if (indexed_inner || text == nullptr || !text->is_string()) return;
    auto parsed = zux::parse(text->get_string());
    if (!parsed) {
      report(context, LintCode::E1101, at, fmt::format("Mapping ZUX parse error: {}", parsed.error().display()));
      return;
    }
    // W1108: a run knows the builtins only; a call of any other name fails when evaluated and
    // writes null (or does not hold). One finding per name, in the order the calls come.
    std::unordered_set<std::string> references;
    std::unordered_set<std::string> variables;
    std::unordered_set<std::string> functions;
    std::vector<CallSite> calls;
    walk_references(*parsed, references, variables, functions, calls);
    std::unordered_set<std::string_view> named;
    for (const CallSite& call : calls) {
      if (zux::find_builtin_index(call.name) || !named.insert(call.name).second) continue;
      report(context, LintCode::W1108, at,
             fmt::format("Mapping expression calls {}, which is no builtin function: the run fails there "
                         "(an expression writes null, a condition does not hold)",
                         quoted_text(call.name)));
    }
  };
  check_expression(object.if_contains("expression"), P + ".expression");
  check_expression(object.if_contains("condition"), P + ".condition");
  const json::value* reverse = object.if_contains("reverse");
  if (reverse != nullptr && reverse->is_object()) {
    check_expression(reverse->get_object().if_contains("expression"), P + ".reverse.expression");
    check_expression(reverse->get_object().if_contains("condition"), P + ".reverse.condition");
  }
  // 4. Requiredness, reported in step 8.
  const RequirednessVerdict verdict = derive_requiredness(context, rule, transform, scope, !indexed_inner);

  if (projection != nullptr) {
    // 5. Target type against enum.
    auto type = text_of(projection->if_contains("targetType"));
    const json::value* enumeration = projection->if_contains("targetEnum");
    if (type && enumeration && enumeration->is_array()) {
      for (const json::value& element : enumeration->get_array()) {
        if (enum_element_fits(*type, element)) continue;
        report(context, LintCode::E1103, P + ".projection.targetEnum",
               fmt::format("projection.targetEnum value {} contradicts targetType {}", qv::platform::to_json_text(element),
                           quoted_text(*type)));
        break;
      }
    }
    // 6. Required but omitted.
    const json::value* required = projection->if_contains("required");
    if (required && required->is_bool() && required->get_bool() && (transform == "drop" || !emitting)) {
      report(context, LintCode::E1104, P + ".projection.required",
             "projection.required=true contradicts an omitted mapping rule");
    }
    // 7. Projection source paths.
    if (const json::value* sources = projection->if_contains("sourcePaths"); sources && sources->is_array()) {
      const json::array& list = sources->get_array();
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (!list[k].is_string()) continue;
        const std::string_view source = list[k].get_string();
        const std::string at = fmt::format("{}.projection.sourcePaths[{}]", P, k);
        if (auto syntax = validate_path_syntax(source, PathSyntaxMode::Plain); !syntax) {
          report(context, LintCode::E1100, at, fmt::format("Invalid projection source path syntax: {}", syntax.error()));
        } else if (context.item_index) {
          resolve_source(context, source, scope, LintCode::E1112, at,
                         "projection.sourcePaths entry {} does not resolve against the paired Definition");
        }
      }
    }
    // 8. Requiredness hint.
    if (required && required->is_bool()) {
      const bool r = required->get_bool();
      const std::string at = P + ".projection.required";
      switch (verdict.kind) {
        case RequirednessVerdict::Kind::NotChecked: break;
        case RequirednessVerdict::Kind::NotStatic:
          report(context, LintCode::W1110, at,
                 "Mapping requiredness cannot be inferred statically for a conditional or non-static rule");
          break;
        case RequirednessVerdict::Kind::Dynamic:
          report(context, LintCode::W1110, at,
                 "Mapping requiredness cannot be inferred statically because the Definition's required is an "
                 "expression");
          break;
        case RequirednessVerdict::Kind::Mixed:
          report(context, LintCode::W1110, at,
                 "Mapping requiredness is ambiguous because required and optional source paths are mixed");
          break;
        case RequirednessVerdict::Kind::Derived:
          if (verdict.required != r) {
            report(context, LintCode::E1113, at,
                   fmt::format("projection.required={} contradicts Definition-derived requiredness {}", r,
                               verdict.required));
          }
          break;
      }
    }
  }

  // 9. Reversibility.
  auto direction = text_of(member(*context.document, "direction"));
  const json::value* bidirectional = object.if_contains("bidirectional");
  const bool reverses = direction && (*direction == "reverse" || *direction == "both");
  if (reverses && !indexed_inner && !(bidirectional && bidirectional->is_bool() && !bidirectional->get_bool())) {
    // The kind of value the Definition item the rule reads holds (the item itself, not a part of
    // its answer): a field's by its dataType, a group's an object, a repeatable group's a list.
    ValueFamily item_family = ValueFamily::Unknown;
    if (context.item_index && transform == "coerce") {
      if (auto source = text_of(object.if_contains("sourcePath"))) {
        auto resolved = resolve_item_path(join_rule_path(scope, *source), *context.item_index, false);
        if (resolved && *resolved != nullptr) {
          const ItemIndexEntry& item = **resolved;
          if (text_of(member(*item.item, "type")) == std::optional<std::string_view>("group")) {
            item_family = item.repeatable ? ValueFamily::Array : ValueFamily::Object;
          } else if (auto data_type = text_of(member(*item.item, "dataType"))) {
            item_family = value_family(*data_type);
          }
        }
      }
    }
    const bool lossy = transform == "drop" || transform == "split" || transform == "concat" ||
                       transform == "constant" || transform == "expression" ||
                       (transform == "coerce" && is_lossy_coerce(object.if_contains("coerce"), item_family));
    // W1107: the reverse run evaluates an outer rule's condition against its own input, the
    // target-shaped document, so the paths the condition reads name the target's members there.
    if (write_scope.id == 0) {
      if (auto condition = text_of(object.if_contains("condition"))) {
        std::unordered_set<std::string> read = extract_dependencies(*condition);
        if (!read.empty()) {
          std::vector<std::string> names(read.begin(), read.end());
          std::sort(names.begin(), names.end());
          report(context, LintCode::W1107, P + ".condition",
                 fmt::format("Mapping rule condition reads {} of the source, but the reverse run evaluates it against "
                             "the target-shaped input, where it reads the target document's members; set "
                             "bidirectional=false or write a condition that holds on both shapes",
                             fmt::join(names, ", ")));
        }
      }
    }
    if (lossy && reverse == nullptr) {
      report(context, LintCode::E1105, P,
             fmt::format("Bidirectional Mapping rule with lossy transform {} requires reverse or bidirectional=false",
                         quoted_text(transform)));
    }
    // Read backwards, flatten writes a joined text where the source held a list, and nest
    // writes its list back where the source held a text: a warning, since such documents were
    // never refused.
    if ((transform == "flatten" || transform == "nest") && reverse == nullptr) {
      report(context, LintCode::W1104, P,
             fmt::format("Bidirectional Mapping rule with transform {} has no reverse: read backwards, it {}; "
                         "add reverse or bidirectional=false",
                         quoted_text(transform),
                         transform == "flatten"
                             ? "writes back a list's joined text as one text, an object's members under their "
                               "flat paths, and nothing for a list spread over numbered members"
                             : "writes the list back unchanged, where the source held a text or numbered members"));
    }
    // The reverse run writes at the source path: recorded for the reverse conflicts (W1103).
    // Inner rules of an "indexed" array write at their picks' elements and are left out.
    const auto reverse_transform = reverse && reverse->is_object()
                                       ? text_of(reverse->get_object().if_contains("transform"))
                                       : std::optional<std::string_view>(transform);
    const bool inner_of_indexed = write_scope.id != 0 && !context.scopes[write_scope.id].each;
    if (write_scope.runs && !inner_of_indexed && reverse_transform != std::optional<std::string_view>("drop")) {
      if (auto source = text_of(object.if_contains("sourcePath"))) {
        if (auto segments = validate_path_syntax(*source, PathSyntaxMode::Plain)) {
          std::string path = normalized_target(*segments);
          std::string key = write_key(write_scope.id, path);
          context.reverse_writes.push_back({std::move(path), P + ".sourcePath", true, std::move(key), write_scope.id});
        }
      }
    }
    if (transform == "valueMap") {
      const json::value* value_map = object.if_contains("valueMap");
      const json::value* forward = value_map ? member(*value_map, "forward") : nullptr;
      if (forward && forward->is_object()) {
        std::unordered_set<std::string> seen;
        bool injective = true;
        for (const auto& entry : forward->get_object()) {
          if (!seen.insert(json_value_text(entry.value())).second) {
            injective = false;
            break;
          }
        }
        const bool has_reverse_map = reverse && reverse->is_object() && reverse->get_object().contains("valueMap");
        if (!injective && !has_reverse_map) {
          report(context, LintCode::E1106, P + ".valueMap.forward",
                 "Bidirectional non-injective valueMap.forward requires an explicit reverse.valueMap");
        }
        // Read backwards, the map writes its keys as texts: a key that names a boolean or a
        // number gives the text where the source held the value. A reverse override replaces
        // the map read backwards.
        if (reverse == nullptr || !reverse->is_object()) {
          for (const auto& entry : forward->get_object()) {
            if (!names_boolean_or_number(entry.key())) continue;
            report(context, LintCode::W1102, P + ".valueMap.forward",
                   fmt::format("valueMap.forward key {} matches a boolean or number, but the reverse run writes it "
                               "back as text; add reverse.valueMap to write the value",
                               quoted_text(entry.key())));
            break;
          }
        }
      }
    }
  }
  // 10. Projection hints.
  if (classify_transform(rule, transform, emitting) == TransformClass::NonStatic) {
    report(context, LintCode::W1101, P,
           fmt::format("Mapping rule uses non-static transform {} without projection targetType or targetEnum",
                       quoted_text(transform)));
  }
  // 11. Inner rules, in the scope of the item the array rule's source names.
  const json::value* array = object.if_contains("array");
  const json::value* inner_rules = array ? member(*array, "innerRules") : nullptr;
  // E1114: the mapping reader refuses innerRules nested deeper than it reads; the rules below
  // that level are not checked.
  if (inner_rules && depth + 1 > kMaxInnerRuleDepth) {
    report(context, LintCode::E1114, P + ".array.innerRules",
           fmt::format("'innerRules' nested deeper than {} levels: execute_mapping_doc refuses the document",
                       kMaxInnerRuleDepth));
    return;
  }
  if (inner_rules && inner_rules->is_array()) {
    std::optional<std::string> inner_scope;
    if (context.item_index) {
      if (auto source = text_of(object.if_contains("sourcePath"))) {
        auto resolved = resolve_source_item(join_rule_path(scope, *source), *context.item_index);
        if (resolved && *resolved != nullptr) inner_scope = (*resolved)->key_path;
      }
    }
    // The inner rules' targets lie in the objects this rule builds: an "each" element or the
    // "indexed" pick, both written at this rule's target; a rule of another mode runs no inner
    // rule.
    const json::value* mode = member(*array, "mode");
    const auto mode_word = text_of(mode);
    WriteScope inner_writes;
    inner_writes.id = context.scopes.size();
    inner_writes.runs = write_scope.runs && mode_word && (*mode_word == "each" || *mode_word == "indexed");
    context.scopes.push_back({write_scope.id, normalized.value_or(""), mode_word && *mode_word == "each",
                              mode_word && *mode_word == "indexed"});
    const json::array& list = inner_rules->get_array();
    for (std::size_t j = 0; j < list.size(); ++j) {
      inner.push_back(
          {&list[j], fmt::format("{}.array.innerRules[{}]", P, j), inner_scope, inner_writes, depth + 1});
    }
    // W1105: an "indexed" inner rule picks the element its `index` (or the digits its source path
    // begins with) names; without either it picks nothing and writes nothing.
    if (mode_word && *mode_word == "indexed") {
      for (std::size_t j = 0; j < list.size(); ++j) {
        const json::object* inner_rule = list[j].if_object();
        if (inner_rule == nullptr || is_usable_index(inner_rule->if_contains("index")) ||
            source_names_element(text_of(inner_rule->if_contains("sourcePath")))) {
          continue;
        }
        report(context, LintCode::W1105, fmt::format("{}.array.innerRules[{}]", P, j),
               "Inner rule of an indexed array has no usable index (a non-negative integer index, or a "
               "sourcePath that begins with one): it writes nothing");
      }
    }
  }
}

void check_mapping_rules(MappingLintContext& context, const json::value& rule, const std::string& rule_path,
                         const std::optional<std::string>& scope) {
  // Depth first, each rule's own checks before its inner rules, inner rules in array order.
  std::vector<PendingRule> stack;
  stack.push_back({&rule, rule_path, scope, WriteScope{}, 0});
  std::vector<PendingRule> inner;
  while (!stack.empty()) {
    PendingRule current = std::move(stack.back());
    stack.pop_back();
    if (!current.rule->is_object()) continue;
    inner.clear();
    check_rule_body(context, *current.rule, current.path, current.scope, current.writes, current.depth,
                    inner);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// W1100: every path written two or more times, once at least by a rule.
void check_duplicate_writes(MappingLintContext& context) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
  std::vector<std::string_view> order;
  for (std::size_t i = 0; i < context.writes.size(); ++i) {
    auto [it, fresh] = groups.try_emplace(context.writes[i].key);
    if (fresh) order.push_back(context.writes[i].key);
    it->second.push_back(i);
  }
  for (std::string_view path : order) {
    const std::vector<std::size_t>& group = groups.at(path);
    if (group.size() < 2) continue;
    const bool any_rule = std::any_of(group.begin(), group.end(), [&](std::size_t i) { return context.writes[i].from_rule; });
    if (!any_rule) continue;
    std::vector<std::string_view> locations;
    for (std::size_t i : group) locations.push_back(context.writes[i].location);
    report(context, LintCode::W1100, context.writes[group[1]].location,
           fmt::format("Multiple Mapping writes target the same path ({}); last write wins", fmt::join(locations, ", ")));
  }
}

// E1102: every pair of writes (i < j) whose paths differ and one of which is the parent of the
// other, in the order of i and then j. Writes meet only writes of their own scope: the keys
// compared are the scope's number and the path. The writes are sorted by key (ties by write order), so
// the writes of one path form one run in write order, and the descendants of a path p (p, ".",
// anything) form the run that starts where p + "." would sort. For each write i the partners
// j > i are its ancestors' writes (looked up for every "." of its path) and its descendants'
// writes; no pair of unrelated writes is ever looked at.
//
// The findings of a pathological document could grow with the square of its writes (every write
// of "a" against every write of "a.b"); they stop at kMaxWriteConflicts so that such a document
// cannot exhaust memory. No real mapping comes near the bound.
constexpr std::size_t kMaxWriteConflicts = 100'000;

// A write's path as the output holds it: an inner rule's below the targets of its array rules
// ("people.[*].email").
std::string shown_path(const MappingLintContext& context, const TargetWrite& write) {
  if (write.scope == 0) return write.path;
  std::vector<std::string_view> parts{write.path};
  for (std::size_t scope = write.scope; scope != 0; scope = context.scopes[scope].parent) {
    const ScopePlace& place = context.scopes[scope];
    if (place.each) parts.push_back("[*]");
    if (!place.target.empty()) parts.push_back(place.target);
  }
  std::reverse(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, "."));
}

// Calls `found(i, j)` for each overlapping pair of `writes`, as told above, up to the bound.
template <class Found>
void for_each_write_overlap(const std::vector<TargetWrite>& writes, Found&& found) {
  std::vector<std::size_t> sorted(writes.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) { return writes[a].key < writes[b].key; });
  auto path_before = [&](std::size_t w, std::string_view p) { return std::string_view(writes[w].key) < p; };
  auto before_path = [&](std::string_view p, std::size_t w) { return p < std::string_view(writes[w].key); };

  std::size_t reported = 0;
  std::vector<std::size_t> partners;
  std::string child_prefix;
  for (std::size_t i = 0; i < writes.size() && reported < kMaxWriteConflicts; ++i) {
    const std::string_view path = writes[i].key;
    partners.clear();
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
      const std::string_view ancestor = path.substr(0, dot);
      auto first = std::lower_bound(sorted.begin(), sorted.end(), ancestor, path_before);
      auto last = std::upper_bound(first, sorted.end(), ancestor, before_path);
      for (auto it = std::upper_bound(first, last, i); it != last; ++it) partners.push_back(*it);
    }
    child_prefix.assign(path);
    child_prefix.push_back('.');
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(child_prefix), path_before);
         it != sorted.end() && writes[*it].key.starts_with(child_prefix); ++it) {
      if (*it > i) partners.push_back(*it);
    }
    std::sort(partners.begin(), partners.end());
    for (std::size_t j : partners) {
      if (reported == kMaxWriteConflicts) break;
      found(i, j);
      ++reported;
    }
  }
}

void check_write_conflicts(MappingLintContext& context) {
  for_each_write_overlap(context.writes, [&](std::size_t i, std::size_t j) {
    report(context, LintCode::E1102, context.writes[j].location,
           fmt::format("Mapping target write conflict: {} and {} overlap as parent/child paths",
                       shown_path(context, context.writes[i]), shown_path(context, context.writes[j])));
  });
}

// W1103: the reverse run writes each rule's value at its source path; when one path lies below
// another, the write of the parent after the child's would replace it and is dropped
// (WRITE_DROPPED), and the child's after the parent's goes into the parent's value. Which comes
// first depends on the rules' priorities, so each such pair is a warning; so is each further
// write of a path already written.
void check_reverse_conflicts(MappingLintContext& context) {
  for_each_write_overlap(context.reverse_writes, [&](std::size_t i, std::size_t j) {
    report(context, LintCode::W1103, context.reverse_writes[j].location,
           fmt::format("Reverse Mapping writes {} and {} overlap as parent/child paths: the reverse run drops "
                       "the parent's write when it comes after the child's",
                       shown_path(context, context.reverse_writes[i]),
                       shown_path(context, context.reverse_writes[j])));
  });
  // Two rules on one source path write the same place in reverse: one write replaces or loses
  // the other (an "each" rule's rows and an "indexed" rule's picks, two values of one field).
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t j = 0; j < context.reverse_writes.size(); ++j) {
    const auto [at, fresh] = first.try_emplace(context.reverse_writes[j].key, j);
    if (fresh) continue;
    report(context, LintCode::W1103, context.reverse_writes[j].location,
           fmt::format("Reverse Mapping writes of {} at {} and {} land on one path: the reverse run keeps only "
                       "one of them and the other rule's value is lost",
                       shown_path(context, context.reverse_writes[j]), context.reverse_writes[at->second].location,
                       context.reverse_writes[j].location));
  }
}

}  // namespace

std::expected<LintPath, std::string> validate_target_path(std::string_view path, std::string_view format) {
  if (format == "csv") {
    if (path.empty()) return std::unexpected(std::string("CSV target path must not be empty"));
    if (path.find_first_of(".[]") != std::string_view::npos) {
      return std::unexpected(std::string("CSV target paths must be simple column identifiers"));
    }
    for (std::size_t pos = 0; pos < path.size();) {
      if (qv::platform::is_white_space(qv::platform::next_code_point(path, pos))) {
        return std::unexpected(std::string("CSV target paths must not contain whitespace"));
      }
    }
    return LintPath{LintPathSegment::key(std::string(path))};
  }
  if (format == "xml") return validate_path_syntax(path, PathSyntaxMode::Xml);
  if (format.size() >= 2 && format.starts_with("x-")) {
    if (qv::platform::trim_white_space(path).empty()) {
      return std::unexpected(std::string("custom target path must not be empty"));
    }
    return LintPath{LintPathSegment::key(std::string(path))};
  }
  return validate_path_syntax(path, PathSyntaxMode::Json);
}

std::string canonical_item_path(std::string_view path) {
  std::string rest;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view content = path.substr(i + 1, close - i - 1);
        const bool digits = !content.empty() && std::all_of(content.begin(), content.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
        if (content == "*" || digits) {
          i = close;
          continue;
        }
      }
    }
    rest.push_back(path[i]);
  }
  auto segments = validate_path_syntax(rest, PathSyntaxMode::Plain);
  if (!segments) return rest;
  std::vector<std::string_view> keys;
  for (const LintPathSegment& segment : *segments) {
    if (segment.kind == LintPathSegment::Kind::Key || segment.kind == LintPathSegment::Kind::BracketKey) {
      keys.push_back(segment.text);
    }
  }
  return fmt::format("{}", fmt::join(keys, "."));
}

std::vector<LintDiagnostic> check_mapping_document(const json::value& document, const LintOptions& options) {
  MappingLintContext context;
  context.document = &document;
  context.format = "json";
  if (const json::value* schema = member(document, "targetSchema"); schema && schema->is_object()) {
    if (auto format = text_of(member(*schema, "format"))) context.format = std::string(*format);
  }
  if (options.definition_document) {
    const json::value& definition = *options.definition_document;
    context.item_index = build_item_index(definition);
    context.item_index->diagnostics.clear();
    collect_requiredness(definition, *context.item_index, context.requiredness);
  }

  if (const json::value* defaults = member(document, "defaults"); defaults && defaults->is_object()) {
    for (const auto& entry : defaults->get_object()) {
      std::string location = join_path_key("$.defaults", entry.key());
      auto segments = validate_target_path(entry.key(), context.format);
      if (!segments) {
        report(context, LintCode::E1100, std::move(location), fmt::format("Invalid default target path: {}", segments.error()));
      } else {
        check_unwritable_target(context, *segments, entry.key(), location);
        std::string path = normalized_target(*segments);
        std::string key = write_key(0, path);
        context.writes.push_back({std::move(path), std::move(location), false, std::move(key), 0});
      }
    }
  }
  if (const json::value* rules = member(document, "rules"); rules && rules->is_array()) {
    const json::array& list = rules->get_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      check_mapping_rules(context, list[i], fmt::format("$.rules[{}]", i), std::nullopt);
    }
  }
  check_duplicate_writes(context);
  check_write_conflicts(context);
  check_reverse_conflicts(context);
  return std::move(context.diagnostics);
}

}  // namespace quorvane::lint
