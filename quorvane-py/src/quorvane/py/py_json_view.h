// A document view (qv/platform/json_view.h) of a caller's Python document, so the schema
// validator and the linter's first steps read it without converting it to a boost::json tree.
//
// `PlainDocument::read` takes documents of exact builtin JSON types only: dict (exact) with exact
// str keys, list, str, int within the conversion's 64-bit rule, float, bool and None, nested
// within the conversion's bound. Such a document runs no Python code while it is read, so it
// cannot change meanwhile, and `py_to_json` (convert.h) could not fail on it. Anything else is
// refused (nothing is raised): the caller takes the conversion road, which raises what it raises.
//
// Reading walks the objects once and records each value in a compact node: its kind, its scalar
// as `py_to_json` converts it (a float that is not finite is null, an int that is not negative
// uint64 and a negative one int64), and for text and keys the str's own UTF-8 (no copy), for
// containers their elements or members in order in one array. Walking the Python objects is the
// dear part (a call into the interpreter per member and per string, and their memory), so they
// are read once: the validator's repeated visits (a keyword per pass over an object's members)
// then run over the nodes; reading them twice measured slower than converting. A text or
// container beyond 2^32-1 bytes or elements is refused like a foreign type. The nodes live in the call's arena
// (boundary.h); no Python object is made, and the document's objects (which the caller holds)
// keep the texts alive for the call.
//
// Used by the schema-only road of lint_document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "qv/platform/json_name_key.h"
#include "qv/platform/json_schema_compiled.h"
#include "qv/platform/json_schema_detail.h"
#include "quorvane/py/python.h"

namespace quorvane::py {

struct PlainMember;

// One value. Containers hold `size` elements (`items`) or members (`members`); a string holds
// `size` bytes of UTF-8 at `text`. The root that `PlainDocument::read` fills in also records how
// deep the whole document nests (`nesting`: dicts and lists, the root counted, saturating at
// UINT16_MAX), so walks bounded by depth can tell at once that nothing lies beyond their bound;
// every other node leaves it 0 (not recorded).
struct PlainNode {
  boost::json::kind kind = boost::json::kind::null;
  std::uint16_t nesting = 0;
  std::uint32_t size = 0;
  union {
    bool boolean;
    std::int64_t int64;
    std::uint64_t uint64;
    double number;
    const char* text;
    const PlainNode* items;
    const PlainMember* members;
  };
  PlainNode() : uint64(0) {}
};
static_assert(sizeof(PlainNode) == 16, "nodes stay two words: the nesting count fills the padding after kind");

// A member name: its UTF-8 (the str's own) and its NameKey, made once per key object read, and
// the last two property tables it was looked up in with their answers: the members of a
// document's many objects of one kind share their key objects and meet the same tables each
// time (an object checked by two schemas side by side meets two).
struct PlainKey {
  struct Lookup {
    const qv::platform::schema_detail::NameTable* table = nullptr;
    const qv::platform::schema_detail::NodeId* node = nullptr;
  };
  std::string_view text;
  qv::platform::schema_detail::NameKey name_key;
  mutable Lookup recent[2] = {};  // the latest added first
};

struct PlainMember {
  const PlainKey* key;
  PlainNode value;
};

class PlainDocument {
 public:
  PlainDocument() = default;
  PlainDocument(const PlainDocument&) = delete;
  PlainDocument& operator=(const PlainDocument&) = delete;

  // Reads `document` (see above); false, with no exception set, when it is not plain JSON or
  // nests too deep for the conversion. Only memory can fail otherwise (std::bad_alloc).
  bool read(PyObject* document);
  const PlainNode* root() const { return &root_; }

 private:
  PlainNode root_;
};

// The tree `py_to_json` would make of the value `node` was read from.
boost::json::value plain_to_json(const PlainNode& node);

struct PlainView {
  using Val = const PlainNode*;

  struct Member {
    std::string_view key;
    Val value;
    const PlainKey* name;
  };

  class MemberIterator {
   public:
    explicit MemberIterator(const PlainMember* p) : p_(p) {}
    Member operator*() const { return {p_->key->text, &p_->value, p_->key}; }
    MemberIterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const MemberIterator& other) const { return p_ != other.p_; }

   private:
    const PlainMember* p_;
  };

  struct Members {
    const PlainMember* first;
    std::size_t size;
    MemberIterator begin() const { return MemberIterator(first); }
    MemberIterator end() const { return MemberIterator(first + size); }
  };

  static boost::json::kind kind(Val v) { return v->kind; }
  static std::string_view string(Val v) { return {v->text, v->size}; }
  static std::size_t array_size(Val v) { return v->size; }
  static Val array_at(Val v, std::size_t i) { return &v->items[i]; }
  static std::size_t object_size(Val v) { return v->size; }
  static Members members(Val v) { return {v->members, v->size}; }
  // The value of member `name`, or nullptr. A scan: the nodes keep no index (the validator
  // looks names up in small objects, and the linter a few top-level ones).
  // How deep the document whose root is `v` nests (see PlainNode), 0 when not recorded.
  static std::size_t document_nesting(Val v) { return v->nesting; }
  static Val find(Val v, std::string_view name) {
    for (std::uint32_t i = 0; i < v->size; ++i) {
      const PlainMember& m = v->members[i];
      if (m.key->text == name) return &m.value;
    }
    return nullptr;
  }

  static const qv::platform::schema_detail::NameKey& name_key(const Member& m) { return m.name->name_key; }
  static const qv::platform::schema_detail::NodeId* find_property(const qv::platform::schema_detail::NameTable& table,
                                                                  const Member& m) {
    // Either remembered table answers without a write, so a key met by two schemas in turn
    // (an object checked by both) never reorders its entries; a third table takes the place of
    // the one answered longest ago.
    PlainKey::Lookup* recent = m.name->recent;
    if (recent[0].table == &table) return recent[0].node;
    if (recent[1].table == &table) return recent[1].node;
    recent[1] = recent[0];
    recent[0] = {&table, table.find(m.name->text, m.name->name_key)};
    return recent[0].node;
  }

  // Containers are converted whole: for equality and uniqueItems only (messages print through
  // render_into, which reads what it prints).
  template <class F>
  static decltype(auto) with_json(Val v, F&& f) {
    const boost::json::value tree = plain_to_json(*v);
    return f(tree);
  }
  template <class F>
  static decltype(auto) with_name(const Member& m, F&& f) {
    PlainNode name;
    name.kind = boost::json::kind::string;
    name.size = static_cast<std::uint32_t>(m.key.size());
    name.text = m.key.data();
    return f(&name);
  }
  // Containers are only converted to compare when the other side is a container of the same
  // kind and size (schema_equal is false otherwise), so a constant or an enumeration checked
  // against a large value costs nothing.
  static bool equal(const boost::json::value& j, Val v) {
    switch (v->kind) {
      case boost::json::kind::string:
        return j.is_string() && std::string_view(j.get_string()) == string(v);
      case boost::json::kind::array:
        if (!j.is_array() || j.get_array().size() != v->size) return false;
        break;
      case boost::json::kind::object:
        if (!j.is_object() || j.get_object().size() != v->size) return false;
        break;
      default:
        break;
    }
    return with_json(v, [&](const boost::json::value& tree) { return qv::platform::schema_detail::schema_equal(j, tree); });
  }
};

}  // namespace quorvane::py
