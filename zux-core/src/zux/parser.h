// The ZUX parser and syntax tree.
//
// `parse` turns source text into one tree (`Expr`) or one `ParseError`: recursive descent over the
// lexer's tokens with a fixed precedence ladder (loosest first: let / if-then-else, `or` with the
// ? : conditional, `and`, equality, comparison, membership, ??, additive, multiplicative, prefix
// operators, primaries with postfix accesses), a nesting limit of `kMaxNestingDepth`, a look-ahead
// that tells `if a then b else c` from the call `if(a, b, c)`, and a rule that keeps `in` free
// for `let ... in` while a `let` value is read. The first failure ends parsing; no partial tree is
// returned. Parsing never consults values, hosts or the builtin catalog. Lexing and parsing poll
// for an interrupt of the call (qv/platform/interrupt.h) at every token; an interrupted call's
// parse fails with "interrupted", for the caller to drop.
//
// The text is lexed a window of a few thousand tokens at a time as the parse goes (`Lexer`), so a
// long text's tokens are never all held at once; the outcome is the one of lexing the whole text
// first: a lexical error anywhere in the text is the parse's error, before any syntax error.
//
// Trees may be arbitrarily deep: chains of left-associative operators (a + a + ... + a), postfix
// accesses and prefix operators (- - - a) are built by loops, not recursion, and carry no depth
// limit. Everything here that walks a tree is iterative, and walkers elsewhere must be iterative
// or bounded too (the evaluator bounds its own depth).
//
// Storage: every node, list and text of a parsed tree lies in a few blocks that the tree's root
// owns (`Expr` returned by `parse`); the nodes inside point at each other and at their texts
// there, and hold nothing else (every payload is plain data). Dropping a tree frees those blocks
// and visits no node, so a tree of millions of nodes, of any depth, is gone in the time its
// blocks take to free. Moving the root moves the blocks with it; a node inside a tree belongs to
// the tree and must not be moved out of it.
//
// Every node carries the span of the tokens its parse consumed (code point positions, end
// exclusive); a parenthesised expression keeps the span of its inner node (parentheses make no
// node), while a node built around it starts at the opening parenthesis.
//
// Users: the evaluator, dependency extraction, expression analysis, the evaluation engine, the
// linter and the Python module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "zux/error.h"
#include "zux/lexer.h"

namespace zux {

// Nesting depth at which `parse_expression` (let, if-then-else, ternary branches, parentheses,
// array elements, object values, call arguments) refuses to go deeper: 31 nested levels parse,
// 32 fail with "expression nesting exceeds maximum depth of 32".
inline constexpr std::size_t kMaxNestingDepth = 32;

enum class UnaryOperator : std::uint8_t {
  Not,     // "not" or "!" (told apart by the node's bang flag)
  Negate,  // "-"
};

// The binary operators in their fixed code order; `binary_operator_text` gives the text used in
// messages ("+", "==", "and", ...).
enum class BinaryOperator : std::uint8_t {
  Add, Sub, Mul, Div, Mod, Concat, Eq, NotEq, Lt, Gt, LtEq, GtEq, And, Or,
};
inline constexpr std::size_t kBinaryOperatorCount = 14;
std::string_view binary_operator_text(BinaryOperator op);

// One access step of a reference: .name, [n] or [*].
struct RefSegment {
  enum class Kind : std::uint8_t { Name, Index, Wildcard };
  Kind kind = Kind::Wildcard;
  std::string_view name;    // Kind::Name only
  std::uint64_t index = 0;  // Kind::Index only (as written: postfix indexing counts from 1)

  static RefSegment named(std::string_view name) { return {Kind::Name, name, 0}; }
  static RefSegment indexed(std::uint64_t index) { return {Kind::Index, {}, index}; }
  static RefSegment wildcard() { return {Kind::Wildcard, {}, 0}; }

