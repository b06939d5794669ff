"""Screener evaluation and the Determination Record, through evaluate_screener_document_py."""

import pytest

NOW = "2026-03-31T14:30:00Z"
RECORD_KEYS = [
    "$quorvaneDetermination",
    "screener",
    "timestamp",
    "evaluationVersion",
    "status",
    "overrides",
    "phases",
    "inputs",
]
PHASE_KEYS = ["id", "status", "strategy", "matched", "eliminated", "warnings"]


@pytest.fixture
def run(native):
    def run(screener, answers=None, context=None, **kwargs):
        if context is None:
            context = {"nowIso": NOW}
        return native.evaluate_screener_document_py(screener, answers or {}, context, **kwargs)

    return run


def phase(strategy, *routes, **extra):
    return {"id": extra.pop("id", "p"), "strategy": strategy, "routes": list(routes), **extra}


def route(target, condition=None, **extra):
    r = {"target": target, **extra}
    if condition is not None:
        r["condition"] = condition
    return r


def screener(*phases, **extra):
    return {"url": "urn:s", "version": "1.2", "evaluation": list(phases), **extra}


def targets(routes):
    return [r["target"] for r in routes]


def reasons(routes):
    return [(r["target"], r["reason"]) for r in routes]


# --- identity, shape and member order ---------------------------------------------------------


@pytest.mark.parametrize(
    "doc, url, version",
    [
        ({"url": "urn:x", "version": "3"}, "urn:x", "3"),
        ({}, "", ""),
        ([1, 2], "", ""),
        ("screener", "", ""),
        (None, "", ""),
        ({"url": 5, "version": None}, "", ""),
    ],
)
def test_minimal_documents_complete_with_nothing_evaluated(run, doc, url, version):
    record = run(doc)
    assert list(record) == RECORD_KEYS
    assert record == {
        "$quorvaneDetermination": "1.0",
        "screener": {"url": url, "version": version},
        "timestamp": NOW,
        "evaluationVersion": version,
        "status": "completed",
        "overrides": {"matched": [], "halted": False},
        "phases": [],
        "inputs": {},
    }


def test_validity_follows_the_other_members(run):
    record = run({"version": "2", "resultValidity": "P14D"})
    assert list(record) == RECORD_KEYS + ["validity"]
    assert list(record["validity"]) == ["validUntil", "resultValidity"]
    assert record["validity"] == {"validUntil": "2026-04-14T14:30:00+00:00", "resultValidity": "P14D"}
    assert record["evaluationVersion"] == record["screener"]["version"] == "2"


def test_phase_and_route_objects_keep_their_member_order(run):
    r = {"metadata": {"k": 1}, "threshold": 5, "message": "M", "label": "L", "score": "9", "target": "t"}
    low = dict(r, target="low", score="1")
    record = run(screener(phase("score-threshold", r, low)))
    (p,) = record["phases"]
    assert list(p) == PHASE_KEYS
    assert list(p["matched"][0]) == ["target", "label", "message", "score", "metadata"]
    assert list(p["eliminated"][0]) == ["target", "label", "message", "score", "reason", "metadata"]


def test_scores_are_floats_and_other_strategies_write_no_score(run):
    record = run(screener(phase("score-threshold", {"target": "a", "score": "9"}), phase("first-match", route("b", "true"))))
    scored = record["phases"][0]["matched"][0]
    assert scored["score"] == 9.0 and isinstance(scored["score"], float)
    assert "score" not in record["phases"][1]["matched"][0]


@pytest.mark.parametrize(
    "extra, expected",
    [
        ({"metadata": None}, {"target": "t", "metadata": None}),
        ({}, {"target": "t"}),
        ({"metadata": [1, {"$type": "money", "amount": 1}]}, {"target": "t", "metadata": [1, {"$type": "money", "amount": 1}]}),
        ({"label": 5, "message": None}, {"target": "t"}),
        ({"label": "L", "message": "Hi {{$age}}"}, {"target": "t", "label": "L", "message": "Hi {{$age}}"}),
        ({"target": 7}, {"target": ""}),
    ],
)
def test_route_object_members(run, extra, expected):
    record = run(screener(phase("first-match", {"target": "t", "condition": "true", **extra})), {"age": 3})
    assert record["phases"][0]["matched"] == [expected]


def test_inputs_are_written_as_they_arrived(run):
    tagged = {"$type": "date", "value": "2024-01-02"}
    money = {"amount": "1.50", "currency": "usd"}
    record = run({}, {"d": tagged, "m": money, "n": 1.5})
    assert record["inputs"] == {
        "d": {"value": tagged, "state": "answered"},
        "m": {"value": money, "state": "answered"},
        "n": {"value": 1.5, "state": "answered"},
    }
    assert list(record["inputs"]["d"]) == ["value", "state"]


# --- answers, answer states and context ------------------------------------------------------


def test_answer_states_and_partial_status(run):
    context = {"nowIso": NOW, "answerStates": {"age": "declined", "income": "not-presented"}}
    record = run({}, {"age": 30}, context)
    assert record["inputs"] == {
        "age": {"value": 30, "state": "declined"},
        "income": {"value": None, "state": "not-presented"},
    }
    assert record["status"] == "partial"


@pytest.mark.parametrize("word", ["Declined", 1, "answered", "", None, " declined", "skipped"])
def test_other_state_words_mean_answered(run, word):
    record = run({}, {"age": 30}, {"nowIso": NOW, "answerStates": {"age": word}})
    assert record["inputs"] == {"age": {"value": 30, "state": "answered"}}
    assert record["status"] == "completed"


