#include "quorvane/eval/rebuild/sent_answers.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/path_utils.h"
#include "quorvane/runtime_mapping/path.h"

namespace quorvane::eval {
namespace {

// Whether `data` sends anything for the group at `path` itself: a member at its path, or one
// whose name goes on below it ("r[0].a", "r.x"), in the data or in the objects sent for the plain
// groups around it ({"g": {"r": []}} for "g.r"). Iterative; as deep as the path's segments.
bool sends_group(const boost::json::object& data, std::string_view path) {
  std::vector<std::pair<const boost::json::object*, std::string_view>> pending{{&data, path}};
  while (!pending.empty()) {
    const auto [object, rest] = pending.back();
    pending.pop_back();
    for (const boost::json::key_value_pair& member : *object) {
      const std::string_view key = member.key();
      if (!key.starts_with(rest)) continue;
      if (key.size() == rest.size() || next_step(key, rest.size()) == rest.size()) {
        return true;
      }
    }
    for (std::size_t dot = rest.find('.'); dot != std::string_view::npos;
         dot = rest.find('.', dot + 1)) {
      const boost::json::value* inner = object->if_contains(rest.substr(0, dot));
      if (const boost::json::object* group = inner ? inner->if_object() : nullptr) {
        pending.emplace_back(group, rest.substr(dot + 1));
      }
    }
  }
  return false;
}

// Whether `place` names a row of a repeatable group (its last segment an index after one).
bool is_row_place(const ContainerGroups& groups, std::span<const PathSegment> place,
                  std::string& key_path) {
  if (place.size() < 2 || place.back().kind != PathSegment::Kind::Index) return false;
  key_path = join_key_segments(place);
  return groups.repeating.contains(key_path);
}

// `normalise_sent_data` by the groups found.
NormalisedData open_sent_data(boost::json::object&& data, const ContainerGroups& groups);

}  // namespace

NormalisedData normalise_sent_data(
    boost::json::object&& data, const boost::json::value& definition,
    const std::unordered_map<std::string, boost::json::value>& instances) {
  std::optional<ContainerGroups> groups;
  if (!instances.empty()) {
    groups.emplace(container_groups(definition));
    for (const ContainerGroups::PrePopulated& group : groups->pre_populated) {
      const boost::json::value* rows =
          instance_value_at(instances, group.instance, group.instance_path);
      if (rows && rows->is_array() && !sends_group(data, group.path)) {
        data.emplace(group.path, boost::json::value(*rows, data.storage()));
      }
    }
  }
  if (!groups) groups.emplace(container_groups(definition));
  return open_sent_data(std::move(data), *groups);
}

namespace {

NormalisedData open_sent_data(boost::json::object&& data, const ContainerGroups& groups) {
  const boost::json::storage_ptr storage = data.storage();
  NormalisedData out{ValuesMap(storage), ValuesMap(storage), {}, {}, {}, {}, {}, {}};
  SentPlaces& places = out.places;
  // A member of the data under a plain name (no '.' or '[') that holds no container is a member
  // path already, which nothing else the data sends can give: it goes to the values as it is,
  // and the opener reads the rest.
  const auto plain_scalar = [](const boost::json::key_value_pair& member) {
    return !member.value().is_structured() && is_plain_name(member.key());
  };
  boost::json::value root(boost::json::object(storage), storage);
  {
    boost::json::object& rest = root.get_object();
    std::size_t scalars = 0;
    for (const boost::json::key_value_pair& member : data) scalars += plain_scalar(member);
    out.values.reserve(scalars);
    rest.reserve(data.size() - scalars);
    for (boost::json::key_value_pair& member : data) {
      (plain_scalar(member) ? out.values : rest).emplace(member.key(), std::move(member.value()));
    }
  }
  // The containers opened, in the order met: their paths and values (in a deque, which never
  // moves them: `opened_at` views their paths while more are met).
  struct Opened {
    std::string path;
    const boost::json::value* value;
    SentPlaces::Span steps;  // in `container_steps`
  };
  std::vector<std::uint32_t> container_steps;
  std::deque<Opened> opened;
  std::string key_path;
  // A list of rows or a group's object opened: counted, and set aside when shown.
  const auto opened_container = [&](const AnswerMember& member) {
    const std::span<const PathSegment> place = member.place;
    const boost::json::value& value = *member.value;
    if (member.opened == OpenedContainer::Rows) {
      std::uint64_t& rows = out.row_lists[std::string(member.path)];
      rows = std::max<std::uint64_t>(rows, value.get_array().size());
    } else {
      out.sent_groups.emplace(member.path);
    }
    // The result shows the data's own members as sent, every list of rows, and what lies in a
    // row at its row's path; a plain group's object nested in another outside rows is shown by
    // the member that holds it.
    const bool shown = member.opened == OpenedContainer::Rows || place.size() == 1 ||
                       std::any_of(place.begin(), place.end(), [](const PathSegment& segment) {
                         return segment.kind == PathSegment::Kind::Index;
                       }) ||
                       root.get_object().if_contains(member.path) == &value;
    if (shown) {
      const SentPlaces::Span steps{container_steps.size(), member.steps.size()};
      container_steps.insert(container_steps.end(), member.steps.begin(), member.steps.end());
      opened.push_back({std::string(member.path), &value, steps});
    }
  };
  // Every index a flat name gives is kept (the expansion caps and reports the rows), so the
  // opener pads without a bound of its own here: it only counts, it builds nothing.
  std::uint64_t padding = std::numeric_limits<std::uint64_t>::max();

  // Where each container goes back among the members for the result: before the first member
  // that lies below it (after every member when none does). The containers are all known before
  // the first member below them is given.
  std::unordered_map<std::string_view, std::size_t> opened_at;
  std::vector<std::size_t> position;
  std::size_t unplaced = 0;  // the containers in `opened_at` without a place yet
  const auto index_opened = [&] {
    for (std::size_t i = position.size(); i < opened.size(); ++i) {
      unplaced += opened_at.try_emplace(opened[i].path, i).second;
      position.push_back(std::numeric_limits<std::size_t>::max());
    }
  };
  const AnswerVisitor each = [&](const AnswerMember& member) {
    // Where it lay, for pruning: every value below the data's own members (a member of the data
    // itself lies in no container the result shows); the opener gives it only when some answer
    // there may be pruned.
    if (member.steps.size() > 1) {
      const SentPlaces::Span path{places.paths.size(), member.path.size()};
      places.paths.append(member.path);
      places.members.push_back({path, places.add_steps(member.steps)});
    }
    if (member.superseded) return;
    if (member.opened != OpenedContainer::None) {
      opened_container(member);
      return;
    }
    // An opened container that holds nothing is kept by its path in `opened`; an element of a
    // list of rows that is no object is a row without members (the list counts it).
    if (!member.refused && member.value->is_structured()) return;
    if (is_row_place(groups, member.place, key_path)) {
      // An element of a list of rows that is no object is a row without members (the list
      // counts it, and the list is set aside). A row sent by its own path is kept at that path,
      // which gives the group the row. Either is recorded for its diagnostic.
      const std::string_view row_path = member.path;
      const std::uint64_t index = member.place.back().index;
      std::string group_path = format_path_segments(member.place.first(member.place.size() - 1));
      const std::size_t group_size = group_path.size();
      const auto list = out.row_lists.find(group_path);
      const bool in_list = list != out.row_lists.end() && index < list->second;
      out.rows_not_objects.push_back(NormalisedData::RowNotObject{
          std::string(row_path), group_size, index, member.value->kind(), in_list});
      if (in_list) return;
    }
    index_opened();
    // The containers this member lies below that have no place yet take the one before it.
    const std::string_view path = member.path;
    for (std::size_t end = path.size(); unplaced > 0 && end > 0; --end) {
      if (path[end - 1] != '.' && path[end - 1] != '[') continue;
      const std::string_view prefix(path.data(), end - 1);
      if (const auto found = opened_at.find(prefix);
          found != opened_at.end() && position[found->second] > out.values.size()) {
        position[found->second] = out.values.size();
        --unplaced;
      }
    }
    out.values.insert_or_assign(path, *member.value);
  };
  open_answer_members(root, padding, &parse_path, groups, each, &out.left_out);
  index_opened();
  // In the order of their places, the first container sent at a path kept (the data's own
  // members as they were sent).
  std::vector<std::size_t> order(opened.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::min(position[a], out.values.size()) < std::min(position[b], out.values.size());
  });
  // The data's own members are moved there once every member was read (a nested container is
  // copied first, from inside them).
  std::vector<boost::json::value*> own(opened.size(), nullptr);
  {
    std::unordered_map<const boost::json::value*, std::size_t> by_value;
    for (std::size_t i = 0; i < opened.size(); ++i) by_value.try_emplace(opened[i].value, i);
    for (boost::json::key_value_pair& member : root.get_object()) {
      if (const auto found = by_value.find(&member.value()); found != by_value.end()) {
        own[found->second] = &member.value();
      }
    }
  }
  // Of several containers sent at one path, the one the data holds as its own member is shown
  // (else the first met); objects are one object, the others adding the members it lacks.
  std::vector<std::size_t> shown_at(opened.size());
  {
    std::unordered_map<std::string_view, std::size_t> first;
    for (const bool own_pass : {true, false}) {
      for (const std::size_t i : order) {
        if ((own[i] != nullptr) == own_pass) first.try_emplace(opened[i].path, i);
      }
    }
    for (std::size_t i = 0; i < opened.size(); ++i) shown_at[i] = first.at(opened[i].path);
  }
  // In the call's storage, so that the data's own containers move in rather than being copied.
  std::vector<boost::json::value> copies(opened.size(), boost::json::value(storage));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (shown_at[i] == i && !own[i]) copies[i] = boost::json::value(*opened[i].value, storage);
  }
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (shown_at[i] == i && own[i]) copies[i] = std::move(*own[i]);
  }
  // The entry of `set_aside` each shown container becomes.
  std::vector<std::size_t> entry_of(opened.size(), 0);
  {
    std::size_t entries = 0;
    for (const std::size_t i : order) {
      if (shown_at[i] == i) entry_of[i] = entries++;
    }
  }
  const auto steps_of = [&](const Opened& container) {
    return std::span<const std::uint32_t>(container_steps.data() + container.steps.at,
                                          container.steps.size);
  };
  for (const std::size_t i : order) {
    const std::size_t at = shown_at[i];
    boost::json::object* shown = copies[at].if_object();
    const boost::json::object* other = opened[i].value->if_object();
    if (at == i || !shown || !other || own[i]) continue;
    SentPlaces::Merged merged{places.add_steps(steps_of(opened[i])), entry_of[at], {}};
    std::uint32_t next = 0;
    for (const boost::json::key_value_pair& member : *other) {
      if (!shown->contains(member.key())) {
        shown->emplace(member.key(), member.value());
        merged.copied.emplace_back(next, std::string(member.key()));
      }
      ++next;
    }
    places.merged.push_back(std::move(merged));
  }
  out.set_aside.reserve(opened.size());
  for (const std::size_t i : order) {
    if (shown_at[i] != i) continue;
    out.set_aside_at.push_back(std::min(position[i], out.values.size()));
    out.set_aside.emplace(opened[i].path, std::move(copies[i]));
    places.shown.push_back(places.add_steps(steps_of(opened[i])));
  }
  return out;
}

