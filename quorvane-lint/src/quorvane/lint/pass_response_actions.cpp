/*
 * Checks a Response Actions document. It covers Definition pairing (skipped for app scope), unique
 * action ids, the permitted validation-override tuples and effect idempotency keys. It also checks
 * the x-quorvane-runtime request catalogue and the serviceRequest effects that refer into it.
 * Finally, it checks action references in the component documents passed through the options.
 * check_response_actions collects the action ids first, runs the per-action checks in a fixed
 * order, appends the catalogue's findings and finishes with the component references. The path and
 * pointer predicates here are plain text tests, applied to keys and values before any runtime use.
 */
#include "quorvane/lint/pass_response_actions.h"

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/lint/component_tree.h"
#include "qv/platform/json.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"

namespace quorvane::lint {
namespace {

using qv::platform::array_member;
using qv::platform::member;
using qv::platform::string_member;
using qv::platform::text_of;

// Copies the text so it can be handed to quoted_optional, which these messages call with an owned
// optional string. Absent or non-text members become nullopt.
std::optional<std::string> owned_string_member(const boost::json::value& v, std::string_view key) {
  if (auto t = string_member(v, key)) return std::string(*t);
  return std::nullopt;
}

void add(std::vector<LintDiagnostic>& out, LintCode code, std::string path, std::string message) {
  out.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only A–Z are mapped, so bytes of non-ASCII UTF-8 pass unchanged, and header names compare the
// same under any locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// --- Response Actions ------------------------------------------------------------------------

constexpr std::array<std::string_view, 5> kDurableEffectTypes = {
    "ledgerAppend", "serviceRequest", "handoffAssembly", "evidenceRequest", "mappingExecution"};

// Each of these three reasons is appended to an E1803 message. Exactly one is chosen per invalid
// tuple, in the order check_validation_overrides tests them.
constexpr std::string_view kReasonBlocking =
    "complete-response persistence requires block-on-error blocking (VM §6.2 #2 — would let error-severity "
    "findings reach completed)";
constexpr std::string_view kReasonProfile =
    "complete-response persistence requires on-submit profile (VM §6.2 #3 — partial report could allow "
    "completion)";
constexpr std::string_view kReasonPersistence =
    "block-on-error blocking requires complete-response persistence (VM §6.2 #5 — blocked draft checkpoints "
    "violate VE-05)";

// The action's `id` in quoted form, or "<unknown>" in quoted form.
std::string action_label(const boost::json::value& action) {
  // value_or supplies "<unknown>" when id is absent or not text, so messages always name
  // something.
  return quoted_text(string_member(action, "id").value_or("<unknown>"));
}

void check_pairing(const boost::json::value& document, const LintOptions& options, std::vector<LintDiagnostic>& out) {
  // App-scope documents and runs without a Definition produce no pairing findings.
  if (is_app_scope(document) || !options.definition_document) return;
  const boost::json::value& definition = *options.definition_document;
  append_diagnostics(out, check_target_definition_pairing(target_definition_url(document), definition_url(definition),
                                                          target_definition_compatible_versions(document),
                                                          definition_version(definition), kResponseActionsPairing));
}

void check_duplicate_action_ids(const boost::json::array& actions, std::vector<LintDiagnostic>& out) {
  // The map keys view text inside the document, which outlives this call. try_emplace keeps the
  // first path, so every later copy is reported against the first one.
  std::unordered_map<std::string_view, std::string> first_paths;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const std::optional<std::string_view> id = string_member(actions[i], "id");
    if (!id) continue;
    std::string path = fmt::format("$.actions[{}].id", i);
    const auto [it, inserted] = first_paths.try_emplace(*id, path);
    if (!inserted) {
      add(out, LintCode::E1801, std::move(path),
          fmt::format("Response Actions action id {} duplicates an earlier action at {}", quoted_text(*id),
                      it->second));
    }
  }
}

void check_validation_overrides(const boost::json::array& actions, bool app_scope, std::vector<LintDiagnostic>& out) {
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const boost::json::value& action = actions[i];
    const boost::json::value* validation = member(action, "validation");
    // Each word is built whole by one call of text_of (an override that is absent or no object
    // reads as one without the member). Choosing here between a read word and nullopt left the
    // optimiser unsure whether the empty one's contents were ever read (-Wmaybe-uninitialized).
    const auto word = [validation](std::string_view key) {
      return text_of(validation != nullptr ? member(*validation, key) : nullptr);
    };
    const std::optional<std::string_view> profile = word("profile");
    const std::optional<std::string_view> blocking = word("blocking");
    const std::optional<std::string_view> persistence = word("persistence");
    const std::string path = fmt::format("$.actions[{}].validation", i);
    if (app_scope) {
      // An absent member is nullopt, and it compares unequal to the required word. So an app
      // action with no validation object still gets E1803.
      if (profile != "off" || blocking != "non-blocking" || persistence != "none") {
        add(out, LintCode::E1803, path,
            fmt::format("VMAP-INVALID-OVERRIDE: App Action {} must use profile=off, blocking=non-blocking, "
                        "persistence=none because app scope has no Response to validate or persist",
                        action_label(action)));
      }
      continue;
    }
    // Outside app scope, a tuple with any member missing is not judged.
    if (!profile || !blocking || !persistence) continue;
    std::optional<std::string_view> reason;
    // Worked tuples: (on-submit, block-on-error, complete-response) passes. (on-change,
    // block-on-error, complete-response) gets kReasonProfile. (on-submit, non-blocking,
    // complete-response) gets kReasonBlocking, because blocking is tested before profile.
    // (on-submit, block-on-error, none) gets kReasonPersistence.
    if (*persistence == "complete-response") {
      if (*blocking != "block-on-error") {
        reason = kReasonBlocking;
      } else if (*profile != "on-submit") {
        reason = kReasonProfile;
      }
    } else if (*blocking == "block-on-error") {
      reason = kReasonPersistence;
    }
    if (!reason) continue;
    add(out, LintCode::E1803, path,
        fmt::format("VMAP-INVALID-OVERRIDE: Action {} validation override (profile={}, blocking={}, "
                    "persistence={}) violates the VM §6.3 permitted-tuple predicate: {}",
                    action_label(action), quoted_optional(std::string(*profile)),
                    quoted_optional(std::string(*blocking)), quoted_optional(std::string(*persistence)), *reason));
  }
}

void check_idempotency_keys(const boost::json::array& actions, std::vector<LintDiagnostic>& out) {
  // Durable duplicates, per action.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // First walk: a fresh map per action, so the same key in two different actions is not a
    // duplicate. Only effects whose type is in kDurableEffectTypes and that carry a text key take
    // part.
    const boost::json::array* effects = array_member(actions[i], "effects");
    if (effects == nullptr) continue;
    std::unordered_map<std::string_view, std::string> first_paths;
    for (std::size_t j = 0; j < effects->size(); ++j) {
      const boost::json::value& effect = (*effects)[j];
      const std::optional<std::string_view> type = string_member(effect, "type");
      const std::optional<std::string_view> key = string_member(effect, "idempotencyKey");
      if (!type || !key ||
          std::find(kDurableEffectTypes.begin(), kDurableEffectTypes.end(), *type) == kDurableEffectTypes.end()) {
        continue;
      }
      std::string path = fmt::format("$.actions[{}].effects[{}].idempotencyKey", i, j);
      // With keys "k", "k", "k" on three durable effects, effects[1] and effects[2] both get E1804
      // citing effects[0].
      const auto [it, inserted] = first_paths.try_emplace(*key, path);
      if (!inserted) {
        add(out, LintCode::E1804, std::move(path),
            fmt::format("Response Action {} durable effect[{}] idempotencyKey {} duplicates an earlier durable "
                        "effect at {}; durable effects in one action must not alias the same idempotent execution "
                        "record.",
                        action_label(actions[i]), j, quoted_text(*key), it->second));
      }
    }
  }
  // Literal keys, any effect type.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // Second walk, over every effect type: any text key without an '@' is taken as literal and
    // gets W1802. A duplicated literal durable key therefore gets both E1804 and W1802, with all
    // E1804 findings reported first.
    const boost::json::array* effects = array_member(actions[i], "effects");
    if (effects == nullptr) continue;
    for (std::size_t j = 0; j < effects->size(); ++j) {
      const std::optional<std::string_view> key = string_member((*effects)[j], "idempotencyKey");
      if (!key || key->find('@') != std::string_view::npos) continue;
      add(out, LintCode::W1802, fmt::format("$.actions[{}].effects[{}].idempotencyKey", i, j),
          fmt::format("Response Action {} effect[{}] idempotencyKey {} contains no @-binding; a literal-string key "
                      "produces the same value for every invocation, silently defeating idempotency. Use a ZUX "
                      "expression like \"@invocation.id & '/<effect-name>'\" so the key varies per invocation.",
                      action_label(actions[i]), j, quoted_text(*key)));
    }
  }
}

