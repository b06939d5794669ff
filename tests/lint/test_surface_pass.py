"""The Surface pass through lint_document: embed-route targets (E607), route parameters (E610)
and reachability from the entry route (E606)."""
import pytest

from quorvane import _native

SURFACE_CODES = {"E606", "E607", "E610"}


def found(doc):
    result = _native.lint_document(doc)
    assert result["document_type"] == "surface"
    return [(d["code"], d["path"], d["message"]) for d in result["diagnostics"] if d["code"] in SURFACE_CODES]


def surface(routes, entry="home"):
    doc = {"$quorvaneSurface": "0.2", "routes": routes}
    if entry is not None:
        doc["entry"] = entry
    return doc


def route(id, path="/", params=(), slots=None, transitions=None):
    r = {"id": id, "path": path, "slots": slots if slots is not None else [static_slot()]}
    if params:
        r["params"] = [{"name": p, "type": "string"} for p in params]
    if transitions is not None:
        r["transitions"] = transitions
    return r


def static_slot(id="main"):
    return {"id": id, "slotType": "static-content", "binding": {"contentRef": "c"}}


def embed(route_ref, params=None, id="e"):
    binding = {"routeRef": route_ref}
    if params is not None:
        binding["params"] = params
    slot = {"slotType": "embed-route", "binding": binding}
    if id is not None:
        slot["id"] = id
    return slot


def go(to, params=None):
    t = {"trigger": "next", "to": to}
    if params is not None:
        t["params"] = params
    return t


# --- route parameters ----------------------------------------------------------------------------

UNDECLARED = ("Route path declares parameter {}, but routes[0].params[] does not declare it "
              "(SURFACE-ROUTE-PARAM-MISSING).")
ONCE = "Route parameter {} must appear exactly once as {{{}}} in routes[0].path (SURFACE-ROUTE-PARAM-MISSING)."
UNSUPPORTED = ("Route path contains unsupported parameter marker {{{}}}; Surface v0.1 admits only simple {{name}} "
               "markers (SURFACE-ROUTE-PARAM-MISSING).")


@pytest.mark.parametrize("path, params, messages", [
    ("/cases/{caseId}", ["caseId"], []),
    ("/cases/{caseId}", [], [UNDECLARED.format('"caseId"')]),
    ("/cases", ["caseId"], [ONCE.format('"caseId"', "caseId")]),
    ("/cases/{caseId}/{caseId}", ["caseId"], [ONCE.format('"caseId"', "caseId")]),
    ("/a/{}", [], [UNSUPPORTED.format("")]),
    ("/a/{1st}", [], [UNSUPPORTED.format("1st")]),
    ("/a/{open/rest", [], [UNSUPPORTED.format("open/rest")]),
    ("/a/{case-id}", ["case-id"], []),
    ("/a/{b c}/{x}", ["y"], [UNSUPPORTED.format("b c"), UNDECLARED.format('"x"'), ONCE.format('"y"', "y")]),
    ('/a/{x"y}', [], [UNSUPPORTED.format('x"y')]),
])
def test_route_path_markers_against_declared_params(path, params, messages):
    got = found(surface([route("home", path, params)]))
    assert got == [("E610", "$.routes[0].params", m) for m in messages]


def test_a_parameter_declared_twice_is_counted_once_per_declaration():
    # Each declaration counts the markers itself: one marker satisfies both, so nothing here...
    assert found(surface([route("home", "/c/{id}", ["id", "id"])])) == []
    # ...while a missing marker is reported once for each declaration.
    assert found(surface([route("home", "/c", ["id", "id"])])) == [
        ("E610", "$.routes[0].params", ONCE.format('"id"', "id"))] * 2


def test_transitions_and_embeds_must_pass_every_parameter_their_target_declares():
    routes = [
        route("home", transitions=[go("case", {"caseId": "1"}), go("case"), go("nowhere"), "junk"],
              slots=[embed("case", {"tab": "x"}), embed("case", {"caseId": "1", "tab": "x"})]),
        route("case", "/cases/{caseId}/{tab}", ["caseId", "tab"]),
    ]
    assert found(surface(routes)) == [
        ("E610", "$.routes[0].slots[0].binding.params",
         'Embed-route slot targeting "case" is missing required route params: caseId '
         "(SURFACE-ROUTE-PARAM-MISSING)."),
        ("E610", "$.routes[0].transitions[0].params",
         'Transition to route "case" is missing required route params: tab (SURFACE-ROUTE-PARAM-MISSING).'),
        ("E610", "$.routes[0].transitions[1].params",
         'Transition to route "case" is missing required route params: caseId, tab (SURFACE-ROUTE-PARAM-MISSING).'),
    ]


# --- embed-route targets ---------------------------------------------------------------------------


def test_embed_route_to_a_missing_route():
    routes = [route("home", slots=[embed("ghost"), embed("ghost", id=None), embed("home")])]
    assert found(surface(routes)) == [
        ("E607", "$.routes[0].slots[0].binding.routeRef",
         'Slot "e" on route "home" embeds route "ghost", but no route with that id exists in this surface '
         "(SURFACE-SLOT-BINDING-UNRESOLVED)."),
        ("E607", "$.routes[0].slots[1].binding.routeRef",
         'Slot "<unknown>" on route "home" embeds route "ghost", but no route with that id exists in this surface '
         "(SURFACE-SLOT-BINDING-UNRESOLVED)."),
    ]


# --- reachability ----------------------------------------------------------------------------------

UNREACHABLE = ("Route {} is not reachable from the surface's entry route {} via any transitions[].to or embed-route "
               "slot bindings (SURFACE-ROUTE-UNREACHABLE).")


def test_reachability_follows_transitions_and_embeds_but_not_back_links():
    routes = [
        route("home", transitions=[go("a")]),
        route("a", slots=[embed("b")]),
        route("b"),
        route("orphan", transitions=[go("home")]),
        {"id": 5, "path": "/x", "slots": [static_slot()]},
    ]
    assert found(surface(routes)) == [("E606", "$.routes[3]", UNREACHABLE.format('"orphan"', '"home"'))]


def test_entry_that_names_no_route_is_the_only_reachability_finding():
    routes = [route("home"), route("other")]
    assert found(surface(routes, entry="start")) == [
        ("E606", "$.entry",
         'Surface entry route "start" does not resolve to any routes[].id (SURFACE-ROUTE-UNREACHABLE).')]
    assert found(surface(routes, entry=None)) == []
    assert found(surface(routes, entry=7)) == []
    assert found(surface([], entry="start"))[0][1] == "$.entry"


def test_only_the_first_route_with_an_id_is_followed_but_duplicates_count_as_reached():
    routes = [route("home", transitions=[go("dup")]), route("dup"), route("dup", transitions=[go("far")]), route("far")]
    assert found(surface(routes)) == [("E606", "$.routes[3]", UNREACHABLE.format('"far"', '"home"'))]


def test_routes_that_are_no_array_silence_the_pass():
    assert found({"$quorvaneSurface": "0.2", "routes": {"home": {}}, "entry": "nowhere"}) == []


def test_a_long_chain_of_routes_is_checked_through_one_id_map():
    n = 20000
    routes = [route(f"r{i}", transitions=[go(f"r{i + 1}")]) for i in range(n)] + [route(f"r{n}")]
    routes.append(route("island"))
    assert found(surface(routes, entry="r0")) == [("E606", f"$.routes[{n + 1}]",
                                                   UNREACHABLE.format('"island"', '"r0"'))]