@pytest.mark.parametrize(
    "states, shown",
    [
        ({"age": "Declined"}, [('"Declined"', '"age"')]),
        ({"age": "skipped", "zip": "declined", "x": 1}, [('"skipped"', '"age"'), ("1", '"x"')]),
        ({"age": None, "zip": "not-presented"}, [("null", '"age"')]),
        ({"age": "answered", "zip": "declined"}, []),
    ],
)
def test_a_state_word_that_changes_nothing_is_a_warning(run, states, shown):
    # The answer is routed on as answered; the first phase's warnings name the key and the word.
    doc = screener(phase("first-match", route("adult", "$age >= 18")), phase("fan-out", route("x", "true"), id="q"))
    record = run(doc, {"age": 30, "zip": "1"}, {"nowIso": NOW, "answerStates": states})
    expected = [f'answerStates: {word} for {key} is no state word ("answered", "declined", "not-presented"): '
                f"the answer is read as answered" for word, key in shown]
    assert record["phases"][0]["warnings"] == expected
    assert record["phases"][1]["warnings"] == []
    assert targets(record["phases"][0]["matched"]) == ["adult"]


@pytest.mark.parametrize("halting", [True, False])
def test_a_record_without_a_phase_carries_the_state_warning_in_the_evaluation_phase(run, native, halting):
    doc = screener(phase("first-match", route("stop", "true", override=True, terminal=True))) if halting else {}
    record = run(doc, {"age": 30}, {"nowIso": NOW, "answerStates": {"age": "Declined"}})
    assert [p["id"] for p in record["phases"]] == ["_evaluation"]
    assert record["phases"][0]["matched"] == record["phases"][0]["eliminated"] == []
    assert len(record["phases"][0]["warnings"]) == 1
    assert native.lint_document(record)["valid"]


def test_an_unavailable_record_warns_of_nothing(run):
    doc = {"availability": {"from": "2030-01-01"}}
    record = run(doc, {"age": 30}, {"nowIso": NOW, "answerStates": {"age": "Declined"}})
    assert record["status"] == "unavailable" and record["phases"] == []


def test_declined_and_not_presented_answers_read_as_null(run):
    doc = screener(
        phase(
            "fan-out",
            route("age-null", "$age == null"),
            route("zip-null", "$zip == null"),
            route("name-set", "$name == 'Ann'"),
        )
    )
    states = {"age": "declined", "zip": "not-presented"}
    record = run(doc, {"age": 30, "zip": "12345", "name": "Ann"}, {"nowIso": NOW, "answerStates": states})
    assert targets(record["phases"][0]["matched"]) == ["age-null", "zip-null", "name-set"]
    assert record["inputs"]["age"] == {"value": 30, "state": "declined"}
    assert record["inputs"]["zip"] == {"value": "12345", "state": "not-presented"}
    assert record["status"] == "partial"

    record = run(doc, {"age": 30, "zip": "12345", "name": "Ann"}, {"nowIso": NOW, "answerStates": {"zip": "not-presented"}})
    assert targets(record["phases"][0]["matched"]) == ["zip-null", "name-set"]
    assert record["status"] == "completed"


def test_money_shaped_answers_are_money_values(run):
    doc = screener(phase("fan-out", route("money", "$m == $n"), route("text", "$t == 'USD'")))
    answers = {"m": {"amount": "1.50", "currency": "usd"}, "n": {"amount": 1.5, "currency": "USD"}, "t": "USD"}
    assert targets(run(doc, answers)["phases"][0]["matched"]) == ["money", "text"]


# --- answers keyed by item path --------------------------------------------------------------

# One household sent three ways: as rows, by item path (row indexes count from 0, as in
# evaluate_def's data keys), and mixed. Expressions count rows from 1.
HOUSEHOLD_SPELLINGS = {
    "rows": {"household": [{"age": 30, "pets": [{"name": "Rex"}]}, {"age": 8}]},
    "paths": {"household[0].age": 30, "household[0].pets[0].name": "Rex", "household[1].age": 8},
    "mixed": {"household[1].age": 8, "household": [{"age": 30, "pets": [{"name": "Rex"}]}]},
}

# (condition, what becomes of its route: "matched", or its elimination reason)
HOUSEHOLD_CONDITIONS = [
    ("sum($household[*].age) == 38", "matched"),
    ("count($household[*].age) == 2", "matched"),
    ("length($household) == 2", "matched"),
    ("$household[1].age == 30", "matched"),
    ("$household[2].age == 8", "matched"),
    ("$household[2].age > 18", "condition-false"),
    ("$household[1].pets[1].name == 'Rex'", "matched"),
    ("$household[2].pets == null", "matched"),
    ("max($household.age) == 30", "matched"),
    ("$household[0].age == 30", "expression-error"),  # no row 0: indexes count from 1
    ("$household[3].age == 8", "expression-error"),
]


def route_outcome(record):
    phase_result = record["phases"][0]
    if phase_result["matched"]:
        return "matched"
    return phase_result["eliminated"][0]["reason"]


@pytest.mark.parametrize("spelling", sorted(HOUSEHOLD_SPELLINGS))
@pytest.mark.parametrize("condition, expected", HOUSEHOLD_CONDITIONS, ids=[c for c, _ in HOUSEHOLD_CONDITIONS])
def test_path_keyed_answers_route_as_rows(run, spelling, condition, expected):
    answers = HOUSEHOLD_SPELLINGS[spelling]
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == expected
    # The record keeps the answers exactly as sent.
    assert record["inputs"] == {key: {"value": value, "state": "answered"} for key, value in answers.items()}


