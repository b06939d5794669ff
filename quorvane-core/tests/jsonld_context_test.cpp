/*
 * Exercises the building of a JSON-LD context from a definition's item tree and a concept map
 * keyed by item key path, where a `[*]` form addresses members of repeatable groups. The build
 * returns the context object and appends findings for bindings it could not represent or that
 * collided on a term name. A parameterized table compares the serialized context as text, so
 * member order is part of every expectation, and it compares the findings as strings in order.
 * Separate tests cover inherited names, concept lookup, term insertion by definition kind, and a
 * tree deep enough to rule out recursion.
 */
#include "quorvane/jsonld_context.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"

namespace {
namespace json = boost::json;
using quorvane::JsonLdTerm;
using quorvane::JsonLdTermKind;

// Short alias so the findings in the table stay on one line.
constexpr std::nullopt_t none = std::nullopt;

// One table row: items is a JSON array text, concepts is a JSON object text, and findings are
// expected in the order the build appends them.
struct ContextCase {
  const char* name;
  const char* items;
  const char* concepts;
  // A nullptr here selects the money expectation that the test body assembles from kMoneyContext.
  const char* context;  // expected, compact JSON text with members in order
  std::vector<JsonLdTerm> findings;
};

// Lets gtest print a failing parameter by its case name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const ContextCase& c) { return os << c.name; }

std::string finding_text(const JsonLdTerm& t) {
  return t.path + "|" + t.term + "|" + t.kept_id.value_or("<none>") + "|" +
         t.lost_id.value_or("<none>") + "|" + std::to_string(static_cast<int>(t.kind));
}

// The scoped context a bound money field is expected to carry: a decimal-typed amount and a
// currency, both with schema.org IRIs.
constexpr const char* kMoneyContext =
    R"({"amount":{"@id":"https://schema.org/value","@type":"xsd:decimal"},)"
    R"("currency":{"@id":"https://schema.org/currency"}})";

// Rules the rows pin down: an unbound non-repeatable group becomes "@nest" and lifts its bound
// children into its own scope. An unbound repeatable group writes nothing and reports each bound
// descendant. "decimal", "DATE" and a non-string data type get no @type. A bound repeatable group
// gets "@set" and a scoped context, with "rows[*].amount" chosen over "rows.amount". On a key
// clash the first definition stays, and the later one is reported with kept and lost ids.
const ContextCase kCases[] = {
    {"no bindings: only nest terms reached through unbound groups",
     R"([{"key":"name","type":"field"},
         {"key":"address","type":"group","children":[
            {"key":"city","type":"field"},
            {"key":"geo","type":"group","children":[{"key":"lat","type":"field"}]}]},
         {"key":"rows","type":"group","repeatable":true,"children":[
            {"key":"inner","type":"group","children":[]}]}])",
     "{}", R"({"address":"@nest","geo":"@nest"})", {}},
    {"bound string field has only an @id",
     R"([{"key":"name","type":"field","dataType":"string"}])", R"({"name":{"concept":"ex:name"}})",
     R"({"name":{"@id":"ex:name"}})", {}},
    {"bound date field is typed",
     R"([{"key":"name","type":"field","dataType":"date"}])", R"({"name":{"concept":"ex:name"}})",
     R"({"name":{"@id":"ex:name","@type":"xsd:date"}})", {}},
    {"every typed data type",
     R"([{"key":"a","type":"field","dataType":"uri"},{"key":"b","type":"field","dataType":"time"},
         {"key":"c","type":"field","dataType":"dateTime"},
         {"key":"d","type":"field","dataType":"integer"},
         {"key":"e","type":"field","dataType":"boolean"},
         {"key":"f","type":"field","dataType":"decimal"},
         {"key":"g","type":"field","dataType":"DATE"},{"key":"h","type":"field","dataType":7}])",
     R"({"a":{"concept":"ex:a"},"b":{"concept":"ex:b"},"c":{"concept":"ex:c"},
         "d":{"concept":"ex:d"},"e":{"concept":"ex:e"},"f":{"concept":"ex:f"},
         "g":{"concept":"ex:g"},"h":{"concept":"ex:h"}})",
     R"({"a":{"@id":"ex:a","@type":"xsd:anyURI"},"b":{"@id":"ex:b","@type":"xsd:time"},)"
     R"("c":{"@id":"ex:c","@type":"xsd:dateTime"},"d":{"@id":"ex:d","@type":"xsd:integer"},)"
     R"("e":{"@id":"ex:e","@type":"xsd:boolean"},"f":{"@id":"ex:f"},"g":{"@id":"ex:g"},)"
     R"("h":{"@id":"ex:h"}})",
     {}},
    {"bound money field carries the money context",
     R"([{"key":"price","type":"field","dataType":"money"}])",
     R"({"price":{"concept":"ex:price"}})", nullptr, {}},
    {"bound attachment field gives no term and one finding",
     R"([{"key":"doc","type":"field","dataType":"attachment"}])",
     R"({"doc":{"concept":"ex:doc"}})", "{}",
     {{"doc", "doc", none, "ex:doc", JsonLdTermKind::Unrepresentable}}},
    {"bound repeatable group: set container and scoped context, wildcard path first",
     R"([{"key":"rows","type":"group","repeatable":true,"children":[
            {"key":"amount","type":"field","dataType":"integer"},
            {"key":"note","type":"field"}]}])",
     R"({"rows":{"concept":"ex:rows"},"rows[*].amount":{"concept":"ex:amt"},
         "rows.amount":{"concept":"ex:wrong"},"rows.note":{"concept":"ex:note"}})",
     R"({"rows":{"@id":"ex:rows","@container":"@set","@context":{)"
     R"("amount":{"@id":"ex:amt","@type":"xsd:integer"},"note":{"@id":"ex:note"}}}})",
     {}},
    {"bound group whose children have no bindings gets no @context",
     R"([{"key":"g","type":"group","children":[{"key":"x","type":"field"}]}])",
     R"({"g":{"concept":"ex:g"}})", R"({"g":{"@id":"ex:g"}})", {}},
    {"unbound non-repeatable group nests its bound children into its own scope",
     R"([{"key":"address","type":"group","children":[
            {"key":"city","type":"field"},{"key":"zip","type":"field"}]}])",
     R"({"address.city":{"concept":"ex:city"}})",
     R"({"address":"@nest","city":{"@id":"ex:city"}})", {}},
    {"unbound repeatable group loses every bound descendant",
     R"([{"key":"rows","type":"group","repeatable":true,"children":[
            {"key":"a","type":"field"},
            {"key":"sub","type":"group","repeatable":true,"children":[
               {"key":"b","type":"display"}]},
            {"key":"c","type":"group","children":[{"key":"d","type":"field"}]}]}])",
     R"({"rows.a":{"concept":"ex:a"},"rows[*].sub":{"concept":"ex:sub"},
         "rows[*].sub[*].b":{"concept":"ex:b"},"rows[*].c.d":{"concept":"ex:d"}})",
     "{}",
     {{"rows.a", "a", none, "ex:a", JsonLdTermKind::UnboundRepeatable},
      {"rows.sub", "sub", none, "ex:sub", JsonLdTermKind::UnboundRepeatable},
      {"rows.sub.b", "b", none, "ex:b", JsonLdTermKind::UnboundRepeatable},
      {"rows.c.d", "d", none, "ex:d", JsonLdTermKind::UnboundRepeatable}}},
    {"same key, same concept and data type: one term, no finding",
     R"([{"key":"name","type":"field","dataType":"string"},
         {"key":"g","type":"group","children":[{"key":"name","type":"field","dataType":"string"}]}])",
     R"({"name":{"concept":"ex:name"},"g.name":{"concept":"ex:name"}})",
     R"({"name":{"@id":"ex:name"},"g":"@nest"})", {}},
    {"same key, different concepts: the first stays",
     R"([{"key":"name","type":"field"},
         {"key":"g","type":"group","children":[{"key":"name","type":"field"}]}])",
     R"({"name":{"concept":"ex:one"},"g.name":{"concept":"ex:two"}})",
     R"({"name":{"@id":"ex:one"},"g":"@nest"})",
     {{"g.name", "name", "ex:one", "ex:two", JsonLdTermKind::Collision}}},
    {"unbound field then bound field: the bound one takes the first position",
     R"([{"key":"name","type":"field"},{"key":"other","type":"field","dataType":"string"},
         {"key":"g","type":"group","children":[{"key":"name","type":"field"}]}])",
     R"({"other":{"concept":"ex:other"},"g.name":{"concept":"ex:name"}})",
     R"({"name":{"@id":"ex:name"},"other":{"@id":"ex:other"},"g":"@nest"})",
     {{"name", "name", "ex:name", none, JsonLdTermKind::Collision}}},
    {"bound field then unbound field: a collision without a lost @id",
     R"([{"key":"g","type":"group","children":[{"key":"name","type":"field"}]},
         {"key":"name","type":"field"}])",
     R"({"g.name":{"concept":"ex:name"}})", R"({"g":"@nest","name":{"@id":"ex:name"}})",
     {{"name", "name", "ex:name", none, JsonLdTermKind::Collision}}},
    {"nest term then bound field of the same key",
     R"([{"key":"a","type":"group","children":[]},{"key":"g","type":"group","children":[
          {"key":"a","type":"field"}]}])",
     R"({"g.a":{"concept":"ex:a"}})", R"({"a":"@nest","g":"@nest"})",
     {{"g.a", "a", "@nest", "ex:a", JsonLdTermKind::Collision}}},
    {"inside a scoped context an unbound field clears an enclosing term",
     R"([{"key":"name","type":"field"},
         {"key":"g","type":"group","children":[{"key":"name","type":"field"},
                                               {"key":"x","type":"field"},
                                               {"key":"y","type":"field"}]}])",
     R"({"name":{"concept":"ex:name"},"g":{"concept":"ex:g"},"g.y":{"concept":"ex:y"}})",
     R"({"name":{"@id":"ex:name"},"g":{"@id":"ex:g","@context":{"name":null,"y":{"@id":"ex:y"}}}})",
     {}},
    {"an unbound field clears terms of every enclosing scope, not only the nearest",
     R"([{"key":"top","type":"field"},
         {"key":"g","type":"group","children":[
            {"key":"h","type":"group","children":[{"key":"top","type":"field"},
                                                  {"key":"z","type":"field"}]}]}])",
     R"({"top":{"concept":"ex:top"},"g":{"concept":"ex:g"},"g.h":{"concept":"ex:h"},
         "g.h.z":{"concept":"ex:z"}})",
     R"({"top":{"@id":"ex:top"},"g":{"@id":"ex:g","@context":{"h":{"@id":"ex:h",)"
     R"("@context":{"top":null,"z":{"@id":"ex:z"}}}}}})",
     {}},
    {"a sibling scope's terms are not inherited",
     R"([{"key":"g1","type":"group","children":[{"key":"a","type":"field"}]},
         {"key":"g2","type":"group","children":[{"key":"a","type":"field"},
                                                {"key":"b","type":"field"}]}])",
     R"({"g1":{"concept":"ex:g1"},"g1.a":{"concept":"ex:a"},"g2":{"concept":"ex:g2"},
         "g2.b":{"concept":"ex:b"}})",
     R"({"g1":{"@id":"ex:g1","@context":{"a":{"@id":"ex:a"}}},)"
     R"("g2":{"@id":"ex:g2","@context":{"b":{"@id":"ex:b"}}}})",
     {}},
    {"at the top level an unbound field is never written",
     R"([{"key":"x","type":"field"}])", "{}", "{}", {}},
    {"a wildcard member that is not an object hides the key-path member",
     R"([{"key":"rows","type":"group","repeatable":true,"children":[{"key":"a","type":"field"}]}])",
     R"({"rows":{"concept":"ex:rows"},"rows[*].a":"ex:a","rows.a":{"concept":"ex:a"}})",
     R"({"rows":{"@id":"ex:rows","@container":"@set"}})", {}},
    {"a bound group whose key names a bound term gets no scoped context",
     R"([{"key":"g","type":"field"},
         {"key":"h","type":"group","children":[
            {"key":"g","type":"group","children":[{"key":"x","type":"field"}]}]}])",
     R"({"g":{"concept":"ex:g"},"h.g":{"concept":"ex:g"},"h.g.x":{"concept":"ex:x"}})",
     R"({"g":{"@id":"ex:g"},"h":"@nest"})", {}},
    {"a bound group whose key names a nest term gets no scoped context",
     R"([{"key":"g","type":"group","children":[]},
         {"key":"h","type":"group","children":[
            {"key":"g","type":"group","children":[{"key":"x","type":"field"}]}]}])",
     R"({"h.g":{"concept":"ex:g"},"h.g.x":{"concept":"ex:x"}})",
     R"({"g":"@nest","h":"@nest"})",
     {{"h.g", "g", "@nest", "ex:g", JsonLdTermKind::Collision}}},
    {"a bound group after an unbound item of the same key gets its scoped context",
     R"([{"key":"g","type":"field"},
         {"key":"h","type":"group","children":[
            {"key":"g","type":"group","children":[{"key":"x","type":"field"}]}]}])",
     R"({"h.g":{"concept":"ex:g"},"h.g.x":{"concept":"ex:x"}})",
     R"({"g":{"@id":"ex:g","@context":{"x":{"@id":"ex:x"}}},"h":"@nest"})",
     {{"g", "g", "ex:g", none, JsonLdTermKind::Collision}}},
    {"malformed items, display items and unknown types are skipped with their children",
     R"([5,{"type":"field"},{"key":3,"type":"field"},{"key":"d","type":"display"},
         {"key":"n","children":[{"key":"x","type":"field"}]},
         {"key":"u","type":"other","children":[{"key":"y","type":"field"}]}])",
     R"({"d":{"concept":"ex:d"},"n.x":{"concept":"ex:x"},"u.y":{"concept":"ex:y"}})", "{}", {}},
    {"findings: own scope first, then scoped groups depth first",
     R"([{"key":"g","type":"group","children":[{"key":"f","type":"field","dataType":"attachment"}]},
         {"key":"a","type":"field","dataType":"attachment"}])",
     R"({"g":{"concept":"ex:g"},"g.f":{"concept":"ex:f"},"a":{"concept":"ex:a"}})",
     R"({"g":{"@id":"ex:g"}})",
     {{"a", "a", none, "ex:a", JsonLdTermKind::Unrepresentable},
      {"g.f", "f", none, "ex:f", JsonLdTermKind::Unrepresentable}}},
};

