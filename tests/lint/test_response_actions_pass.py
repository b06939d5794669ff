"""The Response Actions pass through lint_document: pairing with the Definition (E1800, W1800),
action ids (E1801), validation overrides (E1803), idempotency keys (E1804, W1802), the runtime
request catalogue (E1805) and the ActionButton references of Component documents (E1802)."""
import pytest

from lint_findings import findings

KEY_FIX = ("contains no @-binding; a literal-string key produces the same value for every invocation, "
           "silently defeating idempotency. Use a ZUX expression like \"@invocation.id & '/<effect-name>'\" "
           "so the key varies per invocation.")


def document(**members):
    return {"$quorvaneResponseActions": "1.0", **members}


def messages(doc, **options):
    return [(p, m) for c, p, m in findings(doc, **options)]


# --- pairing, ids, overrides, keys -----------------------------------------------------------------

DEFINITION = {"$quorvane": "1.0", "url": "https://forms.example/intake", "version": "2.1.0", "items": []}
URL_MISMATCH = ("E1800", "$.targetDefinition.url",
                'Response Actions targetDefinition.url ("https://forms.example/other") does not match paired '
                'Definition url ("https://forms.example/intake")')


@pytest.mark.parametrize("scope,target,definition,expected", [
    (None, {"url": "https://forms.example/other"}, DEFINITION, [URL_MISMATCH]),
    ("app", {"url": "https://forms.example/other", "compatibleVersions": "^9"}, DEFINITION, []),
    (None, {"url": "https://forms.example/other", "compatibleVersions": "^9"}, None, []),
    (None, {"url": "https://forms.example/intake", "compatibleVersions": "^2.0.0"}, DEFINITION, []),
    (None, {"url": "https://forms.example/intake", "compatibleVersions": "^3.0.0"}, DEFINITION,
     [("W1800", "$.targetDefinition.compatibleVersions",
       'Response Actions compatibleVersions ("^3.0.0") does not confidently include paired Definition '
       'version ("2.1.0")')]),
    (None, {"url": "https://forms.example/intake", "compatibleVersions": "^3.0.0"},
     {**DEFINITION, "version": 2}, []),
])
def test_target_definition_pairing(scope, target, definition, expected):
    doc = document(targetDefinition=target, **({} if scope is None else {"scope": scope}))
    options = {} if definition is None else {"definition_document": definition}
    assert findings(doc, {"E1800", "W1800"}, **options) == expected


def test_repeated_action_ids_name_the_first_occurrence():
    doc = document(actions=[{"id": "save"}, {"id": "send"}, {"id": "save"}, {"id": 4}, {"id": "save"}])
    assert findings(doc) == [
        ("E1801", "$.actions[2].id", 'Response Actions action id "save" duplicates an earlier action at $.actions[0].id'),
        ("E1801", "$.actions[4].id", 'Response Actions action id "save" duplicates an earlier action at $.actions[0].id')]


REASON_2 = ("complete-response persistence requires block-on-error blocking (VM §6.2 #2 — would let "
            "error-severity findings reach completed)")
REASON_3 = ("complete-response persistence requires on-submit profile (VM §6.2 #3 — partial report could "
            "allow completion)")
REASON_5 = ("block-on-error blocking requires complete-response persistence (VM §6.2 #5 — blocked draft "
            "checkpoints violate VE-05)")


@pytest.mark.parametrize("profile,blocking,persistence,reason", [
    ("on-submit", "block-on-error", "complete-response", None),
    ("on-submit", "non-blocking", "complete-response", REASON_2),
    ("off", "block-on-error", "complete-response", REASON_3),
    ("off", "block-on-error", "draft", REASON_5),
    ("off", "block-on-error", "none", REASON_5),
    ("off", "non-blocking", "none", None),
    ("off", None, "complete-response", None),
])
def test_response_scope_override_tuple(profile, blocking, persistence, reason):
    validation = {k: v for k, v in
                  {"profile": profile, "blocking": blocking, "persistence": persistence}.items() if v is not None}
    doc = document(actions=[{"id": "a1", "validation": validation}])
    expected = [] if reason is None else [(
        "E1803", "$.actions[0].validation",
        f'VMAP-INVALID-OVERRIDE: Action "a1" validation override (profile=Some("{profile}"), '
        f'blocking=Some("{blocking}"), persistence=Some("{persistence}")) violates the VM §6.3 '
        f'permitted-tuple predicate: {reason}')]
    assert findings(doc) == expected