@pytest.mark.parametrize(
    "answers, condition",
    [
        # Rows missing between indexes are empty rows.
        ({"household[2].age": 30}, "length($household) == 3 and $household[2].age == null"),
        ({"household[2].age": 30}, "$household[3].age == 30"),
        # A value sent under the group's own key that is no list gives way to the rows.
        ({"household": 5, "household[0].age": 30}, "$household[1].age == 30"),
        # Where a row sent whole and a path name one place, the row's list wins, in either order.
        ({"household[0].age": 40, "household": [{"age": 30, "name": "Ann"}]},
         "$household[1].age == 30 and $household[1].name == 'Ann'"),
        ({"household": [{"age": 30, "name": "Ann"}], "household[0].age": 40},
         "$household[1].age == 30 and $household[1].name == 'Ann'"),
        # A path ending in an index names the element itself; groups nest.
        ({"tags[0]": "a", "tags[1]": "b"}, "$tags == ['a', 'b']"),
        ({"h[0].m[1].x": 1}, "length($h[1].m) == 2 and $h[1].m[2].x == 1"),
        ({"a.b[0].c": 1}, "$a.b[1].c == 1"),
        # Leading zeros and a plus sign name the same index, as in evaluate_def's data keys.
        ({"household[01].age": 30}, "$household[2].age == 30"),
        # Row members shaped as money read as money, as in rows sent whole.
        ({"price[0].amount": 5, "price[0].currency": "EUR"}, "moneyAmount($price[1]) == 5"),
        # The largest index read is 9,999.
        ({"g[9999].x": 1}, "length($g) == 10000 and $g[10000].x == 1"),
    ],
)
def test_path_keyed_answer_forms(run, answers, condition):
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == "matched"


def test_path_keyed_answers_keep_their_states(run):
    answers = {"household[0].age": 30, "household[1].age": 8}
    context = {"nowIso": NOW, "answerStates": {"household[1].age": "declined"}}
    record = run(screener(phase("fan-out", route("t", "length($household) == 2 and $household[2].age == null"))),
                 answers, context)
    assert route_outcome(record) == "matched"
    assert record["status"] == "partial"
    assert record["inputs"]["household[1].age"] == {"value": 8, "state": "declined"}


# A declined or not-presented key hides every answer at and below its path, however the answers
# are sent; the record keeps each answer as sent, with the state of the key above it.
@pytest.mark.parametrize(
    "answers, states, condition, inherited",
    [
        # Sent by flat path below a group key and a list key.
        ({"applicant.name": "Ada", "education[0].gpa": 3.9}, {"applicant": "declined", "education": "not-presented"},
         "$applicant == null and $applicant.name == null and $education == null",
         {"applicant.name": "declined", "education[0].gpa": "not-presented"}),
        # Sent nested, and mixed.
        ({"applicant": {"name": "Ada"}}, {"applicant": "declined"}, "$applicant == null", {}),
        ({"applicant": {"addr": {"city": "Oslo"}}, "applicant.name": "Ada"}, {"applicant": "not-presented"},
         "$applicant == null", {"applicant": "not-presented", "applicant.name": "not-presented"}),
        # A member of a plain group hidden inside the group sent whole; its siblings are read.
        ({"applicant": {"name": "Ada", "age": 30}}, {"applicant.name": "declined"},
         "$applicant.name == null and $applicant.age == 30", {}),
        # A row hidden, sent inside its list or by the paths of its members; the others are read.
        ({"education": [{"gpa": 3.9}, {"gpa": 2}]}, {"education[0]": "declined"},
         "$education[1] == null and $education[2].gpa == 2 and length($education) == 2", {}),
        ({"education[0].gpa": 3.9, "education[1].gpa": 2}, {"education[0]": "declined"},
         "$education[1] == null and $education[2].gpa == 2 and length($education) == 2",
         {"education[0].gpa": "declined"}),
        # A row's member hidden inside the list sent whole, and inside a row's flat member.
        ({"education": [{"gpa": 3.9, "school": "X"}]}, {"education[0].gpa": "not-presented"},
         "$education[1].gpa == null and $education[1].school == 'X'", {}),
        ({"education": [{"addr.city": "Oslo", "gpa": 1}]}, {"education[0].addr": "declined"},
         "$education[1].addr == null and $education[1].gpa == 1", {}),
        # The nearest hidden key above gives the state; a declined key inside a hidden one keeps its own.
        ({"applicant.addr.city": "Oslo"}, {"applicant": "declined", "applicant.addr": "not-presented"},
         "$applicant == null", {"applicant.addr.city": "not-presented"}),
        # Keys that only begin with the same text lie beside the hidden key, not below it.
        ({"applicant2.name": "Ada", "education[1].gpa": 2}, {"applicant": "declined", "education[0]": "declined"},
         "$applicant2.name == 'Ada' and $education[2].gpa == 2", {}),
    ],
)
def test_a_hidden_key_hides_every_answer_at_and_below_its_path(run, answers, states, condition, inherited):
    record = run(screener(phase("fan-out", route("t", condition))), answers, {"nowIso": NOW, "answerStates": states})
    assert route_outcome(record) == "matched"
    expected = {key: {"value": value, "state": inherited.get(key, states.get(key, "answered"))}
                for key, value in answers.items()}
    expected.update({key: {"value": None, "state": word} for key, word in states.items() if key not in answers})
    assert record["inputs"] == expected
    assert record["status"] == ("partial" if "declined" in [s["state"] for s in expected.values()] else "completed")


def test_a_state_word_below_a_hidden_key_gets_no_warning(run):
    # The answer is not read as answered, whatever its own word: the warning would say it is.
    states = {"applicant": "declined", "applicant.name": "Declined", "age": "skipped"}
    record = run(screener(phase("fan-out", route("t", "$applicant.name == null"))), {"applicant.name": "Ada"},
                 {"nowIso": NOW, "answerStates": states})
    assert route_outcome(record) == "matched"
    assert record["inputs"]["applicant.name"] == {"value": "Ada", "state": "declined"}
    assert record["phases"][0]["warnings"] == [
        'answerStates: "skipped" for "age" is no state word ("answered", "declined", "not-presented"): '
        "the answer is read as answered"]


# A row's members sent by flat path inside the row read as their nested form does, as they do in
# evaluate_def's data.
PREMISES_SPELLINGS = {
    "nested": {"premises": [{"addr": {"city": "Oslo"}, "inspections": [{"result": "pass"}, {"result": "fail"}]}]},
    "path": {"premises[0].addr.city": "Oslo", "premises[0].inspections[0].result": "pass",
             "premises[0].inspections[1].result": "fail"},
    "flat inside the row": {"premises": [{"addr.city": "Oslo", "inspections[0].result": "pass",
                                          "inspections[1].result": "fail"}]},
    "mixed": {"premises": [{"addr.city": "Oslo", "inspections": [{"result": "pass"}]}],
              "premises[0].inspections[1].result": "fail"},
}


