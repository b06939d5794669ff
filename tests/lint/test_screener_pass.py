"""The Screener pass through lint_document: bind paths against the screener's own items (E1500),
lifecycle metadata (E1505), phases and routes (E1501-E1504, W1500), route messages (E1507), and the
expression scan with its dependency-cycle search (E400, E500) that `no_zux` switches off."""
import pytest

from quorvane import _native

from lint_findings import findings

ROUTE = {"target": "outcome:eligible", "condition": "true"}


def screener(**members):
    return {"$quorvaneScreener": "1.0", **members}


def phase(routes, **extra):
    return {"id": extra.pop("id", "p"), "routes": routes, **extra}


# --- bind paths ----------------------------------------------------------------------------------

ITEMS = [{"key": "age", "type": "field", "dataType": "integer"},
         {"key": "members", "type": "group", "children": [{"key": "name", "type": "field"}]},
         {"key": "rows", "type": "group", "repeatable": True,
          "children": [{"key": "amount", "type": "field"}]}]


@pytest.mark.parametrize("path,message", [
    ("age", None),
    ("members.name", None),
    ("rows[0].amount", None),
    ("rows[*].amount", None),
    ("height", 'Screener bind path "height" does not resolve within screener items'),
    ("members[0].name", "path uses an index or wildcard on non-repeatable item: members[0].name"),
    ("members. name", "Invalid Screener bind path syntax: path segment contains whitespace: 'members. name'"),
])
def test_bind_paths_resolve_within_the_screener_items(path, message):
    document = screener(items=ITEMS, binds=[{"path": path}])
    expected = [] if message is None else [("E1500", "$.binds[0].path", message)]
    assert findings(document) == expected


def test_bind_paths_never_resolve_against_a_paired_definition():
    definition = {"$quorvane": "1.0", "items": [{"key": "age", "type": "field"}]}
    document = screener(binds=[{"path": "age"}])
    assert findings(document, definition_document=definition) == [
        ("E1500", "$.binds[0].path", 'Screener bind path "age" does not resolve within screener items')]


def test_item_index_findings_come_first_and_keep_their_pass():
    document = screener(items=[{"key": "a", "type": "field"}, {"key": "a", "type": "field"}],
                        binds=[{"path": "b"}])
    diagnostics = _native.lint_document(document)["diagnostics"]
    assert [(d["code"], d["pass"]) for d in diagnostics] == [
        ("E200", 2), ("E201", 2), ("E1500", 9)]


# --- lifecycle ------------------------------------------------------------------------------------

FROM_BAD = ("E1505", "$.availability.from", "Screener availability.from must be a valid ISO 8601 calendar date")
UNTIL_BAD = ("E1505", "$.availability.until",
             "Screener availability.until must be a valid ISO 8601 calendar date")
ORDER = ("E1505", "$.availability", "Screener availability.from must not be after availability.until")


@pytest.mark.parametrize("availability,expected", [
    ({"from": "2025-02-30", "until": "2025-03-01"}, [FROM_BAD]),
    ({"from": "2025-03-01", "until": "2025-02-01"}, [ORDER]),
    ({"from": "2025-03-01", "until": "2025-13-01"}, [UNTIL_BAD]),
    ({"from": "2025-03-01", "until": "2025-03-01"}, []),
    ({"from": "2024-02-29"}, []),
    ({"until": "2023-02-29"}, [UNTIL_BAD]),
])
def test_availability(availability, expected):
    assert findings(screener(availability=availability)) == expected


@pytest.mark.parametrize("duration,ok", [
    ("P1Y2M", True), ("P30D", True), ("P0D", True), ("PT5M", True),
    ("PT", False), ("P1.5D", False), ("P", False), ("", False), ("1D", False),
])
def test_result_validity(duration, ok):
    expected = [] if ok else [(
        "E1505", "$.resultValidity",
        "Screener resultValidity must be a non-empty ISO 8601 duration with at least one component")]
    assert findings(screener(resultValidity=duration)) == expected


VERSION_BAD = ("E1505", "$.version", "Screener evaluationBinding requires a semantic version in version")