// Fixture with no setup of its own; each row arrives through GetParam.
class ContextTable : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextTable, DerivesContextAndFindings) {
  const ContextCase& c = GetParam();
  const json::array items = json::parse(c.items).as_array();
  const json::object concepts = json::parse(c.concepts).as_object();
  std::vector<JsonLdTerm> findings;
  // A null parent and an empty inherited-name set make this a top-level build. Findings are
  // appended to the vector passed in.
  const json::object context =
      quorvane::build_jsonld_context(items, nullptr, false, concepts, {}, findings);
  if (c.context) {
    // Text comparison makes member order part of the expectation; for example, in the
    // bound-field-then-unbound row, "g" precedes "name".
    EXPECT_EQ(qv::platform::to_json_text(context), c.context);
  } else {
    const std::string expected =
        std::string(R"({"price":{"@id":"ex:price","@context":)") + kMoneyContext + "}}";
    EXPECT_EQ(qv::platform::to_json_text(context), expected);
  }
  std::vector<std::string> got;
  std::vector<std::string> want;
  // Comparing rendered strings checks order and every field at once, including absent ids.
  for (const JsonLdTerm& t : findings) got.push_back(finding_text(t));
  for (const JsonLdTerm& t : c.findings) want.push_back(finding_text(t));
  EXPECT_EQ(got, want);
}