@pytest.mark.parametrize("spelling", sorted(PREMISES_SPELLINGS))
@pytest.mark.parametrize(
    "condition",
    ["$premises[1].inspections[2].result == 'fail'", "$premises[1].addr.city == 'Oslo'",
     "count($premises[1].inspections) == 2", "'fail' in $premises[1].inspections[*].result",
     "length($premises) == 1"],
)
def test_row_members_sent_by_flat_path_route_as_nested(run, spelling, condition):
    record = run(screener(phase("fan-out", route("t", condition))), PREMISES_SPELLINGS[spelling])
    assert route_outcome(record) == "matched"


@pytest.mark.parametrize(
    "answers, condition",
    [
        # One rule, whatever the order: a row's member reads its list's value, a plain group's
        # member, in a row too, its flat path's.
        ({"premises": [{"addr": {"city": "A"}}], "premises[0].addr.city": "B"}, "$premises[1].addr.city == 'B'"),
        ({"premises[0].addr.city": "B", "premises": [{"addr": {"city": "A"}}]}, "$premises[1].addr.city == 'B'"),
        ({"premises": [{"addr": {"city": "A"}, "addr.city": "B"}]}, "$premises[1].addr.city == 'B'"),
        ({"premises": [{"addr.city": "B", "addr": {"city": "A"}}]}, "$premises[1].addr.city == 'B'"),
        ({"contact": {"phone": "1"}, "contact.phone": "2"}, "$contact.phone == '2'"),
        ({"contact.phone": "2", "contact": {"phone": "1"}}, "$contact.phone == '2'"),
    ],
)
def test_one_precedence_for_an_answer_sent_twice(run, answers, condition):
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == "matched"


@pytest.mark.parametrize(
    "answers, condition",
    [
        # Past the bounds an answer is not read at all, not even by its 0-based key.
        ({"g[10000].x": 1}, "$g == null and $g[10000].x == null and $g[10001].x == null"),
        ({"g[0].x[*]": 1}, "$g == null"),
        ({".".join(["a"] * 40) + "[0].x": 1}, "$a == null"),
    ],
)
def test_path_keyed_answers_past_the_bounds_are_not_read(run, answers, condition):
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == "matched"
    assert record["inputs"] == {key: {"value": value, "state": "answered"} for key, value in answers.items()}


def test_rows_built_from_paths_are_bounded(run):
    # 26 groups of 10,000 rows each would build 260,000 rows: the groups past 250,000 rows in all
    # are not read.
    answers = {f"g{i}[9999].x": i for i in range(26)}
    condition = "length($g0) == 10000 and length($g24) == 10000 and $g25 == null"
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == "matched"


@pytest.mark.parametrize("context", [None, [1, 2], "x", 5, {"now_iso": NOW}, {"nowIso": 5}])
def test_missing_or_malformed_context(native, context):
    doc = {"availability": {"from": "2020-01-01"}, "resultValidity": "P1D", "evaluation": [phase("first-match", route("a", "true"))]}
    record = native.evaluate_screener_document_py(doc, {"age": 30}, context)
    assert record["timestamp"] == ""
    assert record["status"] == "unavailable"
    assert record["phases"] == []
    assert record["overrides"] == {"matched": [], "halted": False}
    assert record["inputs"] == {"age": {"value": 30, "state": "answered"}}
    assert "validity" not in record


def test_context_that_is_no_object_is_ignored(native):
    doc = screener(phase("first-match", route("a", "true")), resultValidity="P1D")
    without = native.evaluate_screener_document_py(doc, {"q": 1})
    assert native.evaluate_screener_document_py(doc, {"q": 1}, [1]) == without
    assert native.evaluate_screener_document_py(doc, {"q": 1}, "x") == without
    assert without["timestamp"] == "" and "validity" not in without


@pytest.mark.parametrize("answers", [[1, 2], "x", None, 3])
def test_answers_that_are_no_object_count_as_none(native, answers):
    record = native.evaluate_screener_document_py({}, answers, {"nowIso": NOW, "answerStates": {"a": "declined"}})
    assert record["inputs"] == {"a": {"value": None, "state": "declined"}}


# --- availability ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "availability, now, available",
    [
        ({}, None, False),
        (None, None, False),
        (None, "2026-03-31", True),
        (None, "not a date", False),
        (None, "", False),
        ({}, NOW, True),
        ("soon", NOW, True),
        ({"from": "2026-03-31", "until": "2026-03-31"}, "2026-03-31", True),
        ({"from": "2026-03-31"}, "2026-03-31T00:00:00Z", True),
        ({"until": "2026-03-31"}, "2026-03-31T23:59:59Z", True),
        ({"from": "2026-04-01"}, "2026-03-31T23:59:59Z", False),
        ({"until": "2026-03-30"}, "2026-03-31T00:00:00Z", False),
        ({"from": "2026-10-01"}, "2026-10-01T00:30:00+02:00", True),
        ({"until": "2026-09-30"}, "2026-10-01T00:30:00+02:00", False),
        ({"until": "2026-03-31"}, "2026-03-31T23:30:00-05:00", True),
        ({"from": "2026-04-01"}, "2026-03-31T23:30:00-05:00", False),
        ({"from": "2026-10-01"}, "2026-10-01", True),
        ({"from": 20260101, "until": "someday"}, NOW, True),
        ({"from": "2026-02-30", "until": "2026-3-1"}, NOW, True),
        ({"from": "2027-01-01T00:00:00Z"}, NOW, True),
    ],
)
def test_availability_window(run, availability, now, available):
    doc = {"availability": availability, "evaluation": [phase("first-match", route("a", "true"))]}
    record = run(doc, {"q": 1}, {"nowIso": now} if now is not None else {})
    if available:
        assert record["status"] == "completed"
        assert targets(record["phases"][0]["matched"]) == ["a"]
    else:
        assert record["status"] == "unavailable"
        assert record["phases"] == [] and record["overrides"] == {"matched": [], "halted": False}
        assert record["inputs"] == {"q": {"value": 1, "state": "answered"}}


