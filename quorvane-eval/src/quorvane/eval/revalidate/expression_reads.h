// What revalidation's expressions read of the rows around them, beside the row binding
// (recalculate/row_binding.h), which binds the rows themselves.
//
// `SelfBinding` binds `$` (the field named with the empty text) and puts it back the same way.
//
// `ScopeReads` tells, from an expression's syntax tree alone, whether binding a row scope or
// moving the repeat frames can change what the expression gives: a caller that evaluates the
// same tree for many instances binds only for the expressions that read the bound names.
//
// Users: revalidation, field validation (constraints) and shape running (plain and `[*]` shapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "qv/platform/interrupt.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

// Keys and paths are compared with the value layer's inline text comparison.
using zux::detail::same_text;

// `json_to_zux_value(value, data_type_of_path(index, path))`. Only a string's conversion reads
// the dataType, so it is looked up for strings alone.
zux::Value stored_field_value(const boost::json::value& value, const RepeatIndex& index,
                              std::string_view path);

// What one expression can read of a row scope and of the repeat frames, found once from its tree.
// A field reference is asked of the host under its first name (alone, or joined with the names
// after it, or with its first index folded in), and only a host field whose key holds a "["
// can be gathered into it; so a row binding whose keys hold no "[" changes the expression's
// value only when one of them is the first name of one of its field references.
struct ScopeReads {
  // Reads the repeat frames: @current, @index or @count, or prev(), next() or parent().
  bool frames = false;
  // Reads the bare `$` (outside the per-element predicates that rebind it).
  bool self = false;
  // The first name of every field reference (up to its first "." or "[").
  std::vector<std::string> roots;

  static ScopeReads of(const zux::Expr& expr);
};

class RowModel;  // rebuild/row_model.h

// Whether `RowBinding::bind` binds more at `path` than the members of its parent: a row encloses
// the parent, or the parent holds an inner repeatable group.
bool has_row_levels(const RowModel& rows, std::string_view path);

// The value `$` reads while a shape or a field constraint runs (the field named with the empty
// text): absent until bound, and put back as it was at the end. The bound field is kept by the
// address of its value, which stays valid while other fields come and go (a hash map moves no
// element when it grows), so a binding can span a walk over instances whose row bindings add
// fields.
class SelfBinding {
 public:
  explicit SelfBinding(zux::ContextHost& host) : fields_(host.fields()) {
    if (const auto found = fields_.find(std::string_view()); found != fields_.end()) {
      previous_ = std::move(found->second);
      fields_.erase(found);
    }
  }
  SelfBinding(const SelfBinding&) = delete;
  SelfBinding& operator=(const SelfBinding&) = delete;
  ~SelfBinding() {
    if (bound_ != nullptr) {
      if (previous_) {
        *bound_ = std::move(*previous_);
      } else {
        unbind();
      }
    } else if (previous_) {
      // Putting the field back may need memory; a destructor cannot throw, so a failure stops
      // the call as out of memory (its result, which lacks the field, is never given out).
      try {
        fields_.emplace(std::string(), std::move(*previous_));
      } catch (const std::bad_alloc&) {
        qv::platform::stop_call_out_of_memory();
      }
    }
  }
  [[gnu::always_inline]] void bind(zux::Value value) {
    if (bound_ == nullptr) bound_ = &fields_.try_emplace(std::string()).first->second;
    *bound_ = std::move(value);
  }
  // Absent again, as before the first `bind`.
  void unbind() {
    if (bound_ == nullptr) return;
    if (const auto found = fields_.find(std::string_view()); found != fields_.end()) {
      fields_.erase(found);
    }
    bound_ = nullptr;
  }

 private:
  zux::ValueMap& fields_;
  std::optional<zux::Value> previous_;
  zux::Value* bound_ = nullptr;
};

}  // namespace quorvane::eval