// Runs every kCases row as its own test instance.
INSTANTIATE_TEST_SUITE_P(JsonLd, ContextTable, ::testing::ValuesIn(kCases));

TEST(JsonLdContext, InheritedNamesClearOnlyUnboundTermsAtTheCallersScope) {
  const json::array items = json::parse(R"([{"key":"a","type":"field"},{"key":"b","type":"field"}])")
                                .as_array();
  std::vector<JsonLdTerm> findings;
  // Parent key path and second path are both "g", so the items are built as the children of a
  // group "g".
  const quorvane::ItemPaths parent{"g", "g"};
  const json::object context =
      quorvane::build_jsonld_context(items, &parent, false, json::object(), {"a"}, findings);
  EXPECT_EQ(qv::platform::to_json_text(context), R"({"a":null})");
  EXPECT_TRUE(findings.empty());
}

TEST(JsonLdContext, LookupConceptPrefersTheWildcardMember) {
  const json::object concepts =
      json::parse(R"({"r[*].x":{"concept":"ex:w"},"r.x":{"concept":"ex:k"},
                      "s[*].x":{"concept":5},"s.x":{"concept":"ex:k"},"t.x":{"concept":"ex:t"}})")
          .as_object();
  // A wildcard member with a string concept wins over the key-path member.
  EXPECT_EQ(quorvane::lookup_concept(concepts, {"r.x", "r[*].x"}), "ex:w");
  // The wildcard member exists but its concept is no string, which yields nullopt without falling
  // back to "s.x".
  EXPECT_EQ(quorvane::lookup_concept(concepts, {"s.x", "s[*].x"}), std::nullopt);
  // With no wildcard member, the key-path member is used.
  EXPECT_EQ(quorvane::lookup_concept(concepts, {"t.x", "t[*].x"}), "ex:t");
  EXPECT_EQ(quorvane::lookup_concept(concepts, {"u", "u"}), std::nullopt);
}

