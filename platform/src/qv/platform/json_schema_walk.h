// The validator's walk: one validation of an instance with a compiled schema, written once over a
// document view (json_view.h), so the same walk reads a boost::json tree (SchemaValidator::
// validate and is_valid) or another representation of the same JSON value (the Python module's
// objects, read in place). Every view gives the same failures, in the same order, with the same
// locations and messages, for the same JSON value.
//
// One Evaluator lives for one validation call. It walks the node table recursively, one level
// per subschema applied (bounded by SchemaOptions::max_evaluation_depth), and counts every
// evaluation against SchemaOptions::max_evaluation_steps. When `errors_` is null it runs
// silently and stops at the first failure; otherwise it records every failure. Branches whose
// failures are not failures of the whole (anyOf, oneOf, not, if, contains) always run silently.
//
// The hot path allocates nothing: the instance location is a chain of frames on the C stack,
// spelled out only for a failure; keywords dispatch through a switch; a quick node (type and
// length checks only) that passes is settled inline, and a chain of pass-through `$ref` nodes is
// followed in one frame. Both keep the step, depth and stack accounting of a full evaluation,
// so limits stop a validation at the same place.
//
// Annotations: only `unevaluatedItems`/`unevaluatedProperties` consume them, so only a node
// that has one of those (and the subschemas it applies in place) collects which items/members
// were evaluated; a subschema that fails hands up none.
//
// Included by json_schema_validate.cpp (the tree view) and by the Python module (its own view);
// nothing else includes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_compiled.h"
#include "qv/platform/json_view.h"
#include "qv/platform/stack.h"
#include "qv/platform/unicode.h"

namespace qv::platform {

namespace schema_detail {

namespace json = boost::json;

// The set of member (by position) or item indices of one object or array that subschemas
// evaluated successfully.
// The first 64 indices live inline, so typical objects never allocate.
class Annotations {
 public:
  void mark(std::size_t i) {
    if (all_) return;
    if (i < 64) {
      first_ |= std::uint64_t{1} << i;
      return;
    }
    const std::size_t word = (i >> 6) - 1;
    if (word >= rest_.size()) rest_.resize(word + 1, 0);
    rest_[word] |= std::uint64_t{1} << (i & 63);
  }
  void mark_all() { all_ = true; }
  bool test(std::size_t i) const {
    if (all_) return true;
    if (i < 64) return ((first_ >> i) & 1) != 0;
    const std::size_t word = (i >> 6) - 1;
    return word < rest_.size() && ((rest_[word] >> (i & 63)) & 1) != 0;
  }
  void merge(const Annotations& other) {
    if (all_) return;
    if (other.all_) {
      all_ = true;
      rest_.clear();
      return;
    }
    first_ |= other.first_;
    if (other.rest_.size() > rest_.size()) rest_.resize(other.rest_.size(), 0);
    for (std::size_t k = 0; k < other.rest_.size(); ++k) rest_[k] |= other.rest_[k];
  }

 private:
  bool all_ = false;
  std::uint64_t first_ = 0;
  std::vector<std::uint64_t> rest_;
};

// "1 item", "2 items"; `many` overrides the plural form.
inline std::string plural(std::uint64_t n, std::string_view one, std::string_view many = {}) {
  if (n == 1) return fmt::format("1 {}", one);
  if (many.empty()) return fmt::format("{} {}s", n, one);
  return fmt::format("{} {}", n, many);
}

inline std::string type_names(std::uint8_t mask) {
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {kTypeNull, "null"},     {kTypeBoolean, "boolean"}, {kTypeObject, "object"},   {kTypeArray, "array"},
      {kTypeNumber, "number"}, {kTypeString, "string"},   {kTypeInteger, "integer"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((mask & bit) == 0) continue;
    if (!out.empty()) out.append(" or ");
    out.append("\"").append(name).append("\"");
  }
  return out;
}

// The TypeBit of each JSON kind, in boost::json::kind order; a double is a number here (and an
// integer too when it has no fractional part, which type_matches works out).
inline constexpr std::uint8_t kKindTypes[] = {
    kTypeNull,                    // null
    kTypeBoolean,                 // bool_
    kTypeNumber | kTypeInteger,   // int64
    kTypeNumber | kTypeInteger,   // uint64
    kTypeNumber,                  // double_
    kTypeString,                  // string
    kTypeArray,                   // array
    kTypeObject,                  // object
};
static_assert(static_cast<int>(json::kind::null) == 0 && static_cast<int>(json::kind::bool_) == 1 &&
              static_cast<int>(json::kind::int64) == 2 && static_cast<int>(json::kind::uint64) == 3 &&
              static_cast<int>(json::kind::double_) == 4 && static_cast<int>(json::kind::string) == 5 &&
              static_cast<int>(json::kind::array) == 6 && static_cast<int>(json::kind::object) == 7);

// Whether the code point count of `text` lies in [min, max]. A code point takes one to four
// bytes, so the byte length often settles it without counting.
inline bool length_within(std::string_view text, std::uint64_t min, std::uint64_t max) {
  const std::size_t bytes = text.size();
  if (bytes <= max && bytes / 4 >= min) return true;
  const std::size_t len = code_point_count(text);
  return len >= min && len <= max;
}

template <class V>
class Evaluator {
 public:
  using Val = typename V::Val;