def test_unavailable_record_has_no_validity_and_fires_no_override(run):
    doc = {
        "url": "u",
        "version": "9",
        "availability": {"until": "2020-01-01"},
        "resultValidity": "P1D",
        "evaluation": [phase("first-match", route("o", "true", override=True, terminal=True))],
    }
    record = run(doc, {}, {"nowIso": NOW, "answerStates": {"a": "declined"}})
    assert list(record) == RECORD_KEYS
    assert record["status"] == "unavailable"
    assert record["overrides"] == {"matched": [], "halted": False}
    assert record["screener"] == {"url": "u", "version": "9"} and record["evaluationVersion"] == "9"


def test_date_only_now_opens_the_window_but_gives_no_validity(run):
    doc = {"availability": {"from": "2026-10-01"}, "resultValidity": "P1D"}
    record = run(doc, {}, {"nowIso": "2026-10-01"})
    assert record["status"] == "completed" and record["timestamp"] == "2026-10-01"
    assert "validity" not in record


# --- first-match ---------------------------------------------------------------------------------


def test_first_match_stops_at_the_first_match(run):
    record = run(screener(phase("first-match", route("A", "false"), route("B", "true"), route("C", "true"))))
    (p,) = record["phases"]
    assert p["status"] == "evaluated" and p["strategy"] == "first-match"
    assert p["matched"] == [{"target": "B"}]
    assert reasons(p["eliminated"]) == [("A", "condition-false")]
    assert p["warnings"] == []


def test_first_match_errors_before_the_match(run):
    record = run(screener(phase("first-match", route("A", "1 +"), route("B", "nosuch(1)"), route("C", "$age > 18"), route("D", "(")),), {"age": 20})
    (p,) = record["phases"]
    assert reasons(p["eliminated"]) == [("A", "expression-error"), ("B", "expression-error")]
    assert targets(p["matched"]) == ["C"]
    assert p["warnings"] == ["zux-expression-error"]


@pytest.mark.parametrize(
    "condition, matches",
    [
        ("'yes'", True),
        ("2", True),
        ("-0.5", True),
        ("[0]", True),
        ("{}", True),
        ("true", True),
        ("''", False),
        ("0", False),
        ("0.0", False),
        ("null", False),
        ("[]", False),
        ("false", False),
        ("$missing", False),
    ],
)
def test_condition_truthiness(run, condition, matches):
    (p,) = run(screener(phase("fan-out", route("r", condition))))["phases"]
    if matches:
        assert targets(p["matched"]) == ["r"] and p["eliminated"] == []
    else:
        assert p["matched"] == [] and reasons(p["eliminated"]) == [("r", "condition-false")]
    assert p["warnings"] == []


def test_route_without_condition_and_non_object_routes(run):
    (p,) = run(screener(phase("fan-out", route("none"), "text", 5, {"condition": True, "target": "t"})))["phases"]
    assert p["matched"] == []
    assert reasons(p["eliminated"]) == [("none", "condition-false"), ("", "condition-false"), ("", "condition-false"), ("t", "condition-false")]
    assert p["eliminated"][1] == {"target": "", "reason": "condition-false"}


# --- fan-out ----------------------------------------------------------------------------------


def test_fan_out_syntax_errors_warn_once(run):
    (p,) = run(screener(phase("fan-out", route("a", "1 +"), route("b", "true"), route("c", ")("))))["phases"]
    assert targets(p["matched"]) == ["b"]
    assert reasons(p["eliminated"]) == [("a", "expression-error"), ("c", "expression-error")]
    assert p["warnings"] == ["zux-expression-error"]


FOUR = [route(t, "true") for t in "abcd"]


@pytest.mark.parametrize(
    "config, matched, eliminated, warnings",
    [
        ({"maxMatches": 2}, ["a", "b"], [("d", "max-exceeded"), ("c", "max-exceeded")], []),
        ({"maxMatches": 2, "minMatches": 3}, ["a", "b"], [("d", "max-exceeded"), ("c", "max-exceeded")], ["below-minimum"]),
        ({"maxMatches": 0}, [], [("d", "max-exceeded"), ("c", "max-exceeded"), ("b", "max-exceeded"), ("a", "max-exceeded")], []),
        ({"maxMatches": 4, "minMatches": 4}, ["a", "b", "c", "d"], [], []),
        ({"maxMatches": 2.0}, ["a", "b", "c", "d"], [], []),
        ({"maxMatches": -1}, ["a", "b", "c", "d"], [], []),
        ({"maxMatches": "2", "minMatches": 5.0}, ["a", "b", "c", "d"], [], []),
        ({"minMatches": 5}, ["a", "b", "c", "d"], [], ["below-minimum"]),
        ({"maxMatches": True}, ["a", "b", "c", "d"], [], []),
        ({"maxMatches": 2**64 - 1}, ["a", "b", "c", "d"], [], []),
        ([{"maxMatches": 1}], ["a", "b", "c", "d"], [], []),
    ],
)
def test_fan_out_limits(run, config, matched, eliminated, warnings):
    (p,) = run(screener(phase("fan-out", *FOUR, config=config)))["phases"]
    assert targets(p["matched"]) == matched
    assert reasons(p["eliminated"]) == eliminated
    assert p["warnings"] == warnings


def test_fan_out_below_minimum_follows_expression_error(run):
    (p,) = run(screener(phase("fan-out", route("a", "("), route("b", "true"), config={"minMatches": 2})))["phases"]
    assert p["warnings"] == ["zux-expression-error", "below-minimum"]


