#include "zux/dependencies.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>

#include "qv/platform/interrupt.h"

namespace zux {
namespace {

// The per-element builtins: their second argument is a predicate in which "$" is the element.
constexpr std::array<std::string_view, 8> kPerElementBuiltins = {
    "countWhere", "sumWhere", "avgWhere", "minWhere", "maxWhere", "every", "some", "moneySumWhere"};

// The builtins that ask for a field's state flags.
constexpr std::array<std::string_view, 4> kStateBuiltins = {"valid", "relevant", "readonly", "required"};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool in_scope(const std::vector<std::string>& scope, std::string_view name) {
  return std::find(scope.begin(), scope.end(), name) != scope.end();
}

// Appends ".name", "[n]" or "[*]"; a name segment gets no "." when nothing precedes it.
void append_segment(std::string& out, const RefSegment& segment) {
  switch (segment.kind) {
    case RefSegment::Kind::Name:
      if (!out.empty()) out.push_back('.');
      out.append(segment.name);
      break;
    case RefSegment::Kind::Index:
      out.push_back('[');
      out.append(std::to_string(segment.index));
      out.push_back(']');
      break;
    case RefSegment::Kind::Wildcard:
      out.append("[*]");
      break;
  }
}

bool any_wildcard(std::span<const RefSegment> segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const RefSegment& s) { return s.kind == RefSegment::Kind::Wildcard; });
}

// The name (when there is one) and the segments, in the form the record uses.
std::string path_text(const std::string_view* name, std::span<const RefSegment> segments) {
  std::string out = name != nullptr ? std::string(*name) : std::string();
  for (const RefSegment& segment : segments) append_segment(out, segment);
  return out;
}

// A reference's name and own segments: `$name...`, the bare `$...` (no name) or a bare identifier.
struct Reference {
  const std::string_view* name = nullptr;
  std::span<const RefSegment> segments;
};

std::optional<Reference> as_reference(const Expr& e) {
  if (const auto* field = e.as<node::FieldRef>()) {
    return Reference{field->name, field->segments};
  }
  if (const auto* identifier = e.as<node::Identifier>()) {
    return Reference{&identifier->name, identifier->segments};
  }
  return std::nullopt;
}

std::string context_text(const node::ContextRef& ref) {
  std::string out = "@";
  out.append(ref.name);
  if (ref.called()) {
    if (const std::string_view* argument = ref.argument()) {
      out.append("('").append(*argument).append("')");
    } else {
      out.append("()");
    }
  }
  for (const std::string_view segment : ref.segments()) {
    out.push_back('.');
    out.append(segment);
  }
  return out;
}

// The children of `e` that lie in a list (array elements, object entry values, call arguments),
// which may be millions: a walk takes them one at a time (`listed_child`), so that its work
// list holds a node's place in its list instead of all the node's children. Other nodes have at
// most three children.
std::size_t listed_children(const Expr& e) {
  if (const auto* array = e.as<node::Array>()) return array->elements.size();
  if (const auto* object = e.as<node::Object>()) return object->entries.size();
  if (const auto* call = e.as<node::FunctionCall>()) return call->arguments.size();
  return 0;
}
const Expr* listed_child(const Expr& e, std::size_t i) {
  if (const auto* array = e.as<node::Array>()) return array->elements[i];
  if (const auto* object = e.as<node::Object>()) return object->entries[i].value;
  return e.as<node::FunctionCall>()->arguments[i];
}

template <class Record>
class Walker {
 public:
  Walker(Record& record, std::vector<std::string>& scope) : record_(record), scope_(scope) {}

  // Depth-first over an explicit stack; Bind and Unbind tasks bracket the parts of the tree
  // that see a bound name, so the scope grows and shrinks exactly as a recursive walk's would.
  void run(const Expr& root) {
    tasks_.push_back({Step::Visit, &root, {}});
    while (!tasks_.empty()) {
      // An interrupted call drops what the walk found, so it stops here.
      if (qv::platform::interrupt_requested()) return;
      const Task task = tasks_.back();
      tasks_.pop_back();
      switch (task.step) {
        case Step::Visit:
          visit(*task.node);
          break;
        case Step::Listed:
          // The next listed child, with the rest of the list after it.
          if (task.next + 1 < listed_children(*task.node)) {
            tasks_.push_back({Step::Listed, task.node, {}, task.next + 1});
          }
          push_visit(listed_child(*task.node, task.next));
          break;
        case Step::Bind:
          scope_.emplace_back(task.name);
          break;
        case Step::Unbind:
          scope_.pop_back();
          break;
      }
    }
  }

