// Document kinds of the Quorvane family and the text forms that name the items of a Definition.
//
// Every document announces its kind by one top-level marker key ("$quorvane" for a Definition,
// "$quorvaneTheme" for a Theme, ...). `detect_document_type` recognises the kind; its name is
// the kind's only outward form (the Python function `detect_type` returns it, the linter writes
// it into its results). The item locators build the positional JSON path, the dotted key path
// and the key-addressed path of Definition items, for the evaluation engine's and the linter's
// item walkers and their diagnostics. `walk_definition_items` is the walk over an items tree that
// the document services share (JSON-LD context, response migration, option-set inlining).
//
// Everything here is a pure function: no state, no failure. The marker table is a constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "qv/platform/json.h"

namespace quorvane {

// The 24 kinds, with the codes 0 to 23 in this order.
enum class DocumentType : std::uint8_t {
  Definition,
  Issuer,
  Theme,
  Mapping,
  ValidationMapping,
  ResponseActions,
  Ontology,
  References,
  Locale,
  Experience,
  Component,
  Response,
  IntakeHandoff,
  ValidationReport,
  ValidationResult,
  DataSources,
  OutcomeVerificationCase,
  OutcomeVerificationReport,
  Registry,
  Changelog,
  ZuxFunctions,
  Screener,
  Determination,
  Surface,
};

inline constexpr std::size_t kDocumentTypeCount = 24;

// The kind's snake_case name ("definition", "validation_mapping", ...).
std::string_view document_type_name(DocumentType type);

// The kind of the first marker key, in the marker table's scan order (which is not code order),
// that is a member of the object; only the key's presence counts, not its value. Nothing for a
// value that is no object or holds no marker. Keys are compared whole and case-sensitively.
std::optional<DocumentType> detect_document_type(const boost::json::value& document);

// What an item walker learns about one item of a Definition. `item` and `key` borrow from the
// document, so a visit must not outlive it; the three paths are owned.
struct ItemVisit {
  std::string json_path;                   // positional path, as in "$.items[2].children[0]"
  std::string key_path;                    // dotted key path, as in "g.f"
  std::optional<std::string> parent_path;  // key path of the enclosing item; none at the top
  const boost::json::value* item;          // the item itself (never null)
  std::string_view key;                    // the item's `key` member, or empty
  std::size_t index;                       // the item's position in its array
};

// The visit of the item at `index` of an items array whose positional path is `prefix`, with
// `parent` the enclosing item's key path (none at the top level). An item without a string `key`
// member gets the key "" when `allow_missing_key` is true, and no visit when it is false. Walkers
// start at "$.items" with no parent; children go under the prefix "<json_path>.children" with
// the item's key path as parent.
std::optional<ItemVisit> make_item_visit(std::size_t index, const boost::json::value& item,
                                         std::string_view prefix,
                                         std::optional<std::string_view> parent,
                                         bool allow_missing_key);

// The key-addressed path of a Definition item from its dotted key path: the first piece gives
// "$.items[key=<piece>]", each further piece appends "." and the piece (empty pieces included):
// "contact.email" gives "$.items[key=contact].email".
std::string item_jsonpath(std::string_view key_path);

// Visits the items of a Definition's items array: every object element of `items` and, below
// each, of its `children` member when that is an array, in document order, each item before its
// children. An explicit stack replaces recursion, so any depth is safe; the stack holds one frame
// per open level. `visit(item, context)` gets the item object and the context of the array that
// holds it (`top` for `items` itself) and returns `std::optional<Context>`: the context of the
// item's children, or nothing to leave them unvisited. With a mutable `items`, `visit` may
// change the item but not its `children` member, and must not keep the context reference.
template <class Array, class Context, class Visit>
  requires std::is_same_v<std::remove_const_t<Array>, boost::json::array>
void walk_definition_items(Array& items, Context top, Visit&& visit) {
  using Object = std::conditional_t<std::is_const_v<Array>, const boost::json::object,
                                    boost::json::object>;
  using Value = std::conditional_t<std::is_const_v<Array>, const boost::json::value,
                                   boost::json::value>;
  struct Frame {
    Array* items;
    std::size_t next;
    Context context;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&items, 0, std::move(top)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items->size()) {
      stack.pop_back();
      continue;
    }
    Object* item = (*frame.items)[frame.next++].if_object();
    if (item == nullptr) continue;
    std::optional<Context> inner = visit(*item, std::as_const(frame.context));
    if (!inner) continue;
    // Read after the visit's last change to the item, so the pointer stays valid while it waits.
    Value* children = item->if_contains("children");
    if (children == nullptr || !children->is_array()) continue;
    // `frame` is not used after this push, which may move the stack.
    stack.push_back(Frame{&children->get_array(), 0, std::move(*inner)});
  }
}

// The same walk into every item's children, with `visit(item)` given nothing but the item.
template <class Array, class Visit>
  requires std::is_same_v<std::remove_const_t<Array>, boost::json::array>
void walk_definition_items(Array& items, Visit&& visit) {
  struct NoContext {};
  walk_definition_items(items, NoContext{}, [&](auto& item, const NoContext&) {
    visit(item);
    return std::optional<NoContext>(NoContext{});
  });
}

// The "$"-rooted path of a JSON Pointer (schema findings): defined with the platform's JSON helpers.
using qv::platform::pointer_to_dollar_path;

}  // namespace quorvane