void check_component_action_refs(const std::vector<boost::json::value>& component_documents,
                                 const std::unordered_set<std::string>& action_ids, std::vector<LintDiagnostic>& out) {
  // Each component document contributes its top-level tree and the tree of each entry under
  // components. Paths are rooted at $.componentDocuments[d] so findings point back into the
  // options' list.
  for (std::size_t d = 0; d < component_documents.size(); ++d) {
    const boost::json::object* document = component_documents[d].if_object();
    if (document == nullptr) continue;
    if (const boost::json::value* tree = document->if_contains("tree")) {
      check_action_button_refs(*tree, fmt::format("$.componentDocuments[{}].tree", d), action_ids, out);
    }
    const boost::json::value* components = document->if_contains("components");
    if (components == nullptr || !components->is_object()) continue;
    const std::string base = fmt::format("$.componentDocuments[{}].components", d);
    for (const auto& entry : components->get_object()) {
      const boost::json::value* tree = member(entry.value(), "tree");
      if (tree == nullptr) continue;
      check_action_button_refs(*tree, join_path_key(base, entry.key()) + ".tree", action_ids, out);
    }
  }
}

// --- Runtime request catalogue ---------------------------------------------------------------

constexpr std::array<std::string_view, 3> kReservedPropertyNames = {"__proto__", "prototype", "constructor"};