  friend bool operator==(const RefSegment&, const RefSegment&) = default;
};

// The 20 node kinds, in the order of the alternatives of `Expr::Node`.
enum class ExprKind : std::uint8_t {
  Null, Boolean, Number, String, Date, DateTime, Array, Object, FieldRef, Identifier, ContextRef,
  Unary, Binary, Ternary, IfThenElse, Membership, NullCoalesce, Let, FunctionCall, Postfix,
};

class Expr;
// A child node, in its tree's storage; never null in a tree from `parse`.
using ExprPtr = Expr*;
// Children in source order (array elements, call arguments), in the tree's storage.
using ExprList = std::span<const ExprPtr>;
// A reference's access steps, in the tree's storage. Not read-only: the evaluation engine
// rewrites the indexes of a tree it owns in place (row templates).
using RefSegments = std::span<RefSegment>;

// Node payloads: plain data whose texts and lists lie in the tree's storage. Lists keep source
// order.
namespace node {
struct Null {};
struct Boolean {
  bool value = false;
};
struct Number {
  qv::platform::Decimal value;  // as written: the scale of the literal is kept (1.50)
};
struct String {
  std::string_view value;  // escapes resolved
};
struct Date {
  std::string_view text;  // the literal's text, "@" included, checked only at evaluation
};
struct DateTime {
  std::string_view text;  // the literal's text, "@" included, checked only at evaluation
};
struct Array {
  ExprList elements;
};
struct ObjectEntry {
  std::string_view key;
  ExprPtr value = nullptr;
};
struct Object {
  std::span<const ObjectEntry> entries;  // keys unique
};
// `$`, `$name`, `$name.a[0][*]`: the reference carries all its own segments.
struct FieldRef {
  const std::string_view* name = nullptr;  // null for the bare `$`
  RefSegments segments;
};
// A bare name not followed by "(": resolved like the field reference `$name`.
struct Identifier {
  std::string_view name;
  RefSegments segments;  // always empty as produced by `parse`
};
// What follows a context reference's name, when anything does: kept apart from the node, as few
// references have it, so that no node kind is larger than the others need.
struct ContextRefTail {
  std::span<const std::string_view> segments;
  std::optional<std::string_view> argument;  // the string literal written inside the parentheses
  bool called = false;                        // "(" followed the name
};
// `@name`, `@name()`, `@name('arg')`, each optionally followed by `.a.b`.
struct ContextRef {
  std::string_view name;
  const ContextRefTail* tail = nullptr;  // null for a bare `@name`

  std::span<const std::string_view> segments() const {
    return tail != nullptr ? tail->segments : std::span<const std::string_view>();
  }
  // The argument, or null when none was written.
  const std::string_view* argument() const {
    return tail != nullptr && tail->argument ? &*tail->argument : nullptr;
  }
  bool called() const { return tail != nullptr && tail->called; }
};
struct Unary {
  UnaryOperator op = UnaryOperator::Not;
  bool bang = false;  // the Not was written "!"
  ExprPtr operand = nullptr;
};
struct Binary {
  BinaryOperator op = BinaryOperator::Add;
  ExprPtr left = nullptr;
  ExprPtr right = nullptr;
};
// `condition ? then_branch : else_branch`
struct Ternary {
  ExprPtr condition = nullptr;
  ExprPtr then_branch = nullptr;
  ExprPtr else_branch = nullptr;
};
// `if condition then then_branch else else_branch`
struct IfThenElse {
  ExprPtr condition = nullptr;
  ExprPtr then_branch = nullptr;
  ExprPtr else_branch = nullptr;
};
// `value in container`, or `value not in container` when negated.
struct Membership {
  ExprPtr value = nullptr;
  ExprPtr container = nullptr;
  bool negated = false;
};
struct NullCoalesce {
  ExprPtr left = nullptr;
  ExprPtr right = nullptr;
};
// `let name = value in body`
struct Let {
  std::string_view name;
  ExprPtr value = nullptr;
  ExprPtr body = nullptr;
};
// `name(arguments...)`; `if(...)` is a call named "if".
struct FunctionCall {
  std::string_view name;
  ExprList arguments;
};
// Any other expression followed by .name, [n] or [*]; one node per access, so f(x)[0].a is a
// Postfix (.a) around a Postfix ([0]) around the call.
struct Postfix {
  ExprPtr base = nullptr;
  RefSegments segments;  // exactly one as produced by `parse`
};
}  // namespace node

// The blocks a parsed tree lies in (parser.cpp); `Release` frees them.
class ExprStorage;
struct ExprStorageRelease {
  void operator()(ExprStorage* storage) const noexcept;
};

// One syntax tree node: a span and a payload of one of the 20 kinds.
//
// The root that `parse` returns owns the storage of the whole tree (see the top of this file);
// every other node is a view into that storage. Movable, not copyable (nothing needs a copy of a
// tree). Moving the root moves its storage, so a tree may be held by value, in a unique or shared
// pointer, in a cache, and moved between them; dropping it frees its blocks without visiting its
// nodes, whatever its size and depth.
class Expr {
 public:
  // Alternatives in ExprKind order (checked in parser.cpp).
  using Node = std::variant<node::Null, node::Boolean, node::Number, node::String, node::Date,
                            node::DateTime, node::Array, node::Object, node::FieldRef,
                            node::Identifier, node::ContextRef, node::Unary, node::Binary,
                            node::Ternary, node::IfThenElse, node::Membership, node::NullCoalesce,
                            node::Let, node::FunctionCall, node::Postfix>;