  Evaluator(const CompiledSchema& schema, std::vector<SchemaFailure>* errors)
      : s_(schema),
        errors_(errors),
        top_errors_(errors),
        max_steps_(schema.options.max_evaluation_steps),
        max_depth_(schema.options.max_evaluation_depth),
        stack_floor_(stack_floor()) {}

  bool run(Val instance) {
    bool ok = eval(s_.root, instance, nullptr);
    if (aborted_) {
      ok = false;
      if (top_errors_ != nullptr) top_errors_->push_back(std::move(abort_failure_));
    }
    return ok;
  }


 private:
  // ---- the instance through the view ----

  [[gnu::always_inline]] static bool is_object(Val v) { return V::kind(v) == json::kind::object; }
  [[gnu::always_inline]] static bool is_array(Val v) { return V::kind(v) == json::kind::array; }
  [[gnu::always_inline]] static bool is_string(Val v) { return V::kind(v) == json::kind::string; }
  [[gnu::always_inline]] static bool is_double(Val v) { return V::kind(v) == json::kind::double_; }
  [[gnu::always_inline]] static bool is_number(Val v) {
    const json::kind k = V::kind(v);
    return k == json::kind::int64 || k == json::kind::uint64 || k == json::kind::double_;
  }

  // Whether `v` is of one of the types in `mask`. A double counts as an integer when it has no
  // fractional part; that is only worked out when the mask leaves it open.
  [[gnu::always_inline]] static bool type_matches(Val v, std::uint8_t mask) {
    const json::kind k = V::kind(v);
    if ((kKindTypes[static_cast<int>(k)] & mask) != 0) return true;
    return k == json::kind::double_ && (mask & kTypeInteger) != 0 &&
           V::with_json(v, [](const json::value& j) { return is_integral_number(j); });
  }

  // Whether the object `obj` has a member named `name`. Small objects (most) are scanned;
  // larger ones use the view's lookup, so a long list of names against a large object stays
  // linear where the view has an index.
  [[gnu::noinline]] static bool contains(Val obj, std::string_view name) {
    if (V::object_size(obj) > 16) return V::find(obj, name) != nullptr;
    for (const auto member : V::members(obj)) {
      if (member.key == name) return true;
    }
    return false;
  }

  // Same, with `key` prepared from `name`: small objects compare prepared keys.
  [[gnu::always_inline]] static bool has_member(Val obj, const NameKey& key, std::string_view name) {
    if (V::object_size(obj) > 16) [[unlikely]] return contains(obj, name);
    for (const auto member : V::members(obj)) {
      const std::string_view k = member.key;
      if (k.size() == key.size && V::name_key(member).same(key, k, name)) return true;
    }
    return false;
  }

  // The node of the named property `member` in `table`, or nullptr. A view may answer from what
  // it remembers of the member's name (`find_property`); otherwise the table is searched.
  template <class Member>
  [[gnu::always_inline]] static const NodeId* named_property(const NameTable& table, const Member& member) {
    if constexpr (requires { V::find_property(table, member); }) {
      return V::find_property(table, member);
    } else {
      return table.find(member.key, V::name_key(member));
    }
  }

  // Compact JSON text of `v` for messages.
  static std::string render(Val v) {
    std::string out;
    render_into<V>(out, v, kRenderLimit);
    return out;
  }
  // One segment of the instance location: a frame on the C stack of the walk, linked to the
  // segment above it, so entering a member or an item costs a few stores and the location is
  // only spelled out when a failure is recorded.
  // `data` is the member name's bytes, or kIndexTag for an item, whose index is then `size`.
  struct PathFrame {
    const PathFrame* parent;
    const char* data;
    std::size_t size;
  };
  static constexpr char kIndexTag = 0;

  class PathPush {
   public:
    PathPush(Evaluator& e, std::string_view key) : e_(e), frame_{e.path_, key.data(), key.size()} {
      e_.path_ = &frame_;
    }
    PathPush(Evaluator& e, std::size_t index) : e_(e), frame_{e.path_, &kIndexTag, index} { e_.path_ = &frame_; }
    ~PathPush() { e_.path_ = frame_.parent; }
    PathPush(const PathPush&) = delete;
    PathPush& operator=(const PathPush&) = delete;

   private:
    Evaluator& e_;
    PathFrame frame_;
  };

  // Evaluates without recording failures for the guard's lifetime.
  class Silence {
   public:
    explicit Silence(Evaluator& e) : e_(e), saved_(e.errors_) { e_.errors_ = nullptr; }
    ~Silence() { e_.errors_ = saved_; }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

   private:
    Evaluator& e_;
    std::vector<SchemaFailure>* saved_;
  };

  // The lowest frame address from which the walk may go one level deeper (the stack's far end
  // plus the reserve), read once per validation; 0 when the stack's extent is unknown.
  static std::uintptr_t stack_floor() {
    const std::size_t room = stack_room();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (room == std::numeric_limits<std::size_t>::max() || room > here) return 0;
    return here - room + kStackReserve;
  }
  bool stack_allows() const { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > stack_floor_; }

  std::string instance_location() const {
    std::vector<const PathFrame*> frames;
    for (const PathFrame* f = path_; f != nullptr; f = f->parent) frames.push_back(f);
    std::string out;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if ((*it)->data == &kIndexTag) {
        out.push_back('/');
        out.append(std::to_string((*it)->size));
      } else {
        append_pointer_token(out, std::string_view((*it)->data, (*it)->size));
      }
    }
    return out;
  }

