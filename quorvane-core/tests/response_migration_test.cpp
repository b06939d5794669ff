#include "quorvane/response_migration.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"
#include "quorvane/path_utils.h"

namespace {
namespace json = boost::json;
using quorvane::ResponsePathSegment;

// Segments as text: keys as themselves, indices as "#n".
std::string render(const std::vector<ResponsePathSegment>& segments) {
  std::string out;
  for (const ResponsePathSegment& s : segments) {
    if (!out.empty()) out += ' ';
    if (s.kind == ResponsePathSegment::Kind::Key) {
      out += s.key;
    } else {
      out.push_back('#');
      out += std::to_string(s.index);
    }
  }
  return out;
}

struct PathCase {
  const char* path;
  const char* segments;
};

TEST(ResponsePath, Parse) {
  const PathCase cases[] = {
      {"a.b", "a b"},
      {"rows[2].x", "rows #2 x"},
      {"m[1][0]", "m #1 #0"},
      {"[3]", "#3"},
      {"a[x].b", "a b"},
      {"a[*].b", "a b"},
      {"a[-1].b", "a b"},
      {"a[].b", "a b"},
      {"a[+].b", "a b"},
      {"a[0]b", "a #0"},
      {"a[0]b[1]", "a #0"},
      {"a[b", "a"},
      {"a..b", "a b"},
      {"", ""},
      {".", ""},
      {"a[+07]", "a #7"},
      {"a[18446744073709551615]", "a #18446744073709551615"},
      {"a[18446744073709551616]", "a"},
      {"a[x][2]", "a #2"},
      {"[x]", ""},
      {"a]b", "a]b"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(render(quorvane::parse_response_path(c.path)), c.segments) << c.path;
  }
}

struct WriteCase {
  const char* root;
  const char* path;
  bool written;
  const char* after;
};

TEST(ResponsePath, SetValue) {
  const WriteCase cases[] = {
      {"{}", "list[2]", true, R"({"list":[null,null,7]})"},
      {"{}", "a.b", true, R"({"a":{"b":7}})"},
      {R"({"a":1})", "a.b", true, R"({"a":{"b":7}})"},
      {R"({"a":[null]})", "a[0].b", true, R"({"a":[{"b":7}]})"},
      {R"({"a":[null]})", "a[0][1]", true, R"({"a":[[null,7]]})"},
      {R"({"a":{"x":1}})", "a[1]", true, R"({"a":[null,7]})"},
      {R"({"a":2})", "a", true, R"({"a":7})"},
      // The root is never replaced.
      {R"({"a":1})", "[0]", false, R"({"a":1})"},
      {R"({"a":1})", "[0].b", false, R"({"a":1})"},
      {"[1]", "a", false, "[1]"},
      {"[1]", "[1]", true, "[1,7]"},
      {R"({"a":1})", "", false, R"({"a":1})"},
      // Padding bound: nothing changes when refused, not even the containers on the way; an
      // append pads nothing and succeeds at any index.
      {"{}", "x.big[1000001]", false, "{}"},
      {"{}", "x.big[1000000].y", true, nullptr},
      {R"({"x":[1,2]})", "x[1000003]", false, R"({"x":[1,2]})"},
      {R"({"x":[1,2]})", "x[2]", true, R"({"x":[1,2,7]})"},
  };
  for (const WriteCase& c : cases) {
    json::value root = json::parse(c.root);
    EXPECT_EQ(quorvane::set_response_value(root, c.path, 7), c.written) << c.path;
    if (c.after) {
      EXPECT_EQ(qv::platform::to_json_text(root), c.after) << c.path;
    }
  }
}

TEST(ResponsePath, DepthCap) {
  std::string path = "k";
  for (int i = 1; i < 1001; ++i) path += ".k";
  json::value root = json::object();
  EXPECT_FALSE(quorvane::set_response_value(root, path, 1));
  EXPECT_TRUE(root.get_object().empty());
}

TEST(ResponsePath, Get) {
  const json::value data = json::parse(R"({"a":{"b":[10,{"c":null}]}})");
  EXPECT_EQ(quorvane::get_response_value(data, ""), &data);
  const json::value* c = quorvane::get_response_value(data, "a.b[1].c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_null());
  EXPECT_EQ(quorvane::get_response_value(data, "a.b[2]"), nullptr);
  EXPECT_EQ(quorvane::get_response_value(data, "a.b.c"), nullptr);
  EXPECT_EQ(quorvane::get_response_value(data, "a[0]"), nullptr);
  ASSERT_NE(quorvane::get_response_value(data, "a[x].b[0]"), nullptr);
  EXPECT_EQ(*quorvane::get_response_value(data, "a[x].b[0]"), json::value(10));
}

// The carry-forward spelled out, step by step: walk the data as `flatten_response_data` does,
// but take the value at a field's path (stripped of its indices) whole, or, where field-map
// sources name parts of it, open it as far as they reach and take every other part whole; keep
// a value whose stripped path is an item path and no source; and keep every row of a group (an
// index that the path goes below, or whose value is an object) as an object, where nothing is
// there yet and nothing would be replaced on its way; a write pads the rows of a group that it
// skips over with empty rows, any other array with nulls. Fields are the items without
// "children" (the generated items have no "type").
struct ItemKinds {
  std::unordered_set<std::string> fields;
  std::unordered_set<std::string> groups;
};

void collect_kinds(const json::array& items, const std::string& parent, ItemKinds& kinds) {
  for (const json::value& element : items) {
    const json::object* item = element.if_object();
    if (!item || !item->contains("key") || !item->at("key").is_string()) continue;
    const std::string key(item->at("key").get_string());
    const std::string path = parent.empty() ? key : parent + "." + key;
    if (const json::value* children = item->if_contains("children")) {
      kinds.groups.insert(path);
      if (children->is_array()) collect_kinds(children->get_array(), path, kinds);
    } else {
      kinds.fields.insert(path);
    }
  }
}

json::value carried_by_definition(const json::value& items, const json::value& data,
                                  const std::vector<std::string>& sources) {
  std::unordered_set<std::string> item_paths;
  quorvane::collect_item_paths(items.as_array(), "", item_paths);
  ItemKinds kinds;
  collect_kinds(items.as_array(), "", kinds);
  std::unordered_set<std::string> stripped_sources;
  for (const std::string& source : sources) stripped_sources.insert(quorvane::strip_path_indices(source));
  const auto source_below = [&](const std::string& stripped) {
    for (const std::string& source : stripped_sources) {
      if (source.size() > stripped.size() && source.starts_with(stripped + ".")) return true;
    }
    return false;
  };
  json::value result = json::object();
  const auto child_path = [](const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  };
  // A write as the migration makes it: `set_response_value`, except that the rows of a group
  // (an array whose path, keys joined by ".", is a group's) that it skips over are empty rows.
  const auto write = [&](const std::string& path, json::value value) {
    const std::vector<quorvane::ResponsePathSegment> segments = quorvane::parse_response_path(path);
    // The size of each array on the way before the write (0 where it is missing or replaced).
    std::vector<std::size_t> sizes(segments.size(), 0);
    const json::value* current = &result;
    for (std::size_t i = 0; i < segments.size() && current; ++i) {
      if (segments[i].kind == quorvane::ResponsePathSegment::Kind::Index) {
        const json::array* array = current->if_array();
        sizes[i] = array ? array->size() : 0;
        current = array && segments[i].index < array->size() ? &(*array)[segments[i].index] : nullptr;
      } else {
        const json::object* object = current->if_object();
        current = object ? object->if_contains(segments[i].key) : nullptr;
      }
    }
    if (!quorvane::set_response_value(result, path, std::move(value))) return;
    json::value* at = &result;
    std::string keys;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (segments[i].kind == quorvane::ResponsePathSegment::Kind::Key) {
        keys = keys.empty() ? segments[i].key : keys + "." + segments[i].key;
        at = &at->as_object().at(segments[i].key);
        continue;
      }
      json::array& array = at->as_array();
      if (kinds.groups.contains(keys)) {
        for (std::size_t j = sizes[i]; j < segments[i].index; ++j) array[j] = json::object();
      }
      at = &array[segments[i].index];
    }
  };
  // An empty object at `prefix` when the result holds nothing (or null) there and every step on
  // the way is missing or a container of the kind the next step needs.
  const auto keep_row = [&](const std::string& prefix) {
    const std::vector<quorvane::ResponsePathSegment> segments = quorvane::parse_response_path(prefix);
    if (segments.empty() || segments.front().kind != quorvane::ResponsePathSegment::Kind::Key) return;
    const json::value* current = &result;
    for (std::size_t i = 0; i < segments.size() && current; ++i) {
      const bool last = i + 1 == segments.size();
      const bool index = segments[i].kind == quorvane::ResponsePathSegment::Kind::Index;
      if (index ? !current->is_array() : !current->is_object()) return;
      const json::value* next = nullptr;
      if (index) {
        if (segments[i].index < current->get_array().size()) next = &current->get_array()[segments[i].index];
      } else {
        next = current->get_object().if_contains(segments[i].key);
      }
      if (last && next && !next->is_null()) return;
      current = last ? nullptr : next;
    }
    write(prefix, json::object());
  };
  // (value, path, inside a field's answer, length of the parent's path)
  std::function<void(const json::value&, const std::string&, bool, std::size_t)> walk =
      [&](const json::value& value, const std::string& path, bool in_field, std::size_t parent) {
        const std::string stripped = quorvane::strip_path_indices(path);
        if (!in_field) {
          bool inside = false;
          for (std::size_t at = 0; at < path.size(); ++at) {
            if (path[at] == '[') inside = true;
            if (path[at] != ']') continue;
            const std::string row = path.substr(0, at + 1);
            const std::string row_stripped = quorvane::strip_path_indices(row);
            if (at >= parent && inside && kinds.groups.contains(row_stripped) &&
                !stripped_sources.contains(row_stripped) && (at + 1 < path.size() || value.is_object())) {
              keep_row(row);
            }
            inside = false;
          }
        }
        const bool source = stripped_sources.contains(stripped);
        const bool field = kinds.fields.contains(stripped) && !kinds.groups.contains(stripped);
        const bool opens = value.is_object() || value.is_array();
        if (in_field || (field && !source)) {
          if (in_field && source) return;
          if (!(opens && source_below(stripped))) {
            if (!path.empty()) write(path, value);
            return;
          }
          if (const json::object* object = value.if_object()) {
            for (const auto& member : *object) walk(member.value(), child_path(path, member.key()), true, 0);
          } else {
            const json::array& array = value.get_array();
            for (std::size_t i = 0; i < array.size(); ++i) {
              walk(array[i], path + "[" + std::to_string(i) + "]", true, 0);
            }
          }
          return;
        }
        if (const json::object* object = value.if_object()) {
          for (const auto& member : *object) {
            walk(member.value(), child_path(path, member.key()), false, path.size());
          }
          return;
        }
        if (const json::array* array = value.if_array()) {
          if (std::any_of(array->begin(), array->end(), [](const json::value& v) { return v.is_object(); })) {
            for (std::size_t i = 0; i < array->size(); ++i) {
              walk((*array)[i], path + "[" + std::to_string(i) + "]", false, path.size());
            }
            return;
          }
        }
        if (!path.empty() && !source && item_paths.contains(stripped)) {
          write(path, value);
        }
      };
  // The data itself is no answer: its members are walked whatever its (empty) path names.
  for (const auto& member : data.as_object()) walk(member.value(), std::string(member.key()), false, 0);
  return result;
}

json::value migrated(const json::value& items, const json::value& data,
                     const std::vector<std::string>& sources) {
  json::array field_map;
  for (const std::string& source : sources) {
    field_map.push_back(json::object{{"source", source}, {"target", nullptr}});
  }
  const json::value definition = json::object{
      {"items", items},
      {"migrations", json::object{{"from", json::object{{"1", json::object{{"fieldMap", field_map}}}}}}}};
  return quorvane::migrate_response_data(definition, data, "1", "");
}

// Keys chosen to trip a text-based matcher: dots, brackets and empty keys inside keys.
constexpr const char* kAwkwardKeys[] = {"a", "b", "a.b", "", "[", "]", "a[0]", "x]y", "b[", ".", "[1]"};

// A small deterministic generator (64-bit LCG) for trees over those keys.
struct Lcg {
  std::uint64_t state;
  std::uint64_t next(std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  }
  const char* key() { return kAwkwardKeys[next(std::size(kAwkwardKeys))]; }
};

json::value random_items(Lcg& rng, int depth) {
  json::array items;
  const std::uint64_t count = rng.next(4);
  for (std::uint64_t i = 0; i < count; ++i) {
    json::object item{{"key", rng.key()}};
    if (depth > 0 && rng.next(2) == 0) item["children"] = random_items(rng, depth - 1);
    items.push_back(std::move(item));
  }
  return items;
}

json::value random_data(Lcg& rng, int depth) {
  const std::uint64_t kind = depth > 0 ? rng.next(5) : 3 + rng.next(2);
  if (kind <= 1) {
    json::object object;
    const std::uint64_t count = rng.next(4);
    for (std::uint64_t i = 0; i < count; ++i) object[rng.key()] = random_data(rng, depth - 1);
    return object;
  }
  if (kind == 2) {
    json::array array;
    const std::uint64_t count = rng.next(4);
    for (std::uint64_t i = 0; i < count; ++i) array.push_back(random_data(rng, depth - 1));
    return array;
  }
  if (kind == 3) return json::value(static_cast<std::int64_t>(rng.next(100)));
  return json::value(nullptr);
}

TEST(CarryForward, MatchesTheStatedAlgorithm) {
  Lcg rng{12345};
  int carried_somewhere = 0;
  for (int round = 0; round < 3000; ++round) {
    const json::value items = random_items(rng, 3);
    json::object data;
    const std::uint64_t members = 1 + rng.next(4);
    for (std::uint64_t i = 0; i < members; ++i) data[rng.key()] = random_data(rng, 3);
    std::vector<std::string> sources;
    if (rng.next(3) == 0) sources.emplace_back(std::string(rng.key()) + "[2]." + rng.key());
    if (rng.next(3) == 0) sources.emplace_back(rng.key());
    const json::value expected = carried_by_definition(items, data, sources);
    if (!expected.as_object().empty()) ++carried_somewhere;
    EXPECT_EQ(qv::platform::to_json_text(migrated(items, data, sources)),
              qv::platform::to_json_text(expected))
        << "items " << qv::platform::to_json_text(items) << "\ndata " << qv::platform::to_json_text(data);
  }
  EXPECT_GT(carried_somewhere, 300);  // the rounds exercise the carrying, not only the dropping
}

TEST(CarryForward, Examples) {
  const json::value items = json::parse(
      R"([{"key":"g","children":[{"key":"f"}]},{"key":"a.b"},{"key":"tags"},{"key":""}])");
  const json::value data = json::parse(
      R"({"g":[{"f":1},{"f":2,"x":0}],"old":5,"a":{"b":3},"tags":["x","y"],"a.b":4,"":{"g":[{"f":7}]}})");
  // The answer of the field with the empty key cannot be written at the empty path; it is not
  // opened either.
  EXPECT_EQ(qv::platform::to_json_text(migrated(items, data, {})),
            R"({"g":[{"f":1},{"f":2}],"a":{"b":4},"tags":["x","y"]})");
  // With every row's f a source, the rows stay: objects with nothing carried.
  EXPECT_EQ(qv::platform::to_json_text(migrated(items, data, {"g[0].f", "a.b"})),
            R"({"g":[{},{}],"tags":["x","y"]})");
}

TEST(ResponsePath, FlattenIsIterativeAndOrdered) {
  const json::value data =
      json::parse(R"({"z":1,"g":[{"f":1},2,[3]],"e":{},"t":["a"],"n":{"m":{"k":null}}})");
  std::vector<std::pair<std::string, json::value>> leaves;
  quorvane::flatten_response_data(data, "", leaves);
  std::string text;
  for (const auto& [path, value] : leaves) {
    text.append(path).append("=").append(qv::platform::to_json_text(value)).append(" ");
  }
  EXPECT_EQ(text, R"(z=1 g[0].f=1 g[1]=2 g[2]=[3] t=["a"] n.m.k=null )");

  // Far deeper than any recursion could go.
  json::value deep = 1;
  for (int i = 0; i < 20000; ++i) {
    json::object wrapper;
    wrapper["k"] = std::move(deep);
    deep = std::move(wrapper);
  }
  leaves.clear();
  quorvane::flatten_response_data(deep, "", leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first.size(), 20000u * 2 - 1);
  // Release level by level.
  while (json::object* o = deep.if_object()) {
    json::value inner = std::move((*o)["k"]);
    deep = std::move(inner);
  }
}

}  // namespace