 private:
  enum class Step { Visit, Listed, Bind, Unbind };
  struct Task {
    Step step;
    const Expr* node;
    std::string_view name;
    std::size_t next = 0;  // Listed: the listed child to visit next
  };

  // Tasks run last-in first-out: callers push the parts of a node in reverse order.
  void push_visit(const Expr* e) {
    if (e) tasks_.push_back({Step::Visit, e, {}});
  }
  void push_bind(std::string_view name) { tasks_.push_back({Step::Bind, nullptr, name}); }
  void push_unbind() { tasks_.push_back({Step::Unbind, nullptr, {}}); }
  // A node's children, in source order: listed ones one at a time (a node may have millions).
  void push_all(const Expr& e) {
    if (listed_children(e) > 0) {
      tasks_.push_back({Step::Listed, &e, {}, 0});
    } else {
      for_each_child_reversed(e, [&](const Expr& child) {
        tasks_.push_back({Step::Visit, &child, {}});
        return true;
      });
    }
  }

  // A reference, possibly followed by postfix segments (`trailing`, in source order).
  void judge_reference(const Reference& ref, std::span<const RefSegment* const> trailing) {
    if (ref.name == nullptr) {
      if (!in_scope(scope_, "$")) record_.has_self_ref = true;
      return;
    }
    if (in_scope(scope_, *ref.name)) return;
    std::string text = path_text(ref.name, ref.segments);
    for (const RefSegment* segment : trailing) append_segment(text, *segment);
    if (any_wildcard(ref.segments)) record_.has_wildcard = true;
    record_.fields.insert(std::move(text));
  }

  void visit_call(const Expr& call_node) {
    const node::FunctionCall& call = *call_node.as<node::FunctionCall>();
    const std::string_view name = call.name;
    const ExprList args = call.arguments;
    if (name == "prev" || name == "next" || name == "parent") {
      record_.uses_prev_next = true;
      return;
    }
    if (contains(kStateBuiltins, name)) {
      if (!args.empty() && args[0]) {
        if (const auto ref = as_reference(*args[0])) {
          std::string text = path_text(ref->name, ref->segments);
          if (!text.empty()) record_.mip_deps.insert(std::move(text));
        }
      }
      push_all(call_node);
      return;
    }
    if (name == "instance") {
      if (!args.empty() && args[0]) {
        if (const auto* literal = args[0]->as<node::String>()) {
          record_.instance_refs.insert(std::string(literal->value));
        }
      }
      push_all(call_node);
      return;
    }
    if (contains(kPerElementBuiltins, name)) {
      if (args.size() >= 2) {
        push_unbind();
        push_visit(args[1]);
        push_bind("$");
      }
      if (!args.empty()) push_visit(args[0]);
      return;
    }
    push_all(call_node);
  }

  void visit_postfix(const Expr& outer) {
    // Follow the chain down to its innermost base, gathering the accesses from the inside out.
    std::vector<const node::Postfix*> chain;
    const Expr* base = &outer;
    while (const auto* postfix = base->as<node::Postfix>()) {
      chain.push_back(postfix);
      if (!postfix->base) return;
      base = postfix->base;
    }
    std::vector<const RefSegment*> trailing;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      for (const RefSegment& segment : (*it)->segments) {
        trailing.push_back(&segment);
        if (segment.kind == RefSegment::Kind::Wildcard) record_.has_wildcard = true;
      }
    }
    if (const auto ref = as_reference(*base)) {
      judge_reference(*ref, trailing);
    } else {
      tasks_.push_back({Step::Visit, base, {}});
    }
  }

  void visit(const Expr& e) {
    switch (e.kind()) {
      case ExprKind::FieldRef:
      case ExprKind::Identifier:
        judge_reference(*as_reference(e), {});
        return;
      case ExprKind::ContextRef: {
        const auto& ref = *e.as<node::ContextRef>();
        record_.context_refs.insert(context_text(ref));
        if (const std::string_view* argument = ref.argument(); ref.name == "instance" && argument) {
          record_.instance_refs.insert(std::string(*argument));
        }
        return;
      }
      case ExprKind::Let: {
        const auto& let = *e.as<node::Let>();
        push_unbind();
        push_visit(let.body);
        push_bind(let.name);
        push_visit(let.value);
        return;
      }
      case ExprKind::FunctionCall:
        visit_call(e);
        return;
      case ExprKind::Postfix:
        visit_postfix(e);
        return;
      default:
        // Literals have no children; collections and operators walk their parts in order.
        push_all(e);
        return;
    }
  }

  Record& record_;
  std::vector<std::string>& scope_;
  std::vector<Task> tasks_;
};