  // Records a failure of `keyword` (a path below the node, tokens already escaped where needed)
  // with the message "<name>: <text>".
  // `text` makes the message text; it is only called when failures are being recorded, so
  // silent evaluation (is_valid, alternatives) formats nothing.
  template <class Text>
  void fail(const Node& node, std::string_view keyword_path, std::string_view name, Text&& text) {
    if (errors_ == nullptr) return;
    record(node, keyword_path, name, text);
  }

  template <class Text>
  [[gnu::noinline, gnu::cold]] void record(const Node& node, std::string_view keyword_path, std::string_view name,
                                           Text& text) {
    if (++failures_ > s_.options.max_failures) {
      abort(node, fmt::format("validation stopped: more than {} failures", s_.options.max_failures));
      return;
    }
    std::string where = node.location;
    if (!keyword_path.empty()) where.append("/").append(keyword_path);
    errors_->push_back({instance_location(), std::move(where), fmt::format("{}: {}", name, text())});
  }

  // Same, for a failure one level below the current instance (a member or an item).
  template <class Segment, class Text>
  void fail_below(const Node& node, Segment segment, std::string_view keyword_path, std::string_view name,
                  Text&& text) {
    if (errors_ == nullptr) return;
    PathPush push(*this, segment);
    record(node, keyword_path, name, text);
  }

  void abort(const Node& node, std::string message) {
    if (aborted_) return;
    aborted_ = true;
    steps_ = max_steps_;  // no quick node passes from here on (see quick_settles)
    abort_failure_ = {errors_ != nullptr ? instance_location() : std::string(), node.location,
                      std::move(message)};
  }

  static std::string token(std::string_view raw) {
    std::string out;
    append_pointer_token(out, raw);
    return out.substr(1);
  }

  bool is_false(NodeId id) const { return s_.nodes[id].boolean == 0; }

  // Evaluates node `id` against `inst`. A quick node whose checks pass is settled here, with the
  // same step, depth and stack accounting as a full evaluation; anything else (including every
  // failure, so its message comes from the node's keywords) goes through eval_node.
  [[gnu::always_inline]] bool eval(NodeId id, Val inst, Annotations* ann) {
    const Node& n = s_.nodes[id];
    if (n.quick && quick_settles(n, inst)) {
      ++steps_;
      return true;
    }
    return eval_node(n, inst, ann);
  }

  // Whether quick node `n` passes `inst` and a full evaluation would not stop at a limit first.
  [[gnu::always_inline]] bool quick_settles(const Node& n, Val inst) const {
    // After an abort the step budget reads as spent, so this also stops at an abort.
    return quick_pass(n, inst) && steps_ < max_steps_ && depth_ < max_depth_ && stack_allows();
  }

  // Whether `child` passes `inst` without a frame of its own: a quick node that settles, or a
  // pass-through `$ref` to one (a member such as `"calculate": {"$ref": ".../Expression"}`).
  // The pair gets what eval_node would give it: a step and a level for the reference (no abort,
  // depth below the limit), then the target's quick checks one level down and its step. The
  // reference's dynamic scope entry is left out: a quick target applies no `$dynamicRef`.
  // False sends the caller to eval_node, which decides (and reports) as before.
  [[gnu::always_inline]] bool settles_inline(const Node& child, Val inst) {
    if (child.quick) {
      if (!quick_settles(child, inst)) return false;
      ++steps_;
      return true;
    }
    if (!child.ref_only) return false;
    const Node& target = s_.nodes[child.ref_target];
    // steps_ <= max_steps_ and depth_ <= max_depth_ hold between evaluations (an abort sets the
    // step count to the budget), so the differences cannot wrap.
    if (!target.quick || !quick_pass(target, inst) || max_steps_ - steps_ < 2 || max_depth_ - depth_ < 2 ||
        !stack_allows()) {
      return false;
    }
    steps_ += 2;
    return true;
  }

  // Whether `text` begins with the literal prefix of a pattern (never empty). Most texts differ
  // from it at the first byte, which is tested without a call.
  [[gnu::always_inline]] static bool has_prefix(std::string_view text, std::string_view prefix) {
    return !text.empty() && text.front() == prefix.front() && text.starts_with(prefix);
  }

  [[gnu::always_inline]] static bool quick_pass(const Node& n, Val inst) {
    if (!type_matches(inst, n.quick_types)) return false;
    if (!n.quick_lengths && !n.quick_has_words) return true;
    if (!is_string(inst)) return !n.quick_has_words;
    const std::string_view text = V::string(inst);
    if (n.quick_lengths && !length_within(text, n.quick_min_length, n.quick_max_length)) return false;
    return !n.quick_has_words || std::ranges::find(n.quick_words, text) != n.quick_words.end();
  }