def test_app_scope_requires_the_off_tuple_of_every_action():
    ok = {"profile": "off", "blocking": "non-blocking", "persistence": "none", "note": "extra"}
    doc = document(scope="app", actions=[{"id": "a", "validation": ok}, {"id": "b"}, "stray",
                                         {"validation": {**ok, "profile": "on-submit"}},
                                         {"id": "c", "validation": "off"}])
    template = ("VMAP-INVALID-OVERRIDE: App Action {} must use profile=off, blocking=non-blocking, "
                "persistence=none because app scope has no Response to validate or persist")
    assert findings(doc) == [
        ("E1803", "$.actions[1].validation", template.format('"b"')),
        ("E1803", "$.actions[2].validation", template.format('"<unknown>"')),
        ("E1803", "$.actions[3].validation", template.format('"<unknown>"')),
        ("E1803", "$.actions[4].validation", template.format('"c"'))]


def test_idempotency_keys():
    doc = document(actions=[
        {"id": "a", "effects": [
            {"type": "ledgerAppend", "idempotencyKey": "@invocation.id & '/l'"},
            {"type": "ledgerAppend", "idempotencyKey": "@invocation.id & '/l'"},
            {"type": "hostEvent", "idempotencyKey": "@invocation.id & '/l'"},
            {"type": "evidenceRequest", "idempotencyKey": "static"},
            {"type": "mappingExecution", "idempotencyKey": "static"},
            {"type": "browserResource", "idempotencyKey": ""}]},
        {"id": "b", "effects": [{"type": "ledgerAppend", "idempotencyKey": "@invocation.id & '/l'"}]},
    ])
    dup = ('Response Action "a" durable effect[{}] idempotencyKey {} duplicates an earlier durable effect at '
           '{}; durable effects in one action must not alias the same idempotent execution record.')
    assert findings(doc) == [
        ("E1804", "$.actions[0].effects[1].idempotencyKey",
         dup.format(1, "\"@invocation.id & '/l'\"", "$.actions[0].effects[0].idempotencyKey")),
        ("E1804", "$.actions[0].effects[4].idempotencyKey",
         dup.format(4, '"static"', "$.actions[0].effects[3].idempotencyKey")),
        ("W1802", "$.actions[0].effects[3].idempotencyKey", f'Response Action "a" effect[3] idempotencyKey "static" {KEY_FIX}'),
        ("W1802", "$.actions[0].effects[4].idempotencyKey", f'Response Action "a" effect[4] idempotencyKey "static" {KEY_FIX}'),
        ("W1802", "$.actions[0].effects[5].idempotencyKey", f'Response Action "a" effect[5] idempotencyKey "" {KEY_FIX}')]


# --- ActionButton references -----------------------------------------------------------------------


def button(ref, **extra):
    return {"component": "ActionButton", "actionRef": ref, **extra}


def test_action_button_refs_in_trees_and_components():
    components = [
        {"$quorvaneComponent": "1.2", "tree": {"component": "Stack", "children": [
            button("save"), {"component": "Card", "children": [button("nope")]},
            {"children": [button("hidden")]}, button(7)]}},
        "not a document",
        {"components": {"my-widget": {"tree": button("ghost")}, "plain": {"tree": button("save")}}},
    ]
    doc = document(actions=[{"id": "save"}])
    message = 'ActionButton actionRef {} does not resolve to any Response Actions actions[].id'
    assert findings(doc, component_documents=components) == [
        ("E1802", "$.componentDocuments[0].tree.children[1].children[0].actionRef", message.format('"nope"')),
        ("E1802", '$.componentDocuments[2].components["my-widget"].tree.actionRef', message.format('"ghost"'))]


def test_without_actions_every_action_ref_is_unresolved():
    components = [{"tree": button("save")}]
    assert [c for c, _, _ in findings(document(), component_documents=components)] == ["E1802"]


# --- runtime request catalogue ---------------------------------------------------------------------


def request(**fields):
    """A valid request whose fields can be replaced (a value of None removes the field)."""
    base = {"method": "POST", "pathTemplate": "/cases/{caseId}",
            "pathBindings": {"caseId": {"from": "input", "path": "case.id"}}}
    base.update(fields)
    return {k: v for k, v in base.items() if v is not None}


def runtime(*requests, actions=None):
    members = {"x-quorvane-runtime": {"requests": list(requests)}}
    if actions is not None:
        members["actions"] = actions
    return document(**members)