@pytest.mark.parametrize("members,expected", [
    ({"evaluationBinding": "submit", "version": "1.2"},
     [("E1505", "$.evaluationBinding", "Screener evaluationBinding must be submission or completion")]),
    ({"evaluationBinding": "submission", "version": "1.2.3"}, []),
    ({"evaluationBinding": "submission", "version": "1.2.3-rc.1"}, []),
    ({"evaluationBinding": "submission", "version": "1.0.0+build.5"}, []),
    ({"evaluationBinding": "submission", "version": "0.10.0-alpha-1+001"}, []),
    ({"evaluationBinding": "submission", "version": "1.2"}, [VERSION_BAD]),
    ({"evaluationBinding": "submission", "version": "01.2.3"}, [VERSION_BAD]),
    ({"evaluationBinding": "submission", "version": "1.2.3-"}, [VERSION_BAD]),
    ({"evaluationBinding": "submission", "version": "1.2.3+"}, [VERSION_BAD]),
    ({"evaluationBinding": "submission", "version": "1.2.3-rc..1"}, [VERSION_BAD]),
    ({"evaluationBinding": "submission", "version": "1.2.3.4"}, [VERSION_BAD]),
    ({"evaluationBinding": "completion", "version": "1.x.3"}, [VERSION_BAD]),
    # Without a version every record carries an empty evaluationVersion.
    ({"evaluationBinding": "completion"}, [("E1505", "$.version", VERSION_BAD[2] + "; without one every record "
                                            "carries an empty evaluationVersion")]),
    ({"version": "not a version"}, []),
])
def test_evaluation_binding_and_version(members, expected):
    assert findings(screener(**members)) == expected


# --- phases and routes ----------------------------------------------------------------------------


def test_empty_evaluation_is_one_finding():
    assert findings(screener(evaluation=[])) == [
        ("E1501", "$.evaluation", "Screener evaluation must contain at least one phase")]


def test_repeated_phase_ids_are_reported_at_each_repeat():
    document = screener(evaluation=[phase([ROUTE], id="intake"), phase([ROUTE], id="intake"),
                                    phase([ROUTE], id="intake")])
    assert findings(document) == [
        ("E1501", "$.evaluation[1].id", 'Duplicate Screener phase id "intake"'),
        ("E1501", "$.evaluation[2].id", 'Duplicate Screener phase id "intake"')]


@pytest.mark.parametrize("strategy,ok", [
    ("fan-out", True), ("x-weighted", True), (None, True), ("first-match", True),
    ("weighted", False), ("First-Match", False),
])
def test_strategies(strategy, ok):
    extra = {} if strategy is None else {"strategy": strategy}
    document = screener(evaluation=[phase([ROUTE], **extra)])
    expected = [] if ok else [("E1501", "$.evaluation[0].strategy",
                               f'Screener strategy "{strategy}" must be normative or x-prefixed')]
    assert findings(document) == expected


def test_phase_without_routes_array_gets_no_route_findings_and_empty_routes_one():
    document = screener(evaluation=[{"id": "a"}, {"id": "b", "routes": []}])
    assert findings(document) == [
        ("E1501", "$.evaluation[1].routes", "Screener phase must contain at least one route")]


def test_first_match_conditions_and_shadowing():
    routes = [{"target": "outcome:a"}, {"target": "outcome:b", "condition": " true "},
              {"target": "outcome:c", "condition": "$age > 18"}, {"target": "outcome:d"}]
    assert findings(screener(evaluation=[phase(routes)])) == [
        ("E1502", "$.evaluation[0].routes[0]", "Screener first-match route must declare condition"),
        ("E1502", "$.evaluation[0].routes[3]", "Screener first-match route must declare condition"),
        ("W1500", "$.evaluation[0].routes[2]",
         "Screener first-match route is shadowed by a prior unconditional route"),
        ("W1500", "$.evaluation[0].routes[3]",
         "Screener first-match route is shadowed by a prior unconditional route")]


def test_shadowing_is_per_phase_and_first_match_only():
    first = phase([{"target": "outcome:a", "condition": "true"}], id="one")
    fan_out = phase([{"target": "outcome:a", "condition": "true"},
                     {"target": "outcome:b", "condition": "true"}], id="two", strategy="fan-out")
    second = phase([{"target": "outcome:a", "condition": "$x"}], id="three")
    assert findings(screener(evaluation=[first, fan_out, second])) == []


@pytest.mark.parametrize("strategy,route,expected", [
    ("score-threshold", {"score": "$points", "threshold": 10}, []),
    ("score-threshold", {"score": "$points", "threshold": "10"},
     [("E1503", "Screener score-threshold route must declare score and threshold")]),
    ("score-threshold", {"threshold": 10},
     [("E1503", "Screener score-threshold route must declare score and threshold")]),
    ("score-threshold", {"override": True},
     [("E1502", "Screener override route must declare condition")]),
    ("score-threshold", {"override": True, "condition": "$urgent"}, []),
    ("first-match", {"override": True},
     [("E1502", "Screener first-match route must declare condition"),
      ("E1502", "Screener override route must declare condition")]),
    ("fan-out", {}, [("E1502", "Screener fan-out route must declare condition")]),
    ("x-custom", {}, []),
    ("x-custom", {"override": True}, [("E1502", "Screener override route must declare condition")]),
    ("weighted", {"override": "yes"}, []),
])
def test_route_conditions_by_strategy(strategy, route, expected):
    document = screener(evaluation=[phase([{"target": "outcome:x", **route}], strategy=strategy)])
    assert [(c, m) for c, _, m in findings(document, codes={"E1502", "E1503"})] == expected
    assert all(p == "$.evaluation[0].routes[0]" for _, p, _ in findings(document, {"E1502", "E1503"}))