bool is_reserved_property(std::string_view name) {
  // Names that are rejected both as selector path segments and as decoded JSON Pointer segments,
  // whatever their shape.
  return std::find(kReservedPropertyNames.begin(), kReservedPropertyNames.end(), name) != kReservedPropertyNames.end();
}

// Compared against the lowercased name, so "Content-Type" matches "content-type".
constexpr std::array<std::string_view, 16> kForbiddenHeaders = {
    "te",           "host",           "accept",          "cookie",         "origin",
    "referer",      "trailer",        "upgrade",         "connection",     "user-agent",
    "content-type", "authorization",  "content-length",  "idempotency-key", "transfer-encoding",
    "proxy-authorization"};
// Prefix matches also use the lowercased name: "Sec-Fetch-Mode" and "Proxy-Foo" are both refused.
constexpr std::array<std::string_view, 3> kForbiddenHeaderPrefixes = {"proxy-", "sec-", "x-quorvane-"};

bool is_header_token_char(char c) {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  // Letters, digits and these symbols form the HTTP token alphabet. A space, colon or non-ASCII
  // byte anywhere makes the name unsafe.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty, outside the token alphabet, or a header the host owns.
bool is_unsafe_header(std::string_view name, std::string_view lower) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_header_token_char)) return true;
  if (std::find(kForbiddenHeaders.begin(), kForbiddenHeaders.end(), lower) != kForbiddenHeaders.end()) return true;
  return std::any_of(kForbiddenHeaderPrefixes.begin(), kForbiddenHeaderPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

// A segment must start with a letter or underscore and continue with letters, digits, '_' or '-'.
// "user_id" and "a-b" pass, "1a" fails, and "__proto__" fails even though its shape fits.
bool is_safe_property_segment(std::string_view segment) {
  if (segment.empty() || is_reserved_property(segment)) return false;
  if (!is_ascii_letter(segment.front()) && segment.front() != '_') return false;
  return std::all_of(segment.begin() + 1, segment.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; });
}

