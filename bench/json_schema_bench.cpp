// Throughput of qv::platform::SchemaValidator on one large document.
//
// Usage: json_schema_bench SCHEMA.json DOCUMENT.json [INVALID.json] [--seconds S]
// Prints, for the document: the JSON parse cost (Boost.JSON), the compile cost, and documents
// per second for `is_valid` and for `validate` (every failure collected); with INVALID.json also
// `validate` on a document that has failures. Every figure is the median of repeated runs. The last line is one JSON object with the same
// figures for bench/json_schema_bench.py, which compares them with the Python peers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "qv/platform/json_schema.h"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json::value parse(const std::string& text) {
  json::parse_options options;
  options.max_depth = 1000;
  return json::parse(text, {}, options);
}

// Runs `body` repeatedly for at least `seconds` (and at least 5 times); the median of the runs'
// times in seconds, so that a run slowed by the shared machine does not move the figure.
template <class F>
double time_per_run(double seconds, F&& body) {
  body();  // warm-up
  std::vector<double> runs;
  const auto start = Clock::now();
  do {
    const auto run_start = Clock::now();
    body();
    runs.push_back(std::chrono::duration<double>(Clock::now() - run_start).count());
  } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds || runs.size() < 5);
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

std::size_t count_objects(const json::value& v) {
  const json::value* items = v.is_object() ? v.get_object().if_contains("items") : nullptr;
  return items != nullptr && items->is_array() ? items->get_array().size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() < 2) {
    std::fprintf(stderr, "usage: json_schema_bench SCHEMA.json DOCUMENT.json [INVALID.json] [--seconds S]\n");
    return 2;
  }
  const std::string schema_text = read_file(paths[0]);
  const std::string document_text = read_file(paths[1]);
  const json::value schema = parse(schema_text);
  const json::value document = parse(document_text);

  const double parse_s = time_per_run(seconds, [&] {
    json::value v = parse(document_text);
    if (!v.is_object()) std::abort();
  });
  const double compile_s = time_per_run(seconds / 4, [&] {
    auto v = qv::platform::SchemaValidator::compile(schema);
    if (!v) std::abort();
  });
  auto validator = qv::platform::SchemaValidator::compile(schema);
  if (!validator) {
    std::fprintf(stderr, "schema does not compile: %s\n", validator.error().message.c_str());
    return 1;
  }
  if (!validator->is_valid(document)) {
    const auto failures = validator->validate(document);
    std::fprintf(stderr, "benchmark document is invalid: %s at %s\n", failures.at(0).message.c_str(),
                 failures.at(0).instance_location.c_str());
    return 1;
  }
  const double is_valid_s = time_per_run(seconds, [&] {
    if (!validator->is_valid(document)) std::abort();
  });
  const double validate_s = time_per_run(seconds, [&] {
    if (!validator->validate(document).empty()) std::abort();
  });
  double invalid_s = 0;
  std::size_t invalid_failures = 0;
  if (paths.size() > 2) {
    const json::value invalid = parse(read_file(paths[2]));
    invalid_failures = validator->validate(invalid).size();
    invalid_s = time_per_run(seconds, [&] {
      if (validator->validate(invalid).empty()) std::abort();
    });
  }

  const std::size_t objects = count_objects(document);
  std::printf("document: %zu objects, %zu bytes of JSON\n", objects, document_text.size());
  std::printf("parse (Boost.JSON):        %10.3f ms   %10.1f documents/s\n", parse_s * 1e3, 1 / parse_s);
  std::printf("compile:                   %10.3f ms\n", compile_s * 1e3);
  std::printf("is_valid:                  %10.3f ms   %10.1f documents/s   %12.0f objects/s\n",
              is_valid_s * 1e3, 1 / is_valid_s, objects / is_valid_s);
  std::printf("validate (all failures):   %10.3f ms   %10.1f documents/s\n", validate_s * 1e3,
              1 / validate_s);
  std::printf("parse + is_valid:          %10.3f ms   %10.1f documents/s\n", (parse_s + is_valid_s) * 1e3,
              1 / (parse_s + is_valid_s));
  if (paths.size() > 2) {
    std::printf("validate, invalid doc:     %10.3f ms   %10.1f documents/s   (%zu failures)\n",
                invalid_s * 1e3, 1 / invalid_s, invalid_failures);
  }
  std::printf("%s\n",
              fmt::format(R"({{"objects": {}, "parse_s": {}, "compile_s": {}, "is_valid_s": {}, )"
                          R"("validate_s": {}, "invalid_validate_s": {}, "invalid_failures": {}}})",
                          objects, parse_s, compile_s, is_valid_s, validate_s, invalid_s, invalid_failures)
                  .c_str());
  return 0;
}
