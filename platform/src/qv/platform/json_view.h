// Read-only views of JSON documents for walks that are written once and run over more than one
// representation (the schema validator's walk, the linter's item-depth check).
//
// A view is a type with static members only, over a cheap handle `Val` to one value:
//   kind(v)              the boost::json::kind of the value (an integer may report int64 whatever
//                        its form: only `with_json` tells int64 from uint64)
//   string(v)            the text of a string (UTF-8)
//   array_size(v), array_at(v, i)
//   object_size(v), members(v)   members in document order; each has `key` (its text), `value`
//                        (a Val) and whatever `with_name` needs
//   with_json(v, f)      f(const boost::json::value&) with the value as a tree (for a view that
//                        is no tree, a converted copy: messages and rare keywords only)
//   name_key(m)          the NameKey of member m's name (json_name_key.h), made on the spot or
//                        kept from reading the document
//   with_name(m, f)      f(Val) with member m's name as a string value (propertyNames)
// and may have
//   find_property(t, m)  the node of member m in the schema's property table t (NameTable), for
//                        a view that can remember lookups by name; without it t is searched
//   equal(j, v)          JSON Schema equality of the tree value j and the viewed value v
//   document_nesting(v)  for a document's root v: how deep the document nests (dicts/objects and
//                        lists/arrays, the root counted), or 0 when the view does not know
// `render_into` (below) prints any view's value for messages, reading no more of it than it prints.
// `JsonTreeView` views a boost::json::value tree; the Python module has a view of its own over
// Python objects. A view never changes the document; handles stay valid while it is unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "qv/platform/json.h"
#include "qv/platform/json_name_key.h"
#include "qv/platform/json_schema_detail.h"

namespace qv::platform {

struct JsonTreeView {
  using Val = const boost::json::value*;

  struct Member {
    std::string_view key;
    Val value;
  };

  class MemberIterator {
   public:
    explicit MemberIterator(const boost::json::key_value_pair* p) : p_(p) {}
    Member operator*() const { return {p_->key(), &p_->value()}; }
    MemberIterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const MemberIterator& other) const { return p_ != other.p_; }

   private:
    const boost::json::key_value_pair* p_;
  };

  struct Members {
    const boost::json::object* object;
    MemberIterator begin() const { return MemberIterator(object->begin()); }
    MemberIterator end() const { return MemberIterator(object->end()); }
  };

  static boost::json::kind kind(Val v) { return v->kind(); }
  static std::string_view string(Val v) { return v->get_string(); }
  static std::size_t array_size(Val v) { return v->get_array().size(); }
  static Val array_at(Val v, std::size_t i) { return &v->get_array()[i]; }
  static std::size_t object_size(Val v) { return v->get_object().size(); }
  static Members members(Val v) { return {&v->get_object()}; }
  // The value of member `name` of the object `v`, or nullptr (hashed lookup).
  static Val find(Val v, std::string_view name) { return v->get_object().if_contains(name); }

  [[gnu::always_inline]] static schema_detail::NameKey name_key(const Member& m) {
    return schema_detail::NameKey::of(m.key);
  }

  template <class F>
  static decltype(auto) with_json(Val v, F&& f) {
    return f(*v);
  }
  template <class F>
  static decltype(auto) with_name(const Member& m, F&& f) {
    const boost::json::value name(m.key);
    return f(&name);
  }
  static bool equal(const boost::json::value& j, Val v) { return schema_detail::schema_equal(j, *v); }
};

namespace schema_detail {

// render_value over a view: the compact text of `v` appended to `out`, cut once `out` holds
// `limit` bytes. The recursion is bounded by `limit` (every level writes a bracket first).
template <class V>
void render_into(std::string& out, typename V::Val v, std::size_t limit) {
  if (out.size() >= limit) {
    out.append("...");
    return;
  }
  switch (V::kind(v)) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::string:
      render_string_into(out, V::string(v), limit);
      return;
    case boost::json::kind::array: {
      out.push_back('[');
      const std::size_t size = V::array_size(v);
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out.push_back(',');
        if (out.size() >= limit) {
          out.append("...");
          break;
        }
        render_into<V>(out, V::array_at(v, i), limit);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto m : V::members(v)) {
        if (!first) out.push_back(',');
        first = false;
        if (out.size() >= limit) {
          out.append("...");
          break;
        }
        render_string_into(out, m.key, limit);
        out.push_back(':');
        render_into<V>(out, m.value, limit);
      }
      out.push_back('}');
      return;
    }
    default:  // booleans and numbers, as the system writes them
      V::with_json(v, [&](const boost::json::value& j) {
        if (j.is_bool()) {
          out.append(j.get_bool() ? "true" : "false");
        } else {
          append_number_text(out, j);
        }
      });
      return;
  }
}

}  // namespace schema_detail

}  // namespace qv::platform