def entry(id_="create", adapter="http-json", req=None, **extra):
    element = {"id": id_, "adapter": adapter, "request": request() if req is None else req, **extra}
    return {k: v for k, v in element.items() if v is not None}


R0 = "$.x-quorvane-runtime.requests[0]"


def joined(base, key):
    """A member appended to a lint path: plain keys after a point, others as a JSON string in brackets."""
    plain = all(c.isascii() and (c.isalnum() or c in "_$") for c in key)
    return f"{base}.{key}" if plain else f'{base}["{key}"]'


def test_a_valid_catalogue_has_no_findings():
    doc = runtime(entry(outputs={"case-id": {"path": "/id", "exposure": "session"}}),
                  actions=[{"id": "go", "effects": [{"type": "serviceRequest", "requestRef": "create",
                                                      "idempotencyKey": "@invocation.id"}]}])
    assert findings(doc) == []


def test_duplicate_request_ids_and_ambiguous_reference():
    doc = runtime(entry("create"), entry("other"), entry("create", adapter="soap"),
                  actions=[{"id": "go", "effects": [
                      {"type": "serviceRequest", "requestRef": "create", "idempotencyKey": "@k"},
                      {"type": "serviceRequest", "requestRef": "missing", "idempotencyKey": "@k2"},
                      {"type": "serviceRequest", "idempotencyKey": "@k3"},
                      {"type": "ServiceRequest", "requestRef": "missing"}]}])
    assert messages(doc) == [
        ("$.actions[0].effects[0].requestRef",
         'serviceRequest requestRef "create" is ambiguous because the runtime catalog publishes 2 requests with that id.'),
        ("$.actions[0].effects[1].requestRef",
         'serviceRequest requestRef "missing" does not resolve to one x-quorvane-runtime.requests[].id.'),
        ("$.actions[0].effects[2].requestRef", "serviceRequest effect has no requestRef."),
        ("$.x-quorvane-runtime.requests[2].adapter", "Runtime requests must use the closed http-json adapter."),
        ("$.x-quorvane-runtime.requests[2].id",
         'Runtime request id "create" duplicates the request at $.x-quorvane-runtime.requests[0].id; request ids must be unique.'),
    ]


def test_request_without_id_is_not_checked_and_missing_request_stops_the_contract():
    doc = runtime({"adapter": "soap", "request": {"method": "GET"}},
                  {"id": "x", "adapter": "soap", "outputs": "bad"})
    assert messages(doc) == [
        ("$.x-quorvane-runtime.requests[1].adapter", "Runtime requests must use the closed http-json adapter."),
        ("$.x-quorvane-runtime.requests[1].request", "Runtime request has no structured HTTP request.")]


def test_reference_without_catalogue_does_not_resolve():
    doc = document(actions=[{"effects": [{"type": "serviceRequest", "requestRef": "a", "idempotencyKey": "@k"}]}])
    assert messages(doc) == [("$.actions[0].effects[0].requestRef",
                              'serviceRequest requestRef "a" does not resolve to one x-quorvane-runtime.requests[].id.')]


@pytest.mark.parametrize("method,shown", [
    ("GET", 'Some("GET")'), ("post", 'Some("post")'), (None, "None"), (5, "None")])
def test_methods(method, shown):
    doc = runtime(entry(req=request(method=method)))
    assert messages(doc) == [(
        f"{R0}.request.method",
        f"HTTP method {shown} is not a supported mutation method; use POST, PUT, PATCH, or DELETE.")]


UNSAFE = ("HTTP pathTemplate {} is unsafe; use one same-origin absolute path without query, fragment, "
          "backslash, repeated slash, or dot-segment escapes.")


