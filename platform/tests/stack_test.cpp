// Unit tests of the stack probe (qv/platform/stack.h) and of the JSON Schema validator's walk on
// a thread whose stack is far smaller than the main thread's: deep schemas end in the
// validator's depth failure instead of overflowing the stack.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "qv_test/run_with_stack.h"

#include "qv/platform/json_schema.h"
#include "qv/platform/stack.h"

namespace {

namespace json = boost::json;

TEST(StackRoom, IsWithinTheThreadsStack) {
  std::size_t room = 0;
  qv_test::run_with_stack(256 * 1024, [&] { room = qv::platform::stack_room(); });
  EXPECT_GT(room, 128u * 1024);
  EXPECT_LE(room, 256u * 1024);
}

// The floor a walk sets once lies `reserve` plus `slack` above the thread's own low end, read
// again (from its cache) on every later call; each thread has its own.
TEST(StackRoom, FloorIsTheThreadsLowEndPlusTheReserve) {
  for (const std::size_t bytes : {std::size_t{256} * 1024, std::size_t{1024} * 1024}) {
    std::uintptr_t low = 0;
    std::uintptr_t floor = 0;
    std::uintptr_t again = 0;
    std::uintptr_t here = 0;
    std::size_t room = 0;
    qv_test::run_with_stack(bytes, [&] {
      low = qv::platform::stack_low_end();
      floor = qv::platform::stack_floor(1000, 24);
      again = qv::platform::stack_floor(1000, 24);
      room = qv::platform::stack_room();
      here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    });
    ASSERT_NE(low, 0u) << bytes;
    EXPECT_EQ(floor, low + 1024) << bytes;
    EXPECT_EQ(again, floor) << bytes;
    EXPECT_LT(low, here) << bytes;
    EXPECT_LE(here - low, bytes) << bytes;
    EXPECT_LE(room, here - low) << bytes;  // measured from a frame below this one
    EXPECT_GT(room + 4096, here - low) << bytes;
    EXPECT_NE(low, qv::platform::stack_low_end()) << bytes;  // not the main thread's
  }
}

json::value parse_deep(const std::string& text) {
  json::parse_options options;
  options.max_depth = 5000;
  return json::parse(text, {}, options);
}

// {"properties": {"a": {"properties": {"a": ... {"type": "string"}}}}} and the instance
// {"a": {"a": ... 1}}, both `depth` levels deep.
std::string nested(std::size_t depth, bool schema) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += schema ? R"({"properties": {"a": )" : R"({"a": )";
    close += schema ? "}}" : "}";
  }
  return open + (schema ? R"({"type": "string"})" : "1") + close;
}

TEST(SchemaValidator, DeepSchemasOnASmallStackStopWithTheDepthFailure) {
  const auto validator = qv::platform::SchemaValidator::compile(parse_deep(nested(1000, true)));
  ASSERT_TRUE(validator.has_value());
  const json::value instance = parse_deep(nested(1000, false));
  // The main thread's stack holds the whole walk: the one real failure is found.
  const auto full = validator->validate(instance);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].message, R"(type: 1 is not of type "string")");
  std::vector<qv::platform::SchemaFailure> failures;
  bool valid = true;
  qv_test::run_with_stack(128 * 1024, [&] {
    failures = validator->validate(instance);
    valid = validator->is_valid(instance);
  });
  EXPECT_FALSE(valid);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].message.starts_with("validation stopped: subschemas nested deeper than"))
      << failures[0].message;
}

}  // namespace
