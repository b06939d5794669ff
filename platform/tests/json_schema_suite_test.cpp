// Runs the official JSON Schema Test Suite (draft 2020-12) against qv::platform::SchemaValidator.
// Required tests must all pass; optional ones are counted and printed, never failed. Without the
// suite both tests skip (or fail under QV_REQUIRE_TESTDATA, qv_test/testdata.h).
// Remote references (http://localhost:1234/...) resolve to the suite's remotes/ folder, which is
// registered up front: the validator never fetches anything.
// Every test's data is also validated through a second document view (ForeignView below), which
// must give exactly the failures of `validate`.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qv/platform/json_schema.h"
#include "qv/platform/json_schema_walk.h"
#include "qv_test/testdata.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using qv::platform::SchemaRegistry;
using qv::platform::SchemaValidator;

const fs::path kSuiteDir = qv_test::testdata_dir() / "json-schema-test-suite";
const fs::path kTestsDir = kSuiteDir / "tests" / "draft2020-12";

json::value parse_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  json::parse_options options;
  options.max_depth = 1000;
  return json::parse(text.str(), {}, options);
}

// Every remote document under the URI the suite gives it. Documents written for other drafts are
// registered too when they index cleanly; only the draft 2020-12 ones and the shared top-level
// ones must register.
SchemaRegistry suite_registry() {
  SchemaRegistry registry;
  const fs::path remotes = kSuiteDir / "remotes";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(remotes)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, remotes).generic_string();
    const bool needed = relative.starts_with("draft2020-12/") || relative.find('/') == std::string::npos;
    auto added = registry.add("http://localhost:1234/" + relative, parse_file(file));
    if (needed) {
      EXPECT_TRUE(added.has_value()) << relative << ": " << (added ? "" : added.error().message);
    }
  }
  return registry;
}

// A view over boost::json trees that reads them the way a view over another representation
// must: both integer forms report one kind, lookups scan, scalars and names are handed over as
// values made on the spot, and containers through `with_json` as copies.
struct ForeignView {
  using Tree = qv::platform::JsonTreeView;
  using Val = const json::value*;
  struct Member {
    std::string_view key;
    Val value;
  };
  struct Members {
    const json::object* object;
    struct Iterator {
      const json::key_value_pair* p;
      Member operator*() const { return {p->key(), &p->value()}; }
      Iterator& operator++() {
        ++p;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return p != other.p; }
    };
    Iterator begin() const { return {object->begin()}; }
    Iterator end() const { return {object->end()}; }
  };
  static json::kind kind(Val v) { return v->is_uint64() ? json::kind::int64 : v->kind(); }
  static std::string_view string(Val v) { return v->get_string(); }
  static std::size_t array_size(Val v) { return v->get_array().size(); }
  static Val array_at(Val v, std::size_t i) { return &v->get_array()[i]; }
  static std::size_t object_size(Val v) { return v->get_object().size(); }
  static Members members(Val v) { return {&v->get_object()}; }
  static Val find(Val v, std::string_view name) {
    for (const Member m : members(v)) {
      if (m.key == name) return m.value;
    }
    return nullptr;
  }
  static qv::platform::schema_detail::NameKey name_key(const Member& m) {
    return qv::platform::schema_detail::NameKey::of(std::string(m.key));
  }
  template <class F>
  static decltype(auto) with_json(Val v, F&& f) {
    const json::value copy = *v;
    return f(copy);
  }
  template <class F>
  static decltype(auto) with_name(const Member& m, F&& f) {
    const json::value name(m.key);
    return f(&name);
  }
  static bool equal(const json::value& j, Val v) { return with_json(v, [&](const json::value& c) { return Tree::equal(j, &c); }); }
};

struct Outcome {
  int passed = 0;
  int total = 0;
  std::vector<std::string> failures;
};

void run_file(const fs::path& file, const SchemaRegistry& registry, Outcome& outcome) {
  const std::string name = fs::relative(file, kTestsDir).generic_string();
  const json::value groups = parse_file(file);
  for (const json::value& group : groups.as_array()) {
    const std::string group_name(group.at("description").as_string());
    auto validator = SchemaValidator::compile(group.at("schema"), registry);
    for (const json::value& test : group.at("tests").as_array()) {
      ++outcome.total;
      const std::string label =
          fmt::format("{} / {} / {}", name, group_name, std::string_view(test.at("description").as_string()));
      if (!validator) {
        outcome.failures.push_back(
            fmt::format("{}: schema did not compile: {}", label, validator.error().message));
        continue;
      }
      const bool expected = test.at("valid").as_bool();
      const bool fast = validator->is_valid(test.at("data"));
      const auto failures = validator->validate(test.at("data"));
      EXPECT_EQ(validator->validate_view<ForeignView>(&test.at("data")), failures) << label;
      if (fast != expected || failures.empty() != expected) {
        std::string detail;
        for (const auto& f : failures) detail += fmt::format("\n    [{}] {}", f.instance_location, f.message);
        outcome.failures.push_back(
            fmt::format("{}: expected {}, is_valid gave {}, validate gave {} failure(s){}", label,
                        expected ? "valid" : "invalid", fast, failures.size(), detail));
        continue;
      }
      ++outcome.passed;
    }
  }
}

std::vector<fs::path> suite_files(bool optional) {
  std::vector<fs::path> files;
  const fs::path root = optional ? kTestsDir / "optional" : kTestsDir;
  if (optional) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
  } else {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(JsonSchemaSuite, EveryRequiredTestPasses) {
  QV_NEED_TESTDATA("the JSON Schema Test Suite", kTestsDir);
  const SchemaRegistry registry = suite_registry();
  Outcome outcome;
  for (const fs::path& file : suite_files(false)) run_file(file, registry, outcome);
  std::cout << fmt::format("required tests passed: {} of {}\n", outcome.passed, outcome.total);
  EXPECT_GT(outcome.total, 0);
  for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
}

TEST(JsonSchemaSuite, OptionalTestsAreCounted) {
  QV_NEED_TESTDATA("the JSON Schema Test Suite", kTestsDir);
  const SchemaRegistry registry = suite_registry();
  Outcome outcome;
  for (const fs::path& file : suite_files(true)) run_file(file, registry, outcome);
  std::cout << fmt::format("optional tests passed: {} of {}\n", outcome.passed, outcome.total);
  if (std::getenv("QV_SHOW_OPTIONAL_FAILURES") != nullptr) {
    for (const std::string& failure : outcome.failures) std::cout << "  " << failure << "\n";
  }
}

}  // namespace
