// Compiles a JSON Schema into the node table of json_schema_compiled.h.
//
// Subschemas are compiled from a worklist, never by recursion, so neither schema nesting nor
// reference chains touch the C stack. Each distinct JSON value becomes at most one node (a
// reference to an already compiled subschema reuses its node), which is also what makes
// recursive schemas finite.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "qv/platform/json_schema_compiled.h"

namespace qv::platform::schema_detail {

namespace json = boost::json;

namespace {

// Dialect URI whose vocabularies are all taken as in force without looking up a meta-schema;
// `vocabularies` compares it with the `$schema` value after the fragment is stripped, so
// "...2020-12/schema#" matches as well.
constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

// Vocabularies whose keywords this validator evaluates (core is always on).
enum Vocab : std::uint8_t {
  // Bits for the vocabularies, combined in one byte per dialect; kVocabAll applies when `$schema`
  // is absent, when it names draft 2020-12 itself, or when the named meta-schema has no
  // `$vocabulary` object.
  kVocabApplicator = 1,
  kVocabUnevaluated = 2,
  kVocabValidation = 4,
  kVocabAll = kVocabApplicator | kVocabUnevaluated | kVocabValidation,
};

// Pairs a vocabulary URI with the bits it turns on, so a meta-schema's `$vocabulary` members can
// be mapped onto the byte that `compile` tests.
struct KnownVocabulary {
  std::string_view uri;
  std::uint8_t bits;
};
// The draft 2020-12 vocabularies; those without bits carry annotations only.
constexpr KnownVocabulary kKnownVocabularies[] = {
    {"https://json-schema.org/draft/2020-12/vocab/core", 0},
    {"https://json-schema.org/draft/2020-12/vocab/applicator", kVocabApplicator},
    {"https://json-schema.org/draft/2020-12/vocab/unevaluated", kVocabUnevaluated},
    {"https://json-schema.org/draft/2020-12/vocab/validation", kVocabValidation},
    {"https://json-schema.org/draft/2020-12/vocab/meta-data", 0},
    {"https://json-schema.org/draft/2020-12/vocab/format-annotation", 0},
    {"https://json-schema.org/draft/2020-12/vocab/content", 0},
};

SchemaError error_at(const std::string& location, std::string_view what) {
  return SchemaError{fmt::format("{} (at {})", what, location)};
}

// In draft 2020-12 a schema is an object or a boolean; checked at the root, for every child
// subschema and for every reference target.
bool is_schema_value(const json::value& v) { return v.is_object() || v.is_bool(); }

// The literal characters of a pattern "^" + literal (such as "^x-"), which matches exactly the
// texts beginning with them; none for a pattern that uses any other regular-expression syntax.
std::optional<std::string> literal_prefix(std::string_view pattern) {
  // A lone "^" has no literal, so it gives none; "^x-" gives "x-". A "^" or "$" inside the rest
  // also rejects the pattern, because those characters are in the special set.
  if (pattern.size() < 2 || pattern.front() != '^') return std::nullopt;
  const std::string_view rest = pattern.substr(1);
  if (rest.find_first_of("\\.^$|?*+()[]{}") != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// A non-negative integer keyword value (2.0 counts as 2).
std::optional<std::uint64_t> as_count(const json::value& v) {
  // A negative int64 such as -1 is no count.
  if (v.is_int64())
    return v.get_int64() >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get_int64()))
                              : std::nullopt;
  if (v.is_uint64()) return v.get_uint64();
  // A double counts only when is_integral_number accepts it and it is not negative, so 2.0 gives 2
  // and 1.5 gives none.
  if (v.is_double() && is_integral_number(v) && v.get_double() >= 0) {
    const double d = v.get_double();
    // A double at or above 2^64 (1e30, say) saturates to the largest uint64 rather than being
    // cast, since that cast would be out of range; such a limit then acts as unbounded.
    return d >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                       : static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// Where `resolve` lands: the document and value that were reached, that value's indexed location,
// and, for plain-name anchors only, whether the anchor is dynamic and its name.
struct Target {
  const IndexedDocument* doc;
  const json::value* schema;
  SubschemaInfo info;
  bool dynamic_anchor;  // reached through a $dynamicAnchor name
  // The anchor name taken from the fragment; it keys `dynamic_names_` when a `$dynamicRef` reaches
  // a dynamic anchor. Empty for JSON Pointer targets.
  std::string anchor;
};

// Carries one compilation: `node_for` reserves nodes and queues them, `drain` compiles the queue,
// `link_dynamic_refs` adds dynamic-anchor targets, and `check_cycles` inspects the finished graph.
// It writes only into `out_`, and its caches (regexes, dialects, resource ids) last for the whole
// compilation.
class Compiler {
 public:
  // `out_` is held by reference and must outlive the compiler; the options are copied.
  Compiler(CompiledSchema& out, std::shared_ptr<const IndexedDocument> root_doc, const SchemaOptions& options)
      : out_(out), root_doc_(std::move(root_doc)), options_(options) {}

  // Order matters: every node and every dynamic target list must exist before `check_cycles`
  // builds the graph, so the cycle check runs only after the fixed point has been reached.
  std::expected<void, SchemaError> run() {
    // The root must have been indexed by `index_document`; its entry supplies the base URI,
    // pointer and dialect of the root node.
    const auto root_info = root_doc_->subschemas.find(&root_doc_->root);
    if (!is_schema_value(root_doc_->root) || root_info == root_doc_->subschemas.end()) {
      return std::unexpected(SchemaError{"a schema must be an object or a boolean"});
    }
    // Reserving the root first makes it the first node created, and `out_.root` records its id.
    auto root = node_for(&root_doc_->root, root_doc_.get(), root_info->second);
    if (!root) return std::unexpected(root.error());
    out_.root = *root;
    // Compile to a fixed point: dynamic references pick up the anchors of every resource that
    // compilation reached, and those anchors may reach further resources.
    for (;;) {
      // An error stops compilation at once; nodes that are still queued are dropped with the rest
      // of the partial result.
      if (auto drained = drain(); !drained) return drained;
      if (auto linked = link_dynamic_refs(); !linked) return linked;
      // A round is finished only when linking queued nothing new; otherwise the new nodes are
      // compiled and their resources scanned in another round.
      if (work_.empty()) break;
    }
    return check_cycles();
  }

 private:
  // One reserved node waiting for its keywords: its id is already fixed, so references to it can
  // be recorded before it is compiled.
  struct Pending {
    NodeId id;
    const json::value* schema;
    const IndexedDocument* doc;
    SubschemaInfo info;
  };
  // A $dynamicAnchor of a resource compilation reached, not yet given a node.
  struct DynamicCandidate {
    // Index into `out_.resources` of the resource that declares the anchor.
    std::uint32_t resource;
    const IndexedDocument* doc;
    const json::value* schema;
  };
  // The dynamic anchors of one name: every candidate seen, and how many are linked into the
  // target list (when a dynamic reference uses the name).
  struct DynamicName {
    std::vector<DynamicCandidate> candidates;
    // How many of `candidates` already have a node in the target list; later rounds resume from
    // here, so each candidate is linked once.
    std::size_t linked = 0;
    // Index into `out_.dynamic_targets`; it stays -1 until some `$dynamicRef` reaches a dynamic
    // anchor of this name, and names that stay at -1 are never linked.
    std::int32_t list = -1;
  };

  // The node of `schema`, creating it (queued for compilation) on first sight. `derived` is the
  // location to use when the document index does not know the value (a subschema under an
  // unknown keyword reached through a JSON Pointer).
  std::expected<NodeId, SchemaError> node_for(const json::value* schema, const IndexedDocument* doc,
                                              const SubschemaInfo& derived) {
    // The memo is keyed by the address of the JSON value. Any path to the same value, whether
    // nesting or `$ref`, therefore yields one node, and a schema that refers to itself ends here
    // instead of being compiled forever. Equal but separate values get separate nodes.
    if (auto it = memo_.find(schema); it != memo_.end()) return it->second;
    // Only new nodes count against the limit; a memo hit is free.
    if (out_.nodes.size() >= options_.max_compiled_subschemas) {
      return std::unexpected(SchemaError{
          fmt::format("schema too large: more than {} subschemas", options_.max_compiled_subschemas)});
    }
    SubschemaInfo info;
    // The index's own location wins over the derived one, so a subschema reached first through a
    // pointer still gets its canonical base, pointer and dialect.
    if (auto known = doc->subschemas.find(schema); known != doc->subschemas.end()) {
      info = known->second;
    } else {
      info = derived;
    }
    // The id is the node's index in `out_.nodes`. The node starts with only its resource and
    // location; `compile` fills in its keywords when it is popped.
    const NodeId id = static_cast<NodeId>(out_.nodes.size());
    Node node;
    node.resource = resource_id(info.base);
    node.location = info.base + "#" + info.pointer;
    out_.nodes.push_back(std::move(node));
    // The memo entry is made before the node is queued, so a reference to this value found while
    // compiling it resolves to this same id.
    memo_.emplace(schema, id);
    work_.push_back({id, schema, doc, std::move(info)});
    return id;
  }

  // Interns a base URI: ids are dense, in order of first sight, and `out_.resources[id]` is the
  // base. Bases "A", "B", "A" give ids 0, 1, 0.
  std::uint32_t resource_id(const std::string& base) {
    auto [it, inserted] = resource_ids_.emplace(base, static_cast<std::uint32_t>(out_.resources.size()));
    if (inserted) out_.resources.push_back(base);
    return it->second;
  }

  // Pops from the back (last queued, first compiled) and returns the first error it meets.
  std::expected<void, SchemaError> drain() {
    while (!work_.empty()) {
      Pending p = std::move(work_.back());
      work_.pop_back();
      if (auto compiled = compile(p); !compiled) return compiled;
    }
    return {};
  }

  // The root document is searched before the registry, so an `$id` inside the schema being
  // compiled takes precedence over a registry entry under the same URI. A resource of the root
  // document is never flagged dynamic.
  std::optional<Located> find_resource(const std::string& uri) const {
    if (auto it = root_doc_->resources.find(uri); it != root_doc_->resources.end()) {
      return Located{root_doc_.get(), it->second, false};
    }
    if (auto it = out_.registry->resources.find(uri); it != out_.registry->resources.end()) return it->second;
    return std::nullopt;
  }

  // `key` is "<absolute URI>#<anchor name>", the same form `resolve` builds.
  std::optional<Located> find_anchor(const std::string& key) const {
    if (auto it = root_doc_->anchors.find(key); it != root_doc_->anchors.end()) {
      return Located{root_doc_.get(), it->second.schema, it->second.dynamic};
    }
    if (auto it = out_.registry->anchors.find(key); it != out_.registry->anchors.end()) return it->second;
    return std::nullopt;
  }

  // The vocabularies in force under the dialect `$schema` names.
  std::expected<std::uint8_t, SchemaError> vocabularies(const std::string& dialect,
                                                        const std::string& location) {
    // With no `$schema` in force, all vocabularies apply. Results are cached per dialect text, so
    // each meta-schema is read at most once per compilation.
    if (dialect.empty()) return kVocabAll;
    if (auto it = dialects_.find(dialect); it != dialects_.end()) return it->second;
    const UriParts parts = split_uri(dialect);
    const std::string uri(strip_fragment(dialect));
    if (!parts.has_scheme || !parts.fragment.empty()) {
      return std::unexpected(
          error_at(location, fmt::format("$schema \"{}\" is not an absolute URI", dialect)));
    }
    std::uint8_t bits = kVocabAll;
    if (uri != kDraft202012) {
      const auto meta = find_resource(uri);
      if (!meta) {
        // Other json-schema.org dialects that are not registered get their own message, since only
        // draft 2020-12 is supported; any other unknown URI is reported as unregistered.
        if (uri.starts_with("http://json-schema.org/") || uri.starts_with("https://json-schema.org/")) {
          return std::unexpected(error_at(
              location,
              fmt::format("unsupported $schema dialect \"{}\": only draft 2020-12 is supported", dialect)));
        }
        return std::unexpected(error_at(
            location, fmt::format("unknown $schema \"{}\": no meta-schema is registered under it", dialect)));
      }
      // A meta-schema without a `$vocabulary` object keeps all the bits.
      const json::value* vocab =
          meta->schema->is_object() ? meta->schema->get_object().if_contains("$vocabulary") : nullptr;
      if (vocab != nullptr && vocab->is_object()) {
        // With `$vocabulary` present, only the vocabularies it lists are in force: listing core
        // and validation gives kVocabValidation alone, so applicator keywords are then ignored.
        bits = 0;
        for (const auto& m : vocab->get_object()) {
          const auto known = std::find_if(std::begin(kKnownVocabularies), std::end(kKnownVocabularies),
                                          [&](const KnownVocabulary& k) { return k.uri == m.key(); });
          if (known != std::end(kKnownVocabularies)) {
            bits |= known->bits;
          } else if (m.value().is_bool() && m.value().get_bool()) {
            return std::unexpected(error_at(
                location, fmt::format("meta-schema \"{}\" requires the unsupported vocabulary \"{}\"", uri,
                                      std::string_view(m.key()))));
          }
        }
      }
    }
    // Only successes are cached; a failing dialect is looked up again and fails again at each
    // schema that uses it.
    dialects_.emplace(dialect, bits);
    return bits;
  }

  // Resolves a $ref/$dynamicRef value written at `info`.
  std::expected<Target, SchemaError> resolve(std::string_view ref, const SubschemaInfo& info,
                                             std::string_view keyword) {
    // `where` is the location of the referring keyword, used in error messages; the reference
    // itself is resolved against the base URI in force there.
    const std::string where = info.base + "#" + info.pointer;
    const std::string absolute = resolve_uri(info.base, ref);
    const UriParts parts = split_uri(absolute);
    const std::string uri(strip_fragment(absolute));
    // An empty or absent fragment means the resource root, and the pointer walk below then does
    // nothing.
    const std::string_view fragment = parts.has_fragment ? parts.fragment : std::string_view();
    auto unresolved = [&](std::string_view why) {
      return std::unexpected(
          error_at(where, fmt::format("{} {} cannot be resolved: {}", keyword, render_string(ref), why)));
    };
    const auto resource = find_resource(uri);
    if (!resource) return unresolved(fmt::format("no schema is registered as \"{}\"", uri));
    const IndexedDocument* doc = resource->doc;
    // A non-empty fragment that does not start with "/" is an anchor name, looked up as
    // "uri#name"; the anchor must sit on an indexed subschema.
    if (!fragment.empty() && fragment.front() != '/') {
      const auto anchor = find_anchor(uri + "#" + std::string(fragment));
      if (!anchor) return unresolved(fmt::format("\"{}\" has no anchor \"{}\"", uri, fragment));
      const auto known = anchor->doc->subschemas.find(anchor->schema);
      if (known == anchor->doc->subschemas.end()) return unresolved("the anchor is not on a subschema");
      return Target{anchor->doc, anchor->schema, known->second, anchor->dynamic, std::string(fragment)};
    }
    const json::value* current = resource->schema;
    const auto root_info = doc->subschemas.find(current);
    if (root_info == doc->subschemas.end()) return unresolved(fmt::format("\"{}\" is not a schema", uri));
    SubschemaInfo current_info = root_info->second;
    // Tokens walked below the last indexed subschema, appended to its pointer at the end, so that
    // a target under an unknown keyword still gets a usable location.
    std::string extra;  // pointer tokens walked below the last indexed subschema
    // The fragment is percent-decoded before it is split into tokens, and each token is then
    // unescaped: "/$defs/a~1b" walks "$defs", then "a/b".
    const std::string pointer = percent_decode(fragment);
    std::size_t pos = 0;
    while (pos < pointer.size()) {
      // pointer[pos] == '/'
      const std::size_t next = std::min(pointer.find('/', pos + 1), pointer.size());
      const std::string token =
          unescape_pointer_token(std::string_view(pointer).substr(pos + 1, next - pos - 1));
      pos = next;
      const json::value* child = nullptr;
      if (current->is_object()) {
        child = current->get_object().if_contains(token);
      } else if (current->is_array()) {
        const json::array& arr = current->get_array();
        // An array index must be plain decimal with no leading zero ("0" is accepted, "01" is not)
        // and at most 18 digits, so `stoull` cannot overflow.
        const bool digits =
            !token.empty() && token.size() <= 18 &&
            std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (token.size() == 1 || token[0] != '0');
        if (digits) {
          const std::size_t index = std::stoull(token);
          if (index < arr.size()) child = &arr[index];
        }
      }
      if (child == nullptr) return unresolved(fmt::format("nothing at \"{}\" in \"{}\"", pointer, uri));
      current = child;
      // Reaching an indexed value resets the location to that value's own and forgets the walked
      // tokens; otherwise the token is recorded, escaped again, in `extra`.
      if (auto known = doc->subschemas.find(current); known != doc->subschemas.end()) {
        current_info = known->second;
        extra.clear();
      } else {
        append_pointer_token(extra, token);
      }
    }
    if (!is_schema_value(*current)) return unresolved("the target is not a schema");
    current_info.pointer += extra;
    // Pointer targets never carry the dynamic flag, so a `$dynamicRef` through a JSON Pointer acts
    // like `$ref`.
    return Target{doc, current, std::move(current_info), false, {}};
  }

  // Compiles one queued subschema into its node.
  std::expected<void, SchemaError> compile(const Pending& p) {
    const json::value& v = *p.schema;
    const std::string location = p.info.base + "#" + p.info.pointer;
    // A boolean schema gets no keywords; `boolean` holds 1 for true and 0 for false.
    if (v.is_bool()) {
      out_.nodes[p.id].boolean = v.get_bool() ? 1 : 0;
      return {};
    }
    if (!v.is_object()) return std::unexpected(error_at(location, "a schema must be an object or a boolean"));
    const json::object& obj = v.get_object();
    // Vocabularies follow the dialect in force at this subschema, so an embedded resource with its
    // own `$schema` can switch keywords on or off.
    const auto vocab = vocabularies(p.info.dialect, location);
    if (!vocab) return std::unexpected(vocab.error());
    const bool applicator = (*vocab & kVocabApplicator) != 0;
    const bool validation = (*vocab & kVocabValidation) != 0;
    const bool unevaluated = (*vocab & kVocabUnevaluated) != 0;

    std::vector<Keyword> keywords;
    // Keywords otherwise keep the order the schema lists them in; these are moved after them all,
    // because they depend on what the other keywords evaluated.
    std::vector<Keyword> tail;  // unevaluated*, evaluated after everything else
    // `properties`, `patternProperties` and `additionalProperties` become one keyword, built when
    // the first of them is met and placed at its position; `prefixItems` and `items` likewise. The
    // flags skip the later members of each group.
    bool properties_done = false, items_done = false;

    auto bad = [&](std::string_view keyword, std::string_view what) {
      return std::unexpected(error_at(location, fmt::format("{} {}", keyword, what)));
    };
    // The node of subschema `sub` found under the tokens `path` of this schema.
    auto child = [&](const json::value& sub,
                     std::initializer_list<std::string_view> path) -> std::expected<NodeId, SchemaError> {
      SubschemaInfo derived{p.info.base, p.info.dialect, p.info.pointer};
      for (std::string_view token : path) append_pointer_token(derived.pointer, token);
      if (!is_schema_value(sub)) {
        return std::unexpected(
            error_at(derived.base + "#" + derived.pointer, "a schema must be an object or a boolean"));
      }
      return node_for(&sub, p.doc, derived);
    };
    auto schema_list = [&](std::string_view keyword,
                           const json::value& arr) -> std::expected<std::vector<NodeId>, SchemaError> {
      // An empty array is rejected along with a non-array; each element's location is the keyword
      // followed by its index.
      if (!arr.is_array() || arr.get_array().empty())
        return bad(keyword, "must be a non-empty array of schemas");
      std::vector<NodeId> nodes;
      for (std::size_t i = 0; i < arr.get_array().size(); ++i) {
        const std::string index = std::to_string(i);
        auto n = child(arr.get_array()[i], {keyword, index});
        if (!n) return std::unexpected(n.error());
        nodes.push_back(*n);
      }
      return nodes;
    };
    auto count = [&](std::string_view keyword,
                     const json::value& value) -> std::expected<std::uint64_t, SchemaError> {
      auto c = as_count(value);
      if (!c) return bad(keyword, "must be a non-negative integer");
      return *c;
    };

    for (const auto& member : obj) {
      const std::string_view key = member.key();
      const json::value& value = member.value();
      // References are core keywords, so they compile whatever vocabularies are in force. The
      // static target becomes a node either way; a `$dynamicRef` also gets a target list, but only
      // when its static target is reached through a dynamic anchor.
      if (key == "$ref" || key == "$dynamicRef") {
        if (!value.is_string()) return bad(key, "must be a string");
        auto target = resolve(value.get_string(), p.info, key);
        if (!target) return std::unexpected(target.error());
        auto n = node_for(target->schema, target->doc, target->info);
        if (!n) return std::unexpected(n.error());
        KwRef ref{*n, key == "$dynamicRef", -1};
        if (ref.dynamic_keyword && target->dynamic_anchor) {
          // One list per anchor name, shared by every `$dynamicRef` that uses the name;
          // `link_dynamic_refs` fills it with the anchors of the same name in each resource
          // reached.
          DynamicName& name = dynamic_names_[target->anchor];
          if (name.list < 0) {
            name.list = static_cast<std::int32_t>(out_.dynamic_targets.size());
            out_.dynamic_targets.emplace_back();
          }
          ref.dynamic = name.list;
        }
        keywords.push_back({ref});
        continue;
      }
      if (applicator) {
        if (key == "allOf" || key == "anyOf" || key == "oneOf") {
          auto nodes = schema_list(key, value);
          if (!nodes) return std::unexpected(nodes.error());
          if (key == "allOf") {
            keywords.push_back({KwAllOf{std::move(*nodes)}});
          } else if (key == "anyOf") {
            keywords.push_back({KwAnyOf{std::move(*nodes)}});
          } else {
            keywords.push_back({KwOneOf{std::move(*nodes)}});
          }
          continue;
        }
        if (key == "not") {
          auto n = child(value, {key});
          if (!n) return std::unexpected(n.error());
          keywords.push_back({KwNot{*n}});
          continue;
        }
        // `then` and `else` are read only here, from the same object, so without `if` they have no
        // effect.
        if (key == "if") {
          auto cond = child(value, {key});
          if (!cond) return std::unexpected(cond.error());
          KwIf kw{*cond, std::nullopt, std::nullopt};
          for (std::string_view branch : {"then", "else"}) {
            if (const json::value* b = obj.if_contains(branch)) {
              auto n = child(*b, {branch});
              if (!n) return std::unexpected(n.error());
              (branch == "then" ? kw.then_node : kw.else_node) = *n;
            }
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "dependentSchemas") {
          if (!value.is_object()) return bad(key, "must be an object of schemas");
          KwDependentSchemas kw;
          for (const auto& m : value.get_object()) {
            auto n = child(m.value(), {key, m.key()});
            if (!n) return std::unexpected(n.error());
            // `keys` is built in step with `schemas`, one NameKey per member name, in the same
            // order.
            kw.schemas.emplace_back(std::string(m.key()), *n);
            kw.keys.push_back(NameKey::of(m.key()));
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "prefixItems" || key == "items") {
          // The first of `prefixItems`/`items` builds one keyword covering both; the second member
          // is then skipped.
          if (items_done) continue;
          items_done = true;
          KwItems kw;
          if (const json::value* prefix = obj.if_contains("prefixItems")) {
            auto nodes = schema_list("prefixItems", *prefix);
            if (!nodes) return std::unexpected(nodes.error());
            kw.prefix = std::move(*nodes);
          }
          if (const json::value* items = obj.if_contains("items")) {
            auto n = child(*items, {"items"});
            if (!n) return std::unexpected(n.error());
            kw.rest = *n;
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "contains") {
          auto n = child(value, {key});
          if (!n) return std::unexpected(n.error());
          // By default at least one item must match (min 1, not explicit). `minContains` and
          // `maxContains` are read only here, with `contains` and under the validation vocabulary;
          // on their own they do nothing.
          KwContains kw{*n, 1, std::nullopt, false};
          if (validation) {
            if (const json::value* min = obj.if_contains("minContains")) {
              auto c = count("minContains", *min);
              if (!c) return std::unexpected(c.error());
              kw.min = *c;
              kw.min_explicit = true;
            }
            if (const json::value* max = obj.if_contains("maxContains")) {
              auto c = count("maxContains", *max);
              if (!c) return std::unexpected(c.error());
              kw.max = *c;
            }
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "properties" || key == "patternProperties" || key == "additionalProperties") {
          if (properties_done) continue;
          properties_done = true;
          KwProperties kw;
          if (const json::value* props = obj.if_contains("properties")) {
            if (!props->is_object()) return bad("properties", "must be an object of schemas");
            for (const auto& m : props->get_object()) {
              auto n = child(m.value(), {"properties", m.key()});
              if (!n) return std::unexpected(n.error());
              kw.named.add(std::string(m.key()), *n);
            }
            // `seal` is called once, after every named property has been added.
            kw.named.seal();
          }
          if (const json::value* patterns = obj.if_contains("patternProperties")) {
            if (!patterns->is_object()) return bad("patternProperties", "must be an object of schemas");
            for (const auto& m : patterns->get_object()) {
              // The expression is compiled before the child subschema, so an unsupported pattern
              // is reported ahead of any fault in its schema.
              auto re = regex(m.key(), "patternProperties", location);
              if (!re) return std::unexpected(re.error());
              auto n = child(m.value(), {"patternProperties", m.key()});
              if (!n) return std::unexpected(n.error());
              auto prefix = literal_prefix(m.key());
              // Any pattern that is not "^" plus a literal clears `prefix_patterns_only`.
              if (!prefix) kw.prefix_patterns_only = false;
              kw.patterns.push_back({std::move(*re), std::string(m.key()), std::move(prefix), *n});
            }
            // A member found among the named properties is tested against the patterns only
            // when some named property could match one.
            const json::value* props = obj.if_contains("properties");
            const auto names_one_with = [&](std::string_view prefix) {
              return props != nullptr && std::ranges::any_of(props->get_object(), [&](const auto& m) {
                       return std::string_view(m.key()).starts_with(prefix);
                     });
            };
            for (const PatternNode& pattern : kw.patterns) {
              // Cleared when a pattern has no literal prefix or some named property begins with
              // its prefix. With properties {"name"} and the pattern "^x-", no name starts with
              // "x-", so the flag keeps the value KwProperties gives it.
              if (!pattern.prefix || names_one_with(*pattern.prefix)) kw.named_skip_patterns = false;
            }
          }
          if (const json::value* additional = obj.if_contains("additionalProperties")) {
            auto n = child(*additional, {"additionalProperties"});
            if (!n) return std::unexpected(n.error());
            kw.additional = *n;
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "propertyNames") {
          auto n = child(value, {key});
          if (!n) return std::unexpected(n.error());
          keywords.push_back({KwPropertyNames{*n}});
          continue;
        }
      }
      if (unevaluated) {
        if (key == "unevaluatedItems" || key == "unevaluatedProperties") {
          // These go to `tail` wherever they appear, and `has_unevaluated` is set from it at the
          // end.
          auto n = child(value, {key});
          if (!n) return std::unexpected(n.error());
          if (key == "unevaluatedItems") {
            tail.push_back({KwUnevaluatedItems{*n}});
          } else {
            tail.push_back({KwUnevaluatedProperties{*n}});
          }
          continue;
        }
      }
      if (validation) {
        if (key == "type") {
          auto mask = type_mask(value);
          if (!mask) return bad(key, "must be a type name or a non-empty array of type names");
          keywords.push_back({KwType{*mask}});
          continue;
        }
        if (key == "enum") {
          if (!value.is_array()) return bad(key, "must be an array");
          // The stored pointers point into the indexed documents, which the compiled schema keeps
          // alive through `root_doc` and `registry`; the whole array is kept as well as its
          // elements.
          KwEnum kw{{}, &value};
          for (const json::value& e : value.get_array()) kw.values.push_back(&e);
          keywords.push_back({std::move(kw)});
          continue;
        }
        if (key == "const") {
          keywords.push_back({KwConst{&value}});
          continue;
        }
        if (key == "multipleOf") {
          // The divisor must be a number greater than 0, so 0 and -2 are both rejected.
          if (!value.is_number() || compare_numbers(value, json::value(0)) <= 0)
            return bad(key, "must be a number greater than 0");
          keywords.push_back({KwMultipleOf{&value}});
          continue;
        }
        if (key == "minimum" || key == "exclusiveMinimum" || key == "maximum" || key == "exclusiveMaximum") {
          if (!value.is_number()) return bad(key, "must be a number");
          const auto which = key == "minimum"            ? KwNumberBound::kMinimum
                             : key == "exclusiveMinimum" ? KwNumberBound::kExclusiveMinimum
                             : key == "maximum"          ? KwNumberBound::kMaximum
                                                         : KwNumberBound::kExclusiveMaximum;
          keywords.push_back({KwNumberBound{which, &value}});
          continue;
        }
        if (key == "minLength" || key == "maxLength") {
          auto c = count(key, value);
          if (!c) return std::unexpected(c.error());
          keywords.push_back({KwLength{key == "maxLength", *c}});
          continue;
        }
        if (key == "pattern") {
          if (!value.is_string()) return bad(key, "must be a string");
          auto re = regex(value.get_string(), "pattern", location);
          if (!re) return std::unexpected(re.error());
          keywords.push_back(
              {KwPattern{std::move(*re), std::string(value.get_string()), literal_prefix(value.get_string())}});
          continue;
        }
        if (key == "minItems" || key == "maxItems") {
          auto c = count(key, value);
          if (!c) return std::unexpected(c.error());
          keywords.push_back({KwItemCount{key == "maxItems", *c}});
          continue;
        }
        if (key == "uniqueItems") {
          if (!value.is_bool()) return bad(key, "must be a boolean");
          // `uniqueItems: false` adds no keyword, since it constrains nothing.
          if (value.get_bool()) keywords.push_back({KwUniqueItems{}});
          continue;
        }
        if (key == "minProperties" || key == "maxProperties") {
          auto c = count(key, value);
          if (!c) return std::unexpected(c.error());
          keywords.push_back({KwPropertyCount{key == "maxProperties", *c}});
          continue;
        }
        if (key == "required") {
          auto names = string_list(value);
          if (!names) return bad(key, "must be an array of strings");
          // `required: []` is accepted but adds no keyword; each name gets a NameKey in step with
          // `names`.
          if (!names->empty()) {
            KwRequired kw{std::move(*names), {}};
            for (const std::string& name : kw.names) kw.keys.push_back(NameKey::of(name));
            keywords.push_back({std::move(kw)});
          }
          continue;
        }
        if (key == "dependentRequired") {
          if (!value.is_object()) return bad(key, "must be an object of string arrays");
          KwDependentRequired kw;
          for (const auto& m : value.get_object()) {
            auto names = string_list(m.value());
            if (!names) return bad(key, "must be an object of string arrays");
            kw.dependencies.emplace_back(std::string(m.key()), std::move(*names));
          }
          keywords.push_back({std::move(kw)});
          continue;
        }
      }
      // Anything else (core identifiers, $defs, annotations such as `format`, unknown keywords,
      // and keywords of vocabularies the dialect leaves out) has no effect on validity.
    }

    // The reference is taken only now, because `node_for` appends to `out_.nodes` during the loop
    // and could reallocate it, leaving an earlier reference dangling.
    Node& node = out_.nodes[p.id];
    node.has_unevaluated = !tail.empty();
    for (Keyword& k : tail) keywords.push_back(std::move(k));
    node.keywords = std::move(keywords);
    return {};
  }

  // Each known name maps to one bit and an array ORs them: ["string", "null"] gives kTypeString |
  // kTypeNull. An unknown name, a non-string element or an empty array gives none; repeated names
  // are harmless.
  static std::optional<std::uint8_t> type_mask(const json::value& v) {
    auto one = [](std::string_view name) -> std::uint8_t {
      if (name == "null") return kTypeNull;
      if (name == "boolean") return kTypeBoolean;
      if (name == "object") return kTypeObject;
      if (name == "array") return kTypeArray;
      if (name == "number") return kTypeNumber;
      if (name == "string") return kTypeString;
      if (name == "integer") return kTypeInteger;
      return 0;
    };
    if (v.is_string()) {
      const std::uint8_t bit = one(v.get_string());
      return bit ? std::optional<std::uint8_t>(bit) : std::nullopt;
    }
    if (!v.is_array() || v.get_array().empty()) return std::nullopt;
    std::uint8_t mask = 0;
    for (const json::value& e : v.get_array()) {
      if (!e.is_string()) return std::nullopt;
      const std::uint8_t bit = one(e.get_string());
      if (!bit) return std::nullopt;
      mask |= bit;
    }
    return mask;
  }

  // An empty array is accepted and duplicate names are kept; any element that is not a string
  // rejects the whole list.
  static std::optional<std::vector<std::string>> string_list(const json::value& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json::value& e : v.get_array()) {
      if (!e.is_string()) return std::nullopt;
      out.emplace_back(e.get_string());
    }
    return out;
  }

  // Expressions are cached by pattern text for the whole compilation, so a pattern used twice
  // shares one RE2 object and counts once towards the total size.
  std::expected<std::shared_ptr<const RE2>, SchemaError> regex(std::string_view pattern,
                                                               std::string_view keyword,
                                                               const std::string& location) {
    const std::string key(pattern);
    if (auto it = regexes_.find(key); it != regexes_.end()) return it->second;
    // The ECMA-262 text is translated first; a feature the translation cannot express fails with
    // its reason.
    auto translated = ecma_to_re2(pattern);
    if (!translated) {
      return std::unexpected(error_at(location, fmt::format("{} {} is not supported: {}", keyword,
                                                            render_string(pattern), translated.error())));
    }
    RE2::Options opts;
    // Errors come back in the SchemaError instead of the RE2 log; `max_mem` is the per-pattern
    // limit from the options.
    opts.set_log_errors(false);
    opts.set_max_mem(options_.max_pattern_memory);
    auto re = std::make_shared<const RE2>(*translated, opts);
    if (!re->ok()) {
      return std::unexpected(error_at(location, fmt::format("{} {} is not a supported regular expression: {}",
                                                            keyword, render_string(pattern), re->error())));
    }
    // The size limit is checked after adding each new pattern, so the pattern that crosses it is
    // the one named in the error.
    total_pattern_size_ += re->ProgramSize();
    if (total_pattern_size_ > options_.max_total_pattern_size) {
      return std::unexpected(error_at(
          location, fmt::format("patterns too large: their compiled size exceeds {} instructions in total",
                                options_.max_total_pattern_size)));
    }
    regexes_.emplace(key, re);
    return re;
  }

  // Links dynamic references to the same-named $dynamicAnchor of every resource compilation
  // has reached. Incremental: each new resource's anchors are read once, each candidate gets
  // its node once, so the work is linear in the anchors. Nodes this creates are queued, and
  // run() repeats until nothing new appears.
  std::expected<void, SchemaError> link_dynamic_refs() {
    // `resources_scanned_` carries over between rounds, so only resources interned since the last
    // call are read.
    for (; resources_scanned_ < out_.resources.size(); ++resources_scanned_) {
      const std::uint32_t r = static_cast<std::uint32_t>(resources_scanned_);
      const auto resource = find_resource(out_.resources[r]);
      if (!resource) continue;  // a location below an unindexed value: declares no anchors
      const auto anchors = resource->doc->dynamic_anchors.find(out_.resources[r]);
      if (anchors == resource->doc->dynamic_anchors.end()) continue;
      // Candidates are recorded for every name, even before any `$dynamicRef` uses it.
      for (const auto& [name, schema] : anchors->second) {
        dynamic_names_[name].candidates.push_back({r, resource->doc, schema});
      }
    }
    for (auto& [name, entry] : dynamic_names_) {
      // A name whose list was created after its candidates were recorded starts from `linked` = 0,
      // so all of its earlier candidates are linked then.
      if (entry.list < 0) continue;
      for (; entry.linked < entry.candidates.size(); ++entry.linked) {
        const DynamicCandidate c = entry.candidates[entry.linked];
        const auto info = c.doc->subschemas.find(c.schema);
        // Candidates that are not indexed subschemas are passed over.
        if (info == c.doc->subschemas.end()) continue;
        auto n = node_for(c.schema, c.doc, info->second);
        if (!n) return std::unexpected(n.error());
        // Targets are keyed by the declaring resource's index; `node_for` reuses an existing node
        // and queues a new one for the next drain.
        out_.dynamic_targets[static_cast<std::size_t>(entry.list)].emplace(c.resource, *n);
      }
    }
    return {};
  }

  // Rejects a cycle of in-place applicators: following it never moves into the instance, so
  // evaluation would not end. Each dynamic target list is one extra vertex between its
  // references and its targets, keeping the graph linear in the schema.
  std::expected<void, SchemaError> check_cycles() const {
    const std::size_t nodes = out_.nodes.size();
    // Vertices from `nodes` upwards stand for the target lists: with 10 nodes and 2 lists, list 1
    // is vertex 11.
    const std::size_t n = nodes + out_.dynamic_targets.size();
    std::vector<std::vector<NodeId>> edges(n);
    for (std::size_t list = 0; list < out_.dynamic_targets.size(); ++list) {
      for (const auto& [resource, target] : out_.dynamic_targets[list]) edges[nodes + list].push_back(target);
    }
    for (std::size_t i = 0; i < nodes; ++i) {
      for (const Keyword& k : out_.nodes[i].keywords) {
        std::visit(
            [&](const auto& kw) {
              using T = std::decay_t<decltype(kw)>;
              if constexpr (std::is_same_v<T, KwAllOf> || std::is_same_v<T, KwAnyOf> ||
                            std::is_same_v<T, KwOneOf>) {
                edges[i].insert(edges[i].end(), kw.nodes.begin(), kw.nodes.end());
              } else if constexpr (std::is_same_v<T, KwNot>) {
                edges[i].push_back(kw.node);
              } else if constexpr (std::is_same_v<T, KwIf>) {
                edges[i].push_back(kw.condition);
                if (kw.then_node) edges[i].push_back(*kw.then_node);
                if (kw.else_node) edges[i].push_back(*kw.else_node);
              } else if constexpr (std::is_same_v<T, KwDependentSchemas>) {
                for (const auto& s : kw.schemas) edges[i].push_back(s.second);
              } else if constexpr (std::is_same_v<T, KwRef>) {
                edges[i].push_back(kw.target);
                // A dynamic reference also reaches every target of its list, through the list's
                // vertex.
                if (kw.dynamic >= 0) edges[i].push_back(static_cast<NodeId>(nodes + kw.dynamic));
              }
            },
            k.data);
      }
    }
    // Iterative depth-first search; state 1 = on the current path, 2 = finished.
    std::vector<std::uint8_t> state(n, 0);
    std::vector<std::pair<NodeId, std::size_t>> stack;
    for (NodeId start = 0; start < n; ++start) {
      if (state[start] != 0) continue;
      stack.emplace_back(start, 0);
      state[start] = 1;
      while (!stack.empty()) {
        auto& [node, next] = stack.back();
        // Each stack entry keeps the index of its next outgoing edge, so a vertex resumes where it
        // stopped after its child finishes.
        if (next < edges[node].size()) {
          const NodeId to = edges[node][next++];
          if (state[to] == 1) {
            // Only `$dynamicRef` edges lead into a list vertex, so when the repeated vertex is a
            // list, the current vertex is a real node and is the one reported.
            const NodeId at = to < nodes ? to : node;  // a list vertex is entered from a real node
            return std::unexpected(SchemaError{fmt::format(
                "reference cycle: the subschema at {} applies itself to the same instance without end",
                out_.nodes[at].location)});
          }
          if (state[to] == 0) {
            state[to] = 1;
            stack.emplace_back(to, 0);
          }
        } else {
          state[node] = 2;
          stack.pop_back();
        }
      }
    }
    return {};
  }

  CompiledSchema& out_;
  std::shared_ptr<const IndexedDocument> root_doc_;
  SchemaOptions options_;
  // Maps each schema value's address to its node; this is what makes one node per value.
  std::unordered_map<const json::value*, NodeId> memo_;
  std::vector<Pending> work_;
  std::unordered_map<std::string, std::uint32_t> resource_ids_;
  std::unordered_map<std::string, std::uint8_t> dialects_;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> regexes_;
  // Keyed by anchor name, across all resources.
  std::unordered_map<std::string, DynamicName> dynamic_names_;
  // Count of `out_.resources` entries already read for dynamic anchors.
  std::size_t resources_scanned_ = 0;
  // Running sum of the program sizes of the distinct patterns compiled.
  std::int64_t total_pattern_size_ = 0;
};

// Marks a node whose keywords are only `type`, `minLength`, `maxLength` and an `enum` of texts
// as quick and copies their limits and words into it; marks a node whose one keyword is a fixed
// `$ref` as a pass-through.
void mark_quick(Node& node) {
  // Boolean schemas and nodes with `unevaluated*` keywords are never marked.
  if (node.boolean != -1 || node.has_unevaluated) return;
  if (node.keywords.size() == 1) {
    // A dynamic reference is excluded because its target is chosen during evaluation, not fixed
    // here.
    if (const auto* ref = std::get_if<KwRef>(&node.keywords[0].data); ref != nullptr && ref->dynamic < 0) {
      node.ref_only = true;
      node.ref_target = ref->target;
      return;
    }
  }
  for (const Keyword& k : node.keywords) {
    if (const auto* type = std::get_if<KwType>(&k.data)) {
      node.quick_types = type->mask;
    } else if (const auto* length = std::get_if<KwLength>(&k.data)) {
      (length->is_max ? node.quick_max_length : node.quick_min_length) = length->limit;
      node.quick_lengths = true;
    } else if (const auto* words = std::get_if<KwEnum>(&k.data);
               words != nullptr && !node.quick_has_words &&
               std::ranges::all_of(words->values, [](const json::value* v) { return v->is_string(); })) {
      for (const json::value* v : words->values) node.quick_words.emplace_back(v->get_string());
      node.quick_has_words = true;
    } else {
      // Any other keyword leaves `quick` unset.
      return;
    }
  }
  node.quick = true;
}

}  // namespace

// Indexes the schema, compiles it into a fresh CompiledSchema, and returns it only when
// compilation succeeds; on failure the partial result is discarded.
std::expected<std::unique_ptr<CompiledSchema>, SchemaError> compile_schema(
    const json::value& schema, std::shared_ptr<const RegistryMaps> registry, const SchemaOptions& options) {
  // Indexed with an empty base, so a root without `$id` has locations of the form "#/...".
  auto doc = index_document(schema, "");
  if (!doc) return std::unexpected(doc.error());
  auto out = std::make_unique<CompiledSchema>();
  out->options = options;
  out->registry = std::move(registry);
  // Storing the index keeps alive the values that the nodes and keywords point into.
  out->root_doc = *doc;
  Compiler compiler(*out, *doc, options);
  if (auto ok = compiler.run(); !ok) return std::unexpected(ok.error());
  // Run last, since marking reads each node's final keyword list.
  for (Node& node : out->nodes) mark_quick(node);
  return out;
}

}  // namespace qv::platform::schema_detail