// The bytes of `steps`, as a key.
std::string_view steps_key(std::span<const std::uint32_t> steps) {
  return std::string_view(reinterpret_cast<const char*>(steps.data()),
                          steps.size() * sizeof(std::uint32_t));
}

}  // namespace

void prune_as_sent(ValuesMap& values, const NormalisedData& sent,
                   const std::vector<bool>& joined,
                   std::span<const std::pair<std::string_view, NonRelevantBehavior>> pruned) {
  const SentPlaces& places = sent.places;
  if (places.members.empty() || pruned.empty()) return;
  // Only a path of more than one segment can lie in a container (a member of the data itself
  // lies in none the result shows).
  std::unordered_map<std::string_view, NonRelevantBehavior> modes;
  for (const auto& [path, mode] : pruned) {
    if (mode != NonRelevantBehavior::keep && next_step(path) != std::string_view::npos) {
      modes.emplace(path, mode);
    }
  }
  if (modes.empty()) return;
  // The containers the result shows, by where they lay: an entry of `set_aside` joined to the
  // values, or an object merged into one (found through its copied members' names).
  struct Holder {
    std::size_t entry;
    const SentPlaces::Merged* merged;
  };
  std::unordered_map<std::string_view, Holder> holders;
  for (std::size_t entry = 0; entry < places.shown.size() && entry < joined.size(); ++entry) {
    if (joined[entry]) holders.try_emplace(steps_key(places.steps_of(places.shown[entry])),
                                           Holder{entry, nullptr});
  }
  for (const SentPlaces::Merged& merged : places.merged) {
    if (merged.shown < joined.size() && joined[merged.shown]) {
      holders.try_emplace(steps_key(places.steps_of(merged.steps)), Holder{merged.shown, &merged});
    }
  }
  if (holders.empty()) return;
  // The values to take, last first: a removal moves only the members after it in its object,
  // which were taken already.
  std::vector<std::pair<std::span<const std::uint32_t>, NonRelevantBehavior>> taken;
  for (const SentPlaces::Member& member : places.members) {
    const auto mode =
        modes.find(std::string_view(places.paths).substr(member.path.at, member.path.size));
    if (mode != modes.end()) taken.emplace_back(places.steps_of(member.steps), mode->second);
  }
  std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(b.first.begin(), b.first.end(), a.first.begin(),
                                        a.first.end());
  });
  for (const auto& [steps, mode] : taken) {
    // Every shown container the value lies in: one per prefix of its steps that names one.
    for (std::size_t held = 1; held < steps.size(); ++held) {
      const auto holder = holders.find(steps_key(steps.first(held)));
      if (holder == holders.end()) continue;
      boost::json::value* at =
          values.if_contains(sent.set_aside.begin()[holder->second.entry].key());
      // Down the steps below the container to the value's own container.
      std::size_t step = held;
      if (const SentPlaces::Merged* merged = holder->second.merged) {
        // The first step names a member of the merged object, found by its name.
        const auto copied = std::find_if(merged->copied.begin(), merged->copied.end(),
                                         [&](const auto& c) { return c.first == steps[step]; });
        boost::json::object* object = at ? at->if_object() : nullptr;
        if (!object || copied == merged->copied.end()) continue;
        const auto found = object->find(copied->second);
        if (found == object->end()) continue;
        if (step + 1 == steps.size()) {
          if (mode == NonRelevantBehavior::remove) {
            object->stable_erase(found);
          } else {
            found->value() = nullptr;
          }
          continue;
        }
        at = &found->value();
        ++step;
      }
      for (; at && step + 1 < steps.size(); ++step) {
        if (boost::json::object* object = at->if_object()) {
          at = steps[step] < object->size() ? &object->begin()[steps[step]].value() : nullptr;
        } else if (boost::json::array* array = at->if_array()) {
          at = steps[step] < array->size() ? &(*array)[steps[step]] : nullptr;
        } else {
          at = nullptr;
        }
      }
      if (!at) continue;
      const std::uint32_t last = steps.back();
      if (boost::json::object* object = at->if_object(); object && last < object->size()) {
        if (mode == NonRelevantBehavior::remove) {
          // The other members keep their order as sent.
          object->stable_erase(object->begin() + last);
        } else {
          object->begin()[last].value() = nullptr;
        }
      } else if (boost::json::array* array = at->if_array();
                 array && last < array->size() && mode == NonRelevantBehavior::empty) {
        (*array)[last] = nullptr;
      }
    }
  }
}

}  // namespace quorvane::eval