TEST(JsonLdContext, InsertTermReconcilesByKind) {
  using quorvane::TermDefinition;
  quorvane::TermTable table;
  std::vector<JsonLdTerm> findings;
  // Builds a definition with both @id and @type, so the reorder check below compares two-member
  // objects.
  auto id = [](const char* iri) {
    json::object o;
    o["@id"] = iri;
    o["@type"] = "xsd:date";
    return TermDefinition::of_json(o);
  };
  // The first absent definition for "a" takes the slot.
  EXPECT_TRUE(quorvane::insert_term(table, "a", "p1", TermDefinition::absent(), findings).taken);
  // A second absent definition for the same term is not taken and adds no finding, which the count
  // of 1 below confirms.
  EXPECT_FALSE(quorvane::insert_term(table, "a", "p2", TermDefinition::absent(), findings).taken);
  // Equality ignores member order.
  const quorvane::InsertResult first = quorvane::insert_term(table, "a", "p3", id("ex:a"), findings);
  EXPECT_TRUE(first.taken);
  // The defined term replaces the absent one in place at position 0 instead of being appended,
  // which keeps the order in which the term first appeared.
  EXPECT_EQ(first.position, 0u);
  json::object reordered;
  reordered["@type"] = "xsd:date";
  reordered["@id"] = "ex:a";
  EXPECT_FALSE(quorvane::insert_term(table, "a", "p4", TermDefinition::of_json(reordered), findings)
                   .taken);
  // The single finding is the displaced absent entry: path p1 with kept "ex:a" and no lost id. The
  // reordered duplicate added none.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(finding_text(findings[0]), "p1|a|ex:a|<none>|0");
  // The entry now records the path of the definition that won.
  EXPECT_EQ(table.entries[0].path, "p3");
  // A definition without a string @id loses with no lost @id.
  json::object no_id;
  no_id["@id"] = 5;
  // A non-string @id cannot be compared as an IRI, so it loses to the kept "ex:a" and the finding
  // has no lost id.
  EXPECT_FALSE(
      quorvane::insert_term(table, "a", "p5", TermDefinition::of_json(no_id), findings).taken);
  EXPECT_EQ(finding_text(findings.back()), "p5|a|ex:a|<none>|0");
  // A nest definition against a defined term loses, and the finding reports "@nest" as the lost
  // id.
  EXPECT_FALSE(quorvane::insert_term(table, "a", "p6", TermDefinition::nest(), findings).taken);
  EXPECT_EQ(finding_text(findings.back()), "p6|a|ex:a|@nest|0");
}