# --- score-threshold ---------------------------------------------------------------------------


def scored(target, score=None, threshold=None, **extra):
    r = {"target": target, **extra}
    if score is not None:
        r["score"] = score
    if threshold is not None:
        r["threshold"] = threshold
    return r


def scores(routes):
    return [(r["target"], r.get("score"), r.get("reason")) for r in routes]


def test_score_threshold_top_n(run):
    routes = [scored("three", "3", 0), scored("nine", "9", 0), scored("six", "6", 0)]
    (p,) = run(screener(phase("score-threshold", *routes, config={"topN": 2})))["phases"]
    assert scores(p["matched"]) == [("nine", 9.0, None), ("six", 6.0, None)]
    assert scores(p["eliminated"]) == [("three", 3.0, "max-exceeded")]
    assert p["warnings"] == []


def test_score_threshold_normalize(run):
    routes = [scored("three", "3", 0.5), scored("nine", "9", 0), scored("six", "6", 0.6)]
    (p,) = run(screener(phase("score-threshold", *routes, config={"normalize": True})))["phases"]
    assert scores(p["matched"]) == [("nine", 1.0, None), ("six", 6 / 9, None)]
    assert scores(p["eliminated"]) == [("three", 3 / 9, "below-threshold")]


@pytest.mark.parametrize("values, matched, eliminated", [
    (["0", "0"], [("r0", 0.0, None), ("r1", 0.0, None)], []),
    (["-2", "0"], [("r1", 0.0, None)], [("r0", -2.0, "below-threshold")]),
    (["-1", "-5"], [], [("r0", -1.0, "below-threshold"), ("r1", -5.0, "below-threshold")]),
])
def test_normalize_without_a_positive_score_leaves_scores_unscaled(run, values, matched, eliminated):
    # Scaling by a highest score of 0 or below would set every score to 0 and let a route scoring
    # -2 meet its threshold 0; without `normalize` it is eliminated, and so it is with it.
    routes = [scored(f"r{i}", v, 0) for i, v in enumerate(values)] + [scored("none", "null", 0)]
    for config in ({"normalize": True}, {}):
        (p,) = run(screener(phase("score-threshold", *routes, config=config)))["phases"]
        assert scores(p["matched"]) == matched
        assert scores(p["eliminated"]) == eliminated + [("none", None, "null-score")]


@pytest.mark.parametrize("threshold", [None, float("inf"), float("-inf"), float("nan"), "0", [0], {}, True])
@pytest.mark.parametrize("normalize", [False, True])
def test_a_threshold_that_is_no_finite_number_is_never_met(run, threshold, normalize):
    # +inf arrives as null; no score meets a threshold that is present but not a finite number.
    routes = [{"target": "odd", "score": "5", "threshold": threshold}, scored("ok", "5", 1),
              {"target": "null-score", "score": "null", "threshold": threshold}]
    (p,) = run(screener(phase("score-threshold", *routes, config={"normalize": normalize})))["phases"]
    top = 1.0 if normalize else 5.0
    assert scores(p["matched"]) == [("ok", top, None)]
    assert scores(p["eliminated"]) == [("odd", top, "below-threshold"), ("null-score", None, "null-score")]


@pytest.mark.parametrize("normalize", ["yes", 1, None])
def test_normalize_only_as_a_boolean(run, normalize):
    (p,) = run(screener(phase("score-threshold", scored("a", "3", 2), config={"normalize": normalize})))["phases"]
    assert scores(p["matched"]) == [("a", 3.0, None)]


def test_score_threshold_classification(run):
    routes = [
        scored("bare"),
        scored("null", "null"),
        scored("money", "$m"),
        scored("text", "'5'"),
        scored("bool", "true"),
        scored("error", "1 +"),
        scored("undefined", "nosuch()"),
        scored("low", "2", 2.5),
        scored("equal", "2.5", 2.5),
        scored("big-threshold", "10", 2**64 - 1),
        scored("neg-threshold", "-3", -3),
        scored("odd-threshold", "1", "0"),  # a text is no threshold: never met
    ]
    answers = {"m": {"amount": 5, "currency": "USD"}}
    (p,) = run(screener(phase("score-threshold", *routes)), answers)["phases"]
    assert scores(p["matched"]) == [
        ("equal", 2.5, None),
        ("bare", 0.0, None),
        ("neg-threshold", -3.0, None),
    ]
    assert scores(p["eliminated"]) == [
        ("null", None, "null-score"),
        ("money", None, "null-score"),
        ("text", None, "null-score"),
        ("bool", None, "null-score"),
        ("error", None, "expression-error"),
        ("undefined", None, "expression-error"),
        ("low", 2.0, "below-threshold"),
        ("big-threshold", 10.0, "below-threshold"),
        ("odd-threshold", 1.0, "below-threshold"),
    ]
    assert p["warnings"] == ["zux-expression-error"]


def test_equal_scores_keep_declaration_order(run):
    routes = [scored("a", "1"), scored("b", "5"), scored("c", "1"), scored("d", "5")]
    (p,) = run(screener(phase("score-threshold", *routes, config={"topN": 3})))["phases"]
    assert targets(p["matched"]) == ["b", "d", "a"]
    assert scores(p["eliminated"]) == [("c", 1.0, "max-exceeded")]


@pytest.mark.parametrize("top_n, kept", [(0, 0), (1, 1), (5, 3), (2.0, 3), (-1, 3)])
def test_top_n(run, top_n, kept):
    routes = [scored("a", "3"), scored("b", "2"), scored("c", "1")]
    (p,) = run(screener(phase("score-threshold", *routes, config={"topN": top_n})))["phases"]
    assert targets(p["matched"]) == ["a", "b", "c"][:kept]
    assert targets(p["eliminated"]) == ["c", "b", "a"][: 3 - kept]