  // A node that owns nothing: its texts and children, if any, are the caller's to keep alive.
  Expr(Span span, Node node) : span_(span), node_(node) {}
  // Builds the payload of kind N in place from `args`.
  template <class N, class... Args>
  Expr(Span span, std::in_place_type_t<N> kind, Args&&... args)
      : span_(span), node_(kind, std::forward<Args>(args)...) {}
  Expr(Expr&& other) noexcept = default;
  // Takes `other`'s node and storage; the storage this node owned before is freed.
  Expr& operator=(Expr&& other) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  ExprKind kind() const { return static_cast<ExprKind>(node_.index()); }
  Span span() const { return span_; }
  const Node& node() const { return node_; }
  Node& node() { return node_; }

  // The payload when this node is of kind T, else nullptr.
  template <class T>
  const T* as() const { return std::get_if<T>(&node_); }
  template <class T>
  T* as() { return std::get_if<T>(&node_); }

 private:
  friend class ExprBuilder;  // the parser's node maker (parser.cpp)

  Span span_;
  Node node_;
  // The storage of the tree this node is the root of; null for every other node.
  std::unique_ptr<ExprStorage, ExprStorageRelease> storage_;
};
static_assert(std::is_trivially_destructible_v<Expr::Node>,
              "payloads are plain data: a tree is dropped without visiting its nodes");

// Calls `f(const Expr&)` for each direct child of `e`, in source order (Let: value then body;
// Object: entry values; Postfix: base). Leaves have none.
template <class F>
void for_each_child(const Expr& e, F&& f) {
  const auto each = [&](const Expr* p) {
    if (p) f(*p);
  };
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, node::Array>) {
          for (const auto& c : n.elements) each(c);
        } else if constexpr (std::is_same_v<N, node::Object>) {
          for (const auto& entry : n.entries) each(entry.value);
        } else if constexpr (std::is_same_v<N, node::Unary>) {
          each(n.operand);
        } else if constexpr (std::is_same_v<N, node::Binary> ||
                             std::is_same_v<N, node::NullCoalesce>) {
          each(n.left);
          each(n.right);
        } else if constexpr (std::is_same_v<N, node::Ternary> ||
                             std::is_same_v<N, node::IfThenElse>) {
          each(n.condition);
          each(n.then_branch);
          each(n.else_branch);
        } else if constexpr (std::is_same_v<N, node::Membership>) {
          each(n.value);
          each(n.container);
        } else if constexpr (std::is_same_v<N, node::Let>) {
          each(n.value);
          each(n.body);
        } else if constexpr (std::is_same_v<N, node::FunctionCall>) {
          for (const auto& c : n.arguments) each(c);
        } else if constexpr (std::is_same_v<N, node::Postfix>) {
          each(n.base);
        }
      },
      e.node());
}