WS = "Screener route target must be a non-empty URI, Definition reference, or outcome target without whitespace"
FORM = "Screener route target must be an absolute/relative URI, url|version reference, or outcome:name"


@pytest.mark.parametrize("target,message", [
    ("outcome:eligible", None), ("urn:forms:next", None), ("/forms/next", None), ("intake|2.0.0", None),
    ("outcome:", "Screener outcome target must include an outcome name"),
    ("|2.0.0", "Screener Definition route target must use non-empty url|version"),
    ("intake|", "Screener Definition route target must use non-empty url|version"),
    ("next page", WS), ("   ", WS), ("", WS), ("next\u00a0page", WS), ("outcome:a b", WS),
    ("nextpage", FORM),
])
def test_route_targets(target, message):
    document = screener(evaluation=[phase([{"target": target, "condition": "$x"}])])
    expected = [] if message is None else [("E1504", "$.evaluation[0].routes[0].target", message)]
    assert findings(document) == expected


def test_route_message_interpolation_and_no_zux():
    route = {"target": "outcome:x", "condition": "$x", "message": "You qualify {{ $amount *"}
    document = screener(evaluation=[phase([route])])
    expected = [("E1507", "$.evaluation[0].routes[0].message",
                 "Screener route message interpolation is missing a closing '}' delimiter")]
    assert findings(document) == expected
    assert findings(document, no_zux=True) == []


def test_non_object_routes_and_phases_count_in_positions():
    document = screener(evaluation=[7, {"id": "p", "routes": ["x", {"condition": "$a", "target": "bad"}]}])
    assert findings(document) == [
        ("E1502", "$.evaluation[1].routes[0]", "Screener first-match route must declare condition"),
        ("E1504", "$.evaluation[1].routes[1].target", FORM)]


# --- expressions and cycles -----------------------------------------------------------------------


def test_expressions_are_parsed_in_order_and_switched_off_by_no_zux():
    document = screener(
        binds=[{"path": "a", "calculate": "1 +"}],
        items=[{"key": "a", "type": "field"}],
        evaluation=[{"id": "p", "activeWhen": "(", "routes": [
            {"target": "outcome:x", "condition": "$a >", "score": "* 2"}]}])
    diagnostics = _native.lint_document(document)["diagnostics"]
    e400 = [(d["pass"], d["path"]) for d in diagnostics if d["code"] == "E400"]
    assert e400 == [(4, "$.binds[0].calculate"), (4, "$.evaluation[0].activeWhen"),
                    (4, "$.evaluation[0].routes[0].condition"), (4, "$.evaluation[0].routes[0].score")]
    assert all(d["message"].startswith("ZUX parse error: parse error: ")
               for d in diagnostics if d["code"] == "E400")
    assert [d["code"] for d in _native.lint_document(document, no_zux=True)["diagnostics"]] == []


def test_self_reference_is_a_cycle_at_its_calculate():
    document = screener(items=[{"key": "total", "type": "field"}],
                        binds=[{"path": "total", "calculate": "$total + 1"}])
    assert findings(document) == [
        ("E500", "$.binds[0].calculate", "Dependency cycle detected: total → total")]
    assert findings(document, no_zux=True) == []


def test_a_long_chain_of_binds_is_searched_without_recursion():
    # 100,000 binds, each depending on the next and the last on the first: one cycle, found by the
    # same iterative search as the Definition's.
    n = 100_000
    binds = [{"path": f"f{i}", "calculate": f"$f{(i + 1) % n}"} for i in range(n)]
    diagnostics = _native.lint_document(screener(binds=binds))["diagnostics"]
    cycles = [d for d in diagnostics if d["code"] == "E500"]
    assert len(cycles) == 1
    assert cycles[0]["path"] == "$.binds[0].calculate"
    chain = " → ".join(f"f{i}" for i in range(n))
    assert cycles[0]["message"] == f"Dependency cycle detected: {chain} → f0"


def test_a_document_that_is_no_object_is_not_a_screener():
    assert [d["code"] for d in _native.lint_document([{"$quorvaneScreener": "1.0"}])["diagnostics"]] == ["E100"]