def test_score_expressions_read_answers(run):
    routes = [scored("risk", "$age * 2", 50), scored("young", "100 - $age", 50)]
    (p,) = run(screener(phase("score-threshold", *routes)), {"age": 30})["phases"]
    assert scores(p["matched"]) == [("young", 70.0, None), ("risk", 60.0, None)]


# --- overrides ------------------------------------------------------------------------------------


def test_terminal_override_halts(run):
    doc = screener(
        phase("first-match", route("normal", "true"), route("stop", "true", override=True, terminal=True)),
        phase("fan-out", route("other", "true")),
        resultValidity="P1D",
    )
    record = run(doc, {"a": 1}, {"nowIso": NOW, "answerStates": {"a": "declined"}})
    assert record["overrides"] == {"matched": [{"target": "stop"}], "halted": True}
    assert record["phases"] == []
    assert record["status"] == "partial"
    assert record["validity"] == {"validUntil": "2026-04-01T14:30:00+00:00", "resultValidity": "P1D"}


def test_halted_with_override_error_gives_the_pseudo_phase(run):
    doc = screener(
        phase("first-match", route("broken", "1 +", override=True), route("stop", "true", override=True, terminal=True)),
        phase("first-match", route("broken2", "(", override=True)),
    )
    record = run(doc)
    assert record["overrides"]["halted"] is True
    assert targets(record["overrides"]["matched"]) == ["stop"]
    assert record["phases"] == [
        {"id": "_evaluation", "status": "evaluated", "strategy": "", "matched": [], "eliminated": [], "warnings": ["zux-expression-error"]}
    ]


def test_every_override_is_evaluated_after_a_terminal_one(run):
    doc = screener(
        phase("first-match", route("first", "true", override=True, terminal=True)),
        phase("fan-out", route("second", "true", override=True), route("quiet", "false", override=True)),
    )
    record = run(doc)
    assert record["overrides"] == {"matched": [{"target": "first"}, {"target": "second"}], "halted": True}


@pytest.mark.parametrize(
    "override_route, fires, in_phase",
    [
        ({"target": "o", "override": True}, False, False),
        ({"target": "o", "override": "true", "condition": "true"}, False, True),
        ({"target": "o", "override": 1, "condition": "true"}, False, True),
        ({"target": "o", "override": True, "condition": "true", "terminal": "true"}, True, False),
    ],
)
def test_override_flags_are_exact_booleans(run, override_route, fires, in_phase):
    record = run(screener(phase("fan-out", override_route, route("plain", "true"))))
    assert record["overrides"]["matched"] == ([{"target": "o"}] if fires else [])
    assert record["overrides"]["halted"] is False
    (p,) = record["phases"]
    assert targets(p["matched"]) == (["o", "plain"] if in_phase else ["plain"])


def test_override_fires_in_an_inactive_or_unsupported_phase(run):
    doc = screener(
        phase("first-match", route("o1", "true", override=True), activeWhen="false"),
        phase("x-custom", route("o2", "true", override=True)),
        "not a phase",
    )
    record = run(doc)
    assert targets(record["overrides"]["matched"]) == ["o1", "o2"]
    assert [p["status"] for p in record["phases"]] == ["skipped", "unsupported-strategy", "unsupported-strategy"]


def test_override_warnings_go_to_the_first_phase_once(run):
    doc = screener(
        phase("first-match", route("bad", "(", override=True), route("a", "1 +"), route("b", "true")),
        phase("first-match", route("bad2", "nosuch()", override=True), route("c", "true")),
    )
    record = run(doc)
    assert record["overrides"] == {"matched": [], "halted": False}
    first, second = record["phases"]
    assert first["warnings"] == ["zux-expression-error"]
    assert reasons(first["eliminated"]) == [("a", "expression-error")]
    assert second["warnings"] == []


def test_override_warnings_reach_a_skipped_first_phase(run):
    doc = screener(
        phase("fan-out", route("bad", "(", override=True), activeWhen="false"),
        phase("fan-out", route("x", "true")),
    )
    record = run(doc)
    assert record["phases"][0]["status"] == "skipped"
    assert record["phases"][0]["warnings"] == ["zux-expression-error"]
    assert record["phases"][1]["warnings"] == []


def test_override_warnings_reach_a_phase_left_without_routes(run):
    doc = {"evaluation": [{"routes": [route("bad", "(", override=True)], "strategy": "fan-out", "activeWhen": "true"}]}
    record = run(doc)
    assert record["phases"][0]["warnings"] == ["zux-expression-error"]
    # Routes outside an `evaluation` array are not read at all.
    assert run({"routes": [route("o", "(", override=True)]})["phases"] == []


# --- phases: activeWhen and strategies -----------------------------------------------------------


@pytest.mark.parametrize(
    "active_when, status, warnings",
    [
        ("1", "evaluated", []),
        ("true", "evaluated", []),
        ("$age >= 18", "evaluated", []),
        ("0", "skipped", []),
        ("null", "skipped", []),
        ("$age < 18", "skipped", []),
        ("''", "skipped", []),
        ("1 +", "skipped", ["zux-expression-error"]),
        ("nosuch()", "skipped", ["zux-expression-error"]),
    ],
)
def test_active_when(run, active_when, status, warnings):
    (p,) = run(screener(phase("first-match", route("a", "true"), activeWhen=active_when)), {"age": 30})["phases"]
    assert (p["status"], p["warnings"]) == (status, warnings)
    assert p["strategy"] == "first-match"
    if status == "skipped":
        assert p["matched"] == [] and p["eliminated"] == []
    else:
        assert targets(p["matched"]) == ["a"]


@pytest.mark.parametrize("active_when", [False, 0, None, ["false"]])
def test_active_when_of_another_kind_is_absent(run, active_when):
    (p,) = run(screener(phase("first-match", route("a", "true"), activeWhen=active_when)))["phases"]
    assert p["status"] == "evaluated"


