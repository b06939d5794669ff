/*
 * Checks the route graph of a Surface document in three stages over its `routes` array. The first
 * stage reports embed-route slots whose routeRef names no route (E607). The second checks that
 * path markers, params[], transitions and embeds agree on route parameters (E610). The third
 * resolves the entry and runs a breadth-first search for unreachable routes (E606). A RouteIndex
 * built once at the start maps each id to its first route object and serves every lookup, and
 * embed_route decides for all three stages what counts as an embed-route slot; findings are
 * appended in stage order, routes in array order within each stage.
 */
#include "quorvane/lint/pass_surface.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "quorvane/lint/semantic_helpers.h"

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// An absent key and a non-string value both yield nullopt; the view points into the document's own
// string, so it stays valid only as long as the document does.
std::optional<std::string_view> string_member(const json::object& o, std::string_view key) {
  if (const json::value* v = o.if_contains(key)) {
    if (const json::string* s = v->if_string()) return std::string_view(*s);
  }
  return std::nullopt;
}

// Like string_member: nullptr when the key is absent or holds a value of another JSON type.
const json::array* array_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_array() : nullptr;
}

const json::object* object_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

// Routes by id, built once per run: the first route object that carries each id. Every lookup
// of a transition target or embedded route goes through it, so the pass stays linear in the
// number of routes, transitions and slots.
class RouteIndex {
 public:
  // try_emplace keeps the first route for a repeated id, so later routes with that id are never
  // returned by lookups; non-object entries and routes without a string id are left out. The keys
  // are views into the document, which must outlive the index.
  explicit RouteIndex(const json::array& routes) {
    for (const json::value& r : routes) {
      const json::object* route = r.if_object();
      if (!route) continue;
      if (auto id = string_member(*route, "id")) by_id_.try_emplace(*id, route);
    }
  }
  bool contains(std::string_view id) const { return by_id_.contains(id); }
  const json::object* find(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const json::object*> by_id_;
};

// The embed-route binding of a slot: the slot object when its `slotType` is "embed-route", its
// `binding` an object and `binding.routeRef` a string.
struct EmbedRoute {
  const json::object* slot = nullptr;
  const json::object* binding = nullptr;
  std::string_view route_ref;
};

// Any missing piece (a non-object slot, another slotType, a binding that is not an object, a
// routeRef that is not a string) makes the slot not an embed route, so all three stages skip it
// alike.
std::optional<EmbedRoute> embed_route(const json::value& v) {
  const json::object* slot = v.if_object();
  if (!slot || string_member(*slot, "slotType") != std::optional<std::string_view>("embed-route")) return std::nullopt;
  const json::object* binding = object_member(*slot, "binding");
  if (!binding) return std::nullopt;
  auto ref = string_member(*binding, "routeRef");
  if (!ref) return std::nullopt;
  return EmbedRoute{slot, binding, *ref};
}

// Names come back in `params` order with duplicates kept; elements that are not objects or lack a
// string `name` are skipped.
std::vector<std::string_view> declared_route_params(const json::object& route) {
  std::vector<std::string_view> out;
  if (const json::array* params = array_member(route, "params")) {
    for (const json::value& p : *params) {
      if (const json::object* po = p.if_object()) {
        if (auto name = string_member(*po, "name")) out.push_back(*name);
      }
    }
  }
  return out;
}

// The target's declared parameters (declaration order, duplicates kept) that `provided` does not
// name; all of them without a `provided` object.
std::vector<std::string_view> missing_route_params(const json::object& target, const json::object* provided) {
  std::vector<std::string_view> missing;
  for (std::string_view name : declared_route_params(target)) {
    // Only key presence in `provided` counts, so {"id": null} satisfies a declared id.
    if (!provided || !provided->contains(name)) missing.push_back(name);
  }
  return missing;
}

// Joins with ", ": [a, b] gives "a, b", and an empty list gives an empty string.
std::string join(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

struct PathMarker {
  std::string_view text;
  bool simple = false;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A simple marker starts with an ASCII letter and then holds only letters, digits, '_' or '-':
// "user_id" and "a-1" pass, while "1a", "x.y" and the empty marker do not.
bool is_simple_marker(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  for (char c : text) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

// Scans for each '{' and the next '}' after it. "/u/{id}/{x.y}" yields id (simple) and x.y (not
// simple); an unclosed "/a/{b" yields the rest, b, as non-simple and ends the scan; "{a{b}" yields
// a{b, non-simple because '{' is not an allowed character.
std::vector<PathMarker> path_markers(std::string_view path) {
  std::vector<PathMarker> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = path.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = path.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.push_back({path.substr(open + 1), false});
      break;
    }
    std::string_view text = path.substr(open + 1, close - open - 1);
    out.push_back({text, is_simple_marker(text)});
    pos = close + 1;
  }
  return out;
}

// Every E610 about a route's path and declarations points at its params array, including those
// about the path text.
void report_route_params(std::vector<LintDiagnostic>& out, std::size_t route, std::string message) {
  out.push_back(make_diagnostic(LintCode::E610, fmt::format("$.routes[{}].params", route), std::move(message)));
}

void check_path_markers(const json::object& route, std::size_t i, std::vector<LintDiagnostic>& out) {
  auto path = string_member(route, "path");
  // A route without a string `path` gets no marker or declaration check, even when it declares
  // params.
  if (!path) return;
  const std::vector<PathMarker> markers = path_markers(*path);
  const std::vector<std::string_view> declared = declared_route_params(route);
  const std::unordered_set<std::string_view> declared_set(declared.begin(), declared.end());
  // Each marker is reported on its own, so an undeclared {id} written twice gives two findings.
  for (const PathMarker& m : markers) {
    if (!m.simple) {
      report_route_params(out, i,
                          fmt::format("Route path contains unsupported parameter marker {{{}}}; Surface v0.1 admits "
                                      "only simple {{name}} markers (SURFACE-ROUTE-PARAM-MISSING).",
                                      m.text));
    } else if (!declared_set.contains(m.text)) {
      report_route_params(out, i,
                          fmt::format("Route path declares parameter {}, but routes[{}].params[] does not declare "
                                      "it (SURFACE-ROUTE-PARAM-MISSING).",
                                      quoted_text(m.text), i));
    }
  }
  // Only simple markers are counted. With params [id], the path "/u/{id}/{id}" counts 2 and "/u"
  // counts 0, and each gives one finding; a name declared twice is checked, and reported, once per
  // declaration.
  std::unordered_map<std::string_view, std::size_t> simple_counts;
  for (const PathMarker& m : markers) {
    if (m.simple) ++simple_counts[m.text];
  }
  for (std::string_view name : declared) {
    auto it = simple_counts.find(name);
    if (it == simple_counts.end() || it->second != 1) {
      report_route_params(out, i,
                          fmt::format("Route parameter {} must appear exactly once as {{{}}} in routes[{}].path "
                                      "(SURFACE-ROUTE-PARAM-MISSING).",
                                      quoted_text(name), name, i));
    }
  }
}

}  // namespace

// Returns no findings when the document is not an object or has no `routes` array.
std::vector<LintDiagnostic> check_surface(const boost::json::value& document, const LintOptions&) {
  std::vector<LintDiagnostic> out;
  const json::object* doc = document.if_object();
  if (!doc) return out;
  const json::array* routes = array_member(*doc, "routes");
  if (!routes) return out;
  const RouteIndex index(*routes);
  const std::optional<std::string_view> entry = string_member(*doc, "entry");

  // Embed-route targets (E607).
  for (std::size_t i = 0; i < routes->size(); ++i) {
    const json::object* route = (*routes)[i].if_object();
    if (!route) continue;
    auto route_id = string_member(*route, "id");
    const json::array* slots = array_member(*route, "slots");
    // A route without a string id or without a slots array has its embeds skipped in this stage.
    if (!route_id || !slots) continue;
    for (std::size_t k = 0; k < slots->size(); ++k) {
      auto embed = embed_route((*slots)[k]);
      if (!embed || index.contains(embed->route_ref)) continue;
      const std::string_view slot_id = string_member(*embed->slot, "id").value_or("<unknown>");
      out.push_back(make_diagnostic(
          LintCode::E607, fmt::format("$.routes[{}].slots[{}].binding.routeRef", i, k),
          fmt::format("Slot {} on route {} embeds route {}, but no route with that id exists in this surface "
                      "(SURFACE-SLOT-BINDING-UNRESOLVED).",
                      quoted_text(slot_id), quoted_text(*route_id), quoted_text(embed->route_ref))));
    }
  }

  // Route parameters (E610).
  for (std::size_t i = 0; i < routes->size(); ++i) {
    const json::object* route = (*routes)[i].if_object();
    if (!route) continue;
    check_path_markers(*route, i, out);
    if (const json::array* transitions = array_member(*route, "transitions")) {
      for (std::size_t k = 0; k < transitions->size(); ++k) {
        const json::object* t = (*transitions)[k].if_object();
        if (!t) continue;
        auto to = string_member(*t, "to");
        if (!to) continue;
        const json::object* target = index.find(*to);
        // A transition whose target id is unknown is skipped here; only resolvable targets are
        // compared against their declared params.
        if (!target) continue;
        auto missing = missing_route_params(*target, object_member(*t, "params"));
        if (missing.empty()) continue;
        out.push_back(make_diagnostic(
            LintCode::E610, fmt::format("$.routes[{}].transitions[{}].params", i, k),
            fmt::format("Transition to route {} is missing required route params: {} (SURFACE-ROUTE-PARAM-MISSING).",
                        quoted_text(*to), join(missing))));
      }
    }
    if (const json::array* slots = array_member(*route, "slots")) {
      for (std::size_t k = 0; k < slots->size(); ++k) {
        auto embed = embed_route((*slots)[k]);
        if (!embed) continue;
        const json::object* target = index.find(embed->route_ref);
        if (!target) continue;
        // An embed's provided params come from `binding.params`, not from the slot object itself.
        auto missing = missing_route_params(*target, object_member(*embed->binding, "params"));
        if (missing.empty()) continue;
        out.push_back(make_diagnostic(
            LintCode::E610, fmt::format("$.routes[{}].slots[{}].binding.params", i, k),
            fmt::format("Embed-route slot targeting {} is missing required route params: {} "
                        "(SURFACE-ROUTE-PARAM-MISSING).",
                        quoted_text(embed->route_ref), join(missing))));
      }
    }
  }

  // Entry route and reachability (E606).
  if (!entry) return out;
  // Without a string `entry` no reachability check runs at all; an unresolved entry gives one E606
  // and stops, since nothing could be reached from it.
  if (!index.contains(*entry)) {
    out.push_back(make_diagnostic(
        LintCode::E606, "$.entry",
        fmt::format("Surface entry route {} does not resolve to any routes[].id (SURFACE-ROUTE-UNREACHABLE).",
                    quoted_text(*entry))));
    return out;
  }
  // Breadth-first search over transitions[].to and embed-route refs: reach enqueues only ids the
  // index knows and that are not yet visited, so each route is expanded at most once and dangling
  // refs are ignored.
  std::unordered_set<std::string_view> visited{*entry};
  std::deque<std::string_view> queue{*entry};
  auto reach = [&](std::string_view id) {
    if (index.contains(id) && visited.insert(id).second) queue.push_back(id);
  };
  while (!queue.empty()) {
    const json::object* route = index.find(queue.front());
    queue.pop_front();
    if (!route) continue;
    if (const json::array* transitions = array_member(*route, "transitions")) {
      for (const json::value& t : *transitions) {
        if (const json::object* to = t.if_object()) {
          if (auto target = string_member(*to, "to")) reach(*target);
        }
      }
    }
    if (const json::array* slots = array_member(*route, "slots")) {
      for (const json::value& s : *slots) {
        if (auto embed = embed_route(s)) reach(embed->route_ref);
      }
    }
  }
  // A later route sharing a visited id counts as reached, although the search only expanded the
  // first route with that id; routes without a string id are never reported.
  for (std::size_t i = 0; i < routes->size(); ++i) {
    const json::object* route = (*routes)[i].if_object();
    if (!route) continue;
    auto id = string_member(*route, "id");
    if (!id || visited.contains(*id)) continue;
    out.push_back(make_diagnostic(
        LintCode::E606, fmt::format("$.routes[{}]", i),
        fmt::format("Route {} is not reachable from the surface's entry route {} via any transitions[].to or "
                    "embed-route slot bindings (SURFACE-ROUTE-UNREACHABLE).",
                    quoted_text(*id), quoted_text(*entry))));
  }
  return out;
}

}  // namespace quorvane::lint