@pytest.mark.parametrize("template,message", [
    ("/", None),
    ("/a/{id}", None),
    ("/a/{id}/b/{id}", None),
    ("//a", UNSAFE.format('"//a"')),
    ("a/b", UNSAFE.format('"a/b"')),
    ("", UNSAFE.format('""')),
    ("/a?x=1", UNSAFE.format('"/a?x=1"')),
    ("/a#f", UNSAFE.format('"/a#f"')),
    ("/a\\b", UNSAFE.format('"/a\\\\b"')),
    ("/a/%2E%2E/b", UNSAFE.format('"/a/%2E%2E/b"')),
    ("/a%2fb", UNSAFE.format('"/a%2fb"')),
    ("/a/./b", UNSAFE.format('"/a/./b"')),
    ("/a/..", UNSAFE.format('"/a/.."')),
    ("/a\tb", UNSAFE.format('"/a\\tb"')),
    ("/a\u0085b", UNSAFE.format('"/a\\u{85}b"')),
    ("/a/...", None),
    ("/a/{id", "HTTP pathTemplate is malformed: unclosed opening brace."),
    ("/a/{", "HTTP pathTemplate is malformed: unclosed opening brace."),
    ("/a/{x{y}}", "HTTP pathTemplate is malformed: nested opening brace."),
    ("/a/}", "HTTP pathTemplate is malformed: closing brace has no opening brace."),
    ("/a/{}", "HTTP pathTemplate is malformed: placeholder name is not a safe path-binding name."),
    ("/a/{1x}", "HTTP pathTemplate is malformed: placeholder name is not a safe path-binding name."),
    ("/a/{x-y}", "HTTP pathTemplate is malformed: placeholder name is not a safe path-binding name."),
])
def test_path_templates(template, message):
    names = {"id"} if "{id}" in template else set()
    bindings = {n: {"from": "route", "path": n} for n in names} or None
    doc = runtime(entry(req=request(pathTemplate=template, pathBindings=bindings)))
    expected = [] if message is None else [(f"{R0}.request.pathTemplate", message)]
    assert messages(doc) == expected


def test_missing_template_and_bindings_compared_only_for_usable_templates():
    doc = runtime(entry(req=request(pathTemplate=None)),
                  entry("b", req=request(pathTemplate="/u/{b}/{a}",
                                         pathBindings={"c": {"from": "input", "path": "c"},
                                                       "a": {"from": "input", "path": "a"}})),
                  entry("c", req=request(pathTemplate="/x/{y", pathBindings={"z": {"from": "env"}})))
    assert messages(doc) == [
        (f"{R0}.request.pathTemplate", "Runtime request has no pathTemplate."),
        ("$.x-quorvane-runtime.requests[1].request.pathBindings",
         'pathBindings must match pathTemplate placeholders exactly; missing=["b"], extra=["c"].'),
        ("$.x-quorvane-runtime.requests[2].request.pathBindings.z.from",
         'Runtime selector source Some("env") is not in the closed source catalog.'),
        ("$.x-quorvane-runtime.requests[2].request.pathTemplate", "HTTP pathTemplate is malformed: unclosed opening brace."),
    ]


SAFE_PATH = "Runtime selector path {} is not a safe own-property path."


@pytest.mark.parametrize("selector,expected", [
    ({"from": "input", "path": "a.b_c-d"}, []),
    ({"from": "session", "path": "_x"}, []),
    ({"from": "input", "path": "a..b"}, [(".path", SAFE_PATH.format('"a..b"'))]),
    ({"from": "input", "path": "a.__proto__"}, [(".path", SAFE_PATH.format('"a.__proto__"'))]),
    ({"from": "input", "path": "1a"}, [(".path", SAFE_PATH.format('"1a"'))]),
    ({"from": "input", "path": ""}, [(".path", SAFE_PATH.format('""'))]),
    ({"from": "result"}, [(".path", "Non-literal selector has no path.")]),
    ({"from": "route", "path": "a", "value": None}, [("", "Non-literal selectors must omit value.")]),
    ({"from": "literal", "value": None}, []),
    ({"from": "literal", "value": 1, "path": "a"}, [("", "Literal selectors require value and must omit path.")]),
    ({"from": "literal"}, [("", "Literal selectors require value and must omit path.")]),
    ({"from": "env", "path": "a"}, [(".from", 'Runtime selector source Some("env") is not in the closed source catalog.')]),
    ({"path": "a"}, [(".from", "Runtime selector source None is not in the closed source catalog.")]),
    ("input", [("", "Runtime selector must be an object.")]),
])
def test_selectors(selector, expected):
    doc = runtime(entry(req=request(queryBindings={"q": selector})))
    base = f"{R0}.request.queryBindings.q"
    assert messages(doc) == [(base + suffix, message) for suffix, message in expected]


def test_binding_members_must_be_objects_and_keys_are_joined_as_paths():
    doc = runtime(entry(req=request(queryBindings=[], bodyBindings={"/a b": {"from": "x"}})))
    assert messages(doc) == [
        (f'{R0}.request.bodyBindings["/a b"].from', 'Runtime selector source Some("x") is not in the closed source catalog.'),
        (f"{R0}.request.queryBindings", "Runtime bindings must be an object."),
    ]