  // A chain of pass-through `$ref` nodes is followed in this one frame: each node on it gets
  // the checks and accounting of an evaluation of its own (steps, depth, dynamic scope), then
  // its target stands in for it. A pass-through node passes exactly when its target does and
  // hands up its target's annotations, so the target takes the caller's annotation set.
  [[gnu::noinline]] bool eval_node(const Node& first, Val inst, Annotations* ann) {
    const Node* node = &first;
    std::uint32_t entered = 0, scopes = 0;
    bool ok;
    for (;;) {
      const Node& n = *node;
      if (n.boolean == 1) {
        ok = true;
        break;
      }
      if (n.boolean == 0) {
        fail(n, "", "false schema", [&] { return fmt::format("{} is not allowed", render(inst)); });
        ok = false;
        break;
      }
      if (aborted_) {
        ok = false;
        break;
      }
      if (++steps_ > max_steps_) {
        abort(n, fmt::format("validation stopped: more than {} subschema evaluations", max_steps_));
        ok = false;
        break;
      }
      // A thread with a small stack ends the descent where its stack runs short, as if the
      // depth limit were reached there.
      if (depth_ >= max_depth_ || !stack_allows()) {
        abort(n, fmt::format("validation stopped: subschemas nested deeper than {} levels", max_depth_));
        ok = false;
        break;
      }
      ++depth_;
      ++entered;
      if (n.resource != scope_top_) {
        scope_.push_back(n.resource);
        scope_top_ = n.resource;
        ++scopes;
      }
      if (n.ref_only) {
        const Node& target = s_.nodes[n.ref_target];
        if (target.quick && quick_settles(target, inst)) {
          ++steps_;
          ok = true;
          break;
        }
        node = &target;
        continue;
      }
      // A subschema that fails contributes no annotations: what it evaluated is gathered apart
      // and handed up only when it passes, so an enclosing `unevaluated*` reports the members
      // and items that only failed subschemas saw (as it does after a failed oneOf or anyOf).
      if ((n.has_unevaluated || ann != nullptr) && (is_object(inst) || is_array(inst))) {
        Annotations local;
        ok = apply_keywords(n, inst, &local);
        if (ann != nullptr && ok) ann->merge(local);
      } else {
        ok = apply_keywords(n, inst, nullptr);
      }
      break;
    }
    if (scopes != 0) {
      scope_.resize(scope_.size() - scopes);
      scope_top_ = scope_.empty() ? kNoResource : scope_.back();
    }
    depth_ -= entered;
    return ok;
  }

  [[gnu::always_inline]] bool apply_keywords(const Node& n, Val inst, Annotations* a) {
    bool ok = true;
    for (const Keyword& kw : n.keywords) {
      if (!apply_keyword(n, kw, inst, a)) {
        ok = false;
        if (errors_ == nullptr || aborted_) break;
      }
    }
    return ok;
  }

  [[gnu::always_inline]] bool apply_keyword(const Node& n, const Keyword& kw, Val inst, Annotations* a) {
#define QV_KEYWORD_CASE(kind) \
  case KwKind::kind:          \
    return apply(n, *std::get_if<static_cast<std::size_t>(KwKind::kind)>(&kw.data), inst, a);
    switch (kw.kind()) {
      QV_KEYWORD_CASE(Type)
      QV_KEYWORD_CASE(Enum)
      QV_KEYWORD_CASE(Const)
      QV_KEYWORD_CASE(NumberBound)
      QV_KEYWORD_CASE(MultipleOf)
      QV_KEYWORD_CASE(Length)
      QV_KEYWORD_CASE(Pattern)
      QV_KEYWORD_CASE(ItemCount)
      QV_KEYWORD_CASE(UniqueItems)
      QV_KEYWORD_CASE(PropertyCount)
      QV_KEYWORD_CASE(Required)
      QV_KEYWORD_CASE(DependentRequired)
      QV_KEYWORD_CASE(Ref)
      QV_KEYWORD_CASE(AllOf)
      QV_KEYWORD_CASE(AnyOf)
      QV_KEYWORD_CASE(OneOf)
      QV_KEYWORD_CASE(Not)
      QV_KEYWORD_CASE(If)
      QV_KEYWORD_CASE(DependentSchemas)
      QV_KEYWORD_CASE(Items)
      QV_KEYWORD_CASE(Contains)
      QV_KEYWORD_CASE(Properties)
      QV_KEYWORD_CASE(PropertyNames)
      QV_KEYWORD_CASE(UnevaluatedItems)
      QV_KEYWORD_CASE(UnevaluatedProperties)
      case KwKind::Count:
        break;
    }
#undef QV_KEYWORD_CASE
    return true;
  }

  // ---- validation keywords ----