// The texts of `set` appended to `out`, polling as they go: an interrupted call drops the
// result, so the copy stops there.
template <class Set>
void append_texts(const Set& set, boost::json::array& out) {
  out.reserve(set.size());
  for (const std::string& text : set) {
    if (qv::platform::interrupt_requested()) return;
    out.emplace_back(text);
  }
}

}  // namespace

template <class Set>
void reserve_for_references(const Expr& expr, Set& set) {
  const Span span = expr.span();
  if (span.end - span.start < kReservedReferencesFrom) return;
  std::size_t count = 0;
  // Each entry a node whose children are still to count, from its `next` listed child on.
  struct Frame {
    const Expr* node;
    std::size_t next;
  };
  constexpr std::size_t kNotEntered = static_cast<std::size_t>(-1);
  std::vector<Frame> stack{{&expr, kNotEntered}};
  const auto enter = [&](const Expr& e) {
    if (e.kind() == ExprKind::FieldRef || e.kind() == ExprKind::Identifier) ++count;
    if (listed_children(e) > 0) {
      stack.push_back({&e, 0});
    } else {
      for_each_child_reversed(e, [&](const Expr& child) {
        stack.push_back({&child, kNotEntered});
        return true;
      });
    }
  };
  while (!stack.empty()) {
    // An interrupted call drops the set: no room is made for it.
    if (qv::platform::interrupt_requested()) return;
    Frame& top = stack.back();
    const Expr& e = *top.node;
    if (top.next == kNotEntered) {
      stack.pop_back();
      enter(e);
    } else if (top.next < listed_children(e)) {
      enter(*listed_child(e, top.next++));
    } else {
      stack.pop_back();
    }
  }
  set.reserve(set.size() + count);
}
template void reserve_for_references(const Expr&, std::unordered_set<std::string>&);
template void reserve_for_references(const Expr&, TextSet&);

void walk_dependencies(const Expr& node, Dependencies& record, std::vector<std::string>& scope) {
  reserve_for_references(node, record.fields);
  Walker<Dependencies>(record, scope).run(node);
}

Dependencies collect_dependencies(const Expr& expr) {
  Dependencies record;
  std::vector<std::string> scope;
  walk_dependencies(expr, record, scope);
  return record;
}

DependencyList collect_dependency_list(const Expr& expr) {
  DependencyList record;
  std::vector<std::string> scope;
  reserve_for_references(expr, record.fields);
  Walker<DependencyList>(record, scope).run(expr);
  return record;
}

std::vector<std::string> collect_set_refs(const std::unordered_set<std::string>& set) {
  return {set.begin(), set.end()};
}

boost::json::array strings_to_json_array(const std::vector<std::string>& texts) {
  boost::json::array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

namespace {

template <class Record>
boost::json::object record_to_json(const Record& record) {
  boost::json::object out;
  append_texts(record.fields, out["fields"].emplace_array());
  append_texts(record.context_refs, out["context_refs"].emplace_array());
  append_texts(record.instance_refs, out["instance_refs"].emplace_array());
  append_texts(record.mip_deps, out["mip_deps"].emplace_array());
  out["has_self_ref"] = record.has_self_ref;
  out["has_wildcard"] = record.has_wildcard;
  out["uses_prev_next"] = record.uses_prev_next;
  return out;
}

}  // namespace

boost::json::object dependencies_to_json(const Dependencies& record) { return record_to_json(record); }
boost::json::object dependencies_to_json(const DependencyList& record) { return record_to_json(record); }

// ---- TextSet --------------------------------------------------------------------------------

void TextSet::insert(std::string text) {
  const std::uint64_t hash = std::hash<std::string_view>()(text);
  if (find(text, hash) != 0) return;
  slots_.insert(hash, static_cast<std::uint32_t>(texts_.size()));
  texts_.push_back(std::move(text));
}

void TextSet::reserve(std::size_t count) {
  texts_.reserve(count);
  slots_.reserve(count);
}

std::vector<std::string> TextSet::take_texts() {
  std::vector<std::string> texts = std::move(texts_);
  texts_.clear();
  slots_ = qv::platform::TextSlots();
  return texts;
}

bool TextSet::contains(std::string_view text) const {
  return find(text, std::hash<std::string_view>()(text)) != 0;
}

std::uint32_t TextSet::find(std::string_view text, std::uint64_t hash) const {
  return slots_.find(text, hash, [this](std::uint32_t entry) -> std::string_view {
    return texts_[entry];
  });
}

}  // namespace zux
