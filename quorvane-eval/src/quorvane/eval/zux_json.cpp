/*
 * Carries values between stored JSON and the expression evaluator, and runs expressions under one
 * call's shared `StepBudget`. Incoming JSON has date-typed strings tagged before decoding, and
 * outgoing values are bounded in depth by `stored_json`. `evaluate_constraint_expression` parses a
 * text and hands the tree to `evaluate_within`, which lowers each expression's step and alloc
 * limits to what the budget allows. After the walk it spends the steps, records the charge and
 * notes where the budget ran out. `kept_size` sizes values for `converted_within` and for the
 * budget's keep charges, and the readers at the end pull variable records and bind paths out of
 * the Definition.
 */
#include "quorvane/eval/zux_json.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zux/parser.h"

namespace quorvane::eval {

bool is_date_data_type(std::optional<std::string_view> data_type) {
  return data_type && (*data_type == "date" || *data_type == "dateTime");
}

boost::json::value tag_date_string(const boost::json::value& value,
                                   std::optional<std::string_view> data_type) {
  // Anything but a string under "date" or "dateTime", including a missing dataType, comes back as
  // an unchanged copy.
  if (!value.is_string() || !is_date_data_type(data_type)) return value;
  boost::json::object tagged;
  tagged.reserve(2);
  tagged.emplace("$type", "date");
  tagged.emplace("value", value.get_string());
  return tagged;
}

zux::Value json_to_zux_value(const boost::json::value& value,
                             std::optional<std::string_view> data_type) {
  // The date tag reads strings only, and a tagged date holds no money; money objects are read
  // as money in place of tagging them first: nothing is copied but a date-typed string.
  if (value.is_string() && is_date_data_type(data_type)) {
    return zux::json_to_value(tag_date_string(value, data_type));
  }
  return zux::json_to_value(value, zux::PlainMoney::Money);
}

// When conversion fails because the value nests deeper than `max_depth`, the caller's value is
// reset to null too, so the expression side and the stored JSON stay alike.
boost::json::value stored_json(zux::Value& value, std::size_t max_depth) {
  std::optional<boost::json::value> json = zux::value_to_json_within(value, max_depth);
  if (json) return std::move(*json);
  value = zux::Value();
  return boost::json::value();
}

zux::EvalOutcome evaluate_constraint_expression(std::string_view source,
                                                zux::FunctionHost* functions,
                                                const zux::EvalHost& host,
                                                StepBudget* budget) {
  std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
  // A failed parse returns a default outcome holding only this one error diagnostic; no budget is
  // touched.
  if (!tree) {
    zux::EvalOutcome outcome;
    zux::Diagnostic diagnostic;
    diagnostic.message =
        fmt::format("ZUX parse error in constraint: {}", tree.error().display());
    diagnostic.severity = zux::Severity::Error;
    outcome.diagnostics.push_back(std::move(diagnostic));
    return outcome;
  }
  zux::EvalOptions options;
  options.function_host = functions;
  return evaluate_within(*tree, host, options, budget);
}

namespace {

// What an expression gives once the call's bytes are spent: it ends at its first node.
zux::EvalOutcome alloc_spent_outcome() {
  zux::EvalOutcome outcome;
  zux::Diagnostic diagnostic;
  diagnostic.message = "budget exceeded (alloc)";
  outcome.diagnostics.push_back(std::move(diagnostic));
  outcome.steps = 1;
  return outcome;
}

}  // namespace

zux::EvalOutcome evaluate_within(const zux::Expr& expr, const zux::EvalHost& host,
                                 zux::EvalOptions options, StepBudget* budget) {
  // The expression's own limit is read before it is lowered, so `charged` can tell a passed call
  // allowance from a passed own limit. For example, with own 64 MiB and room 10 MiB, a charge of
  // 12 MiB marks the call's bytes spent.
  const std::uint64_t own_alloc = options.max_alloc;
  if (budget) {
    options.max_steps = budget->allowance(options.max_steps);
    options.max_alloc = budget->alloc_allowance(own_alloc);
  }
  // With no step left the walk ends at its first node on the step budget, which is checked
  // before the alloc budget.
  const bool spent = budget && budget->alloc_spent() && options.max_steps > 0;
  // One named outcome on every path, so it is built in the caller's place.
  zux::EvalOutcome outcome = spent ? alloc_spent_outcome() : zux::evaluate(expr, host, options);
  if (budget) {
    budget->spend(outcome.steps);
    // A short-circuited outcome walked nothing, so only a real walk records its charge.
    if (!spent) budget->charged(outcome.alloc, options.max_alloc, own_alloc);
    // This runs after spending and charging, so the first exhaustion is recorded at the innermost
    // live `Here` path.
    budget->note_ran_out();
  }
  return outcome;
}

std::uint64_t kept_size(const zux::Value& value, std::uint64_t limit) {
  // Scalars are sized by the evaluator alone; only arrays and objects pay `kKeptContainerBytes`.
  if (value.if_array() == nullptr && value.if_object() == nullptr) {
    return zux::Evaluator::value_alloc_size(value, limit);
  }
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t total = 0;
  // The total saturates at the largest uint64 instead of wrapping, so a comparison with `limit`
  // stays meaningful.
  const auto add = [&total](std::uint64_t n) { total = n > kMax - total ? kMax : total + n; };
  // Containers are walked through an explicit stack, so depth costs no recursion. A container
  // reached through two references is pushed and counted once per reference.
  std::vector<const zux::Value*> pending{&value};
  // Scalar elements and members are sized where they are met; containers wait on the list.
  const auto add_element = [&](const zux::Value& element) {
    if (element.if_array() != nullptr || element.if_object() != nullptr) {
      pending.push_back(&element);
    } else {
      add(zux::Evaluator::value_alloc_size(element, limit));
    }
  };
  // Walking stops once the total passes `limit`, so the result is then some number above it.
  // Worked case: [1,2] gives 64 + 2×(16 + 16) = 128, assuming 16 bytes per number.
  while (!pending.empty() && total <= limit) {
    const zux::Value* current = pending.back();
    pending.pop_back();
    add(kKeptContainerBytes);
    if (const zux::ValueVec* elements = current->if_array()) {
      for (const zux::Value& element : *elements) {
        if (total > limit) break;
        add(16);
        add_element(element);
      }
    } else if (const zux::ObjectMap* members = current->if_object()) {
      for (const auto& [key, member] : *members) {
        if (total > limit) break;
        add(40 + key.size());
        add_element(member);
      }
    }
  }
  return total;
}

zux::Value converted_within(zux::Value value, StepBudget* budget) {
  if (budget != nullptr && (value.if_array() != nullptr || value.if_object() != nullptr ||
                            value.kind() == zux::ValueKind::String)) {
    // Sized no further than the steps left can pay for.
    const std::uint64_t remaining = budget->remaining();
    // This guards the multiplication. With `kStoredBytesPerStep` at 1 the limit equals the steps
    // left.
    const std::uint64_t limit = remaining > ~std::uint64_t{0} / kStoredBytesPerStep
                                    ? ~std::uint64_t{0}
                                    : remaining * kStoredBytesPerStep;
    // Numbers, booleans and null skip this charge; only strings and containers are sized.
    budget->spend(kept_size(value, limit) / kStoredBytesPerStep);
  }
  return value;
}

zux::Value kept_value(zux::Value value, StepBudget* budget) {
  // With no budget every value is kept.
  if (budget && !budget->keep(value)) return zux::Value();
  return value;
}

boost::json::value kept_json(const zux::Value& value, StepBudget* budget) {
  // `keep` runs first, so a value that does not fit is never converted to JSON.
  if (budget && !budget->keep(value)) return boost::json::value();
  return zux::value_to_json(value);
}

std::optional<VariableDef> read_variable_record(const boost::json::value& element) {
  const boost::json::object* object = element.if_object();
  if (!object) return std::nullopt;
  const boost::json::value* name = object->if_contains("name");
  const boost::json::value* expression = object->if_contains("expression");
  // Both members must be strings. A "scope" that is not a string is dropped rather than rejecting
  // the record.
  if (!name || !name->is_string() || !expression || !expression->is_string()) return std::nullopt;
  VariableDef def;
  def.name = std::string(name->get_string());
  def.expression = std::string(expression->get_string());
  if (const boost::json::value* scope = object->if_contains("scope"); scope && scope->is_string()) {
    def.scope = std::string(scope->get_string());
  }
  return def;
}

std::optional<std::pair<std::string, const boost::json::object*>> read_bind_path(
    const boost::json::value& element) {
  const boost::json::object* object = element.if_object();
  if (!object) return std::nullopt;
  const boost::json::value* path = object->if_contains("path");
  // The element itself is returned as the bind object, borrowed, so it lives only as long as the
  // Definition's JSON.
  if (!path || !path->is_string()) return std::nullopt;
  return std::pair<std::string, const boost::json::object*>(std::string(path->get_string()),
                                                            object);
}

const std::vector<BindEntry>& bind_index_lookup(const BindIndex& index, std::string_view key) {
  // A function-local static gives a reference that stays valid for every caller when the key is
  // absent.
  static const std::vector<BindEntry> kNone;
  if (index.empty()) return kNone;
  const auto found = index.find(key);
  return found == index.end() ? kNone : found->second;
}

}  // namespace quorvane::eval