UNSAFE_HEADER = ("Authored header {} is unsafe or host-owned; credentials, scope, idempotency, representation, "
                 "and hop-by-hop headers cannot come from artifact data.")


@pytest.mark.parametrize("name,safe", [
    ("X-Request-Id", True), ("X-Trace", True),
    ("Cookie", False), ("Sec-Fetch-Mode", False), ("Proxy-Connection", False), ("Idempotency-Key", False),
    ("X-Quorvane-Tenant", False), ("x-quorvane-", False), ("sec-", False), ("Host", False), ("TE", False),
    ("Content-Type", False), ("X Trace", False), ("X:Trace", False), ("", False), ("Naïve", False),
])
def test_header_names(name, safe):
    doc = runtime(entry(req=request(headerBindings={name: {"from": "literal", "value": "v"}})))
    path = joined(f"{R0}.request.headerBindings", name)
    expected = [] if safe else [(path, UNSAFE_HEADER.format(f'"{name}"'))]
    assert messages(doc) == expected


def test_header_duplicates_unsafe_and_selector_findings_together():
    doc = runtime(entry(req=request(headerBindings={
        "X-Trace": {"from": "literal", "value": "a"},
        "x-trace": {"from": "literal", "value": "b"},
        "X-TRACE": {"from": "literal", "value": "c"},
        "Cookie": {"from": "literal", "value": "d"},
        "cookie": "no selector",
    })))
    headers = f"{R0}.request.headerBindings"
    # Paths sort by bytes, so ".cookie" comes before '["x-trace"]'; findings at one path keep
    # their order: duplicate, unsafe, selector.
    assert messages(doc) == [
        (f"{headers}.Cookie", UNSAFE_HEADER.format('"Cookie"')),
        (f"{headers}.cookie",
         'Authored header "cookie" duplicates "Cookie" after case-insensitive HTTP header normalization.'),
        (f"{headers}.cookie", UNSAFE_HEADER.format('"cookie"')),
        (f"{headers}.cookie", "Runtime selector must be an object."),
        (f'{headers}["X-TRACE"]',
         'Authored header "X-TRACE" duplicates "x-trace" after case-insensitive HTTP header normalization.'),
        (f'{headers}["x-trace"]',
         'Authored header "x-trace" duplicates "X-Trace" after case-insensitive HTTP header normalization.'),
    ]


def test_header_bindings_must_be_an_object():
    doc = runtime(entry(req=request(headerBindings="x")))
    assert messages(doc) == [(f"{R0}.request.headerBindings", "headerBindings must be an object.")]


@pytest.mark.parametrize("pointer,safe", [
    ("/a", True), ("/a/~1b", True), ("/a//b", True), ("/~0", True),
    ("", False), ("/", False), ("a", False), ("/~2", False), ("/a~", False),
    ("/__proto__", False), ("/a/constructor", False), ("/prototype~1", True),
])
def test_body_targets(pointer, safe):
    doc = runtime(entry(req=request(bodyBindings={pointer: {"from": "literal", "value": 1}})))
    path = joined(f"{R0}.request.bodyBindings", pointer)
    expected = [] if safe else [(path, f'Body target "{pointer}" is not a safe non-root JSON Pointer.')]
    assert messages(doc) == expected


def test_outputs():
    doc = runtime(entry(outputs={
        "ok": {"path": "/data/id", "exposure": "internal"},
        "1st": {"path": "/a"},
        "": {"path": "/a"},
        "text": "value",
        "nopath": {"exposure": "public"},
        "badpath": {"path": "/__proto__", "exposure": 3},
    }))
    outputs = f"{R0}.outputs"
    assert messages(doc) == [
        (f"{outputs}.", 'Runtime output name "" is not a safe binding name.'),
        (f"{outputs}.1st", 'Runtime output name "1st" is not a safe binding name.'),
        (f"{outputs}.badpath.path", 'Runtime output path "/__proto__" is not a safe non-root JSON Pointer.'),
        (f"{outputs}.nopath.exposure", "Runtime output exposure must be internal, transition, or session."),
        (f"{outputs}.nopath.path", "Runtime output has no response JSON Pointer."),
        (f"{outputs}.text", "Runtime output must be an object."),
    ]


def test_outputs_must_be_an_object():
    doc = runtime(entry(outputs=[]))
    assert messages(doc) == [(f"{R0}.outputs", "Runtime request outputs must be an object.")]