@pytest.mark.parametrize("strategy", ["x-constraint-satisfaction", "First-Match", "", "first-match "])
def test_unsupported_strategies(run, strategy):
    doc = screener(phase(strategy, route("a", "true"), activeWhen="true"), phase(strategy, route("b", "1 +"), activeWhen="false"))
    active, inactive = run(doc)["phases"]
    assert active == {"id": "p", "status": "unsupported-strategy", "strategy": strategy, "matched": [], "eliminated": [], "warnings": []}
    assert inactive["status"] == "skipped" and inactive["strategy"] == strategy


def test_phase_defaults(run):
    doc = {"evaluation": [{"routes": [route("a", "true")]}, {"id": 3, "strategy": 5}, [], "x", None]}
    phases = run(doc)["phases"]
    assert phases[0] == {"id": "", "status": "unsupported-strategy", "strategy": "", "matched": [], "eliminated": [], "warnings": []}
    assert phases[1] == phases[0]
    for p in phases[2:]:
        assert p == phases[0]
    assert [list(p) for p in phases] == [PHASE_KEYS] * 5


def test_routes_that_are_no_array(run):
    (p,) = run(screener({"id": "p", "strategy": "fan-out", "routes": {"a": route("a", "true")}}))["phases"]
    assert p["status"] == "evaluated" and p["matched"] == [] and p["eliminated"] == []
    assert run({"evaluation": {"p": phase("fan-out")}})["phases"] == []


def test_phases_run_in_order_and_keep_ids(run):
    doc = screener(phase("first-match", route("a", "true"), id="one"), phase("fan-out", route("b", "true"), id="two"))
    assert [(p["id"], p["strategy"]) for p in run(doc)["phases"]] == [("one", "first-match"), ("two", "fan-out")]


def test_today_without_instant_is_an_expression_error(run):
    # Expressions never see the context's instant: the host has no clock.
    (p,) = run(screener(phase("fan-out", route("t", "today() != null"), route("n", "now() != null"))))["phases"]
    assert reasons(p["eliminated"]) == [("t", "expression-error"), ("n", "expression-error")]
    assert p["warnings"] == ["zux-expression-error"]


# --- arguments -------------------------------------------------------------------------------------


def test_argument_checks(native):
    with pytest.raises(TypeError):
        native.evaluate_screener_document_py({})
    with pytest.raises(TypeError):
        native.evaluate_screener_document_py({}, {}, None, [1])
    with pytest.raises(ValueError):
        native.evaluate_screener_document_py({"a": object()}, {})
    with pytest.raises(ValueError):
        native.evaluate_screener_document_py({}, {"a": object()})
    with pytest.raises(ValueError):
        native.evaluate_screener_document_py({}, {}, {"a": object()})
    record = native.evaluate_screener_document_py(screener=None, answers=None)
    assert record["status"] == "completed"


def test_caller_documents_are_not_changed(native):
    doc = screener(phase("score-threshold", scored("a", "$m", metadata={"amount": 1, "currency": "USD"})))
    answers = {"m": {"amount": 1, "currency": "USD"}}
    import copy

    doc_copy, answers_copy = copy.deepcopy(doc), copy.deepcopy(answers)
    record = native.evaluate_screener_document_py(doc, answers, {"nowIso": NOW})
    assert doc == doc_copy and answers == answers_copy
    assert record["phases"][0]["eliminated"][0]["metadata"] == {"amount": 1, "currency": "USD"}


# --- extension functions ----------------------------------------------------------------------------


def test_extension_functions_reach_every_expression(native):
    calls = []

    def risk(age):
        calls.append(age)
        return age * 2

    doc = screener(
        phase("score-threshold", scored("high", "risk($age)", 50), scored("low", "risk($age) - 50", 50), activeWhen="risk($age) > 0"),
        phase("fan-out", route("o", "risk($age) == 60", override=True)),
    )
    record = native.evaluate_screener_document_py(doc, {"age": 30}, {"nowIso": NOW}, {"risk": risk})
    assert targets(record["overrides"]["matched"]) == ["o"]
    (p, _) = record["phases"]
    assert scores(p["matched"]) == [("high", 60.0, None)]
    assert scores(p["eliminated"]) == [("low", 10.0, "below-threshold")]
    assert len(calls) == 4


def test_failing_extension_is_an_expression_error(native):
    def boom(_):
        raise ValueError("bad rate")

    doc = screener(phase("first-match", route("a", "boom(1)"), route("b", "true")))
    record = native.evaluate_screener_document_py(doc, {}, {"nowIso": NOW}, {"boom": boom})
    (p,) = record["phases"]
    assert reasons(p["eliminated"]) == [("a", "expression-error")]
    assert p["warnings"] == ["zux-expression-error"]


def test_documents_convert_before_the_registry_is_built(native):
    with pytest.raises(ValueError, match="cannot register|conflicts") as info:
        native.evaluate_screener_document_py({}, {}, None, {"sum": len})
    assert "sum" in str(info.value)
    with pytest.raises(ValueError) as info:
        native.evaluate_screener_document_py({}, {}, {"x": object()}, {"sum": len})
    assert "sum" not in str(info.value)


@pytest.mark.parametrize(
    "answers, condition",
    [
        # A list sent whole keeps the rows and elements its paths add where it gives none.
        ({"household[0].pets[0].kind": "cat", "household": [{"age": None, "pets": []}]},
         "$household[1].pets[1].kind = 'cat'"),
        ({"household": [{"pets": []}], "household[0].pets[0].kind": "cat"}, "$household[1].pets[1].kind = 'cat'"),
        ({"tags[1]": "b", "tags": ["a"]}, "$tags = ['a', 'b']"),
        # Where it gives one, its own wins.
        ({"household[0].age": 40.5, "household": [{"age": None}]}, "$household[1].age = null"),
    ],
)
def test_a_list_sent_whole_keeps_what_paths_add_beside_it(run, answers, condition):
    record = run(screener(phase("fan-out", route("t", condition))), answers)
    assert route_outcome(record) == "matched"