  [[gnu::always_inline]] bool apply(const Node& n, const KwType& kw, Val inst, Annotations*) {
    if (type_matches(inst, kw.mask)) return true;
    fail(n, "type", "type",
         [&] { return fmt::format("{} is not of type {}", render(inst), type_names(kw.mask)); });
    return false;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwEnum& kw, Val inst, Annotations*) {
    for (const json::value* v : kw.values) {
      if (V::equal(*v, inst)) return true;
    }
    // The allowed values are the schema's own data and the reader needs them whole to correct
    // the value, so they get a wider cut than an instance value.
    fail(n, "enum", "enum", [&] {
      return fmt::format("{} is not one of {}", render(inst), render_value(*kw.source, kEnumRenderLimit));
    });
    return false;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwConst& kw, Val inst, Annotations*) {
    if (V::equal(*kw.value, inst)) return true;
    fail(n, "const", "const",
         [&] { return fmt::format("{} is not equal to {}", render(inst), render_value(*kw.value)); });
    return false;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwNumberBound& kw, Val inst, Annotations*) {
    if (!is_number(inst)) return true;
    const int c = V::with_json(inst, [&](const json::value& j) { return compare_numbers(j, *kw.bound); });
    auto v = [&] { return render(inst); };
    auto b = [&] { return render_value(*kw.bound); };
    switch (kw.which) {
      case KwNumberBound::kMinimum:
        if (c >= 0) return true;
        fail(n, "minimum", "minimum",
             [&] { return fmt::format("{} is less than the minimum of {}", v(), b()); });
        return false;
      case KwNumberBound::kExclusiveMinimum:
        if (c > 0) return true;
        fail(n, "exclusiveMinimum", "exclusiveMinimum",
             [&] { return fmt::format("{} is not greater than {}", v(), b()); });
        return false;
      case KwNumberBound::kMaximum:
        if (c <= 0) return true;
        fail(n, "maximum", "maximum",
             [&] { return fmt::format("{} is greater than the maximum of {}", v(), b()); });
        return false;
      case KwNumberBound::kExclusiveMaximum:
        if (c < 0) return true;
        fail(n, "exclusiveMaximum", "exclusiveMaximum",
             [&] { return fmt::format("{} is not less than {}", v(), b()); });
        return false;
    }
    return true;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwMultipleOf& kw, Val inst, Annotations*) {
    if (!is_number(inst) ||
        V::with_json(inst, [&](const json::value& j) { return is_multiple_of(j, *kw.divisor); })) {
      return true;
    }
    fail(n, "multipleOf", "multipleOf", [&] {
      return fmt::format("{} is not a multiple of {}", render(inst), render_value(*kw.divisor));
    });
    return false;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwLength& kw, Val inst, Annotations*) {
    if (!is_string(inst)) return true;
    if (kw.is_max ? length_within(V::string(inst), 0, kw.limit)
                  : length_within(V::string(inst), kw.limit, UINT64_MAX)) {
      return true;
    }
    const std::string_view name = kw.is_max ? "maxLength" : "minLength";
    fail(n, name, name, [&] {
      return fmt::format("{} is {} than {}", render(inst), kw.is_max ? "longer" : "shorter",
                         plural(kw.limit, "character"));
    });
    return false;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwPattern& kw, Val inst, Annotations*) {
    if (!is_string(inst)) return true;
    const std::string_view text = V::string(inst);
    if (kw.prefix ? has_prefix(text, *kw.prefix) : RE2::PartialMatch(text, *kw.re)) return true;
    fail(n, "pattern", "pattern", [&] {
      return fmt::format("{} does not match the pattern {}", render(inst), render_string(kw.source));
    });
    return false;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwItemCount& kw, Val inst, Annotations*) {
    if (!is_array(inst)) return true;
    const std::size_t size = V::array_size(inst);
    if (kw.is_max ? size <= kw.limit : size >= kw.limit) return true;
    const std::string_view name = kw.is_max ? "maxItems" : "minItems";
    fail(n, name, name, [&] {
      return fmt::format("the array has {}, {} than {}", plural(size, "item"), kw.is_max ? "more" : "fewer",
                         kw.limit);
    });
    return false;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwUniqueItems&, Val inst, Annotations*) {
    if (!is_array(inst) || V::array_size(inst) < 2) return true;
    return V::with_json(inst, [&](const json::value& whole) { return unique_items(n, whole.get_array()); });
  }

  bool unique_items(const Node& n, const json::array& arr) {
    if (arr.size() < 2) return true;
    if (arr.size() <= 16) {
      // Few items: compare pairs directly, in the order that finds the earliest later item.
      for (std::size_t j = 1; j < arr.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
          if (!schema_equal(arr[i], arr[j])) continue;
          fail(n, "uniqueItems", "uniqueItems",
               [&] { return fmt::format("items {} and {} are equal", i, j); });
          return false;
        }
      }
      return true;
    }
    // Walk the items in order, comparing each only with earlier items of the same hash, so
    // the first duplicate found is the one whose later item comes first.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;
    seen.reserve(arr.size());
    for (std::size_t j = 0; j < arr.size(); ++j) {
      std::vector<std::size_t>& same_hash = seen[schema_hash(arr[j])];
      for (std::size_t i : same_hash) {
        if (!schema_equal(arr[i], arr[j])) continue;
        fail(n, "uniqueItems", "uniqueItems", [&] { return fmt::format("items {} and {} are equal", i, j); });
        return false;
      }
      same_hash.push_back(j);
    }
    return true;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwPropertyCount& kw, Val inst, Annotations*) {
    if (!is_object(inst)) return true;
    const std::size_t size = V::object_size(inst);
    if (kw.is_max ? size <= kw.limit : size >= kw.limit) return true;
    const std::string_view name = kw.is_max ? "maxProperties" : "minProperties";
    fail(n, name, name, [&] {
      return fmt::format("the object has {}, {} than {}", plural(size, "property", "properties"),
                         kw.is_max ? "more" : "fewer", kw.limit);
    });
    return false;
  }

  [[gnu::always_inline]] bool apply(const Node& n, const KwRequired& kw, Val inst, Annotations*) {
    if (!is_object(inst)) return true;
    const Val obj = inst;
    bool ok = true;
    const std::size_t count = kw.names.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = kw.names[i];
      if (has_member(obj, kw.keys[i], name)) continue;
      ok = false;
      if (errors_ == nullptr) return false;
      fail(n, "required", "required",
           [&] { return fmt::format("{} is a required property", render_string(name)); });
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwDependentRequired& kw, Val inst, Annotations*) {
    if (!is_object(inst)) return true;
    const Val obj = inst;
    bool ok = true;
    for (const auto& [property, names] : kw.dependencies) {
      if (!contains(obj, property)) continue;
      for (const std::string& name : names) {
        if (contains(obj, name)) continue;
        ok = false;
        if (errors_ == nullptr) return false;
        fail(n, "dependentRequired/" + token(property), "dependentRequired", [&] {
          return fmt::format("{} is required when {} is present", render_string(name),
                             render_string(property));
        });
      }
    }
    return ok;
  }