// Calls `f(const Expr&)` for each direct child of `e` in reverse source order (the order in
// which a walker pushes them onto its work stack), stopping as soon as `f` returns false; false
// when it stopped. A node may have millions of children (an array literal, a call's arguments),
// so a walker can poll for an interrupt between them.
template <class F>
bool for_each_child_reversed(const Expr& e, F&& f) {
  const auto each = [&](const Expr* p) { return !p || f(*p); };
  const auto all = [&](ExprList list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!each(*it)) return false;
    }
    return true;
  };
  return std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, node::Array>) {
          return all(n.elements);
        } else if constexpr (std::is_same_v<N, node::Object>) {
          for (auto it = n.entries.rbegin(); it != n.entries.rend(); ++it) {
            if (!each(it->value)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<N, node::Unary>) {
          return each(n.operand);
        } else if constexpr (std::is_same_v<N, node::Binary> ||
                             std::is_same_v<N, node::NullCoalesce>) {
          return each(n.right) && each(n.left);
        } else if constexpr (std::is_same_v<N, node::Ternary> ||
                             std::is_same_v<N, node::IfThenElse>) {
          return each(n.else_branch) && each(n.then_branch) && each(n.condition);
        } else if constexpr (std::is_same_v<N, node::Membership>) {
          return each(n.container) && each(n.value);
        } else if constexpr (std::is_same_v<N, node::Let>) {
          return each(n.body) && each(n.value);
        } else if constexpr (std::is_same_v<N, node::FunctionCall>) {
          return all(n.arguments);
        } else if constexpr (std::is_same_v<N, node::Postfix>) {
          return each(n.base);
        } else {
          return true;
        }
      },
      e.node());
}

// The tree of `source`, or the first lexical or syntax error (span always set).
std::expected<Expr, ParseError> parse(std::string_view source);

// True when `source` does not parse only because an `if` followed by "(" was taken for the call
// `if(...)`: the look-ahead, scanning the condition for `then`, stops at a bracket at the
// condition's own level that directly holds a comma (`if (0) > max(1, 2) then 1 else 2`), and
// the text parses when such an `if` is read as `if ... then ... else` instead. The parse itself
// keeps that rule (stored expressions rely on it); this only tells a caller that a hint fits.
// Three parses of the text at most, each linear in its tokens.
bool if_paren_misread(std::string_view source);

// True when the tree holds, anywhere, a FieldRef, a ContextRef, or a call named exactly "prev",
// "next", "parent" or "instance". A bare Identifier does not count. Iterative.
bool depends_on_context(const Expr& expr);

// True for literals (null, booleans, numbers, strings, dates), and for arrays, objects and unary
// nodes made only of literal-only parts (an empty array included). Iterative.
bool is_literal_only(const Expr& expr);

// A deterministic one-line rendering of a tree, for tests and debugging:
//   literals       null  true  1.50  "text"  (date "@2024-01-15")  (datetime "@...")
//   collections    (array 1 2)  (object ("a" 1) ("b" 2))
//   references     $a.b[0][*]  $  total  @instance("src").a  @now()  @index
//   operators      (not x)  (! x)  (- x)  (+ a b)  (and a b)  (?? a b)
//   conditionals   (? c t e)  (if c t e)
//   membership     (in v c)  (not-in v c)
//   binding/calls  (let x v body)  (call f a b)
//   postfix        (postfix base .a)  (postfix base [0])  (postfix base [*])
// With `with_spans`, every node is followed by "<start,end>". Iterative.
std::string print_expr(const Expr& expr, bool with_spans = false);

}  // namespace zux
