#include "quorvane/answer_values.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// An untagged object an expression reads as money: "amount" and "currency" members that a
// "money" tag would read (any other such object is an object like any other).
bool plain_money(const boost::json::object& object) {
  return !object.contains("$type") && object.contains("amount") && object.contains("currency") &&
         zux::money_of_members(object).has_value();
}

}  // namespace

boost::json::value tag_money_objects(const boost::json::value& value) {
  // Copied top-down with a work list: each container is created with all its slots before any
  // child is filled, so the slot pointers on the list stay valid.
  boost::json::value result;
  std::vector<std::pair<const boost::json::value*, boost::json::value*>> work;
  work.emplace_back(&value, &result);
  while (!work.empty()) {
    const auto [source, target] = work.back();
    work.pop_back();
    if (const boost::json::array* array = source->if_array()) {
      boost::json::array& copy = target->emplace_array();
      copy.resize(array->size());
      for (std::size_t i = 0; i < array->size(); ++i) work.emplace_back(&(*array)[i], &copy[i]);
    } else if (const boost::json::object* object = source->if_object()) {
      const bool money = plain_money(*object);
      boost::json::object& copy = target->emplace_object();
      copy.reserve(object->size() + (money ? 1 : 0));
      for (const boost::json::key_value_pair& member : *object) copy.emplace(member.key(), nullptr);
      if (money) copy.emplace("$type", "money");
      for (const boost::json::key_value_pair& member : *object) {
        work.emplace_back(&member.value(), &copy.at(member.key()));
      }
    } else {
      *target = *source;
    }
  }
  return result;
}

zux::Value json_to_zux_untyped(const boost::json::value& value) {
  // What reading `tag_money_objects(value)` gives, read from `value` itself.
  return zux::json_to_value(value, zux::PlainMoney::Money);
}

}  // namespace quorvane