  // ---- applicators ----

  [[gnu::always_inline]] bool apply(const Node&, const KwRef& kw, Val inst, Annotations* ann) {
    NodeId target = kw.target;
    if (kw.dynamic >= 0) {
      // The outermost resource in the dynamic scope that declares the anchor wins. The scan
      // counts against the step budget, as the scope can be as deep as the evaluation.
      const auto& targets = s_.dynamic_targets[static_cast<std::size_t>(kw.dynamic)];
      // Saturates at the budget (the next evaluation then stops), so the count never wraps.
      steps_ = scope_.size() > max_steps_ - steps_ ? max_steps_ : steps_ + scope_.size();
      for (std::uint32_t resource : scope_) {
        if (const auto it = targets.find(resource); it != targets.end()) {
          target = it->second;
          break;
        }
      }
    }
    return eval(target, inst, ann);
  }

  [[gnu::noinline]] bool apply(const Node&, const KwAllOf& kw, Val inst, Annotations* ann) {
    bool ok = true;
    for (NodeId c : kw.nodes) {
      if (!eval(c, inst, ann)) {
        ok = false;
        if (errors_ == nullptr || aborted_) return false;
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwAnyOf& kw, Val inst, Annotations* ann) {
    bool any = false;
    {
      Silence silence(*this);
      for (NodeId c : kw.nodes) {
        if (ann != nullptr) {
          // Every passing branch contributes annotations, so all branches run.
          Annotations branch;
          if (eval(c, inst, &branch)) {
            any = true;
            ann->merge(branch);
          }
        } else if (eval(c, inst, nullptr)) {
          any = true;
          break;
        }
        if (aborted_) return false;
      }
    }
    if (any) return true;
    fail(n, "anyOf", "anyOf",
         [&] { return fmt::format("{} is not valid against any of the subschemas", render(inst)); });
    return false;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwOneOf& kw, Val inst, Annotations* ann) {
    std::size_t first = kw.nodes.size(), second = kw.nodes.size();
    Annotations kept;
    {
      Silence silence(*this);
      for (std::size_t i = 0; i < kw.nodes.size(); ++i) {
        Annotations branch;
        if (eval(kw.nodes[i], inst, ann != nullptr ? &branch : nullptr)) {
          if (first == kw.nodes.size()) {
            first = i;
            kept = std::move(branch);
          } else {
            second = i;
            break;
          }
        }
        if (aborted_) return false;
      }
    }
    if (first == kw.nodes.size()) {
      fail(n, "oneOf", "oneOf",
           [&] { return fmt::format("{} is not valid against any of the subschemas", render(inst)); });
      return false;
    }
    if (second != kw.nodes.size()) {
      fail(n, "oneOf", "oneOf", [&] {
        return fmt::format("{} is valid against more than one subschema (subschemas {} and {})",
                           render(inst), first, second);
      });
      return false;
    }
    if (ann != nullptr) ann->merge(kept);
    return true;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwNot& kw, Val inst, Annotations*) {
    bool valid;
    {
      Silence silence(*this);
      valid = eval(kw.node, inst, nullptr);
    }
    if (aborted_) return false;
    if (!valid) return true;
    fail(n, "not", "not", [&] {
      return fmt::format("{} is valid against the subschema it must not match", render(inst));
    });
    return false;
  }

  [[gnu::noinline]] bool apply(const Node&, const KwIf& kw, Val inst, Annotations* ann) {
    Annotations condition_annotations;
    bool holds;
    {
      Silence silence(*this);
      holds = eval(kw.condition, inst, ann != nullptr ? &condition_annotations : nullptr);
    }
    if (aborted_) return false;
    if (holds) {
      if (ann != nullptr) ann->merge(condition_annotations);
      return kw.then_node ? eval(*kw.then_node, inst, ann) : true;
    }
    return kw.else_node ? eval(*kw.else_node, inst, ann) : true;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwDependentSchemas& kw, Val inst, Annotations* ann) {
    if (!is_object(inst)) return true;
    const Val obj = inst;
    bool ok = true;
    // Most objects hold none of the properties: the presence test compares prepared keys, as
    // `required` does.
    for (std::size_t i = 0; i < kw.schemas.size(); ++i) {
      const auto& [property, node] = kw.schemas[i];
      if (!has_member(obj, kw.keys[i], property)) continue;
      bool passed;
      if (is_false(node)) {
        fail(n, "dependentSchemas/" + token(property), "dependentSchemas",
             [&] { return fmt::format("property {} is not allowed", render_string(property)); });
        passed = false;
      } else {
        passed = eval(node, inst, ann);
      }
      if (!passed) {
        ok = false;
        if (errors_ == nullptr || aborted_) return false;
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwItems& kw, Val inst, Annotations* ann) {
    if (!is_array(inst)) return true;
    const Val arr = inst;
    bool ok = true;
    if (kw.prefix.empty() && kw.rest && ann == nullptr && !is_false(*kw.rest)) {
      // `items` alone (the common case): one schema for every item.
      const Node& child = s_.nodes[*kw.rest];
      for (std::size_t i = 0; i < V::array_size(arr); ++i) {
        // A quick node that passes records nothing, so its item needs no path segment.
        if (settles_inline(child, V::array_at(arr, i))) continue;
        bool passed;
        {
          PathPush push(*this, i);
          passed = eval_node(child, V::array_at(arr, i), nullptr);
        }
        if (!passed) {
          ok = false;
          if (errors_ == nullptr || aborted_) return false;
        }
      }
      return ok;
    }
    const std::size_t end = kw.rest ? V::array_size(arr) : std::min(V::array_size(arr), kw.prefix.size());
    for (std::size_t i = 0; i < end; ++i) {
      const bool in_prefix = i < kw.prefix.size();
      const NodeId c = in_prefix ? kw.prefix[i] : *kw.rest;
      bool passed;
      if (is_false(c)) {
        const std::string path = in_prefix ? fmt::format("prefixItems/{}", i) : std::string("items");
        fail_below(n, i, path, in_prefix ? "prefixItems" : "items",
                   [&] { return fmt::format("item {} is not allowed", i); });
        passed = false;
      } else {
        PathPush push(*this, i);
        passed = eval(c, V::array_at(arr, i), nullptr);
      }
      if (!passed) {
        ok = false;
        if (errors_ == nullptr || aborted_) return false;
      }
      if (ann != nullptr) ann->mark(i);
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwContains& kw, Val inst, Annotations* ann) {
    if (!is_array(inst)) return true;
    const Val arr = inst;
    std::uint64_t matches = 0;
    // Without annotations to collect, stop once the outcome is known.
    const bool need_all = ann != nullptr;
    if (need_all || kw.min > 0 || kw.max) {
      Silence silence(*this);
      for (std::size_t i = 0; i < V::array_size(arr); ++i) {
        if (eval(kw.node, V::array_at(arr, i), nullptr)) {
          ++matches;
          if (ann != nullptr) ann->mark(i);
          if (!need_all && ((!kw.max && matches >= kw.min) || (kw.max && matches > *kw.max))) break;
        }
        if (aborted_) return false;
      }
    }
    if (matches < kw.min) {
      if (kw.min_explicit) {
        fail(n, "minContains", "minContains", [&] {
          return fmt::format("the array has {} matching the contains subschema, fewer than {}",
                             plural(matches, "item"), kw.min);
        });
      } else {
        fail(n, "contains", "contains",
             [&] { return std::string("the array has no item matching the subschema"); });
      }
      return false;
    }
    if (kw.max && matches > *kw.max) {
      fail(n, "maxContains", "maxContains", [&] {
        return fmt::format("the array has more than {} matching the contains subschema",
                           plural(*kw.max, "item"));
      });
      return false;
    }
    return true;
  }

  // Applies node `c` to the member `key` (value `value`) for the keyword `name` of a
  // properties group; `path_token` is the raw token under `name` in the keyword location ("" for
  // none). Clears `ok` on failure; false when the walk must stop.
  [[gnu::noinline]] bool check_member(const Node& n, NodeId c, std::string_view key, Val value, std::string_view name,
                    std::string_view path_token, bool& ok) {
    bool passed;
    if (is_false(c)) {
      member_not_allowed(n, key, name, path_token);
      passed = false;
    } else {
      PathPush push(*this, key);
      passed = eval(c, value, nullptr);
    }
    if (!passed) ok = false;
    return passed || (errors_ != nullptr && !aborted_);
  }

  [[gnu::noinline]] void member_not_allowed(const Node& n, std::string_view key, std::string_view name,
                                            std::string_view path_token) {
    if (errors_ == nullptr) return;
    std::string path(name);
    if (!path_token.empty()) path.append("/").append(token(path_token));
    fail_below(n, key, path, name, [&] { return fmt::format("property {} is not allowed", render_string(key)); });
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwProperties& kw, Val inst, Annotations* ann) {
    if (!is_object(inst)) return true;
    const Val obj = inst;
    bool ok = true;
    if (ann == nullptr && kw.prefix_patterns_only) {
      // Nothing to record for annotations and no pattern that needs the regular-expression
      // engine (the common case, also for schemas that list their members and allow "x-"
      // extension members): one pass that settles a passing named member without a path
      // segment and tests the patterns only where they can apply.
      const bool unnamed_unchecked = kw.patterns.empty() && !kw.additional;
      for (const auto member : V::members(obj)) {
        const std::string_view key = member.key;
        const NodeId* node = named_property(kw.named, member);
        if (node != nullptr) {
          const Node& child = s_.nodes[*node];
          if (child.boolean == 0) {
            if (!check_member(n, *node, key, member.value, "properties", key, ok)) return false;
          } else if (!settles_inline(child, member.value)) {
            bool passed;
            {
              PathPush push(*this, key);
              passed = eval_node(child, member.value, nullptr);
            }
            if (!passed) {
              ok = false;
              if (errors_ == nullptr || aborted_) return false;
            }
          }
          if (kw.named_skip_patterns) continue;
        } else if (unnamed_unchecked) {
          continue;
        }
        bool matched = node != nullptr;
        for (const PatternNode& pattern : kw.patterns) {
          if (!has_prefix(key, *pattern.prefix)) continue;
          matched = true;
          if (!check_member(n, pattern.node, key, member.value, "patternProperties", pattern.source, ok)) {
            return false;
          }
        }
        if (!matched && kw.additional &&
            !check_member(n, *kw.additional, key, member.value, "additionalProperties", "", ok)) {
          return false;
        }
      }
      return ok;
    }
    std::size_t index = 0;
    for (const auto member : V::members(obj)) {
      const std::string_view key = member.key;
      bool matched = false;
      if (const NodeId* node = named_property(kw.named, member)) {
        matched = true;
        if (!is_false(*node)) {
          bool passed;
          {
            PathPush push(*this, key);
            passed = eval(*node, member.value, nullptr);
          }
          if (!passed) {
            ok = false;
            if (errors_ == nullptr || aborted_) return false;
          }
        } else if (!check_member(n, *node, key, member.value, "properties", key, ok)) {
          return false;
        }
      }
      for (const PatternNode& pattern : kw.patterns) {
        if (pattern.prefix ? !has_prefix(key, *pattern.prefix) : !RE2::PartialMatch(key, *pattern.re)) continue;
        matched = true;
        if (!check_member(n, pattern.node, key, member.value, "patternProperties", pattern.source, ok)) {
          return false;
        }
      }
      if (!matched && kw.additional) {
        matched = true;
        if (!check_member(n, *kw.additional, key, member.value, "additionalProperties", "", ok)) return false;
      }
      if (matched && ann != nullptr) ann->mark(index);
      ++index;
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwPropertyNames& kw, Val inst, Annotations*) {
    if (!is_object(inst)) return true;
    bool ok = true;
    for (const auto member : V::members(inst)) {
      const std::string_view key = member.key;
      if (is_false(kw.node)) {
        fail(n, "propertyNames", "propertyNames",
             [&] { return fmt::format("property name {} is not allowed", render_string(key)); });
        ok = false;
        if (errors_ == nullptr) return false;
        continue;
      }
      auto check_name = [&](Val name) { return eval(kw.node, name, nullptr); };
      if (errors_ == nullptr) {
        if (!V::with_name(member, check_name)) return false;
        continue;
      }
      // The name is not a location in the instance: report the subschema's failures as one
      // failure of the object that names the property.
      std::vector<SchemaFailure> inner;
      std::vector<SchemaFailure>* saved = errors_;
      errors_ = &inner;
      const bool passed = V::with_name(member, check_name);
      errors_ = saved;
      if (passed) continue;
      ok = false;
      std::string details;
      for (const SchemaFailure& f : inner) {
        if (!details.empty()) details.append("; ");
        details.append(f.message);
      }
      fail(n, "propertyNames", "propertyNames",
           [&] { return fmt::format("property name {} is invalid: {}", render_string(key), details); });
      if (aborted_) return false;
    }
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwUnevaluatedItems& kw, Val inst, Annotations* ann) {
    if (!is_array(inst) || ann == nullptr) return true;
    const Val arr = inst;
    bool ok = true;
    for (std::size_t i = 0; i < V::array_size(arr); ++i) {
      if (ann->test(i)) continue;
      bool passed;
      if (is_false(kw.node)) {
        fail_below(n, i, "unevaluatedItems", "unevaluatedItems",
                   [&] { return fmt::format("item {} is not allowed", i); });
        passed = false;
      } else {
        PathPush push(*this, i);
        passed = eval(kw.node, V::array_at(arr, i), nullptr);
      }
      if (!passed) {
        ok = false;
        if (errors_ == nullptr || aborted_) return false;
      }
    }
    ann->mark_all();
    return ok;
  }

  [[gnu::noinline]] bool apply(const Node& n, const KwUnevaluatedProperties& kw, Val inst, Annotations* ann) {
    if (!is_object(inst) || ann == nullptr) return true;
    bool ok = true;
    std::size_t index = 0;
    for (const auto member : V::members(inst)) {
      const std::size_t i = index++;
      if (ann->test(i)) continue;
      const std::string_view key = member.key;
      bool passed;
      if (is_false(kw.node)) {
        fail_below(n, key, "unevaluatedProperties", "unevaluatedProperties",
                   [&] { return fmt::format("property {} is not allowed", render_string(key)); });
        passed = false;
      } else {
        PathPush push(*this, key);
        passed = eval(kw.node, member.value, nullptr);
      }
      if (!passed) {
        ok = false;
        if (errors_ == nullptr || aborted_) return false;
      }
    }
    ann->mark_all();
    return ok;
  }

  const CompiledSchema& s_;
  std::vector<SchemaFailure>* errors_;
  std::vector<SchemaFailure>* top_errors_;
  const std::uint64_t max_steps_;
  const std::uint32_t max_depth_;
  const std::uintptr_t stack_floor_;
  const PathFrame* path_ = nullptr;  // the innermost segment of the current instance location
  static constexpr std::uint32_t kNoResource = UINT32_MAX;
  std::vector<std::uint32_t> scope_;  // dynamic scope: resources entered, outermost first
  std::uint32_t scope_top_ = kNoResource;  // scope_.back(), kNoResource while scope_ is empty
  std::uint32_t depth_ = 0;
  std::uint64_t steps_ = 0;
  std::size_t failures_ = 0;  // recorded so far, in any list (propertyNames keeps its own)
  bool aborted_ = false;
  SchemaFailure abort_failure_;
};

}  // namespace schema_detail

template <class View>
std::vector<SchemaFailure> SchemaValidator::validate_view(typename View::Val instance) const {
  std::vector<SchemaFailure> failures;
  schema_detail::Evaluator<View> evaluator(*impl_, &failures);
  evaluator.run(instance);
  return failures;
}

}  // namespace qv::platform