// A Definition nested far deeper than any recursion could follow: groups bound at every level.
TEST(JsonLdContext, DeepNestingIsWalkedWithoutRecursion) {
  // Every level is a group keyed "g" bound through concept paths "g", "g.g", "g.g.g" and so on, so
  // each level should produce a term with its own scoped context.
  constexpr int kDepth = 5000;
  json::object concepts;
  json::array top;
  json::array* level = &top;
  std::string path;
  for (int i = 0; i < kDepth; ++i) {
    if (i != 0) path.push_back('.');
    path.push_back('g');
    concepts[path] = json::object{{"concept", "ex:g"}};
    json::object group{{"key", "g"}, {"type", "group"}, {"children", json::array()}};
    level->push_back(std::move(group));
    // Moves to the children of the group just pushed, which the next round appends to. Earlier
    // arrays are never touched again, so the pointer does not go stale.
    level = &level->back().as_object()["children"].as_array();
  }
  std::vector<JsonLdTerm> findings;
  json::object context = quorvane::build_jsonld_context(top, nullptr, false, concepts, {}, findings);
  EXPECT_TRUE(findings.empty());
  int depth = 0;
  const json::object* current = &context;
  // Follows the chain g → @context → g. The innermost group has no children, so it has no @context
  // and the loop ends at 5000.
  while (const json::value* g = current->if_contains("g")) {
    ++depth;
    const json::value* inner = g->as_object().if_contains("@context");
    if (!inner) break;
    current = &inner->as_object();
  }
  EXPECT_EQ(depth, kDepth);
  // Release the nested values level by level, so the test itself stays off deep recursion.
  std::vector<json::value> parts;
  parts.emplace_back(std::move(context));
  parts.emplace_back(std::move(top));
  // Each value is popped and its members are moved onto the stack before it is destroyed, so each
  // destructor frees only an already emptied container.
  while (!parts.empty()) {
    json::value v = std::move(parts.back());
    parts.pop_back();
    if (json::object* o = v.if_object()) {
      for (auto& member : *o) parts.push_back(std::move(member.value()));
    } else if (json::array* a = v.if_array()) {
      for (auto& element : *a) parts.push_back(std::move(element));
    }
  }
}

}  // namespace