bool is_safe_own_property_path(std::string_view path) {
  // Splits on '.' and tests every piece, so "a..b", ".a" and "a." fail on their empty segment,
  // while "order.total" passes.
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (!is_safe_property_segment(path.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_safe_output_name(std::string_view name) {
  // Output names must start with a letter and may contain '-'. Binding names below use the same
  // rule without '-'.
  if (name.empty() || !is_ascii_letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; });
}

bool is_safe_binding_name(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

bool is_unsafe_template(std::string_view t) {
  // Unsafe means: not starting with '/', a "//", any query, fragment or backslash character, C0
  // controls or DEL, C1 controls, encoded dot, slash or backslash in either case, or a literal "."
  // or ".." segment. "/orders/{id}" passes; "/a/%2E%2E" fails on the lowercased "%2e".
  if (t.empty() || t.front() != '/') return true;
  if (t.find("//") != std::string_view::npos) return true;
  if (t.find_first_of("?#\\") != std::string_view::npos) return true;
  for (std::size_t pos = 0; pos < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[pos]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xc2 && pos + 1 < t.size()) {
      const unsigned char next = static_cast<unsigned char>(t[pos + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
    ++pos;
  }
  const std::string lower = ascii_lowercase(t);
  for (const std::string_view escape : {"%2e", "%2f", "%5c"}) {
    if (lower.find(escape) != std::string::npos) return true;
  }
  return has_dot_segment(t);
}

// The placeholder names of a safe template, or the reason it is malformed.
std::expected<std::unordered_set<std::string>, std::string_view> template_placeholders(std::string_view t) {
  // Scans left to right, allowing one open brace at a time. "/o/{orderId}/i/{itemId}" yields
  // {orderId, itemId}. "/{a{b}}" fails as nested, a stray '}' fails, and "{}" fails because the
  // empty name is not a safe binding name. A repeated name collapses into one set member.
  std::unordered_set<std::string> names;
  std::optional<std::size_t> open;
  for (std::size_t pos = 0; pos < t.size(); ++pos) {
    if (t[pos] == '{') {
      if (open) return std::unexpected(std::string_view("nested opening brace"));
      open = pos;
    } else if (t[pos] == '}') {
      if (!open) return std::unexpected(std::string_view("closing brace has no opening brace"));
      const std::string_view name = t.substr(*open + 1, pos - *open - 1);
      if (!is_safe_binding_name(name)) {
        return std::unexpected(std::string_view("placeholder name is not a safe path-binding name"));
      }
      names.emplace(name);
      open.reset();
    }
  }
  if (open) return std::unexpected(std::string_view("unclosed opening brace"));
  return names;
}

// Members of `a` that `b` lacks, in unspecified order.
std::vector<std::string> collect_difference(const std::unordered_set<std::string>& a,
                                            const std::unordered_set<std::string>& b) {
  // Used both ways round to report placeholders without bindings and bindings without
  // placeholders.
  std::vector<std::string> out;
  for (const std::string& name : a) {
    if (!b.contains(name)) out.push_back(name);
  }
  return out;
}

std::string quoted_list(std::vector<std::string> names) {
  // Sorting makes the message identical from run to run, despite the unordered_set iteration order
  // of its input.
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted(out, names[i]);
  }
  out += ']';
  return out;
}

void check_runtime_selector(const boost::json::value& selector, const std::string& path,
                            std::vector<LintDiagnostic>& out) {
  const boost::json::object* object = selector.if_object();
  if (object == nullptr) {
    add(out, LintCode::E1805, path, "Runtime selector must be an object.");
    return;
  }
  const std::optional<std::string_view> from = string_member(selector, "from");
  // Comparing an absent from with these words is false, so a selector without from falls to the
  // final branch. That branch quotes it through quoted_optional.
  if (from == "input" || from == "route" || from == "session" || from == "result") {
    // Non-literal sources need a safe path and must not carry a value.
    if (object->contains("value")) add(out, LintCode::E1805, path, "Non-literal selectors must omit value.");
    const std::optional<std::string_view> selector_path = string_member(selector, "path");
    if (!selector_path) {
      add(out, LintCode::E1805, path + ".path", "Non-literal selector has no path.");
    } else if (!is_safe_own_property_path(*selector_path)) {
      add(out, LintCode::E1805, path + ".path",
          fmt::format("Runtime selector path {} is not a safe own-property path.", quoted_text(*selector_path)));
    }
  } else if (from == "literal") {
    // A literal selector needs value and no path; the type of value is not checked.
    if (!object->contains("value") || object->contains("path")) {
      add(out, LintCode::E1805, path, "Literal selectors require value and must omit path.");
    }
  } else {
    add(out, LintCode::E1805, path + ".from",
        fmt::format("Runtime selector source {} is not in the closed source catalog.",
                    quoted_optional(owned_string_member(selector, "from"))));
  }
}

void check_path_template(const boost::json::object& request, const std::string& request_path,
                         std::vector<LintDiagnostic>& out) {
  const std::string at = request_path + ".pathTemplate";
  const boost::json::value* value = request.if_contains("pathTemplate");
  // Validation stops at the first failure: missing template, unsafe text, then malformed
  // placeholders. Bindings are compared only for a template that passed both.
  if (value == nullptr || !value->is_string()) {
    add(out, LintCode::E1805, at, "Runtime request has no pathTemplate.");
    return;
  }
  const std::string_view t = value->get_string();
  if (is_unsafe_template(t)) {
    add(out, LintCode::E1805, at,
        fmt::format("HTTP pathTemplate {} is unsafe; use one same-origin absolute path without query, fragment, "
                    "backslash, repeated slash, or dot-segment escapes.",
                    quoted_text(t)));
    return;
  }
  auto placeholders = template_placeholders(t);
  if (!placeholders) {
    add(out, LintCode::E1805, at, fmt::format("HTTP pathTemplate is malformed: {}.", placeholders.error()));
    return;
  }
  std::unordered_set<std::string> bindings;
  // If pathBindings is absent or not an object, the binding set stays empty and every placeholder
  // is reported as missing. For example, "/o/{id}" with bindings {id, extra} gives missing=[] and
  // extra=["extra"].
  if (const boost::json::value* b = request.if_contains("pathBindings"); b != nullptr && b->is_object()) {
    for (const auto& entry : b->get_object()) bindings.emplace(entry.key());
  }
  std::vector<std::string> missing = collect_difference(*placeholders, bindings);
  std::vector<std::string> extra = collect_difference(bindings, *placeholders);
  if (missing.empty() && extra.empty()) return;
  add(out, LintCode::E1805, request_path + ".pathBindings",
      fmt::format("pathBindings must match pathTemplate placeholders exactly; missing={}, extra={}.",
                  quoted_list(std::move(missing)), quoted_list(std::move(extra))));
}

void check_header_bindings(const boost::json::value& headers, const std::string& at, std::vector<LintDiagnostic>& out) {
  if (!headers.is_object()) {
    add(out, LintCode::E1805, at, "headerBindings must be an object.");
    return;
  }
  std::unordered_map<std::string, std::string_view> spellings;
  for (const auto& entry : headers.get_object()) {
    const std::string_view name = entry.key();
    const std::string path = join_path_key(at, name);
    std::string lower = ascii_lowercase(name);
    // "X-Trace" followed by "x-trace" reports the second, quoting "X-Trace" as the earlier
    // spelling.
    if (const auto it = spellings.find(lower); it != spellings.end()) {
      add(out, LintCode::E1805, path,
          fmt::format("Authored header {} duplicates {} after case-insensitive HTTP header normalization.",
                      quoted_text(name), quoted_text(it->second)));
    }
    if (is_unsafe_header(name, lower)) {
      add(out, LintCode::E1805, path,
          fmt::format("Authored header {} is unsafe or host-owned; credentials, scope, idempotency, representation, "
                      "and hop-by-hop headers cannot come from artifact data.",
                      quoted_text(name)));
    }
    // The stored spelling is replaced by the latest one, so a third variant is reported against
    // the second.
    spellings.insert_or_assign(std::move(lower), name);
    // Every header value is also checked as a runtime selector, even when its name was refused.
    check_runtime_selector(entry.value(), path, out);
  }
}

void check_outputs(const boost::json::value& outputs, const std::string& at, std::vector<LintDiagnostic>& out) {
  if (!outputs.is_object()) {
    add(out, LintCode::E1805, at, "Runtime request outputs must be an object.");
    return;
  }
  for (const auto& entry : outputs.get_object()) {
    const std::string path = join_path_key(at, entry.key());
    if (!is_safe_output_name(entry.key())) {
      add(out, LintCode::E1805, path,
          fmt::format("Runtime output name {} is not a safe binding name.", quoted_text(entry.key())));
    }
    if (!entry.value().is_object()) {
      add(out, LintCode::E1805, path, "Runtime output must be an object.");
      continue;
    }
    // An object output needs a safe response pointer. A bad name is reported but does not stop the
    // remaining checks on that entry.
    const std::optional<std::string_view> pointer = string_member(entry.value(), "path");
    if (!pointer) {
      add(out, LintCode::E1805, path + ".path", "Runtime output has no response JSON Pointer.");
    } else if (!is_safe_json_pointer(*pointer)) {
      add(out, LintCode::E1805, path + ".path",
          fmt::format("Runtime output path {} is not a safe non-root JSON Pointer.", quoted_text(*pointer)));
    }
    const std::optional<std::string_view> exposure = string_member(entry.value(), "exposure");
    // exposure is optional, but when present it must be one of the three words.
    if (exposure && *exposure != "internal" && *exposure != "transition" && *exposure != "session") {
      add(out, LintCode::E1805, path + ".exposure", "Runtime output exposure must be internal, transition, or session.");
    }
  }
}

void check_runtime_request(const boost::json::value& element, std::size_t k, std::vector<LintDiagnostic>& out) {
  const std::string entry_path = fmt::format("$.x-quorvane-runtime.requests[{}]", k);
  // An absent adapter is nullopt and is reported too.
  if (string_member(element, "adapter") != "http-json") {
    add(out, LintCode::E1805, entry_path + ".adapter", "Runtime requests must use the closed http-json adapter.");
  }
  const std::string request_path = entry_path + ".request";
  const boost::json::value* request_value = member(element, "request");
  if (request_value == nullptr || !request_value->is_object()) {
    add(out, LintCode::E1805, request_path, "Runtime request has no structured HTTP request.");
    // Without a structured request, nothing further is checked for this element, outputs included.
    return;
  }
  const boost::json::object& request = request_value->get_object();
  const std::optional<std::string_view> method = string_member(*request_value, "method");
  // A missing method and GET both land here; the message quotes the method or its absence.
  if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") {
    add(out, LintCode::E1805, request_path + ".method",
        fmt::format("HTTP method {} is not a supported mutation method; use POST, PUT, PATCH, or DELETE.",
                    quoted_optional(owned_string_member(*request_value, "method"))));
  }
  check_path_template(request, request_path, out);
  // pathBindings values are checked here as selectors, while check_path_template matched only
  // their keys against the placeholders.
  for (const std::string_view name : {"pathBindings", "queryBindings", "bodyBindings"}) {
    const boost::json::value* bindings = request.if_contains(name);
    if (bindings == nullptr) continue;
    const std::string at = fmt::format("{}.{}", request_path, name);
    if (!bindings->is_object()) {
      add(out, LintCode::E1805, at, "Runtime bindings must be an object.");
      continue;
    }
    for (const auto& entry : bindings->get_object()) {
      check_runtime_selector(entry.value(), join_path_key(at, entry.key()), out);
    }
  }
  if (const boost::json::value* headers = request.if_contains("headerBindings")) {
    check_header_bindings(*headers, request_path + ".headerBindings", out);
  }
  // bodyBindings keys name where a value goes in the body, so each key must itself be a safe JSON
  // Pointer. Their values were checked as selectors in the loop above.
  if (const boost::json::value* body = request.if_contains("bodyBindings"); body != nullptr && body->is_object()) {
    const std::string at = request_path + ".bodyBindings";
    for (const auto& entry : body->get_object()) {
      if (!is_safe_json_pointer(entry.key())) {
        add(out, LintCode::E1805, join_path_key(at, entry.key()),
            fmt::format("Body target {} is not a safe non-root JSON Pointer.", quoted_text(entry.key())));
      }
    }
  }
  if (const boost::json::value* outputs = member(element, "outputs")) {
    check_outputs(*outputs, entry_path + ".outputs", out);
  }
}

}  // namespace

bool has_dot_segment(std::string_view text) {
  // Splits on '/'. "/a/../b" yields the segments "", "a" and "..", so it returns true, while
  // "/a/.b" and "/a..b" return false.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view segment = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool is_safe_json_pointer(std::string_view text) {
  // Needs a leading '/' and at least one more character, so the root pointer "" and the pointer
  // "/" are refused. "/items/0" passes.
  if (text.size() < 2 || text.front() != '/') return false;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view raw = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::string segment;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        segment.push_back(raw[i]);
        continue;
      }
      // Only "~0" and "~1" are valid escapes. "/a~2" and a trailing "~" fail, while "/a~1b"
      // decodes to the segment "a/b".
      if (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return false;
      segment.push_back(raw[i + 1] == '0' ? '~' : '/');
      ++i;
    }
    // The test runs on the decoded segment, so "/__proto__" fails.
    if (is_reserved_property(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<LintDiagnostic> check_runtime_catalog(const boost::json::value& document) {
  std::vector<LintDiagnostic> out;
  // Maps each request id to every position holding it. Counting positions lets a later requestRef
  // tell an unknown id apart from an ambiguous one.
  std::unordered_map<std::string_view, std::vector<std::size_t>> request_index;
  const boost::json::value* runtime = member(document, "x-quorvane-runtime");
  const boost::json::array* requests = runtime != nullptr ? array_member(*runtime, "requests") : nullptr;
  if (requests != nullptr) {
    for (std::size_t k = 0; k < requests->size(); ++k) {
      const boost::json::value& element = (*requests)[k];
      const std::optional<std::string_view> id = string_member(element, "id");
      // A request without a text id is skipped entirely, including its request checks.
      if (!id) continue;
      std::vector<std::size_t>& positions = request_index[*id];
      // The second and later copies each get E1805 citing the first position.
      if (!positions.empty()) {
        add(out, LintCode::E1805, fmt::format("$.x-quorvane-runtime.requests[{}].id", k),
            fmt::format("Runtime request id {} duplicates the request at $.x-quorvane-runtime.requests[{}].id; "
                        "request ids must be unique.",
                        quoted_text(*id), positions.front()));
      }
      positions.push_back(k);
      check_runtime_request(element, k, out);
    }
  }
  const boost::json::array* actions = array_member(document, "actions");
  if (actions == nullptr) return out;
  for (std::size_t i = 0; i < actions->size(); ++i) {
    const boost::json::array* effects = array_member((*actions)[i], "effects");
    if (effects == nullptr) continue;
    for (std::size_t j = 0; j < effects->size(); ++j) {
      const boost::json::value& effect = (*effects)[j];
      // Only serviceRequest effects refer into the catalogue. They are resolved even when no
      // runtime member exists, in which case each text requestRef is reported as unresolved.
      if (string_member(effect, "type") != "serviceRequest") continue;
      const std::string path = fmt::format("$.actions[{}].effects[{}].requestRef", i, j);
      const std::optional<std::string_view> ref = string_member(effect, "requestRef");
      if (!ref) {
        add(out, LintCode::E1805, path, "serviceRequest effect has no requestRef.");
        continue;
      }
      const auto it = request_index.find(*ref);
      // A count of 0 gives "does not resolve" and a count above 1 gives "ambiguous"; exactly one
      // position passes.
      const std::size_t count = it == request_index.end() ? 0 : it->second.size();
      if (count == 0) {
        add(out, LintCode::E1805, path,
            fmt::format("serviceRequest requestRef {} does not resolve to one x-quorvane-runtime.requests[].id.",
                        quoted_text(*ref)));
      } else if (count > 1) {
        add(out, LintCode::E1805, path,
            fmt::format("serviceRequest requestRef {} is ambiguous because the runtime catalog publishes {} requests "
                        "with that id.",
                        quoted_text(*ref), count));
      }
    }
  }
  return out;
}

std::vector<LintDiagnostic> check_response_actions(const boost::json::value& document, const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  std::unordered_set<std::string> action_ids;
  const boost::json::array* actions = array_member(document, "actions");
  if (actions != nullptr) {
    // Ids are gathered before any check so the component-reference check can test buttons against
    // every declared action, duplicates included.
    for (const boost::json::value& action : *actions) insert_object_id(action, action_ids);
  }
  // Findings come out in this order: pairing, duplicate ids, overrides, idempotency, runtime
  // catalogue, then component references.
  check_pairing(document, options, out);
  if (actions != nullptr) {
    check_duplicate_action_ids(*actions, out);
    check_validation_overrides(*actions, is_app_scope(document), out);
    check_idempotency_keys(*actions, out);
  }
  append_diagnostics(out, check_runtime_catalog(document));
  // Runs even when the document has no actions array; the id set is then empty.
  check_component_action_refs(options.component_documents, action_ids, out);
  return out;
}

}  // namespace quorvane::lint
